#pragma once
// The outside catalogues of the tool server library, one tab each: the
// official MCP registry (read-only cards with the remote endpoint), Smithery
// (its API key, cards that install through the pinned command-line tool, add
// the hosted server to the external tools and discover its tools) and Glama
// (cards that install a Python package after the guessed name is confirmed).
//
// A tab pages through its catalogue on its own: every load runs in an
// AsyncAction and carries a generation number, and an answer of an older
// generation (a page still on its way when a reset started) is dropped, so a
// stale page is never appended. A failed load keeps what was loaded.
//
// Ownership: the tabs are pages of the library screen; cards are children of
// their tab's list and keep their state while their entry stays visible.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/clock.h"
#include "norbrel/screens/tool_registry/catalogue_model.h"
#include "norbrel/screens/tool_registry/registry_actions.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
class SecretField;
class TextController;
} // namespace mcp_ui_core

namespace norbrel::tool_registry {

class ServerCard;

// A tab's cards by their entry's key: a card stays, with its state, while a
// listing names its entry again, and goes when one no longer does.
template <class Card>
class CardShelf {
public:
    // One listing is a `take` per entry shown, in order, then `finish`. A
    // key listed twice (a catalogue can) gets its own card, as key#1 and on.
    template <class Make>
    Card* take(const QString& key, Make make) {
        const int n = _seen[key]++;
        const QString unique = n == 0 ? key : key + QStringLiteral("#") + QString::number(n);
        QPointer<Card> card;
        if (auto it = _cards.find(unique); it != _cards.end() && it->second) card = it->second;
        else card = make();
        _kept[unique] = card;
        return card;
    }
    // Deletes the cards this listing did not take; true when it took any.
    bool finish() {
        for (auto& [key, card] : _cards)
            if (card && !_kept.count(key)) {
                card->hide();
                card->deleteLater();
            }
        _cards = std::move(_kept);
        _kept.clear();
        _seen.clear();
        return !_cards.empty();
    }
    QList<Card*> all() const {
        QList<Card*> out;
        for (const auto& [key, card] : _cards)
            if (card) out << card.data();
        return out;
    }
    Card* find(const QString& key) const {
        auto it = _cards.find(key);
        return it == _cards.end() ? nullptr : it->second.data();
    }

private:
    std::map<QString, QPointer<Card>> _cards;
    std::map<QString, QPointer<Card>> _kept;
    std::map<QString, int> _seen;
};

// What a tab needs of its screen.
struct CatalogueContext {
    ModeSource mode;
    std::function<QString()> search; // the screen's search text as typed
    // The curated servers that match the search (empty while the curated
    // catalogue loads or failed); none: the tab shows no such section.
    std::function<std::vector<Definition>()> installable;
    std::function<void(const Definition&)> onCardChanged;
};

// How long each catalogue request may take; tests shorten them.
struct CatalogueLimits {
    std::chrono::milliseconds list{15000};
    std::chrono::milliseconds detail{8000};
    std::chrono::milliseconds probe{5000};
};
CatalogueLimits& catalogueLimits();

class CatalogueTab : public QWidget {
    Q_OBJECT
public:
    CatalogueTab(QString source, CatalogueContext context, QWidget* parent = nullptr);

    QString source() const { return _source; }
    // A reset empties the list and starts from the first page; otherwise the
    // next page is asked for, unless a load runs or the last page is in.
    void load(bool reset);
    // The tab became the selected source: loads the first page when it has nothing.
    void selected();
    void rebuild();

    bool isLoading() const { return _loading; }
    std::optional<QString> error() const { return _error; }
    int generation() const { return _generation; }
    virtual bool hasMore() const = 0;
    virtual int entryCount() const = 0;
    // The filter of the search text: trimmed and lower-cased.
    QString filter() const;

