#include "norbrel/services/storage/local_script_libraries.h"

namespace norbrel {

namespace {

template <class T>
std::shared_ptr<T>& slot() {
    static std::shared_ptr<T> s;
    return s;
}

template <class T>
T& instanceOf() {
    auto& s = slot<T>();
    if (!s) s = std::make_shared<T>();
    return *s;
}

} // namespace

LocalShellScriptService::LocalShellScriptService()
    : PreferencesRecordLibrary({QStringLiteral("local_shell_script_library_scripts"),
                                QStringLiteral("[LocalShellScriptLibrary]"), QStringLiteral("Skipped during import: "),
                                QStringLiteral("scripts")}) {}
LocalShellScriptService& LocalShellScriptService::instance() { return instanceOf<LocalShellScriptService>(); }
void LocalShellScriptService::resetInstance() { slot<LocalShellScriptService>().reset(); }

PowershellScriptService::PowershellScriptService()
    : PreferencesRecordLibrary({QStringLiteral("powershell_script_library_scripts"),
                                QStringLiteral("[PowershellScriptLibrary]"), QStringLiteral("Skipped during import: "),
                                QStringLiteral("scripts")}) {}
PowershellScriptService& PowershellScriptService::instance() { return instanceOf<PowershellScriptService>(); }
void PowershellScriptService::resetInstance() { slot<PowershellScriptService>().reset(); }

JsToolLibraryService::JsToolLibraryService()
    : PreferencesRecordLibrary({QStringLiteral("js_tool_library_tools"), QStringLiteral("[JsToolLibrary]"),
                                QStringLiteral("Skipped tool during import: "), QStringLiteral("tools")}) {}
JsToolLibraryService& JsToolLibraryService::instance() { return instanceOf<JsToolLibraryService>(); }
void JsToolLibraryService::resetInstance() { slot<JsToolLibraryService>().reset(); }

QCoro::Task<int> JsToolLibraryService::importFromJson(std::vector<Json> list) {
    auto self = shared_from_this();
    const int taken = co_await PreferencesRecordLibrary::importFromJson(std::move(list));
    log.info(QStringLiteral("[JsToolLibrary] Imported ") + QString::number(taken) + QStringLiteral(" tools"));
    co_return taken;
}

} // namespace norbrel
