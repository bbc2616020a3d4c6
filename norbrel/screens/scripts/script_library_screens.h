#pragma once
// The five script library pages: SSH shell scripts, Python tools, JavaScript
// tools, PowerShell scripts and local shell scripts. Each lists its library
// sorted by lower-cased name, opens its editor for a new or an existing entry
// (a row's click or Enter), deletes after a question (the bin or Delete),
// and all but the local shell page add their three sample entries. The
// page is left with the header's close button with whether the library
// changed during the visit; any other way of leaving answers nothing.
//
// The SSH shell, Python and JavaScript pages read the server mode through
// their lookup once per action; with a client the store works against the
// task server, and a push the server refused is shown in red while the list
// keeps the change. A read that fails shows its cause with Reload (never an
// empty list) and offers nothing else: new, edit, delete and the samples stay
// off until a read works, as they do while one runs. A delete or sample add
// that fails says so in red. Every
// change after an await is made only while the page
// still exists.
//
// Ownership: a page in a Navigator; it owns its header actions and rows.

#include "mcp_core/utils/date_time.h"
#include "norbrel/services/storage/server_client_lookup.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/screen_registry.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace norbrel {

class PageHeader;

class ScriptLibraryPage : public QWidget {
    Q_OBJECT
public:
    using Client = std::optional<norbrel_api::ServerApiClient>;

    struct Badge {
        QString text;
        QColor color;
        bool plainText = false; // default text colour on a grey tint
    };
    struct Row {
        QString id;
        QString name;
        QString subtitle;
        QString modeText; // empty: no mode line
        QColor modeColor;
        std::vector<Badge> badges;
        QColor iconColor;
        QColor avatarColor; // invalid: none
    };
    struct Texts {
        QString title;
        QString newTip;
        QString samplesTip; // empty: no samples action
        QString emptyTitle;
        QString emptyHint;
        QString createLabel;
        QString samplesLabel;
        bool samplesBeside = false; // samples and create side by side (samples first)
        bool rowTooltips = true;
        QString confirmTitle;
        QString confirmText; // %1: the name
        QString deleted;     // %1: the name
        QString samplesOne;  // %1: the count
        QString samplesMany;
        QString allSamplesExist;
    };
    struct SamplesAdded {
        int count = 0;
        std::optional<QString> syncError;
    };

    ScriptLibraryPage(Glyph icon, ServerClientLookup serverClient, InsertPromptCallback onInsert,
                      QWidget* parent = nullptr);
    ~ScriptLibraryPage() override;

    // The state, as the tests read it.
    bool isLoading() const { return _loading; }
    // The cause of the last failed read of the library; empty after a read that worked.
    const QString& loadError() const { return _loadError; }
    bool changed() const { return _changed; }
    // An editor, a question or a store call of the page is open.
    bool isBusy() const { return _busy; }
    const std::vector<Row>& rows() const { return _rows; }
    QStringList names() const;

    // Actions.
    QCoro::Task<void> load();
    // Reads the library again after a failed read (the page's Reload).
    void reload();
    void refresh();
    QCoro::Task<void> openEditor(std::optional<QString> id);
    QCoro::Task<void> deleteEntry(QString id);
    QCoro::Task<void> loadSamples();
    // Leaves the page with the changed flag.
    void closePage();

    // Widgets (tests, keyboard flows).
    PageHeader* header() const { return _header; }
    QListWidget* list() const { return _list; }
    QWidget* emptyState() const { return _empty; }
    QWidget* spinner() const { return _spinner; }
    QAction* newAction() const { return _newAction; }
    QAction* samplesAction() const { return _samplesAction; }
    QPushButton* createButton() const { return _createButton; }
    QPushButton* samplesButton() const { return _samplesButton; }
    QWidget* loadFailedState() const { return _failed; }
    QPushButton* reloadButton() const { return _reloadButton; }

    // "N lines" (no singular): the line breaks plus one.
    static QString lineCount(const QString& content);
    // "Updated " and the time in local time, "yyyy-MM-dd HH:mm:ss.zzz" (six
    // fraction digits when the microseconds are not zero).
    static QString updatedText(const mcp_core::DateTime& updatedAt);

protected:
    virtual Texts texts() const = 0;
    virtual QCoro::Task<void> storeLoad(Client client) = 0;
    // The store's list, sorted by lower-cased name.
    virtual std::vector<Row> storeRows() const = 0;
    // The editor's answer: true after a save.
    virtual QCoro::Task<bool> editEntry(std::optional<QString> id) = 0;
    // The task server's refusal, if any.
    virtual QCoro::Task<std::optional<QString>> storeDelete(QString id, Client client) = 0;
    virtual QCoro::Task<SamplesAdded> addSamples(QStringList shown, Client client);
    // Whether the page reads the server mode at all.
    virtual bool followsServerMode() const { return true; }
    // After the rows were shown afresh.
    virtual void rowsChanged() {}
    // Builds the page; each page's constructor calls it once.
    void build();

