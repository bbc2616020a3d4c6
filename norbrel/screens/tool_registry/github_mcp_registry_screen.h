#pragma once
// The tool server library: the servers added by hand ("My Servers"), the
// curated catalogue with its category and install-type filters and its
// search, the runtime banners, and the outside catalogues as further sources
// (their bodies are registered by the catalogue screens; until then the
// source shows that it is not available). Opens on My Servers while the
// curated catalogue loads behind it.
//
// The mode (local or the task server) is read anew at every operation
// through the mode source. Every wait is followed by a check that the screen
// still exists. Ownership: a page in a Navigator.

#include "mcp_core/utils/clock.h"
#include "norbrel/screens/tool_registry/registry_actions.h"
#include "norbrel/widgets/relabel.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace norbrel {

class EmptyState;
class PageHeader;
class ScreenRegistry;

namespace tool_registry {
class ServerCard;
class MyServerCard;
class CatalogueTab;
class McpRegistryTab;
class SmitheryTab;
class GlamaTab;
} // namespace tool_registry

class GithubMcpRegistryScreen : public QWidget {
    Q_OBJECT
public:
    using Definition = tool_registry::Definition;

    static constexpr std::chrono::milliseconds kSearchDebounce{500};
    // The sources in the order shown.
    static QStringList sourceIds();

    explicit GithubMcpRegistryScreen(tool_registry::ModeSource mode, QWidget* parent = nullptr);
    ~GithubMcpRegistryScreen() override;

    static void registerScreen(ScreenRegistry& registry);

    // --- State, as the tests and the catalogue sources read it ---
    QString selectedSource() const { return _source; }
    QString searchText() const { return _searchText; }
    QString selectedCategory() const { return _filter.category; }
    QString installTypeFilter() const { return _filter.installType; }
    bool isLoading() const { return _loading; }
    std::optional<QString> loadError() const { return _loadError; }
    bool uvFound() const { return _uvFound; }
    bool nodeFound() const { return _nodeFound; }
    const tool_registry::InstalledMaps& installed() const { return _installed; }
    const std::vector<Definition>& myServers() const { return _myServers; }
    std::vector<Definition> filtered() const;

    // --- Actions ---
    void selectSource(const QString& source);
    void setCategory(const QString& category);
    void setInstallTypeFilter(const QString& type);
    void refresh();
    QCoro::Task<void> load(bool forceRefresh = false);
    void loadMyServers();
    QCoro::Task<void> checkUv();
    QCoro::Task<void> checkNode();
    // A card reported a changed definition.
    void onCardChanged(const Definition& definition);
    QCoro::Task<void> showManualInstallDialog(std::optional<Definition> existing = std::nullopt);
    QCoro::Task<void> deleteMyServer(Definition definition);
    QCoro::Task<void> setMyServerActive(Definition definition, bool active);

    // --- Widgets by role (tests, keyboard flows) ---
    QLineEdit* searchField() const { return _search; }
    QList<tool_registry::ServerCard*> serverCards() const;
    QList<tool_registry::MyServerCard*> myServerCards() const;
    tool_registry::ServerCard* serverCard(const QString& id) const;
    QWidget* uvBanner() const { return _uvBanner; }
    QWidget* nodeBanner() const { return _nodeBanner; }
    QWidget* filterChips() const { return _filters; }
    QStringList visibleInstallTypeChips() const;
    bool sourceSelectorIsSegmented() const { return _segmented; }
    tool_registry::McpRegistryTab* registryTab() const { return _registryTab; }
    tool_registry::SmitheryTab* smitheryTab() const { return _smitheryTab; }
    tool_registry::GlamaTab* glamaTab() const { return _glamaTab; }
    tool_registry::CatalogueTab* catalogueTab(const QString& source) const;
    // Ctrl+Tab and Ctrl+Shift+Tab: the next or the previous source.
    void stepSource(int step);

Q_SIGNALS:
    // An outside catalogue should load afresh (after the debounce, Enter or clear).
    void catalogueSearchRequested(const QString& source);
    // An outside catalogue became the selected source (its owner loads it when it has no entries).
    void catalogueSelected(const QString& source);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildSources();
    void buildFilters();
    void relinkTabOrder();
    // The source and filter chips' texts in the interface language.
    void relabelChips();
    void rebuild();
    void rebuildCurated();
    void rebuildMyServers();
    void onSearchChanged(const QString& text);
    void onSearchSubmitted();
    void onSearchCleared();
    bool isCatalogue(const QString& source) const;
    // A warning strip: `text` over `detail`, both following a language change.
    QWidget* banner(const QString& name, LText text, LText detail, const QColor& background,
                    std::function<void()> recheck);

    tool_registry::ModeSource _mode;
    QString _source = QStringLiteral("manual");
    QString _searchText;
    tool_registry::CuratedFilter _filter;
    bool _loading = true;
    std::optional<QString> _loadError;
    bool _uvFound = false;
    bool _nodeFound = false;
    tool_registry::InstalledMaps _installed;
    std::vector<Definition> _myServers;
    std::map<QString, mcp_core::ClockTimer> _searchTimers;
    bool _segmented = false;
    bool _wideFilters = false;

    PageHeader* _header = nullptr;
    QWidget* _uvBanner = nullptr;
    QWidget* _nodeBanner = nullptr;
    QFrame* _sources = nullptr;
    QButtonGroup* _sourceGroup = nullptr;
    QWidget* _filters = nullptr;
    QVBoxLayout* _filtersLayout = nullptr;
    QList<QPointer<QWidget>> _sourceButtons;
    QList<QPointer<QWidget>> _filterButtons;
    QLineEdit* _search = nullptr;
    QStackedWidget* _body = nullptr;
    // My Servers
    QWidget* _manualPage = nullptr;
    QWidget* _manualEmpty = nullptr;
    QWidget* _manualList = nullptr;
    QVBoxLayout* _manualListLayout = nullptr;
    QPushButton* _fab = nullptr;
    // Curated
    QStackedWidget* _curated = nullptr;
    QLabel* _errorText = nullptr;
    EmptyState* _curatedEmpty = nullptr;
    QWidget* _curatedList = nullptr;
    QVBoxLayout* _curatedListLayout = nullptr;
    std::map<QString, QPointer<tool_registry::ServerCard>> _cards;
    tool_registry::McpRegistryTab* _registryTab = nullptr;
    tool_registry::SmitheryTab* _smitheryTab = nullptr;
    tool_registry::GlamaTab* _glamaTab = nullptr;
};

} // namespace norbrel
