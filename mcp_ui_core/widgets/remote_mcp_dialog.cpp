/*
 * Builds a dialog widget that lets a person pick MCP servers from a registry or enter one by hand,
 * and stores the outcome through a PlaygroundController. A search fetches a page, the parser turns
 * its JSON into server configs plus side maps keyed by base address, and the list is rebuilt from
 * those. Scrolling near the end, or a list too short to scroll, follows the cursor to the next
 * page. Network and storing work runs in coroutines, so the code after a co_await first checks
 * that the dialog still exists and, for searches, that the search generation is unchanged. One
 * storing flag covers both ways of saving.
 */
#include "mcp_ui_core/widgets/remote_mcp_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/mcp_connection_test.h"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace mcp_ui_core {

namespace js = mcp_core::json;
using mcp_core::Json;
using mcp_core::McpServerConfig;

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

// A value read as text: a string as it is, a number or flag as written; absent,
// null, lists and objects give none.
std::optional<QString> textAt(const Json& obj, std::string_view key) {
    // A value that is not an object has no keys to look up, so it takes the same path as a missing
    // key. Callers can therefore pass list elements and nested records without checking their type
    // first. The number 3 comes back as "3" and a flag as "true", because dump() writes scalars in
    // their JSON form.
    const Json* v = obj.is_object() ? js::find(obj, key) : nullptr;
    if (!v || v->is_null() || v->is_object() || v->is_array()) return std::nullopt;
    if (v->is_string()) return mcp_core::toQ(v->get<std::string>());
    return mcp_core::toQ(v->dump());
}

// The order of the keys is their priority. The first key that textAt can read decides, even when
// its text is blank; later keys are tried only when the earlier ones are absent, null, a list or
// an object.
QString firstPresent(const Json& obj, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
        if (auto text = textAt(obj, k)) return text->trimmed();
    return {};
}

bool isWebUrl(const QString& url) {
    return url.startsWith(QLatin1String("https://")) || url.startsWith(QLatin1String("http://"));
}

// The first element of `list` whose "url" is a web address.
QString firstWebUrl(const Json* list) {
    if (!list || !list->is_array()) return {};
    for (const Json& item : *list) {
        // Elements that are not objects, or whose address has another scheme, are passed over, so
        // one odd entry does not hide a usable one after it. An empty result means that no element
        // qualified.
        if (!item.is_object()) continue;
        const QString url = textAt(item, "url").value_or(QString()).trimmed();
        if (isWebUrl(url)) return url;
    }
    return {};
}

// A project page rather than a server: code hosts, package pages, the
// marketplace's listing pages, Markdown files and repository trees.
bool isProjectPage(const QString& url) {
    const QString lower = url.toLower();
    for (const char* host : {"github.com", "npmjs.com", "gitlab.com"})
        if (lower.contains(QLatin1String(host))) return true;
    // The listing pages and the hosted servers share a domain, so the server subdomain has to be
    // exempted here; without the second test its addresses would be dropped as project pages.
    if (lower.contains(QLatin1String("smithery.ai")) && !lower.contains(QLatin1String("server.smithery.ai")))
        return true;
    return lower.endsWith(QLatin1String(".md")) || lower.contains(QLatin1String("/tree/")) ||
           lower.contains(QLatin1String("/blob/"));
}

// Reads the first of several possible status keys that holds a value. A record that says nothing
// about its status counts as online, and so does a value that is neither a flag nor a string. A
// string counts as online only if it is one of the listed words after trimming and lowering, so "
// Healthy " gives true and "down" gives false.
bool catalogStatus(const Json& record) {
    for (std::string_view key : {"is_online", "isOnline", "online", "reachable"}) {
        const Json* v = js::find(record, key);
        if (!v || v->is_null()) continue;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_string()) {
            const QString s = mcp_core::toQ(v->get<std::string>()).trimmed().toLower();
            for (const char* yes : {"true", "1", "online", "up", "healthy", "ok"})
                if (s == QLatin1String(yes)) return true;
            return false;
        }
        return true;
    }
    return true;
}

QString userAgent() {
    const QString version = QCoreApplication::applicationVersion();
    // The version falls back to 1.0 when the application has set none, so the header keeps its
    // name/version form.
    return QStringLiteral("Norbrel/") + (version.isEmpty() ? QStringLiteral("1.0") : version);
}

QLabel* greyLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render markup. Callers pass addresses and
    // homepage texts that come from the registry, so the text is fixed to plain here.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    holdReadableTone(label, QColor(0x808080));
    return label;
}

// `hint` is a fixed example value or a lookup.
QLineEdit* formField(QVBoxLayout* column, const char* label, ShownText hint, const QString& name, QWidget* parent) {
    auto* caption = new QLabel(parent);
    column->addWidget(caption);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // The lambda runs again on later language changes, long after this function has returned. It
    // keeps the raw `label` pointer, so callers must pass a string literal or another key that
    // lives as long as the program. The accessible name is set after the caption because it is
    // read back from it.
    relabelOnLanguageChange(caption, [caption, edit, label, hint] {
        caption->setText(t(label));
        edit->setPlaceholderText(hint());
        edit->setAccessibleName(caption->text());
    });
    caption->setBuddy(edit);
    column->addWidget(edit);
    return edit;
}

} // namespace

