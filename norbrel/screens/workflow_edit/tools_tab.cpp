#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/paths.h"
#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/mcp_connection_test.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/utils/picked_files.h"
#include "norbrel/mcp/registry/internal_mcp_texts.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflow_edit/drive_folder_picker_dialog.h"
#include "norbrel/screens/workflow_edit/ssh_override_block.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/clamped_label.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;

namespace {

const QColor kAccent(0xFF0277BD);
const QColor kGrey(0xFF9E9E9E);
const QColor kGreen(0xFF2E7D32);

bool isRegistryType(const QString& type) { return type.startsWith(QLatin1String(rules::kRegistryPrefix)); }

QLabel* heading(const QString& text, QWidget* parent, bool accent = false) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    if (accent) label->setStyleSheet(QStringLiteral("QLabel { color: #0277BD; }"));
    return label;
}

// The card titles wrap below 280 px of title area (the tab less the symbol,
// the switch and the margins), the website input below 480 px.
int bandOf(int width) { return width - 120 < 280 ? 0 : width < 480 ? 1 : 2; }

QLabel* helpLine(const QString& text, QWidget* parent, int lines = 3) {
    auto* label = new ClampedLabel(text, lines, parent);
    label->setEnabled(false);
    return label;
}

QLabel* chip(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("chip"));
    label->setStyleSheet(QStringLiteral(
        "QLabel#chip { border: 1px solid rgba(128,128,128,110); border-radius: 9px; padding: 1px 8px; }"));
    return label;
}

QFrame* card(QWidget* parent, bool highlighted) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("toolCard"));
    frame->setStyleSheet(highlighted ? QStringLiteral("QFrame#toolCard { border: 1px solid #0277BD; border-radius: "
                                                      "10px; background: rgba(2,119,189,14); }")
                                     : QStringLiteral("QFrame#toolCard { border: 1px solid rgba(128,128,128,80); "
                                                      "border-radius: 10px; }"));
    return frame;
}

Glyph glyphOf(const QString& iconName) {
    if (iconName == QLatin1String("cloud")) return Glyph::cloud;
    if (iconName == QLatin1String("description")) return Glyph::fileText;
    if (iconName == QLatin1String("email")) return Glyph::envelope;
    if (iconName == QLatin1String("search")) return Glyph::search;
    if (iconName == QLatin1String("language")) return Glyph::globe;
    if (iconName == QLatin1String("build")) return Glyph::wrench;
    return Glyph::puzzle;
}

QLabel* iconLabel(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(glyphIcon(glyph, color, 20).pixmap(20, 20));
    label->setFixedSize(24, 24);
    return label;
}

QString paramLabel(const L& l, const QString& key) {
    if (key == QLatin1String("rootPath")) return l.ttRootPath();
    if (key == QLatin1String("fileTypes")) return l.ttFileTypes();
    if (key == QLatin1String("indexingStrategy")) return l.ttIndexingStrategy();
    if (key == QLatin1String("maxDocuments")) return l.ttMaxDocuments();
    if (key == QLatin1String("websiteUrls")) return l.ttWebsiteUrls();
    if (key == QLatin1String("maxPages")) return l.ttMaxPages();
    if (key == QLatin1String("provider")) return l.ttSearchProvider();
    if (key == QLatin1String("maxResults")) return l.ttMaxResults();
    if (key == QLatin1String("accessToken")) return l.ttAccessToken();
    if (key == QLatin1String("userId")) return l.ttUserId();
    return key;
}

QString enumLabel(const L& l, const QString& value) {
    if (value == QLatin1String("auto")) return l.ttProviderAuto();
    if (value == QLatin1String("serper")) return QStringLiteral("Serper.dev");
    if (value == QLatin1String("duckduckgo")) return l.ttProviderDuckDuckGo();
    return value;
}

QString oneDecimalKb(const Json& result, const char* key) {
    return QString::number(double(mcp_core::json::integerOr(result, key, 0)) / 1024.0, 'f', 1);
}

// A focusable widget's name inside the tab survives a redraw, so the focus
// can return to the control that made the change.
QString focusName(QWidget* root) {
    QWidget* f = QApplication::focusWidget();
    if (!f || !root->isAncestorOf(f) || f->objectName().isEmpty()) return {};
    return f->objectName();
}

QWidget* firstFocusable(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) return w;
    return nullptr;
}

// A key in a log line: an address shows only its host, a registry id itself.
QString keyForLog(const QString& key) { return key.contains(QLatin1String("://")) ? rules::hostAndPort(key) : key; }

// An error text for a log line: every address in it shows only its host and
// port, as its path or query may carry a key.
QString errorForLog(QString text) {
    static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    QString out;
    qsizetype from = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(from, m.capturedStart() - from) + rules::hostAndPort(m.captured());
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

bool isHttpAddress(const QString& url) {
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// A listing's names as the editor keeps them: trimmed, without empty names
// or repeats, sorted.
QStringList cleanNames(const QStringList& names) {
    Json list = Json::array();
    for (const QString& n : names) list.push_back(n.toStdString());
    return rules::toolNamesFromListing(list);
}

// The own server record with this address, whose endpoint and keys a direct listing uses.
norbrel_api::McpToolConfig recordFor(const QString& url, const std::vector<norbrel_api::McpToolConfig>& own) {
    for (const auto& s : own)
        if (s.serverUrl() == url) return s;
    return norbrel_api::McpToolConfig(url);
}

using DirectLister = std::function<QCoro::Task<QStringList>(norbrel_api::McpToolConfig, mcp_core::CancelToken)>;

// The tool names of one server the task server runs: it is asked to start
// the server first (a failure there only warns), then for its tools.
// An http(s) key the task server gave no names for is listed directly
// (`direct`, none in the agent editor), with the own record's endpoint and keys.
QCoro::Task<QStringList> fetchToolNames(norbrel_api::ServerApiClient c, QString key, QString tag,
                                        DirectLister direct = {}, std::vector<norbrel_api::McpToolConfig> own = {},
                                        mcp_core::CancelToken cancel = {}) {
    try {
        auto starting = c.startMcpServer(key);
        co_await starting;
    } catch (const std::exception& e) {
        log.warning(tag + QStringLiteral("startMcpServer warning for ") + keyForLog(key) + QStringLiteral(": ") +
                    mcp_core::errorText(e));
    }
    try {
        auto reading = c.getMcpServerTools(key);
        const auto rows = co_await reading;
        Json list = Json::array();
        for (const Json& r : rows) list.push_back(r);
        const QStringList names = rules::toolNamesFromListing(list);
        if (!names.isEmpty() || !direct || !isHttpAddress(key)) co_return names;
    } catch (const std::exception& e) {
        log.warning(tag + QStringLiteral("getMcpServerTools failed for ") + keyForLog(key) + QStringLiteral(": ") +
                    errorForLog(mcp_core::errorText(e)));
    }
    if (!direct || !isHttpAddress(key) || cancel.isCancelled()) co_return QStringList{};
    try {
        auto listing = direct(recordFor(key, own), cancel);
        const QStringList names = co_await listing;
        co_return cleanNames(names);
    } catch (const std::exception& e) {
        log.info(tag + QStringLiteral("Direct testMcpServer fallback failed for ") + keyForLog(key) +
                 QStringLiteral(": ") + errorForLog(mcp_core::errorText(e)));
    }
    co_return QStringList{};
}

} // namespace

// ---------------------------------------------------------------------------

ToolsTabEnvironment ToolsTabEnvironment::fromServices(AppScope* scope) {
    ToolsTabEnvironment env;
    env.servers = InternalMcpRegistry::instance().availableServers();
    QPointer<AppScope> s(scope);
    env.serverMode = [s] { return s && s->serverMode().isRemote(); };
    env.serverClient = [s]() -> std::optional<norbrel_api::ServerApiClient> {
        if (!s) return std::nullopt;
        return s->serverMode().serverApiClient();
    };
    env.localRegistryServers = [] { return GithubMcpLibraryService::instance().activeServers(); };
    env.installedRegistryServers = [] { return GithubMcpLibraryService::instance().installedServers(); };
    env.findRegistryServer = [](const QString& id) { return GithubMcpLibraryService::instance().findById(id); };
    env.discoverLocalTools = [](Definition d, mcp_core::CancelToken cancel) -> QCoro::Task<QStringList> {
        auto discovering = GithubMcpRuntimeService::instance().discoverLocalMcpTools(std::move(d), std::move(cancel));
        const QStringList names = co_await discovering;
        co_return names;
    };
    // The own server's tools through a fresh client of its own, ended in every outcome.
    env.listRemoteTools = [](norbrel_api::McpToolConfig server,
                             mcp_core::CancelToken cancel) -> QCoro::Task<QStringList> {
        mcp_ui_core::McpConnectionTarget target;
        target.url = server.serverUrl();
        const QString endpoint = server.mcpEndpoint().trimmed();
        target.endpoint = endpoint.isEmpty() ? QStringLiteral("/mcp") : endpoint;
        target.bearerToken = server.apiKey();
        target.apiPassword = server.apiPassword();
        auto testing = mcp_ui_core::testMcpConnection(std::move(target), rules::kRemoteListingLimit, std::move(cancel));
        const auto tools = co_await testing;
        QStringList names;
        for (const auto& tool : tools) names << tool.name();
        co_return names;
    };
    env.websiteMaxPagesDefault = []() -> QCoro::Task<std::optional<qint64>> {
        if (!DataSourcesSettingsService::instance().isLoaded()) {
            auto loading = DataSourcesSettingsService::instance().load();
            co_await loading;
        }
        // Looked up after the wait: the instance can be replaced meanwhile.
        auto& sources = DataSourcesSettingsService::instance();
        const auto stored = PreferencesStore::instance()->getInt(QStringLiteral("playground_website_max_pages"));
        co_return rules::websiteMaxPagesDefault(stored, sources.websiteIndexMaxPages());
    };
    env.applyGlobalServers = [](std::vector<norbrel_api::McpToolConfig> servers) {
        ExternalToolsSettingsService::instance().applyInMemory(std::nullopt, std::nullopt, std::move(servers));
    };
    env.createServer = [](const QString& type) { return InternalMcpRegistry::instance().create(type); };
    env.indexedFilesFolder = mcp_core::paths::applicationSupportDir() + QStringLiteral("/norbrel_indexed_files");
    env.liveToolNames = [](const QString& clientId) { return activeTaskToolNames(clientId); };
    return env;
}

QStringList ToolsTabEnvironment::activeTaskToolNames(const QString& clientId) {
    const auto& state = ActiveTaskNotifier::instance().state();
    if (!state || !state->mcpManager) return {};
    const auto client = state->mcpManager->getClient(clientId);
    if (!client) return {};
    QStringList names;
    for (const auto& tool : client->availableTools()) names << tool.name();
    return names;
}

// ---------------------------------------------------------------------------

ToolsTab::ToolsTab(TaskEditState& state, mcp_ui_core::TextController* prompt, ToolsTabEnvironment environment,
                   QWidget* parent)
    : ToolsTab(state, prompt, std::move(environment), ToolsTabMode::taskEditor, parent) {}

ToolsTab::ToolsTab(TaskEditState& state, mcp_ui_core::TextController* prompt, ToolsTabEnvironment environment,
                   ToolsTabMode mode, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _mode(mode),
      _logTag(mode == ToolsTabMode::agentEditor ? QStringLiteral("[AgentEdit] ") : QStringLiteral("[TaskEdit] ")),
      _prompt(prompt),
      _env(std::move(environment)) {
    setObjectName(QStringLiteral("toolsTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _indexAction = new mcp_ui_core::AsyncAction(this);
    auto* undoKey = new QShortcut(QKeySequence::Undo, this);
    undoKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undoKey, &QShortcut::activated, this, [this] { undo(); });
    const bool serverMode = _env.serverMode && _env.serverMode();
    _offered = rules::offeredServers(_env.servers, serverMode);
    rebuild();
    // After the first agent is loaded: the selectable registry servers, then a first discovery.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<ToolsTab>(this)] {
            if (!self) return;
            if (self->isAgentMode()) {
                [](QPointer<ToolsTab> tab) -> QCoro::Task<void> {
                    auto loading = tab->loadRemoteGithubMcpServers();
                    co_await loading;
                    if (!tab) co_return;
                    auto pass = tab->discover();
                    co_await pass;
                }(self);
                return;
            }
            self->loadPersistedWebsiteMaxPages();
            self->_selectableGithubMcpServers.clear();
            const bool remote = self->_env.serverMode && self->_env.serverMode();
            if (remote) {
                [](QPointer<ToolsTab> tab) -> QCoro::Task<void> {
                    auto fetching = tab->fetchRemoteRegistryServers();
                    const auto defs = co_await fetching;
                    if (!tab || !defs) co_return;
                    tab->_selectableGithubMcpServers = rules::dedupeGithubMcpServers(*defs);
                    tab->rebuild();
                    auto pass = tab->discover();
                    co_await pass;
                }(self);
            } else {
                self->discover();
            }
        },
        Qt::QueuedConnection);
}

// The stored page limit becomes the first website search entry's, once, when
// the agent loaded at opening has none; a value set there is never changed.
QCoro::Task<void> ToolsTab::loadPersistedWebsiteMaxPages() {
    if (!_env.websiteMaxPagesDefault) co_return;
    QPointer<ToolsTab> self(this);
    const int agent = _state.currentIndex();
    std::optional<qint64> limit;
    try {
        auto reading = _env.websiteMaxPagesDefault();
        limit = co_await reading;
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[TaskEdit] Default page limit not read: ") + mcp_core::errorText(e));
        co_return;
    }
    if (!self || !limit || _state.currentIndex() != agent) co_return;
    auto& list = _state.fields().internalMcps;
    const auto at = std::find_if(list.begin(), list.end(), [](const InternalMcpEntry& e) {
        return e.mcpType() == QLatin1String("website_search");
    });
    if (at == list.end()) co_return;
    const InternalMcpEntry entry = *at;
    const Json* stored = mcp_core::json::find(entry.initParams(), "maxPages");
    if (stored && !stored->is_null()) co_return;
    Json params = entry.initParams().is_object() ? entry.initParams() : Json::object();
    params["maxPages"] = *limit;
    *at = entry.copyWith({.initParams = params});
    rebuild(true);
}

ToolsTab::~ToolsTab() {
    // Leaving the editor ends its build; the build disposes of its server.
    if (_indexing) stopIndexing();
    _discoveryCancel.cancel();
}

void ToolsTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bandOf(width()) != _layoutBand) rebuild(true);
}

