/*
 * Asks an MCP server which tools, prompts and resources it offers, shows them in a dialog and
 * returns the configuration with the lists filled in. discover() fetches the three kinds one after
 * another through fetchItems() and parseItems(), and turns to the specification URL only when all
 * three came back empty. The dialog runs this in its AsyncAction; run() keeps the outcome in
 * _loading, _failed, _failure and _result, and showState() draws the page and buttons from those
 * four. Apply hands the new configuration to ask() as JSON text. Cancelling or destroying the
 * dialog cancels the request in flight.
 */
#include "norbrel/screens/external_tools/mcp_discovery_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/text_utils.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace norbrel {

using mcp_core::Json;
using namespace Qt::Literals::StringLiterals;
using norbrel_api::McpToolConfig;

namespace {

// One colour per kind: tools, prompts, resources. showState() passes it to section() for the
// heading and chips, and a clicked chip passes it on to showItem().
const QColor kBlue(0xFF1E88E5);
const QColor kOrange(0xFFFB8C00);
const QColor kTeal(0xFF00897B);

// One value for the whole process, behind a function so that it is initialised on first use. run()
// reads it at each start, so a change by setTimeout() applies from the next run or retry, not to
// one under way.
std::chrono::milliseconds& dialogTimeout() {
    static std::chrono::milliseconds value = McpDiscovery::kTimeout;
    return value;
}

// For response bodies in the log: cut to a bounded length and passed through the key redaction, as
// a server may echo what it was sent.
QString shorten(const QByteArray& body) {
    return ExternalToolsSettingsService::redactApiKey(mcp_core::truncate(QString::fromUtf8(body)));
}

QString masked(const QString& url) { return ExternalToolsSettingsService::redactApiKey(url); }

// An absent key and an empty key are treated alike: no Authorization header goes out at all,
// rather than a "Bearer " with nothing after it.
mcp_core::HttpHeaders headersFor(const McpToolConfig& config) {
    mcp_core::HttpHeaders headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    const QString key = config.apiKey().value_or(QString());
    if (!key.isEmpty()) headers.emplace_back("Authorization", "Bearer " + key.toUtf8());
    return headers;
}

// Tries a JSON-RPC POST, then a plain GET, and answers with the first list that has entries.
// Failures inside the try are logged and become an empty list; only cancellation is passed on. The
// parameters are taken by value because they must live in the coroutine frame across the awaits;
// `key` is a bare pointer, so it must point to storage that outlives the call, as the literals in
// discover() do.
QCoro::Task<std::vector<McpItemDetail>> fetchItems(QString base, QString endpoint, QString method, const char* key,
                                                   mcp_core::HttpHeaders headers, mcp_core::CancelToken cancel,
                                                   std::chrono::milliseconds timeout) {
    const QUrl url(base + endpoint);
    // The scheme is checked apart because QUrl accepts a relative address such as "host/mcp" as
    // valid. This throw lies outside the try below, so it reaches discover(), which logs it and
    // goes on to the next method.
    if (!url.isValid() || url.scheme().isEmpty())
        throw std::runtime_error("Invalid URL: " + mcp_core::toStd(base + endpoint));
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    // A constant id is enough: each POST carries a single request, and the id in the answer is not
    // looked at.
    body["id"] = 1;
    body["method"] = mcp_core::toStd(method);
    body["params"] = Json::object();
    const QByteArray text = QByteArray::fromStdString(body.dump());
    log.info(u"[MCP HTTP] POST "_s + masked(url.toString()) + u"  method="_s + method);
    log.info(u"[MCP HTTP] Body: "_s + mcp_core::truncate(QString::fromUtf8(text)));
    mcp_core::HttpClient http;
    try {
        mcp_core::HttpRequest post;
        post.method = "POST";
        post.url = url;
        post.headers = headers;
        post.body = text;
        post.timeout = timeout;
        auto posting = http.send(std::move(post), cancel);
        const mcp_core::HttpResponse answer = co_await posting;
        log.info(u"[MCP HTTP] POST response: "_s + QString::number(answer.status) + u" body: "_s +
                 shorten(answer.body));
        // Exactly 200 counts, so a 202 or 204 goes on to the GET. So does a 200 whose list is
        // empty. A 200 whose body is not JSON makes parseItems() throw, which ends this method
        // without the GET.
        if (answer.status == 200) {
            std::vector<McpItemDetail> items = McpDiscovery::parseItems(answer.body, key);
            if (!items.empty()) co_return items;
        }
        // The method name becomes the path and the endpoint is left out: with endpoint "/mcp" the
        // POST went to base + "/mcp", while the GET for tools goes to base + "/tools/list".
        const QUrl fallback(base + u'/' + method);
        log.info(u"[MCP HTTP] GET fallback "_s + masked(fallback.toString()));
        mcp_core::HttpRequest get = mcp_core::HttpRequest::get(fallback);
        get.headers = headers;
        get.timeout = timeout;
        auto getting = http.send(std::move(get), cancel);
        const mcp_core::HttpResponse got = co_await getting;
        log.info(u"[MCP HTTP] GET response: "_s + QString::number(got.status) + u" body: "_s + shorten(got.body));
        if (got.status == 200) {
            std::vector<McpItemDetail> items = McpDiscovery::parseItems(got.body, key);
            if (!items.empty()) co_return items;
        }
    } catch (const std::exception& e) {
        // Cancellation also arrives here as an exception. Swallowing it would look like an empty
        // answer, and discover() would carry on with the next request.
        if (cancel.isCancelled()) throw;
        log.info(u"[MCP HTTP] "_s + masked(url.toString()) + u" method="_s + method + u" failed: "_s +
                 masked(mcp_core::errorText(e)));
    }
    co_return std::vector<McpItemDetail>{};
}

// Entries that are not objects are skipped, the order of the rest is kept: [{"name":"a"}, 5,
// {"name":"b"}] gives a and b.
std::vector<McpItemDetail> itemsOf(const Json& list) {
    std::vector<McpItemDetail> out;
    for (const Json& item : list)
        if (item.is_object()) out.push_back(McpItemDetail::fromJson(item));
    return out;
}

QStringList namesOf(const std::vector<McpItemDetail>& items) {
    QStringList names;
    for (const McpItemDetail& i : items) names << i.name;
    return names;
}

QString indented(const Json& json) { return mcp_core::json::dump(json, 2); }

QLabel* mono(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setStyleSheet(u"font-family: monospace; font-size: 12px; background: rgba(128,128,128,30); padding: 8px;"_s);
    return label;
}

} // namespace

