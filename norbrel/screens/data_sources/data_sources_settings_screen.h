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

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace norbrel {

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

    static void registerScreen(ScreenRegistry& registry);

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildContent();
    void refresh();
    void showNotice(const Notice& notice);
    // Runs `step` on `action`, then shows the notice it answered.
    void runAction(AsyncAction* action, std::function<QCoro::Task<Notice>()> step);

    QLineEdit* addField(QVBoxLayout* into, const QString& name, const QString& label, QString DataSourcesState::*field,
                        bool secret = false, const QString& hint = QString());
    QPushButton* addButton(QVBoxLayout* into, const QString& name, const QString& text,
                           const QString& variant = QString());
    SectionCard* addSection(const QString& name, const QString& title);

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
    std::map<QString, AsyncAction*> _actions;
    std::optional<mcp_core::CancelToken> _exchangeCancel;
};

} // namespace norbrel
