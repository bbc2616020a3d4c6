/*
 * Asks whether to save, discard or keep editing, and applies the answer to an editor that wants to
 * close. Each button closes the dialog with its choice as an integer, which ask() turns back into
 * the enum. leaveEditor() runs the question on top of the editor and carries out the choice, with
 * a flag owned by the caller keeping a second question from opening meanwhile.
 */
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
DialogOptions frameOptions() {
    DialogOptions options;
    options.maxWidth = 480;
    return options;
}
} // namespace

UnsavedChangesDialog::UnsavedChangesDialog(QWidget* parent) : AdaptiveDialogFrame(frameOptions(), parent) {
    setObjectName(QStringLiteral("unsavedChangesDialog"));
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setProperty("role", "headlineMedium");
    _title->setWordWrap(true);
    body()->addWidget(_title);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("dialogText"));
    _text->setWordWrap(true);
    body()->addWidget(_text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The buttons are made without text; relabel() names them now and after each language change.
    _keep = makeButton(QString(), this, QStringLiteral("text"));
    _keep->setObjectName(QStringLiteral("keepEditingButton"));
    _discard = makeButton(QString(), this, QStringLiteral("outlined"));
    _discard->setObjectName(QStringLiteral("discardButton"));
    _save = makeButton(QString(), this);
    _save->setObjectName(QStringLiteral("saveButton"));
    row->addWidget(_keep);
    row->addWidget(_discard);
    row->addWidget(_save);
    body()->addSpacing(4);
    body()->addLayout(row);
    connect(_keep, &QPushButton::clicked, this, [this] { done(static_cast<int>(UnsavedChoice::keepEditing)); });
    connect(_discard, &QPushButton::clicked, this, [this] { done(static_cast<int>(UnsavedChoice::discard)); });
    connect(_save, &QPushButton::clicked, this, [this] { done(static_cast<int>(UnsavedChoice::save)); });
    relabel();
}

void UnsavedChangesDialog::relabel() {
    const L& l = L::of(this);
    _title->setText(l.unsavedChangesTitle());
    _text->setText(l.unsavedChangesText());
    _save->setText(l.save());
    _discard->setText(l.discard());
    _keep->setText(l.keepEditing());
}

void UnsavedChangesDialog::showEvent(QShowEvent* event) {
    // The base handler runs first, so the focus set below is the one that stays.
    AdaptiveDialogFrame::showEvent(event);
    // Enter saves: the focus starts on "Save".
    _save->setFocus(Qt::OtherFocusReason);
}

void UnsavedChangesDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

QCoro::Task<UnsavedChoice> UnsavedChangesDialog::ask(QWidget* context) {
    auto* dialog = new UnsavedChangesDialog();
    const QVariant answer = co_await exec(context, dialog);
    // Esc and a tap outside give no answer: nothing is lost.
    if (!answer.isValid()) co_return UnsavedChoice::keepEditing;
    co_return static_cast<UnsavedChoice>(answer.toInt());
}

// The flag is held by reference across the wait, so it must live as long as the editor; after the
// wait it is written only if the editor still exists.
QCoro::Task<void> UnsavedChangesDialog::leaveEditor(AdaptiveDialogFrame* editor, bool& asking, bool edited,
                                                    std::function<void()> save) {
    // A further attempt to close while the question is open does nothing.
    if (asking) co_return;
    // With no edits there is nothing to ask, and the editor closes with false, the same answer as
    // after a discard.
    if (!edited) {
        editor->done(QVariant(false));
        co_return;
    }
    QPointer<AdaptiveDialogFrame> self(editor);
    asking = true;
    auto question = ask(editor);
    const UnsavedChoice choice = co_await std::move(question);
    // The editor may have been deleted during the question, so this check precedes the flag, the
    // callback and done().
    if (!self) co_return;
    asking = false;
    switch (choice) {
    // Only the callback runs here; closing the editor after a save is left to it.
    case UnsavedChoice::save: save(); break;
    case UnsavedChoice::discard: editor->done(QVariant(false)); break;
    case UnsavedChoice::keepEditing: break;
    }
}

} // namespace norbrel
