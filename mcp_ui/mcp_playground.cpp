/*
 * Drives the playground page: conversation list, status row, error strip, input bar and an
 * optional inspector beside them, kept in line with one PlaygroundController. Controller
 * notifications and the page's own changes go to scheduleUpdate(); the pacer later runs
 * applyState(), whose sync steps compare an id or a signature and rebuild mainly what differs.
 * User actions change the controller, the prompt or the page's attachments, and the screen follows
 * by the same path. Picking, pasting and sending are coroutines that hold a QPointer to the page
 * and check it after waiting, since the page can be gone by then.
 */
#include "mcp_ui/mcp_playground.h"

#include "mcp_ui/conversation_column.h"
#include "mcp_ui/model_preparation.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/utils/chat_content.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/utils/image_optimizer.h"
#include "mcp_ui_core/utils/mcp_dialog_helpers.h"
#include "mcp_ui_core/utils/mime_utils.h"
#include "mcp_ui_core/utils/stream_pacer.h"
#include "mcp_ui_core/widgets/active_skill_banner.h"
#include "mcp_ui_core/widgets/agent_inspector.h"
#include "mcp_ui_core/widgets/banded_scroll_bar_style.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui_core/widgets/dynamic_skill_dock.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/eval_benchmark_dialog.h"
#include "mcp_ui_core/widgets/memory_archive_dialog.h"
#include "mcp_ui_core/widgets/pending_tool_approval_card.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"
#include "mcp_ui_core/widgets/skills_manager_dialog.h"
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "mcp_ui_core/widgets/tool_group.h"
#include "mcp_ui_core/widgets/workflow_load_dialog.h"
#include "mcp_ui_core/widgets/workflow_save_dialog.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/uuid.h"

#include <QApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidgetAction>

#include <algorithm>
#include <utility>
#include <array>
#include <chrono>

