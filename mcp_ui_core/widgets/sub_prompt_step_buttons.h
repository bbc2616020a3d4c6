#pragma once
// The small controls of the active step in the step editor's tab bar: the
// tools checklist button (how many tools the step may use; a dialog to pick
// them), the stop-after-tool-call toggle and a plain icon button. None
// changes a step: each reports to the editor, which updates the entry.

#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/tool_group.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <optional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace mcp_ui_core {

class _IconBtn : public QToolButton {
    Q_OBJECT
public:
    _IconBtn(PickerIcon icon, const QColor& color, const QString& tooltip, std::function<void()> onTap,
             QWidget* parent = nullptr);
};

class _StopAfterToolCallBtn : public QToolButton {
    Q_OBJECT
public:
    _StopAfterToolCallBtn(bool stopAfterToolCall, std::function<void()> onTap, QWidget* parent = nullptr);
    static QString tooltipFor(bool stopAfterToolCall);
};

// absent: every tool; an empty list: no tool.
using ToolSelection = std::optional<QStringList>;

class _ToolsChecklistButton : public QToolButton {
    Q_OBJECT
public:
    enum class IconState { blocked, partial, all };

    _ToolsChecklistButton(ToolSelection enabledToolNames, int index, QList<ToolGroup> groups,
                          std::function<void(ToolSelection)> onChanged, QWidget* parent = nullptr);

    static int _totalToolCount(const QList<ToolGroup>& groups);
    static int enabledCount(const ToolSelection& enabled, const QList<ToolGroup>& groups);
    static IconState _iconState(const ToolSelection& enabled, const QList<ToolGroup>& groups);
    static QStringList _enabledToolNamesSet(const ToolSelection& enabled, const QList<ToolGroup>& groups);
    static ToolSelection _commit(const QStringList& selection, const QList<ToolGroup>& groups);

    // Opens the selection dialog over the window; the callback hears the
    // choice only when it is applied.
    void _showSelectionDialog();

private:
    ToolSelection _enabled;
    int _index = 0;
    QList<ToolGroup> _groups;
    std::function<void(ToolSelection)> _onChanged;
};

// The dialog's content: one section per group, "Select all", "None" and
// "Apply". Enter applies; Tab walks the boxes and Space ticks them. It
// answers the window host with the selection (a QStringList) on "Apply".
class ToolSelectionContent : public QWidget {
    Q_OBJECT
public:
    ToolSelectionContent(QString title, QList<ToolGroup> groups, QStringList selection, bool fullWindow,
                         QWidget* parent = nullptr);

    const QStringList& selection() const { return _selection; }
    void apply();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void setSelection(QStringList selection);

    QList<ToolGroup> _groups;
    QStringList _allNames; // every name once, group by group
    QStringList _selection;
    QVBoxLayout* _list = nullptr;
    QPushButton* _selectAll = nullptr;
    QList<QCheckBox*> _boxes;
};

} // namespace mcp_ui_core
