/*
 * Two dialogs around prompt text: one turns a short topic into a prompt through a model call, the
 * other lets both parts of a system prompt be edited and returns them together. In the wizard,
 * Enter or the generate button leads through generate() into the AsyncAction, which starts run();
 * its answer lands in the result field, and the apply handler passes that field's text to the
 * opener's callback. The action's cancel token is shared state: closing, applying and destroying
 * the dialog cancel it, and run() tests it after its awaits before touching a widget. The preview
 * has no model call; ask() unpacks the two texts in the order the apply handler packs them.
 */
#include "norbrel/screens/workflow_edit/prompt_wizard_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflow_edit/prompt_generation.h"
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include <climits>

namespace norbrel {

namespace {

// No fillBelowWidth is set here, so the wizard keeps the default of DialogOptions, unlike the
// preview below.
DialogOptions wizardFrame() {
    DialogOptions o;
    o.barrierDismissible = true;
    o.maxWidth = 720;
    o.heightPercent = 80;
    o.insets = QMargins(8, 32, 8, 32);
    return o;
}

DialogOptions previewFrame() {
    DialogOptions o;
    o.barrierDismissible = true;
    o.maxWidth = 720;
    o.heightPercent = 80;
    // The same 600 stands in setMaximized(), which restores it, and in resizeEvent(), which shows
    // the toggle from that width on. The three have to change together.
    o.fillBelowWidth = 600;
    o.insets = QMargins(40, 24, 40, 24);
    o.radius = 28;
    return o;
}

// The family is the system's own fixed-width font; only the size is set, in points, so it scales
// with the screen's DPI.
QFont monospace12() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(12);
    return f;
}

} // namespace

