/*
 * Runs the prompt of the agent on screen as a real conversation and shows its messages as they
 * arrive. run builds the task and its overrides from the editor state, checks that a model is
 * named and opens the dialog, whose first show event starts startTest. That coroutine sets the
 * task in the shared ActiveTaskNotifier, subscribes to the chat service's streams and sends the
 * prompt; the message stream drives showMessages, while errors and the normal end both go through
 * finish. Closing first drops the subscriptions, then stops the chat and clears the shared task.
 */
#include "norbrel/screens/workflow_edit/prompt_test_dialog.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/l10n/l.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/screens/workflow_edit/html_preview_server.h"
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/conversation/failed_turn_output.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::WorkflowTask;

namespace {

DialogOptions testFrame() {
    DialogOptions o;
    o.barrierDismissible = false;
    o.maxWidth = 680;
    o.heightPercent = 82;
    o.fillBelowWidth = 600;
    return o;
}

// Text that is present but empty counts as not set, so the override stays absent instead of
// replacing a value with an empty string.
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

// Reads a whole number from free-form JSON. A fraction is cut toward zero, so 4096.7 gives 4096
// and -2.5 gives -2; a missing key, a string such as "4096" or parameters that are not an object
// give nullopt.
std::optional<std::int64_t> integerParam(const mcp_core::Json& extra, const char* key) {
    if (!extra.is_object() || !extra.contains(key)) return std::nullopt;
    const mcp_core::Json& v = extra[key];
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(std::trunc(v.get<double>()));
    return std::nullopt;
}

struct RoleLook {
    Glyph glyph;
    quint32 color;
    const char* label;
};

RoleLook lookOf(ChatRole role) {
    switch (role) {
    case ChatRole::user: return {Glyph::chat, 0xFF1E88E5u, "USER"};
    case ChatRole::assistant: return {Glyph::robot, 0xFF43A047u, "ASSISTANT"};
    case ChatRole::system: return {Glyph::lock, 0xFF8E24AAu, "SYSTEM"};
    case ChatRole::tool: return {Glyph::wrench, 0xFFFB8C00u, "TOOL"};
    }
    // Reached only by a value outside the four enumerators; a new role without a case of its own
    // would show with this grey look.
    return {Glyph::chat, 0xFF757575u, "?"};
}

} // namespace

// An agent with its own model record is judged by that record alone: if its provider is empty or
// none, the test is refused even when llm1 is complete. llm1 counts only for an agent without a
// record. Server mode skips the check.
bool promptTestModelValid(const Agent& agent, const LlmSet& llm1, bool serverMode) {
    if (serverMode) return true;
    QString provider;
    QString model;
    if (agent.llmConfig()) {
        provider = agent.llmConfig()->provider();
        model = agent.llmConfig()->model();
    } else {
        provider = configKey(llm1.provider);
        model = llm1.model;
    }
    return !provider.isEmpty() && provider != QLatin1String("none") && !model.isEmpty();
}

