/*
 * Shows the settings dialog of the assistant: four tabs for agent and tools, the language model,
 * the MCP servers and a server registry, working on a controller that outlives the dialog. The
 * constructor first derives the model state from the controller, then builds the widgets, then
 * listens to the controller and the saved profiles; those notifications lead back into
 * refreshAgentTab() and refreshLlmTab(), which redraw from the live data. A tool or server switch
 * is stored first and changes the live set afterwards, so a failed store puts the switch back.
 * Work that may suspend runs as a coroutine started through launch() and checks a QPointer to the
 * dialog after an await before it touches members. Closing passes through requestClose() or
 * saveAndApplyAgentSettings(), which hand over a complete custom model before closeNow() calls the
 * owner's callback.
 */
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/mcp_server_registry_tab.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/registry/internal_mcp_texts.h"
#include "norbrel/mcp/servers/py_bridge_mcp_server.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/widgets/clamped_label.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/widgets/agent_llm_selector_widget.h"
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"
#include "norbrel/screens/assistant_settings/assistant_mcp_servers_tab.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <tuple>

namespace norbrel {

namespace {

using Delegate = NorbrelDatabaseStorageDelegate;

// One table for the whole process, made on first use, so a card can be registered before a dialog
// exists. Builders are looked up again whenever the slots or an expanded tile are rebuilt; a
// dialog that is already open takes up a new builder at its next rebuild, not at once.
std::map<NorbrelAssistantSettingsDialog::AgentCard, NorbrelAssistantSettingsDialog::CardBuilder>& cardBuilders() {
    static std::map<NorbrelAssistantSettingsDialog::AgentCard, NorbrelAssistantSettingsDialog::CardBuilder> builders;
    return builders;
}

// Runs an operation nobody awaits; a failure it lets through is logged.
void launch(QCoro::Task<void> task, const char* what) {
    // The task and the name are parameters, not captures: parameters move into the coroutine's
    // frame, while captures would die with the temporary lambda at the first suspension. The name
    // is kept as a bare pointer, so callers must pass a string literal or something that lives as
    // long as the task.
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception& e) {
            qWarning("[AssistantSettings] %s failed: %s", name, qPrintable(mcp_core::errorText(e)));
        }
    }(std::move(task), what);
}

// Maps the icon name a server or group carries to a glyph. Several names share one, such as
// "email" and "mail" for the envelope, and an unknown or empty name ends at the puzzle piece, so a
// new server type still gets an icon.
Glyph mcpIcon(const QString& iconName) {
    if (iconName == QLatin1String("cloud")) return Glyph::cloud;
    if (iconName == QLatin1String("description")) return Glyph::fileText;
    if (iconName == QLatin1String("email") || iconName == QLatin1String("mail")) return Glyph::envelope;
    if (iconName == QLatin1String("search")) return Glyph::search;
    if (iconName == QLatin1String("language")) return Glyph::globe;
    if (iconName == QLatin1String("build")) return Glyph::wrench;
    if (iconName == QLatin1String("terminal") || iconName == QLatin1String("code")) return Glyph::terminal;
    return Glyph::puzzle;
}

