/*
 * Shows two views in one stack: the servers the controller holds, and a catalogue of built-in
 * entries followed by pages of the MCP registry, whose first page is cached through the storage
 * delegate. Loading fills _registryServers and _nextCursor, then refresh() compares a signature of
 * what is drawn and rebuilds the lists when it differs. Catalogue rows are made in batches by way
 * of a RowFeeder child, whose generation number ends the batches of an older drawing. Row actions
 * run as coroutines that go through the controller or a dialog and refresh afterwards. They hold a
 * QPointer to the tab, because it can be closed while they wait.
 */
#include "mcp_ui_core/widgets/mcp_server_registry_tab.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/mcp/registry_package.h"
#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/mcp_playground_storage_delegate.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/edit_local_mcp_dialog.h"
#include "mcp_ui_core/widgets/edit_mcp_server_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/install_progress_dialog.h"
#include "mcp_ui_core/widgets/server_tools_dialog.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPointer>
#include <QPixmap>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace mcp_ui_core {

namespace js = mcp_core::json;
using mcp_core::Json;
using mcp_core::McpServerConfig;

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

void debugLog(const QString& message) { mcp_core::logging::FilteredLog{}.debug(message); }

// A missing key, a value of another type and a container that is no object all give an empty
// string, so callers need a single isEmpty() test.
QString textAt(const Json& obj, std::string_view key) {
    const Json* v = obj.is_object() ? js::find(obj, key) : nullptr;
    if (!v || !v->is_string()) return {};
    return mcp_core::toQ(v->get<std::string>());
}

// Items that are not strings are skipped and the rest keep their order; a missing or non-array
// value gives an empty list.
QStringList textList(const Json& obj, std::string_view key) {
    QStringList out;
    const Json* v = obj.is_object() ? js::find(obj, key) : nullptr;
    if (!v || !v->is_array()) return out;
    for (const Json& item : *v)
        if (item.is_string()) out << mcp_core::toQ(item.get<std::string>());
    return out;
}

bool isWebUrl(const QString& url) {
    const QString lower = url.trimmed().toLower();
    return lower.startsWith(QLatin1String("https://")) || lower.startsWith(QLatin1String("http://"));
}

// The link shown for an installable npm entry whose own repository address is missing or is no web
// address.
const QString kReferenceRepository = QStringLiteral("https://github.com/modelcontextprotocol/servers");

QString userAgent() {
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("Norbrel/") + (version.isEmpty() ? QStringLiteral("1.0") : version);
}

// Runs a controller operation nobody awaits; the controller logs its own failures.
void launchUnawaited(QCoro::Task<void> task) {
    // The task is handed over as a parameter because parameters move into the coroutine's frame. A
    // capture would belong to this temporary lambda, which is gone after the first suspension. The
    // catch keeps an error from leaving a coroutine that has no one waiting for it.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (...) {}
    }(std::move(task));
}

// The position in this list is the id of the chip's button, so the order ties the strip to
// setCategoryFilter(). "all" has to stay first, because the chip at index 0 is checked at the
// start. The other words are the values _guessCategory() returns and the endings of the
// "lsrCategory_" text keys.
const QStringList kCategories{QStringLiteral("all"), QStringLiteral("files"),        QStringLiteral("databases"),
                              QStringLiteral("web"), QStringLiteral("productivity"), QStringLiteral("other")};
// Used by position like the categories. "sse" is the value given to every remote entry of the
// registry, also to one that lists streamable HTTP. Entries without an install type show up under
// "all" alone.
const QStringList kInstallTypes{QStringLiteral("all"), QStringLiteral("uvx"), QStringLiteral("pip"),
                                QStringLiteral("npm"), QStringLiteral("sse")};

const QColor kViolet(0x7c, 0x4d, 0xff);
const QColor kDarkRed(0xb7, 0x1c, 0x1c);

// Rows are drawn by their own paint code, not by style sheets: a page of a
// hundred rows under a sheet costs its polish on every row and holds the window.
class Badge : public QLabel {
public:
    Badge(const QString& text, const QColor& color, QWidget* parent) : QLabel(text, parent), _color(color) {
        setObjectName(QStringLiteral("badge"));
        QFont f = font();
        f.setPointSize(9);
        f.setBold(true);
        setFont(f);
        setContentsMargins(5, 1, 5, 1);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, color);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // One colour serves three parts: the text takes it in full through the palette, the fill
        // at 15 percent and the border at 40 percent opacity.
        QColor tint = _color;
        tint.setAlphaF(0.15);
        QColor border = _color;
        border.setAlphaF(0.4);
        painter.setPen(border);
        painter.setBrush(tint);
        // The half-pixel inset puts the one-pixel border on whole pixels inside the widget; on the
        // bare rectangle half of it would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        // The painter has to end before the label paints its text over the box, since a widget may
        // have one active painter at a time.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor _color;
};

// An outlined card whose highlight is fixed when it is made; a change of state shows by making the
// card anew. The paint code does not call the base class, so no other frame is drawn under the
// outline.
class CardFrame : public QFrame {
public:
    CardFrame(bool highlighted, QWidget* parent) : QFrame(parent), _highlighted(highlighted) {
        setObjectName(QStringLiteral("serverCard"));
        setProperty("highlighted", highlighted);
        setContentsMargins(2, 2, 2, 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_highlighted ? kViolet : QColor(0x9e, 0x9e, 0x9e), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    bool _highlighted;
};

class RoundIcon : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(124, 77, 255, 40));
        // The ellipse fills the whole rectangle, so it is a circle just because roundIcon() fixes
        // the label to a square of 32 by 32.
        painter.drawEllipse(rect());
        painter.end();
        QLabel::paintEvent(event);
    }
};

// The tone picks the colour, and a word other than "purple" or "green" gives grey. Inside this
// function t is the tone and hides the translating t(), so the text has to arrive translated.
QLabel* badge(const QString& text, const char* tone, QWidget* parent) {
    const QString t = QString::fromLatin1(tone);
    const QColor color = t == QLatin1String("purple")  ? QColor(0x9c, 0x27, 0xb0)
                         : t == QLatin1String("green") ? QColor(0x2e, 0x7d, 0x32)
                                                       : QColor(0x80, 0x80, 0x80);
    return new Badge(text, color, parent);
}

QFrame* card(bool highlighted, QWidget* parent) { return new CardFrame(highlighted, parent); }

// Changes a copy of the widget's palette and sets it back, so the other colour roles stay as they
// were.
void makeGrey(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    w->setPalette(p);
}

PickerIcon iconForCategory(const QString& category) {
    if (category == QLatin1String("files")) return PickerIcon::checklist;
    if (category == QLatin1String("databases")) return PickerIcon::storage;
    if (category == QLatin1String("web")) return PickerIcon::link;
    if (category == QLatin1String("productivity")) return PickerIcon::wrench;
    // "other" and a category that is not known here both end with the chip icon.
    return PickerIcon::chip;
}

QLabel* roundIcon(PickerIcon icon, QWidget* parent) {
    auto* label = new RoundIcon(parent);
    label->setObjectName(QStringLiteral("roundIcon"));
    label->setFixedSize(32, 32);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(PickerHost::iconOrNone(icon, kViolet, 18).pixmap(18, 18));
    return label;
}

QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range from 0 to 0 puts the progress bar into its busy state, which moves without showing a
    // share of work done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(28, 8);
    return bar;
}

// Reads the built-in catalogue from the Qt resource. A resource that can't be opened gives an
// empty list, and a key missing from an item leaves that field empty rather than dropping the
// item.
std::vector<LocalCatalogEntry> loadBuiltins() {
    std::vector<LocalCatalogEntry> out;
    QFile file(QStringLiteral(":/mcp_ui_core/builtin_local_servers.json"));
    if (!file.open(QIODevice::ReadOnly)) return out;
    const Json list = js::parse(QString::fromUtf8(file.readAll()));
    for (const Json& item : list) {
        LocalCatalogEntry e;
        e.name = textAt(item, "name");
        e.displayName = textAt(item, "displayName");
        e.description = textAt(item, "description");
        e.githubUrl = textAt(item, "githubUrl");
        e.language = textAt(item, "language");
        e.installType = textAt(item, "installType");
        e.packageName = textAt(item, "packageName");
        e.entryPoint = textAt(item, "entryPoint");
        e.launchArgs = textList(item, "launchArgs");
        e.requiredEnvVars = textList(item, "requiredEnvVars");
        e.category = textAt(item, "category");
        out.push_back(std::move(e));
    }
    return out;
}

