#include "norbrel/screens/playground/playground_screen.h"

#include "mcp_core/models/step_text.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_ui/mcp_playground.h"
#include "mcp_ui_core/models/skill_def.h"
#include "mcp_ui_core/playground_controller.h"
#include "norbrel/config/app_theme.h"
#include "mcp_ui_core/widgets/agent_inspector.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui_core/widgets/pending_tool_approval_card.h"
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/norbrel_tools_builder.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/playground/coding_mode.h"
#include "norbrel/screens/skills/skills_list_screen.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"

#include <QApplication>
#include <QEvent>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPalette>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace norbrel {

namespace {

// The same model in every respect the page pushes; temperatures closer than
// 0.001 count as equal, as a stored value read back may differ in its last digits.
bool sameModel(const mcp_core::LlmConfig& a, const mcp_core::LlmConfig& b) {
    return a.id() == b.id() && a.provider() == b.provider() && a.model() == b.model() && a.apiKey() == b.apiKey() &&
           a.baseUrl() == b.baseUrl() && std::abs(a.temperature() - b.temperature()) < 0.001 &&
           a.maxTokens() == b.maxTokens();
}

// Drawn once laid out: nothing between the widget and the bubble was hidden on
// purpose. A widget a rebuild has just added counts as hidden until its layout
// shows it on the next turn, which is not what a closed tile means.
bool shownIn(const QWidget* widget, const QWidget* bubble) {
    for (const QWidget* w = widget; w && w != bubble; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return true;
}

// A widget as "x,y,w,h in W×H" of the window, "-" while it is not shown.
QString windowBox(const QWidget* widget) {
    if (!widget || !widget->isVisible()) return QStringLiteral("-");
    const QWidget* top = widget->window();
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    return QStringLiteral("%1,%2,%3,%4 in %5x%6")
        .arg(at.x())
        .arg(at.y())
        .arg(widget->width())
        .arg(widget->height())
        .arg(top->width())
        .arg(top->height());
}

// The words of the approval card on screen, in its order (its title, risk
// badge, tool line, headings and buttons), "-" while none is shown: the
// program's own texts and the tool's name, never the call's arguments.
QString approvalCardTexts(const mcp_ui::McpPlayground& view) {
    for (const auto* card : view.findChildren<mcp_ui_core::PendingToolApprovalCard*>()) {
        // A card just placed is shown by its layout on the next turn; an answered one is hidden.
        if (!shownIn(card, &view)) continue;
        QStringList texts;
        for (const QWidget* w : card->findChildren<QWidget*>()) {
            QString text;
            if (const auto* label = qobject_cast<const QLabel*>(w))
                text = label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())
                           ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                           : label->text();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
            if (!text.trimmed().isEmpty()) texts << text.trimmed();
        }
        return texts.join(QLatin1Char('|'));
    }
    return QStringLiteral("-");
}

// What the page shows, in one line of the debug log: the flows that drive the
// program from outside follow the conversation by it. Names and counts only,
// never a message, an argument or a key.
QString viewTrace(const mcp_ui::McpPlayground& view, const mcp_ui_core::PlaygroundController& c) {
    const std::vector<mcp_ui_core::ChatBubble*> bubbles = view.bubbles();
    QStringList tools;
    int denied = 0;
    QString deniedText;
    for (const mcp_ui_core::ChatBubble* bubble : bubbles) {
        // What a closed tile hides is not shown.
        for (const QLabel* title : bubble->findChildren<QLabel*>(QStringLiteral("chatToolTitle")))
            if (shownIn(title, bubble)) tools << title->text();
        for (const QLabel* badge : bubble->findChildren<QLabel*>(QStringLiteral("chatDeniedBadge"))) {
            if (!shownIn(badge, bubble)) continue;
            ++denied;
            deniedText = badge->text();
        }
    }
    const mcp_ui_core::ChatBubble* last = bubbles.empty() ? nullptr : bubbles.back();
    const bool cursor = last && last->isStreaming() && last->displayedText().endsWith(QStringLiteral(" \u258C"));
    QString approval = QStringLiteral("-");
    // The card the view shows for an unanswered approval, by the controller's state.
    if (const auto& pending = c.pendingToolApproval(); pending && !pending->completion.isCompleted())
        approval = pending->toolName + QLatin1Char(':') +
                   mcp_ui_core::PendingToolApprovalCard::riskBadgeText(pending->riskLevel);
    // The prompt being written: the length of each of its steps.
    QStringList steps;
    for (const mcp_core::step_text::StepParts& step :
         mcp_core::step_text::parse(view.inputController().text(), mcp_core::step_text::headerPattern(false)))
        steps << QString::number(step.text.size());
    QStringList online;
    for (const auto& s : c.servers())
        if (s.isOnline().value_or(false)) online << s.name();
    // Joined, not formatted: a text shown may hold a "%1" of its own.
    const QStringList parts = {
        QStringLiteral("bubbles=") + QString::number(bubbles.size()),
        QStringLiteral("generating=") + QString::number(c.isGenerating() ? 1 : 0),
        QStringLiteral("cursor=") + QString::number(cursor ? 1 : 0), QStringLiteral("approval=") + approval,
        QStringLiteral("card=") + approvalCardTexts(view), QStringLiteral("tools=") + tools.join(QLatin1Char('|')),
        QStringLiteral("denied=") +
            (denied ? QString::number(denied) + QLatin1Char(' ') + deniedText : QStringLiteral("0")),
        QStringLiteral("toolCalls=") + QString::number(view.inspector() ? view.inspector()->model().toolCalls : 0),
        QStringLiteral("external=") + QString::number(c.externalTools().size()),
        QStringLiteral("online=") + online.join(QLatin1Char(',')),
        QStringLiteral("session=") + (c.customLlmConfig() ? mcp_core::configKey(c.customLlmConfig()->provider()) +
                                                                QLatin1Char(' ') + c.customLlmConfig()->model()
                                                          : QStringLiteral("-")),
        QStringLiteral("lastChars=") + QString::number(last ? last->message().content().size() : 0),
        QStringLiteral("prompt=") + steps.join(QLatin1Char(',')),
        // The prompt's box in the window, and the window: the flows see a box the window cuts.
        QStringLiteral("promptBox=") + windowBox(view.editor() ? view.editor()->stepField() : nullptr),
        // The send button, the stop while an answer is under way: a flow clicks it there.
        QStringLiteral("sendBox=") + windowBox(view.sendButton()),
        QStringLiteral("skills=") + QString::number(c.skills().size()),
        QStringLiteral("error=") +
            (c.error() ? c.error()->left(160).replace(QLatin1Char('\n'), QLatin1Char(' ')) : QString())};
    return parts.join(QStringLiteral("; "));
}

} // namespace

