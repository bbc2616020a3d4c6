/*
 * Runs the shared paging and drawing of a catalogue tab and, on top of it, the tab and cards of
 * the official MCP registry. load() starts a request, and the subclass's fetchPage() hands back a
 * function that puts the answer into the tab, which load() calls only when that answer is still
 * the current one. rebuild() then picks the spinner, error or list page from the loading flag, the
 * error and the entry count, and lays the list out afresh. Cards are carried over from one rebuild
 * to the next by key, while headings, prompts and progress bars are registered through transient()
 * and replaced. A subclass has to call setTexts() and then rebuild() in its own constructor, as
 * the base constructor does neither.
 */
#include "norbrel/screens/tool_registry/catalogue_tabs.h"

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/tool_registry/catalogue_card_parts.h"
#include "norbrel/screens/tool_registry/server_cards.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <typeinfo>

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;
using mcp_ui_core::AsyncAction;

namespace norbrel::tool_registry {

using namespace card_parts;

namespace {

// The values are indexes into _stack, so they must match the order in which the CatalogueTab
// constructor adds its three pages.
enum StackPage { spinnerPage = 0, errorPage = 1, listPage = 2 };

// Keeps the cards of `keys` (made by `make` when new), deletes the rest.
template <class Card>
void keepCards(std::map<QString, QPointer<Card>>& cards, std::map<QString, QPointer<Card>>& kept) {
    // Compares by key alone: a card whose key is in `kept` survives, and a pointer already cleared
    // by Qt is skipped. For cards a, b and c with a and c kept, only b is deleted.
    for (auto& [key, card] : cards)
        if (card && !kept.count(key)) {
            // deleteLater() waits for the event loop, so without hide() the card would stay
            // painted, outside any layout, until then.
            card->hide();
            card->deleteLater();
        }
    // Leaves the caller's `kept` map in a moved-from state, so it must not be read afterwards.
    cards = std::move(kept);
}

} // namespace

CatalogueLimits& catalogueLimits() {
    // One instance for the whole process, made at the first call. fetchPage() reads it for each
    // request, so a changed limit applies from the next request on.
    static CatalogueLimits limits;
    return limits;
}

// ---------------------------------------------------------------------------
// CatalogueTab

CatalogueTab::CatalogueTab(QString source, CatalogueContext context, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _context(std::move(context)) {
    // The name also appears in the debug line rebuild() writes for a shown error, so it tells the
    // tabs apart in the log.
    setObjectName(u"catalogue_"_s + _source);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    auto* spinner = new QWidget(_stack);
    {
        auto* box = new QVBoxLayout(spinner);
        auto* bar = new QProgressBar(spinner);
        bar->setObjectName(u"catalogueSpinner"_s);
        // An equal minimum and maximum turn the bar into a busy indicator with no percentage, as
        // the length of the wait is unknown.
        bar->setRange(0, 0);
        bar->setMaximumWidth(200);
        box->addStretch(1);
        box->addWidget(bar, 0, Qt::AlignCenter);
        box->addStretch(1);
    }
    _stack->addWidget(spinner);
    auto* error = new QWidget(_stack);
    {
        auto* box = new QVBoxLayout(error);
        box->addStretch(1);
        auto* icon = new QLabel(error);
        icon->setPixmap(glyphIcon(Glyph::cloud, errorColor(), 48).pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        box->addWidget(icon);
        _errorTitle = new QLabel(error);
        _errorTitle->setObjectName(u"catalogueErrorTitle"_s);
        _errorTitle->setAlignment(Qt::AlignCenter);
        box->addWidget(_errorTitle);
        _errorText = new QLabel(error);
        _errorText->setTextFormat(Qt::PlainText);
        _errorText->setObjectName(u"catalogueErrorText"_s);
        _errorText->setAlignment(Qt::AlignCenter);
        _errorText->setWordWrap(true);
        _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(_errorText);
        _retry = makeButton(QString(), error);
        labelled(_retry, &L::regRetry);
        _retry->setObjectName(u"catalogueRetry"_s);
        _retry->setIcon(glyphIcon(Glyph::reload, Qt::white, 16));
        // A reset, so the retry starts at the first page and not at the cursor of the failed
        // request.
        connect(_retry, &QPushButton::clicked, this, [this] { load(true); });
        box->addWidget(_retry, 0, Qt::AlignCenter);
        box->addStretch(1);
    }
    _stack->addWidget(error);
    _list = new QWidget(_stack);
    _column = new QVBoxLayout(_list);
    _column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_stack);
    scroll->setObjectName(u"catalogueList"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(_list);
    _stack->addWidget(scroll);
    column->addWidget(_stack);
    // The headings and prompts of the list are made anew from the event loop
    // with the new texts; the cards and the focus stay.
    mcp_ui_core::onLanguageChange(this, [this] {
        // _textsOf stays empty until the subclass has called setTexts(), hence the test. The texts
        // are refreshed at once, so the queued rebuild already finds the new ones.
        if (_textsOf) _texts = _textsOf();
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
}

// Meant for comparing with lower-cased entry texts. McpRegistryTab::fetchPage() trims the search
// text itself and sends it with its case unchanged.
QString CatalogueTab::filter() const { return _context.search ? _context.search().trimmed().toLower() : QString(); }

// An empty tab whose last load failed counts as having nothing, so selecting it again makes
// another attempt.
void CatalogueTab::selected() {
    if (entryCount() == 0 && !_loading) load(false);
}

// The state is set in a fixed order: entries and error are cleared, the generation is raised and
// _loading is set, and only then does rebuild() draw the waiting state. The request starts last.
void CatalogueTab::load(bool reset) {
    if (reset) {
        // The old entries go before the answer is known. If the new request fails, the list is
        // therefore empty, which is what lets rebuild() show the error page.
        resetEntries();
        _error.reset();
    } else if (_loading || !hasMore()) {
        return;
    }
    // A newer load supersedes the one on its way; its answer, should it still come, is dropped.
    if (_running) _running->cancel();
    // Each load remembers its own number. If load 4 is still waiting when a retry starts load 5,
    // _generation is 5 and the answer of load 4 no longer matches after its wait.
    const int generation = ++_generation;
    _loading = true;
    _error.reset();
    auto* action = new AsyncAction(this);
    _running = action;
    // The action deletes itself once it is no longer busy. It is also the context of the
    // connection, so the lambda cannot run on a deleted action.
    connect(action, &AsyncAction::busyChanged, action, [action](bool busy) {
        if (!busy) action->deleteLater();
    });
    rebuild();
    // The tab can be destroyed while the request is under way. The coroutine reaches it through
    // this guarded pointer, which turns null in that case.
    QPointer<CatalogueTab> self(this);
    action->run([self, generation, reset](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        // The outcome is kept in locals until the check after the try block, so a late answer
        // changes nothing in the tab.
        std::function<void()> apply;
        std::optional<QString> failure;
        try {
            auto fetching = self->fetchPage(reset, cancel);
            apply = co_await std::move(fetching);
        } catch (const std::exception& e) {
            // A status or a field of the wrong type reads as it was raised; other errors with their kind.
            failure = typeid(e) == typeid(std::runtime_error) ? mcp_core::messageOf(e) : mcp_core::errorText(e);
        }
        // The pointer is tested before it is used for the generation. A superseded load leaves
        // _loading alone, because the flag now belongs to the newer load, which will clear it.
        if (!self || generation != self->_generation) co_return;
        // With entries already loaded, the failure only sets _error: rebuild() shows the error
        // page just for a tab with no entries and no installable servers.
        if (failure) self->_error = *failure;
        else if (apply) apply();
        if (failure) log.info(u"[MCP Registry] Catalogue page failed: "_s + self->_source + u": "_s + *failure);
        else
            log.info(u"[MCP Registry] Catalogue page loaded: "_s + self->_source + u" ("_s +
                     QString::number(self->entryCount()) + u" entries)"_s);
        // Cleared before rebuild(), which would otherwise draw the progress bar again instead of
        // the button. The signal comes last, so its receivers find the finished view.
        self->_loading = false;
        self->rebuild();
        Q_EMIT self->pageApplied();
    });
}

// Registers a widget that lives only until the next rebuild of the list, which hides and deletes
// it. A card must not be passed here, or it would lose its state.
QWidget* CatalogueTab::transient(QWidget* widget) {
    _transient << widget;
    return widget;
}

// Reuses a card whose definition id is already known and gives it the new definition, so its
// widget state outlives the rebuild. An empty `entries` adds no heading but still reaches
// keepCards(), which then removes every curated card.
void CatalogueTab::addInstallable(QVBoxLayout* layout, const std::vector<Definition>& entries) {
    std::map<QString, QPointer<ServerCard>> kept;
    if (!entries.empty()) {
        auto* heading = boldLabel(L::of(this).catInstallableServers(), _list);
        heading->setObjectName(u"installableHeading"_s);
        layout->addWidget(transient(heading));
        for (const Definition& entry : entries) {
            QPointer<ServerCard> card;
            if (auto it = _curatedCards.find(entry.id()); it != _curatedCards.end() && it->second) {
                card = it->second;
                card->setDefinition(entry);
            } else {
                // Copied so that the card's callback holds its own function and does not depend on
                // the tab's context.
                auto onChange = _context.onCardChanged;
                card = new ServerCard(
                    entry, _context.mode,
                    [onChange](const Definition& changed) {
                        if (onChange) onChange(changed);
                    },
                    _list);
            }
            // A child added to a parent that is already visible stays hidden until it is shown.
            card->show();
            layout->addWidget(card);
            kept[entry.id()] = card;
        }
    }
    keepCards(_curatedCards, kept);
}

// The order is that of the ids in the map, not the order on screen.
QList<ServerCard*> CatalogueTab::installableCards() const {
    QList<ServerCard*> cards;
    for (const auto& [id, card] : _curatedCards)
        if (card) cards << card.data();
    return cards;
}

// Can be called at any time and draws only from the current state. The spinner and error pages
// return early and leave the list's widgets untouched; they are replaced the next time the list
// page is drawn.
void CatalogueTab::rebuild() {
    const L& l = L::of(this);
    const std::vector<Definition> installable =
        _context.installable ? _context.installable() : std::vector<Definition>{};
    // The full-page spinner is used only when there is nothing else to show. With installable
    // servers present, the list page appears and carries its own progress bar.
    if (_loading && entryCount() == 0 && installable.empty()) {
        _stack->setCurrentIndex(spinnerPage);
        return;
    }
    if (_error && entryCount() == 0 && installable.empty()) {
        const QString shown = shownError(L::of(this), *_error);
        // What the user reads, for the log: a flow driven from outside checks the
        // words on screen, which the view's labels do not give it.
        if (_stack->currentIndex() != errorPage || _errorTitle->text() != _texts.failedTitle ||
            _errorText->text() != shown)
            log.debug(u"[UI] Error shown: "_s + objectName() + u": "_s + _texts.failedTitle + u" | "_s + shown);
        // Set only after the comparison above, which needs the old label texts to tell a new error
        // from a repeated rebuild.
        _errorTitle->setText(_texts.failedTitle);
        _errorText->setText(shown);
        _stack->setCurrentIndex(errorPage);
        return;
    }
    // A keyboard user who pressed "Load more" or "Browse servers" finds the
    // focus on the list while the page loads and back on the button after.
    QWidget* focus = QApplication::focusWidget();
    // Noted before the buttons are deleted below. The property lives on the tab, so it lasts from
    // the rebuild that starts the load to the one that ends it.
    if (focus && ((_loadMore && focus == _loadMore) || (_browse && focus == _browse))) setProperty("refocusMore", true);
    // Headings and prompts are made anew; cards stay as long as their entry is visible.
    for (QLayoutItem* item = _column->takeAt(0); item; item = _column->takeAt(0)) delete item;
    // Emptying the layout removed only its items; the widgets are still children of _list. The
    // transient ones are deleted here, and the cards wait to be added to the layout again.
    for (const QPointer<QWidget>& w : _transient)
        if (w) {
            w->hide();
            w->deleteLater();
        }
    _transient.clear();
    // Calls a virtual method, as do entryCount() and addCards() in this function, so rebuild()
    // must not run from the base constructor, where the subclass's versions are not reachable yet.
    addLeading(_column);
    addInstallable(_column, installable);
    auto* heading = boldLabel(_texts.heading, _list);
    heading->setObjectName(u"catalogueHeading"_s);
    _column->addWidget(transient(heading));
    // Both buttons were transient and are about to be deleted. Cleared here, the raw pointers
    // cannot dangle in the accessors or in the focus test of the next rebuild.
    _loadMore = nullptr;
    _browse = nullptr;
    if (entryCount() == 0) {
        addCards(_column); // lets go of the cards of a list that was emptied
        if (_loading) {
            auto* bar = new QProgressBar(_list);
            bar->setObjectName(u"catalogueSpinner"_s);
            bar->setRange(0, 0);
            bar->setMaximumWidth(200);
            _column->addWidget(transient(bar), 0, Qt::AlignCenter);
        } else {
            auto* prompt = new QWidget(_list);
            prompt->setObjectName(u"browsePrompt"_s);
            auto* box = new QVBoxLayout(prompt);
            auto* icon = new QLabel(prompt);
            icon->setPixmap(glyphIcon(static_cast<Glyph>(_texts.browseGlyph), primaryColor(this), 40).pixmap(40, 40));
            icon->setAlignment(Qt::AlignCenter);
            box->addWidget(icon);
            auto* title = boldLabel(_texts.browseTitle, prompt);
            title->setAlignment(Qt::AlignCenter);
            box->addWidget(title);
            auto* line = new QLabel(_texts.browseLine, prompt);
            line->setAlignment(Qt::AlignCenter);
            line->setWordWrap(true);
            box->addWidget(line);
            _browse = makeButton(l.catBrowseServers(), prompt);
            _browse->setObjectName(u"browseServers"_s);
            _browse->setIcon(glyphIcon(Glyph::search, Qt::white, 16));
            connect(_browse, &QPushButton::clicked, this, [this] { load(false); });
            box->addWidget(_browse, 0, Qt::AlignCenter);
            _column->addWidget(transient(prompt));
        }
    } else {
        if (!addCards(_column)) {
            auto* none = new QLabel(_texts.noneMatched, _list);
            none->setObjectName(u"noneMatched"_s);
            none->setAlignment(Qt::AlignCenter);
            _column->addWidget(transient(none));
        }
        // The button depends on an empty filter: with "git" in the search field it is left out
        // even when the catalogue has further pages.
        if (hasMore() && filter().isEmpty()) {
            if (_loading) {
                auto* bar = new QProgressBar(_list);
                bar->setObjectName(u"loadMoreProgress"_s);
                bar->setRange(0, 0);
                bar->setMaximumWidth(200);
                _column->addWidget(transient(bar), 0, Qt::AlignCenter);
            } else {
                _loadMore = makeButton(l.catLoadMore(), _list, u"outlined"_s);
                _loadMore->setObjectName(u"loadMore"_s);
                connect(_loadMore, &QPushButton::clicked, this, [this] { load(false); });
                _column->addWidget(transient(_loadMore), 0, Qt::AlignCenter);
            }
        }
    }
    _column->addSpacing(24);
    // Takes up the spare height, so a short list stays at the top instead of being spread over the
    // page.
    _column->addStretch(1);
    _stack->setCurrentIndex(listPage);
    // While the page loads, the focus goes to the list and the property stays set. The next
    // rebuild moves the focus to the new button and clears it. If that was the last page there is
    // no button, so the property is just cleared.
    if (property("refocusMore").toBool()) {
        if (_loadMore || _browse) {
            setProperty("refocusMore", false);
            (_loadMore ? _loadMore : _browse)->setFocus(Qt::OtherFocusReason);
        } else if (_loading) {
            // Index listPage holds the scroll area, not _list, so the focus lands on the widget
            // that scrolls.
            _stack->widget(listPage)->setFocus(Qt::OtherFocusReason);
        } else {
            setProperty("refocusMore", false);
        }
    }
}

// ---------------------------------------------------------------------------
// Official MCP registry

McpRegistryServerCard::McpRegistryServerCard(McpRegistryServer server, QWidget* parent)
    : QFrame(parent), _server(std::move(server)) {
    setObjectName(u"registryServerCard"_s);
    // The selector uses the object name set above, which keeps the border off the child widgets.
    // The two names have to change together.
    setStyleSheet(u"#registryServerCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
    const L& l = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    auto* header = new QHBoxLayout;
    header->addWidget(avatar(Glyph::cloud, primaryColor(this), this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* name = boldLabel(_server.name, this);
    name->setObjectName(u"serverName"_s);
    nameRow->addWidget(name);
    // A missing type and an empty one are treated alike: both show the general remote label.
    const QString type = _server.type.value_or(QString());
    nameRow->addWidget(new RegistryChip(type.isEmpty() ? l.catRemoteChip() : type, kGrey, false, this), 0,
                       Qt::AlignVCenter);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    // Falls back to the endpoint address when the entry has no description.
    auto* subtitle =
        new QLabel(_server.description.isEmpty() ? _server.url.value_or(QString()) : _server.description, this);
    subtitle->setObjectName(u"serverDescription"_s);
    subtitle->setWordWrap(true);
    // Room for two lines and 2 pixels more: with a line spacing of 16 the limit is 34 pixels, and
    // longer text is cut off.
    subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    _expand = expandButton(this);
    connect(_expand, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    header->addWidget(_expand, 0, Qt::AlignTop);
    column->addLayout(header);

    _lower = new QWidget(this);
    auto* lower = new QVBoxLayout(_lower);
    lower->setContentsMargins(0, 6, 0, 0);
    lower->addWidget(boldLabel(l.catMcpEndpoint(), _lower));
    auto* endpoint = new QPushButton(_server.url.value_or(QString()), _lower);
    endpoint->setObjectName(u"endpointBox"_s);
    endpoint->setFont(monospace());
    endpoint->setFlat(true);
    // Without this policy Qt does not emit customContextMenuRequested, and the copy below would
    // never run.
    endpoint->setContextMenuPolicy(Qt::CustomContextMenu);
    endpoint->setStyleSheet(
        u"QPushButton { text-align: left; padding: 6px; background: rgba(127,127,127,0.12); border-radius: 6px; }"_s);
    // The long press of a touch screen: the box's own menu copies the address.
    connect(endpoint, &QPushButton::customContextMenuRequested, this, [this] {
        QApplication::clipboard()->setText(_server.url.value_or(QString()));
        snack(this, L::of(this).regUrlCopied(), false, SnackDuration::oneSecond);
    });
    lower->addWidget(endpoint);
    if (_server.websiteUrl) lower->addWidget(linkOrText(*_server.websiteUrl, _lower), 0, Qt::AlignLeft);
    if (_server.repositoryUrl) lower->addWidget(linkOrText(*_server.repositoryUrl, _lower), 0, Qt::AlignLeft);
    auto* copy = makeButton(l.catCopyMcpUrl(), _lower);
    copy->setObjectName(u"copyMcpUrl"_s);
    copy->setIcon(glyphIcon(Glyph::copy, Qt::white, 16));
    copy->setEnabled(_server.url.has_value());
    connect(copy, &QPushButton::clicked, this, &McpRegistryServerCard::copyUrl);
    lower->addWidget(copy);
    column->addWidget(_lower);
    // Comes last because it uses both _lower and _expand. It hides the lower part and brings the
    // arrow in line with it.
    setExpanded(false);
}

void McpRegistryServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    _lower->setVisible(expanded);
    showExpand(_expand, expanded);
}

void McpRegistryServerCard::copyUrl() {
    // The button is disabled without an address, but the method is public and can be called
    // directly.
    if (!_server.url) return;
    QApplication::clipboard()->setText(*_server.url);
    snack(this, L::of(this).catEndpointCopied(), false, SnackDuration::twoSeconds);
}

McpRegistryTab::McpRegistryTab(CatalogueContext context, QWidget* parent)
    : CatalogueTab(u"pulsemcp"_s, std::move(context), parent) {
    // The function runs at once and again after a language change, so it looks up L each time
    // instead of keeping a reference. The values are matched to the fields of Texts by position,
    // so their order matters.
    setTexts([this] {
        const L& l = L::of(this);
        return Texts{l.catRegistryFailed(),  l.catRegistryHeading(),
                     l.catBrowseRegistry(),  l.catRemoteFrom().arg(QUrl(mcp_core::mcpRegistryBase()).host()),
                     l.catNoRemoteMatched(), static_cast<int>(Glyph::cloud)};
    });
    // Draws the first view. It runs here because the overrides of this class are in place by now;
    // no request is sent until the tab is selected or a button is pressed.
    rebuild();
}

// _more returns to true so that a plain load is possible again even if the reset's own request
// fails. The cards are not touched here; the rebuild that follows releases them through
// addCards().
void McpRegistryTab::resetEntries() {
    _servers.clear();
    _cursor.reset();
    _more = true;
}

// Reads the tab's members only before the wait. What comes after works on locals, and `this` is
// used again only inside the returned function, which load() calls after checking that the tab
// still exists.
QCoro::Task<std::function<void()>> McpRegistryTab::fetchPage(bool reset, mcp_core::CancelToken cancel) {
    const QString search = context().search ? context().search().trimmed() : QString();
    const QString cursor = reset ? QString() : _cursor.value_or(QString());
    const QUrl url =
        mcp_core::mcpRegistryUrl(mcp_core::mcpRegistryBase(), u"/v0/servers"_s, kMcpRegistryPageSize, search, cursor);
    // A local of the coroutine, so the client stays alive across the wait below.
    mcp_core::HttpClient http;
    auto sending = http.send(getRequest(url, catalogueLimits().list, true), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    // Thrown as a plain std::runtime_error, the exact type load() tests for, so a status of 503 is
    // reported as "HTTP 503" with no error kind added.
    if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));
    McpRegistryPage page = parseMcpRegistryPage(response.json());
    // Mutable because the servers are moved out of the captured page, which means the function can
    // be applied only once.
    co_return [this, reset, page = std::move(page)]() mutable {
        if (reset) _servers.clear();
        for (McpRegistryServer& server : page.servers) _servers.push_back(std::move(server));
        _cursor = page.nextCursor;
        // Both a missing and an empty cursor end the paging. A page may yield no usable server and
        // still have a cursor; the browse prompt then appears again and its button continues from
        // that cursor.
        _more = _cursor && !_cursor->isEmpty();
    };
}

// Matches the filter against name or description, ignoring case. An entry that does not match is
// not taken from the shelf, so its card is deleted and comes back collapsed when the filter lets
// it through again.
bool McpRegistryTab::addCards(QVBoxLayout* layout) {
    const QString query = filter();
    for (const McpRegistryServer& server : _servers) {
        if (!query.isEmpty() && !server.name.toLower().contains(query) && !server.description.toLower().contains(query))
            continue;
        // The key joins address and name, so two servers sharing one endpoint get separate cards.
        // Entries equal in both are told apart by the shelf's counter.
        McpRegistryServerCard* card = _cards.take(server.url.value_or(QString()) + u"|"_s + server.name,
                                                  [&] { return new McpRegistryServerCard(server, listWidget()); });
        card->show();
        layout->addWidget(card);
    }
    // Must follow every listing, an empty one too: it deletes the cards that were not taken and
    // resets the counters for repeated keys.
    return _cards.finish();
}

// Sorted by shelf key, which begins with the address, and so not necessarily in the order shown.
QList<McpRegistryServerCard*> McpRegistryTab::cards() const { return _cards.all(); }

} // namespace norbrel::tool_registry