// Accepts a bare list or an object that wraps the list under one of several keys, and gives an
// empty vector for anything else. Records without a usable address are skipped, not reported.
// Besides the returned configs it fills `maps`, keyed by the same base address that becomes the
// config's id and url, which is how catalogRow later finds a row's description, homepage and
// status.
std::vector<McpServerConfig> RemoteMcpDialog::_parsePulseMcpResponse(const Json& body, CatalogMaps& maps) {
    std::vector<McpServerConfig> out;
    const Json* items = nullptr;
    if (body.is_array()) {
        items = &body;
    } else if (body.is_object()) {
        // The first key found settles the matter. If its value is not a list, the body counts as
        // holding no servers and the remaining keys are not tried.
        for (std::string_view key : {"servers", "items", "results", "data"}) {
            items = js::find(body, key);
            if (items) break;
        }
        if (items && !items->is_array()) items = nullptr;
    }
    if (!items) return out;

    QSet<QString> seen;
    for (const Json& item : *items) {
        if (!item.is_object()) continue;
        const Json* inner = js::find(item, "server");
        // Some entries wrap the record in a "server" object and others are the record themselves.
        // When the wrapper is there, everything below is read from inside it and the outer fields
        // are ignored.
        const Json& record = inner && inner->is_object() ? *inner : item;

        // The structured lists come first since their entries describe endpoints. The plain
        // address keys are only a fallback, and only they go through isProjectPage, because such a
        // field may point at a repository or package page instead of a server.
        QString url = firstWebUrl(js::find(record, "remotes"));
        if (url.isEmpty()) url = firstWebUrl(js::find(record, "connections"));
        if (url.isEmpty()) {
            for (std::string_view key : {"serverUrl", "server_url", "url"}) {
                if (auto text = textAt(record, key)) {
                    url = text->trimmed();
                    break;
                }
            }
            if (isProjectPage(url)) url.clear();
        }
        // firstWebUrl has already checked the scheme of its results, but the text taken from the
        // plain keys has not been checked until this point.
        if (url.isEmpty() || !isWebUrl(url)) continue;

        const QString lower = url.toLower();
        QString endpoint = QStringLiteral("/mcp");
        QString base = url;
        // Splits a known endpoint off the address so that the config holds base and endpoint
        // apart. An address ending in "/api/sse" gives a base ending in "/api" and the endpoint
        // "/sse". Both suffixes are four characters long, which is the 4 cut off below. An address
        // with neither suffix is kept whole and gets "/mcp".
        if (lower.endsWith(QLatin1String("/mcp")) || lower.endsWith(QLatin1String("/sse"))) {
            endpoint = lower.endsWith(QLatin1String("/sse")) ? QStringLiteral("/sse") : QStringLiteral("/mcp");
            base = url.left(url.size() - 4);
        }
        // Duplicates are judged by base, so the "/mcp" and "/sse" addresses of one server collapse
        // into the entry that comes first. The set lives for one call only, so the same server can
        // still turn up on two pages.
        if (seen.contains(base)) continue;
        seen.insert(base);

        QString name = firstPresent(record, {"title", "name"});
        if (name.isEmpty()) name = base;
        const QString description = textAt(record, "description").value_or(QString()).trimmed();
        // Blank texts are left out of the maps, so a lookup that finds nothing means there is
        // nothing to show. Inserting replaces an earlier value, so a later page that lists the
        // same base updates its texts and status.
        if (!description.isEmpty()) maps.descriptions.insert(base, description);
        QString homepage;
        if (const Json* repository = js::find(record, "repository"); repository && repository->is_object())
            homepage = textAt(*repository, "url").value_or(QString()).trimmed();
        // The repository address is preferred; the other keys are consulted only when it is
        // missing or blank. The value is stored as received, and homepageLink decides at display
        // time whether it may become a link.
        if (homepage.isEmpty())
            homepage = firstPresent(record, {"websiteUrl", "source_code_url", "homepage", "repoUrl", "repo_url"});
        if (!homepage.isEmpty()) maps.homepages.insert(base, homepage);
        const bool online = catalogStatus(record);
        maps.statuses.insert(base, online);

        McpServerConfig::Fields f;
        f.id = base;
        f.url = base;
        f.name = name;
        f.mcpEndpoint = endpoint;
        f.enabled = true;
        f.isOnline = online;
        if (!description.isEmpty()) f.description = description;
        f.isLocal = false;
        f.isInstalled = false;
        out.emplace_back(std::move(f));
    }
    return out;
}