QString PlaygroundScreen::initialWorkspace() {
    const QString current = QDir::currentPath();
    return QDir(current).isRoot() ? QDir::homePath() : current;
}

PlaygroundScreen::PlaygroundScreen(AppScope* scope, QWidget* parent, std::shared_ptr<LlmSettingsService> settings)
    : QWidget(parent),
      _scope(scope),
      _settings(settings ? std::move(settings) : LlmSettingsService::instance().shared_from_this()) {
    setObjectName(QStringLiteral("PlaygroundScreen"));
    AdaptiveDialogFrame::markDialogOwner(this);
    _workspaceDirectory = initialWorkspace();
    applyLook();

    _storageDelegate = std::make_shared<NorbrelDatabaseStorageDelegate>();
    _refreshTools();
    _controller = std::make_unique<mcp_ui_core::PlaygroundController>(
        _localTools, _storageDelegate->getNorbrelLlmConfig(), _storageDelegate);
    _controller->setWorkspaceDirectory(_workspaceDirectory);
    _controller->setCodingSubMode(_codingSubMode);
    _controller->toolPermissions().reload();

    const QPointer<PlaygroundScreen> self(this);
    _settingsListener = _settings->addListener([self] {
        if (self) self->onSettingsChanged();
    });
    auto listener = _controller->addListener([self] {
        if (self) self->onControllerChanged();
    });
    _unlistenController = [this, listener] { _controller->removeListener(listener); };
    // Clear ends the conversation: what its auto-save still owes goes to its
    // file first, and the next conversation gets a file of its own.
    _controller->setBeforeClear([self] {
        if (!self) return;
        self->flushAutoSave();
        SessionService::instance().startNewConversation();
    });
    if (_scope) {
        ServerModeNotifier& mode = _scope->serverMode();
        _lastServerMode = mode.status() == ServerModeNotifier::Status::ready
                              ? std::optional<ServerModeState>(mode.current())
                              : std::nullopt;
        connect(&mode, &ServerModeNotifier::changed, this, &PlaygroundScreen::onServerModeChanged);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new mcp_ui::McpPlayground(
        *_controller, _localTools,
        [this](QWidget*, mcp_ui_core::PlaygroundController&, mcp_ui::McpTopBarActions actions) {
            return buildAppBar(actions.titleRow, actions.actions);
        },
        [this](QWidget*, mcp_ui_core::PlaygroundController&, int initialTab, std::function<void()>) -> QWidget* {
            _openAssistantSettingsDialog(initialTab);
            return nullptr;
        },
        [this](QWidget*, mcp_ui_core::PlaygroundController&) -> QWidget* {
            if (_codingAgentMode && isWide()) return buildCodingModeBar();
            auto* none = new QWidget;
            none->setFixedSize(0, 0);
            return none;
        },
        this);
    layout->addWidget(_view);
    setFocusProxy(_view);
    // The prompt being written and an opened tile change no state of the
    // controller; the trace follows them too.
    connect(_view, &mcp_ui::McpPlayground::conversationRedrawn, this, [this] {
        if (_traceTimer && !_traceTimer->isActive()) _traceTimer->start();
    });
    connect(&_view->inputController(), &mcp_ui_core::TextController::changed, this, [this] {
        if (_traceTimer && !_traceTimer->isActive()) _traceTimer->start();
    });
    _wasWide = isWide();
    _autoSaveTimer = new QTimer(this);
    _autoSaveTimer->setSingleShot(true);
    _autoSaveTimer->setInterval(kAutoSaveQuietMs);
    connect(_autoSaveTimer, &QTimer::timeout, this, [this] { autoSaveAfterQuietSpell(); });
    _traceTimer = new QTimer(this);
    _traceTimer->setSingleShot(true);
    _traceTimer->setInterval(60);
    connect(_traceTimer, &QTimer::timeout, this, [this] {
        if (_disposed || !_view) return;
        const QString now = viewTrace(*_view, *_controller);
        if (now == _lastTrace) return;
        _lastTrace = now;
        log.debug(QStringLiteral("[Playground] View: ") + now);
    });
    // The session settings are read once; the auto-save and the offer to continue read them.
    SessionService::instance().init();
    // The quit ends the event loop before the page goes: the save the quiet
    // spell still owes is written now, and waits for nothing.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        flushAutoSave();
        SessionService::instance().finishAutoSaves();
    });
}

