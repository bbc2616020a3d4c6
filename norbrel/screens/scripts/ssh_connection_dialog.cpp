#include "norbrel/screens/scripts/ssh_connection_dialog.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/widgets/glyph_icon.h"

#include <nlohmann/json.hpp>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

DialogOptions frame() {
    DialogOptions options;
    options.maxWidth = 360 + 48;
    return options;
}

int portOf(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : 22;
}

} // namespace

_SshConnectionDialog::_SshConnectionDialog(SshConnectionValues values, QWidget* parent)
    : AdaptiveDialogFrame(frame(), parent) {
    setObjectName(QStringLiteral("sshConnectionDialog"));
    const QColor text = palette().color(QPalette::WindowText);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::server, text, 20).pixmap(20, 20));
    header->addWidget(icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setProperty("role", "headlineSmall");
    header->addWidget(_title, 1);
    body()->addLayout(header);

    _note = new QLabel(this);
    _note->setWordWrap(true);
    body()->addWidget(_note);

    auto* hostRow = new QHBoxLayout;
    auto* hostColumn = new QVBoxLayout;
    _hostLabel = new QLabel(this);
    hostColumn->addWidget(_hostLabel);
    _hostCtrl = new QLineEdit(values.host, this);
    _hostCtrl->setObjectName(QStringLiteral("host"));
    _hostCtrl->setPlaceholderText(QStringLiteral("192.168.1.100"));
    hostColumn->addWidget(_hostCtrl);
    hostRow->addLayout(hostColumn, 3);
    auto* portColumn = new QVBoxLayout;
    _portLabel = new QLabel(this);
    portColumn->addWidget(_portLabel);
    _portCtrl = new QLineEdit(QString::number(values.port < 1 ? 22 : values.port), this);
    _portCtrl->setObjectName(QStringLiteral("port"));
    _portCtrl->setPlaceholderText(QStringLiteral("22"));
    _portCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    _portCtrl->setFixedWidth(72);
    portColumn->addWidget(_portCtrl);
    hostRow->addLayout(portColumn);
    body()->addLayout(hostRow);

    _userLabel = new QLabel(this);
    body()->addWidget(_userLabel);
    _usernameCtrl = new QLineEdit(values.username, this);
    _usernameCtrl->setObjectName(QStringLiteral("username"));
    _usernameCtrl->setPlaceholderText(QStringLiteral("root"));
    body()->addWidget(_usernameCtrl);

    _passwordLabel = new QLabel(this);
    body()->addWidget(_passwordLabel);
    auto* passwordRow = new QHBoxLayout;
    _passwordCtrl = new QLineEdit(values.password, this);
    _passwordCtrl->setObjectName(QStringLiteral("password"));
    _passwordCtrl->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(_passwordCtrl, 1);
    _eye = new QToolButton(this);
    _eye->setObjectName(QStringLiteral("showPassword"));
    _eye->setAutoRaise(true);
    passwordRow->addWidget(_eye);
    body()->addLayout(passwordRow);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("testMessage"));
    _message->setWordWrap(true);
    _message->hide();
    body()->addWidget(_message);

    _test = new QPushButton(this);
    _test->setObjectName(QStringLiteral("testConnection"));
    _test->setIcon(glyphIcon(Glyph::link, text, 16));
    body()->addWidget(_test);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(_cancel);
    _apply = new QPushButton(this);
    _apply->setObjectName(QStringLiteral("apply"));
    buttons->addWidget(_apply);
    body()->addLayout(buttons);

    setCancelButton(_cancel);
    setDefaultButton(_apply);
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_apply, &QPushButton::clicked, this, [this] {
        const SshConnectionValues v = answer();
        done(QVariantList{v.host, v.port, v.username, v.password});
    });
    connect(_test, &QPushButton::clicked, this, [this] { _testConnection(); });
    connect(_eye, &QToolButton::clicked, this, [this] {
        _obscurePassword = !_obscurePassword;
        _passwordCtrl->setEchoMode(_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
        relabel();
    });
    relabel();
}

SshConnectionValues _SshConnectionDialog::answer() const {
    return {_hostCtrl->text().trimmed(), portOf(_portCtrl->text()), _usernameCtrl->text().trimmed(),
            _passwordCtrl->text().trimmed()};
}

QCoro::Task<SshConnectionValues> _SshConnectionDialog::prefilled(SshConnectionValues script) {
    auto& globals = DataSourcesSettingsService::instance();
    if (!globals.isLoaded()) {
        auto loading = globals.load();
        co_await std::move(loading);
    }
    SshConnectionValues v;
    v.host = script.host.isEmpty() ? globals.sshHost() : script.host;
    v.port = script.host.isEmpty() ? static_cast<int>(globals.sshPort()) : script.port;
    v.username = script.username.isEmpty() ? globals.sshUsername() : script.username;
    v.password = script.password.isEmpty() ? globals.sshPassword() : script.password;
    co_return v;
}

QCoro::Task<std::optional<SshConnectionValues>> _SshConnectionDialog::show(QWidget* context,
                                                                           SshConnectionValues values) {
    auto* dialog = new _SshConnectionDialog(std::move(values));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    if (!answer.isValid()) co_return std::nullopt;
    const QVariantList parts = answer.toList();
    co_return SshConnectionValues{parts.value(0).toString(), parts.value(1).toInt(), parts.value(2).toString(),
                                  parts.value(3).toString()};
}

QCoro::Task<void> _SshConnectionDialog::_testConnection() {
    if (_testing) co_return;
    QPointer<_SshConnectionDialog> self(this);
    _testing = true;
    _testMessage.reset();
    relabel();
    const SshConnectionValues v = answer();
    auto testing = SshMcpServer::testConnection(v.host, v.port, v.username, v.password);
    const mcp_core::Json result = co_await std::move(testing);
    // A dialog closed meanwhile lets the test end unseen.
    if (!self) co_return;
    _testing = false;
    const mcp_core::Json* ok = mcp_core::json::find(result, "success");
    _testOk = ok && ok->is_boolean() && ok->get<bool>();
    const mcp_core::Json* message = mcp_core::json::find(result, "message");
    _testMessage = message && message->is_string() ? QString::fromStdString(message->get<std::string>()) : QString();
    relabel();
}

void _SshConnectionDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

void _SshConnectionDialog::relabel() {
    const L& l = L::of(this);
    _title->setText(l.sshConnTitle());
    _note->setText(l.sshConnNote());
    _hostLabel->setText(l.sshConnHost());
    _portLabel->setText(l.sshConnPort());
    _userLabel->setText(l.sshConnUsername());
    _passwordLabel->setText(l.sshConnPassword());
    _test->setText(_testing ? l.seRunning() : l.sshConnTest());
    _test->setEnabled(!_testing);
    _cancel->setText(l.cancel());
    _apply->setText(l.sshConnApply());
    const QColor text = palette().color(QPalette::WindowText);
    _eye->setIcon(glyphIcon(_obscurePassword ? Glyph::lock : Glyph::searchMinus, text, 16));
    _eye->setToolTip(_obscurePassword ? l.sshConnShowPassword() : l.sshConnHidePassword());
    _message->setVisible(_testMessage.has_value());
    if (_testMessage) {
        _message->setText(*_testMessage);
        _message->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;")
                                    .arg(_testOk ? QStringLiteral("#4CAF50") : QStringLiteral("#EF5350")));
    }
}

} // namespace norbrel
