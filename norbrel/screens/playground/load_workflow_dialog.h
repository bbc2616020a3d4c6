#pragma once
// The list of stored workflow tasks the Assistant page loads from: a search
// over name, description and prompt, a badge for the mode, one row per task
// with its tool count and prompt, and a delete button per row. Below 700
// logical pixels it fills the window. It completes with the chosen task, or
// with nothing.
//
// Deleting asks first and then runs the page's delete step; a failed delete
// keeps its row and says why.

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace norbrel {

class LoadWorkflowDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using Deleter = std::function<QCoro::Task<void>(WorkflowTask)>;

    LoadWorkflowDialog(std::vector<WorkflowTask> tasks, bool narrow, bool remote, Deleter deleter,
                       QWidget* parent = nullptr);

    static QCoro::Task<std::optional<WorkflowTask>> choose(QWidget* context, std::vector<WorkflowTask> tasks,
                                                           bool narrow, bool remote, Deleter deleter);

    const std::vector<WorkflowTask>& tasks() const { return _tasks; }
    std::vector<WorkflowTask> visibleTasks() const;
    QLineEdit* searchField() const { return _search; }
    QLabel* errorLabel() const { return _error; }
    QWidget* rowsHost() const { return _rowsHost; }

    void setSearch(const QString& text);
    void _choose(const QString& id);
    QCoro::Task<void> _delete(QString id);

Q_SIGNALS:
    void deleteEnded();

private:
    static DialogOptions optionsFor(bool narrow);
    void rebuild();

    std::vector<WorkflowTask> _tasks;
    QString _query;
    Deleter _deleter;
    std::shared_ptr<std::optional<WorkflowTask>> _result = std::make_shared<std::optional<WorkflowTask>>();
    QLineEdit* _search = nullptr;
    QLabel* _error = nullptr;
    QWidget* _rowsHost = nullptr;
    QVBoxLayout* _rows = nullptr;
};

} // namespace norbrel
