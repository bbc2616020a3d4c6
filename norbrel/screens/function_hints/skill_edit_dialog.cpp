/*
 * Builds a two-field editor over its own copy of a hint and turns the way the user leaves it into
 * an answer. Save passes edited() to onSave and then closes; Esc and the close button go through
 * requestClose, which compares the fields with the stored hint and may wait for a further choice.
 * The static ask ties this together: it opens the dialog, waits until it has closed and returns
 * whatever onSave left behind.
 */
#include "norbrel/screens/function_hints/skill_edit_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {
DialogOptions editFrame() {
    DialogOptions options;
    // Esc and a tap outside go through requestClose, which asks about edits.
    options.barrierDismissible = false;
    options.maxWidth = 720;
    options.heightPercent = 75;
    return options;
}
} // namespace

_SkillEditDialog::_SkillEditDialog(FunctionHint hint, QWidget* parent)
    : AdaptiveDialogFrame(editFrame(), parent), _hint(std::move(hint)) {
    setObjectName(u"skillEditDialog"_s);
    auto* header = new QHBoxLayout;
    _close = new QToolButton(this);
    _close->setObjectName(u"closeButton"_s);
    _close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    _close->setFocusPolicy(Qt::StrongFocus);
    header->addWidget(_close);
    auto* title = new QLabel(_hint.toolName(), this);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "titleMedium");
    title->setStyleSheet(u"font-weight: 700;"_s);
    header->addWidget(title, 1);
    body()->addLayout(header);

    auto* fullLabel = labelled(new QLabel(this), &L::fhsFullHint);
    body()->addWidget(fullLabel);
    _fullCtrl = new QPlainTextEdit(_hint.skillText(), this);
    _fullCtrl->setObjectName(u"fullHintField"_s);
    // Without this, Tab would type a tab character into the text instead of moving on to the next
    // field.
    _fullCtrl->setTabChangesFocus(true);
    fullLabel->setBuddy(_fullCtrl);
    body()->addWidget(_fullCtrl, 1);
    auto* slmLabel = labelled(new QLabel(this), &L::fhsCompactHint);
    body()->addWidget(slmLabel);
    _slmCtrl = new QPlainTextEdit(_hint.skillTextSlm(), this);
    _slmCtrl->setObjectName(u"compactHintField"_s);
    _slmCtrl->setTabChangesFocus(true);
    // Room for about four lines plus 14 pixels: a line spacing of 16 gives 16 * 4 + 14 = 78. The
    // full hint above has the stretch, so it takes the height that remains.
    _slmCtrl->setFixedHeight(_slmCtrl->fontMetrics().lineSpacing() * 4 + 14);
    slmLabel->setBuddy(_slmCtrl);
    body()->addWidget(_slmCtrl);

    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), u"saveButton"_s);
    _cancel = answers.cancel;
    _save = answers.action;
    labelled(_cancel, &L::cancel);
    labelled(_save, &L::save);
    relabelOnLanguageChange(this, [this] {
        const L& l = L::of(this);
        _close->setToolTip(l.close());
        _close->setAccessibleName(l.close());
        _fullCtrl->setAccessibleName(l.fhsFullHint());
        _slmCtrl->setAccessibleName(l.fhsCompactHint());
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    connect(_close, &QToolButton::clicked, this, [this] {
        // The coroutine runs on after this handle goes: QCoro does not cancel it when its Task is
        // destroyed.
        auto closing = requestClose();
        Q_UNUSED(closing);
    });
    setTabOrder(_close, _fullCtrl);
    setTabOrder(_fullCtrl, _slmCtrl);
    setTabOrder(_slmCtrl, _cancel);
    setTabOrder(_cancel, _save);
    _fullCtrl->setFocus();
}

FunctionHint _SkillEditDialog::edited() const {
    FunctionHint::Changes changes;
    changes.skillText = _fullCtrl->toPlainText().trimmed();
    changes.skillTextSlm = _slmCtrl->toPlainText().trimmed();
    changes.isCustom = true;
    return _hint.copyWith(changes);
}

void _SkillEditDialog::save() {
    if (onSave) onSave(edited());
    done(true);
}

// Compares the raw fields, not the trimmed ones, with the hint, so one added space already counts
// as an edit, while text typed and removed again does not.
bool _SkillEditDialog::isEdited() const {
    return _fullCtrl->toPlainText() != _hint.skillText() || _slmCtrl->toPlainText() != _hint.skillTextSlm();
}

void _SkillEditDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        auto closing = requestClose();
        Q_UNUSED(closing);
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

QCoro::Task<void> _SkillEditDialog::requestClose() {
    // The dialog can be deleted while the question is open, so after the co_await members may be
    // touched only once this pointer shows it still exists.
    QPointer<_SkillEditDialog> self(this);
    if (!isEdited()) {
        done();
        co_return;
    }
    const UnsavedChoice choice = co_await UnsavedChangesDialog::ask(this);
    if (!self) co_return;
    // A choice that is neither save nor discard matches no branch and leaves the editor open with
    // its texts.
    if (choice == UnsavedChoice::save) {
        save();
    } else if (choice == UnsavedChoice::discard) {
        done();
    }
}

QCoro::Task<std::optional<FunctionHint>> _SkillEditDialog::ask(QWidget* context, FunctionHint hint) {
    auto* dialog = new _SkillEditDialog(std::move(hint));
    // Shared by this coroutine and the dialog's callback, so the target lives as long as either
    // needs it. It stays empty unless save() ran, which is how Cancel and discard come back as no
    // hint.
    auto result = std::make_shared<std::optional<FunctionHint>>();
    dialog->onSave = [result](const FunctionHint& edited) { *result = edited; };
    auto waiting = exec(context, dialog);
    co_await waiting;
    std::optional<FunctionHint> answer = *result;
    co_return answer;
}

} // namespace norbrel