// A text for a button or a tab, whose "&" would otherwise mark a shortcut.
QString plain(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Word wrap is on from the start, so long translations grow in height instead of widening the
// dialog. Callers that fill the text later pass an empty string and keep the pointer for
// relabel().
QLabel* caption(const QString& text, QWidget* parent, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

// A line edit that writes its controller and follows it.
QLineEdit* boundLine(mcp_ui_core::TextController* controller, const QString& hint, const QString& name,
                     QWidget* parent) {
    auto* edit = new QLineEdit(controller->text(), parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    // textEdited is emitted for typing but not for setText(), so a text that comes from the
    // controller is not sent back to it. With the controller as context object the connection ends
    // when either side is destroyed.
    QObject::connect(edit, &QLineEdit::textEdited, controller,
                     [controller](const QString& text) { controller->setText(text); });
    // The comparison matters while the user types: the edit has just written the controller, whose
    // change signal arrives here with the same text. Setting it again would move the cursor to the
    // end in the middle of a word.
    QObject::connect(controller, &mcp_ui_core::TextController::changed, edit, [edit, controller] {
        if (edit->text() != controller->text()) edit->setText(controller->text());
    });
    return edit;
}

} // namespace

// Fills the environment with functions rather than values, so server mode, language and installed
// servers are read when the dialog asks and not when the environment is made. Another environment
// can be passed to the constructor to run the dialog without these services.
AssistantSettingsEnvironment AssistantSettingsEnvironment::fromServices() {
    AssistantSettingsEnvironment env;
    env.isRemote = [] {
        // Without an application scope the dialog counts as local, and serverClient below gives
        // none. The callers treat both as ordinary cases.
        AppScope* scope = AppScope::current();
        return scope && scope->serverMode().isRemote();
    };
    env.serverClient = []() -> std::optional<norbrel_api::ServerApiClient> {
        AppScope* scope = AppScope::current();
        if (!scope) return std::nullopt;
        return scope->serverMode().serverApiClient();
    };
    env.availableServers = [] {
        std::vector<InternalMcpInfo> servers = InternalMcpRegistry::instance().availableServers();
        // Name and description are replaced by texts in the language valid at this call. The
        // dialog keeps the resulting list, which is why changeEvent() has to drop it when the
        // language changes.
        for (InternalMcpInfo& s : servers) std::tie(s.displayName, s.description) = internalMcpTexts(s, L::of());
        return servers;
    };
    env.globalServers = [] { return ExternalToolsSettingsService::instance().selectedServers(); };
    env.installedServers = [] { return GithubMcpLibraryService::instance().activeServers(); };
    env.pyBridge = [] {
        // A short-lived server is made just to read its tool list. The count is taken from the
        // names collected, so the two agree.
        PyBridgeMcpServer server;
        InternalMcpInfo info;
        info.type = QStringLiteral("py_bridge");
        info.displayName = L::of().bsPyBridge();
        info.description = L::of().bsPyBridgeInfo();
        info.iconName = QStringLiteral("terminal");
        for (const auto& t : server.tools()) info.toolNames << t.name;
        info.toolCount = static_cast<int>(info.toolNames.size());
        return info;
    };
    return env;
}

// An empty builder removes the card's entry, so a later lookup finds nothing and the place stays
// free. Dialogs already on screen are not rebuilt by this call.
void NorbrelAssistantSettingsDialog::setCardBuilder(AgentCard card, CardBuilder builder) {
    if (builder) cardBuilders()[card] = std::move(builder);
    else cardBuilders().erase(card);
}

namespace {
DialogOptions frameOptions() {
    DialogOptions o;
    // A tap beside it must not close it past the question about unapplied
    // edits and without the page hearing of it; Esc goes to the close button.
    o.barrierDismissible = false;
    o.maxWidth = 0;
    o.heightPercent = 95;
    // The same limit that isNarrow() uses, so the frame and the Agent tab change their layout at
    // one width.
    o.fillBelowWidth = NorbrelAssistantSettingsDialog::kNarrowBelow;
    o.insets = QMargins(24, 16, 24, 16);
    return o;
}
} // namespace

NorbrelAssistantSettingsDialog::NorbrelAssistantSettingsDialog(mcp_ui_core::PlaygroundController& controller,
                                                               int initialTab, std::function<void()> onClose,
                                                               std::function<void(bool)> onSessionModel,
                                                               std::shared_ptr<LlmSettingsService> settings,
                                                               AssistantSettingsEnvironment environment,
                                                               QWidget* parent)
    : AdaptiveDialogFrame(frameOptions(), parent),
      _controller(controller),
      _settings(settings ? std::move(settings) : LlmSettingsService::instance().shared_from_this()),
      _env(std::move(environment)),
      _onClose(std::move(onClose)),
      _onSessionModel(std::move(onSessionModel)) {
    setObjectName(QStringLiteral("assistantSettingsDialog"));
    // Has to come before build(), whose closing relabel() already runs refreshAgentTab() and looks
    // up the card builders.
    AgentToolsCards::install();
    // The page's limit first; a stored one replaces it once read.
    _websiteMaxPages = QString::number(DataSourcesSettingsService::instance().websiteIndexMaxPages());
    _controller.toolPermissions().reload();
    _chatMode = _controller.chatMode();
    // The state must be derived before build(): the custom form and the check boxes of the
    // advanced form take their first values from _model. A returned profile is not applied here
    // but pushed once the event loop runs.
    const std::optional<NamedLlmProfile> push = _model._syncFromCurrentLlm(_controller, *_settings);
    build();
    // Out-of-range requests land on the nearest tab: 7 becomes 3 and -1 becomes 0. It follows
    // build() because a change to index 3 must find the connection that creates the registry tab.
    _tabs->setCurrentIndex(std::clamp(initialTab, 0, 3));

    // The listeners hold a weak reference to the flag beside the bare this pointer. Should a
    // notification still reach one of them once destruction has begun, it finds the flag false or
    // gone and leaves the dialog alone.
    const std::weak_ptr<bool> alive = _alive;
    _listener = _controller.addListener([this, alive] {
        if (const auto a = alive.lock(); a && *a) onControllerChange();
    });
    _settingsListener = _settings->addListener([this, alive] {
        if (const auto a = alive.lock(); a && *a) refreshLlmTab();
    });

    if (push) pushProfileAfterFirstFrame(*push);
    // This coroutine contains no await, and QCoro tasks start at once, so the stored page limit is
    // already in place when the constructor goes on.
    launch(_loadWebsiteMaxPages(), "page limit");
    // The zero timer lets the constructor finish and the event loop turn before the start-up work
    // begins. With this as its context the call is dropped when the dialog is destroyed earlier.
    QTimer::singleShot(0, this, [this] { launch(afterFirstFrame(), "start-up"); });
}

NorbrelAssistantSettingsDialog::~NorbrelAssistantSettingsDialog() {
    *_alive = false;
    // A disposed controller is not asked to remove anything. The settings service needs no such
    // test, since the dialog holds it by shared pointer; there a negative id stands for no
    // listener.
    if (_listener && !_controller.isDisposed()) _controller.removeListener(_listener);
    if (_settingsListener >= 0) _settings->removeListener(_settingsListener);
}

void NorbrelAssistantSettingsDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    // When the dialog sits inside another window, that window's resize decides between narrow and
    // wide, so its events are watched. Installing the same filter again on a later show does not
    // double it, as Qt keeps one entry per filter object.
    if (QWidget* w = window(); w && w != this) w->installEventFilter(this);
    refreshAgentTab();
}

// Links the Tab order as after, then the container's focusable widgets in tree order, then before.
// With an icon, a switch and a button inside, the order becomes after, switch, button, before; an
// empty container links after straight to before. It must run again after a rebuild, because new
// widgets would otherwise join at the end of the window's order.
void NorbrelAssistantSettingsDialog::chainFocus(QWidget* after, QWidget* container, QWidget* before) {
    QWidget* previous = after;
    for (QWidget* w : container->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || w->isWindow()) continue;
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
    if (before) QWidget::setTabOrder(previous, before);
}

NorbrelAssistantSettingsDialog* NorbrelAssistantSettingsDialog::show(QWidget* context,
                                                                     mcp_ui_core::PlaygroundController& controller,
                                                                     int initialTab, std::function<void()> onClose,
                                                                     std::function<void(bool)> onSessionModel) {
    // The close callback needs the dialog, which does not exist yet while its constructor
    // arguments are made. The shared holder is filled right after construction, and its QPointer
    // turns null if the caller's onClose already destroyed the dialog, in which case done() is
    // skipped.
    auto holder = std::make_shared<QPointer<NorbrelAssistantSettingsDialog>>();
    auto* dialog = new NorbrelAssistantSettingsDialog(
        controller, initialTab,
        [holder, onClose] {
            if (onClose) onClose();
            if (*holder) (*holder)->done();
        },
        std::move(onSessionModel));
    *holder = dialog;
    AdaptiveDialogFrame::present(context, dialog);
    return dialog;
}

// Measures the surrounding window where there is one, since the dialog's own width may be smaller
// than the space it was given. A width of exactly kNarrowBelow counts as wide.
bool NorbrelAssistantSettingsDialog::isNarrow() const {
    const QWidget* w = window();
    const int width = w && w != this ? w->width() : this->width();
    return width < kNarrowBelow;
}

// ---- frame -------------------------------------------------------------------------------

void NorbrelAssistantSettingsDialog::build() {
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::gear, palette().color(QPalette::WindowText), 20).pixmap(20, 20));
    head->addWidget(icon);
    _title = new QLabel(this);
    QFont tf = _title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    _title->setFont(tf);
    head->addWidget(_title, 1);
    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("closeButton"));
    _close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    _close->setFlat(true);
    QObject::connect(_close, &QPushButton::clicked, this, [this] { launch(requestClose(), "close"); });
    head->addWidget(_close);
    setCancelButton(_close);
    body()->addLayout(head);

    _tabs = new QTabWidget(this);
    _tabs->setObjectName(QStringLiteral("assistantTabs"));
    _tabs->setDocumentMode(true);
    // The order of the four addTab() calls fixes the indexes that relabel(), makeRegistry and the
    // constructor's clamp rely on. The titles stay empty until relabel() sets them.
    _tabs->addTab(buildAgentTab(), QString());
    _tabs->addTab(buildLlmTab(), QString());
    _tabs->addTab(_buildMcpServersTab(), QString());
    // The registry tab is made when it is first shown: its catalogue load starts then.
    auto* registrySlot = new QWidget(_tabs);
    registrySlot->setObjectName(QStringLiteral("registrySlot"));
    auto* registryLayout = new QVBoxLayout(registrySlot);
    registryLayout->setContentsMargins(0, 0, 0, 0);
    _tabs->addTab(registrySlot, QString());
    const auto makeRegistry = [this, registrySlot, registryLayout](int index) {
        // The child lookup makes this a one-time step: returning to the tab finds the existing
        // widget and keeps what it has loaded. Opening the dialog with initialTab 3 arrives here
        // too, through the currentChanged signal of setCurrentIndex().
        if (index != 3 || registrySlot->findChild<mcp_ui_core::McpServerRegistryTab*>()) return;
        registryLayout->addWidget(new mcp_ui_core::McpServerRegistryTab(_controller, registrySlot));
    };
    QObject::connect(_tabs, &QTabWidget::currentChanged, this, makeRegistry);
    body()->addWidget(_tabs, 1);

    // The tab shortcuts wrap around. With four tabs, next from index 3 gives (3 + 1) % 4 = 0, and
    // previous from 0 gives (0 + 4 - 1) % 4 = 3; adding the count first keeps the remainder from
    // turning negative. The context limits them to moments when the focus is inside the dialog.
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    next->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(next, &QShortcut::activated, this,
                     [this] { _tabs->setCurrentIndex((_tabs->currentIndex() + 1) % _tabs->count()); });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    previous->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(previous, &QShortcut::activated, this,
                     [this] { _tabs->setCurrentIndex((_tabs->currentIndex() + _tabs->count() - 1) % _tabs->count()); });
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier, so both forms are
    // registered. The second forwards to the first one's signal and needs no handler of its own.
    auto* previous2 = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
    previous2->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(previous2, &QShortcut::activated, previous, &QShortcut::activated);
    // Comes last because it writes to widgets of all the tabs and ends with both refresh methods,
    // which fill the cards, the tool tiles and the model selector for the first time.
    relabel();
}

// Sets the fixed texts from the current language, at the end of build() and again on a language
// change. Button and tab texts go through plain(), so an ampersand in a translation is shown and
// not taken as a shortcut mark. A new fixed text belongs here and not in the build methods, or it
// would stay in the old language.
void NorbrelAssistantSettingsDialog::relabel() {
    const L& l = L::of();
    _title->setText(l.asdTitle());
    _close->setToolTip(l.asdClose());
    _close->setAccessibleName(l.asdClose());
    _tabs->setTabText(0, plain(l.asdTabAgent()));
    _tabs->setTabText(1, plain(l.asdTabLlm()));
    _tabs->setTabText(2, plain(l.asdTabMcp()));
    _tabs->setTabText(3, plain(l.asdTabRegistry()));
    _modeHeader->setText(l.asdOperationMode());
    _agentMode->setText(plain(l.asdAgentMode()));
    _directChat->setText(plain(l.asdDirectChat()));
    _promptHeader->setText(l.asdSystemPrompt());
    _clearPrompt->setText(plain(l.asdClear()));
    _systemPrompt->setPlaceholderText(l.asdSystemPromptHint());
    _enableAll->setText(plain(l.asdEnableAll()));
    _disableAll->setText(plain(l.asdDisableAll()));
    _bypassed->setText(l.asdToolsBypassed());
    _saveApply->setText(plain(l.asdSaveApply()));
    refreshAgentTab();
    refreshLlmTab();
}

void NorbrelAssistantSettingsDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _tabs) {
        // The servers' names and descriptions, the placed cards and the tool
        // tiles are made again in the new language; what they show lives in
        // the controller and the services, so nothing entered is lost.
        _availableServers.reset();
        // Both marks are needed because the rebuild tests do not look at the language: the slots
        // are tested by width and the tiles by a signature of keys and names. Without them
        // relabel() would keep cards and tiles with the former texts. The cached server list is
        // dropped first, since the refresh reads it again.
        _slotsStale = true;
        _lastSignature.clear();
        relabel();
    }
}

bool NorbrelAssistantSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == window()) {
        // A resize that does not cross the limit costs nothing here. refreshAgentTab() stores the
        // new value in _lastNarrow, so dragging the window across the limit rebuilds once per
        // crossing. The event itself is passed on.
        if (isNarrow() != _lastNarrow) refreshAgentTab();
    }
    return AdaptiveDialogFrame::eventFilter(watched, event);
}

void NorbrelAssistantSettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Plain Esc takes the same way as the close button and therefore also asks about unapplied
    // edits. Accepting the event keeps it from travelling on to a parent that might close the
    // dialog directly.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        launch(requestClose(), "close");
        event->accept();
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

void NorbrelAssistantSettingsDialog::onControllerChange() {
    // Once closing has begun, later notifications are not worth a redraw. The mode is read back
    // before the refresh, so a change made elsewhere shows on the two mode buttons.
    if (_closing) return;
    if (_chatMode != _controller.chatMode()) _chatMode = _controller.chatMode();
    refreshAgentTab();
    if (auto* registry = findChild<mcp_ui_core::McpServerRegistryTab*>()) registry->refresh();
}

