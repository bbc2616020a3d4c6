#include "mcp_ui_core/mcp_localizations.h"

#include <QHash>

namespace mcp_ui_core {

namespace {

struct Row {
    const char* key;
    const char* en;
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
    // Stored secrets
    {"secretSaved", "Saved ••••", "Gespeichert ••••"},
    {"secretShow", "Show", "Anzeigen"},
    {"secretHide", "Hide", "Verbergen"},
    {"secretClearTooltip", "Remove the saved value", "Gespeicherten Wert entfernen"},
    // Model configuration form
    {"provider", "Provider", "Anbieter"},
    {"baseEndpointUrl", "Base Endpoint URL (optional)", "Basis-Endpunkt-URL (optional)"},
    {"baseEndpointHint", "e.g. {ollama} or {compatible}", "z. B. {ollama} oder {compatible}"},
    {"apiKey", "API Key", "API-Schlüssel"},
    {"modelName", "Model Name", "Modellname"},
    {"selectOrSearchModel", "Select or search model...", "Modell auswählen oder suchen..."},
    {"modelsLoadedHelp", " models loaded. Tap to choose or search.",
     " Modelle geladen. Tippen zum Auswählen oder Suchen."},
    {"modelsNoneLoadedHelp", "Tap reload to fetch models from endpoint, or tap to search/enter custom name.",
     "Tippen Sie auf Neu laden, um Modelle vom Endpunkt abzurufen, oder tippen Sie, um einen eigenen Namen zu "
     "suchen/einzugeben."},
    {"modelListHttpNote", "Endpoint answered HTTP {status}; showing suggestions",
     "Der Endpunkt antwortete mit HTTP {status}; Vorschläge werden angezeigt"},
    {"fetchReloadModelsTooltip", "Fetch / Reload models from endpoint", "Modelle vom Endpunkt abrufen / neu laden"},
    {"selectModelTooltip", "Select model", "Modell auswählen"},
    {"fetchAvailableModels", "Fetch Available Models", "Verfügbare Modelle abrufen"},
    {"refreshModelsCount", "Refresh Models ({count})", "Modelle aktualisieren ({count})"},
    {"testConnection", "Test Connection", "Verbindung testen"},
    {"connectionSuccessful", "Connection Successful", "Verbindung erfolgreich"},
    {"providerResponded", "Provider responded! Model reply:", "Der Anbieter hat geantwortet! Antwort des Modells:"},
    {"connectionFailed", "Connection Failed", "Verbindung fehlgeschlagen"},
    {"connectionTimedOut", "The provider did not answer within {seconds} seconds.",
     "Der Anbieter hat nicht innerhalb von {seconds} Sekunden geantwortet."},
    // Model prices
    {"refreshLivePrice", "Refresh live price and context", "Live-Preis und Kontext aktualisieren"},
    {"priceSourceLocal", "local", "lokal"},
    {"priceSourceCached", "cached", "zwischengespeichert"},
    {"priceSourceLive", "live", "live"},
    {"priceSourceLiveJustNow", "live · just now", "live · gerade eben"},
    {"priceSourceLiveAgo", "live · {ago}", "live · {ago}"},
    {"priceAgoMinutes", "{n}m ago", "vor {n} Min."},
    {"priceAgoHours", "{n}h ago", "vor {n} Std."},
    {"priceAgoDays", "{n}d ago", "vor {n} T."},
    {"priceContextPart", " · Context: ", " · Kontext: "},
    {"priceFreeTitle", "Free / Local Model ({source})", "Kostenloses / lokales Modell ({source})"},
    {"priceFreeDetail", "Input: Free ($0.00)  /  Output: Free ($0.00)",
     "Eingabe: kostenlos ($0.00)  /  Ausgabe: kostenlos ($0.00)"},
    {"pricePaidTitle", "Price / 1M tokens ({source})", "Preis / 1 Mio. Tokens ({source})"},
    {"priceInputLine", "Input:   ${usd}  /  €{eur}", "Eingabe: ${usd}  /  €{eur}"},
    {"priceOutputLine", "Output: ${usd}  /  €{eur}", "Ausgabe: ${usd}  /  €{eur}"},
    {"priceContextTitle", "Context window: {context} ({source})", "Kontextfenster: {context} ({source})"},
    {"priceNotAvailable", "Price information not available for this model",
     "Für dieses Modell sind keine Preisinformationen verfügbar"},
    {"badgeFree", "Free", "Kostenlos"},
    // Model search picker
    {"modelPickerTitleLoading", "Select Model (Loading...)", "Modell auswählen (wird geladen...)"},
    {"modelPickerTitle", "Select Model ({count} available)", "Modell auswählen ({count} verfügbar)"},
    {"modelPickerReloadTooltip", "Reload models from endpoint", "Modelle vom Endpunkt neu laden"},
    {"modelPickerSearchHint", "Search models...", "Modelle suchen..."},
    {"modelPickerUseCustom", "Use custom: \"{query}\"", "Eigenen verwenden: \"{query}\""},
    {"modelPickerUseCustomSubtitle", "Select to enter this model name manually",
     "Auswählen, um diesen Modellnamen manuell einzugeben"},
    {"modelPickerLoading", "Loading available models...", "Verfügbare Modelle werden geladen..."},
    {"modelPickerLoadingDetail", "Connecting to endpoint and fetching model catalog...",
     "Verbindung zum Endpunkt wird hergestellt und der Modellkatalog abgerufen..."},
    {"modelPickerNoMatch", "No models found matching \"{query}\"", "Keine Modelle gefunden für \"{query}\""},
    {"modelPickerNoMatchDetail", "You can type this name in the search bar and select \"Use custom\" to use it.",
     "Sie können diesen Namen in die Suchleiste eingeben und \"Eigenen verwenden\" wählen, um ihn zu nutzen."},
    {"modelPickerEmpty", "No models loaded yet", "Noch keine Modelle geladen"},
    {"modelPickerEmptyDetail",
     "Tap reload to fetch models from the endpoint, or type a custom name in the search box above.",
     "Tippen Sie auf Neu laden, um Modelle vom Endpunkt abzurufen, oder geben Sie oben im Suchfeld einen eigenen "
     "Namen ein."},
    {"modelPickerReloadButton", "Reload Models", "Modelle neu laden"},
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
    // The on-device model picker, its tiles and its dialogs
    {"pickerUrlRequired", "URL is required", "URL ist erforderlich"},
    {"pickerEnterValidUrl", "Enter a valid URL", "Gib eine gültige URL ein"},
    {"pickerUrlShouldBeGguf", "URL should point to a .gguf model file",
     "Die URL sollte auf eine .gguf-Modelldatei zeigen"},
    {"pickerUrlNotGguf", "URL does not appear to point to a .gguf file",
     "Die URL scheint nicht auf eine .gguf-Datei zu zeigen"},
    {"pickerAddOnDeviceUrl", "Add On-Device Model URL", "URL eines On-Device-Modells hinzufügen"},
    {"pickerAddGgufModel", "Add GGUF Model", "GGUF-Modell hinzufügen"},
    {"pickerUrlExplainLibrary",
     "Enter the direct download URL of a .gguf file. You can find GGUF models on HuggingFace.",
     "Gib die direkte Download-URL einer .gguf-Datei ein. GGUF-Modelle findest du auf HuggingFace."},
    {"pickerUrlExplain",
     "Enter the direct download URL of a .gguf file. You can find models on HuggingFace or other GGUF repositories.",
     "Gib die direkte Download-URL einer .gguf-Datei ein. Modelle findest du auf HuggingFace oder in anderen "
     "GGUF-Repositories."},
    {"pickerDisplayNameOptional", "Display name (optional)", "Anzeigename (optional)"},
    {"pickerDisplayNameExample", "e.g. My Custom Model", "z. B. Mein eigenes Modell"},
    {"pickerModelDownloadUrl", "Model download URL *", "Download-URL des Modells *"},
    {"pickerGgufDownloadUrl", "GGUF download URL *", "GGUF-Download-URL *"},
    {"pickerProjectionUrl", "Multimodal projection URL (optional)", "URL der multimodalen Projektion (optional)"},
    {"pickerVisionOnly", "Only needed for vision models", "Nur für Bildmodelle nötig"},
    {"pickerCancel", "Cancel", "Abbrechen"},
    {"pickerAddModel", "Add model", "Modell hinzufügen"},
    {"pickerAdding", "Adding...", "Wird hinzugefügt..."},
    {"pickerAddFailed", "Failed to add model: ", "Modell konnte nicht hinzugefügt werden: "},
    {"pickerHiddenRepo", "%1 repo hidden (all files too large for CPU)",
     "%1 Repository ausgeblendet (alle Dateien zu groß für die CPU)"},
    {"pickerHiddenRepos", "%1 repos hidden (all files too large for CPU)",
     "%1 Repositories ausgeblendet (alle Dateien zu groß für die CPU)"},
    {"pickerHiddenFile", "%1 file hidden (too large for CPU)", "%1 Datei ausgeblendet (zu groß für die CPU)"},
    {"pickerHiddenFiles", "%1 files hidden (too large for CPU)", "%1 Dateien ausgeblendet (zu groß für die CPU)"},
    {"pickerFetchingSize", "Fetching size…", "Größe wird abgefragt…"},
    {"pickerUnknownSize", "Unknown size", "Unbekannte Größe"},
    {"pickerNoCompatibleGguf", "No compatible GGUF (.gguf) model files listed for this repo.",
     "Für dieses Repository sind keine passenden GGUF-Modelldateien (.gguf) aufgeführt."},
    {"pickerNoGgufFiles", "No .gguf files listed for this repo.",
     "Für dieses Repository sind keine .gguf-Dateien aufgeführt."},
    {"pickerAddToList", "Add to model list", "Zur Modellliste hinzufügen"},
    {"pickerClose", "Close", "Schließen"},
    {"pickerDiscoverTitle", "Discover Models (HuggingFace)", "Modelle entdecken (HuggingFace)"},
    {"pickerSearchLibrary", "Search for GGUF models (e.g. Qwen, Llama, Gemma, SmolLM)…",
     "Nach GGUF-Modellen suchen (z. B. Qwen, Llama, Gemma, SmolLM)…"},
    {"pickerSearch", "Search for GGUF models…", "Nach GGUF-Modellen suchen…"},
    {"pickerSortBy", "Sort by", "Sortieren nach"},
    {"pickerRefresh", "Refresh", "Aktualisieren"},
    {"pickerHideLargeLibrary", "Hide too large for CPU (>1.5 GB)", "Zu große für die CPU ausblenden (>1,5 GB)"},
    {"pickerHideLarge", "Hide too large for CPU", "Zu große für die CPU ausblenden"},
    {"pickerLoadFailed", "Failed to load results", "Ergebnisse konnten nicht geladen werden"},
    {"pickerRetry", "Retry", "Erneut versuchen"},
    {"pickerNoneFound", "No GGUF models found. Try a different query.",
     "Keine GGUF-Modelle gefunden. Versuche eine andere Suche."},
    {"pickerFindModel", "<b>Find a model to get started</b><br>", "<b>Finde ein Modell, um loszulegen</b><br>"},
    {"pickerDownloadFailed", "Download failed: ", "Download fehlgeschlagen: "},
    {"pickerDeleteModelQuestion", "Delete model?", "Modell löschen?"},
    {"pickerRemoveAllQuestion", "Remove all models?", "Alle Modelle entfernen?"},
    {"pickerDeleteFailed", "Failed to delete %1: %2", "%1 konnte nicht gelöscht werden: %2"},
    {"pickerSelectGguf", "Select a GGUF model", "GGUF-Modell auswählen"},
    {"pickerAddDiskFailed",
     "Failed to add model from disk: ", "Modell von der Festplatte konnte nicht hinzugefügt werden: "},
    {"pickerAddedFromDisk", "Added local model \"%1\" from disk.",
     "Lokales Modell „%1“ von der Festplatte hinzugefügt."},
    {"pickerDownloadFailedFor", "Download failed for %1: %2", "Download von %1 fehlgeschlagen: %2"},
    {"pickerUnknownError", "Unknown error", "Unbekannter Fehler"},
    {"pickerDownloadCancelled", "Download cancelled: ", "Download abgebrochen: "},
    {"pickerRemoveModel", "Remove \"%1\"", "„%1“ entfernen"},
    {"pickerCancelDownload", "Cancel download", "Download abbrechen"},
    {"pickerDeleteModel", "Delete model", "Modell löschen"},
    {"pickerDownloadModel", "Download model", "Modell herunterladen"},
    {"pickerRemoveFromList", "Remove from list", "Aus der Liste entfernen"},
    {"pickerGpuLayers", "GPU layers:", "GPU-Schichten:"},
    {"pickerGpuPartial", "Partial", "Teilweise"},
    {"pickerGpuFull", "Full GPU", "Volle GPU"},
    {"pickerToolCalling", "Tool calling", "Werkzeugaufrufe"},
    {"pickerMayNotLoadOnCpu", "May not load on CPU", "Lädt evtl. nicht auf der CPU"},
    {"pickerDownloading", "Downloading… %1%", "Wird heruntergeladen… %1%"},
    {"pickerNotDownloaded", "Selected in settings, but not downloaded yet. Download is required before use.",
     "In den Einstellungen gewählt, aber noch nicht heruntergeladen. Vor der Nutzung ist ein Download nötig."},
    {"pickerGpuNoServer", "GPU not supported on the server — model will run on CPU.",
     "GPU wird auf dem Server nicht unterstützt — das Modell läuft auf der CPU."},
    {"pickerGpuNoDevice", "GPU not supported on this device — model will run on CPU.",
     "GPU wird auf diesem Gerät nicht unterstützt — das Modell läuft auf der CPU."},
    {"pickerVramWarning", "Model (~%1 GB) may exceed available GPU memory (~%2 GB free). Consider CPU or Partial GPU.",
     "Das Modell (~%1 GB) übersteigt evtl. den freien GPU-Speicher (~%2 GB frei). Erwäge CPU oder teilweise GPU."},
    {"pickerGpuAccelNoServer", "GPU acceleration is not supported on the server host — using CPU only.",
     "GPU-Beschleunigung wird auf dem Server nicht unterstützt — nur die CPU wird genutzt."},
    {"pickerGpuAccelNoDevice", "GPU acceleration is not supported on this device — using CPU only.",
     "GPU-Beschleunigung wird auf diesem Gerät nicht unterstützt — nur die CPU wird genutzt."},
    {"pickerAddModelUrl", "Add Model URL", "Modell-URL hinzufügen"},
    {"pickerAddFromDisk", "Add from Disk", "Von der Festplatte hinzufügen"},
    {"pickerEmptyLibrary",
     "Use \"Discover popular\" to browse HuggingFace repos, \"Add Model URL\" to paste a link, or \"Add from Disk\" to "
     "select a local .gguf file.",
     "Mit „Beliebte entdecken“ durchsuchst du HuggingFace-Repositories, mit „Modell-URL hinzufügen“ fügst du einen "
     "Link ein, mit „Von der Festplatte hinzufügen“ wählst du eine lokale .gguf-Datei."},
    {"pickerFromDeviceStorage", " from device storage?", " aus dem Gerätespeicher?"},
    {"pickerRemoveAllLibrary", "This will delete all downloaded GGUF files from device storage.",
     "Damit werden alle heruntergeladenen GGUF-Dateien aus dem Gerätespeicher gelöscht."},
    {"pickerOnDeviceLlama", "On-device llama.cpp model.", "On-Device-Modell für llama.cpp."},
    {"pickerLocalFromDisk", "Local GGUF model added from disk.", "Lokales GGUF-Modell von der Festplatte."},
};

using Table = QHash<QString, QString>;

// One table per language, built once from the rows.
const QHash<QString, Table>& tables() {
    static const QHash<QString, Table> all = [] {
        QHash<QString, Table> out;
        for (const Row& row : kRows) {
            out[QStringLiteral("en")].insert(QString::fromLatin1(row.key), QString::fromUtf8(row.en));
            out[QStringLiteral("de")].insert(QString::fromLatin1(row.key), QString::fromUtf8(row.de));
        }
        return out;
    }();
    return all;
}

// The language of a locale name, with deprecated codes replaced by their
// successors as the toolkit's locale does.
QString languageOf(const QString& localeName) {
    static const QHash<QString, QString> renamed = {{QStringLiteral("iw"), QStringLiteral("he")},
                                                    {QStringLiteral("in"), QStringLiteral("id")},
                                                    {QStringLiteral("ji"), QStringLiteral("yi")},
                                                    {QStringLiteral("jw"), QStringLiteral("jv")},
                                                    {QStringLiteral("mo"), QStringLiteral("ro")}};
    QString code = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    return renamed.value(code, code);
}

} // namespace

McpPlaygroundLocalizations::McpPlaygroundLocalizations(QString languageCode) : _language(languageOf(languageCode)) {}

namespace {
McpPlaygroundLocalizations& installed() {
    static McpPlaygroundLocalizations table;
    return table;
}
} // namespace

const McpPlaygroundLocalizations& McpPlaygroundLocalizations::of(const QObject*) { return installed(); }

void McpPlaygroundLocalizations::install(const QString& languageCode) {
    installed() = McpPlaygroundLocalizations(languageCode);
}

QString McpPlaygroundLocalizations::get(const QString& key) const {
    const auto& all = tables();
    const auto language = all.constFind(_language);
    if (language != all.cend()) {
        const auto text = language->constFind(key);
        if (text != language->cend()) return *text;
    }
    const Table& english = all[QStringLiteral("en")];
    const auto text = english.constFind(key);
    if (text == english.cend()) return key;
    if (_language == QLatin1String(kPseudoLanguage)) return QChar(kPseudoOpen) + *text + QChar(kPseudoClose);
    return *text;
}

QStringList McpPlaygroundLocalizations::keys(const QString& languageCode) {
    if (!tables().contains(languageOf(languageCode))) return {};
    QStringList out;
    for (const Row& row : kRows) out << QString::fromLatin1(row.key);
    return out;
}

QString McpPlaygroundLocalizations::text(const char* key) { return of().get(QString::fromLatin1(key)); }

} // namespace mcp_ui_core
