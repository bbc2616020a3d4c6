#include "mcp_ui_core/widgets/text_controller.h"

#include <QPlainTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace mcp_ui_core {

TextController::TextController(const QString& text, QObject* parent)
    : QObject(parent), _document(new QTextDocument(this)), _text(text) {
    _document->setDocumentLayout(new QPlainTextDocumentLayout(_document));
    _document->setPlainText(text);
    // The first text is where editing starts, not a step to undo.
    _document->clearUndoRedoStacks();
    _text = _document->toPlainText();
    connect(_document, &QTextDocument::contentsChanged, this, &TextController::onContentsChanged);
}

TextController::~TextController() = default;

void TextController::onContentsChanged() {
    const QString now = _document->toPlainText();
    if (now == _text) return;
    _text = now;
    Q_EMIT changed();
}

void TextController::setText(const QString& text) {
    if (text == _text) return;
    _selection = TextSelection{};
    QTextCursor cursor(_document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

void TextController::setSelection(TextSelection selection) {
    if (selection == _selection) return;
    _selection = selection;
    Q_EMIT changed();
}

void TextController::replaceSelection(const QString& text) {
    const int length = static_cast<int>(_text.size());
    int start = length;
    int end = length;
    if (_selection.isValid()) {
        start = std::clamp(std::min(_selection.start, _selection.end), 0, length);
        end = std::clamp(std::max(_selection.start, _selection.end), 0, length);
    }
    QTextCursor cursor(_document);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    const int caret = start + static_cast<int>(text.size());
    setSelection(TextSelection{caret, caret});
}

} // namespace mcp_ui_core