// Turns registry text into something that may be opened, or none. Strict parsing rejects malformed
// text, the host check drops forms such as a bare word or a mailto address, and the scheme check
// leaves only http and https, so an ftp address with a valid host is still refused.
std::optional<QUrl> RemoteMcpDialog::homepageLink(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

// Lists at most five names and sums up the rest. With seven tools the count reads 7, five names
// follow, and the closing line speaks of the remaining 2. With five or fewer there is no closing
// line.
QString RemoteMcpDialog::successMessage(const QStringList& names) {
    QString message = t("rmdTestSuccess").replace(QStringLiteral("{count}"), QString::number(names.size()));
    for (int i = 0; i < names.size() && i < 5; ++i) message += QStringLiteral("\n- ") + names[i];
    if (names.size() > 5)
        message +=
            QLatin1Char('\n') + t("rmdTestMore").replace(QStringLiteral("{count}"), QString::number(names.size() - 5));
    return message;
}

RemoteMcpDialog::RemoteMcpDialog(PlaygroundController& controller, bool narrow, QWidget* parent)
    : QWidget(parent), _controller(controller), _narrow(narrow) {
    setObjectName(QStringLiteral("remoteMcp"));
    // The selection starts out as the servers already configured. Saving removes configured
    // servers that are not selected, so without this a server that no catalogue page shows would
    // be dropped on the first save. Storing their configs in _byUrl first also means a catalogue
    // entry with the same address does not replace the person's own settings.
    for (const McpServerConfig& s : _controller.servers()) {
        if (!_selected.contains(s.url())) _selected << s.url();
        _byUrl.insert_or_assign(s.url(), s);
    }
    build();
    // The first search waits for the event loop, so it starts after construction has finished and
    // the caller had a chance to connect to the signals. The dialog is handed to the coroutine as
    // a QPointer parameter, not a capture: parameters are kept in the coroutine frame, while
    // captures would go away with the temporary lambda.
    QTimer::singleShot(0, this, [this] {
        [](QPointer<RemoteMcpDialog> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto searching = self->_runSearch();
            co_await std::move(searching);
        }(this);
    });
}

RemoteMcpDialog::~RemoteMcpDialog() {
    // Asks a search and a page request still in flight to stop, as nobody is left to show their
    // result.
    if (_searchToken) _searchToken->cancel();
    if (_moreToken) _moreToken->cancel();
}

QCoro::Task<void> RemoteMcpDialog::show(QWidget* context, PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    const bool narrow = context->window()->width() < kWideFrom;
    auto* content = new RemoteMcpDialog(controller, narrow);
    HostDialogShape shape;
    shape.fullScreen = narrow;
    // Takes 80 percent of the window's width but never less than 420, the minimum that build()
    // sets on the widget. A window 1000 wide gives 800, while one 500 wide would give 400 and is
    // raised to 420.
    shape.maxWidth = std::max(420, context->window()->width() * 8 / 10);
    shape.heightPercent = 90;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

// ---- building ----------------------------------------------------------------------------

void RemoteMcpDialog::build() {
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* title = labelled(new QLabel(this), "rmdTitle");
    title->setObjectName(QStringLiteral("remoteMcpTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.15);
    title->setFont(tf);
    top->addWidget(title, 1);
    top->addWidget(PickerHost::closeButton(this, QStringLiteral("remoteMcpClose"), tableText("close")));
    root->addLayout(top);

    auto* segments = new QHBoxLayout;
    _sources = new QButtonGroup(this);
    _sources->setExclusive(true);
    const char* labels[2][2] = {{"rmdSourceRegistry", "rmdSourceRegistryShort"},
                                {"rmdSourceCustom", "rmdSourceCustomShort"}};
    for (int i = 0; i < 2; ++i) {
        // The second index picks the short caption on narrow windows. The button's index doubles
        // as its id in the group and as the page index in the stack: 0 is the catalogue, 1 the
        // custom form. The order in which the pages are added below has to match.
        auto* b = labelled(new QPushButton(this), labels[i][_narrow ? 1 : 0]);
        b->setObjectName(i == 0 ? QStringLiteral("sourceRegistry") : QStringLiteral("sourceCustom"));
        b->setCheckable(true);
        // The active source filled, the other outlined (the host's theme draws the variant).
        b->setProperty("variant", QStringLiteral("segment"));
        b->setAutoDefault(false);
        b->setChecked(i == 0);
        _sources->addButton(b, i);
        segments->addWidget(b, 1);
    }
    // idClicked reports clicks by the person, not setChecked calls, so setCustom can check a
    // button itself without being called again.
    connect(_sources, &QButtonGroup::idClicked, this, [this](int id) { setCustom(id == 1); });
    root->addLayout(segments);

    _stack = new QStackedWidget(this);
    _stack->addWidget(buildCatalog());
    _stack->addWidget(buildCustom());
    root->addWidget(_stack, 1);
    setMinimumSize(420, 480);
    // The error and the test's result are composed again in the new language.
    relabelOnLanguageChange(this, [this] { refreshState(); });
}

QWidget* RemoteMcpDialog::buildCatalog() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("catalogPage"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    auto* searchRow = new QHBoxLayout;
    _search = new QLineEdit(page);
    _search->setObjectName(QStringLiteral("catalogSearch"));
    placeheld(_search, "rmdSearchHint", true);
    _search->addAction(PickerHost::iconOrNone(PickerIcon::search, palette().color(QPalette::PlaceholderText), 16),
                       QLineEdit::LeadingPosition);
    // Shared by the Enter key, the search button and the retry button. A retry is therefore a
    // whole new search from the first page with the text now in the field.
    auto runSearch = [this] {
        [](QPointer<RemoteMcpDialog> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto searching = self->_runSearch();
            co_await std::move(searching);
        }(this);
    };
    connect(_search, &QLineEdit::returnPressed, this, runSearch);
    searchRow->addWidget(_search, 1);
    auto* go = new QToolButton(page);
    go->setObjectName(QStringLiteral("catalogSearchGo"));
    go->setIcon(PickerHost::iconOrNone(PickerIcon::arrowUp, palette().color(QPalette::ButtonText), 16));
    tooltipped(go, "rmdSearchHint", true);
    connect(go, &QToolButton::clicked, this, runSearch);
    searchRow->addWidget(go);
    col->addLayout(searchRow);

    const QString host = QUrl(mcp_core::mcpRegistryBase()).host();
    _banner = labelled(new QLabel(page), [host] { return t("rmdBanner").replace(QStringLiteral("{host}"), host); });
    _banner->setObjectName(QStringLiteral("catalogBanner"));
    _banner->setWordWrap(true);
    // The text colour is set together with the light background; with only the background fixed, a
    // dark theme's light text would be hard to read on it.
    _banner->setStyleSheet(
        QStringLiteral("background: #fff8e1; color: #5d4037; border: 1px solid #ffca28;"
                       "border-radius: 6px; padding: 6px;"));
    col->addWidget(_banner);
    _progress = new QProgressBar(page);
    _progress->setObjectName(QStringLiteral("catalogProgress"));
    // An empty range turns the bar into a moving busy indicator, which fits since the length of a
    // request is not known.
    _progress->setRange(0, 0);
    _progress->setMaximumHeight(4);
    _progress->setTextVisible(false);
    col->addWidget(_progress);
    _errorLabel = new QLabel(page);
    _errorLabel->setObjectName(QStringLiteral("catalogError"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    col->addWidget(_errorLabel);
    _retry = new QPushButton(PickerHost::iconOrNone(PickerIcon::refresh, palette().color(QPalette::ButtonText), 16),
                             QString(), page);
    labelled(_retry, "retryConnection");
    _retry->setObjectName(QStringLiteral("catalogRetry"));
    _retry->setAutoDefault(false);
    connect(_retry, &QPushButton::clicked, this, runSearch);
    col->addWidget(_retry, 0, Qt::AlignLeft);

    _listScroll = new QScrollArea(page);
    _listScroll->setObjectName(QStringLiteral("catalogList"));
    _listScroll->setWidgetResizable(true);
    _listScroll->setFrameShape(QFrame::NoFrame);
    auto* host2 = new QWidget;
    _listColumn = new QVBoxLayout(host2);
    _listColumn->addStretch(1);
    _listScroll->setWidget(host2);
    connect(_listScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // A scroll of the user's own asks a failed page again.
        if (value >= _listScroll->verticalScrollBar()->maximum() - 40) {
            _loadMoreFailed = false;
            maybeLoadMore();
        }
    });
    col->addWidget(_listScroll, 1);
    _noServers = labelled(greyLabel(QString(), page), "rmdNoServers");
    _noServers->setObjectName(QStringLiteral("catalogEmpty"));
    _noServers->setAlignment(Qt::AlignCenter);
    col->addWidget(_noServers, 1);

    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    _useSelected = new QPushButton(PickerHost::iconOrNone(PickerIcon::check, palette().color(QPalette::ButtonText), 16),
                                   QString(), page);
    labelled(_useSelected, "rmdUseSelected");
    _useSelected->setObjectName(QStringLiteral("useSelectedButton"));
    _useSelected->setAutoDefault(false);
    connect(_useSelected, &QPushButton::clicked, this, [this] { _saveSelectedCatalogServers(); });
    col->addWidget(_useSelected);
    return page;
}

QWidget* RemoteMcpDialog::buildCustom() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("customPage"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    auto* title = labelled(new QLabel(page), "rmdCustomTitle");
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    col->addWidget(title);
    col->addWidget(labelled(greyLabel(QString(), page), "rmdCustomInfo"));
    _nameEdit = formField(col, "rmdServerName", tableText("rmdServerNameHint"), QStringLiteral("customName"), page);
    _urlEdit = formField(col, "rmdBaseUrl", QStringLiteral("http://localhost:3000"), QStringLiteral("customUrl"), page);
    _urlEdit->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    _endpointEdit = formField(col, "rmdEndpointPath", QStringLiteral("/mcp"), QStringLiteral("customEndpoint"), page);
    // The field is filled in, not just hinted, because the connection test passes on exactly what
    // stands here. Registering also accepts an emptied field and falls back to the same value.
    _endpointEdit->setText(QStringLiteral("/mcp"));
    _tokenEdit = formField(col, "rmdToken", tableText("rmdTokenHint"), QStringLiteral("customToken"), page);
    _tokenEdit->setEchoMode(QLineEdit::Password);
    _passwordEdit = formField(col, "rmdPassword", tableText("rmdPasswordHint"), QStringLiteral("customPassword"), page);
    _passwordEdit->setEchoMode(QLineEdit::Password);

    _result = new QPlainTextEdit(page);
    _result->setObjectName(QStringLiteral("testResult"));
    _result->setReadOnly(true);
    _result->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _result->setMaximumHeight(160);
    col->addWidget(_result);

    auto* buttons = new QHBoxLayout;
    _testButton = new QPushButton(PickerHost::iconOrNone(PickerIcon::bolt, palette().color(QPalette::ButtonText), 16),
                                  QString(), page);
    labelled(_testButton, "rmdTest");
    _testButton->setObjectName(QStringLiteral("testButton"));
    _testButton->setAutoDefault(false);
    buttons->addWidget(_testButton);
    _testCancel = labelled(new QPushButton(page), "cancel");
    _testCancel->setObjectName(QStringLiteral("testCancel"));
    _testCancel->setAutoDefault(false);
    buttons->addWidget(_testCancel);
    buttons->addStretch(1);
    _register = labelled(new QPushButton(page), "rmdRegister");
    _register->setObjectName(QStringLiteral("registerButton"));
    _register->setAutoDefault(false);
    // In a QDialog the default button answers Enter, and an auto-default button takes over that
    // role when it has the focus. The other buttons made here switch auto-default off so that
    // Register keeps it.
    _register->setDefault(true);
    buttons->addWidget(_register);
    col->addLayout(buttons);
    col->addStretch(1);
    scroll->setWidget(page);

    _testAction = new AsyncAction(this);
    _testAction->disableWhileBusy(_testButton);
    _testAction->setCancelButton(_testCancel);
    connect(_testAction, &AsyncAction::busyChanged, this, [this](bool busy) {
        _testButton->setIcon(PickerHost::iconOrNone(busy ? PickerIcon::hourglass : PickerIcon::bolt,
                                                    palette().color(QPalette::ButtonText), 16));
    });
    // A cancelled test ends here. The test's coroutine returns without a word once it sees the
    // cancellation, so testEnded has to be emitted from this handler for listeners to learn of it.
    connect(_testAction, &AsyncAction::cancelled, this, [this] {
        refreshState();
        Q_EMIT testEnded();
    });
    connect(_testButton, &QPushButton::clicked, this, [this] {
        // The four arguments are all strings, so a mix-up in their order would still compile. It
        // is token, password, endpoint, address, which is not the order of the fields on screen.
        _testConnection(_tokenEdit->text().trimmed(), _passwordEdit->text().trimmed(), _endpointEdit->text().trimmed(),
                        _urlEdit->text().trimmed());
    });
    connect(_register, &QPushButton::clicked, this, [this] { _addCustomServer(); });
    return scroll;
}

// The flag is set before the search is started because _runSearch reads it and returns at once for
// the custom form. Going back to the catalogue thus fetches the list anew, while a test result
// shown earlier is dropped in either direction. Checking the button matters when the call does not
// come from a click.
void RemoteMcpDialog::setCustom(bool custom) {
    _custom = custom;
    if (QAbstractButton* b = _sources->button(custom ? 1 : 0)) b->setChecked(true);
    _testMessage.reset();
    _stack->setCurrentIndex(custom ? 1 : 0);
    refreshState();
    [](QPointer<RemoteMcpDialog> self) -> QCoro::Task<void> {
        if (!self) co_return;
        auto searching = self->_runSearch();
        co_await std::move(searching);
    }(this);
}

// Derives what is visible on both pages from the state fields, so code that changes one of them
// calls this afterwards instead of touching the widgets. "No servers" shows only when there are no
// entries, nothing is loading and no error stands. During a search the list area stays visible
// though it is empty.
void RemoteMcpDialog::refreshState() {
    _progress->setVisible(_loading);
    _errorLabel->setVisible(_error.has_value());
    _errorLabel->setText(catalogError().value_or(QString()));
    _retry->setVisible(_error.has_value());
    const bool showList = !_entries.empty() || _loading;
    _listScroll->setVisible(showList);
    _noServers->setVisible(!showList && !_error);
    _result->setVisible(_testMessage.has_value());
    _result->setPlainText(testMessage().value_or(QString()));
    const char* tint = _testSucceeded ? "background: #e8f5e9; border: 1px solid #43a047;"
                                      : "background: #ffebee; border: 1px solid #e53935;";
    _result->setStyleSheet(QLatin1String(tint));
}

// ---- catalogue ---------------------------------------------------------------------------

QCoro::Task<RemoteMcpDialog::CatalogPage> RemoteMcpDialog::_fetchPulseMcpPage(std::optional<QString> cursor,
                                                                              QString search,
                                                                              mcp_core::CancelToken cancel) {
    // A missing cursor is passed as an empty string, which stands for the first page here. Cursor
    // and search text go into the same address, so a further page has to repeat the search it
    // belongs to.
    const QUrl url = mcp_core::mcpRegistryUrl(mcp_core::mcpRegistryBase(), QStringLiteral("/v0/servers"), kPageSize,
                                              search, cursor.value_or(QString()));
    auto request = mcp_core::HttpRequest::get(url);
    request.withHeader("Accept", "application/json").withHeader("User-Agent", userAgent().toUtf8());
    request.timeout = std::chrono::seconds(30);
    mcp_core::HttpClient http;
    auto sending = http.send(std::move(request), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    // A status outside the success range becomes an exception, so both callers handle it in the
    // same catch as a failed connection or a body that is not JSON.
    if (!response.isSuccess()) throw std::runtime_error("Registry returned HTTP " + std::to_string(response.status));
    const Json body = response.json();
    CatalogPage page;
    // Writes straight into the dialog's maps, which gather over pages and searches, while the
    // entries travel back in the page. A caller that discards the page therefore leaves the texts
    // in the maps.
    page.servers = _parsePulseMcpResponse(body, _maps);
    // A body that is a bare list has no place for metadata, so it counts as the last page. An
    // absent or null cursor gives the same result; a numeric one is turned into text by textAt.
    if (body.is_object())
        if (const Json* metadata = js::find(body, "metadata"); metadata && metadata->is_object())
            page.nextCursor = textAt(*metadata, "nextCursor");
    co_return page;
}

// Replaces the list with the first page for the current search text. It clears the old entries and
// shows the busy state before the first wait, so stale rows are gone while the request runs.
QCoro::Task<void> RemoteMcpDialog::_runSearch() {
    if (_custom) co_return;
    const QPointer<RemoteMcpDialog> self(this);
    // A new search supersedes the one in flight and any further page.
    if (_searchToken) _searchToken->cancel();
    if (_moreToken) _moreToken->cancel();
    mcp_core::CancelToken token;
    _searchToken = token;
    // Marks this run. If search 1 is waiting when search 2 starts, the counter goes to 2, and
    // search 1 finds on waking that its own 1 no longer matches.
    const int generation = ++_searchGeneration;
    _loading = true;
    _loadingMore = false;
    _loadMoreFailed = false;
    _error.reset();
    _entries.clear();
    _cursor.reset();
    rebuildList();
    refreshState();
    std::optional<CatalogPage> page;
    QString failure;
    try {
        auto fetching = _fetchPulseMcpPage(std::nullopt, _search->text().trimmed(), token);
        page = co_await std::move(fetching);
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    // The pointer has to be tested first, since a destroyed dialog has no generation to compare. A
    // superseded search leaves without clearing _loading or emitting searchEnded, because both now
    // belong to the newer one.
    if (!self || generation != self->_searchGeneration) co_return;
    if (page) {
        _entries = std::move(page->servers);
        _cursor = page->nextCursor;
        // Configs are remembered by address across searches, so a server ticked in one search can
        // still be saved after another search has replaced the rows. An address already known
        // keeps its first config.
        for (const auto& entry : _entries)
            if (!_byUrl.count(entry.url())) _byUrl.insert_or_assign(entry.url(), entry);
    } else {
        // The message is kept as a function, not as finished text, so that a language change
        // composes it again. Only the raw failure text is captured.
        _error = ShownText([failure] { return t("rmdFetchFailed") + PickerHost::errorShown(failure); });
    }
    _loading = false;
    _searchToken.reset();
    rebuildList();
    refreshState();
    Q_EMIT searchEnded();
    // After the layout has settled: a list that fits asks for the next page.
    QTimer::singleShot(0, this, [this] { maybeLoadMore(); });
}

// Decides whether the next page is due. It may be called freely, as after each load and on
// scrolling: without a progress row there is no further page, and a load under way or an earlier
// failure also ends it here.
void RemoteMcpDialog::maybeLoadMore() {
    if (!_moreRow || _loadMoreFailed || _loading || _loadingMore) return;
    // Only when the progress row is in sight: the list fits, or it was scrolled to its end.
    QScrollBar* bar = _listScroll->verticalScrollBar();
    // A maximum of 0 means the list fits without scrolling, so the progress row is visible and
    // loading goes on. Together with the timer after each load this fills the view page by page
    // until the list overflows or the cursor runs out.
    if (bar->maximum() > 0 && bar->value() < bar->maximum() - 40) return;
    [](QPointer<RemoteMcpDialog> self) -> QCoro::Task<void> {
        if (!self) co_return;
        auto loading = self->_loadMore();
        co_await std::move(loading);
    }(this);
}

QCoro::Task<void> RemoteMcpDialog::_loadMore() {
    if (_loading || _loadingMore || !_cursor || _cursor->isEmpty()) co_return;
    const QPointer<RemoteMcpDialog> self(this);
    mcp_core::CancelToken token;
    _moreToken = token;
    // Takes the current generation without raising it: a further page belongs to the search that
    // is showing, and only a new search makes it obsolete.
    const int generation = _searchGeneration;
    _loadingMore = true;
    std::optional<CatalogPage> page;
    QString failure;
    try {
        auto fetching = _fetchPulseMcpPage(_cursor, _search->text().trimmed(), token);
        page = co_await std::move(fetching);
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    // When a new search has started, it has already reset _loadingMore and the cursor, so this
    // late page must change neither.
    if (!self || generation != self->_searchGeneration) co_return;
    _loadingMore = false;
    _moreToken.reset();
    if (page) {
        for (auto& entry : page->servers) {
            // The config is copied into _byUrl before the entry is moved into the list; the other
            // way round the map would read a moved-from object.
            if (!_byUrl.count(entry.url())) _byUrl.insert_or_assign(entry.url(), entry);
            _entries.push_back(std::move(entry));
        }
        _cursor = page->nextCursor;
        rebuildList();
    } else {
        // Stops the timer below from asking for the failing page again in an endless loop. The
        // cursor and the rows stay, so scrolling to the end can retry the same page.
        _loadMoreFailed = true;
        if (PickerHost::isInstalled())
            PickerHost::current().showSnack(window(), t("rmdLoadMoreFailed") + PickerHost::errorShown(failure),
                                            SnackTone::error, 4);
    }
    refreshState();
    Q_EMIT loadMoreEnded();
    // After the layout has settled: a list that still fits asks for the next page.
    QTimer::singleShot(0, this, [this] { maybeLoadMore(); });
}

// Keeps _selected free of duplicates and brings the boxes in line with it. Setting another box
// fires its toggled signal and re-enters this method, which ends quickly: the selection is already
// up to date, and boxes that show the wanted state are left alone.
void RemoteMcpDialog::setSelected(const QString& url, bool on) {
    if (on && !_selected.contains(url)) _selected << url;
    if (!on) _selected.removeAll(url);
    // Rows of the same server on two pages share one box state.
    for (auto* box : _listScroll->widget()->findChildren<QCheckBox*>(QStringLiteral("catalogCheck")))
        if (box->property("serverUrl").toString() == url && box->isChecked() != on) box->setChecked(on);
}

QWidget* RemoteMcpDialog::catalogRow(const McpServerConfig& entry, QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("catalogRow"));
    row->setFrameShape(QFrame::StyledPanel);
    row->setProperty("serverUrl", entry.url());
    auto* line = new QHBoxLayout(row);
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("catalogCheck"));
    box->setProperty("serverUrl", entry.url());
    // Set before the signal is connected, so building a row does not count as a change by the
    // person.
    box->setChecked(_selected.contains(entry.url()));
    box->setAccessibleName(entry.name());
    // The handlers outlive this call, while `entry` refers to an element of _entries that the next
    // search discards. The address is therefore copied.
    const QString url = entry.url();
    connect(box, &QCheckBox::toggled, this, [this, url](bool on) { setSelected(url, on); });
    line->addWidget(box, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(entry.name(), row);
    // Names and descriptions come from the registry, so they are shown literally and any markup in
    // them stays visible as text.
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("catalogName"));
    QFont nf = name->font();
    nf.setBold(true);
    name->setFont(nf);
    name->setBuddy(box);
    texts->addWidget(name);
    if (const auto d = _maps.descriptions.constFind(url); d != _maps.descriptions.cend()) {
        auto* description = new QLabel(*d, row);
        description->setTextFormat(Qt::PlainText);
        description->setObjectName(QStringLiteral("catalogDescription"));
        description->setWordWrap(true);
        // Leaves room for three lines of text plus two pixels, so a long description cannot push
        // the other rows out of view.
        description->setMaximumHeight(description->fontMetrics().lineSpacing() * 3 + 2);
        texts->addWidget(description);
    }
    auto* address = greyLabel(url, row);
    address->setObjectName(QStringLiteral("catalogUrl"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    address->setFont(mono);
    texts->addWidget(address);
    const bool online = _maps.statuses.value(url, true);
    auto* status =
        labelled(new QLabel(row), [online] { return t("rmdCatalogStatus") + (online ? t("online") : t("offline")); });
    status->setObjectName(QStringLiteral("catalogStatus"));
    texts->addWidget(status);
    line->addLayout(texts, 1);
    if (const auto h = _maps.homepages.constFind(url); h != _maps.homepages.cend()) {
        // Only a text that homepageLink accepts gets a button; the parsed address is copied for
        // the click handler because the map may change before the click.
        if (const std::optional<QUrl> link = homepageLink(*h)) {
            auto* open = new QToolButton(row);
            open->setObjectName(QStringLiteral("catalogHomepage"));
            open->setIcon(PickerHost::iconOrNone(PickerIcon::link, palette().color(QPalette::ButtonText), 16));
            tooltipped(open, "rmdOpenHomepage", true);
            const QUrl target = *link;
            connect(open, &QToolButton::clicked, this, [this, target] {
                if (!PickerHost::isInstalled()) return;
                // The address is a parameter, and so lives in the coroutine frame while the
                // opening is awaited, even if a rebuild deletes the row and its button in the
                // meantime.
                [](QPointer<RemoteMcpDialog> self, QUrl u) -> QCoro::Task<void> {
                    if (!self) co_return;
                    try {
                        auto opening = PickerHost::current().openUrl(self, u);
                        co_await std::move(opening);
                    } catch (...) {
                        // a failure to open is ignored
                    }
                }(this, target);
            });
            line->addWidget(open, 0, Qt::AlignTop);
        } else {
            // Not a web address: shown, never opened.
            auto* plain = greyLabel(*h, row);
            plain->setObjectName(QStringLiteral("catalogHomepageText"));
            texts->addWidget(plain);
        }
    }
    auto* dot = new QLabel(QStringLiteral("●"), row);
    dot->setObjectName(QStringLiteral("catalogDot"));
    dot->setStyleSheet(online ? QStringLiteral("color: #43a047;") : QStringLiteral("color: #e53935;"));
    line->addWidget(dot, 0, Qt::AlignTop);
    return row;
}

// Throws away the rows and builds new ones from _entries. Ticks survive because they are kept in
// _selected and read back by catalogRow.
void RemoteMcpDialog::rebuildList() {
    QWidget* host = _listScroll->widget();
    // takeAt hands over the layout item, and deleting the item does not delete its widget, so both
    // are deleted. The closing stretch has no widget, and deleting null does nothing.
    while (_listColumn->count() > 0) {
        QLayoutItem* item = _listColumn->takeAt(0);
        // Gone at once: no stale row answers a lookup by its address.
        delete item->widget();
        delete item;
    }
    // The old progress row was deleted in the loop above. Resetting the pointer keeps
    // maybeLoadMore from taking it for a row that still exists; it is set again only if a cursor
    // remains.
    _moreRow = nullptr;
    // Used as a marker for "no row widget linked yet" until the first one is found. New widgets
    // join the end of the tab chain, so they are linked one by one after the retry button and the
    // chain is then closed with the save button. For two rows with one box each the order is
    // retry, box 1, box 2, save.
    QWidget* previous = _useSelected;
    QWidget* first = nullptr;
    for (const auto& entry : _entries) {
        QWidget* row = catalogRow(entry, host);
        _listColumn->addWidget(row);
        QWidget* box = row->findChild<QCheckBox*>(QStringLiteral("catalogCheck"));
        if (!first) first = box;
        for (QWidget* w : row->findChildren<QWidget*>())
            if (w->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous == _useSelected ? _retry : previous, w);
                previous = w;
            }
    }
    if (previous != _useSelected) QWidget::setTabOrder(previous, _useSelected);
    if (_cursor && !_cursor->isEmpty()) {
        auto* more = new QProgressBar(host);
        more->setObjectName(QStringLiteral("catalogMoreRow"));
        more->setRange(0, 0);
        more->setMaximumHeight(4);
        more->setTextVisible(false);
        _listColumn->addWidget(more);
        _moreRow = more;
    }
    // Takes up the spare height below the rows, so a short list stays at the top.
    _listColumn->addStretch(1);
}

// Compares the selection with what the controller holds now. With A and B configured and B and C
// selected, C is added, A is removed and B is left untouched. Additions are matched by address,
// while removals are passed on by id, since the two may differ for servers that did not come from
// the catalogue.
void RemoteMcpDialog::_saveSelectedCatalogServers() {
    const auto servers = _controller.servers();
    QSet<QString> known;
    for (const auto& s : servers) known.insert(s.url());
    std::vector<McpServerConfig> added;
    for (const QString& url : _selected) {
        if (known.contains(url)) continue;
        const auto it = _byUrl.find(url);
        // An address without a known config cannot be added, so it is passed over.
        if (it == _byUrl.end()) continue;
        added.push_back(it->second);
        known.insert(url);
    }
    std::vector<QString> removed;
    for (const auto& s : servers)
        if (!_selected.contains(s.url())) removed.push_back(s.id());
    applyCatalogChanges(std::move(added), std::move(removed));
}

// The lists are taken by value because the coroutine still reads them after its first wait, when
// the caller has long returned. A call made while another store is running does nothing.
QCoro::Task<void> RemoteMcpDialog::applyCatalogChanges(std::vector<McpServerConfig> added,
                                                       std::vector<QString> removed) {
    if (_storing) co_return;
    const QPointer<RemoteMcpDialog> self(this);
    PlaygroundController* controller = &_controller;
    setStoring(true);
    // One after the other, each stored before the next starts: the first that
    // cannot be stored ends the apply, and the dialog stays open with the
    // selection, so a second Apply takes up what is still missing.
    std::optional<QString> failure;
    for (const auto& entry : added) {
        // The callback works with a plain controller pointer and its own copy of the entry, so it
        // does not reach through the dialog, which may be closed while the store is pending.
        auto storing = storeOf([controller, entry](PlaygroundController::ServerStored stored) {
            return controller->addServer(entry, std::move(stored));
        });
        failure = co_await std::move(storing);
        // If the dialog has gone, the steps not yet started are dropped; what has been stored
        // stays stored.
        if (!self) co_return;
        if (failure) break;
    }
    for (const QString& id : removed) {
        // A failed addition also ends up here and skips the removals, so nothing is removed after
        // a step that did not succeed.
        if (failure) break;
        auto storing = storeOf([controller, id](PlaygroundController::ServerStored stored) {
            return controller->removeServer(id, std::move(stored));
        });
        failure = co_await std::move(storing);
        if (!self) co_return;
    }
    // Reached on success and on failure alike, so the buttons come back before the outcome is
    // reported and a second attempt is possible.
    setStoring(false);
    Q_EMIT storeEnded(!failure);
    if (failure) {
        showServerStoreFailed(this, *failure);
        co_return;
    }
    if (PickerHost::isInstalled()) {
        PickerHost::current().showSnack(window(), t("rmdUpdated"), SnackTone::success, 4);
        PickerHost::current().answer(this, QVariant());
    }
}

// Saving the selection and registering a custom server share this flag, so both buttons are
// switched together and the two never store at the same time from this dialog.
void RemoteMcpDialog::setStoring(bool storing) {
    _storing = storing;
    _useSelected->setEnabled(!storing);
    _register->setEnabled(!storing);
}

// ---- custom server -----------------------------------------------------------------------

void RemoteMcpDialog::_testConnection(QString token, QString password, QString endpoint, QString url) {
    // The old result is cleared before the run starts, so a cancelled test leaves no result behind
    // instead of an outdated one.
    _testMessage.reset();
    refreshState();
    _testAction->run([token, password, endpoint, url](QPointer<QWidget> owner,
                                                      mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // The captured values are copied into this local before the first wait, and nothing after
        // the wait reads the captures again.
        McpConnectionTarget target;
        target.url = url;
        target.endpoint = endpoint;
        target.bearerToken = token;
        target.apiPassword = password;
        std::optional<std::vector<mcp_core::MCPTool>> tools;
        QString failure;
        try {
            auto testing = testMcpConnection(target, McpConnectionLimits::customServer(), cancel);
            tools = co_await std::move(testing);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        auto* self = qobject_cast<RemoteMcpDialog*>(owner.data());
        // The result is dropped if the dialog was closed or the test cancelled meanwhile. The
        // failure text of a cancelled test is not shown either.
        if (!self || cancel.isCancelled()) co_return;
        // `tools` has a value whenever the test went through, even when the server offers no
        // tools; that counts as success with a count of 0.
        if (tools) {
            QStringList names;
            for (const auto& tool : *tools) names << tool.name();
            self->_testSucceeded = true;
            self->_testMessage = ShownText([names] { return successMessage(names); });
        } else {
            self->_testSucceeded = false;
            self->_testMessage = ShownText([failure] { return t("rmdTestFailed") + PickerHost::errorShown(failure); });
        }
        self->refreshState();
        Q_EMIT self->testEnded();
    });
}

// Builds a config from the form and passes it on for storing. No successful test is needed first.
// Name and address are required; spaces around any field are cut off, so a name made of spaces
// counts as empty.
void RemoteMcpDialog::_addCustomServer() {
    const QString name = _nameEdit->text().trimmed();
    const QString url = _urlEdit->text().trimmed();
    const QString endpoint = _endpointEdit->text().trimmed();
    const QString token = _tokenEdit->text().trimmed();
    const QString password = _passwordEdit->text().trimmed();
    if (name.isEmpty() || url.isEmpty()) {
        if (PickerHost::isInstalled())
            PickerHost::current().showSnack(window(), t("rmdNameUrlRequired"), SnackTone::warning, 4);
        return;
    }
    McpServerConfig::Fields f;
    // The address serves as the id, as it does for catalogue entries.
    f.id = url;
    f.url = url;
    f.name = name;
    f.mcpEndpoint = endpoint.isEmpty() ? QStringLiteral("/mcp") : endpoint;
    // The secrets are set only when something was typed, which keeps "none given" apart from an
    // empty string.
    if (!token.isEmpty()) f.apiKey = token;
    if (!password.isEmpty()) f.apiPassword = password;
    f.enabled = true;
    f.isLocal = false;
    f.isInstalled = false;
    registerCustom(McpServerConfig(f));
}

// Stores one server under the same flag that applyCatalogChanges uses. The config is a by-value
// parameter because its name is still needed for the message after the wait.
QCoro::Task<void> RemoteMcpDialog::registerCustom(McpServerConfig server) {
    if (_storing) co_return;
    const QPointer<RemoteMcpDialog> self(this);
    PlaygroundController* controller = &_controller;
    setStoring(true);
    auto storing = storeOf([controller, server](PlaygroundController::ServerStored stored) {
        return controller->addServer(server, std::move(stored));
    });
    const std::optional<QString> failure = co_await std::move(storing);
    if (!self) co_return;
    setStoring(false);
    Q_EMIT storeEnded(!failure);
    if (failure) {
        // The form keeps what was typed.
        showServerStoreFailed(this, *failure);
        co_return;
    }
    // A test may still be running when Register is pressed. It is cancelled only once the server
    // is stored, so after a failed store the test goes on and the form remains usable.
    if (_testAction->isBusy()) _testAction->cancel();
    if (PickerHost::isInstalled()) {
        PickerHost::current().showSnack(window(), t("rmdRegistered").replace(QStringLiteral("{name}"), server.name()),
                                        SnackTone::success, 4);
        PickerHost::current().answer(this, QVariant());
    }
}

} // namespace mcp_ui_core