PromptTest buildPromptTest(TaskEditState& state, std::optional<QString> skillText) {
    // Must come before the agent is copied on the next line, because the test works on that copy
    // and would miss whatever writeBack stores in the state afterwards.
    state.writeBack();
    const Agent agent = state.agents()[static_cast<std::size_t>(state.currentIndex())];
    WorkflowTask::Options o;
    o.systemPrompt = agent.systemPrompt();
    o.llmConfig = agent.llmConfig();
    o.chatMode = agent.options().chatMode;
    o.stopAfterToolCall = agent.options().stopAfterToolCall;
    o.mcpTools = agent.mcpTools();
    o.internalMcps = agent.internalMcps();
    // The task holds only the agent under test, so the other agents of the edited task take no
    // part in the run. run relies on this single entry when it takes the front agent.
    o.agents = {agent};
    // A name of blanks only is trimmed to nothing and becomes "Untitled". A task that is still new
    // gets a fresh id for the test, while an existing one runs under its own id.
    const QString name = state.name.trimmed();
    WorkflowTask task(state.isNew() ? mcp_core::newUuidV4() : state.taskId(),
                      name.isEmpty() ? QStringLiteral("Untitled") : name, agent.prompt(),
                      norbrel_api::ExecutionPlan(state.cron.trimmed()), std::move(o));

    // Only values the agent really sets are copied; the rest stay unset, so an empty provider or
    // model in the record does not count as an override.
    TaskLlmOverrides overrides;
    if (const auto& llm = agent.llmConfig()) {
        if (!llm->provider().isEmpty()) overrides.provider = llm->provider();
        if (!llm->model().isEmpty()) overrides.model = llm->model();
        overrides.apiKey = nonEmpty(llm->apiKey());
        overrides.baseUrl = nonEmpty(llm->baseUrl());
        overrides.maxTokens = llm->maxTokens();
        overrides.maxToolOutputSize = integerParam(llm->extraParams(), "max_tool_output_size");
        overrides.tokenWarningThreshold = integerParam(llm->extraParams(), "token_warning_threshold");
        const mcp_core::Json& extra = llm->extraParams();
        // Accepted only as a JSON boolean: true or false sets the override, while 1 or the string
        // "true" leaves it unset.
        if (extra.is_object() && extra.contains("is_multi_modal") && extra["is_multi_modal"].is_boolean())
            overrides.isMultiModal = extra["is_multi_modal"].get<bool>();
    }
    // A prompt of blanks only leaves the override unset. The override carries the trimmed text,
    // whereas the task options above keep the prompt as it was written.
    if (agent.systemPrompt() && !agent.systemPrompt()->trimmed().isEmpty())
        overrides.systemPrompt = agent.systemPrompt()->trimmed();
    overrides.skillDefId = agent.skillDefId();
    overrides.wizardSkillText = std::move(skillText);
    return {std::move(task), std::move(overrides)};
}

// Only builds the controls; nothing is sent until the dialog is shown. The waiting pane and the
// message list share the middle of the dialog, and the list stays hidden until showMessages swaps
// the two.
PromptTestDialog::PromptTestDialog(PromptTest test, ActiveTaskNotifier& context, QWidget* parent)
    : AdaptiveDialogFrame(testFrame(), parent), _test(std::move(test)), _context(context) {
    setObjectName(QStringLiteral("promptTestDialog"));
    const L& l = L::of(this);
    auto* head = new QHBoxLayout;
    auto* play = new QLabel(this);
    play->setPixmap(glyphIcon(Glyph::play, palette().color(QPalette::Highlight), 20).pixmap(20, 20));
    head->addWidget(play);
    auto* title = new QLabel(l.ptTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    _spinner = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, since the length of
    // the run is not known.
    _spinner->setRange(0, 0);
    _spinner->setTextVisible(false);
    _spinner->setFixedSize(24, 6);
    _spinner->hide();
    head->addWidget(_spinner);
    _doneMark = new QLabel(this);
    _doneMark->setObjectName(QStringLiteral("doneMark"));
    _doneMark->hide();
    head->addWidget(_doneMark);
    body()->addLayout(head);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("testStatus"));
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body()->addWidget(_status);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _list = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(8);
    // The stretch stays the last item and keeps few tiles at the top. Since tiles are inserted
    // before it, the layout index of a tile equals the index of its message.
    _listLayout->addStretch(1);
    _scroll->setWidget(_list);
    body()->addWidget(_scroll, 1);
    _waiting = new QWidget(this);
    auto* waiting = new QVBoxLayout(_waiting);
    waiting->addStretch(1);
    auto* bar = new QProgressBar(_waiting);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    waiting->addWidget(bar, 0, Qt::AlignHCenter);
    waiting->addWidget(new QLabel(l.ptInitializing(), _waiting), 0, Qt::AlignHCenter);
    waiting->addStretch(1);
    body()->addWidget(_waiting, 1);
    _scroll->hide();

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _close = makeButton(l.close(), this, QStringLiteral("text"));
    _close->setObjectName(QStringLiteral("testClose"));
    row->addWidget(_close);
    body()->addLayout(row);
    setCancelButton(_close);
    connect(_close, &QPushButton::clicked, this, [this] { closeTest(); });
    // Comes after the controls are made, because setStatus writes to the status label and the
    // spinner.
    setStatus(QStringLiteral("Initializing test session..."));
}

PromptTestDialog::~PromptTestDialog() { unsubscribe(); }

