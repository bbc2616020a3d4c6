#pragma once
// The page "Workflow Scheduler": every stored task, searchable, filterable
// and sortable, chained tasks under the task that starts them, as a table in
// wide windows and as cards in compact ones. From here a task is created,
// edited, copied, started from an example, enabled or disabled, deleted, run
// and inspected. Writes go through the scope's task list; in local mode the
// page keeps the in-process scheduler in step with what it wrote.
//
// While a reload runs the list shown stays; in server mode the page reloads
// every 6 s unless a load is still in flight.
//
// Ownership: made by the screen registry for the home screen's navigator;
// the scope outlives it.

#include "norbrel/repositories/i_task_repository.h"
#include "norbrel/screens/home/example_picker_dialog.h"
#include "norbrel/screens/workflows/task_list_views.h"
#include "norbrel/services/storage/workflow_export_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace norbrel {

class AppScope;
class EmptyState;
class ErrorState;
class PageHeader;
class ServerStatusBanner;
class ScreenRegistry;

// What exporting all workflows to skills answered: how many were written, or
// why none were (a count of 0 without an error: the user cancelled).
struct WorkflowExportResult {
    int count = 0;
    std::optional<QString> error;
};

class WorkflowListScreen : public QWidget {
    Q_OBJECT
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using TaskSummary = norbrel_api::TaskSummary;
    using ExportAllWorkflows =
        std::function<QCoro::Task<WorkflowExportResult>(QWidget* context, std::shared_ptr<ITaskRepository>)>;
    // Imports skill files into the repository; the client only in server mode.
    using ImportWorkflows = std::function<QCoro::Task<WorkflowImportOutcome>(
        QWidget* context, std::shared_ptr<ITaskRepository>, std::optional<norbrel_api::ServerApiClient>)>;

    // Registers the page as WorkflowListScreen.
    static void registerScreen(ScreenRegistry& registry);
    // "Export Workflows to Skills" is offered only while an export is set.
    static void setExportAllWorkflows(ExportAllWorkflows exportAll);
    // "Import Workflows from Skills" likewise, while an import is set.
    static void setImportWorkflows(ImportWorkflows importWorkflows);
    static void resetExtensions(); // tests: no export, no import
    // What the skill package entries do in the running program.
    static void useSkillPackages();

    explicit WorkflowListScreen(AppScope& scope, QWidget* parent = nullptr);
    ~WorkflowListScreen() override;

    enum class BodyState { loading, error, empty, noMatch, table, cards };
    BodyState bodyState() const;
    bool isCompact() const { return _compact; }

    TaskListModel& model() { return _model; }
    TaskTableView* table() const { return _table; }
    TaskCardView* cards() const { return _cards; }
    QLineEdit* searchField() const { return _search; }
    ServerStatusBanner* serverBanner() const { return _banner; }
    QToolButton* scheduledChip() const { return _scheduledChip; }
    QComboBox* filterBox() const { return _filterBox; }
    QPushButton* newButton() const { return _fab; }
    ErrorState* errorView() const { return _errorView; }
    PageHeader* header() const { return _header; }
    const QSet<QString>& runningTaskIds() const { return _runningTaskIds; }
    // The task's run dialog is open, its run ended or not: the row takes no second run.
    bool hasRunDialogFor(const QString& id) const { return _runDialogTaskIds.contains(id); }
    // The header's buttons and menu entries by their text or tooltip (tests).
    QStringList headerEntries() const;
    void triggerHeaderEntry(const QString& text);

    // The picker's loader; the shipped examples by default.
    void setExampleLoader(ExamplePickerDialog::Loader loader) { _exampleLoader = std::move(loader); }

    // The actions of the buttons, rows and cards. The list holds summaries:
    // an action that opens a task gets the whole stored task first
    // (_openTask), the others work on the summary.
    QCoro::Task<void> _createTask();
    QCoro::Task<void> _editTask(WorkflowTask task);
    QCoro::Task<void> _copyTask(WorkflowTask task);
    QCoro::Task<void> _browseExamples();
    QCoro::Task<void> _toggleTask(TaskSummary task);
    QCoro::Task<void> _deleteTask(TaskSummary task);
    QCoro::Task<void> _executeTaskWithDialog(WorkflowTask task);
    void _showDetails(const WorkflowTask& task);
    // Reads the listed task whole, then edits, copies, runs or shows it. A
    // task no longer stored reloads the list; a failed read is shown. While
    // one is read, other such actions on the same task are ignored.
    QCoro::Task<void> _openTask(TaskSummary task, RowAction action);
    QCoro::Task<void> _openDetails(TaskSummary task);
    QCoro::Task<void> _resyncScheduler();
    QCoro::Task<void> exportAll();
    QCoro::Task<void> importSkills();
    void reload();
    // One tick of the server-mode refresh.
    void _onRefreshTick();
    void sortBy(int sortColumn);
    // What a row's or card's button does.
    void runAction(int row, RowAction action);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool inServerMode() const;
    void refresh();
    void updateLayout();
    void rebuildHeaderActions();
    void placeFab();
    QCoro::Task<void> openEditor(std::optional<WorkflowTask> task);
    void setSearch(const QString& text);
    void setScheduledOnly(bool on);
    std::optional<TaskSummary> currentTask() const;
    // The whole stored task of a listed one; none (the list reloaded, or the
    // failure shown) when it cannot be had.
    QCoro::Task<std::optional<WorkflowTask>> readWhole(TaskSummary task);
    void showSuccess(const QString& message);

    AppScope& _scope;
    TaskListModel _model;
    TaskListFilter _filter;
    QSet<QString> _runningTaskIds;
    QSet<QString> _runDialogTaskIds; // tasks whose run dialog is open, its run ended or not
    QSet<QString> _openingTaskIds;   // read whole for an action just now
    QTimer _refreshTimer;
    bool _compact = false;
    bool _shownData = false;
    bool _statsWide = false;
    ExamplePickerDialog::Loader _exampleLoader;
    QPointer<QWidget> _watchedWindow;

    PageHeader* _header = nullptr;
    ServerStatusBanner* _banner = nullptr;
    QWidget* _headerActions = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _scheduledChip = nullptr;
    QComboBox* _filterBox = nullptr;
    QStackedWidget* _body = nullptr;
    QWidget* _loadingView = nullptr;
    ErrorState* _errorView = nullptr;
    QWidget* _emptyView = nullptr;
    EmptyState* _noMatchView = nullptr;
    TaskTableView* _table = nullptr;
    TaskCardView* _cards = nullptr;
    QPushButton* _fab = nullptr;
};

} // namespace norbrel