    Client client() const;
    const InsertPromptCallback& onInsert() const { return _onInsert; }
    ServerClientLookup serverLookup() const { return _serverClient; }
    // Adds an action before "new" in the header (the JavaScript page's hints).
    void addLeadingAction(QAction* action);
    void showSyncError(const std::optional<QString>& error);
    // `text` (with %1) in red, the cause in the interface language.
    void showStoreFailure(const QString& text, const QString& cause);

    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A read of the library worked and none runs.
    bool libraryRead() const;
    void updateActions();
    void relabel();
    void rebuildRows();
    QWidget* rowWidget(const Row& row);
    QString idAt(int index) const;

    Glyph _icon;
    ServerClientLookup _serverClient;
    InsertPromptCallback _onInsert;
    bool _loading = true;
    bool _changed = false;
    bool _busy = false;
    QString _loadError;
    std::vector<Row> _rows;

    PageHeader* _header = nullptr;
    QStackedWidget* _stack = nullptr;
    QWidget* _spinner = nullptr;
    QWidget* _empty = nullptr;
    QWidget* _failed = nullptr;
    QLabel* _failedText = nullptr;
    QPushButton* _reloadButton = nullptr;
    QListWidget* _list = nullptr;
    QLabel* _emptyIcon = nullptr;
    QLabel* _emptyTitle = nullptr;
    QLabel* _emptyHint = nullptr;
    QPushButton* _createButton = nullptr;
    QPushButton* _samplesButton = nullptr;
    QAction* _newAction = nullptr;
    QAction* _samplesAction = nullptr;
    QList<QAction*> _leading;
};

class ScriptLibraryScreen : public ScriptLibraryPage {
    Q_OBJECT
public:
    ScriptLibraryScreen(ServerClientLookup serverClient, InsertPromptCallback onInsertScriptPrompt,
                        QWidget* parent = nullptr);

protected:
    Texts texts() const override;
    QCoro::Task<void> storeLoad(Client client) override;
    std::vector<Row> storeRows() const override;
    QCoro::Task<bool> editEntry(std::optional<QString> id) override;
    QCoro::Task<std::optional<QString>> storeDelete(QString id, Client client) override;
    QCoro::Task<SamplesAdded> addSamples(QStringList shown, Client client) override;
};

class PyToolLibraryScreen : public ScriptLibraryPage {
    Q_OBJECT
public:
    PyToolLibraryScreen(ServerClientLookup serverClient, InsertPromptCallback onInsertToolPrompt,
                        QWidget* parent = nullptr);

protected:
    Texts texts() const override;
    QCoro::Task<void> storeLoad(Client client) override;
    std::vector<Row> storeRows() const override;
    QCoro::Task<bool> editEntry(std::optional<QString> id) override;
    QCoro::Task<std::optional<QString>> storeDelete(QString id, Client client) override;
    QCoro::Task<SamplesAdded> addSamples(QStringList shown, Client client) override;
};

class JsToolLibraryScreen : public ScriptLibraryPage {
    Q_OBJECT
public:
    JsToolLibraryScreen(ServerClientLookup serverClient, InsertPromptCallback onInsertToolPrompt,
                        QWidget* parent = nullptr);

    QAction* hintsAction() const { return _hintsAction; }
    // Writes function hints for the active tools.
    QCoro::Task<void> generateHints();

protected:
    Texts texts() const override;
    QCoro::Task<void> storeLoad(Client client) override;
    std::vector<Row> storeRows() const override;
    QCoro::Task<bool> editEntry(std::optional<QString> id) override;
    QCoro::Task<std::optional<QString>> storeDelete(QString id, Client client) override;
    QCoro::Task<SamplesAdded> addSamples(QStringList shown, Client client) override;
    void changeEvent(QEvent* event) override;
    void rowsChanged() override;

private:
    QAction* _hintsAction = nullptr;
};

class PowershellToolLibraryScreen : public ScriptLibraryPage {
    Q_OBJECT
public:
    explicit PowershellToolLibraryScreen(QWidget* parent = nullptr);

protected:
    Texts texts() const override;
    QCoro::Task<void> storeLoad(Client client) override;
    std::vector<Row> storeRows() const override;
    QCoro::Task<bool> editEntry(std::optional<QString> id) override;
    QCoro::Task<std::optional<QString>> storeDelete(QString id, Client client) override;
    QCoro::Task<SamplesAdded> addSamples(QStringList shown, Client client) override;
    bool followsServerMode() const override { return false; }
};

class LocalShellToolLibraryScreen : public ScriptLibraryPage {
    Q_OBJECT
public:
    explicit LocalShellToolLibraryScreen(QWidget* parent = nullptr);

protected:
    Texts texts() const override;
    QCoro::Task<void> storeLoad(Client client) override;
    std::vector<Row> storeRows() const override;
    QCoro::Task<bool> editEntry(std::optional<QString> id) override;
    QCoro::Task<std::optional<QString>> storeDelete(QString id, Client client) override;
    bool followsServerMode() const override { return false; }
};

// Registers the five pages; the SSH shell, Python and JavaScript pages take
// the option "onInsertPrompt" (an InsertPromptCallback) for their editors.
void registerScriptLibraryScreens(ScreenRegistry& registry);

} // namespace norbrel