// The options are moved into the member first, so the body reads _options; the parameter is
// already emptied by then.
PromptWizardDialog::PromptWizardDialog(PromptWizardOptions options, QWidget* parent)
    : AdaptiveDialogFrame(wizardFrame(), parent), _options(std::move(options)) {
    setObjectName(QStringLiteral("promptWizardDialog"));
    // Copied into a local because the relabelling lambda captures it by value and can run long
    // after the constructor has returned.
    const bool system = _options.systemPrompt;

    auto* head = new QHBoxLayout;
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("wizardClose"));
    close->setAutoRaise(true);
    // The topic field takes the focus when the dialog opens; Esc closes it too.
    close->setFocusPolicy(Qt::ClickFocus);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    head->addWidget(close);
    auto* star = new QLabel(this);
    star->setPixmap(glyphIcon(Glyph::sparkle, QColor(0xFFFFA000), 20).pixmap(20, 20));
    head->addWidget(star);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    head->addWidget(title, 1);
    body()->addLayout(head);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    body()->addWidget(divider);

    auto* explanation = new QLabel(this);
    explanation->setWordWrap(true);
    body()->addWidget(explanation);

    auto* topicRow = new QHBoxLayout;
    _topic = new QLineEdit(this);
    _topic->setObjectName(QStringLiteral("wizardTopic"));
    topicRow->addWidget(_topic, 1);
    _generate = new QToolButton(this);
    _generate->setObjectName(QStringLiteral("wizardGenerate"));
    _generate->setFocusPolicy(Qt::StrongFocus);
    _generate->setIcon(glyphIcon(Glyph::sparkle, QColor(0xFF0277BD), 20));
    _generate->setFixedSize(36, 36);
    topicRow->addWidget(_generate);
    // Built without a text, which the relabelling lambda supplies. It stays hidden here and is
    // handed to the action below as its cancel button.
    _stop = makeButton(QString(), this, QStringLiteral("text"));
    _stop->setObjectName(QStringLiteral("wizardStop"));
    _stop->hide();
    topicRow->addWidget(_stop);
    body()->addLayout(topicRow);

    auto* resultLabel = new QLabel(this);
    body()->addWidget(resultLabel);
    // Starting from the opener's current text means Apply can be used without any generation, as
    // long as that text is not blank.
    _result = new QPlainTextEdit(_options.currentText, this);
    _result->setObjectName(QStringLiteral("wizardResult"));
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the field.
    _result->setTabChangesFocus(true);
    body()->addWidget(_result, 1);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("wizardError"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _error->hide();
    body()->addWidget(_error);

    // The row is made with empty captions; the lambda below fills them in, so the wording lives in
    // one place.
    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), QStringLiteral("wizardApply"));
    _close = answers.cancel;
    _apply = answers.action;
    // The captions, tooltips and accessible names of the wizard are set here and nowhere else in
    // the constructor, so a new widget with a text needs its line in this lambda. The locals are
    // captured by value: they are pointers to children of the dialog, which live as long as it
    // does.
    relabelOnLanguageChange(this, [this, system, close, title, explanation, resultLabel] {
        const L& l = L::of(this);
        close->setToolTip(l.close());
        close->setAccessibleName(l.close());
        title->setText(system ? l.spWizardSystemTitle() : l.spWizardTaskTitle());
        explanation->setText(system ? l.spWizardSystemExplanation() : l.spWizardTaskExplanation());
        _topic->setPlaceholderText(l.spTopic());
        _topic->setAccessibleName(l.spTopic());
        _generate->setToolTip(l.spGenerate());
        _generate->setAccessibleName(l.spGenerate());
        _stop->setText(l.cancel());
        resultLabel->setText(system ? l.editSystemPrompt() : l.spTaskPrompt());
        // Copied from the label, so it has to come after the label's own text is set or it would
        // keep the wording of the previous language.
        _result->setAccessibleName(resultLabel->text());
        _close->setText(l.cancel());
        _apply->setText(l.spApply());
    });
    _apply->setIcon(glyphIcon(Glyph::check, QColor(Qt::white), 16));
    // Enter in the topic field generates; it must not apply at the same time.
    setDefaultButton(nullptr);

    // The action is a child of the dialog, and isBusy() and generate() rely on it to tell whether
    // a call is under way.
    _action = new mcp_ui_core::AsyncAction(this);
    _action->disableWhileBusy(_generate);
    _action->setCancelButton(_stop);
    connect(_action, &mcp_ui_core::AsyncAction::busyChanged, this, [this](bool busy) {
        _generate->setIcon(busy ? glyphIcon(Glyph::hourglass, QColor(0xFF9E9E9E), 20)
                                : glyphIcon(Glyph::sparkle, QColor(0xFF0277BD), 20));
    });

    // Blank text cannot be applied: "  " trims to nothing and disables the button. The direct call
    // covers the text the field was built with, for which no signal arrives; afterwards
    // textChanged covers typing as well as the text that run() puts in.
    const auto followResult = [this] { _apply->setEnabled(!_result->toPlainText().trimmed().isEmpty()); };
    followResult();
    connect(_result, &QPlainTextEdit::textChanged, this, followResult);
    // The result of generate() is ignored on purpose in both handlers: with a blank topic or a
    // running call it returns false and nothing happens.
    connect(_topic, &QLineEdit::returnPressed, this, [this] { generate(); });
    connect(_generate, &QToolButton::clicked, this, [this] { generate(); });
    // The call is cancelled while the dialog is still whole; done() comes last because the frame
    // deletes itself once closed.
    connect(close, &QToolButton::clicked, this, [this] {
        _action->cancel();
        done();
    });
    connect(_close, &QPushButton::clicked, this, [this] {
        _action->cancel();
        done();
    });
    connect(_apply, &QPushButton::clicked, this, [this] {
        // Trimming serves the test only. The text is handed over as it stands, so " Be brief. "
        // reaches the callback with its spaces.
        if (_result->toPlainText().trimmed().isEmpty()) return;
        // Cancelled before the callback runs, so an answer still on its way cannot replace the
        // text being applied: run() sees the token and leaves the field alone.
        _action->cancel();
        const QString text = _result->toPlainText();
        // The callback is optional; without one the dialog just closes with a positive answer.
        if (_options.apply) _options.apply(text);
        done(true);
    });
    setFocusProxy(_topic);
}

// Covers the ways of closing that do not pass through the buttons' handlers. The action is a child
// object, deleted only by the base class destructor after this body, so the pointer is still good
// here.
PromptWizardDialog::~PromptWizardDialog() {
    if (_action) _action->cancel();
}

// The dialog's answer is dropped, since the text has already gone out through the apply callback
// by the time this resumes.
QCoro::Task<void> PromptWizardDialog::show(QWidget* context, PromptWizardOptions options) {
    auto* dialog = new PromptWizardDialog(std::move(options));
    auto waiting = exec(context, dialog);
    co_await std::move(waiting);
}

bool PromptWizardDialog::isBusy() const { return _action->isBusy(); }

