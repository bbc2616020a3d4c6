/*
 * Lists the tools of one external MCP server and lets the user try each of them in a dialog.
 * loadTools walks the candidate addresses, stores the discovered tools in the server's record and
 * keeps the session that worked; showState then builds the page from _loading, _error, _tools and
 * _hints. A card's test button hands its entry and a copy of that session to ToolCallDialog, which
 * checks the typed values with buildToolArguments before it sends them. Loading and calling each
 * run under an AsyncAction that the destructors cancel, and the coroutines hold a QPointer to
 * notice that their widget went away during an await.
 */
#include "norbrel/screens/external_tools/mcp_tools_viewer.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/screens/external_tools/selected_servers_store.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/tool_list_export_sheet.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace norbrel {

using mcp_core::Json;
using namespace Qt::Literals::StringLiterals;
using norbrel_api::McpToolConfig;

namespace {

const QColor kAccent(0xFF0277BD);
const QString kTag = u"[MCP Tools Viewer] "_s;

// One static value serves both the viewer and the call dialog. Each exchange copies it when it is
// built, so a change reaches later loads and calls but not a running one.
McpRpcExchange::Limits& limits() {
    static McpRpcExchange::Limits value;
    return value;
}

QString schemaText(const std::optional<Json>& schema) { return schema ? mcp_core::json::dump(*schema, 2) : u"{}"_s; }

QLabel* wrapped(const QString& text, QWidget* parent, const QString& name = QString()) {
    auto* label = new QLabel(text, parent);
    // The texts come from the server. QLabel would otherwise guess the format and could render
    // markup found in them.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Reads just the top level of the schema. With {"required": ["q"], "properties": {"q": {"type":
// "string"}, "n": {"type": ["integer", "null"]}}}, q is a required string, while n is optional and
// keeps the type a ToolParameter starts with, because its "type" is no string. No schema, or one
// without properties, gives an empty list.
std::vector<ToolParameter> toolParameters(const std::optional<Json>& schema) {
    std::vector<ToolParameter> out;
    if (!schema || !schema->is_object()) return out;
    QStringList required;
    if (const Json* list = mcp_core::json::find(*schema, "required"); list && list->is_array())
        for (const Json& item : *list)
            if (item.is_string()) required << mcp_core::toQ(item.get<std::string>());
    const Json* properties = mcp_core::json::find(*schema, "properties");
    if (!properties || !properties->is_object()) return out;
    for (const auto& [key, value] : properties->items()) {
        ToolParameter p;
        p.name = mcp_core::toQ(key);
        p.required = required.contains(p.name);
        // JSON Schema also allows true or false as a property's value. Such a property still gets
        // its entry, with no type, description or choices read.
        if (value.is_object()) {
            if (const Json* type = mcp_core::json::find(value, "type"); type && type->is_string())
                p.type = mcp_core::toQ(type->get<std::string>());
            p.description = mcp_core::json::textOr(value, "description");
            // Only string choices are kept. An enum made of numbers leaves the list empty, and the
            // dialog then picks the input by type.
            if (const Json* choices = mcp_core::json::find(value, "enum"); choices && choices->is_array())
                for (const Json& c : *choices)
                    if (c.is_string()) p.choices << mcp_core::toQ(c.get<std::string>());
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Goes through all parameters instead of stopping at the first bad one, so that each field can
// show its own message. `arguments` is complete only when `errors` is empty, which the caller has
// to check before sending.
ToolCallArguments buildToolArguments(const std::vector<ToolParameter>& parameters,
                                     const QMap<QString, QString>& texts) {
    const L& t = L::of();
    ToolCallArguments out;
    out.arguments = Json::object();
    for (const ToolParameter& p : parameters) {
        const QString text = texts.value(p.name).trimmed();
        // An empty optional field is left out of the arguments rather than sent as "" or null, so
        // the server sees it as not given. Blanks alone count as empty, also for a required
        // string.
        if (text.isEmpty()) {
            if (p.required) out.errors[p.name] = t.etRequired();
            continue;
        }
        const std::string key = mcp_core::toStd(p.name);
        if (p.type == u"integer"_s) {
            bool ok = false;
            // Takes plain decimal digits within 64 bits: "12" passes, while "1.5", "1e3" and
            // 9223372036854775808 are reported as no whole number.
            const qlonglong n = text.toLongLong(&ok);
            if (ok) out.arguments[key] = n;
            else out.errors[p.name] = t.etNotWholeNumber();
        } else if (p.type == u"number"_s) {
            bool ok = false;
            const double n = text.toDouble(&ok);
            if (ok && std::isfinite(n)) out.arguments[key] = n;
            else out.errors[p.name] = t.etNotNumber();
        } else if (p.type == u"boolean"_s) {
            const QString lower = text.toLower();
            if (lower == u"true"_s || lower == u"false"_s) out.arguments[key] = lower == u"true"_s;
            else out.errors[p.name] = t.etNotBoolean();
        } else if (p.type == u"array"_s || p.type == u"object"_s) {
            try {
                Json value = Json::parse(mcp_core::toStd(text));
                // Text that parses can still be of the wrong kind: [1, 2] typed for an object
                // parameter gets the "not an object" message, while broken JSON gets the parser's
                // own message from the catch below.
                if (p.type == u"array"_s ? !value.is_array() : !value.is_object())
                    out.errors[p.name] = p.type == u"array"_s ? t.etNotArray() : t.etNotObject();
                else out.arguments[key] = std::move(value);
            } catch (const std::exception& e) {
                out.errors[p.name] = t.etJsonParseError() + mcp_core::messageOf(e);
            }
        } else {
            // Strings, and types not handled above, go out as typed; the trimmed copy served only
            // the emptiness test. " a " therefore keeps its blanks.
            out.arguments[key] = mcp_core::toStd(texts.value(p.name));
        }
    }
    return out;
}

// --- McpToolsViewerScreen ---

void McpToolsViewerScreen::setLimits(McpRpcExchange::Limits value) { limits() = value; }

McpToolsViewerScreen::McpToolsViewerScreen(McpToolConfig record, bool autoGenerateHints,
                                           std::optional<norbrel_api::ServerApiClient> client, QWidget* parent)
    : QWidget(parent), _record(std::move(record)), _autoGenerate(autoGenerateHints), _client(std::move(client)) {
    setObjectName(u"McpToolsViewerScreen"_s);
    const L& l = L::of(this);
    const L& t = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(mcpServerDisplayName(_record), this);
    const QColor ink = palette().color(QPalette::WindowText);
    const auto headerButton = [&](const QString& name, Glyph glyph, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(glyphIcon(glyph, ink));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        _header->addTrailingWidget(b);
        return b;
    };
    _export = headerButton(u"exportToolsButton"_s, Glyph::download, t.etExportForTraining());
    _generate = headerButton(u"generateHintsButton"_s, Glyph::lightbulb, t.etGenerateHints());
    _refresh = headerButton(u"refreshToolsButton"_s, Glyph::reload, t.etRefreshTools());
    connect(_refresh, &QToolButton::clicked, this, [this] { refresh(); });
    connect(_generate, &QToolButton::clicked, this, [this] { generateAllHints(); });
    // The list is read from _tools at the moment of the click, so it matches the last load. Inside
    // the loop `t` is a tool entry, not the interface texts of the enclosing constructor, which
    // this lambda does not capture.
    connect(_export, &QToolButton::clicked, this, [this] {
        Json tools = Json::array();
        for (const McpToolEntry& t : _tools) {
            Json item = Json::object();
            item["name"] = mcp_core::toStd(t.name);
            item["description"] = mcp_core::toStd(t.description);
            if (t.inputSchema) item["inputSchema"] = *t.inputSchema;
            tools.push_back(std::move(item));
        }
        ToolListExportSheet::show(this, mcpServerDisplayName(_record), std::move(tools));
    });
    column->addWidget(_header);

    // The order in which the pages are added is relied on by showState: 0 is loading, 1 the error,
    // 2 the list.
    _stack = new QStackedWidget(this);
    auto* loadingPage = new QWidget(_stack);
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    auto* spinner = new QProgressBar(loadingPage);
    // An empty range turns the bar into a busy indicator, as there is no measure of progress here.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    auto* cancel = makeButton(l.cancel(), loadingPage);
    cancel->setObjectName(u"cancelLoadButton"_s);
    loadingColumn->addWidget(cancel, 0, Qt::AlignCenter);
    _stack->addWidget(loadingPage);
    _errorLabel = wrapped(QString(), _stack, u"viewerError"_s);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _stack->addWidget(_errorLabel);
    auto* scroll = new QScrollArea(_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* list = new QVBoxLayout(page);
    list->setContentsMargins(0, 0, 0, 16);
    _countBand = new QLabel(page);
    _countBand->setObjectName(u"toolCount"_s);
    QColor tint = kAccent;
    tint.setAlphaF(0.08);
    // The colour has to be written with its alpha, which plain name() would drop: 0.08 of 255 is
    // 20, hex 14, so the band gets #140277bd.
    _countBand->setStyleSheet(
        u"background: %1; font-weight: 700; padding: 10px 16px;"_s.arg(tint.name(QColor::HexArgb)));
    list->addWidget(_countBand);
    _listColumn = new QVBoxLayout;
    _listColumn->setContentsMargins(16, 8, 16, 8);
    list->addLayout(_listColumn);
    list->addStretch(1);
    scroll->setWidget(page);
    _stack->addWidget(scroll);
    column->addWidget(_stack, 1);

    // The action needs both buttons to exist, and refresh() needs the action. showState() reads
    // the stack, the labels and the header buttons, so these last calls have to stay at the end of
    // the constructor.
    _loadAction = new AsyncAction(this);
    _loadAction->setCancelButton(cancel);
    _loadAction->disableWhileBusy(_refresh);
    showState();
    refresh();
}

// Stops a load still under way, so that its requests do not go on for a closed page.
McpToolsViewerScreen::~McpToolsViewerScreen() { _loadAction->cancel(); }

// Built from the saved server address, not from the candidate that answered. loadHints and
// generateAllHints both go through here, so hints are found again under the key they were made
// for.
QString McpToolsViewerScreen::serverKey() const {
    return FunctionHintGenerationService::externalServerKey(_record.serverUrl());
}

// Escape pops this page only while it is the navigator's top one. Otherwise the key goes on to
// QWidget, and a page lying above is not closed by mistake.
void McpToolsViewerScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->topPage() == this) {
            navigator->requestPop();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool McpToolsViewerScreen::refresh() {
    // The lambda holds a QPointer instead of `this`, so a start after the page is gone ends at
    // once. The return value is the one AsyncAction::run gives.
    QPointer<McpToolsViewerScreen> self(this);
    return _loadAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto loading = self->loadTools(cancel);
        co_await loading;
    });
}

// Success, failure and cancellation all end in the same tail, which clears _loading, redraws and
// emits loaded(); only a destroyed page leaves early. The token is passed down to every listing
// attempt.
QCoro::Task<void> McpToolsViewerScreen::loadTools(mcp_core::CancelToken cancel) {
    QPointer<McpToolsViewerScreen> self(this);
    // Holds a share of the settings service, so that it stays alive across the awaits below.
    auto keep = ExternalToolsSettingsService::instance().shared_from_this();
    _loading = true;
    _error.clear();
    showState();
    QString lastError;
    bool found = false;
    try {
        if (!keep->isLoaded()) {
            auto loading = keep->load();
            co_await loading;
            if (!self) co_return;
        }
        QString address = _record.serverUrl().trimmed();
        while (address.endsWith(u'/')) address.chop(1);
        QString endpoint = _record.mcpEndpoint().trimmed();
        // An empty endpoint stands for "/mcp": a server at path "/api" is then tried at
        // "/api/mcp", "/api" and "/api/sse".
        if (endpoint.isEmpty()) endpoint = u"/mcp"_s;
        const auto resolved = keep->resolveSmitheryEndpoint(address, _record.apiKey());
        const mcp_core::HttpHeaders headers = McpRpcExchange::baseHeaders(resolved.bearerToken);
        McpRpcExchange exchange(limits());
        // The first address that lists without throwing wins, even with no tools at all. If all
        // fail, the user sees the last failure: after "HTTP 404" and then "HTTP 405" the page
        // shows 405, and the log has both.
        for (const QString& candidate : McpRpcExchange::candidates(resolved.url, endpoint)) {
            const QString shown = ExternalToolsSettingsService::redactApiKey(candidate);
            log.info(kTag + u"Trying "_s + shown);
            // Each try starts from the base headers, so a session id or a dropped token from one
            // address never reaches the next.
            McpRpcSession session{candidate, headers};
            try {
                auto listing = exchange.listTools(candidate, &session, cancel);
                std::vector<McpToolEntry> tools = co_await listing;
                if (!self) co_return;
                // Names and schemas are filled in the same loop and share their order, so entry i
                // of one belongs to entry i of the other. A description or schema that is missing
                // is left out of the stored object.
                QStringList names;
                std::vector<Json> schemas;
                for (const McpToolEntry& t : tools) {
                    names << t.name;
                    Json item = Json::object();
                    item["name"] = mcp_core::toStd(t.name);
                    if (!t.description.isEmpty()) item["description"] = mcp_core::toStd(t.description);
                    if (t.inputSchema) item["inputSchema"] = *t.inputSchema;
                    schemas.push_back(std::move(item));
                }
                McpToolConfig::Changes changes;
                changes.discoveredTools = names;
                changes.discoveredToolSchemas = schemas;
                _record = _record.copyWith(changes);
                // Storing has its own try: a failure there is logged, and the tools just listed
                // are still shown. Without it the outer handler would treat a working address as
                // failed and move on to the next.
                try {
                    auto storing = upsertSelectedServerRecord(_record, std::nullopt, _client);
                    co_await storing;
                } catch (const std::exception& e) {
                    log.info(kTag + u"Could not store the discovered tools: "_s + mcp_core::errorText(e));
                }
                // Stands after the inner try because both its ways out come here, and the members
                // are written next.
                if (!self) co_return;
                _tools = std::move(tools);
                // Keeps the headers that listTools settled on, such as a session id. Calls from
                // the cards need them.
                _session = session;
                found = true;
                break;
            } catch (const std::exception& e) {
                // Cancelling must not lead to the next candidate, so it goes to the outer handler,
                // which shows its own text for it.
                if (cancel.isCancelled()) throw;
                lastError = ExternalToolsSettingsService::redactApiKey(mcp_core::messageOf(e));
                log.info(kTag + shown + u" failed: "_s + lastError);
            }
        }
        if (!found) {
            _error = L::of(this).etLoadToolsFailed() + lastError;
            const QString smitheryHost = QUrl(ServiceEndpoints::smitheryServers()).host().toLower();
            // The extra advice appears only for an address on that host whose resolved URL carries
            // no key. The isEmpty() test is needed because every string contains the empty one,
            // and the advice would then show for any server.
            if (!smitheryHost.isEmpty() && address.toLower().contains(smitheryHost) &&
                !resolved.url.contains(u"api_key="_s))
                _error += L::of(this).etSmitheryKeyNeeded();
        }
    } catch (const std::exception& e) {
        // Checked before anything else, since the texts below are looked up through `this`.
        if (!self) co_return;
        if (cancel.isCancelled()) {
            _error = L::of(this).etLoadCancelled();
        } else {
            _error =
                L::of(this).etLoadToolsFailed() + ExternalToolsSettingsService::redactApiKey(mcp_core::messageOf(e));
        }
    }
    if (!self) co_return;
    // Hints are read while the loading page is still up, because toolCard looks them up when
    // showState builds the cards.
    if (found) {
        auto hinting = loadHints();
        co_await hinting;
        if (!self) co_return;
    }
    _loading = false;
    showState();
    Q_EMIT loaded();
    // One stored hint is enough to hold back the automatic run, so a refresh does not generate
    // them again. The task is not awaited: a QCoro task starts at once and runs on by itself.
    if (found && _autoGenerate && !_tools.empty() && _hints.empty()) generateAllHints();
}

QCoro::Task<void> McpToolsViewerScreen::loadHints() {
    QPointer<McpToolsViewerScreen> self(this);
    try {
        auto reading = FunctionHintDatabaseService::instance().getAll(serverKey());
        const std::vector<FunctionHint> hints = co_await reading;
        if (!self) co_return;
        // Cleared only after the read has succeeded, so a failed read leaves the earlier hints in
        // place. If a tool has several entries, the last one read wins.
        _hints.clear();
        for (const FunctionHint& h : hints) _hints.insert_or_assign(h.toolName(), h);
    } catch (const std::exception& e) {
        log.info(kTag + u"Could not read the hints: "_s + mcp_core::errorText(e));
    }
}

// Everything needed after the first await is copied into the frame or checked through a QPointer,
// because the page can be closed while the hints are being made.
QCoro::Task<void> McpToolsViewerScreen::generateAllHints() {
    QPointer<McpToolsViewerScreen> self(this);
    if (_tools.empty()) co_return;
    std::vector<McpToolDescriptor> descriptors;
    for (const McpToolEntry& t : _tools) {
        McpToolDescriptor d;
        d.name = t.name;
        d.description = t.description;
        // A tool without a schema is described as an object with no properties, so the generator
        // gets an object schema for it as well.
        d.inputSchema = t.inputSchema ? *t.inputSchema : Json{{"type", "object"}, {"properties", Json::object()}};
        descriptors.push_back(std::move(d));
    }
    const std::optional<norbrel_api::ServerApiClient> client = _client;
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    auto* progress = FunctionHintProgressValue::following(generator, this);
    QPointer<FunctionHintBuildProgressDialog> dialog =
        FunctionHintBuildProgressDialog::open(this, progress, [&generator] { generator.cancelGeneration(); });
    try {
        auto generating = generator.generateSkillsForTools(std::move(descriptors), serverKey());
        const std::vector<FunctionHint> made = co_await generating;
        // Saving uses the local copy of the client and comes before the test of `self`, so
        // finished hints reach the server even when the page has been closed meanwhile.
        if (client)
            for (const FunctionHint& h : made) {
                auto saving = client->saveSkill(h.toJson());
                co_await saving;
            }
        if (self) {
            for (const FunctionHint& h : made) _hints.insert_or_assign(h.toolName(), h);
            const int n = static_cast<int>(made.size());
            SnackBar::show(self, (n == 1 ? L::of(self).etGeneratedHint() : L::of(self).etGeneratedHints()).arg(n),
                           SnackKind::success);
            showState();
        }
    } catch (const std::exception& e) {
        if (self)
            SnackBar::show(self, L::of(self).etHintsFailed() + mcp_core::messageOf(e), SnackKind::error,
                           SnackDuration::fourSeconds, QColor(0xFFEF5350));
    }
    // Reached after success and failure alike. The dialog is held by a QPointer, as it may already
    // be gone.
    FunctionHintBuildProgressDialog::close(dialog);
    if (self) progress->deleteLater();
}

// Loading takes precedence over an error, and an error over the list. The early returns leave the
// old cards as they are, hidden behind the other page. Export and hint generation are offered only
// with a list of at least one tool.
void McpToolsViewerScreen::showState() {
    const L& t = L::of(this);
    const bool listed = !_loading && _error.isEmpty();
    _export->setVisible(listed && !_tools.empty());
    _generate->setVisible(listed && !_tools.empty());
    _refresh->setEnabled(!_loading);
    if (_loading) {
        _stack->setCurrentIndex(0);
        return;
    }
    if (!_error.isEmpty()) {
        _errorLabel->setText(_error);
        _stack->setCurrentIndex(1);
        return;
    }
    _countBand->setText(t.etAvailableTools().arg(_tools.size()));
    // takeAt gives back the layout item but not its widget, so the two are disposed of separately.
    // All cards are built anew here, which also folds any that were open.
    while (QLayoutItem* item = _listColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) retireWidget(w);
        delete item;
    }
    if (_tools.empty()) _listColumn->addWidget(wrapped(t.etNoTools(), _listColumn->parentWidget(), u"noTools"_s));
    for (const McpToolEntry& tool : _tools) _listColumn->addWidget(toolCard(tool, _listColumn->parentWidget()));
    _stack->setCurrentIndex(2);
}

// Builds the whole card at once and keeps the details hidden until the arrow is toggled. The click
// handlers hold copies of the tool and its schema text, because a refresh replaces _tools.
QWidget* McpToolsViewerScreen::toolCard(const McpToolEntry& tool, QWidget* parent) {
    const L& t = L::of(this);
    auto* frame = new QFrame(parent);
    frame->setObjectName(u"toolCard_"_s + tool.name);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(frame);
    auto* head = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(tool.name, frame);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(u"font-weight: 700;"_s);
    texts->addWidget(name);
    QString summary = tool.description.isEmpty() ? t.etNoDescription() : tool.description;
    // Two line breaks or more mean at least three lines: "a\nb\nc" becomes "a\nb…", while "a\nb"
    // stays whole. The full text is in the details.
    if (summary.count(u'\n') > 1) summary = summary.section(u'\n', 0, 1) + u"…"_s;
    auto* brief = wrapped(summary, frame);
    // A single long line can still wrap many times, so the height is limited to two lines as well:
    // with a line spacing of 16 that is 36 pixels.
    brief->setMaximumHeight(brief->fontMetrics().lineSpacing() * 2 + 4);
    texts->addWidget(brief);
    head->addLayout(texts, 1);
    auto* expand = new QToolButton(frame);
    expand->setObjectName(u"expandButton"_s);
    expand->setCheckable(true);
    expand->setIcon(glyphIcon(Glyph::chevronDown, palette().color(QPalette::WindowText)));
    expand->setAccessibleName(tool.name);
    head->addWidget(expand, 0, Qt::AlignTop);
    column->addLayout(head);

    auto* details = new QWidget(frame);
    details->setObjectName(u"toolDetails"_s);
    auto* d = new QVBoxLayout(details);
    d->setContentsMargins(0, 0, 0, 0);
    if (!tool.description.isEmpty()) {
        d->addWidget(new QLabel(t.etDescriptionLabel(), details));
        auto* full = wrapped(tool.description, details);
        full->setTextInteractionFlags(Qt::TextSelectableByMouse);
        d->addWidget(full);
    }
    auto* schemaRow = new QHBoxLayout;
    schemaRow->addWidget(new QLabel(t.etInputSchema(), details));
    auto* copy = new QToolButton(details);
    copy->setObjectName(u"copySchemaButton"_s);
    copy->setIcon(glyphIcon(Glyph::copy, palette().color(QPalette::WindowText)));
    copy->setToolTip(t.etCopyJson());
    copy->setAccessibleName(t.etCopyJson());
    const QString schema = schemaText(tool.inputSchema);
    connect(copy, &QToolButton::clicked, this, [this, schema] {
        QApplication::clipboard()->setText(schema);
        SnackBar::show(this, L::of(this).etSchemaCopied());
    });
    schemaRow->addWidget(copy);
    schemaRow->addStretch(1);
    d->addLayout(schemaRow);
    auto* box = new QLabel(schema, details);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(u"schemaBox"_s);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setStyleSheet(u"font-family: monospace; font-size: 12px; background: rgba(128,128,128,30); padding: 8px;"_s);
    d->addWidget(box);
    auto* test = makeButton(t.etTest(), details);
    test->setObjectName(u"toolTestButton"_s);
    // The state is fixed when the card is built. openCall asks again, since the click comes later.
    test->setEnabled(hasWorkingAddress());
    connect(test, &QPushButton::clicked, this, [this, tool] { openCall(tool); });
    d->addWidget(test, 0, Qt::AlignLeft);
    if (auto hint = _hints.find(tool.name); hint != _hints.end()) {
        d->addWidget(new QLabel(t.etFunctionHint(), details));
        auto* text = wrapped(hint->second.skillText(), details, u"hintText"_s);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        d->addWidget(text);
    }
    // Matches the arrow, which starts unchecked, so the first toggle opens the details.
    details->setVisible(false);
    column->addWidget(details);
    connect(expand, &QToolButton::toggled, details, &QWidget::setVisible);
    return frame;
}

QCoro::Task<void> McpToolsViewerScreen::openCall(McpToolEntry tool) {
    if (!hasWorkingAddress()) co_return;
    // The session is passed as a copy, so a refresh while the dialog is open does not change where
    // its call goes.
    auto opening = ToolCallDialog::open(this, std::move(tool), _session);
    co_await opening;
}

// --- ToolCallDialog ---

ToolCallDialog::ToolCallDialog(McpToolEntry tool, McpRpcSession session, QWidget* parent)
    : AdaptiveDialogFrame(
          [] {
              DialogOptions o;
              o.maxWidth = 480 + 48;
              o.heightPercent = 65;
              return o;
          }(),
          parent),
      _tool(std::move(tool)),
      _session(std::move(session)),
      _parameters(toolParameters(_tool.inputSchema)) {
    setObjectName(u"toolCallDialog"_s);
    const L& l = L::of(this);
    const L& t = L::of(this);
    QVBoxLayout* b = body();
    auto* title = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::play, palette().color(QPalette::WindowText), 18).pixmap(18, 18));
    auto* name = new QLabel(_tool.name, this);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(u"font-family: monospace; font-size: 15px;"_s);
    title->addWidget(icon);
    title->addWidget(name, 1);
    b->addLayout(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* c = new QVBoxLayout(content);
    if (!_tool.description.isEmpty()) {
        auto* description = wrapped(_tool.description, content);
        description->setStyleSheet(u"font-size: 13px;"_s);
        c->addWidget(description);
    }
    if (_parameters.empty()) c->addWidget(new QLabel(t.etNoParameters(), content));
    QWidget* first = nullptr;
    // Each parameter gets a label, an input, its description if any, and a hidden error line. The
    // input and the error line are filed under the parameter's name, which is how call() finds
    // them again.
    for (const ToolParameter& p : _parameters) {
        auto* label = new QLabel(p.required ? p.name + u" *"_s : p.name, content);
        label->setTextFormat(Qt::PlainText);
        c->addWidget(label);
        QWidget* field = nullptr;
        // Choices come before the type, so a parameter with string choices gets a list whatever
        // its type says.
        if (!p.choices.isEmpty() || p.type == u"boolean"_s) {
            auto* combo = new QComboBox(content);
            // The empty first entry means "not given": it reads as empty text, which
            // buildToolArguments leaves out, or reports when the parameter is required. Without it
            // the first choice would be sent unasked.
            combo->addItem(QString());
            combo->addItems(p.choices.isEmpty() ? QStringList{u"true"_s, u"false"_s} : p.choices);
            field = combo;
        } else if (p.type == u"array"_s || p.type == u"object"_s) {
            auto* edit = new QPlainTextEdit(content);
            edit->setPlaceholderText(p.type);
            // Tab then moves on to the next field, as in the single-line inputs, instead of being
            // typed into the JSON.
            edit->setTabChangesFocus(true);
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
            field = edit;
        } else {
            auto* edit = new QLineEdit(content);
            if (p.type != u"string"_s) edit->setPlaceholderText(p.type);
            // The hint concerns input methods such as on-screen keyboards and does not check
            // anything. Wrong text is caught in buildToolArguments.
            if (p.type == u"integer"_s || p.type == u"number"_s) edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            field = edit;
        }
        field->setObjectName(u"param_"_s + p.name);
        field->setAccessibleName(p.name);
        label->setBuddy(field);
        c->addWidget(field);
        if (!first) first = field;
        if (!p.description.isEmpty()) {
            auto* line = wrapped(p.description, content);
            mcp_ui_core::holdReadableTone(line, QColor(0x808080), u"font-size: 11px;"_s);
            c->addWidget(line);
        }
        auto* error = new QLabel(content);
        error->setObjectName(u"error_"_s + p.name);
        error->setStyleSheet(u"color: #EF5350; font-size: 11px;"_s);
        error->setWordWrap(true);
        error->setVisible(false);
        c->addWidget(error);
        _fields[p.name] = field;
        _fieldErrors[p.name] = error;
    }
    _outcomeTitle = new QLabel(content);
    _outcomeTitle->setVisible(false);
    c->addWidget(_outcomeTitle);
    _outcome = wrapped(QString(), content, u"callOutcome"_s);
    _outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _outcome->setVisible(false);
    c->addWidget(_outcome);
    c->addStretch(1);
    scroll->setWidget(content);
    b->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = makeButton(t.etClose(), this);
    close->setObjectName(u"closeCallButton"_s);
    _cancelButton = makeButton(l.cancel(), this);
    _cancelButton->setObjectName(u"cancelCallButton"_s);
    _callButton = makeButton(t.etCall(), this, u"primary"_s);
    _callButton->setObjectName(u"callButton"_s);
    _callButton->setIcon(glyphIcon(Glyph::bolt, Qt::white));
    row->addWidget(close);
    row->addWidget(_cancelButton);
    row->addWidget(_callButton);
    b->addLayout(row);
    _action = new AsyncAction(this);
    _action->disableWhileBusy(_callButton);
    _action->setCancelButton(_cancelButton);
    // The button's caption follows the action, so it returns to normal after a result, an error or
    // a cancellation without each of them having to reset it.
    connect(_action, &AsyncAction::busyChanged, this,
            [this](bool busy) { _callButton->setText(busy ? L::of(this).etCalling() : L::of(this).etCall()); });
    // There are two kinds of cancel here. The frame's cancel button is Close, which ends the
    // dialog; the one given to the action above merely stops the running call.
    setCancelButton(close);
    setDefaultButton(_callButton);
    connect(close, &QPushButton::clicked, this, [this] {
        // The call is stopped before the dialog is answered, so that it does not run on behind a
        // closed dialog.
        _action->cancel();
        done();
    });
    connect(_callButton, &QPushButton::clicked, this, [this] { call(); });
    if (first) first->setFocus();
}

ToolCallDialog::~ToolCallDialog() { _action->cancel(); }

QCoro::Task<void> ToolCallDialog::open(QWidget* context, McpToolEntry tool, McpRpcSession session) {
    auto* dialog = new ToolCallDialog(std::move(tool), std::move(session));
    // The dialog is not touched after this, because a frame deletes itself once it has been
    // answered.
    auto running = exec(context, dialog);
    co_await running;
}

QWidget* ToolCallDialog::field(const QString& name) const {
    auto it = _fields.find(name);
    return it == _fields.end() ? nullptr : it->second;
}

QString ToolCallDialog::fieldError(const QString& name) const {
    auto it = _fieldErrors.find(name);
    // isVisible() is also false while a parent is hidden, so an error reads as empty until the
    // dialog itself is on screen.
    return it == _fieldErrors.end() || !it->second->isVisible() ? QString() : it->second->text();
}

// Has to know each kind of input the constructor creates; another kind would read as empty text
// here. An unknown name also gives empty text, since qobject_cast passes null through.
QString ToolCallDialog::textOf(const QString& name) const {
    QWidget* w = field(name);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    return QString();
}

bool ToolCallDialog::isCalling() const { return _action->isBusy(); }

void ToolCallDialog::cancelCall() { _action->cancel(); }

// False means that nothing was sent, because a call is running or a field is wrong; with valid
// fields the answer is the action's own.
bool ToolCallDialog::call() {
    if (_action->isBusy()) return false;
    QMap<QString, QString> texts;
    for (const ToolParameter& p : _parameters) texts.insert(p.name, textOf(p.name));
    ToolCallArguments built = buildToolArguments(_parameters, texts);
    // All labels are set on each attempt, not just those with an error, so a message disappears
    // once its field is corrected.
    for (auto& [name, label] : _fieldErrors) {
        auto it = built.errors.find(name);
        label->setText(it == built.errors.end() ? QString() : it->second);
        label->setVisible(it != built.errors.end());
    }
    if (!built.errors.empty()) return false;
    QPointer<ToolCallDialog> self(this);
    Json arguments = std::move(built.arguments);
    // The lambda carries its own copy of the arguments, and run() takes another, so neither
    // depends on the locals of this function, which returns before the call is finished.
    return _action->run([self, arguments](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->run(arguments, cancel);
        co_await running;
    });
}

// The earlier outcome is cleared and hidden first, so an old result never stands beside a running
// call. Result, error and cancellation all end in callFinished(); a destroyed dialog emits
// nothing.
QCoro::Task<void> ToolCallDialog::run(Json arguments, mcp_core::CancelToken cancel) {
    QPointer<ToolCallDialog> self(this);
    _result.clear();
    _error.clear();
    showOutcome();
    // Lives in the coroutine frame, because callTool uses the exchange until its answer has
    // arrived.
    McpRpcExchange exchange(limits());
    try {
        auto calling = exchange.callTool(_session, _tool.name, std::move(arguments), cancel);
        const QString text = co_await calling;
        if (!self) co_return;
        _result = text;
    } catch (const std::exception& e) {
        if (!self) co_return;
        // After a cancellation the exception's text is of no use to the user, so the token decides
        // which message is shown. Other messages can contain an address, hence the redaction.
        _error = cancel.isCancelled() ? L::of(this).etCallCancelled()
                                      : ExternalToolsSettingsService::redactApiKey(mcp_core::messageOf(e));
    }
    showOutcome();
    Q_EMIT callFinished();
}

void ToolCallDialog::showOutcome() {
    const L& t = L::of(this);
    const bool any = !_result.isEmpty() || !_error.isEmpty();
    _outcomeTitle->setVisible(any);
    _outcome->setVisible(any);
    // Result and error share one label, so text and style are set together each time; otherwise a
    // result after a failed call would stay red.
    if (!_error.isEmpty()) {
        _outcomeTitle->setText(t.etErrorLabel());
        _outcome->setText(_error);
        _outcome->setStyleSheet(u"color: #EF5350; font-size: 12px;"_s);
    } else {
        _outcomeTitle->setText(t.etResultLabel());
        _outcome->setText(_result);
        _outcome->setStyleSheet(
            u"font-family: monospace; font-size: 12px; background: rgba(128,128,128,30); padding: 8px;"_s);
    }
}

} // namespace norbrel