namespace mcp_ui {

using mcp_ui_core::PlaygroundController;

namespace {

QString pgText(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

QString fill(QString text, const char* placeholder, const QString& value) {
    return text.replace(QString::fromLatin1(placeholder), value);
}

// A paste that starts sooner than this after the last accepted one is dropped: 399 ms later is
// ignored, 400 ms later runs.
constexpr auto kPasteWindow = std::chrono::milliseconds(400);
constexpr auto kScrollDelay = std::chrono::milliseconds(100);
constexpr int kScrollMs = 300;
// The list counts as at its end this close to it.
constexpr int kAtEndSlack = 4;
// More new bubbles than this at once are built from the end, a screenful
// now and the rest in slices of this many milliseconds.
constexpr int kBuildSliceMs = 4;
// The limit is checked after a bubble has been built, so one that takes longer than this by itself
// is still finished.
constexpr int kBuildInSightMs = 50;
// Edge of an attachment card in pixels. The picture inside is 4 smaller (68), which matches the
// margins of 2 that card() sets on each side.
constexpr int kCard = 72;

// One named set of in-process tools. _getToolsetGroups() leaves a set out when no registered tool
// falls into it.
struct FixedGroup {
    const char* name;
    const char* description;
    std::vector<const char*> tools; // exact names; empty: matched by rule
};

// The named sets of the in-process tools, in the order the input bar shows them.
const std::array<FixedGroup, 5>& fixedGroups() {
    // The position of a set is its identity: groupOf() searches the first three by name and
    // returns 3 and 4 as plain numbers for the SSH tools and the rest. Moving or inserting a set
    // here means changing those numbers and the array sizes as well.
    static const std::array<FixedGroup, 5> groups = {{
        {"Weather",
         "Fetch weather forecasts using Open-Meteo (free, no API key). Provides current conditions, hourly and daily "
         "forecasts.",
         {"get_weather_forecast", "get_current_weather", "get_hourly_forecast", "get_daily_forecast",
          "geocode_weather_city"}},
        {"Chart generator (Interactive)",
         "Generate interactive JSON charts that the application's chart view draws.",
         {"create_chart_png"}},
        {"Chart generator (PNG Image)", "Generate flat PNG image charts from canvas rendering.", {"chart2png"}},
        {"SSH/SFTP", "Execute remote commands, list directories, read, and transfer files via SSH/SFTP.", {}},
        {"Custom Local Tools", "Custom native tools registered with the playground.", {}},
    }};
    return groups;
}

bool isSshTool(const QString& name) {
    return name.startsWith(QLatin1String("ssh_")) || name.startsWith(QLatin1String("sftp_"));
}

// The index of the fixed group a local tool belongs to.
std::size_t groupOf(const QString& name) {
    const auto& groups = fixedGroups();
    // Exact names are tried first, then the SSH prefixes, and what is left goes to the last set.
    // So "chart2png" gives 2, a name starting with "sftp_" gives 3, and an unknown name gives 4;
    // each tool lands in exactly one set.
    for (std::size_t g = 0; g < 3; ++g)
        for (const char* tool : groups[g].tools)
            if (name == QLatin1String(tool)) return g;
    if (isSshTool(name)) return 3;
    return 4;
}

// The button has no parent until a layout takes it. The tooltip doubles as the accessible name,
// because a glyph alone tells a screen reader little; callers that pass an empty tooltip set one
// afterwards.
QToolButton* iconButton(const QString& glyph, const QString& tooltip, const char* objectName) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(objectName));
    b->setText(glyph);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// A tone other than "red" or "orange" counts as neutral, so a misspelt one still shows its
// message.
mcp_ui_core::SnackTone toneOf(const char* tone) {
    const QLatin1String t(tone);
    if (t == QLatin1String("red")) return mcp_ui_core::SnackTone::error;
    if (t == QLatin1String("orange")) return mcp_ui_core::SnackTone::warning;
    return mcp_ui_core::SnackTone::neutral;
}

} // namespace

// --- Layout rules ---------------------------------------------------------------

int McpPlayground::chatWidthFor(double ratio, int available) {
    // The ratio gives the first guess (0.5 of 1000 is 500), then the two minimum widths correct
    // it. The inspector's minimum is applied last, so it wins where the body cannot hold both.
    int chat = static_cast<int>(ratio * available);
    if (chat < kMinChatWidth) chat = kMinChatWidth;
    if (available - chat - kDividerWidth < kMinInspectorWidth) chat = available - kMinInspectorWidth - kDividerWidth;
    return chat;
}

// Keeps both sides of the divider reachable: 0.95 becomes 0.85 and 0.1 becomes 0.2. The pixel
// minimums are a separate step in chatWidthFor().
double McpPlayground::clampRatio(double ratio) { return std::clamp(ratio, 0.2, 0.85); }

// --- Start and end --------------------------------------------------------------

McpPlayground::McpPlayground(PlaygroundController& controller, mcp_core::McpLocalToolList localTools,
                             TopBarBuilder topBarBuilder, SettingsDialogBuilder settingsDialogBuilder,
                             InputHeaderBuilder inputHeaderBuilder, QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _topBarBuilder(std::move(topBarBuilder)),
      _settingsDialogBuilder(std::move(settingsDialogBuilder)),
      _inputHeaderBuilder(std::move(inputHeaderBuilder)),
      _clipboardReader([] { return mcp_ui_core::ClipboardContentService::readClipboard(); }),
      _modelPreparer([this](QWidget* context) { return ensureEmbeddedModelLoaded(context, _controller); }) {
    setObjectName(QStringLiteral("mcpPlayground"));
    // Registered before the listener is added and before buildSkeleton(), which already reads the
    // tool groups for the editor.
    if (!localTools.empty()) _controller.addLocalTools(localTools);
    _controller.setShowPersonaTemplates(false);
    // Has to exist before the listener below is registered, because each notification ends in
    // scheduleUpdate(), which uses the pacer.
    _pacer = new mcp_ui_core::StreamPacer([this] { applyState(); }, this);
    _listener = _controller.addListener([this] { onStateChange(); });
    _inputCtrl = new mcp_ui_core::TextController(QString(), this);
    _ownsInputCtrl = true;
    // The controller holds a copy of the typed text, so parts that know only the controller can
    // read the current prompt.
    connect(_inputCtrl, &mcp_ui_core::TextController::changed, this,
            [this] { _controller.setCurrentInputText(_inputCtrl->text()); });
    // Takes a prompt that was left in the controller before this page existed. The selection with
    // equal start and end puts the caret behind the text.
    if (auto pending = _controller.consumePendingInputPrompt(); pending && !pending->isEmpty()) {
        _inputCtrl->setText(*pending);
        _inputCtrl->setSelection({static_cast<int>(pending->size()), static_cast<int>(pending->size())});
    }
    buildSkeleton();
    // The first update runs directly and not through the pacer, so the page is filled when the
    // constructor returns.
    applyState();
    // After a language change the parts built from the state are built again
    // (the host's top bar and input header among them); the fixed ones
    // relabel themselves.
    mcp_ui_core::onLanguageChange(this, [this] {
        // A cleared signature matches no real one, since each of them holds at least one digit
        // even in the emptiest state. The next applyState() therefore rebuilds these parts
        // although nothing else has changed.
        _topBarSignature.clear();
        _welcomeSignature.clear();
        _headerSignature.clear();
        _previewSignature.clear();
        _approvalId.clear(); // the open question's card is built again too
        scheduleUpdate();
    });
}

// The listener's lambda holds a bare `this`, so it must be taken out before the page is gone.
McpPlayground::~McpPlayground() { _controller.removeListener(_listener); }

void McpPlayground::buildSkeleton() {
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(0);

    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("playgroundBody"));
    // The children of the body are placed by hand in layoutBody(), not by a layout, because the
    // divider's position follows the split ratio. The filter lets the page see the body's resize
    // and place them again.
    _body->installEventFilter(this);
    _root->addWidget(_body, 1);

    // The conversation column: main area, status row, error strip, input bar.
    _conversation = new QWidget(_body);
    _conversation->setObjectName(QStringLiteral("playgroundConversation"));
    auto* column = new QVBoxLayout(_conversation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The order in which the pages are added matters: 0 is the spinner, 1 the message list, 2 the
    // welcome page. syncWelcome() selects them by these numbers.
    _main = new QStackedWidget;
    _main->setObjectName(QStringLiteral("playgroundMain"));
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("playgroundLoading"));
    // Equal ends of the range make a QProgressBar show a moving busy sign instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    _main->addWidget(spinnerPage);

    _list = new QScrollArea;
    _list->setObjectName(QStringLiteral("playgroundMessages"));
    _list->setWidgetResizable(true);
    _list->setFrameShape(QFrame::NoFrame);
    // The bar moves on every frame of a reply that streams in; drawn whole,
    // its tall groove went through the painter's thread pool each time.
    // Owned by the page, which outlives its bar.
    auto* barStyle = new mcp_ui_core::BandedScrollBarStyle;
    barStyle->setParent(this);
    _list->verticalScrollBar()->setStyle(barStyle);
    auto* listContent = new QWidget;
    // Opaque in the list's own ground: a list that moves by a line (a reply
    // growing at its end) is moved on the screen as it is, and only the line
    // that comes into sight is drawn, not the whole list again.
    listContent->setBackgroundRole(QPalette::Base);
    listContent->setAutoFillBackground(true);
    _listLayout = new ConversationColumn(listContent);
    _listLayout->setContentsMargins(12, 12, 12, 24);
    _listLayout->setSpacing(6);
    // The factory that ConversationBubbles calls for a message without a bubble. The bubble gets
    // no parent here, as the column adopts it when sync() arranges the rows. With `buildNow` false
    // it stays unbuilt until ensureBuilt(), which buildLastScreenful(), buildLaterSlice() and
    // buildInSight() call.
    _bubbles = std::make_unique<ConversationBubbles>(
        *_listLayout, [this](const mcp_core::ChatMessage& message, bool buildNow) {
            auto* bubble = new mcp_ui_core::ChatBubble(message, _controller, nullptr, buildNow);
            connect(bubble, &mcp_ui_core::ChatBubble::tileToggled, this, [this] { Q_EMIT conversationRedrawn(); });
            return bubble;
        });
    _list->setWidget(listContent);
    _main->addWidget(_list);
    // While the bubbles above the last screenful are built, the end stays in
    // sight until the reader scrolls; what he scrolls to is built at once.
    QScrollBar* listBar = _list->verticalScrollBar();
    // A change of the content's height has three outcomes: a pinned end or a followed stream jumps
    // to the new end, a running animation gets a new target, and otherwise the reader's position
    // is left alone.
    connect(listBar, &QScrollBar::rangeChanged, this, [this](int, int max) {
        const bool animating = _scrollAnimation && _scrollAnimation->state() == QAbstractAnimation::Running;
        // A reply streaming in below a reader who follows it keeps its end in
        // sight frame by frame: an animation towards an end that moves every
        // frame would draw the list twice as often as the reply changes.
        // A pinned end is never dragged back by a scroll still easing towards it.
        if (_pinToEnd && animating) _scrollAnimation->stop();
        if (_pinToEnd || (!animating && _followEnd && _controller.isGenerating())) setListPosition(max);
        // A scroll on its way to the end goes to the end as it is now.
        else if (animating) _scrollAnimation->setEndValue(max);
    });
    // Only the reader moves the list away from its end or back to it: a list
    // that grows below him (a tile he opened, a longer answer) leaves him
    // following, so the next answer still comes into sight.
    connect(listBar, &QScrollBar::actionTriggered, this, [this](int) {
        // An action of the reader ends both the pin and a running animation, or the next change of
        // the range would take the list away from him again.
        _pinToEnd = false;
        if (_scrollAnimation) _scrollAnimation->stop();
        const QScrollBar* bar = _list->verticalScrollBar();
        // Qt emits actionTriggered after the slider position has moved but before the value has
        // followed, so the value would still be the old one here. With a maximum of 1000, a slider
        // at 997 counts as following and one at 990 does not.
        _followEnd = bar->sliderPosition() >= bar->maximum() - kAtEndSlack;
    });
    connect(listBar, &QScrollBar::valueChanged, this, [this](int value) {
        // Moves made through setListPosition() raise _movingList and so say nothing about the
        // reader's wish. Bubbles that come into sight are built for either kind of move.
        if (!_movingList) _followEnd = value >= _list->verticalScrollBar()->maximum() - kAtEndSlack;
        buildInSight();
    });

    auto* welcomeScroll = new QScrollArea;
    welcomeScroll->setObjectName(QStringLiteral("playgroundWelcomeScroll"));
    welcomeScroll->setWidgetResizable(true);
    welcomeScroll->setFrameShape(QFrame::NoFrame);
    auto* welcomeHolder = new QWidget;
    auto* welcomeLayout = new QVBoxLayout(welcomeHolder);
    welcomeLayout->addStretch(1);
    _welcome = new QWidget;
    _welcome->setObjectName(QStringLiteral("playgroundWelcome"));
    _welcome->setMaximumWidth(560);
    // The layout is reached later as _welcome->layout(); syncWelcome() casts it to QVBoxLayout
    // without a check, so it has to stay of this type.
    new QVBoxLayout(_welcome);
    // Centred by stretches, not by alignment: an aligned widget gets only its
    // size hint, so wrapped lines were squeezed into a narrow column and
    // given less height than their text needs, overlapping the icon.
    auto* welcomeRow = new QHBoxLayout;
    welcomeRow->addStretch(1);
    // The weight of 100 against 1 and 1 gives the text nearly the whole row. Once it has reached
    // its maximum of 560 pixels, the stretches share what is left, and that centres it.
    welcomeRow->addWidget(_welcome, 100);
    welcomeRow->addStretch(1);
    welcomeLayout->addLayout(welcomeRow);
    welcomeLayout->addStretch(1);
    welcomeScroll->setWidget(welcomeHolder);
    _main->addWidget(welcomeScroll);
    column->addWidget(_main, 1);

    _statusRow = new QWidget;
    _statusRow->setObjectName(QStringLiteral("playgroundStatusRow"));
    auto* status = new QHBoxLayout(_statusRow);
    status->setContentsMargins(12, 4, 12, 4);
    auto* small = new QProgressBar;
    small->setRange(0, 0);
    small->setTextVisible(false);
    small->setFixedSize(16, 16);
    status->addWidget(small);
    _statusText = new QLabel;
    _statusText->setObjectName(QStringLiteral("playgroundStatusText"));
    _statusText->setTextFormat(Qt::PlainText);
    // The width hint is ignored, so a long status text cannot force the column wider than the
    // page.
    _statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(_statusText, 1);
    auto* stop = mcp_ui_core::labelled(new QPushButton, "pgStop");
    stop->setObjectName(QStringLiteral("playgroundStatusStop"));
    // A red word on the surface: the filled button would put it on violet.
    stop->setProperty("variant", QStringLiteral("text"));
    stop->setStyleSheet(QStringLiteral("color: #DC2626;"));
    connect(stop, &QPushButton::clicked, this, [this] { _controller.cancelGeneration(); });
    status->addWidget(stop);
    column->addWidget(_statusRow);

    _errorStrip = new QLabel;
    _errorStrip->setObjectName(QStringLiteral("playgroundError"));
    _errorStrip->setTextFormat(Qt::PlainText);
    _errorStrip->setWordWrap(true);
    _errorStrip->setStyleSheet(QStringLiteral("background: #FEE2E2; color: #991B1B; padding: 6px 12px;"));
    column->addWidget(_errorStrip);

    _flash = new QLabel;
    _flash->setObjectName(QStringLiteral("playgroundFlash"));
    _flash->setTextFormat(Qt::PlainText);
    _flash->setWordWrap(true);
    _flash->hide();
    column->addWidget(_flash);

    // The input bar.
    _inputBar = new QFrame;
    _inputBar->setObjectName(QStringLiteral("playgroundInputBar"));
    // A notice at the window's foot would lie over Send and Stop and take their clicks.
    _inputBar->setProperty("snackBarKeepsClear", true);
    // The fixed rows are banner, dock, editor and key hint. syncInputBar() later puts the host's
    // header at the top, and rebuildAttachmentPreviews() puts its strip directly above the editor.
    _inputLayout = new QVBoxLayout(_inputBar);
    _inputLayout->setContentsMargins(8, 4, 8, 8);
    _inputLayout->setSpacing(4);
    _inputLayout->addWidget(new mcp_ui_core::ActiveSkillBanner(_controller));
    _inputLayout->addWidget(new mcp_ui_core::DynamicSkillDock(_controller));

    auto* leading = new QWidget;
    auto* leadingLayout = new QVBoxLayout(leading);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    leadingLayout->setSpacing(2);
    _attach = iconButton(QStringLiteral("📎"), QString(), "playgroundAttach");
    mcp_ui_core::tooltipped(_attach, "pgAttachTooltip", true);
    _paste = iconButton(QStringLiteral("📋"), QString(), "playgroundPaste");
    mcp_ui_core::tooltipped(_paste, "pgPasteTooltip", true);
    leadingLayout->addWidget(_attach);
    leadingLayout->addWidget(_paste);
    connect(_attach, &QToolButton::clicked, this, [this] { _pickAttachments(); });
    connect(_paste, &QToolButton::clicked, this, [this] { _handleClipboardPaste(); });

    _send = iconButton(QStringLiteral("➤"), pgText("pgSendTooltip"), "playgroundSend");
    _send->setFixedSize(36, 36);
    // While an answer is under way the button is the stop, and it stops at the
    // press, as the progress line's Stop does at its click: a click needs the
    // release on the button too, which the redraws of a streaming answer can
    // take from it. The click after a stop sends nothing, even if the answer
    // has ended by then and text has been typed meanwhile.
    connect(_send, &QToolButton::pressed, this, [this] {
        _stopPressed = _controller.isGenerating();
        if (_stopPressed) _controller.cancelGeneration();
    });
    connect(_send, &QToolButton::clicked, this, [this] {
        // Reads and clears the flag in one step. A press during an answer sets it, so the click of
        // that same press ends here, and the next click acts normally again.
        if (std::exchange(_stopPressed, false)) return;
        // An answer can also begin between the press and the click. The press then stopped
        // nothing, and the click has to stop it instead of sending a second prompt.
        if (_controller.isGenerating()) _controller.cancelGeneration();
        else _handleSend();
    });
    // A press dragged off the button ends without a click; the flag goes after
    // the click that follows a release on the button has read it.
    connect(_send, &QToolButton::released, this,
            [this] { QTimer::singleShot(0, this, [this] { _stopPressed = false; }); });

    // The editor's paste callback brings the payloads along, so _handleClipboardPaste() skips its
    // own read of the clipboard. The guarded pointer turns a call that comes after the page is
    // gone into nothing.
    const QPointer<McpPlayground> self(this);
    _editor = new mcp_ui_core::SubPromptListEditor(
        _inputCtrl, _controller.chatMode(), enabledToolGroups(), 1, 6, mcp_ui_core::tableText("pgInputHint"),
        [self](QList<mcp_ui_core::ClipboardPayload> items) {
            if (self) self->_handleClipboardPaste(std::move(items));
        },
        leading, _send);
    _editor->setObjectName(QStringLiteral("playgroundEditor"));
    _inputLayout->addWidget(_editor);
    // The keys of the prompt: Enter is a line of the prompt, not its end.
    auto* keys = mcp_ui_core::labelled(new QLabel, "pgKeysHint");
    keys->setObjectName(QStringLiteral("playgroundKeysHint"));
    keys->setTextFormat(Qt::PlainText);
    keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    keys->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont hintFont = keys->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 0.85);
    keys->setFont(hintFont);
    mcp_ui_core::tooltipped(keys, "pgKeysHint");
    _inputLayout->addWidget(keys);
    column->addWidget(_inputBar);

