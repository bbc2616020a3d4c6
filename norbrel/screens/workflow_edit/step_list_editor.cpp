/*
 * Builds a plain text field whose height stays between a minimum and a maximum number of text
 * lines.
 */
#include "norbrel/screens/workflow_edit/step_list_editor.h"

#include <QFontMetrics>

namespace norbrel {

StepListEditor::StepListEditor(int minLines, int maxLines, const QString& hint,
                               std::function<void()> onToolSelectionChanged, QWidget* parent)
    : QPlainTextEdit(parent), _onToolSelectionChanged(std::move(onToolSelectionChanged)) {
    setObjectName(QStringLiteral("stepListEditor"));
    setPlaceholderText(hint);
    setTabChangesFocus(true);
    const int line = fontMetrics().lineSpacing();
    // Added to both bounds, so the frame and some padding do not take space from the counted
    // lines.
    const int frame = 2 * frameWidth() + 12;
    setMinimumHeight(minLines * line + frame);
    setMaximumHeight(maxLines * line + frame);
}

} // namespace norbrel
