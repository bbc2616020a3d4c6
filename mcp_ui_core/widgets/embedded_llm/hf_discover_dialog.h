#pragma once
// The model-hub discovery page: search the hub for GGUF models, browse the
// repositories found as cards that unfold into their files, and add single
// files to the model list (the picker downloads them later). The page is
// shared by the application's copy and the playground library's; the copy
// gives the search, the size estimate, the size lookup (application only)
// and where entries are stored.

#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"
#include "mcp_ui_core/services/embedded_llm/hub_discovery.h"
#include "mcp_ui_core/widgets/embedded_llm/model_tile_view.h"

#include <QCoroTask>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {

struct HubDialogPolicy {
    PickerCopy copy = PickerCopy::library;
    std::function<QCoro::Task<std::vector<HfDiscoveryFields>>(std::optional<QString> search, QString sort)> search;
    std::int64_t (*estimate)(const QString& filename) = nullptr;
    // The exact size of a download address; none: the copy never looks sizes up.
    std::function<QCoro::Task<std::optional<std::int64_t>>(QString url)> lookupSize;
    // Stores an entry (replacing one with the same id) and the file's listed hash.
    std::function<QCoro::Task<void>(EmbeddedGgufModel entry, QString sha256)> store;
};

inline constexpr std::int64_t kCpuSizeLimit = 1500000000;
inline constexpr int kMaxSizeLookups = 4;

// 999 -> "999", 1500 -> "1.5K", 12345678 -> "12.3M".
QString _formatCount(std::int64_t count);
// The listed size, else the estimate; 0 when neither.
std::int64_t effectiveSize(const HfGgufFileFields& file, std::int64_t (*estimate)(const QString&));
// The indices of the repositories shown; with hiding on, a repository shows
// when it has no files or one that fits the limit (listed or estimated size).
std::vector<size_t> visibleRepositories(const std::vector<HfDiscoveryFields>& results, bool hiding,
                                        std::int64_t (*estimate)(const QString&));
// "1 repo hidden (all files too large for CPU)", "2 repos hidden (...)".
QString hiddenReposNote(int hidden);
// "1 file hidden (too large for CPU)", "2 files hidden (...)".
QString hiddenFilesNote(int hidden);
// The entry an added file becomes.
EmbeddedGgufModel hubEntry(const HfDiscoveryFields& repo, const HfGgufFileFields& file);

class HfDiscoverView;

class RepoCard : public QFrame {
    Q_OBJECT
public:
    RepoCard(HfDiscoveryFields repo, HfDiscoverView* dialog, std::int64_t sizeLimit, bool hiding,
             QWidget* parent = nullptr);

    const HfDiscoveryFields& repository() const { return _repo; }
    bool isExpanded() const { return _expanded; }
    void toggle();

    std::int64_t _getEffectiveSize(const HfGgufFileFields& file) const;
    QString _getSizeLabel(const HfGgufFileFields& file) const;
    void _fetchUnknownSizes();
    // The file rows shown, in order.
    QStringList shownFiles() const;
    QString hiddenNote() const { return _hiddenNote; }
    int runningLookups() const { return _running; }

    // Marks a file as being added and clears the mark when the add ends.
    void addFile(const HfGgufFileFields& file);
    void setSizeLimit(std::int64_t limit, bool hiding);
    void redraw();

private:
    void startNextLookups();
    QCoro::Task<void> lookup(QString url);

    HfDiscoveryFields _repo;
    QPointer<HfDiscoverView> _dialog;
    std::int64_t _limit;
    bool _hiding;
    bool _expanded = false;
    QSet<QString> _adding;
    QHash<QString, std::int64_t> _looked;
    QSet<QString> _fetching; // addresses whose lookup is queued or running
    std::deque<QString> _queued;
    int _running = 0;
    QString _hiddenNote;
    QWidget* _files = nullptr;
    QPushButton* _header = nullptr;
};

class HfDiscoverView : public QWidget {
    Q_OBJECT
public:
    using Result = std::shared_ptr<std::optional<std::vector<EmbeddedGgufModel>>>;
    HfDiscoverView(HubDialogPolicy policy, Result result, QWidget* parent = nullptr);

    QCoro::Task<void> _search();
    // Adds one file; adds run one after the other.
    QCoro::Task<bool> _addFile(HfDiscoveryFields repo, HfGgufFileFields file);

    const HubDialogPolicy& policy() const { return _policy; }
    QLineEdit* searchField() const { return _field; }
    QString sortKey() const { return _sort; }
    void setSortKey(const QString& key);
    void setHiding(bool hiding);
    bool isHiding() const { return _hiding; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    QList<RepoCard*> cards() const;
    QString hiddenReposText() const;
    const QSet<QString>& addedKeys() const { return _addedKeys; }
    const std::vector<EmbeddedGgufModel>& addedEntries() const { return _added; }
    // The close button: hands back the added entries.
    void closeWithResult();

    static QCoro::Task<std::optional<std::vector<EmbeddedGgufModel>>> show(QWidget* context, HubDialogPolicy policy);

Q_SIGNALS:
    void redrawn();

private:
    void redraw();

    HubDialogPolicy _policy;
    Result _result;
    QString _sort = QStringLiteral("downloads");
    bool _loading = false;
    std::optional<QString> _error;
    std::vector<HfDiscoveryFields> _results;
    QSet<QString> _addedKeys;
    std::vector<EmbeddedGgufModel> _added;
    bool _hiding = false;
    quint64 _searchSerial = 0;
    struct AddLane;
    std::shared_ptr<AddLane> _lane;
    QList<QPointer<RepoCard>> _cards;
    QLineEdit* _field = nullptr;
    QToolButton* _sortButton = nullptr;
    QToolButton* _refresh = nullptr;
    QToolButton* _filter = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QLabel* _hiddenRepos = nullptr;
};

// The library's page: entries go to the playground's model store.
class HfDiscoverDialog {
public:
    static QCoro::Task<std::optional<std::vector<EmbeddedGgufModel>>> show(QWidget* context);
};

} // namespace mcp_ui_core
