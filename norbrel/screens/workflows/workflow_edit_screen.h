#pragma once
// The task editor as the task list opens it: a page pushed on the navigator
// of `parent`, awaited until it closes; true only when the task was saved.
//
// This form holds the task's name, description, prompt, system prompt,
// schedule text and enabled flag; everything else of the task it was given
// (agents, edges, tool servers, delivery) is carried into the saved task
// unchanged. A new task starts enabled at "0 8 * * *" with one agent
// "Agent 1". Saving goes through the task list of the application scope.
//
// What the form shows is what runs: the run reads the agents, so the prompts
// shown are the first agent's and go back to it; a lone agent named after
// the task follows its name, and its own schedule follows the task's. Other
// agents are left as they are.
//
// Ownership: the page belongs to the navigator it is pushed on.

#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace norbrel {

class TaskListNotifier;

class WorkflowEditScreen : public QWidget {
    Q_OBJECT
public:
    using WorkflowTask = norbrel_api::WorkflowTask;

    static QCoro::Task<bool> open(QWidget* parent, std::optional<WorkflowTask> task);

    WorkflowEditScreen(std::optional<WorkflowTask> task, TaskListNotifier* tasks, QWidget* parent = nullptr);

    // The task the form describes now.
    WorkflowTask editedTask() const;
    // Checks the form and saves; the page closes with true on success.
    QCoro::Task<void> save();
    void cancel();

    const std::optional<WorkflowTask>& sourceTask() const { return _task; }
    QLineEdit* nameField() const { return _name; }
    QLineEdit* descriptionField() const { return _description; }
    QPlainTextEdit* promptField() const { return _prompt; }
    QPlainTextEdit* systemPromptField() const { return _systemPrompt; }
    QLineEdit* cronField() const { return _cron; }
    QCheckBox* enabledField() const { return _enabled; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButton() const { return _cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<WorkflowTask> _task;
    TaskListNotifier* _tasks;
    QString _id;
    QLineEdit* _name = nullptr;
    QLineEdit* _description = nullptr;
    QPlainTextEdit* _prompt = nullptr;
    QPlainTextEdit* _systemPrompt = nullptr;
    QLineEdit* _cron = nullptr;
    QCheckBox* _enabled = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
    bool _saving = false;
};

} // namespace norbrel