// Tolerant by design of the reading: a missing name becomes "unnamed", and a name or description
// that is no string is kept as its JSON text, so a name of 7 reads "7". A schema or return type
// that is not an object is dropped from its field but can still be seen in `raw`, which holds the
// entire entry.
McpItemDetail McpItemDetail::fromJson(const Json& json) {
    McpItemDetail item;
    const auto textOf = [](const Json& v) {
        return v.is_string() ? mcp_core::toQ(v.get<std::string>()) : mcp_core::toQ(v.dump());
    };
    const Json* name = mcp_core::json::find(json, "name");
    item.name = name ? textOf(*name) : u"unnamed"_s;
    if (const Json* d = mcp_core::json::find(json, "description")) item.description = textOf(*d);
    if (const Json* s = mcp_core::json::find(json, "inputSchema"); s && s->is_object()) item.inputSchema = *s;
    if (const Json* r = mcp_core::json::find(json, "returnType"); r && r->is_object()) item.returnType = *r;
    item.raw = json;
    return item;
}

// Accepts three shapes, for key "tools": {"result":{"tools":[...]}}, {"tools":[...]} and a bare
// [...], which may also stand directly under "result". Throws for a body that is no JSON and for a
// key whose value is not a list, null included; callers must catch.
std::vector<McpItemDetail> McpDiscovery::parseItems(const QByteArray& body, const char* key) {
    Json value = Json::parse(body.toStdString()); // throws for a body that is no JSON
    // The explicit copy is complete before the old value is released, which matters because the
    // result is a part of that old value.
    if (value.is_object() && value.contains("result")) value = Json(value["result"]);
    if (value.is_object() && value.contains(key)) {
        const Json& list = value[key];
        if (!list.is_array()) throw std::runtime_error(std::string(key) + " is not a list");
        return itemsOf(list);
    }
    if (value.is_array()) return itemsOf(value);
    // An object without the key, such as a JSON-RPC error answer, counts as no items rather than
    // as a failure.
    return {};
}

