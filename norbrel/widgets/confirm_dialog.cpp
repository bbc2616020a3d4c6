/*
 * Asks a yes-or-no question in a dialog and hands the answer to the awaiting caller as a bool. The
 * labels and buttons are created empty and get their texts in a callback meant to run again when
 * the language changes. The variant given to the answer row decides both the look of the action
 * button and whether Enter presses it from the start, so a destructive question differs in both at
 * once.
 */
#include "norbrel/widgets/confirm_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

QPushButton* makeButton(const QString& text, QWidget* parent, const QString& variant) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::StrongFocus);
    // Outside a QDialog only an auto-default button takes Enter.
    button->setAutoDefault(true);
    if (!variant.isEmpty()) button->setProperty("variant", variant);
    if (variant == QLatin1String("danger"))
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: #D32F2F; color: white; }"
                           "QPushButton:hover { background: #B71C1C; }"
                           "QPushButton:focus { border: 2px solid #FFCDD2; }"));
    return button;
}

QToolButton* makeCloseButton(QWidget* parent, int pixelSize) {
    auto* close = new QToolButton(parent);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::StrongFocus);
    // The cross takes its colour from the parent's palette, so parent must not be null here.
    close->setIcon(glyphIcon(Glyph::close, parent->palette().color(QPalette::WindowText), pixelSize));
    // The button shows an icon and no text, so the tooltip and the accessible name are what tell
    // users and screen readers its purpose.
    mcp_ui_core::relabelOnLanguageChange(close, [close] {
        close->setToolTip(L::of().close());
        close->setAccessibleName(L::of().close());
    });
    return close;
}

namespace {
DialogOptions confirmFrame(bool barrierDismissible) {
    DialogOptions options;
    options.barrierDismissible = barrierDismissible;
    options.maxWidth = 460;
    return options;
}
} // namespace

ConfirmDialog::ConfirmDialog(const ConfirmOptions& o, QWidget* parent)
    : AdaptiveDialogFrame(confirmFrame(o.barrierDismissible), parent) {
    setObjectName(QStringLiteral("dialogFrame"));
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    title->setWordWrap(true);
    body()->addWidget(title);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body()->addWidget(text);
    // Must come after the title and the text, since the row is added at the end of the body.
    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), QStringLiteral("confirmButton"),
                                               o.destructive ? QStringLiteral("danger") : QString());
    // The options are captured by value because o is a reference that may be gone once the
    // constructor returns, while this callback is needed for later language changes. The captured
    // widgets are children of the dialog, so their pointers last as long as it does.
    mcp_ui_core::relabelOnLanguageChange(this, [this, o, title, text, answers] {
        title->setText(o.title());
        text->setText(o.text());
        answers.cancel->setText(o.cancelLabel.isEmpty() ? L::of(this).cancel() : o.cancelLabel());
        answers.action->setText(o.confirmLabel());
    });
    _cancel = answers.cancel;
    _confirm = answers.action;
    connect(_cancel, &QPushButton::clicked, this, [this] { done(false); });
    connect(_confirm, &QPushButton::clicked, this, [this] { done(true); });
}

AnswerButtons addAnswerRow(AdaptiveDialogFrame* dialog, const QString& cancelText, const QString& actionText,
                           const QString& actionName, const QString& actionVariant) {
    AnswerButtons answers;
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    answers.cancel = makeButton(cancelText, dialog, QStringLiteral("text"));
    answers.cancel->setObjectName(QStringLiteral("cancelButton"));
    answers.action = makeButton(actionText, dialog, actionVariant);
    answers.action->setObjectName(actionName);
    row->addWidget(answers.cancel);
    row->addWidget(answers.action);
    dialog->body()->addSpacing(4);
    dialog->body()->addLayout(row);
    dialog->setCancelButton(answers.cancel);
    // Enter never confirms a step that destroys something: the focus then
    // starts on the cancel button, which takes Enter itself.
    if (actionVariant != QLatin1String("danger")) dialog->setDefaultButton(answers.action);
    return answers;
}

QCoro::Task<bool> ConfirmDialog::ask(QWidget* context, ConfirmOptions options) {
    auto* dialog = new ConfirmDialog(options);
    QVariant answer = co_await exec(context, dialog);
    // A dialog closed without an answer gives an invalid QVariant, which counts as no; true comes
    // only from the confirming button's done(true).
    co_return answer.isValid() && answer.toBool();
}

} // namespace norbrel