void NorbrelAssistantSettingsDialog::closeNow() {
    // The flag is set before the callback, because what the owner does in it may make the
    // controller notify, and onControllerChange() should then stay quiet.
    _closing = true;
    if (_onClose) _onClose();
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::requestClose() {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    // Unapplied edits of the custom model lead to the question. Keep editing leaves the dialog as
    // it is, save applies the fields before closing, and the remaining choice closes without
    // applying them. The question suspends, so the dialog's life is checked before the answer is
    // used.
    if (_model.hasUnappliedEdits()) {
        const UnsavedChoice choice = co_await UnsavedChangesDialog::ask(this);
        if (!self) co_return;
        if (choice == UnsavedChoice::keepEditing) co_return;
        if (choice == UnsavedChoice::save) {
            co_await _saveCustomLlmSettings(false);
            if (!self) co_return;
        }
        self->closeNow();
        Q_EMIT self->operationEnded();
        co_return;
    }
    // With no unapplied edits there is nothing to ask. A complete custom model is still handed to
    // the controller, and in all other cases this returns without doing anything.
    co_await _applyPendingCustomLlmIfConfigured();
    if (!self) co_return;
    self->closeNow();
    Q_EMIT self->operationEnded();
}

// ---- start-up ----------------------------------------------------------------------------

void NorbrelAssistantSettingsDialog::pushProfileAfterFirstFrame(NamedLlmProfile profile) {
    // The profile is copied into the timer's function, so it does not depend on the constructor's
    // local variable. A dialog closed before the timer fires pushes nothing.
    QTimer::singleShot(0, this, [this, profile] {
        launch(_controller.updateLlmConfig(AssistantModelState::profileToLlmConfig(profile)), "profile push");
    });
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::_loadWebsiteMaxPages() {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    std::optional<qint64> stored;
    try {
        stored = PreferencesStore::instance()->getInt(QStringLiteral("playground_website_max_pages"));
    } catch (const std::exception&) {
        co_return; // an unreadable value keeps the settings' limit
    }
    // A missing, zero or negative value leaves the limit the constructor took from the settings. A
    // positive one is capped at 1000: a stored 250 gives "250" and a stored 5000 gives "1000".
    if (!self || !stored || *stored <= 0) co_return;
    self->_websiteMaxPages = QString::number(std::min<qint64>(*stored, 1000));
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::afterFirstFrame() {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    // The two steps run one after the other, and the dialog may close during either, hence the
    // check after both. _startupDone and the signal follow when both have ended.
    co_await _refreshSelectableGithubMcpServers();
    if (!self) co_return;
    co_await self->_disableServerModeHiddenTools();
    if (!self) co_return;
    self->_startupDone = true;
    Q_EMIT self->operationEnded();
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::_refreshSelectableGithubMcpServers() {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    const bool remote = _env.isRemote && _env.isRemote();
    // In local mode the list stays empty, because the tiles and the server tab then take the
    // installed servers from the environment.
    if (!remote) {
        _selectableRegistryServers.clear();
        co_return;
    }
    const std::optional<norbrel_api::ServerApiClient> client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return;
    // The answer is gathered in a local list and reaches the member only after the life check.
    // When the request fails the earlier list stays as it was and the dialog goes on without a
    // message.
    std::vector<norbrel_api::GithubMcpServerDefinition> read;
    try {
        const norbrel_api::ServerApiClient::JsonList list = co_await client->listRegistryServers();
        for (const auto& entry : list) {
            try {
                // Only servers that are both installed and active can be selected. The inner try
                // covers a single entry, so one malformed definition does not cost the rest of the
                // list.
                auto d = norbrel_api::GithubMcpServerDefinition::fromJson(entry);
                if (d.isInstalled() && d.isActive()) read.push_back(std::move(d));
            } catch (const std::exception&) {
                // An entry that is not a definition is left out.
            }
        }
    } catch (const std::exception& e) {
        qWarning("[AssistantSettings] Registry servers not read: %s", qPrintable(mcp_core::errorText(e)));
        co_return;
    }
    if (!self) co_return;
    self->_selectableRegistryServers = AgentToolGroupsBuilder::_dedupeGithubMcpServers(read);
    // The signature holds just the ids of these servers. Clearing it makes sure that a changed
    // name or description under the same id also gets a new tile.
    self->_lastSignature.clear();
    self->refreshAgentTab();
    if (self->_mcpTab) self->_mcpTab->refresh();
}

QWidget* NorbrelAssistantSettingsDialog::_buildMcpServersTab() {
    // The tab receives functions, not lists. The registry source reads the member at the moment of
    // the call, so _refreshSelectableGithubMcpServers() has only to call refresh() on the tab
    // after replacing the list.
    AssistantMcpServersTab::Sources sources;
    sources.isRemote = _env.isRemote;
    sources.selectableRegistryServers = [this] { return _selectableRegistryServers; };
    sources.installedServers = _env.installedServers;
    sources.globalServers = _env.globalServers;
    _mcpTab = new AssistantMcpServersTab(_controller, std::move(sources), _tabs);
    return _mcpTab;
}

// Takes tools that are not offered in server mode out of the enabled set, in the store first and
// then in the live set. In local mode, with a disposed controller or with none of these tools
// enabled it ends without writing.
QCoro::Task<void> NorbrelAssistantSettingsDialog::_disableServerModeHiddenTools() {
    const bool remote = _env.isRemote && _env.isRemote();
    if (!remote || _controller.isDisposed()) co_return;
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    const QSet<QString> hidden = AgentToolGroupsBuilder::hiddenToolNames(groupsInput().servers, true);
    QSet<QString> kept = _controller.enabledTools();
    bool removed = false;
    // The removal must stand on the left of the "or". Written the other way round, the first hit
    // would short-circuit the expression and the remaining names would stay in the set.
    for (const QString& name : hidden) removed = kept.remove(name) || removed;
    if (!removed) co_return;
    // One store and one synchronisation for all the names: the set is the same
    // as after removing them one by one. The live set follows the store, so
    // the tools offered never differ from what a restart would offer.
    mcp_ui_core::PlaygroundController* controller = &_controller;
    QSet<QString> stored = kept;
    try {
        QCoro::Task<void> save = controller->storageDelegate().saveEnabledTools(stored);
        co_await std::move(save);
    } catch (const std::exception& e) {
        const QString failure = mcp_core::errorText(e);
        qWarning("[AssistantSettings] Hidden tools not stored: %s", qPrintable(failure));
        if (self) SnackBar::show(self, L::of().userStoreFailed().arg(shownError(L::of(), failure)), SnackKind::error);
        co_return;
    }
    if (!self || controller->isDisposed()) co_return;
    // The hidden names are removed one by one instead of assigning the stored copy. A tool the
    // user switched on while the store was running is missing from that copy and would be lost by
    // an assignment.
    for (const QString& name : hidden) controller->enabledTools().remove(name);
    // The synchronisation starts here and runs to its first suspension, then the listeners hear of
    // the smaller set, and only then is the end awaited. After that await nothing of the dialog is
    // used, so it may be closed in the meantime.
    QCoro::Task<void> sync = controller->syncMcpServers();
    controller->notifyListeners();
    co_await std::move(sync);
}

// ---- Agent & Tools -----------------------------------------------------------------------

QWidget* NorbrelAssistantSettingsDialog::buildAgentTab() {
    // Creates the widgets of the Agent tab once. Their texts come from relabel(), and the card
    // slots and tool tiles are filled and refilled by refreshAgentTab(). Object names matter here,
    // since refreshes and focus handling find widgets by them.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("agentTab"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);

    // Operation mode
    auto* mode = card(content, QStringLiteral("modeCard"));
    auto* modeColumn = new QVBoxLayout(mode);
    _modeHeader = caption(QString(), mode, true);
    modeColumn->addWidget(_modeHeader);
    auto* buttons = new QWidget(mode);
    buttons->setObjectName(QStringLiteral("modeButtons"));
    auto* buttonRow = new QBoxLayout(QBoxLayout::LeftToRight, buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    _agentMode = new QPushButton(buttons);
    _agentMode->setObjectName(QStringLiteral("agentModeButton"));
    _directChat = new QPushButton(buttons);
    _directChat->setObjectName(QStringLiteral("directChatButton"));
    for (QPushButton* b : {_agentMode, _directChat}) {
        b->setCheckable(true);
        // The active mode filled, the other outlined.
        b->setProperty("variant", QStringLiteral("segment"));
        // Push buttons in a QDialog are auto-default, so Enter in a text field could press one of
        // them. It is switched off for the buttons of this tab.
        b->setAutoDefault(false);
        buttonRow->addWidget(b, 1);
    }
    QObject::connect(_agentMode, &QPushButton::clicked, this, [this] {
        // The own flag is set before the controller is told, so a notification during
        // setChatMode() already sees both agree. The refresh also restores the checked state: a
        // click on the active button would otherwise uncheck it and leave neither marked.
        _chatMode = false;
        _controller.setChatMode(false);
        refreshAgentTab();
    });
    QObject::connect(_directChat, &QPushButton::clicked, this, [this] {
        _chatMode = true;
        _controller.setChatMode(true);
        refreshAgentTab();
    });
    modeColumn->addWidget(buttons);
    _modeInfo = caption(QString(), mode);
    modeColumn->addWidget(_modeInfo);
    column->addWidget(mode);

    // System prompt
    auto* prompt = card(content, QStringLiteral("promptCard"));
    auto* promptColumn = new QVBoxLayout(prompt);
    auto* promptHead = new QHBoxLayout;
    _promptHeader = caption(QString(), prompt, true);
    _promptHeader->setWordWrap(false);
    promptHead->addWidget(_promptHeader, 1);
    _clearPrompt = new QPushButton(prompt);
    _clearPrompt->setObjectName(QStringLiteral("clearPromptButton"));
    _clearPrompt->setAutoDefault(false);
    promptHead->addWidget(_clearPrompt);
    promptColumn->addLayout(promptHead);
    _systemPrompt = new QPlainTextEdit(_controller.systemPrompt(), prompt);
    _systemPrompt->setObjectName(QStringLiteral("systemPromptField"));
    _systemPrompt->setTabChangesFocus(true);
    const int line = _systemPrompt->fontMetrics().lineSpacing();
    // The prompt field shows between three and five lines, with 12 pixels for frame and margins.
    // At a line spacing of 17 that is 63 to 97 pixels; longer prompts scroll inside the field.
    _systemPrompt->setMinimumHeight(line * 3 + 12);
    _systemPrompt->setMaximumHeight(line * 5 + 12);
    _promptHeader->setBuddy(_systemPrompt);
    // The comparison stops an echo: when refreshAgentTab() puts the controller's prompt into the
    // field, the text is equal and is not written back.
    QObject::connect(_systemPrompt, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = _systemPrompt->toPlainText();
        if (text != _controller.systemPrompt()) _controller.setSystemPrompt(text);
        _clearPrompt->setVisible(!text.isEmpty());
    });
    QObject::connect(_clearPrompt, &QPushButton::clicked, this, [this] {
        _systemPrompt->clear();
        _controller.setSystemPrompt(QString());
        // The clear button hides itself once the text is empty, so the focus is placed in the
        // field rather than left to wherever Qt would move it.
        _systemPrompt->setFocus();
    });
    // The field got its text in its constructor, before the signal was connected, so the button's
    // first visibility has to be set by hand.
    _clearPrompt->setVisible(!_controller.systemPrompt().isEmpty());
    promptColumn->addWidget(_systemPrompt);
    column->addWidget(prompt);

    // The cards other parts place here.
    _slots = new QWidget(content);
    _slots->setObjectName(QStringLiteral("agentCardSlots"));
    new QVBoxLayout(_slots);
    _slots->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_slots);

    // Tools header
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(content);
    icon->setPixmap(glyphIcon(Glyph::wrench, palette().color(QPalette::WindowText), 18).pixmap(18, 18));
    head->addWidget(icon);
    _toolsHeader = caption(QString(), content, true);
    _toolsHeader->setObjectName(QStringLiteral("toolsHeader"));
    head->addWidget(_toolsHeader, 1);
    _enableAll = new QPushButton(content);
    _enableAll->setObjectName(QStringLiteral("enableAllButton"));
    _disableAll = new QPushButton(content);
    _disableAll->setObjectName(QStringLiteral("disableAllButton"));
    for (QPushButton* b : {_enableAll, _disableAll}) {
        b->setAutoDefault(false);
        head->addWidget(b);
    }
    QObject::connect(_enableAll, &QPushButton::clicked, this, [this] { enableAll(); });
    QObject::connect(_disableAll, &QPushButton::clicked, this, [this] { disableAll(); });
    column->addLayout(head);
    _bypassed = caption(QString(), content);
    _bypassed->setObjectName(QStringLiteral("toolsBypassedNote"));
    QFont italic = _bypassed->font();
    italic.setItalic(true);
    _bypassed->setFont(italic);
    column->addWidget(_bypassed);

    _groups = new QWidget(content);
    _groups->setObjectName(QStringLiteral("toolGroups"));
    _groupsColumn = new QVBoxLayout(_groups);
    _groupsColumn->setContentsMargins(0, 0, 0, 0);
    _groupsColumn->setSpacing(12);
    column->addWidget(_groups);

    _saveApply = new QPushButton(content);
    _saveApply->setObjectName(QStringLiteral("saveApplyButton"));
    _saveApply->setIcon(glyphIcon(Glyph::check, palette().color(QPalette::ButtonText), 18));
    _saveApply->setAutoDefault(false);
    QObject::connect(_saveApply, &QPushButton::clicked, this, [this] { launch(saveAndApplyAgentSettings(), "apply"); });
    column->addWidget(_saveApply);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Collects what the grouping depends on from the controller, the environment and the width, so
// that AgentToolGroupsBuilder gets plain data. The display, the signature and the enable and
// disable buttons all start from this one source and therefore agree on the known tools.
AgentToolGroupsInput NorbrelAssistantSettingsDialog::groupsInput() const {
    AgentToolGroupsInput in;
    // Each read makes a server of every type: once per dialog, not per notification.
    if (!_availableServers)
        _availableServers = _env.availableServers ? _env.availableServers() : std::vector<InternalMcpInfo>{};
    in.servers = *_availableServers;
    for (const auto& t : _controller.localTools()) in.localTools.emplace_back(t->name(), t->description());
    for (const auto& t : _controller.externalTools())
        in.remoteTools.emplace_back(t.name(), t.description().value_or(QString()));
    // enabledTools() is not a const method, hence the cast; the set is just read here.
    in.enabled = const_cast<mcp_ui_core::PlaygroundController&>(_controller).enabledTools();
    in.narrow = isNarrow();
    in.remote = _env.isRemote && _env.isRemote();
    if (in.remote && _env.pyBridge) in.pyBridge = _env.pyBridge();
    return in;
}

AgentToolGroups NorbrelAssistantSettingsDialog::toolGroups() const {
    return AgentToolGroupsBuilder::build(groupsInput());
}

QString NorbrelAssistantSettingsDialog::groupsSignature() const {
    // What decides which widgets the groups need; states are refreshed in place.
    const AgentToolGroups g = toolGroups();
    // Builds one text from group keys with their tool names, expanded keys, server ids, server
    // addresses and the width class. A wide dialog with one expanded group "web" holding the tools
    // a and b gives "+web;web=a,b;wide". Whether a tool is enabled is left out on purpose, as that
    // changes no widget. Anything new that adds or removes widgets has to be added here, or the
    // tiles will not follow it.
    QStringList parts;
    auto add = [&](const std::optional<AgentToolGroup>& group) {
        if (group) parts << group->key + QLatin1Char('=') + group->toolNames().join(QLatin1Char(','));
    };
    add(g.toolbox);
    for (const auto& group : g.groups) add(group);
    add(g.unclaimed);
    add(g.mcpRemote);
    for (const QString& key : _expanded) parts << QStringLiteral("+") + key;
    for (const auto& d : _selectableRegistryServers) parts << QStringLiteral("gh:") + d.id();
    if (_env.globalServers)
        for (const auto& s : _env.globalServers()) parts << QStringLiteral("global:") + s.serverUrl();
    parts << (isNarrow() ? QStringLiteral("narrow") : QStringLiteral("wide"));
    // The expanded keys come from a set without a fixed order. Sorting makes equal contents give
    // equal texts and so avoids needless rebuilds.
    parts.sort();
    return parts.join(QLatin1Char(';'));
}

// Makes the tile of one group: icon, title, subtitle, chip, expander and switch, and below them
// the rows when the group is expanded. Without withRows there is no expander and the group can
// just be switched as a whole. refreshAgentTab() later finds the parts by the object names given
// here.
QWidget* NorbrelAssistantSettingsDialog::groupCard(const AgentToolGroup& group, bool withRows, QWidget* parent) {
    auto* frame = card(parent, QStringLiteral("group_tile_") + group.key);
    auto* column = new QVBoxLayout(frame);
    auto* row = new QHBoxLayout;
    const QColor on = palette().color(QPalette::Highlight);
    const QColor off = palette().color(QPalette::PlaceholderText);
    auto* icon = new QLabel(frame);
    icon->setObjectName(QStringLiteral("groupIcon"));
    icon->setPixmap(glyphIcon(mcpIcon(group.iconName), group.switchOn() ? on : off, 20).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = caption(group.title, frame, true);
    title->setObjectName(QStringLiteral("groupTitle"));
    if (!group.switchOn()) title->setStyleSheet(QStringLiteral("color: %1;").arg(off.name()));
    texts->addWidget(title);
    // Two lines at most; a longer text ends in an ellipsis and shows whole as tooltip.
    auto* subtitle = new ClampedLabel(group.subtitle, 2, frame);
    subtitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // The chip is created for a group with rows even when its text is empty at the moment, and is
    // merely hidden. A refresh in place can then show it without building the tile again.
    if (!group.rows.empty()) {
        auto* chip = new StatusChip(group.chip(), group.switchOn() ? ChipTone::info : ChipTone::neutral, frame);
        chip->setObjectName(QStringLiteral("groupChip"));
        chip->setVisible(!group.chip().isEmpty());
        row->addWidget(chip, 0, Qt::AlignTop);
    }
    if (withRows) {
        auto* expand = new QToolButton(frame);
        // Named by its group: the keyboard's log tells one tile's from another's.
        expand->setObjectName(QStringLiteral("groupExpand_") + group.key);
        const bool expanded = _expanded.contains(group.key);
        expand->setIcon(
            glyphIcon(expanded ? Glyph::chevronUp : Glyph::chevronDown, palette().color(QPalette::WindowText), 16));
        expand->setToolTip(expanded ? L::of().asdCollapse() : L::of().asdExpand());
        expand->setAccessibleName(expand->toolTip() + QStringLiteral(": ") + group.title);
        const QString key = group.key;
        // Changing _expanded changes the signature, so the refresh replaces this tile and the
        // clicked button with it. The focus is then given to the new button of the same group,
        // which lets a keyboard user fold and unfold repeatedly. The key is captured as a copy
        // because the group itself is temporary.
        QObject::connect(expand, &QToolButton::clicked, this, [this, key] {
            if (_expanded.contains(key)) _expanded.remove(key);
            else _expanded.insert(key);
            refreshAgentTab();
            if (auto* again = _groups->findChild<QWidget*>(QStringLiteral("group_tile_") + key))
                if (auto* b = again->findChild<QToolButton*>(QStringLiteral("groupExpand_") + key)) b->setFocus();
        });
        row->addWidget(expand, 0, Qt::AlignTop);
    }
    auto* toggle = new SwitchButton(frame);
    toggle->setObjectName(QStringLiteral("groupSwitch"));
    toggle->setCheckable(true);
    toggle->setChecked(group.switchOn());
    toggle->setAccessibleName(group.title);
    // The switch acts on the names known when the tile was made. They cannot fall behind for long,
    // since the names are part of the signature and a different list leads to a new tile.
    const QStringList names = group.toolNames();
    QObject::connect(toggle, &SwitchButton::clicked, this,
                     [this, names](bool checked) { setToolsEnabled(names, checked); });
    row->addWidget(toggle, 0, Qt::AlignTop);
    column->addLayout(row);

    if (withRows && _expanded.contains(group.key)) {
        // Two group types carry an extra settings section above their tools. It appears only if a
        // builder is registered for it and returns a widget; the separating line is added together
        // with the section, so it does not stand alone.
        const std::map<QString, AgentCard> sections = {{QStringLiteral("document"), AgentCard::documentFolder},
                                                       {QStringLiteral("website_search"), AgentCard::websiteSearch}};
        if (const auto it = sections.find(group.type); it != sections.end()) {
            if (const auto b = cardBuilders().find(it->second); b != cardBuilders().end()) {
                if (QWidget* section = b->second(*this, isNarrow(), frame)) {
                    column->addWidget(section);
                    auto* line = new QFrame(frame);
                    line->setFrameShape(QFrame::HLine);
                    column->addWidget(line);
                }
            }
        }
        for (const auto& r : group.rows) {
            auto* check = new QCheckBox(plain(r.name), frame);
            check->setObjectName(QStringLiteral("toolRow_") + r.name);
            check->setChecked(r.enabled);
            if (!r.description.isEmpty()) check->setToolTip(r.description);
            const QString name = r.name;
            QObject::connect(check, &QCheckBox::clicked, this,
                             [this, name](bool checked) { setToolsEnabled({name}, checked); });
            column->addWidget(check);
            if (!r.description.isEmpty()) {
                auto* d = caption(r.description, frame);
                d->setContentsMargins(24, 0, 0, 0);
                // The description is cut at about two lines, with 4 pixels to spare; at a line
                // spacing of 16 that is 36 pixels. The full text remains in the tooltip of the
                // check box.
                d->setMaximumHeight(d->fontMetrics().lineSpacing() * 2 + 4);
                column->addWidget(d);
            }
        }
    }
    return frame;
}

void NorbrelAssistantSettingsDialog::rebuildToolGroups() {
    // The focus is found again by name after the rebuild.
    QWidget* focus = QApplication::focusWidget();
    QString focusCard, focusName;
    // Notes the focused widget's name and the tile around it. For a tool row that is "toolRow_"
    // plus its name inside "group_tile_" plus the key. The tile is needed because names such as
    // groupSwitch occur in all tiles. The underscore in "server_" also matters: it keeps a widget
    // called serverSwitch from being taken for a tile.
    if (focus && _groups->isAncestorOf(focus)) {
        focusName = focus->objectName();
        for (QWidget* w = focus; w && w != _groups; w = w->parentWidget())
            if (w->objectName().startsWith(QLatin1String("group_tile_")) ||
                w->objectName().startsWith(QLatin1String("server_")))
                focusCard = w->objectName();
    }
    // Out of the tree at once: the focus chain built below must not run
    // through the tiles being replaced.
    while (QLayoutItem* item = _groupsColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) retireWidget(w);
        delete item;
    }
    // The tiles are laid out in a fixed order: toolbox, the known groups, unclaimed tools, then
    // remote MCP tools. The installed and global server sections hang on the last group and are
    // left out when it is absent.
    const AgentToolGroups g = toolGroups();
    if (g.toolbox) _groupsColumn->addWidget(groupCard(*g.toolbox, false, _groups));
    for (const auto& group : g.groups) _groupsColumn->addWidget(groupCard(group, true, _groups));
    if (g.unclaimed) _groupsColumn->addWidget(groupCard(*g.unclaimed, true, _groups));
    if (g.mcpRemote) {
        _groupsColumn->addWidget(groupCard(*g.mcpRemote, true, _groups));
        const L& l = L::of();
        const bool remote = _env.isRemote && _env.isRemote();
        const auto installed = AgentToolGroupsBuilder::_dedupeGithubMcpServers(
            remote ? _selectableRegistryServers
                   : (_env.installedServers ? _env.installedServers()
                                            : std::vector<norbrel_api::GithubMcpServerDefinition>{}));
        if (!installed.empty()) {
            _groupsColumn->addWidget(caption(l.asdInstalledServers(), _groups, true));
            _groupsColumn->addWidget(caption(l.asdInstalledServersInfo(), _groups));
            for (const auto& d : installed) {
                // The id is stored in the frame's name, from which refreshAgentTab() reads it
                // back, while the enabled set holds the same server as "gh_mcp_" plus the id.
                // Changing either prefix means changing both methods.
                auto* frame = card(_groups, QStringLiteral("server_gh_") + d.id());
                auto* row = new QHBoxLayout(frame);
                auto* texts = new QVBoxLayout;
                texts->addWidget(caption(d.displayName(), frame, true));
                texts->addWidget(caption(d.description(), frame));
                row->addLayout(texts, 1);
                auto* toggle = new SwitchButton(frame);
                toggle->setObjectName(QStringLiteral("serverSwitch"));
                toggle->setCheckable(true);
                const QString key = QStringLiteral("gh_mcp_") + d.id();
                toggle->setChecked(_controller.enabledTools().contains(key));
                toggle->setAccessibleName(d.displayName());
                QObject::connect(toggle, &SwitchButton::clicked, this,
                                 [this, key](bool on) { launch(switchRegistryServer(key, on), "registry server"); });
                row->addWidget(toggle);
                _groupsColumn->addWidget(frame);
            }
        }
        const auto globals = _env.globalServers ? _env.globalServers() : std::vector<norbrel_api::McpToolConfig>{};
        if (!globals.empty()) {
            _groupsColumn->addWidget(caption(l.asdGlobalServers(), _groups, true));
            _groupsColumn->addWidget(caption(l.asdGlobalServersInfo(), _groups));
            _groupsColumn->addWidget(caption(l.asdGlobalServersLimit(), _groups));
            const auto servers = _controller.servers();
            int index = 0;
            for (const auto& g2 : globals) {
                auto* frame = card(_groups, QStringLiteral("server_global_%1").arg(index++));
                auto* row = new QHBoxLayout(frame);
                auto* texts = new QVBoxLayout;
                // A missing and an empty name are treated alike, and the address then serves as
                // the title.
                const QString title = g2.name().value_or(QString()).isEmpty() ? g2.serverUrl() : *g2.name();
                texts->addWidget(caption(title, frame, true));
                auto* url = new QLabel(g2.serverUrl(), frame);
                texts->addWidget(url);
                row->addLayout(texts, 1);
                auto* toggle = new SwitchButton(frame);
                toggle->setObjectName(QStringLiteral("serverSwitch"));
                toggle->setCheckable(true);
                // A global server counts as on when the controller holds a server with the same
                // address and that one is enabled. The first match decides, and an address the
                // controller does not know shows as off.
                bool on = false;
                for (const auto& s : servers)
                    if (s.url() == g2.serverUrl()) {
                        on = s.enabled();
                        break;
                    }
                toggle->setChecked(on);
                toggle->setAccessibleName(title);
                QObject::connect(toggle, &SwitchButton::clicked, this,
                                 [this, g2](bool value) { launch(switchGlobalServer(g2, value), "global server"); });
                row->addWidget(toggle);
                _groupsColumn->addWidget(frame);
            }
        }
    }
    // The tiles were created after the Save button, so without this they would follow it in the
    // Tab order although they stand above it.
    chainFocus(_disableAll, _groups, _saveApply);
    // If the tile or the widget no longer exists after the rebuild, the focus is left where it is.
    if (!focusCard.isEmpty()) {
        if (auto* again = _groups->findChild<QWidget*>(focusCard)) {
            QWidget* target = focusName.isEmpty() ? nullptr : again->findChild<QWidget*>(focusName);
            if (target) target->setFocus();
        }
    }
}

// Brings the Agent tab in line with the controller, from cheap to costly: card slots only when
// width class or language changed or none are placed, tiles only when the signature changed, and
// otherwise just the states of the existing widgets. It may be called at any time after build();
// before that it returns at once.
void NorbrelAssistantSettingsDialog::refreshAgentTab() {
    if (!_groups) return;
    const L& l = L::of();
    const bool narrow = isNarrow();
    if (narrow != _lastNarrow || _slotsStale || _slots->layout()->count() == 0) {
        // Both marks are updated before the cards are made, so a refresh triggered from within a
        // builder does not start the same rebuild again because of them.
        _lastNarrow = narrow;
        _slotsStale = false;
        auto* slotColumn = static_cast<QVBoxLayout*>(_slots->layout());
        while (QLayoutItem* item = slotColumn->takeAt(0)) {
            if (QWidget* w = item->widget()) retireWidget(w);
            delete item;
        }
        std::vector<AgentCard> order;
        // A narrow dialog leaves out the permission and auto-save cards and offers only the
        // sub-agents card; a wide one shows all three in this order. A card without a registered
        // builder, or whose builder returns null, is skipped.
        if (!narrow) order = {AgentCard::toolPermissions, AgentCard::sessionAutoSave};
        order.push_back(AgentCard::subAgents);
        for (AgentCard c : order)
            if (const auto b = cardBuilders().find(c); b != cardBuilders().end())
                if (QWidget* w = b->second(*this, narrow, _slots)) slotColumn->addWidget(w);
        _slots->setVisible(slotColumn->count() > 0);
        chainFocus(_systemPrompt, _slots, _enableAll);
        // Side by side only when there is room for both.
        auto* buttons = static_cast<QBoxLayout*>(_agentMode->parentWidget()->layout());
        const bool stacked = narrow || _agentMode->parentWidget()->width() < 360;
        buttons->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    }
    _agentMode->setChecked(!_chatMode);
    _directChat->setChecked(_chatMode);
    // The icon in the colour of its button's text: on the filled side, the text on the fill.
    const auto ink = [this](bool active) {
        return palette().color(active ? QPalette::HighlightedText : QPalette::ButtonText);
    };
    _agentMode->setIcon(glyphIcon(Glyph::robot, ink(!_chatMode), 18));
    _directChat->setIcon(glyphIcon(Glyph::chat, ink(_chatMode), 18));
    _modeInfo->setText(_chatMode ? l.asdDirectChatInfo() : l.asdAgentModeInfo());
    _bypassed->setVisible(_chatMode);
    // A prompt changed elsewhere is taken over only while the user is not in the field.
    // setPlainText() would reset the cursor and the undo history in the middle of typing.
    if (_systemPrompt->toPlainText() != _controller.systemPrompt() && !_systemPrompt->hasFocus())
        _systemPrompt->setPlainText(_controller.systemPrompt());

    const AgentToolGroups g = toolGroups();
    _toolsHeader->setText(g.header());
    _enableAll->setVisible(!g.knownNames.isEmpty());
    _disableAll->setVisible(!g.knownNames.isEmpty());
    const QString signature = groupsSignature();
    // A rebuild creates the widgets with their current states, so nothing remains to be refreshed
    // afterwards. The new signature is stored first, so that a nested refresh sees it as done.
    if (signature != _lastSignature) {
        _lastSignature = signature;
        rebuildToolGroups();
        return;
    }
    // The same widgets: only their states.
    auto refresh = [&](const std::optional<AgentToolGroup>& group) {
        if (!group) return;
        auto* frame = _groups->findChild<QWidget*>(QStringLiteral("group_tile_") + group->key);
        if (!frame) return;
        if (auto* s = frame->findChild<SwitchButton*>(QStringLiteral("groupSwitch"))) s->setChecked(group->switchOn());
        if (auto* chip = frame->findChild<QLabel*>(QStringLiteral("groupChip"))) {
            chip->setText(group->chip());
            chip->setVisible(!group->chip().isEmpty());
        }
        if (auto* t = frame->findChild<QLabel*>(QStringLiteral("groupTitle")))
            t->setStyleSheet(group->switchOn()
                                 ? QString()
                                 : QStringLiteral("color: %1;").arg(palette().color(QPalette::PlaceholderText).name()));
        if (auto* icon = frame->findChild<QLabel*>(QStringLiteral("groupIcon")))
            icon->setPixmap(
                glyphIcon(mcpIcon(group->iconName),
                          palette().color(group->switchOn() ? QPalette::Highlight : QPalette::PlaceholderText), 20)
                    .pixmap(20, 20));
        // Rows exist only in an expanded tile, so a missing check box is normal. setChecked() does
        // not emit clicked, the signal the handler listens to, and a refresh therefore stores
        // nothing.
        for (const auto& r : group->rows)
            if (auto* c = frame->findChild<QCheckBox*>(QStringLiteral("toolRow_") + r.name)) c->setChecked(r.enabled);
    };
    refresh(g.toolbox);
    for (const auto& group : g.groups) refresh(group);
    refresh(g.unclaimed);
    refresh(g.mcpRemote);
    for (auto* frame : _groups->findChildren<QFrame*>()) {
        // QLabel is a QFrame too, so the search also returns captions; the name test leaves just
        // the registry server tiles. The prefix "server_gh_" has 10 characters, and mid(10) gives
        // the id behind it.
        if (!frame->objectName().startsWith(QLatin1String("server_gh_"))) continue;
        const QString key = QStringLiteral("gh_mcp_") + frame->objectName().mid(10);
        if (auto* s = frame->findChild<SwitchButton*>(QStringLiteral("serverSwitch")))
            s->setChecked(_controller.enabledTools().contains(key));
    }
}

// A test that storing operations can run after a suspension. It answers no when the dialog is gone
// as well, because the controller is reached through the dialog here.
std::function<bool()> NorbrelAssistantSettingsDialog::controllerAlive() {
    // The controller outlives the dialog that works on it.
    return [self = QPointer<NorbrelAssistantSettingsDialog>(this)] { return self && !self->_controller.isDisposed(); };
}

// The log gets the raw failure with the name of the operation, while the user sees the text
// shownError() makes of it.
void NorbrelAssistantSettingsDialog::showStoreFailed(const QString& failure, const char* what) {
    qWarning("[AssistantSettings] %s not stored: %s", what, qPrintable(failure));
    SnackBar::show(this, L::of().userStoreFailed().arg(shownError(L::of(), failure)), SnackKind::error);
}

// The common ending of the tool switches: wait for the store, report a failure, then draw the live
// set again. The error is kept as text and handled after the catch block, so success and failure
// share the life check, the refresh and the signal.
QCoro::Task<void> NorbrelAssistantSettingsDialog::storeSwitch(QCoro::Task<void> storing, const char* what) {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    std::optional<QString> failure;
    try {
        co_await std::move(storing);
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    if (!self) co_return;
    if (failure) self->showStoreFailed(*failure, what);
    // The switch the user clicked shows the live set again: the new one, or the old one after a failure.
    self->refreshAgentTab();
    Q_EMIT self->operationEnded();
}

// Single rows and whole groups both come through here, a row with a list of one name. The switch
// is not trusted to show the result; storeSwitch() redraws it once the store has ended.
void NorbrelAssistantSettingsDialog::setToolsEnabled(const QStringList& names, bool enabled) {
    launch(storeSwitch(Delegate::setToolsEnabled(_controller, names, enabled, controllerAlive()), "tool switch"),
           "tool switch");
}

void NorbrelAssistantSettingsDialog::enableAll() {
    // The known names are computed at the click, so tools that appeared since the last redraw are
    // included. They are passed twice, as the wanted set and as the names concerned; disableAll()
    // differs only in passing an empty wanted set.
    const AgentToolGroups g = toolGroups();
    const QSet<QString> known(g.knownNames.begin(), g.knownNames.end());
    launch(storeSwitch(Delegate::replaceEnabledTools(_controller, known, known, controllerAlive()), "enable all"),
           "enable all");
}

void NorbrelAssistantSettingsDialog::disableAll() {
    const AgentToolGroups g = toolGroups();
    const QSet<QString> known(g.knownNames.begin(), g.knownNames.end());
    launch(storeSwitch(Delegate::replaceEnabledTools(_controller, {}, known, controllerAlive()), "disable all"),
           "disable all");
}

// A registry server's switch: its name joins or leaves the live set once the set is stored.
QCoro::Task<void> NorbrelAssistantSettingsDialog::switchRegistryServer(QString key, bool on) {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    mcp_ui_core::PlaygroundController* controller = &_controller;
    // The change is made on a copy, so the live set and the tools on offer stay as they are until
    // the store has succeeded. The copy is a local of the coroutine and lives on while the save is
    // suspended.
    QSet<QString> next = controller->enabledTools();
    if (on) next.insert(key);
    else next.remove(key);
    std::optional<QString> failure;
    try {
        auto saving = controller->storageDelegate().saveEnabledTools(next);
        co_await std::move(saving);
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    if (!self) co_return;
    if (failure) self->showStoreFailed(*failure, "registry server");
    // The controller's own save of the same set writes nothing new.
    else if (!controller->isDisposed()) controller->toggleToolEnabled(key, on);
    self->refreshAgentTab();
    Q_EMIT self->operationEnded();
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::switchGlobalServer(norbrel_api::McpToolConfig config, bool on) {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    // Only the store is awaited; the connect after it runs on by itself.
    auto storing = mcp_ui_core::storeOf([this, config, on](mcp_ui_core::PlaygroundController::ServerStored stored) {
        return setGlobalServer(config, on, std::move(stored));
    });
    const std::optional<QString> failure = co_await std::move(storing);
    if (!self) co_return;
    if (failure) self->showStoreFailed(*failure, "global server");
    // The in-place refresh does not touch the switches of global servers, and the signature holds
    // their addresses but not their state. Clearing it forces a rebuild, which reads the state
    // from the controller again, also after a failure.
    self->_lastSignature.clear();
    self->refreshAgentTab();
    Q_EMIT self->operationEnded();
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::setGlobalServer(
    norbrel_api::McpToolConfig config, bool on, std::function<void(const std::optional<QString>&)> stored) {
    // Looks for a server with the same address and distinguishes three cases: a known server is
    // toggled, an unknown one that shall be off needs nothing, and an unknown one that shall be on
    // is added. The match is copied, so it does not depend on the controller's list while the
    // coroutine is suspended.
    std::optional<mcp_core::McpServerConfig> existing;
    for (const auto& s : _controller.servers())
        if (s.url() == config.serverUrl()) {
            existing = s;
            break;
        }
    if (existing) {
        QCoro::Task<void> toggle = _controller.toggleServer(existing->id(), on, std::move(stored));
        co_await std::move(toggle);
        co_return;
    }
    if (!on) {
        // Nothing has to be written here, but switchGlobalServer() awaits the outcome of the
        // store, so success is reported by hand.
        if (stored) stored(std::nullopt);
        co_return;
    }
    mcp_core::McpServerConfig::Fields f;
    // The address serves as id as well, so a later switch finds this entry by the same address and
    // toggles it instead of adding a second one.
    f.id = config.serverUrl();
    f.url = config.serverUrl();
    f.name = config.name().value_or(QString()).isEmpty() ? QStringLiteral("External MCP") : *config.name();
    f.mcpEndpoint = QStringLiteral("/mcp");
    f.apiKey = config.apiKey();
    f.enabled = true;
    f.isLocal = false;
    f.isInstalled = false;
    const mcp_core::McpServerConfig server(f);
    QCoro::Task<void> add = _controller.addServer(server, std::move(stored));
    co_await std::move(add);
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::saveAndApplyAgentSettings() {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    // The model goes first because it can suspend; prompt and mode are set after the life check
    // and without a further await. Closing comes last, as the fields are still read here.
    co_await _applyPendingCustomLlmIfConfigured();
    if (!self) co_return;
    // Typing sends the prompt to the controller as it stands; applying also strips the outer white
    // space, so " Be brief " becomes "Be brief".
    _controller.setSystemPrompt(_systemPrompt->toPlainText().trimmed());
    _controller.setChatMode(_chatMode);
    // The window below is looked up before closing, since the dialog may be gone afterwards. The
    // confirmation is shown there because the dialog is no longer on screen to carry it.
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    closeNow();
    if (host) SnackBar::show(host, L::of().asdApplied(), SnackKind::success);
    if (self) Q_EMIT self->operationEnded();
}

// ---- LLM Settings ------------------------------------------------------------------------

QWidget* NorbrelAssistantSettingsDialog::buildLlmTab() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("llmTab"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // The card is made once and handed to the selector in refreshLlmTab(). Keeping the one widget
    // means that typed texts and the open advanced part survive updates of the selector.
    _customCard = buildCustomCard();
    _customCard->hide(); // shown by the selector while a provider is chosen
    AgentLlmSelectorArgs args;
    // The selector starts with the settings alone; selection, callbacks and the custom card follow
    // in the first refreshLlmTab(), which relabel() runs at the end of build().
    args.settings = _settings;
    _selector = new AgentLlmSelectorWidget(args, content);
    column->addWidget(_selector);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget* NorbrelAssistantSettingsDialog::buildCustomCard() {
    auto* frame = card(this, QStringLiteral("customLlmCard"));
    auto* column = new QVBoxLayout(frame);
    auto* heading = labelled(caption(QString(), frame, true), &L::asdCustomCard);
    heading->setObjectName(QStringLiteral("customCardTitle"));
    column->addWidget(heading);
    // The form works directly on the text controllers of _model, so what is typed is in the state
    // at once and no copying step is needed before applying. This relies on _model living as long
    // as the form, which holds because the dialog owns both.
    _customForm = new mcp_ui_core::LlmConfigForm(
        _model.customProvider, [this](mcp_core::LlmProvider p) { _switchCustomProvider(p); }, &_model.model,
        &_model.apiKey, &_model.baseUrl, frame);
    _customForm->setObjectName(QStringLiteral("customLlmForm"));
    column->addWidget(_customForm);
    _advancedBox = new QWidget(frame);
    auto* advColumn = new QVBoxLayout(_advancedBox);
    advColumn->setContentsMargins(0, 0, 0, 0);
    _advancedToggle = new QPushButton(_advancedBox);
    _advancedToggle->setObjectName(QStringLiteral("advancedToggle"));
    _advancedToggle->setCheckable(true);
    _advancedToggle->setFlat(true);
    _advancedToggle->setAutoDefault(false);
    advColumn->addWidget(_advancedToggle);
    _advanced = buildAdvancedForm(_advancedBox);
    _advanced->setVisible(false);
    QObject::connect(_advancedToggle, &QPushButton::toggled, this, [this](bool on) {
        _advanced->setVisible(on);
        _advancedToggle->setIcon(
            glyphIcon(on ? Glyph::chevronUp : Glyph::chevronDown, palette().color(QPalette::ButtonText), 16));
    });
    advColumn->addWidget(_advanced);
    _applyCustom = new QPushButton(_advancedBox);
    _applyCustom->setObjectName(QStringLiteral("applyCustomButton"));
    _applyCustom->setAutoDefault(false);
    QObject::connect(_applyCustom, &QPushButton::clicked, this,
                     [this] { launch(_saveCustomLlmSettings(true), "apply"); });
    advColumn->addWidget(_applyCustom);
    column->addWidget(_advancedBox);
    return frame;
}

QWidget* NorbrelAssistantSettingsDialog::buildAdvancedForm(QWidget* parent) {
    using Range = AssistantModelState::Range;
    auto* form = new QWidget(parent);
    form->setObjectName(QStringLiteral("advancedForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Labelled in place on a language change: the fields keep what was typed, the cursor and the focus.
    auto field = [&](mcp_ui_core::TextController* c, LText label, ShownText hint, LText note, LText tip,
                     const QString& name, std::optional<Range> range) {
        // Builds one labelled field. Note, tip and range are optional, and a null one leaves out
        // its widget. Texts are set in callbacks that ask for the language anew, so no translated
        // string is stored.
        auto* box = new QWidget(form);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto* top = new QHBoxLayout;
        auto* cap = labelled(new QLabel(box), label);
        top->addWidget(cap, 1);
        if (tip) {
            auto* info = new QToolButton(box);
            info->setIcon(glyphIcon(Glyph::info, palette().color(QPalette::WindowText), 14));
            info->setFocusPolicy(Qt::NoFocus);
            relabelOnLanguageChange(info, [info, tip] {
                info->setToolTip((L::of(info).*tip)());
                info->setAccessibleName(info->toolTip());
            });
            top->addWidget(info);
        }
        v->addLayout(top);
        QLineEdit* edit = boundLine(c, QString(), name, box);
        relabelOnLanguageChange(edit, [edit, hint] { edit->setPlaceholderText(hint()); });
        cap->setBuddy(edit);
        v->addWidget(edit);
        if (note) {
            auto* n = labelled(new QLabel(box), note);
            QFont f = n->font();
            f.setPointSizeF(f.pointSizeF() * 0.85);
            n->setFont(f);
            v->addWidget(n);
        }
        if (range) {
            auto* warn = new QLabel(box);
            warn->setObjectName(name + QStringLiteral("Range"));
            warn->setStyleSheet(QStringLiteral("color: #E65100;"));
            const Range r = *range;
            auto show = [warn, c, r] {
                // The warning is only shown beside the field; it neither changes the text nor
                // blocks applying. It is worked out again when the text changes and when the
                // language does, since the message is translated.
                const QString text = AssistantModelState::rangeNote(r, c->text());
                warn->setText(text);
                warn->setVisible(!text.isEmpty());
            };
            QObject::connect(c, &mcp_ui_core::TextController::changed, warn, show);
            relabelOnLanguageChange(warn, show);
            v->addWidget(warn);
        }
        return box;
    };
    auto pair = [&](QWidget* a, QWidget* b) {
        auto* row = new QHBoxLayout;
        row->addWidget(a, 1);
        row->addWidget(b, 1);
        column->addLayout(row);
    };
    // Sample values read the same in every language.
    const auto sample = [](const char* value) { return ShownText(QString::fromLatin1(value)); };
    pair(field(&_model.temperature, &L::asdTemperature, lookedUp(&L::asdTemperatureHint), nullptr, nullptr,
               QStringLiteral("temperature"), Range::temperature),
         field(&_model.maxTokens, &L::asdMaxTokens, lookedUp(&L::asdMaxTokensHint), nullptr, nullptr,
               QStringLiteral("maxTokens"), Range::nonNegativeWholeNumber));
    column->addWidget(field(&_model.maxToolOutputSize, &L::asdMaxToolOutput, lookedUp(&L::asdUnlimitedHint),
                            &L::asdMaxToolOutputNote, nullptr, QStringLiteral("maxToolOutputSize"),
                            Range::nonNegativeWholeNumber));
    column->addWidget(field(&_model.tokenWarningThreshold, &L::asdTokenWarning, lookedUp(&L::asdTokenWarningHint),
                            &L::asdTokenWarningNote, nullptr, QStringLiteral("tokenWarningThreshold"),
                            Range::nonNegativeWholeNumber));
    pair(field(&_model.topK, &L::asdTopK, sample("40"), nullptr, &L::asdTopKTip, QStringLiteral("topK"),
               Range::wholeNumber),
         field(&_model.topP, &L::asdTopP, sample("0.9"), nullptr, &L::asdTopPTip, QStringLiteral("topP"), Range::topP));
    pair(field(&_model.repeatPenalty, &L::asdRepeatPenalty, sample("1.1"), nullptr, &L::asdRepeatPenaltyTip,
               QStringLiteral("repeatPenalty"), Range::repeatPenalty),
         field(&_model.seed, &L::asdSeed, sample("42"), nullptr, &L::asdSeedTip, QStringLiteral("seed"),
               Range::wholeNumber));
    auto* line = new QFrame(form);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    // Binds a check box to one bool of _model by address, which is valid because the state is a
    // member of the dialog. A flag added here also needs its line in refreshLlmTab(), where the
    // boxes are matched by object name.
    auto flag = [&](bool* value, LText label, LText info, const QString& name) {
        auto* check = new QCheckBox(form);
        check->setObjectName(name);
        check->setChecked(*value);
        QObject::connect(check, &QCheckBox::toggled, this, [value](bool on) { *value = on; });
        column->addWidget(check);
        QLabel* d = nullptr;
        if (info) {
            d = caption(QString(), form);
            d->setContentsMargins(24, 0, 0, 0);
            column->addWidget(d);
        }
        relabelOnLanguageChange(check, [check, d, label, info] {
            const L& l = L::of(check);
            check->setText(plain((l.*label)()));
            // Without an info text the label d was not created, so the function has to stop before
            // using it.
            if (!info) return;
            check->setToolTip((l.*info)());
            d->setText((l.*info)());
        });
    };
    flag(&_model.thinking, &L::asdThinking, &L::asdThinkingInfo, QStringLiteral("thinkingFlag"));
    flag(&_model.isSlm, &L::asdSlm, &L::asdSlmInfo, QStringLiteral("slmFlag"));
    flag(&_model.isMultiModal, &L::asdMultiModal, nullptr, QStringLiteral("multiModalFlag"));
    flag(&_model.useNativeToolCall, &L::asdNativeTools, nullptr, QStringLiteral("nativeToolsFlag"));
    flag(&_model.useStreaming, &L::asdStreaming, &L::asdStreamingInfo, QStringLiteral("streamingFlag"));
    return form;
}

// Carries the model state into the widgets; the other direction runs through the bound fields. It
// is called after a language change, a change of the saved profiles, a provider switch and an
// applied profile, and does nothing until the selector exists.
void NorbrelAssistantSettingsDialog::refreshLlmTab() {
    if (!_selector) return;
    const L& l = L::of();
    _advancedToggle->setText(plain(l.asdAdvanced()));
    _applyCustom->setText(plain(l.asdApplyCustom()));
    // The form is updated only for a different provider. Repeated refreshes therefore do not
    // disturb a field the user is typing in.
    if (_customForm && _customForm->provider() != _model.customProvider)
        _customForm->update(_model.customProvider, &_model.model, &_model.apiKey, &_model.baseUrl);
    _advancedBox->setVisible(_model.customProvider != mcp_core::LlmProvider::none);
    for (auto* check : _advanced->findChildren<QCheckBox*>()) {
        // The values come from the state here, so the toggled handlers that write the state are
        // kept silent. The blocker ends with the loop pass, after which user clicks count again.
        const QSignalBlocker block(check);
        const QString n = check->objectName();
        if (n == QLatin1String("thinkingFlag")) check->setChecked(_model.thinking);
        if (n == QLatin1String("slmFlag")) check->setChecked(_model.isSlm);
        if (n == QLatin1String("multiModalFlag")) check->setChecked(_model.isMultiModal);
        if (n == QLatin1String("nativeToolsFlag")) check->setChecked(_model.useNativeToolCall);
        if (n == QLatin1String("streamingFlag")) check->setChecked(_model.useStreaming);
    }
    AgentLlmSelectorArgs args;
    args.settings = _settings;
    // In custom mode no profile is marked, even if the state still remembers an id; the provider
    // key then tells the selector what to show.
    args.selectedProfileId = _model.useCustomModel ? std::nullopt : _model.selectedProfileId;
    args.selectedProviderKey = _model.selectedProviderKey;
    args.customProviderForm = _customCard;
    args.offerOnDevice = true;
    // A chosen profile is applied to the controller at once. No id means that the user turned to a
    // custom provider: this changes the state alone, and the controller keeps its model until the
    // fields are applied or the dialog closes with a complete model.
    args.onProfileChanged = [this](std::optional<QString> id) {
        if (id) {
            launch(_applySelectedProfile(*id), "profile");
            return;
        }
        _model.useCustomModel = true;
        _model.selectedProfileId.reset();
    };
    args.onProviderChanged = [this](const QString& key) {
        // The switch ends in _selector->update(), which hands the selector new callbacks.
        // Deferring it by a zero timer lets the selector finish the call it is making before this
        // very function is replaced.
        QTimer::singleShot(0, this,
                           [this, key] { _switchCustomProvider(AssistantModelState::_providerKeyToLlmProvider(key)); });
    };
    _selector->update(std::move(args));
}

void NorbrelAssistantSettingsDialog::_switchCustomProvider(mcp_core::LlmProvider provider) {
    // The state changes first, because refreshLlmTab() notices the new provider by comparing the
    // form with the state. The texts of the former provider are remembered on the way and come
    // back when the user returns to it.
    _model._switchCustomProvider(provider, *_settings);
    refreshLlmTab();
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::_saveCustomLlmSettings(bool showFeedback) {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    // Callback and window are taken into locals before the await, since the dialog may be gone
    // when it returns. The window is held by QPointer, as it can close in the meantime too.
    const auto onSessionModel = _onSessionModel;
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QPointer<QWidget> hostGuard(host);
    co_await _model._saveCustomLlmSettings(_controller);
    // Called before the life check on purpose: the controller runs on the session model by now,
    // and the owner has to know that even if the dialog has closed. True says that the model is
    // not the saved selection.
    if (onSessionModel) onSessionModel(true);
    if (!self) co_return;
    if (showFeedback && hostGuard) SnackBar::show(hostGuard, L::of().asdCustomApplied(), SnackKind::success);
    Q_EMIT self->operationEnded();
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::_applyPendingCustomLlmIfConfigured() {
    // An incomplete custom model or a selected profile ends here and leaves the controller
    // untouched. A complete one goes through the dialog's own save, so the owner's callback is
    // informed as with the Apply button, but without a message.
    if (!_model.pendingIsConfigured()) co_return;
    co_await _saveCustomLlmSettings(false);
}

QCoro::Task<void> NorbrelAssistantSettingsDialog::_applySelectedProfile(QString id) {
    const QPointer<NorbrelAssistantSettingsDialog> self(this);
    const auto onSessionModel = _onSessionModel;
    // Name and model for the message are read before the await, so they describe the profile that
    // was clicked even if the saved profiles change meanwhile.
    const std::optional<NamedLlmProfile> profile = _settings->getProfile(id);
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QPointer<QWidget> hostGuard(host);
    const std::optional<bool> differs = co_await _model._applySelectedProfile(id, _controller, *_settings);
    // No value means that no profile has this id, for example because it was deleted while the
    // list was open; then nobody is informed. Otherwise the callback learns whether the session
    // departs from the saved selection: with "a" selected in the service, choosing "b" reports
    // true and choosing "a" reports false.
    if (!differs) co_return;
    if (onSessionModel) onSessionModel(*differs);
    if (!self) co_return;
    self->refreshLlmTab();
    if (hostGuard && profile)
        SnackBar::show(hostGuard, L::of().asdSwitchedProfile().arg(profile->name(), profile->model()));
    Q_EMIT self->operationEnded();
}

} // namespace norbrel
