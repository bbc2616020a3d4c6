#pragma once
// The page on which the user keeps the named server connections and switches
// between local and server mode: the current mode with a way back to local,
// the saved connections with test, edit, delete and activate, and a word on
// what server mode means. Every change goes through the server-mode
// notifier; the page itself stores nothing and follows the notifier's state.
//
// A test or an activation marks the page busy, which disables the activate
// and disconnect buttons (not the add button or a card's actions). Steps that
// outlive the page show nothing once it has gone.
//
// Ownership: a page in a Navigator; the dialogs it opens belong to the
// window's dialog layer.

#include "norbrel/services/server_mode/server_mode_state.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace norbrel {

class AppScope;
class PageHeader;
class ScreenRegistry;

class ServerSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ServerSettingsScreen(AppScope& scope, QWidget* parent = nullptr);
    ~ServerSettingsScreen() override;

    bool isBusy() const { return _busy; }
    bool loadingDialogShown() const { return _loadingDialogShown; }

    // The page's steps; each reports through snack messages.
    QCoro::Task<void> _testConn(ServerConnectionConfig connection);
    QCoro::Task<void> _activateAndConnect(ServerConnectionConfig connection);
    // None: add a connection; one: edit it.
    QCoro::Task<void> _showAddEditConnectionDialog(std::optional<ServerConnectionConfig> connection);
    QCoro::Task<void> _deleteConnection(ServerConnectionConfig connection);
    void _showLoadingSettingsDialog();
    void _hideLoadingSettingsDialog();
    void _showSnack(const QString& text, bool error);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildStatusCard(const ServerModeState& state);
    QWidget* buildConnectionCard(const ServerConnectionConfig& connection, bool active);
    QWidget* buildInfoCard();
    void setBusy(bool busy);
    // Runs a step started from a control; a failure shows its text.
    void launch(QCoro::Task<void> step);

    AppScope& _scope;
    PageHeader* _header = nullptr;
    QStackedWidget* _views = nullptr;
    QLabel* _errorText = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    QList<QPointer<QWidget>> _busyControls;
    bool _busy = false;
    bool _loadingDialogShown = false;
    QPointer<AdaptiveDialogFrame> _loadingDialog;
};

// The add and edit form: name, URL and optional key. Fields are checked only
// on Save; its answer is the connection with each field trimmed.
class ServerConnectionDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // `existing`: the saved connections; `edited`: the one being edited, if any.
    ServerConnectionDialog(std::vector<ServerConnectionConfig> existing, std::optional<ServerConnectionConfig> edited,
                           QWidget* parent = nullptr);

    // None when closed without saving.
    static QCoro::Task<std::optional<ServerConnectionConfig>> ask(QWidget* context,
                                                                  std::vector<ServerConnectionConfig> existing,
                                                                  std::optional<ServerConnectionConfig> edited);

    // The checks, each giving the message to show under its field (empty: fine).
    static QString validateName(const QString& name, const std::vector<ServerConnectionConfig>& existing,
                                const std::optional<QString>& editedName);
    static QString validateUrl(const QString& url);

private:
    void save();

    std::vector<ServerConnectionConfig> _existing;
    std::optional<QString> _editedName;
    QLineEdit* _name = nullptr;
    QLineEdit* _url = nullptr;
    QLineEdit* _key = nullptr;
    QLabel* _nameError = nullptr;
    QLabel* _urlError = nullptr;
    QLabel* _unencrypted = nullptr;
};

// Puts ServerSettingsScreen into the registry under its screen name.
void registerServerSettingsScreen(ScreenRegistry& registry);

} // namespace norbrel
