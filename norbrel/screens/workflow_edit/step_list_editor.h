#pragma once
// The editor of an agent's prompt in its step text, as one plain text field
// for now: the step-by-step form, with each step's own tools, takes its place
// under the same name and constructor arguments.
//
// Ownership: a child of its parent widget.

#include <QPlainTextEdit>

#include <functional>

namespace norbrel {

class StepListEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    // `minLines` and `maxLines` bound the field's height; `hint` shows while
    // it is empty; `onToolSelectionChanged` is called when a step's tools change
    // (never by this plain form, which has no tool selection).
    StepListEditor(int minLines, int maxLines, const QString& hint, std::function<void()> onToolSelectionChanged,
                   QWidget* parent = nullptr);

private:
    std::function<void()> _onToolSelectionChanged;
};

} // namespace norbrel
