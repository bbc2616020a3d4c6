#pragma once
// Three sections of the task editor for the agent on screen: where a run goes
// after it (Routing), its own schedule (Schedule) and the model it talks to
// (LLM). Each reads the editor's state when it is refilled (reload(), on
// every change of agent) and writes every edit into it at once; nothing is
// stored before the editor's save.
//
// Routing and Schedule change the agent records themselves (edges, plans);
// the LLM section edits the fields of the agent on screen, which the state
// writes back. A deleted branch can be taken back with the snack's Undo.
//
// Ownership: the sections are children of the editor page; they keep a
// reference to the page's state, which outlives them.

#include "norbrel/screens/workflow_edit/agent_rules.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class TextController;
}

namespace norbrel {

class AgentLlmSelectorWidget;
class LlmSettingsFormWidget;
class LlmSettingsService;

class RoutingSection : public QWidget {
    Q_OBJECT
public:
    RoutingSection(TaskEditState& state, QWidget* parent = nullptr);

    void reload();
    // Takes the last deleted branch back; false when there is none.
    bool undo();

    // What a pick of the mode list does; `mode` as listed by agent_rules.
    void pickMode(agent_rules::RoutingMode mode);

    QComboBox* modeList() const { return _mode; }
    // The sequential target list; null in other modes.
    QComboBox* targetList() const { return _target; }
    QList<QComboBox*> branchTargets() const { return _branchTargets; }
    QList<QLineEdit*> branchConditions() const { return _branchConditions; }
    QList<QToolButton*> branchDeleteButtons() const { return _branchDeletes; }
    QPushButton* addBranchButton() const { return _addBranch; }
    QLabel* note() const { return _note; }

Q_SIGNALS:
    void edited();
    // Edges or schedules of other agents changed.
    void graphChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct UndoRecord {
        norbrel_api::Edge edge;
        int position;
    };
    void rebuild();
    void changed();
    QComboBox* targetCombo(const QString& shownTarget);
    agent_rules::RoutingMode modeAt(int index) const;

    TaskEditState& _state;
    QLabel* _title = nullptr;
    QComboBox* _mode = nullptr;
    QLabel* _note = nullptr;
    QVBoxLayout* _area = nullptr;
    QWidget* _content = nullptr;
    QComboBox* _target = nullptr;
    QList<QComboBox*> _branchTargets;
    QList<QLineEdit*> _branchConditions;
    QList<QToolButton*> _branchDeletes;
    QPushButton* _addBranch = nullptr;
    std::optional<UndoRecord> _undo;
    bool _filling = false;
};

class AgentScheduleSection : public QWidget {
    Q_OBJECT
public:
    AgentScheduleSection(TaskEditState& state, QWidget* parent = nullptr);

    // Refills from the agent on screen and prints the diagnostic line.
    void reload();
    // The preset chips, in their order, and their cron texts.
    static const QStringList& presetCrons();
    QList<QToolButton*> presetChips() const { return _chips; }
    QLineEdit* cronField() const { return _cron; }
    QLineEdit* hintField() const { return _hint; }
    QLineEdit* retriesField() const { return _retries; }
    QLineEdit* delayField() const { return _delay; }
    QToolButton* calendarButton() const { return _calendar; }
    QLabel* warning() const { return _warning; }
    // Shown for a later agent without a schedule of its own: it runs within the task's run.
    QLabel* runsWithTask() const { return _runsWithTask; }
    // Shown for a later agent with a schedule of its own: a run of the task stops before it.
    QLabel* ownSchedule() const { return _ownSchedule; }
    QLabel* cronError() const { return _cronError; }
    QLabel* retriesError() const { return _retriesError; }
    QLabel* delayError() const { return _delayError; }
    // The picker for the shown cron text; its answer is written like a chip.
    QCoro::Task<void> openPicker();

Q_SIGNALS:
    void edited();

protected:
    void changeEvent(QEvent* event) override;

private:
    enum class Edit { cron, hint, retries, delay };
    void retranslate();
    void write(Edit edit, const QString& text);
    void setCronAndHint(const QString& cron, const QString& hint);
    // The fields from the state; reload() also prints the diagnostic line.
    void fill();
    void check();
    void showWhatRuns();
    norbrel_api::ExecutionPlan shownPlan() const;

    TaskEditState& _state;
    bool _filling = false;
    // The plan the fields show, fixed by fill() and followed by each edit
    // that passes its check.
    norbrel_api::ExecutionPlan _shown{QString()};
    QLabel* _warning = nullptr;
    QLabel* _runsWithTask = nullptr;
    QLabel* _ownSchedule = nullptr;
    QLabel* _cronTitle = nullptr;
    QLabel* _cronLabel = nullptr;
    QLineEdit* _cron = nullptr;
    QToolButton* _calendar = nullptr;
    QLabel* _cronError = nullptr;
    QList<QToolButton*> _chips;
    QLabel* _hintLabel = nullptr;
    QLineEdit* _hint = nullptr;
    QLabel* _errorTitle = nullptr;
    QLabel* _retriesLabel = nullptr;
    QLineEdit* _retries = nullptr;
    QLabel* _retriesError = nullptr;
    QLabel* _delayLabel = nullptr;
    QLineEdit* _delay = nullptr;
    QLabel* _delayError = nullptr;
};

class AgentLlmSection : public QWidget {
    Q_OBJECT
public:
    AgentLlmSection(TaskEditState& state, std::shared_ptr<LlmSettingsService> settings, QWidget* parent = nullptr);
    ~AgentLlmSection() override;

    void reload();
    // The selector's picks and the defaults button.
    void pickProfile(std::optional<QString> id);
    void pickProvider(const QString& key);
    void applyDefaults();

    AgentLlmSelectorWidget* selector() const { return _selector; }
    LlmSettingsFormWidget* form() const;

Q_SIGNALS:
    void edited();
    // The model changed, so the tool hints may read differently.
    void modelChanged();
    // The model name was typed into the field (one signal per keystroke).
    void modelTyped();

private:
    void place();
    void fillControllers();
    void userEdit();

    TaskEditState& _state;
    std::shared_ptr<LlmSettingsService> _settings;
    bool _filling = false;
    mcp_ui_core::TextController* _model = nullptr;
    mcp_ui_core::TextController* _apiKey = nullptr;
    mcp_ui_core::TextController* _baseUrl = nullptr;
    mcp_ui_core::TextController* _temperature = nullptr;
    mcp_ui_core::TextController* _maxTokens = nullptr;
    AgentLlmSelectorWidget* _selector = nullptr;
    QPointer<LlmSettingsFormWidget> _form;
};

} // namespace norbrel