// Runs from closeTest and again from the destructor. The ids are set to 0 after cancelling, and 0
// stands for no subscription, so the second call cancels nothing.
void PromptTestDialog::unsubscribe() {
    if (!_chat) return;
    if (_messageSubscription) _chat->messagesStream().cancel(_messageSubscription);
    if (_errorSubscription) _chat->errorNotificationStream().cancel(_errorSubscription);
    _messageSubscription = _errorSubscription = 0;
}

QString PromptTestDialog::status() const { return _status->text(); }

QList<QWidget*> PromptTestDialog::tiles() const {
    QList<QWidget*> out;
    // The trailing stretch is a layout item without a widget and is skipped, so the result holds
    // the tiles alone, in message order.
    for (int i = 0; i < _listLayout->count(); ++i)
        if (QWidget* w = _listLayout->itemAt(i)->widget()) out << w;
    return out;
}

// Draws the state from _running, _finished and _error besides showing the text, so callers set
// those fields first. With _error set the text turns red; the done mark appears only once
// _finished is true.
void PromptTestDialog::setStatus(const QString& text) {
    log.info(QStringLiteral("[PromptTest] ") + text);
    _status->setText(text);
    const bool failed = _error.has_value();
    _status->setStyleSheet(QStringLiteral("QLabel { font-style: italic; padding: 6px; background: %1; color: %2; }")
                               .arg(palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("#212121")
                                                                                        : QStringLiteral("#F5F5F5"),
                                    failed ? QStringLiteral("#E53935") : QStringLiteral("palette(mid)")));
    _spinner->setVisible(_running);
    if (_finished) {
        // A failure shows red; a finished run green.
        _doneMark->setPixmap(
            glyphIcon(failed ? Glyph::errorCircle : Glyph::checkCircle, QColor(failed ? 0xFFE53935 : 0xFF43A047), 18)
                .pixmap(18, 18));
        _doneMark->setProperty("failed", failed);
        _doneMark->show();
    }
    Q_EMIT statusChanged(text);
}

void PromptTestDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    // A dialog that is hidden and shown again gets another show event; the flag keeps that from
    // sending the prompt a second time.
    if (_started) return;
    _started = true;
    // The zero timer lets the show event finish before the test begins. With the dialog as its
    // context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { startTest(); });
}

QCoro::Task<void> PromptTestDialog::startTest() {
    // The dialog can be destroyed while the coroutine is suspended. After each await this pointer
    // is checked before a member is touched; a new await needs the same check.
    QPointer<PromptTestDialog> self(this);
    _running = true;
    setStatus(QStringLiteral("Configuring test runner and tools..."));
    QString failure;
    try {
        _context.clearTask();
        auto setting = _context.setTask(_test.task, _test.overrides);
        co_await std::move(setting);
        if (!self) co_return;
        const std::optional<ActiveTaskState>& state = _context.state();
        // The checks below throw so that each reason reaches the one catch block, which keeps its
        // text for the status line.
        if (!state) throw std::runtime_error("Could not initialize active task state.");
        if (state->error) throw std::runtime_error(state->error->toStdString());
        if (!state->llmService || !state->llmService->isConfigured())
            throw std::runtime_error("No LLM configured. Please check your settings or overrides.");
        if (!state->chatService) throw std::runtime_error("ChatService is not initialized.");
        _chat = state->chatService;
        // Both listeners are in place before the prompt is sent, so messages and errors raised
        // during the send are seen. Each message event carries the list as a whole, which replaces
        // the previous copy.
        _messageSubscription = _chat->messagesStream().listen([self](const ChatService::MessageListPtr& list) {
            if (!self || !list) return;
            self->_messages = *list;
            self->showMessages();
        });
        _errorSubscription = _chat->errorNotificationStream().listen([self](const QString& text) {
            if (self) self->finish(QStringLiteral("Error during prompt execution: "), text);
        });
        setStatus(QStringLiteral("Running prompt steps..."));
        ChatMessage message(mcp_core::newUuidV4(), _test.task.prompt(), ChatRole::user,
                            mcp_core::Clock::instance().now());
        // The local pointer keeps the service alive through the await and for lastTurnError after
        // it, even if the dialog that holds _chat is gone by then.
        std::shared_ptr<ChatService> chat = _chat;
        auto sending = chat->sendChatMessage(std::move(message));
        co_await std::move(sending);
        if (!self) co_return;
        // The conversation turns a failed model turn into a message of its
        // own and completes the send; the failure is still the test's end.
        const ChatTurnError& turn = chat->lastTurnError();
        // If the error stream has already ended the test, this finish changes nothing and the
        // first error stays on screen.
        if (turn.failed) {
            finish(QStringLiteral("Error during prompt execution: "), turnErrorWords(turn.text));
            co_return;
        }
    } catch (const std::exception& e) {
        // Only noted here, because the exception can arrive after the dialog is gone; the self
        // check below comes before finish. An empty message gets a placeholder, as an empty
        // failure would be taken for success.
        failure = mcp_core::messageOf(e);
        if (failure.isEmpty()) failure = QStringLiteral("unknown error");
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        finish(QStringLiteral("Initialization failed: "), failure);
        co_return;
    }
    finish(QString(), std::nullopt);
}

