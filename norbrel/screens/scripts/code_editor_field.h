#pragma once
// The syntax-highlighted code box of the script editors. It edits the text of
// a TextController that its host owns: the box keeps its own text model (the
// QsciScintilla editor inside it, made by the library of
// code_editor_engine.h) and copies whole texts between the two,
// never writing a text that is already equal and never echoing its own copy
// back. A corner button opens the same code in a full-window editor, whose
// Save writes the text back and whose Cancel changes nothing.
//
// Ownership: the host owns `controller` and keeps it alive as long as the
// field; the field owns its editor and lexer. UI thread only.

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/screens/scripts/code_editor_engine.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace norbrel {

// The language of an id, matched without regard to case; none for any other id.
std::optional<CodeLanguage> _languageForId(const QString& languageId);

class CodeEditorField : public QWidget {
    Q_OBJECT
public:
    CodeEditorField(mcp_ui_core::TextController* controller, QString languageId, QString label, int lines,
                    QWidget* parent = nullptr);
    ~CodeEditorField() override;

    // The box's fixed height for `lines` text lines.
    static int boxHeight(int lines) { return lines * 20 + 24; }

    // The QsciScintilla.
    QWidget* editor() const { return _editor; }
    QToolButton* fullScreenButton() const { return _fullScreen; }
    QFrame* box() const { return _box; }
    const QString& label() const { return _label; }

    // The corner button's work: the full-window editor over the current text;
    // a Save writes the text into both controllers while the field still exists.
    QCoro::Task<void> _openFullScreen();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _onCodeChanged();
    void _onExternalChanged();
    void relabel();
    void placeButton();

    QPointer<mcp_ui_core::TextController> _controller;
    QString _languageId;
    QString _label;
    int _lines = 1;
    bool _syncing = false;
    QFrame* _box = nullptr;
    QWidget* _editor = nullptr;
    QToolButton* _fullScreen = nullptr;
};

// The full-window editor: the code with the same grammar, "Copy all",
// "Cancel" (answers nothing) and "Save" (answers the text).
class _FullScreenCodeEditorDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    _FullScreenCodeEditorDialog(QString code, QString languageId, QString title, QWidget* parent = nullptr);

    // Shows it over `context`'s window and waits: the edited text on Save,
    // none on Cancel or any other way of closing.
    static QCoro::Task<std::optional<QString>> show(QWidget* context, QString code, QString languageId, QString title);

    QWidget* editor() const { return _controller; }
    QToolButton* copyButton() const { return _copy; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButtonWidget() const { return _cancel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();

    QLabel* _title = nullptr;
    QToolButton* _copy = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _save = nullptr;
    QWidget* _controller = nullptr;
};

} // namespace norbrel
