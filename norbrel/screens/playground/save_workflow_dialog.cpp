/*
 * Asks for a workflow's name and prompt in a dialog and hands both back trimmed. ask() creates the
 * dialog and waits for it; the buttons lead to _validateAndClose, which closes with a two-string
 * list, or to _cancel, which closes without a value. ask() turns the list into the result and
 * anything else into nullopt. The constructor builds one of two layouts, a full page with its
 * buttons in a top bar or a box with an answer row, around the same form.
 */
#include "norbrel/screens/playground/save_workflow_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

// Called while the base class is still being constructed, so it must not rely on any member of the
// dialog.
DialogOptions SaveWorkflowDialog::optionsFor(bool fullPage) {
    DialogOptions o;
    o.maxWidth = 480 + 48;
    // The page chose the form: a full page fills the window at any size.
    o.fillBelowWidth = fullPage ? 100000 : 0;
    return o;
}

// Whether the prompt starts out blank is recorded here once, and showEvent uses it to choose the
// first field. Later typing does not change that choice.
SaveWorkflowDialog::SaveWorkflowDialog(const QString& initialName, const QString& initialPrompt, bool fullPage,
                                       bool server, QWidget* parent)
    : AdaptiveDialogFrame(optionsFor(fullPage), parent),
      _fullPage(fullPage),
      _promptEmpty(initialPrompt.trimmed().isEmpty()) {
    setObjectName(QStringLiteral("saveWorkflowDialog"));
    QLabel* title = nullptr;
    if (fullPage) {
        // Created without text, which the language callback at the end fills in. The other layout
        // gets its Save button from addAnswerRow instead.
        _save = makeButton(QString(), this);
        _save->setObjectName(QStringLiteral("saveWorkflowButton"));
        auto* bar = new QHBoxLayout;
        auto* close = makeCloseButton(this);
        connect(close, &QToolButton::clicked, this, [this] { _cancel(); });
        bar->addWidget(close);
        title = new QLabel(this);
        title->setObjectName(QStringLiteral("dialogTitle"));
        title->setProperty("role", "headlineMedium");
        bar->addWidget(title, 1);
        bar->addWidget(_save);
        body()->addLayout(bar);
    } else {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::saveToTray, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        row->addWidget(icon);
        title = new QLabel(this);
        title->setObjectName(QStringLiteral("dialogTitle"));
        title->setProperty("role", "headlineMedium");
        // The ignored width hint lets a long title shrink with the dialog instead of forcing it
        // wider. The tooltip set below still gives the whole text.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setMinimumWidth(60);
        row->addWidget(title, 1);
        body()->addLayout(row);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the form follow the width of the view, so the explanation wraps instead of scrolling
    // sideways.
    scroll->setWidgetResizable(true);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(fullPage ? 16 : 0, fullPage ? 16 : 0, fullPage ? 16 : 0, fullPage ? 16 : 0);
    column->setSpacing(6);
    auto* explanation = labelled(new QLabel(form), server ? &L::aswExplainServer : &L::aswExplainLocal);
    explanation->setObjectName(QStringLiteral("saveExplanation"));
    explanation->setWordWrap(true);
    explanation->setProperty("role", "bodySmall");
    column->addWidget(explanation);
    column->addSpacing(8);

    column->addWidget(labelled(new QLabel(form), &L::aswNameLabel));
    _name = new QLineEdit(initialName, form);
    _name->setObjectName(QStringLiteral("workflowName"));
    column->addWidget(_name);
    _nameError = new QLabel(form);
    _nameError->setObjectName(QStringLiteral("nameError"));
    column->addWidget(_nameError);

    column->addWidget(labelled(new QLabel(form), &L::aswPromptLabel));
    _prompt = new QPlainTextEdit(initialPrompt, form);
    _prompt->setObjectName(QStringLiteral("workflowPrompt"));
    // Tab moves on to the next control instead of typing a tab character into the prompt.
    _prompt->setTabChangesFocus(true);
    const int line = QFontMetrics(_prompt->font()).lineSpacing();
    // Keeps the editor between three and six text lines high: with a line spacing of 16 that is 64
    // to 112 pixels.
    _prompt->setMinimumHeight(line * 3 + 16);
    _prompt->setMaximumHeight(line * 6 + 16);
    column->addWidget(_prompt);
    _promptError = new QLabel(form);
    _promptError->setObjectName(QStringLiteral("promptError"));
    column->addWidget(_promptError);
    column->addStretch(1);
    // Hides both error labels, so the form opens without complaints even when a field is empty.
    setError(_nameError, QString());
    setError(_promptError, QString());
    scroll->setWidget(form);
    body()->addWidget(scroll, 1);

    // Typing clears that field's error only.
    connect(_name, &QLineEdit::textChanged, this, [this] { setError(_nameError, QString()); });
    connect(_prompt, &QPlainTextEdit::textChanged, this, [this] { setError(_promptError, QString()); });

    if (!fullPage) {
        const AnswerButtons answers = addAnswerRow(this, QString(), QString(), QStringLiteral("saveWorkflowButton"));
        _save = answers.action;
        _cancelButton = answers.cancel;
        labelled(_cancelButton, &L::cancel);
        connect(_cancelButton, &QPushButton::clicked, this, [this] { _cancel(); });
    }
    // By now either layout has set _save, so this connection and the default button serve both.
    connect(_save, &QPushButton::clicked, this, [this] { _validateAndClose(); });
    setDefaultButton(_save);
    // Title and button texts are set only here, so a control added without text needs a line in
    // this callback. It captures title because that label is a local and not a member.
    relabelOnLanguageChange(this, [this, title, fullPage, server] {
        const L& l = L::of(this);
        if (fullPage) {
            title->setText(l.aswSaveAsWorkflow());
            _save->setText(l.save());
        } else {
            title->setText(l.aswSaveCurrent());
            title->setToolTip(l.aswSaveCurrent());
            _save->setText(server ? l.aswSaveToServer() : l.aswSaveToDatabase());
        }
        _name->setAccessibleName(l.aswNameLabel());
        _prompt->setAccessibleName(l.aswPromptLabel());
        _prompt->setPlaceholderText(l.aswPromptHint());
        // A required field's error is told again in the new language.
        if (!_nameError->isHidden()) setError(_nameError, l.aswNameRequired());
        // isHidden tells whether the label itself was hidden. isVisible would also be false while
        // the dialog as a whole is not on screen.
        if (!_promptError->isHidden()) setError(_promptError, l.aswPromptRequired());
    });
}

// An empty text hides the label, so its visibility doubles as the record that the field has an
// error, which the language callback reads.
void SaveWorkflowDialog::setError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
    label->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; font-size: 12px; }"));
}

void SaveWorkflowDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    // A blank prompt is the field still to be filled, so it gets the focus; otherwise the name
    // does. The zero timer waits until the show event has been handled, and the QPointer turns
    // null if the field is destroyed before then.
    const QPointer<QWidget> target = _promptEmpty ? static_cast<QWidget*>(_prompt) : static_cast<QWidget*>(_name);
    QTimer::singleShot(0, this, [target] {
        if (target) target->setFocus(Qt::OtherFocusReason);
    });
}

void SaveWorkflowDialog::_validateAndClose() {
    const L& l = L::of(this);
    const QString name = _name->text().trimmed();
    const QString prompt = _prompt->toPlainText().trimmed();
    // Both fields are checked before returning, so two empty fields show both errors at once.
    // Blanks alone count as empty.
    setError(_nameError, name.isEmpty() ? l.aswNameRequired() : QString());
    setError(_promptError, prompt.isEmpty() ? l.aswPromptRequired() : QString());
    if (name.isEmpty() || prompt.isEmpty()) return;
    if (QWidget* f = focusWidget()) f->clearFocus();
    // The order matters: ask() reads the name at index 0 and the prompt at index 1.
    done(QVariant::fromValue(QStringList{name, prompt}));
}

void SaveWorkflowDialog::_cancel() {
    if (QWidget* f = focusWidget()) f->clearFocus();
    // Closing without a value is what ask() reports as nullopt.
    done();
}

// The strings are taken by value because the coroutine is suspended while the dialog is open, and
// references to a caller's temporaries could dangle by then.
QCoro::Task<std::optional<SavedWorkflowText>> SaveWorkflowDialog::ask(QWidget* context, QString initialName,
                                                                      QString initialPrompt, bool fullPage,
                                                                      bool server) {
    auto* dialog = new SaveWorkflowDialog(initialName, initialPrompt, fullPage, server);
    QCoro::Task<QVariant> waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await waiting;
    const QStringList texts = answer.toStringList();
    // A cancelled dialog yields no two-string list, so the size check tells it from a saved one
    // and guards the two index reads.
    if (texts.size() != 2) co_return std::nullopt;
    co_return SavedWorkflowText{texts[0], texts[1]};
}

} // namespace norbrel