    _inspectorTab = new QToolButton(_body);
    _inspectorTab->setObjectName(QStringLiteral("playgroundInspectorTab"));
    mcp_ui_core::labelled(_inspectorTab, [] { return QStringLiteral("📊 ") + pgText("pgInspectorTab"); });
    _inspectorTab->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(_inspectorTab, &QToolButton::clicked, this, [this] {
        // layoutBody() shows the inspector beside the conversation only on a wide page; on any
        // other width the tab opens it as a dialog.
        if (isWide()) _controller.setIsInspectorVisible(true);
        else _showAgentInspectorDialog();
    });

    _divider = new QWidget(_body);
    _divider->setObjectName(QStringLiteral("playgroundDivider"));
    _divider->setCursor(Qt::SizeHorCursor);
    _divider->setStyleSheet(QStringLiteral("#playgroundDivider { background: transparent; }"));
    auto* line = new QFrame(_divider);
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
    // The line in the middle of the grip, as high as the grip.
    auto* lineRow = new QHBoxLayout(_divider);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->addWidget(line, 0, Qt::AlignHCenter);
    // Presses on the thin line arrive here too, because a plain QFrame passes mouse events it does
    // not handle on to its parent. eventFilter() turns them into a drag.
    _divider->installEventFilter(this);

    // Keys of the whole page. A text field that takes Ctrl+V itself (the step
    // editor) overrides the shortcut, so its own paste applies there.
    auto bind = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        // The keys work only while the focus is in the page or one of its children, so other pages
        // of the same window keep theirs.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_V), [this] { _onGlobalCtrlV(); });
    bind(QKeySequence(Qt::META | Qt::Key_V), [this] { _onGlobalCtrlV(); });
    // Unlike the button, the key never stops an answer: it does nothing while one is under way.
    // The check of the button's state also keeps it from sending while no model is configured.
    bind(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] {
        if (!_controller.isGenerating() && _send->isEnabled()) _handleSend();
    });
    // Qt tells the Enter key of the number pad from the main Return key, so both need a binding.
    bind(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] {
        if (!_controller.isGenerating() && _send->isEnabled()) _handleSend();
    });
    bind(QKeySequence(Qt::Key_Escape), [this] {
        if (_controller.isGenerating()) _controller.cancelGeneration();
    });

    // Each call puts its second widget behind its first, so the pairs follow the order of the
    // chain: step field, attach, paste, send.
    setTabOrder(_editor->stepField(), _attach);
    setTabOrder(_attach, _paste);
    setTabOrder(_paste, _send);
}

// --- Following the controller -------------------------------------------------

void McpPlayground::onStateChange() {
    // The pending prompt goes into the field at once and does not wait for the pacer. Consuming it
    // matters: left pending, it would overwrite the reader's typing at each later notification.
    // Unlike in the constructor, an empty pending prompt is applied too and clears the field.
    if (auto pending = _controller.pendingInputPrompt(); pending) {
        const QString text = _controller.consumePendingInputPrompt().value_or(QString());
        _inputCtrl->setText(text);
        _inputCtrl->setSelection({static_cast<int>(text.size()), static_cast<int>(text.size())});
    }
    scheduleUpdate();
}

// The controller notifies from inside its own operations, often many times in
// one turn of the event loop (a streamed reply notifies per chunk); the page
// follows once, after the notifier's stack has unwound. A model streams its
// chunks faster than a window draws: while a turn runs, the chunks of one
// frame are drawn together, so a chunk costs its share of a frame, not a
// layout and a paint of its own.
void McpPlayground::scheduleUpdate() { _pacer->changed(_controller.isGenerating()); }

// The order counts. syncWelcome() chooses the visible page by whether there are bubbles or an
// approval card, so the two steps that make those come before it. The scroll at the end comes
// after the parts have taken their new content.
void McpPlayground::applyState() {
    ++_updates;
    rebuildTopBar();
    syncConversation();
    syncApprovalCard();
    syncWelcome();
    syncStatusAndError();
    syncInputBar();
    layoutBody();
    // Whoever reads the bubbles after a change reads them now, not at the change.
    Q_EMIT conversationRedrawn();
    // Follows the end unless the reader has scrolled away from it. A pending
    // scroll is kept, not put off again: a reply that streams faster than the
    // delay is followed while it grows, at most once per delay.
    if (_followEnd && !_bubbles->isEmpty() && !_scrollTimer.isActive()) {
        const QPointer<McpPlayground> self(this);
        _scrollTimer = mcp_core::Clock::instance().startTimer(kScrollDelay, [self] {
            // Unless the reader scrolled away meanwhile.
            if (self && self->_followEnd) self->_scrollToBottom();
        });
    }
}

// --- Top bar -------------------------------------------------------------------

void McpPlayground::rebuildTopBar() {
    // Whatever the title row and the buttons are built from has to appear here, or a change of it
    // would leave the old bar standing. "1|0|0|12|9|1|0" means wide, not narrow, agent mode, 12
    // tools offered, 9 enabled, progressive tools on, inspector hidden. Only the numbers of tools
    // count: swapping one enabled tool for another leaves the bar alone.
    const QString signature = QStringList{QString::number(isWide()),
                                          QString::number(isNarrow()),
                                          QString::number(_controller.chatMode()),
                                          QString::number(_controller.offeredToolNames().size()),
                                          QString::number(_controller.enabledTools().size()),
                                          QString::number(_controller.useProgressiveTools()),
                                          QString::number(_controller.isInspectorVisible())}
                                  .join(QLatin1Char('|'));
    if (_topBar && signature == _topBarSignature) {
        // A turn that archives a memory changes one menu entry, not the bar
        // (whose signs are colour emoji, decoded again for each new button).
        showMemoryCount();
        return;
    }
    _topBarSignature = signature;
    McpTopBarActions actions{buildTitleRow(), buildAppBarActions()};
    QWidget* bar = nullptr;
    // The host's builder receives the finished parts and only has to place them. Having no builder
    // and getting null from one lead to the same plain row below.
    if (_topBarBuilder) bar = _topBarBuilder(this, _controller, actions);
    if (!bar) {
        // Without a host builder the view places the parts in one row.
        bar = new QWidget;
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 4, 8, 4);
        row->addWidget(actions.titleRow, 1);
        for (QWidget* w : actions.actions) row->addWidget(w);
    }
    // A name the host gave its bar is kept; only a nameless bar gets the default.
    bar->setObjectName(bar->objectName().isEmpty() ? QStringLiteral("playgroundTopBar") : bar->objectName());
    if (_topBar) {
        // Replacing keeps the bar's place at the top. The old bar is hidden at once but deleted
        // later, so a button of it whose signal is still being delivered does not vanish under its
        // own call.
        _root->replaceWidget(_topBar, bar);
        _topBar->deleteLater();
        _topBar->hide();
    } else {
        _root->insertWidget(0, bar);
    }
    _topBar = bar;
}

