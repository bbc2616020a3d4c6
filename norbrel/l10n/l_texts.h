#pragma once
// The one table of the application's texts: key, English, German. `L` gets a
// getter per row, `LEn` and `LDe` their column. A screen adds its rows here;
// a text that reads the same in both languages repeats it. A text that a
// screen's description gives in English only gets a faithful German row: the
// German column never repeats an English text it could translate.
//
// NORBREL_L_TEXTS(X) calls X(key, english, german) once per row.

// clang-format off
#define NORBREL_L_TEXTS(X) \
    /* App shell */ \
    X(appStarting, "Starting…", "Wird gestartet …") \
    X(appStartingDetail, "Opening the database and the keyring", "Datenbank und Schlüsselbund werden geöffnet") \
    X(appStartFailed, "Some parts could not be started:", "Einige Teile konnten nicht gestartet werden:") \
    X(appSecretsInMemoryOnly, "The keyring is not available: server connections are kept only until the application ends", "Der Schlüsselbund ist nicht verfügbar: Serververbindungen bleiben nur bis zum Beenden der Anwendung erhalten") \
    X(homeWelcome, "Welcome to Norbrel AI", "Willkommen bei Norbrel AI") \
    X(homeSubtitle, "Build and run AI-agent workflows on your desktop.", "KI-Agenten-Workflows auf dem Desktop erstellen und ausführen.") \
    X(homeServerMode, "Server mode", "Servermodus") \
    X(homeLocalMode, "Local mode", "Lokaler Modus") \
    X(version, "Version", "Version") \
    X(close, "Close", "Schließen") \
    /* Widget kit */ \
    X(back, "Back", "Zurück") \
    X(toggleMenu, "Toggle Menu", "Menü umschalten") \
    X(ok, "OK", "OK") \
    X(userStoreFailed, "Could not save: %1", "Speichern fehlgeschlagen: %1") \
    X(userDeleteFailed, "Could not delete: %1", "Löschen fehlgeschlagen: %1") \
    X(notAvailable, "Not available in this version", "In dieser Version nicht verfügbar") \
    X(cannotOpenAddress, "Cannot open this address", "Diese Adresse kann nicht geöffnet werden") \
    X(libraryUnavailable, "The library %1 could not be loaded; this feature needs it to be installed.", "Die Bibliothek %1 konnte nicht geladen werden; für diese Funktion muss sie installiert sein.") \
    X(pinMenu, "Pin menu", "Menü anheften") \
    X(unpinMenu, "Unpin menu", "Menü lösen") \
    X(configurationRequired, "Configuration Required", "Konfiguration erforderlich") \
    X(configurationRequiredOnSettingsText, "Welcome to Norbrel AI! To begin using the assistant and running autonomous agents, you need to configure an AI model provider (such as OpenAI, Anthropic, Gemini, or local models).\n\nSet one up on the Settings page behind this message.", "Willkommen bei Norbrel AI! Um den Assistenten zu nutzen und autonome Agenten auszuführen, müssen Sie einen KI-Modellanbieter einrichten (zum Beispiel OpenAI, Anthropic, Gemini oder lokale Modelle).\n\nRichten Sie ihn auf der Seite „Einstellungen“ hinter dieser Meldung ein.") \
    X(configurationRequiredText, "Welcome to Norbrel AI! To begin using the assistant and running autonomous agents, you need to configure an AI model provider (such as OpenAI, Anthropic, Gemini, or local models).\n\nYou will now be redirected to Settings to set this up.", "Willkommen bei Norbrel AI! Um den Assistenten zu nutzen und autonome Agenten auszuführen, müssen Sie einen KI-Modellanbieter einrichten (zum Beispiel OpenAI, Anthropic, Gemini oder lokale Modelle).\n\nSie werden jetzt zu den Einstellungen weitergeleitet, um das einzurichten.") \
    /* AI data sharing, built-in tools, LLM dialog */ \
    X(consentTitle, "AI Data Sharing Consent", "Einwilligung zur KI-Datenweitergabe") \
    X(consentOn, "Remote AI data transmission enabled", "Datenübermittlung an entfernte KI aktiviert") \
    X(consentOff, "Action required for cloud AI providers", "Handlung nötig für Cloud-KI-Anbieter") \
    X(consentText, "When enabled, prompts, attachments, and tool outputs may be sent to your configured AI provider (OpenAI, Google, Anthropic, Mistral, or custom remote endpoints). Required for remote AI usage. You can disable this at any time.", "Wenn aktiviert, können Prompts, Anhänge und Werkzeugausgaben an Ihren konfigurierten KI-Anbieter gesendet werden (OpenAI, Google, Anthropic, Mistral oder eigene entfernte Endpunkte). Erforderlich für die Nutzung entfernter KI. Sie können das jederzeit abschalten.") \
    X(inbuiltTools, "Inbuilt Tools", "Integrierte Werkzeuge") \
    X(inbuiltToolsSubtitle, "Built-in capabilities for tasks.", "Eingebaute Fähigkeiten für Aufgaben.") \
    X(llmSettings, "LLM Settings", "LLM-Einstellungen") \
    X(llmProvider, "Provider", "Anbieter") \
    X(llmModel, "Model", "Modell") \
    X(llmBaseUrl, "Base URL", "Basis-URL") \
    X(exampleTasks, "Example Tasks", "Beispielaufgaben") \
    X(tokensUsed, "Tokens used", "Verbrauchte Tokens") \
    X(toolCalls, "Tool calls", "Werkzeugaufrufe") \
    /* The run's set-up steps, as the run log shows them */ \
    X(runConfiguringLlm, "Configuring LLM…", "LLM wird konfiguriert…") \
    X(runConnectingExternal, "Connecting external MCP servers…", "Externe MCP-Server werden verbunden…") \
    X(runInitializingTools, "Initializing built-in tools…", "Integrierte Werkzeuge werden initialisiert…") \
    X(runReadyChatMode, "Ready — chat mode (no tools)", "Bereit — Chat-Modus (ohne Werkzeuge)") \
    X(runReadyTools, "Ready — %1 tool available|Ready — %1 tools available", "Bereit — %1 Werkzeug verfügbar|Bereit — %1 Werkzeuge verfügbar") \
    X(runLoadingModel, "Loading model…", "Modell wird geladen…") \
    X(runNoLlm, "No LLM configured. Please set up an LLM provider in Settings or in the task LLM override.", "Kein LLM konfiguriert. Bitte richte einen LLM-Anbieter in den Einstellungen oder in der LLM-Vorgabe der Aufgabe ein.") \
    X(more, "More", "Mehr") \
    X(cancel, "Cancel", "Abbrechen") \
    X(reload, "Reload", "Neu laden") \
    X(copy, "Copy", "Kopieren") \
    X(taskCopySuffix, " (Copy)", " (Kopie)") \
    X(discard, "Discard", "Verwerfen") \
    X(keepEditing, "Keep editing", "Weiter bearbeiten") \
    X(unsavedChangesTitle, "Unsaved changes", "Ungespeicherte Änderungen") \
    X(unsavedChangesText, "Save your changes before leaving?", "Änderungen vor dem Verlassen speichern?") \
    /* Task editor */ \
    X(editAgentDefaultName, "Agent %1", "Agent %1") \
    X(editNewWorkflow, "New Workflow", "Neuer Workflow") \
    X(editEditWorkflow, "Edit Workflow", "Workflow bearbeiten") \
    X(editWorkflowName, "Workflow Name *", "Workflow-Name *") \
    X(editNameRequired, "Name is required", "Name ist erforderlich") \
    X(editDescriptionHint, "What does this task do?", "Was macht diese Aufgabe?") \
    X(editGlobalOutput, "Global Output / Notifications", "Globale Ausgabe / Benachrichtigungen") \
    X(editEnabled, "Enabled", "Aktiviert") \
    X(editEnabledSubtitle, "Workflow will run on schedule when enabled", "Workflow wird nach Zeitplan ausgeführt, wenn er aktiviert ist") \
    X(editAddAgent, "Add agent", "Agent hinzufügen") \
    X(editRemoveAgent, "Remove agent", "Agent entfernen") \
    X(editAgentName, "Name", "Name") \
    X(editTools, "Tools", "Werkzeuge") \
    X(editPrompts, "Prompts", "Prompts") \
    X(editLlm, "LLM", "LLM") \
    X(editSubAgents, "Sub-Agents", "Sub-Agenten") \
    X(editDelegatedSubAgents, "Delegated Sub-Agents", "Delegierte Sub-Agenten") \
    X(editRoutingMode, "Routing Mode", "Routing-Modus") \
    X(editRouting, "Routing", "Routing") \
    X(editSchedule, "Schedule", "Zeitplan") \
    X(editOutput, "Output", "Ausgabe") \
    X(editSystemPrompt, "System Prompt", "System-Prompt") \
    X(editAgentPrompt, "Agent Prompt", "Agenten-Prompt") \
    X(editPromptHint, "Summarize top AI news from the last 24h...", "Fasse die wichtigsten KI-Nachrichten der letzten 24 Stunden zusammen...") \
    X(editCron, "Cron expression", "Cron-Ausdruck") \
    X(editScheduleHint, "Schedule description", "Zeitplan-Beschreibung") \
    X(editMaxRetries, "Max retries", "Max. Wiederholungen") \
    X(editRetryDelay, "Retry delay (minutes)", "Wiederholungspause (Minuten)") \
    X(editSectionPending, "Edited in a later version of the editor; the agent keeps these settings as they are.", "Wird in einer späteren Version des Editors bearbeitet; der Agent behält diese Einstellungen unverändert.") \
    X(editDeleteAgentTitle, "Delete Agent?", "Agent löschen?") \
    X(editDeleteAgentText, "Are you sure you want to delete", "Wirklich löschen:") \
    X(editDelete, "Delete", "Löschen") \
    X(editWorkflowCreated, "Workflow created", "Workflow erstellt") \
    X(editWorkflowUpdated, "Workflow updated", "Workflow aktualisiert") \
    X(editSaveFailed, "Failed to save: ", "Speichern fehlgeschlagen: ") \
    X(editStoredUnchecked, "whether this workflow is already stored could not be checked, so nothing was saved: ", "Ob dieser Workflow bereits gespeichert ist, ließ sich nicht prüfen; daher wurde nichts gespeichert: ") \
    X(editOutputFolderRequired, "An output folder must be selected when using File output type. Tap the folder icon to choose a directory.", "Für den Ausgabetyp \"Datei\" muss ein Ausgabeordner ausgewählt werden. Klicken Sie auf das Ordnersymbol.") \
    X(editServerLimit, "External MCP limit reached (%1/%2).", "Grenze für externe MCP-Server erreicht (%1/%2).") \
    /* Step list editor and its tool checklist */ \
    X(stepLabel, "Step %1", "Schritt %1") \
    X(stepAddAfter, "Add step after this one", "Schritt danach hinzufügen") \
    X(stepRemove, "Remove this step", "Diesen Schritt entfernen") \
    X(stepDelete, "Delete Step %1", "Schritt %1 löschen") \
    X(stepHintDefault, "Message AI Playground...", "Nachricht an AI Playground...") \
    X(stepHintContinue, "Continue...  use ${tool_result} to inject prior step output", "Weiter...  mit ${tool_result} die Ausgabe des vorigen Schritts einfügen") \
    X(stepToolsTooltip, "Tools: %1/%2", "Werkzeuge: %1/%2") \
    X(stepStopOn, "Stop after tool call: ON\nResult not sent to LLM — next step starts immediately", "Nach Werkzeugaufruf stoppen: AN\nErgebnis geht nicht an das LLM — der nächste Schritt beginnt sofort") \
    X(stepStopOff, "Stop after tool call: OFF for this step\nTap to stop LLM loop after first tool call", "Nach Werkzeugaufruf stoppen: AUS für diesen Schritt\nKlicken, um die LLM-Schleife nach dem ersten Werkzeugaufruf zu stoppen") \
    X(stepToolsTitle, "Tools -- Step %1", "Werkzeuge -- Schritt %1") \
    X(stepToolsGroupAll, "All", "Alle") \
    X(stepToolsNone, "None", "Keine") \
    X(stepToolsConnecting, "(connecting…)", "(verbinde…)") \
    X(stepToolsAllSelected, "All selected", "Alle ausgewählt") \
    X(stepToolsSelectAll, "Select all", "Alle auswählen") \
    X(stepToolsApply, "Apply", "Anwenden") \
    /* Schedule picker */ \
    X(schedTitle, "Schedule", "Zeitplan") \
    X(schedMinutes, "Minutes", "Minuten") \
    X(schedHourly, "Hourly", "Stündlich") \
    X(schedDaily, "Daily", "Täglich") \
    X(schedWeekly, "Weekly", "Wöchentlich") \
    X(schedMonthly, "Monthly", "Monatlich") \
    X(schedCustom, "Custom", "Benutzerdefiniert") \
    X(schedCustomNote, "This schedule has a form the picker cannot show; it is kept as written.", "Dieser Zeitplan hat eine Form, die die Auswahl nicht darstellen kann; er bleibt, wie er geschrieben ist.") \
    X(schedEveryMinutes, "Every %1 minutes", "Alle %1 Minuten") \
    X(schedEveryHours, "Every %1 hours", "Alle %1 Stunden") \
    X(schedAtMinute, "At minute", "Um Minute") \
    X(schedAtHour, "At hour", "Um Stunde") \
    X(schedOnDays, "On days", "An Tagen") \
    X(schedOnDayOfMonth, "On day of month", "Am Tag des Monats") \
    X(schedCronCaption, "Cron Expression *", "Cron-Ausdruck *") \
    X(schedMon, "Mon", "Mo") \
    X(schedTue, "Tue", "Di") \
    X(schedWed, "Wed", "Mi") \
    X(schedThu, "Thu", "Do") \
    X(schedFri, "Fri", "Fr") \
    X(schedSat, "Sat", "Sa") \
    X(schedSun, "Sun", "So") \
    /* Tool list export sheet */ \
    X(exportTitle, "Export: %1", "Exportieren: %1") \
    X(exportToolCount, "%1 tool|%1 tools", "%1 Werkzeug|%1 Werkzeuge") \
    X(exportSaveToFile, "Save to file", "In Datei speichern") \
    X(exportCopy, "Copy to clipboard", "In die Zwischenablage kopieren") \
    X(exportFormat, "Format:", "Format:") \
    X(exportOpenAi, "OpenAI functions", "OpenAI-Funktionen") \
    X(exportAnthropic, "Anthropic tools", "Anthropic-Werkzeuge") \
    X(exportMarkdown, "Markdown docs", "Markdown-Dokumentation") \
    X(exportJsonl, "JSONL (fine-tuning)", "JSONL (Feinabstimmung)") \
    X(exportCopied, "Copied to clipboard", "In die Zwischenablage kopiert") \
    X(exportSaved, "Saved to %1", "Gespeichert unter %1") \
    X(exportSaveDialogTitle, "Save tool list", "Werkzeugliste speichern") \
    X(exportSaveFailed, "Could not save: %1", "Speichern fehlgeschlagen: %1") \
    /* Visual builder */ \
    X(vbTitle, "Visual Builder: ", "Visueller Builder: ") \
    X(vbScreenName, "Visual Builder", "Visueller Builder") \
    X(vbDownloadPath, "Download Path: ", "Download-Pfad: ") \
    X(vbDefaultDownloads, "(Default downloads folder)", "(Standard-Downloadordner)") \
    X(vbFileNamePattern, "FileName Pattern: ", "Dateinamensmuster: ") \
    X(vbZipOutput, "Zip Output: ", "Ausgabe zippen: ") \
    X(vbAddLog, "Add Log: ", "Protokoll anfügen: ") \
    X(vbRemotePath, "Remote Path: ", "Entfernter Pfad: ") \
    X(vbUseGlobalSettings, "Use global settings: ", "Globale Einstellungen verwenden: ") \
    X(vbCustomHost, "Custom host: ", "Eigener Host: ") \
    X(vbNo, "No", "Nein") \
    X(vbSendTo, "Send to: ", "Senden an: ") \
    X(vbSubject, "Subject: ", "Betreff: ") \
    X(vbAutoGenerated, "(Auto-generated)", "(Automatisch erzeugt)") \
    X(vbSendCondition, "Condition: ", "Bedingung: ") \
    X(vbChannel, "Channel: ", "Kanal: ") \
    X(vbGlobalDefault, "(Global default)", "(Globaler Standard)") \
    X(vbRecipient, "Recipient: ", "Empfänger: ") \
    X(vbPushTitle, "Title: ", "Titel: ") \
    X(vbNoChannel, "No external output channel configured. Results saved locally.", "Kein externer Ausgabekanal eingerichtet. Ergebnisse werden lokal gespeichert.") \
    X(vbFlagTrue, "true", "ja") \
    X(vbFlagFalse, "false", "nein") \
    X(vbCancelRequested, "Cancellation requested...", "Abbruch angefordert...") \
    X(vbCancelSendFailed, "Failed to send cancel request to server: ", "Abbruchanfrage an den Server fehlgeschlagen: ") \
    X(vbCancelSent, "Sent cancel request to server.", "Abbruchanfrage an den Server gesendet.") \
    X(vbStoppingServerRun, "Asking the server to stop the run; waiting at most %1 s for its answer...", "Der Server wird gebeten, den Lauf zu stoppen; es wird höchstens %1 s auf seine Antwort gewartet...") \
    X(vbLeavingAfterStop, "Stopping the run before leaving (at most %1 s)...", "Der Lauf wird vor dem Verlassen gestoppt (höchstens %1 s)...") \
    X(vbLocalCancelled, "Canceled local chat service processing.", "Lokale Verarbeitung abgebrochen.") \
    X(vbAddAgentTooltip, "Add agent", "Agent hinzufügen") \
    X(vbRefreshView, "Refresh view", "Ansicht aktualisieren") \
    X(vbExecuteTask, "Execute task", "Aufgabe ausführen") \
    X(vbCancelExecution, "Cancel execution", "Ausführung abbrechen") \
    X(vbShowExecutionLog, "Show execution log", "Ausführungsprotokoll anzeigen") \
    X(vbOrchestrator, "Orchestrator", "Orchestrator") \
    X(vbEditTaskInFullEditor, "Edit task in full editor", "Aufgabe im vollständigen Editor bearbeiten") \
    X(vbAddAgentButton, "Add Agent", "Agent hinzufügen") \
    X(vbThinking, "Thinking...", "Denkt nach...") \
    X(vbNoInstructions, "No instructions set", "Keine Anweisungen festgelegt") \
    X(vbConfigure, "Configure", "Konfigurieren") \
    X(vbDeleteAgentTooltip, "Delete agent", "Agent löschen") \
    X(vbShowPrompt, "Show Prompt", "Prompt anzeigen") \
    X(vbPromptTitle, "Prompt: ", "Prompt: ") \
    X(vbNoPromptSet, "No prompt set", "Kein Prompt festgelegt") \
    X(vbRunningVeil, "Running...", "Läuft...") \
    X(vbSuccessViewLogs, "Success (View logs)", "Erfolgreich (Protokolle anzeigen)") \
    X(vbFailedViewLogs, "Failed (View logs)", "Fehlgeschlagen (Protokolle anzeigen)") \
    X(vbInactiveViewLogs, "Inactive (View logs)", "Inaktiv (Protokolle anzeigen)") \
    X(vbOutputChannelDetails, "Output Channel details", "Details zum Ausgabekanal") \
    X(vbOutputChannelTitle, "Output Channel: ", "Ausgabekanal: ") \
    X(vbChannelFile, "File Output", "Dateiausgabe") \
    X(vbChannelSftp, "SFTP Output", "SFTP-Ausgabe") \
    X(vbChannelEmail, "Email", "E-Mail") \
    X(vbChannelSlack, "Slack", "Slack") \
    X(vbChannelWhatsApp, "WhatsApp", "WhatsApp") \
    X(vbChannelPush, "Push Notification", "Push-Benachrichtigung") \
    X(vbChannelLocal, "Local Only", "Nur lokal") \
    X(vbSubAgentsOpen, "Sub-Agents (", "Sub-Agenten (") \
    X(vbSharedMemory, "Shared Workflow Memory active", "Gemeinsamer Workflow-Speicher aktiv") \
    X(vbAgentNamePrefix, "Agent ", "Agent ") \
    X(vbAddedNewAgent, "Added new agent: ", "Neuer Agent hinzugefügt: ") \
    X(vbDeleteAgentTitle, "Delete Agent", "Agent löschen") \
    X(vbDeleteAgentQuestion, "Are you sure you want to delete", "Möchten Sie wirklich löschen:") \
    X(vbDelete, "Delete", "Löschen") \
    X(vbSaveFailed, "Could not save the workflow: ", "Workflow konnte nicht gespeichert werden: ") \
    X(vbReadFailed, "Could not read this workflow: ", "Dieser Workflow konnte nicht gelesen werden: ") \
    X(vbReadFailedNoCause, "Could not read this workflow. Reload to try again.", "Dieser Workflow konnte nicht gelesen werden. Laden Sie ihn neu, um es erneut zu versuchen.") \
    X(vbTaskGone, "Could not save: this workflow no longer exists.", "Speichern fehlgeschlagen: Dieser Workflow existiert nicht mehr.") \
    X(vbLoopBackTo, "Loop back to ", "Zurück zu ") \
    X(vbUnknown, "Unknown", "Unbekannt") \
    X(vbDisconnectedOpen, "Disconnected / Independent Flows (", "Getrennte / unabhängige Abläufe (") \
    X(vbEntrypoint, "Entrypoint", "Einstiegspunkt") \
    X(vbSequentialFlow, "Sequential Flow", "Sequenzieller Ablauf") \
    X(vbExecutionLog, "Execution Log", "Ausführungsprotokoll") \
    X(vbNoLogEntriesYet, "No log entries yet.", "Noch keine Protokolleinträge.") \
    X(vbNoLogEntriesToCopy, "No log entries to copy", "Keine Protokolleinträge zum Kopieren") \
    X(vbLogsCopied, "Logs copied to clipboard", "Protokolle in die Zwischenablage kopiert") \
    X(vbExecutionLogsFor, "Execution Logs: ", "Ausführungsprotokolle: ") \
    X(vbNoAgentLogs, "No execution logs recorded for this workflow.", "Keine Ausführungsprotokolle für diesen Workflow aufgezeichnet.") \
    X(vbCopyLogs, "Copy Logs", "Protokolle kopieren") \
    X(vbSystemPromptTitle, "System Prompt", "System-Prompt") \
    X(vbFullResult, "Full Result", "Vollständiges Ergebnis") \
    X(vbCloseLog, "Close", "Schließen") \
    /* Home screen, About and activity */ \
    X(navAssistant, "Assistant", "Assistent") \
    X(navWorkflows, "Workflows", "Workflows") \
    X(navSettings, "Settings", "Einstellungen") \
    X(aboutNorbrel, "About Norbrel", "Über Norbrel") \
    X(homeTagline, "Your personal AI assistant", "Dein persönlicher KI-Assistent") \
    X(homeConfigureHint, "Configure an LLM provider to unlock Assistant and Workflows.", "Konfiguriere einen LLM-Anbieter, um Assistent und Workflows freizuschalten.") \
    X(firstStep, "First Step", "Erster Schritt") \
    X(userGuide, "User Guide", "Benutzerhandbuch") \
    X(privacyPolicy, "Privacy Policy", "Datenschutzerklärung") \
    X(backgroundActivity, "Background Activity", "Hintergrundaktivität") \
    X(activityTitle, "Background Activity · Last 48 h", "Hintergrundaktivität · Letzte 48 Std.") \
    X(activityEmpty, "No scheduler events recorded", "Keine Planer-Ereignisse aufgezeichnet") \
    /* The run dialog and its log */ \
    X(runRuntimeNotReady, "Task runtime not ready. LLM configured?", "Task-Laufzeit nicht bereit. LLM konfiguriert?") \
    X(runRunCancelled, "Run cancelled.", "Lauf abgebrochen.") \
    X(runExecutionCompleted, "Execution completed.", "Ausführung abgeschlossen.") \
    X(runExecutionFailed, "Execution failed.", "Ausführung fehlgeschlagen.") \
    X(runCheckingChainCondition, "Checking chain condition…", "Prüfe Chain-Bedingung…") \
    X(runChainError, "Chain error: ", "Chain-Fehler: ") \
    X(runChainTaskExecuted, "Chain task executed.", "Chain-Aufgabe ausgeführt.") \
    X(runInitializingTask, "Initializing task…", "Initialisiere Aufgabe…") \
    X(runSendingPromptToAi, "Sending prompt to AI…", "Sende Prompt an KI…") \
    X(runAiError, "AI error: ", "KI-Fehler: ") \
    X(runEmailError, "Email error: ", "E-Mail Fehler: ") \
    X(runEmailSent, "Email sent: ", "E-Mail gesendet: ") \
    X(runStoppedFollowing, "Stopped following the server run; it goes on on the server.", "Verfolgung des Serverlaufs beendet; er läuft auf dem Server weiter.") \
    X(runNoResponseFromLlmReceived, "No response from LLM received.", "Keine Antwort vom LLM erhalten.") \
    X(runCancelTheRun, "Cancel the run?", "Lauf abbrechen?") \
    X(runCancelQuestionText, "The request under way is stopped and the run is recorded as failed.", "Die laufende Anfrage wird gestoppt und der Lauf als fehlgeschlagen gespeichert.") \
    X(runCancelQuestionServerText, "The task server is asked to stop the run, and this dialog stops following it. What the server has already done stays.", "Der Aufgabenserver wird gebeten, den Lauf zu stoppen, und dieser Dialog verfolgt ihn nicht weiter. Was der Server schon getan hat, bleibt.") \
    X(runCancelRun, "Cancel run", "Lauf abbrechen") \
    X(runKeepRunning, "Keep running", "Weiterlaufen lassen") \
    X(runSaveFileTitle, "Save file", "Datei speichern") \
    X(runSaveDownloadedFileTitle, "Save downloaded file", "Heruntergeladene Datei speichern") \
    X(runSaveDialogWaiting, "The save dialog is waiting for your choice: %1", "Der Speicherdialog wartet auf Ihre Auswahl: %1") \
    X(runDownloadSavedTo, "%1 saved to %2", "%1 gespeichert unter %2") \
    X(runDownloadNotSaved, "%1 was not saved", "%1 wurde nicht gespeichert") \
    /* Workflow list */ \
    X(wfWorkflowScheduler, "Workflow Scheduler", "Workflow-Zeitplaner") \
    X(wfSearchWorkflows, "Search workflows...", "Workflows suchen...") \
    X(wfScheduledOnly, "Scheduled only", "Nur geplant") \
    X(wfAllWorkflows, "All workflows", "Alle Workflows") \
    X(wfNoWorkflowsYet, "No workflows yet", "Noch keine Workflows") \
    X(wfCreateScheduledHint, "Create a scheduled workflow for your AI assistant", "Erstelle einen geplanten Workflow für deinen KI-Assistenten") \
    X(wfCreateWorkflow, "Create Workflow", "Workflow erstellen") \
    X(wfOrStartFromAnExample, "or start from an example", "oder mit einem Beispiel starten") \
    X(wfBrowseExamples, "Browse Examples", "Beispiele durchsuchen") \
    X(wfNoMatchingWorkflowsFound, "No matching workflows found", "Keine passenden Workflows gefunden") \
    X(wfFailedToLoadWorkflows, "Failed to load workflows: ", "Laden der Workflows fehlgeschlagen: ") \
    X(wfReload, "Reload", "Aktualisieren") \
    X(wfPickAPredefinedExampleTask, "Pick a predefined example task", "Vordefinierte Beispielaufgabe auswählen") \
    X(wfDeleteQuestion, "Are you sure you want to delete %1?", "Sind Sie sicher, dass Sie %1 löschen möchten?") \
    X(wfDeleteFailed, "Delete failed: ", "Löschen fehlgeschlagen: ") \
    X(wfDeleted, "Workflow %1 deleted", "Workflow %1 gelöscht") \
    X(wfDeleteWorkflow, "Delete Workflow", "Workflow löschen") \
    X(wfExecuteNow, "Execute now", "Jetzt ausführen") \
    X(wfNever, "Never", "Nie") \
    X(wfActions, "Actions", "Aktionen") \
    X(wfUpdated, "Updated", "Aktualisiert") \
    X(wfLastRun, "Last Run", "Letzter Lauf") \
    X(wfLastPrefix, "Last: ", "Zuletzt: ") \
    X(wfNextPrefix, "Next: ", "Nächste: ") \
    X(wfLastCost, "Last", "Zuletzt") \
    X(wfTotal, "Total", "Gesamt") \
    X(wfFailed, "Failed", "Fehlgeschlagen") \
    X(wfPending, "Pending", "Ausstehend") \
    X(wfDisable, "Disable", "Deaktivieren") \
    X(wfEnable, "Enable", "Aktivieren") \
    /* Workflow details */ \
    X(wfDetailYes, "Yes", "Ja") \
    X(wfDetailNo, "No", "Nein") \
    X(wfDetailEmailTo, "Email To", "E-Mail an") \
    X(wfDetailSendWhen, "Send When", "Senden bei") \
    X(wfDetailDisabled, "Disabled", "Deaktiviert") \
    X(wfDetailPushTitle, "Push Title", "Push-Titel") \
    X(wfDetailDefaultDownloads, "Default downloads", "Standard-Downloads") \
    X(wfDetailUseConfiguredSshServer, "Use configured SSH server", "Konfigurierten SSH-Server verwenden") \
    X(wfDetailSftpUpload, "SFTP Upload", "SFTP-Upload") \
    X(wfDetailFailedInARow, "Failed (%1 in a row)", "Fehlgeschlagen (%1 in Folge)") \
    X(wfDetailOkRuns, "OK — %1 runs", "OK — %1 Läufe") \
    X(wfDetailPendingNeverRun, "Pending — never run", "Ausstehend — nie ausgeführt") \
    X(wfDetailTemperature, "Temperature", "Temperatur") \
    X(wfDetailMaxTokens, "Max Tokens", "Max. Token") \
    X(wfDetailNotSet, "Not set", "Nicht gesetzt") \
    X(wfDetailAgentId, "Agent ID", "Agent-ID") \
    X(wfDetailCreated, "Created", "Erstellt") \
    X(wfDetailStopAfterToolCall, "Stop after tool call", "Nach Tool-Aufruf stoppen") \
    X(wfDetailHint, "Hint", "Hinweis") \
    X(wfDetailMaxRetries, "Max Retries", "Max. Wiederholungen") \
    X(wfDetailRetryOnFailure, "Retry on Failure", "Bei Fehler wiederholen") \
    X(wfDetailRetryDelay, "Retry Delay", "Wiederholungsverzögerung") \
    X(wfDetailMinutesSuffix, " min", " Min.") \
    X(wfDetailExecuteImmediately, "Execute Immediately", "Sofort ausführen") \
    X(wfDetailNextRun, "Next Run", "Nächster Lauf") \
    X(wfDetailLlmOverride, "LLM Override", "LLM-Konfiguration") \
    X(wfDetailAgentChaining, "Agent Chaining", "Agenten-Verkettung") \
    X(wfDetailFollowingAgentMode, "Following agent mode", "Folgeagent-Modus") \
    X(wfDetailCondition, "Condition", "Bedingung") \
    X(wfDetailOnMatchTask, "On match → task", "Bei Erfüllung → Aufgabe") \
    X(wfDetailOnNoMatchTask, "On no match → task", "Bei Nicht-Erfüllung → Aufgabe") \
    X(wfDetailBuiltInToolsOpen, "Built-in Tools (", "Integrierte Tools (") \
    X(wfDetailMcpToolsOpen, "MCP Tools (", "MCP-Tools (") \
    X(wfDetailAll, "all", "alle") \
    X(wfDetailProviders, "Providers", "Anbieter") \
    X(wfDetailEmail, "Email", "E-Mail") \
    X(wfDetailMaxPrefix, "max ", "max. ") \
    X(wfDetailRawOutput, "Raw Output", "Rohausgabe") \
    X(wfDetailNoRawOutput, "No raw output recorded for last run", "Keine Rohausgabe für den letzten Lauf aufgezeichnet") \
    X(wfDetailCopiedToClipboard, "Copied to clipboard", "In Zwischenablage kopiert") \
    X(wfDetailOutputUser, "Output User", "Benutzerausgabe") \
    X(wfDetailOutputFiles, "Output Files", "Ausgabedateien") \
    X(wfDetailSchedulerLog, "Scheduler Log", "Planer-Protokoll") \
    X(wfDetailNoUserOutputRecorded, "No user output recorded", "Keine Benutzerausgabe aufgezeichnet") \
    X(wfDetailNoOutputFilesFound, "No output files found", "Keine Ausgabedateien gefunden") \
    X(wfDetailRunPrefix, "Run ", "Lauf ") \
    X(wfDetailPathNotFound, "Path not found", "Pfad nicht gefunden") \
    X(wfDetailOpenFailed, "Open failed: ", "Öffnen fehlgeschlagen: ") \
    /* Settings page: appearance */ \
    X(settingsTheme, "Theme", "Farbschema") \
    X(languageNameGerman, "Deutsch", "Deutsch") \
    X(languageNameEnglish, "English", "English") \
    X(appearanceUiDesignStyle, "UI Design Style", "Design-Stil") \
    X(appearanceClassicOriginal, "Classic (Original)", "Klassisch (Original)") \
    X(appearanceModernNeonViolet, "Modern (Neon Violet)", "Modern (Neon-Violett)") \
    X(appearanceModernFluentTeal, "Modern (Fluent Teal)", "Modern (Fluent-Türkis)") \
    X(appearanceModernCustom, "Modern (Custom)", "Modern (Benutzerdefiniert)") \
    X(appearanceBaseAccentColor, "Base Accent Color:", "Basis-Akzentfarbe:") \
    X(appearanceAutoReduceImageSize, "Auto Reduce Image Size", "Bildgröße automatisch reduzieren") \
    X(appearanceDownscaleNote, "Downscale images before uploading to visual LLMs (1280px recommended).", "Verkleinert Bilder vor dem Senden an visuelle LLMs (1280px empfohlen).") \
    X(appearanceMaxDimension, "Max Dimension:", "Maximale Dimension:") \
    X(appearanceDimensionItem, "%1px (%2)", "%1px (%2)") \
    X(appearanceDimensionCompact, "Compact", "Kompakt") \
    X(appearanceDimensionBalanced, "Balanced", "Ausgewogen") \
    X(appearanceDimensionRecommended, "Recommended", "Empfohlen") \
    X(appearanceDimensionHighDetail, "High Detail", "Hohe Details") \
    X(appearanceDimensionMaximum, "Maximum", "Maximal") \
    X(appearanceChooseBaseDesignColor, "Choose Base Design Color", "Basis-Designfarbe wählen") \
    X(appearanceSelectAccentText, "Select an accent color for your custom modern theme:", "Wählen Sie eine Akzentfarbe für das moderne Farbdesign:") \
    X(appearanceHexColorCode, "Hex Color Code", "Hex-Farbcode") \
    X(appearanceSelect, "Select", "Auswählen") \
    /* Home screen: sidebar, start page, dialogs */ \
    X(appName, "Norbrel", "Norbrel") \
    X(appFullName, "Norbrel AI", "Norbrel AI") \
    X(navTheme, "Theme", "Design") \
    X(navThemeCurrent, "Current: ", "Aktuell: ") \
    X(homeSwitchToLocalText, "You are switching to local mode. Agents, schedules, and settings will use the local device database. The remote server database stays separate and is not synchronized.", "Sie wechseln in den lokalen Modus. Agenten, Zeitpläne und Einstellungen verwenden die Datenbank dieses Geräts. Die Datenbank des entfernten Servers bleibt getrennt und wird nicht synchronisiert.") \
    X(homeSwitchToLocalTitle, "Switch To Local Mode", "Zum lokalen Modus wechseln") \
    X(homeSwitch, "Switch", "Wechseln") \
    X(homeSwitchToLocalFailed, "Could not switch to local mode: %1", "Wechsel in den lokalen Modus fehlgeschlagen: %1") \
    X(hintsGenerateTitle, "Generate Tool Hints", "Werkzeug-Hinweise erzeugen") \
    X(hintsGenerateText, "No Tool Hints have been generated yet.\n\nTool Hints teach the AI when and how to use each tool correctly. Generate them now from your registered tools?", "Es wurden noch keine Werkzeug-Hinweise erzeugt.\n\nWerkzeug-Hinweise zeigen der KI, wann und wie sie jedes Werkzeug richtig einsetzt. Jetzt aus Ihren registrierten Werkzeugen erzeugen?") \
    X(hintsTokenNote, "Tool Hints are generated by your configured LLM — tokens will be used.", "Werkzeug-Hinweise werden von Ihrem konfigurierten LLM erzeugt — dabei werden Tokens verbraucht.") \
    X(hintsLater, "Later", "Später") \
    X(hintsGenerateNow, "Generate Now", "Jetzt erzeugen") \
    X(aboutVersionPrefix, "Version ", "Version ") \
    X(aboutReadme, "Readme", "Liesmich") \
    X(aboutReleaseNotes, "Release Notes", "Versionshinweise") \
    X(pickerHint, "Tap an example to load its prompt and tools into the current view.", "Klicken Sie auf ein Beispiel, um seinen Prompt und seine Werkzeuge in die aktuelle Ansicht zu laden.") \
    X(pickerEmpty, "No examples available.", "Keine Beispiele verfügbar.") \
    X(modeLocal, "Local", "Lokal") \
    X(modeServer, "Server", "Server") \
    X(statsTooltip, "Agent Statistics", "Agenten-Statistik") \
    X(statsInherited, "Inherited", "Geerbt") \
    X(statsNextScheduled, "Next Agent Scheduled:\nName: ", "Nächster geplanter Agent:\nName: ") \
    X(statsModel, "\nModel: ", "\nModell: ") \
    X(statsPrompt, "\nPrompt: ", "\nPrompt: ") \
    X(statsTotal, "Total: %1", "Gesamt: %1") \
    X(statsScheduled, "Scheduled: %1", "Geplant: %1") \
    X(statsNext, "Next: ", "Nächster: ") \
    X(themeDark, "Dark", "Dunkel") \
    X(themeLight, "Light", "Hell") \
    X(themeSystem, "System", "System") \
    /* LLM settings dialog */ \
    X(providerGemini, "Google Gemini", "Google Gemini") \
    X(providerOpenAi, "OpenAI", "OpenAI") \
    X(providerClaude, "Anthropic Claude", "Anthropic Claude") \
    X(providerMistral, "Mistral AI", "Mistral AI") \
    X(providerOllama, "Ollama (local)", "Ollama (lokal)") \
    X(providerOpenAiCompatible, "OpenAI-compatible", "OpenAI-kompatibel") \
    X(providerEmbedded, "Embedded (on-device)", "Eingebettet (auf dem Gerät)") \
    X(llmChooseProvider, "Choose a provider.", "Wählen Sie einen Anbieter.") \
    X(llmChooseOnDeviceModel, "Choose an on-device model.", "Wählen Sie ein lokales Modell.") \
    X(llmEnterModel, "Enter a model.", "Geben Sie ein Modell ein.") \
    X(llmEnterApiKey, "Enter the API key.", "Geben Sie den API-Schlüssel ein.") \
    X(llmEnterBaseUrl, "Enter the base URL.", "Geben Sie die Basis-URL ein.") \
    X(llmBaseUrlScheme, "The base URL must be an http:// or https:// address.", "Die Basis-URL muss eine http://- oder https://-Adresse sein.") \
    /* The run dialog and its log */ \
    X(runCloseLabel, "Schließen", "Schließen") \
    X(runCopyLogTooltip, "Copy log to clipboard", "Protokoll in die Zwischenablage kopieren") \
    X(runLogCopied, "Execution log copied to clipboard", "Ausführungsprotokoll in die Zwischenablage kopiert") \
    X(runSystemPrompt, "System Prompt", "System-Prompt") \
    X(runFullResult, "Full Result", "Vollständiges Ergebnis") \
    /* Settings page: cards and tools */ \
    X(toolsNone, "None", "Keine") \
    X(toolsExportOneTooltip, "Export %1 for training", "%1 für das Training exportieren") \
    X(toolsExportAllTooltip, "Export all for training", "Alle für das Training exportieren") \
    X(toolsInitParameters, "Initialization Parameters", "Initialisierungsparameter") \
    X(toolsToolsAndSkills, "Tools & Skills", "Werkzeuge & Skills") \
    X(toolsNoTools, "No tools available for this server.", "Für diesen Server sind keine Werkzeuge verfügbar.") \
    X(toolsHintActive, "Hint Active", "Hinweis aktiv") \
    X(toolsHintDisabled, "Hint Disabled", "Hinweis deaktiviert") \
    X(toolsParameters, "Parameters:", "Parameter:") \
    X(toolsProceduralGuide, "Procedural Guide (Function Hint):", "Vorgehensanleitung (Funktionshinweis):") \
    X(toolsNoHint, "No function hint generated for this tool yet.", "Für dieses Werkzeug wurde noch kein Funktionshinweis erzeugt.") \
    X(toolsEmptySkill, "Empty skill text.", "Leerer Skill-Text.") \
    X(toolsSlmVersion, "SLM version: ", "SLM-Version: ") \
    X(toolsAllInbuilt, "All Inbuilt Tools", "Alle integrierten Werkzeuge") \
    X(libScripts, "Scripts", "Skripte") \
    X(libScriptsSubtitle, "Script and tool libraries.", "Skript- und Werkzeugbibliotheken.") \
    X(libSshScripts, "SSH Shell Scripts", "SSH-Shell-Skripte") \
    X(libSshScriptsText, "Manage and test shell scripts that run on the configured SSH server.", "Shell-Skripte verwalten und testen, die auf dem konfigurierten SSH-Server laufen.") \
    X(libJsTools, "JavaScript Tools", "JavaScript-Werkzeuge") \
    X(libJsToolsText, "Create and manage custom JavaScript tools exposed as MCP tools.", "Eigene JavaScript-Werkzeuge erstellen und verwalten, die als MCP-Werkzeuge bereitstehen.") \
    X(libLocalScripts, "Local Shell Scripts", "Lokale Shell-Skripte") \
    X(libLocalScriptsText, "Manage shell scripts that run locally on this machine.", "Shell-Skripte verwalten, die lokal auf diesem Rechner laufen.") \
    X(libDesktopFeatures, "Desktop Features", "Desktop-Funktionen") \
    X(libPyTools, "Python MCP Tool Generator", "Python-MCP-Werkzeuggenerator") \
    X(libPyToolsText, "Create and manage custom Python tools as MCP servers.", "Eigene Python-Werkzeuge als MCP-Server erstellen und verwalten.") \
    X(libRegistry, "MCP Server Registry", "MCP-Server-Verzeichnis") \
    X(libRegistryText, "Browse and install Python or Node.js MCP servers from the community registry.", "Python- oder Node.js-MCP-Server aus dem Community-Verzeichnis durchsuchen und installieren.") \
    X(libFunctionHints, "Function Hints", "Funktionshinweise") \
    X(libFunctionHintsText, "AI-generated usage guides for each MCP tool. They are created when you choose to generate them (the start page offers it once a model is set up, or Rebuild on the Function Hints page); after that, each start adds hints for new tools. They are injected into system prompts to improve tool-use accuracy.", "KI-erzeugte Anleitungen für jedes MCP-Werkzeug. Sie werden erstellt, wenn Sie sie erzeugen lassen (die Startseite bietet es an, sobald ein Modell eingerichtet ist, oder „Neu aufbauen“ auf der Seite Funktionshinweise); danach ergänzt jeder Start die Hinweise neuer Werkzeuge. Sie werden in die System-Prompts eingefügt, damit Werkzeuge treffsicherer genutzt werden.") \
    X(libSkillsText, "Create, import and export skills in the AgentSkills format. Use the Skill Wizard to generate skill definitions from a goal description using AI.", "Skills im AgentSkills-Format erstellen, importieren und exportieren. Mit dem Skill-Assistenten erzeugt die KI Skill-Definitionen aus einer Zielbeschreibung.") \
    X(minutesShort, "%1m", "%1 Min.") \
    X(libManageFunctionHints, "Manage Function Hints", "Funktionshinweise verwalten") \
    X(libSkills, "Skills", "Skills") \
    X(libManageSkills, "Manage Skills", "Skills verwalten") \
    X(mistralEnterModel, "Enter the model.", "Geben Sie das Modell ein.") \
    X(mistralUnusualKey, "A Mistral API key usually starts with %1.", "Ein Mistral-API-Schlüssel beginnt meist mit %1.") \
    X(mistralOr, " or ", " oder ") \
    X(mistralKeyHint, "Your Mistral API key", "Dein Mistral-API-Schlüssel") \
    X(mistralTitle, "Quick Mistral Setup", "Schnelleinrichtung Mistral") \
    X(wizardServerNotConnected, "Server mode — not connected", "Servermodus — nicht verbunden") \
    X(wizardServerConnected, "Server connected: ", "Server verbunden: ") \
    X(wizardServerCardConnected, "Server Mode • Connected", "Servermodus • Verbunden") \
    X(wizardServerCardNotConnected, "Server Mode • Not Connected", "Servermodus • Nicht verbunden") \
    /* Server connections */ \
    X(serverConfigured, "Configured Servers", "Konfigurierte Server") \
    X(serverAddConnection, "Add Connection", "Verbindung hinzufügen") \
    X(serverNoConnections, "No server connections configured.", "Keine Serververbindungen eingerichtet.") \
    X(serverModePrefix, "Server Mode: ", "Servermodus: ") \
    X(serverRemote, "Remote", "Entfernt") \
    X(serverConnectedTo, "Connected to ", "Verbunden mit ") \
    X(serverDisconnectedFrom, "Disconnected from ", "Getrennt von ") \
    X(serverLocalMode, "Local Mode", "Lokaler Modus") \
    X(serverLocalModeLine, "All agents and indexing tasks execute locally on this device.", "Alle Agenten und Indexierungsaufgaben laufen lokal auf diesem Gerät.") \
    X(serverActive, "Active", "Aktiv") \
    X(serverActivate, "Activate / Connect", "Aktivieren / Verbinden") \
    X(serverConnectionUpdated, "Connection updated", "Verbindung aktualisiert") \
    X(serverConnectionAdded, "Connection added", "Verbindung hinzugefügt") \
    X(serverDeleteConnection, "Delete Connection", "Verbindung löschen") \
    X(serverConnectionDeleted, "Connection deleted", "Verbindung gelöscht") \
    X(serverEditConnection, "Edit Server Connection", "Serververbindung bearbeiten") \
    X(serverAddServerConnection, "Add Server Connection", "Serververbindung hinzufügen") \
    X(serverUrl, "Server URL", "Server-URL") \
    X(serverUrlNote, "Include port; no trailing slash", "Mit Port; ohne abschließenden Schrägstrich") \
    X(serverUnencrypted, "Unencrypted connection: the API key and settings travel in clear text.", "Unverschlüsselte Verbindung: API-Schlüssel und Einstellungen werden im Klartext übertragen.") \
    X(serverApiKeyOptional, "API Key (Optional)", "API-Schlüssel (optional)") \
    X(serverBearerToken, "Bearer authentication token", "Bearer-Authentifizierungstoken") \
    X(serverNameRequired, "Name is required", "Name ist erforderlich") \
    X(serverNameExists, "A connection with this name already exists", "Eine Verbindung mit diesem Namen existiert bereits") \
    X(bannerRemoteServer, "Remote server: ", "Entfernter Server: ") \
    X(bannerDisconnected, "Remote server (disconnected)", "Entfernter Server (getrennt)") \
    /* Workflow details */ \
    X(wfDetailPush, "Push", "Push") \
    X(wfDetailDownload, "Download", "Download") \
    X(wfDetailUpload, "Upload", "Upload") \
    X(wfDetailMinutes, " min", " Min.") \
    X(wfDetailMilliseconds, " ms", " ms") \
    X(wfDetailExtra, "Extra", "Zusätzlich") \
    X(wfDetailName, "Name", "Name") \
    X(wfDetailTags, "Tags", "Tags") \
    X(wfDetailPrompts, "Prompts", "Prompts") \
    X(wfDetailPrompt, "Prompt", "Prompt") \
    X(wfDetailCron, "Cron", "Cron") \
    X(wfDetailToolsPrefix, " · tools: ", " · Werkzeuge: ") \
    X(wfDetailAgentOutputSuffix, " Output & Notifications", " – Ausgabe & Benachrichtigungen") \
    X(wfDetailGlobalOutput, "Global Output & Notifications", "Globale Ausgabe & Benachrichtigungen") \
    X(wfDetailLastRunStats, "Last Run Statistics", "Statistik des letzten Laufs") \
    X(wfDetailDuration, "Duration", "Dauer") \
    X(wfDetailSuccess, "Success", "Erfolgreich") \
    X(wfDetailStatus, "Status", "Status") \
    X(wfDetailCharsSent, "Chars sent", "Gesendete Zeichen") \
    X(wfDetailNotRecorded, "not recorded", "nicht erfasst") \
    X(wfDetailMessages, "Messages", "Nachrichten") \
    X(wfDetailLastPrice, "Last price", "Letzter Preis") \
    X(wfDetailTotalPrice, "Total price", "Gesamtpreis") \
    X(wfDetailNoStats, "No detailed statistics for this run (stats collected from newer runs).", "Keine detaillierte Statistik für diesen Lauf (Statistiken werden erst bei neueren Läufen erfasst).") \
    X(wfDetailEventScheduled, "Scheduled", "Geplant") \
    X(wfDetailEventFired, "Fired", "Ausgelöst") \
    X(wfDetailEventStarted, "Started", "Gestartet") \
    X(wfDetailEventCompleted, "Completed", "Abgeschlossen") \
    X(wfDetailEventSkipped, "Skipped", "Übersprungen") \
    X(wfDetailEventAlarm, "Alarm", "Alarm") \
    X(wfDetailServerNotConnected, "Server is not connected", "Server ist nicht verbunden") \
    /* Workflow list */ \
    X(wfImportFromSkills, "Import Workflows from Skills", "Workflows aus Skills importieren") \
    X(wfRemoteModeTooltip, "Remote mode — tap to change", "Servermodus — klicken zum Ändern") \
    X(wfLocalModeTooltip, "Local mode — tap to connect to server", "Lokaler Modus — klicken, um mit einem Server zu verbinden") \
    X(wfExportToSkills, "Export Workflows to Skills", "Workflows als Skills exportieren") \
    X(wfImportExport, "Workflow Import/Export", "Workflow-Import/-Export") \
    X(wfExported, "Successfully exported %1 workflows to Skills.", "%1 Workflows erfolgreich als Skills exportiert.") \
    X(wfExportFailed, "Export failed: ", "Export fehlgeschlagen: ") \
    X(wfImportFailed, "Import failed: ", "Import fehlgeschlagen: ") \
    X(wfNoneImported, "No workflows imported.", "Keine Workflows importiert.") \
    X(wfImported, "Imported %1 workflow(s): %2.", "%1 Workflow(s) importiert: %2.") \
    X(wfImportedTools, " %1 Python tool(s) added, inactive until you enable them.", " %1 Python-Werkzeug(e) hinzugefügt, inaktiv bis Sie sie aktivieren.") \
    X(wfAgent, "Agent", "Agent") \
    X(wfVisualBuilder, "Visual Builder", "Visueller Editor") \
    X(wfWorkflows, "Workflows", "Workflows") \
    X(wfRunning, "RUNNING", "LÄUFT") \
    X(wfOk, "OK", "OK") \
    X(wfManualSuffix, " · Manuell", " · Manuell") \
    X(skillFilename, "Filename", "Dateiname") \
    X(skillExportOneTitle, "Export Workflow to Skill", "Workflow als Skill exportieren") \
    X(skillExportButton, "Export", "Exportieren") \
    X(skillPickImportFile, "Select Norbrel Skill File or Zip", "Norbrel-Skill-Datei oder ZIP-Datei wählen") \
    X(skillConfirmOverwrite, "Confirm Overwrite", "Überschreiben bestätigen") \
    X(skillOverwriteQuestion, "A workflow with the name \"%1\" already exists. Do you want to overwrite it?", "Ein Workflow mit dem Namen „%1“ existiert bereits. Möchten Sie ihn überschreiben?") \
    X(skillFilenameEmpty, "Filename cannot be empty", "Der Dateiname darf nicht leer sein") \
    X(skillOverwrite, "Overwrite", "Überschreiben") \
    /* The run dialog and its log */ \
    X(runSaved, "Saved: ", "Gespeichert: ") \
    X(runDeliveryFailed, "Output delivery failed: ", "Zustellung der Ausgabe fehlgeschlagen: ") \
    X(runSystemPromptPrefix, "System prompt: ", "System-Prompt: ") \
    X(runStopEdge, "Stop edge reached. Terminating.", "Stopp-Kante erreicht. Lauf endet.") \
    X(runNoRoutingMet, "No routing conditions met for conditional step. Terminating.", "Keine Verzweigungsbedingung des bedingten Schritts erfüllt. Lauf endet.") \
    X(runRoutingMet, "Routing condition met: ", "Verzweigungsbedingung erfüllt: ") \
    X(runRoutingTo, ". Routing to ", ". Weiter zu ") \
    X(runRoutedTarget, "Routed target executor ", "Ziel-Agent ") \
    X(runRoutedTargetMissing, " not found in agents list. Terminating.", " nicht in der Agentenliste gefunden. Lauf endet.") \
    X(runNextExecutor, "Next executor \"", "Nächster Agent \"") \
    X(runNextScheduled, "\" is scheduled independently. Stopping sequential run.", "\" hat einen eigenen Zeitplan. Die Abfolge endet hier.") \
    X(runSftpError, "SFTP error: ", "SFTP-Fehler: ") \
    X(runSftpUploaded, "SFTP: uploaded", "SFTP: hochgeladen") \
    /* The visual builder's run log */ \
    X(vbRunError, "Error: ", "Fehler: ") \
    X(vbRunCancelled, "Execution cancelled by user.", "Ausführung vom Benutzer abgebrochen.") \
    X(vbRunEmptyAnswer, "Empty LLM response", "Leere LLM-Antwort") \
    X(vbEvaluatingCondition, "Evaluating routing condition: ", "Verzweigungsbedingung wird geprüft: ") \
    X(vbCondition, "Condition ", "Bedingung ") \
    X(vbConditionResult, " result: ", " Ergebnis: ") \
    X(vbConditionMet, "MET (True)", "ERFÜLLT (wahr)") \
    X(vbConditionNotMet, "NOT MET (False)", "NICHT ERFÜLLT (falsch)") \
    X(vbRoutingTo, "Routing condition met. Routing to ", "Verzweigungsbedingung erfüllt. Weiter zu ") \
    X(runAgentRunning, "\n▶ AGENT RUNNING: \"", "\n▶ AGENT LÄUFT: \"") \
    X(runEmptyResponse, "Empty response from LLM", "Leere Antwort vom LLM") \
    X(runMessagingError, " error: ", " Fehler: ") \
    X(runMessagingSent, ": sent", ": gesendet") \
    X(runSendingToServer, "Sending task to server...", "Aufgabe wird an den Server gesendet...") \
    X(runWaitingForServer, "Waiting for server result...", "Warten auf das Ergebnis des Servers...") \
    X(runServerTimedOut, "Timed out waiting for server result.", "Zeitüberschreitung beim Warten auf das Ergebnis des Servers.") \
    X(runServerPollDelayed, "Server poll delayed (%1), retrying: %2", "Serverabfrage verzögert (%1), neuer Versuch: %2") \
    X(runServerDelayedFinish, "Server finished after delayed state propagation. Showing latest logs/output.", "Server nach verzögerter Statusübertragung fertig. Neueste Protokolle/Ausgaben werden gezeigt.") \
    X(runServerLogNone, "Server execution log: no entries returned", "Ausführungsprotokoll des Servers: keine Einträge erhalten") \
    X(runUserPromptPrefix, "User prompt: ", "Benutzer-Prompt: ") \
    X(runSendingPromptPrefix, "Sending prompt to AI: ", "Prompt wird an die KI gesendet: ") \
    X(runCallingTools, "Calling tools to retrieve the requested information…", "Werkzeuge werden aufgerufen, um die angefragten Informationen zu holen…") \
    X(runCallingTool, "Calling tool: %1…", "Werkzeug wird aufgerufen: %1…") \
    X(runReadingDocument, "Reading document: %1…", "Dokument wird gelesen: %1…") \
    X(runReadingDocumentContent, "Reading document content…", "Dokumentinhalt wird gelesen…") \
    X(runSearchIndexed, "Search in indexed %1…", "Suche in indizierten %1…") \
    X(runSearchForIndexed, "Search for \"%1\" in indexed %2…", "Suche nach „%1“ in indizierten %2…") \
    X(runIndexedDocuments, "documents", "Dokumenten") \
    X(runIndexedWebsites, "websites", "Websites") \
    X(runServerExecutionLog, "Server execution log: ", "Ausführungsprotokoll des Servers: ") \
    X(runServerScheduler, "Server scheduler: ", "Server-Planer: ") \
    X(runServerSchedulerSuccess, "success", "erfolgreich") \
    X(runServerSchedulerFailed, "failed", "fehlgeschlagen") \
    X(runServerSchedulerAt, " at ", " um ") \
    X(runServerFilesNone, "Server output files: none", "Ausgabedateien des Servers: keine") \
    X(runServerFiles, "Server output files (%1): ", "Ausgabedateien des Servers (%1): ") \
    /* Settings page: cards and tools */ \
    X(wizardLlmTitle, "LLM", "LLM") \
    X(wizardQuickMistral, "Quick Mistral", "Mistral-Schnelleinrichtung") \
    X(wizardServerSettings, "Server Settings", "Servereinstellungen") \
    X(mistralApiKey, "API Key", "API-Schlüssel") \
    X(mistralSave, "Save", "Speichern") \
    X(mistralModelPlaceholder, "mistral-large-latest / mistral-medium-latest / mistral-small-latest", "mistral-large-latest / mistral-medium-latest / mistral-small-latest") \
    /* LLM settings dialog */ \
    X(llmBaseUrlPlaceholder, "https://…", "https://…") \
    /* Data sources: loading, saving, Google account, test e-mail, tests, indexes */ \
    X(dataSourcesLoadFailed, "Could not load the task server's settings: ", "Die Einstellungen des Aufgabenservers konnten nicht geladen werden: ") \
    X(dataSourcesSaved, "Data source settings saved", "Datenquellen-Einstellungen gespeichert") \
    X(saveFailedPrefix, "Failed to save: ", "Speichern fehlgeschlagen: ") \
    X(dataSourcesClearText, "This will remove all stored credentials. Data sources will need to be reconfigured.", "Alle gespeicherten Zugangsdaten werden entfernt. Datenquellen müssen neu konfiguriert werden.") \
    X(dataSourcesCleared, "All data source settings cleared", "Alle Datenquellen-Einstellungen gelöscht") \
    X(deleteLabel, "Delete", "Löschen") \
    X(authorizeWithGoogle, "Authorize with Google", "Mit Google autorisieren") \
    X(exchangeCode, "Exchange Code", "Code austauschen") \
    X(authorizationCode, "Authorization Code", "Autorisierungscode") \
    X(authorizationCodeHint, "Paste the code or the full callback URL (%1?code=...)", "Code oder vollständige Callback-URL einfügen (%1?code=...)") \
    X(googleConsentOpened, "Google consent opened. After login, copy from browser URL (code=...) or paste the full callback URL here.", "Google-Zustimmung geöffnet. Nach dem Login den code=... aus der Browser-URL kopieren oder die vollständige Callback-URL hier einfügen.") \
    X(googleConsentOpenFailed, "Could not open Google consent screen.", "Google-Zustimmungsbildschirm konnte nicht geöffnet werden.") \
    X(authorizationCodeRequired, "Authorization code is required.", "Autorisierungscode ist erforderlich.") \
    X(authorizationStateMismatch, "This address belongs to another sign-in attempt. Start the sign-in again.", "Diese Adresse gehört zu einem anderen Anmeldeversuch. Starten Sie die Anmeldung erneut.") \
    X(googleOAuthConnected, "Google OAuth connected successfully.", "Google OAuth erfolgreich verbunden.") \
    X(googleOAuthExchangeFailed, "Google OAuth exchange failed: ", "Google OAuth-Austausch fehlgeschlagen: ") \
    X(googleOAuthServerMode, "Google OAuth authentication must be done in local mode. In server mode, use IMAP/SMTP for email instead.", "Die Google-OAuth-Anmeldung muss im lokalen Modus erfolgen. Verwenden Sie im Servermodus stattdessen IMAP/SMTP für E-Mails.") \
    X(bundledOAuthCredentials, "Using bundled Google OAuth credentials from app build.", "Es werden die mitgelieferten Google-OAuth-Zugangsdaten des App-Builds verwendet.") \
    X(googleDriveSubtitle, "Access files from Google Drive or OneDrive", "Auf Dateien in Google Drive oder OneDrive zugreifen") \
    X(gmailChip, "Gmail", "Gmail") \
    X(imapChip, "IMAP", "IMAP") \
    X(testRecipientRequired, "Test recipient email is required.", "Test-Empfänger-E-Mail ist erforderlich.") \
    X(testEmailSent, "Test email sent successfully.", "Test-E-Mail erfolgreich gesendet.") \
    X(testEmailFailed, "Test email failed: ", "Test-E-Mail fehlgeschlagen: ") \
    X(searchSuccessful, "Search successful — %1 results from %2.", "Suche erfolgreich — %1 Ergebnisse von %2.") \
    X(searchTestFailed, "Search test failed: ", "Suchtest fehlgeschlagen: ") \
    X(driveConnected, "Connected — %1 items found in root folder.", "Verbunden — %1 Elemente im Stammordner gefunden.") \
    X(driveTestFailed, "Drive test failed: ", "Drive-Test fehlgeschlagen: ") \
    X(driveFilesTitle, "Google Drive – Root", "Google Drive – Stammordner") \
    X(sshSection, "SSH / SFTP", "SSH / SFTP") \
    X(sshHost, "Host", "Host") \
    X(sshPort, "Port", "Port") \
    X(sshUsername, "Username", "Benutzername") \
    X(sshPassword, "Password", "Passwort") \
    X(testSshConnection, "Test SSH Connection", "SSH-Verbindung testen") \
    X(sshEnterHostFirst, "Enter host and username first.", "Zuerst Host und Benutzername eingeben.") \
    X(sshSucceeded, "SSH connection to %1:%2 succeeded!", "SSH-Verbindung zu %1:%2 erfolgreich!") \
    X(sshFailed, "SSH connection failed. Check host, port, username and password.", "SSH-Verbindung fehlgeschlagen. Host, Port, Benutzername und Passwort prüfen.") \
    X(sshErrorPrefix, "SSH error: ", "SSH-Fehler: ") \
    X(slackSection, "Slack", "Slack") \
    X(whatsAppSection, "WhatsApp", "WhatsApp") \
    X(sendTestMessage, "Send Test Message", "Testnachricht senden") \
    X(slackTestSent, "Slack test message sent!", "Slack-Testnachricht gesendet!") \
    X(slackTestFailed, "Slack test failed: ", "Slack-Test fehlgeschlagen: ") \
    X(slackTestError, "Slack test error: ", "Slack-Testfehler: ") \
    X(whatsAppTestSent, "WhatsApp test message sent!", "WhatsApp-Testnachricht gesendet!") \
    X(whatsAppTestFailed, "WhatsApp test failed: ", "WhatsApp-Test fehlgeschlagen: ") \
    X(whatsAppTestError, "WhatsApp test error: ", "WhatsApp-Testfehler: ") \
    X(unknownError, "unknown", "unbekannt") \
    X(websiteIndexSection, "Website Auto-Index", "Website-Auto-Index") \
    X(setAutoIndexSchedule, "Set auto-index schedule", "Zeitplan für die Auto-Indexierung festlegen") \
    X(setAutoIndexScheduleOptional, "Set auto-index schedule (optional)", "Zeitplan für die Auto-Indexierung festlegen (optional)") \
    X(removeIndexSchedule, "Remove schedule", "Zeitplan entfernen") \
    X(addWebsiteUrl, "Add website URL", "Website-URL hinzufügen") \
    X(addWebsiteUrlHint, "https://docs.example.com", "https://docs.beispiel.de") \
    X(addLabel, "Add", "Hinzufügen") \
    X(websiteIndexNote, "Add up to 10 URLs. Pages are indexed into DuckDB for AI-powered search.", "Bis zu 10 URLs hinzufügen. Die Seiten werden für die KI-gestützte Suche in DuckDB indexiert.") \
    X(maxPagesPerSite, "Max pages per site", "Max. Seiten pro Website") \
    X(indexNow, "Index Now", "Jetzt indexieren") \
    X(indexingEllipsis, "Indexing…", "Indexierung…") \
    X(clearDb, "Clear DB", "DB leeren") \
    X(lastIndexedPrefix, "Last indexed: ", "Zuletzt indexiert: ") \
    X(invalidUrl, "Invalid URL", "Ungültige URL") \
    X(maxUrlsReached, "Maximum 10 URLs allowed", "Höchstens 10 URLs erlaubt") \
    X(documentIndexSection, "Document Index", "Dokumentindex") \
    X(noFoldersSelected, "No folders selected", "Keine Ordner ausgewählt") \
    X(browseFolder, "Browse Folder", "Ordner durchsuchen") \
    X(pickFiles, "Pick Files", "Dateien auswählen") \
    X(addFolderOrFile, "Add Folder or File", "Ordner oder Datei hinzufügen") \
    X(pickFilesNote, "Pick Files copies files into app storage for indexing.", "„Dateien auswählen“ kopiert Dateien zur Indexierung in den App-Speicher.") \
    X(pickFilesCopyFailed, "Could not copy %1 (earlier copies are kept): %2", "Konnte %1 nicht kopieren (frühere Kopien bleiben erhalten): %2") \
    X(pickFileFolderNotCreated, "cannot create the folder %1", "der Ordner %1 kann nicht angelegt werden") \
    X(pickFileNotAFile, "not a file", "keine Datei") \
    X(pickFileNotReadable, "the file cannot be read", "die Datei kann nicht gelesen werden") \
    X(pickFileNotWritten, "the copy cannot be written to the folder", "die Kopie kann nicht in den Ordner geschrieben werden") \
    X(serverPathNote, "Enter the absolute path on the server (e.g. /home/user/documents). The folder name is shown as the chip label.", "Den absoluten Pfad auf dem Server eingeben (z. B. /home/user/documents). Als Chip-Beschriftung wird der Ordnername angezeigt.") \
    X(serverPathHint, "/home/user/documents", "/home/benutzer/dokumente") \
    X(locationSection, "Location", "Standort") \
    X(latitude, "Latitude", "Breitengrad") \
    X(longitude, "Longitude", "Längengrad") \
    X(homeAssistantSection, "Home Assistant", "Home Assistant") \
    X(accessToken, "Access Token", "Zugriffstoken") \
    X(webhookUrl, "Webhook URL", "Webhook-URL") \
    X(botToken, "Bot Token", "Bot-Token") \
    X(defaultChannel, "Default Channel", "Standardkanal") \
    X(phoneNumberId, "Phone Number ID", "Telefonnummer-ID") \
    X(recipientNumber, "Recipient", "Empfänger") \
    X(callMeBotApiKey, "CallMeBot API Key", "CallMeBot-API-Schlüssel") \
    X(clearWebsiteDbTitle, "Clear Website Index DB?", "Website-Index-DB leeren?") \
    X(clearWebsiteDbLocal, "This will clear all indexed website pages stored in the local DuckDB.", "Alle in der lokalen DuckDB gespeicherten indexierten Website-Seiten werden gelöscht.") \
    X(clearWebsiteDbRemote, "This will clear all indexed website pages stored in the remote server DuckDB.", "Alle in der DuckDB des entfernten Servers gespeicherten indexierten Website-Seiten werden gelöscht.") \
    X(indexingCancelledPages, "Indexing cancelled (%1 pages).", "Indexierung abgebrochen (%1 Seiten).") \
    X(indexingFailed, "Indexing failed: ", "Indexierung fehlgeschlagen: ") \
    X(indexingError, "Indexing error: ", "Indexierungsfehler: ") \
    X(indexedPageDb, "Indexed %1 page — DB: %2", "%1 Seite indexiert — DB: %2") \
    X(indexedPagesDb, "Indexed %1 pages — DB: %2", "%1 Seiten indexiert — DB: %2") \
    X(serverStartFailed, "Failed to start server indexing: ", "Server-Indexierung konnte nicht gestartet werden: ") \
    X(serverIndexingFailed, "Server indexing failed: ", "Server-Indexierung fehlgeschlagen: ") \
    X(serverCancelledPages, "Server indexing cancelled (%1 pages indexed)", "Server-Indexierung abgebrochen (%1 Seiten indexiert)") \
    X(serverIndexedPage, "Server indexed %1 page into server DuckDB", "Server hat %1 Seite in die Server-DuckDB indexiert") \
    X(serverIndexedPages, "Server indexed %1 pages into server DuckDB", "Server hat %1 Seiten in die Server-DuckDB indexiert") \
    X(pollingError, "Polling error: ", "Abfragefehler: ") \
    X(clearWebsiteDbFailed, "Failed to clear website index DB: ", "Website-Index-DB konnte nicht geleert werden: ") \
    X(websiteDbEmpty, "Website index DB is empty (0 pages).", "Website-Index-DB ist leer (0 Seiten).") \
    X(clearedPage, "Cleared %1 page from website index DB.", "%1 Seite aus der Website-Index-DB gelöscht.") \
    X(clearedPages, "Cleared %1 pages from website index DB.", "%1 Seiten aus der Website-Index-DB gelöscht.") \
    X(serverPathRequired, "Server mode requires an absolute path, e.g. /home/norbrel/upload/doc", "Der Servermodus benötigt einen absoluten Pfad, z. B. /home/norbrel/upload/doc") \
    X(noAbsoluteServerPaths, "No valid absolute server paths configured. Use /home/...", "Keine gültigen absoluten Serverpfade konfiguriert. /home/... verwenden") \
    X(stoppedAfterDocument, "Stopped after %1 document.", "Nach %1 Dokument angehalten.") \
    X(stoppedAfterDocuments, "Stopped after %1 documents.", "Nach %1 Dokumenten angehalten.") \
    X(indexedDocument, "Indexed %1 document successfully.", "%1 Dokument erfolgreich indexiert.") \
    X(indexedDocuments, "Indexed %1 documents successfully.", "%1 Dokumente erfolgreich indexiert.") \
    X(serverCancelledDocuments, "Server indexing cancelled (%1 documents indexed)", "Server-Indexierung abgebrochen (%1 Dokumente indexiert)") \
    X(serverIndexedDocument, "Server indexed %1 document into server DuckDB", "Server hat %1 Dokument in die Server-DuckDB indexiert") \
    X(serverIndexedDocuments, "Server indexed %1 documents into server DuckDB", "Server hat %1 Dokumente in die Server-DuckDB indexiert") \
    X(indexingPagesProgress, "Indexing %1 / %2 pages…", "Indexierung %1 / %2 Seiten…") \
    X(indexingProgress, "Indexing %1 / %2…", "Indexierung %1 / %2…") \
    X(keyLoaded, "(key loaded)", "(Schlüssel geladen)") \
    /* Model search picker of the LLM settings form */ \
    X(modelSearchTitleLoading, "Select Model (Loading...)", "Modell auswählen (wird geladen …)") \
    X(modelSearchTitle, "Select Model ({count} available)", "Modell auswählen ({count} verfügbar)") \
    X(modelSearchReloadTooltip, "Reload models from endpoint", "Modelle vom Endpunkt neu laden") \
    X(modelSearchHint, "Search models...", "Modelle suchen …") \
    X(modelSearchUseCustom, "Use custom: \"{query}\"", "Eigenen verwenden: „{query}“") \
    X(modelSearchUseCustomSubtitle, "Select to enter this model name manually", "Auswählen, um diesen Modellnamen von Hand einzugeben") \
    X(modelSearchLoading, "Loading available models...", "Verfügbare Modelle werden geladen …") \
    X(modelSearchLoadingDetail, "Connecting to endpoint and fetching model catalog...", "Verbindung zum Endpunkt und Abruf des Modellkatalogs …") \
    X(modelSearchNoMatch, "No models found matching \"{query}\"", "Keine Modelle gefunden zu „{query}“") \
    X(modelSearchNoMatchDetail, "You can type this name in the search bar and select \"Use custom\" to use it.", "Sie können diesen Namen in die Suchleiste eingeben und „Eigenen verwenden“ wählen, um ihn zu nutzen.") \
    X(modelSearchEmpty, "No models loaded yet", "Noch keine Modelle geladen") \
    X(modelSearchEmptyDetail, "Tap reload to fetch models from the endpoint, or type a custom name in the search box above.", "Klicken Sie auf Neu laden, um Modelle vom Endpunkt abzurufen, oder geben Sie oben im Suchfeld einen eigenen Namen ein.") \
    X(modelSearchReloadButton, "Reload Models", "Modelle neu laden") \
    /* Code editor field, script editors, test runs */ \
    X(codeOpenFullScreen, "Open fullscreen editor", "Editor im Vollbild öffnen") \
    X(codeCopyAll, "Copy all", "Alles kopieren") \
    X(codeCopied, "Copied to clipboard", "In die Zwischenablage kopiert") \
    X(seScriptName, "Script Name", "Skriptname") \
    X(seDescription, "Description", "Beschreibung") \
    X(seGenerateWithAi, "Generate with AI", "Mit KI generieren") \
    X(seSystemPrompt, "Generation System Prompt", "System-Prompt für die Generierung") \
    X(seWhatShouldItDo, "What should this script do?", "Was soll dieses Skript tun?") \
    X(seExampleHint, "e.g. \"%1\"", "z. B. „%1“") \
    X(seLocalExample, "Check disk usage and alert if any partition is over 90%", "Festplattenbelegung prüfen und warnen, wenn eine Partition über 90 % voll ist") \
    X(sePsExample, "List all services that are stopped and export to CSV", "Alle gestoppten Dienste auflisten und als CSV exportieren") \
    X(seGenerateWith, "Generate with:", "Generieren mit:") \
    X(seLlm1, "LLM 1 (Primary)", "LLM 1 (primär)") \
    X(seLlm2, "LLM 2 (Coding)", "LLM 2 (Programmieren)") \
    X(seGenerate, "Generate", "Generieren") \
    X(seLocalCode, "Shell Script Code", "Shell-Skript-Code") \
    X(sePsCode, "PowerShell Code", "PowerShell-Code") \
    X(seTestRun, "Test Run", "Testlauf") \
    X(seRunning, "Running…", "Läuft…") \
    X(seRunsLocally, "Runs locally on this machine", "Läuft lokal auf diesem Rechner") \
    X(sePsRunsOnlyWindows, "Runs only on Windows; this computer cannot run PowerShell.", "Läuft nur unter Windows; dieser Computer kann kein PowerShell ausführen.") \
    X(seNewLocal, "New Local Shell Script", "Neues lokales Shell-Skript") \
    X(seEditLocal, "Edit Local Shell Script", "Lokales Shell-Skript bearbeiten") \
    X(seNewPs, "New PowerShell Script", "Neues PowerShell-Skript") \
    X(seEditPs, "Edit PowerShell Script", "PowerShell-Skript bearbeiten") \
    X(seCreateScript, "Create Script", "Skript erstellen") \
    X(seCreatePs, "Create PowerShell Script", "PowerShell-Skript erstellen") \
    X(seNameRequired, "Script name is required.", "Skriptname ist erforderlich.") \
    X(seSaveFailed, "Save failed: ", "Speichern fehlgeschlagen: ") \
    X(seContentEmpty, "Script content is empty.", "Skriptinhalt ist leer.") \
    X(seNoContentToTest, "No script content to test.", "Kein Skriptinhalt zum Testen.") \
    X(sePsOnlyWindows, "PowerShell test is only available on Windows.", "PowerShell-Test ist nur unter Windows verfügbar.") \
    X(seDescribeScript, "Describe what the script should do.", "Beschreibe, was das Skript tun soll.") \
    X(seNoLlmShort, "No LLM configured.", "Kein LLM konfiguriert.") \
    X(seNoLlmLong, "No LLM configured. Set one in Settings or open a chat task first.", "Kein LLM konfiguriert. In Einstellungen einrichten oder zuerst eine Chat-Aufgabe öffnen.") \
    X(seGenerationFailed, "Generation failed: ", "Generierung fehlgeschlagen: ") \
    X(seTestRunFailed, "Test run failed: ", "Testlauf fehlgeschlagen: ") \
    X(seArguments, "Arguments (optional)", "Argumente (optional)") \
    X(seArgumentsHint, "space-separated, e.g. /tmp 6", "durch Leerzeichen getrennt, z. B. /tmp 6") \
    X(seRun, "Run", "Ausführen") \
    X(seRunFailed, "Run Failed", "Ausführung fehlgeschlagen") \
    X(seRunSucceeded, "Run Succeeded", "Ausführung erfolgreich") \
    X(seRunNonZero, "Run Completed (non-zero)", "Ausführung beendet (Exit-Code ungleich null)") \
    X(seRunStopped, "Stopped", "Gestoppt") \
    X(seErrorLabel, "Error:", "Fehler:") \
    X(seExitCode, "Exit code: ", "Exit-Code: ") \
    X(seStdout, "stdout:", "stdout:") \
    X(seStderr, "stderr:", "stderr:") \
    X(seNoOutput, "(no output)", "(keine Ausgabe)") \
    X(seStop, "Stop", "Stoppen") \
    X(sshConnTitle, "SSH Connection", "SSH-Verbindung") \
    X(sshConnNote, "Override SSH settings for this script. Leave empty to use global SSH settings.", "SSH-Einstellungen für dieses Skript überschreiben. Leer lassen, um die globalen SSH-Einstellungen zu verwenden.") \
    X(sshConnHost, "Hostname / IP", "Hostname / IP") \
    X(sshConnPort, "Port", "Port") \
    X(sshConnUsername, "Username", "Benutzername") \
    X(sshConnPassword, "Password", "Passwort") \
    X(sshConnShowPassword, "Show password", "Passwort anzeigen") \
    X(sshConnHidePassword, "Hide password", "Passwort verbergen") \
    X(sshConnTest, "Test Connection", "Verbindung testen") \
    X(sshConnApply, "Apply", "Übernehmen") \
    X(seSshRunFailed, "Test Run Failed", "Testlauf fehlgeschlagen") \
    X(seSshTestOutput, "Test Output (exit code: %1)", "Testausgabe (Exit-Code: %1)") \
    X(sshEdNew, "New Shell Script", "Neues Shell-Skript") \
    X(sshEdEdit, "Edit Script", "Skript bearbeiten") \
    X(sshEdName, "Script name", "Skriptname") \
    X(sshEdNameHint, "e.g. disk_cleanup.sh", "z. B. disk_cleanup.sh") \
    X(sshEdDescHint, "What does this script do?", "Was macht dieses Skript?") \
    X(sshEdTimeout, "Timeout", "Zeitlimit") \
    X(sshEdSeconds, "s", "s") \
    X(sshEdRunLocally, "Run locally on this machine", "Lokal auf diesem Rechner ausführen") \
    X(sshEdRunsLocal, "Script runs locally (no SSH required).", "Das Skript läuft lokal (kein SSH nötig).") \
    X(sshEdRunsSsh, "Script runs over SSH (global or per-script SSH settings).", "Das Skript läuft über SSH (globale oder skripteigene SSH-Einstellungen).") \
    X(sshEdServerNote, "In server mode scripts run through SSH. To reach the machine that hosts the server, set the SSH host to localhost (or host.docker.internal when the server runs in a container).", "Im Servermodus laufen Skripte über SSH. Um den Rechner zu erreichen, auf dem der Server läuft, setze den SSH-Host auf localhost (oder host.docker.internal, wenn der Server in einem Container läuft).") \
    X(sshEdSystemHint, "Instructions for how the AI should generate this shell script.", "Anweisungen, wie die KI dieses Shell-Skript erzeugen soll.") \
    X(sshEdRequestHint, "Describe what the script should do…", "Beschreibe, was das Skript tun soll…") \
    X(sshEdWithComments, "With comments", "Mit Kommentaren") \
    X(sshEdContent, "Script content", "Skriptinhalt") \
    X(sshEdInsert, "Insert into task prompt", "In Aufgaben-Prompt einfügen") \
    X(sshEdInserted, "Inserted into task prompt.", "In Aufgaben-Prompt eingefügt.") \
    X(sshEdTooltipOwn, "SSH: %1 (per-script override)", "SSH: %1 (skripteigene Einstellung)") \
    X(sshEdTooltip, "Configure SSH connection for this script", "SSH-Verbindung für dieses Skript einrichten") \
    X(sshEdNotConfigured, "SSH not configured. Tap the Server button to set connection details.", "SSH nicht eingerichtet. Klicken Sie auf die Server-Schaltfläche, um die Verbindung einzurichten.") \
    X(sshEdParams, "Parameters (optional args passed to the script):", "Parameter (optionale Argumente für das Skript):") \
    X(sshEdParamsHint, "e.g. /var/log --verbose", "z. B. /var/log --verbose") \
    /* On-device model picker */ \
    X(modelServerHosted, "Server-hosted models", "Modelle auf dem Server") \
    X(modelOnDevice, "On-device models", "Lokale Modelle") \
    X(modelRefresh, "Refresh", "Aktualisieren") \
    X(modelDiscover, "Discover popular", "Beliebte entdecken") \
    X(modelAddUrl, "Add GGUF URL", "GGUF-URL hinzufügen") \
    X(modelAddDisk, "Add GGUF from Disk", "GGUF vom Datenträger hinzufügen") \
    X(modelRemoveAll, "Remove all", "Alle entfernen") \
    X(modelSelectHint, "Select a downloaded model above to activate it.", "Wählen Sie oben ein heruntergeladenes Modell, um es zu aktivieren.") \
    X(modelDownloadHintServer, "Download a model to store it on the server host at /data/models.", "Laden Sie ein Modell herunter, um es auf dem Server unter /data/models zu speichern.") \
    X(modelDownloadHint, "Download a model to use on-device inference.", "Laden Sie ein Modell herunter, um es lokal auf dem Gerät zu nutzen.") \
    X(modelDelete, "Delete", "Löschen") \
    X(modelDeleteSuffixServer, " from server storage (/data/models)?", " aus dem Serverspeicher (/data/models) löschen?") \
    X(modelDeleteSuffix, " from device storage?", " aus dem Gerätespeicher löschen?") \
    X(modelRemoveAllText, "This will delete all downloaded GGUF files from device storage.", "Damit werden alle heruntergeladenen GGUF-Dateien aus dem Gerätespeicher gelöscht.") \
    X(modelRemoveAllTextServer, "This will delete all downloaded GGUF files from server storage (/data/models).", "Damit werden alle heruntergeladenen GGUF-Dateien aus dem Serverspeicher (/data/models) gelöscht.") \
    X(modelEmptyText, "Use \"Discover popular\" to browse HuggingFace GGUF repos, or paste a direct download URL with \"Add GGUF URL\".", "Mit „Beliebte entdecken“ durchsuchen Sie GGUF-Repositories auf HuggingFace, mit „GGUF-URL hinzufügen“ fügen Sie eine direkte Download-URL ein.") \
    X(modelDerived, "Downloaded model.", "Heruntergeladenes Modell.") \
    X(modelFromDisk, "Local model added from disk.", "Lokales Modell vom Datenträger hinzugefügt.") \
    /* Server mode */ \
    X(serverSecretsRefused, "Not sent: the task server is reached over plain http on another computer. Passwords, keys and tokens go to it only over https, or when it runs on this computer.", "Nicht gesendet: Der Aufgabenserver wird über unverschlüsseltes http auf einem anderen Computer erreicht. Passwörter, Schlüssel und Tokens gehen nur über https an ihn oder wenn er auf diesem Computer läuft.") \
    X(serverSettingsTitle, "Server Mode Settings", "Server-Modus-Einstellungen") \
    X(serverLoadError, "Error: ", "Fehler: ") \
    X(serverTestConnection, "Test Connection", "Verbindung testen") \
    X(serverEdit, "Edit", "Bearbeiten") \
    X(serverDelete, "Delete", "Löschen") \
    X(serverDeleteQuestion, "Are you sure you want to delete \"%1\"?", "Möchten Sie „%1“ wirklich löschen?") \
    X(serverAboutTitle, "About Server Mode", "Über den Server-Modus") \
    X(serverAboutText1, "Server Mode connects this app to a Norbrel Server instance running on your home server, NAS, or Raspberry Pi.", "Der Server-Modus verbindet diese App mit einer Norbrel-Server-Instanz auf Ihrem Heimserver, NAS oder Raspberry Pi.") \
    X(serverAboutText2, "Task data will be read from and written to the remote server. Schedule execution also happens on the server — the app does not need to be open.", "Aufgabendaten werden vom Remote-Server gelesen und geschrieben. Die Zeitplanausführung erfolgt ebenfalls auf dem Server — die App muss nicht geöffnet sein.") \
    X(serverNotReachable, "Server not reachable.", "Server nicht erreichbar.") \
    X(serverAuthValid, "Server reachable and authorization is valid.", "Server erreichbar und Autorisierung gültig.") \
    X(serverAuthFailed, "Server reachable, but API key authorization failed.", "Server erreichbar, aber API-Key-Autorisierung fehlgeschlagen.") \
    X(serverUrlRequired, "URL is required", "URL ist erforderlich") \
    X(serverUrlInvalid, "Enter a valid URL", "Gib eine gültige URL ein") \
    X(serverSwitchTitle, "Switch To Server Mode", "Zu Server-Modus wechseln") \
    X(serverSwitchText, "You are switching to server mode. Agents, schedules, and settings will use the remote server database. The local database stays separate and is not synchronized.", "Du wechselst in den Server-Modus. Agenten, Zeitpläne und Einstellungen verwenden die Remote-Server-Datenbank. Die lokale Datenbank bleibt getrennt und wird nicht synchronisiert.") \
    X(serverSwitch, "Switch", "Wechseln") \
    X(serverConnected, "Connected to server!", "Mit Server verbunden!") \
    X(serverConnectFailed, "Connection failed — check server URL and API key authorization.", "Verbindung fehlgeschlagen — Server-URL und API-Key-Autorisierung prüfen.") \
    X(serverLoadingTitle, "Loading settings...", "Einstellungen werden geladen...") \
    X(serverLoadingText, "Server settings are being loaded into the app. Please wait.", "Server-Einstellungen werden in die App geladen. Bitte warten.") \
    /* Settings page */ \
    X(stepLlmDescription, "Set provider, model, and API key. This is required before running tasks.", "Anbieter, Modell und API-Schlüssel einrichten. Erforderlich vor dem Ausführen von Aufgaben.") \
    X(openLlmSettings, "Open LLM Settings", "LLM-Einstellungen öffnen") \
    X(stepDataSourcesDescription, "Set up Gmail, IMAP, web search, and cloud storage credentials.", "Gmail, IMAP, Websuche und Cloud-Speicher konfigurieren.") \
    X(openDataSources, "Open Data Sources", "Datenquellen öffnen") \
    X(remoteMcpServers, "Remote MCP Servers", "Remote MCP-Server") \
    X(stepRemoteServersDescription, "Configure remote MCP servers accessible via HTTPS/SSE for use in your tasks.", "Remote MCP-Server konfigurieren, die über HTTPS/SSE erreichbar sind.") \
    X(openRemoteServers, "Open Remote Servers", "Remote Server öffnen") \
    X(required, "Required", "Erforderlich") \
    X(defaultOutputDirectory, "Default Output Directory", "Standard-Ausgabeverzeichnis") \
    X(general, "General", "Allgemein") \
    X(generalSubtitle, "Theme, language, and backup settings.", "Theme, Sprache und Backup-Einstellungen.") \
    X(themeCycleTooltip, "Cycle: Dark → System → Light", "Wechseln: Dunkel → System → Hell") \
    X(language, "Language", "Sprache") \
    X(toggleLanguage, "Toggle language", "Sprache wechseln") \
    X(outputDirectoryExplanation, "Folder where task results, output logs and execution logs are always saved.", "Ordner, in dem Aufgabenergebnisse, Ausgabe- und Ausführungsprotokolle gespeichert werden.") \
    X(outputDirectoryNotSet, "Not set — using app documents folder", "Nicht gesetzt – App-Dokumentenordner wird verwendet") \
    X(keepFilesFor, "Keep files for (days)", "Dateien behalten (Tage)") \
    X(keepFilesNote, "Output folders older than this are automatically deleted.", "Ausgabeordner die älter als dieser Wert sind werden automatisch gelöscht.") \
    X(backgroundCheckInterval, "Background check interval", "Hintergrund-Prüfintervall") \
    X(backgroundCheckNote, "How often the app wakes up in the background to check for scheduled tasks. A shorter interval is more responsive but uses slightly more battery.", "Wie oft die App im Hintergrund aufwacht, um geplante Aufgaben zu prüfen. Ein kürzeres Intervall ist reaktionsschneller, verbraucht aber etwas mehr Akku.") \
    X(settingsVault, "Settings Vault", "Einstellungs-Tresor") \
    X(settingsVaultSubtitle, "Export & import all settings, scripts and tasks — encrypted (.nbv)", "Alle Einstellungen, Skripte und Aufgaben exportieren/importieren — verschlüsselt (.nbv)") \
    /* Data sources */ \
    X(apiKey, "API Key", "API-Schlüssel") \
    X(apiKeyHint, "sk-...", "sk-...") \
    X(cloudStorageSubtitle, "Access files from Google Drive or OneDrive", "Dateien von Google Drive oder OneDrive abrufen") \
    X(configured, "configured", "konfiguriert") \
    X(customProvider, "Custom Provider", "Benutzerdefinierter Anbieter") \
    X(customProviderEndpoint, "Provider endpoint URL", "Anbieter-Endpunkt-URL") \
    X(customProviderEndpointHint, "https://api.example.com/search", "https://api.example.com/search") \
    X(customProviderName, "Provider name", "Anbietername") \
    X(customProviderNameHint, "e.g. Internal Search API", "z. B. Internal Search API") \
    X(customProviderSetup, "Custom provider setup", "Benutzerdefinierte Anbieterkonfiguration") \
    X(dataSources, "Data Sources", "Datenquellen") \
    X(dataSourcesClearTitle, "Clear all data source settings?", "Alle Datenquellen-Einstellungen löschen?") \
    X(dataSourcesGlobalSubtitle, "Configure global credentials for data sources. These are stored securely on your device.", "Globale Zugangsdaten für Datenquellen konfigurieren. Diese werden sicher auf Ihrem Gerät gespeichert.") \
    X(description, "Description", "Beschreibung") \
    X(docFileTypesAll, "All", "Alle") \
    X(docFileTypesLabel, "File types to index", "Zu indizierende Dateitypen") \
    X(docFileTypesReset, "Reset", "Zurücksetzen") \
    X(duckdbSizeLimitDescription, "Maximum indexed data size in GB. Indexing stops when the cap is reached.", "Maximale indexierte Datenmenge in GB. Die Indexierung stoppt, wenn das Limit erreicht ist.") \
    X(duckdbSizeLimitGb, "DuckDB size limit (GB)", "DuckDB-Limit (GB)") \
    X(duckdbSizeLimitHint, "1.0", "1.0") \
    X(duckDuckGo, "DuckDuckGo (no API key needed)", "DuckDuckGo (kein API-Schlüssel nötig)") \
    X(emailSearchGmail, "Use Gmail API for searching emails", "Gmail API für E-Mail-Suche verwenden") \
    X(gmailSearch, "Gmail (Search)", "Gmail (Suche)") \
    X(gmailSetup, "You need a Google Cloud project with Gmail API enabled and OAuth2 credentials (Desktop app type).", "Du benötigst ein Google Cloud-Projekt mit aktivierter Gmail API und OAuth2-Anmeldedaten (Desktop-App-Typ).") \
    X(googleDrive, "Google Drive", "Google Drive") \
    X(googleServices, "Google Services", "Google-Dienste") \
    X(googleServicesSubtitle, "Gmail search and Google Drive access", "Gmail-Suche und Google Drive-Zugriff") \
    X(imapHost, "IMAP Host (inbound)", "IMAP-Host (eingehend)") \
    X(imapHostHint, "imap.example.com", "imap.beispiel.de") \
    X(imapPassword, "Password", "Passwort") \
    X(imapPort, "Port", "Port") \
    X(imapSmtpEmail, "Email Send (SMTP)", "E-Mail-Versand (SMTP)") \
    X(imapSmtpEmailSubtitle, "Send emails via external mail server", "E-Mails über externen Mailserver senden") \
    X(imapUsername, "Username", "Benutzername") \
    X(imapUseSsl, "Use SSL/TLS", "SSL/TLS verwenden") \
    X(localSearchIndexDuckdb, "Local search index (DuckDB)", "Lokaler Suchindex (DuckDB)") \
    X(maxResults, "Max Results", "Max. Ergebnisse") \
    X(na, "N/A", "k. A.") \
    X(notificationEmail, "Use for task notifications", "Für Aufgaben-Benachrichtigungen verwenden") \
    X(notificationEmailHint, "Send task outputs via this email", "Aufgabenergebnisse per E-Mail senden") \
    X(oauthClientId, "OAuth2 Client ID *", "OAuth2 Client-ID *") \
    X(oauthClientIdHint, "123456789-abc.apps.googleusercontent.com", "123456789-abc.apps.googleusercontent.com") \
    X(oauthClientSecret, "OAuth2 Client Secret *", "OAuth2 Client-Geheimnis *") \
    X(oauthClientSecretHint, "GOCSPX-...", "GOCSPX-...") \
    X(oauthTokenStatusMissing, "OAuth token not connected yet.", "OAuth-Token noch nicht verbunden.") \
    X(save, "Save", "Speichern") \
    X(searchProvider, "Search Provider", "Suchanbieter") \
    X(sendTestEmail, "Send Test Email", "Test-E-Mail senden") \
    X(serpApiKeyHint, "Your SerpApi API key", "Ihr SerpApi API-Schlüssel") \
    X(serpApiProvider, "SerpApi (Google Search)", "SerpApi (Google-Suche)") \
    X(serpApiSetup, "SerpApi uses the Google Search API. Requires an API key from https://serpapi.com.", "SerpApi verwendet die Google Search API. Benötigt einen API-Schlüssel von https://serpapi.com.") \
    X(serperApiKeyHint, "serper_... or your API key", "serper_... oder Ihr API-Schlüssel") \
    X(serperProvider, "Serper.dev", "Serper.dev") \
    X(serperSetup, "Serper.dev setup", "Serper.dev-Einrichtung") \
    X(smtpHost, "SMTP Host (outgoing)", "SMTP-Host (ausgehend)") \
    X(smtpHostHint, "smtp.example.com", "smtp.beispiel.de") \
    X(smtpPort, "SMTP Port", "SMTP-Port") \
    X(smtpSender, "Sender Email", "Absender E-Mail") \
    X(smtpSenderHint, "you@example.com", "sie@beispiel.de") \
    X(subject, "Subject", "Betreff") \
    X(testDriveConnection, "Test Connection", "Verbindung testen") \
    X(testEmailRecipient, "Test Recipient", "Test-Empfänger") \
    X(testSearch, "Test Search", "Suche testen") \
    X(testSearchQuery, "Test Search Query", "Test-Suchanfrage") \
    X(testSearchQueryHint, "e.g. Qt latest news", "z.B. Qt aktuelle Nachrichten") \
    X(testVia, "Test via", "Testen über") \
    X(toEmailHint, "recipient@example.com", "empfaenger@beispiel.de") \
    X(webSearch, "Web Search", "Websuche") \
    X(webSearchSubtitle, "Search the web via Google or DuckDuckGo", "Im Web über Google oder DuckDuckGo suchen") \
    /* On-device model picker */ \
    X(modelInMemory, "In memory", "Im Speicher") \
    X(modelUnload, "Unload", "Entladen") \
    X(modelLoadingPercent, "Loading model… %1%", "Modell laden… %1%") \
    X(modelLoadingIntoApp, "Loading into app…", "Wird geladen…") \
    X(modelLoadIntoApp, "Load into app", "In App laden") \
    X(modelLoadFailed, "Failed to load model", "Modell konnte nicht geladen werden") \
    /* LLM settings dialog and form */ \
    X(lsfApplyDefaults, "Apply default LLM settings", "Standard-LLM-Einstellungen anwenden") \
    X(lsfName, "Name", "Name") \
    X(lsfNameHint, "e.g. LLM 1, Fast Assistant, DeepSeek Coder", "z. B. LLM 1, Schneller Assistent, DeepSeek Coder") \
    X(lsfProviderNone, "—", "—") \
    X(lsfLlm2Option, "LLM 2 (from settings)", "LLM 2 (aus den Einstellungen)") \
    X(lsfEmbeddedNote, "Embedded models will be downloaded to server host storage (/data/models).", "Eingebettete Modelle werden in den Speicher des Server-Hosts geladen (/data/models).") \
    X(lsfEmbeddedNoteLocal, "Embedded models are stored and run on this device.", "Eingebettete Modelle werden auf diesem Gerät gespeichert und ausgeführt.") \
    X(lsfLlm2Info, "Pre-filled from your LLM 2 global settings. Changes apply only to this task.", "Aus globalen LLM 2 Einstellungen vorbelegt. Änderungen gelten nur für diese Aufgabe.") \
    X(lsfTestConnection, "Test API Connection", "API-Verbindung testen") \
    X(lsfTesting, "Testing…", "Wird getestet…") \
    X(lsfEnterApiKey, "Enter API Key", "API-Schlüssel eingeben") \
    X(lsfAdvanced, "Advanced Settings", "Erweiterte Einstellungen") \
    X(lsfSlm, "Small Language Model (SLM)", "Kleines Sprachmodell (SLM)") \
    X(lsfSlmNote, "Optimizes system prompt behavior for smaller/local models.", "Optimiert das Verhalten des System-Prompts für kleinere/lokale Modelle.") \
    X(lsfMultiModal, "Multi-Modal Model", "Multimodales Modell") \
    X(lsfMultiModalNote, "Enables sending image attachments and binary data.", "Erlaubt das Senden von Bildanhängen und Binärdaten.") \
    X(lsfThinking, "Thinking / Reasoning", "Denken / Schlussfolgern") \
    X(lsfThinkingNote, "Enables extended reasoning output on supported models.", "Aktiviert erweiterte Denkausgaben bei unterstützten Modellen.") \
    X(lsfNative, "Native Tool Call", "Nativer Werkzeugaufruf") \
    X(lsfNativeNote, "Uses provider's structured function calling format.", "Nutzt das strukturierte Funktionsaufruf-Format des Anbieters.") \
    X(lsfSafeToolCall, "Safe Tool Call", "Sicherer Werkzeugaufruf") \
    X(lsfSafeToolCallNote, "Requires verification before running tools.", "Verlangt eine Bestätigung, bevor Werkzeuge laufen.") \
    X(lsfAutoRecovery, "Tool Parameter Auto-Recovery", "Automatische Korrektur von Werkzeugparametern") \
    X(lsfAutoRecoveryNote, "Allows LLM to recover from parameter schema errors. Disable for smaller/local models to avoid loops.", "Erlaubt dem LLM, sich von Fehlern im Parameterschema zu erholen. Für kleinere/lokale Modelle abschalten, um Schleifen zu vermeiden.") \
    X(lsfTemperature, "Temperature (e.g. 0.2)", "Temperatur (z. B. 0.2)") \
    X(lsfMaxTokens, "Max Tokens (0 = default)", "Max. Tokens (0 = Standard)") \
    X(lsfMaxToolOutput, "Max Tool Output Size (chars)", "Max. Größe der Werkzeugausgabe (Zeichen)") \
    X(lsfMaxToolOutputNote, "Limits MCP tool result size to prevent context overflow", "Begrenzt die Größe von MCP-Werkzeugergebnissen, damit der Kontext nicht überläuft") \
    X(lsfMaxToolOutputHint, "e.g. 2560000", "z. B. 2560000") \
    X(lsfTokenWarning, "Token Warning Threshold", "Token-Warnschwelle") \
    X(lsfTokenWarningNote, "Cleanup suggestion after this many tokens", "Aufräumvorschlag nach so vielen Tokens") \
    X(lsfTokenWarningHint, "e.g. 1500000", "z. B. 1500000") \
    X(lsfRepeatPenalty, "Repeat Penalty", "Wiederholungsstrafe") \
    X(lsfSeed, "Seed", "Seed") \
    X(lsfTopK, "Top K", "Top K") \
    X(lsfTopP, "Top P", "Top P") \
    X(lsfGeminiKeyHint, "AIza...", "AIza...") \
    X(lsfOpenAiKeyHint, "sk-...", "sk-...") \
    X(lsfClaudeKeyHint, "sk-ant-...", "sk-ant-...") \
    X(lsfOpenAiBaseHint, "https://...", "https://...") \
    X(lsfMistralBaseHint, "https://api.mistral.ai/v1", "https://api.mistral.ai/v1") \
    X(lsfOllamaBaseHint, "http://127.0.0.1:11434", "http://127.0.0.1:11434") \
    X(lsfCompatibleBaseHint, "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1") \
    X(lsfTopKTip, "Top K: how many of the likeliest tokens are sampled from (whole number, e.g. 40).", "Top K: aus wie vielen der wahrscheinlichsten Tokens gewählt wird (ganze Zahl, z. B. 40).") \
    X(lsfTopPTip, "Top P: the share of probability mass sampled from, 0 to 1 (e.g. 0.9).", "Top P: der Anteil der Wahrscheinlichkeitsmasse, aus dem gewählt wird, 0 bis 1 (z. B. 0.9).") \
    X(lsfRepeatPenaltyTip, "Repeat penalty: above 1 makes repeating tokens less likely (e.g. 1.1).", "Wiederholungsstrafe: über 1 macht wiederholte Tokens unwahrscheinlicher (z. B. 1.1).") \
    X(lsfSeedTip, "Seed: a whole number that makes sampling repeatable (e.g. 42).", "Seed: eine ganze Zahl, die das Sampling wiederholbar macht (z. B. 42).") \
    X(lsfModelHint, "Select or search model...", "Modell auswählen oder suchen...") \
    X(lsfModelsAvailable, "%1 model available. Click to choose or search.|%1 models available. Click to choose or search.", "%1 Modell verfügbar. Klicken Sie zum Auswählen oder Suchen.|%1 Modelle verfügbar. Klicken Sie zum Auswählen oder Suchen.") \
    X(lsfModelNone, "Tap reload to fetch models from endpoint, or tap to search/enter custom name.", "Klicken Sie auf Neu laden, um Modelle vom Endpunkt zu holen, oder klicken Sie, um einen eigenen Namen zu suchen oder einzugeben.") \
    X(lsfReloadTip, "Fetch / Reload models from endpoint", "Modelle vom Endpunkt holen / neu laden") \
    X(lsfSelectModelTip, "Select model", "Modell auswählen") \
    X(lsfFetched, "Successfully fetched %1 model!|Successfully fetched %1 models!", "%1 Modell erfolgreich geholt!|%1 Modelle erfolgreich geholt!") \
    X(lsfCouldNotReach, "Could not reach %1: %2", "%1 nicht erreichbar: %2") \
    X(lsfConnectionOk, "%1 connection successful ✓", "%1-Verbindung erfolgreich ✓") \
    X(lsfConnectionFailed, "Connection failed: %1", "Verbindung fehlgeschlagen: %1") \
    X(lsfUnknownError, "unknown error", "unbekannter Fehler") \
    X(lsfModelNotFound, "Server reachable ✓ but model \"%1\" not found.\nAvailable: %2", "Server erreichbar ✓, aber Modell \"%1\" nicht gefunden.\nVerfügbar: %2") \
    X(lsfOllamaModelNotFound, "Ollama reachable ✓ but model \"%1\" not found.\nAvailable: %2", "Ollama erreichbar ✓, aber Modell \"%1\" nicht gefunden.\nVerfügbar: %2") \
    X(lsfNotAModelList, "the answer is not a model list", "die Antwort ist keine Modellliste") \
    X(lsdTabLlms, "LLMs", "LLMs") \
    X(lsdTabEmbedded, "Embedded", "Eingebettet") \
    X(lsdConfigured, "Configured LLMs", "Eingerichtete LLMs") \
    X(lsdConfiguredLine, "Define and manage models for Assistant and Workflows.", "Modelle für Assistent und Workflows festlegen und verwalten.") \
    X(lsdAdd, "Add LLM", "LLM hinzufügen") \
    X(lsdNoProfiles, "No LLMs configured yet. Click \"+ Add LLM\" to get started.", "Noch keine LLMs eingerichtet. Klicken Sie auf „+ LLM hinzufügen“, um zu beginnen.") \
    X(lsdActiveBadge, "Active / Primary", "Aktiv / Primär") \
    X(lsdNoModel, "No model selected", "Kein Modell ausgewählt") \
    X(lsdSetActive, "Set Active", "Aktiv setzen") \
    X(lsdClone, "Duplicate / Clone", "Duplizieren / Klonen") \
    X(lsdEditProfile, "Edit Profile", "Profil bearbeiten") \
    X(lsdDeleteProfile, "Delete Profile", "Profil löschen") \
    X(lsdBackToList, "Back to LLMs list", "Zurück zur LLM-Liste") \
    X(lsdSaveProfile, "Save Profile", "Profil speichern") \
    X(lsdSavedProfile, "Saved profile %1", "Profil %1 gespeichert") \
    X(lsdCloned, "Cloned %1 to %2", "%1 nach %2 geklont") \
    X(lsdEdit, "Edit", "Bearbeiten") \
    X(lsdOnlyProfile, "Cannot delete the only LLM profile.", "Das einzige LLM-Profil kann nicht gelöscht werden.") \
    X(lsdDeleteTitle, "Delete %1?", "%1 löschen?") \
    X(lsdDeleteText, "Are you sure you want to remove this LLM profile?", "Möchten Sie dieses LLM-Profil wirklich entfernen?") \
    X(lsdDelete, "Delete", "Löschen") \
    X(lsdActiveSet, "Active LLM set to %1", "Aktives LLM ist jetzt %1") \
    X(lsdSaved, "LLM settings saved", "LLM-Einstellungen gespeichert") \
    X(lsdSaveFailed, "Failed to save LLM settings: %1", "LLM-Einstellungen konnten nicht gespeichert werden: %1") \
    X(lsdSyncFailed, "Saved on this computer; the task server did not take the settings: %1", "Auf diesem Computer gespeichert; der Aufgabenserver hat die Einstellungen nicht übernommen: %1") \
    X(lsdSyncRefused, "The task server is not reached over https: the LLM settings with their keys were not sent.", "Der Aufgabenserver ist nicht über https erreichbar: Die LLM-Einstellungen mit ihren Schlüsseln wurden nicht gesendet.") \
    X(lsdGlobalTitle, "Global Tool Rules & Strategy", "Globale Werkzeugregeln & Strategie") \
    X(lsdSummary, "Strategy: %1 • Tool Rules: %2", "Strategie: %1 • Werkzeugregeln: %2") \
    X(lsdActive, "Active", "Aktiv") \
    X(lsdOff, "Off", "Aus") \
    X(lsdInject, "Inject Tool Calling Rules", "Regeln für Werkzeugaufrufe einfügen") \
    X(lsdInjectNote, "Appends strict completion rules to system prompts so smaller models stop calling tools once the answer is ready", "Hängt strenge Abschlussregeln an System-Prompts an, damit kleinere Modelle keine Werkzeuge mehr aufrufen, sobald die Antwort fertig ist") \
    X(lsdStrategyTitle, "Tool Delivery & Discovery Strategy", "Strategie für Werkzeugbereitstellung & -erkennung") \
    X(lsdStrategyField, "Tool Delivery Strategy", "Strategie der Werkzeugbereitstellung") \
    X(lsdFilterField, "Tool Filter Model", "Werkzeugfilter-Modell") \
    X(lsdLlm1Primary, "LLM 1 (Primary)", "LLM 1 (Primär)") \
    X(lsdStrategyAuto, "Auto (Progressive for SLMs / >25 tools)", "Auto (Progressiv für SLMs / >25 Werkzeuge)") \
    X(lsdStrategyProgressive, "Progressive Discovery (mcp_list_tools, mcp_call_tool)", "Progressive Erkennung (mcp_list_tools, mcp_call_tool)") \
    X(lsdStrategyPrefilter, "2nd-Stage LLM Prefilter", "LLM-Vorfilter (2. Stufe)") \
    X(lsdStrategyDirect, "Direct Schemas (All tools in context)", "Direkte Schemas (alle Werkzeuge im Kontext)") \
    X(lsdDescAuto, "• Auto Mode: Automatically selects Progressive Discovery for cloud models or >25 tools, and direct schemas otherwise.\n  💡 Note for Local Models: For embedded SLMs with >15 tools, 2nd-Stage LLM Prefilter is strongly recommended over Auto.", "• Auto-Modus: Wählt automatisch die progressive Erkennung für Cloud-Modelle oder >25 Werkzeuge, sonst direkte Schemas.\n  💡 Hinweis für lokale Modelle: Für eingebettete SLMs mit >15 Werkzeugen wird der LLM-Vorfilter (2. Stufe) statt Auto dringend empfohlen.") \
    X(lsdDescProgressive, "• Progressive Discovery: Injects only 2 meta-tools (~220 tokens total). Discovers and executes tools on-demand via mcp_list_tools & mcp_call_tool.\n  ✓ Best for: High-capacity cloud models (DeepSeek, Claude, GPT, Gemini) with strong reasoning.\n  ⚠️ Avoid for 3B/7B SLMs: Small models may hallucinate search filters or blow context.", "• Progressive Erkennung: Fügt nur 2 Meta-Werkzeuge ein (~220 Tokens insgesamt). Findet und führt Werkzeuge bei Bedarf über mcp_list_tools & mcp_call_tool aus.\n  ✓ Am besten für: Leistungsstarke Cloud-Modelle (DeepSeek, Claude, GPT, Gemini) mit starkem Schlussfolgern.\n  ⚠️ Für 3B/7B-SLMs meiden: Kleine Modelle können Suchfilter erfinden oder den Kontext sprengen.") \
    X(lsdDescPrefilter, "• 2nd-Stage Prefilter: Runs an upfront secondary LLM call (e.g. Hetzner, Gemini Flash) to preselect matching tools before the main turn.\n  ✓ Best for: Local GGUF / Embedded models & SLMs (≤14B) to prevent 4K context overflows and ensure direct tool calls.\n  ℹ️ Requires: A capable Tool Filter Model configured below.", "• Vorfilter (2. Stufe): Führt vorab einen zweiten LLM-Aufruf aus (z. B. Hetzner, Gemini Flash), der passende Werkzeuge vor dem Hauptdurchgang vorauswählt.\n  ✓ Am besten für: Lokale GGUF- / eingebettete Modelle & SLMs (≤14B), um 4K-Kontextüberläufe zu verhindern und direkte Werkzeugaufrufe zu sichern.\n  ℹ️ Benötigt: Ein fähiges Werkzeugfilter-Modell, unten eingerichtet.") \
    X(lsdDescDirect, "• Direct Schemas: Passes all enabled tool definitions directly in context on every turn.\n  ✓ Best for: Small tool sets (<15 tools) or coding mode.\n  ⚠️ Warning: 20+ tools can easily exceed the 4K context limits of local embedded models.", "• Direkte Schemas: Gibt alle aktivierten Werkzeugdefinitionen in jedem Durchgang direkt in den Kontext.\n  ✓ Am besten für: Kleine Werkzeugsätze (<15 Werkzeuge) oder den Programmiermodus.\n  ⚠️ Warnung: 20+ Werkzeuge können die 4K-Kontextgrenze lokaler eingebetteter Modelle leicht überschreiten.") \
    X(lsdRecommended, "Recommended for %1 (%2): %3", "Empfohlen für %1 (%2): %3") \
    X(lsdLocalSlm, "Local SLM", "Lokales SLM") \
    X(lsdCloudLlm, "Cloud LLM", "Cloud-LLM") \
    X(lsdPrefilterName, "2nd-Stage LLM Prefilter", "LLM-Vorfilter (2. Stufe)") \
    X(lsdProgressiveName, "Progressive Discovery", "Progressive Erkennung") \
    X(lsdActiveModel, "Active Model", "Aktives Modell") \
    X(lsdSmallWhy, "Local SLMs (like %1) have 2K–4K context limits and struggle with multi-step tool discovery. 2nd-Stage Prefilter uses a secondary LLM to preselect candidate tools upfront, feeding only 1–2 exact schemas directly.", "Lokale SLMs (wie %1) haben 2K–4K Kontext und tun sich mit mehrstufiger Werkzeugsuche schwer. Der Vorfilter (2. Stufe) wählt mit einem zweiten LLM vorab passende Werkzeuge und gibt nur 1–2 genaue Schemas direkt weiter.") \
    X(lsdCloudWhy, "Frontier cloud LLMs (like %1) excel at autonomous tool exploration. Progressive Discovery passes only 2 meta-tools (~220 tokens total), saving >90% tokens and cost without an extra filter pass.", "Führende Cloud-LLMs (wie %1) erkunden Werkzeuge hervorragend selbstständig. Die progressive Erkennung gibt nur 2 Meta-Werkzeuge weiter (~220 Tokens insgesamt) und spart so >90 % Tokens und Kosten ohne zusätzlichen Filterdurchgang.") \
    X(lsdEmbeddedInfo, "Manage on-device GGUF models. Download and preload a model into app memory here — available across Assistant and Workflows.", "Lokale GGUF-Modelle verwalten. Laden Sie hier ein Modell herunter und vorab in den App-Speicher — verfügbar in Assistent und Workflows.") \
    /* Tool server library screen */ \
    X(regTitle, "MCP Server Registry", "MCP-Server-Verzeichnis") \
    X(regRefresh, "Refresh", "Aktualisieren") \
    X(regSourceManual, "My Servers", "Meine Server") \
    X(regSourceGithub, "GitHub", "GitHub") \
    X(regSourceGlama, "Glama", "Glama") \
    X(regSourcePulse, "Pulse MCP", "Pulse MCP") \
    X(regSourceSmithery, "Smithery", "Smithery") \
    X(regSearchServers, "Search servers...", "Server suchen …") \
    X(regSearchGlama, "Search Glama...", "Glama durchsuchen …") \
    X(regSearchRegistry, "Search MCP Registry...", "MCP-Verzeichnis durchsuchen …") \
    X(regSearchSmithery, "Search Smithery...", "Smithery durchsuchen …") \
    X(regClearSearch, "Clear search", "Suche leeren") \
    X(regLoadFailed, "Failed to load registry", "Verzeichnis konnte nicht geladen werden") \
    X(regRetry, "Retry", "Erneut versuchen") \
    X(regNoServersFound, "No servers found", "Keine Server gefunden") \
    X(regUvMissing, "uv not found on PATH. Most servers use uvx for installation.", "uv wurde im PATH nicht gefunden. Die meisten Server werden mit uvx installiert.") \
    X(regUvMissingHint, "Install uv from https://docs.astral.sh/uv/ and restart the app.", "Installieren Sie uv von https://docs.astral.sh/uv/ und starten Sie die App neu.") \
    X(regNodeMissing, "Node.js 18+ not found on PATH. Node.js MCP servers require Node.js.", "Node.js 18+ wurde im PATH nicht gefunden. Node.js-MCP-Server benötigen Node.js.") \
    X(regNodeMissingHint, "Install Node.js from https://nodejs.org and restart the app.", "Installieren Sie Node.js von https://nodejs.org und starten Sie die App neu.") \
    X(regRecheck, "Re-check", "Erneut prüfen") \
    X(regCatAll, "All", "Alle") \
    X(regCatFiles, "Files", "Dateien") \
    X(regCatWeb, "Web", "Web") \
    X(regCatDatabases, "Databases", "Datenbanken") \
    X(regCatProductivity, "Productivity", "Produktivität") \
    X(regCatOther, "Other", "Sonstige") \
    X(regCatDeveloper, "Developer", "Entwicklung") \
    X(regCatKnowledge, "Knowledge", "Wissen") \
    X(regCatUtilities, "Utilities", "Hilfsprogramme") \
    X(regSourceLater, "This catalogue is not available in this version.", "Dieser Katalog ist in dieser Version nicht verfügbar.") \
    X(regNoServersYet, "No servers installed yet", "Noch keine Server installiert") \
    X(regNoServersText, "Install MCP servers from any registry tab,\nor tap + to add one manually.", "Installieren Sie MCP-Server über einen Verzeichnis-Tab\noder klicken Sie auf +, um einen von Hand hinzuzufügen.") \
    X(regInstallManually, "Install Manually", "Manuell installieren") \
    X(regInstallManuallyTip, "Install server manually", "Server manuell installieren") \
    X(regRemoveServerTitle, "Remove Server", "Server entfernen") \
    X(regRemoveFromMyServers, "Remove \"%1\" from My Servers?", "„%1“ aus „Meine Server“ entfernen?") \
    X(regRemove, "Remove", "Entfernen") \
    X(regEdit, "Edit", "Bearbeiten") \
    X(regInstalledBadge, "installed", "installiert") \
    X(regOpenLink, "Open link", "Link öffnen") \
    X(regActive, "Active", "Aktiv") \
    X(regShowDetails, "Show details", "Details zeigen") \
    X(regHideDetails, "Hide details", "Details ausblenden") \
    X(regDiscoverTools, "Discover tools", "Werkzeuge ermitteln") \
    X(regBuildHints, "Build hints", "Hinweise erstellen") \
    X(regLoadingDots, "Loading...", "Wird geladen …") \
    X(regBuildingDots, "Building...", "Wird erstellt …") \
    X(regConfiguration, "Configuration", "Konfiguration") \
    X(regRequired, "Required", "Erforderlich") \
    X(regOptionalValue, "Optional path / value", "Optionaler Pfad / Wert") \
    X(regSaveSettings, "Save settings", "Einstellungen speichern") \
    X(regSettingsSaved, "Settings saved", "Einstellungen gespeichert") \
    X(regInstall, "Install", "Installieren") \
    X(regInstalling, "Installing...", "Wird installiert …") \
    X(regInstallFailed, "Install failed", "Installation fehlgeschlagen") \
    X(regUrlCopied, "URL copied", "URL kopiert") \
    X(regRemoveTitle, "Remove %1?", "%1 entfernen?") \
    X(regRemoveText, "This will remove it from your active server list and uninstall the package where applicable.", "Der Server wird aus Ihrer Liste aktiver Server entfernt und sein Paket, wo möglich, deinstalliert.") \
    X(regRemoveFolder, "Folder: %1", "Ordner: %1") \
    X(regNoServerClient, "No connection to the task server.", "Keine Verbindung zum Aufgabenserver.") \
    X(regHandshakeError, "Handshake error: %1", "Handshake-Fehler: %1") \
    X(regToolsListError, "tools/list error: %1", "tools/list-Fehler: %1") \
    X(regNoResponse, "Server did not respond in time (%1s).", "Der Server hat nicht rechtzeitig geantwortet (%1 s).") \
    X(regNoResponseCurated, "Make sure the server is installed and its dependencies are available.", "Prüfen Sie, ob der Server installiert ist und seine Abhängigkeiten verfügbar sind.") \
    X(regNoResponseManual, "Make sure the server is installed.", "Prüfen Sie, ob der Server installiert ist.") \
    X(regToolsTitle, "Tools: %1", "Werkzeuge: %1") \
    X(regToolCount, "%1 tool|%1 tools", "%1 Werkzeug|%1 Werkzeuge") \
    X(regExportTraining, "Export for training", "Für Training exportieren") \
    X(regErrorText, "Error: %1", "Fehler: %1") \
    X(regNoTools, "No tools found.", "Keine Werkzeuge gefunden.") \
    X(regCopiedClipboard, "Copied to clipboard", "In die Zwischenablage kopiert") \
    X(regCopyPrompt, "Copy example prompt", "Beispiel-Prompt kopieren") \
    X(regLlmNotConfigured, "LLM 1 (Primary Model) must be configured/accepted in Settings to build function hints.", "LLM 1 (Primärmodell) muss in den Einstellungen eingerichtet/bestätigt sein, um Funktionshinweise zu erstellen.") \
    X(regFailedLoadTools, "Failed to load tools: %1", "Werkzeuge konnten nicht geladen werden: %1") \
    X(regNoToolsForServer, "No tools found for this server.", "Für diesen Server wurden keine Werkzeuge gefunden.") \
    X(regGeneratedHint, "Generated %1 function hint for %2", "%1 Funktionshinweis für %2 erstellt") \
    X(regGeneratedHints, "Generated %1 function hints for %2", "%1 Funktionshinweise für %2 erstellt") \
    X(regHintGenFailed, "Function hint generation failed: %1", "Erstellung der Funktionshinweise fehlgeschlagen: %1") \
    X(regGeneratorBusy, "The hint generator is busy; try again when it has finished.", "Der Hinweisgenerator ist beschäftigt; versuche es erneut, wenn er fertig ist.") \
    X(regBuildingHintsTitle, "Building function hints", "Funktionshinweise werden erstellt") \
    X(regManualTitle, "Install MCP Server Manually", "MCP-Server manuell installieren") \
    X(regEditTitle, "Edit MCP Server", "MCP-Server bearbeiten") \
    X(regManualIntro, "Install an MCP server that is not listed in any registry.", "Installieren Sie einen MCP-Server, der in keinem Verzeichnis steht.") \
    X(regName, "Name", "Name") \
    X(regNameHint, "e.g. Puppeteer MCP", "z. B. Puppeteer MCP") \
    X(regUrlOptional, "URL (optional)", "URL (optional)") \
    X(regUrlHint, "https://github.com/owner/repo", "https://github.com/besitzer/repo") \
    X(regType, "Type", "Typ") \
    X(regMethod, "Method", "Methode") \
    X(regNodeJs, "Node.js", "Node.js") \
    X(regPython, "Python", "Python") \
    X(regMethodNpm, "npm install -g", "npm install -g") \
    X(regMethodNpx, "npx", "npx") \
    X(regMethodUvx, "uvx (recommended)", "uvx (empfohlen)") \
    X(regMethodPip, "pip install", "pip install") \
    X(regPackage, "Package / server name", "Paket / Servername") \
    X(regPackageHint, "e.g. puppeteer-mcp-server", "z. B. puppeteer-mcp-server") \
    X(regCommands, "Install command", "Installationsbefehl") \
    X(regCommandsHint, "What the install runs, for reference; it is not run as typed text.", "Was die Installation ausführt, zur Ansicht; es wird nicht als Text ausgeführt.") \
    X(regRegenerate, "Re-generate command", "Befehl neu erzeugen") \
    X(regCopyOutput, "Copy output", "Ausgabe kopieren") \
    X(regSaveFailed, "Save failed: %1", "Speichern fehlgeschlagen: %1") \
    X(regSaveInfo, "Save Info", "Angaben speichern") \
    X(regExecuteSave, "Execute & Save", "Ausführen & speichern") \
    X(regRunning, "Running…", "Läuft …") \
    X(regDone, "Done", "Fertig") \
    X(regNoInstallCommands, "No install commands to run (on-demand launcher). Registering server…", "Keine Installationsbefehle nötig (Start bei Bedarf). Server wird registriert …") \
    X(regInstallSucceeded, "✓ Install succeeded. Saving server…", "✓ Installation erfolgreich. Server wird gespeichert …") \
    X(regServerRegistered, "✓ Server \"%1\" registered and activated.", "✓ Server „%1“ registriert und aktiviert.") \
    X(regServerSavedInfo, "✓ Server \"%1\" saved, not installed.", "✓ Server „%1“ gespeichert, nicht installiert.") \
    X(regSendingRemote, "→ Sending install request to server…", "→ Installationsanfrage wird an den Server gesendet …") \
    X(regServerInstalledRemote, "✓ Server \"%1\" installed and registered.", "✓ Server „%1“ installiert und registriert.") \
    X(regInstallFailedServer, "Install failed on server", "Installation auf dem Server fehlgeschlagen") \
    X(regRequirementsRefused, "A requirements file must be the https raw address of a file in a GitHub repository.", "Eine Anforderungsdatei muss die https-Rohadresse einer Datei in einem GitHub-Repository sein.") \
    /* Task editor: Tools tab */ \
    X(undo, "Undo", "Rückgängig") \
    X(ttBuiltInServers, "Built-in MCP Servers", "Integrierte MCP-Server") \
    X(ttBuiltInServersIntro, "Internal tools that run locally in the app — no external server needed.", "Interne Tools, die lokal in der App laufen — kein externer Server nötig.") \
    X(ttGenerateSystemPrompt, "Generate system prompt", "System-Prompt erzeugen") \
    X(ttGenerateSystemPromptSubtitle, "Auto-fill the system prompt based on selected tools", "System-Prompt anhand der gewählten Tools automatisch ausfüllen") \
    X(ttToolboxSubtitle, "Time, timezone, location, geocoding, calculator — disable to reduce tool count for small models", "Zeit, Zeitzone, Standort, Geokodierung, Rechner — abschalten, um die Zahl der Tools für kleine Modelle zu senken") \
    X(ttToolsSuffix, " tools", " Tools") \
    X(ttNoBuiltInServers, "No built-in MCP servers available.", "Keine integrierten MCP-Server verfügbar.") \
    X(ttExportTools, "Export tool list", "Tool-Liste exportieren") \
    X(ttConfiguration, "Configuration", "Konfiguration") \
    X(ttSystemPrompt, "System Prompt", "System-Prompt") \
    X(ttSystemPromptIntro, "Instructs the LLM how to use this MCP's tools effectively.", "Weist das LLM an, die Tools dieses MCPs effektiv zu nutzen.") \
    X(ttSystemPromptHint, "Enter system prompt…", "System-Prompt eingeben…") \
    X(ttAppendMainPrompt, "Append main system prompt", "Haupt-System-Prompt anhängen") \
    X(ttResetToDefault, "Reset to default", "Auf Standard zurücksetzen") \
    X(ttNoMainPrompt, "No main system prompt set for this task", "Kein Haupt-System-Prompt für diese Aufgabe gesetzt") \
    X(ttMainPromptAppended, "Main system prompt appended", "Haupt-System-Prompt angehängt") \
    X(ttAvailableTools, "Available Tools", "Verfügbare Tools") \
    X(ttSwitchedOff, "%1 switched off", "%1 ausgeschaltet") \
    X(ttChipRemoved, "%1 removed", "%1 entfernt") \
    X(ttOpen, "Open", "Öffnen") \
    X(ttLibSsh, "Scripts for SSH can be added or generated in the script library.", "Skripte für SSH können in der Skriptbibliothek hinzugefügt oder generiert werden.") \
    X(ttLibSshUpdated, "Script library updated", "Skriptbibliothek aktualisiert") \
    X(ttLibJs, "Manage generated JavaScript tools used by the JS bridge MCP.", "Generierte JavaScript-Tools der JS-Bridge verwalten.") \
    X(ttLibJsUpdated, "JS tool library updated.", "JS-Tool-Bibliothek aktualisiert.") \
    X(ttLibPy, "Manage generated Python tools running on this desktop machine.", "Generierte Python-Tools verwalten, die auf diesem Rechner laufen.") \
    X(ttLibPyUpdated, "Python tool library updated.", "Python-Tool-Bibliothek aktualisiert.") \
    X(ttLibPs, "Manage saved PowerShell scripts used by the PowerShell bridge MCP.", "Gespeicherte PowerShell-Skripte der PowerShell-Bridge verwalten.") \
    X(ttLibPsUpdated, "PowerShell library updated.", "PowerShell-Bibliothek aktualisiert.") \
    X(ttLibLocalShell, "Manage saved local shell scripts running on this Linux/macOS machine.", "Gespeicherte lokale Shell-Skripte verwalten, die auf diesem Linux-/macOS-Rechner laufen.") \
    X(ttLibLocalShellUpdated, "Local shell library updated.", "Lokale Shell-Bibliothek aktualisiert.") \
    X(ttRootPath, "Root Path", "Stammverzeichnis") \
    X(ttFileTypes, "File Types", "Dateitypen") \
    X(ttIndexingStrategy, "Indexing Strategy", "Indexierungsstrategie") \
    X(ttMaxDocuments, "Max Documents", "Max. Dokumente") \
    X(ttWebsiteUrls, "Website URLs", "Website-URLs") \
    X(ttMaxPages, "Max Pages", "Max. Seiten") \
    X(ttSearchProvider, "Search Provider", "Suchanbieter") \
    X(ttMaxResults, "Max Results", "Max. Ergebnisse") \
    X(ttAccessToken, "Access Token", "Access-Token") \
    X(ttUserId, "User ID", "Benutzer-ID") \
    X(ttProviderAuto, "Auto", "Automatisch") \
    X(ttProviderDuckDuckGo, "DuckDuckGo (no API key needed)", "DuckDuckGo (kein API-Schlüssel nötig)") \
    X(ttDefaultHint, "Default: ", "Standard: ") \
    X(ttMustBeBetween, "Must be between %1 and %2", "Muss zwischen %1 und %2 liegen") \
    X(ttIndexEachRun, "Index each time running the agent", "Bei jedem Agentenlauf indexieren") \
    X(ttIndexFirstTime, "Index first time", "Nur beim ersten Mal indexieren") \
    X(ttChooseDirectory, "Choose Directory", "Verzeichnis wählen") \
    X(ttPickFiles, "Pick Files", "Dateien wählen") \
    X(ttAddServerPath, "Add server path", "Serverpfad hinzufügen") \
    X(ttFolderSelected, "%1 folder selected", "%1 Ordner ausgewählt") \
    X(ttFoldersSelected, "%1 folders selected", "%1 Ordner ausgewählt") \
    X(ttMaxFolders, "Maximum 10 folders allowed", "Maximal 10 Ordner erlaubt") \
    X(ttFilesCopied, "%1 file(s) copied — tap Reindex to update search", "%1 Datei(en) kopiert — klicken Sie auf Neu indexieren, um die Suche zu aktualisieren") \
    X(ttRemove, "Remove", "Entfernen") \
    X(ttWebsiteUrl, "Website URL", "Website-URL") \
    X(ttAddUrl, "Add URL", "URL hinzufügen") \
    X(ttInvalidWebsiteUrl, "Invalid website URL", "Ungültige Website-URL") \
    X(ttReadyToAdd, "Ready to add.", "Bereit zum Hinzufügen.") \
    X(ttUrlAlreadyAdded, "URL already added or limit reached (10).", "URL bereits hinzugefügt oder Grenze erreicht (10).") \
    X(ttBrowseDrive, "Browse Drive", "Drive durchsuchen") \
    X(ttStartIndexing, "Start Indexing", "Indexierung starten") \
    X(ttStop, "Stop", "Stopp") \
    X(ttIndexingDocuments, "Indexing documents…", "Dokumente werden indexiert…") \
    X(ttIndexingProgress, "Indexing: %1/%2", "Indexierung: %1/%2") \
    X(ttIndexingCurrent, "Current: ", "Aktuell: ") \
    X(ttIndexingFailed, "Indexing failed: ", "Indexierung fehlgeschlagen: ") \
    X(ttIndexingCancelled, "Indexing cancelled after %1 documents", "Indexierung nach %1 Dokumenten abgebrochen") \
    X(ttIndexingComplete, "Indexing complete: %1 documents in %2ms (files: %3 KB, index: %4 KB)", "Indexierung abgeschlossen: %1 Dokumente in %2 ms (Dateien: %3 KB, Index: %4 KB)") \
    X(ttAddFolderOrFile, "Add Folder or File", "Ordner oder Datei hinzufügen") \
    X(ttAbsolutePathOnServer, "Absolute path on server", "Absoluter Pfad auf dem Server") \
    X(ttAdd, "Add", "Hinzufügen") \
    X(ttMyDrive, "My Drive", "Meine Ablage") \
    X(ttNoSubfolders, "No subfolders", "Keine Unterordner") \
    X(ttSelectHere, "Select here", "Hier auswählen") \
    X(ttSelectRoot, "Select root", "Stammordner wählen") \
    X(ttInstalledMcpServers, "INSTALLED MCP SERVERS", "INSTALLIERTE MCP-SERVER") \
    X(ttInstalledMcpServersIntro, "Community MCP servers installed from the registry.", "Aus der Registry installierte Community-MCP-Server.") \
    X(ttGlobalServers, "External MCP Servers (global)", "Externe MCP-Server (global)") \
    X(ttGlobalServersIntro, "Toggle which global servers are active for this task.", "Wählen, welche globalen Server für diese Aufgabe aktiv sind.") \
    X(ttGlobalServersLimitNote, "Up to 100 external MCP servers can be selected per task.", "Pro Aufgabe können bis zu 100 externe MCP-Server gewählt werden.") \
    X(ttNoGlobalServers, "No external MCP servers configured. Add them in External Tools settings.", "Keine externen MCP-Server eingerichtet. Fügen Sie sie in den Einstellungen für externe Tools hinzu.") \
    X(ttGlobalLimitReached, "External MCP limit reached (100).", "Grenze für externe MCP-Server erreicht (100).") \
    /* Settings vault screen and the data sources page in server mode */ \
    X(dataSourcesGlobalSubtitleServer, "Configure global credentials for data sources. Stored on the task server.", "Globale Zugangsdaten für Datenquellen konfigurieren. Auf dem Aufgabenserver gespeichert.") \
    X(vaultBackupTitle, "Encrypted Settings Backup", "Verschlüsseltes Einstellungs-Backup") \
    X(vaultPickExportTitle, "Choose Export Directory", "Exportordner wählen") \
    X(vaultPickImportTitle, "Open Norbrel Settings Vault", "Norbrel-Einstellungs-Tresor öffnen") \
    X(vaultBackupLine, "Save all API keys, credentials and integrations to an AES-256 encrypted file.", "Alle API-Schlüssel, Zugangsdaten und Integrationen in einer AES-256-verschlüsselten Datei sichern.") \
    X(vaultIncludedTitle, "Included (selectable per export)", "Enthalten (pro Export wählbar)") \
    X(vaultIncludedConfiguration, "Configuration: LLM / API keys / email / SSH / integrations", "Konfiguration: LLM / API-Schlüssel / E-Mail / SSH / Integrationen") \
    X(vaultIncludedServers, "Server Connections: Remote server profiles, URLs & API keys", "Serververbindungen: Profile entfernter Server, URLs & API-Schlüssel") \
    X(vaultIncludedScripts, "Scripts: JS  •  PowerShell  •  Python  •  SSH scripts", "Skripte: JS  •  PowerShell  •  Python  •  SSH-Skripte") \
    X(vaultIncludedTasks, "Tasks: all tasks with custom LLM, SSH settings & credentials", "Aufgaben: alle Aufgaben mit eigenem LLM, SSH-Einstellungen & Zugangsdaten") \
    X(vaultIncludedSkills, "Tool Skills: MCP tool skill guides and skill definitions in the AgentSkills format", "Tool-Skills: Skill-Anleitungen für MCP-Tools und Skill-Definitionen im AgentSkills-Format") \
    X(vaultNeverIncludedTitle, "Never included", "Nie enthalten") \
    X(vaultNeverIncludedText, "Conversation history  •  DuckDB document index", "Gesprächsverlauf  •  DuckDB-Dokumentindex") \
    X(vaultExportHeader, "Export vault", "Tresor exportieren") \
    X(vaultExportLine, "Choose a folder, then set filename, password and which sections to include.", "Ordner wählen, dann Dateiname, Passwort und die enthaltenen Bereiche festlegen.") \
    X(vaultExportButton, "Choose Folder & Export", "Ordner wählen & exportieren") \
    X(vaultEncrypting, "Encrypting...", "Verschlüsseln...") \
    X(vaultImportHeader, "Import vault", "Tresor importieren") \
    X(vaultImportLine, "Select a .nbv file to restore credentials and settings.", "Eine .nbv-Datei wählen, um Zugangsdaten und Einstellungen wiederherzustellen.") \
    X(vaultImportButton, "Pick File & Restore", "Datei wählen & wiederherstellen") \
    X(vaultDecrypting, "Decrypting...", "Entschlüsseln...") \
    X(vaultExportTitle, "Export Vault", "Tresor exportieren") \
    X(vaultFilename, "Filename (.nbv)", "Dateiname (.nbv)") \
    X(vaultPasswordMin, "Password (min. 8 chars)", "Passwort (mind. 8 Zeichen)") \
    X(vaultConfirmPassword, "Confirm password", "Passwort bestätigen") \
    X(vaultShowPassword, "Show password", "Passwort anzeigen") \
    X(vaultIncludeIn, "Include in vault:", "Im Tresor enthalten:") \
    X(vaultExport, "Export", "Exportieren") \
    X(vaultErrorFilename, "Enter a filename", "Dateinamen eingeben") \
    X(vaultErrorFilenamePiece, "Enter a name only: no \"/\" or \"\\\" in it, and not \"..\"", "Nur einen Namen eingeben: ohne „/“ oder „\\“ und nicht „..“") \
    X(vaultErrorLength, "At least 8 characters", "Mindestens 8 Zeichen") \
    X(vaultErrorMismatch, "Passwords do not match", "Passwörter stimmen nicht überein") \
    X(vaultImportTitle, "Import Vault", "Tresor importieren") \
    X(vaultFrom, "From: ", "Von: ") \
    X(vaultSelectRestore, "Select what to restore:", "Wiederherzustellende Bereiche wählen:") \
    X(vaultGreyedNote, "Greyed items are not present in this vault file.", "Ausgegraute Einträge sind in dieser Tresordatei nicht enthalten.") \
    X(vaultRestore, "Restore", "Wiederherstellen") \
    X(vaultPassword, "Password", "Passwort") \
    X(vaultPasswordHint, "Vault password", "Tresor-Passwort") \
    X(vaultEnterPassword, "Enter vault password", "Tresor-Passwort eingeben") \
    X(vaultSaved, "Vault saved: %1", "Tresor gespeichert: %1") \
    X(vaultRestored, "Vault restored from %1", "Tresor wiederhergestellt aus %1") \
    X(vaultExportCancelled, "Export cancelled; no file was written.", "Export abgebrochen; es wurde keine Datei geschrieben.") \
    X(vaultImportCancelled, "Restore cancelled; nothing was changed.", "Wiederherstellung abgebrochen; es wurde nichts geändert.") \
    X(vaultCancel, "Cancel", "Abbrechen") \
    X(vaultExportFailed, "Export failed: ", "Export fehlgeschlagen: ") \
    X(vaultImportFailed, "Import failed: ", "Import fehlgeschlagen: ") \
    X(vaultFileTooLarge, "%1 is larger than %2 MB and was not read.", "%1 ist größer als %2 MB und wurde nicht gelesen.") \
    X(vaultFileUnreadable, "The file could not be read.", "Die Datei konnte nicht gelesen werden.") \
    X(vaultReplaceTitle, "Replace %1?", "%1 ersetzen?") \
    X(vaultReplaceText, "A vault file of this name already exists in the folder. It will be overwritten.", "Im Ordner gibt es bereits eine Tresordatei dieses Namens. Sie wird überschrieben.") \
    X(vaultReplace, "Replace", "Ersetzen") \
    X(vaultSectionConfiguration, "Configuration", "Konfiguration") \
    X(vaultSectionConfigurationSubtitle, "LLM, API keys, email, SSH, integrations, all settings", "LLM, API-Schlüssel, E-Mail, SSH, Integrationen, alle Einstellungen") \
    X(vaultSectionServers, "Server Connections", "Serververbindungen") \
    X(vaultSectionServersSubtitle, "Remote server connection profiles, URLs & API keys", "Verbindungsprofile entfernter Server, URLs & API-Schlüssel") \
    X(vaultSectionScripts, "Scripts", "Skripte") \
    X(vaultSectionScriptsSubtitle, "JS, PowerShell, Python, SSH scripts", "JS-, PowerShell-, Python-, SSH-Skripte") \
    X(vaultSectionTasks, "Tasks", "Aufgaben") \
    X(vaultSectionTasksSubtitle, "All tasks with custom LLM, SSH settings & API keys", "Alle Aufgaben mit eigenem LLM, SSH-Einstellungen & API-Schlüsseln") \
    X(vaultSectionPlayground, "Playground Setups", "Playground-Setups") \
    X(vaultSectionPlaygroundSubtitle, "Saved playground configurations (tools & prompts)", "Gespeicherte Playground-Konfigurationen (Tools & Prompts)") \
    X(vaultSectionSkills, "Tool Skills", "Tool-Skills") \
    X(vaultSectionSkillsSubtitle, "LLM-generated procedural skill guides for MCP tools", "Vom LLM erstellte Schritt-für-Schritt-Anleitungen für MCP-Tools") \
    X(sshLoadPrivateKey, "Load Private Key (PEM)…", "Privaten Schlüssel laden (PEM)…") \
    X(sshClearPrivateKey, "Clear private key", "Privaten Schlüssel entfernen") \
    X(sshKeyNotUtf8, "The file is no UTF-8 text; the previous key is kept.", "Die Datei ist kein UTF-8-Text; der bisherige Schlüssel bleibt erhalten.") \
    X(sshKeyTooLarge, "The file is larger than %1 KB and is no private key; the previous key is kept.", "Die Datei ist größer als %1 KB und kein privater Schlüssel; der bisherige Schlüssel bleibt erhalten.") \
    X(sshKeyUnreadable, "The file could not be read; the previous key is kept: ", "Die Datei konnte nicht gelesen werden; der bisherige Schlüssel bleibt erhalten: ") \
    X(docFileTypesKeepOne, "Keep at least one file type.", "Mindestens einen Dateityp behalten.") \
    /* Built-in servers on the Tools tab */ \
    X(ttToolbox, "Toolbox", "Werkzeugkasten") \
    X(bsChart, "Chart generator", "Diagrammgenerator") \
    X(bsChartInfo, "Generate PNG charts: line, bar, area, pie, scatter, histogram, and statistics_summary (4-in-1 dashboard).", "Erzeugt PNG-Diagramme: Linie, Balken, Fläche, Torte, Streuung, Histogramm und statistics_summary (4-in-1-Übersicht).") \
    X(bsCodingTools, "Coding Agent Tools", "Werkzeuge des Coding-Agenten") \
    X(bsCodingToolsInfo, "Workspace file search, read/write/edit files, directory management, and command execution.", "Dateisuche im Arbeitsbereich, Dateien lesen/schreiben/bearbeiten, Ordnerverwaltung und Befehlsausführung.") \
    X(bsDocument, "Document Search", "Dokumentsuche") \
    X(bsDocumentInfo, "Search and index local documents (TXT, MD, DOCX, XLSX, PDF, CSV). Extracts text content and provides semantic/hybrid search via DuckDB.", "Lokale Dokumente (TXT, MD, DOCX, XLSX, PDF, CSV) indexieren und durchsuchen. Extrahiert den Textinhalt und bietet semantische/hybride Suche über DuckDB.") \
    X(bsExcel, "Excel Export", "Excel-Export") \
    X(bsExcelInfo, "Convert text, CSV or JSON data to a downloadable Excel (.xlsx) file.", "Wandelt Text-, CSV- oder JSON-Daten in eine herunterladbare Excel-Datei (.xlsx) um.") \
    X(bsFile, "File output", "Dateiausgabe") \
    X(bsFileInfo, "Create text-based files from source content. Valid HTML becomes .html, markdown becomes .md, otherwise .txt.", "Erstellt Textdateien aus Quellinhalten. Gültiges HTML wird zu .html, Markdown zu .md, sonst .txt.") \
    X(bsGmail, "Gmail", "Gmail") \
    X(bsGmailInfo, "Search and read Gmail messages via Gmail API (OAuth2). Supports Gmail query syntax using the standard q parameter.", "Gmail-Nachrichten über die Gmail-API (OAuth2) suchen und lesen. Unterstützt die Gmail-Suchsyntax über den Standardparameter q.") \
    X(bsGoogleCalendar, "Google Calendar", "Google Kalender") \
    X(bsGoogleCalendarInfo, "Read and write Google Calendar events. Supports listing calendars, searching/listing events, creating, updating and deleting events.", "Termine in Google Kalender lesen und schreiben: Kalender auflisten, Termine suchen und auflisten, anlegen, ändern und löschen.") \
    X(bsGoogleDrive, "Google Drive", "Google Drive") \
    X(bsGoogleDriveInfo, "Search and read files from Google Drive. Uses Google Drive API with OAuth2 credentials configured in Data Sources settings.", "Dateien in Google Drive suchen und lesen. Nutzt die Google-Drive-API mit den OAuth2-Zugangsdaten aus den Datenquellen-Einstellungen.") \
    X(bsHomeAssistant, "Home Assistant", "Home Assistant") \
    X(bsHomeAssistantInfo, "Control smart home devices via a local Home Assistant instance. Read states, switch devices, adjust lights, thermostats, covers and trigger automations — all via the HA REST API.", "Smart-Home-Geräte über eine lokale Home-Assistant-Instanz steuern: Zustände lesen, Geräte schalten, Licht, Thermostate und Rollläden einstellen und Automationen auslösen — alles über die REST-API von HA.") \
    X(bsImap, "IMAP Email", "IMAP-E-Mail") \
    X(bsImapInfo, "Search and read emails from any IMAP mailbox. Uses the IMAP credentials configured in Settings → Data Sources.", "E-Mails in einem beliebigen IMAP-Postfach suchen und lesen. Nutzt die IMAP-Zugangsdaten aus Einstellungen → Datenquellen.") \
    X(bsJsBridge, "JavaScript bridge", "JavaScript-Brücke") \
    X(bsJsBridgeInfo, "Run user-defined JavaScript MCP tools from the local JS tool library.", "Führt eigene JavaScript-MCP-Werkzeuge aus der lokalen JS-Werkzeugbibliothek aus.") \
    X(bsLocalShell, "Local Shell", "Lokale Shell") \
    X(bsLocalShellInfo, "Execute shell scripts and commands directly on this Linux/macOS desktop. Run saved scripts from the local shell library, execute ad-hoc bash commands, browse the local filesystem, and read local files.", "Shell-Skripte und Befehle direkt auf diesem Linux/macOS-Rechner ausführen: gespeicherte Skripte aus der lokalen Shell-Bibliothek starten, spontane Bash-Befehle ausführen, das lokale Dateisystem durchsuchen und lokale Dateien lesen.") \
    X(bsMermaid, "Mermaid diagram", "Mermaid-Diagramm") \
    X(bsMermaidInfo, "Render Mermaid markdown into PNG diagrams via a free hosted renderer.", "Wandelt Mermaid-Markdown über einen kostenlosen gehosteten Renderer in PNG-Diagramme um.") \
    X(bsPdf, "Pdf generator", "PDF-Generator") \
    X(bsPdfInfo, "Create PDF files from text, HTML-like text, or PNG image (base64).", "Erstellt PDF-Dateien aus Text, HTML-ähnlichem Text oder einem PNG-Bild (Base64).") \
    X(bsPyBridge, "Python tools", "Python-Werkzeuge") \
    X(bsPyBridgeInfo, "Run user-generated Python tools on this desktop machine.", "Führt selbst erstellte Python-Werkzeuge auf diesem Rechner aus.") \
    X(bsSsh, "SSH / SFTP", "SSH / SFTP") \
    X(bsSshInfo, "Connect to a remote Linux/Unix server via SSH. Browse directories, read and upload files, execute commands, and manage reusable shell scripts.", "Per SSH mit einem entfernten Linux/Unix-Server verbinden: Ordner durchsuchen, Dateien lesen und hochladen, Befehle ausführen und wiederverwendbare Shell-Skripte verwalten.") \
    X(bsWeather, "Weather", "Wetter") \
    X(bsWeatherInfo, "Fetch weather forecasts using Open-Meteo (free, no API key). Provides current conditions, hourly and daily forecasts.", "Wettervorhersagen über Open-Meteo abrufen (kostenlos, ohne API-Schlüssel): aktuelle Werte sowie stündliche und tägliche Vorhersagen.") \
    X(bsFetch, "Web Page Fetcher", "Webseitenabruf") \
    X(bsFetchInfo, "Fetches web pages from the internet and converts HTML content into clean Markdown with pagination support.", "Ruft Webseiten aus dem Internet ab und wandelt HTML-Inhalte in sauberes Markdown mit Seitenaufteilung um.") \
    X(bsWebSearch, "Web Search", "Websuche") \
    X(bsWebSearchInfo, "Search the public web. Uses SerpApi (Google Search) if configured, then Serper, otherwise falls back to DuckDuckGo.", "Durchsucht das öffentliche Web. Nutzt SerpApi (Google-Suche), wenn eingerichtet, dann Serper, sonst DuckDuckGo.") \
    X(bsWebsiteSearch, "Web-Crawl", "Website-Crawl") \
    X(bsWebsiteSearchInfo, "Index predefined websites into DuckDB and search across indexed web content with hybrid semantic + keyword ranking.", "Indexiert festgelegte Websites in DuckDB und durchsucht die indexierten Inhalte mit hybrider semantischer und Stichwort-Rangfolge.") \
    X(docFileTypeChip, ".%1", ".%1") \
    X(asdTitle, "Assistant Settings", "Assistent-Einstellungen") \
    X(asdTabAgent, "Agent & Tools", "Agent & Tools") \
    X(asdTabLlm, "LLM Settings", "LLM-Einstellungen") \
    X(asdTabMcp, "MCP Servers", "MCP-Server") \
    X(asdTabRegistry, "Registry", "Registry") \
    X(asdClose, "Close", "Schließen") \
    X(asdSelectorHeader, "LLM", "LLM") \
    X(asdSelectorLabel, "Select LLM or Provider", "LLM oder Anbieter wählen") \
    X(asdCustomInline, " (Custom inline)", " (eigene Angaben)") \
    X(asdNoModel, "no model", "kein Modell") \
    X(asdReadOnly, "Configured in Settings (Read-only)", "In den Einstellungen festgelegt (schreibgeschützt)") \
    X(asdProvider, "Provider", "Anbieter") \
    X(asdModel, "Model", "Modell") \
    X(asdNoneModel, "(none)", "(keins)") \
    X(asdEditHint, "To edit parameters (API key, temperature, max tokens, etc.), edit %1 in Settings > LLM.", "Um Parameter (API-Schlüssel, Temperatur, maximale Tokens usw.) zu ändern, bearbeiten Sie %1 unter Einstellungen > LLM.") \
    X(asdCustomCard, "Session-Only Custom LLM Override", "Eigenes LLM nur für diese Sitzung") \
    X(asdAdvanced, "Advanced Hyperparameters & Flags", "Erweiterte Hyperparameter & Schalter") \
    X(asdApplyCustom, "Apply Custom Settings", "Eigene Einstellungen anwenden") \
    X(asdCustomApplied, "Session LLM override applied (temporal to this session).", "Sitzungs-LLM angewendet (nur für diese Sitzung).") \
    X(asdSwitchedProfile, "Switched session LLM to \"%1\" (%2)", "Sitzungs-LLM auf \"%1\" (%2) umgestellt") \
    X(asdTemperature, "Temperature", "Temperatur") \
    X(asdTemperatureHint, "0.0 - 2.0 (e.g. 0.2)", "0.0 - 2.0 (z. B. 0.2)") \
    X(asdMaxTokens, "Max Tokens", "Max. Tokens") \
    X(asdMaxTokensHint, "0 = default", "0 = Standard") \
    X(asdMaxToolOutput, "Max Tool Output Size (chars)", "Max. Größe der Tool-Ausgabe (Zeichen)") \
    X(asdMaxToolOutputNote, "Limit tool output size (0 = unlimited)", "Begrenzt die Größe der Tool-Ausgabe (0 = unbegrenzt)") \
    X(asdUnlimitedHint, "0 = unlimited", "0 = unbegrenzt") \
    X(asdTokenWarning, "Token Warning Threshold", "Token-Warnschwelle") \
    X(asdTokenWarningNote, "Cleanup suggestion after this many tokens", "Aufräumvorschlag nach so vielen Tokens") \
    X(asdTokenWarningHint, "e.g. 1500000", "z. B. 1500000") \
    X(asdTopK, "Top K", "Top K") \
    X(asdTopP, "Top P", "Top P") \
    X(asdRepeatPenalty, "Repeat Penalty", "Wiederholungsstrafe") \
    X(asdSeed, "Seed", "Seed") \
    X(asdTopKTip, "Limits vocabulary to the top-K tokens at each step. Lower = more deterministic. Range: 1–100.", "Begrenzt Vokabular auf Top-K-Token. Niedriger = deterministischer. Bereich: 1–100.") \
    X(asdTopPTip, "Nucleus sampling cutoff. Lower = more focused output. Range: 0.0–1.0.", "Nucleus-Sampling-Grenzwert. Niedriger = fokussiertere Ausgabe. Bereich: 0,0–1,0.") \
    X(asdRepeatPenaltyTip, "Penalizes repeating tokens. Values > 1.0 reduce repetition. Range: 0.5–2.0.", "Bestraft Wiederholungen (>1,0 reduziert Wiederholungen). Bereich: 0,5–2,0.") \
    X(asdSeedTip, "Random seed for reproducible outputs. Leave empty for random.", "Zufalls-Seed für reproduzierbare Ausgaben. Leer lassen für zufällig.") \
    X(asdThinking, "Thinking / Reasoning capabilities", "Denk- und Schlussfolgerungsfähigkeiten") \
    X(asdThinkingInfo, "Allow the model to emit internal thinking/reasoning tokens (e.g. <think> blocks, QwQ, DeepSeek-R1). Disable to suppress thinking output and reduce token usage.", "Erlaubt dem Modell, interne Denk-Tokens auszugeben (z. B. <think>-Blöcke, QwQ, DeepSeek-R1). Ausschalten unterdrückt die Denkausgabe und spart Tokens.") \
    X(asdSlm, "Small Language Model (SLM)", "Kleines Sprachmodell (SLM)") \
    X(asdSlmInfo, "Enforce short and simple warmup instructions", "Erzwingt kurze und einfache Einstiegsanweisungen") \
    X(asdMultiModal, "Multi-modal features enabled", "Multimodale Funktionen aktiviert") \
    X(asdNativeTools, "Native tool calls supported", "Native Tool-Aufrufe unterstützt") \
    X(asdStreaming, "Enable token streaming", "Token-Streaming aktivieren") \
    X(asdStreamingInfo, "Receive text increments token-by-token in real-time", "Text in Echtzeit Token für Token empfangen") \
    X(asdRangeTemperature, "Range 0.0–2.0", "Bereich 0,0–2,0") \
    X(asdRangeTopP, "Range 0.0–1.0", "Bereich 0,0–1,0") \
    X(asdRangeRepeatPenalty, "Range 0.5–2.0", "Bereich 0,5–2,0") \
    X(asdRangeWholeNumber, "A whole number", "Eine ganze Zahl") \
    X(asdRangeNonNegative, "A whole number, 0 or more", "Eine ganze Zahl ab 0") \
    X(asdOperationMode, "Operation Mode", "Betriebsmodus") \
    X(asdAgentMode, "Agent Mode", "Agentenmodus") \
    X(asdDirectChat, "Direct Chat", "Direkter Chat") \
    X(asdDirectChatInfo, "Direct LLM conversation without tools or system prompt (fastest for simple queries).", "Direkte LLM-Unterhaltung ohne Tools oder System-Prompt (am schnellsten für einfache Anfragen).") \
    X(asdAgentModeInfo, "Equipped with autonomous tools, memory, and persona guidelines.", "Ausgestattet mit autonomen Tools, Gedächtnis und Persona-Richtlinien.") \
    X(asdSystemPrompt, "System Prompt / Persona", "System-Prompt / Persona") \
    X(asdClear, "Clear", "Leeren") \
    X(asdSystemPromptHint, "Enter instructions, persona details, or operational guidelines for the agent...", "Geben Sie Anweisungen, Persona-Details oder Richtlinien für den Agenten ein...") \
    X(asdToolsHeader, "Tools (%1 / %2 Active)", "Tools (%1 / %2 aktiv)") \
    X(asdEnableAll, "Enable All", "Alle aktivieren") \
    X(asdDisableAll, "Disable All", "Alle deaktivieren") \
    X(asdToolsBypassed, "Tools are bypassed while Direct Chat Mode is active.", "Tools werden umgangen, solange der direkte Chat-Modus aktiv ist.") \
    X(asdToolCount, "%1 tool|%1 tools", "%1 Werkzeug|%1 Werkzeuge") \
    X(asdToolCountOf, "%1 / %2 tools", "%1 / %2 Tools") \
    X(asdToolbox, "Toolbox", "Toolbox") \
    X(asdToolboxInfo, "Time, timezone, location, geocoding, calculator — disable to reduce tool count for small models", "Zeit, Zeitzone, Standort, Geokodierung, Rechner — ausschalten, um kleinen Modellen weniger Tools anzubieten") \
    X(asdOtherTools, "Other Local Tools", "Weitere lokale Tools") \
    X(asdOtherToolsInfo, "Additional standalone workspace and system tools", "Zusätzliche eigenständige Arbeitsbereichs- und System-Tools") \
    X(asdMcpTools, "MCP Server Tools", "MCP-Server-Tools") \
    X(asdMcpToolsInfo, "Tools discovered from connected remote MCP servers", "Tools der verbundenen entfernten MCP-Server") \
    X(asdInstalledServers, "INSTALLED MCP SERVERS", "INSTALLIERTE MCP-SERVER") \
    X(asdInstalledServersInfo, "Community MCP servers installed from the registry.", "Aus der Registry installierte Community-MCP-Server.") \
    X(asdGlobalServers, "External MCP Servers (global)", "Externe MCP-Server (global)") \
    X(asdGlobalServersInfo, "Toggle which global servers are active for this task.", "Umschalten, welche globalen Server für diese Aufgabe aktiv sind.") \
    X(asdGlobalServersLimit, "Up to 100 external MCP servers can be selected per task.", "Pro Aufgabe lassen sich bis zu 100 externe MCP-Server auswählen.") \
    X(asdSaveApply, "Save & Apply Agent Settings", "Agenteneinstellungen speichern & anwenden") \
    X(asdApplied, "Agent settings applied.", "Agenteneinstellungen angewendet.") \
    X(asdExpand, "Show tools", "Tools anzeigen") \
    X(asdCollapse, "Hide tools", "Tools ausblenden") \
    X(spPreview, "Preview", "Vorschau") \
    X(spPreviewTooltip, "Preview full prompt", "Vollständigen Prompt anzeigen") \
    X(spAssistant, "KI-Assistent", "KI-Assistent") \
    X(spAssistantTooltip, "KI-Assistent: Prompt generieren", "KI-Assistent: Prompt generieren") \
    X(spUserHint, "You are a helpful assistant...", "Du bist ein hilfreicher Assistent...") \
    X(spHintsHeader, "Tool Hints (auto-generated)", "Tool-Hinweise (automatisch erzeugt)") \
    X(spClear, "Clear", "Leeren") \
    X(spHintsEmpty, "No Tool Hints loaded", "Keine Tool-Hinweise geladen") \
    X(spMissingTitle, "Missing Tool Hints", "Fehlende Tool-Hinweise") \
    X(spMissingOne, "No skill found for 1 tool:", "Kein Hinweis für 1 Tool gefunden:") \
    X(spMissingMany, "No skills found for %1 tools:", "Keine Hinweise für %1 Werkzeuge gefunden:") \
    X(spMissingWhy, "Skills help the AI understand how to use tools effectively.", "Hinweise helfen der KI, Tools wirkungsvoll zu nutzen.") \
    X(spDismiss, "Dismiss", "Verwerfen") \
    X(spGenerate, "Generate", "Generieren") \
    X(spPreviewTitle, "System Prompt Preview / Edit", "System-Prompt: Vorschau / Bearbeiten") \
    X(spMaximize, "Maximize", "Maximieren") \
    X(spRestore, "Restore", "Wiederherstellen") \
    X(spApplyToPrompt, "Apply to prompt", "In den Prompt übernehmen") \
    X(spTopic, "Topic (e.g. document search...)", "Thema (z.B. Dokumentensuche...)") \
    X(spTaskPrompt, "Task Prompt", "Aufgaben-Prompt") \
    X(spWizardSystemTitle, "System Prompt Assistant", "System-Prompt Assistent") \
    X(spWizardTaskTitle, "Task Prompt Assistant", "Aufgaben-Prompt Assistent") \
    X(spWizardSystemExplanation, "Enter a short topic and click Generate for an AI-generated system prompt.", "Gib ein kurzes Thema ein und klicke auf Generieren für einen KI-generierten System-Prompt.") \
    X(spWizardTaskExplanation, "Enter a short topic and click Generate for an AI-generated task prompt.", "Gib ein kurzes Thema ein und klicke auf Generieren für einen KI-generierten Aufgaben-Prompt.") \
    X(spApply, "Apply", "Übernehmen") \
    X(spGenerationFailed, "Generation failed: %1", "Generierung fehlgeschlagen: %1") \
    X(spSkillChip, "Skill", "Skill") \
    X(spSkillTooltip, "Apply skill", "Skill anwenden") \
    X(spSkillPrefix, "Skill: %1", "Skill: %1") \
    X(spRemoveSkill, "Remove skill", "Skill entfernen") \
    X(spSaveAsSkill, "Save as Skill", "Als Skill speichern") \
    X(spSkillSaved, "Skill \"%1\" saved.", "Skill \"%1\" gespeichert.") \
    X(ptTest, "Testen", "Testen") \
    X(ptTestTooltip, "Prompts testen", "Prompts testen") \
    X(ptTitle, "Prompt Execution Test", "Test der Prompt-Ausführung") \
    X(ptInitializing, "Initializing agent runtime...", "Agenten-Laufzeit wird vorbereitet...") \
    X(ptOpenHtml, "Open HTML in browser", "HTML im Browser öffnen") \
    X(ptCopy, "Copy to clipboard", "In die Zwischenablage kopieren") \
    X(ptCopied, "Copied to clipboard", "In die Zwischenablage kopiert") \
    X(ptHtmlFailed, "Failed to open HTML in browser: %1", "HTML konnte nicht im Browser geöffnet werden: %1") \
    X(fhsTitle, "Function Hints", "Funktionshinweise") \
    X(fhsOptions, "Options", "Optionen") \
    X(fhsRegenerateTitle, "Regenerate non-custom", "Nicht angepasste neu erzeugen") \
    X(fhsRegenerateSubtitle, "Re-generate auto hints, keep custom ones", "Automatische Hinweise neu erzeugen, angepasste behalten") \
    X(fhsRebuildTitle, "Rebuild (scan all tools)", "Neu aufbauen (alle Werkzeuge prüfen)") \
    X(fhsRebuildSubtitle, "Overwrite all  •  or  •  add missing only", "Alle überschreiben  •  oder  •  nur fehlende ergänzen") \
    X(fhsPruneTitle, "Remove orphaned function hints", "Verwaiste Funktionshinweise entfernen") \
    X(fhsPruneSubtitle, "Delete hints for deregistered MCP servers", "Hinweise abgemeldeter MCP-Server löschen") \
    X(fhsGenerating, "Generating function hints…", "Funktionshinweise werden erzeugt…") \
    X(fhsGeneratingCount, "Generating function hints… %1/%2", "Funktionshinweise werden erzeugt… %1/%2") \
    X(fhsLlmTokens, "Max tokens – LLM (full hint)", "Max. Tokens – LLM (voller Hinweis)") \
    X(fhsSlmTokens, "Max tokens – SLM (compact)", "Max. Tokens – SLM (kompakt)") \
    X(fhsFilterHint, "Filter by tool or server…", "Nach Werkzeug oder Server filtern…") \
    X(fhsCountLine, "%1 function hints — enabled hints are injected into system prompts for tasks that use those tools.", "%1 Funktionshinweise — aktivierte Hinweise werden in die System-Prompts der Aufgaben eingefügt, die diese Werkzeuge nutzen.") \
    X(fhsEmpty, "No function hints yet.\nChoose \"Rebuild (scan all tools)\" under Options to generate them.", "Noch keine Funktionshinweise.\nWählen Sie unter Optionen „Neu aufbauen (alle Werkzeuge prüfen)“, um sie zu erzeugen.") \
    X(fhsCustom, "Custom (manually edited)", "Angepasst (von Hand bearbeitet)") \
    X(fhsEdit, "Edit function hint", "Funktionshinweis bearbeiten") \
    X(fhsRegenerate, "Regenerate", "Neu erzeugen") \
    X(fhsRemove, "Remove function hint", "Funktionshinweis entfernen") \
    X(fhsEnabled, "Enabled", "Aktiviert") \
    X(fhsNoOrphans, "No orphaned hints found.", "Keine verwaisten Hinweise gefunden.") \
    X(fhsPruneDialogTitle, "Remove orphaned hints", "Verwaiste Hinweise entfernen") \
    X(fhsPruneDialogText, "Hints for %1 deregistered server(s) will be deleted:", "Hinweise von %1 abgemeldeten Server(n) werden gelöscht:") \
    X(fhsRemoveButton, "Remove", "Entfernen") \
    X(fhsPruned, "Removed %1 hints for %2 deregistered server(s).", "%1 Hinweise von %2 abgemeldeten Server(n) entfernt.") \
    X(fhsDeleteTitle, "Remove hint", "Hinweis entfernen") \
    X(fhsDeleteText, "Delete the hint for \"%1\"?", "Den Hinweis für „%1“ löschen?") \
    X(fhsDelete, "Delete", "Löschen") \
    X(fhsNeedModel, "LLM 1 (Primary Model) must be configured/accepted in Settings to build tool hints.", "LLM 1 (Primärmodell) muss in den Einstellungen eingerichtet und bestätigt sein, um Werkzeug-Hinweise zu erzeugen.") \
    X(fhsInProgress, "Generation in progress — the list will reload automatically when done.", "Erzeugung läuft — die Liste wird danach automatisch neu geladen.") \
    X(fhsAlreadyRunning, "Hint generation is already running — please wait.", "Die Hinweiserzeugung läuft bereits — bitte warten.") \
    X(fhsLocalFailed, "Hint generation failed: %1", "Hinweiserzeugung fehlgeschlagen: %1") \
    X(fhsServerFailed, "Server hint build failed: %1", "Hinweisaufbau auf dem Server fehlgeschlagen: %1") \
    X(fhsServerRegenFailed, "Server regeneration failed: %1", "Neuerzeugung auf dem Server fehlgeschlagen: %1") \
    X(fhsServerStopped, "The task server stopped reporting the build; check it later.", "Der Aufgabenserver meldet den Aufbau nicht mehr; sieh später nach.") \
    X(fhsServerWatchStopped, "Stopped watching; the task server goes on building.", "Beobachtung beendet; der Aufgabenserver baut weiter.") \
    X(fhsFullHint, "Full hint (for large models ≥ 7B)", "Voller Hinweis (für große Modelle ≥ 7B)") \
    X(fhsCompactHint, "Compact hint (for SLM / embedded < 7B)", "Kompakter Hinweis (für SLM / eingebettet < 7B)") \
    X(fhsRebuildDialogTitle, "Rebuild function hints", "Funktionshinweise neu aufbauen") \
    X(fhsRebuildDialogText, "Choose how to rebuild hints for all registered MCP tools.", "Wählen Sie, wie die Hinweise aller registrierten MCP-Werkzeuge neu aufgebaut werden.") \
    X(fhsOverwriteAll, "Overwrite all hints", "Alle Hinweise überschreiben") \
    X(fhsOverwriteAllText, "Delete every hint (including custom ones) and regenerate all from scratch.", "Jeden Hinweis löschen (auch angepasste) und alle von Grund auf neu erzeugen.") \
    X(fhsAddMissing, "Add missing hints only", "Nur fehlende Hinweise ergänzen") \
    X(fhsAddMissingText, "Keep existing hints. Generate only for tools that have no hint yet.", "Vorhandene Hinweise behalten. Nur für Werkzeuge ohne Hinweis erzeugen.") \
    X(fhsBuildingTitle, "Building function hints…", "Funktionshinweise werden aufgebaut…") \
    X(fhsToolCount, "%1 / %2 tools", "%1 / %2 Werkzeuge") \
    X(fhsDiscoveringServer, "Fetching the tool list of %1…", "Werkzeugliste von %1 wird abgerufen…") \
    X(sklTitle, "Skills", "Skills") \
    X(sklSelectTitle, "Select Skill", "Skill auswählen") \
    X(sklGenerateSamples, "Generate Sample Coding Skills", "Beispiel-Coding-Skills erzeugen") \
    X(sklRefresh, "Refresh", "Aktualisieren") \
    X(sklAdd, "Add Skill", "Skill hinzufügen") \
    X(sklImport, "Import Skill", "Skill importieren") \
    X(sklEmptyTitle, "No skills yet", "Noch keine Skills") \
    X(sklEmptyText, "Create, import or generate skills in the AgentSkills format.", "Skills im AgentSkills-Format erstellen, importieren oder erzeugen.") \
    X(sklColName, "Name", "Name") \
    X(sklColDescription, "Description", "Beschreibung") \
    X(sklColTools, "Tools", "Werkzeuge") \
    X(sklColUpdated, "Updated", "Geändert") \
    X(sklToolCount, "%1 tool|%1 tools", "%1 Werkzeug|%1 Werkzeuge") \
    X(sklApply, "Apply skill", "Skill anwenden") \
    X(sklEdit, "Edit", "Bearbeiten") \
    X(sklExport, "Export", "Exportieren") \
    X(sklDelete, "Delete", "Löschen") \
    X(sklDeleteTitle, "Delete Skill", "Skill löschen") \
    X(sklDeleteText, "Delete \"%1\"?", "„%1“ löschen?") \
    X(sklExportTitle, "Export Skill", "Skill exportieren") \
    X(sklExported, "Exported to %1", "Exportiert nach %1") \
    X(sklExportFailed, "Export failed: %1", "Export fehlgeschlagen: %1") \
    X(sklImportFromFile, "Import from File", "Aus Datei importieren") \
    X(sklImportFromUrl, "Import from URL", "Von URL importieren") \
    X(sklGallery, "Skill Gallery", "Skill-Galerie") \
    X(sklUrlHint, "https://example.com/skills/weather/SKILL.md", "https://example.com/skills/weather/SKILL.md") \
    X(sklFetchUrl, "Fetch URL", "URL abrufen") \
    X(sklExamplesHeading, "Gallery", "Galerie") \
    X(sklImported, "Skill \"%1\" imported.", "Skill „%1“ importiert.") \
    X(sklImportFailed, "Import failed: %1", "Import fehlgeschlagen: %1") \
    X(sklWebImportFailed, "Web import failed: %1", "Web-Import fehlgeschlagen: %1") \
    X(sklCouldNotRead, "Could not read file.", "Die Datei konnte nicht gelesen werden.") \
    X(sklFileNotFound, "File not found: %1", "Datei nicht gefunden: %1") \
    X(sklGalleryEmpty, "No downloadable skill content or URL found for the selected item.", "Für den gewählten Eintrag gibt es keinen herunterladbaren Skill-Inhalt und keine URL.") \
    X(sklGalleryPartial, "%1 of %2 skills imported; could not download: %3", "%1 von %2 Skills importiert; nicht heruntergeladen werden konnten: %3") \
    X(sklSamplesExist, "Sample coding skills already exist (skipped duplicates).", "Die Beispiel-Coding-Skills gibt es schon (Duplikate übersprungen).") \
    X(sklSamplesAdded, "Added %1 sample coding skill(s): %2", "%1 Beispiel-Coding-Skill(s) hinzugefügt: %2") \
    X(sklSamplesFailed, "Error generating skills: %1", "Fehler beim Erzeugen der Skills: %1") \
    X(sklImporting, "Importing…", "Wird importiert…") \
    X(sklExDocker, "Docker Manager", "Docker-Verwaltung") \
    X(sklExDockerText, "Manage Docker containers, images, volumes, networks and Compose stacks.", "Docker-Container, Images, Volumes, Netzwerke und Compose-Stacks verwalten.") \
    X(sklExWeather, "Weather Logger Archives", "Archive von Wetterloggern") \
    X(sklExWeatherText, "Parse the archive files of a weather-sensor data logger.", "Die Archivdateien eines Wettersensor-Datenloggers auslesen.") \
    X(sklExMermaid, "Mermaid Diagrams", "Mermaid-Diagramme") \
    X(sklExMermaidText, "Draw concept diagrams and flowcharts with Mermaid.", "Konzeptdiagramme und Flussdiagramme mit Mermaid zeichnen.") \
    X(sklExCharts, "Charts and Visualisations", "Diagramme und Visualisierungen") \
    X(sklExChartsText, "Create statistical charts and data visualisations.", "Statistische Diagramme und Datenvisualisierungen erstellen.") \
    X(sklExDisk, "Cloud Disk Usage", "Speicherbelegung in der Cloud") \
    X(sklExDiskText, "Analyse disk usage over chained cloud operations.", "Die Speicherbelegung über verkettete Cloud-Vorgänge analysieren.") \
    X(skgTitle, "Skill Gallery", "Skill-Galerie") \
    X(skgImportSelected, "Import %1 selected", "%1 ausgewählte importieren") \
    X(skgImportCount, "Import %1", "%1 importieren") \
    X(skgImporting, "Importing...", "Wird importiert...") \
    X(skgEndpoint, "API Endpoint", "API-Endpunkt") \
    X(skgFetch, "Fetch", "Abrufen") \
    X(skgSearchHint, "Search skills...", "Skills suchen...") \
    X(skgClearSearch, "Clear search", "Suche leeren") \
    X(skgSelectAll, "Select all (%1 skills)", "Alle auswählen (%1 Skills)") \
    X(skgRetry, "Retry", "Erneut versuchen") \
    X(skgTapFetch, "Tap Fetch to load skills", "Klicken Sie auf „Abrufen“, um Skills zu laden") \
    X(skgNeedEndpoint, "Enter an API endpoint URL.", "Geben Sie eine API-Endpunkt-URL ein.") \
    X(skgUnnamed, "Skill %1", "Skill %1") \
    X(skwTitle, "Skill Wizard", "Skill-Assistent") \
    X(skwName, "Name *", "Name *") \
    X(skwNameHint, "e.g. Weather Data Analyzer", "z. B. Wetterdaten-Analyse") \
    X(skwGoal, "Your Goal", "Dein Ziel") \
    X(skwGoalHint, "e.g. Getting log file information in a given directory", "z. B. Informationen aus Logdateien in einem bestimmten Ordner gewinnen") \
    X(skwTools, "Tools", "Werkzeuge") \
    X(skwSelected, "%1 selected", "%1 ausgewählt") \
    X(skwSelect, "Select", "Auswählen") \
    X(skwToolbox, "Toolbox", "Toolbox") \
    X(skwGenerate, "Generate Skill from Goal", "Skill aus dem Ziel erzeugen") \
    X(skwGenerating, "Generating...", "Wird erzeugt...") \
    X(skwSkill, "Skill", "Skill") \
    X(skwSkillHint, "AgentSkills formatted skill content...", "Skill-Inhalt im AgentSkills-Format...") \
    X(skwExport, "Export", "Exportieren") \
    X(skwImport, "Import", "Importieren") \
    X(skwApply, "Apply", "Anwenden") \
    X(skwSelectTools, "Select Tools", "Werkzeuge auswählen") \
    X(skwConfirm, "Confirm", "Bestätigen") \
    X(skwToolboxSubtitle, "Time, location, geocoding, calculator", "Zeit, Standort, Geocodierung, Rechner") \
    X(skwBuiltIn, "BUILT-IN TOOLS", "EINGEBAUTE WERKZEUGE") \
    X(skwRemote, "REMOTE MCP SERVERS", "ENTFERNTE MCP-SERVER") \
    X(skwExternal, "EXTERNAL MCP SERVERS", "EXTERNE MCP-SERVER") \
    X(skwNeedName, "Please enter a skill name.", "Bitte gib einen Skill-Namen ein.") \
    X(skwNeedNameExport, "Please enter a skill name before exporting.", "Bitte gib vor dem Export einen Skill-Namen ein.") \
    X(skwEmptyExport, "Skill content is empty. Nothing to export.", "Der Skill-Inhalt ist leer. Es gibt nichts zu exportieren.") \
    X(skwExported, "Skill exported to: %1", "Skill exportiert nach: %1") \
    X(skwImported, "Skill \"%1\" imported successfully.", "Skill „%1“ erfolgreich importiert.") \
    X(skwGenerationFailed, "Generation failed: %1", "Erzeugung fehlgeschlagen: %1") \
    X(skwImportFailed, "Import failed: %1", "Import fehlgeschlagen: %1") \
    X(skwExportFailed, "Export failed: %1", "Export fehlgeschlagen: %1") \
    X(skwImportTitle, "Import Skill (AgentSkills)", "Skill importieren (AgentSkills)") \
    X(skwMcpLabel, "MCP: %1", "MCP: %1") \
    X(skwRemoteMcpName, "Remote MCP (%1)", "Remote-MCP (%1)") \
    X(skwRemoteMcpDescription, "Remote GitHub MCP server", "Entfernter GitHub-MCP-Server") \
    X(skwLabelWeather, "Weather", "Wetter") \
    X(skwLabelGmail, "Gmail", "Gmail") \
    X(skwLabelGoogleCalendar, "Google Calendar", "Google Kalender") \
    X(skwLabelGoogleDrive, "Google Drive", "Google Drive") \
    X(skwLabelOneDrive, "OneDrive", "OneDrive") \
    X(skwLabelImap, "IMAP Email", "IMAP-E-Mail") \
    X(skwLabelTerminal, "Terminal", "Terminal") \
    X(skwLabelLocalShell, "Local Shell", "Lokale Shell") \
    X(skwLabelWebsiteSearch, "Website Search", "Website-Suche") \
    X(skwLabelDocument, "Document Search", "Dokumentsuche") \
    X(skwLabelMermaid, "Mermaid Diagrams", "Mermaid-Diagramme") \
    X(skwLabelChart, "Charts", "Diagramme") \
    X(skwLabelExcel, "Excel", "Excel") \
    X(skwLabelPdf, "PDF", "PDF") \
    X(skwLabelFile, "File System", "Dateisystem") \
    X(skwLabelHomeAssistant, "Home Assistant", "Home Assistant") \
    X(skwLabelTraffic, "Traffic", "Verkehr") \
    X(skwLabelGithub, "GitHub", "GitHub") \
    X(slSshTitle, "Shell Script Library", "Shell-Skriptbibliothek") \
    X(slLoadFailed, "Could not load the library: %1", "Die Bibliothek konnte nicht geladen werden: %1") \
    X(slLoadSampleScripts, "Load sample scripts", "Beispielskripte laden") \
    X(slSshNew, "New script", "Neues Skript") \
    X(slSshEmptyTitle, "No scripts yet.", "Noch keine Skripte.") \
    X(slSshEmptyHint, "Tap + to create a new shell script.", "Klicken Sie auf +, um ein neues Shell-Skript zu erstellen.") \
    X(slSshCreate, "Create Script", "Skript erstellen") \
    X(slEdit, "Edit", "Bearbeiten") \
    X(slDelete, "Delete", "Löschen") \
    X(slSshConfirmTitle, "Delete script?", "Skript löschen?") \
    X(slSshConfirmText, "Delete \"%1\"? This cannot be undone.", "\"%1\" löschen? Dies kann nicht rückgängig gemacht werden.") \
    X(slSshDeleted, "Deleted \"%1\"", "\"%1\" gelöscht") \
    X(slSshSampleAdded, "%1 sample script added.", "%1 Beispielskript hinzugefügt.") \
    X(slSshSamplesAdded, "%1 sample scripts added.", "%1 Beispielskripte hinzugefügt.") \
    X(slAllSampleScriptsExist, "All sample scripts already exist.", "Alle Beispielskripte sind bereits vorhanden.") \
    X(slModeLabel, "Mode: ", "Modus: ") \
    X(slModeLocal, "Local", "Lokal") \
    X(slModeSsh, "SSH", "SSH") \
    X(slLines, "%1 lines", "%1 Zeilen") \
    X(slUpdated, "Updated %1", "Aktualisiert %1") \
    X(slSyncFailed, "Not saved on the task server: %1", "Nicht auf dem Aufgabenserver gespeichert: %1") \
    X(slPyTitle, "Python Tool Library", "Python-Tool-Bibliothek") \
    X(slLoadSampleTools, "Load sample tools", "Beispiel-Tools laden") \
    X(slPyNew, "New Python tool", "Neues Python-Tool") \
    X(slPyEmptyTitle, "No Python tools yet", "Noch keine Python-Tools") \
    X(slPyEmptyHint, "Let the AI generate a Python tool for any task.", "Lass die KI ein Python-Tool für jede beliebige Aufgabe generieren.") \
    X(slPyLoadSamples, "Load samples", "Beispiele laden") \
    X(slPyCreate, "Create Python tool", "Python-Tool erstellen") \
    X(slPyConfirmTitle, "Delete Python tool", "Python-Tool löschen") \
    X(slPyConfirmText, "Delete \"%1\" and its virtual environment from disk?", "\"%1\" und seine virtuelle Umgebung von der Festplatte löschen?") \
    X(slPyDeleted, "Deleted Python tool: %1", "Python-Tool gelöscht: %1") \
    X(slPySampleAdded, "%1 sample Python tool added.", "%1 Beispiel-Python-Tool hinzugefügt.") \
    X(slPySamplesAdded, "%1 sample Python tools added.", "%1 Beispiel-Python-Tools hinzugefügt.") \
    X(slPyAllSamplesExist, "All sample Python tools already exist.", "Alle Beispiel-Python-Tools sind bereits vorhanden.") \
    X(slBadgeDisabled, "Disabled", "Deaktiviert") \
    X(slBadgeNotInit, "Not init", "Nicht initialisiert") \
    X(slJsTitle, "JavaScript Tool Library", "JavaScript-Tool-Bibliothek") \
    X(slJsHintsTip, "Generate function hints for JS tools", "Funktionshinweise für JS-Tools erzeugen") \
    X(slJsNew, "New JS tool", "Neues JS-Tool") \
    X(slJsEmptyTitle, "No JS tools yet", "Noch keine JS-Tools") \
    X(slJsEmptyHint, "Create your first generatedTool-based MCP tool.", "Erstellen Sie Ihr erstes MCP-Tool auf Basis von generatedTool.") \
    X(slJsCreate, "Create JS tool", "JS-Tool erstellen") \
    X(slJsConfirmTitle, "Delete JS tool", "JS-Tool löschen") \
    X(slJsConfirmText, "Delete \"%1\" from your JS tool library?", "„%1“ aus Ihrer JS-Tool-Bibliothek löschen?") \
    X(slJsDeleted, "Deleted JS tool: %1", "JS-Tool gelöscht: %1") \
    X(slJsSampleAdded, "%1 sample JS tool added.", "%1 Beispiel-JS-Tool hinzugefügt.") \
    X(slJsSamplesAdded, "%1 sample JS tools added.", "%1 Beispiel-JS-Tools hinzugefügt.") \
    X(slJsAllSamplesExist, "All sample JS tools already exist.", "Alle Beispiel-JS-Tools sind bereits vorhanden.") \
    X(slJsNoActive, "No active JS tools to generate skills for.", "Keine aktiven JS-Tools, für die Skills erzeugt werden können.") \
    X(slJsHintGenerated, "Generated %1 function hint for JS tools", "%1 Funktionshinweis für JS-Tools erzeugt") \
    X(slJsHintsGenerated, "Generated %1 function hints for JS tools", "%1 Funktionshinweise für JS-Tools erzeugt") \
    X(slPsTitle, "PowerShell Script Library", "PowerShell-Skriptbibliothek") \
    X(slPsLoadSamples, "Load sample scripts", "Beispielskripte laden") \
    X(slPsNew, "New PowerShell Script", "Neues PowerShell-Skript") \
    X(slPsEmptyTitle, "No PowerShell scripts yet", "Noch keine PowerShell-Skripte") \
    X(slPsEmptyHint, "Create your first PowerShell script.", "Erstelle dein erstes PowerShell-Skript.") \
    X(slPsCreate, "Create PowerShell Script", "PowerShell-Skript erstellen") \
    X(slPsConfirmTitle, "Delete PowerShell Script", "PowerShell-Skript löschen") \
    X(slPsConfirmText, "Delete \"%1\"?", "\"%1\" löschen?") \
    X(slPsDeleted, "Deleted: %1", "Gelöscht: %1") \
    X(slPsSamplesAdded, "%1 sample scripts added.", "%1 Beispielskripte hinzugefügt.") \
    X(slLocalTitle, "Local Shell Script Library", "Lokale Shell-Skriptbibliothek") \
    X(slLocalNew, "New local shell script", "Neues lokales Shell-Skript") \
    X(slLocalEmptyTitle, "No local shell scripts yet", "Noch keine lokalen Shell-Skripte") \
    X(slLocalEmptyHint, "Create local bash/sh scripts to run on this machine.", "Erstellen Sie lokale bash/sh-Skripte, die auf diesem Rechner laufen.") \
    X(slLocalCreate, "Create Local Shell Script", "Lokales Shell-Skript erstellen") \
    X(slLocalConfirmTitle, "Delete Local Shell Script", "Lokales Shell-Skript löschen") \
    X(slLocalConfirmText, "Delete \"%1\"?", "\"%1\" löschen?") \
    X(slLocalDeleted, "Deleted: %1", "Gelöscht: %1") \
    X(peNewTitle, "New Python Tool", "Neues Python-Tool") \
    X(peEditTitle, "Edit Python Tool", "Python-Tool bearbeiten") \
    X(peToolName, "Tool Name", "Tool-Name") \
    X(peDescription, "Description", "Beschreibung") \
    X(peEnabled, "Enabled", "Aktiviert") \
    X(peEnabledNote, "Disabled tools are stored but not exposed to the MCP runtime.", "Deaktivierte Tools werden gespeichert, aber der MCP-Laufzeit nicht bereitgestellt.") \
    X(peGenerateWithAi, "Generate with AI", "Mit KI generieren") \
    X(peRequest, "What should this tool do?", "Was soll dieses Tool tun?") \
    X(peRequestHint, "Example: \"Copy all *.log files from /var/log/app to /mnt/shared/logs and return how many were copied.\"", "Beispiel: „Kopieren Sie alle *.log-Dateien von /var/log/app nach /mnt/shared/logs und geben Sie zurück, wie viele kopiert wurden.“") \
    X(peGenerateWith, "Generate with:", "Generieren mit:") \
    X(peLlm1, "LLM 1 (Primary)", "LLM 1 (primär)") \
    X(peLlm2, "LLM 2 (Coding)", "LLM 2 (Programmieren)") \
    X(peGenerate, "Generate", "Generieren") \
    X(peCode, "Python Code (main.py)", "Python-Code (main.py)") \
    X(peRequirements, "requirements.txt", "requirements.txt") \
    X(peRequirementsHint, "Leave empty if only stdlib is needed.\nExample:\nrequests\npyarrow==15.0.0", "Leer lassen, wenn nur die Standardbibliothek (stdlib) benötigt wird.\nBeispiel:\nrequests\npyarrow==15.0.0") \
    X(peInitTitle, "Init virtual environment", "Virtuelle Umgebung initialisieren") \
    X(peInitNote, "Creates .venv and installs requirements.txt. Must run at least once before use.", "Erstellt .venv und installiert requirements.txt. Muss vor der Nutzung mindestens einmal ausgeführt werden.") \
    X(peInitVenv, "Init venv", "venv initialisieren") \
    X(peTestRun, "Test Run", "Testlauf") \
    X(peTestRunNamed, "Test Run: %1", "Testlauf: %1") \
    X(peRunTest, "Run test", "Test ausführen") \
    X(peInsert, "Insert into prompt", "In Prompt einfügen") \
    X(peCreate, "Create Python Tool", "Python-Tool erstellen") \
    X(peNameRequired, "Tool name is required.", "Tool-Name ist erforderlich.") \
    X(peNameTaken, "A Python tool named \"%1\" already exists.", "Ein Python-Tool namens \"%1\" gibt es bereits.") \
    X(peInvalidArgs, "Invalid JSON. Use key=value pairs or a JSON object.", "Ungültiges JSON. Verwenden Sie key=value-Paare oder ein JSON-Objekt.") \
    X(peInitFirst, "Run \"Init venv\" first before testing.", "Führe vor dem Testen zuerst \"venv initialisieren\" aus.") \
    X(peDescribe, "Describe what the Python tool should do.", "Beschreiben Sie, was das Python-Tool tun soll.") \
    X(peLlm1Missing, "LLM 1 (Primary) is not configured. Open LLM Settings or choose LLM 2.", "LLM 1 (primär) ist nicht konfiguriert. Öffnen Sie die LLM-Einstellungen oder wählen Sie LLM 2.") \
    X(peLlm2Missing, "LLM 2 (Coding) is not configured. Open LLM Settings or choose LLM 1.", "LLM 2 (Programmieren) ist nicht konfiguriert. Öffnen Sie die LLM-Einstellungen oder wählen Sie LLM 1.") \
    X(peNonJson, "AI returned non-JSON output. Try again or refine your prompt.", "Die KI hat keine JSON-Ausgabe geliefert. Versuchen Sie es erneut oder verfeinern Sie Ihren Prompt.") \
    X(peGenerationFailed, "Generation failed: ", "Generierung fehlgeschlagen: ") \
    X(peInserted, "Inserted Python tool call hint into prompt.", "Aufrufhinweis für das Python-Tool in den Prompt eingefügt.") \
    X(peVenvReady, "Virtual environment ready.", "Virtuelle Umgebung bereit.") \
    X(peParameters, "Parameters (JSON object or key=value pairs):", "Parameter (JSON-Objekt oder key=value-Paare):") \
    X(peSyncingToServer, "Syncing tool to server…", "Tool wird mit dem Server synchronisiert…") \
    X(peInitOnServer, "Initializing virtual environment on server…", "Virtuelle Umgebung wird auf dem Server initialisiert…") \
    X(peServerVenvReady, "Virtual environment ready on server.", "Virtuelle Umgebung auf dem Server bereit.") \
    X(peServerVenvFailed, "Server venv init failed.", "Initialisierung der venv auf dem Server fehlgeschlagen.") \
    X(peServerVenvFailedPrefix, "Server venv init failed: ", "Initialisierung der venv auf dem Server fehlgeschlagen: ") \
    X(peServerVenvStopped, "Stopped waiting for the task server; it may still finish setting up the environment.", "Warten auf den Aufgabenserver beendet; er kann die Einrichtung der Umgebung trotzdem noch abschließen.") \
    X(peServerTestStopped, "Stopped waiting for the task server; it may still finish the test run.", "Warten auf den Aufgabenserver beendet; er kann den Testlauf trotzdem noch abschließen.") \
    X(jeNewTitle, "New JS Tool", "Neues JS-Tool") \
    X(jeEditTitle, "Edit JS Tool", "JS-Tool bearbeiten") \
    X(jeEnabledNote, "Disabled tools are stored but not exposed to MCP runtime.", "Deaktivierte Tools werden gespeichert, aber der MCP-Laufzeit nicht bereitgestellt.") \
    X(jeRequestHint, "Describe the inputs and the expected output. Example: \"Accept a city name and return its latitude, longitude and country from a geocoding API.\"", "Beschreiben Sie die Eingaben und die erwartete Ausgabe. Beispiel: „Nimm einen Städtenamen entgegen und gib über eine Geocoding-API Breitengrad, Längengrad und Land zurück.“") \
    X(jeImport, "Import .js", ".js importieren") \
    X(jeCode, "JavaScript Code", "JavaScript-Code") \
    X(jeValidate, "Validate", "Validieren") \
    X(jeSandboxTest, "Sandbox Test", "Sandbox-Test") \
    X(jeSandboxTestNamed, "Sandbox Test: %1", "Sandbox-Test: %1") \
    X(jeCreate, "Create JS Tool", "JS-Tool erstellen") \
    X(jeFixValidation, "Fix validation errors before saving.", "Behebe die Validierungsfehler vor dem Speichern.") \
    X(jeInvalidJson, "Invalid JSON in test args.", "Ungültiges JSON in den Testargumenten.") \
    X(jeNotObject, "Test args must be a JSON object.", "Die Testargumente müssen ein JSON-Objekt sein.") \
    X(jeFileEmpty, "Selected file is empty.", "Die ausgewählte Datei ist leer.") \
    X(jeFileUnreadable, "The file %1 cannot be opened.", "Die Datei %1 kann nicht geöffnet werden.") \
    X(jeFileTooLarge, "%1 is larger than %2 MB and was not imported.", "%1 ist größer als %2 MB und wurde nicht importiert.") \
    X(jeDescribe, "Describe what the JS tool should do.", "Beschreiben Sie, was das JS-Tool tun soll.") \
    X(jeGenerationFailed, "JS generation failed: ", "JS-Generierung fehlgeschlagen: ") \
    X(jeInserted, "Inserted JS tool call hint into prompt.", "Aufrufhinweis für das JS-Tool in den Prompt eingefügt.") \
    X(jeValidationFailed, "Validation failed", "Validierung fehlgeschlagen") \
    X(jeValidSandbox, "Valid generatedTool (sandbox checked)", "Gültiges generatedTool (in der Sandbox geprüft)") \
    X(jeValidStatic, "Valid generatedTool (static checks only)", "Gültiges generatedTool (nur statische Prüfungen)") \
    X(jeParameters, "Parameters (JSON object):", "Parameter (JSON-Objekt):") \
    X(jeConsoleLogs, "Console logs:", "Konsolenausgaben:") \
    X(toolRunOutput, "Output:", "Ausgabe:") \
    X(toolRunSucceeded, " — Success", " — Erfolgreich") \
    X(toolRunSucceededIn, " — Success (%1ms)", " — Erfolgreich (%1ms)") \
    X(toolRunFailed, " — Failed", " — Fehlgeschlagen") \
    X(outOutputType, "Output Type", "Ausgabetyp") \
    X(outTypeNone, "None (No output)", "Keine (keine Ausgabe)") \
    X(outTypeEmail, "Email", "E-Mail") \
    X(outTypeFile, "File", "Datei") \
    X(outTypeSftp, "SFTP Upload", "SFTP-Upload") \
    X(outEmailNotification, "Email Notification", "E-Mail-Benachrichtigung") \
    X(outEmailTo, "To (email)", "An (E-Mail)") \
    X(outEmailHint, "name@example.com", "name@example.com") \
    X(outSubject, "Subject", "Betreff") \
    X(outSubjectHint, "Task Result: [task_name]", "Aufgabenergebnis: [task_name]") \
    X(outSendCondition, "Send Condition", "Sendebedingung") \
    X(outAlways, "Always", "Immer") \
    X(outOnSuccess, "On Success", "Bei Erfolg") \
    X(outOnFailure, "On Failure", "Bei Fehler") \
    X(outOnChange, "On Result Change", "Bei Ergebnisänderung") \
    X(outConditional, "Conditional (LLM)", "Bedingt (LLM)") \
    X(outConditionExpression, "Condition expression", "Bedingungsausdruck") \
    X(outConditionHint, "e.g. output is TRUE or temperature > 10", "z. B. Ausgabe ist TRUE oder Temperatur > 10") \
    X(outOutputDirectory, "Output Directory", "Ausgabeverzeichnis") \
    X(outOutputDirectoryHint, "Choose where generated files should be saved", "Wähle, wo erzeugte Dateien gespeichert werden") \
    X(outChooseFolder, "Choose the output folder", "Ausgabeordner wählen") \
    X(outPickerNote, "Directory picker availability depends on platform permissions.", "Die Verzeichnisauswahl hängt von Plattformberechtigungen ab.") \
    X(outFilePattern, "File Name Pattern", "Dateinamenmuster") \
    X(outUseConfiguredSsh, "Use configured SSH server", "Konfigurierten SSH-Server verwenden") \
    X(outSftpHost, "SFTP Host", "SFTP-Host") \
    X(outSftpHostHint, "sftp.example.com", "sftp.example.com") \
    X(outPort, "Port", "Port") \
    X(outUsername, "Username", "Benutzername") \
    X(outPassword, "Password", "Passwort") \
    X(outClearKey, "Clear private key", "Privaten Schlüssel entfernen") \
    X(outRemotePath, "Default Folder (Remote Path)", "Standardordner (Remotepfad)") \
    X(outRemotePathHint, "e.g. /uploads/norbrel", "z. B. /uploads/norbrel") \
    X(outTestConnection, "Test connection", "Verbindung testen") \
    X(outCancelTest, "Cancel test", "Test abbrechen") \
    X(outNotifyAfterUpload, "Send notification e-mail after upload", "Benachrichtigungs-E-Mail nach Upload senden") \
    X(outNotifyAddress, "Notification e-mail address", "Benachrichtigungs-E-Mail-Adresse") \
    X(outBody, "Body (leave blank for default template)", "Text (leer lassen für Standardvorlage)") \
    X(outBodyHint, "Leave blank for auto-generated text", "Leer lassen für automatischen Text") \
    X(outGeneratedFiles, "Generated Files", "Erzeugte Dateien") \
    X(outAddExecutionLog, "Add execution log to output", "Ausführungsprotokoll zur Ausgabe hinzufügen") \
    X(outZipOutputFiles, "Zip output files", "Ausgabedateien zippen") \
    X(outSlack, "Slack", "Slack") \
    X(outSlackConfigured, "Uses globally configured Slack credentials.", "Verwendet die global konfigurierten Slack-Zugangsdaten.") \
    X(outSlackMissing, "Configure Slack first in Data Sources settings.", "Richten Sie Slack zuerst in den Datenquellen-Einstellungen ein.") \
    X(outSendToSlack, "Send to Slack", "An Slack senden") \
    X(outChannelCondition, "Send condition", "Sendebedingung") \
    X(outOnSuccessOnly, "On success only", "Nur bei Erfolg") \
    X(outOnErrorOnly, "On error only", "Nur bei Fehler") \
    X(outOverrideChannel, "Override channel (optional)", "Kanal überschreiben (optional)") \
    X(outChannelHelp, "Leave blank to use the global default from Data Sources.", "Leer lassen, um den globalen Standard aus den Datenquellen zu verwenden.") \
    X(outChannelHint, "#channel  ·  C0… (channel ID)  ·  U0… (your Member ID = DM to yourself)", "#kanal  ·  C0… (Kanal-ID)  ·  U0… (Ihre Mitglieds-ID = DM an sich selbst)") \
    X(outSlackAttach, "Include output files as attachments", "Ausgabedateien als Anhänge mitsenden") \
    X(outSlackAttachSubtitle, "Requires bot token in Data Sources", "Erfordert ein Bot-Token in den Datenquellen") \
    X(outWhatsApp, "WhatsApp", "WhatsApp") \
    X(outWhatsAppConfigured, "Uses globally configured WhatsApp Business credentials.", "Verwendet die global konfigurierten WhatsApp-Business-Zugangsdaten.") \
    X(outWhatsAppMissing, "Configure WhatsApp first in Data Sources settings.", "Richten Sie WhatsApp zuerst in den Datenquellen-Einstellungen ein.") \
    X(outSendToWhatsApp, "Send to WhatsApp", "An WhatsApp senden") \
    X(outOverrideRecipient, "Override recipient number (optional)", "Empfängernummer überschreiben (optional)") \
    X(outRecipientHint, "+43… — leave blank for global default", "+43… — leer lassen für den globalen Standard") \
    X(outFieldRequired, "This field is required", "Dieses Feld ist erforderlich") \
    X(outInvalidEmail, "Enter a valid email address", "Gib eine gültige E-Mail-Adresse ein") \
    X(outConditionRequired, "Condition expression is required.", "Ein Bedingungsausdruck ist erforderlich.") \
    X(outNotAKey, "Not a private key (PEM or OpenSSH form).", "Kein privater Schlüssel (PEM- oder OpenSSH-Form).") \
    X(outSftpNeedsHost, "SFTP test failed: host and username are required.", "SFTP-Test fehlgeschlagen: Host und Benutzername sind erforderlich.") \
    X(outSftpOtherHost, "SFTP test failed: %1 is not the global SSH host; enter its password or key.", "SFTP-Test fehlgeschlagen: %1 ist nicht der globale SSH-Host; gib sein Passwort oder seinen Schlüssel ein.") \
    X(outSftpTesting, "Testing SFTP connection...", "SFTP-Verbindung wird getestet...") \
    X(outSftpSucceeded, "SFTP connection successful.", "SFTP-Verbindung erfolgreich.") \
    X(outSftpFailed, "SFTP connection failed: ", "SFTP-Verbindung fehlgeschlagen: ") \
    X(outSshNeedsHost, "SSH test failed: host and username are required.", "SSH-Test fehlgeschlagen: Host und Benutzername sind erforderlich.") \
    X(outSshOtherHost, "SSH test failed: %1 is not the global SSH host; enter its password or key.", "SSH-Test fehlgeschlagen: %1 ist nicht der globale SSH-Host; gib sein Passwort oder seinen Schlüssel ein.") \
    X(outSshTesting, "Testing SSH connection...", "SSH-Verbindung wird getestet...") \
    X(outSshSucceeded, "SSH connection successful.", "SSH-Verbindung erfolgreich.") \
    X(outSshFailed, "SSH connection failed: ", "SSH-Verbindung fehlgeschlagen: ") \
    X(tneTypeEmail, "Email notification", "E-Mail-Benachrichtigung") \
    X(tneTypeFile, "Save to local folder", "In lokalem Ordner speichern") \
    X(tneTypeSftp, "Upload to SFTP server", "Auf SFTP-Server hochladen") \
    X(tneConditionExpression, "Condition Expression", "Bedingungsausdruck") \
    X(tnePick, "Pick", "Auswählen") \
    X(tneChooseDirectory, "Choose directory", "Verzeichnis wählen") \
    X(tneSftpConfig, "SFTP Output Config", "SFTP-Ausgabekonfiguration") \
    X(tneUseGlobal, "Use global SSH/SFTP server credentials", "Globale SSH/SFTP-Server-Zugangsdaten verwenden") \
    X(tneSftpPort, "SFTP Port", "SFTP-Port") \
    X(tneSftpUsername, "SFTP Username", "SFTP-Benutzername") \
    X(tneSftpPassword, "SFTP Password", "SFTP-Passwort") \
    X(tneSftpRemotePath, "SFTP Remote Path", "SFTP-Remotepfad") \
    X(tneAdditional, "Additional Channels & Settings", "Weitere Kanäle & Einstellungen") \
    X(tneNotifySlack, "Notify via Slack", "Über Slack benachrichtigen") \
    X(tneSlackChannel, "Override Slack Channel (e.g. #general)", "Slack-Kanal überschreiben (z. B. #general)") \
    X(tneAttachLog, "Attach execution log files", "Ausführungsprotokolle anhängen") \
    X(tneNotifyWhatsApp, "Notify via WhatsApp", "Über WhatsApp benachrichtigen") \
    X(tneWhatsAppRecipient, "Override WhatsApp Recipient (e.g. 43664...)", "WhatsApp-Empfänger überschreiben (z. B. 43664...)") \
    X(sshoConnectionOverride, "Connection Override", "Verbindung überschreiben") \
    X(sshoLeaveEmpty, "Leave fields empty to use global SSH settings.", "Felder leer lassen, um die globalen SSH-Einstellungen zu verwenden.") \
    X(sshoHost, "Host / IP", "Host / IP") \
    X(sshoGlobal, "Global: %1", "Global: %1") \
    X(sshoNotSet, "not set", "nicht gesetzt") \
    X(sshoHostExample, "192.168.1.10", "192.168.1.10") \
    X(sshoUsername, "Username", "Benutzername") \
    X(sshoPassword, "Password", "Passwort") \
    X(sshoNotSetGlobally, "not set globally", "nicht global gesetzt") \
    X(sshoGlobalKeySet, "(global key set)", "(globaler Schlüssel gesetzt)") \
    X(sshoClearKey, "Clear private key override", "Überschriebenen privaten Schlüssel entfernen") \
    X(outFilePatternHint, "task_result_{date}.txt", "task_result_{date}.txt") \
    X(outCustomKeyLoaded, "(custom key loaded)", "(eigener Schlüssel geladen)") \
    X(sshoUserHint, "root", "root") \
    X(sshoPasswordSet, "••••••", "••••••") \
    X(etSearchServers, "Search MCP servers", "MCP-Server suchen") \
    X(etInfoCard, "Configure remote MCP servers accessible over HTTPS/SSE. Add any server that exposes an MCP endpoint — no local installation needed.", "Konfigurieren Sie Remote-MCP-Server, die über HTTPS/SSE erreichbar sind. Fügen Sie jeden Server hinzu, der einen MCP-Endpunkt anbietet — keine lokale Installation nötig.") \
    X(etCatalogSource, "MCP Catalog Source", "MCP-Katalogquelle") \
    X(etPulseMcp, "PulseMCP", "PulseMCP") \
    X(etSmithery, "Smithery", "Smithery") \
    X(etCustom, "Custom", "Eigene") \
    X(etSourcePulse, "Browse remote MCP servers from %1 (primary)", "Remote-MCP-Server von %1 durchsuchen (primär)") \
    X(etSourceSmithery, "Browse remote MCP servers from %1 (fallback)", "Remote-MCP-Server von %1 durchsuchen (Ersatz)") \
    X(etSourceCustom, "Enter a custom catalog API URL below", "Geben Sie unten eine eigene Katalog-API-URL ein") \
    X(etCatalogUrl, "Catalog URL", "Katalog-URL") \
    X(etSaveUrl, "Save URL", "URL speichern") \
    X(etApiKeyOptional, "API Key (optional)", "API-Schlüssel (optional)") \
    X(etSmitheryKeyNote, "Applied automatically to every %1 endpoint that has no per-server key.", "Wird automatisch für jeden %1-Endpunkt ohne eigenen Schlüssel verwendet.") \
    X(etSaveApiKey, "Save API Key", "API-Schlüssel speichern") \
    X(etKeySaved, "Smithery API key saved", "Smithery-API-Schlüssel gespeichert") \
    X(etAddCustomServer, "Add custom MCP server", "Eigenen MCP-Server hinzufügen") \
    X(etName, "Name", "Name") \
    X(etNameHint, "My MCP Server", "Mein MCP-Server") \
    X(etServerUrl, "Server URL *", "Server-URL *") \
    X(etMcpEndpoint, "MCP Endpoint", "MCP-Endpunkt") \
    X(etEndpointLine, "JSON-RPC endpoint path", "Pfad des JSON-RPC-Endpunkts") \
    X(etBearerHint, "Used as Bearer token", "Wird als Bearer-Token verwendet") \
    X(etApiKeyNote, "For Smithery servers, use your Smithery API key (smithery.ai → Settings → API Keys). It is sent as Authorization: Bearer with every request.", "Für Smithery-Server Ihren Smithery-API-Schlüssel verwenden (smithery.ai → Settings → API Keys). Er wird bei jeder Anfrage als Authorization: Bearer gesendet.") \
    X(etApiPasswordOptional, "API Password (optional)", "API-Passwort (optional)") \
    X(etPasswordHint, "Optional auth fallback", "Optionale Ersatz-Anmeldung") \
    X(etTest, "Test", "Testen") \
    X(etAdd, "Add", "Hinzufügen") \
    X(etSelectedServers, "Selected MCP Servers", "Ausgewählte MCP-Server") \
    X(etSelectedSuffix, " selected", " ausgewählt") \
    X(etNoServers, "No remote MCP servers configured yet. Enter a server URL in the form above and click Add.", "Noch keine Remote-MCP-Server konfiguriert. Geben Sie oben im Formular eine Server-URL ein und klicken Sie auf „Hinzufügen“.") \
    X(etStatusTooltip, "Status: ", "Status: ") \
    X(etStatusOnline, "Online", "Online") \
    X(etStatusOffline, "Offline", "Offline") \
    X(etStatusUnknown, "Unknown", "Unbekannt") \
    X(etCloudMcp, "Cloud MCP · ", "Cloud-MCP · ") \
    X(etKeyConfigured, "API key configured", "API-Schlüssel konfiguriert") \
    X(etKeyMissing, "API key missing", "API-Schlüssel fehlt") \
    X(etKeyNotNeeded, "No API key needed", "Kein API-Schlüssel nötig") \
    X(etDiscoverTools, "Discover tools", "Tools entdecken") \
    X(etGenerateViewHints, "Generate & view Tool Hints", "Tool-Hinweise erzeugen und ansehen") \
    X(etEditServer, "Edit MCP Server", "MCP-Server bearbeiten") \
    X(etRemoveServer, "Remove server", "Server entfernen") \
    X(etRemoveTitle, "Remove this server?", "Diesen Server entfernen?") \
    X(etRemoveText, "%1 and its stored key and password will be removed from the selected servers.", "%1 wird mit seinem gespeicherten Schlüssel und Passwort aus den ausgewählten Servern entfernt.") \
    X(etRemove, "Remove", "Entfernen") \
    X(etSave, "Save", "Speichern") \
    X(etUrlRequired, "URL is required", "URL ist erforderlich") \
    X(etServerAdded, "Custom MCP server added", "Eigener MCP-Server hinzugefügt") \
    X(etAddFailed, "Failed to add custom server: ", "Eigener Server konnte nicht hinzugefügt werden: ") \
    X(etUrlRequiredForTest, "Server URL is required for test.", "Für den Test ist eine Server-URL erforderlich.") \
    X(etTestFailed, "MCP test failed: ", "MCP-Test fehlgeschlagen: ") \
    X(etTestCancelled, "Test cancelled.", "Test abgebrochen.") \
    X(etTesting, "Testing ", "Teste ") \
    X(etTestSuccessful, "MCP server test successful. ", "MCP-Servertest erfolgreich. ") \
    X(etCredentialsRefused, "Server reachable, but it refused the credentials (HTTP %1)", "Server erreichbar, aber er hat die Zugangsdaten abgelehnt (HTTP %1)") \
    X(etUrlSaved, "Catalog URL saved", "Katalog-URL gespeichert") \
    X(etUrlSaveFailed, "Failed to save URL: ", "URL konnte nicht gespeichert werden: ") \
    X(etLoadFailed, "Could not read the remote server settings: ", "Die Einstellungen der Remote-Server konnten nicht gelesen werden: ") \
    X(etExportForTraining, "Export for training", "Für das Training exportieren") \
    X(etGenerateHints, "Generate Tool Hints", "Tool-Hinweise erzeugen") \
    X(etRefreshTools, "Refresh tools", "Tools aktualisieren") \
    X(etAvailableTools, "Available tools (%1)", "Verfügbare Tools (%1)") \
    X(etNoTools, "No tools reported by this MCP server.", "Dieser MCP-Server meldet keine Tools.") \
    X(etNoDescription, "No description", "Keine Beschreibung") \
    X(etDescriptionLabel, "Description:", "Beschreibung:") \
    X(etInputSchema, "Input Schema:", "Eingabeschema:") \
    X(etCopyJson, "Copy JSON", "JSON kopieren") \
    X(etSchemaCopied, "Schema copied to clipboard", "Schema in die Zwischenablage kopiert") \
    X(etFunctionHint, "Function Hint:", "Funktionshinweis:") \
    X(etLoadToolsFailed, "Failed to load tools: ", "Tools konnten nicht geladen werden: ") \
    X(etLoadCancelled, "Loading the tools was cancelled.", "Das Laden der Tools wurde abgebrochen.") \
    X(etSmitheryKeyNeeded, "\n\nSmithery servers require an API key. Add yours in Settings → External MCP Servers (Smithery API Key field).", "\n\nSmithery-Server benötigen einen API-Schlüssel. Tragen Sie Ihren unter Einstellungen → Externe MCP-Server ein (Feld Smithery-API-Schlüssel).") \
    X(etGeneratedHint, "Generated %1 function hint", "%1 Funktionshinweis erzeugt") \
    X(etGeneratedHints, "Generated %1 function hints", "%1 Funktionshinweise erzeugt") \
    X(etHintsFailed, "Function hint generation failed: ", "Erzeugen der Funktionshinweise fehlgeschlagen: ") \
    X(etNoParameters, "This tool takes no parameters.", "Dieses Tool hat keine Parameter.") \
    X(etResultLabel, "Result:", "Ergebnis:") \
    X(etErrorLabel, "Error:", "Fehler:") \
    X(etClose, "Close", "Schließen") \
    X(etCall, "Call", "Aufrufen") \
    X(etCalling, "Calling…", "Wird aufgerufen…") \
    X(etCallCancelled, "The call was cancelled.", "Der Aufruf wurde abgebrochen.") \
    X(etRequired, "Required", "Erforderlich") \
    X(etNotWholeNumber, "Not a whole number", "Keine ganze Zahl") \
    X(etNotNumber, "Not a number", "Keine Zahl") \
    X(etNotBoolean, "Choose true or false", "Wählen Sie true oder false") \
    X(etNotArray, "Not a JSON array", "Kein JSON-Array") \
    X(etNotObject, "Not a JSON object", "Kein JSON-Objekt") \
    X(etJsonParseError, "JSON parse error: ", "JSON-Fehler: ") \
    X(etServerError, "Server error: ", "Serverfehler: ") \
    X(etInsecureRedirect, "Redirect to an insecure address refused", "Weiterleitung an eine unsichere Adresse abgelehnt") \
    X(etCatalogTitle, "MCP Server List", "MCP-Serverliste") \
    X(etRefresh, "Refresh", "Aktualisieren") \
    X(etSearchHint, "Search servers...", "Server suchen...") \
    X(etBannerRegistry, "Showing live remote-hosted servers from the Official MCP Registry (%1). Some require an API key — tap the 🔗 icon to visit the server page.", "Live-Server aus der offiziellen MCP-Registry (%1), die entfernt gehostet werden. Manche benötigen einen API-Schlüssel — klicken Sie auf das 🔗-Symbol, um die Serverseite zu öffnen.") \
    X(etBannerRegistryNarrow, "Showing remote-only MCP servers from the Official MCP Registry (%1). Some require an API key — tap the 🔗 icon to visit the server page.", "Nur entfernte MCP-Server aus der offiziellen MCP-Registry (%1). Manche benötigen einen API-Schlüssel — klicken Sie auf das 🔗-Symbol, um die Serverseite zu öffnen.") \
    X(etBannerSmithery, "Showing live remote-hosted servers from %1. Some require an API key — tap the 🔗 icon to visit the server page.", "Live-Server von %1, die entfernt gehostet werden. Manche benötigen einen API-Schlüssel — klicken Sie auf das 🔗-Symbol, um die Serverseite zu öffnen.") \
    X(etOpenPulsePage, "Open PulseMCP page", "PulseMCP-Seite öffnen") \
    X(etOpenSmitheryPage, "Open Smithery page", "Smithery-Seite öffnen") \
    X(etCatalogOnline, "Catalog status: Online", "Katalogstatus: Online") \
    X(etCatalogOffline, "Catalog status: Offline", "Katalogstatus: Offline") \
    X(etCatalogUnknown, "Catalog status: Unknown", "Katalogstatus: Unbekannt") \
    X(etUseSelected, "Use selected servers", "Ausgewählte Server verwenden") \
    X(etSaveSelectionFailed, "Could not save the selection: ", "Die Auswahl konnte nicht gespeichert werden: ") \
    X(etDiscoverTitle, "Discover: ", "Erkunden: ") \
    X(etConnectingTo, "Connecting to %1...", "Verbindung zu %1 wird hergestellt...") \
    X(etDiscovering, "Discovering tools, prompts & resources", "Tools, Prompts und Ressourcen werden erkundet") \
    X(etTools, "Tools", "Werkzeuge") \
    X(etPrompts, "Prompts", "Prompts") \
    X(etResources, "Resources", "Ressourcen") \
    X(etNoneFound, "None found", "Nichts gefunden") \
    X(etApply, "Apply", "Übernehmen") \
    X(etRetry, "Retry", "Erneut versuchen") \
    X(etNothingDiscovered, "No tools, prompts, or resources discovered.\nThe server may require authentication or use a different protocol.", "Keine Tools, Prompts oder Ressourcen gefunden.\nDer Server verlangt vielleicht eine Anmeldung oder spricht ein anderes Protokoll.") \
    X(etDiscoveryFailed, "Discovery failed: ", "Erkundung fehlgeschlagen: ") \
    X(etDescriptionHeading, "Description", "Beschreibung") \
    X(etParameters, "Parameters", "Parameter") \
    X(etReturnType, "Return Type", "Rückgabetyp") \
    X(etRawJson, "Raw JSON", "Raw JSON") \
    X(etColumnName, "Name", "Name") \
    X(etColumnType, "Type", "Typ") \
    X(etColumnDescription, "Description", "Beschreibung") \
    X(atcPermTitle, "Tool Permissions (Human-in-the-Loop)", "Tool-Berechtigungen (Human-in-the-Loop)") \
    X(atcPermExplain, "When auto-approval is disabled, Norbrel prompts you with interactive Accept / Denied buttons:", "Wenn die automatische Genehmigung deaktiviert ist, fordert Norbrel Sie mit interaktiven Genehmigen / Ablehnen-Schaltflächen auf:") \
    X(atcPermRead, "Auto-Approve Read Tools (view_file, grep, list_dir)", "Lese-Tools automatisch genehmigen (view_file, grep, list_dir)") \
    X(atcPermWrite, "Auto-Approve Write Tools (create file, edit code)", "Schreib-Tools automatisch genehmigen (Datei erstellen, Code bearbeiten)") \
    X(atcPermExecute, "Auto-Approve Execution Tools (terminal commands)", "Ausführungs-Tools automatisch genehmigen (Terminalbefehle)") \
    X(atcPermNetwork, "Auto-Approve Network Tools (web search, URL fetch)", "Netzwerk-Tools automatisch genehmigen (Websuche, URL-Abruf)") \
    X(atcPermNetworkInfo, "Allows tools to send data to the internet without asking.", "Erlaubt Tools, ohne Nachfrage Daten ins Internet zu senden.") \
    X(atcSessionTitle, "Session & Auto-Save (Coding Mode)", "Sitzung & automatisches Speichern (Coding-Modus)") \
    X(atcSessionInfo, "Persist conversation sessions as structured JSON, allow continuation across restarts, and manage session rotation.", "Unterhaltungssitzungen als strukturiertes JSON speichern, nach Neustarts fortsetzen und die Sitzungsrotation verwalten.") \
    X(atcAutoSave, "Auto-save sessions to JSON", "Sitzungen automatisch als JSON speichern") \
    X(atcAutoSaveInfo, "Automatically writes active chat and tool transcript on every completed turn", "Schreibt den aktiven Chat und das Tool-Protokoll nach jeder abgeschlossenen Runde automatisch") \
    X(atcPromptContinue, "Prompt to continue last session on startup", "Beim Start fragen, ob die letzte Sitzung fortgesetzt werden soll") \
    X(atcPromptContinueInfo, "Asks if you want to restore previous context when opening coding mode", "Fragt beim Öffnen des Coding-Modus, ob Sie den vorherigen Kontext wiederherstellen möchten") \
    X(atcAutoSaveDir, "Auto-Save Directory:", "Verzeichnis für automatisches Speichern:") \
    X(atcDefaultSuffix, " (Default)", " (Standard)") \
    X(atcBrowse, "Browse...", "Durchsuchen...") \
    X(atcResetDir, "Reset to default folder", "Auf Standardordner zurücksetzen") \
    X(atcPickDirTitle, "Select Auto-Save Directory", "Verzeichnis für automatisches Speichern auswählen") \
    X(atcSubTitle, "Specialized Sub-Agents", "Spezialisierte Sub-Agenten") \
    X(atcSubTitleLoading, "Specialized Sub-Agents (...)", "Spezialisierte Sub-Agenten (...)") \
    X(atcSubTitleCount, "Specialized Sub-Agents (%1)", "Spezialisierte Sub-Agenten (%1)") \
    X(atcSubAvailable, "Subagents available for DelegateTaskTool:", "Sub-Agenten, an die Aufgaben delegiert werden können:") \
    X(atcGenerateSamples, "Generate Sample Subagents", "Beispiel-Sub-Agenten erzeugen") \
    X(atcAddSubagent, "Add Subagent", "Sub-Agent hinzufügen") \
    X(atcSubLoadFailed, "Failed to load subagents: ", "Sub-Agenten konnten nicht geladen werden: ") \
    X(atcSubEntry, "Model: %1 • Max Turns: %2", "Modell: %1 • Max. Runden: %2") \
    X(atcEditSubagent, "Edit Subagent", "Sub-Agent bearbeiten") \
    X(atcDeleteSubagent, "Delete Subagent", "Sub-Agent löschen") \
    X(atcDeleteTitle, "Delete subagent \"%1\"?", "Sub-Agent \"%1\" löschen?") \
    X(atcDeleteText, "This action will remove the subagent from the database.", "Dadurch wird der Sub-Agent aus der Datenbank entfernt.") \
    X(atcDelete, "Delete", "Löschen") \
    X(atcCancel, "Cancel", "Abbrechen") \
    X(atcSamplesExist, "All sample sub-agents already exist in database.", "Alle Beispiel-Sub-Agenten sind bereits in der Datenbank vorhanden.") \
    X(atcSamplesGenerated, "Generated %1 sample sub-agents.", "%1 Beispiel-Sub-Agenten erzeugt.") \
    X(atcEmptyTitle, "No Specialized Sub-Agents Configured", "Keine spezialisierten Sub-Agenten konfiguriert") \
    X(atcEmptyText, "Click below to generate sample subagents for automated unit testing (unit_tester), git repository audits (git_auditor), technical web research (web_researcher), codebase exploration (code_scout), and embedded firmware (c_analyzer).", "Klicken Sie unten, um Beispiel-Sub-Agenten für automatisierte Unit-Tests (unit_tester), Git-Repository-Audits (git_auditor), technische Webrecherche (web_researcher), Codebasis-Erkundung (code_scout) und Embedded-Firmware (c_analyzer) zu erzeugen.") \
    X(atcEmptyTitleCompact, "No Web Search Sub-Agent Configured", "Kein Websuche-Sub-Agent konfiguriert") \
    X(atcEmptyTextCompact, "Generate the Web Search subagent (web_search) for autonomous online queries.", "Erzeuge den Websuche-Sub-Agenten (web_search) für selbstständige Online-Abfragen.") \
    X(atcGenerateWebSearch, "Generate Web Search Subagent", "Websuche-Sub-Agent erzeugen") \
    X(atcSubFailed, "Sub-agent store failed: ", "Speichern des Sub-Agenten fehlgeschlagen: ") \
    X(atcEditTitle, "Edit Sub-Agent: %1", "Sub-Agent bearbeiten: %1") \
    X(atcAddTitle, "Add Subagent Role", "Sub-Agent-Rolle hinzufügen") \
    X(atcTemplate, "Choose Template / Inbuilt Sub-Agent", "Vorlage / integrierten Sub-Agenten wählen") \
    X(atcCustomTemplate, "Custom Sub-Agent", "Benutzerdefinierter Sub-Agent") \
    X(atcKey, "Subagent Key (Identifier)", "Sub-Agent-Schlüssel (Bezeichner)") \
    X(atcKeyHint, "e.g. unit_tester, git_auditor", "z. B. unit_tester, git_auditor") \
    X(atcDisplayName, "Display Name", "Anzeigename") \
    X(atcDisplayNameHint, "e.g. Automated Unit Test Specialist", "z. B. Spezialist für automatisierte Unit-Tests") \
    X(atcAssignee, "Assignee (LLM Profile)", "Zuständig (LLM-Profil)") \
    X(atcAssigneeDefault, "Default (Active Model)", "Standard (aktives Modell)") \
    X(atcAssigneeCustom, "Custom Model Identifier...", "Benutzerdefinierte Modellkennung...") \
    X(atcCustomModel, "Custom Model Name", "Benutzerdefinierter Modellname") \
    X(atcCustomModelHint, "e.g. gemma-4-31b-it, deepseek-coder", "z. B. gemma-4-31b-it, deepseek-coder") \
    X(atcMaxTurns, "Max Turns", "Max. Runden") \
    X(atcDescription, "Description", "Beschreibung") \
    X(atcDescriptionHint, "Brief summary of what this subagent specializes in", "Kurze Zusammenfassung, worauf sich dieser Sub-Agent spezialisiert") \
    X(atcSystemPrompt, "System Prompt / Persona", "System-Prompt / Persona") \
    X(atcSystemPromptHint, "Specialized instructions and constraints for this sub-agent...", "Spezielle Anweisungen und Einschränkungen für diesen Sub-Agenten...") \
    X(atcAllowedTools, "Allowed Tools (Whitelist):", "Erlaubte Tools (Whitelist):") \
    X(atcSaveSubagent, "Save Subagent", "Sub-Agent speichern") \
    X(atcSave, "Save", "Speichern") \
    X(atcAdd, "Add", "Hinzufügen") \
    X(atcWebTitle, "Indexed Websites / Seed URLs", "Indexierte Websites / Start-URLs") \
    X(atcSite, "%1 site", "%1 Website") \
    X(atcSites, "%1 sites", "%1 Websites") \
    X(atcWebInfo, "Seed website URLs and documentation portals crawled into DuckDB for vector/keyword search.", "Start-URLs von Websites und Dokumentationsportalen, die für die Vektor-/Stichwortsuche in DuckDB gecrawlt werden.") \
    X(atcLastCrawled, "Last crawled: ", "Zuletzt gecrawlt: ") \
    X(atcNoWebsites, "No websites configured. Add URLs below to crawl and index web pages.", "Keine Websites konfiguriert. Fügen Sie unten URLs hinzu, um Webseiten zu crawlen und zu indexieren.") \
    X(atcWebsiteUrl, "Website URL", "Website-URL") \
    X(atcWebsiteUrlHint, "https://docs.example.com/guide", "https://docs.example.com/guide") \
    X(atcAddUrl, "Add URL", "URL hinzufügen") \
    X(atcMaxPages, "Max pages to be indexed", "Max. zu indexierende Seiten") \
    X(atcMaxPagesInfo, "Max pages crawled per website (1 - 1000)", "Max. gecrawlte Seiten pro Website (1 - 1000)") \
    X(atcMaxPagesReset, "Reset to default (100)", "Auf Standard zurücksetzen (100)") \
    X(atcDecrease, "Decrease by 25", "Um 25 verringern") \
    X(atcIncrease, "Increase by 25", "Um 25 erhöhen") \
    X(atcCrawlNow, "Crawl & Index Websites Now", "Websites jetzt crawlen & indexieren") \
    X(atcNeedUrl, "Please add at least one website URL before crawling.", "Bitte füge vor dem Crawlen mindestens eine Website-URL hinzu.") \
    X(atcCrawlError, "Crawl error: ", "Crawl-Fehler: ") \
    X(atcCrawlFailed, "Web-crawl failed: ", "Web-Crawl fehlgeschlagen: ") \
    X(atcDiscovering, "Discovering & crawling web pages...", "Webseiten werden ermittelt & gecrawlt...") \
    X(atcCrawling, "Crawling %1 / %2: %3", "Crawle %1 / %2: %3") \
    X(atcStop, "Stop", "Stopp") \
    X(atcCrawled, "✔ Successfully crawled & indexed %1 web page(s) (max %2 per site).", "✔ %1 Webseite(n) erfolgreich gecrawlt & indexiert (max. %2 pro Website).") \
    X(atcCrawlStopped, "Crawl stopped after %1 page(s).", "Crawlen nach %1 Seite(n) gestoppt.") \
    X(atcNeverIndexed, "Never indexed", "Nie indexiert") \
    X(atcDocTitle, "Indexed Document Folders", "Indexierte Dokumentordner") \
    X(atcFolder, "%1 folder", "%1 Ordner") \
    X(atcFolders, "%1 folders", "%1 Ordner") \
    X(atcDocInfo, "Local folders scanned for PDF, Markdown, DOCX, XLSX, TXT, and CSV documents.", "Lokale Ordner, die nach PDF-, Markdown-, DOCX-, XLSX-, TXT- und CSV-Dokumenten durchsucht werden.") \
    X(atcLastIndexed, "Last indexed: ", "Zuletzt indexiert: ") \
    X(atcNoFolders, "No folders configured. Add folders below to index documents for search.", "Keine Ordner konfiguriert. Fügen Sie unten Ordner hinzu, um Dokumente für die Suche zu indexieren.") \
    X(atcBrowseFolder, "Browse Folder...", "Ordner durchsuchen...") \
    X(atcAddPath, "Add Path...", "Pfad hinzufügen...") \
    X(atcPickFiles, "Pick Files...", "Dateien auswählen...") \
    X(atcPickFolderTitle, "Select Document Folder", "Dokumentordner auswählen") \
    X(atcPickFilesTitle, "Select Documents", "Dokumente auswählen") \
    X(atcAddPathTitle, "Add Document Path", "Dokumentpfad hinzufügen") \
    X(atcAbsPath, "Absolute folder path", "Absoluter Ordnerpfad") \
    X(atcAbsPathHint, "/home/name/Documents or another absolute path", "/home/name/Dokumente oder ein anderer absoluter Pfad") \
    X(atcReindexNow, "Reindex Documents Now", "Dokumente jetzt neu indexieren") \
    X(atcImported, "%1 file(s) imported. Tap \"Reindex Documents Now\" to update index.", "%1 Datei(en) importiert. Klicken Sie auf „Dokumente jetzt neu indexieren“, um den Index zu aktualisieren.") \
    X(atcNeedFolder, "Please add at least one folder before indexing.", "Bitte füge vor dem Indexieren mindestens einen Ordner hinzu.") \
    X(atcReindexError, "Reindex error: ", "Fehler beim Neuindexieren: ") \
    X(atcReindexFailed, "Reindex failed: ", "Neuindexierung fehlgeschlagen: ") \
    X(atcScanning, "Scanning & building DuckDB vector index...", "Durchsuche & erstelle DuckDB-Vektorindex...") \
    X(atcIndexingProgress, "Indexing %1 / %2: %3", "Indexiere %1 / %2: %3") \
    X(atcIndexed, "✔ Successfully indexed %1 document(s).", "✔ %1 Dokument(e) erfolgreich indexiert.") \
    X(atcIndexStopped, "Indexing stopped after %1 document(s).", "Indexierung nach %1 Dokument(en) gestoppt.") \
    X(aspToggleMenu, "Toggle Norbrel Menu", "Norbrel-Menü umschalten") \
    X(aspSkillsManager, "Skills Manager", "Skill-Manager") \
    X(aspAppliedSkill, "Applied Skill: ", "Skill angewendet: ") \
    X(aspCodingOnTooltip, "Coding Agent Mode Active (Click to Disable)", "Coding-Agent-Modus aktiv (Klicken zum Deaktivieren)") \
    X(aspCodingOffTooltip, "Activate Coding Agent Mode", "Coding-Agent-Modus aktivieren") \
    X(aspLoadWorkflow, "Load Saved Workflow", "Gespeicherten Workflow laden") \
    X(aspCodingActivated, "Coding Agent Mode activated with workspace tools.", "Coding-Agent-Modus mit Workspace-Tools aktiviert.") \
    X(aspCodingDisabled, "Coding Agent Mode disabled.", "Coding-Agent-Modus deaktiviert.") \
    X(aspActivateCodingAgent, "Activate Coding Agent", "Coding-Agent aktivieren") \
    X(aspActivateText, "Enables the full 10-tool autonomous filesystem and terminal execution suite with safe multi-step planning.", "Aktiviert die vollständige Suite aus 10 autonomen Dateisystem- und Terminal-Tools mit sicherer mehrstufiger Planung.") \
    X(aspActiveWorkspace, "Active Workspace Directory:", "Aktives Workspace-Verzeichnis:") \
    X(aspChange, "Change", "Ändern") \
    X(aspChooseWorkspace, "Select Workspace Directory", "Workspace-Verzeichnis auswählen") \
    X(aspRootRefused, "The root folder cannot be the workspace.", "Der Stammordner kann nicht der Workspace sein.") \
    X(aspSaveSession, "Save Session (.json)", "Sitzung speichern (.json)") \
    X(aspLoadSession, "Load Session (.json, .md)", "Sitzung laden (.json, .md)") \
    X(aspContinueSession, "Continue Last Session", "Letzte Sitzung fortsetzen") \
    X(aspDisableCoding, "Disable Coding Agent Mode", "Coding-Agent-Modus deaktivieren") \
    X(aspNoPreviousSession, "No previous session found to continue.", "Keine vorherige Sitzung zum Fortsetzen gefunden.") \
    X(aspContinuedFrom, "Continued session from %1 (%2 messages)", "Sitzung fortgesetzt aus %1 (%2 Nachrichten)") \
    X(aspContinueFailed, "Failed to continue session: ", "Sitzung konnte nicht fortgesetzt werden: ") \
    X(aspNoMessages, "No messages to save in current session.", "Keine Nachrichten in der aktuellen Sitzung zum Speichern.") \
    X(aspSessionSaved, "Session saved to ", "Sitzung gespeichert unter ") \
    X(aspSessionSaveFailed, "Failed to save session: ", "Sitzung konnte nicht gespeichert werden: ") \
    X(aspAutoSaveFailed, "Could not save the session automatically: ", "Die Sitzung konnte nicht automatisch gespeichert werden: ") \
    X(aspRestoredSession, "Restored session (%1 messages loaded)", "Sitzung wiederhergestellt (%1 Nachrichten geladen)") \
    X(aspSessionLoadFailed, "Failed to load session: ", "Sitzung konnte nicht geladen werden: ") \
    X(aspSelectSession, "Select Saved Session (.json, .md)", "Gespeicherte Sitzung auswählen (.json, .md)") \
    X(aspContinueTitle, "Continue Last Session?", "Letzte Sitzung fortsetzen?") \
    X(aspContinueFound, "A previous coding session was found:", "Eine frühere Coding-Sitzung wurde gefunden:") \
    X(aspLastUpdated, "Last updated: ", "Zuletzt aktualisiert: ") \
    X(aspStartNew, "Start New Session", "Neue Sitzung starten") \
    X(aspContinueButton, "Continue Session", "Sitzung fortsetzen") \
    X(aswSaveAsWorkflow, "Save as Workflow", "Als Workflow speichern") \
    X(aswSaveCurrent, "Save Current as Workflow", "Aktuellen als Workflow speichern") \
    X(aswSaveToServer, "Save to Server", "Auf Server speichern") \
    X(aswSaveToDatabase, "Save to Database", "In Datenbank speichern") \
    X(aswExplainServer, "Saves current system prompt, active tools, and setup to remote server via REST API.", "Speichert aktuellen System-Prompt, aktive Tools und Setup über die REST-API auf dem Remote-Server.") \
    X(aswExplainLocal, "Saves current system prompt, active tools, and initial setup to Norbrel's local database.", "Speichert aktuellen System-Prompt, aktive Tools und initiales Setup in der lokalen Norbrel-Datenbank.") \
    X(aswNameLabel, "Workflow Name", "Workflow-Name") \
    X(aswPromptLabel, "Workflow Prompt *", "Workflow-Prompt *") \
    X(aswPromptHint, "Summarize top AI news from the last 24h...", "Fasse die wichtigsten KI-Nachrichten der letzten 24 Stunden zusammen...") \
    X(aswNameRequired, "Name is required", "Name ist erforderlich") \
    X(aswPromptRequired, "Prompt is required", "Prompt ist erforderlich") \
    X(aswNewWorkflow, "New Workflow", "Neuer Workflow") \
    X(aswSavedRemote, "Workflow %1 saved to remote server via REST API.", "Workflow %1 über die REST-API auf dem Remote-Server gespeichert.") \
    X(aswSavedLocal, "Workflow %1 saved to local database.", "Workflow %1 in der lokalen Datenbank gespeichert.") \
    X(aswSaveFailed, "Failed to save: ", "Speichern fehlgeschlagen: ") \
    X(alwNoneRemote, "No saved workflows found on remote server.", "Keine gespeicherten Workflows auf dem Remote-Server gefunden.") \
    X(alwNoneLocal, "No saved workflows found in local database.", "Keine gespeicherten Workflows in der lokalen Datenbank gefunden.") \
    X(alwLoaded, "Loaded workflow: ", "Workflow geladen: ") \
    X(alwSearchHint, "Search workflows...", "Workflows durchsuchen...") \
    X(alwServer, "Server", "Server") \
    X(alwLocal, "Local", "Lokal") \
    X(alwTitleFull, "Load Workflow", "Workflow laden") \
    X(alwNoMatch, "No matching workflows found", "Keine passenden Workflows gefunden") \
    X(alwInitialPrompt, "Initial Prompt", "Initialer Prompt") \
    X(alwToolsSelected, " tools selected", " Tools ausgewählt") \
    X(alwListFailed, "Failed to load workflows: ", "Workflows konnten nicht geladen werden: ") \
    X(alwApplyFailed, "Failed to load workflow: ", "Workflow konnte nicht geladen werden: ") \
    /* Agent sections: routing, schedule, model settings, sub-agents */ \
    X(agNextStepRouting, "Next Step Routing", "Routing zum nächsten Schritt") \
    X(agModeDefault, "Default (next agent in list)", "Standard (nächster Agent der Liste)") \
    X(agModeNone, "None (stops execution)", "Keiner (beendet die Ausführung)") \
    X(agModeSequential, "Sequential (next agent)", "Sequenziell (nächster Agent)") \
    X(agModeConditional, "Conditional LLM", "Bedingt (LLM)") \
    X(agNextAgent, "Next agent: %1", "Nächster Agent: %1") \
    X(agRunEndsHere, "The run ends here.", "Der Lauf endet hier.") \
    X(agNoTarget, "No agent can follow this one without a loop.", "Kein Agent kann ohne Schleife folgen.") \
    X(agTargetAgent, "Target Agent", "Ziel-Agent") \
    X(agBranchingConditions, "Branching conditions (evaluated by LLM):", "Verzweigungsbedingungen (vom LLM ausgewertet):") \
    X(agBranchNumber, "Branch #%1", "Zweig #%1") \
    X(agDeleteBranch, "Delete branch", "Zweig löschen") \
    X(agBranchDeleted, "Branch #%1 deleted", "Zweig #%1 gelöscht") \
    X(agConditionDescription, "Condition description", "Beschreibung der Bedingung") \
    X(agConditionHint, "e.g. average temperature is less than 0", "z. B. die Durchschnittstemperatur liegt unter 0") \
    X(agAddBranch, "Add Branching Condition", "Verzweigungsbedingung hinzufügen") \
    X(agSchedulingDisabled, "Scheduling is disabled because this agent is called sequentially or conditionally by a previous one.", "Die Zeitplanung ist deaktiviert, da dieser Agent sequenziell oder konditional von einem vorherigen aufgerufen wird.") \
    X(agRunsWithManualTask, "No schedule of its own: this agent runs as part of the workflow's run, which starts only by hand.", "Kein eigener Zeitplan: Dieser Agent läuft als Teil des Workflow-Laufs, der nur von Hand gestartet wird.") \
    X(agRunsWithTask, "No schedule of its own: this agent runs as part of the workflow's run on its schedule (%1).", "Kein eigener Zeitplan: Dieser Agent läuft als Teil des Workflow-Laufs nach dessen Zeitplan (%1).") \
    X(agOwnManualSchedule, "A schedule of its own: this agent runs only when started by hand. A run of the workflow stops before it.", "Eigener Zeitplan: Dieser Agent läuft nur, wenn er von Hand gestartet wird. Ein Lauf des Workflows endet vor ihm.") \
    X(agOwnSchedule, "A schedule of its own (%1): this agent starts on that schedule. A run of the workflow stops before it.", "Eigener Zeitplan (%1): Dieser Agent startet nach diesem Zeitplan. Ein Lauf des Workflows endet vor ihm.") \
    X(agCronSchedule, "Cron Schedule", "Cron-Zeitplan") \
    X(agCronExpression, "Cron Expression *", "Cron-Ausdruck *") \
    X(agPickSchedule, "Pick a schedule", "Zeitplan auswählen") \
    X(agPresetEvery15, "Every 15 minutes", "Alle 15 Minuten") \
    X(agPresetHourly, "Hourly", "Stündlich") \
    X(agPresetDaily8, "Daily 8am", "Täglich 8 Uhr") \
    X(agPresetDaily18, "Daily 6pm", "Täglich 18 Uhr") \
    X(agPresetWeekdays9, "Mon-Fri 9am", "Mo–Fr 9 Uhr") \
    X(agPresetWeeklyMon, "Weekly (Mon)", "Wöchentlich (Mo)") \
    X(agPresetMonthly1, "Monthly 1st", "Monatlich 1.") \
    X(agScheduleDescription, "Schedule Description", "Zeitplanbeschreibung") \
    X(agScheduleDescriptionHint, "e.g. Every day at 8:00", "z. B. Täglich um 8:00") \
    X(agErrorHandling, "Error Handling", "Fehlerbehandlung") \
    X(agMaxRetries, "Max Retries", "Max. Wiederholungen") \
    X(agRetryDelay, "Retry Delay (min)", "Wiederholungsverzögerung (Min.)") \
    X(agInvalidCron, "Invalid cron expression", "Ungültiger Cron-Ausdruck") \
    X(agMustBeZeroOrMore, "Must be 0 or more", "Muss 0 oder größer sein") \
    X(agScheduleRefused, "The schedule of \"%1\" cannot be saved as it is.", "Der Zeitplan von „%1“ kann so nicht gespeichert werden.") \
    X(agApplyDefaults, "Apply default LLM settings", "Standard-LLM-Einstellungen anwenden") \
    X(agNoDefaults, "No default LLM settings configured. Open LLM Settings from the home screen first.", "Keine Standard-LLM-Einstellungen konfiguriert. Öffnen Sie zuerst die LLM-Einstellungen auf dem Startbildschirm.") \
    X(agDefaultsApplied, "Default LLM settings applied", "Standard-LLM-Einstellungen angewendet") \
    X(saDelegation, "Autonomous Task Delegation", "Autonome Aufgaben-Delegation") \
    X(saDelegationSubtitle, "Allows this agent to invoke `delegate_task` to dispatch isolated sub-tasks to clones or specialized sub-agents.", "Erlaubt diesem Agenten, `delegate_task` aufzurufen, um isolierte Teilaufgaben an Klone oder spezialisierte Sub-Agenten zu delegieren.") \
    X(saMemoryScope, "Shared Workflow Memory Scope", "Geteilter Workflow-Speicherbereich") \
    X(saScopeShared, "Workflow Shared (Recommended)", "Workflow-geteilt (empfohlen)") \
    X(saScopeIsolated, "Isolated Per Sub-Agent", "Isoliert pro Sub-Agent") \
    X(saScopeDisabled, "Disabled", "Deaktiviert") \
    X(saScopeKept, "%1 (kept as stored)", "%1 (wie gespeichert beibehalten)") \
    X(saEpisodic, "Episodic Memory Archive", "Episodisches Speicherarchiv") \
    X(saEpisodicSubtitle, "Persists past turns into a searchable long-term archive for retrieval via `retrieve_memory`.", "Speichert vergangene Schritte in einem durchsuchbaren Langzeitarchiv für den Abruf über `retrieve_memory`.") \
    X(saConfigured, "Configured Sub-Agents (%1)", "Konfigurierte Sub-Agenten (%1)") \
    X(saAdd, "Add Sub-Agent", "Sub-Agent hinzufügen") \
    X(saQuickAdd, "Quick Add:", "Schnell hinzufügen:") \
    X(saNoneTitle, "No Sub-Agents Configured", "Keine Sub-Agenten konfiguriert") \
    X(saNoneText, "Sub-agents execute in fresh, isolated contexts to avoid polluting this agent’s context window. Use [+ Clone] or quick presets above to get started.", "Sub-Agenten laufen in frischen, isolierten Kontexten, damit das Kontextfenster dieses Agenten sauber bleibt. Beginnen Sie mit [+ Klon] oder den Schnellvorlagen oben.") \
    X(saInherit, "Inherit Parent Model", "Elternmodell erben") \
    X(saTurns, "%1 turns", "%1 Runden") \
    X(saAllTools, "All tools", "Alle Tools") \
    X(saToolCount, "%1 tool|%1 tools", "%1 Werkzeug|%1 Werkzeuge") \
    X(saConfigure, "Configure Sub-Agent", "Sub-Agent konfigurieren") \
    X(saRemove, "Remove Sub-Agent", "Sub-Agent entfernen") \
    X(saAdded, "Added sub-agent: %1 (%2)", "Sub-Agent hinzugefügt: %1 (%2)") \
    X(saRemoved, "Removed sub-agent: %1", "Sub-Agent entfernt: %1") \
    X(saModelNoProfile, "Model: %1 (no profile)", "Modell: %1 (kein Profil)") \
    X(sdTemplate, "Choose Template / Inbuilt Sub-Agent", "Vorlage / eingebauten Sub-Agenten wählen") \
    X(sdCustom, "Custom Sub-Agent", "Eigener Sub-Agent") \
    X(sdKey, "Assignee Key *", "Zuweisungsschlüssel *") \
    X(sdKeyHintWide, "e.g. clone, code_reviewer", "z. B. clone, code_reviewer") \
    X(sdKeyHintNarrow, "e.g. clone, web_researcher", "z. B. clone, web_researcher") \
    X(sdName, "Display Name *", "Anzeigename *") \
    X(sdNameHintWide, "e.g. Code Reviewer", "z. B. Code Reviewer") \
    X(sdNameHintNarrow, "e.g. Web Researcher", "z. B. Web Researcher") \
    X(sdModelCard, "Model Assignment (Heterogeneous Model)", "Modellzuweisung (Heterogenes Modell)") \
    X(sdSpecific, "Specific Profile", "Bestimmtes Profil") \
    X(sdSelectProfile, "Select LLM Profile", "LLM-Profil wählen") \
    X(sdPrompt, "Role System Prompt (Optional)", "Rollen-System-Prompt (optional)") \
    X(sdPromptHint, "Specialized instructions for this sub-agent role...", "Besondere Anweisungen für diese Sub-Agenten-Rolle …") \
    X(sdGuide, "Tool Guidance (Optional)", "Tool-Anleitung (optional)") \
    X(sdGuideHint, "Operational instructions on how this sub-agent should use tools...", "Anweisungen, wie dieser Sub-Agent Tools verwenden soll …") \
    X(sdMaxTurns, "Max Turns: %1", "Max. Runden: %1") \
    X(sdMaxCalls, "Max Tool Calls/Turn: %1", "Max. Tool-Aufrufe/Runde: %1") \
    X(sdTools, "Permitted Tools", "Erlaubte Tools") \
    X(sdRestrict, "Restrict Tools", "Tools einschränken") \
    X(sdAllowAll, "Allow All Tools", "Alle Tools erlauben") \
    X(sdAllInherited, "All parent tools permitted (inherited automatically).", "Alle Tools des Eltern-Agenten erlaubt (automatisch geerbt).") \
    X(sdNoParentTools, "Parent agent has no tools configured.", "Der Eltern-Agent hat keine Tools konfiguriert.") \
    X(sdKeptTools, "Also permitted, not offered here: %1", "Außerdem erlaubt, hier nicht angeboten: %1") \
    X(sdMemory, "Shared Workflow Memory Access", "Zugriff auf geteilten Workflow-Speicher") \
    X(sdMemorySubtitle, "Allows sub-agent to invoke store_memory and recall_memory.", "Erlaubt dem Sub-Agenten, store_memory und recall_memory aufzurufen.") \
    X(sdSaveChanges, "Save Changes", "Änderungen speichern") \
    X(sdKeyRequired, "Key is required", "Schlüssel ist erforderlich") \
    X(sdKeyUnique, "Key must be unique", "Schlüssel muss eindeutig sein") \
    X(sdNameRequired, "Name is required", "Name ist erforderlich") \
    X(sdUnknownProfile, "Unknown profile (%1)", "Unbekanntes Profil (%1)") \
    X(saPresetClone, "+ Clone", "+ Klon") \
    X(saPresetCodeReviewer, "+ Code Reviewer", "+ Code-Reviewer") \
    X(saPresetUnitTester, "+ Unit Tester", "+ Unit-Tester") \
    X(saPresetGitAuditor, "+ Git Auditor", "+ Git-Prüfer") \
    X(saPresetCodeScout, "+ Code Scout", "+ Code-Scout") \
    X(saPresetCAnalyzer, "+ C/C++ Analyzer", "+ C/C++-Analysator") \
    X(saPresetWebResearcher, "+ Web Researcher", "+ Web-Rechercheur") \
    X(saPresetDocSearcher, "+ Doc Searcher", "+ Doku-Sucher") \
    X(mstHeader, "CONFIGURED MCP SERVERS", "KONFIGURIERTE MCP-SERVER") \
    X(mstAddCatalog, "Add / Catalog MCP", "MCP hinzufügen / Katalog") \
    X(mstNoServers, "No HTTP MCP servers configured.", "Keine HTTP-MCP-Server konfiguriert.") \
    X(mstStatusTooltip, "Server Status: %1", "Serverstatus: %1") \
    X(mstOnline, "Online", "Online") \
    X(mstOffline, "Offline", "Offline") \
    X(mstUnknown, "Unknown", "Unbekannt") \
    X(mstDiscover, "Discover Tools", "Werkzeuge ermitteln") \
    X(mstEdit, "Edit Server", "Server bearbeiten") \
    X(mstTest, "Test Connection", "Verbindung testen") \
    X(mstRemove, "Remove", "Entfernen") \
    X(mstCloud, "Cloud MCP - %1", "Cloud-MCP - %1") \
    X(mstKeyConfigured, "API key configured", "API-Schlüssel hinterlegt") \
    X(mstKeyMissing, "API key missing", "API-Schlüssel fehlt") \
    X(mstKeyNotNeeded, "No API key needed", "Kein API-Schlüssel nötig") \
    X(mstInstalledLabel, "Installed", "Installiert") \
    X(mstRegistryLabel, "Registry", "Registry") \
    X(mstTesting, "Testing connection…", "Verbindung wird getestet…") \
    X(mstCancel, "Cancel", "Abbrechen") \
    X(mstConnected, "Successfully connected to %1! (%2 tools found)", "Erfolgreich mit %1 verbunden! (%2 Werkzeuge gefunden)") \
    X(mstFailed, "Failed to connect: %1", "Verbindung fehlgeschlagen: %1") \
    X(mstTestCancelled, "Cancelled", "Abgebrochen") \
    X(mstTimedOut, "The server did not answer within %1 s.", "Der Server hat nicht innerhalb von %1 s geantwortet.") \
    X(mstChangeFailed, "Could not change the server: %1", "Der Server konnte nicht geändert werden: %1") \
    X(mstRemoveTitle, "Remove server?", "Server entfernen?") \
    X(mstRemoveText, "Remove \"%1\" from the assistant? Its stored API key and password are deleted with it.", "„%1“ aus dem Assistenten entfernen? Der gespeicherte API-Schlüssel und das Passwort werden mit gelöscht.") \
    /* Tool server library: outside catalogues */ \
    X(catInstallableServers, "Installable Servers", "Installierbare Server") \
    X(catBrowseServers, "Browse servers", "Server durchsuchen") \
    X(catLoadMore, "Load more", "Mehr laden") \
    X(catNoRemoteMatched, "No remote servers matched", "Keine passenden Remote-Server") \
    X(catRemoteFrom, "Remote-hosted MCP servers from %1", "Entfernt gehostete MCP-Server von %1") \
    X(catRemoteChip, "remote", "remote") \
    X(catRegistryFailed, "Failed to load MCP Registry", "MCP-Verzeichnis konnte nicht geladen werden") \
    X(catRegistryHeading, "PulseMCP — Remote Servers", "PulseMCP – Remote-Server") \
    X(catBrowseRegistry, "Browse Official MCP Registry", "Offizielles MCP-Verzeichnis durchsuchen") \
    X(catMcpEndpoint, "MCP Endpoint", "MCP-Endpunkt") \
    X(catCopyMcpUrl, "Copy MCP URL", "MCP-URL kopieren") \
    X(catEndpointCopied, "MCP endpoint URL copied", "URL des MCP-Endpunkts kopiert") \
    X(catSmitheryFailed, "Failed to load Smithery", "Smithery konnte nicht geladen werden") \
    X(catSmitheryHeading, "Smithery — Remote Servers", "Smithery – Remote-Server") \
    X(catBrowseSmithery, "Browse Smithery Registry", "Smithery-Verzeichnis durchsuchen") \
    X(catSmitheryKey, "Smithery API Key", "Smithery-API-Schlüssel") \
    X(catSmitheryKeyHelp, "Used for Install and Add to External Tools", "Wird für „Installieren“ und „Zu externen Werkzeugen hinzufügen“ verwendet") \
    X(catSmitheryKeyHint, "Get yours at %1", "Ihren Schlüssel erhalten Sie unter %1") \
    X(catNodejsChip, "nodejs", "nodejs") \
    X(catProxyUrl, "Smithery proxy URL", "Smithery-Proxy-URL") \
    X(catCopyUrl, "Copy URL", "URL kopieren") \
    X(catInstallViaCli, "Install via Smithery CLI", "Über die Smithery-CLI installieren") \
    X(catCopyCommand, "Copy command", "Befehl kopieren") \
    X(catCommandCopied, "Install command copied", "Installationsbefehl kopiert") \
    X(catAddToExternal, "Add to External Tools", "Zu externen Werkzeugen hinzufügen") \
    X(catAdding, "Adding...", "Wird hinzugefügt …") \
    X(catInstalledViaCli, "\"%1\" installed via Smithery CLI", "„%1“ über die Smithery-CLI installiert") \
    X(catAddedToExternal, "\"%1\" added to External Tools", "„%1“ zu den externen Werkzeugen hinzugefügt") \
    X(catAddFailed, "Failed to add: %1", "Hinzufügen fehlgeschlagen: %1") \
    X(catDiscoveryFailed, "Discovery failed: %1", "Ermittlung fehlgeschlagen: %1") \
    X(catAuthVisitPage, "Requires authentication — visit the server page for credentials", "Erfordert Anmeldung – Zugangsdaten finden Sie auf der Seite des Servers") \
    X(catGlamaFailed, "Failed to load Glama", "Glama konnte nicht geladen werden") \
    X(catGlamaHeading, "Glama Registry", "Glama-Verzeichnis") \
    X(catBrowseGlama, "Browse Glama Registry", "Glama-Verzeichnis durchsuchen") \
    X(catGlamaLine, "Community installable Python & Node.js MCP servers", "Installierbare Python- und Node.js-MCP-Server der Community") \
    X(catNoGlamaMatched, "No Glama servers matched", "Keine passenden Glama-Server") \
    X(catInstallableChip, "installable", "installierbar") \
    X(catPypiPackage, "PyPI package name", "PyPI-Paketname") \
    X(catPypiHint, "e.g. mcp-server-fetch", "z. B. mcp-server-fetch") \
    X(catPypiRefused, "Not installed: \"%1\" is no PyPI package name (name or name==exact version)", "Nicht installiert: „%1“ ist kein PyPI-Paketname (Name oder Name==genaue Version)") \
    X(catInstalledSnack, "%1 installed", "%1 installiert") \
    X(catInstallPackageTitle, "Install this package?", "Dieses Paket installieren?") \
    X(catInstallPackageText, "The package name for \"%1\" was guessed from the catalogue: %2. Check it, and correct it below, before it is installed.", "Der Paketname für „%1“ wurde aus dem Katalog erraten: %2. Prüfen Sie ihn und korrigieren Sie ihn unten, bevor er installiert wird.") \
    X(aeEditAgent, "Edit Agent: ", "Agent bearbeiten: ") \
    X(aeSaveAgent, "Save Agent", "Agent speichern") \
    X(aeAgentName, "Agent Name", "Agentenname") \
    X(aeNameRequired, "Agent name is required.", "Agentenname ist erforderlich.") \
    X(aeWorkflowPrompt, "Workflow Prompt", "Workflow-Prompt") \
    X(aeSaveFailed, "Save failed: ", "Speichern fehlgeschlagen: ") \
    X(aeAgentGone, "The workflow was changed elsewhere and this agent no longer exists; nothing was saved.", "Der Workflow wurde an anderer Stelle geändert und dieser Agent existiert nicht mehr; nichts wurde gespeichert.") \
    X(aeSkillSaved, "Skill saved: ", "Skill gespeichert: ") \
    X(aeSkillNotStored, "The skill was not saved; your draft is kept. ", "Der Skill wurde nicht gespeichert; dein Entwurf bleibt erhalten. ") \
    X(aeStandardToolbox, "Standard Toolbox", "Standard-Werkzeugkasten") \
    X(aeToolboxLine, "General tools: date, time, battery level, etc.", "Allgemeine Werkzeuge: Datum, Uhrzeit, Akkustand usw.") \
    X(aeGlobalServers, "Global MCP Servers", "Globale MCP-Server") \
    X(aeGlobalServer, "Global Server", "Globaler Server") \
    X(aeNoGlobalServers, "No global MCP servers configured. Add them in Settings.", "Keine globalen MCP-Server eingerichtet. Fügen Sie sie in den Einstellungen hinzu.") \
    X(aeGithubServers, "GitHub MCP Servers", "GitHub-MCP-Server") \
    X(aeNoRemoteGithubServers, "No remote GitHub MCP servers registry found.", "Keine entfernte Registry für GitHub-MCP-Server gefunden.") \
    X(aeNoLocalGithubServers, "No local GitHub MCP servers installed. Add them in Settings.", "Keine lokalen GitHub-MCP-Server installiert. Fügen Sie sie in den Einstellungen hinzu.") \
    X(aeOutputChannel, "Output Channel", "Ausgabekanal") \
    X(aeChannelNone, "None (Save locally only)", "Keiner (nur lokal speichern)") \
    X(aeChannelDownload, "File Output (Save to disk)", "Dateiausgabe (auf den Datenträger speichern)") \
    X(aeChannelSftp, "SFTP Output (Upload to server)", "SFTP-Ausgabe (auf einen Server hochladen)") \
    X(aeChannelEmail, "Email Alert", "E-Mail-Benachrichtigung") \
    X(aeChannelSlack, "Slack Alert", "Slack-Benachrichtigung") \
    X(aeChannelWhatsapp, "WhatsApp Alert", "WhatsApp-Benachrichtigung") \
    X(aeChannelPush, "Device Push Notification", "Push-Benachrichtigung aufs Gerät") \
    X(aeDownloadPath, "Download Path (empty = default downloads folder)", "Download-Pfad (leer = Standard-Download-Ordner)") \
    X(aeFileNamePattern, "File Name Pattern (e.g. report_{date}.txt)", "Dateinamensmuster (z. B. report_{date}.txt)") \
    X(aeZipOutputFiles, "Zip Output Files", "Ausgabedateien zippen") \
    X(aeAddExecutionLog, "Add Execution Log", "Ausführungsprotokoll anhängen") \
    X(aeUseGlobalSsh, "Use Global SSH Server configured in Data Sources", "Globalen SSH-Server aus den Datenquellen verwenden") \
    X(aeSftpHost, "SFTP Host", "SFTP-Host") \
    X(aeSftpHostHint, "sftp.example.com", "sftp.example.com") \
    X(aeSftpPort, "SFTP Port", "SFTP-Port") \
    X(aeSftpUsername, "SFTP Username", "SFTP-Benutzername") \
    X(aeSftpPassword, "SFTP Password", "SFTP-Passwort") \
    X(aePrivateKey, "Private Key PEM (optional)", "Privater Schlüssel im PEM-Format (optional)") \
    X(aeRemotePath, "Remote Directory Path (e.g. /uploads)", "Entferntes Verzeichnis (z. B. /uploads)") \
    X(aeReceivers, "Receiver Addresses (comma separated)", "Empfängeradressen (durch Kommas getrennt)") \
    X(aeSubjectLine, "Subject Line", "Betreffzeile") \
    X(aeSlackChannel, "Slack Override Channel (e.g. #general, optional)", "Abweichender Slack-Kanal (z. B. #general, optional)") \
    X(aeWhatsappRecipient, "WhatsApp Override Recipient (e.g. +43..., optional)", "Abweichender WhatsApp-Empfänger (z. B. +43..., optional)") \
    X(aePushTitle, "Push Notification Title (optional)", "Titel der Push-Benachrichtigung (optional)") \
    X(aeOnSuccess, "On success", "Bei Erfolg") \
    X(aeOnFailure, "On failure", "Bei Fehler") \
    /* Data sources page: the subtitles of the Home Assistant, Slack and WhatsApp cards */ \
    X(homeAssistantSubtitle, "Control smart home devices via the Home Assistant REST API.", "Smart-Home-Geräte über die REST-API von Home Assistant steuern.") \
    X(slackSubtitle, "Send task results to a Slack channel via webhook or bot token.", "Aufgabenergebnisse per Webhook oder Bot-Token an einen Slack-Kanal senden.") \
    X(whatsAppSubtitle, "Send task results via WhatsApp.", "Aufgabenergebnisse per WhatsApp senden.") \
    /* Data sources page: the help of the Slack and WhatsApp cards */ \
    X(slackWebhookHelp, "Webhook URL — how to get it:\n1. In the Slack app console, create a free app (\"From scratch\").\n2. Under \"Add features\", enable Incoming Webhooks.\n3. Click \"Add New Webhook to Workspace\" and choose a channel.\n4. Copy the webhook URL shown.", "Webhook-URL — so bekommen Sie sie:\n1. In der Slack-App-Konsole eine kostenlose App anlegen („From scratch“).\n2. Unter „Add features“ die Incoming Webhooks aktivieren.\n3. Auf „Add New Webhook to Workspace“ klicken und einen Kanal wählen.\n4. Die angezeigte Webhook-URL kopieren.") \
    X(slackAppConsoleLink, "Slack app console: create a new app (free)", "Slack-App-Konsole: neue App anlegen (kostenlos)") \
    X(slackWebhookHint, "https://hooks.slack.com/services/T…/B…/…", "https://hooks.slack.com/services/T…/B…/…") \
    X(slackBotTokenHelp, "Bot token (advanced) — required for file uploads. In your Slack app, open OAuth & Permissions → Bot Token Scopes and add chat:write, files:write and files:read. After installing the app to your workspace, copy the Bot User OAuth Token.", "Bot-Token (erweitert) — für Datei-Uploads nötig. In Ihrer Slack-App unter „OAuth & Permissions“ → „Bot Token Scopes“ die Scopes chat:write, files:write und files:read hinzufügen. Nach der Installation der App in Ihrem Workspace das „Bot User OAuth Token“ kopieren.") \
    X(slackBotTokenHint, "xoxb-…", "xoxb-…") \
    X(slackDefaultChannelHelp, "To message yourself: open Slack → your profile → ⋮ → Copy Member ID (U…)", "Um sich selbst zu schreiben: Slack öffnen → Ihr Profil → ⋮ → Mitglieds-ID kopieren (U…)") \
    X(slackDefaultChannelHint, "#channel-name  ·  C0XXXXXXX  ·  U0XXXXXXX (your Member ID)", "#kanal-name  ·  C0XXXXXXX  ·  U0XXXXXXX (Ihre Mitglieds-ID)") \
    X(whatsAppModeCallMeBot, "CallMeBot", "CallMeBot") \
    X(whatsAppModeMeta, "Meta Business API", "Meta Business API") \
    X(callMeBotWorks, "✅ Works with your personal WhatsApp number — no Facebook/Meta account needed.", "✅ Funktioniert mit Ihrer privaten WhatsApp-Nummer — kein Facebook-/Meta-Konto nötig.") \
    X(callMeBotSetup, "One-time setup: send the message below on WhatsApp to the CallMeBot number given on callmebot.com. CallMeBot replies with your personal API key.", "Einmalige Einrichtung: Senden Sie die Nachricht unten per WhatsApp an die CallMeBot-Nummer, die auf callmebot.com steht. CallMeBot antwortet mit Ihrem persönlichen API-Schlüssel.") \
    X(callMeBotPhrase, "I allow callmebot to send me messages", "I allow callmebot to send me messages") \
    X(yourWhatsAppNumber, "Your WhatsApp Number", "Deine WhatsApp-Nummer") \
    X(whatsAppNumberHint, "+49 151 23456789", "+49 151 23456789") \
    X(callMeBotApiKeyHint, "123456", "123456") \
    X(metaRequirements, "Requires a Meta Developer account with a WhatsApp Business App. Free tier: 1,000 conversations / month.", "Erfordert ein Meta-Developer-Konto mit einer WhatsApp-Business-App. Kostenloses Kontingent: 1.000 Unterhaltungen / Monat.") \
    X(metaGetStarted, "Get started (free) on Meta Developers", "Kostenlos starten bei Meta Developers") \
    X(phoneNumberIdHint, "1234567890", "1234567890") \
    X(metaAccessTokenHint, "EAAG…", "EAAG…") \
    X(defaultRecipientNumber, "Default Recipient Number", "Standard-Empfängernummer")
// clang-format on