    QPushButton* loadMoreButton() const { return _loadMore; }
    QPushButton* browseButton() const { return _browse; }
    QPushButton* retryButton() const { return _retry; }
    QList<ServerCard*> installableCards() const;

Q_SIGNALS:
    // A load's answer was applied (entries or error); a dropped answer says nothing.
    void pageApplied();

protected:
    struct Texts {
        QString failedTitle;
        QString heading;
        QString browseTitle;
        QString browseLine;
        QString noneMatched;
        int browseGlyph = 0;
    };
    // Sends the request for the next page (the first after a reset) and
    // returns what applies the answer to the tab; it may not touch the tab
    // after its wait. Throws with the text the error view shows.
    virtual QCoro::Task<std::function<void()>> fetchPage(bool reset, mcp_core::CancelToken cancel) = 0;
    virtual void resetEntries() = 0;
    // Adds the visible cards to `layout`; true when any is visible.
    virtual bool addCards(QVBoxLayout* layout) = 0;
    // Widgets above the heading (the Smithery key field).
    virtual void addLeading(QVBoxLayout*) {}
    // The tab's texts in the interface language of the moment; asked again
    // after a language change.
    void setTexts(std::function<Texts()> texts) {
        _textsOf = std::move(texts);
        _texts = _textsOf();
    }
    const CatalogueContext& context() const { return _context; }
    QWidget* listWidget() const { return _list; }

private:
    QWidget* transient(QWidget* widget);
    void addInstallable(QVBoxLayout* layout, const std::vector<Definition>& entries);

    QString _source;
    CatalogueContext _context;
    std::function<Texts()> _textsOf;
    Texts _texts;
    bool _loading = false;
    std::optional<QString> _error;
    int _generation = 0;
    QPointer<mcp_ui_core::AsyncAction> _running;

    QStackedWidget* _stack = nullptr;
    QLabel* _errorTitle = nullptr;
    QLabel* _errorText = nullptr;
    QPushButton* _retry = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _column = nullptr;
    QPushButton* _loadMore = nullptr;
    QPushButton* _browse = nullptr;
    QList<QPointer<QWidget>> _transient;
    std::map<QString, QPointer<ServerCard>> _curatedCards;
};

// --- Official MCP registry ---

class McpRegistryServerCard : public QFrame {
    Q_OBJECT
public:
    McpRegistryServerCard(McpRegistryServer server, QWidget* parent = nullptr);
    const McpRegistryServer& server() const { return _server; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    void copyUrl();

private:
    McpRegistryServer _server;
    bool _expanded = false;
    QToolButton* _expand = nullptr;
    QWidget* _lower = nullptr;
};

class McpRegistryTab : public CatalogueTab {
    Q_OBJECT
public:
    McpRegistryTab(CatalogueContext context, QWidget* parent = nullptr);
    bool hasMore() const override { return _more; }
    int entryCount() const override { return static_cast<int>(_servers.size()); }
    const std::vector<McpRegistryServer>& servers() const { return _servers; }
    QList<McpRegistryServerCard*> cards() const;

protected:
    QCoro::Task<std::function<void()>> fetchPage(bool reset, mcp_core::CancelToken cancel) override;
    void resetEntries() override;
    bool addCards(QVBoxLayout* layout) override;

private:
    std::vector<McpRegistryServer> _servers;
    std::optional<QString> _cursor;
    bool _more = true;
    CardShelf<McpRegistryServerCard> _cards;
};

// --- Smithery ---

class SmitheryServerCard : public QFrame {
    Q_OBJECT
public:
    SmitheryServerCard(SmitheryServer server, QWidget* parent = nullptr);
    const SmitheryServer& server() const { return _server; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    bool isInstalled() const { return _installed; }
    // None: the detail was not read yet; "": nothing to say.
    std::optional<QString> authNote() const { return _authNote; }
    bool isDetailLoading() const;
    bool isInstalling() const;
    bool isAdding() const;
    QString errorText() const { return _error; }
    QStringList installLog() const { return _log; }

    void install();
    void cancelInstall();
    void addToExternalTools();
    void discoverTools();

    QPushButton* installButton() const { return _install; }
    QPushButton* addButton() const { return _add; }
    QPushButton* discoverButton() const { return _discover; }

Q_SIGNALS:
    void detailRead();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void fetchDetailIfNeeded();
    void refresh();

    SmitheryServer _server;
    bool _expanded = false;
    bool _installed = false;
    std::optional<QString> _authNote;
    QString _error;
    QStringList _log;

    QWidget* _header = nullptr;
    QWidget* _chips = nullptr;
    QToolButton* _expand = nullptr;
    QWidget* _lower = nullptr;
    QProgressBar* _detailBar = nullptr;
    QLabel* _note = nullptr;
    QLabel* _logBox = nullptr;
    QLabel* _errorBox = nullptr;
    QPushButton* _discover = nullptr;
    QPushButton* _install = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _add = nullptr;
    mcp_ui_core::AsyncAction* _detail = nullptr;
    mcp_ui_core::AsyncAction* _installing = nullptr;
    mcp_ui_core::AsyncAction* _adding = nullptr;
    mcp_ui_core::AsyncAction* _discovering = nullptr;
};

class SmitheryTab : public CatalogueTab {
    Q_OBJECT
public:
    // The key is stored this long after the last keystroke, unless editing ends first.
    static constexpr std::chrono::milliseconds kKeySaveDelay{500};