QWidget* McpPlayground::buildTitleRow() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("playgroundTitleRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(pgText("playground"));
    title->setObjectName(QStringLiteral("playgroundTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // The title gives way first when the row gets tight: its own width hint is ignored and 40
    // pixels are enough, so the buttons beside it keep their size.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setMinimumWidth(40);
    layout->addWidget(title, 1);
    if (isWide()) {
        auto* chip = new QToolButton;
        chip->setObjectName(QStringLiteral("playgroundModeChip"));
        chip->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const QString count = QString::number(_controller.enabledTools().size());
        if (_controller.chatMode()) {
            chip->setText(QStringLiteral("💬 ") + pgText("pgDirectChat"));
            chip->setToolTip(pgText("pgDirectChatTooltip"));
        } else {
            // What the model is offered, not what is ticked: a ticked tool of a
            // server that is gone is not offered, the memory and delegation tools are.
            chip->setText(QStringLiteral("🤖 ") +
                          mcp_ui_core::McpPlaygroundLocalizations::counted(
                              pgText("pgAgentChip"), static_cast<int>(_controller.offeredToolNames().size())));
            // The chip's text counts the tools offered, while this tooltip counts the enabled
            // ones. With progressive tools the two can lie far apart, such as 5 offered and 40
            // enabled.
            chip->setToolTip(_controller.useProgressiveTools()
                                 ? fill(pgText("pgAgentProgressiveTooltip"), "{count}", count)
                                 : pgText("pgAgentTooltip"));
        }
        chip->setAccessibleName(chip->toolTip());
        connect(chip, &QToolButton::clicked, this, [this] { _controller.setChatMode(!_controller.chatMode()); });
        layout->addWidget(chip);
    }
    return row;
}

// The buttons are returned in display order and without a parent. The host's builder or the plain
// row in rebuildTopBar() takes them over.
QList<QWidget*> McpPlayground::buildAppBarActions() {
    QList<QWidget*> out;
    auto* newChat = iconButton(QStringLiteral("🧹"), pgText("newChat"), "playgroundNewChat");
    connect(newChat, &QToolButton::clicked, this, [this] { _resetPlayground(); });
    out << newChat;

    auto* settings = iconButton(QStringLiteral("⚙"), pgText("pgSettingsTooltip"), "playgroundSettings");
    connect(settings, &QToolButton::clicked, this, [this] { _showSettingsDialog(0); });
    out << settings;

    // The state is fixed into the button when it is built. That is enough because the inspector's
    // visibility is part of the bar's signature, so toggling it brings a new button.
    const bool shown = _controller.isInspectorVisible();
    auto* inspector = iconButton(QStringLiteral("📊"), pgText("agentInspector") + pgText(shown ? "pgHide" : "pgShow"),
                                 "playgroundInspectorToggle");
    if (shown) inspector->setStyleSheet(QStringLiteral("color: #F97316; font-weight: bold;"));
    connect(inspector, &QToolButton::clicked, this, [this] {
        if (isNarrow()) _showAgentInspectorDialog();
        else _controller.setIsInspectorVisible(!_controller.isInspectorVisible());
    });
    out << inspector;

    auto* more = iconButton(QStringLiteral("⋮"), pgText("moreActions"), "playgroundMoreActions");
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("playgroundMenu"));
    // The entry the keys or the pointer are on, for a flow that follows the keyboard from outside.
    connect(menu, &QMenu::hovered, this, [](QAction* a) {
        mcp_core::logging::FilteredLog{}.debug(QStringLiteral("[UI] Menu entry: ") + a->data().toString());
    });
    // The value serves twice: as the action's data for the log line above and as the key that
    // _onMenuSelected() compares. A new entry therefore needs a branch there, or choosing it does
    // nothing.
    auto add = [this, menu](const QString& label, const QString& value) {
        // A menu reads "&" as the mark of a mnemonic; the texts mean the sign itself.
        QAction* a = menu->addAction(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setData(value);
        connect(a, &QAction::triggered, this, [this, value] { _onMenuSelected(value); });
        return a;
    };
    if (isNarrow()) add(pgText("agentInspector"), QStringLiteral("inspector"));
    _memoryAction = add(pgText("pgMemoryArchive"), QStringLiteral("memoryArchive"));
    // No real count is -1, so the call below fills in the label of the new action even when the
    // archive is empty or its size has not changed since the last bar.
    _memoryShown = -1;
    showMemoryCount();
    add(pgText("pgEvalBenchmark"), QStringLiteral("evalBenchmark"));
    add(pgText("catalogTooltip"), QStringLiteral("catalog"));
    menu->addSeparator();
    add(pgText("pgSaveWorkflow"), QStringLiteral("saveWorkflow"));
    add(pgText("pgLoadWorkflow"), QStringLiteral("loadWorkflow"));
    add(pgText("pgSkillsManager"), QStringLiteral("skillsManager"));
    add(pgText("pgSkillWizard"), QStringLiteral("skillWizard"));
    add(pgText("pgClearSetup"), QStringLiteral("clearSetup"));
    more->setMenu(menu);
    out << more;
    return out;
}

// The badge: the number of archived entries, shown from the first one on.
void McpPlayground::showMemoryCount() {
    // Runs on each update that leaves the bar standing, so it returns early unless the number
    // differs from the one shown.
    const int memories = _controller.episodicMemoryStore().size();
    if (!_memoryAction || memories == _memoryShown) return;
    _memoryShown = memories;
    // An invalid QVariant removes the dynamic property, so an empty archive has no badge at all
    // instead of one that reads 0.
    _memoryAction->setProperty("badge", memories > 0 ? QVariant(memories) : QVariant());
    QString text = pgText("pgMemoryArchive");
    if (memories > 0) text += QStringLiteral("  (") + QString::number(memories) + ')';
    // A menu reads "&" as the mark of a mnemonic; the texts mean the sign itself.
    _memoryAction->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

// --- Conversation ----------------------------------------------------------------

std::vector<mcp_ui_core::ChatBubble*> McpPlayground::bubbles() const { return _bubbles->inOrder(); }

// Opening a conversation of 50 messages gives 50 new bubbles, more than kBuiltAtOnce (20): `later`
// is set, the end is pinned and only the last screenful is built now. One further answer then
// gives `fresh` 1 without `later`, which releases the pin.
void McpPlayground::syncConversation() {
    const ConversationBubbles::Synced synced = _bubbles->sync(_controller.conversation());
    // The next message lets the pinned end go; an update that brings none (a
    // status, a count) leaves it pinned while the slices above still grow.
    if (synced.fresh > 0 && !synced.later) _pinToEnd = false;
    if (synced.later) {
        _pinToEnd = true;
        buildLastScreenful();
    }
}

// Builds from the newest bubble upwards until their heights fill the viewport. With a height of
// 600, a spacing of 6 and bubbles of 250, the sum runs 256, 512, 768, so three are built. The rest
// is left to buildLaterSlice().
void McpPlayground::buildLastScreenful() {
    // At least 1, so the newest bubble is built even while the viewport has no height yet.
    const int sight = std::max(1, _list->viewport()->height());
    const QMargins margins = _listLayout->contentsMargins();
    // The width the column will give its rows, worked out here because the new bubbles have not
    // been laid out and their own width says nothing yet.
    const int width = std::max(1, _list->viewport()->width() - margins.left() - margins.right());
    int filled = 0;
    for (auto it = _bubbles->inOrder().rbegin(); it != _bubbles->inOrder().rend() && filled < sight; ++it) {
        mcp_ui_core::ChatBubble* bubble = *it;
        bubble->ensureBuilt();
        filled += (bubble->hasHeightForWidth() ? bubble->heightForWidth(width) : bubble->sizeHint().height()) +
                  _listLayout->spacing();
    }
    // One slice is on its way at a time; a second update before it runs must not start a parallel
    // chain of timers.
    if (!_buildLaterPending) {
        _buildLaterPending = true;
        QTimer::singleShot(0, this, &McpPlayground::buildLaterSlice);
    }
}

// Builds bubbles for a few milliseconds, then hands control back through a timer of 0 ms, so that
// input and painting get their turn between slices. Each slice searches again from the newest
// bubble, because the list may have changed in between. When no unbuilt bubble is left the flag
// stays false, and buildInSight() has nothing more to do.
void McpPlayground::buildLaterSlice() {
    _buildLaterPending = false;
    QElapsedTimer spent;
    spent.start();
    bool built = false;
    for (auto it = _bubbles->inOrder().rbegin(); it != _bubbles->inOrder().rend(); ++it) {
        if ((*it)->isBuilt()) continue;
        // `built` makes sure that each slice finishes at least one bubble. Without it, a slice
        // that had used up its time just searching would put itself off again and never get ahead.
        if (built && spent.elapsed() >= kBuildSliceMs) {
            _buildLaterPending = true;
            QTimer::singleShot(0, this, &McpPlayground::buildLaterSlice);
            return;
        }
        (*it)->ensureBuilt();
        built = true;
    }
    // The end stays pinned through the layout of the last bubbles built; the
    // reader's first scroll or the next message lets it go.
}

void McpPlayground::buildInSight() {
    // Runs on every move of the scroll bar, so it leaves at once when no bubbles are waiting for
    // their slice.
    if (!_buildLaterPending) return;
    const QScrollBar* bar = _list->verticalScrollBar();
    // The part of the list that is visible, in the coordinates of the list's content. The bubbles'
    // geometry uses the same ones, so the two can be compared directly: a bar at 800 with a
    // viewport 600 high covers 800 to 1399.
    const QRect sight(0, bar->value(), _list->viewport()->width(), _list->viewport()->height());
    QElapsedTimer spent;
    spent.start();
    for (mcp_ui_core::ChatBubble* bubble : _bubbles->inOrder()) {
        // The geometry is the one from the last layout. A bubble built here changes its height
        // only when the column is laid out again.
        if (bubble->isBuilt() || !bubble->geometry().intersects(sight)) continue;
        bubble->ensureBuilt();
        // Built ones push the others down; the rest follow in the slices.
        if (spent.elapsed() >= kBuildInSightMs) break;
    }
}

// The id decides whether there is anything to do: the same id means the same open question, and an
// empty id means none. Updates during a long wait for the answer thus leave the card, and the
// keyboard focus on it, untouched.
void McpPlayground::syncApprovalCard() {
    const auto& approval = _controller.pendingToolApproval();
    const QString id = approval ? approval->id : QString();
    if (id == _approvalId) return;
    _approvalId = id;
    if (_approvalCard) {
        // An answered card that held the keyboard hands it back to the prompt;
        // left to Qt, the focus would go on to the window's next widget (the
        // sidebar, which a focus opens over the page).
        if (_approvalCard->isAncestorOf(QApplication::focusWidget()))
            _editor->stepField()->setFocus(Qt::OtherFocusReason);
        // A hidden row counts as empty in the column, so its gap closes before deleteLater() has
        // taken effect.
        _approvalCard->hide();
        _approvalCard->deleteLater();
        _approvalCard = nullptr;
    }
    if (!approval) return;
    const QPointer<McpPlayground> self(this);
    // The card only reports the decision. It goes away when the controller drops the pending
    // approval and the following update finds a different id.
    _approvalCard = new mcp_ui_core::PendingToolApprovalCard(*approval, [self](mcp_ui_core::ToolApprovalDecision d) {
        if (self) self->_controller.respondToToolApproval(d);
    });
    _approvalCard->setObjectName(QStringLiteral("playgroundApprovalCard"));
    // Index -1 appends. The card stays last even when messages arrive while it is open, because
    // the column's arrange() puts the bubbles in front of the other rows.
    _listLayout->insertWidget(-1, _approvalCard);
}

void McpPlayground::syncWelcome() {
    const bool configured = _controller.effectiveLlmConfig().isConfigured();
    const bool chat = _controller.chatMode();
    // Chosen on every update, before the signature check below. Loading goes before content, and
    // an approval card without any message also needs the list, because the card is one of its
    // rows.
    if (_controller.isLoading()) _main->setCurrentIndex(0);
    else if (!_bubbles->isEmpty() || _approvalCard) _main->setCurrentIndex(1);
    else _main->setCurrentIndex(2);

    // Two digits hold all that the welcome text depends on: "10" is a configured model in agent
    // mode, "01" an unconfigured one in chat mode.
    const QString signature = QString::number(configured) + QString::number(chat);
    if (signature == _welcomeSignature) return;
    _welcomeSignature = signature;
    auto* layout = static_cast<QVBoxLayout*>(_welcome->layout());
    // takeAt() gives back the layout item alone, so the item and its widget are released
    // separately. The widget goes through deleteLater(), since it can be the button whose click is
    // still being handled.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    auto* icon =
        new QLabel(configured ? (chat ? QStringLiteral("💬") : QStringLiteral("🤖")) : QStringLiteral("🎛"));
    icon->setObjectName(QStringLiteral("playgroundWelcomeIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(72, 72);
    icon->setStyleSheet(configured ? QStringLiteral("background: rgba(139, 92, 246, 0.15); border-radius: 36px; "
                                                    "font-size: 32px;")
                                   : QStringLiteral("background: rgba(249, 115, 22, 0.15); color: #F97316; "
                                                    "border-radius: 36px; font-size: 32px;"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(pgText(configured ? "pgWelcomeReadyTitle" : "pgWelcomeTitle"));
    title->setObjectName(QStringLiteral("playgroundWelcomeTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    auto* text = new QLabel(pgText(configured ? "pgWelcomeReadyText" : "pgWelcomeText"));
    text->setObjectName(QStringLiteral("playgroundWelcomeText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (!configured) {
        auto* configure = new QPushButton(pgText("pgConfigureModel"));
        configure->setObjectName(QStringLiteral("playgroundConfigureModel"));
        connect(configure, &QPushButton::clicked, this, [this] { _showSettingsDialog(1); });
        layout->addWidget(configure, 0, Qt::AlignHCenter);
    }
}

void McpPlayground::syncStatusAndError() {
    _statusRow->setVisible(_controller.isGenerating());
    _statusText->setText(pgText(_controller.chatMode() ? "pgGenerating" : "pgAgentThinking"));
    // The controller's error is its English text; a cancelled turn is no
    // failure, and its bubble already says it was stopped.
    static const QString prefix = QStringLiteral("Execution error: ");
    const auto& error = _controller.error();
    // Cuts off the fixed English prefix so that a translated one can stand in its place:
    // "Execution error: timeout" leaves "timeout". An error without the prefix is used whole, and
    // no error gives an empty text.
    const QString cause = error && error->startsWith(prefix) ? error->mid(prefix.size()) : error.value_or(QString());
    // Searched anywhere in the text, not only at its start, so a cancellation wrapped in another
    // message is recognised too.
    const bool failed = error.has_value() && !cause.contains(QLatin1String("CancelledException: "));
    _errorStrip->setVisible(failed);
    // The translated heading loses its warning sign, and the cause follows in the form
    // errorShown() gives it. The label is emptied when there is no failure, so no old text waits
    // behind the hidden strip.
    _errorStrip->setText(
        failed ? mcp_ui_core::McpPlaygroundLocalizations::text("chatExecutionError").remove(QStringLiteral("⚠️ ")) +
                     mcp_ui_core::PickerHost::errorShown(cause)
               : QString());
}

// --- Input bar --------------------------------------------------------------------

QList<mcp_ui_core::ToolGroup> McpPlayground::enabledToolGroups() const {
    // The sets the editor may offer. One enabled tool brings in its whole set: the group lists all
    // tool names of the set, also those that are not enabled themselves.
    QList<mcp_ui_core::ToolGroup> out;
    for (const auto& set : _getToolsetGroups()) {
        if (!_isToolsetEnabled(set)) continue;
        mcp_ui_core::ToolGroup group{set.name, {}};
        for (const auto& tool : set.tools) group.toolNames << tool.name();
        out << group;
    }
    return out;
}

void McpPlayground::syncInputBar() {
    const bool generating = _controller.isGenerating();
    // The host's header is built again only when one of these values changes. Sub-mode and folder
    // are included as text, so choosing another folder is enough for a new header.
    const QString headerSignature =
        QStringList{QString::number(isWide()), QString::number(_controller.chatMode()), QString::number(generating),
                    _controller.codingSubMode(), _controller.workspaceDirectory()}
            .join(QLatin1Char('|'));
    // A builder that returned no header is asked again at each update, because _inputHeader is
    // still null then.
    if (_inputHeaderBuilder && (headerSignature != _headerSignature || !_inputHeader)) {
        _headerSignature = headerSignature;
        QWidget* header = _inputHeaderBuilder(this, _controller);
        if (_inputHeader) {
            _inputHeader->hide();
            _inputHeader->deleteLater();
        }
        _inputHeader = header;
        if (header) _inputLayout->insertWidget(0, header);
    }

    rebuildAttachmentPreviews();

    const auto groups = enabledToolGroups();
    _editor->update(_inputCtrl, _controller.chatMode(), groups);
    _editor->stepField()->setPlaceholderText(pgText(generating ? "pgAgentWorking" : "pgInputHint"));
    // Attaching is closed during an answer and also while chosen files are still being read;
    // pasting is closed only during an answer.
    _attach->setEnabled(!generating && !_pickInProgress);
    _attach->setText(_pickInProgress ? QStringLiteral("⏳") : QStringLiteral("📎"));
    _paste->setEnabled(!generating);
    // A running answer counts as configured, so the configuration is not looked up on each update
    // of a stream.
    const bool configured = generating || _controller.effectiveLlmConfig().isConfigured();
    const QString tip = pgText(generating ? "pgStopGeneration" : configured ? "pgSendTooltip" : "pgConfigureFirst");
    // The state (0 unconfigured, 1 ready, 2 generating) together with the tooltip. Setting a style
    // sheet makes Qt style the button anew, so it happens only when this text changes, not with
    // each chunk. The tooltip is part of it so that a change of language gets through as well.
    const QString look = QString::number(generating ? 2 : configured ? 1 : 0) + tip;
    if (_sendLook != look) {
        _sendLook = look;
        _send->setToolTip(tip);
        if (generating) {
            _send->setText(QStringLiteral("■"));
            // As the stop, the button has to be pressable whatever the configuration says.
            _send->setEnabled(true);
            _send->setStyleSheet(QStringLiteral("background: #DC2626; color: white; border-radius: 18px;"));
        } else {
            _send->setText(QStringLiteral("➤"));
            _send->setEnabled(configured);
            _send->setStyleSheet(configured
                                     ? QStringLiteral("background: #7C3AED; color: white; border-radius: 18px;")
                                     : QStringLiteral("background: #CBD5E1; color: #64748B; border-radius: 18px;"));
        }
        _send->setAccessibleName(_send->toolTip());
    }
}

void McpPlayground::rebuildAttachmentPreviews() {
    const auto parts = _controller.pendingParts();
    // Attachments are told apart by their id. Pending parts have none, so their kind and a hash of
    // their JSON stand in. The number of parts lies between the two: two attachments and one part
    // give "id1|id2|1|" followed by that part's kind and hash.
    QStringList ids;
    for (const auto& a : _attachments) ids << a.id();
    ids << QString::number(parts.size());
    for (const auto& p : parts)
        ids << QString::number(static_cast<int>(p.kind())) + QString::number(qHash(p.toJson().dump()));
    const QString signature = ids.join(QLatin1Char('|'));
    // The signature alone is not enough: the strip must also exist exactly when there is something
    // to show. After the last attachment is removed, the code below deletes the strip and builds
    // no new one.
    if (signature == _previewSignature && (_previews != nullptr) == (!_attachments.empty() || !parts.empty())) return;
    _previewSignature = signature;
    if (_previews) {
        _previews->hide();
        _previews->deleteLater();
        _previews = nullptr;
    }
    if (_attachments.empty() && parts.empty()) return;

    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("playgroundAttachments"));
    strip->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(strip);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("📎")));
    const int total = static_cast<int>(_attachments.size() + parts.size());
    auto* count = new QLabel(fill(pgText("pgAttachments"), "{count}", QString::number(total)));
    count->setObjectName(QStringLiteral("playgroundAttachmentsCount"));
    header->addWidget(count, 1);
    auto* clear = new QPushButton(pgText("pgClearAll"));
    clear->setObjectName(QStringLiteral("playgroundClearAttachments"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] { clearAttachments(); });
    header->addWidget(clear);
    layout->addLayout(header);

    auto* rowHolder = new QScrollArea;
    rowHolder->setFrameShape(QFrame::NoFrame);
    rowHolder->setFixedHeight(kCard + 4);
    rowHolder->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowWidget = new QWidget;
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Each card keeps the index it had when it was built. Removing one changes the signature, so
    // the whole strip is made again with fresh indexes. Attachments and pending parts are counted
    // separately, each from 0, because they are removed from different lists.
    for (int i = 0; i < static_cast<int>(_attachments.size()); ++i)
        row->addWidget(buildAttachmentCard(i, _attachments[i]));
    for (int i = 0; i < static_cast<int>(parts.size()); ++i) row->addWidget(buildPendingPartCard(i, parts[i]));
    row->addStretch(1);
    rowHolder->setWidget(rowWidget);
    rowHolder->setWidgetResizable(true);
    layout->addWidget(rowHolder);

    // Looked up each time, since a header inserted at the top shifts the editor's index.
    const int at = _inputLayout->indexOf(_editor);
    _inputLayout->insertWidget(at, strip);
    _previews = strip;
}

namespace {

// A 72 x 72 card with a cross at its top right corner.
QFrame* card(QWidget* content, std::function<void()> remove) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("playgroundAttachmentCard"));
    frame->setFixedSize(kCard, kCard);
    frame->setStyleSheet(
        QStringLiteral("#playgroundAttachmentCard { border: 1px solid #CBD5E1; border-radius: 8px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(content);
    // The cross is a free child of the frame, not part of its layout. Made after the content, it
    // lies above it. With x at 72 - 20 = 52 and a width of 18 it ends 2 pixels before the right
    // edge.
    auto* cross = new QToolButton(frame);
    cross->setObjectName(QStringLiteral("playgroundAttachmentRemove"));
    cross->setText(QStringLiteral("✕"));
    cross->setToolTip(pgText("pgRemove"));
    cross->setAccessibleName(pgText("pgRemove"));
    cross->setFixedSize(18, 18);
    cross->move(kCard - 20, 2);
    cross->setStyleSheet(QStringLiteral("background: rgba(15, 23, 42, 0.7); color: white; border-radius: 9px;"));
    QObject::connect(cross, &QToolButton::clicked, frame, std::move(remove));
    return frame;
}

QLabel* picture(const QImage& image) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("playgroundAttachmentPicture"));
    // Fills the square and crops what sticks out, instead of leaving bars. An image of 200 x 100
    // is scaled to 136 x 68, and the copy then takes 68 x 68 from x = 34, its middle.
    const QImage cover = image.scaled(kCard - 4, kCard - 4, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int w = std::min(kCard - 4, cover.width());
    const int h = std::min(kCard - 4, cover.height());
    label->setPixmap(QPixmap::fromImage(cover.copy((cover.width() - w) / 2, (cover.height() - h) / 2, w, h)));
    return label;
}

} // namespace

QWidget* McpPlayground::buildFallbackAttachmentContent(const QString& icon, const QString& name) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* glyph = new QLabel(icon);
    glyph->setAlignment(Qt::AlignCenter);
    layout->addWidget(glyph);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("playgroundAttachmentName"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setToolTip(name);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.75);
    label->setFont(f);
    // At most two lines, the second cut with an ellipsis.
    const QFontMetrics m(f);
    // The card's 72 pixels less its margins and a little air, 64 in all, is the width each of the
    // two lines may take.
    const int width = kCard - 8;
    QString first = name;
    int cut = static_cast<int>(name.size());
    while (cut > 0 && m.horizontalAdvance(name.left(cut)) > width) --cut;
    // The first line takes the longest beginning of the name that fits, breaking inside a word if
    // need be, since file names often have no spaces. A name that fits whole leaves the rest empty
    // and gets one line.
    first = name.left(cut);
    const QString rest = m.elidedText(name.mid(cut), Qt::ElideRight, width);
    label->setText(rest.isEmpty() ? first : first + '\n' + rest);
    layout->addWidget(label);
    return box;
}

QWidget* McpPlayground::buildAttachmentCard(int index, const mcp_core::MessageAttachment& attachment) {
    QWidget* content = nullptr;
    // The MIME type is only a hint. Bytes that do not decode as an image leave `content` null, and
    // the card falls back to the file sign with the name.
    if (attachment.mimeType().toLower().startsWith(QLatin1String("image/")) && attachment.bytes()) {
        const QImage image = QImage::fromData(*attachment.bytes());
        if (!image.isNull()) content = picture(image);
    }
    if (!content) content = buildFallbackAttachmentContent(QStringLiteral("📄"), attachment.name());
    const QPointer<McpPlayground> self(this);
    return card(content, [self, index] {
        if (self) self->removeAttachment(index);
    });
}

// A picture is taken from its own bytes if it has any, otherwise from its address, but only where
// readablePicturePath() gives a local path. Whatever cannot be shown as a picture still gets a
// card with a sign, so that it can be seen and removed.
QWidget* McpPlayground::buildPendingPartCard(int index, const mcp_core::ChatContentPart& part) {
    QWidget* content = nullptr;
    if (const auto* image = part.as<mcp_core::ImagePart>()) {
        if (image->bytes()) {
            const QImage decoded = QImage::fromData(*image->bytes());
            content = decoded.isNull() ? buildFallbackAttachmentContent(QStringLiteral("🖼"), QString())
                                       : static_cast<QWidget*>(picture(decoded));
        } else if (image->url()) {
            const std::optional<QString> path = mcp_ui_core::chat_content::readablePicturePath(*image->url());
            const QImage loaded = path ? QImage(*path) : QImage();
            content = loaded.isNull() ? buildFallbackAttachmentContent(QStringLiteral("🖼"), QString())
                                      : static_cast<QWidget*>(picture(loaded));
        }
    } else if (const auto* doc = part.as<mcp_core::DocumentPart>()) {
        content = buildFallbackAttachmentContent(QStringLiteral("📄"),
                                                 doc->fileName().isEmpty() ? pgText("pgDocument") : doc->fileName());
    } else if (part.as<mcp_core::AudioPart>()) {
        content = buildFallbackAttachmentContent(QStringLiteral("🎤"), pgText("pgAudioNote"));
    }
    // Kinds without a case above get a numbered card, counted from 1 for the reader: index 0 is
    // shown as part 1.
    if (!content)
        content = buildFallbackAttachmentContent(QStringLiteral("🧩"),
                                                 fill(pgText("pgPart"), "{n}", QString::number(index + 1)));
    const QPointer<McpPlayground> self(this);
    return card(content, [self, index] {
        if (!self) return;
        self->_controller.removePendingPart(index);
        self->scheduleUpdate();
    });
}

// The strip shows two lists, the page's own attachments and the parts the controller holds, so
// clearing it has to empty both.
void McpPlayground::clearAttachments() {
    _attachments.clear();
    _controller.clearPendingParts();
    scheduleUpdate();
}

void McpPlayground::removeAttachment(int index) {
    // A card of an older strip can still deliver a click after the list has become shorter; its
    // index is then ignored.
    if (index < 0 || index >= static_cast<int>(_attachments.size())) return;
    _attachments.erase(_attachments.begin() + index);
    scheduleUpdate();
}

// --- Tool sets ----------------------------------------------------------------------

QList<_ToolsetGroup> McpPlayground::_getToolsetGroups() const {
    // Local tools come first, sorted into the fixed sets, then one group for each connected
    // server. The editor's groups and the clearing of the setup both work from this list.
    QList<_ToolsetGroup> out;
    const auto& fixed = fixedGroups();
    std::array<std::vector<mcp_core::MCPTool>, 5> members;
    for (const auto& tool : _controller.localTools()) members[groupOf(tool->name())].push_back(tool->toMCPTool());
    for (std::size_t g = 0; g < fixed.size(); ++g) {
        // An empty fixed set is left out.
        if (members[g].empty()) continue;
        out << _ToolsetGroup{QString::fromUtf8(fixed[g].name), QString::fromUtf8(fixed[g].description), members[g]};
    }
    for (const auto& client : _controller.mcpManager().clients()) {
        if (!client) continue;
        // A server is listed even when it has no tools, and _isToolsetEnabled() then counts it as
        // not enabled. Without a client object its description is empty.
        out << _ToolsetGroup{client->name, client->client ? client->client->serverUrl() : QString(),
                             client->availableTools()};
    }
    return out;
}

bool McpPlayground::_isToolsetEnabled(const _ToolsetGroup& set) const {
    // One enabled tool is enough: a set with 1 of 5 tools enabled counts as enabled. A set without
    // tools never does.
    auto& enabled = _controller.enabledTools();
    return std::any_of(set.tools.begin(), set.tools.end(),
                       [&](const mcp_core::MCPTool& t) { return enabled.contains(t.name()); });
}

// --- Actions --------------------------------------------------------------------------

void McpPlayground::_resetPlayground() {
    // A new conversation follows its end again, even if the reader had scrolled up in the old one.
    _followEnd = true;
    _controller.clearChat();
    _attachments.clear();
    _inputCtrl->setText(QString());
    scheduleUpdate();
}

void McpPlayground::_showSettingsDialog(int initialTab) {
    if (!_settingsDialogBuilder || !mcp_ui_core::PickerHost::isInstalled()) return;
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("playgroundSettingsDialog"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // The closing callback handed to the host may be called after the holder is gone, and this
    // guard makes it do nothing then. That also covers the early end below, where the holder is
    // deleted without having been presented.
    const QPointer<QWidget> guard(holder);
    // Closing answers the dialog with an empty value, because the settings are not passed back as
    // a result.
    QWidget* content = _settingsDialogBuilder(holder, _controller, initialTab, [guard] {
        if (guard) mcp_ui_core::PickerHost::current().answer(guard, QVariant());
    });
    if (!content) {
        // The host opened a dialog of its own.
        delete holder;
        return;
    }
    layout->addWidget(content);
    mcp_ui_core::HostDialogShape shape;
    shape.maxWidth = 900;
    shape.heightPercent = 85;
    mcp_ui_core::PickerHost::current().present(this, holder, shape);
}

// For a host whose own parts depend on something the page cannot see. Only the top bar and the
// input header come from host builders, so only their signatures are cleared; the rebuild follows
// with the next paced update.
void McpPlayground::refreshHostParts() {
    _topBarSignature.clear();
    _headerSignature.clear();
    scheduleUpdate();
}

void McpPlayground::_showAgentInspectorDialog() {
    // The dialog gets an inspector of its own, separate from the one that layoutBody() makes for
    // the split view.
    mcp_ui_core::showMcpInspectorDialog(
        this, _controller, [](PlaygroundController& controller, std::function<void()> onClose) -> QWidget* {
            return new mcp_ui_core::AgentInspector(controller, std::move(onClose));
        });
}

void McpPlayground::_onMenuSelected(const QString& value) {
    if (value == QLatin1String("inspector")) {
        _showAgentInspectorDialog();
    } else if (value == QLatin1String("memoryArchive")) {
        mcp_ui_core::MemoryArchiveDialog::show(this, _controller);
    } else if (value == QLatin1String("evalBenchmark")) {
        mcp_ui_core::EvalBenchmarkDialog::show(this, _controller);
    } else if (value == QLatin1String("catalog")) {
        mcp_ui_core::RegisteredToolsDialog::show(this, _controller);
    } else if (value == QLatin1String("saveWorkflow")) {
        // A blank prompt is passed as "none" and not as an empty text.
        const QString prompt = _inputCtrl->text().trimmed();
        mcp_ui_core::WorkflowSaveDialog::show(this, _controller,
                                              prompt.isEmpty() ? std::nullopt : std::optional<QString>(prompt));
    } else if (value == QLatin1String("loadWorkflow")) {
        // The page comes in as a parameter, not as a capture. Parameters are copied into the
        // coroutine's frame and live through its waits, while captures belong to the lambda
        // object, which is gone once this statement ends.
        [](QPointer<McpPlayground> self) -> QCoro::Task<void> {
            auto loaded = co_await mcp_ui_core::WorkflowLoadDialog::show(self, self->_controller);
            if (!self || !loaded) co_return;
            // Nothing below is awaited, so the one check after the dialog covers the whole
            // loading.
            PlaygroundController& c = self->_controller;
            const QString prompt = loaded->promptForLoad();
            self->_inputCtrl->setText(prompt);
            self->_inputCtrl->setSelection({static_cast<int>(prompt.size()), static_cast<int>(prompt.size())});
            c.setChatMode(loaded->fields().chatMode);
            QSet<QString> names(loaded->enabledToolNames().begin(), loaded->enabledToolNames().end());
            c.updateEnabledTools(names);
            c.setInputPrompt(prompt);
            const auto& skillId = loaded->fields().activeSkillId;
            const auto& skillName = loaded->fields().activeSkillName;
            if (skillId || skillName) {
                // The first skill that matches by id or by name becomes active. Names are compared
                // without outer spaces and in lower case, so " Review " finds "review". If no
                // skill matches, the active one is left as it was.
                const QString wantedName = skillName.value_or(QString()).trimmed().toLower();
                for (const auto& skill : c.skills()) {
                    if ((skillId && skill.id() == *skillId) ||
                        (skillName && skill.name().trimmed().toLower() == wantedName)) {
                        c.setActiveSkill(skill);
                        break;
                    }
                }
            }
        }(this);
    } else if (value == QLatin1String("skillsManager")) {
        mcp_ui_core::SkillsManagerDialog::show(this, _controller);
    } else if (value == QLatin1String("skillWizard")) {
        [](QPointer<McpPlayground> self) -> QCoro::Task<void> {
            auto skill = co_await mcp_ui_core::SkillWizardDialog::show(self, self->_controller);
            if (!self || !skill) co_return;
            // The skill becomes active only after it was saved. If saving throws, the reason is
            // shown and the earlier active skill stays.
            try {
                co_await self->_controller.saveSkill(*skill);
                if (self) self->_controller.setActiveSkill(*skill);
            } catch (const std::exception& e) {
                if (self) self->flashMessage(mcp_core::errorText(e), 4, "red");
            }
        }(this);
    } else if (value == QLatin1String("clearSetup")) {
        // Works on a copy and hands it over in one call. Only tools of the listed sets are taken
        // out; an enabled name that belongs to none of them, such as one of a server that is no
        // longer connected, stays enabled.
        QSet<QString> enabled = _controller.enabledTools();
        for (const auto& set : _getToolsetGroups())
            for (const auto& tool : set.tools) enabled.remove(tool.name());
        _controller.updateEnabledTools(enabled);
        flashMessage(pgText("pgClearedSetup"), 4, "neutral");
    }
}

// Without an installed host the message is dropped silently, so callers need no check of their
// own.
void McpPlayground::flashMessage(const QString& text, int seconds, const char* tone) {
    if (mcp_ui_core::PickerHost::isInstalled())
        mcp_ui_core::PickerHost::current().showSnack(this, text, toneOf(tone), seconds);
}

// --- Picking and pasting --------------------------------------------------------------

QCoro::Task<void> McpPlayground::_pickAttachments() {
    const QPointer<McpPlayground> self(this);
    if (_pickInProgress || !mcp_ui_core::PickerHost::isInstalled()) co_return;
    try {
        auto picking = mcp_ui_core::PickerHost::current().pickFiles(this, pgText("pgAttachTooltip"), QStringList());
        const auto picked = co_await std::move(picking);
        // A cancelled dialog gives an empty list and ends here, before the flag is raised, so
        // there is nothing to undo.
        if (!self || picked.isEmpty()) co_return;
        // Raised only after the files are chosen: the hourglass stands for reading and shrinking
        // them. The update makes syncInputBar() show it.
        _pickInProgress = true;
        scheduleUpdate();
        for (const auto& file : picked) {
            auto read = co_await mcp_ui_core::readLocalFileCapped(file.path);
            if (!self) co_return;
            if (read.tooLarge) {
                flashMessage(mcp_ui_core::attachmentTooLargeText(file.name), 4, "red");
                continue;
            }
            if (!read.bytes) {
                // One unreadable file is named; the others are still taken.
                mcp_core::logging::FilteredLog{}.warning(QStringLiteral("Cannot read attachment ") + file.path);
                flashMessage(pgText("pgAttachUnreadable").replace(QStringLiteral("{name}"), file.name), 4, "red");
                continue;
            }
            const QString mime = mcp_ui_core::mimeFromExtension(file.name);
            QByteArray bytes = *read.bytes;
            // Images are shrunk before they are stored, other files are kept as read. The waiting
            // is done file by file, so the attachments keep the order in which they were picked.
            if (mime.trimmed().toLower().startsWith(QLatin1String("image/"))) {
                bytes = co_await mcp_ui_core::ImageOptimizer::shrinkToOptimalSize(bytes, 1024);
                if (!self) co_return;
            }
            // Measured after the shrinking, so it is the size of the bytes held here and can be
            // smaller than the file on disk.
            const auto size = static_cast<std::int64_t>(bytes.size());
            _attachments.emplace_back(mcp_core::newUuidV4(), file.name, file.path, bytes, mime, size);
        }
    } catch (const std::exception& e) {
        // An exception ends the loop, but files taken before it stay attached. The code below then
        // lowers the flag for both ways out.
        mcp_core::logging::FilteredLog{}.debug(QStringLiteral("Failed to pick files: ") + mcp_core::errorText(e));
    }
    if (!self) co_return;
    _pickInProgress = false;
    scheduleUpdate();
}

QCoro::Task<void> McpPlayground::_handleClipboardPaste(std::optional<QList<mcp_ui_core::ClipboardPayload>> given) {
    const QPointer<McpPlayground> self(this);
    const mcp_core::DateTime now = mcp_core::Clock::instance().now();
    // Two gates: one paste at a time, and a pause after the last accepted one. Dropped pastes do
    // not move _lastPasteAt, so with pastes at 0, 300 and 450 ms the second is dropped and the
    // third runs, provided the first has finished.
    if (_pasteInProgress) co_return;
    if (_lastPasteAt && now.microsSinceEpoch() - _lastPasteAt->microsSinceEpoch() <
                            std::chrono::duration_cast<std::chrono::microseconds>(kPasteWindow).count())
        co_return;
    _pasteInProgress = true;
    _lastPasteAt = now;
    // A failing read or shrink must not escape the shortcut that started the
    // paste: it is shown, and the next paste may run.
    try {
        QList<mcp_ui_core::ClipboardPayload> items;
        // Payloads that the editor has already read are used as they are; only a paste from the
        // button or the page's shortcut reads the clipboard here.
        if (given) {
            items = *given;
        } else {
            auto read = _clipboardReader();
            items = co_await std::move(read);
        }
        if (!self) co_return;
        if (items.isEmpty()) {
            flashMessage(pgText("pgClipboardEmpty"), 2, "neutral");
            // This early end skips the last line of the function, so the flag has to be lowered
            // here, or no later paste would ever run.
            _pasteInProgress = false;
            co_return;
        }
        int counted = 0;
        QString firstName;
        QStringList refusals;
        for (const auto& item : items) {
            using Type = mcp_ui_core::ClipboardContentType;
            if (item.type == Type::image && item.bytes) {
                QByteArray bytes = co_await mcp_ui_core::ImageOptimizer::shrinkToOptimalSize(*item.bytes, 1024);
                if (!self) co_return;
                _attachments.emplace_back(mcp_core::newUuidV4(), item.name, item.path.value_or(QString()), bytes,
                                          item.mimeType, static_cast<std::int64_t>(bytes.size()));
            } else if (item.type == Type::document) {
                // A document without bytes is still attached, with empty content and whatever path
                // and name it brought.
                const QByteArray bytes = item.bytes.value_or(QByteArray());
                _attachments.emplace_back(mcp_core::newUuidV4(), item.name, item.path.value_or(QString()), bytes,
                                          item.mimeType, static_cast<std::int64_t>(bytes.size()));
            } else if (item.type == Type::refused) {
                refusals << item.text.value_or(item.name);
                continue;
            } else if (item.type == Type::text && item.text) {
                const QString old = _inputCtrl->text();
                // Text joins the prompt instead of replacing it, on a line of its own: "a" in the
                // field and "b" on the clipboard give "a", a line break, "b".
                _inputCtrl->setText(old.isEmpty() ? *item.text : old + '\n' + *item.text);
                _inputCtrl->setSelection({});
                continue;
            } else {
                continue;
            }
            // Only images and documents get this far, since the other branches continue with the
            // next item. The count is therefore the number of new attachments, and a paste of text
            // alone shows no message.
            if (counted++ == 0) firstName = item.name;
        }
        scheduleUpdate();
        if (counted == 1) flashMessage(pgText("pgAttachedOne") + firstName, 2, "neutral");
        else if (counted > 1)
            flashMessage(fill(pgText("pgAttachedMany"), "{count}", QString::number(counted)), 2, "neutral");
        // A refused file outweighs the count: it is what the user has to act on.
        if (!refusals.isEmpty()) flashMessage(refusals.join(QLatin1Char('\n')), 4, "red");
    } catch (const std::exception& e) {
        if (!self) co_return;
        flashMessage(pgText("pgPasteFailed") + mcp_core::errorText(e), 2, "red");
    }
    // Reached after success and after a caught failure alike, so neither of them blocks the next
    // paste.
    if (self) _pasteInProgress = false;
}

void McpPlayground::_onGlobalCtrlV() {
    QWidget* focus = QApplication::focusWidget();
    // Recognises text fields by class name, subclasses included. A read-only one does not count as
    // editable, because nothing could be pasted into it; the paste then goes to the page as an
    // attachment or prompt text.
    const bool editable =
        focus && (focus->inherits("QLineEdit") || focus->inherits("QTextEdit") || focus->inherits("QPlainTextEdit")) &&
        !focus->property("readOnly").toBool();
    if (!editable) _handleClipboardPaste();
}

// --- Sending ------------------------------------------------------------------------------

QCoro::Task<void> McpPlayground::_handleSend() {
    const QPointer<McpPlayground> self(this);
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
    const QString prompt = _inputCtrl->text().trimmed();
    // Attachments or pending parts are enough to send without any text; only when all three are
    // empty does nothing happen.
    if (prompt.isEmpty() && _attachments.empty() && _controller.pendingParts().empty()) co_return;
    if (_modelPreparer) {
        // The callers start this without awaiting it: a failure is shown here or nowhere.
        bool ready = false;
        QString failure;
        try {
            // Preparing the model may take a while or fail. Prompt and attachments are still in
            // place at this point, so after a failure or a refusal the user finds them untouched
            // and can send again.
            auto preparing = _modelPreparer(this);
            ready = co_await std::move(preparing);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (!self) co_return;
        if (!failure.isEmpty()) {
            mcp_core::logging::FilteredLog{}.warning(QStringLiteral("Send failed: ") + failure);
            if (mcp_ui_core::PickerHost::isInstalled())
                mcp_ui_core::PickerHost::current().showSnack(this, pgText("pgSendFailed") + failure,
                                                             mcp_ui_core::SnackTone::error, 6);
            co_return;
        }
        // Not ready but without an exception ends quietly; only a thrown failure is reported here.
        if (!ready) co_return;
    }
    // The copy keeps the attachments for the message, because the page's own list is emptied
    // before sendMessage() is called.
    std::vector<mcp_core::MessageAttachment> copy = _attachments;
    // What the reader sends, and the answer to it, come into sight.
    _followEnd = true;
    _inputCtrl->setText(QString());
    _attachments.clear();
    scheduleUpdate();
    _controller.sendMessage(prompt, std::move(copy));
}

// --- Layout and scrolling ------------------------------------------------------------------

void McpPlayground::setSplitRatio(double ratio) {
    _splitRatio = clampRatio(ratio);
    // Laid out at once and not through the pacer, so the divider stays under the pointer while it
    // is dragged.
    layoutBody();
}

void McpPlayground::dragDivider(int dx) {
    const int w = _body->width();
    if (w <= 0) return;
    // Starts from the width actually shown and not from the bare ratio, since the minimum widths
    // may have moved the divider. A chat of 600 in a body of 1000 moved by 50 gives the ratio
    // 0.65.
    const int chat = chatWidthFor(_splitRatio, w);
    setSplitRatio(static_cast<double>(chat + dx) / w);
}

// Places the children of the body by hand. It runs at each update, each resize of the body and
// each move of the divider, so it has to be right for any state it finds.
void McpPlayground::layoutBody() {
    const int w = _body->width();
    const int h = _body->height();
    const bool split = isWide() && _controller.isInspectorVisible();
    if (split) {
        // The inspector exists only while it is shown beside the chat: it is made at the first
        // split layout and given up when the split ends.
        if (!_inspector) {
            const QPointer<McpPlayground> self(this);
            _inspector = new mcp_ui_core::AgentInspector(
                _controller,
                [self] {
                    if (self) self->_controller.setIsInspectorVisible(false);
                },
                _body);
            _inspector->setObjectName(QStringLiteral("playgroundInspector"));
        }
        const int chat = chatWidthFor(_splitRatio, w);
        _conversation->setGeometry(0, 0, chat, h);
        _divider->setGeometry(chat, 0, kDividerWidth, h);
        // The inspector takes what the chat and the divider leave, never less than 0, so rounding
        // cannot give it a negative width.
        _inspector->setGeometry(chat + kDividerWidth, 0, std::max(0, w - chat - kDividerWidth), h);
        _divider->show();
        _inspector->show();
    } else {
        if (_inspector) {
            _inspector->hide();
            _inspector->deleteLater();
            _inspector = nullptr;
        }
        _divider->hide();
        _conversation->setGeometry(0, 0, w, h);
    }
    const bool tab = !_controller.isInspectorVisible();
    _inspectorTab->setVisible(tab);
    // The tab's size follows its translated text, so it is measured before it is moved to the
    // right edge. It overlaps the conversation and has to be raised to stay visible.
    if (tab) {
        _inspectorTab->adjustSize();
        _inspectorTab->move(w - _inspectorTab->width(), 14);
        _inspectorTab->raise();
    }
}

void McpPlayground::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The page changes only where the width crosses one of its breakpoints.
    const int widthClass = isWide() ? 2 : isNarrow() ? 0 : 1;
    if (widthClass != _widthClass) {
        _widthClass = widthClass;
        scheduleUpdate();
    }
}

bool McpPlayground::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _body && event->type() == QEvent::Resize) {
        layoutBody();
    } else if (watched == _divider &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                event->type() == QEvent::MouseButtonRelease)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // Taken in global coordinates, because the divider moves along with the pointer and a
            // position relative to it would hardly change.
            _dragStartX = static_cast<int>(mouse->globalPosition().x());
            _dragStartChat = chatWidthFor(_splitRatio, _body->width());
            return true;
        }
        // Without a left press before it there is no start, and the move is passed on. Each move
        // is reckoned from the start of the drag, not from the move before it, so rounding does
        // not add up: a chat of 600 in 1000 with the pointer 30 further right gives 0.63.
        if (event->type() == QEvent::MouseMove && _dragStartX) {
            const int dx = static_cast<int>(mouse->globalPosition().x()) - *_dragStartX;
            if (_body->width() > 0) setSplitRatio(static_cast<double>(_dragStartChat + dx) / _body->width());
            return true;
        }
        // The release ends the drag; the ratio was already set by the last move.
        if (event->type() == QEvent::MouseButtonRelease) {
            _dragStartX.reset();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool McpPlayground::isScrolling() const {
    // The delay before a scroll counts as scrolling too, so false means that no automatic scroll
    // is under way or waiting.
    return _scrollTimer.isActive() || (_scrollAnimation && _scrollAnimation->state() == QAbstractAnimation::Running);
}

// The way the page itself moves the list. setValue() emits valueChanged before it returns, and the
// raised flag keeps that from being read as the reader's move. The former value is restored, not
// simply false, so that a call nested in another does not lower the flag too early.
void McpPlayground::setListPosition(int value) {
    const bool moving = std::exchange(_movingList, true);
    _list->verticalScrollBar()->setValue(value);
    _movingList = moving;
}

void McpPlayground::_scrollToBottom() {
    // Nothing to scroll while the spinner or the welcome page is shown.
    if (!_list->isVisible() || _main->currentWidget() != _list) return;
    QScrollBar* bar = _list->verticalScrollBar();
    // The end is already held where it is: an eased scroll would only pull it back a few pixels each frame.
    // So is the end of a reply that streams in below a reader at the end:
    // an eased scroll started there would follow the next chunks by easing
    // towards them, drawing the list on every step instead of once a chunk.
    if (_pinToEnd || (_controller.isGenerating() && bar->value() == bar->maximum())) {
        if (_scrollAnimation) _scrollAnimation->stop();
        setListPosition(bar->maximum());
        return;
    }
    // Made at the first use and kept, so the two connections below are set up only once.
    if (!_scrollAnimation) {
        _scrollAnimation = new QVariantAnimation(this);
        _scrollAnimation->setDuration(kScrollMs);
        _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_scrollAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setListPosition(v.toInt()); });
        // Whatever was laid out during the animation, it ends at the end.
        connect(_scrollAnimation, &QVariantAnimation::finished, this, [this] {
            // A reader who has left the end during the animation is not pulled back to it.
            if (_followEnd) setListPosition(_list->verticalScrollBar()->maximum());
        });
    }
    // A scroll already running is started anew from where the list is now, so it goes on without a
    // jump. The end set here is not final: while the animation runs, the rangeChanged handler
    // moves it along with the growing list.
    _scrollAnimation->stop();
    _scrollAnimation->setStartValue(bar->value());
    _scrollAnimation->setEndValue(bar->maximum());
    _scrollAnimation->start();
}

} // namespace mcp_ui