PlaygroundScreen::~PlaygroundScreen() {
    // A page closed or left within the quiet spell after a reply still saves it.
    flushAutoSave();
    _controller->setBeforeClear(nullptr);
    _disposed = true;
    delete _settingsDialog.data();
    // The dialogs of the view's menu (the benchmark, the skills, ...) hold the
    // controller too and live in the window, not in the page: they go first.
    // Answered ones still waiting for their deletion hold it as well. Other
    // pages' dialogs stay.
    for (AdaptiveDialogFrame* d : AdaptiveDialogFrame::dialogsOpenedBy(this)) delete d;
    if (_settingsListener >= 0) _settings->removeListener(_settingsListener);
    if (_unlistenController) _unlistenController();
    // The view goes first: it listens to the controller.
    delete _view;
    _view = nullptr;
    _controller->dispose();
}

void PlaygroundScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(
        QString::fromLatin1(screens::kPlaygroundScreen),
        [](const ScreenArgs& args, QWidget* parent) -> QWidget* { return new PlaygroundScreen(args.scope, parent); });
}

// ---- look -------------------------------------------------------------------------

void PlaygroundScreen::applyLook() {
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    if (_lookDark == dark) return;
    _lookDark = dark;
    // Under the application's style sheet no palette reaches a child, so the
    // page says its look in its own sheet, which wins over the application's
    // for the same rules: the theme's rules for its controls, and the text
    // colour on nothing for every other widget, so the page's colour shows
    // through and the widgets that choose their colours by the palette's
    // window (the bubbles) choose the matching ones. Dark, that is the page's
    // own navy theme; light, the application's light theme.
    const AppThemeData theme =
        dark ? AppTheme::assistantPageTheme() : (isRemote() ? AppTheme::serverLightTheme() : AppTheme::lightTheme());
    setAttribute(Qt::WA_StyledBackground);
    setPalette(theme.palette());
    // Dark, the clear ground is what makes the bubbles see a dark window; light, they see the theme's own.
    const QString ground = dark ? QStringLiteral(" background-color: transparent;") : QString();
    setStyleSheet(QStringLiteral("QWidget { color: %1;%2 }\n").arg(theme.headline.name(), ground) + theme.styleSheet() +
                  QStringLiteral("QWidget#PlaygroundScreen { background: %1; }\n").arg(theme.pageBackground.name()));
}

void PlaygroundScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A theme switch restyles the open page at once, its drawn icons included.
    // A page with a palette of its own hears of the switch only through the
    // application's new style sheet.
    const auto type = event->type();
    if (type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange || type == QEvent::StyleChange) {
        const std::optional<bool> was = _lookDark;
        applyLook();
        if (was != _lookDark) refreshChrome();
    }
}

// ---- app bar ----------------------------------------------------------------------

QToolButton* PlaygroundScreen::actionButton(const QString& icon, const QString& tooltip, const char* objectName) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(objectName));
    b->setText(icon);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

QWidget* PlaygroundScreen::buildAppBar(QWidget* titleRow, const QList<QWidget*>& viewActions) {
    const L& l = L::of(this);
    auto* header = new PageHeader(QString(), this);
    header->setObjectName(QStringLiteral("topBar"));
    header->setMenuTooltip(l.aspToggleMenu());
    header->setTitleWidget(titleRow);
    if (isWide()) {
        auto* coding =
            actionButton(_codingAgentMode ? QStringLiteral(">_•") : QStringLiteral(">_"),
                         _codingAgentMode ? l.aspCodingOnTooltip() : l.aspCodingOffTooltip(), "codingModeButton");
        if (_codingAgentMode)
            coding->setStyleSheet(QStringLiteral("QToolButton { color: #22D3EE; font-weight: bold; }"));
        connect(coding, &QToolButton::clicked, this, [this] { _toggleCodingAgentMode(); });
        header->addTrailingWidget(coding);
    }
    auto* load = actionButton(QStringLiteral("📂"), l.aspLoadWorkflow(), "loadWorkflowButton");
    connect(load, &QToolButton::clicked, this, [this] { _showLoadWorkflowDialog(); });
    header->addTrailingWidget(load);
    auto* save = actionButton(QStringLiteral("💾"), l.aswSaveCurrent(), "saveAsWorkflowButton");
    connect(save, &QToolButton::clicked, this, [this] { _showSaveWorkflowDialog(); });
    header->addTrailingWidget(save);
    auto* skills = actionButton(QStringLiteral("🧠"), l.aspSkillsManager(), "skillsButton");
    connect(skills, &QToolButton::clicked, this, [this] { _openSkillsPicker(); });
    header->addTrailingWidget(skills);
    // Drawn icons: an emoji needs a font the desktop may not have.
    const QColor ink = palette().color(QPalette::WindowText);
    const auto drawn = [&ink](QToolButton* b, Glyph glyph, const QColor& color) {
        b->setText(QString());
        b->setIcon(glyphIcon(glyph, color.isValid() ? color : ink, 20));
        b->setIconSize(QSize(20, 20));
    };
    if (auto* coding = header->findChild<QToolButton*>(QStringLiteral("codingModeButton")))
        drawn(coding, Glyph::code, _codingAgentMode ? QColor::fromRgba(0xFF06B6D4u) : QColor());
    drawn(load, Glyph::folderOpen, QColor());
    drawn(save, Glyph::saveToTray, QColor());
    drawn(skills, Glyph::lightbulb, QColor());
    for (QWidget* w : viewActions) header->addTrailingWidget(w);
    return header;
}

