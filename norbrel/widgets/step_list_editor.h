#pragma once
// The editor of an agent's prompt split into steps: a row of step tabs, one
// text field for the active step, and for that step its tool checklist, its
// stop-after-tool-call toggle and buttons to add a step after it or remove
// it. The host's text controller stays the one place where the prompt
// lives: every edit writes the whole step list into it in the task model's
// step text, and a different text the host writes is read back into the
// tabs; a text equal to the editor's own changes nothing, so the caret and
// the undo history of the step being typed in stay.
//
// The step field is bound to the active entry's document. Keyboard:
// Ctrl+Enter adds a step after the active one, Ctrl+Up and Ctrl+Down move
// between steps, Delete in an empty step removes it (when it is not the only
// one). Paste takes plain text only.
//
// Ownership: a child of its parent widget. The host owns its controller and
// the tool groups; the editor owns its steps (a StepListModel).

#include "mcp_ui_core/widgets/step_list_model.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QTextDocument;
class QToolButton;

namespace norbrel {

using mcp_ui_core::TextController;
using mcp_ui_core::ToolGroup;

// The step's text field: a paste or a drop goes to the editor as plain text.
class StepTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

Q_SIGNALS:
    void pasteRequested(const QString& text);
    void addStepRequested();
    void moveRequested(int delta);
    void removeEmptyRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

class StepListEditor : public QWidget {
    Q_OBJECT
public:
    // `chatMode`: one step and no tabs (a longer text keeps its first step).
    // `readOnly`: the steps are shown but not changed. `hintText` is shown in
    // the empty first step (a text of the editor's own when none is given);
    // `onToolsChanged` is called after a step's tool choice changed, never on
    // an edit of the text.
    StepListEditor(TextController* controller, bool chatMode, bool readOnly, QList<ToolGroup> toolGroups, int minLines,
                   int maxLines, std::optional<QString> hintText, std::function<void()> onToolsChanged,
                   QWidget* parent = nullptr);
    ~StepListEditor() override;

    // The host places the editor again: another controller and its tool
    // groups (a list equal to the present one changes nothing).
    void update(TextController* controller, QList<ToolGroup> toolGroups);
    void setHintText(std::optional<QString> hintText);
    void setReadOnly(bool readOnly);

    mcp_ui_core::StepListModel& model() { return *_model; }
    StepTextField* stepField() const { return _field; }
    int activeIndex() const { return _model->activeIndex(); }
    bool isNarrow() const { return _narrow; }

    void _addEntryAfter(int index);
    void _removeEntry(int index);
    void _setStopAfterToolCall(int index, bool value);
    void _setEnabledTools(int index, std::optional<QStringList> names);
    // The paste into the active step: `text` in place of the field's
    // selection, or at the end without one.
    void _handlePaste(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _buildTopTabBarWithActions();
    QWidget* _buildTabHeader(int index, int count, int active);
    void bindField();
    void detachField();
    void fitFieldHeight();
    void restyleField();
    void onFieldCursorMoved();
    void onBoundControllerChanged();
    QString placeholderFor(int index) const;

    mcp_ui_core::StepListModel* _model = nullptr;
    int _minLines = 3;
    int _maxLines = 8;
    std::optional<QString> _hintText;
    std::function<void()> _onToolsChanged;
    bool _readOnly = false;
    bool _narrow = false;
    QWidget* _tabBar = nullptr;
    QHBoxLayout* _headers = nullptr;
    QHBoxLayout* _actions = nullptr;
    StepTextField* _field = nullptr;
    QTextDocument* _idleDocument = nullptr;
    QPointer<TextController> _bound;
    QMetaObject::Connection _boundConnection;
    bool _binding = false;
};

} // namespace norbrel
