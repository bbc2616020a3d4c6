#include "mcp_core/mcp/package_pin.h"

#include "mcp_core/utils/json_read.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace mcp_core::package_pin {

namespace {

const QString kInstallRecord = u".installed-package.json"_s;

Json readRecord(const QString& dir) {
    QFile file(QDir(dir).filePath(kInstallRecord));
    if (!file.open(QIODevice::ReadOnly)) return Json();
    auto parsed = json::tryParse(file.readAll().toStdString());
    return parsed && parsed->is_object() ? *parsed : Json();
}

} // namespace

bool isBareNpmName(const QString& package) {
    static const QRegularExpression kName(u"\\A(?:@[a-z0-9][a-z0-9._~-]*/)?[a-z0-9~][a-z0-9._~-]*\\z"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    return kName.match(package.trimmed()).hasMatch();
}

std::optional<QString> npmSpecFromView(const QString& package, const QByteArray& viewOutput) {
    const QStringList lines = QString::fromUtf8(viewOutput).trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) return std::nullopt;
    const QString version = lines.last().trimmed();
    static const QRegularExpression kVersion(u"\\A[0-9A-Za-z.+-]+\\z"_s);
    if (!kVersion.match(version).hasMatch()) return std::nullopt;
    return package + QLatin1Char('@') + version;
}

bool record(const QString& dir, const QString& method, const QString& package, const QString& resolved) {
    Json value = Json::object();
    value["method"] = method.toStdString();
    value["package"] = package.toStdString();
    value["resolved"] = resolved.toStdString();
    QSaveFile file(QDir(dir).filePath(kInstallRecord));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray::fromStdString(value.dump(2)));
    return file.commit();
}

std::optional<QString> recorded(const QString& dir, const QString& package) {
    const Json value = readRecord(dir);
    if (!value.is_object() || json::textOr(value, "package", QString()) != package) return std::nullopt;
    const QString resolved = json::textOr(value, "resolved", QString());
    if (resolved.isEmpty()) return std::nullopt;
    return resolved;
}

} // namespace mcp_core::package_pin