// Returns a changed copy; `config` itself stays as it was. All three name lists are set even when
// empty, so a kind that was not found this time is handed over as an empty list. The schemas
// follow the order of the tool names and carry only name, description and input schema; return
// type and raw JSON stay behind in the result.
McpToolConfig McpDiscovery::applied(const McpToolConfig& config, const McpDiscoveryResult& result) {
    McpToolConfig::Changes changes;
    changes.discoveredTools = namesOf(result.tools);
    changes.discoveredPrompts = namesOf(result.prompts);
    changes.discoveredResources = namesOf(result.resources);
    std::vector<Json> schemas;
    for (const McpItemDetail& t : result.tools) {
        Json item = Json::object();
        item["name"] = mcp_core::toStd(t.name);
        if (t.description) item["description"] = mcp_core::toStd(*t.description);
        if (t.inputSchema) item["inputSchema"] = *t.inputSchema;
        schemas.push_back(std::move(item));
    }
    changes.discoveredToolSchemas = std::move(schemas);
    return config.copyWith(changes);
}

// Runs the requests strictly in sequence. `timeout` bounds each request, not the whole: with a
// POST and a GET for three methods and one specification request, up to seven requests can each
// use it. Failures of single requests are logged and leave their list empty, so a server that
// knows only tools still yields them; a cancelled token makes the exception go through to the
// caller.
QCoro::Task<McpDiscoveryResult> McpDiscovery::discover(McpToolConfig config, mcp_core::CancelToken cancel,
                                                       std::chrono::milliseconds timeout) {
    // Every trailing slash goes, since the paths are appended as plain text: "host//" becomes
    // "host", and with "/mcp" gives "host/mcp".
    QString base = config.serverUrl();
    while (base.endsWith(u'/')) base.chop(1);
    const QString spec = config.specificationUrl().value_or(QString());
    log.info(u"[MCP Discovery] Starting discovery for: "_s + masked(base));
    log.info(u"[MCP Discovery] Server name: "_s + config.name().value_or(QString()));
    log.info(u"[MCP Discovery] Spec URL: "_s + masked(spec));
    // Only whether a key is set is logged, not the key.
    log.info(u"[MCP Discovery] API Key set: "_s +
             (config.apiKey().value_or(QString()).isEmpty() ? u"false"_s : u"true"_s));
    log.info(u"[MCP Discovery] Endpoint path: "_s + config.mcpEndpoint());
    const mcp_core::HttpHeaders headers = headersFor(config);
    McpDiscoveryResult result;
    // Method name, key of the list in the answer, and the list to fill. The pointers lead into
    // `result`, which must therefore be declared before this table and stay in place until the
    // last loop over it; the specification step below uses the same table.
    const std::tuple<const char*, const char*, std::vector<McpItemDetail>*> calls[] = {
        {"tools/list", "tools", &result.tools},
        {"prompts/list", "prompts", &result.prompts},
        {"resources/list", "resources", &result.resources}};
    for (const auto& [method, key, into] : calls) {
        try {
            auto fetching =
                fetchItems(base, config.mcpEndpoint(), QString::fromLatin1(method), key, headers, cancel, timeout);
            *into = co_await fetching;
        } catch (const std::exception& e) {
            if (cancel.isCancelled()) throw;
            log.info(u"[MCP Discovery] "_s + QString::fromLatin1(method) + u" failed: "_s +
                     masked(mcp_core::errorText(e)));
        }
    }
    // A single item of any kind is enough to skip the specification. When it is read, a failure is
    // only logged, and the result remains as far as it was filled.
    if (result.isEmpty() && !spec.isEmpty()) {
        try {
            log.info(u"[MCP HTTP] GET spec URL: "_s + masked(spec));
            mcp_core::HttpClient http;
            mcp_core::HttpRequest get = mcp_core::HttpRequest::get(QUrl(spec));
            get.headers = headers;
            get.timeout = timeout;
            auto getting = http.send(std::move(get), cancel);
            const mcp_core::HttpResponse got = co_await getting;
            log.info(u"[MCP HTTP] Spec response: "_s + QString::number(got.status) + u" body: "_s + shorten(got.body));
            if (got.status == 200) {
                const Json doc = Json::parse(got.body.toStdString());
                if (doc.is_object()) {
                    // The document may carry the lists themselves at its top level, under the same
                    // keys as the answers above.
                    for (const auto& [method, key, into] : calls)
                        if (const Json* list = mcp_core::json::find(doc, key); list && list->is_array())
                            *into = itemsOf(*list);
                    // For an OpenAPI style document each path stands in as a tool, unless a
                    // "tools" list already gave some: {"paths":{"/users":{...}}} gives one tool
                    // named "/users", without description or input schema.
                    if (const Json* paths = mcp_core::json::find(doc, "paths"); paths && result.tools.empty()) {
                        // Needed before items(), which also walks arrays and would then deliver
                        // the indexes "0", "1" as tool names.
                        if (!paths->is_object()) throw std::runtime_error("paths is not an object");
                        for (const auto& [path, value] : paths->items()) {
                            McpItemDetail item;
                            item.name = mcp_core::toQ(path);
                            item.raw = value.is_object() ? value : Json::object();
                            result.tools.push_back(std::move(item));
                        }
                    }
                }
            }
        } catch (const std::exception& e) {
            if (cancel.isCancelled()) throw;
            log.info(u"[MCP HTTP] Spec URL failed: "_s + masked(mcp_core::errorText(e)));
        }
    }
    log.info(u"[MCP Discovery] Result: "_s + QString::number(result.tools.size()) + u" tools, "_s +
             QString::number(result.prompts.size()) + u" prompts, "_s + QString::number(result.resources.size()) +
             u" resources"_s);
    if (!result.tools.empty()) log.info(u"[MCP Discovery] Tools: "_s + namesOf(result.tools).join(u", "_s));
    if (!result.prompts.empty()) log.info(u"[MCP Discovery] Prompts: "_s + namesOf(result.prompts).join(u", "_s));
    if (!result.resources.empty()) log.info(u"[MCP Discovery] Resources: "_s + namesOf(result.resources).join(u", "_s));
    if (result.isEmpty()) log.info(u"[MCP Discovery] Nothing discovered from "_s + masked(base));
    co_return result;
}

