#pragma once
// The playground's prompt input: the host's one prompt text (in the step
// text format) shown as a row of step tabs with one editable step at a
// time. Each edit of a step writes the serialised steps back into the host's
// controller; a different text written by the host (a clear after a send,
// a loaded workflow) replaces the steps. In chat mode there is one step and
// no tabs. The state is a StepListModel; this is its view.
//
// The step field is bound to the active entry's document, so caret and undo
// survive the round trip through the host. Ctrl+V hands pasted images and
// documents to the paste handler and puts text at the selection of the step
// that was active when the paste began.
//
// The host owns its controller, the tool groups and the leading and trailing
// controls it passes (the editor places them in its row as children).
// The tabs, their buttons and the field's hint follow a language change;
// the hint is the host's, a lookup when it comes from a table.

#include "mcp_ui_core/services/clipboard_content_service.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/widgets/step_list_model.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QTextDocument;

namespace mcp_ui_core {

class StepTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

Q_SIGNALS:
    void pasteRequested();
    // Shown, or its style or font changed: its frame and padding may differ.
    void lookChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class SubPromptListEditor : public QWidget {
    Q_OBJECT
public:
    using PasteHandler = std::function<void(QList<ClipboardPayload>)>;

    SubPromptListEditor(TextController* host, bool chatMode, QList<ToolGroup> toolGroups, int minLines, int maxLines,
                        ShownText hintText, PasteHandler onPaste, QWidget* leading = nullptr,
                        QWidget* trailing = nullptr, QWidget* parent = nullptr, StepListPolicy policy = {});
    ~SubPromptListEditor() override;

    // The host places the editor again with new settings.
    void update(TextController* host, bool chatMode, QList<ToolGroup> toolGroups);

    StepListModel& model() { return *_model; }
    StepTextField* stepField() const { return _field; }
    QWidget* tabBar() const { return _tabBar; }

    // Runs the paste of Ctrl+V into the active step.
    void paste();

private:
    void rebuildTabs();
    void bindField();
    void detachField();
    void fitFieldHeight();
    void onFieldCursorMoved();
    void onBoundControllerChanged();

    StepListModel* _model = nullptr;
    int _minLines = 1;
    int _maxLines = 6;
    ShownText _hintText;
    PasteHandler _onPaste;
    QWidget* _tabBar = nullptr;
    QHBoxLayout* _headers = nullptr;
    QHBoxLayout* _actions = nullptr;
    StepTextField* _field = nullptr;
    QTextDocument* _idleDocument = nullptr;
    // What the tabs and step buttons were built from.
    struct TabsLook {
        bool tabs = false;
        int count = 0;
        int active = 0;
        QList<ToolGroup> groups;
        std::optional<QStringList> tools;
        bool stop = false;
        QString language;
        qint64 palette = 0;
        bool operator==(const TabsLook&) const = default;
    };
    std::optional<TabsLook> _tabsLook;
    QPointer<TextController> _bound;
    QMetaObject::Connection _boundConnection;
    bool _binding = false;
};

} // namespace mcp_ui_core
