/*
 * Draws the tool servers of the agent on screen as cards and turns each switch into a change of
 * that agent's fields in the shared edit state. Drawing runs one way: rebuild() reads the fields
 * and creates a complete new set of cards, and a handler changes the fields first and then calls
 * changed(), which reports the edit and redraws. Cards therefore hold no state of their own, and
 * handlers find entries again by type. Work that waits on a server or on storage starts after
 * construction, in coroutines that check after each wait whether the tab still exists.
 * toolGroups() gathers the same fields with the discovered names for the step editor.
 */
#include "norbrel/screens/workflow_edit/tools_tab.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/mcp/registry/internal_mcp_texts.h"
#include "norbrel/screens/workflow_edit/tools_tab_helpers.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;
using namespace tools_tab_helpers;

namespace {

// The same green as the library box's background: 2E, 7D and 32 in hex are the 46, 125 and 50 of
// its rgba() value.
const QColor kGreen(0xFF2E7D32);

// An unknown or empty name gets the puzzle piece, so a new server needs no entry here to be drawn.
Glyph glyphOf(const QString& iconName) {
    if (iconName == QLatin1String("cloud")) return Glyph::cloud;
    if (iconName == QLatin1String("description")) return Glyph::fileText;
    if (iconName == QLatin1String("email")) return Glyph::envelope;
    if (iconName == QLatin1String("search")) return Glyph::search;
    if (iconName == QLatin1String("language")) return Glyph::globe;
    if (iconName == QLatin1String("build")) return Glyph::wrench;
    return Glyph::puzzle;
}

// A focusable widget's name inside the tab survives a redraw, so the focus
// can return to the control that made the change.
QString focusName(QWidget* root) {
    // Empty when the focus is elsewhere or on a widget without a name. rebuild() tells the two
    // apart with its own hadFocus test.
    QWidget* f = QApplication::focusWidget();
    if (!f || !root->isAncestorOf(f) || f->objectName().isEmpty()) return {};
    return f->objectName();
}

// Goes through the children in tree order, so the topmost usable control of the first card wins.
// It asks isHidden() and not isVisible(), because rebuild() searches cards that are not on screen
// yet.
QWidget* firstFocusable(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) return w;
    return nullptr;
}

} // namespace

ToolsTab::ToolsTab(TaskEditState& state, mcp_ui_core::TextController* prompt, ToolsTabEnvironment environment,
                   QWidget* parent)
    : ToolsTab(state, prompt, std::move(environment), ToolsTabMode::taskEditor, parent) {}

