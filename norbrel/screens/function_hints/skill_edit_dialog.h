#pragma once
// The editor of one function hint: the full hint and the compact hint, each
// in its own field. Save answers with a copy of the hint whose two texts are
// the trimmed fields and which is marked custom; Cancel, the close button and
// Esc answer nothing (Esc and the close button ask first when a text was
// changed, so a stray key loses no typing).
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed.

#include "norbrel/models/function_hint.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace norbrel {

class _SkillEditDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit _SkillEditDialog(FunctionHint hint, QWidget* parent = nullptr);

    // Opens the editor over `context`'s window: the edited hint, or none.
    static QCoro::Task<std::optional<FunctionHint>> ask(QWidget* context, FunctionHint hint);

    // The copy Save answers with.
    FunctionHint edited() const;

    // Called with edited() on Save, before the dialog answers, so the opener
    // holds the texts before anything can resume it (not on `finished`, whose
    // order against the resumed opener is the frame's business).
    std::function<void(const FunctionHint&)> onSave;

    QPlainTextEdit* fullField() const { return _fullCtrl; }
    QPlainTextEdit* compactField() const { return _slmCtrl; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButton() const { return _cancel; }
    QToolButton* closeButton() const { return _close; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool isEdited() const;
    void save();
    QCoro::Task<void> requestClose();

    FunctionHint _hint;
    QPlainTextEdit* _fullCtrl = nullptr;
    QPlainTextEdit* _slmCtrl = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
    QToolButton* _close = nullptr;
};

} // namespace norbrel
