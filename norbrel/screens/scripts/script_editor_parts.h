#pragma once
// Pieces the script editors share: the frame they open in, a multi-line
// field, a monospace box and a field label.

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
// A framed monospace box of `lines` lines that does not wrap and that Tab leaves.
QPlainTextEdit* monoBox(QWidget* parent, int lines);
// An empty label in bold; its text is set with the others on a language change.
QLabel* fieldLabel(QWidget* parent);

} // namespace norbrel::script_editor
