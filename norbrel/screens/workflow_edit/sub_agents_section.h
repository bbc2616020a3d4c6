#pragma once
// The sub-agents of the agent on screen: whether it may delegate, which
// workflow memory it uses, its episodic archive, and the list of sub-agents
// with quick-add presets and the dialog that adds or configures one. Every
// change goes into the agent record at once; a removed sub-agent can be taken
// back with the snack's Undo. Below a window width of 600 only three presets
// are offered.
//
// Ownership: the section is a child of the editor page and keeps a
// reference to the page's state; the dialog belongs to the window's dialog
// layer and deletes itself once closed.

#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/models/sub_agent_config.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace norbrel {

class LlmSettingsService;

// The working values of the sub-agent dialog; pure, so the rules of opening,
// templates and saving are read from here.
struct SubAgentForm {
    std::optional<QString> id; // none while adding
    QString key;
    QString name;
    QString systemPrompt;
    QString toolGuide;
    std::optional<QString> profileId;
    // A stored model that names no profile; kept as it is.
    std::optional<QString> unmatchedModel;
    bool inherit = true;
    std::int64_t maxTurns = 5;
    std::int64_t maxToolCallsPerTurn = 3;
    bool memoryAccess = true;
    std::optional<QStringList> permitted; // none: all tools

    static SubAgentForm adding();
    // A stored sub-agent, its model matched to a profile by model or id.
    static SubAgentForm configuring(const norbrel_api::SubAgentConfig& sub,
                                    const std::vector<NamedLlmProfile>& profiles);
    // A built-in template by key; the key only while adding.
    void applyTemplate(const QString& templateKey);
    void chooseInherit(bool on, const std::vector<NamedLlmProfile>& profiles);
    void togglePermitted(const QString& tool, bool on);

    enum class KeyProblem { required, notUnique };
    // Against the agent's other sub-agents (compared by id).
    std::optional<KeyProblem> checkKey(const std::vector<norbrel_api::SubAgentConfig>& others) const;
    bool nameMissing() const { return name.trimmed().isEmpty(); }
    // The record to store; `newId` for one being added.
    norbrel_api::SubAgentConfig build(const std::vector<NamedLlmProfile>& profiles, const QString& newId) const;
};

class SubAgentConfigDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    SubAgentConfigDialog(SubAgentForm form, std::vector<norbrel_api::SubAgentConfig> others, QStringList offeredTools,
                         std::vector<NamedLlmProfile> profiles, QWidget* parent = nullptr);

    // The saved record; none when closed without saving.
    static QCoro::Task<std::optional<norbrel_api::SubAgentConfig>> show(QWidget* context,
                                                                        const norbrel_api::Agent& agent,
                                                                        std::optional<norbrel_api::SubAgentConfig> sub,
                                                                        QStringList offeredTools,
                                                                        std::vector<NamedLlmProfile> profiles);

    const SubAgentForm& form() const { return _form; }
    // Validates and answers; false while a field is invalid.
    bool onSave();

    QComboBox* templateList() const { return _template; }
    QLineEdit* keyField() const { return _key; }
    QLineEdit* nameField() const { return _name; }
    QLabel* keyError() const { return _keyError; }
    QLabel* nameError() const { return _nameError; }
    QAbstractButton* inheritButton() const { return _inheritButton; }
    QAbstractButton* specificButton() const { return _specificButton; }
    QComboBox* profileList() const { return _profiles; }
    QLabel* modelNote() const { return _modelNote; }
    QPlainTextEdit* promptField() const { return _prompt; }
    QPlainTextEdit* guideField() const { return _guide; }
    QSlider* turnsSlider() const { return _turns; }
    QSlider* callsSlider() const { return _calls; }
    QLabel* turnsLabel() const { return _turnsLabel; }
    QLabel* callsLabel() const { return _callsLabel; }
    QPushButton* restrictButton() const { return _restrict; }
    QList<QAbstractButton*> toolChips() const { return _chips; }
    QLabel* toolsNote() const { return _toolsNote; }
    QAbstractButton* memorySwitch() const { return _memory; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButtonWidget() const { return _cancel; }

private:
    void refresh();

    SubAgentForm _form;
    std::vector<norbrel_api::SubAgentConfig> _others;
    QStringList _offered;
    std::vector<NamedLlmProfile> _profileList;
    bool _filling = false;
    QComboBox* _template = nullptr;
    QLineEdit* _key = nullptr;
    QLineEdit* _name = nullptr;
    QLabel* _keyError = nullptr;
    QLabel* _nameError = nullptr;
    QAbstractButton* _inheritButton = nullptr;
    QAbstractButton* _specificButton = nullptr;
    QComboBox* _profiles = nullptr;
    QLabel* _modelNote = nullptr;
    QPlainTextEdit* _prompt = nullptr;
    QPlainTextEdit* _guide = nullptr;
    QSlider* _turns = nullptr;
    QSlider* _calls = nullptr;
    QLabel* _turnsLabel = nullptr;
    QLabel* _callsLabel = nullptr;
    bool _turnsMoved = false;
    bool _callsMoved = false;
    QPushButton* _restrict = nullptr;
    QWidget* _chipBox = nullptr;
    QList<QAbstractButton*> _chips;
    QLabel* _toolsNote = nullptr;
    QLabel* _keptTools = nullptr;
    QAbstractButton* _memory = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
};

