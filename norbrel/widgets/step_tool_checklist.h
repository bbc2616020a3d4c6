#pragma once
// The two controls of a step in the step list editor: the tool checklist
// button, which opens the agent's tools grouped by server (a dialog on a
// window of 600 logical pixels and wider, a bottom sheet on a narrower one),
// and the stop-after-tool-call toggle. Neither changes the step: each hands
// its result to the editor. The checklist commits only through Apply; any
// other way of closing it (Esc, a tap outside) leaves the step as it was.
//
// Ownership: the buttons are children of the editor's action row; the
// checklist frame belongs to its window's dialog layer and deletes itself.

#include "mcp_ui_core/widgets/tool_group.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <optional>

class QCheckBox;
class QPushButton;

namespace norbrel {

using mcp_ui_core::ToolGroup;
// Absent: every tool of the agent; an empty list: no tools.
using ToolSelection = std::optional<QStringList>;

class _StopAfterToolCallBtn : public QToolButton {
    Q_OBJECT
public:
    _StopAfterToolCallBtn(bool stopAfterToolCall, std::function<void()> onTap, QWidget* parent = nullptr);
};

class _ToolsChecklistButton : public QToolButton {
    Q_OBJECT
public:
    _ToolsChecklistButton(ToolSelection enabledToolNames, int stepIndex, QList<ToolGroup> groups, bool narrow,
                          std::function<void(ToolSelection)> onCommit, QWidget* parent = nullptr);

    // Opens the checklist and, on Apply, hands the choice to the callback.
    void open();

private:
    ToolSelection _enabled;
    int _stepIndex = 0;
    QList<ToolGroup> _groups;
    bool _narrow = false;
    std::function<void(ToolSelection)> _onCommit;
};

// The checklist, as a dialog or as a bottom sheet. Its answer (on Apply) is
// the selection, a QStringList in selection order.
class StepToolChecklist : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    StepToolChecklist(int stepIndex, QList<ToolGroup> groups, QStringList selection, bool narrow,
                      QWidget* parent = nullptr);

    // The choice of a step after Apply, or nothing when it closed otherwise.
    static QCoro::Task<std::optional<ToolSelection>> show(QWidget* context, int stepIndex, QList<ToolGroup> groups,
                                                          ToolSelection enabled, bool narrow);

    const QStringList& selection() const { return _selection; }
    bool isSheet() const { return _sheet; }
    void setSelection(QStringList selection);
    void setSheetHeightPercent(int percent);

private:
    void refresh();

    QList<ToolGroup> _groups;
    QStringList _allNames; // every name once, group by group
    QStringList _selection;
    bool _sheet = false;
    QList<QCheckBox*> _boxes;
    QList<QPushButton*> _groupButtons;
    QPushButton* _selectAll = nullptr;
    bool _syncing = false;
};

} // namespace norbrel
