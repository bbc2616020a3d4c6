#include "mcp_core/mcp/registry_package.h"
#include "norbrel/screens/tool_registry/catalogue_tabs.h"

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/external_tools/mcp_discovery_dialog.h"
#include "norbrel/screens/tool_registry/server_cards.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrlQuery>
#include <QUuid>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <typeinfo>

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;
using mcp_ui_core::AsyncAction;

namespace norbrel::tool_registry {

namespace {

// The installer's progress lines, one message each, as the user reads them.
QString shownLines(const L& l, const QStringList& lines) {
    QStringList shown;
    for (const QString& line : lines) shown << shownError(l, line);
    return shown.join(u'\n');
}

enum StackPage { spinnerPage = 0, errorPage = 1, listPage = 2 };

constexpr const char* kUserAgent = "wistrel/1.0";

QColor errorColor() { return StatusChip::toneColor(ChipTone::error); }
QColor successColor() { return StatusChip::toneColor(ChipTone::success); }
QColor primaryColor(const QWidget* w) { return w->palette().color(QPalette::Highlight); }
const QColor kGrey(0x75, 0x75, 0x75);

QFont monospace(int pointSize = 0) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (pointSize > 0) font.setPointSize(pointSize);
    return font;
}

QLabel* avatar(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(36, 36);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(glyphIcon(glyph, color, 18).pixmap(18, 18));
    QColor fill = color;
    fill.setAlphaF(0.15);
    label->setStyleSheet(u"QLabel { background: %1; border-radius: 18px; }"_s.arg(fill.name(QColor::HexArgb)));
    return label;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* boxLabel(QWidget* parent, const QColor& color, const QString& name) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QColor fill = color;
    fill.setAlphaF(0.12);
    label->setStyleSheet(u"QLabel { color: %1; background: %2; border-radius: 6px; padding: 8px; }"_s.arg(
        color.name(), fill.name(QColor::HexArgb)));
    return label;
}

QToolButton* expandButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(u"expandCatalogueCard"_s);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

void showExpand(QToolButton* button, bool expanded) {
    const L& l = L::of(button);
    button->setIcon(
        glyphIcon(expanded ? Glyph::chevronUp : Glyph::chevronDown, button->palette().color(QPalette::WindowText), 18));
    button->setToolTip(expanded ? l.regHideDetails() : l.regShowDetails());
    button->setAccessibleName(button->toolTip());
}

void clearChips(QWidget* chips) {
    while (QLayoutItem* item = chips->layout()->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
}

// A link opens in the browser only for http and https; any other address is plain text.
QWidget* linkOrText(const QString& url, QWidget* parent) {
    if (!isBrowsable(url)) {
        auto* label = new QLabel(url, parent);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(u"plainAddress"_s);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    }
    auto* link = makeButton(url, parent, u"text"_s);
    link->setObjectName(u"openAddress"_s);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet(u"QPushButton { text-align: left; }"_s);
    QObject::connect(link, &QPushButton::clicked, link,
                     [link, url] { QCoro::connect(Launcher::openOrReport(link, QUrl(url)), link, [] {}); });
    return link;
}

void snack(QWidget* context, const QString& text, bool error = false,
           SnackDuration duration = SnackDuration::fourSeconds) {
    if (context) SnackBar::show(context, text, error ? SnackKind::error : SnackKind::neutral, duration);
}

mcp_core::HttpRequest getRequest(const QUrl& url, std::chrono::milliseconds timeout, bool userAgent) {
    auto request = mcp_core::HttpRequest::get(url);
    request.withHeader("Accept", "application/json");
    if (userAgent) request.withHeader("User-Agent", kUserAgent);
    request.timeout = timeout;
    return request;
}

QString rootOf(QString root) {
    while (root.endsWith(u'/')) root.chop(1);
    return root;
}

// Keeps the cards of `keys` (made by `make` when new), deletes the rest.
template <class Card>
void keepCards(std::map<QString, QPointer<Card>>& cards, std::map<QString, QPointer<Card>>& kept) {
    for (auto& [key, card] : cards)
        if (card && !kept.count(key)) {
            card->hide();
            card->deleteLater();
        }
    cards = std::move(kept);
}

// A key that cannot be stored is shown in red; the field keeps what was typed,
// and the next edit stores it again.
QCoro::Task<void> storeSmitheryKey(QString key, QPointer<QWidget> context) {
    try {
        auto saving = ExternalToolsSettingsService::instance().storeSmitheryApiKey(key);
        co_await saving;
    } catch (const std::exception& e) {
        log.info(u"[ExtTools] Smithery key not stored: "_s + mcp_core::errorText(e));
        if (context) {
            const L& l = L::of(context);
            snack(context, l.userStoreFailed().arg(shownError(l, mcp_core::messageOf(e))), true);
        }
    }
}

} // namespace

CatalogueLimits& catalogueLimits() {
    static CatalogueLimits limits;
    return limits;
}

// ---------------------------------------------------------------------------
// CatalogueTab

CatalogueTab::CatalogueTab(QString source, CatalogueContext context, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _context(std::move(context)) {
    setObjectName(u"catalogue_"_s + _source);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    auto* spinner = new QWidget(_stack);
    {
        auto* box = new QVBoxLayout(spinner);
        auto* bar = new QProgressBar(spinner);
        bar->setObjectName(u"catalogueSpinner"_s);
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
        if (_textsOf) _texts = _textsOf();
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
}

QString CatalogueTab::filter() const { return _context.search ? _context.search().trimmed().toLower() : QString(); }

void CatalogueTab::selected() {
    if (entryCount() == 0 && !_loading) load(false);
}

void CatalogueTab::load(bool reset) {
    if (reset) {
        resetEntries();
        _error.reset();
    } else if (_loading || !hasMore()) {
        return;
    }
    // A newer load supersedes the one on its way; its answer, should it still come, is dropped.
    if (_running) _running->cancel();
    const int generation = ++_generation;
    _loading = true;
    _error.reset();
    auto* action = new AsyncAction(this);
    _running = action;
    connect(action, &AsyncAction::busyChanged, action, [action](bool busy) {
        if (!busy) action->deleteLater();
    });
    rebuild();
    QPointer<CatalogueTab> self(this);
    action->run([self, generation, reset](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        std::function<void()> apply;
        std::optional<QString> failure;
        try {
            auto fetching = self->fetchPage(reset, cancel);
            apply = co_await std::move(fetching);
        } catch (const std::exception& e) {
            // A status or a field of the wrong type reads as it was raised; other errors with their kind.
            failure = typeid(e) == typeid(std::runtime_error) ? mcp_core::messageOf(e) : mcp_core::errorText(e);
        }
        if (!self || generation != self->_generation) co_return;
        if (failure) self->_error = *failure;
        else if (apply) apply();
        if (failure) log.info(u"[MCP Registry] Catalogue page failed: "_s + self->_source + u": "_s + *failure);
        else
            log.info(u"[MCP Registry] Catalogue page loaded: "_s + self->_source + u" ("_s +
                     QString::number(self->entryCount()) + u" entries)"_s);
        self->_loading = false;
        self->rebuild();
        Q_EMIT self->pageApplied();
    });
}

QWidget* CatalogueTab::transient(QWidget* widget) {
    _transient << widget;
    return widget;
}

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
                auto onChange = _context.onCardChanged;
                card = new ServerCard(
                    entry, _context.mode,
                    [onChange](const Definition& changed) {
                        if (onChange) onChange(changed);
                    },
                    _list);
            }
            card->show();
            layout->addWidget(card);
            kept[entry.id()] = card;
        }
    }
    keepCards(_curatedCards, kept);
}