QWidget* PlaygroundScreen::buildCodingModeBar() {
    const L& l = L::of(this);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("codingModeBar"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedHeight(44);
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    const QString pillStyle = QStringLiteral(
        "QToolButton { border: 1px solid rgba(148,163,184,110); border-radius: 12px; padding: 2px 10px; }"
        " QToolButton:focus { border: 2px solid #3B82F6; }");
    const QString activeStyle = QStringLiteral(
        "QToolButton { background: #2563EB; color: white; font-weight: bold; border-radius: 12px; padding: 2px 10px; }"
        " QToolButton:focus { border: 2px solid #BFDBFE; }");
    for (const coding_mode::SubMode& mode : coding_mode::subModes()) {
        auto* pill = actionButton(mode.label, mode.value, "subModePill");
        pill->setObjectName(QStringLiteral("subMode_") + mode.value.mid(1));
        pill->setStyleSheet(mode.value == _codingSubMode ? activeStyle : pillStyle);
        const QString value = mode.value;
        connect(pill, &QToolButton::clicked, this, [this, value] { selectCodingSubMode(value); });
        row->addWidget(pill);
    }
    const auto chip = [&](const QString& icon, const QString& text, int maxWidth, const char* name) {
        auto* b = actionButton(QString(), text, name);
        b->setText(icon + QLatin1Char(' ') + b->fontMetrics().elidedText(text, Qt::ElideRight, maxWidth) +
                   QStringLiteral(" ▾"));
        b->setStyleSheet(pillStyle);
        row->addWidget(b);
        return b;
    };
    auto* workspace = chip(QStringLiteral("📁"), coding_mode::workspaceLabel(_workspaceDirectory), 130, "workspacePill");
    workspace->setToolTip(_workspaceDirectory);
    connect(workspace, &QToolButton::clicked, this, [this] { _chooseWorkspace(); });
    const mcp_core::LlmConfig& model =
        _controller->customLlmConfig() ? *_controller->customLlmConfig() : _controller->llmConfig();
    auto* modelPill = chip(QStringLiteral("🤖"), coding_mode::modelLabel(model), 120, "modelPill");
    connect(modelPill, &QToolButton::clicked, this, [this] { _openAssistantSettingsDialog(1); });
    auto* saveSession = actionButton(QStringLiteral("💾"), l.aspSaveSession(), "saveSessionButton");
    connect(saveSession, &QToolButton::clicked, this, [this] { _saveSessionDialog(); });
    auto* loadSession = actionButton(QStringLiteral("📂"), l.aspLoadSession(), "loadSessionButton");
    connect(loadSession, &QToolButton::clicked, this, [this] { _loadSessionDialog(); });
    auto* continueSession = actionButton(QStringLiteral("⟳"), l.aspContinueSession(), "continueSessionButton");
    connect(continueSession, &QToolButton::clicked, this, [this] { _continueLastSession(); });
    row->addWidget(saveSession);
    row->addWidget(loadSession);
    row->addWidget(continueSession);
    auto* counter = new QLabel(coding_mode::counterText(static_cast<int>(_controller->enabledTools().size())), strip);
    counter->setObjectName(QStringLiteral("codingCounter"));
    counter->setStyleSheet(QStringLiteral("QLabel { color: #94A3B8; padding: 0 6px; }"));
    row->addWidget(counter);
    _counter = counter;
    row->addStretch(1);
    auto* close = actionButton(QStringLiteral("✕"), l.aspDisableCoding(), "disableCodingButton");
    connect(close, &QToolButton::clicked, this, [this] {
        if (_codingAgentMode) _toggleCodingAgentMode();
    });
    row->addWidget(close);
    scroll->setWidget(strip);
    _codingBar = scroll;
    return scroll;
}

void PlaygroundScreen::refreshChrome() {
    if (_view) _view->refreshHostParts();
}

void PlaygroundScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Where the prompt lies follows the window too.
    if (_traceTimer && !_traceTimer->isActive()) _traceTimer->start();
    if (isWide() != _wasWide) {
        _wasWide = isWide();
        refreshChrome();
    }
}

