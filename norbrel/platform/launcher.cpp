#include "norbrel/platform/launcher.h"

#include "norbrel/l10n/l.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/awaitable_result.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVariantList>
#include <QWidget>

namespace norbrel::Launcher {

namespace {
QString& programSlot() {
    static QString program;
    return program;
}
FailureReport& reportSlot() {
    static FailureReport report;
    return report;
}
constexpr int kLaunchWaitMs = 30000;
} // namespace

void setProgram(const QString& program) { programSlot() = program; }
void setFailureReport(FailureReport report) { reportSlot() = std::move(report); }
QString program() { return programSlot().isEmpty() ? QStringLiteral("xdg-open") : programSlot(); }

QCoro::Task<std::optional<QString>> open(QUrl url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("mailto") && scheme != QLatin1String("file")))
        co_return QStringLiteral("unsupported address");
    // The process deletes itself once it has ended, so a launcher that stays
    // (some desktops keep it while the browser starts) is left running.
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::MergedChannels);
    AwaitableResult ended;
    QObject::connect(process, &QProcess::finished, process, [process, ended](int code, QProcess::ExitStatus status) {
        const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
        ended.complete(QVariantList{status == QProcess::NormalExit && code == 0, code, output});
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, ended](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        ended.complete(QVariantList{false, -1, process->errorString()});
        process->deleteLater();
    });
    QTimer::singleShot(kLaunchWaitMs, process, [ended] { ended.complete(QVariantList{true, 0, QString()}); });
    const QString name = program();
    process->start(name, {url.toString(QUrl::FullyEncoded)});
    auto wait = ended.wait();
    const QVariantList result = (co_await wait).toList();
    if (result.size() != 3 || result[0].toBool()) co_return std::nullopt;
    QString message = result[2].toString();
    if (result[1].toInt() < 0) co_return QStringLiteral("%1 could not be started: %2").arg(name, message);
    if (message.isEmpty()) message = QStringLiteral("%1 ended with code %2").arg(name).arg(result[1].toInt());
    co_return message;
}

QCoro::Task<void> openOrReport(QWidget* context, QUrl url) {
    QPointer<QWidget> guard(context);
    const QString shown = url.toString();
    const std::optional<QString> failure = co_await open(std::move(url));
    if (!failure || !guard) co_return;
    const QString text = QStringLiteral("Could not open %1: %2").arg(shown, *failure);
    if (reportSlot()) reportSlot()(guard, text);
    else log.warning(QStringLiteral("[Launcher] An address did not open: ") + *failure);
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool openLink(QWidget* context, const QUrl& url) {
    if (!isWebAddress(url)) {
        const QString text = L::of(context).cannotOpenAddress();
        if (reportSlot() && context) reportSlot()(context, text);
        else log.warning(QStringLiteral("[Launcher] Refused an address that is no web page"));
        return false;
    }
    auto opening = openOrReport(context, url);
    QCoro::connect(std::move(opening), context ? static_cast<QObject*>(context) : qApp, [] {});
    return true;
}

} // namespace norbrel::Launcher
