#pragma once
// Points HOME, the XDG folders and the program's path lookup at a fresh
// temporary folder for as long as the object lives. It resets the
// process-wide services (process_wide_services.h) when it starts and before
// it ends, so services made under it never outlive it.

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

namespace test_support {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return _dir.path(); }
    QString file(const QString& relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir _dir;
    std::map<std::string, std::optional<std::string>> _saved;
};

// Sets an environment variable for a scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value);
    ~ScopedEnv();

private:
    std::string _name;
    std::optional<std::string> _old;
};

} // namespace test_support