// The first draw happens inside the constructor from what is at hand. Loading is queued to the
// event loop, so the constructor returns before any request starts and its caller can still finish
// setting up the editor.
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
    // Limits the key to focus inside the tab; with the default window context, Undo pressed
    // elsewhere in the window would bring back a server here.
    undoKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undoKey, &QShortcut::activated, this, [this] { undo(); });
    // An environment without a serverMode function counts as local, here and at the other places
    // that ask.
    const bool serverMode = _env.serverMode && _env.serverMode();
    _offered = rules::offeredServers(_env.servers, serverMode);
    rebuild();
    // After the first agent is loaded: the selectable registry servers, then a first discovery.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<ToolsTab>(this)] {
            if (!self) return;
            if (self->isAgentMode()) {
                // The lambda captures nothing and takes the pointer as a parameter on purpose. A
                // parameter is copied into the coroutine's frame, while a capture would belong to
                // the temporary lambda, which is gone by the time the coroutine resumes.
                [](QPointer<ToolsTab> tab) -> QCoro::Task<void> {
                    auto loading = tab->loadRemoteGithubMcpServers();
                    co_await loading;
                    // The editor can be closed during the wait, so the pointer is tested before
                    // the tab is used again.
                    if (!tab) co_return;
                    auto pass = tab->discover();
                    co_await pass;
                }(self);
                return;
            }
            // Started but not awaited, so a slow read of the stored limit does not hold up the
            // registry list or the discovery.
            self->loadPersistedWebsiteMaxPages();
            // Filled again only in server mode. In local mode it stays empty here and
            // buildRegistrySection() asks the environment instead.
            self->_selectableGithubMcpServers.clear();
            const bool remote = self->_env.serverMode && self->_env.serverMode();
            if (remote) {
                [](QPointer<ToolsTab> tab) -> QCoro::Task<void> {
                    auto fetching = tab->fetchRemoteRegistryServers();
                    const auto defs = co_await fetching;
                    // No value means the list could not be had; the cards then stay as drawn.
                    // Otherwise the list is stored first, because the rebuild reads it.
                    if (!tab || !defs) co_return;
                    tab->_selectableGithubMcpServers = rules::dedupeGithubMcpServers(*defs);
                    tab->rebuild();
                    auto pass = tab->discover();
                    co_await pass;
                }(self);
            } else {
                // The returned task is dropped. A QCoro task starts running at once and goes on
                // without its handle.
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
    // Remembered because the wait below gives the user time to load another agent, whose entry
    // must not receive this limit.
    const int agent = _state.currentIndex();
    std::optional<qint64> limit;
    try {
        auto reading = _env.websiteMaxPagesDefault();
        limit = co_await reading;
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[TaskEdit] Default page limit not read: ") + mcp_core::errorText(e));
        co_return;
    }
    // Three reasons to stop: the tab is gone, no limit is stored, or another agent is on screen.
    // The self test has to come first, since the others would touch the tab or its state.
    if (!self || !limit || _state.currentIndex() != agent) co_return;
    auto& list = _state.fields().internalMcps;
    // Looks at the type alone, so a switched-off entry is found too, unlike with positionOf().
    const auto at = std::find_if(list.begin(), list.end(), [](const InternalMcpEntry& e) {
        return e.mcpType() == QLatin1String("website_search");
    });
    if (at == list.end()) co_return;
    // A copy, so that what is read from its parameters stays valid when the list element is
    // replaced below.
    const InternalMcpEntry entry = *at;
    const Json* stored = mcp_core::json::find(entry.initParams(), "maxPages");
    // A stored JSON null counts as no limit and is filled in; a number, even 0, is kept.
    if (stored && !stored->is_null()) co_return;
    Json params = entry.initParams().is_object() ? entry.initParams() : Json::object();
    params["maxPages"] = *limit;
    *at = entry.copyWith({.initParams = params});
    // Calls rebuild() directly and not changed(): filling in a default is not a user's edit, so
    // edited() is not emitted.
    rebuild(true);
}

ToolsTab::~ToolsTab() {
    // Leaving the editor ends its build; the build disposes of its server.
    if (_indexing) stopIndexing();
    _discoveryCancel.cancel();
}

void ToolsTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only crossing into another width band redraws; dragging the window edge within one band
    // costs nothing. rebuild() records the new band, so the same width does not trigger it twice.
    if (bandOf(width()) != _layoutBand) rebuild(true);
}

// The undo record holds an entry and position of the agent shown before. If it were kept, Undo
// would put that agent's server into the list of the one just loaded.
void ToolsTab::reload() {
    _undo.reset();
    rebuild(true);
    // The agent editor's one agent is discovered once it opens and when a server is switched on.
    if (!isAgentMode()) discover();
}

// Gives the first match, or -1 for none. With a disabled and then an enabled entry of one type,
// the task editor gets 1 and the agent editor 0. The position holds only until the list changes,
// so handlers ask again and do not keep it.
int ToolsTab::positionOf(const QString& type) const {
    // The task editor's cards are on when their entry is there; a switched-off
    // entry (the agent editor keeps them) counts as no entry and is saved back
    // as it is.
    const auto& list = _state.fields().internalMcps;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].mcpType() == type && (isAgentMode() || list[i].enabled())) return int(i);
    return -1;
}

// Searches everything in the registry, not only the offered servers, because an agent may hold an
// entry that this mode does not offer. The pointer leads into _env.servers and is null for an
// unknown type.
const InternalMcpInfo* ToolsTab::infoOf(const QString& type) const {
    for (const auto& info : _env.servers)
        if (info.type == type) return &info;
    return nullptr;
}

// The order matters to listeners: edited() comes before the redraw, toolsChanged() after it, when
// the new cards stand. The redraw takes the deferred way of removing old cards, since one of their
// controls is usually what called here.
void ToolsTab::changed(bool structural) {
    Q_EMIT edited();
    if (structural) {
        rebuild();
        Q_EMIT toolsChanged();
    }
}

void ToolsTab::setParam(int position, const QString& key, Json value, bool redraw) {
    auto& list = _state.fields().internalMcps;
    // Guards against a position that no longer fits the list; the value is then dropped without an
    // edit being reported.
    if (position < 0 || position >= int(list.size())) return;
    // Works on a copy of the parameters and puts back a whole new entry, so the other keys and the
    // entry's id stay as they were.
    Json params = list[std::size_t(position)].initParams();
    // Parameters that are null or of another kind start over as an empty object, since a key can
    // only be set on an object.
    if (!params.is_object()) params = Json::object();
    params[mcp_core::toStd(key)] = std::move(value);
    list[std::size_t(position)] = list[std::size_t(position)].copyWith({.initParams = params});
    changed(redraw);
}