void PromptTestDialog::finish(const QString& prefix, const std::optional<QString>& error) {
    // The first end is the test's end: an error event stays what the test ended with.
    if (_finished) return;
    // The three fields are set before setStatus, which reads them for colour, spinner and mark. An
    // error of nullopt means success, and the prefix is then unused.
    _finished = true;
    _running = false;
    _error = error;
    setStatus(error ? prefix + *error : QStringLiteral("Prompt sequence completed successfully."));
}

void PromptTestDialog::showMessages() {
    // Only a tile whose message changed is built again (a streamed answer's
    // own tile, chunk by chunk). A control the reader focused stays focused:
    // in a kept tile it is untouched, in a rebuilt one the focus moves to the
    // same control of its new tile before the old one goes. A focused widget
    // that is deleted leaves the window without a focus, and the next Tab
    // would go round the page behind the dialog.
    QList<QWidget*> shown = tiles();
    // Compares id, role and content, the parts this test counts as a change. A streamed answer
    // keeps its id while its content grows, so only the content tells that its tile is stale.
    const auto sameMessage = [](const ChatMessage& a, const ChatMessage& b) {
        return a.id() == b.id() && a.role() == b.role() && a.content() == b.content();
    };
    // When the new tile lacks the focused control, the focus goes to the Close button, for example
    // from the HTML chip of a message that no longer counts as HTML. The tile is hidden at once
    // but deleted later, so an event still being handled inside it can finish.
    const auto retire = [this](QWidget* tile, QWidget* successor) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && tile->isAncestorOf(focus)) {
            QWidget* same = successor && !focus->objectName().isEmpty()
                                ? successor->findChild<QWidget*>(focus->objectName())
                                : nullptr;
            QWidget* next = same ? same : _close;
            next->setFocus(Qt::OtherFocusReason);
        }
        tile->hide();
        tile->deleteLater();
    };
    // With tiles A and B shown and messages A, B2 and C, index 0 is kept. At index 1 the tile of
    // B2 is inserted before B, and B is then taken out; at index 2 there is no old tile, so C is
    // added before the stretch.
    for (std::size_t i = 0; i < _messages.size(); ++i) {
        const int at = static_cast<int>(i);
        if (at < shown.size() && i < _shownMessages.size() && sameMessage(_shownMessages[i], _messages[i])) continue;
        QWidget* tile = buildTile(_messages[i]);
        _listLayout->insertWidget(at, tile);
        if (at < shown.size()) {
            QWidget* old = shown[at];
            _listLayout->removeWidget(old);
            retire(old, tile);
            shown[at] = tile;
        } else {
            shown.insert(at, tile);
        }
    }
    // A shorter list leaves tiles over at the end. They are removed by widget and not by layout
    // index, so the indexes of shown stay valid during the loop.
    for (int i = static_cast<int>(_messages.size()); i < shown.size(); ++i) {
        _listLayout->removeWidget(shown[i]);
        retire(shown[i], nullptr);
    }
    // Must mirror the tiles one for one, since the next call compares against it by index to
    // decide which tiles to keep.
    _shownMessages = _messages;
    _waiting->hide();
    _scroll->show();
    // Deferred to the event loop because the scroll bar's maximum still belongs to the old layout
    // here; scrolling at once could stop above the newest message.
    QTimer::singleShot(0, this,
                       [this] { _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum()); });
}

