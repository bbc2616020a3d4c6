#pragma once
// appVersion: the application's version as the About dialog shows it, the
// package version, "+" and the build number ("1.4.2+17"), or "1.0.0" when the
// package information lacks either. Set once by the start-up.

#include <QString>

namespace norbrel {

QString appVersion();
void setAppVersion(const QString& version);

// The version text from the package information built into the program.
QString packageVersionText();
// The rule behind it: "<version>+<build>" when both are there, else "1.0.0".
QString versionText(const QString& version, const QString& buildNumber);

} // namespace norbrel
