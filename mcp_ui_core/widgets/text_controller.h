#pragma once
// A text being edited and its selection, apart from the field that shows it:
// the document a QPlainTextEdit is bound to (setDocument), so a field can be
// moved from one controller to another without losing either's caret or
// undo history. changed() is emitted synchronously, on the caller's stack,
// whenever the text or the selection changes, whoever changed it.
//
// The controller owns its document, made when a field first asks for it: a
// controller that only a code editor or a line edit shows keeps a plain
// string and never pays for a document's blocks. UI thread only.

#include <QObject>
#include <QString>

class QTextDocument;

namespace mcp_ui_core {

// A range of code units; invalid (-1) when the text has no caret.
struct TextSelection {
    int start = -1;
    int end = -1;
    bool isValid() const { return start >= 0 && end >= 0; }
    bool operator==(const TextSelection&) const = default;
};

class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(const QString& text = {}, QObject* parent = nullptr);
    ~TextController() override;

    QString text() const { return _text; }
    // Nothing when `text` equals the current text; else the whole text is
    // replaced in one undo step and the selection becomes invalid.
    void setText(const QString& text);

    TextSelection selection() const { return _selection; }
    void setSelection(TextSelection selection);
    // `text` in place of the selected range, or at the end without a valid
    // selection, in one undo step; the caret then stands right after it.
    void replaceSelection(const QString& text);

    QTextDocument* document() const;

Q_SIGNALS:
    void changed();

private:
    void onContentsChanged();

    mutable QTextDocument* _document = nullptr;
    QString _text;
    TextSelection _selection;
};

} // namespace mcp_ui_core
