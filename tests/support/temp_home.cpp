#include "tests/support/temp_home.h"

#include "mcp_core/utils/paths.h"
#include "tests/support/process_wide_services.h"

#include <QDir>

#include <cstdlib>

namespace test_support {

namespace {
std::optional<std::string> getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}
void putEnv(const std::string& name, const std::optional<std::string>& v) {
    if (v) ::setenv(name.c_str(), v->c_str(), 1);
    else ::unsetenv(name.c_str());
}
} // namespace

TempHome::TempHome() {
    const QString root = _dir.path();
    const std::map<std::string, QString> vars = {
        {"HOME", root},
        {"XDG_DATA_HOME", root + "/.local/share"},
        {"XDG_CONFIG_HOME", root + "/.config"},
        {"XDG_CACHE_HOME", root + "/.cache"},
        {"XDG_STATE_HOME", root + "/.local/state"},
    };
    for (const auto& [name, value] : vars) {
        _saved[name] = getEnv(name.c_str());
        QDir().mkpath(value);
        putEnv(name, value.toStdString());
    }
    QDir().mkpath(root + "/Documents");
    mcp_core::paths::setApplicationSupportOverride({});
    mcp_core::paths::setDocumentsOverride(root + "/Documents");
    resetProcessWideServices();
}

TempHome::~TempHome() {
    // While HOME is still this folder: nothing may go on writing into it.
    resetProcessWideServices();
    mcp_core::paths::setDocumentsOverride({});
    mcp_core::paths::setApplicationSupportOverride({});
    for (const auto& [name, value] : _saved) putEnv(name, value);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value) : _name(name), _old(getEnv(name)) {
    putEnv(_name, value ? std::optional<std::string>(value->toStdString()) : std::nullopt);
}
ScopedEnv::~ScopedEnv() { putEnv(_name, _old); }

} // namespace test_support
