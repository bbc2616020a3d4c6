#pragma once
// The parameter form of an `ssh` tool server entry: host, port, user and
// password overrides, a private key loaded from a file, and a test of the
// connection the server would make. Empty fields fall back to the global SSH
// settings, whose values the form names as hints.
//
// The form draws everything from the entry's parameters it is given; each
// change goes back through `update` (the key, its file name and a clear
// redraw the form, typing does not). The key text is never shown.
//
// Ownership: a child of its server card.

#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {
class SecretField;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class ConnectionTest;
struct RevealedPasswordFields;

// The global SSH settings as the form shows them.
struct SshGlobals {
    QString host;
    qint64 port = 22;
    QString username;
    bool hasPassword = false;
    bool hasKey = false;

    static SshGlobals fromServices();
};

class SshOverrideBlock : public QWidget {
    Q_OBJECT
public:
    using Update = std::function<void(const QString& key, const mcp_core::Json& value, bool redraw)>;
    // `params`: a getter of the entry's current parameters.
    // `revealed`: the editor's memory of shown and typed passwords (none: every
    // drawing starts obscured).
    SshOverrideBlock(QString entryId, std::function<mcp_core::Json()> params, SshGlobals globals, Update update,
                     QWidget* parent = nullptr, RevealedPasswordFields* revealed = nullptr);

    QLineEdit* hostField() const { return _host; }
    QLineEdit* portField() const { return _port; }
    QLineEdit* userField() const { return _user; }
    mcp_ui_core::SecretField* passwordField() const { return _password; }
    QPushButton* keyButton() const { return _keyButton; }
    QToolButton* clearKeyButton() const { return _clearKey; }
    QLabel* keyError() const { return _keyError; }
    QPushButton* testButton() const { return _test; }
    ConnectionTest* connectionTest() const { return _connectionTest; }
    // The key button's whole text (the button itself may cut it).
    QString keyLabel() const;

    // Loads a private key from a file the user picks.
    QCoro::Task<void> loadPrivateKey();

private:
    QString param(const char* key) const;

    QString _id;
    std::function<mcp_core::Json()> _params;
    SshGlobals _globals;
    Update _update;
    RevealedPasswordFields* _revealed = nullptr;
    QLineEdit* _host = nullptr;
    QLineEdit* _port = nullptr;
    QLineEdit* _user = nullptr;
    mcp_ui_core::TextController* _passwordCtrl = nullptr;
    mcp_ui_core::SecretField* _password = nullptr;
    QPushButton* _keyButton = nullptr;
    QToolButton* _clearKey = nullptr;
    QLabel* _keyError = nullptr;
    QPushButton* _test = nullptr;
    ConnectionTest* _connectionTest = nullptr;
};

} // namespace norbrel