// --- McpDiscoveryDialog ---

void McpDiscoveryDialog::setTimeout(std::chrono::milliseconds timeout) { dialogTimeout() = timeout; }

McpDiscoveryDialog::McpDiscoveryDialog(McpToolConfig config, QWidget* parent)
    : AdaptiveDialogFrame(
          [] {
              DialogOptions o;
              // 480 is the fixed width of the stack below; the other 48 leaves room around it.
              o.maxWidth = 480 + 48;
              return o;
          }(),
          parent),
      _config(std::move(config)) {
    setObjectName(u"mcpDiscoveryDialog"_s);
    QVBoxLayout* b = body();
    auto* title = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::search, palette().color(QPalette::WindowText), 20).pixmap(20, 20));
    const QString name = _config.name().value_or(QString());
    auto* heading = new QLabel(this);
    heading->setObjectName(u"discoveryTitle"_s);
    heading->setStyleSheet(u"font-weight: 700;"_s);
    heading->setMaximumWidth(440);
    title->addWidget(icon);
    title->addWidget(heading, 1);
    b->addLayout(title);

    // The size is fixed so that the dialog does not jump when the pages change. The order in which
    // pages are added is binding, as showState() selects them by number: 0 loading, 1 error, 2
    // results.
    _stack = new QStackedWidget(this);
    _stack->setFixedSize(480, 400);
    auto* loading = new QWidget(_stack);
    auto* lc = new QVBoxLayout(loading);
    lc->addStretch(1);
    auto* bar = new QProgressBar(loading);
    // Equal minimum and maximum make Qt show a busy indicator without a percentage, since the
    // progress is unknown.
    bar->setRange(0, 0);
    lc->addWidget(bar);
    auto* connecting = new QLabel(loading);
    lc->addWidget(connecting, 0, Qt::AlignCenter);
    auto* sub = labelled(new QLabel(loading), &L::etDiscovering);
    mcp_ui_core::holdReadableTone(sub, QColor(0x808080), u"font-size: 11px;"_s);
    lc->addWidget(sub, 0, Qt::AlignCenter);
    lc->addStretch(1);
    _stack->addWidget(loading);
    _errorLabel = new QLabel(_stack);
    _errorLabel->setObjectName(u"discoveryError"_s);
    _errorLabel->setWordWrap(true);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setStyleSheet(u"color: #EF5350;"_s);
    _stack->addWidget(_errorLabel);
    auto* scroll = new QScrollArea(_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    _sections = new QVBoxLayout(page);
    scroll->setWidget(page);
    _stack->addWidget(scroll);
    b->addWidget(_stack);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = makeButton(QString(), this);
    labelled(cancel, &L::cancel);
    cancel->setObjectName(u"discoveryCancel"_s);
    _retry = makeButton(QString(), this);
    labelled(_retry, &L::etRetry);
    _retry->setObjectName(u"discoveryRetry"_s);
    _retry->setIcon(glyphIcon(Glyph::reload, palette().color(QPalette::ButtonText)));
    _apply = makeButton(QString(), this, u"primary"_s);
    labelled(_apply, &L::etApply);
    _apply->setObjectName(u"discoveryApply"_s);
    row->addWidget(cancel);
    row->addWidget(_retry);
    row->addWidget(_apply);
    b->addLayout(row);
    setCancelButton(cancel);
    // _action is created further down, which is fine as the lambda reads the member at the click.
    // done() without a value is what ask() later reads as no answer.
    connect(cancel, &QPushButton::clicked, this, [this] {
        _action->cancel();
        done();
    });
    connect(_retry, &QPushButton::clicked, this, &McpDiscoveryDialog::retry);
    connect(_apply, &QPushButton::clicked, this, [this] { done(mcp_core::json::dump(applied().toJson())); });
    _action = new AsyncAction(this);
    // These two texts contain the server's name or address, so they are composed here rather than
    // bound with labelled(). showState() is called as well because the error text and the section
    // headings are translated when they are drawn.
    relabelOnLanguageChange(this, [this, heading, connecting, name] {
        const L& t = L::of(this);
        heading->setText(t.etDiscoverTitle() + (name.isEmpty() ? _config.serverUrl() : name));
        connecting->setText(t.etConnectingTo().arg(ExternalToolsSettingsService::redactApiKey(_config.serverUrl())));
        showState();
    });
    // Discovery starts with construction. It has to come last: run() calls showState(), which uses
    // the stack, the sections layout and both buttons.
    retry();
}