void ToolsTab::offerUndo(UndoRecord record) {
    // Copied before the record is moved from; the snack needs the text afterwards.
    const QString text = record.text;
    // There is one level of undo: a newer record replaces the one before it.
    _undo = std::move(record);
    SnackBar::Message m;
    m.text = text;
    m.actionLabel = L::of(this).undo();
    // The snack bar may hold the message longer than the tab lives, so the action checks the
    // pointer before it calls.
    m.action = [self = QPointer<ToolsTab>(this)] {
        if (self) self->undo();
    };
    SnackBar::of(this).enqueue(std::move(m));
}

bool ToolsTab::undo() {
    if (!_undo) return false;
    UndoRecord r = std::move(*_undo);
    // Emptied before anything else happens, so a second Undo, from the key or the snack, finds
    // nothing and returns false.
    _undo.reset();
    auto& list = _state.fields().internalMcps;
    if (r.removed) {
        // Another entry of the type may have been switched on meanwhile: that one goes.
        const int other = positionOf(r.entry.mcpType());
        if (other >= 0) list.erase(list.begin() + other);
        // Taken after the erase above and limited to the list as it is now. An entry removed from
        // position 3 goes to the end, position 1, when only one entry is left.
        const int at = std::clamp(r.position, 0, int(list.size()));
        list.insert(list.begin() + at, r.entry);
    } else {
        // A changed entry is found by its id, not its position, as the list may have been
        // reordered or shortened since. If it is gone, nothing is put back.
        for (auto& e : list)
            if (e.id() == r.entry.id()) e = r.entry;
    }
    // When Undo came from the keyboard the snack may still be showing. The label is compared so
    // that a message without an Undo button stays up.
    if (SnackBar::of(this).currentActionLabel() == L::of(this).undo()) SnackBar::of(this).dismiss();
    changed(true);
    if (r.removed) Q_EMIT systemPromptGenerationRequested();
    return true;
}

// Four outcomes: a kept entry is enabled, a new one is added, an active one is removed with an
// undo offer, or nothing happens because the list already agrees with the switch.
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
        // Switching a server on ends the chance to undo the last switch-off, whichever server that
        // was.
        _undo.reset();
    } else if (on && at < 0) {
        // A first switch-on starts from the registry's defaults under a fresh id. Defaults that
        // are not a JSON object become an empty one, so the parameter form has something to write
        // to.
        norbrel_api::InternalMcpEntryOptions o;
        o.label = info.displayName;
        o.initParams = info.defaultInitParams.is_object() ? info.defaultInitParams : Json::object();
        o.systemPrompt = info.defaultSystemPrompt;
        list.emplace_back(QUuid::createUuid().toString(QUuid::WithoutBraces), info.type, o);
        _undo.reset();
    } else if (!on && at >= 0) {
        // The entry and its position are copied before the erase; afterwards the position belongs
        // to the next entry.
        UndoRecord r{at, list[std::size_t(at)], true,
                     L::of(this).ttSwitchedOff().arg(internalMcpTexts(info, L::of(this)).first)};
        list.erase(list.begin() + at);
        offerUndo(std::move(r));
    } else {
        // Nothing to change, so no edit, redraw or prompt generation is triggered.
        return;
    }
    log.info(_logTag + (on ? QStringLiteral("Server switched on: ") : QStringLiteral("Server switched off: ")) +
             info.type);
    changed(true);
    Q_EMIT systemPromptGenerationRequested();
}

// ---- drawing ----

