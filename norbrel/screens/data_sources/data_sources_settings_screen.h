#pragma once
// The page on which the user sets the global credentials and options of the
// data sources: its sections in their order (information, Google Services,
// Email Send (SMTP), Web Search, the local search index, Website Auto-Index,
// Document Index, Location, SSH / SFTP, Home Assistant, Slack, WhatsApp), the
// Save bar, and the controls behind the Google account, the test e-mail, the
// connection tests and the index runs. What the page knows and does lives in
// DataSourcesViewModel; this class only shows it and forwards the controls.
//
// Every action runs in an AsyncAction: its button is disabled with a spinner
// while it runs, a second press is ignored, and the waits that can be long
// (the code exchange) have Cancel.
//
// Ownership: a page in a Navigator; the view model is its child.

#include "norbrel/screens/data_sources/data_sources_view_model.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QAction;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace mcp_ui_core {
class SecretField;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class DataSourceSectionCard;
class ErrorState;
class PageHeader;
class ScreenRegistry;
class SectionCard;

class DataSourcesSettingsScreen : public QWidget {
    Q_OBJECT
public:
    DataSourcesSettingsScreen(std::shared_ptr<DataSourcesSettingsService> service,
                              std::optional<norbrel_api::ServerApiClient> client, QWidget* parent = nullptr);
    ~DataSourcesSettingsScreen() override;

    DataSourcesViewModel& model() { return *_model; }

    // The section cards in their order, each named by its object name.
    QList<SectionCard*> sections() const;
    // A control by its object name (tests and the keyboard flows).
    template <class T>
    T* control(const QString& name) const {
        return findChild<T*>(name);
    }

    // How the consent page is opened (the system browser by default); tests replace it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void setUrlOpener(UrlOpener opener);

    // The page's actions, as the controls start them.
    void save();
    void exchangeCode();
    void cancelExchange();
    void openGoogleAuthorization();
    void sendTestEmail();
    void testSsh();
    void clearAll();

    // Pushes the page from `context`'s navigator (with the server client of
    // the current scope in server mode) and completes when it is closed.
    static QCoro::Task<void> show(QWidget* context);
    using QWidget::show;
    static void registerScreen(ScreenRegistry& registry);

    // The question before the page is left with edits Save has not stored:
    // true when the page may go (nothing edited, saved, or discarded).
    QCoro::Task<bool> mayLeave();

    // Where the page may read a private key from (tests); a file dialog by default.
    using FilePicker = std::function<QCoro::Task<std::optional<QString>>()>;
    static void setKeyFilePicker(FilePicker picker);
    // Reads `path` as the SSH private key on a worker, a file over 64 KB
    // refused unread; false (with the reason under the key row) when it cannot
    // be read, is too large or is no UTF-8 text, the old key kept.
    QCoro::Task<bool> loadPrivateKey(QString path);

    // The file types the document index offers, in the order of its chips.
    static const QStringList& documentFileTypes();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildContent();
    void refresh();
    void showNotice(const Notice& notice);
    // Runs `step` on `action`, then shows the notice it answered.
    void runAction(AsyncAction* action, std::function<QCoro::Task<Notice>()> step,
                   std::function<void(const Notice&)> after = {});
    // The entries a successful Drive test found in the root folder.
    void showDriveFiles();
    // The schedule row of an index card: the picker's button and its remove button.
    void addScheduleRow(QVBoxLayout* into, const QString& name);
    QCoro::Task<void> pickIndexSchedule(bool documents);

    void applyWidth();
    void setFileTypes(QStringList types);
    QLineEdit* addField(QVBoxLayout* into, const QString& name, const QString& label, QString DataSourcesState::*field,
                        bool secret = false, const QString& hint = QString());
    QPushButton* addButton(QBoxLayout* into, const QString& name, const QString& text,
                           const QString& variant = QString());
    // A small underlined button that opens `url` in the external browser.
    QPushButton* addLink(QBoxLayout* into, const QString& name, const QString& text, const QString& url);
    SectionCard* addSection(const QString& name, const QString& title);
    // A source's card with its header switch; `toggled` is the switch's action.
    DataSourceSectionCard* addSourceSection(const QString& name, Glyph icon, const QString& title,
                                            const QString& subtitle, const QString& switchName,
                                            std::function<void(bool)> toggled);

    QWidget* buildGoogle();
    QWidget* buildEmail();
    QWidget* buildWebSearch();
    QWidget* buildSearchIndex();
    QWidget* buildWebsiteIndex();
    QWidget* buildDocumentIndex();
    QWidget* buildLocation();
    QWidget* buildSsh();
    QWidget* buildHomeAssistant();
    QWidget* buildSlack();
    QWidget* buildWhatsApp();

    DataSourcesViewModel* _model = nullptr;
    PageHeader* _header = nullptr;
    QAction* _clearAll = nullptr;
    QStackedWidget* _views = nullptr;
    ErrorState* _error = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _list = nullptr;
    QPushButton* _saveButton = nullptr;
    QList<SectionCard*> _sections;
    // Fields and the state text each edits, refreshed from the state.
    std::vector<std::pair<QPointer<QLineEdit>, QString DataSourcesState::*>> _fields;
    // Secret fields and the state text each edits.
    std::vector<std::pair<QPointer<mcp_ui_core::TextController>, QString DataSourcesState::*>> _secrets;
    std::map<QString, AsyncAction*> _actions;
    QBoxLayout* _authRow = nullptr;
    bool _guarded = false;
    std::optional<mcp_core::CancelToken> _exchangeCancel;
};

} // namespace norbrel