QList<ServerCard*> CatalogueTab::installableCards() const {
    QList<ServerCard*> cards;
    for (const auto& [id, card] : _curatedCards)
        if (card) cards << card.data();
    return cards;
}

void CatalogueTab::rebuild() {
    const L& l = L::of(this);
    const std::vector<Definition> installable =
        _context.installable ? _context.installable() : std::vector<Definition>{};
    if (_loading && entryCount() == 0 && installable.empty()) {
        _stack->setCurrentIndex(spinnerPage);
        return;
    }
    if (_error && entryCount() == 0 && installable.empty()) {
        _errorTitle->setText(_texts.failedTitle);
        _errorText->setText(shownError(L::of(this), *_error));
        _stack->setCurrentIndex(errorPage);
        return;
    }
    // A keyboard user who pressed "Load more" or "Browse servers" finds the
    // focus on the list while the page loads and back on the button after.
    QWidget* focus = QApplication::focusWidget();
    if (focus && ((_loadMore && focus == _loadMore) || (_browse && focus == _browse))) setProperty("refocusMore", true);
    // Headings and prompts are made anew; cards stay as long as their entry is visible.
    for (QLayoutItem* item = _column->takeAt(0); item; item = _column->takeAt(0)) delete item;
    for (const QPointer<QWidget>& w : _transient)
        if (w) {
            w->hide();
            w->deleteLater();
        }
    _transient.clear();
    addLeading(_column);
    addInstallable(_column, installable);
    auto* heading = boldLabel(_texts.heading, _list);
    heading->setObjectName(u"catalogueHeading"_s);
    _column->addWidget(transient(heading));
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
    _column->addStretch(1);
    _stack->setCurrentIndex(listPage);
    if (property("refocusMore").toBool()) {
        if (_loadMore || _browse) {
            setProperty("refocusMore", false);
            (_loadMore ? _loadMore : _browse)->setFocus(Qt::OtherFocusReason);
        } else if (_loading) {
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
    const QString type = _server.type.value_or(QString());
    nameRow->addWidget(new RegistryChip(type.isEmpty() ? l.catRemoteChip() : type, kGrey, false, this), 0,
                       Qt::AlignVCenter);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    auto* subtitle =
        new QLabel(_server.description.isEmpty() ? _server.url.value_or(QString()) : _server.description, this);
    subtitle->setObjectName(u"serverDescription"_s);
    subtitle->setWordWrap(true);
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
    setExpanded(false);
}

void McpRegistryServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    _lower->setVisible(expanded);
    showExpand(_expand, expanded);
}

void McpRegistryServerCard::copyUrl() {
    if (!_server.url) return;
    QApplication::clipboard()->setText(*_server.url);
    snack(this, L::of(this).catEndpointCopied(), false, SnackDuration::twoSeconds);
}

McpRegistryTab::McpRegistryTab(CatalogueContext context, QWidget* parent)
    : CatalogueTab(u"pulsemcp"_s, std::move(context), parent) {
    setTexts([this] {
        const L& l = L::of(this);
        return Texts{l.catRegistryFailed(),  l.catRegistryHeading(),
                     l.catBrowseRegistry(),  l.catRemoteFrom().arg(QUrl(mcp_core::mcpRegistryBase()).host()),
                     l.catNoRemoteMatched(), static_cast<int>(Glyph::cloud)};
    });
    rebuild();
}

void McpRegistryTab::resetEntries() {
    _servers.clear();
    _cursor.reset();
    _more = true;
}

QCoro::Task<std::function<void()>> McpRegistryTab::fetchPage(bool reset, mcp_core::CancelToken cancel) {
    const QString search = context().search ? context().search().trimmed() : QString();
    const QString cursor = reset ? QString() : _cursor.value_or(QString());
    const QUrl url =
        mcp_core::mcpRegistryUrl(mcp_core::mcpRegistryBase(), u"/v0/servers"_s, kMcpRegistryPageSize, search, cursor);
    mcp_core::HttpClient http;
    auto sending = http.send(getRequest(url, catalogueLimits().list, true), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));
    McpRegistryPage page = parseMcpRegistryPage(response.json());
    co_return [this, reset, page = std::move(page)]() mutable {
        if (reset) _servers.clear();
        for (McpRegistryServer& server : page.servers) _servers.push_back(std::move(server));
        _cursor = page.nextCursor;
        _more = _cursor && !_cursor->isEmpty();
    };
}