void ToolsTab::reload() {
    _undo.reset();
    rebuild(true);
    // The agent editor's one agent is discovered once it opens and when a server is switched on.
    if (!isAgentMode()) discover();
}

int ToolsTab::positionOf(const QString& type) const {
    // The task editor's cards are on when their entry is there; a switched-off
    // entry (the agent editor keeps them) counts as no entry and is saved back
    // as it is.
    const auto& list = _state.fields().internalMcps;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].mcpType() == type && (isAgentMode() || list[i].enabled())) return int(i);
    return -1;
}

const InternalMcpInfo* ToolsTab::infoOf(const QString& type) const {
    for (const auto& info : _env.servers)
        if (info.type == type) return &info;
    return nullptr;
}

void ToolsTab::changed(bool structural) {
    Q_EMIT edited();
    if (structural) {
        rebuild();
        Q_EMIT toolsChanged();
    }
}

void ToolsTab::setParam(int position, const QString& key, Json value, bool redraw) {
    auto& list = _state.fields().internalMcps;
    if (position < 0 || position >= int(list.size())) return;
    Json params = list[std::size_t(position)].initParams();
    if (!params.is_object()) params = Json::object();
    params[mcp_core::toStd(key)] = std::move(value);
    list[std::size_t(position)] = list[std::size_t(position)].copyWith({.initParams = params});
    changed(redraw);
}

void ToolsTab::offerUndo(UndoRecord record) {
    const QString text = record.text;
    _undo = std::move(record);
    SnackBar::Message m;
    m.text = text;
    m.actionLabel = L::of(this).undo();
    m.action = [self = QPointer<ToolsTab>(this)] {
        if (self) self->undo();
    };
    SnackBar::of(this).enqueue(std::move(m));
}

bool ToolsTab::undo() {
    if (!_undo) return false;
    UndoRecord r = std::move(*_undo);
    _undo.reset();
    auto& list = _state.fields().internalMcps;
    if (r.removed) {
        // Another entry of the type may have been switched on meanwhile: that one goes.
        const int other = positionOf(r.entry.mcpType());
        if (other >= 0) list.erase(list.begin() + other);
        const int at = std::clamp(r.position, 0, int(list.size()));
        list.insert(list.begin() + at, r.entry);
    } else {
        for (auto& e : list)
            if (e.id() == r.entry.id()) e = r.entry;
    }
    if (SnackBar::of(this).currentActionLabel() == L::of(this).undo()) SnackBar::of(this).dismiss();
    changed(true);
    if (r.removed) Q_EMIT systemPromptGenerationRequested();
    return true;
}

void ToolsTab::setServerOn(const InternalMcpInfo& info, bool on) {
    auto& list = _state.fields().internalMcps;
    const int at = positionOf(info.type);
    const auto off =
        std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.mcpType() == info.type && !e.enabled(); });
    if (on && at < 0 && off != list.end()) {
        // Switched on again: the kept entry, with its settings.
        norbrel_api::InternalMcpEntry::Changes c;
        c.enabled = true;
        *off = off->copyWith(c);
        _undo.reset();
    } else if (on && at < 0) {
        norbrel_api::InternalMcpEntryOptions o;
        o.label = info.displayName;
        o.initParams = info.defaultInitParams.is_object() ? info.defaultInitParams : Json::object();
        o.systemPrompt = info.defaultSystemPrompt;
        list.emplace_back(QUuid::createUuid().toString(QUuid::WithoutBraces), info.type, o);
        _undo.reset();
    } else if (!on && at >= 0) {
        UndoRecord r{at, list[std::size_t(at)], true,
                     L::of(this).ttSwitchedOff().arg(internalMcpTexts(info, L::of(this)).first)};
        list.erase(list.begin() + at);
        offerUndo(std::move(r));
    } else {
        return;
    }
    log.info(_logTag + (on ? QStringLiteral("Server switched on: ") : QStringLiteral("Server switched off: ")) +
             info.type);
    changed(true);
    Q_EMIT systemPromptGenerationRequested();
}

// ---- drawing ----

void ToolsTab::rebuild(bool fromOutside) {
    _layoutBand = bandOf(width());
    const QString focused = _content ? focusName(_content) : QString();
    const bool hadFocus = _content && _content->isAncestorOf(QApplication::focusWidget());
    _progressBars.clear();
    _progressLines.clear();
    _progressItems.clear();
    QWidget* old = _content;
    _content = new QWidget(this);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const L& l = L::of(this);
    if (isAgentMode()) {
        buildAgentContent(column, _content);
    } else {
        column->addWidget(heading(l.ttBuiltInServers(), _content, true));
        column->addWidget(helpLine(l.ttBuiltInServersIntro(), _content));
        column->addWidget(buildTopCards(_content));
        if (_offered.empty()) {
            auto* none = new QLabel(l.ttNoBuiltInServers(), _content);
            none->setObjectName(QStringLiteral("noBuiltInServers"));
            column->addWidget(none);
        }
        for (const InternalMcpInfo& info : _offered) column->addWidget(buildServerCard(info, _content));
        if (QWidget* registry = buildRegistrySection(_content)) column->addWidget(registry);
        column->addSpacing(12);
        column->addWidget(buildGlobalSection(_content));
    }
    _column->addWidget(_content);
    refreshIndexProgress();
    // The focus moves into the new cards before the old ones are hidden: hiding
    // the focused widget would hand the focus to whatever comes next in the
    // window's chain, outside the tab, and the keyboard user would lose their place.
    if (hadFocus) {
        QWidget* target = focused.isEmpty() ? nullptr : _content->findChild<QWidget*>(focused);
        if (!target || !target->isEnabled()) target = firstFocusable(_content);
        if (target) target->setFocus(Qt::OtherFocusReason);
    }
    if (old) {
        old->hide();
        // Taken out of the tab, a tree of cards leaves its styled parent and
        // every widget in it is polished anew: more than half of an agent
        // switch's rebuild. A rebuild from outside deletes the old cards at
        // once, which needs no such move.
        if (fromOutside) {
            delete old;
        } else {
            // The old cards may be what is emitting now: out of the tab at once, deleted later.
            old->setParent(nullptr);
            old->deleteLater();
        }
    }
}