// The tile is a child of _list but not yet in its layout; showMessages inserts it. The object
// names of its controls matter, as the focus is carried from an old tile to its successor by them.
QWidget* PromptTestDialog::buildTile(const ChatMessage& message) {
    const L& l = L::of(this);
    const RoleLook look = lookOf(message.role());
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    auto* tile = new QFrame(_list);
    tile->setObjectName(QStringLiteral("messageTile"));
    tile->setStyleSheet(dark ? QStringLiteral("QFrame#messageTile { background: rgba(255,255,255,8); border: 1px solid "
                                              "rgba(255,255,255,15); border-radius: 8px; }")
                             : QStringLiteral("QFrame#messageTile { background: rgba(0,0,0,5); border: 1px solid "
                                              "rgba(0,0,0,13); border-radius: 8px; }"));
    auto* column = new QVBoxLayout(tile);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(tile);
    icon->setPixmap(glyphIcon(look.glyph, QColor(look.color), 14).pixmap(14, 14));
    head->addWidget(icon);
    auto* role = new QLabel(QString::fromLatin1(look.label), tile);
    QFont f = role->font();
    f.setPointSize(10);
    f.setBold(true);
    role->setFont(f);
    role->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QColor(look.color).name()));
    head->addWidget(role, 1);
    // The buttons below capture this copy, so they act on the text the tile shows even after
    // _messages has been replaced.
    const QString content = message.content();
    if (system_prompt::isHtmlContent(content)) {
        auto* html = new QToolButton(tile);
        html->setObjectName(QStringLiteral("htmlChip"));
        html->setText(QStringLiteral("HTML"));
        html->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        html->setIcon(glyphIcon(Glyph::openInNew, QColor(0xFFFB8C00), 14));
        html->setToolTip(l.ptOpenHtml());
        html->setAccessibleName(l.ptOpenHtml());
        html->setStyleSheet(
            QStringLiteral("QToolButton { color: #FB8C00; border: 1px solid #FB8C00; border-radius: 8px; "
                           "padding: 1px 6px; }"));
        connect(html, &QToolButton::clicked, this, [this, content] { openHtmlInExternalBrowser(this, content); });
        head->addWidget(html);
    }
    auto* copy = new QToolButton(tile);
    copy->setObjectName(QStringLiteral("copyMessage"));
    copy->setAutoRaise(true);
    copy->setIcon(glyphIcon(Glyph::copy, QColor(0xFF757575), 14));
    copy->setToolTip(l.ptCopy());
    copy->setAccessibleName(l.ptCopy());
    connect(copy, &QToolButton::clicked, this, [this, content] {
        Clipboard::setText(content);
        SnackBar::show(this, L::of(this).ptCopied(), SnackKind::neutral, SnackDuration::oneSecond);
    });
    head->addWidget(copy);
    column->addLayout(head);
    auto* text = new QLabel(content, tile);
    text->setObjectName(QStringLiteral("messageText"));
    // Plain text keeps QLabel from detecting and rendering markup, so an HTML answer appears as
    // its source; the HTML button opens it rendered.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont body = message.role() == ChatRole::tool ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : text->font();
    body.setPointSize(13);
    text->setFont(body);
    column->addWidget(text);
    return tile;
}

// The subscriptions go first, so that nothing the stop emits reaches a closing dialog. _chat is
// still null when the dialog is closed before the session is set up, and then there is nothing to
// stop.
void PromptTestDialog::closeTest() {
    unsubscribe();
    if (_chat) _chat->stopProcessing();
    _context.clearTask();
    done();
}

QCoro::Task<void> PromptTestDialog::run(QWidget* editor, TaskEditState& state, bool serverMode,
                                        std::optional<QString> skillText) {
    PromptTest test = buildPromptTest(state, std::move(skillText));
    // This reference points into test, so it must not be used after test is moved into the dialog
    // below. The state, too, is read only before the coroutine first suspends.
    const Agent& agent = test.task.agents().front();
    if (!promptTestModelValid(agent, state.environment().llm1, serverMode)) {
        // This text reads the same in every language.
        SnackBar::show(editor,
                       QStringLiteral("Kein gültiges Modell konfiguriert. Bitte wählen Sie ein LLM-Modell in den "
                                      "Einstellungen."),
                       SnackKind::error, SnackDuration::fourSeconds);
        co_return;
    }
    auto* dialog = new PromptTestDialog(std::move(test), ActiveTaskNotifier::instance());
    auto waiting = exec(editor, dialog);
    co_await std::move(waiting);
}

} // namespace norbrel
