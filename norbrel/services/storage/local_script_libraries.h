#pragma once
// The process-wide local shell script, PowerShell script and JavaScript tool
// libraries, each one list kept under its own preferences key.

#include "norbrel/models/js_tool_definition.h"
#include "norbrel/models/local_shell_script.h"
#include "norbrel/services/storage/preferences_record_library.h"

#include <memory>

namespace norbrel {

// Under "local_shell_script_library_scripts".
class LocalShellScriptService : public PreferencesRecordLibrary<LocalShellScript> {
public:
    LocalShellScriptService();
    static LocalShellScriptService& instance();
    static void resetInstance(); // tests
};

// Under "powershell_script_library_scripts".
class PowershellScriptService : public PreferencesRecordLibrary<PowershellScript> {
public:
    PowershellScriptService();
    static PowershellScriptService& instance();
    static void resetInstance(); // tests
};

// Under "js_tool_library_tools"; the local store only (in server mode the
// library's screens talk to the task server).
class JsToolLibraryService : public PreferencesRecordLibrary<JsToolDefinition> {
public:
    JsToolLibraryService();
    static JsToolLibraryService& instance();
    static void resetInstance(); // tests
    // The library's import, with its own count line.
    QCoro::Task<int> importFromJson(std::vector<Json> list);
};

} // namespace norbrel