QWidget* ToolsTab::buildTopCards(QWidget* parent) {
    const L& l = L::of(this);
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);

    auto* generate = card(box, false);
    auto* g = new QVBoxLayout(generate);
    auto* check = new QCheckBox(l.ttGenerateSystemPrompt(), generate);
    check->setObjectName(QStringLiteral("generateSystemPrompt"));
    check->setChecked(_autoGenerateSystemPrompt);
    g->addWidget(check);
    g->addWidget(helpLine(l.ttGenerateSystemPromptSubtitle(), generate));
    connect(check, &QCheckBox::toggled, this, [this](bool on) { _autoGenerateSystemPrompt = on; });
    column->addWidget(generate);

    const bool on = _state.fields().toolboxEnabled;
    auto* toolbox = card(box, on);
    auto* row = new QHBoxLayout(toolbox);
    row->addWidget(iconLabel(Glyph::wrench, on ? kAccent : kGrey, toolbox));
    auto* texts = new QVBoxLayout;
    auto* titleRow = new QHBoxLayout;
    auto* title = heading(l.ttToolbox(), toolbox);
    if (!on) title->setStyleSheet(QStringLiteral("QLabel { color: #9E9E9E; }"));
    titleRow->addWidget(title);
    if (on) {
        int count = 0;
        if (const InternalMcpInfo* info = infoOf(QStringLiteral("toolbox"))) count = info->toolCount;
        titleRow->addWidget(chip(QString::number(count) + l.ttToolsSuffix(), toolbox));
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(helpLine(l.ttToolboxSubtitle(), toolbox, 2));
    row->addLayout(texts, 1);
    auto* sw = new SwitchButton(toolbox);
    sw->setObjectName(QStringLiteral("switch_toolbox"));
    sw->setAccessibleName(l.ttToolbox());
    sw->setChecked(on);
    row->addWidget(sw);
    connect(sw, &QAbstractButton::toggled, this, [this](bool value) {
        _state.fields().toolboxEnabled = value;
        changed(true);
    });
    column->addWidget(toolbox);
    return box;
}

QWidget* ToolsTab::buildServerCard(const InternalMcpInfo& info, QWidget* parent) {
    const L& l = L::of(this);
    const int position = positionOf(info.type);
    const bool on = position >= 0;
    auto* frame = card(parent, on);
    frame->setProperty(
        "mcpTile",
        QStringLiteral("mcp_tile_%1_%2").arg(info.type, on ? QStringLiteral("true") : QStringLiteral("false")));
    auto* column = new QVBoxLayout(frame);
    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel(glyphOf(info.iconName), on ? kAccent : kGrey, frame), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    const auto [shownName, shownDescription] = internalMcpTexts(info, l);
    auto* title = heading(shownName, frame);
    title->setObjectName(QStringLiteral("title_") + info.type);
    // A narrow title area puts the chip and the button under the name, and a long name wraps.
    const bool narrow = width() > 0 && bandOf(width()) == 0;
    title->setWordWrap(narrow);
    if (!on) title->setStyleSheet(QStringLiteral("QLabel { color: #9E9E9E; }"));
    if (on) {
        auto* chipRow = new QHBoxLayout;
        chipRow->addWidget(chip(QString::number(info.toolCount) + l.ttToolsSuffix(), frame));
        if (ScreenRegistry::instance().contains(QString::fromLatin1(screens::kToolListExportSheet))) {
            auto* exportButton = new QToolButton(frame);
            exportButton->setObjectName(QStringLiteral("export_") + info.type);
            exportButton->setAutoRaise(true);
            exportButton->setIcon(glyphIcon(Glyph::download, kAccent, 16));
            exportButton->setToolTip(l.ttExportTools());
            exportButton->setAccessibleName(l.ttExportTools());
            chipRow->addWidget(exportButton);
            connect(exportButton, &QToolButton::clicked, this, [this, type = info.type, name = shownName] {
                const auto server = _env.createServer ? _env.createServer(type) : nullptr;
                if (!server) return;
                Json tools = Json::array();
                for (const auto& t : server->tools()) tools.push_back(t.toJson());
                ScreenArgs args;
                args.options = {{QStringLiteral("title"), name},
                                {QStringLiteral("tools"), mcp_core::json::dump(tools)}};
                openRegisteredScreen(this, QString::fromLatin1(screens::kToolListExportSheet), args);
            });
        }
        chipRow->addStretch(1);
        if (narrow) {
            texts->addWidget(title);
            texts->addLayout(chipRow);
        } else {
            auto* titleRow = new QHBoxLayout;
            titleRow->addWidget(title);
            titleRow->addLayout(chipRow, 1);
            texts->addLayout(titleRow);
        }
    } else {
        texts->addWidget(title);
    }
    auto* description = helpLine(shownDescription, frame, 2);
    texts->addWidget(description);
    row->addLayout(texts, 1);
    auto* sw = new SwitchButton(frame);
    sw->setObjectName(QStringLiteral("switch_") + info.type);
    sw->setAccessibleName(shownName);
    sw->setChecked(on);
    row->addWidget(sw, 0, Qt::AlignTop);
    column->addLayout(row);
    connect(sw, &QAbstractButton::toggled, this, [this, type = info.type](bool value) {
        if (const InternalMcpInfo* i = infoOf(type)) setServerOn(*i, value);
    });
    if (!on) return frame;

    auto* line = new QFrame(frame);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    column->addWidget(heading(l.ttConfiguration(), frame));
    buildParamFields(info, position, column, frame);

    struct Library {
        const char* type;
        const char* screen;
        QString text;
        QString snack;
        bool green;
        rules::CallKind kind;
        bool insert;
    };
    const Library libraries[] = {
        {"ssh", screens::kScriptLibraryScreen, l.ttLibSsh(), l.ttLibSshUpdated(), false, rules::CallKind::script, true},
        {"js_bridge", screens::kJsToolLibraryScreen, l.ttLibJs(), l.ttLibJsUpdated(), false, rules::CallKind::jsTool,
         true},
        {"py_bridge", screens::kPyToolLibraryScreen, l.ttLibPy(), l.ttLibPyUpdated(), true, rules::CallKind::pyTool,
         true},
        {"ps_bridge", screens::kPowershellToolLibraryScreen, l.ttLibPs(), l.ttLibPsUpdated(), true,
         rules::CallKind::script, false},
        {"local_shell", screens::kLocalShellToolLibraryScreen, l.ttLibLocalShell(), l.ttLibLocalShellUpdated(), true,
         rules::CallKind::script, false},
    };
    for (const Library& lib : libraries) {
        if (info.type != QLatin1String(lib.type)) continue;
        if (!ScreenRegistry::instance().contains(QString::fromLatin1(lib.screen))) break;
        auto* box = new QFrame(frame);
        box->setObjectName(QStringLiteral("libraryBox"));
        box->setStyleSheet(lib.green ? QStringLiteral("QFrame#libraryBox { background: rgba(46,125,50,24); "
                                                      "border-radius: 8px; }")
                                     : QStringLiteral("QFrame#libraryBox { background: rgba(2,119,189,24); "
                                                      "border-radius: 8px; }"));
        auto* boxRow = new QHBoxLayout(box);
        boxRow->addWidget(iconLabel(Glyph::code, lib.green ? kGreen : kAccent, box));
        auto* text = new QLabel(lib.text, box);
        text->setWordWrap(true);
        boxRow->addWidget(text, 1);
        auto* open = new QPushButton(l.ttOpen(), box);
        open->setObjectName(QStringLiteral("openLibrary_") + info.type);
        boxRow->addWidget(open);
        connect(open, &QPushButton::clicked, this, [this, type = info.type] { openLibrary(type); });
        column->addWidget(box);
    }

    buildSystemPrompt(info, position, column, frame);
    column->addWidget(heading(l.ttAvailableTools(), frame));
    // As many names to a row as the card's width takes.
    auto* names = new QWidget(frame);
    auto* flow = new mcp_ui_core::FlowLayout(names);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& name : info.toolNames) flow->addWidget(chip(name, names));
    column->addWidget(names);
    return frame;
}

void ToolsTab::buildSystemPrompt(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const InternalMcpEntry& entry = _state.fields().internalMcps[std::size_t(position)];
    into->addWidget(heading(l.ttSystemPrompt(), parent));
    into->addWidget(helpLine(l.ttSystemPromptIntro(), parent));
    // A seeded default prompt reads in the interface language; while the field
    // holds it unchanged, the entry keeps the English prompt the model reads.
    const QString shownDefault = shownSeededText(l, info.defaultSystemPrompt);
    auto* field =
        new QPlainTextEdit(shownSeededText(l, entry.systemPrompt().value_or(info.defaultSystemPrompt)), parent);
    field->setObjectName(QStringLiteral("systemPrompt_") + info.type);
    field->setTabChangesFocus(true);
    field->setPlaceholderText(l.ttSystemPromptHint());
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 14);
    into->addWidget(field);
    connect(field, &QPlainTextEdit::textChanged, this,
            [this, field, type = info.type, shownDefault, seeded = info.defaultSystemPrompt] {
                const int at = positionOf(type);
                if (at < 0) return;
                auto& list = _state.fields().internalMcps;
                const QString text = field->toPlainText();
                list[std::size_t(at)] =
                    list[std::size_t(at)].copyWith({.systemPrompt = text == shownDefault ? seeded : text});
                Q_EMIT edited();
            });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* append = new QPushButton(l.ttAppendMainPrompt(), parent);
    append->setObjectName(QStringLiteral("appendPrompt_") + info.type);
    buttons->addWidget(append);
    connect(append, &QPushButton::clicked, this, [this, type = info.type] {
        const InternalMcpInfo* i = infoOf(type);
        const int at = positionOf(type);
        if (!i || at < 0) return;
        const QString main = _state.fields().systemPrompt.trimmed();
        if (main.isEmpty()) {
            SnackBar::show(this, L::of(this).ttNoMainPrompt());
            return;
        }
        auto& list = _state.fields().internalMcps;
        const QString current = list[std::size_t(at)].systemPrompt().value_or(i->defaultSystemPrompt);
        const QString next = current.isEmpty() ? main : current + QStringLiteral("\n\n") + main;
        list[std::size_t(at)] = list[std::size_t(at)].copyWith({.systemPrompt = next});
        changed(true);
        SnackBar::show(this, L::of(this).ttMainPromptAppended());
    });
    if (entry.systemPrompt() && *entry.systemPrompt() != info.defaultSystemPrompt) {
        auto* reset = new QPushButton(l.ttResetToDefault(), parent);
        reset->setObjectName(QStringLiteral("resetPrompt_") + info.type);
        buttons->addWidget(reset);
        connect(reset, &QPushButton::clicked, this, [this, type = info.type] {
            const InternalMcpInfo* i = infoOf(type);
            const int at = positionOf(type);
            if (!i || at < 0) return;
            auto& list = _state.fields().internalMcps;
            list[std::size_t(at)] = list[std::size_t(at)].copyWith({.systemPrompt = i->defaultSystemPrompt});
            changed(true);
        });
    }
    into->addLayout(buttons);
}