// Stops a request that is still running. The coroutine may resume after this object is gone, which
// is why run() checks its QPointer after the await.
McpDiscoveryDialog::~McpDiscoveryDialog() { _action->cancel(); }

// Serves both the first run and the Retry button, which is hidden while loading. The lambda reads
// its capture only before the co_await, because the captures of a coroutine lambda live in the
// closure object and not in the coroutine frame.
void McpDiscoveryDialog::retry() {
    QPointer<McpDiscoveryDialog> self(this);
    _action->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->run(cancel);
        co_await running;
    });
}

// One pass from loading to either results or error. The state is reset first so that a retry does
// not show the previous failure.
QCoro::Task<void> McpDiscoveryDialog::run(mcp_core::CancelToken cancel) {
    QPointer<McpDiscoveryDialog> self(this);
    _loading = true;
    _failed = false;
    _failure.clear();
    showState();
    try {
        auto discovering = McpDiscovery::discover(_config, cancel, dialogTimeout());
        McpDiscoveryResult found = co_await discovering;
        // The dialog may have been destroyed during the await; no member may be touched before
        // this check, and the catch block needs the same one.
        if (!self) co_return;
        _result = std::move(found);
        // Finding nothing is a failure with an empty _failure, which errorText() words differently
        // from an exception's message. Either way Apply stays hidden, so an empty result cannot be
        // applied from the dialog.
        _failed = _result.isEmpty();
    } catch (const std::exception& e) {
        if (!self) co_return;
        _failed = true;
        _failure = ExternalToolsSettingsService::redactApiKey(mcp_core::messageOf(e));
    }
    _loading = false;
    showState();
    // Sent after success and failure alike, once the page already shows the outcome.
    Q_EMIT discovered();
}

QString McpDiscoveryDialog::errorText() const {
    if (!_failed) return {};
    const L& l = L::of(this);
    return _failure.isEmpty() ? l.etNothingDiscovered() : l.etDiscoveryFailed() + shownError(l, _failure);
}

