#include "norbrel/config/app_version.h"

#include "norbrel/config/build_info.h"

namespace norbrel {

namespace {
QString& current() {
    static QString version = QStringLiteral("1.0.0");
    return version;
}
} // namespace

QString appVersion() { return current(); }
void setAppVersion(const QString& version) { current() = version; }

QString versionText(const QString& version, const QString& buildNumber) {
    const QString v = version.trimmed();
    const QString b = buildNumber.trimmed();
    if (v.isEmpty() || b.isEmpty()) return QStringLiteral("1.0.0");
    return v + QLatin1Char('+') + b;
}

QString packageVersionText() {
    return versionText(QStringLiteral(NORBREL_PACKAGE_VERSION), QStringLiteral(NORBREL_PACKAGE_BUILD_NUMBER));
}

} // namespace norbrel