void ToolsTab::buildParamFields(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const InternalMcpEntry& entry = _state.fields().internalMcps[std::size_t(position)];
    if (info.type == QLatin1String("ssh")) {
        // A fixed form of overrides and a connection test instead of the schema's fields.
        const QString id = entry.id();
        const auto params = [this, id] {
            for (const auto& e : _state.fields().internalMcps)
                if (e.id() == id) return e.initParams();
            return Json(Json::object());
        };
        into->addWidget(new SshOverrideBlock(
            id, params, SshGlobals::fromServices(),
            [this, position](const QString& key, const Json& value, bool redraw) {
                setParam(position, key, value, redraw);
            },
            parent, &_state.revealedPasswordFields));
        return;
    }
    const Json* props =
        info.initParamSchema.is_object() ? mcp_core::json::find(info.initParamSchema, "properties") : nullptr;
    if (!props || !props->is_object()) return;
    for (auto it = props->begin(); it != props->end(); ++it) {
        const QString key = mcp_core::toQ(it.key());
        if (info.type == QLatin1String("gmail") && key == QLatin1String("accessToken")) continue;
        if (info.type == QLatin1String("document") && key == QLatin1String("maxDocuments")) continue;
        const Json property = it.value().is_object() ? it.value() : Json::object();
        const QString help = mcp_core::json::textOr(property, "description");
        const QString defaultText = rules::paramText(info.defaultInitParams, key);
        const bool hasCurrent =
            entry.initParams().is_object() && mcp_core::json::find(entry.initParams(), mcp_core::toStd(key));
        const QString current = hasCurrent ? rules::paramText(entry.initParams(), key) : defaultText;
        const QString label = paramLabel(l, key);
        const QString type = mcp_core::json::textOr(property, "type");
        const QString name = info.type + QLatin1Char('_') + key;
        const Json* enumList = mcp_core::json::find(property, "enum");

        if (key == QLatin1String("indexingStrategy") &&
            (info.type == QLatin1String("document") || info.type == QLatin1String("website_search"))) {
            auto* box = card(parent, false);
            auto* b = new QVBoxLayout(box);
            b->addWidget(heading(label, box));
            if (!help.isEmpty()) b->addWidget(helpLine(help, box));
            auto* row = new QHBoxLayout;
            const bool now = current == QLatin1String("now");
            row->addWidget(new QLabel(now ? l.ttIndexEachRun() : l.ttIndexFirstTime(), box), 1);
            auto* sw = new SwitchButton(box);
            sw->setObjectName(QStringLiteral("param_") + name);
            sw->setAccessibleName(label);
            sw->setChecked(now);
            row->addWidget(sw);
            b->addLayout(row);
            connect(sw, &QAbstractButton::toggled, this, [this, position, key](bool value) {
                setParam(position, key, rules::Json(value ? "now" : "before_first_run"), true);
            });
            // Narrow: Max Documents under the box, not squeezing it.
            auto* outer = new QBoxLayout(bandOf(width()) == 0 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
            outer->addWidget(box, 1);
            if (info.type == QLatin1String("document")) {
                const Json maxProp =
                    mcp_core::json::find(*props, "maxDocuments") ? props->at("maxDocuments") : Json::object();
                const rules::IntBounds bounds =
                    rules::integerBounds(maxProp, mcp_core::json::find(info.defaultInitParams, "maxDocuments")
                                                      ? info.defaultInitParams.at("maxDocuments")
                                                      : Json());
                QString text = rules::paramText(entry.initParams(), QStringLiteral("maxDocuments"));
                if (text.isEmpty()) text = rules::paramText(info.defaultInitParams, QStringLiteral("maxDocuments"));
                if (text.isEmpty()) text = QStringLiteral("1000");
                auto* maxBox = new QVBoxLayout;
                maxBox->addWidget(new QLabel(l.ttMaxDocuments(), parent));
                auto* field = new QLineEdit(text, parent);
                field->setObjectName(QStringLiteral("param_document_maxDocuments"));
                field->setAccessibleName(l.ttMaxDocuments());
                field->setMaximumWidth(120);
                maxBox->addWidget(field);
                auto* error = new QLabel(parent);
                error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
                error->hide();
                maxBox->addWidget(error);
                outer->addLayout(maxBox);
                connect(field, &QLineEdit::textChanged, this, [this, position, bounds, error](const QString& t) {
                    const rules::IntReading r = rules::readInteger(t, bounds);
                    error->setVisible(r.kind == rules::IntReading::Kind::outOfRange);
                    error->setText(L::of(this).ttMustBeBetween().arg(bounds.min).arg(bounds.max));
                    if (r.kind == rules::IntReading::Kind::value)
                        setParam(position, QStringLiteral("maxDocuments"), Json(r.value), false);
                });
            }
            into->addLayout(outer);
            buildIndexing(info, position, into, parent);
            continue;
        }

        if (enumList && enumList->is_array() && !enumList->empty()) {
            into->addWidget(new QLabel(label, parent));
            if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
            auto* combo = new QComboBox(parent);
            combo->setObjectName(QStringLiteral("param_") + name);
            combo->setAccessibleName(label);
            int selected = 0;
            for (const Json& v : *enumList) {
                const QString value = rules::paramText(Json{{"v", v}}, QStringLiteral("v"));
                combo->addItem(enumLabel(l, value), value);
                if (value == current) selected = combo->count() - 1;
            }
            combo->setCurrentIndex(selected);
            into->addWidget(combo);
            connect(combo, &QComboBox::activated, this, [this, position, key, combo](int index) {
                setParam(position, key, mcp_core::json::text(combo->itemData(index).toString()), true);
            });
            continue;
        }

        if (type == QLatin1String("boolean")) {
            // A check box, so the server gets the JSON boolean it reads.
            auto* check = new QCheckBox(label, parent);
            check->setObjectName(QStringLiteral("param_") + name);
            const Json* stored = entry.initParams().is_object()
                                     ? mcp_core::json::find(entry.initParams(), mcp_core::toStd(key))
                                     : nullptr;
            const Json* def = mcp_core::json::find(info.defaultInitParams, mcp_core::toStd(key));
            check->setChecked(rules::readBoolean(stored ? *stored : def ? *def : Json()).value_or(false));
            into->addWidget(check);
            if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
            connect(check, &QCheckBox::toggled, this,
                    [this, position, key](bool value) { setParam(position, key, Json(value), false); });
            continue;
        }

        if (type == QLatin1String("integer")) {
            const Json* def = mcp_core::json::find(info.defaultInitParams, mcp_core::toStd(key));
            const rules::IntBounds bounds = rules::integerBounds(property, def ? *def : Json());
            into->addWidget(new QLabel(label, parent));
            into->addWidget(helpLine(help + QStringLiteral(" (%1–%2)").arg(bounds.min).arg(bounds.max), parent));
            auto* field = new QLineEdit(current.isEmpty() ? defaultText : current, parent);
            field->setObjectName(QStringLiteral("param_") + name);
            field->setAccessibleName(label);
            if (!defaultText.isEmpty()) field->setPlaceholderText(l.ttDefaultHint() + defaultText);
            into->addWidget(field);
            auto* error = new QLabel(parent);
            error->setObjectName(QStringLiteral("error_") + name);
            error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
            error->hide();
            into->addWidget(error);
            connect(field, &QLineEdit::textChanged, this, [this, position, key, bounds, error](const QString& t) {
                const rules::IntReading r = rules::readInteger(t, bounds);
                error->setVisible(r.kind == rules::IntReading::Kind::outOfRange);
                error->setText(L::of(this).ttMustBeBetween().arg(bounds.min).arg(bounds.max));
                if (r.kind == rules::IntReading::Kind::value) setParam(position, key, Json(r.value), false);
            });
            continue;
        }

        if (key == QLatin1String("rootPath")) {
            buildRootPaths(info, position, key, label, help, into, parent);
            continue;
        }
        if (key == QLatin1String("websiteUrls") && info.type == QLatin1String("website_search")) {
            buildWebsites(position, key, label, help, into, parent);
            continue;
        }

        into->addWidget(new QLabel(label, parent));
        if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
        auto* row = new QHBoxLayout;
        auto* field = new QLineEdit(current, parent);
        field->setObjectName(QStringLiteral("param_") + name);
        field->setAccessibleName(label);
        if (!defaultText.isEmpty()) field->setPlaceholderText(l.ttDefaultHint() + defaultText);
        if (mcp_core::json::boolOr(property, "sensitive", false) || key == QLatin1String("accessToken"))
            field->setEchoMode(QLineEdit::Password);
        row->addWidget(field, 1);
        connect(field, &QLineEdit::textChanged, this,
                [this, position, key](const QString& t) { setParam(position, key, mcp_core::json::text(t), false); });
        if (key == QLatin1String("folderPath") && info.type == QLatin1String("google_drive")) {
            auto* browse = new QToolButton(parent);
            browse->setObjectName(QStringLiteral("browseDrive"));
            browse->setIcon(glyphIcon(Glyph::folderOpen, kAccent, 18));
            browse->setToolTip(l.ttBrowseDrive());
            browse->setAccessibleName(l.ttBrowseDrive());
            row->addWidget(browse);
            connect(browse, &QToolButton::clicked, this, [this, type = info.type, key] { pickDriveFolder(type, key); });
        }
        into->addLayout(row);
    }
}

void ToolsTab::buildRootPaths(const InternalMcpInfo& info, int position, const QString& key, const QString& label,
                              const QString& help, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(position)].initParams(), key));
    into->addWidget(heading(label, parent));
    if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
    for (int i = 0; i < paths.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(iconLabel(Glyph::folderOpen, kAccent, parent));
        const QString shown =
            paths[i].section(QLatin1Char('/'), -1).isEmpty() ? paths[i] : paths[i].section(QLatin1Char('/'), -1);
        auto* name = new QLabel(shown, parent);
        name->setToolTip(paths[i]);
        row->addWidget(name, 1);
        auto* remove = new QToolButton(parent);
        remove->setObjectName(QStringLiteral("removePath_%1").arg(i));
        remove->setAutoRaise(true);
        remove->setIcon(glyphIcon(Glyph::close, kGrey, 14));
        remove->setAccessibleName(l.ttRemove() + QLatin1Char(' ') + shown);
        row->addWidget(remove);
        into->addLayout(row);
        connect(remove, &QToolButton::clicked, this, [this, type = info.type, key, path = paths[i], shown] {
            const int at = positionOf(type);
            if (at < 0) return;
            const InternalMcpEntry before = _state.fields().internalMcps[std::size_t(at)];
            QStringList now = rules::splitRootPaths(rules::paramText(before.initParams(), key));
            now.removeAll(path);
            setParam(at, key, mcp_core::json::text(now.join(QLatin1Char(';'))), true);
            offerUndo({at, before, false, L::of(this).ttChipRemoved().arg(shown)});
        });
    }
    auto* summary = new QLabel(
        paths.isEmpty() ? l.ttChooseDirectory()
                        : (paths.size() == 1 ? l.ttFolderSelected() : l.ttFoldersSelected()).arg(paths.size()),
        parent);
    summary->setObjectName(QStringLiteral("rootPathSummary"));
    summary->setFrameShape(QFrame::StyledPanel);
    summary->setEnabled(!paths.isEmpty());
    into->addWidget(summary);
    // Narrow: the two buttons one above the other, so their texts stay whole.
    auto* buttons = new QBoxLayout(bandOf(width()) == 0 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (_env.serverMode && _env.serverMode()) {
        auto* add = new QPushButton(l.ttAddServerPath(), parent);
        add->setObjectName(QStringLiteral("addServerPath"));
        buttons->addWidget(add);
        connect(add, &QPushButton::clicked, this, [this, type = info.type, key] { addServerPath(type, key); });
    } else {
        auto* choose = new QPushButton(l.ttChooseDirectory(), parent);
        choose->setObjectName(QStringLiteral("chooseDirectory"));
        auto* pick = new QPushButton(l.ttPickFiles(), parent);
        pick->setObjectName(QStringLiteral("pickFiles"));
        buttons->addWidget(choose);
        buttons->addWidget(pick);
        connect(choose, &QPushButton::clicked, this, [this, type = info.type, key] { chooseDirectory(type, key); });
        connect(pick, &QPushButton::clicked, this, [this, type = info.type, key] { pickFiles(type, key); });
    }
    into->addLayout(buttons);
}