// Draws everything from the state fields, so it can be called again at any time, as the language
// change does. Apply shows only with results, Retry only after a failure, neither while loading.
void McpDiscoveryDialog::showState() {
    const L& t = L::of(this);
    _apply->setVisible(!_loading && !_failed);
    _retry->setVisible(!_loading && _failed);
    // Apply is the default button only while it is visible; otherwise there is none.
    setDefaultButton(!_loading && !_failed ? _apply : nullptr);
    if (_loading) {
        _stack->setCurrentIndex(0);
        return;
    }
    if (_failed) {
        _errorLabel->setText(errorText());
        _stack->setCurrentIndex(1);
        return;
    }
    // Empties the layout before refilling, or each redraw would append the sections again.
    // Deleting an item does not delete its widget, so the widget is retired separately; the
    // closing stretch has no widget and is just deleted.
    while (QLayoutItem* item = _sections->takeAt(0)) {
        if (QWidget* w = item->widget()) retireWidget(w);
        delete item;
    }
    QWidget* parent = _sections->parentWidget();
    _sections->addWidget(section(t.etTools(), _result.tools, kBlue, parent));
    _sections->addWidget(section(t.etPrompts(), _result.prompts, kOrange, parent));
    _sections->addWidget(section(t.etResources(), _result.resources, kTeal, parent));
    _sections->addStretch(1);
    _stack->setCurrentIndex(2);
}

// Builds one kind's block: the heading with its count, then either a "none found" note or the
// chips. The parent must be the page that holds the sections layout.
QWidget* McpDiscoveryDialog::section(const QString& title, const std::vector<McpItemDetail>& items, const QColor& color,
                                     QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 8);
    auto* heading = new QLabel(title + u" ("_s + QString::number(items.size()) + u')', box);
    heading->setStyleSheet(u"font-weight: 700; color: %1;"_s.arg(color.name()));
    column->addWidget(heading);
    if (items.empty()) {
        auto* none = new QLabel(L::of(this).etNoneFound(), box);
        mcp_ui_core::holdReadableTone(none, QColor(0x808080), u"font-size: 11px;"_s);
        column->addWidget(none);
        return box;
    }
    auto* grid = new QGridLayout;
    int i = 0;
    for (const McpItemDetail& item : items) {
        auto* chip = new QPushButton(item.name, box);
        chip->setObjectName(u"chip_"_s + item.name);
        QColor tint = color;
        tint.setAlphaF(0.15);
        // HexArgb keeps the 15 % alpha in the style sheet text; the plain name() used for the
        // border has no alpha and gives the full colour.
        chip->setStyleSheet(
            u"QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; padding: 4px 10px; }"_s.arg(
                tint.name(QColor::HexArgb), color.name()));
        // The item is captured by value, so the chip does not depend on _result, which a later run
        // replaces.
        connect(chip, &QPushButton::clicked, this, [this, item, color] { showItem(item, color); });
        // Three chips to a row: the fifth item has i = 4 and lands in row 1, column 1.
        grid->addWidget(chip, i / 3, i % 3);
        ++i;
    }
    column->addLayout(grid);
    return box;
}