// ---- tools and models -------------------------------------------------------------

void PlaygroundScreen::_refreshTools() {
    _localTools = NorbrelToolsBuilder::buildAllTools(_workspaceDirectory);
    if (!_controller) return;
    try {
        _controller->updateLocalTools(_localTools);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[Playground] Tools not handed over: ") + mcp_core::messageOf(e));
    }
}

void PlaygroundScreen::_syncDefaultLlmFromSettings() {
    if (_disposed || !_controller) return;
    const std::optional<mcp_core::LlmConfig> wanted = _storageDelegate->getNorbrelLlmConfig();
    if (!wanted) return;
    _controller->setCustomLlmConfig(std::nullopt);
    if (sameModel(_controller->llmConfig(), *wanted)) return;
    _controller->setCustomLlmConfig(std::nullopt);
    // Awaited, so a failed save of the new model is reported rather than lost with the task.
    [](QCoro::Task<void> updating) -> QCoro::Task<void> {
        try {
            co_await std::move(updating);
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[Playground] The settings' model was not taken over: ") +
                        mcp_core::errorText(e));
        }
    }(_controller->updateLlmConfig(*wanted));
}

void PlaygroundScreen::onSettingsChanged() {
    if (_disposed || _sessionLlmOverride) return;
    _syncDefaultLlmFromSettings();
}

void PlaygroundScreen::onServerModeChanged() {
    if (_disposed || !_scope) return;
    ServerModeNotifier& mode = _scope->serverMode();
    const std::optional<ServerModeState> now = mode.status() == ServerModeNotifier::Status::ready
                                                   ? std::optional<ServerModeState>(mode.current())
                                                   : std::nullopt;
    const std::optional<ServerModeState> before = _lastServerMode;
    _lastServerMode = now;
    _serverModeChanged(before, now);
}

void PlaygroundScreen::_serverModeChanged(const std::optional<ServerModeState>& before,
                                          const std::optional<ServerModeState>& now) {
    if (_disposed || !before || !now) return;
    if (before->mode == now->mode && before->serverUrl == now->serverUrl) return;
    _sessionLlmOverride = false;
    _syncDefaultLlmFromSettings();
}

void PlaygroundScreen::onControllerChanged() {
    if (_disposed || !_controller) return;
    mcp_ui_core::PlaygroundController& c = *_controller;
    if (!c.isLoading() && !_sessionLlmOverride) {
        const std::optional<QString>& id = c.llmConfig().id();
        const QString selected = _settings->selectedProfileId();
        if (c.customLlmConfig() || (id && *id == QLatin1String("__session_custom__")) ||
            (id && !id->isEmpty() && _settings->selectedProfile() && *id != selected))
            _sessionLlmOverride = true;
    }
    if (_counter) _counter->setText(coding_mode::counterText(static_cast<int>(c.enabledTools().size())));
    // The view follows a moment later; the trace after it.
    if (_traceTimer && !_traceTimer->isActive()) _traceTimer->start();
    // A new conversation may tell of a failed auto-save once again.
    if (c.conversation().empty()) _autoSaveFailureShown = false;
    if (_autoSaveTimer && autoSaveWanted()) _autoSaveTimer->start();
}