bool McpRegistryTab::addCards(QVBoxLayout* layout) {
    const QString query = filter();
    for (const McpRegistryServer& server : _servers) {
        if (!query.isEmpty() && !server.name.toLower().contains(query) && !server.description.toLower().contains(query))
            continue;
        McpRegistryServerCard* card = _cards.take(server.url.value_or(QString()) + u"|"_s + server.name,
                                                  [&] { return new McpRegistryServerCard(server, listWidget()); });
        card->show();
        layout->addWidget(card);
    }
    return _cards.finish();
}

QList<McpRegistryServerCard*> McpRegistryTab::cards() const { return _cards.all(); }

// ---------------------------------------------------------------------------
// Smithery

SmitheryServerCard::SmitheryServerCard(SmitheryServer server, QWidget* parent)
    : QFrame(parent), _server(std::move(server)) {
    setObjectName(u"smitheryServerCard"_s);
    setProperty("qualifiedName", _server.qualifiedName);
    setStyleSheet(u"#smitheryServerCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
    const L& l = L::of(this);
    if (auto stored = GithubMcpLibraryService::instance().findByPackage(_server.qualifiedName))
        _installed = stored->isInstalled();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    _header = new QWidget(this);
    auto* header = new QHBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(avatar(Glyph::branch, primaryColor(this), _header), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* name = boldLabel(_server.displayName, _header);
    name->setObjectName(u"serverName"_s);
    nameRow->addWidget(name);
    _chips = new QWidget(_header);
    new QHBoxLayout(_chips);
    _chips->layout()->setContentsMargins(0, 0, 0, 0);
    _chips->layout()->setSpacing(4);
    nameRow->addWidget(_chips, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    if (!_server.description.isEmpty()) {
        auto* description = new QLabel(_server.description, _header);
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(description);
    }
    header->addLayout(texts, 1);
    _expand = expandButton(_header);
    connect(_expand, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    header->addWidget(_expand, 0, Qt::AlignTop);
    column->addWidget(_header);

    _lower = new QWidget(this);
    auto* lower = new QVBoxLayout(_lower);
    lower->setContentsMargins(0, 6, 0, 0);
    lower->addWidget(boldLabel(l.catProxyUrl(), _lower));
    auto* proxyRow = new QHBoxLayout;
    auto* proxy = new QLabel(_lower);
    proxy->setObjectName(u"proxyUrl"_s);
    proxy->setFont(monospace());
    proxy->setText(proxy->fontMetrics().elidedText(smitheryProxyUrl(_server.qualifiedName), Qt::ElideRight, 420));
    proxy->setToolTip(smitheryProxyUrl(_server.qualifiedName));
    proxyRow->addWidget(proxy, 1);
    auto* copyUrl = new QToolButton(_lower);
    copyUrl->setObjectName(u"copyProxyUrl"_s);
    copyUrl->setFocusPolicy(Qt::StrongFocus);
    copyUrl->setIcon(glyphIcon(Glyph::copy, primaryColor(this), 16));
    copyUrl->setToolTip(l.catCopyUrl());
    copyUrl->setAccessibleName(l.catCopyUrl());
    connect(copyUrl, &QToolButton::clicked, this, [this] {
        QApplication::clipboard()->setText(smitheryProxyUrl(_server.qualifiedName));
        snack(this, L::of(this).regUrlCopied());
    });
    proxyRow->addWidget(copyUrl);
    lower->addLayout(proxyRow);
    if (_server.homepage) lower->addWidget(linkOrText(*_server.homepage, _lower), 0, Qt::AlignLeft);
    _detailBar = new QProgressBar(_lower);
    _detailBar->setObjectName(u"detailProgress"_s);
    _detailBar->setRange(0, 0);
    _detailBar->setMaximumHeight(4);
    _detailBar->setTextVisible(false);
    lower->addWidget(_detailBar);
    _note = boxLabel(_lower, QColor::fromRgba(0xFFB26A00u), u"authNote"_s);
    lower->addWidget(_note);
    lower->addWidget(boldLabel(l.catInstallViaCli(), _lower));
    auto* commandRow = new QHBoxLayout;
    auto* command = new QLabel(smitheryInstallCommand(_server.qualifiedName), _lower);
    command->setTextFormat(Qt::PlainText);
    command->setObjectName(u"installCommand"_s);
    command->setFont(monospace());
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setStyleSheet(u"QLabel { padding: 6px; background: rgba(127,127,127,0.12); border-radius: 6px; }"_s);
    commandRow->addWidget(command, 1);
    auto* copyCommand = new QToolButton(_lower);
    copyCommand->setObjectName(u"copyInstallCommand"_s);
    copyCommand->setFocusPolicy(Qt::StrongFocus);
    copyCommand->setIcon(glyphIcon(Glyph::copy, primaryColor(this), 16));
    copyCommand->setToolTip(l.catCopyCommand());
    copyCommand->setAccessibleName(l.catCopyCommand());
    connect(copyCommand, &QToolButton::clicked, this, [this] {
        QApplication::clipboard()->setText(smitheryInstallCommand(_server.qualifiedName));
        snack(this, L::of(this).catCommandCopied());
    });
    commandRow->addWidget(copyCommand);
    lower->addLayout(commandRow);
    _logBox = new QLabel(_lower);
    _logBox->setObjectName(u"installLog"_s);
    _logBox->setFont(monospace(8));
    _logBox->setWordWrap(true);
    _logBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lower->addWidget(_logBox);
    _errorBox = boxLabel(_lower, errorColor(), u"installError"_s);
    lower->addWidget(_errorBox);

    auto* actions = new QHBoxLayout;
    _discover = makeButton(l.regDiscoverTools(), _lower, u"outlined"_s);
    _discover->setObjectName(u"discoverTools"_s);
    _discover->setIcon(glyphIcon(Glyph::search, primaryColor(this), 16));
    connect(_discover, &QPushButton::clicked, this, &SmitheryServerCard::discoverTools);
    actions->addWidget(_discover);
    actions->addStretch(1);
    _add = makeButton(l.catAddToExternal(), _lower, u"outlined"_s);
    _add->setObjectName(u"addToExternalTools"_s);
    _add->setIcon(glyphIcon(Glyph::link, primaryColor(this), 16));
    connect(_add, &QPushButton::clicked, this, &SmitheryServerCard::addToExternalTools);
    actions->addWidget(_add);
    _cancel = makeButton(l.cancel(), _lower, u"text"_s);
    _cancel->setObjectName(u"cancelInstall"_s);
    actions->addWidget(_cancel);
    _install = makeButton(l.regInstall(), _lower);
    _install->setObjectName(u"installServer"_s);
    connect(_install, &QPushButton::clicked, this, &SmitheryServerCard::install);
    actions->addWidget(_install);
    lower->addLayout(actions);
    column->addWidget(_lower);

    _detail = new AsyncAction(this);
    // The install button's state is refresh()'s: it stays off once installed.
    _installing = new AsyncAction(this);
    _installing->setCancelButton(_cancel);
    _adding = new AsyncAction(this);
    _adding->disableWhileBusy(_add);
    busyButton(_adding, _add, l.catAddToExternal(), l.catAdding());
    _discovering = new AsyncAction(this);
    _discovering->disableWhileBusy(_discover);
    busyButton(_discovering, _discover, l.regDiscoverTools(), l.regLoadingDots());
    for (AsyncAction* action : {_detail, _installing, _adding, _discovering})
        connect(action, &AsyncAction::busyChanged, this, &SmitheryServerCard::refresh);
    refresh();
}

bool SmitheryServerCard::isDetailLoading() const { return _detail->isBusy(); }
bool SmitheryServerCard::isInstalling() const { return _installing->isBusy(); }
bool SmitheryServerCard::isAdding() const { return _adding->isBusy(); }

void SmitheryServerCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _header->geometry().contains(event->position().toPoint()))
        setExpanded(!_expanded);
    QFrame::mouseReleaseEvent(event);
}

void SmitheryServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    if (expanded) fetchDetailIfNeeded();
    refresh();
}

void SmitheryServerCard::refresh() {
    const L& l = L::of(this);
    clearChips(_chips);
    _chips->layout()->addWidget(new RegistryChip(l.catRemoteChip(), kGrey, false, _chips));
    _chips->layout()->addWidget(new RegistryChip(l.catNodejsChip(), kGrey, false, _chips));
    if (_installed) _chips->layout()->addWidget(new RegistryChip(l.regInstalledBadge(), successColor(), false, _chips));
    showExpand(_expand, _expanded);
    _lower->setVisible(_expanded);
    _detailBar->setVisible(_detail->isBusy());
    _note->setText(_authNote.value_or(QString()));
    _note->setVisible(!_detail->isBusy() && _authNote && !_authNote->isEmpty());
    _logBox->setText(shownLines(l, _log));
    _logBox->setVisible(!_log.isEmpty());
    _errorBox->setText(shownError(l, _error));
    _errorBox->setVisible(!_error.isEmpty());
    _discover->setVisible(_installed);
    _add->setVisible(_server.isDeployed);
    const bool installing = _installing->isBusy();
    _install->setText(installing ? l.regInstalling() : _installed ? l.mstInstalledLabel() : l.regInstall());
    _install->setEnabled(!installing && !_installed);
}

void SmitheryServerCard::fetchDetailIfNeeded() {
    if (_authNote || _detail->isBusy()) return;
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _detail->run([self, server](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        auto reading =
            ExternalToolsSettingsService::instance().fetchSmitheryAuthNote(server.qualifiedName, server.displayName);
        const std::optional<QString> read = co_await std::move(reading);
        QString note = read.value_or(QString());
        if (read && note.isEmpty()) {
            // Nothing in the record: the hosted address itself may still ask for a login.
            const QUrl hosted(smitheryProxyUrl(server.qualifiedName) + u"/mcp"_s);
            try {
                mcp_core::HttpClient http;
                auto probing = http.send(getRequest(hosted, catalogueLimits().probe, false), cancel);
                const mcp_core::HttpResponse response = co_await std::move(probing);
                if (response.status == 401 || response.status == 403) note = L::of().catAuthVisitPage();
            } catch (const std::exception&) {
                // An unreachable probe tells nothing.
            }
        }
        if (!self) co_return;
        self->_authNote = note;
        self->refresh();
        Q_EMIT self->detailRead();
    });
}

void SmitheryServerCard::install() {
    if (_installed) return;
    _error.clear();
    _log.clear();
    refresh();
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _installing->run([self, server](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        const QString key = ExternalToolsSettingsService::instance().smitheryApiKey().trimmed();
        auto onProgress = [self](const GhMcpInstallProgress& progress) {
            if (!self) return;
            self->_log << progress.message;
            self->refresh();
        };
        auto installing = GithubMcpRuntimeService::instance().installSmithery(
            server.qualifiedName, key.isEmpty() ? std::nullopt : std::optional<QString>(key), onProgress, cancel);
        const std::optional<QString> error = co_await std::move(installing);
        // An install whose card has gone leaves the library as it was.
        if (!self) co_return;
        if (error) {
            self->_error = *error;
            self->refresh();
            co_return;
        }
        Definition::Options options;
        options.description = server.description;
        options.githubUrl = server.homepage.value_or(QString());
        options.language = u"nodejs"_s;
        options.installType = u"smithery"_s;
        options.entryPoint = server.qualifiedName;
        options.category = u"other"_s;
        const Definition definition(QUuid::createUuid().toString(QUuid::WithoutBraces), server.qualifiedName,
                                    server.displayName.isEmpty() ? server.qualifiedName : server.displayName,
                                    server.qualifiedName, mcp_core::DateTime::now(), options);
        auto& library = GithubMcpLibraryService::instance();
        const Definition saved = co_await library.save(definition);
        const EnvVarList noValues;
        co_await library.markInstalled(saved.id(), noValues);
        InternalMcpRegistry::instance().registerGithubMcpServers();
        if (!self) co_return;
        self->_installed = true;
        self->refresh();
        snack(self, L::of(self).catInstalledViaCli().arg(server.displayName));
    });
    refresh();
}

void SmitheryServerCard::cancelInstall() { _installing->cancel(); }

void SmitheryServerCard::addToExternalTools() {
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _adding->run([self, server](QPointer<QWidget>) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto& settings = ExternalToolsSettingsService::instance();
            auto asking = settings.fetchSmitheryConnectionUrl(server.qualifiedName);
            const std::optional<QString> connection = co_await std::move(asking);
            const SplitAddress split = splitServerAddress(connection.value_or(smitheryProxyUrl(server.qualifiedName)));
            norbrel_api::McpToolConfig::Options options;
            options.name = server.displayName;
            if (!server.description.isEmpty()) options.description = server.description;
            options.mcpEndpoint = split.endpoint;
            options.catalogPageUrl = server.homepage.value_or(smitheryWebPage(server.qualifiedName));
            auto storing = settings.upsertSelectedServer(norbrel_api::McpToolConfig(split.serverUrl, options));
            co_await std::move(storing);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (!self) co_return;
        const L& l = L::of(self);
        if (failure) snack(self, l.catAddFailed().arg(*failure), true);
        else snack(self, l.catAddedToExternal().arg(server.displayName));
    });
}

