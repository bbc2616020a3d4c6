/*
 * Holds a text as a plain string until document() is first called, and from then on edits it
 * through the QTextDocument. Edits to the document, by a field or by the methods here, come back
 * through onContentsChanged(), which copies the text and emits changed(). The selection is kept
 * apart from both.
 */
#include "mcp_ui_core/widgets/text_controller.h"

#include <QPlainTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace mcp_ui_core {

TextController::TextController(const QString& text, QObject* parent) : QObject(parent), _text(text) {}

QTextDocument* TextController::document() const {
    if (_document) return _document;
    auto* self = const_cast<TextController*>(this);
    _document = new QTextDocument(self);
    // QPlainTextEdit accepts only documents with this layout.
    _document->setDocumentLayout(new QPlainTextDocumentLayout(_document));
    _document->setPlainText(_text);
    // The text so far is where editing starts, not a step to undo.
    _document->clearUndoRedoStacks();
    // The document's own form of the text (its line breaks) is the text from now on.
    self->_text = _document->toPlainText();
    // Connected after the first fill, so making the document emits no changed().
    connect(_document, &QTextDocument::contentsChanged, self, &TextController::onContentsChanged);
    return _document;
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
    // Reset before the text changes, so listeners to changed() never see the old range against the
    // new text.
    _selection = TextSelection{};
    if (!_document) {
        _text = text;
        Q_EMIT changed();
        return;
    }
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

// Accepts a reversed or too long range: in "abcde" the selection 4 to 2 becomes 2 to 4, and
// inserting "X" gives "abXe" with the caret at 3.
void TextController::replaceSelection(const QString& text) {
    const int length = static_cast<int>(_text.size());
    int start = length;
    int end = length;
    if (_selection.isValid()) {
        start = std::clamp(std::min(_selection.start, _selection.end), 0, length);
        end = std::clamp(std::max(_selection.start, _selection.end), 0, length);
    }
    if (_document) {
        QTextCursor cursor(_document);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.insertText(text);
    } else {
        const QString now = QString(_text).replace(start, end - start, text);
        if (now != _text) {
            _text = now;
            Q_EMIT changed();
        }
    }
    const int caret = start + static_cast<int>(text.size());
    setSelection(TextSelection{caret, caret});
}

} // namespace mcp_ui_core