// Rows still to be made for the list's current drawing. A page of a hundred
// rows is made a few at a time, each batch on its own turn of the event loop,
// so the window keeps drawing; a newer drawing drops the rest of an older one.
class RowFeeder : public QObject {
public:
    // The object name is the key by which feederOf() finds the feeder again, so both must use the
    // same text.
    explicit RowFeeder(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("rowFeeder")); }
    // The entries of the current drawing; those before next already have a row, and the drawing is
    // busy as long as next is below the size.
    std::vector<LocalCatalogEntry> pending;
    std::size_t next = 0;
    // Goes up with every rebuild. A batch carries the number it was started with and stops when
    // the two differ.
    int generation = 0;
    // The scroll position to return to once the last batch is in.
    int keep = 0;
    bool stale = false; // drawn while hidden: made when the view is shown
    // Guarded pointers, because a buried row may be deleted by its parent before its turn comes;
    // deleting the null pointer that is left then does nothing.
    QList<QPointer<QWidget>> graveyard;
    bool busy() const { return next < pending.size(); }

    // Old rows go a few per turn as well.
    void bury(QWidget* w) {
        w->hide();
        graveyard << w;
        // Only the first burial starts the timer, and later ones join the pass that is already
        // waiting. The row is hidden at once, so the delay before its deletion does not show.
        if (graveyard.size() == 1) QTimer::singleShot(0, this, [this] { dig(); });
    }
    void dig() {
        // At most 12 rows go per turn: 30 buried rows take three turns, with 12, 12 and 6
        // deletions.
        for (int i = 0; i < 12 && !graveyard.isEmpty(); ++i) delete graveyard.takeFirst().data();
        if (!graveyard.isEmpty()) QTimer::singleShot(0, this, [this] { dig(); });
    }
};

// The rows made in one turn of the event loop: 20 entries come in batches of 8, 8 and 4.
constexpr std::size_t kRowsPerTurn = 8;

// The feeder is made on first use as a child of the tab and is deleted with it. Looking at direct
// children alone keeps the search from walking through all the rows and their widgets.
RowFeeder* feederOf(QObject* tab) {
    auto* feeder = tab->findChild<RowFeeder*>(QStringLiteral("rowFeeder"), Qt::FindDirectChildrenOnly);
    return feeder ? feeder : new RowFeeder(tab);
}

} // namespace

// ---- the catalogue -----------------------------------------------------------------------

const std::vector<LocalCatalogEntry>& McpServerRegistryTab::builtinEntries() {
    // Read once, on the first call; the reference stays valid from then on.
    static const std::vector<LocalCatalogEntry> entries = loadBuiltins();
    return entries;
}

