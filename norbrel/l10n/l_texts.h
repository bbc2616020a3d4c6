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
    X(notAvailable, "Not available in this version", "In dieser Version nicht verfügbar") \
    X(pinMenu, "Pin menu", "Menü anheften") \
    X(unpinMenu, "Unpin menu", "Menü lösen") \
    X(configurationRequired, "Configuration Required", "Konfiguration erforderlich") \
    X(configurationRequiredText, "Welcome to Norbrel AI! To begin using the assistant and running autonomous agents, you need to configure an AI model provider (such as OpenAI, Anthropic, Gemini, or local models).\n\nYou will now be redirected to Settings to set this up.", "Willkommen bei Norbrel AI! Um den Assistenten zu nutzen und autonome Agenten auszuführen, musst du einen KI-Modellanbieter einrichten (zum Beispiel OpenAI, Anthropic, Gemini oder lokale Modelle).\n\nDu wirst jetzt zu den Einstellungen weitergeleitet, um das einzurichten.") \
    /* AI data sharing, built-in tools, LLM dialog */ \
    X(consentTitle, "AI Data Sharing Consent", "Einwilligung zur KI-Datenweitergabe") \
    X(consentOn, "Remote AI data transmission enabled", "Datenübermittlung an entfernte KI aktiviert") \
    X(consentOff, "Action required for cloud AI providers", "Handlung nötig für Cloud-KI-Anbieter") \
    X(consentText, "When enabled, prompts, attachments, and tool outputs may be sent to your configured AI provider (OpenAI, Google, Anthropic, Mistral, or custom remote endpoints). Required for remote AI usage. You can disable this at any time.", "Wenn aktiviert, können Prompts, Anhänge und Werkzeugausgaben an deinen konfigurierten KI-Anbieter gesendet werden (OpenAI, Google, Anthropic, Mistral oder eigene entfernte Endpunkte). Erforderlich für die Nutzung entfernter KI. Du kannst das jederzeit abschalten.") \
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
    X(more, "More", "Mehr") \
    X(cancel, "Cancel", "Abbrechen") \
    X(reload, "Reload", "Neu laden") \
    X(copy, "Copy", "Kopieren") \
    X(discard, "Discard", "Verwerfen") \
    X(keepEditing, "Keep editing", "Weiter bearbeiten") \
    X(unsavedChangesTitle, "Unsaved changes", "Ungespeicherte Änderungen") \
    X(unsavedChangesText, "Save your changes before leaving?", "Änderungen vor dem Verlassen speichern?") \
    /* Task editor */ \
    X(editNewWorkflow, "New Workflow", "Neuer Workflow") \
    X(editEditWorkflow, "Edit Workflow", "Workflow bearbeiten") \
    X(editWorkflowName, "Workflow Name *", "Workflow-Name *") \
    X(editNameRequired, "Name is required", "Name ist erforderlich") \
    X(editDescriptionHint, "What does this task do?", "Was macht diese Aufgabe?") \
    X(editGlobalOutput, "Global Output / Notifications", "Global Output / Notifications") \
    X(editEnabled, "Enabled", "Aktiviert") \
    X(editEnabledSubtitle, "Workflow will run on schedule when enabled", "Workflow wird nach Zeitplan ausgeführt, wenn er aktiviert ist") \
    X(editAddAgent, "Add agent", "Agent hinzufügen") \
    X(editRemoveAgent, "Remove agent", "Agent entfernen") \
    X(editAgentName, "Name", "Name") \
    X(editTools, "Tools", "Tools") \
    X(editPrompts, "Prompts", "Prompts") \
    X(editLlm, "LLM", "LLM") \
    X(editSubAgents, "Sub-Agents", "Sub-Agents") \
    X(editDelegatedSubAgents, "Delegated Sub-Agents", "Delegated Sub-Agents") \
    X(editRoutingMode, "Routing Mode", "Routing-Modus") \
    X(editRouting, "Routing", "Routing") \
    X(editSchedule, "Schedule", "Zeitplan") \
    X(editOutput, "Output", "Ausgabe") \
    X(editSystemPrompt, "System Prompt", "System-Prompt") \
    X(editAgentPrompt, "Agent Prompt", "Agent Prompt") \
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
    X(editOutputFolderRequired, "An output folder must be selected when using File output type. Tap the folder icon to choose a directory.", "Für den Ausgabetyp \"Datei\" muss ein Ausgabeordner ausgewählt werden. Tippen Sie auf das Ordnersymbol.") \
    X(editServerLimit, "External MCP limit reached (%1/%2).", "Grenze für externe MCP-Server erreicht (%1/%2).") \
    /* Visual builder */ \
    X(vbTitle, "Visual Builder: ", "Visueller Builder: ") \
    X(vbScreenName, "Visual Builder", "Visueller Builder") \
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
    X(vbDeleteAgentQuestion, "Are you sure you want to delete", "Möchtest du wirklich löschen:") \
    X(vbDelete, "Delete", "Löschen") \
    X(vbSaveFailed, "Could not save the workflow: ", "Workflow konnte nicht gespeichert werden: ") \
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
    /* Server mode */ \
    X(serverSettingsTitle, "Server Mode Settings", "Server-Modus-Einstellungen") \
    X(serverLoadError, "Error: ", "Fehler: ") \
    X(serverTestConnection, "Test Connection", "Verbindung testen") \
    X(serverEdit, "Edit", "Bearbeiten") \
    X(serverDelete, "Delete", "Löschen") \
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
    X(modelLoadFailed, "Failed to load model", "Modell konnte nicht geladen werden")
// clang-format on