bool PromptWizardDialog::generate() {
    const QString topic = _topic->text().trimmed();
    // Both refusals come before the error is hidden, so a start that does nothing leaves the last
    // failure readable. A topic of "   " trims to an empty string and is refused.
    if (topic.isEmpty() || _action->isBusy()) return false;
    _error->hide();
    // The topic is captured as a copy, so editing the field during the call does not change what
    // is asked. The action supplies the token that its cancel() trips.
    return _action->run([this, topic](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        auto running = run(topic, std::move(cancel));
        co_await std::move(running);
    });
}

QCoro::Task<void> PromptWizardDialog::run(QString topic, mcp_core::CancelToken cancel) {
    // The dialog can be deleted during either await below. The guarded pointer turns null then,
    // and it is tested before any member is used again.
    QPointer<PromptWizardDialog> self(this);
    // Read before the first await, so the steps between the awaits need nothing from the members.
    const bool system = _options.systemPrompt;
    QString result;
    QString failure;
    try {
        std::shared_ptr<LLMService> llm;
        if (_options.model) {
            auto choosing = _options.model();
            llm = co_await std::move(choosing);
        }
        // Leaving here when the dialog closed or the user cancelled while the model was being
        // chosen means that no request is sent at all.
        if (!self || cancel.isCancelled()) co_return;
        // A missing model is not an error: with no function, or null from it, the fixed text for
        // the topic goes into the result field like an answer.
        if (!llm) {
            result = system ? system_prompt::fallbackSystemPrompt(topic) : system_prompt::fallbackTaskPrompt(topic);
        } else {
            // The message depends on the chosen model as well as the topic, through its target and
            // whether it is a small one, so it can only be built after the model is known.
            const QString user =
                system_prompt::wizardUserMessage(topic, system, prompt_generation::targetOf(*llm), llm->isSlm());
            // The token is passed as a copy because it is tested again after the await. kMaxTokens
            // limits the answer to 150 tokens.
            auto asking = prompt_generation::ask(llm, system_prompt::wizardSystemMessage(), user, kMaxTokens, cancel);
            const QString answer = co_await std::move(asking);
            result = system_prompt::unquote(answer);
        }
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    // This test stands before the failure is looked at, so an exception raised by cancelling the
    // request ends quietly instead of showing as an error.
    if (!self || cancel.isCancelled()) co_return;
    // Only the error label changes on a failure; the result field keeps what it held, including
    // the user's own edits.
    if (!failure.isEmpty()) {
        _error->setText(L::of(this).spGenerationFailed().arg(failure));
        _error->show();
        co_return;
    }
    // Replaces the whole text and, as QPlainTextEdit does here, clears its undo history, so the
    // former text cannot be brought back with undo. The textChanged it causes updates the Apply
    // button.
    _result->setPlainText(result);
}

// ---- preview ----

SystemPromptPreviewDialog::SystemPromptPreviewDialog(const QString& user, const QString& hints, QWidget* parent)
    : AdaptiveDialogFrame(previewFrame(), parent) {
    setObjectName(QStringLiteral("systemPromptPreview"));
    // The texts are read once while building; there is no relabelling lambda as in the wizard.
    const L& l = L::of(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::search, QColor(0xFF0277BD), 20).pixmap(20, 20));
    head->addWidget(icon);
    auto* title = new QLabel(l.spPreviewTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    head->addWidget(title, 1);
    _maximize = new QToolButton(this);
    _maximize->setObjectName(QStringLiteral("previewMaximize"));
    _maximize->setAutoRaise(true);
    _maximize->setFocusPolicy(Qt::StrongFocus);
    head->addWidget(_maximize);
    body()->addLayout(head);

    auto* userLabel = new QLabel(l.editSystemPrompt(), this);
    body()->addWidget(userLabel);
    _user = new QPlainTextEdit(user, this);
    _user->setObjectName(QStringLiteral("previewUser"));
    _user->setFont(monospace12());
    _user->setTabChangesFocus(true);
    _user->setAccessibleName(userLabel->text());
    // Stretch 3 here and 2 for the hints split the spare height: of 500 spare pixels this field
    // gets 300 and the hints 200.
    body()->addWidget(_user, 3);

    auto* hintsHead = new QHBoxLayout;
    auto* hintsIcon = new QLabel(this);
    hintsIcon->setPixmap(glyphIcon(Glyph::lightbulb, QColor(0xFFFFA000), 16).pixmap(16, 16));
    hintsHead->addWidget(hintsIcon);
    auto* hintsTitle = new QLabel(l.spHintsHeader(), this);
    hintsHead->addWidget(hintsTitle, 1);
    _clear = new QToolButton(this);
    _clear->setObjectName(QStringLiteral("previewClear"));
    _clear->setAutoRaise(true);
    _clear->setFocusPolicy(Qt::StrongFocus);
    _clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _clear->setIcon(glyphIcon(Glyph::close, QColor(0xFF757575), 14));
    _clear->setText(l.spClear());
    hintsHead->addWidget(_clear);
    body()->addLayout(hintsHead);
    _hints = new QPlainTextEdit(hints, this);
    _hints->setObjectName(QStringLiteral("previewHints"));
    _hints->setFont(monospace12());
    _hints->setTabChangesFocus(true);
    _hints->setPlaceholderText(l.spHintsEmpty());
    _hints->setAccessibleName(hintsTitle->text());
    _hints->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(127,127,127,24); }"));
    body()->addWidget(_hints, 2);

    const AnswerButtons answers = addAnswerRow(this, l.close(), l.spApplyToPrompt(), QStringLiteral("previewApply"));
    _close = answers.cancel;
    _apply = answers.action;
    _apply->setIcon(glyphIcon(Glyph::check, QColor(Qt::white), 16));
    // Enter belongs to the text fields here.
    setDefaultButton(nullptr);
    connect(_close, &QPushButton::clicked, this, [this] { done(); });
    connect(_apply, &QPushButton::clicked, this, [this] {
        // The order, prompt first and hints second, is what ask() relies on when it reads the list
        // by index.
        done(QVariant(QStringList{_user->toPlainText(), _hints->toPlainText()}));
    });
    // Clearing emits textChanged, so the button hides itself through follow().
    connect(_clear, &QToolButton::clicked, this, [this] { _hints->clear(); });
    connect(_hints, &QPlainTextEdit::textChanged, this, [this] { follow(); });
    connect(_maximize, &QToolButton::clicked, this, [this] { setMaximized(!_maximized); });
    // The text given to the field's constructor came before the connection, so the clear button
    // needs this first call to match it.
    follow();
    // Also gives the toggle its first icon and tooltip, which were left unset where it was
    // created.
    setMaximized(false);
    setFocusProxy(_user);
}

