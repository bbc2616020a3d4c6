#pragma once
// The dialog a hint build runs under: a bar at processed / total (busy while
// the total is unknown), "<processed> / <total> tools", the tool in work (or,
// while the build still gathers its tools, the server it asks for them) and
// "Cancel". Cancel only calls the cancel callback and leaves the dialog open:
// the opener ends the work, then closes the dialog with close(). Neither Esc
// nor a tap outside closes it.
//
// The dialog reads a FunctionHintProgressValue it does not own: the opener
// keeps it up to date and outlives the dialog (or disposes it after closing).
// The generator's own progress is followed by FunctionHintProgressValue::
// following().
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; openers keep it through a QPointer.

#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace norbrel {

// A progress value that tells when it changes.
class FunctionHintProgressValue : public QObject {
    Q_OBJECT
public:
    explicit FunctionHintProgressValue(FunctionHintProgress initial = {}, QObject* parent = nullptr);

    const FunctionHintProgress& value() const { return _value; }
    void setValue(FunctionHintProgress value);

    // A value that mirrors `generator`'s progress from now on, starting at the
    // running batch's progress or, while none runs, at total 0 (the bar busy);
    // owned by `parent`.
    static FunctionHintProgressValue* following(FunctionHintGenerationService& generator, QObject* parent);

Q_SIGNALS:
    void changed(const norbrel::FunctionHintProgress& value);

private:
    FunctionHintProgress _value;
};

class FunctionHintBuildProgressDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    FunctionHintBuildProgressDialog(FunctionHintProgressValue* progress, std::function<void()> onCancel,
                                    QWidget* parent = nullptr);

    // Shows the dialog over `context`'s window without waiting for it.
    static QPointer<FunctionHintBuildProgressDialog> open(QWidget* context, FunctionHintProgressValue* progress,
                                                          std::function<void()> onCancel);
    // Closes the dialog (nothing when it is already gone).
    static void close(const QPointer<FunctionHintBuildProgressDialog>& dialog);

    QProgressBar* bar() const { return _bar; }
    QLabel* countLabel() const { return _count; }
    QLabel* toolLabel() const { return _tool; }
    QPushButton* cancelButton() const { return _cancel; }

    // "<processed> / <total> tools"
    static QString countText(const FunctionHintProgress& progress);

protected:
    void changeEvent(QEvent* event) override;

private:
    void showProgress(const FunctionHintProgress& progress);
    void relabel();

    QPointer<FunctionHintProgressValue> _progress;
    std::function<void()> _onCancel;
    QLabel* _title = nullptr;
    QProgressBar* _bar = nullptr;
    QLabel* _count = nullptr;
    QLabel* _tool = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace norbrel
