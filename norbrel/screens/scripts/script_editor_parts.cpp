/*
 * Builds the plain Qt widgets and dialog options the script editors are put together from; each
 * widget gets the caller's widget as parent and is deleted with it.
 */
#include "norbrel/screens/scripts/script_editor_parts.h"

#include <QFontDatabase>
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
    // Heights follow the field's own font: with a line spacing of 16, three lines give 16 * 3 + 14
    // = 62 pixels.
    const int line = QFontMetrics(field->font()).lineSpacing();
    field->setMinimumHeight(line * minLines + 14);
    field->setMaximumHeight(line * maxLines + 14);
    return field;
}

QPlainTextEdit* monoBox(QWidget* parent, int lines) {
    auto* box = new QPlainTextEdit(parent);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    box->setFont(mono);
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The 26 extra pixels are the frame set in the style sheet below, 12 of padding and 1 of
    // border at top and bottom: 2 * (12 + 1).
    const int height = QFontMetrics(mono).lineSpacing() * lines + 26;
    box->setFixedHeight(height);
    // The background is picked once, from the parent's window colour at the time of the call.
    const bool dark = parent->palette().color(QPalette::Window).lightness() < 128;
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 8px; "
                                      "padding: 12px; background: %1; }")
                           .arg(dark ? QStringLiteral("#1E1E2E") : QStringLiteral("#F5F5F5")));
    return box;
}

QLabel* fieldLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace norbrel::script_editor
