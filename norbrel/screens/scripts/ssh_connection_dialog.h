#pragma once
// The SSH connection of one shell script: host, port, user name and password
// that override the global SSH settings for that script, with a connection
// test. The dialog stores nothing; its answer goes into the script editor's
// fields and reaches storage when the script is saved.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed.

#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace norbrel {

struct SshConnectionValues {
    QString host;
    int port = 22;
    QString username;
    QString password;
    bool operator==(const SshConnectionValues&) const = default;
};

class _SshConnectionDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    _SshConnectionDialog(SshConnectionValues values, QWidget* parent = nullptr);

    // What the dialog opens with for a script's own values: each empty one
    // from the global SSH settings (loaded first when they are not yet); the
    // port is the script's only when the script has a host of its own.
    static QCoro::Task<SshConnectionValues> prefilled(SshConnectionValues script);
    // Shows the dialog: the values on Apply (trimmed; a port that is not a
    // number is 22), none on Cancel or a tap outside.
    static QCoro::Task<std::optional<SshConnectionValues>> show(QWidget* context, SshConnectionValues values);

    // Runs the connection test with the fields as they stand.
    QCoro::Task<void> _testConnection();
    SshConnectionValues answer() const;

    QLineEdit* hostField() const { return _hostCtrl; }
    QLineEdit* portField() const { return _portCtrl; }
    QLineEdit* usernameField() const { return _usernameCtrl; }
    QLineEdit* passwordField() const { return _passwordCtrl; }
    QToolButton* eyeButton() const { return _eye; }
    QPushButton* testButton() const { return _test; }
    QPushButton* applyButton() const { return _apply; }
    QLabel* messageLabel() const { return _message; }
    bool isTesting() const { return _testing; }
    bool lastTestOk() const { return _testOk; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();

    QLineEdit* _hostCtrl = nullptr;
    QLineEdit* _portCtrl = nullptr;
    QLineEdit* _usernameCtrl = nullptr;
    QLineEdit* _passwordCtrl = nullptr;
    bool _obscurePassword = true;
    bool _testing = false;
    std::optional<QString> _testMessage;
    bool _testOk = false;

    QLabel* _title = nullptr;
    QLabel* _note = nullptr;
    QLabel* _hostLabel = nullptr;
    QLabel* _portLabel = nullptr;
    QLabel* _userLabel = nullptr;
    QLabel* _passwordLabel = nullptr;
    QLabel* _message = nullptr;
    QToolButton* _eye = nullptr;
    QPushButton* _test = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _apply = nullptr;
};

} // namespace norbrel