QString McpServerRegistryTab::_capitalize(const QString& text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Looks for keywords as plain substrings of name and description, row by row, and the first hit
// decides. Order therefore matters: "profile-db" contains "file" and lands in "files" although
// "db" would match the next row. Short words also match inside longer ones, so "runtime" counts as
// "productivity" through "time".
QString McpServerRegistryTab::_guessCategory(const QString& name, const QString& description) {
    const QString text = (name + QLatin1Char(' ') + description).toLower();
    struct Row {
        std::initializer_list<const char*> keywords;
        const char* category;
    };
    static const Row rows[] = {
        {{"file", "directory", "git"}, "files"},
        {{"db", "sql", "postgres", "mongo"}, "databases"},
        {{"web", "fetch", "search", "browser"}, "web"},
        {{"time", "slack", "todo", "productivity"}, "productivity"},
    };
    for (const Row& row : rows)
        for (const char* keyword : row.keywords)
            if (text.contains(QLatin1String(keyword))) return QString::fromLatin1(row.category);
    return QStringLiteral("other");
}

// Turns a registry answer into catalogue entries in the order given. A body without a "servers"
// array gives an empty list, which the loading code takes as nothing to show, and an item without
// a "server" object is skipped.
std::vector<LocalCatalogEntry> McpServerRegistryTab::_parseFetchedRegistry(const Json& body) {
    std::vector<LocalCatalogEntry> out;
    const Json* servers = body.is_object() ? js::find(body, "servers") : nullptr;
    if (!servers || !servers->is_array()) return out;
    for (const Json& item : *servers) {
        const Json* server = item.is_object() ? js::find(item, "server") : nullptr;
        if (!server || !server->is_object()) continue;
        LocalCatalogEntry e;
        e.name = textAt(*server, "name");
        const QString title = textAt(*server, "title");
        e.displayName = title.isEmpty() ? e.name : title;
        e.description = textAt(*server, "description");
        e.category = _guessCategory(e.name, e.description);

        const Json* remotes = js::find(*server, "remotes");
        // The first remote alone is considered; when its type is not one of the two below, the
        // entry falls through to its packages.
        const Json* first = remotes && remotes->is_array() && !remotes->empty() ? &remotes->front() : nullptr;
        const QString remoteType = first && first->is_object() ? textAt(*first, "type") : QString();
        // A usable remote wins over any package of the same server. Both transports are recorded
        // as "sse", and the address goes into entryPoint, where serverFor() and installedServer()
        // look for it.
        if (remoteType == QLatin1String("streamable-http") || remoteType == QLatin1String("sse")) {
            const QString url = textAt(*first, "url");
            e.installType = QStringLiteral("sse");
            e.language = QStringLiteral("remote");
            e.entryPoint = url;
            e.githubUrl = url;
            e.packageName = e.name;
            out.push_back(std::move(e));
            continue;
        }

        // An npm package with its version; anything else is shown but not installed.
        const Json* packages = js::find(*server, "packages");
        if (packages && packages->is_array()) {
            // The first npm package that has both an identifier and a version is taken and ends
            // the search; packages of other registries are passed over.
            for (const Json& package : *packages) {
                if (!package.is_object() || textAt(package, "registryType") != QLatin1String("npm")) continue;
                const QString identifier = textAt(package, "identifier").trimmed();
                const QString version = textAt(package, "version").trimmed();
                // A malformed name or version stays installable here so that the install can refuse it
                // with the value shown (see _triggerInstall).
                if (identifier.isEmpty() || version.isEmpty()) continue;
                e.installType = QStringLiteral("npm");
                e.language = QStringLiteral("nodejs");
                e.packageName = identifier + QLatin1Char('@') + version;
                e.entryPoint = identifier;
                break;
            }
        }
        QString repository;
        if (const Json* repo = js::find(*server, "repository"); repo && repo->is_object())
            repository = textAt(*repo, "url").trimmed();
        // An install type still empty here means that neither a remote nor an npm package was
        // found. Such an entry gets a link only when its repository is a web address, whereas an
        // installable one falls back to the reference repository.
        if (e.installType.isEmpty()) {
            e.packageName = e.name;
            e.githubUrl = isWebUrl(repository) ? repository : QString();
        } else {
            e.githubUrl = isWebUrl(repository) ? repository : kReferenceRepository;
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool McpServerRegistryTab::isVisible(const LocalCatalogEntry& entry, const QString& search, const QString& category,
                                     const QString& installType) {
    // The three filters must all agree. The search looks at the name and the shown name but not at
    // the description, ignores case, and takes the query as typed, so a trailing space has to
    // match too. An empty query lets everything through.
    const QString query = search.toLower();
    if (!query.isEmpty() && !entry.name.toLower().contains(query) && !entry.displayName.toLower().contains(query))
        return false;
    if (category != QLatin1String("all") && category != entry.category) return false;
    if (installType != QLatin1String("all") && installType != entry.installType) return false;
    return true;
}

std::vector<LocalCatalogEntry> McpServerRegistryTab::visibleEntries() const {
    std::vector<LocalCatalogEntry> out;
    for (const auto& e : _registryServers)
        if (isVisible(e, _searchQuery, _categoryFilter, _installTypeFilter)) out.push_back(e);
    return out;
}

// Builds the configuration to store or install for a catalogue entry. Each call makes a new id, so
// an entry is recognised later by its package or address, as installedServer() does, and not by
// the id.
McpServerConfig McpServerRegistryTab::serverFor(const LocalCatalogEntry& entry, const QString& folder) {
    McpServerConfig::Fields f;
    f.id = mcp_core::newUuidV4();
    f.name = entry.displayName;
    f.mcpEndpoint = QStringLiteral("/mcp");
    f.enabled = true;
    if (!entry.description.isEmpty()) f.description = entry.description;
    // A remote server has nothing to download: its entry point is the address, and it counts as
    // installed from the start.
    if (entry.installType == QLatin1String("sse")) {
        f.url = entry.entryPoint;
        f.isLocal = false;
        f.isInstalled = true;
        return McpServerConfig(f);
    }
    QStringList args;
    // The placeholder is replaced only where it is the whole argument. With the arguments "-y" and
    // "{{allowed_dirs}}" and the folder "/work", url below becomes "-y /work": for a local server
    // that field holds the launch arguments, not an address.
    for (const QString& arg : entry.launchArgs) args << (arg == QLatin1String("{{allowed_dirs}}") ? folder : arg);
    f.url = args.join(QLatin1Char(' '));
    f.isLocal = true;
    f.localType = entry.language;
    f.localInstallMethod = entry.installType;
    f.localPackage = entry.packageName;
    if (entry.requiredEnvVars.contains(QLatin1String("allowed_dirs")))
        f.localEnvVars = mcp_core::EnvVarList{{QStringLiteral("allowed_dirs"), folder}};
    // Stays false here, because at this point the package has merely been described, not
    // installed.
    f.isInstalled = false;
    return McpServerConfig(f);
}

// Finds the stored server that belongs to an entry, the first one in the controller's order. Local
// servers match by package and remote ones by address. An npm package name includes its version,
// so an entry with version 1.3.0 does not match a server stored with 1.2.0, and a local server
// without a package matches nothing.
std::optional<McpServerConfig> McpServerRegistryTab::installedServer(const LocalCatalogEntry& entry) const {
    if (entry.isViewOnly()) return std::nullopt;
    for (const McpServerConfig& s : _controller.servers()) {
        if (s.isLocal() ? s.localPackage() == entry.packageName : s.url() == entry.entryPoint) return s;
    }
    return std::nullopt;
}

// ---- loading -----------------------------------------------------------------------------

QCoro::Task<McpServerRegistryTab::FetchedPage> McpServerRegistryTab::fetchPage(std::optional<QString> cursor,
                                                                               mcp_core::CancelToken cancel) {
    // No cursor is passed on as empty text, which is how the first page is asked for.
    const QUrl url = mcp_core::mcpRegistryUrl(mcp_core::mcpRegistryBase(), QStringLiteral("/v0.1/servers"), kPageSize,
                                              QString(), cursor.value_or(QString()));
    auto request = mcp_core::HttpRequest::get(url);
    request.withHeader("Accept", "application/json").withHeader("User-Agent", userAgent().toUtf8());
    request.timeout = std::chrono::seconds(10);
    mcp_core::HttpClient http;
    auto sending = http.send(std::move(request), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    // Every status but 200 becomes an exception; both callers catch it, log the message and go on
    // with the entries they have.
    if (response.status != 200) throw std::runtime_error("HTTP status " + std::to_string(response.status));
    const Json body = response.json();
    FetchedPage page;
    // The bytes are kept as received, so the cache holds the cursor as well and is read back by
    // the same parser as a fresh answer.
    page.raw = response.body;
    page.entries = _parseFetchedRegistry(body);
    if (body.is_object())
        if (const Json* metadata = js::find(body, "metadata"); metadata && metadata->is_object()) {
            const QString next = textAt(*metadata, "nextCursor");
            // An absent or empty cursor leaves nextCursor unset, which marks the last page and
            // stops further loading.
            if (!next.isEmpty()) page.nextCursor = next;
        }
    co_return page;
}

QCoro::Task<void> McpServerRegistryTab::_loadGithubRegistry(bool forceRefresh) {
    // The guard and the copy of the token are taken before the first wait, since the members can't
    // be read once the tab has gone.
    const QPointer<McpServerRegistryTab> self(this);
    const mcp_core::CancelToken life = _life;
    // A forced reload starts from the first page, so the cursor of the old list no longer applies.
    if (forceRefresh) _nextCursor.reset();
    const auto& builtins = builtinEntries();
    // The built-in entries fill in only when the list is empty. On a reload the rows already there
    // stay until the new page replaces them.
    if (_registryServers.empty()) _registryServers = builtins;
    McpPlaygroundStorageDelegate& delegate = _controller.storageDelegate();

    if (!forceRefresh) {
        try {
            auto readingStamp = delegate.loadServerCatalogTimestamp();
            const std::optional<std::int64_t> stamp = co_await std::move(readingStamp);
            if (!self) co_return;
            auto readingText = delegate.loadServerCatalog();
            const std::optional<QString> cached = co_await std::move(readingText);
            if (!self) co_return;
            const std::int64_t now = mcp_core::Clock::instance().now().millisSinceEpoch();
            // The cache counts only with both its text and its time stamp present and an age below
            // kCacheMillis.
            if (stamp && cached && now - *stamp < kCacheMillis) {
                const Json body = js::parse(*cached);
                std::vector<LocalCatalogEntry> mapped = _parseFetchedRegistry(body);
                // A cached text that yields no entries does not end the load; the code goes on to
                // the network.
                if (!mapped.empty()) {
                    std::vector<LocalCatalogEntry> all = builtins;
                    all.insert(all.end(), mapped.begin(), mapped.end());
                    _registryServers = std::move(all);
                    _nextCursor.reset();
                    // The cache holds just the first page. Restoring its cursor lets scrolling
                    // fetch the second page from where the cached one ended.
                    if (const Json* metadata = js::find(body, "metadata"); metadata && metadata->is_object()) {
                        const QString next = textAt(*metadata, "nextCursor");
                        if (!next.isEmpty()) _nextCursor = next;
                    }
                    refresh();
                    Q_EMIT loadEnded();
                    co_return;
                }
            }
        } catch (...) {
            // An unreadable cache is as good as none: fetch.
        }
        // The handler above also catches errors thrown after a wait, so the tab may be gone by the
        // time control gets here.
        if (!self) co_return;
    }

    // Set only after the cache has been passed over, so the spinner stands for a request to the
    // registry and not for reading the cache.
    _isLoading = true;
    refresh();
    std::optional<FetchedPage> page;
    QString failure;
    try {
        auto fetching = fetchPage(std::nullopt, life);
        page = co_await std::move(fetching);
    } catch (const std::exception& e) {
        // The page stays empty after an error, and that is what picks the failure branch below.
        failure = mcp_core::messageOf(e);
    }
    // The destructor cancels the token, which ends the request; neither the list nor the signals
    // may be touched after that.
    if (!self || life.isCancelled()) co_return;
    if (page) {
        if (!page->entries.empty()) {
            try {
                // The text is saved before its time stamp. If this save throws, no new stamp is
                // written that would make an older text look fresh.
                auto saving = delegate.saveServerCatalog(QString::fromUtf8(page->raw));
                co_await std::move(saving);
                if (!self) co_return;
                auto stamping =
                    delegate.saveServerCatalogTimestamp(mcp_core::Clock::instance().now().millisSinceEpoch());
                co_await std::move(stamping);
                if (!self) co_return;
            } catch (const std::exception& e) {
                // A failed save is merely logged: the page that was fetched is still shown.
                debugLog(QStringLiteral("[McpServerRegistryTab] Failed to fetch remote registry: ") +
                         mcp_core::errorText(e));
            }
            std::vector<LocalCatalogEntry> all = builtins;
            all.insert(all.end(), page->entries.begin(), page->entries.end());
            // Replaces the whole list, including pages that scrolling had added, so the list and
            // the cursor set next belong together.
            _registryServers = std::move(all);
            _nextCursor = page->nextCursor;
        }
    } else {
        debugLog(QStringLiteral("[McpServerRegistryTab] Failed to fetch remote registry: ") + failure);
        // A list longer than the built-in one holds entries fetched earlier and is kept; otherwise
        // the view falls back to the built-in entries.
        if (_registryServers.size() <= builtins.size()) _registryServers = builtins;
    }
    _isLoading = false;
    refresh();
    Q_EMIT loadEnded();
}

QCoro::Task<void> McpServerRegistryTab::_loadMoreServers() {
    if (!_nextCursor || _isLoadingMore) co_return;
    const QPointer<McpServerRegistryTab> self(this);
    const mcp_core::CancelToken life = _life;
    // Set before the first wait, so another scroll event that comes during the fetch returns at
    // the test above instead of asking for the same page twice.
    _isLoadingMore = true;
    refresh();
    std::optional<FetchedPage> page;
    QString failure;
    try {
        auto fetching = fetchPage(_nextCursor, life);
        page = co_await std::move(fetching);
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self || life.isCancelled()) co_return;
    if (page) {
        if (!page->entries.empty()) {
            // The page goes to the end of the list and the cursor moves on with it. After a failed
            // request the cursor stays, so the same page can be asked for again.
            _registryServers.insert(_registryServers.end(), page->entries.begin(), page->entries.end());
            _nextCursor = page->nextCursor;
        }
    } else {
        debugLog(QStringLiteral("[McpServerRegistryTab] Failed to load more servers: ") + failure);
    }
    _isLoadingMore = false;
    refresh();
    Q_EMIT loadMoreEnded();
}

void McpServerRegistryTab::onScroll() {
    // While batches are still coming, the bottom of the list is not its real end, and a scroll
    // there must not ask for another page.
    if (!_list || _selectedView != 1 || !_list->isVisible() || feederOf(this)->busy()) return;
    QScrollBar* bar = _list->verticalScrollBar();
    // Loading starts a little before the end. If kLoadMoreWithin were 200 and the maximum 1000, it
    // would start at the value 800. A list too short to scroll has value and maximum 0 and passes
    // the test as well, so the next page is fetched to fill the view.
    if (bar->value() < bar->maximum() - kLoadMoreWithin) return;
    if (!_nextCursor || _isLoadingMore || _isLoading) return;
    // The tab is passed as a guarded parameter, which lives in the coroutine's frame; a capture
    // would not outlast the lambda.
    [](QPointer<McpServerRegistryTab> self) -> QCoro::Task<void> {
        if (!self) co_return;
        auto loading = self->_loadMoreServers();
        co_await std::move(loading);
    }(this);
}

// ---- actions -----------------------------------------------------------------------------

void McpServerRegistryTab::_triggerInstall(const LocalCatalogEntry& entry) {
    if (entry.isViewOnly()) return;
    // npm reads a version such as "file:../x", a git address or a tarball address as the place to fetch
    // from: what the user was shown as a registry package is installed only as one.
    if (entry.installType == QLatin1String("npm") && !mcp_core::registry_package::isNpmInstallSpec(entry.packageName)) {
        if (PickerHost::isInstalled())
            PickerHost::current().showSnack(
                window(), t("lsrRefusedPackage").replace(QStringLiteral("{value}"), entry.packageName),
                SnackTone::error, 6);
        return;
    }
    // The current directory of the process is the folder put in for "{{allowed_dirs}}", both in
    // the arguments and in the environment variable.
    const McpServerConfig server = serverFor(entry, QDir::currentPath());
    // Three ways lead on from here. A remote server only has to be stored, a local one that needs
    // environment variables goes to the edit dialog to have them filled in, and the rest go
    // straight to the installer.
    if (!server.isLocal()) {
        addRemote(server, entry.displayName);
        return;
    }
    if (!entry.requiredEnvVars.isEmpty()) {
        _showEditDialog(server, entry.requiredEnvVars);
        return;
    }
    _runInstaller(server);
}

QCoro::Task<void> McpServerRegistryTab::addRemote(McpServerConfig server, QString displayName) {
    const QPointer<McpServerRegistryTab> self(this);
    // The store step captures the controller itself and not the tab, so it does not depend on the
    // tab still being there.
    PlaygroundController* controller = &_controller;
    auto storing = storeOf([controller, server](PlaygroundController::ServerStored stored) {
        return controller->addServer(server, std::move(stored));
    });
    // An empty optional means the server was stored; otherwise it holds the reason that is shown.
    const std::optional<QString> failure = co_await std::move(storing);
    if (!self) co_return;
    if (failure) showServerStoreFailed(this, *failure);
    else if (PickerHost::isInstalled())
        PickerHost::current().showSnack(window(), t("lsrConnectedRemote") + displayName, SnackTone::success, 4);
    refresh();
    Q_EMIT storeEnded(!failure);
}

void McpServerRegistryTab::_runInstaller(McpServerConfig server) {
    const QPointer<McpServerRegistryTab> self(this);
    [](QPointer<McpServerRegistryTab> self, McpServerConfig server) -> QCoro::Task<void> {
        if (!self) co_return;
        // The dialog gets a callback that redraws the lists while it is still open, and the
        // refresh after the wait covers what changed up to its closing. Both test the guard, since
        // the dialog may outlast the tab.
        auto showing = InstallProgressDialog::show(self, std::move(server), self->_controller, [self] {
            if (self) self->refresh();
        });
        co_await std::move(showing);
        if (self) self->refresh();
    }(self, std::move(server));
}

// No server means a new local one, as the button for manual installation asks for. The list of
// required variables reaches the local form only.
void McpServerRegistryTab::_showEditDialog(std::optional<McpServerConfig> server, QStringList requiredVars) {
    const QPointer<McpServerRegistryTab> self(this);
    [](QPointer<McpServerRegistryTab> self, std::optional<McpServerConfig> server,
       QStringList requiredVars) -> QCoro::Task<void> {
        if (!self) co_return;
        if (server && !server->isLocal()) {
            // A remote server keeps its own form, so it is never saved as a local one.
            auto editing = EditMcpServerDialog::show(self, *server, self->_controller);
            co_await std::move(editing);
        } else {
            auto editing =
                EditLocalMcpDialog::show(self, self->_controller, std::move(server), std::move(requiredVars), [self] {
                    if (self) self->refresh();
                });
            co_await std::move(editing);
        }
        if (self) self->refresh();
    }(self, std::move(server), std::move(requiredVars));
}

QCoro::Task<void> McpServerRegistryTab::_confirmDelete(McpServerConfig server) {
    // Without a host there is no way to ask the user, so nothing is removed.
    if (!PickerHost::isInstalled()) co_return;
    const QPointer<McpServerRegistryTab> self(this);
    // Copied because the text functions below need the name on their own, and the server itself is
    // moved into the uninstall step.
    const QString name = server.name();
    const ShownText title([name] { return t("lsrRemoveTitle") + name; });
    const ShownText text([name] { return t("lsrRemoveText").replace(QStringLiteral("{name}"), name); });
    auto asking = PickerHost::current().confirm(this, title, text, tableText("cancel"), tableText("lsrRemove"));
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    // Reached only after a yes with the tab still open; the rest of the removal does its own
    // checks.
    auto removing = _showUninstallLoader(std::move(server));
    co_await std::move(removing);
}

QCoro::Task<void> McpServerRegistryTab::_showUninstallLoader(McpServerConfig server) {
    const QPointer<McpServerRegistryTab> self(this);
    // Guarded, because the content belongs to the dialog host once shown and may be deleted before
    // the removal has finished.
    QPointer<QWidget> loader;
    if (PickerHost::isInstalled()) {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("uninstallLoader"));
        auto* row = new QHBoxLayout(content);
        row->addWidget(spinner(content));
        row->addWidget(labelled(new QLabel(content), "lsrUninstalling"), 1);
        loader = content;
        HostDialogShape shape;
        // The dialog can't be clicked away: the removal behind it goes on regardless, and the code
        // closes the dialog itself when it is done.
        shape.barrierDismissible = false;
        shape.maxWidth = 360;
        // Shown from a coroutine of its own. Waiting for the dialog right here would hold back the
        // removal that is supposed to close it.
        [](QPointer<McpServerRegistryTab> self, QWidget* content, HostDialogShape shape) -> QCoro::Task<void> {
            if (!self) co_return;
            auto presenting = PickerHost::current().present(self, content, shape);
            co_await std::move(presenting);
        }(self, content, shape);
    }
    // The removal is stored before anything is uninstalled: a server whose
    // removal cannot be stored keeps its files, as it keeps its entry.
    PlaygroundController* controller = &_controller;
    auto storing = storeOf([controller, id = server.id()](PlaygroundController::ServerStored stored) {
        return controller->removeServer(id, std::move(stored));
    });
    const std::optional<QString> failure = co_await std::move(storing);
    // A remote server has no environment here to remove.
    if (!failure && server.isLocal()) {
        auto uninstalling = mcp_core::LocalMcpRuntime::uninstall(server);
        co_await std::move(uninstalling);
    }
    // Tested only now on purpose of order: storing the removal and uninstalling need nothing from
    // the tab and run to their end even when it was closed meanwhile.
    if (!self) co_return;
    // The loader is closed before either message is shown, on failure as well as on success.
    if (loader && PickerHost::isInstalled()) PickerHost::current().answer(loader, QVariant());
    if (failure) showServerStoreFailed(this, *failure);
    else if (PickerHost::isInstalled())
        PickerHost::current().showSnack(window(), t("lsrUninstalled").replace(QStringLiteral("{name}"), server.name()),
                                        SnackTone::success, 4);
    refresh();
    Q_EMIT uninstallEnded();
}

QCoro::Task<void> McpServerRegistryTab::setEnabledStored(McpServerConfig server, bool enabled) {
    const QPointer<McpServerRegistryTab> self(this);
    McpServerConfig::Changes c;
    // Only this field is listed as a change; the copy takes the others from the server as it was
    // when its row was drawn.
    c.enabled = enabled;
    PlaygroundController* controller = &_controller;
    auto storing = storeOf([controller, changed = server.copyWith(c)](PlaygroundController::ServerStored stored) {
        return controller->updateServer(changed, std::move(stored));
    });
    const std::optional<QString> failure = co_await std::move(storing);
    // Success ends here without a signal. storeEnded is sent from this method for a failure alone.
    if (!self || !failure) co_return;
    // The switch goes back to what is stored.
    showServerStoreFailed(this, *failure);
    refresh();
    Q_EMIT storeEnded(false);
}

// ---- state -------------------------------------------------------------------------------

McpServerRegistryTab::McpServerRegistryTab(PlaygroundController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("registryTab"));
    build();
    // The rows' badges and texts are drawn again in the new language.
    onLanguageChange(this, [this] {
        rebuildRegistryList();
        rebuildMyServers();
    });
    // The first load waits for one turn of the event loop, so whoever made the tab can connect to
    // its signals first. With the tab as context object, the call is dropped if the tab is deleted
    // before that.
    QTimer::singleShot(0, this, [this] {
        [](QPointer<McpServerRegistryTab> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto loading = self->_loadGithubRegistry();
            co_await std::move(loading);
        }(this);
    });
}

// Ends the requests under way and tells the coroutines that hold a copy of the token not to touch
// the tab.
McpServerRegistryTab::~McpServerRegistryTab() { _life.cancel(); }

void McpServerRegistryTab::setSelectedView(int view) {
    // Any number but 1 means the first view. The field is set before the rest, because
    // rebuildRegistryList() and onScroll() read it to decide whether the catalogue is in sight.
    _selectedView = view == 1 ? 1 : 0;
    // Checking a button from code does not send idClicked, so this does not call back into the
    // method.
    if (_views && _views->button(_selectedView)) _views->button(_selectedView)->setChecked(true);
    if (_stack && _stack->currentIndex() != _selectedView) crossFadeTo(_selectedView);
    // Changes made while the catalogue was hidden were only noted as stale; its rows are made now.
    if (_selectedView == 1 && feederOf(this)->stale) rebuildRegistryList();
    // Switching views need not move the scroll bar, so the test for loading more is run by hand.
    onScroll();
}

// The animation does not exist until the first visible switch, hence the null test.
bool McpServerRegistryTab::isFading() const { return _fade && _fade->state() == QAbstractAnimation::Running; }

// The new view is current at once, so the keys, the clicks and the focus are
// already where they will stay; a picture of what was on screen lies over it
// and fades out. A switch during a fade starts again from what is on screen.
void McpServerRegistryTab::crossFadeTo(int view) {
    QWidget* old = _stack->currentWidget();
    QWidget* focused = QApplication::focusWidget();
    // Noted before the switch, because the focus may move as soon as the old view is hidden.
    const bool focusWasInOld = focused && old && old->isAncestorOf(focused);
    const bool onScreen = _stack->isVisible() && !_stack->size().isEmpty();
    QPixmap picture;
    // Taken before the running fade is stopped and before the new view becomes current; later it
    // would no longer show what the user was seeing.
    if (onScreen) picture = _stack->grab();
    if (_fade) _fade->stop();
    _stack->setCurrentIndex(view);
    // The stack hands the focus on to the new view; where it finds nothing
    // to take it, the view's own segment keeps it off the hidden one.
    if (focusWasInOld) {
        QWidget* now = QApplication::focusWidget();
        if (!now || !now->isVisible() || !_stack->currentWidget()->isAncestorOf(now))
            if (QAbstractButton* segment = _views->button(view)) segment->setFocus(Qt::OtherFocusReason);
    }
    // There is nothing to fade when the stack is not on screen or has no size, yet endFade() still
    // runs so that viewShown is sent.
    if (!onScreen) {
        endFade();
        return;
    }
    // The cover and its animation are made once and reused. The cover is a child of the stack but
    // not one of its pages, so it does not shift the view numbers.
    if (!_fadeCover) {
        _fadeCover = new QLabel(_stack);
        _fadeCover->setObjectName(QStringLiteral("viewFadeCover"));
        // The cover lies on top during the fade; without this, clicks would end on the picture
        // instead of the new view.
        _fadeCover->setAttribute(Qt::WA_TransparentForMouseEvents);
        _fadeCover->setFocusPolicy(Qt::NoFocus);
        auto* opacity = new QGraphicsOpacityEffect(_fadeCover);
        _fadeCover->setGraphicsEffect(opacity);
        _fade = new QPropertyAnimation(opacity, "opacity", this);
        _fade->setDuration(kFadeMillis);
        _fade->setStartValue(1.0);
        _fade->setEndValue(0.0);
        _fade->setEasingCurve(QEasingCurve::InOutQuad);
        connect(_fade, &QPropertyAnimation::finished, this, [this] { endFade(); });
    }
    _fadeCover->setPixmap(picture);
    // The stack may have changed its size since the last fade, so the cover is fitted and raised
    // each time.
    _fadeCover->setGeometry(_stack->rect());
    _fadeCover->raise();
    _fadeCover->show();
    _fade->start();
}

void McpServerRegistryTab::endFade() {
    // Also runs when no cover was ever made or shown. Clearing the label lets go of the picture,
    // which is as large as the whole stack.
    if (_fadeCover && _fadeCover->isVisible()) {
        _fadeCover->hide();
        _fadeCover->clear();
        // Drawn now rather than on the next turn, so "shown" below is true on screen.
        if (_stack->isVisible()) _stack->repaint();
    }
    // A flow driven from outside waits for this before it takes a picture.
    debugLog(QStringLiteral("[McpServerRegistryTab] View shown: ") + _stack->currentWidget()->objectName());
    Q_EMIT viewShown(_selectedView);
}

void McpServerRegistryTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The picture is of the old size: the new view is shown at once instead.
    if (isFading()) {
        // Stopping an animation short of its end does not send finished, so the closing step has
        // to be called directly.
        _fade->stop();
        endFade();
    }
}

void McpServerRegistryTab::setSearchQuery(const QString& query) {
    if (_search && _search->text() != query) _search->setText(query); // the field's signal redraws
    // Set here as well, since the field sends no signal when it already holds this text.
    _searchQuery = query;
    rebuildRegistryList();
}

void McpServerRegistryTab::setCategoryFilter(const QString& category) {
    // An unknown word falls back to "all", so the index looked up next is valid and a button
    // exists for it.
    _categoryFilter = kCategories.contains(category) ? category : QStringLiteral("all");
    if (_categories) _categories->button(static_cast<int>(kCategories.indexOf(_categoryFilter)))->setChecked(true);
    rebuildRegistryList();
}

void McpServerRegistryTab::setInstallTypeFilter(const QString& installType) {
    // Checked against the list for the same reason as the category: the position is used to fetch
    // a button without a null test.
    _installTypeFilter = kInstallTypes.contains(installType) ? installType : QStringLiteral("all");
    if (_installTypes)
        _installTypes->button(static_cast<int>(kInstallTypes.indexOf(_installTypeFilter)))->setChecked(true);
    rebuildRegistryList();
}

// ---- building ----------------------------------------------------------------------------

void McpServerRegistryTab::build() {
    auto* root = new QVBoxLayout(this);
    auto* segments = new QHBoxLayout;
    _views = new QButtonGroup(this);
    _views->setExclusive(true);
    // Position 0 is the user's servers and 1 the registry, here as in the icons, the button ids
    // and the pages of the stack. All of them have to keep the same order.
    const char* labels[2] = {"lsrMyServers", "lsrRegistry"};
    const PickerIcon icons[2] = {PickerIcon::storage, PickerIcon::link};
    for (int i = 0; i < 2; ++i) {
        auto* b = labelled(new QPushButton(this), labels[i]);
        b->setObjectName(i == 0 ? QStringLiteral("viewMyServers") : QStringLiteral("viewRegistry"));
        b->setIcon(PickerHost::iconOrNone(icons[i], palette().color(QPalette::ButtonText), 16));
        b->setCheckable(true);
        // Outlined, so the chosen segment is the one drawn filled.
        b->setProperty("variant", QStringLiteral("outlined"));
        // Inside a dialog a push button would otherwise become a default button and react to Enter
        // pressed in the search field.
        b->setAutoDefault(false);
        b->setChecked(i == 0);
        _views->addButton(b, i);
        segments->addWidget(b, 1);
    }
    connect(_views, &QButtonGroup::idClicked, this, [this](int id) { setSelectedView(id); });
    root->addLayout(segments);
    _stack = new QStackedWidget(this);
    _stack->addWidget(_buildMyServersTab());
    _stack->addWidget(_buildRegistryTab());
    root->addWidget(_stack, 1);
    // Comes last, when all the widgets exist; the first signature then draws both lists.
    refresh();
}

QWidget* McpServerRegistryTab::_buildRegistryTab() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("registryView"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);

    // Builds one strip of filter chips that scrolls sideways. The group is taken as a reference to
    // the pointer, so the call fills in the member that the setters use later.
    const auto chipRow = [&](const QStringList& values, bool capitalised, const QString& name, QButtonGroup*& group) {
        auto* scroll = new QScrollArea(page);
        scroll->setObjectName(name);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* strip = new QWidget(scroll);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        group = new QButtonGroup(this);
        group->setExclusive(true);
        for (int i = 0; i < values.size(); ++i) {
            // Categories are words of the interface; install types are names of tools.
            auto* chip = new QPushButton(strip);
            // "All" is a word of the interface in either strip.
            if (capitalised || values[i] == QLatin1String("all")) {
                // The label is given as a function of the key, for example "lsrCategory_files", so
                // it can be looked up again when the language changes.
                labelled(chip, [key = QStringLiteral("lsrCategory_") + values[i]] {
                    return McpPlaygroundLocalizations::of().get(key);
                });
            } else {
                chip->setText(values[i].toUpper());
            }
            chip->setObjectName(name + QStringLiteral("_") + values[i]);
            chip->setCheckable(true);
            chip->setProperty("variant", QStringLiteral("outlined"));
            chip->setAutoDefault(false);
            chip->setChecked(i == 0);
            group->addButton(chip, i);
            row->addWidget(chip);
        }
        row->addStretch(1);
        scroll->setWidget(strip);
        // The height is fixed to what the chips need plus four pixels, because a scroll area would
        // otherwise claim height from the list below.
        scroll->setFixedHeight(strip->sizeHint().height() + 4);
        col->addWidget(scroll);
    };
    chipRow(kCategories, true, QStringLiteral("categoryChip"), _categories);
    // The id is the position in the list. For an id outside it, value() gives an empty string,
    // which the setter turns into "all".
    connect(_categories, &QButtonGroup::idClicked, this, [this](int id) { setCategoryFilter(kCategories.value(id)); });
    chipRow(kInstallTypes, false, QStringLiteral("installTypeChip"), _installTypes);
    connect(_installTypes, &QButtonGroup::idClicked, this,
            [this](int id) { setInstallTypeFilter(kInstallTypes.value(id)); });

    auto* searchRow = new QHBoxLayout;
    _search = new QLineEdit(page);
    _search->setObjectName(QStringLiteral("registrySearch"));
    placeheld(_search, "lsrSearchHint", true);
    _search->addAction(PickerHost::iconOrNone(PickerIcon::search, palette().color(QPalette::PlaceholderText), 16),
                       QLineEdit::LeadingPosition);
    // Fires for typed text and for setText() alike, so both ways end in the same redraw.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _searchQuery = text;
        rebuildRegistryList();
    });
    searchRow->addWidget(_search, 1);
    _refresh = new QToolButton(page);
    _refresh->setObjectName(QStringLiteral("registryRefresh"));
    _refresh->setIcon(PickerHost::iconOrNone(PickerIcon::refresh, palette().color(QPalette::ButtonText), 18));
    tooltipped(_refresh, "lsrRefreshTooltip", true);
    connect(_refresh, &QToolButton::clicked, this, [this] {
        [](QPointer<McpServerRegistryTab> self) -> QCoro::Task<void> {
            // A click that arrives while a load is running is ignored, so two loads don't replace
            // the list one after the other.
            if (!self || self->_isLoading) co_return;
            auto loading = self->_loadGithubRegistry(true);
            co_await std::move(loading);
        }(this);
    });
    searchRow->addWidget(_refresh);
    // Takes the place of the refresh button while a load runs; refreshChrome() shows one of the
    // two at a time.
    _refreshSpinner = new QLabel(page);
    _refreshSpinner->setObjectName(QStringLiteral("registryRefreshSpinner"));
    auto* spinRow = new QHBoxLayout(_refreshSpinner);
    spinRow->setContentsMargins(0, 0, 0, 0);
    spinRow->addWidget(spinner(_refreshSpinner));
    _refreshSpinner->setFixedSize(32, 24);
    searchRow->addWidget(_refreshSpinner);
    col->addLayout(searchRow);

    _list = new QScrollArea(page);
    _list->setObjectName(QStringLiteral("registryList"));
    _list->setWidgetResizable(true);
    _list->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(_list);
    _listColumn = new QVBoxLayout(host);
    _listColumn->setContentsMargins(0, 0, 4, 0);
    _list->setWidget(host);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // The range is watched too: a list that is short, or a window made taller, can bring the end
    // into view without any scrolling.
    connect(_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { onScroll(); });
    col->addWidget(_list, 1);
    // Shares the place with the list; rebuildRegistryList() shows one and hides the other.
    _noMatch = labelled(new QLabel(page), "lsrNoMatch");
    _noMatch->setObjectName(QStringLiteral("registryNoMatch"));
    _noMatch->setAlignment(Qt::AlignCenter);
    holdReadableTone(_noMatch, QColor(0x808080));
    col->addWidget(_noMatch, 1);
    return page;
}