void SmitheryServerCard::discoverTools() {
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _discovering->run([self, server](QPointer<QWidget>) -> QCoro::Task<void> {
        const QString key = ExternalToolsSettingsService::instance().smitheryApiKey().trimmed();
        norbrel_api::McpToolConfig::Options options;
        options.name = server.displayName;
        options.mcpEndpoint = smitheryMcpEndpoint(server.qualifiedName);
        if (!key.isEmpty()) options.apiKey = key;
        const norbrel_api::McpToolConfig config(rootOf(ServiceEndpoints::smitheryServers()), options);
        if (!self) co_return;
        std::optional<QString> failure;
        try {
            // What the dialog discovers is only shown; nothing is stored.
            auto asking = McpDiscoveryDialog::ask(self, config);
            co_await std::move(asking);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (self && failure) snack(self, L::of(self).catDiscoveryFailed().arg(*failure), true);
    });
}

SmitheryTab::SmitheryTab(CatalogueContext context, QWidget* parent)
    : CatalogueTab(u"smithery"_s, std::move(context), parent) {
    setTexts([this] {
        const L& l = L::of(this);
        return Texts{l.catSmitheryFailed(),  l.catSmitheryHeading(),
                     l.catBrowseSmithery(),  l.catRemoteFrom().arg(QUrl(ServiceEndpoints::smitheryRegistry()).host()),
                     l.catNoRemoteMatched(), static_cast<int>(Glyph::branch)};
    });

    // The key field lives as long as the tab; the list around it is rebuilt.
    _keyBox = new QWidget(listWidget());
    _keyBox->setObjectName(u"smitheryKeyBox"_s);
    auto* box = new QVBoxLayout(_keyBox);
    box->setContentsMargins(0, 0, 0, 8);
    auto* label = labelled(boldLabel(QString(), _keyBox), &L::catSmitheryKey);
    box->addWidget(label);
    _key = new mcp_ui_core::TextController(ExternalToolsSettingsService::instance().smitheryApiKey(), this);
    _keyField = new mcp_ui_core::SecretField(_key, _keyBox);
    _keyField->setObjectName(u"smitheryApiKey"_s);
    mcp_ui_core::relabelOnLanguageChange(_keyField, [this] {
        const L& l = L::of(this);
        _keyField->setPlaceholderText(l.catSmitheryKeyHint().arg(smitheryAccountPage()));
        _keyField->editor()->setAccessibleName(l.catSmitheryKey());
    });
    label->setBuddy(_keyField->editor());
    box->addWidget(_keyField);
    auto* help = labelled(new QLabel(_keyBox), &L::catSmitheryKeyHelp);
    help->setObjectName(u"smitheryKeyHelp"_s);
    box->addWidget(help);
    // Stored when the typing pauses or the editing ends, not at every keystroke.
    connect(_key, &mcp_ui_core::TextController::changed, this, [this] {
        QPointer<SmitheryTab> self(this);
        _keyTimer = mcp_core::Clock::instance().startTimer(kKeySaveDelay, [self] {
            if (self) self->saveKey();
        });
    });
    connect(_keyField->editor(), &QLineEdit::editingFinished, this, &SmitheryTab::saveKey);
    rebuild();
}

QLineEdit* SmitheryTab::keyEditor() const { return _keyField->editor(); }

void SmitheryTab::saveKey() {
    _keyTimer = {};
    const QString key = _key->text().trimmed();
    auto& settings = ExternalToolsSettingsService::instance();
    if (key == settings.smitheryApiKey()) return;
    QCoro::connect(storeSmitheryKey(key, QPointer<QWidget>(this)), this, [] {});
}

void SmitheryTab::addLeading(QVBoxLayout* layout) {
    layout->addWidget(_keyBox);
    _keyBox->show();
}

void SmitheryTab::resetEntries() {
    _servers.clear();
    _page = 1;
    _more = true;
}

QCoro::Task<std::function<void()>> SmitheryTab::fetchPage(bool reset, mcp_core::CancelToken cancel) {
    const QString search = context().search ? context().search().trimmed() : QString();
    const int page = reset ? 1 : _page;
    QUrl url(rootOf(ServiceEndpoints::smitheryRegistry()) + u"/servers"_s);
    QUrlQuery query;
    query.addQueryItem(u"pageSize"_s, QString::number(kSmitheryPageSize));
    query.addQueryItem(u"page"_s, QString::number(page));
    if (!search.isEmpty()) query.addQueryItem(u"q"_s, QString::fromLatin1(QUrl::toPercentEncoding(search)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    mcp_core::HttpClient http;
    auto sending = http.send(getRequest(url, catalogueLimits().list, true), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));
    SmitheryPage answer = parseSmitheryPage(response.json());
    co_return [this, reset, page, answer = std::move(answer)]() mutable {
        if (reset) _servers.clear();
        for (SmitheryServer& server : answer.servers) _servers.push_back(std::move(server));
        _page = page + 1;
        _more = _page <= answer.totalPages;
    };
}

bool SmitheryTab::addCards(QVBoxLayout* layout) {
    const QString query = filter();
    for (const SmitheryServer& server : _servers) {
        if (!query.isEmpty() && !server.displayName.toLower().contains(query) &&
            !server.description.toLower().contains(query) && !server.qualifiedName.toLower().contains(query))
            continue;
        SmitheryServerCard* card =
            _cards.take(server.qualifiedName, [&] { return new SmitheryServerCard(server, listWidget()); });
        card->show();
        layout->addWidget(card);
    }
    return _cards.finish();
}

QList<SmitheryServerCard*> SmitheryTab::cards() const { return _cards.all(); }

SmitheryServerCard* SmitheryTab::card(const QString& qualifiedName) const { return _cards.find(qualifiedName); }

// ---------------------------------------------------------------------------
// Glama

GlamaServerCard::GlamaServerCard(GlamaServer server, QWidget* parent) : QFrame(parent), _server(std::move(server)) {
    setObjectName(u"glamaServerCard"_s);
    setProperty("glamaId", _server.id);
    const L& l = L::of(this);
    _installed = GithubMcpLibraryService::instance().findByPackage(_server.suggestedPackageName());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    auto* header = new QHBoxLayout;
    header->addWidget(avatar(Glyph::puzzle, primaryColor(this), this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* name = boldLabel(_server.name.isEmpty() ? _server.slug : _server.name, this);
    name->setObjectName(u"serverName"_s);
    nameRow->addWidget(name);
    _chips = new QWidget(this);
    new QHBoxLayout(_chips);
    _chips->layout()->setContentsMargins(0, 0, 0, 0);
    _chips->layout()->setSpacing(4);
    nameRow->addWidget(_chips, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    auto* description = new QLabel(_server.description.isEmpty() ? _server.nameSpace : _server.description, this);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(description);
    header->addLayout(texts, 1);
    _expand = expandButton(this);
    connect(_expand, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    header->addWidget(_expand, 0, Qt::AlignTop);
    column->addLayout(header);

    _lower = new QWidget(this);
    auto* lower = new QVBoxLayout(_lower);
    lower->setContentsMargins(0, 6, 0, 0);
    if (_server.url && !_server.url->isEmpty()) lower->addWidget(linkOrText(*_server.url, _lower), 0, Qt::AlignLeft);
    auto* packageRow = new QHBoxLayout;
    auto* packageColumn = new QVBoxLayout;
    auto* packageLabel = new QLabel(l.catPypiPackage(), _lower);
    packageColumn->addWidget(packageLabel);
    _package = new QLineEdit(_server.suggestedPackageName(), _lower);
    _package->setObjectName(u"packageName"_s);
    _package->setPlaceholderText(l.catPypiHint());
    _package->setAccessibleName(l.catPypiPackage());
    packageLabel->setBuddy(_package);
    packageColumn->addWidget(_package);
    packageRow->addLayout(packageColumn, 1);
    _type = new QComboBox(_lower);
    _type->setObjectName(u"installType"_s);
    _type->addItem(u"uvx"_s, u"uvx"_s);
    _type->addItem(u"pip"_s, u"pip"_s);
    _type->setAccessibleName(l.regMethod());
    packageRow->addWidget(_type, 0, Qt::AlignBottom);
    lower->addLayout(packageRow);

    if (!_server.properties.empty()) {
        lower->addWidget(boldLabel(l.regConfiguration(), _lower));
        for (const auto& [variable, schema] : _server.properties) {
            auto* label = new QLabel(variable, _lower);
            label->setTextFormat(Qt::PlainText);
            lower->addWidget(label);
            const QString hint = _server.envHint(variable, l.regRequired());
            const QString initial = _server.envDefault(variable);
            EnvField field;
            field.name = variable;
            if (isSecretVariable(variable)) {
                field.secret = new mcp_ui_core::TextController(initial, this);
                auto* secret = new mcp_ui_core::SecretField(field.secret, _lower);
                secret->setObjectName(u"env_"_s + variable);
                secret->setPlaceholderText(hint);
                field.editor = secret->editor();
                lower->addWidget(secret);
            } else {
                field.plain = new QLineEdit(initial, _lower);
                field.plain->setObjectName(u"env_"_s + variable);
                field.plain->setPlaceholderText(hint);
                field.editor = field.plain;
                lower->addWidget(field.plain);
            }
            field.editor->setAccessibleName(variable);
            label->setBuddy(field.editor);
            _fields.push_back(field);
        }
    }
    _logBox = new QLabel(_lower);
    _logBox->setObjectName(u"installLog"_s);
    _logBox->setFont(monospace(8));
    _logBox->setWordWrap(true);
    _logBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lower->addWidget(_logBox);
    _errorBox = boxLabel(_lower, errorColor(), u"installError"_s);
    lower->addWidget(_errorBox);
    auto* actions = new QHBoxLayout;
    auto* glama = makeButton(l.regSourceGlama(), _lower, u"text"_s);
    glama->setObjectName(u"openGlama"_s);
    glama->setIcon(glyphIcon(Glyph::openInNew, primaryColor(this), 16));
    connect(glama, &QPushButton::clicked, this,
            [this] { QCoro::connect(Launcher::openOrReport(this, QUrl(_server.glamaUrl())), this, [] {}); });
    actions->addWidget(glama);
    actions->addStretch(1);
    _installedChip = new RegistryChip(l.regInstalledBadge(), successColor(), false, _lower);
    actions->addWidget(_installedChip);
    _cancel = makeButton(l.cancel(), _lower, u"text"_s);
    _cancel->setObjectName(u"cancelInstall"_s);
    actions->addWidget(_cancel);
    _install = makeButton(l.regInstall(), _lower);
    _install->setObjectName(u"installServer"_s);
    _install->setIcon(glyphIcon(Glyph::download, Qt::white, 16));
    connect(_install, &QPushButton::clicked, this, &GlamaServerCard::install);
    actions->addWidget(_install);
    lower->addLayout(actions);
    column->addWidget(_lower);

    _installing = new AsyncAction(this);
    _installing->disableWhileBusy(_install);
    _installing->setCancelButton(_cancel);
    busyButton(_installing, _install, l.regInstall(), l.regInstalling());
    connect(_installing, &AsyncAction::busyChanged, this, &GlamaServerCard::refresh);
    refresh();
}

bool GlamaServerCard::isInstalling() const { return _installing->isBusy(); }

QLineEdit* GlamaServerCard::environmentEditor(const QString& name) const {
    for (const EnvField& field : _fields)
        if (field.name == name) return field.editor;
    return nullptr;
}

bool GlamaServerCard::isSecretField(const QString& name) const {
    for (const EnvField& field : _fields)
        if (field.name == name) return field.secret != nullptr;
    return false;
}

EnvVarList GlamaServerCard::environmentValues() const {
    EnvVarList values;
    for (const EnvField& field : _fields)
        values.emplace_back(field.name, (field.secret ? field.secret->text() : field.plain->text()).trimmed());
    return values;
}

void GlamaServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    refresh();
}

void GlamaServerCard::refresh() {
    const L& l = L::of(this);
    const bool installed = _installed.has_value();
    clearChips(_chips);
    _chips->layout()->addWidget(new RegistryChip(l.catInstallableChip(), kGrey, false, _chips));
    if (installed) _chips->layout()->addWidget(new RegistryChip(l.regInstalledBadge(), successColor(), false, _chips));
    showExpand(_expand, _expanded);
    _lower->setVisible(_expanded);
    _package->setEnabled(!installed);
    _type->setEnabled(!installed);
    _logBox->setText(shownLines(l, _log));
    _logBox->setVisible(!_log.isEmpty());
    _errorBox->setText(shownError(l, _error));
    _errorBox->setVisible(!_error.isEmpty());
    _installedChip->setVisible(installed);
    _install->setVisible(!installed);
    setStyleSheet(installed ? u"#glamaServerCard { border: 1.5px solid %1; border-radius: 10px; }"_s.arg(
                                  primaryColor(this).name())
                            : u"#glamaServerCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
}

void GlamaServerCard::install() {
    if (_package->text().trimmed().isEmpty() || _installing->isBusy()) return;
    const GlamaServer server = _server;
    const QString installType = _type->currentData().toString();
    const EnvVarList values = environmentValues();
    const QString typed = _package->text().trimmed();
    QPointer<GlamaServerCard> self(this);
    _installing->run([self, server, installType, values, typed](QPointer<QWidget> owner,
                                                                mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // The name was guessed from the catalogue's slug: nothing is installed before it is confirmed.
        const L& l = L::of(owner);
        ConfirmOptions options;
        options.title = lookedUp(&L::catInstallPackageTitle);
        options.text = l.catInstallPackageText().arg(server.name.isEmpty() ? server.slug : server.name, typed);
        options.confirmLabel = lookedUp(&L::regInstall);
        auto* dialog = new ConfirmDialog(options);
        dialog->setObjectName(u"installPackageDialog"_s);
        auto* field = new QLineEdit(typed, dialog);
        field->setObjectName(u"confirmPackage"_s);
        field->setAccessibleName(l.catPypiPackage());
        auto* command = new QLabel(dialog);
        command->setObjectName(u"confirmCommand"_s);
        command->setFont(monospace());
        command->setWordWrap(true);
        auto showCommand = [command, installType](const QString& text) {
            command->setText(commandDisplay(installType, text.trimmed()));
        };
        showCommand(typed);
        QObject::connect(field, &QLineEdit::textChanged, command, showCommand);
        dialog->body()->insertWidget(2, field);
        dialog->body()->insertWidget(3, command);
        QPointer<QLineEdit> guard(field);
        field->setFocus();
        const QVariant answer = co_await AdaptiveDialogFrame::exec(owner, dialog);
        if (!self || !answer.isValid() || !answer.toBool()) co_return;
        const QString package = guard ? guard->text().trimmed() : typed;
        if (package.isEmpty()) co_return;
        // Handed to uvx or pip, an address or a path would install from that place, not from PyPI.
        if (!mcp_core::registry_package::isPypiInstallSpec(package)) {
            self->_error = L::of(self).catPypiRefused().arg(package);
            self->refresh();
            co_return;
        }

        self->_error.clear();
        self->_log.clear();
        self->refresh();
        Definition::Options o;
        o.description = server.description;
        o.githubUrl = server.url.value_or(QString());
        o.language = u"python"_s;
        o.installType = installType;
        o.entryPoint = package;
        o.requiredEnvVars = server.required;
        o.envVars = values;
        o.category = u"other"_s;
        const Definition definition(
            QUuid::createUuid().toString(QUuid::WithoutBraces), server.slug.isEmpty() ? package : server.slug,
            server.name.isEmpty() ? package : server.name, package, mcp_core::DateTime::now(), o);
        auto onProgress = [self](const GhMcpInstallProgress& progress) {
            if (!self) return;
            self->_log << progress.message;
            self->refresh();
        };
        // The install runs on this machine in either mode.
        auto installing = installServer(definition, values, RegistryMode{}, onProgress, cancel);
        const InstallOutcome outcome = co_await std::move(installing);
        if (!self) co_return;
        if (outcome.error) {
            self->_error = *outcome.error;
            self->refresh();
            co_return;
        }
        self->_installed = outcome.changed;
        self->refresh();
        SnackBar::show(self, L::of(self).catInstalledSnack().arg(server.name.isEmpty() ? package : server.name));
    });
}

void GlamaServerCard::cancelInstall() { _installing->cancel(); }

GlamaTab::GlamaTab(CatalogueContext context, QWidget* parent) : CatalogueTab(u"glama"_s, std::move(context), parent) {
    setTexts([this] {
        const L& l = L::of(this);
        return Texts{l.catGlamaFailed(), l.catGlamaHeading(),   l.catBrowseGlama(),
                     l.catGlamaLine(),   l.catNoGlamaMatched(), static_cast<int>(Glyph::globe)};
    });
    rebuild();
}

void GlamaTab::resetEntries() {
    _servers.clear();
    _cursor.reset();
    _more = true;
}

QCoro::Task<std::function<void()>> GlamaTab::fetchPage(bool reset, mcp_core::CancelToken cancel) {
    const QString search = context().search ? context().search().trimmed() : QString();
    QUrl url(rootOf(ServiceEndpoints::glamaCatalog()) + u"/servers"_s);
    QUrlQuery query;
    query.addQueryItem(u"first"_s, QString::number(kGlamaPageSize));
    if (!search.isEmpty()) query.addQueryItem(u"q"_s, QString::fromLatin1(QUrl::toPercentEncoding(search)));
    if (!reset && _cursor) query.addQueryItem(u"after"_s, QString::fromLatin1(QUrl::toPercentEncoding(*_cursor)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    mcp_core::HttpClient http;
    auto sending = http.send(getRequest(url, catalogueLimits().list, false), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));
    GlamaPage page = parseGlamaPage(response.json());
    co_return [this, reset, page = std::move(page)]() mutable {
        if (reset) _servers.clear();
        for (GlamaServer& server : page.servers) _servers.push_back(std::move(server));
        _cursor = page.endCursor;
        _more = page.hasNextPage;
    };
}

bool GlamaTab::addCards(QVBoxLayout* layout) {
    const QString query = filter();
    for (const GlamaServer& server : _servers) {
        if (!query.isEmpty() && !server.name.toLower().contains(query) &&
            !server.description.toLower().contains(query) && !server.slug.toLower().contains(query))
            continue;
        GlamaServerCard* card = _cards.take(server.id.isEmpty() ? server.slug : server.id,
                                            [&] { return new GlamaServerCard(server, listWidget()); });
        card->show();
        layout->addWidget(card);
    }
    return _cards.finish();
}

QList<GlamaServerCard*> GlamaTab::cards() const { return _cards.all(); }

GlamaServerCard* GlamaTab::card(const QString& id) const { return _cards.find(id); }

} // namespace norbrel::tool_registry