bool PlaygroundScreen::autoSaveWanted() const {
    if (_disposed || !_controller || !_codingAgentMode || _controller->isGenerating()) return false;
    if (!SessionService::instance().autoSaveEnabled()) return false;
    return !_controller->conversation().empty() && _controller->conversationRevision() != _autoSavedRevision;
}

void PlaygroundScreen::flushAutoSave() {
    if (_autoSaveTimer) _autoSaveTimer->stop();
    autoSaveAfterQuietSpell();
}

void PlaygroundScreen::autoSaveAfterQuietSpell() {
    // Only what the conversation is once the notifications have settled is
    // saved, and only when it differs from what was saved last.
    if (!autoSaveWanted()) return;
    mcp_ui_core::PlaygroundController& c = *_controller;
    _autoSavedRevision = c.conversationRevision();
    // Started, not awaited: the service runs its saves one after another.
    auto saving = _autoSave(c.llmConfig().model(), c.messages());
    Q_UNUSED(saving); // _autoSave shows its own failure
}

QCoro::Task<void> PlaygroundScreen::_autoSave(QString model, std::vector<mcp_core::ChatMessage> messages) {
    const QPointer<PlaygroundScreen> self(this);
    SessionService& sessions = SessionService::instance();
    const std::uint64_t failuresBefore = sessions.autoSaveFailures();
    auto saving = sessions.autoSaveSession(std::move(model), std::move(messages), _workspaceDirectory);
    co_await saving;
    if (!self || self->_disposed || sessions.autoSaveFailures() == failuresBefore) co_return;
    // Once per conversation: a snack at every turn would bury the conversation.
    if (self->_autoSaveFailureShown) co_return;
    self->_autoSaveFailureShown = true;
    SnackBar::show(self, L::of(self).aspAutoSaveFailed() + sessions.lastAutoSaveError(), SnackKind::error);
}

// ---- dialogs ----------------------------------------------------------------------

void PlaygroundScreen::_openAssistantSettingsDialog(int initialTab) {
    if (_disposed) return;
    const QPointer<PlaygroundScreen> self(this);
    _settingsDialog = NorbrelAssistantSettingsDialog::show(this, *_controller, initialTab, {}, [self](bool session) {
        if (self) self->_sessionLlmOverride = session;
    });
}

QCoro::Task<void> PlaygroundScreen::_openSkillsPicker() {
    const QPointer<PlaygroundScreen> self(this);
    const bool coding = _codingAgentMode;
    std::optional<SkillDef> chosen = co_await SkillsListScreen::showPicker(this, coding);
    if (!self || self->_disposed || !chosen) {
        if (self) Q_EMIT self->operationEnded();
        co_return;
    }
    mcp_ui_core::PlaygroundController& c = *self->_controller;
    if (!chosen->skillDef().isEmpty()) c.setSystemPrompt(chosen->skillDef());
    for (const QString& name : chosen->toolNames()) c.toggleToolEnabled(name, true);
    c.setActiveSkill(mcp_ui_core::SkillDef(chosen->id(), chosen->name(), chosen->goal(), chosen->description(),
                                           chosen->skillDef(), chosen->toolNames(), chosen->createdAt(),
                                           chosen->updatedAt()));
    SnackBar::show(self, QStringLiteral("✔ ") + L::of(self).aspAppliedSkill() + QLatin1Char('"') + chosen->name() +
                             QLatin1Char('"'));
    Q_EMIT self->operationEnded();
}

} // namespace norbrel
