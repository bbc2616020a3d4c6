#include "norbrel/screens/workflow_edit/connection_test.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/ssh_credentials.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAbstractButton>

#include <algorithm>

namespace norbrel {

namespace json = mcp_core::json;

ConnectionTestPlan sftpTestPlan(const output_rules::OutputFields& f, const SshEndpoint& global, const L& l) {
    ConnectionTestPlan plan;
    plan.kind = ConnectionTestPlan::Kind::sftp;
    SshEndpoint e;
    if (f.sftpUseConfiguredSshServer) {
        e = SshEndpoint{global.host.trimmed(), global.port, global.username.trimmed(), global.password,
                        global.privateKey.trimmed()};
    } else {
        e = SshEndpoint{f.sftpHost.trimmed(), output_rules::portOrDefault(f.sftpPort), f.sftpUsername.trimmed(),
                        f.sftpPassword, f.sftpPrivateKeyPem.trimmed()};
    }
    const QString remote = f.sftpRemotePath.trimmed();
    plan.remotePath = remote.isEmpty() ? QStringLiteral("/") : remote;
    if (e.host.isEmpty() || e.username.isEmpty()) {
        plan.refusal = l.outSftpNeedsHost();
        return plan;
    }
    if (!f.sftpUseConfiguredSshServer && e.password.isEmpty() && e.privateKey.isEmpty() &&
        isOtherSshHost(e.host, global.host)) {
        plan.refusal = l.outSftpOtherHost().arg(e.host);
        return plan;
    }
    plan.endpoint = e;
    return plan;
}

ConnectionTestPlan sshTestPlan(const mcp_core::Json& params, const SshEndpoint& global, const L& l) {
    ConnectionTestPlan plan;
    plan.kind = ConnectionTestPlan::Kind::ssh;
    const auto text = [&](const char* key) {
        return params.is_object() ? json::optionalText(params, key).value_or(QString()) : QString();
    };
    const std::int64_t port = params.is_object() ? json::optionalInteger(params, "port").value_or(0) : 0;
    const SshEndpoint given{text("host"), static_cast<int>(std::clamp<std::int64_t>(port, 0, 65535)), text("username"),
                            text("password"), text("privateKey")};
    const QString host = given.host.trimmed().isEmpty() ? global.host.trimmed() : given.host.trimmed();
    const QString user = given.username.trimmed().isEmpty() ? global.username.trimmed() : given.username.trimmed();
    if (host.isEmpty() || user.isEmpty()) {
        plan.refusal = l.outSshNeedsHost();
        return plan;
    }
    plan.endpoint = sshEndpointFor(given, global);
    if (!plan.endpoint) plan.refusal = l.outSshOtherHost().arg(host);
    return plan;
}

QCoro::Task<SshEndpoint> loadGlobalSshEndpoint() {
    auto& settings = DataSourcesSettingsService::instance();
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await std::move(loading);
    }
    co_return SshEndpoint{settings.sshHost(), static_cast<int>(settings.sshPort()), settings.sshUsername(),
                          settings.sshPassword(), settings.sshPrivateKey()};
}

ConnectionTest::ConnectionTest(QAbstractButton* button, Planner planner, QWidget* owner)
    : QObject(owner), _button(button), _planner(std::move(planner)), _owner(owner) {
    _action = new mcp_ui_core::AsyncAction(owner);
    connect(_action, &mcp_ui_core::AsyncAction::busyChanged, this, [this] { refreshButton(); });
    connect(_action, &mcp_ui_core::AsyncAction::cancelled, this, &ConnectionTest::cancelled);
    if (_button) connect(_button, &QAbstractButton::clicked, this, [this] { press(); });
}

void ConnectionTest::setIdleText(const QString& text) {
    _idleText = text;
    refreshButton();
}

bool ConnectionTest::isRunning() const { return _action->isBusy(); }

void ConnectionTest::press() {
    if (isRunning()) {
        cancel();
        return;
    }
    _action->run([this](QPointer<QWidget> owner, mcp_core::CancelToken cancel) { return run(owner, cancel); });
}

void ConnectionTest::cancel() { _action->cancel(); }

void ConnectionTest::refreshButton() {
    if (!_button) return;
    _button->setText(isRunning() ? L::of(_button).outCancelTest() : _idleText);
}

QCoro::Task<void> ConnectionTest::run(QPointer<QWidget> owner, mcp_core::CancelToken cancel) {
    QPointer<ConnectionTest> self(this);
    Q_EMIT started();
    auto loading = loadGlobalSshEndpoint();
    const SshEndpoint global = co_await std::move(loading);
    if (!owner || !self || cancel.isCancelled()) co_return;
    const L& l = L::of(owner);
    const ConnectionTestPlan plan = _planner(global);
    const bool sftp = plan.kind == ConnectionTestPlan::Kind::sftp;
    if (!plan.endpoint) {
        SnackBar::show(owner, plan.refusal, SnackKind::error);
        Q_EMIT finished(false, plan.refusal);
        co_return;
    }
    const QString testing = sftp ? l.outSftpTesting() : l.outSshTesting();
    SnackBar::show(owner, testing);
    // The outcome takes the place of "Testing…" rather than queueing behind it.
    const auto dropTesting = [&owner, &testing] {
        if (!owner) return;
        SnackBar& snack = SnackBar::of(owner);
        if (snack.currentText() == testing) snack.dismiss();
    };
    QString failure;
    try {
        if (sftp) {
            auto probing = probeSftp(*plan.endpoint, plan.remotePath, cancel);
            co_await std::move(probing);
        } else {
            auto probing = probeSsh(*plan.endpoint, cancel);
            co_await std::move(probing);
        }
    } catch (const SshLibraryUnavailable& e) {
        failure = L::of().libraryUnavailable().arg(e.library());
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
        if (failure.isEmpty()) failure = mcp_core::messageOf(e);
    }
    // A cancelled test says nothing; a closed editor shows nothing.
    dropTesting();
    if (cancel.isCancelled() || !owner || !self) co_return;
    const QString message = failure.isEmpty() ? (sftp ? L::of().outSftpSucceeded() : L::of().outSshSucceeded())
                                              : (sftp ? L::of().outSftpFailed() : L::of().outSshFailed()) + failure;
    SnackBar::show(owner, message, failure.isEmpty() ? SnackKind::success : SnackKind::error);
    log.info(QStringLiteral("[TaskEdit] %1 connection test %2")
                 .arg(sftp ? QStringLiteral("SFTP") : QStringLiteral("SSH"),
                      failure.isEmpty() ? QStringLiteral("succeeded") : QStringLiteral("failed")));
    Q_EMIT finished(failure.isEmpty(), message);
}

} // namespace norbrel