void ToolsTab::rebuild(bool fromOutside) {
    // Noted before the cards are built, so a later resize compares with the width they were really
    // drawn for.
    _layoutBand = bandOf(width());
    // Read while the old cards still have the focus. The name may be empty although the focus was
    // inside, which is why the next line asks separately.
    const QString focused = _content ? focusName(_content) : QString();
    const bool hadFocus = _content && _content->isAncestorOf(QApplication::focusWidget());
    // These lists point to widgets of the old cards and are emptied before the builders run for
    // the new ones.
    _progressBars.clear();
    _progressLines.clear();
    _progressItems.clear();
    // The old cards stay in place until the new ones are complete and have taken over the focus.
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
        // Searched from the new content, not from the tab: the old cards are still there and hold
        // widgets of the same names.
        QWidget* target = focused.isEmpty() ? nullptr : _content->findChild<QWidget*>(focused);
        if (!target || !target->isEnabled()) target = firstFocusable(_content);
        if (target) target->setFocus(Qt::OtherFocusReason);
    }
    // Null on the first draw from the constructor.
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
    // Sets the flag only. The choice belongs to the tab and not to the agent, so no edit is
    // reported and no redraw is needed; the box already shows it.
    connect(check, &QCheckBox::toggled, this, [this](bool on) { _autoGenerateSystemPrompt = on; });
    column->addWidget(generate);

    // The toolbox is a flag of the agent and not an entry in its server list, so its switch goes
    // round setServerOn() and leaves no undo record.
    const bool on = _state.fields().toolboxEnabled;
    auto* toolbox = card(box, on);
    auto* row = new QHBoxLayout(toolbox);
    row->addWidget(iconLabel(Glyph::wrench, on ? kAccent : kGrey, toolbox));
    auto* texts = new QVBoxLayout;
    auto* titleRow = new QHBoxLayout;
    auto* title = heading(l.ttToolbox(), toolbox);
    // The grey of what is off, in the shade that reads on this theme's card.
    if (!on) mcp_ui_core::holdReadableTone(title, kGrey);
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
    // Set before the signal is connected. The other way round, drawing a switch that is on would
    // run its handler, which redraws, which would set the switch again. The other cards keep the
    // same order.
    sw->setChecked(on);
    row->addWidget(sw);
    connect(sw, &QAbstractButton::toggled, this, [this](bool value) {
        _state.fields().toolboxEnabled = value;
        changed(true);
    });
    column->addWidget(toolbox);
    return box;
}

