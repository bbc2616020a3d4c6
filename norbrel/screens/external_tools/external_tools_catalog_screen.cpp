/*
 * Searches a public catalogue of MCP servers, lists the matches with tick boxes and stores the
 * ticked ones as the selected servers. A search fills _shown, from which the rows are drawn, and
 * _known, which holds a record per address for saving; ticks live in _selectedUrls by address, so
 * they outlast the rows. State changes first, and rebuild() then draws the page from it. The
 * network steps are coroutines on a widget that can be deleted while they wait, so they hold a
 * QPointer to the page and test it before touching members again.
 */
#include "norbrel/screens/external_tools/external_tools_catalog_screen.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/external_tools/selected_servers_store.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QCheckBox>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using norbrel_api::McpToolConfig;

namespace {

const QColor kGreen(0xFF4CAF50);
const QColor kRed(0xFFEF5350);
const QColor kAmber(0xFFFFC107);

// One opener shared by all pages, created at first use and returned by reference so that
// setUrlOpener() can replace it. The default asks for the active window at the moment of the
// click.
ExternalToolsCatalogScreen::UrlOpener& urlOpener() {
    static ExternalToolsCatalogScreen::UrlOpener opener = [](const QUrl& url) {
        return Launcher::openLink(QApplication::activeWindow(), url);
    };
    return opener;
}

QString smitheryHost() { return QUrl(ServiceEndpoints::smitheryServers()).host().toLower(); }

QString firstPathSegment(const QString& url) {
    const QStringList parts = QUrl(url).path().split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first();
}

QString lastPathSegment(const QString& url) {
    const QStringList parts = QUrl(url).path().split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

bool onSmitheryHost(const QString& url) {
    // Both sides are lower-cased. The empty test is needed because every string contains the empty
    // one, so without a configured host each address would match.
    const QString host = smitheryHost();
    return !host.isEmpty() && url.toLower().contains(host);
}

} // namespace

void ExternalToolsCatalogScreen::setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

// A missing name or description counts as empty text. The spaces keep a search word from matching
// across the end of one part and the start of the next.
QString ExternalToolsCatalogScreen::searchText(const McpToolConfig& r) {
    return (r.name().value_or(QString()) + u' ' + r.description().value_or(QString()) + u' ' + r.serverUrl()).toLower();
}

bool ExternalToolsCatalogScreen::isLikelyCloudServer(const McpToolConfig& record) {
    // These words are looked for in the description too, not just in the address: a server at an
    // https address described as "Works offline" is left out because of "offline".
    static const char* const kLocal[] = {"localhost",    "127.0.0.1",  "0.0.0.0",      "file://",
                                         "stdio",        "local only", "desktop only", "mac only",
                                         "windows only", "linux only", "offline"};
    const QString text = searchText(record);
    const QString url = record.serverUrl().toLower();
    for (const char* word : kLocal)
        if (text.contains(QLatin1String(word)) || url.contains(QLatin1String(word))) return false;
    return url.startsWith(u"https://"_s) || url.startsWith(u"http://"_s);
}

std::vector<McpToolConfig> ExternalToolsCatalogScreen::filterResults(const std::vector<McpToolConfig>& results,
                                                                     const QString& search) {
    // Compiled once and reused. The Unicode option lets \s match spaces outside ASCII as well,
    // such as a no-break space pasted into the search field.
    static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = search.toLower().split(space, Qt::SkipEmptyParts);
    std::vector<McpToolConfig> out;
    for (const McpToolConfig& r : results) {
        // The online state has three values. Only a known "offline" drops a record; an unset state
        // passes and its row says that the state is unknown.
        if (r.isOnline() == std::optional<bool>(false) || !isLikelyCloudServer(r)) continue;
        const QString text = searchText(r);
        bool all = true;
        // The search "Map EU" becomes "map" and "eu"; a record named "EU routes" and described as
        // "Live map" holds both and stays. An empty search gives no words, so no record is dropped
        // here.
        for (const QString& w : words)
            if (!text.contains(w.trimmed())) {
                all = false;
                break;
            }
        if (all) out.push_back(r);
    }
    return out;
}

// Starts from the fresh result, so catalogue data such as name and description is renewed, then
// puts the user's values back on top. Endpoint, key, password and enabled tools are taken over
// only where the known record has them.
McpToolConfig ExternalToolsCatalogScreen::mergeResult(const McpToolConfig& known, const McpToolConfig& result) {
    McpToolConfig::Options o = result.options();
    if (!known.mcpEndpoint().trimmed().isEmpty()) o.mcpEndpoint = known.mcpEndpoint();
    if (known.apiKey()) o.apiKey = known.apiKey();
    if (known.apiPassword()) o.apiPassword = known.apiPassword();
    if (known.enabledTools()) o.enabledTools = known.enabledTools();
    // The discovered lists come from the known record without a condition, even when they are
    // empty there.
    o.discoveredTools = known.discoveredTools();
    o.discoveredPrompts = known.discoveredPrompts();
    o.discoveredResources = known.discoveredResources();
    return McpToolConfig(result.serverUrl(), o);
}

ExternalToolsCatalogScreen::ExternalToolsCatalogScreen(std::optional<norbrel_api::ServerApiClient> client,
                                                       QWidget* parent)
    : QWidget(parent), _client(std::move(client)) {
    setObjectName(u"ExternalToolsCatalogScreen"_s);
    const L& t = L::of(this);
    ExternalToolsSettingsService& service = ExternalToolsSettingsService::instance();
    // Any stored source other than Smithery, "custom" included, becomes the PulseMCP one. So
    // _source holds one of two values, and search() and rebuild() need a single test.
    _source = service.catalogSource() == QLatin1String(ExternalToolsSettingsService::kSourceSmithery)
                  ? QString::fromLatin1(ExternalToolsSettingsService::kSourceSmithery)
                  : QString::fromLatin1(ExternalToolsSettingsService::kSourcePulseMcp);
    // Servers selected earlier start ticked. Their whole records go into _known, so
    // saveSelection() can store them with their settings even if no search returns them.
    for (const McpToolConfig& r : service.selectedServers()) {
        _selectedUrls.insert(r.serverUrl());
        _known.insert_or_assign(r.serverUrl(), r);
    }
    // The state hasUnsavedPicks() compares with; it has to be copied after the loop has added the
    // stored addresses.
    _initialUrls = _selectedUrls;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new PageHeader(t.etCatalogTitle(), this);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(u"catalogRefreshButton"_s);
    refresh->setIcon(glyphIcon(Glyph::reload, palette().color(QPalette::WindowText)));
    refresh->setToolTip(t.etRefresh());
    refresh->setAccessibleName(t.etRefresh());
    header->addTrailingWidget(refresh);
    column->addWidget(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 12);
    auto* searchRow = new QHBoxLayout;
    _searchField = new QLineEdit(this);
    _searchField->setObjectName(u"catalogSearchField"_s);
    _searchField->setPlaceholderText(t.etSearchHint());
    _searchField->addAction(glyphIcon(Glyph::search, palette().color(QPalette::WindowText)),
                            QLineEdit::LeadingPosition);
    _searchButton = new QPushButton(this);
    _searchButton->setObjectName(u"catalogSearchButton"_s);
    _searchButton->setIcon(glyphIcon(Glyph::chevronRight, palette().color(QPalette::WindowText)));
    _searchButton->setAccessibleName(t.etSearchServers());
    searchRow->addWidget(_searchField, 1);
    searchRow->addWidget(_searchButton);
    body->addLayout(searchRow);
    _banner = new QLabel(this);
    _banner->setObjectName(u"catalogBanner"_s);
    _banner->setWordWrap(true);
    QColor fill = kAmber;
    fill.setAlphaF(0.15);
    QColor border = kAmber;
    border.setAlphaF(0.5);
    // HexArgb keeps the transparency in the colour text: the amber fill at 0.15 becomes
    // "#26ffc107", while a plain name() would drop the alpha.
    _banner->setStyleSheet(u"background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px;"_s.arg(
        fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    body->addWidget(_banner);
    _progress = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator without a percentage.
    _progress->setRange(0, 0);
    _progress->setFixedHeight(2);
    _progress->setTextVisible(false);
    _progress->setVisible(false);
    body->addWidget(_progress);
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(u"catalogError"_s);
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(u"color: #EF5350;"_s);
    _errorLabel->setVisible(false);
    body->addWidget(_errorLabel);
    column->addLayout(body);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* pageColumn = new QVBoxLayout(page);
    // The rows get a layout of their own, so rebuild() can empty it without removing the stretch
    // that keeps them at the top.
    _listColumn = new QVBoxLayout;
    pageColumn->addLayout(_listColumn);
    pageColumn->addStretch(1);
    scroll->setWidget(page);
    column->addWidget(scroll, 1);

    auto* use = makeButton(t.etUseSelected(), this, u"primary"_s);
    use->setObjectName(u"useSelectedButton"_s);
    use->setIcon(glyphIcon(Glyph::floppy, Qt::white));
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 16);
    bottom->addWidget(use, 1);
    column->addLayout(bottom);

    connect(refresh, &QToolButton::clicked, this, [this] { search(); });
    connect(_searchButton, &QPushButton::clicked, this, [this] { search(); });
    connect(_searchField, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(use, &QPushButton::clicked, this, [this] { saveSelection(); });
    rebuild();
    // The first search is queued so that it starts after the constructor has returned and the
    // caller could place the page: search() reads isNarrow(), which asks the surrounding window
    // for its width.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<ExternalToolsCatalogScreen>(this)] {
            if (self) self->search();
        },
        Qt::QueuedConnection);
}

ExternalToolsCatalogScreen::~ExternalToolsCatalogScreen() = default;

// A forced value wins. Otherwise the width of the whole window counts, not that of the page: 599
// is narrow, 600 is not.
bool ExternalToolsCatalogScreen::isNarrow() const {
    if (_forcedNarrow) return *_forcedNarrow;
    return window()->width() < 600;
}

void ExternalToolsCatalogScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can come many times, but the guard is set once. It waits for a show event
    // because the page may be created without a parent and has no navigator until then; if none is
    // found, the next show tries again.
    if (_guarded) return;
    if (Navigator* navigator = Navigator::of(this)) {
        _guarded = true;
        navigator->setLeaveGuard(this, [self = QPointer<ExternalToolsCatalogScreen>(this)]() -> QCoro::Task<bool> {
            if (!self || !self->hasUnsavedPicks()) co_return true;
            auto asking = UnsavedChangesDialog::ask(self);
            const UnsavedChoice choice = co_await asking;
            // The page went away while the question was open, so there is nothing left to hold
            // back.
            if (!self) co_return true;
            if (choice == UnsavedChoice::keepEditing) co_return false;
            // The answer is false after a failed save too: saveSelection() has then left the page
            // open with its error text.
            if (choice == UnsavedChoice::save) {
                auto saving = self->saveSelection();
                co_await saving;
                co_return false; // the save pops the page itself
            }
            co_return true;
        });
    }
}

void ExternalToolsCatalogScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->topPage() == this) {
            navigator->requestPop();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Works on the address alone, which need not be among the shown rows. A check box already on the
// page is not changed until the next rebuild().
void ExternalToolsCatalogScreen::setTicked(const QString& url, bool ticked) {
    if (ticked) _selectedUrls.insert(url);
    else _selectedUrls.remove(url);
}

QCoro::Task<void> ExternalToolsCatalogScreen::search() {
    QPointer<ExternalToolsCatalogScreen> self(this);
    // One search at a time: a call made while another is running returns at once and does not emit
    // searched().
    if (_loading) co_return;
    // Holds the service for as long as this coroutine runs, across its waits.
    auto keep = ExternalToolsSettingsService::instance().shared_from_this();
    _loading = true;
    _error.clear();
    rebuild();
    // Text and width are read before the wait, so the results are filtered with the words they
    // were asked for, even if the user types on meanwhile.
    const QString text = _searchField->text();
    const bool narrow = isNarrow();
    try {
        std::vector<McpToolConfig> results;
        if (_source == QLatin1String(ExternalToolsSettingsService::kSourceSmithery)) {
            auto searching = keep->searchCatalog(text);
            results = co_await searching;
        } else {
            auto searching = keep->searchPulseMcp(text, narrow);
            results = co_await searching;
        }
        if (!self) co_return;
        _shown = filterResults(results, text);
        // Every result is remembered, not just those the filter kept. An address known from the
        // selection or an earlier search keeps the user's settings through mergeResult().
        for (const McpToolConfig& r : results) {
            auto it = _known.find(r.serverUrl());
            if (it == _known.end()) _known.insert_or_assign(r.serverUrl(), r);
            else it->second = mergeResult(it->second, r);
        }
        // Not awaited: the rows appear now, and a note that arrives later triggers its own
        // rebuild().
        if (_source == QLatin1String(ExternalToolsSettingsService::kSourceSmithery)) fetchAuthNotes(_shown);
    } catch (const std::exception& e) {
        if (!self) co_return;
        // _shown is left alone on failure, so the rows of the last good search stay under the
        // error text.
        _error = ExternalToolsSettingsService::redactApiKey(mcp_core::messageOf(e));
    }
    _loading = false;
    rebuild();
    // Emitted after a failure as well; a listener tells the two apart by errorText().
    Q_EMIT searched();
}

QCoro::Task<void> ExternalToolsCatalogScreen::fetchAuthNotes(std::vector<McpToolConfig> results) {
    for (const McpToolConfig& r : results)
        if (!_notes.contains(r.serverUrl())) fetchAuthNote(r); // side by side
    co_return;
}

// The record is taken by value because this coroutine runs on after the caller's list is gone.
QCoro::Task<void> ExternalToolsCatalogScreen::fetchAuthNote(McpToolConfig result) {
    QPointer<ExternalToolsCatalogScreen> self(this);
    auto keep = ExternalToolsSettingsService::instance().shared_from_this();
    // A Smithery address carries the name first in its path; for other addresses the last part of
    // the catalogue page's path is used. With neither, the name is empty and nothing is asked.
    const QString name = onSmitheryHost(result.serverUrl())
                             ? firstPathSegment(result.serverUrl())
                             : lastPathSegment(result.catalogPageUrl().value_or(QString()));
    if (name.isEmpty()) co_return;
    auto asking = keep->fetchSmitheryAuthNote(name, result.name().value_or(QString()));
    const std::optional<QString> note = co_await asking;
    if (!self || !note || note->isEmpty()) co_return;
    _notes.insert(result.serverUrl(), *note);
    rebuild();
    Q_EMIT notesChanged();
}

QCoro::Task<void> ExternalToolsCatalogScreen::saveSelection() {
    QPointer<ExternalToolsCatalogScreen> self(this);
    auto keep = ExternalToolsSettingsService::instance().shared_from_this();
    std::vector<McpToolConfig> records;
    // A set has no fixed order; sorting the addresses makes the lookups and the saved order
    // repeatable.
    QStringList urls = _selectedUrls.values();
    urls.sort();
    for (const QString& url : urls) {
        auto it = _known.find(url);
        McpToolConfig::Options fresh;
        // Fallback for a ticked address that no search and no stored selection supplied: the
        // record is named after its address.
        fresh.name = url;
        McpToolConfig record = it != _known.end() ? it->second : McpToolConfig(url, fresh);
        const QString segment = firstPathSegment(url);
        // These lookups run one after another. Without a connection address in the answer, the
        // record is saved with the address it had.
        if (onSmitheryHost(url) && !segment.isEmpty()) {
            auto looking = keep->fetchSmitheryConnectionUrl(segment);
            const std::optional<QString> connection = co_await looking;
            if (!self) co_return;
            if (connection) {
                QString address = *connection;
                QString endpoint = u"/mcp"_s;
                const QString lower = address.toLower();
                for (const QString& tail : {u"/mcp"_s, u"/sse"_s})
                    if (lower.endsWith(tail)) {
                        endpoint = address.right(tail.size());
                        address.chop(tail.size());
                        break;
                    }
                McpToolConfig::Options o = record.options();
                o.mcpEndpoint = endpoint;
                record = McpToolConfig(address, o);
            }
        }
        records.push_back(std::move(record));
    }
    // Sorted by name, or by address where there is no name. Being stable, the sort leaves equal
    // names in the address order made above.
    std::stable_sort(records.begin(), records.end(), [](const McpToolConfig& a, const McpToolConfig& b) {
        return a.name().value_or(a.serverUrl()) < b.name().value_or(b.serverUrl());
    });
    try {
        auto saving = saveSelectedServerList(std::move(records), _client);
        co_await saving;
    } catch (const std::exception& e) {
        // The page stays open with the picks, so nothing is lost.
        if (self) {
            _error = L::of(self).etSaveSelectionFailed() + mcp_core::messageOf(e);
            rebuild();
        }
        co_return;
    }
    if (!self) co_return;
    // Comes before the pop: from here on hasUnsavedPicks() is false, so the leave guard lets the
    // page go without asking. The true tells the opening screen to redraw its list.
    _initialUrls = _selectedUrls;
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(true);
}

void ExternalToolsCatalogScreen::rebuild() {
    const L& t = L::of(this);
    const bool smithery = _source == QLatin1String(ExternalToolsSettingsService::kSourceSmithery);
    if (smithery) _banner->setText(t.etBannerSmithery().arg(QUrl(ServiceEndpoints::smitheryRegistry()).host()));
    else
        _banner->setText((isNarrow() ? t.etBannerRegistryNarrow() : t.etBannerRegistry())
                             .arg(QUrl(ServiceEndpoints::mcpRegistry()).host()));
    _progress->setVisible(_loading);
    _searchButton->setEnabled(!_loading);
    if (auto* refresh = findChild<QToolButton*>(u"catalogRefreshButton"_s)) refresh->setEnabled(!_loading);
    _errorLabel->setText(_error);
    _errorLabel->setVisible(!_error.isEmpty());

    // takeAt() hands over the layout item but not the widget in it, so both need their own
    // clean-up.
    while (QLayoutItem* item = _listColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) retireWidget(w);
        delete item;
    }
    QWidget* parent = _listColumn->parentWidget();
    for (const McpToolConfig& r : _shown) {
        auto* row = new QFrame(parent);
        row->setObjectName(u"catalogRow"_s);
        row->setProperty("serverUrl", r.serverUrl());
        auto* line = new QHBoxLayout(row);
        auto* box = new QCheckBox(row);
        box->setObjectName(u"catalogTick"_s);
        // Set before the signal is connected, so restoring a tick does not run setTicked().
        box->setChecked(_selectedUrls.contains(r.serverUrl()));
        const QString name = r.name().value_or(QString()).trimmed().isEmpty() ? r.serverUrl() : r.name()->trimmed();
        box->setAccessibleName(name);
        const QString url = r.serverUrl();
        // The address is captured by value, since the next search replaces the records in _shown.
        connect(box, &QCheckBox::toggled, this, [this, url](bool on) { setTicked(url, on); });
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        auto* head = new QHBoxLayout;
        auto* cloud = new QLabel(row);
        cloud->setPixmap(glyphIcon(Glyph::cloud, palette().color(QPalette::WindowText), 16).pixmap(16, 16));
        head->addWidget(cloud);
        auto* title = new QLabel(name, row);
        // Catalogue text is shown literally; in its default mode a QLabel would render markup it
        // finds in the text.
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(u"font-weight: 600;"_s);
        head->addWidget(title);
        if (r.catalogPageUrl() && !r.catalogPageUrl()->isEmpty()) {
            auto* link = new QToolButton(row);
            link->setObjectName(u"catalogPageButton"_s);
            link->setIcon(glyphIcon(Glyph::link, palette().color(QPalette::WindowText), 16));
            link->setToolTip(smithery ? t.etOpenSmitheryPage() : t.etOpenPulsePage());
            link->setAccessibleName(link->toolTip());
            const QUrl page(*r.catalogPageUrl());
            connect(link, &QToolButton::clicked, this, [page] {
                if (page.isValid()) urlOpener()(page);
            });
            head->addWidget(link);
        }
        // An unknown state gets no dot; the text below the title still names it.
        if (r.isOnline()) {
            auto* dot = new QLabel(row);
            dot->setFixedSize(10, 10);
            dot->setStyleSheet(u"background: %1; border-radius: 5px;"_s.arg((*r.isOnline() ? kGreen : kRed).name()));
            head->addWidget(dot);
        }
        head->addStretch(1);
        texts->addLayout(head);
        QStringList lines;
        if (const QString d = r.description().value_or(QString()).trimmed(); !d.isEmpty()) lines << d;
        lines << r.serverUrl();
        lines << (r.isOnline() ? (*r.isOnline() ? t.etCatalogOnline() : t.etCatalogOffline()) : t.etCatalogUnknown());
        auto* body = new QLabel(lines.join(u'\n'), row);
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        texts->addWidget(body);
        if (_notes.contains(r.serverUrl())) {
            auto* note = new QLabel(u"🔒 "_s + _notes.value(r.serverUrl()), row);
            note->setTextFormat(Qt::PlainText);
            note->setObjectName(u"authNote"_s);
            note->setWordWrap(true);
            note->setStyleSheet(
                u"background: rgba(255,193,7,40); border-radius: 4px; padding: 2px 6px; font-size: 11px;"_s);
            texts->addWidget(note);
        }
        line->addLayout(texts, 1);
        _listColumn->addWidget(row);
    }
}

} // namespace norbrel
