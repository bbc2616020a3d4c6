/*
 * Shows the controller's MCP servers, the registry servers and the global servers not yet taken
 * over, each as a card. The view is rebuilt whole by refresh(), which runs on controller changes,
 * on a language change and after a failed change, so the cards hold no state worth keeping.
 * Presses start coroutines that open dialogs or change the controller, and these check through a
 * QPointer that the tab still exists before they touch it again. A connection test outlives a
 * rebuild: its server id is kept in _testingId and the running row is shown again on the new card.
 */
#include "norbrel/screens/assistant_settings/assistant_mcp_servers_tab.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/edit_mcp_server_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/mcp_connection_test.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/widgets/remote_mcp_dialog.h"
#include "mcp_ui_core/widgets/server_tools_dialog.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/assistant_settings/agent_tool_groups.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using mcp_core::McpServerConfig;
using norbrel_api::GithubMcpServerDefinition;
using norbrel_api::McpToolConfig;

namespace {

QLabel* caption(const QString& text, QWidget* parent, bool bold = false, bool grey = false) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    if (grey) label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

// An invalid colour, the default, stands for the parent's button text colour, so ordinary icons
// follow the palette. The tip doubles as the accessible name because the button has no text.
QToolButton* iconButton(Glyph glyph, const QString& tip, const QString& name, QWidget* parent,
                        QColor color = QColor()) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(glyphIcon(glyph, color.isValid() ? color : parent->palette().color(QPalette::ButtonText), 18));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    return b;
}

SwitchButton* smallSwitch(bool on, const QString& name, QWidget* parent) {
    auto* s = new SwitchButton(parent);
    // The object name is the same on each card, so a switch is found within its card; the server's
    // name goes into the accessible name instead.
    s->setObjectName(QStringLiteral("serverSwitch"));
    s->setCheckable(true);
    s->setChecked(on);
    s->setAccessibleName(name);
    s->setFixedSize(36, 20); // the switch drawn at 0.8 of its size
    return s;
}

// Three states: no value means that nothing is known of the server yet, which is different from a
// failed test and gets its own word and, in statusColour(), grey.
QString statusWord(const std::optional<bool>& online) {
    const L& l = L::of();
    if (!online) return l.mstUnknown();
    return *online ? l.mstOnline() : l.mstOffline();
}

QString statusColour(const std::optional<bool>& online) {
    if (!online) return QStringLiteral("grey");
    return *online ? QStringLiteral("#43a047") : QStringLiteral("#e53935");
}

} // namespace