QWidget* McpServerRegistryTab::_buildMyServersTab() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("myServersView"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    auto* title = labelled(new QLabel(page), "lsrConfigured");
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    head->addWidget(title, 1);
    auto* manual = labelled(new QPushButton(page), "lsrInstallManually");
    manual->setObjectName(QStringLiteral("installManually"));
    manual->setIcon(PickerHost::iconOrNone(PickerIcon::plus, palette().color(QPalette::ButtonText), 16));
    manual->setAutoDefault(false);
    // No server is passed, so the dialog opens for a new local one.
    connect(manual, &QPushButton::clicked, this, [this] { _showEditDialog(std::nullopt); });
    head->addWidget(manual);
    col->addLayout(head);
    _myScroll = new QScrollArea(page);
    _myScroll->setObjectName(QStringLiteral("myServersList"));
    _myScroll->setWidgetResizable(true);
    _myScroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(_myScroll);
    _myColumn = new QVBoxLayout(host);
    _myColumn->setContentsMargins(0, 0, 4, 0);
    _myScroll->setWidget(host);
    col->addWidget(_myScroll, 1);
    return page;
}

void McpServerRegistryTab::refresh() {
    // Done ahead of the comparison, because the loading state is not part of the signature.
    refreshChrome();
    // The host redraws on every change of the controller; the lists are
    // rebuilt only when what they show has changed.
    QStringList drawn{QString::number(_isLoadingMore), _searchQuery, _categoryFilter, _installTypeFilter};
    for (const auto& e : _registryServers) drawn << e.name;
    for (const McpServerConfig& s : _controller.servers()) {
        // The whole stored form of a server goes in, so a change to any saved field redraws the
        // cards. Catalogue entries count by name alone.
        const Json j = s.toJson();
        drawn << mcp_core::toQ(j.dump());
    }
    // Joined with a zero character, so that "ab" followed by "c" and "a" followed by "bc" give
    // different signatures.
    const QString signature = drawn.join(QChar(0));
    if (signature == _drawn) return;
    // Remembered before the rebuild: should a listener of rowsDrawn call refresh() again, it stops
    // at the comparison.
    _drawn = signature;
    rebuildRegistryList();
    rebuildMyServers();
}