    SmitheryTab(CatalogueContext context, QWidget* parent = nullptr);
    bool hasMore() const override { return _more; }
    int entryCount() const override { return static_cast<int>(_servers.size()); }
    const std::vector<SmitheryServer>& servers() const { return _servers; }
    QList<SmitheryServerCard*> cards() const;
    SmitheryServerCard* card(const QString& qualifiedName) const;
    int page() const { return _page; }
    QLineEdit* keyEditor() const;
    // Stores the field's key now, when it differs from the stored one.
    void saveKey();

protected:
    QCoro::Task<std::function<void()>> fetchPage(bool reset, mcp_core::CancelToken cancel) override;
    void resetEntries() override;
    bool addCards(QVBoxLayout* layout) override;
    void addLeading(QVBoxLayout* layout) override;

private:
    std::vector<SmitheryServer> _servers;
    int _page = 1;
    bool _more = true;
    CardShelf<SmitheryServerCard> _cards;
    QWidget* _keyBox = nullptr;
    mcp_ui_core::TextController* _key = nullptr;
    mcp_ui_core::SecretField* _keyField = nullptr;
    mcp_core::ClockTimer _keyTimer;
};

// --- Glama ---

class GlamaServerCard : public QFrame {
    Q_OBJECT
public:
    GlamaServerCard(GlamaServer server, QWidget* parent = nullptr);
    const GlamaServer& server() const { return _server; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    bool isInstalled() const { return _installed.has_value(); }
    bool isInstalling() const;
    QString errorText() const { return _error; }
    QStringList installLog() const { return _log; }
    QLineEdit* packageField() const { return _package; }
    QComboBox* installTypeBox() const { return _type; }
    QLineEdit* environmentEditor(const QString& name) const;
    bool isSecretField(const QString& name) const;
    QPushButton* installButton() const { return _install; }

    // Asks "Install this package?" with the name in an editable field, then installs.
    void install();
    void cancelInstall();

private:
    void refresh();
    EnvVarList environmentValues() const;

    GlamaServer _server;
    bool _expanded = false;
    std::optional<Definition> _installed;
    QString _error;
    QStringList _log;

    struct EnvField {
        QString name;
        QLineEdit* plain = nullptr;
        mcp_ui_core::TextController* secret = nullptr;
        QLineEdit* editor = nullptr;
    };
    std::vector<EnvField> _fields;

    QWidget* _chips = nullptr;
    QToolButton* _expand = nullptr;
    QWidget* _lower = nullptr;
    QLineEdit* _package = nullptr;
    QComboBox* _type = nullptr;
    QLabel* _logBox = nullptr;
    QLabel* _errorBox = nullptr;
    QPushButton* _install = nullptr;
    QPushButton* _cancel = nullptr;
    QWidget* _installedChip = nullptr;
    mcp_ui_core::AsyncAction* _installing = nullptr;
};

class GlamaTab : public CatalogueTab {
    Q_OBJECT
public:
    GlamaTab(CatalogueContext context, QWidget* parent = nullptr);
    bool hasMore() const override { return _more; }
    int entryCount() const override { return static_cast<int>(_servers.size()); }
    const std::vector<GlamaServer>& servers() const { return _servers; }
    QList<GlamaServerCard*> cards() const;
    GlamaServerCard* card(const QString& id) const;

protected:
    QCoro::Task<std::function<void()>> fetchPage(bool reset, mcp_core::CancelToken cancel) override;
    void resetEntries() override;
    bool addCards(QVBoxLayout* layout) override;

private:
    std::vector<GlamaServer> _servers;
    std::optional<QString> _cursor;
    bool _more = true;
    CardShelf<GlamaServerCard> _cards;
};

} // namespace norbrel::tool_registry