void ToolsTab::buildWebsites(int position, const QString& key, const QString& label, const QString& help,
                             QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const QStringList urls =
        rules::splitWebsites(rules::paramText(_state.fields().internalMcps[std::size_t(position)].initParams(), key));
    into->addWidget(heading(label, parent));
    if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
    for (int i = 0; i < urls.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(iconLabel(Glyph::globe, kAccent, parent));
        const QString shown = rules::websiteChipLabel(urls[i]);
        auto* name = new QLabel(shown, parent);
        name->setToolTip(urls[i]);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(name, 1);
        auto* remove = new QToolButton(parent);
        remove->setObjectName(QStringLiteral("removeWebsite_%1").arg(i));
        remove->setAutoRaise(true);
        remove->setIcon(glyphIcon(Glyph::close, kGrey, 14));
        remove->setAccessibleName(l.ttRemove() + QLatin1Char(' ') + shown);
        row->addWidget(remove);
        into->addLayout(row);
        connect(remove, &QToolButton::clicked, this, [this, key, url = urls[i], shown] {
            const int at = positionOf(QStringLiteral("website_search"));
            if (at < 0) return;
            const InternalMcpEntry before = _state.fields().internalMcps[std::size_t(at)];
            QStringList now = rules::splitWebsites(rules::paramText(before.initParams(), key));
            now.removeAll(url);
            setParam(at, key, mcp_core::json::text(now.join(QStringLiteral(", "))), true);
            offerUndo({at, before, false, L::of(this).ttChipRemoved().arg(shown)});
        });
    }
    auto* inputRow = new QBoxLayout(width() >= 480 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    auto* field = new QLineEdit(_websiteText, parent);
    field->setObjectName(QStringLiteral("websiteUrlField"));
    field->setAccessibleName(l.ttWebsiteUrl());
    field->setPlaceholderText(QStringLiteral("https://docs.example.com"));
    field->addAction(glyphIcon(Glyph::link, kGrey, 16), QLineEdit::LeadingPosition);
    inputRow->addWidget(field, 1);
    auto* add = new QPushButton(l.ttAddUrl(), parent);
    add->setObjectName(QStringLiteral("addWebsite"));
    inputRow->addWidget(add);
    into->addWidget(new QLabel(l.ttWebsiteUrl(), parent));
    into->addLayout(inputRow);
    auto* status = new QLabel(parent);
    status->setObjectName(QStringLiteral("websiteStatus"));
    into->addWidget(status);
    const auto refresh = [this, urls, field, add, status] {
        const L& t = L::of(this);
        const QString text = field->text();
        const auto candidate = rules::normalizeWebsiteUrl(text);
        const bool canAdd = candidate && urls.size() < rules::kMaxWebsites && !urls.contains(*candidate);
        add->setEnabled(canAdd);
        status->setVisible(!text.trimmed().isEmpty());
        if (!candidate) {
            status->setText(t.ttInvalidWebsiteUrl());
            status->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
        } else {
            status->setText(canAdd ? t.ttReadyToAdd() : t.ttUrlAlreadyAdded());
            status->setStyleSheet(QString());
        }
    };
    refresh();
    connect(field, &QLineEdit::textChanged, this, [this, refresh](const QString& t) {
        _websiteText = t;
        refresh();
    });
    connect(add, &QPushButton::clicked, this, [this, position, key] { addWebsite(position, key); });
    connect(field, &QLineEdit::returnPressed, this, [this, position, key, add] {
        if (add->isEnabled()) addWebsite(position, key);
    });
}

void ToolsTab::addWebsite(int position, const QString& key) {
    const auto candidate = rules::normalizeWebsiteUrl(_websiteText);
    if (!candidate || position < 0 || position >= int(_state.fields().internalMcps.size())) return;
    QStringList urls =
        rules::splitWebsites(rules::paramText(_state.fields().internalMcps[std::size_t(position)].initParams(), key));
    if (urls.size() >= rules::kMaxWebsites || urls.contains(*candidate)) return;
    urls << *candidate;
    _websiteText.clear();
    setParam(position, key, mcp_core::json::text(urls.join(QStringLiteral(", "))), true);
    if (auto* field = _content->findChild<QLineEdit*>(QStringLiteral("websiteUrlField")))
        field->setFocus(Qt::OtherFocusReason);
}

void ToolsTab::buildIndexing(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const Json& params = _state.fields().internalMcps[std::size_t(position)].initParams();
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("indexButton_") + info.type);
    if (_indexing) {
        button->setText(l.ttStop());
        button->setIcon(glyphIcon(Glyph::ban, QColor(0xFFEF5350), 16));
        connect(button, &QPushButton::clicked, this, [this] { stopIndexing(); });
    } else {
        button->setText(l.ttStartIndexing());
        button->setIcon(glyphIcon(Glyph::play, kAccent, 16));
        const QString source =
            info.type == QLatin1String("document") ? QStringLiteral("rootPath") : QStringLiteral("websiteUrls");
        button->setEnabled(!rules::paramText(params, source).trimmed().isEmpty());
        connect(button, &QPushButton::clicked, this, [this, type = info.type] { startIndexing(positionOf(type)); });
    }
    into->addWidget(button, 0, Qt::AlignLeft);
    if (!_indexing) return;
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("indexProgress"));
    bar->setTextVisible(false);
    into->addWidget(bar);
    auto* line = new QLabel(parent);
    line->setObjectName(QStringLiteral("indexProgressLine"));
    into->addWidget(line);
    auto* item = new QLabel(parent);
    item->setObjectName(QStringLiteral("indexCurrentItem"));
    into->addWidget(item);
    _progressBars << bar;
    _progressLines << line;
    _progressItems << item;
}

void ToolsTab::refreshIndexProgress() {
    const L& l = L::of(this);
    for (const auto& bar : _progressBars) {
        if (!bar) continue;
        if (_indexTotal < 1) {
            bar->setRange(0, 0);
        } else {
            bar->setRange(0, _indexTotal);
            bar->setValue(std::min(_indexProcessed, _indexTotal));
        }
    }
    for (const auto& line : _progressLines)
        if (line)
            line->setText(_indexTotal < 1 ? l.ttIndexingDocuments()
                                          : l.ttIndexingProgress().arg(_indexProcessed).arg(_indexTotal));
    for (const auto& item : _progressItems) {
        if (!item) continue;
        item->setVisible(!_indexCurrentItem.isEmpty());
        item->setText(item->fontMetrics().elidedText(l.ttIndexingCurrent() + _indexCurrentItem, Qt::ElideRight,
                                                     std::max(200, width() - 40)));
    }
}

void ToolsTab::startIndexing(int position) {
    if (_indexing || position < 0 || position >= int(_state.fields().internalMcps.size())) return;
    const InternalMcpEntry entry = _state.fields().internalMcps[std::size_t(position)];
    _indexAction->run([this, entry](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        return runIndexing(entry.id(), entry.mcpType(), entry.initParams(), cancel);
    });
}

void ToolsTab::stopIndexing() {
    _indexAction->cancel();
    // Also when the action has ended but the server has not reported yet.
    if (auto* d = dynamic_cast<DocumentMcpServer*>(_activeIndexer.get())) d->cancelIndexing();
    if (auto* w = dynamic_cast<WebsiteSearchMcpServer*>(_activeIndexer.get())) w->cancelIndexing();
}

QString ToolsTab::indexOutcomeText(const Json& result, bool document, int processed) {
    const L& l = L::of();
    const auto outcome = index_support::readIndexRunOutcome(
        result, document ? index_support::IndexKind::documents : index_support::IndexKind::websites);
    if (outcome.error) return l.ttIndexingFailed() + *outcome.error;
    if (outcome.cancelled) return l.ttIndexingCancelled().arg(outcome.hasCount ? outcome.count : processed);
    return l.ttIndexingComplete()
        .arg(outcome.count)
        .arg(mcp_core::json::integerOr(result, "durationMs", 0))
        .arg(oneDecimalKb(result, "totalFileSizeBytes"), oneDecimalKb(result, "indexSizeBytes"));
}