class SubAgentsSection : public QWidget {
    Q_OBJECT
public:
    // `offeredTools` answers the tool names of the agent on screen, for the dialog's chips.
    SubAgentsSection(TaskEditState& state, std::shared_ptr<LlmSettingsService> settings,
                     std::function<QStringList()> offeredTools, QWidget* parent = nullptr);

    void reload();
    struct Update {
        std::optional<bool> enableDelegation;
        std::optional<std::vector<norbrel_api::SubAgentConfig>> subAgents;
        std::optional<bool> enableEpisodicMemory;
        std::optional<QString> memoryScope;
    };
    // Replaces the agent on screen by a copy with the given values.
    void updateCurrentAgent(const Update& update);
    // A quick-add preset (`templateKey` set: a built-in template).
    void addPreset(const QString& key, std::int64_t maxTurns, const QString& name, std::optional<QString> systemPrompt);
    void removeAt(int position);
    bool undo();
    // The dialog for a new sub-agent (none) or one of the agent's.
    QCoro::Task<void> openDialog(std::optional<norbrel_api::SubAgentConfig> sub);

    QAbstractButton* delegationSwitch() const { return _delegation; }
    QComboBox* scopeList() const { return _scope; }
    QAbstractButton* episodicSwitch() const { return _episodic; }
    QPushButton* addButton() const { return _add; }
    QLabel* countLabel() const { return _count; }
    QList<QToolButton*> presetChips() const { return _presets; }
    QWidget* emptyBox() const { return _empty; }
    // Per card: its facts label (model, turns, tools), configure and remove buttons.
    QList<QLabel*> cardFacts() const { return _facts; }
    QList<QLabel*> cardAvatars() const { return _avatars; }
    QList<QToolButton*> configureButtons() const { return _configure; }
    QList<QToolButton*> removeButtons() const { return _remove; }

Q_SIGNALS:
    void edited();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct UndoRecord {
        QString agentId;
        norbrel_api::SubAgentConfig sub;
        int position;
    };
    void rebuild();
    QString modelLabel(const norbrel_api::SubAgentConfig& sub) const;
    const norbrel_api::Agent* agent() const;

    TaskEditState& _state;
    std::shared_ptr<LlmSettingsService> _settings;
    std::function<QStringList()> _offeredTools;
    std::optional<UndoRecord> _undo;
    bool _filling = false;
    bool _wide = true;
    QAbstractButton* _delegation = nullptr;
    QLabel* _delegationTitle = nullptr;
    QLabel* _delegationSubtitle = nullptr;
    QLabel* _scopeLabel = nullptr;
    QComboBox* _scope = nullptr;
    QLabel* _episodicTitle = nullptr;
    QLabel* _episodicSubtitle = nullptr;
    QAbstractButton* _episodic = nullptr;
    QLabel* _count = nullptr;
    QPushButton* _add = nullptr;
    QLabel* _quick = nullptr;
    QWidget* _presetRow = nullptr;
    QList<QToolButton*> _presets;
    QVBoxLayout* _cards = nullptr;
    QWidget* _list = nullptr;
    QWidget* _empty = nullptr;
    QList<QLabel*> _facts;
    QList<QLabel*> _avatars;
    QList<QToolButton*> _configure;
    QList<QToolButton*> _remove;
};

} // namespace norbrel