void McpServerRegistryTab::refreshChrome() {
    if (_refresh) _refresh->setVisible(!_isLoading);
    if (_refreshSpinner) _refreshSpinner->setVisible(_isLoading);
}

namespace {

void clearColumn(QVBoxLayout* column) {
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. A stretch has no widget.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deleted later and not at once, because the rebuild may have been started by a button
            // or switch on the very card that is being removed.
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

void McpServerRegistryTab::rebuildRegistryList() {
    if (!_listColumn) return;
    refreshChrome();
    QScrollBar* bar = _list->verticalScrollBar();
    RowFeeder* feeder = feederOf(this);
    // During a drawing the bar describes an unfinished list, so the position kept from before is
    // the one to hold on to.
    if (!feeder->busy()) feeder->keep = bar->value();
    // Emptying the list shrinks the range; with the signals on, that would call onScroll() in the
    // middle of the rebuild.
    const QSignalBlocker blocker(bar);
    while (QLayoutItem* item = _listColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) feeder->bury(w);
        delete item;
    }
    _listColumn->addStretch(1); // rows go in above it
    // From here on, batches still waiting for an earlier drawing no longer match and stop.
    const int generation = ++feeder->generation;
    feeder->next = 0;
    feeder->pending.clear();
    // Rows of a hidden view would all be laid out at once when it is shown.
    feeder->stale = _selectedView != 1;
    // A hidden view gets no rows and is neither full nor empty, so the text for no matches stays
    // away until it is drawn for real.
    if (!feeder->stale) feeder->pending = visibleEntries();
    const bool none = !feeder->stale && feeder->pending.empty();
    _list->setVisible(!none);
    _noMatch->setVisible(none);
    // The first batch is made right away, so the list does not stand blank until the next turn.
    if (!feeder->stale) addRowBatch(generation);
}

void McpServerRegistryTab::addRowBatch(int generation) {
    RowFeeder* feeder = feederOf(this);
    if (generation != feeder->generation) return;
    QWidget* host = _list->widget();
    QScrollBar* bar = _list->verticalScrollBar();
    const QSignalBlocker blocker(bar);
    // With 20 entries and next at 16, the end is the smaller of 20 and 24, so the last batch has
    // four rows.
    const std::size_t end = std::min(feeder->pending.size(), feeder->next + kRowsPerTurn);
    // Each row goes in just before the last item, the stretch, which keeps the rows at the top and
    // in the order of the entries.
    for (; feeder->next < end; ++feeder->next)
        _listColumn->insertWidget(_listColumn->count() - 1, registryRow(feeder->pending[feeder->next], host));
    if (feeder->busy()) {
        const QPointer<McpServerRegistryTab> self(this);
        QTimer::singleShot(0, this, [self, generation] {
            if (self) self->addRowBatch(generation);
        });
        return;
    }
    // Added after the last batch, so the spinner stands below all rows.
    if (_isLoadingMore) {
        auto* more = new QWidget(host);
        more->setObjectName(QStringLiteral("registryLoadingMore"));
        auto* row = new QHBoxLayout(more);
        row->addStretch(1);
        row->addWidget(spinner(more));
        row->addStretch(1);
        _listColumn->insertWidget(_listColumn->count() - 1, more);
    }
    // The host takes its new height first. Before that the bar's maximum could still be too small,
    // and the kept position would be cut to it.
    host->adjustSize();
    bar->setValue(feeder->keep);
    Q_EMIT rowsDrawn();
    // The bar's signals were blocked during the drawing, so the test for loading more is made up
    // for on the next turn, when the blocker is gone.
    QTimer::singleShot(0, this, [self = QPointer<McpServerRegistryTab>(this)] {
        if (self) self->onScroll();
    });
}

QWidget* McpServerRegistryTab::registryRow(const LocalCatalogEntry& entry, QWidget* parent) {
    // Looked up once per drawing; the answer decides the highlight, the badges and which buttons
    // the details get.
    const std::optional<McpServerConfig> server = installedServer(entry);
    QFrame* frame = card(server.has_value(), parent);
    frame->setProperty("entryName", entry.name);
    auto* col = new QVBoxLayout(frame);
    auto* top = new QHBoxLayout;
    top->addWidget(roundIcon(iconForCategory(entry.category), frame));
    auto* titles = new QVBoxLayout;
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(entry.displayName, frame);
    // Names and descriptions come from the registry, so they are shown as they are and markup in
    // them has no effect.
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    titleRow->addWidget(title);
    if (server && server->enabled()) titleRow->addWidget(badge(t("lsrActive"), "purple", frame));
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    auto* badges = new QHBoxLayout;
    if (entry.isViewOnly()) {
        badges->addWidget(badge(t("lsrViewOnly"), "grey", frame));
    } else {
        badges->addWidget(badge(entry.language.toUpper(), "grey", frame));
        badges->addWidget(badge(entry.installType.toUpper(), "grey", frame));
    }
    if (server) badges->addWidget(badge(t("lsrInstalled"), "green", frame));
    badges->addStretch(1);
    titles->addLayout(badges);
    top->addLayout(titles, 1);
    auto* expand = new QToolButton(frame);
    expand->setObjectName(QStringLiteral("rowExpand"));
    expand->setCheckable(true);
    // The open rows are kept by name outside the widgets, so a row that was open before a rebuild
    // opens again.
    const bool expanded = _expanded.contains(entry.name);
    expand->setChecked(expanded);
    expand->setArrowType(expanded ? Qt::UpArrow : Qt::DownArrow);
    expand->setAccessibleName(entry.displayName);
    top->addWidget(expand);
    col->addLayout(top);

    // The details are made on the first expansion: most rows are never opened.
    const auto buildDetails = [this, entry, server, frame, col, expand]() -> QWidget* {
        auto* details = new QWidget(frame);
        details->setObjectName(QStringLiteral("rowDetails"));
        auto* dcol = new QVBoxLayout(details);
        dcol->setContentsMargins(40, 0, 0, 0);
        auto* description = new QLabel(entry.description, details);
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        dcol->addWidget(description);
        if (!entry.githubUrl.isEmpty()) {
            // This label is rich text for the underline, so the address is escaped before it goes
            // in.
            auto* link = new QLabel(QStringLiteral("<u>%1</u>").arg(entry.githubUrl.toHtmlEscaped()), details);
            link->setObjectName(QStringLiteral("rowLink"));
            link->setTextFormat(Qt::RichText);
            // The address can be selected and copied but not clicked.
            link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            link->setWordWrap(true);
            dcol->addWidget(link);
        }
        auto* actions = new QHBoxLayout;
        const QColor text = palette().color(QPalette::ButtonText);
        if (entry.isViewOnly()) {
            auto* note = labelled(new QLabel(details), "lsrNotInstallable");
            note->setObjectName(QStringLiteral("rowNotInstallable"));
            makeGrey(note);
            actions->addWidget(note);
            if (isWebUrl(entry.githubUrl)) {
                auto* open = labelled(new QPushButton(details), "lsrOpenRepository");
                open->setObjectName(QStringLiteral("rowOpenRepository"));
                open->setIcon(PickerHost::iconOrNone(PickerIcon::link, text, 16));
                open->setAutoDefault(false);
                // isWebUrl() tests a trimmed copy, so the address is trimmed here as well before
                // it becomes a QUrl.
                const QUrl url(entry.githubUrl.trimmed());
                connect(open, &QPushButton::clicked, this, [this, url] {
                    if (PickerHost::isInstalled()) launchUnawaited(PickerHost::current().openUrl(this, url));
                });
                actions->addWidget(open);
            }
            actions->addStretch(1);
        } else if (!server) {
            auto* install = labelled(new QPushButton(details), "lsrInstall");
            install->setObjectName(QStringLiteral("rowInstall"));
            install->setIcon(PickerHost::iconOrNone(PickerIcon::download, text, 16));
            install->setAutoDefault(false);
            connect(install, &QPushButton::clicked, this, [this, entry] { _triggerInstall(entry); });
            actions->addWidget(install);
            actions->addStretch(1);
        } else {
            auto* remove = labelled(new QPushButton(details), "lsrRemove");
            remove->setObjectName(QStringLiteral("rowRemove"));
            QPalette red = remove->palette();
            red.setColor(QPalette::ButtonText, kDarkRed);
            remove->setPalette(red);
            remove->setIcon(PickerHost::iconOrNone(PickerIcon::trash, kDarkRed, 16));
            remove->setAutoDefault(false);
            // The handlers below keep their own copy, independent of the controller's list, which
            // may change while the row is on screen.
            const McpServerConfig s = *server;
            connect(remove, &QPushButton::clicked, this, [this, s] { launchUnawaited(_confirmDelete(s)); });
            actions->addWidget(remove);
            auto* tools = labelled(new QPushButton(details), "lsrDiscoverTools");
            tools->setObjectName(QStringLiteral("rowDiscoverTools"));
            tools->setIcon(PickerHost::iconOrNone(PickerIcon::checklist, text, 16));
            tools->setAutoDefault(false);
            connect(tools, &QPushButton::clicked, this,
                    [this, s] { launchUnawaited(ServerToolsDialog::show(this, s, _controller)); });
            actions->addWidget(tools);
            actions->addStretch(1);
            actions->addWidget(labelled(new QLabel(details), "lsrActiveLabel"));
            auto* active = new QCheckBox(details);
            active->setObjectName(QStringLiteral("rowActive"));
            active->setAccessibleName(t("lsrActiveLabel"));
            // Set before the handler is connected, so drawing the row does not store anything.
            active->setChecked(s.enabled());
            connect(active, &QCheckBox::toggled, this, [this, s](bool on) { setEnabledStored(s, on); });
            actions->addWidget(active);
        }
        dcol->addLayout(actions);
        col->addWidget(details);
        // Made after the later rows, its buttons still come right after the row's own.
        QWidget* previous = expand;
        for (QWidget* w : details->findChildren<QWidget*>()) {
            // Labels and plain containers can't be reached by Tab and are left out of the chain.
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
        return details;
    };
    // A row that was already open needs its details now, because its button was checked before the
    // handler below is connected and so sends nothing to it.
    if (expanded) buildDetails();
    const QString name = entry.name;
    connect(expand, &QToolButton::toggled, this, [this, name, frame, expand, buildDetails](bool on) {
        if (on && !_expanded.contains(name)) _expanded << name;
        if (!on) _expanded.removeAll(name);
        expand->setArrowType(on ? Qt::UpArrow : Qt::DownArrow);
        // The details are found again by their name, so closing and reopening a row hides and
        // shows the same widgets.
        QWidget* details = frame->findChild<QWidget*>(QStringLiteral("rowDetails"));
        if (!details && on) details = buildDetails();
        if (details) details->setVisible(on);
    });
    return frame;
}

void McpServerRegistryTab::rebuildMyServers() {
    if (!_myColumn) return;
    clearColumn(_myColumn);
    QWidget* host = _myScroll->widget();
    const std::vector<McpServerConfig> servers = _controller.servers();
    if (servers.empty()) {
        auto* empty = new QLabel(t("lsrNoServers") + QLatin1Char('\n') + t("lsrNoServersHint"), host);
        empty->setObjectName(QStringLiteral("myServersEmpty"));
        makeGrey(empty);
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        _myColumn->addWidget(empty, 1);
        // The text fills the whole column, so no stretch is added after it.
        return;
    }
    for (const McpServerConfig& s : servers) _myColumn->addWidget(myServerCard(s, host));
    _myColumn->addStretch(1);
}

QWidget* McpServerRegistryTab::myServerCard(const McpServerConfig& s, QWidget* parent) {
    // The highlight means enabled here, while in the catalogue it marks an entry that is
    // installed, whether enabled or not.
    QFrame* frame = card(s.enabled(), parent);
    frame->setProperty("serverId", s.id());
    auto* col = new QVBoxLayout(frame);
    auto* top = new QHBoxLayout;
    top->addWidget(roundIcon(PickerIcon::chip, frame));
    auto* titles = new QVBoxLayout;
    auto* name = new QLabel(s.name(), frame);
    name->setTextFormat(Qt::PlainText);
    QFont f = name->font();
    f.setBold(true);
    name->setFont(f);
    titles->addWidget(name);
    QString subtitle;
    // A stored remote server is always reached over streamable HTTP (the one
    // transport the client speaks), whatever the registry listed.
    if (!s.isLocal()) subtitle = t("lsrRemoteServer");
    else if (s.localPackage() && !s.localPackage()->isEmpty()) subtitle = *s.localPackage();
    else subtitle = t("lsrCustomLocal");
    auto* sub = new QLabel(subtitle, frame);
    sub->setTextFormat(Qt::PlainText);
    makeGrey(sub);
    titles->addWidget(sub);
    top->addLayout(titles, 1);
    auto* toggle = new QCheckBox(frame);
    toggle->setObjectName(QStringLiteral("serverEnabled"));
    toggle->setAccessibleName(s.name());
    toggle->setChecked(s.enabled());
    // The handler owns a copy of the server, so it still has a whole configuration to store after
    // the list has changed.
    connect(toggle, &QCheckBox::toggled, this, [this, s](bool on) { setEnabledStored(s, on); });
    top->addWidget(toggle);
    const QColor text = palette().color(QPalette::ButtonText);
    auto* tools = new QToolButton(frame);
    tools->setObjectName(QStringLiteral("serverTools"));
    tools->setIcon(PickerHost::iconOrNone(PickerIcon::checklist, text, 18));
    tooltipped(tools, "lsrDiscoverTools", true);
    connect(tools, &QToolButton::clicked, this,
            [this, s] { launchUnawaited(ServerToolsDialog::show(this, s, _controller)); });
    top->addWidget(tools);
    auto* edit = new QToolButton(frame);
    edit->setObjectName(QStringLiteral("serverEdit"));
    edit->setIcon(PickerHost::iconOrNone(PickerIcon::wrench, text, 18));
    tooltipped(edit, "lsrEdit", true);
    connect(edit, &QToolButton::clicked, this, [this, s] { _showEditDialog(s); });
    top->addWidget(edit);
    auto* remove = new QToolButton(frame);
    remove->setObjectName(QStringLiteral("serverRemove"));
    remove->setIcon(PickerHost::iconOrNone(PickerIcon::trash, QColor(0xd3, 0x2f, 0x2f), 18));
    tooltipped(remove, "lsrRemove", true);
    connect(remove, &QToolButton::clicked, this, [this, s] { launchUnawaited(_confirmDelete(s)); });
    top->addWidget(remove);
    col->addLayout(top);
    // A description of nothing but spaces counts as none and leaves no empty line on the card.
    if (s.description() && !s.description()->trimmed().isEmpty()) {
        auto* d = new QLabel(*s.description(), frame);
        d->setTextFormat(Qt::PlainText);
        d->setWordWrap(true);
        col->addWidget(d);
    }
    auto* badges = new QHBoxLayout;
    // The badge names how the server is run: the remote text, else the install method in capitals,
    // so "npm" shows as "NPM", else the general word for a local server.
    QString method;
    if (!s.isLocal()) method = t("lsrRemoteHttp");
    else if (s.localInstallMethod() && !s.localInstallMethod()->isEmpty()) method = s.localInstallMethod()->toUpper();
    else method = t("lsrLocal");
    badges->addWidget(badge(method, "grey", frame));
    if (s.isInstalled()) badges->addWidget(badge(t("lsrInstalled"), "green", frame));
    badges->addStretch(1);
    col->addLayout(badges);
    return frame;
}

} // namespace mcp_ui_core