QCoro::Task<void> ToolsTab::runIndexing(QString entryId, QString type, Json params, mcp_core::CancelToken cancel) {
    Q_UNUSED(entryId);
    QPointer<ToolsTab> self(this);
    const bool document = type == QLatin1String("document");
    log.info(QStringLiteral("[TaskEdit] Index build started: ") + type);
    _indexing = true;
    _indexProcessed = 0;
    _indexTotal = 0;
    _indexCurrentItem.clear();
    rebuild();
    const auto progress = [self, type, counted = std::make_shared<bool>(false)](int processed, int total,
                                                                                const QString& item) {
        if (!self) return;
        if (total > 0 && !*counted) {
            *counted = true;
            log.info(QStringLiteral("[TaskEdit] Index build counted: ") + type);
        }
        self->_indexProcessed = processed;
        self->_indexTotal = total;
        self->_indexCurrentItem = item;
        self->refreshIndexProgress();
    };
    // In server mode the task server builds its own index; Stop is its stop call.
    const bool remote = _env.serverMode && _env.serverMode();
    const std::optional<norbrel_api::ServerApiClient> client =
        remote && _env.serverClient ? _env.serverClient() : std::nullopt;
    if (client) {
        QString message;
        try {
            const QString roots = rules::paramText(params, QStringLiteral("rootPath"));
            QStringList absolute;
            for (const QString& root : rules::splitRootPaths(roots))
                if (root.trimmed().startsWith(u'/')) absolute << root.trimmed();
            if (document) {
                if (absolute.isEmpty()) throw std::runtime_error(L::of().noAbsoluteServerPaths().toStdString());
                auto starting = client->startDocumentIndex(rules::paramText(params, QStringLiteral("fileTypes")),
                                                           absolute.join(u';'));
                co_await starting;
            } else {
                const int maxPages = static_cast<int>(mcp_core::json::lenientIntegerOr(params, {"maxPages"}, 100));
                auto starting =
                    client->startWebsiteIndex(maxPages, rules::paramText(params, QStringLiteral("websiteUrls")));
                co_await starting;
            }
            auto following = index_support::followServerIndexRun(
                *client, document ? index_support::IndexKind::documents : index_support::IndexKind::websites,
                kServerIndexPoll, [progress](int done, int total) { progress(done, total, QString()); },
                [self] { return !self.isNull(); }, cancel);
            const Json result = co_await following;
            message = indexOutcomeText(result, document, self ? self->_indexProcessed : 0);
        } catch (const std::exception& e) {
            message = L::of().ttIndexingFailed() + mcp_core::errorText(e);
        }
        const bool failed = message.startsWith(L::of().ttIndexingFailed());
        log.info(QStringLiteral("[TaskEdit] Index build ended on the task server: ") + type);
        if (!self) co_return;
        _indexing = false;
        _indexCurrentItem.clear();
        SnackBar::show(this, message, failed ? SnackKind::error : SnackKind::neutral);
        rebuild();
        co_return;
    }
    std::shared_ptr<InternalMcpServer> server;
    if (document) {
        auto d = std::make_shared<DocumentMcpServer>();
        d->onProgress = progress;
        server = d;
    } else {
        auto w = std::make_shared<WebsiteSearchMcpServer>();
        w->onProgress = progress;
        server = w;
    }
    _activeIndexer = server;
    const auto stop = cancel.onCancel([server] {
        if (auto* d = dynamic_cast<DocumentMcpServer*>(server.get())) d->cancelIndexing();
        if (auto* w = dynamic_cast<WebsiteSearchMcpServer*>(server.get())) w->cancelIndexing();
    });
    QString message;
    // "now" would build the whole index inside initialize, without progress
    // or Stop, and the reindex below would build it a second time.
    if (params.is_object()) params["indexingStrategy"] = "before_first_run";
    try {
        auto init = server->initialize(params);
        co_await init;
        auto running = server->executeTool(document ? QStringLiteral("reindex") : QStringLiteral("reindex_websites"),
                                           Json::object());
        const Json result = co_await running;
        message = indexOutcomeText(result, document, self ? self->_indexProcessed : 0);
    } catch (const std::exception& e) {
        message = L::of().ttIndexingFailed() + mcp_core::errorText(e);
    }
    // Judged now, in the language the message was written in.
    const bool failed = message.startsWith(L::of().ttIndexingFailed());
    // The server goes in every outcome, also when the editor has closed.
    try {
        auto disposing = server->dispose();
        co_await disposing;
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[TaskEdit] Index server dispose failed: ") + mcp_core::errorText(e));
    }
    log.info(QStringLiteral("[TaskEdit] Index build ended: ") + type);
    if (!self) co_return;
    _activeIndexer.reset();
    _indexing = false;
    _indexCurrentItem.clear();
    SnackBar::show(this, message, failed ? SnackKind::error : SnackKind::neutral);
    rebuild();
}

// ---- pickers ----

QCoro::Task<void> ToolsTab::chooseDirectory(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    const int at = positionOf(type);
    if (at < 0) co_return;
    QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(at)].initParams(), key));
    if (paths.size() >= rules::kMaxRootPaths) {
        SnackBar::show(this, L::of(this).ttMaxFolders(), SnackKind::neutral, SnackDuration::twoSeconds);
        co_return;
    }
    std::optional<QString> chosen;
    try {
        auto picking = NativeFileDialogs::pickDirectory(L::of(this).ttChooseDirectory());
        chosen = co_await picking;
    } catch (const std::exception& e) {
        if (self) SnackBar::show(this, mcp_core::errorText(e), SnackKind::error);
        co_return;
    }
    if (!self || !chosen || chosen->trimmed().isEmpty()) co_return;
    const int now = positionOf(type);
    if (now < 0) co_return;
    paths = rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(now)].initParams(), key));
    if (paths.contains(chosen->trimmed())) co_return;
    if (paths.size() >= rules::kMaxRootPaths) co_return;
    paths << chosen->trimmed();
    setParam(now, key, mcp_core::json::text(paths.join(QLatin1Char(';'))), true);
    log.info(QStringLiteral("[TaskEdit] Folder added: ") + type);
}

QCoro::Task<void> ToolsTab::pickFiles(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    const int at = positionOf(type);
    if (at < 0) co_return;
    const QString entryId = _state.fields().internalMcps[std::size_t(at)].id();
    QStringList files;
    try {
        auto picking = NativeFileDialogs::pickFiles(
            L::of(this).ttPickFiles(), {QStringLiteral("pdf"), QStringLiteral("md"), QStringLiteral("docx")});
        files = co_await picking;
    } catch (const std::exception& e) {
        if (self) SnackBar::show(this, mcp_core::errorText(e), SnackKind::error);
        co_return;
    }
    if (!self || files.isEmpty()) co_return;
    // One folder per entry, so two tasks that pick files of one name keep their own.
    const QString folder = _env.indexedFilesFolder + QLatin1Char('/') + entryId;
    // Picked documents may be large: the window keeps drawing while they are copied.
    auto copying = mcp_core::runOnWorker([files, folder] { return copyPickedFiles(files, folder); });
    const PickedFilesCopy copy = co_await copying;
    if (!self) co_return;
    if (!copy.failures.isEmpty()) {
        QStringList names;
        for (const QString& failure : copy.failures) names << failure.section(QStringLiteral(": "), 0, 0);
        SnackBar::show(this,
                       L::of(this).pickFilesCopyFailed().arg(names.join(QStringLiteral(", ")),
                                                             copy.failures.join(QStringLiteral("; "))),
                       SnackKind::error);
    }
    const int copied = static_cast<int>(copy.placed.size());
    if (copied == 0) co_return;
    const int now = positionOf(type);
    if (now < 0) co_return;
    QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(now)].initParams(), key));
    if (!paths.contains(folder)) paths << folder;
    setParam(now, key, mcp_core::json::text(paths.join(QLatin1Char(';'))), true);
    SnackBar::show(this, L::of(this).ttFilesCopied().arg(copied));
}

QCoro::Task<void> ToolsTab::addServerPath(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    auto asking = askServerPath(this);
    const std::optional<QString> path = co_await asking;
    if (!self || !path) co_return;
    const int at = positionOf(type);
    if (at < 0) co_return;
    QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(at)].initParams(), key));
    if (paths.contains(*path)) co_return;
    paths << *path;
    setParam(at, key, mcp_core::json::text(paths.join(QLatin1Char(';'))), true);
}

QCoro::Task<void> ToolsTab::pickDriveFolder(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    const int at = positionOf(type);
    if (at < 0) co_return;
    const QString current = rules::paramText(_state.fields().internalMcps[std::size_t(at)].initParams(), key);
    auto picking = DriveFolderPickerDialog::pick(this, current, _env.listDriveFolders);
    const std::optional<QString> chosen = co_await picking;
    if (!self || !chosen) co_return;
    const int now = positionOf(type);
    if (now < 0) co_return;
    setParam(now, key, mcp_core::json::text(*chosen), true);
}

QCoro::Task<void> ToolsTab::openLibrary(QString type) {
    QPointer<ToolsTab> self(this);
    const L& l = L::of(this);
    QString screen;
    QString snack;
    std::optional<rules::CallKind> kind;
    if (type == QLatin1String("ssh")) {
        screen = QString::fromLatin1(screens::kScriptLibraryScreen);
        snack = l.ttLibSshUpdated();
        kind = rules::CallKind::script;
    } else if (type == QLatin1String("js_bridge")) {
        screen = QString::fromLatin1(screens::kJsToolLibraryScreen);
        snack = l.ttLibJsUpdated();
        kind = rules::CallKind::jsTool;
    } else if (type == QLatin1String("py_bridge")) {
        screen = QString::fromLatin1(screens::kPyToolLibraryScreen);
        snack = l.ttLibPyUpdated();
        kind = rules::CallKind::pyTool;
    } else if (type == QLatin1String("ps_bridge")) {
        screen = QString::fromLatin1(screens::kPowershellToolLibraryScreen);
        snack = l.ttLibPsUpdated();
    } else {
        screen = QString::fromLatin1(screens::kLocalShellToolLibraryScreen);
        snack = l.ttLibLocalShellUpdated();
    }
    ScreenArgs args;
    args.scope = AppScope::current();
    if (kind) {
        const rules::CallKind k = *kind;
        args.options.insert(QStringLiteral("onInsertPrompt"),
                            QVariant::fromValue(InsertPromptCallback([self, k](const QString& name) {
                                if (!self) return;
                                switch (k) {
                                case rules::CallKind::script: self->_insertScriptCallIntoPrompt(name); break;
                                case rules::CallKind::jsTool: self->_insertJsToolCallIntoPrompt(name); break;
                                case rules::CallKind::pyTool: self->_insertPyToolCallIntoPrompt(name); break;
                                }
                            })));
    }
    auto opening = openRegisteredScreen(this, screen, args);
    const QVariant answer = co_await opening;
    if (!self) co_return;
    if (answer.isValid() && answer.toBool()) SnackBar::show(this, snack);
}

static void insertInto(mcp_ui_core::TextController* prompt, rules::CallKind kind, const QString& name) {
    if (!prompt) return;
    const auto next = rules::promptWithCall(prompt->text(), kind, name);
    if (!next) return;
    prompt->setText(*next);
    prompt->setSelection({int(next->size()), int(next->size())});
}

void ToolsTab::_insertScriptCallIntoPrompt(const QString& name) { insertInto(_prompt, rules::CallKind::script, name); }
void ToolsTab::_insertJsToolCallIntoPrompt(const QString& name) { insertInto(_prompt, rules::CallKind::jsTool, name); }
void ToolsTab::_insertPyToolCallIntoPrompt(const QString& name) { insertInto(_prompt, rules::CallKind::pyTool, name); }

// ---- registry and global servers ----