// An off card ends after its switch; an on card adds the parameters, a library link for some
// types, the system prompt and the tool names. The whole card is made anew at each redraw, so
// nothing here updates a card in place.
QWidget* ToolsTab::buildServerCard(const InternalMcpInfo& info, QWidget* parent) {
    const L& l = L::of(this);
    const int position = positionOf(info.type);
    const bool on = position >= 0;
    auto* frame = card(parent, on);
    // Names type and state for lookup from outside, such as mcp_tile_ssh_true for an ssh card that
    // is on.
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
    // The grey of what is off, in the shade that reads on this theme's card.
    if (!on) mcp_ui_core::holdReadableTone(title, kGrey);
    if (on) {
        auto* chipRow = new QHBoxLayout;
        chipRow->addWidget(chip(QString::number(info.toolCount) + l.ttToolsSuffix(), frame));
        // The button is left out when no export screen is registered, so there is no click that
        // leads nowhere.
        if (ScreenRegistry::instance().contains(QString::fromLatin1(screens::kToolListExportSheet))) {
            auto* exportButton = new QToolButton(frame);
            exportButton->setObjectName(QStringLiteral("export_") + info.type);
            exportButton->setAutoRaise(true);
            exportButton->setIcon(glyphIcon(Glyph::download, kAccent, 16));
            exportButton->setToolTip(l.ttExportTools());
            exportButton->setAccessibleName(l.ttExportTools());
            chipRow->addWidget(exportButton);
            connect(exportButton, &QToolButton::clicked, this, [this, type = info.type, name = shownName] {
                // A server object is made just to read its tool descriptions and is let go when
                // the handler ends. With no factory or an unknown type the click does nothing.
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
    // The name is built from the type alone, the same for on and off, so rebuild() can return the
    // focus to the switch that was just used.
    sw->setObjectName(QStringLiteral("switch_") + info.type);
    sw->setAccessibleName(shownName);
    sw->setChecked(on);
    row->addWidget(sw, 0, Qt::AlignTop);
    column->addLayout(row);
    // Keeps a copy of the type and looks the description up at the click, so the handler does not
    // depend on the reference passed in here.
    connect(sw, &QAbstractButton::toggled, this, [this, type = info.type](bool value) {
        if (const InternalMcpInfo* i = infoOf(type)) setServerOn(*i, value);
    });
    // For an off card position is -1, so the builders below, which take it as an index into the
    // list, must not be reached.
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
    // The server types whose own scripts or tools are managed on a screen of their own. Each type
    // appears once, so the loop below can stop at its match.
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
        // Leaves the loop rather than going on, as no later row can match; the card is then drawn
        // without the link.
        if (!ScreenRegistry::instance().contains(QString::fromLatin1(lib.screen))) break;
        auto* box = new QFrame(frame);
        box->setObjectName(QStringLiteral("libraryBox"));
        // The selector names the box by its id because a style sheet also reaches child widgets. A
        // QLabel is a QFrame too, so a plain QFrame rule would tint the text a second time.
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
    // These names come from the registry's description, so they can be shown without starting a
    // server.
    for (const QString& name : info.toolNames) flow->addWidget(chip(name, names));
    column->addWidget(names);
    return frame;
}

QWidget* ToolsTab::buildRegistrySection(QWidget* parent) {
    const L& l = L::of(this);
    // Asked again at each draw, and it decides the source: the list fetched from the task server,
    // or the one this machine gives at that moment.
    const bool remote = _env.serverMode && _env.serverMode();
    const auto list = rules::dedupeGithubMcpServers(
        remote ? _selectableGithubMcpServers
               : (_env.localRegistryServers ? _env.localRegistryServers()
                                            : std::vector<norbrel_api::GithubMcpServerDefinition>{}));
    // Null tells rebuild() to leave out the whole section, heading included.
    if (list.empty()) return nullptr;
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(heading(l.ttInstalledMcpServers(), box, true));
    column->addWidget(helpLine(l.ttInstalledMcpServersIntro(), box));
    for (const auto& def : list) {
        // A registry server is stored among the built-in entries, told apart by this prefix in
        // front of its id. That is why positionOf() works for it too.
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
        // The definition is captured by value, as the list it comes from ends with this function.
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
            // Comes after changed(), so the discovery starts from the new selection.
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
        // Servers are selected by URL, so renaming one keeps its selection and two entries with
        // one URL switch together.
        const bool on = _state.fields().selectedGlobalServerUrls.contains(url);
        auto* frame = card(box, on);
        auto* row = new QHBoxLayout(frame);
        auto* texts = new QVBoxLayout;
        // A missing name and an empty one are treated alike: the URL stands in as the title and as
        // the switch's accessible name.
        const QString title = server.name().value_or(QString()).isEmpty() ? url : *server.name();
        texts->addWidget(heading(title, frame));
        auto* sub = new QLabel(frame);
        sub->setEnabled(false);
        // Cut to 360 pixels so that a long URL does not widen the card; the tooltip has it in
        // full.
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
                // Tested before inserting, so the selection can reach the limit but a switch
                // cannot take it further. It counts the whole selection, including URLs that are
                // no longer among the servers listed here.
                if (selected.size() >= TaskEditState::externalServerSelectionLimit) {
                    // Turning the switch back would otherwise emit toggled and enter this handler
                    // again.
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

// Only gathers the inputs; the grouping is done by the rules functions, one for each mode. The
// callbacks use this tab and are meant for the length of the call.
QList<mcp_ui_core::ToolGroup> ToolsTab::toolGroups() const {
    rules::ToolGroupSources s;
    const AgentFields& f = _state.fields();
    if (isAgentMode()) {
        s.toolboxEnabled = f.toolboxEnabled;
        s.internalMcps = f.internalMcps;
        s.mcpServers = agentSelectedRecords();
        // The URLs are taken from the selected records themselves, so both lists have the same
        // order.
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
    // The selection is a set without a dependable order, so it is put into the order of the global
    // servers. With servers a, b, c and the selection c, x, a, this loop gives a, c.
    for (const auto& g : _state.environment().globalServers)
        if (f.selectedGlobalServerUrls.contains(g.serverUrl()) && !s.selectedGlobalServerUrls.contains(g.serverUrl()))
            s.selectedGlobalServerUrls << g.serverUrl();
    // What is selected but not among the global servers follows in alphabetical order, so the
    // groups do not change places between calls. In the example x is added, giving a, c, x.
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
        // No value says the type is unknown here, which is different from a known server with an
        // empty tool list.
        if (!info) return std::nullopt;
        return std::make_pair(info->displayName, info->toolNames);
    };
    // Looks first in the list fetched from the task server, then asks the environment. An empty
    // name means that neither knows the id.
    s.registryName = [this](const QString& id) -> QString {
        for (const auto& d : _selectableGithubMcpServers)
            if (d.id() == id) return d.displayName();
        if (_env.findRegistryServer)
            if (const auto d = _env.findRegistryServer(id)) return d->displayName();
        return {};
    };
    return rules::availableToolGroupsForSteps(s);
}

} // namespace norbrel