QCoro::Task<std::optional<std::pair<QString, QString>>> SystemPromptPreviewDialog::ask(QWidget* context, QString user,
                                                                                       QString hints) {
    auto* dialog = new SystemPromptPreviewDialog(user, hints);
    const QVariant answer = co_await exec(context, dialog);
    const QStringList texts = answer.toStringList();
    // Closing without applying has to stay distinct from applying two emptied fields: the latter
    // is a list of two empty strings, size 2, and still yields a pair.
    if (!answer.isValid() || texts.size() != 2) co_return std::nullopt;
    co_return std::make_pair(texts[0], texts[1]);
}

void SystemPromptPreviewDialog::setMaximized(bool on) {
    _maximized = on;
    const L& l = L::of(this);
    // With INT_MAX every real window width lies below the limit, so the dialog fills the window;
    // 600 brings back the floating form for windows at least that wide.
    mutableOptions().fillBelowWidth = on ? INT_MAX : 600;
    _maximize->setToolTip(on ? l.spRestore() : l.spMaximize());
    _maximize->setAccessibleName(_maximize->toolTip());
    _maximize->setIcon(glyphIcon(on ? Glyph::minus : Glyph::openInNew, palette().color(QPalette::WindowText), 18));
    // The new limit shows only after a fresh layout against the surrounding layer. In a
    // constructor call without a parent there is no layer yet, and this step is skipped.
    if (QWidget* layer = parentWidget()) relayout(layer->size());
}

// Unlike the wizard's Apply test, nothing is trimmed: hints of blanks alone still count as text
// that can be cleared.
void SystemPromptPreviewDialog::follow() { _clear->setVisible(!_hints->toPlainText().isEmpty()); }

void SystemPromptPreviewDialog::resizeEvent(QResizeEvent* event) {
    AdaptiveDialogFrame::resizeEvent(event);
    // The toggle only where the dialog could float at all.
    const bool room = window() && window()->width() >= 600;
    // isVisibleTo() tells whether the button would show with the dialog, even before the dialog is
    // on screen. Comparing first avoids a needless layout change on each resize: from 640 to 599
    // the button is hidden once, and from 599 to 500 nothing happens.
    if (_maximize->isVisibleTo(this) != room) _maximize->setVisible(room);
}

} // namespace norbrel