QWidget* ToolsTab::buildRegistrySection(QWidget* parent) {
    const L& l = L::of(this);
    const bool remote = _env.serverMode && _env.serverMode();
    const auto list = rules::dedupeGithubMcpServers(
        remote ? _selectableGithubMcpServers
               : (_env.localRegistryServers ? _env.localRegistryServers()
                                            : std::vector<norbrel_api::GithubMcpServerDefinition>{}));
    if (list.empty()) return nullptr;
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(heading(l.ttInstalledMcpServers(), box, true));
    column->addWidget(helpLine(l.ttInstalledMcpServersIntro(), box));
    for (const auto& def : list) {
        const QString type = QLatin1String(rules::kRegistryPrefix) + def.id();
        const bool on = positionOf(type) >= 0;
        auto* frame = card(box, on);
        auto* row = new QHBoxLayout(frame);
        auto* texts = new QVBoxLayout;
        texts->addWidget(heading(def.displayName(), frame));
        texts->addWidget(helpLine(def.description(), frame, 2));
        row->addLayout(texts, 1);
        auto* sw = new SwitchButton(frame);
        sw->setObjectName(QStringLiteral("switch_") + type);
        sw->setAccessibleName(def.displayName());
        sw->setChecked(on);
        row->addWidget(sw, 0, Qt::AlignTop);
        column->addWidget(frame);
        connect(sw, &QAbstractButton::toggled, this, [this, def, type](bool value) {
            auto& entries = _state.fields().internalMcps;
            const int at = positionOf(type);
            if (value && at < 0) {
                norbrel_api::InternalMcpEntryOptions o;
                o.label = def.displayName();
                o.systemPrompt = def.description();
                entries.emplace_back(QUuid::createUuid().toString(QUuid::WithoutBraces), type, o);
            } else if (!value && at >= 0) {
                entries.erase(entries.begin() + at);
            } else {
                return;
            }
            changed(true);
            rediscoverForPrompt();
        });
    }
    return box;
}

QWidget* ToolsTab::buildGlobalSection(QWidget* parent) {
    const L& l = L::of(this);
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    head->addWidget(iconLabel(Glyph::server, kAccent, box));
    head->addWidget(heading(l.ttGlobalServers(), box, true), 1);
    column->addLayout(head);
    column->addWidget(helpLine(l.ttGlobalServersIntro(), box));
    column->addWidget(helpLine(l.ttGlobalServersLimitNote(), box));
    const auto& servers = _state.environment().globalServers;
    if (servers.empty()) {
        column->addWidget(helpLine(l.ttNoGlobalServers(), box));
        return box;
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto& server = servers[i];
        const QString url = server.serverUrl();
        const bool on = _state.fields().selectedGlobalServerUrls.contains(url);
        auto* frame = card(box, on);
        auto* row = new QHBoxLayout(frame);
        auto* texts = new QVBoxLayout;
        const QString title = server.name().value_or(QString()).isEmpty() ? url : *server.name();
        texts->addWidget(heading(title, frame));
        auto* sub = new QLabel(frame);
        sub->setEnabled(false);
        sub->setText(sub->fontMetrics().elidedText(url, Qt::ElideRight, 360));
        sub->setToolTip(url);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        auto* sw = new SwitchButton(frame);
        sw->setObjectName(QStringLiteral("globalSwitch_%1").arg(i));
        sw->setAccessibleName(title);
        sw->setChecked(on);
        row->addWidget(sw, 0, Qt::AlignTop);
        column->addWidget(frame);
        connect(sw, &QAbstractButton::toggled, this, [this, url, sw](bool value) {
            auto& selected = _state.fields().selectedGlobalServerUrls;
            if (value && !selected.contains(url)) {
                if (selected.size() >= TaskEditState::externalServerSelectionLimit) {
                    const QSignalBlocker block(sw);
                    sw->setChecked(false);
                    SnackBar::show(this, L::of(this).ttGlobalLimitReached(), SnackKind::error);
                    return;
                }
                selected.insert(url);
            } else if (!value && selected.contains(url)) {
                selected.remove(url);
            } else {
                return;
            }
            changed(true);
            rediscoverForPrompt();
        });
    }
    return box;
}

// A server switched on or off changes the tools the prompt is written from:
// they are read again first.
void ToolsTab::rediscoverForPrompt() {
    [](QPointer<ToolsTab> self) -> QCoro::Task<void> {
        auto pass = self->discover();
        co_await pass;
        if (self) Q_EMIT self->systemPromptGenerationRequested();
    }(QPointer<ToolsTab>(this));
}

QList<mcp_ui_core::ToolGroup> ToolsTab::toolGroups() const {
    rules::ToolGroupSources s;
    const AgentFields& f = _state.fields();
    if (isAgentMode()) {
        s.toolboxEnabled = f.toolboxEnabled;
        s.internalMcps = f.internalMcps;
        s.mcpServers = agentSelectedRecords();
        for (const auto& record : s.mcpServers) s.selectedGlobalServerUrls << record.serverUrl();
        s.discovered = _discovered;
        s.liveTools = _env.liveToolNames;
        s.builtIn = [this](const QString& type) -> std::optional<std::pair<QString, QStringList>> {
            const InternalMcpInfo* info = infoOf(type);
            if (!info) return std::nullopt;
            return std::make_pair(info->displayName, info->toolNames);
        };
        return rules::agentToolGroupsForSteps(s);
    }
    s.toolboxEnabled = f.toolboxEnabled;
    s.internalMcps = f.internalMcps;
    for (const auto& g : _state.environment().globalServers)
        if (f.selectedGlobalServerUrls.contains(g.serverUrl()) && !s.selectedGlobalServerUrls.contains(g.serverUrl()))
            s.selectedGlobalServerUrls << g.serverUrl();
    QStringList rest(f.selectedGlobalServerUrls.begin(), f.selectedGlobalServerUrls.end());
    rest.sort();
    for (const QString& url : rest)
        if (!s.selectedGlobalServerUrls.contains(url)) s.selectedGlobalServerUrls << url;
    s.mcpServers = f.mcpServers;
    s.globalServers = _state.environment().globalServers;
    s.discovered = _discovered;
    s.liveTools = _env.liveToolNames;
    s.builtIn = [this](const QString& type) -> std::optional<std::pair<QString, QStringList>> {
        const InternalMcpInfo* info = infoOf(type);
        if (!info) return std::nullopt;
        return std::make_pair(info->displayName, info->toolNames);
    };
    s.registryName = [this](const QString& id) -> QString {
        for (const auto& d : _selectableGithubMcpServers)
            if (d.id() == id) return d.displayName();
        if (_env.findRegistryServer)
            if (const auto d = _env.findRegistryServer(id)) return d->displayName();
        return {};
    };
    return rules::availableToolGroupsForSteps(s);
}

QCoro::Task<void> ToolsTab::discover() {
    QPointer<ToolsTab> self(this);
    if (isAgentMode()) {
        auto pass = discoverForAgent();
        co_await pass;
        if (self) ++_finishedDiscoveries;
        co_return;
    }
    const int generation = ++_generation;
    // Own http(s) servers first, in both modes.
    const std::vector<norbrel_api::McpToolConfig> own = _state.fields().mcpServers;
    if (_env.listRemoteTools) {
        for (const auto& server : own) {
            const QString url = server.serverUrl();
            if (!isHttpAddress(url)) continue;
            if (!_discovered.value(url).isEmpty()) continue;
            QStringList names;
            try {
                auto listing = _env.listRemoteTools(server, _discoveryCancel);
                const QStringList listed = co_await listing;
                names = cleanNames(listed);
            } catch (const std::exception& e) {
                if (!self) co_return;
                log.info(QStringLiteral("[TaskEdit] Listing tools of ") + rules::hostAndPort(url) +
                         QStringLiteral(" failed: ") + errorForLog(mcp_core::errorText(e)));
                continue;
            }
            if (!self) co_return;
            if (generation != _generation) co_return;
            if (!names.isEmpty() && _discovered.value(url).isEmpty()) {
                _discovered.insert(url, names);
                Q_EMIT toolsChanged();
            }
        }
    }
    const bool remote = _env.serverMode && _env.serverMode();
    if (!remote) {
        discoverLocally();
        co_return;
    }
    const auto client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return;
    const auto fetch = [direct = _env.listRemoteTools, own, cancel = _discoveryCancel](norbrel_api::ServerApiClient c,
                                                                                       QString key) {
        return fetchToolNames(std::move(c), std::move(key), QStringLiteral("[TaskEdit] "), direct, own, cancel);
    };
    std::vector<norbrel_api::McpToolConfig> globals = _state.environment().globalServers;
    bool globalChanged = false;
    const QSet<QString> selected = _state.fields().selectedGlobalServerUrls;
    for (const auto& g : _state.environment().globalServers) {
        const QString url = g.serverUrl();
        if (!selected.contains(url)) continue;
        auto fetching = fetch(*client, url);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(url, names);
        for (auto& copy : globals)
            if (copy.serverUrl() == url) {
                if (copy.discoveredTools() != names) {
                    copy = copy.copyWith({.discoveredTools = names});
                    globalChanged = true;
                }
                break;
            }
    }
    std::vector<norbrel_api::McpToolConfig> mine = own;
    bool ownChanged = false;
    for (auto& server : mine) {
        auto fetching = fetch(*client, server.serverUrl());
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(server.serverUrl(), names);
        if (server.discoveredTools() != names) {
            server = server.copyWith({.discoveredTools = names});
            ownChanged = true;
        }
    }
    for (const auto& entry : std::vector(_state.fields().internalMcps)) {
        if (!entry.enabled() || !isRegistryType(entry.mcpType())) continue;
        const QString id = entry.mcpType().mid(int(qstrlen(rules::kRegistryPrefix)));
        auto fetching = fetch(*client, id);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (!names.isEmpty()) _discovered.insert(id, names);
    }
    if (globalChanged && _env.applyGlobalServers) _env.applyGlobalServers(globals);
    // A later pass has started: it decides the agent's list.
    if (generation != _generation) co_return;
    if (ownChanged && _state.fields().mcpServers == own) _state.fields().mcpServers = mine;
    Q_EMIT toolsChanged();
}

// ---- the agent editor ----

QWidget* ToolsTab::checkRow(const QString& name, const QString& title, const QString& subtitle, bool on,
                            QWidget* parent, std::function<void(bool)> onToggled) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    auto* box = new QCheckBox(title, row);
    box->setObjectName(name);
    box->setChecked(on);
    box->setAccessibleDescription(subtitle);
    column->addWidget(box);
    if (!subtitle.isEmpty()) {
        auto* sub = helpLine(subtitle, row, 2);
        sub->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8, 0, 0, 0);
        column->addWidget(sub);
    }
    connect(box, &QCheckBox::toggled, this, std::move(onToggled));
    return row;
}

