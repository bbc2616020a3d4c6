#pragma once
// Pieces the script editors share: the frame they open in, a multi-line
// field and a field label.

#include "norbrel/widgets/adaptive_dialog_frame.h"

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace norbrel::script_editor {

// Not dismissed by a click beside it, 90 % of the window's height, filling
// the window below 600 px.
DialogOptions frameOptions();
// A text field of `minLines` to `maxLines` lines that Tab leaves.
QPlainTextEdit* multiLine(QWidget* parent, int minLines, int maxLines);
// An empty label in bold; its text is set with the others on a language change.
QLabel* fieldLabel(QWidget* parent);

} // namespace norbrel::script_editor
