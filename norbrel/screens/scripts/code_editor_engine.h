#pragma once
// The entries of libnorbrel_code_editor.so, the library that draws the code
// boxes with QScintilla. The program opens it when it first shows a code box
// (code_editor_field.cpp) instead of linking QScintilla, which with
// QtPrintSupport beneath it would be loaded and relocated before main at
// every start. Qt's types cross over: both sides use the same Qt libraries.

#include <QColor>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace norbrel {

// The grammars the code box knows; a language id outside the table shows plain text.
enum class CodeLanguage { javascript, typescript, python, bash, json, yaml, xml, css, markdown, powershell };

// The code's background in a dark or a light theme.
inline QColor codePaper(bool dark) { return dark ? QColor(0x1E, 0x1E, 0x2E) : QColor(0xF5, 0xF5, 0xF5); }

} // namespace norbrel

extern "C" {

// A code editor (a QsciScintilla) for `language` (a CodeLanguage's number;
// -1: plain text): the gutter with line numbers (80 px), error markers and
// folding, a monospace font of `pixelSize` pixels, and the highlight colours
// of a dark or light theme. The editor owns the lexer it is given.
QWidget* norbrel_code_editor_make(QWidget* parent, int language, bool dark, int pixelSize);
QString norbrel_code_editor_text(const QWidget* editor);
void norbrel_code_editor_set_text(QWidget* editor, const QString& text);
// Calls `changed` after each change of the editor's text, while `context` lives.
void norbrel_code_editor_on_text_changed(QWidget* editor, QObject* context, std::function<void()> changed);
}

// Every entry, for the program's table of them.
#define NORBREL_CODE_EDITOR_FUNCTIONS(X) \
    X(norbrel_code_editor_make)          \
    X(norbrel_code_editor_text)          \
    X(norbrel_code_editor_set_text)      \
    X(norbrel_code_editor_on_text_changed)