void ToolsTab::buildAgentContent(QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const AgentFields& f = _state.fields();

    auto* toolbox = new QWidget(parent);
    auto* toolboxRow = new QHBoxLayout(toolbox);
    toolboxRow->setContentsMargins(0, 0, 0, 0);
    auto* toolboxTexts = new QVBoxLayout;
    auto* toolboxTitle = heading(l.aeStandardToolbox(), toolbox);
    toolboxTexts->addWidget(toolboxTitle);
    toolboxTexts->addWidget(helpLine(l.aeToolboxLine(), toolbox, 2));
    toolboxRow->addLayout(toolboxTexts, 1);
    auto* sw = new SwitchButton(toolbox);
    sw->setObjectName(QStringLiteral("switch_toolbox"));
    sw->setAccessibleName(l.aeStandardToolbox());
    sw->setChecked(f.toolboxEnabled);
    toolboxTitle->setBuddy(sw);
    toolboxRow->addWidget(sw, 0, Qt::AlignTop);
    connect(sw, &QAbstractButton::toggled, this, [this](bool value) {
        if (_state.fields().toolboxEnabled == value) return;
        _state.fields().toolboxEnabled = value;
        changed(true);
    });
    into->addWidget(toolbox);

    into->addSpacing(8);
    into->addWidget(heading(l.ttBuiltInServers(), parent, true));
    for (const InternalMcpInfo& info : _offered) {
        const int at = positionOf(info.type);
        const bool on = at >= 0 && f.internalMcps[std::size_t(at)].enabled();
        const auto [title, description] = internalMcpTexts(info, l);
        into->addWidget(checkRow(
            QStringLiteral("check_") + info.type, title, description, on, parent,
            [this, type = info.type, label = info.displayName](bool value) { setAgentEntryOn(type, label, value); }));
    }

    into->addSpacing(8);
    into->addWidget(heading(l.aeGlobalServers(), parent, true));
    const auto& globals = _state.environment().globalServers;
    if (globals.empty()) {
        auto* none = helpLine(l.aeNoGlobalServers(), parent);
        none->setObjectName(QStringLiteral("noGlobalServers"));
        into->addWidget(none);
    }
    for (std::size_t i = 0; i < globals.size(); ++i) {
        const QString url = globals[i].serverUrl();
        const QString name = globals[i].name().value_or(QString());
        into->addWidget(checkRow(QStringLiteral("globalCheck_%1").arg(i), name.isEmpty() ? l.aeGlobalServer() : name,
                                 url, f.selectedGlobalServerUrls.contains(url), parent,
                                 [this, url](bool value) { setAgentGlobalOn(url, value); }));
    }

    into->addSpacing(8);
    into->addWidget(heading(l.aeGithubServers(), parent, true));
    const bool remote = _env.serverMode && _env.serverMode();
    // Neither list drops a repeated package: each installed server has its own entry.
    const std::vector<norbrel_api::GithubMcpServerDefinition> registry =
        remote ? _selectableGithubMcpServers
               : (_env.installedRegistryServers ? _env.installedRegistryServers()
                                                : std::vector<norbrel_api::GithubMcpServerDefinition>{});
    if (registry.empty()) {
        auto* none = helpLine(remote ? l.aeNoRemoteGithubServers() : l.aeNoLocalGithubServers(), parent);
        none->setObjectName(QStringLiteral("noGithubServers"));
        into->addWidget(none);
    }
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const auto& def = registry[i];
        const QString type = QLatin1String(rules::kRegistryPrefix) + def.id();
        const int at = positionOf(type);
        const bool on = at >= 0 && f.internalMcps[std::size_t(at)].enabled();
        into->addWidget(checkRow(QStringLiteral("githubCheck_%1").arg(i), def.name(), def.githubUrl(), on, parent,
                                 [this, type, label = def.name()](bool value) {
                                     setAgentEntryOn(type, label, value);
                                     if (value) discover();
                                 }));
    }
}

// The first entry of the type is switched; a new one only when there is none,
// so switching off and on again keeps the entry and its id.
void ToolsTab::setAgentEntryOn(const QString& type, const QString& label, bool on) {
    auto& list = _state.fields().internalMcps;
    const int at = positionOf(type);
    if (at >= 0) {
        if (list[std::size_t(at)].enabled() == on) return;
        list[std::size_t(at)] = list[std::size_t(at)].copyWith({.enabled = on});
    } else {
        norbrel_api::InternalMcpEntryOptions o;
        o.label = label;
        o.enabled = on;
        list.emplace_back(mcp_core::newUuidV4(), type, o);
    }
    changed(true);
}

void ToolsTab::setAgentGlobalOn(const QString& url, bool on) {
    auto& f = _state.fields();
    if (f.selectedGlobalServerUrls.contains(url) == on) return;
    if (on) {
        f.selectedGlobalServerUrls.insert(url);
    } else {
        f.selectedGlobalServerUrls.remove(url);
        // A record a discovery made for it goes with it; a save would drop it anyway.
        std::erase_if(f.mcpServers, [&](const norbrel_api::McpToolConfig& m) { return m.serverUrl() == url; });
    }
    changed(true);
    if (on) discover();
}

// The records a save writes for the selected global servers, in its order:
// the ones a discovery made, then the settings' copies of the rest.
std::vector<norbrel_api::McpToolConfig> ToolsTab::agentSelectedRecords() const {
    const AgentFields& f = _state.fields();
    std::vector<norbrel_api::McpToolConfig> out;
    QSet<QString> seen;
    for (const auto& m : f.mcpServers)
        if (f.selectedGlobalServerUrls.contains(m.serverUrl())) {
            out.push_back(m);
            seen.insert(m.serverUrl());
        }
    for (const auto& g : _state.environment().globalServers)
        if (f.selectedGlobalServerUrls.contains(g.serverUrl()) && !seen.contains(g.serverUrl())) {
            out.push_back(g);
            seen.insert(g.serverUrl());
        }
    return out;
}

QCoro::Task<std::optional<std::vector<norbrel_api::GithubMcpServerDefinition>>> ToolsTab::fetchRemoteRegistryServers() {
    const auto client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return std::nullopt;
    const QString tag = _logTag; // the tab may be gone when the answer comes
    std::vector<norbrel_api::GithubMcpServerDefinition> defs;
    try {
        auto listing = client->listRegistryServers();
        const auto rows = co_await listing;
        for (const Json& row : rows) {
            auto d = norbrel_api::GithubMcpServerDefinition::fromJson(row);
            if (d.isInstalled() && d.isActive()) defs.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        log.warning(tag + QStringLiteral("Failed to load remote GitHub MCP servers: ") + mcp_core::errorText(e));
        co_return std::nullopt;
    }
    co_return defs;
}

QCoro::Task<void> ToolsTab::loadRemoteGithubMcpServers() {
    QPointer<ToolsTab> self(this);
    const bool remote = _env.serverMode && _env.serverMode();
    if (!remote) co_return;
    auto fetching = fetchRemoteRegistryServers();
    auto defs = co_await fetching;
    if (!self || !defs) co_return;
    _selectableGithubMcpServers = std::move(*defs);
    rebuild(true);
}

QCoro::Task<void> ToolsTab::discoverForAgent() {
    QPointer<ToolsTab> self(this);
    const bool remote = _env.serverMode && _env.serverMode();
    if (!remote) {
        discoverLocally();
        co_return;
    }
    const auto client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return;
    // The settings' order first, then any other selected address.
    QStringList urls;
    for (const auto& g : _state.environment().globalServers)
        if (_state.fields().selectedGlobalServerUrls.contains(g.serverUrl()) && !urls.contains(g.serverUrl()))
            urls << g.serverUrl();
    QStringList rest(_state.fields().selectedGlobalServerUrls.begin(), _state.fields().selectedGlobalServerUrls.end());
    rest.sort();
    for (const QString& url : rest)
        if (!urls.contains(url)) urls << url;
    for (const QString& url : urls) {
        auto fetching = fetchToolNames(*client, url, _logTag);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(url, names);
        // Switched off while it was asked: nothing to record.
        if (!_state.fields().selectedGlobalServerUrls.contains(url)) continue;
        auto& records = _state.fields().mcpServers;
        const auto at = std::find_if(records.begin(), records.end(),
                                     [&](const norbrel_api::McpToolConfig& m) { return m.serverUrl() == url; });
        std::optional<norbrel_api::McpToolConfig> settings;
        for (const auto& g : _state.environment().globalServers)
            if (g.serverUrl() == url) {
                settings = g;
                break;
            }
        if (at == records.end()) {
            // An agent that had a record of it keeps the settings' copy a save writes, with the names.
            bool had = false;
            const int current = _state.currentIndex();
            if (current >= 0 && current < int(_state.agents().size()))
                for (const auto& m : _state.agents()[std::size_t(current)].mcpTools())
                    had = had || m.serverUrl() == url;
            if (had && settings) records.push_back(settings->copyWith({.discoveredTools = names}));
            else
                records.push_back(rules::discoveredGlobalRecord(url, names, settings, QStringLiteral("Global Server")));
        } else if (at->discoveredTools() != names) {
            *at = at->copyWith({.discoveredTools = names});
        } else {
            continue;
        }
        Q_EMIT toolsChanged();
    }
    for (const auto& entry : std::vector(_state.fields().internalMcps)) {
        if (!entry.enabled() || !isRegistryType(entry.mcpType())) continue;
        const QString id = entry.mcpType().mid(int(qstrlen(rules::kRegistryPrefix)));
        auto fetching = fetchToolNames(*client, id, _logTag);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(id, names);
        Q_EMIT toolsChanged();
    }
}

// Installed registry servers without known names are started, asked and
// stopped, side by side; each one's names arrive on their own.
void ToolsTab::discoverLocally() {
    QPointer<ToolsTab> self(this);
    for (const auto& entry : _state.fields().internalMcps) {
        if (!entry.enabled() || !isRegistryType(entry.mcpType())) continue;
        const QString id = entry.mcpType().mid(int(qstrlen(rules::kRegistryPrefix)));
        if (!_env.findRegistryServer || !_env.discoverLocalTools) continue;
        const auto def = _env.findRegistryServer(id);
        if (!def || !def->isInstalled() || !_discovered.value(id).isEmpty() || _launched.contains(id)) continue;
        _launched.insert(id);
        [](QPointer<ToolsTab> tab, QString key, norbrel_api::GithubMcpServerDefinition d,
           std::function<QCoro::Task<QStringList>(norbrel_api::GithubMcpServerDefinition, mcp_core::CancelToken)> run,
           mcp_core::CancelToken cancel, QString tag) -> QCoro::Task<void> {
            QStringList names;
            try {
                auto discovering = run(std::move(d), std::move(cancel));
                names = co_await discovering;
            } catch (const std::exception& e) {
                log.info(tag + QStringLiteral("Tool discovery of ") + key + QStringLiteral(" failed: ") +
                         mcp_core::errorText(e));
            }
            // A page closed meanwhile takes no late names.
            if (!tab || names.isEmpty()) co_return;
            // Merged, never replacing what a pass stored before.
            if (tab->_discovered.value(key).isEmpty()) tab->_discovered.insert(key, names);
            Q_EMIT tab->toolsChanged();
        }(self, id, *def, _env.discoverLocalTools, _discoveryCancel, _logTag);
    }
}

} // namespace norbrel
