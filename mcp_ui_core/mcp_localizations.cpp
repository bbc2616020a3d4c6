/*
 * Holds the English and German texts of the interface and looks them up by key. The rows are
 * turned once into a hash per language, and get searches first the current language and then
 * English, ending with the key itself when neither has it. Locale names such as "de_AT" are
 * reduced to a bare language code before they are stored or compared. One shared instance carries
 * the current language: install replaces its value and of hands out a reference to it, so a lookup
 * made after install answers in the new language.
 */
#include "mcp_ui_core/mcp_localizations.h"

#include <QHash>

namespace mcp_ui_core {

namespace {

// One text in both languages. Parts in braces such as {count} are placeholders that the lookup
// returns untouched; the caller replaces them by name, so both languages must spell them the same.
// In "Werkzeuge: {enabled}/{total}", a translated placeholder name would stay visible in the
// German text. The pointers refer to string literals, which live as long as the program, so a row
// owns nothing.
struct Row {
    // Looked up case-sensitively and decoded as Latin-1, so it should be plain ASCII. It has to be
    // unique in the table: a second row with the same key would overwrite the earlier text in both
    // languages, while keys would list the name twice.
    const char* key;
    // Serves English itself and stands in for a language without a table of its own, so a French
    // user sees this text. The pseudo-language is built from it as well.
    const char* en;
    // An empty string here would count as a present translation: get would return it and not fall
    // back to English. A word that is the same in both languages is therefore written out again,
    // as in the "chat" row.
    const char* de;
};

// Both languages have every key; the order is the table's own.
constexpr Row kRows[] = {
    {"ok", "OK", "OK"},
    {"playground", "Assistant", "Assistent"},
    {"chat", "Chat", "Chat"},
    {"newChat", "New Chat", "Neuer Chat"},
    {"playgroundSettings", "Assistant Settings", "Assistent-Einstellungen"},
    {"agentSettings", "Agent Settings", "Agenten-Einstellungen"},
    {"agentPlayground", "Agent Playground", "Agenten-Spielwiese"},
    {"pleaseConfigureLlm", "Please configure an LLM in the settings first.",
     "Bitte konfigurieren Sie zuerst ein LLM in den Einstellungen."},
    {"skillLlmNotConfigured",
     "The LLM configured in this skill ({provider} / {model}) is not available. Using the default LLM instead.",
     "Das in diesem Skill konfigurierte LLM ({provider} / {model}) ist nicht verfügbar. Stattdessen wird das "
     "Standard-LLM verwendet."},
    {"llmWarning", "No LLM is configured. The agent cannot answer until one is set up.",
     "Kein LLM konfiguriert. Der Agent kann erst antworten, wenn eines eingerichtet ist."},
    {"systemPrompt", "System Prompt", "System-Prompt"},
    {"systemPromptPlaceholder", "Describe how the agent should behave...",
     "Beschreiben Sie, wie sich der Agent verhalten soll..."},
    {"generatePromptTooltip", "Generate a system prompt", "System-Prompt generieren"},
    {"sendMessagePlaceholder", "Send a message...", "Nachricht senden..."},
    {"agentInspector", "Agent Inspector", "Agenten-Inspektor"},
    {"inspectionPanel", "Inspection Panel", "Inspektionsbereich"},
    {"status", "Status", "Status"},
    {"messages", "Messages", "Nachrichten"},
    {"console", "Console", "Konsole"},
    {"tools", "Tools", "Werkzeuge"},
    {"close", "Close", "Schließen"},
    {"loadSetup", "Load Setup", "Konfiguration laden"},
    {"saveSetup", "Save Setup", "Konfiguration speichern"},
    {"configName", "Configuration name", "Name der Konfiguration"},
    {"cancel", "Cancel", "Abbrechen"},
    {"save", "Save", "Speichern"},
    {"reset", "Reset", "Zurücksetzen"},
    {"applyDefaults", "Apply Defaults", "Standardwerte übernehmen"},
    {"advancedSettings", "Advanced Settings", "Erweiterte Einstellungen"},
    {"initializingServers", "Initializing servers...", "Server werden initialisiert..."},
    {"preparingRuntime", "Preparing runtime...", "Laufzeitumgebung wird vorbereitet..."},
    {"settingUpServers", "Setting up servers", "Server werden eingerichtet"},
    {"pleaseWaitInstall", "Please wait while the required components are installed.",
     "Bitte warten Sie, während die benötigten Komponenten installiert werden."},
    {"done", "Done", "Fertig"},
    {"menu", "Menu", "Menü"},
    {"resetTooltip", "Reset the assistant", "Assistent zurücksetzen"},
    {"clearTooltip", "Clear the conversation", "Unterhaltung löschen"},
    {"loadTooltip", "Load a saved setup", "Gespeicherte Konfiguration laden"},
    {"saveTooltip", "Save the current setup", "Aktuelle Konfiguration speichern"},
    {"catalogTooltip", "Registered Tools Catalog", "Katalog der registrierten Werkzeuge"},
    {"moreActions", "More Actions", "Weitere Aktionen"},
    {"clear", "Clear", "Löschen"},
    {"load", "Load", "Laden"},
    {"exportJson", "Export JSON", "JSON exportieren"},
    {"importJson", "Import JSON", "JSON importieren"},
    {"htmlDocumentPreview", "HTML Document Preview", "HTML-Dokument-Vorschau"},
    {"tapMagnifierTooltip", "Tap magnifier to view full screen", "Lupe tippen, um im Vollbildmodus anzuzeigen"},
    {"htmlPreview", "HTML Preview", "HTML-Vorschau"},
    {"renderedView", "Rendered View", "Gerenderte Ansicht"},
    {"htmlSource", "HTML Source", "HTML-Quellcode"},
    {"copyHtmlSource", "Copy HTML source", "HTML-Quellcode kopieren"},
    {"htmlSourceCopied", "HTML source copied to clipboard.", "HTML-Quellcode in die Zwischenablage kopiert."},
    {"connectingToServer", "Connecting to server...", "Verbindung zum Server wird hergestellt..."},
    {"startingProcessQueryingTools", "Starting process and querying available tools list.",
     "Prozess wird gestartet und Liste der verfügbaren Werkzeuge abgefragt."},
    {"connecting", "Connecting...", "Verbindung wird hergestellt..."},
    {"offline", "Offline", "Offline"},
    {"serverDisabled", "Server is disabled", "Server ist deaktiviert"},
    {"pleaseEnableServerToDiscover",
     "Please enable this server using the switch in the server item to start the server and discover its tools.",
     "Bitte aktivieren Sie diesen Server, um seine Werkzeuge zu entdecken."},
    {"serverOfflineOrStarting", "Server is offline or starting", "Server ist offline oder startet"},
    {"makeSureServerIsRunningToDiscover",
     "Make sure this server is installed and running properly to discover its tools.",
     "Stellen Sie sicher, dass dieser Server ordnungsgemäß läuft, um seine Werkzeuge zu entdecken."},
    {"noToolsRegistered", "No tools registered by this server.", "Keine Werkzeuge von diesem Server registriert."},
    {"description", "Description", "Beschreibung"},
    {"inputSchema", "Input Schema", "Eingabeschema"},
    {"copyJsonSchema", "Copy JSON Schema", "JSON-Schema kopieren"},
    {"schemaCopied", "Schema copied to clipboard", "Schema in die Zwischenablage kopiert"},
    {"attachmentTooLarge", "{name} is larger than {limit} MB and was not attached.",
     "{name} ist größer als {limit} MB und wurde nicht angehängt."},
    {"discoveringAvailableTools", "Discovering available tools...", "Verfügbare Werkzeuge werden ermittelt..."},
    {"remoteMcpServers", "Remote MCP Servers", "Entfernte MCP-Server"},
    {"onDeviceModels", "On-device models", "Lokale Modelle auf dem Gerät"},
    {"refresh", "Refresh", "Aktualisieren"},
    {"loadModelFailed", "Load model failed", "Modell laden fehlgeschlagen"},
    {"modelLoadedInApp", "Model loaded", "Modell geladen"},
    {"unloadModel", "Unload model", "Modell entladen"},
    {"loadModelIntoApp", "Load into app", "In App laden"},
    {"loadingModelIntoApp", "Loading model into app...", "Modell wird geladen..."},
    {"discoverPopular", "Discover popular", "Beliebte entdecken"},
    {"addGgufUrl", "Add GGUF URL", "GGUF-URL hinzufügen"},
    {"addGgufDisk", "Add GGUF from disk", "GGUF vom Datenträger hinzufügen"},
    {"removeAll", "Remove all", "Alle entfernen"},
    {"selectDownloadedModelHint", "Select a downloaded model above to activate it.",
     "Wählen Sie ein heruntergeladenes Modell aus, um es zu aktivieren."},
    {"downloadModelHint", "Download a model to use on-device inference.",
     "Laden Sie ein Modell herunter, um die lokale Inferenz zu nutzen."},
    {"skillToolStatusTitle", "Skill tools", "Skill-Werkzeuge"},
    {"skillToolsAutoEnabled", "The skill has the following tool(s) and they will be enabled: {tools}",
     "Der Skill besitzt die folgenden Werkzeuge, sie werden aktiviert: {tools}"},
    {"skillToolsMissing", "The skill needs the following tool(s). Please register/install them: {tools}",
     "Der Skill benötigt die folgenden Werkzeuge. Bitte installieren/registrieren Sie diese: {tools}"},
    {"skillToolsSimilarTo", "similar to {name}", "ähnlich wie {name}"},
    {"skillToolsOrSimilar", "or similar terminal/ssh tool", "oder ein ähnliches Terminal-/SSH-Werkzeug"},
    {"stepLabel", "Step {n}", "Schritt {n}"},
    {"addStepAfter", "Add step after this one", "Schritt danach hinzufügen"},
    {"removeThisStep", "Remove this step", "Diesen Schritt entfernen"},
    {"deleteStepN", "Delete Step {n}", "Schritt {n} löschen"},
    {"continueStepHint", "Continue...  use ${tool_result} to inject prior step output",
     "Weiter...  mit ${tool_result} die Ausgabe des vorigen Schritts einfügen"},
    {"stopAfterToolCallOn", "Stop after tool call: ON", "Nach Werkzeugaufruf anhalten: AN"},
    {"stopAfterToolCallOnDetail", "Result not sent to LLM — next step starts immediately",
     "Ergebnis geht nicht an das LLM – der nächste Schritt beginnt sofort"},
    {"stopAfterToolCallOff", "Stop after tool call: OFF for this step",
     "Nach Werkzeugaufruf anhalten: AUS für diesen Schritt"},
    {"stopAfterToolCallOffDetail", "Tap to stop LLM loop after first tool call",
     "Tippen, um die LLM-Schleife nach dem ersten Werkzeugaufruf anzuhalten"},
    {"toolsCount", "Tools: {enabled}/{total}", "Werkzeuge: {enabled}/{total}"},
    {"toolsForStep", "Tools - Step {n}", "Werkzeuge - Schritt {n}"},
    {"allSelected", "All selected", "Alle ausgewählt"},
    {"selectAll", "Select all", "Alle auswählen"},
    {"selectNone", "None", "Keine"},
    {"selectGroupAll", "All", "Alle"},
    {"apply", "Apply", "Übernehmen"},
    {"noToolsFound", "(no tools found)", "(keine Werkzeuge gefunden)"},
    {"registeredTools", "Registered Tools", "Registrierte Werkzeuge"},
    {"inbuiltTools", "Inbuilt Tools", "Eingebaute Werkzeuge"},
    {"serverTools", "Server Tools", "Server-Werkzeuge"},
    {"noInbuiltTools", "No inbuilt tools registered.", "Keine eingebauten Werkzeuge registriert."},
    {"noServerTools", "No active HTTP/SSE MCP server tools found.",
     "Keine Werkzeuge aktiver HTTP/SSE-MCP-Server gefunden."},
    {"noDescriptionProvided", "No description provided.", "Keine Beschreibung vorhanden."},
    {"episodicMemoryArchive", "Episodic Memory Archive", "Episodisches Gedächtnisarchiv"},
    {"memoryEpisodesPreserved", "{count} compressed episode(s) • ~{tokens} tokens preserved",
     "{count} komprimierte Episode(n) • ~{tokens} Tokens bewahrt"},
    {"memoryEpisodesShort", "{count} compressed episode(s) • ~{tokens} tokens",
     "{count} komprimierte Episode(n) • ~{tokens} Tokens"},
    {"memorySearchHint", "Search archived turns, prompts, or tool outputs...",
     "Archivierte Runden, Prompts oder Werkzeugausgaben durchsuchen..."},
    {"memoryNoMatch", "No archived memories match \"{query}\".",
     "Keine archivierten Erinnerungen passen zu „{query}“."},
    {"memoryEmpty", "No memories archived yet.", "Noch keine Erinnerungen archiviert."},
    {"memoryEmptyDetail", "Older turns are automatically preserved here when conversation context compresses.",
     "Ältere Runden werden hier automatisch bewahrt, wenn der Gesprächskontext komprimiert wird."},
    {"memoryToolActive", "Memory Retrieval Tool (\"retrieve_memory\") is active.",
     "Werkzeug zum Abrufen von Erinnerungen („retrieve_memory“) ist aktiv."},
    {"clearMemory", "Clear Memory", "Gedächtnis löschen"},
    {"memoryCleared", "Memory cleared", "Gedächtnis gelöscht"},
    {"undo", "Undo", "Rückgängig"},
    {"memoryPreserved", "Preserved {time} • ~{tokens} tokens", "Bewahrt {time} • ~{tokens} Tokens"},
    {"turnRawMessages", "Turn Raw Messages ({count}):", "Rohnachrichten der Runde ({count}):"},
    {"copyTurnContent", "Copy Turn Content", "Inhalt der Runde kopieren"},
    {"turnContentCopied", "Turn content copied to clipboard", "Inhalt der Runde in die Zwischenablage kopiert"},
    {"skillWizard", "Skill Wizard", "Skill-Assistent"},
    {"export", "Export", "Exportieren"},
    {"import", "Import", "Importieren"},
    {"skillNameLabel", "Name *", "Name *"},
    {"skillNameHint", "e.g. log analyzer, filesystem report", "z. B. Log-Analyse, Dateisystem-Bericht"},
    {"skillGoalLabel", "Your Goal", "Ihr Ziel"},
    {"skillGoalHint", "e.g. Read and analyze log files in a given directory, output an interactive HTML report...",
     "z. B. Logdateien in einem Verzeichnis lesen und analysieren, einen interaktiven HTML-Bericht ausgeben..."},
    {"toolsSelected", "{count} selected", "{count} ausgewählt"},
    {"select", "Select", "Auswählen"},
    {"generateSkillFromGoal", "Generate Skill from Goal", "Skill aus dem Ziel generieren"},
    {"generatingSkill", "Generating…", "Wird generiert…"},
    {"skillDefinitionHeading", "Skill Definition ({site})", "Skill-Definition ({site})"},
    {"selectRequiredTools", "Select Required Tools", "Benötigte Werkzeuge auswählen"},
    {"noToolsOrServers", "No tools or MCP servers available.", "Keine Werkzeuge oder MCP-Server verfügbar."},
    {"enterGoalFirst", "Please enter a goal first.", "Bitte geben Sie zuerst ein Ziel ein."},
    {"configureLlmInAgentSettings", "Please configure an LLM first in Agent Settings.",
     "Bitte konfigurieren Sie zuerst ein LLM in den Agenten-Einstellungen."},
    {"failedToGenerateSkill", "Failed to generate skill: {error}", "Skill konnte nicht generiert werden: {error}"},
    {"skillImported", "Skill imported successfully!", "Skill erfolgreich importiert!"},
    {"skillImportedFormatNote", "Imported; the skill text does not pass the format check: {message}",
     "Importiert; der Skill-Text besteht die Formatprüfung nicht: {message}"},
    {"importFailed", "Import failed: {error}", "Import fehlgeschlagen: {error}"},
    {"skillContentIsEmpty", "Skill content is empty.", "Der Skill-Inhalt ist leer."},
    {"exportSkillMarkdown", "Export Skill Markdown", "Skill als Markdown exportieren"},
    {"skillExported", "Skill exported successfully", "Skill erfolgreich exportiert"},
    {"exportFailed", "Export failed: {error}", "Export fehlgeschlagen: {error}"},
    {"skillNameRequired", "Skill Name is required.", "Der Skill-Name ist erforderlich."},
    {"skillContentRequired", "Skill content cannot be empty.", "Der Skill-Inhalt darf nicht leer sein."},
    {"skillFormatNoStart", "Skill must start with YAML front matter (---).",
     "Der Skill muss mit YAML-Front-Matter (---) beginnen."},
    {"skillFormatNoClose", "Skill YAML front matter must have a closing --- line.",
     "Das YAML-Front-Matter des Skills braucht eine schließende Zeile ---."},
    {"skillFormatNoName", "Skill YAML front matter must contain a \"name\" field.",
     "Das YAML-Front-Matter des Skills muss ein Feld „name“ enthalten."},
    {"skillTitle", "Skill: {name}", "Skill: {name}"},
    {"editInSkillWizard", "Edit in Skill Wizard", "Im Skill-Assistenten bearbeiten"},
    {"unload", "Unload", "Entladen"},
    {"unloadActiveSkill", "Unload Active Skill", "Aktiven Skill entladen"},
    {"goal", "Goal", "Ziel"},
    {"requiredToolsCount", "Required Tools ({count})", "Benötigte Werkzeuge ({count})"},
    {"skillContentLabel", "{site} Content (skill.md)", "{site}-Inhalt (skill.md)"},
    {"selectSkill", "Select Skill", "Skill auswählen"},
    {"reload", "Reload", "Neu laden"},
    {"createNewSkill", "Create New Skill", "Neuen Skill erstellen"},
    {"importSkillFromFile", "Import Skill from File", "Skill aus Datei importieren"},
    {"noSkillsFound", "No skills found", "Keine Skills gefunden"},
    {"createSkillWithWizard", "Create Skill with Wizard", "Skill mit dem Assistenten erstellen"},
    {"columnActions", "Actions", "Aktionen"},
    {"columnName", "Name", "Name"},
    {"columnUpdated", "Updated", "Aktualisiert"},
    {"currentlyActive", "Currently active", "Derzeit aktiv"},
    {"selectApply", "Select / Apply", "Auswählen / Anwenden"},
    {"editSkill", "Edit Skill", "Skill bearbeiten"},
    {"exportSkill", "Export Skill", "Skill exportieren"},
    {"deleteSkill", "Delete Skill", "Skill löschen"},
    {"skillToolsCount", "{count} tools", "{count} Werkzeuge"},
    {"appliedSkill", "Applied skill: {name}", "Skill angewendet: {name}"},
    {"deleteNamedConfirm", "Are you sure you want to delete \"{name}\"?", "Möchten Sie „{name}“ wirklich löschen?"},
    {"delete", "Delete", "Löschen"},
    {"exportedSkillNamed", "Exported \"{name}\" successfully", "„{name}“ erfolgreich exportiert"},
    {"importedSkillNamed", "Imported skill: {name}", "Skill importiert: {name}"},
    {"saveWorkflowPreset", "Save Workflow Preset", "Workflow-Vorlage speichern"},
    {"uncommittedPromptInfo", "Saving the current uncommitted prompt ({count} earlier conversation turn(s) omitted).",
     "Der aktuelle, noch nicht gesendete Prompt wird gespeichert ({count} frühere Gesprächsrunde(n) ausgelassen)."},
    {"recentPromptInfo", "Saving the most recent prompt turn ({count} earlier turn(s) omitted from workflow).",
     "Die letzte Prompt-Runde wird gespeichert ({count} frühere Runde(n) nicht im Workflow)."},
    {"currentlyLoadedNamed", "Currently loaded: \"{name}\"", "Derzeit geladen: „{name}“"},
    {"overwriteExistingWorkflow", "Overwrite existing workflow", "Bestehenden Workflow überschreiben"},
    {"saveAsNewWorkflowCopy", "Save as new workflow copy", "Als neue Workflow-Kopie speichern"},
    {"workflowNameLabel", "Workflow Name *", "Workflow-Name *"},
    {"workflowNameHint", "e.g., Code Review & Security Audit", "z. B. Code-Review & Sicherheitsprüfung"},
    {"descriptionOptional", "Description (optional)", "Beschreibung (optional)"},
    {"workflowDescriptionHint", "What this workflow does or instructions for running it...",
     "Was dieser Workflow tut oder Hinweise zu seiner Ausführung..."},
    {"promptToSave", "Prompt to Save:", "Zu speichernder Prompt:"},
    {"subpromptsCount", "{count} subprompts", "{count} Teil-Prompts"},
    {"subpromptNumber", "Subprompt {number}:", "Teil-Prompt {number}:"},
    {"emptyPrompt", "(empty prompt)", "(leerer Prompt)"},
    {"includesHeading", "Includes:", "Enthält:"},
    {"includesPromptSteps", "• {count} prompt step(s)", "• {count} Prompt-Schritt(e)"},
    {"includesEnabledTools", "• {count} enabled tool(s)", "• {count} aktivierte(s) Werkzeug(e)"},
    {"includesSystemPromptCustom", "• System prompt (custom)", "• System-Prompt (eigener)"},
    {"includesSystemPromptDefault", "• System prompt (default)", "• System-Prompt (Standard)"},
    {"includesActiveSkill", "• Active skill: {name}", "• Aktiver Skill: {name}"},
    {"includesCustomModel", "• Custom model: {provider} / {model} (key stored encrypted)",
     "• Eigenes Modell: {provider} / {model} (Schlüssel verschlüsselt gespeichert)"},
    {"saveWorkflow", "Save Workflow", "Workflow speichern"},
    {"updateWorkflow", "Update Workflow", "Workflow aktualisieren"},
    {"update", "Update", "Aktualisieren"},
    {"workflowCopySuffix", " (Copy)", " (Kopie)"},
    {"workflowNameEmpty", "Workflow name cannot be empty.", "Der Workflow-Name darf nicht leer sein."},
    {"failedToSaveWorkflow", "Failed to save workflow: {error}", "Workflow konnte nicht gespeichert werden: {error}"},
    {"updatedWorkflowNamed", "Updated workflow: \"{name}\"", "Workflow aktualisiert: „{name}“"},
    {"savedNewWorkflowNamed", "Saved new workflow: \"{name}\"", "Neuer Workflow gespeichert: „{name}“"},
    {"loadWorkflowPreset", "Load Workflow Preset", "Workflow-Vorlage laden"},
    {"loadedBadge", "Loaded", "Geladen"},
    {"workflowStepsCount", "{count} step(s)", "{count} Schritt(e)"},
    {"workflowToolsCount", "{count} tool(s)", "{count} Werkzeug(e)"},
    {"workflowSkillNamed", "Skill: {name}", "Skill: {name}"},
    {"deleteWorkflow", "Delete Workflow", "Workflow löschen"},
    {"noSavedWorkflows", "No saved workflows yet.", "Noch keine gespeicherten Workflows."},
    {"noSavedWorkflowsHint", "Configure your prompts and tools, then press Save Workflow to create one.",
     "Richten Sie Ihre Prompts und Werkzeuge ein und drücken Sie dann „Workflow speichern“, um einen anzulegen."},
    {"failedToDeleteWorkflow", "Failed to delete workflow: {error}", "Workflow konnte nicht gelöscht werden: {error}"},
    {"evalTitle", "Agent Evaluation & Benchmarking", "Agenten-Evaluierung & Benchmarking"},
    {"evalTarget", "Target: {model} ({provider})", "Ziel: {model} ({provider})"},
    {"evalPassRate", "Pass Rate", "Erfolgsquote"},
    {"evalPassedTotal", "Passed / Total", "Bestanden / Gesamt"},
    {"evalTotalTokens", "Total Tokens", "Tokens gesamt"},
    {"evalAvgLatency", "Avg Latency", "Mittlere Latenz"},
    {"evalProgress", "Evaluating: {task} ({percent}%)", "Evaluierung: {task} ({percent} %)"},
    {"evalRunningStatus", "running...", "läuft..."},
    {"evalTasksCount", "Evaluation Tasks ({count})", "Evaluierungsaufgaben ({count})"},
    {"addTask", "Add Task", "Aufgabe hinzufügen"},
    {"deleteTask", "Delete task", "Aufgabe löschen"},
    {"runBenchmark", "Run Benchmark", "Benchmark starten"},
    {"evaluatingBenchmark", "Evaluating Benchmark...", "Benchmark wird evaluiert..."},
    {"stop", "Stop", "Stopp"},
    {"evalStopped", "stopped", "gestoppt"},
    {"addEvalTask", "Add Eval Test Task", "Eval-Testaufgabe hinzufügen"},
    {"evalTaskName", "Task Name", "Aufgabenname"},
    {"evalPromptInstruction", "Prompt / Instruction", "Prompt / Anweisung"},
    {"evalExpectedSubstrings", "Expected Substrings (comma separated)",
     "Erwartete Teilzeichenfolgen (durch Komma getrennt)"},
    {"durationMs", "{ms} ms", "{ms} ms"},
};

using Table = QHash<QString, QString>;

// One table per language, built once from the rows.
const QHash<QString, Table>& tables() {
    // The lambda runs on the first call, and C++ lets one thread build the static while others
    // wait. After that the hashes are read but not changed, and the returned reference stays good
    // until the program's statics are destroyed. A new row in kRows reaches both tables without
    // further code.
    static const QHash<QString, Table> all = [] {
        QHash<QString, Table> out;
        // Both languages are filled in the same pass, so the two tables end up with the same set
        // of keys. A key missing in one is therefore missing in the other.
        for (const Row& row : kRows) {
            // On a non-const hash, [] creates the language's empty table at the first row and
            // finds it again afterwards. The texts need fromUtf8: the ellipsis in "Generating…" is
            // three bytes in UTF-8, and fromLatin1 would make three characters of them.
            out[QStringLiteral("en")].insert(QString::fromLatin1(row.key), QString::fromUtf8(row.en));
            // A further language needs a column in Row and a line like this one, with its code in
            // the bare lower-case form that languageOf returns. A table stored under "pt_BR" would
            // not be found, because the lookups ask for "pt".
            out[QStringLiteral("de")].insert(QString::fromLatin1(row.key), QString::fromUtf8(row.de));
        }
        return out;
    }();
    return all;
}

// The language of a locale name, with deprecated codes replaced by their
// successors as the toolkit's locale does.
QString languageOf(const QString& localeName) {
    // Maps a deprecated code to its successor, so "iw_IL" and "he_IL" both end as "he". None of
    // the five successors has a table in this file, so their texts come from English; the effect
    // is on the language code the object keeps.
    static const QHash<QString, QString> renamed = {{QStringLiteral("iw"), QStringLiteral("he")},
                                                    {QStringLiteral("in"), QStringLiteral("id")},
                                                    {QStringLiteral("ji"), QStringLiteral("yi")},
                                                    {QStringLiteral("jw"), QStringLiteral("jv")},
                                                    {QStringLiteral("mo"), QStringLiteral("ro")}};
    // Cuts at the first underscore, then at the first hyphen, and lower-cases what is left.
    // "de_DE.UTF-8" becomes "de", "zh-Hans_CN" becomes first "zh-Hans" and then "zh", and "EN"
    // becomes "en". A name without a separator passes whole, since section returns the full string
    // then. Script and region are lost, so regional variants cannot have texts of their own.
    QString code = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    // The second argument is the default, so a code that is not in the map comes back unchanged:
    // "de" stays "de", while "in" becomes "id". The result is not checked against the languages
    // that have texts; an unknown code is accepted here and handled later by get.
    return renamed.value(code, code);
}

} // namespace

// Normalising here means that _language holds a bare lower-case code from the start. get relies on
// that, since it uses _language directly as a hash key and compares it with kPseudoLanguage
// without converting it again.
McpPlaygroundLocalizations::McpPlaygroundLocalizations(QString languageCode) : _language(languageOf(languageCode)) {}

namespace {
// Holds the single instance behind of and install. As a function-local static it is created on
// first use, so a lookup during start-up, before install has run, still finds a
// default-constructed object.
McpPlaygroundLocalizations& installed() {
    static McpPlaygroundLocalizations table;
    return table;
}
} // namespace

// The object passed in is ignored: the language belongs to the whole process and not to a widget
// or window. The reference points at the shared instance, so it stays valid across install, and
// its holder sees the new language at the next get.
const McpPlaygroundLocalizations& McpPlaygroundLocalizations::of(const QObject*) { return installed(); }

// Takes a locale name as well as a bare code: "de_AT" installs "de". A language without texts is
// accepted without an error, so "fr" is stored as "fr" and get answers in English. Strings fetched
// earlier are separate values and keep their old language, so whoever shows them must fetch them
// again.
void McpPlaygroundLocalizations::install(const QString& languageCode) {
    // Assigns into the existing object, which is what keeps references handed out by of valid. The
    // temporary goes through the constructor, so the code is normalised on this path too.
    installed() = McpPlaygroundLocalizations(languageCode);
}

// Tries the current language, then English, then gives back the key. For "close", a German
// instance returns "Schließen" and a French one "Close"; "noSuchKey" comes back as "noSuchKey"
// from both. A missing key is not signalled as an error, and placeholders in the text are still
// unreplaced.
QString McpPlaygroundLocalizations::get(const QString& key) const {
    const auto& all = tables();
    const auto language = all.constFind(_language);
    // The iterator must be tested before it is used: a language without a table yields cend, and
    // reading through that is undefined.
    if (language != all.cend()) {
        const auto text = language->constFind(key);
        // A hit ends the search here, before the pseudo-language test, so a code that has its own
        // table gets its texts without markers. The QString is copied out, which with Qt's
        // implicit sharing costs a reference count and no copy of the characters.
        if (text != language->cend()) return *text;
    }
    // On a const hash, [] returns the inner table by value. Binding it to a const reference keeps
    // that temporary alive to the end of the function, which the iterator below needs; the copy is
    // cheap because Qt shares the data. Being const, the lookup also cannot add an entry to the
    // static tables.
    const Table& english = all[QStringLiteral("en")];
    const auto text = english.constFind(key);
    // A missing key is returned before the pseudo-language step, so it shows up in the interface
    // as a bare name without markers. A missing row can thus be noticed on screen, and the caller
    // does not get an empty label.
    if (text == english.cend()) return key;
    // Puts one marker character on both sides of the English text. The markers show which strings
    // came through the table, and a clipped label can be recognised by its missing closing marker.
    if (_language == QLatin1String(kPseudoLanguage)) return QChar(kPseudoOpen) + *text + QChar(kPseudoClose);
    return *text;
}

// Lists the keys when the language has texts and gives an empty list when it has none: "de-CH"
// gives the full list, "fr" nothing. This differs from get, which still answers in English for
// "fr". As kRows has rows, an empty list means that the language has no table.
QStringList McpPlaygroundLocalizations::keys(const QString& languageCode) {
    if (!tables().contains(languageOf(languageCode))) return {};
    QStringList out;
    // Walks the rows and not the hash, because QHash has no defined order; the list comes out in
    // table order and is the same for both languages.
    for (const Row& row : kRows) out << QString::fromLatin1(row.key);
    return out;
}

} // namespace mcp_ui_core