// Opens the details of one item in a dialog of its own on top of this one. Sections without
// content are left out, while the raw JSON is offered for each item, hidden until toggled.
void McpDiscoveryDialog::showItem(const McpItemDetail& item, const QColor& color) {
    const L& t = L::of(this);
    DialogOptions o;
    o.maxWidth = 560;
    o.maxHeight = 600;
    auto* detail = new AdaptiveDialogFrame(o);
    detail->setObjectName(u"itemDetailDialog"_s);
    QVBoxLayout* b = detail->body();
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(detail);
    icon->setPixmap(glyphIcon(Glyph::wrench, color, 18).pixmap(18, 18));
    auto* name = new QLabel(item.name, detail);
    name->setStyleSheet(u"font-weight: 700; color: %1;"_s.arg(color.name()));
    auto* close = new QToolButton(detail);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText)));
    close->setAccessibleName(t.etClose());
    head->addWidget(icon);
    head->addWidget(name, 1);
    head->addWidget(close);
    b->addLayout(head);
    auto* line = new QFrame(detail);
    line->setFrameShape(QFrame::HLine);
    b->addWidget(line);
    auto* scroll = new QScrollArea(detail);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* c = new QVBoxLayout(page);
    if (item.description && !item.description->isEmpty()) {
        c->addWidget(new QLabel(t.etDescriptionHeading(), page));
        auto* d = new QLabel(*item.description, page);
        d->setWordWrap(true);
        c->addWidget(d);
    }
    if (item.inputSchema) {
        c->addWidget(new QLabel(t.etParameters(), page));
        const Json* properties = mcp_core::json::find(*item.inputSchema, "properties");
        // The table needs a non-empty "properties" object; any other schema, such as
        // {"type":"object"}, is printed as JSON instead.
        if (properties && properties->is_object() && !properties->empty()) {
            QStringList required;
            if (const Json* r = mcp_core::json::find(*item.inputSchema, "required"); r && r->is_array())
                for (const Json& n : *r)
                    if (n.is_string()) required << mcp_core::toQ(n.get<std::string>());
            auto* table = new QGridLayout;
            table->setColumnStretch(0, 20);
            table->setColumnStretch(1, 12);
            table->setColumnStretch(2, 30);
            const QString heads[] = {t.etColumnName(), t.etColumnType(), t.etColumnDescription()};
            for (int col = 0; col < 3; ++col) {
                auto* h = new QLabel(heads[col], page);
                h->setStyleSheet(u"font-weight: 700;"_s);
                table->addWidget(h, 0, col);
            }
            int row = 1;
            for (const auto& [key, value] : properties->items()) {
                // The label is set to rich text, so the server's key is escaped; a key like "<b>"
                // would otherwise be taken as markup.
                QString nameText =
                    u"<span style='font-family: monospace'>%1</span>"_s.arg(mcp_core::toQ(key).toHtmlEscaped());
                // Marks the names listed in "required": with properties "q" and "limit" and
                // required ["q"], only "q" gets the red star.
                if (required.contains(mcp_core::toQ(key))) nameText += u"<b style='color:#EF5350'> *</b>"_s;
                auto* n = new QLabel(nameText, page);
                n->setTextFormat(Qt::RichText);
                table->addWidget(n, row, 0);
                // JSON Schema allows a property to be a plain true or false; such a one keeps its
                // row, with type and description blank.
                table->addWidget(
                    new QLabel(value.is_object() ? mcp_core::json::textOr(value, "type") : QString(), page), row, 1);
                auto* desc =
                    new QLabel(value.is_object() ? mcp_core::json::textOr(value, "description") : QString(), page);
                desc->setWordWrap(true);
                table->addWidget(desc, row, 2);
                ++row;
            }
            c->addLayout(table);
        } else {
            c->addWidget(mono(indented(*item.inputSchema), page));
        }
    }
    if (item.returnType) {
        c->addWidget(new QLabel(t.etReturnType(), page));
        c->addWidget(mono(indented(*item.returnType), page));
    }
    auto* rawToggle = new QToolButton(page);
    rawToggle->setObjectName(u"rawJsonToggle"_s);
    rawToggle->setText(t.etRawJson());
    rawToggle->setCheckable(true);
    rawToggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    c->addWidget(rawToggle);
    QLabel* raw = mono(indented(item.raw), page);
    raw->setObjectName(u"rawJson"_s);
    raw->setVisible(false);
    c->addWidget(raw);
    connect(rawToggle, &QToolButton::toggled, raw, &QWidget::setVisible);
    c->addStretch(1);
    scroll->setWidget(page);
    b->addWidget(scroll, 1);
    detail->setCancelButton(close);
    connect(close, &QToolButton::clicked, detail, [detail] { detail->done(); });
    AdaptiveDialogFrame::present(this, detail);
}

// Gives the configuration with the discovered lists, or none when the dialog ended without Apply.
QCoro::Task<std::optional<McpToolConfig>> McpDiscoveryDialog::ask(QWidget* context, McpToolConfig config) {
    auto* dialog = new McpDiscoveryDialog(std::move(config));
    // The answer travels as the configuration's JSON text: the dialog is gone by the time it is read.
    const QVariant answer = co_await exec(context, dialog);
    // Apply is the only button that passes a string to done(); an answer of another type therefore
    // means that nothing was applied.
    if (answer.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return McpToolConfig::fromJson(mcp_core::json::parse(answer.toString()));
}

} // namespace norbrel
