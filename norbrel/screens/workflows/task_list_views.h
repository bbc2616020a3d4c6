#pragma once
// The two forms of the task list over one model: a table of fixed columns
// for wide windows, and cards for compact ones. Rows and cards are painted by
// delegates as they scroll into view, so a long list costs only what is
// visible. Each row carries its buttons (edit, run, copy, delete, the enable
// switch); Tab and Shift+Tab walk through them row by row, Enter or Space
// presses the focused one, Enter on a row without a focused button opens its
// details, Delete asks to delete it.
//
// Ownership: the screen owns the model and both views; the delegates belong
// to their view.

#include "norbrel/screens/workflows/task_list_rows.h"

#include <QAbstractTableModel>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <memory>
#include <vector>

namespace norbrel {

enum class RowAction { edit, visualBuilder, execute, copy, remove, toggle };

class TaskListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { actions, name, updated, workflows, schedule, status, enabled, lastRun, columnCount_ };
    static constexpr int kWidths[columnCount_] = {260, 320, 130, 280, 160, 100, 120, 190};
    static constexpr int kRowHeight = 64;
    static constexpr int kHeaderHeight = 48;

    explicit TaskListModel(QObject* parent = nullptr);

    using Tasks = std::shared_ptr<const std::vector<norbrel_api::TaskSummary>>;
    // Shares the list (the task list notifier's own); `tasks` must not be null.
    void setTasks(Tasks tasks);
    void setTasks(std::vector<norbrel_api::TaskSummary> tasks);
    // Whole tasks, cut down to what the list keeps.
    void setTasks(const std::vector<norbrel_api::WorkflowTask>& tasks);
    void setFilter(const TaskListFilter& filter);
    const TaskListFilter& filter() const { return _filter; }
    void setRunning(const QSet<QString>& ids);
    bool isRunning(const QString& id) const { return _running.contains(id); }
    bool anyRunning() const { return !_running.isEmpty(); }
    void setVisualBuilderShown(bool shown);
    bool visualBuilderShown() const { return _visualBuilder; }

    const std::vector<norbrel_api::TaskSummary>& tasks() const { return *_tasks; }
    const std::vector<TaskRowEntry>& rows() const { return _rows; }
    const TaskRowEntry& entry(int row) const { return _rows[static_cast<std::size_t>(row)]; }
    const task_rows::TasksById& byId() const { return _byId; }
    // The row showing the task, or -1.
    int rowOf(const QString& taskId) const;

    // The buttons of a row in the table and on a card, in focus order.
    QList<RowAction> tableButtons() const;
    QList<RowAction> cardButtons(const TaskRowEntry& entry) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuild();

    Tasks _tasks = std::make_shared<const std::vector<norbrel_api::TaskSummary>>();
    TaskListFilter _filter;
    std::vector<const norbrel_api::TaskSummary*> _sorted;
    std::vector<TaskRowEntry> _rows;
    task_rows::TasksById _byId;
    QSet<QString> _running;
    bool _visualBuilder = false;
};

// Which button of which row has the keyboard focus; shared by a view and its delegate.
struct RowFocus {
    int row = -1;
    int button = -1; // -1: the row itself
};

class TaskTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TaskTableDelegate(const TaskListModel& model, const RowFocus& focus, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Where a button is drawn inside its cell.
    static QRect actionRect(const QRect& cell, int position);
    static QRect switchRect(const QRect& cell);
    // Whether `at` (viewport coordinates) is on one of the row's controls.
    bool hitsControl(const QRect& cell, int column, QPoint at) const;

Q_SIGNALS:
    void actionRequested(int row, RowAction action);

private:
    const TaskListModel& _model;
    const RowFocus& _focus;
};

class TaskCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TaskCardDelegate(const TaskListModel& model, const RowFocus& focus, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The card's buttons, right-aligned on its last line, in the model's order.
    QList<QRect> buttonRects(const QRect& item, const TaskRowEntry& entry) const;
    bool hitsControl(const QRect& item, const TaskRowEntry& entry, QPoint at) const;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    void actionRequested(int row, RowAction action);

private:
    int cardHeight(const TaskRowEntry& entry) const;
    int contentHeight(const TaskRowEntry& entry) const; // without the space after the last card
    const TaskListModel& _model;
    const RowFocus& _focus;
};

// The keyboard walk shared by both views.
class RowButtonsKeys {
public:
    RowButtonsKeys(QAbstractItemView& view, const TaskListModel& model, RowFocus& focus, bool cards);
    // Moves the focused button; false when the walk leaves the view.
    bool move(bool forward);
    // Handles Enter, Space and Delete; true when used.
    bool key(QKeyEvent* event, const std::function<void(int, RowAction)>& act, const std::function<void(int)>& details);
    QList<RowAction> buttonsOf(int row) const;

private:
    QAbstractItemView& _view;
    const TaskListModel& _model;
    RowFocus& _focus;
    bool _cards;
};

class TaskTableView : public QTableView {
    Q_OBJECT
public:
    TaskTableView(TaskListModel& model, QWidget* parent);
    TaskTableDelegate* rowDelegate() const { return _delegate; }
    const RowFocus& rowFocus() const { return _focus; }

Q_SIGNALS:
    void actionRequested(int row, RowAction action);
    void detailsRequested(int row);
    void sortRequested(int sortColumn);

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    TaskListModel& _model;
    RowFocus _focus;
    QPoint _released;  // where the last click ended, to tell a button from the row
    int _tallRow = -1; // the row carrying the free space after the list
    TaskTableDelegate* _delegate = nullptr;
    RowButtonsKeys _keys;
    QTimer _spin; // repaints the run spinners
};

class TaskCardView : public QListView {
    Q_OBJECT
public:
    TaskCardView(TaskListModel& model, QWidget* parent);
    TaskCardDelegate* cardDelegate() const { return _delegate; }
    const RowFocus& rowFocus() const { return _focus; }
    // The rectangle of a card's button, in viewport coordinates (tests).
    QRect buttonRect(int row, RowAction action) const;

Q_SIGNALS:
    void actionRequested(int row, RowAction action);
    void detailsRequested(int row);

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TaskListModel& _model;
    RowFocus _focus;
    QPoint _released;
    TaskCardDelegate* _delegate = nullptr;
    RowButtonsKeys _keys;
    QTimer _spin;
};

} // namespace norbrel
