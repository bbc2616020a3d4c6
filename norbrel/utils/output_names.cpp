#include "norbrel/utils/output_names.h"

#include "norbrel/mcp/servers/output_conventions.h"

#include "mcp_core/utils/clock.h"

#include <QRegularExpression>

namespace norbrel {

namespace {

bool isControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

} // namespace

QString safeOutputFileName(const QString& name, const QString& ext) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString base = output::replaceForbiddenFileNameCharacters(cut >= 0 ? name.mid(cut + 1) : name);
    for (QChar& c : base)
        if (isControl(c)) c = QLatin1Char('_');
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
        const QString extension =
            safeOutputFileName(ext.isEmpty() ? QStringLiteral("bin") : ext, QStringLiteral("bin"));
        return QStringLiteral("output_%1.%2")
            .arg(QString::number(mcp_core::Clock::instance().now().millisSinceEpoch()), extension);
    }
    return base;
}

QString uniqueOutputFileName(const QString& name, std::set<QString>& taken) {
    if (taken.insert(name).second) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (taken.insert(candidate).second) return candidate;
    }
}

bool isRunFolderName(const QString& name, const std::optional<QString>& prefix) {
    static const QRegularExpression kStamp(QStringLiteral("_[0-9]{8}_[0-9]{6}(?:_[0-9]+)?\\z"));
    const auto match = kStamp.match(name);
    if (!match.hasMatch()) return false;
    return !prefix || name.left(match.capturedStart()) == *prefix;
}

} // namespace norbrel