// The test action is created before the first refresh() and the listener is registered before it
// too, so the cards that refresh() builds can refer to both from the start.
AssistantMcpServersTab::AssistantMcpServersTab(mcp_ui_core::PlaygroundController& controller, Sources sources,
                                               QWidget* parent)
    : QScrollArea(parent), _controller(controller), _sources(std::move(sources)) {
    setObjectName(QStringLiteral("mcpServersTab"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    _testAction = new mcp_ui_core::AsyncAction(this);
    // The listener holds a weak reference to the flag, so a call that arrives once the tab is
    // being destroyed finds it false or gone and does not reach refresh().
    const std::weak_ptr<bool> alive = _alive;
    _listener = _controller.addListener([this, alive] {
        if (const auto a = alive.lock(); a && *a) refresh();
    });
    refresh();
    // Built again in the new language, where the user had scrolled to.
    mcp_ui_core::onLanguageChange(this, [this] {
        const int scrolled = verticalScrollBar()->value();
        refresh();
        // The new content has to be laid out first. Until then the scroll range does not match its
        // height, and setValue() would clamp the old position to the wrong maximum.
        if (_content->layout()) _content->layout()->activate();
        verticalScrollBar()->setValue(scrolled);
    });
}

AssistantMcpServersTab::~AssistantMcpServersTab() {
    *_alive = false;
    // A test still running is cancelled, since its result has no tab left to be shown in.
    if (_testAction->isBusy()) _testAction->cancel();
    // A controller that was disposed first is not asked to remove the listener.
    if (_listener && !_controller.isDisposed()) _controller.removeListener(_listener);
}

// Brings different spellings of one server to the same text for comparison: " Host/MCP/ " becomes
// "host/mcp" and then "host". The slashes are taken off before the "/mcp" test, which would miss a
// trailing one. The result is a key for comparing, not an address to connect to.
QString AssistantMcpServersTab::normUrl(const QString& url) {
    QString s = url.trimmed().toLower();
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    if (s.endsWith(QLatin1String("/mcp"))) s.chop(4);
    return s;
}

// Leaves out a global server that the controller already holds, recognised by its normalised URL
// or by its name without regard to case. The order of the others is kept.
std::vector<McpToolConfig> AssistantMcpServersTab::shownGlobalServers(const std::vector<McpToolConfig>& globals,
                                                                      const std::vector<McpServerConfig>& servers) {
    QSet<QString> urls, names;
    for (const auto& s : servers) {
        urls.insert(normUrl(s.url()));
        const QString n = s.name().trimmed().toLower();
        // Empty names are not collected and, below, not compared, or one unnamed server would hide
        // each unnamed global one.
        if (!n.isEmpty()) names.insert(n);
    }
    std::vector<McpToolConfig> out;
    for (const auto& g : globals) {
        if (urls.contains(normUrl(g.serverUrl()))) continue;
        const QString n = g.name().value_or(QString()).trimmed().toLower();
        if (!n.isEmpty() && names.contains(n)) continue;
        out.push_back(g);
    }
    return out;
}

// Turns a global server into an entry the controller can add. The card uses the same entry for its
// test, so both work with identical values.
McpServerConfig AssistantMcpServersTab::adoptedEntry(const McpToolConfig& g) {
    McpServerConfig::Fields f;
    // The URL serves as the id, so the same global server gives the same id after each rebuild and
    // showTesting() can find its card again.
    f.id = g.serverUrl();
    f.url = g.serverUrl();
    f.name = g.name().value_or(QString()).isEmpty() ? QStringLiteral("External MCP") : *g.name();
    f.mcpEndpoint = QStringLiteral("/mcp");
    f.apiKey = g.apiKey();
    f.enabled = true;
    f.isLocal = false;
    f.isInstalled = false;
    return McpServerConfig(f);
}

// Builds a complete new content widget, swaps it in and then restores the running test's row and
// the keyboard focus.
void AssistantMcpServersTab::refresh() {
    // The focus is found again by name after the rebuild.
    QString focusCard, focusName;
    if (QWidget* focus = QApplication::focusWidget(); focus && _content && _content->isAncestorOf(focus)) {
        focusName = focus->objectName();
        // The walk goes up to the content and does not stop at the first hit, so the outermost
        // widget named "server_..." counts as the card. Names such as "serverSwitch" lack the
        // underscore and do not match.
        for (QWidget* w = focus; w && w != _content; w = w->parentWidget())
            if (w->objectName().startsWith(QLatin1String("server_"))) focusCard = w->objectName();
    }
    const L& l = L::of();
    // Made without a parent; setWidget() below hands it over to the scroll area.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);

    auto* head = new QHBoxLayout;
    head->addWidget(caption(l.mstHeader(), content, true), 1);
    auto* add = iconButton(Glyph::plus, l.mstAddCatalog(), QStringLiteral("addCatalogButton"), content);
    connect(add, &QToolButton::clicked, this, [this] {
        // The coroutine lambda captures nothing and gets the tab as a parameter. Parameters live
        // in the coroutine's frame, while captures would end with the temporary lambda at the
        // first suspension.
        [](QPointer<AssistantMcpServersTab> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto showing = mcp_ui_core::RemoteMcpDialog::show(self, self->_controller);
            co_await std::move(showing);
            // Sent when the dialog has closed, whether or not something was added, and left out if
            // the tab went away meanwhile.
            if (self) Q_EMIT self->operationEnded();
        }(this);
    });
    head->addWidget(add);
    column->addLayout(head);

    const auto servers = _controller.servers();
    if (servers.empty()) {
        auto* none = caption(l.mstNoServers(), content, false, true);
        none->setObjectName(QStringLiteral("noServers"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
    }
    for (const auto& s : servers) column->addWidget(serverCard(s, content));

    // The source of the registry section depends on the mode: selectable registry servers when
    // remote, installed ones otherwise. Each source is optional, and an unset one simply leaves
    // its section out.
    const bool remote = _sources.isRemote && _sources.isRemote();
    std::vector<GithubMcpServerDefinition> registry;
    if (remote) {
        if (_sources.selectableRegistryServers) registry = _sources.selectableRegistryServers();
    } else if (_sources.installedServers) {
        registry = _sources.installedServers();
    }
    registry = AgentToolGroupsBuilder::_dedupeGithubMcpServers(registry);
    if (!registry.empty()) {
        auto* rh = new QHBoxLayout;
        auto* hub = new QLabel(content);
        hub->setPixmap(glyphIcon(Glyph::branch, palette().color(QPalette::WindowText), 18).pixmap(18, 18));
        rh->addWidget(hub);
        rh->addWidget(caption(l.asdInstalledServers(), content, true), 1);
        column->addSpacing(12);
        column->addLayout(rh);
        column->addWidget(caption(l.asdInstalledServersInfo(), content, false, true));
        for (const auto& d : registry) column->addWidget(registryCard(d, content));
    }

    // The controller's servers are compared here, so a global server disappears from this section
    // at the first refresh after it was added.
    const auto globals =
        shownGlobalServers(_sources.globalServers ? _sources.globalServers() : std::vector<McpToolConfig>{}, servers);
    if (!globals.empty()) {
        auto* gh = new QHBoxLayout;
        auto* icon = new QLabel(content);
        icon->setPixmap(glyphIcon(Glyph::server, QColor(0xef, 0x6c, 0x00), 18).pixmap(18, 18));
        gh->addWidget(icon);
        gh->addWidget(caption(l.asdGlobalServers(), content, true), 1);
        column->addSpacing(12);
        column->addLayout(gh);
        column->addWidget(caption(l.asdGlobalServersInfo(), content, false, true));
        // The index goes into the card's object name. It is a position and can move to another
        // server when the list changes; the test row relies on the serverId property instead.
        int index = 0;
        for (const auto& g : globals) column->addWidget(globalCard(g, index++, content));
    }
    column->addStretch(1);

    // The old content is taken out first, because setWidget() would delete it at once. refresh()
    // can be called from a click handler of a button inside it, as in registryCard(), so it must
    // survive until control is back in the event loop.
    QWidget* old = takeWidget();
    setWidget(content);
    _content = content;
    if (old) old->deleteLater();
    // The new cards start with hidden test rows and enabled Test buttons; a test still running is
    // marked again here.
    if (_testingId) showTesting(*_testingId, true);
    // The focus returns when both the card and the control in it exist under their old names; for
    // instance "editButton" in the card of the same server. If the server was removed, the focus
    // is left alone.
    if (!focusCard.isEmpty())
        if (auto* again = content->findChild<QWidget*>(focusCard))
            if (QWidget* target = focusName.isEmpty() ? nullptr : again->findChild<QWidget*>(focusName))
                target->setFocus();
}

QWidget* AssistantMcpServersTab::serverCard(const McpServerConfig& s, QWidget* parent) {
    const L& l = L::of();
    auto* frame = card(parent, QStringLiteral("server_") + s.id());
    // showTesting() finds the card by this property, which holds the bare id without the name's
    // prefix.
    frame->setProperty("serverId", s.id());
    auto* col = new QVBoxLayout(frame);
    auto* top = new QHBoxLayout;
    const std::optional<bool> online = s.isOnline();
    const QString word = statusWord(online);
    auto* dot = new QLabel(QStringLiteral("●"), frame);
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setToolTip(l.mstStatusTooltip().arg(word));
    dot->setStyleSheet(QStringLiteral("color: %1;").arg(statusColour(online)));
    top->addWidget(dot);
    auto* toggle = smallSwitch(s.enabled(), s.name(), frame);
    // The handler copies the id alone, so the toggle applies to the entry the controller holds at
    // the press. The other buttons capture the whole configuration as it was drawn.
    const QString id = s.id();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, and failures are handled inside changeShowingFailure().
    connect(toggle, &SwitchButton::clicked, this,
            [this, id](bool on) { changeShowingFailure(_controller.toggleServer(id, on)); });
    top->addWidget(toggle);
    top->addStretch(1);
    auto* discover = iconButton(Glyph::search, l.mstDiscover(), QStringLiteral("discoverButton"), frame);
    connect(discover, &QToolButton::clicked, this, [this, s] {
        [](QPointer<AssistantMcpServersTab> self, McpServerConfig server) -> QCoro::Task<void> {
            if (!self) co_return;
            auto discovering = self->_discoverServerTools(std::move(server));
            co_await std::move(discovering);
        }(this, s);
    });
    top->addWidget(discover);
    auto* edit = iconButton(Glyph::edit, l.mstEdit(), QStringLiteral("editButton"), frame);
    connect(edit, &QToolButton::clicked, this, [this, s] {
        [](QPointer<AssistantMcpServersTab> self, McpServerConfig server) -> QCoro::Task<void> {
            if (!self) co_return;
            auto editing = mcp_ui_core::EditMcpServerDialog::show(self, std::move(server), self->_controller);
            co_await std::move(editing);
            if (self) Q_EMIT self->operationEnded();
        }(this, s);
    });
    top->addWidget(edit);
    auto* test = iconButton(Glyph::bolt, l.mstTest(), QStringLiteral("testButton"), frame);
    connect(test, &QToolButton::clicked, this, [this, s] { _testMcpServerConnection(s); });
    top->addWidget(test);
    auto* remove =
        iconButton(Glyph::trash, l.mstRemove(), QStringLiteral("removeButton"), frame, QColor(0xe5, 0x39, 0x35));
    connect(remove, &QToolButton::clicked, this, [this, s] {
        [](QPointer<AssistantMcpServersTab> self, McpServerConfig server) -> QCoro::Task<void> {
            if (!self) co_return;
            auto asking = self->removeAsking(std::move(server));
            co_await std::move(asking);
        }(this, s);
    });
    top->addWidget(remove);
    col->addLayout(top);

    auto* title = caption(s.name(), frame, true);
    title->setObjectName(QStringLiteral("serverTitle"));
    col->addWidget(title);
    QStringList lines;
    if (const QString d = s.description().value_or(QString()).trimmed(); !d.isEmpty()) lines << d;
    // The address shown is the URL with the endpoint appended, which are stored as two values.
    lines << s.url() + s.mcpEndpoint();
    lines << l.mstCloud().arg(word);
    // A server that answered without a key needs none. Whether one that has
    // not answered needs a key is not known here, so nothing is said of it.
    if (!s.apiKey().value_or(QString()).trimmed().isEmpty()) lines << l.mstKeyConfigured();
    else if (online == true) lines << l.mstKeyNotNeeded();
    auto* details = caption(lines.join(QLatin1Char('\n')), frame, false, true);
    details->setObjectName(QStringLiteral("serverDetails"));
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(details);

    // Built on each card but hidden; showTesting() reveals it on the card whose id is being
    // tested.
    auto* testing = new QWidget(frame);
    testing->setObjectName(QStringLiteral("testingRow"));
    auto* tr = new QHBoxLayout(testing);
    tr->setContentsMargins(0, 0, 0, 0);
    auto* testingText = caption(l.mstTesting(), testing, false, true);
    testingText->setObjectName(QStringLiteral("testingText"));
    tr->addWidget(testingText, 1);
    auto* cancel = new QPushButton(l.mstCancel(), testing);
    cancel->setObjectName(QStringLiteral("testCancel"));
    // Without this, Enter pressed elsewhere in a dialog could trigger Cancel as its default
    // button.
    cancel->setAutoDefault(false);
    // One action serves the whole tab, so the button needs no server id: it ends whichever test is
    // running.
    connect(cancel, &QPushButton::clicked, this, [this] { _testAction->cancel(); });
    tr->addWidget(cancel);
    testing->hide();
    col->addWidget(testing);
    return frame;
}

// Registry servers have no connection entry here; their switch enables a tool key in the
// controller. An id "files" gives the card name "server_gh_files" and the tool key "gh_mcp_files".
QWidget* AssistantMcpServersTab::registryCard(const GithubMcpServerDefinition& d, QWidget* parent) {
    const L& l = L::of();
    auto* frame = card(parent, QStringLiteral("server_gh_") + d.id());
    auto* col = new QVBoxLayout(frame);
    auto* top = new QHBoxLayout;
    const QString key = QStringLiteral("gh_mcp_") + d.id();
    const bool on = _controller.enabledTools().contains(key);
    auto* hub = new QLabel(frame);
    hub->setPixmap(glyphIcon(Glyph::branch, on ? QColor(0x00, 0x89, 0x7b) : QColor(Qt::gray), 18).pixmap(18, 18));
    top->addWidget(hub);
    auto* toggle = smallSwitch(on, d.displayName(), frame);
    connect(toggle, &SwitchButton::clicked, this, [this, key](bool value) {
        _controller.toggleToolEnabled(key, value);
        // Redraws the card so that the branch icon changes its colour with the switch. This
        // replaces the card that holds the pressed switch while its handler runs, which the
        // deferred deletion in refresh() allows.
        refresh();
    });
    top->addWidget(toggle);
    top->addStretch(1);
    auto* chip = caption(d.isInstalled() ? l.mstInstalledLabel() : l.mstRegistryLabel(), frame, false, true);
    chip->setObjectName(QStringLiteral("registryChip"));
    top->addWidget(chip);
    col->addLayout(top);
    col->addWidget(caption(d.displayName(), frame, true));
    col->addWidget(caption(d.description(), frame, false, true));
    return frame;
}

// Shows a server that is not in the controller yet. Its switch therefore starts off, and moving it
// on means adding the server.
QWidget* AssistantMcpServersTab::globalCard(const McpToolConfig& g, int index, QWidget* parent) {
    const L& l = L::of();
    auto* frame = card(parent, QStringLiteral("server_global_%1").arg(index));
    const McpServerConfig entry = adoptedEntry(g);
    frame->setProperty("serverId", entry.id());
    auto* col = new QVBoxLayout(frame);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(frame);
    icon->setPixmap(glyphIcon(Glyph::server, palette().color(QPalette::WindowText), 18).pixmap(18, 18));
    top->addWidget(icon);
    // The card falls back to the URL as its title, whereas the adopted entry gets a general name.
    const QString title = g.name().value_or(QString()).isEmpty() ? g.serverUrl() : *g.name();
    auto* toggle = smallSwitch(false, title, frame);
    connect(toggle, &SwitchButton::clicked, this, [this, entry](bool on) {
        // A refused addition ends in a refresh, which draws the card again with its switch off.
        // Moving the switch off changes nothing, as there is no entry to remove.
        if (on) changeShowingFailure(_controller.addServer(entry));
    });
    top->addWidget(toggle);
    top->addStretch(1);
    auto* test = iconButton(Glyph::bolt, l.mstTest(), QStringLiteral("testButton"), frame);
    connect(test, &QToolButton::clicked, this, [this, entry] { _testMcpServerConnection(entry); });
    top->addWidget(test);
    col->addLayout(top);
    col->addWidget(caption(title, frame, true));
    col->addWidget(caption(g.serverUrl(), frame, false, true));
    auto* testing = new QWidget(frame);
    testing->setObjectName(QStringLiteral("testingRow"));
    auto* tr = new QHBoxLayout(testing);
    tr->setContentsMargins(0, 0, 0, 0);
    tr->addWidget(caption(l.mstTesting(), testing, false, true), 1);
    auto* cancel = new QPushButton(l.mstCancel(), testing);
    cancel->setObjectName(QStringLiteral("testCancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { _testAction->cancel(); });
    tr->addWidget(cancel);
    testing->hide();
    col->addWidget(testing);
    return frame;
}

// Switches between the testing and the idle look. It may be called for an id without a card: the
// Test buttons are still set, and no row is shown.
void AssistantMcpServersTab::showTesting(const QString& id, bool on) {
    if (!_content) return;
    // One test at a time: the other tests wait.
    for (auto* b : _content->findChildren<QToolButton*>(QStringLiteral("testButton"))) b->setEnabled(!on);
    // The search goes over frames because the cards are QFrames; others, such as labels, lack the
    // property, give an empty string and are passed over.
    for (auto* frame : _content->findChildren<QFrame*>()) {
        if (frame->property("serverId").toString() != id) continue;
        auto* row = frame->findChild<QWidget*>(QStringLiteral("testingRow"));
        if (!row) continue;
        // The keyboard goes back to the card's Test, not on to whatever follows the hidden Cancel.
        if (!on && row->isAncestorOf(QApplication::focusWidget()))
            if (auto* test = frame->findChild<QToolButton*>(QStringLiteral("testButton")))
                test->setFocus(Qt::OtherFocusReason);
        row->setVisible(on);
    }
}

// Starts a test, marks the card and clears the mark when the run ends, however it ends. The
// coroutine reports the result and stores the status; the part after it looks after the card.
void AssistantMcpServersTab::_testMcpServerConnection(McpServerConfig server) {
    if (_testAction->isBusy()) return;
    // Set before the run begins, so that a refresh() during the test can mark the newly built
    // card.
    _testingId = server.id();
    showTesting(server.id(), true);
    const bool started = _testAction->run([server](QPointer<QWidget> owner,
                                                   mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        mcp_ui_core::McpConnectionTarget target;
        target.url = server.url();
        target.endpoint = server.mcpEndpoint();
        target.bearerToken = server.apiKey();
        target.apiPassword = server.apiPassword();
        // The optional is also the sign of success: a server that answers with an empty list is
        // connected with 0 tools, while no value means that the test failed.
        std::optional<std::vector<mcp_core::MCPTool>> tools;
        QString failure;
        bool timedOut = false;
        const auto limit = mcp_ui_core::McpConnectionLimits::serverTab();
        try {
            auto testing = mcp_ui_core::testMcpConnection(target, limit, cancel);
            tools = co_await std::move(testing);
        } catch (const mcp_core::HttpError& e) {
            failure = mcp_core::errorText(e);
            timedOut = e.kind() == mcp_core::HttpErrorKind::Timeout;
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        // The owner pointer is null when the tab was destroyed during the test; the cast then
        // gives null and the result is dropped.
        auto* self = qobject_cast<AssistantMcpServersTab*>(owner.data());
        if (!self) co_return;
        const L& l = L::of();
        // Checked before the result, so a cancelled test leaves the stored status alone even if an
        // answer or an error came in at the same moment.
        if (cancel.isCancelled()) {
            // Ended by the user: nothing is known of the server, and nothing failed.
            SnackBar::show(self->window(), l.mstTestCancelled(), SnackKind::neutral);
            co_return;
        }
        // A timeout names the limit in seconds with up to three digits: a count of 15000 is shown
        // as 15 and 2500 as 2.5.
        if (tools)
            SnackBar::show(self->window(), l.mstConnected().arg(server.name()).arg(tools->size()), SnackKind::success);
        else if (timedOut)
            SnackBar::show(self->window(), l.mstTimedOut().arg(QString::number(limit.count() / 1000.0, 'g', 3)),
                           SnackKind::error);
        else SnackBar::show(self->window(), l.mstFailed().arg(shownError(l, failure)), SnackKind::error);
        // The card's status is stored before the run ends. Only the status
        // changes, on the entry as it stands now: an edit made while the test
        // ran (a key cleared) is not put back. An entry the controller doesn't
        // hold (a global server) is left as it is; a store that fails leaves
        // the list, and so the dot, as it was. Only the store is awaited: the
        // reconnect after it runs on by itself.
        const std::vector<McpServerConfig> servers = self->_controller.servers();
        const auto current = std::find_if(servers.begin(), servers.end(),
                                          [&](const McpServerConfig& s) { return s.id() == server.id(); });
        // Leaving here is the normal end for a global server, whose result has been shown but has
        // no entry to be stored on.
        if (current == servers.end()) co_return;
        mcp_core::McpServerConfig::Changes c;
        c.isOnline = tools.has_value();
        const McpServerConfig tested = current->copyWith(c);
        // The store's callback takes the controller instead of the tab, so it does not depend on
        // the tab still being there.
        mcp_ui_core::PlaygroundController* controller = &self->_controller;
        auto storing =
            mcp_ui_core::storeOf([controller, tested](mcp_ui_core::PlaygroundController::ServerStored stored) {
                return controller->updateServer(tested, std::move(stored));
            });
        // Nothing after this await touches the tab, so its pointer needs no further check. A
        // failed store goes to the log, as the user has already seen the result of the test.
        const std::optional<QString> notStored = co_await std::move(storing);
        if (notStored)
            log.warning(QStringLiteral("[McpServersTab] The test status of ") + tested.name() +
                        QStringLiteral(" was not stored: ") + *notStored);
    });
    if (!started) return;
    auto finish = [this] {
        // The row is hidden before the id is cleared, because the id is what finds the card. The
        // signal comes last, when the tab is idle again.
        if (_testingId) showTesting(*_testingId, false);
        _testingId.reset();
        Q_EMIT operationEnded();
    };
    // One of the three ends every run; the connections go with the run.
    auto ended = std::make_shared<QList<QMetaObject::Connection>>();
    auto once = [ended, finish] {
        for (const auto& c : *ended) QObject::disconnect(c);
        finish();
    };
    // A run that was over before it first waited has already sent its signal, and the connections
    // below would wait for one that does not come.
    if (!_testAction->isBusy()) {
        finish();
        return;
    }
    *ended << connect(_testAction, &mcp_ui_core::AsyncAction::succeeded, this, once)
           << connect(_testAction, &mcp_ui_core::AsyncAction::failed, this, once)
           << connect(_testAction, &mcp_ui_core::AsyncAction::cancelled, this, once);
}

QCoro::Task<void> AssistantMcpServersTab::_discoverServerTools(McpServerConfig server) {
    // Taken before the await, since the dialog can stay open longer than the tab lives.
    const QPointer<AssistantMcpServersTab> self(this);
    auto showing = mcp_ui_core::ServerToolsDialog::show(this, std::move(server), _controller);
    co_await std::move(showing);
    if (self) Q_EMIT self->operationEnded();
}

// Asks first and removes after a yes. operationEnded follows a refusal and a failed removal as
// well, so a listener hears of the end in each case as long as the tab exists.
QCoro::Task<void> AssistantMcpServersTab::removeAsking(McpServerConfig server) {
    const QPointer<AssistantMcpServersTab> self(this);
    const L& l = L::of();
    bool yes = false;
    // Without an installed host the question cannot be asked, and the answer stays no: nothing is
    // removed unconfirmed.
    if (mcp_ui_core::PickerHost::isInstalled()) {
        auto asking = mcp_ui_core::PickerHost::current().confirm(
            this, l.mstRemoveTitle(), l.mstRemoveText().arg(server.name()), l.mstCancel(), l.mstRemove());
        yes = co_await std::move(asking);
    }
    if (!self) co_return;
    if (yes) {
        auto removing = changeShowingFailure(_controller.removeServer(server.id()));
        // A failed removal does not throw here, as changeShowingFailure() has caught and shown it.
        co_await std::move(removing);
        if (!self) co_return;
    }
    Q_EMIT operationEnded();
}

// Awaits a change of the controller and turns an exception into a message, so callers need no
// handling of their own. A change that succeeds shows nothing here; the controller's listener
// brings the cards up to date.
QCoro::Task<void> AssistantMcpServersTab::changeShowingFailure(QCoro::Task<void> change) {
    const QPointer<AssistantMcpServersTab> self(this);
    QString failure;
    try {
        co_await change;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
        // An empty failure means success below, so an exception without a message gets the general
        // error text instead.
        if (failure.isEmpty()) failure = mcp_core::errorText(e);
    }
    if (!self || failure.isEmpty()) co_return;
    // The cards show what the controller holds now, not what the switch was moved to.
    refresh();
    const L& l = L::of(this);
    SnackBar::show(window(), l.mstChangeFailed().arg(shownError(l, failure)), SnackKind::error);
    // The signal carries the raw text, while the snack bar shows the one prepared by shownError().
    Q_EMIT changeFailed(failure);
}

} // namespace norbrel
