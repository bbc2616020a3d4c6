#pragma once
// The full page that manages the function hints: the per-tool usage hints
// that tasks add to their system prompts. It lists the stored hints grouped
// by server key, filters them, switches, edits, regenerates and deletes
// single hints, keeps the two token budgets of hint generation, regenerates
// or rebuilds all hints (locally under the hint generator, or on the task
// server with a status poll), and removes the hints of servers that are no
// longer registered.
//
// The mode (local or task server) is read from the scope's server client at
// the start of every action. Builds run in one AsyncAction under the progress
// dialog, whose Cancel cancels the action's token: a local build stops the
// generator at once, its model request under way included (the in-place
// regeneration of "Regenerate non-custom" after the tool in work), a server
// build stops only the watching (the server goes on building). "Overwrite
// all hints" writes each new hint over its old one, so a cancelled rebuild
// leaves the hints it did not reach as they were.
//
// Deleting a hint deletes that hint only; orphans go only through their own
// action, which asks first. Hints of registry servers that are installed but
// switched off are no orphans.
//
// The list is a model of rows (group headers and hint tiles) drawn by a
// delegate, so thousands of hints show at once and filtering is one pass
// over them; switching or editing a hint updates its row in place.
//
// Ownership: a page in a Navigator; the dialogs belong to its window.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/models/function_hint.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace norbrel_api {
class ServerApiClient;
class McpToolConfig;
} // namespace norbrel_api

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class AppScope;
class HintListModel;
class PageHeader;
class ScreenRegistry;
class SwitchButton;

class FunctionHintsScreen : public QWidget {
    Q_OBJECT
public:
    FunctionHintsScreen(AppScope* scope, bool autoRebuild = false, std::optional<QString> filter = std::nullopt,
                        QWidget* parent = nullptr);
    ~FunctionHintsScreen() override;

    // Pushes the page from `context`'s navigator and completes when it is closed.
    static QCoro::Task<void> show(QWidget* context, bool autoRebuild = false,
                                  std::optional<QString> filter = std::nullopt);
    using QWidget::show;
    // Under screens::kFunctionHintsScreen, with the options "autoRebuild" and "filter".
    static void registerScreen(ScreenRegistry& registry);

    // Tests: this client (or local mode for none) instead of the scope's.
    void useServerClient(std::optional<norbrel_api::ServerApiClient> client);

    // The key of a remote server's hints.
    static QString _extMcpTypeKey(const norbrel_api::McpToolConfig& server);
    // "WEB SEARCH" for "web_search".
    static QString groupTitle(const QString& serverKey);

    // How long a server build is watched, and after how many failed status
    // reads in a row the watching gives up.
    static constexpr std::chrono::minutes kServerWatchLimit{30};
    static constexpr int kServerStatusFailureLimit = 5;
    static constexpr std::chrono::milliseconds kServerPollInterval{600};

    // --- the screen's operations (the buttons start them; tests await them) ---
    QCoro::Task<void> _loadSkills();
    QCoro::Task<void> _loadSettings();
    QCoro::Task<void> _saveSettings();
    QCoro::Task<QSet<QString>> _getActiveMcpTypes();
    QCoro::Task<void> _pruneOrphanedSkills();
    QCoro::Task<void> _runTileAction(int action, FunctionHint hint);
    QCoro::Task<void> _toggleEnabled(FunctionHint hint);
    QCoro::Task<void> _deleteSkill(FunctionHint hint);
    QCoro::Task<void> _openEditor(FunctionHint hint);
    QCoro::Task<void> _regenerateOne(FunctionHint hint);
    QCoro::Task<void> _regenerateAll(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> _rebuildAll(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> _triggerAutoRebuild(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> _runLocalBuild(std::function<QCoro::Task<void>()> action, mcp_core::CancelToken cancel = {});
    QCoro::Task<void> _runServerBuild(norbrel_api::ServerApiClient client, bool addMissingOnly,
                                      bool clearBeforeBuild = false, bool clearCustom = false,
                                      mcp_core::CancelToken cancel = {});

    // The menu entries and the automatic rebuild, run in the build action;
    // false when a build is already going.
    bool startRegenerateAll();
    bool startRebuildAll();
    bool startPrune();

    // Shows these hints as a load does (the benchmark feeds it directly).
    void showHints(std::vector<FunctionHint> hints);
    const std::vector<FunctionHint>& hints() const { return _hints; }
    bool isLoading() const { return _loading; }
    bool isBuilding() const;
    bool isWatchingBackgroundGeneration() const { return _watching; }
    QString filterText() const { return _filter; }
    QLineEdit* searchField() const { return _search; }
    QLineEdit* llmTokenField() const { return _llmTokenCtrl; }
    QLineEdit* slmTokenField() const { return _slmTokenCtrl; }
    QLabel* countLabel() const { return _countLabel; }
    QToolButton* optionsButton() const { return _options; }
    // The hints the filter lets through, by group, as shown.
    QStringList visibleGroupKeys() const;
    QStringList visibleToolNames() const;
    // The list and its rows (a hint's row: HintListModel::rowOf).
    QListView* listView() const { return _list; }
    const HintListModel& listModel() const { return *_model; }

Q_SIGNALS:
    // After every load of the list, also a failed one.
    void loaded();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::optional<norbrel_api::ServerApiClient> serverClient() const;
    void build();
    void relabel();
    void rebuildList();
    void applyFilter();
    void updateBanner();
    // The switch, edit, regenerate or remove of a tile.
    void runTileAction(int action, const QString& hintId);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void replaceHint(const QString& id, const FunctionHint& hint);
    void removeHints(const QSet<QString>& ids);
    QCoro::Task<bool> localModelReady();
    void snack(const QString& text, int seconds, bool error = false);
    // "Could not save: <cause>" in red.
    void showStoreFailure(const QString& cause);
    void onBackgroundGenerationDone();

    QPointer<AppScope> _scope;
    bool _clientOverridden = false;
    std::shared_ptr<norbrel_api::ServerApiClient> _clientOverride;
    bool _autoRebuild = false;
    QString _filter;
    std::vector<FunctionHint> _hints;
    bool _loading = true;
    bool _watching = false;
    QSet<QString> _serverActiveKeys;
    mcp_ui_core::AsyncAction* _buildAction = nullptr;
    PageHeader* _header = nullptr;
    QToolButton* _options = nullptr;
    QStackedWidget* _body = nullptr;
    QWidget* _banner = nullptr;
    QLabel* _bannerText = nullptr;
    QProgressBar* _bannerBar = nullptr;
    QLabel* _bannerTool = nullptr;
    QLabel* _llmLabel = nullptr;
    QLabel* _slmLabel = nullptr;
    QLineEdit* _llmTokenCtrl = nullptr;
    QLineEdit* _slmTokenCtrl = nullptr;
    QLineEdit* _search = nullptr;
    QLabel* _countLabel = nullptr;
    QLabel* _emptyLabel = nullptr;
    QListView* _list = nullptr;
    HintListModel* _model = nullptr;
    QMetaObject::Connection _completionListener;
};

} // namespace norbrel
