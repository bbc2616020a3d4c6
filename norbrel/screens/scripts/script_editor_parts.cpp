#include "norbrel/screens/scripts/script_editor_parts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>

namespace norbrel::script_editor {

DialogOptions frameOptions() {
    DialogOptions options;
    options.barrierDismissible = false;
    options.maxWidth = 0;
    options.heightPercent = 90;
    options.fillBelowWidth = 600;
    options.insets = QMargins(16, 24, 16, 24);
    return options;
}

QPlainTextEdit* multiLine(QWidget* parent, int minLines, int maxLines) {
    auto* field = new QPlainTextEdit(parent);
    field->setTabChangesFocus(true);
    const int line = QFontMetrics(field->font()).lineSpacing();
    field->setMinimumHeight(line * minLines + 14);
    field->setMaximumHeight(line * maxLines + 14);
    return field;
}

QLabel* fieldLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace norbrel::script_editor
