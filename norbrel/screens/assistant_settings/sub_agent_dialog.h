#pragma once
// The dialog in which one specialised sub-agent definition is added or
// edited, opened from the sub-agents card of the assistant settings.
//
// Ownership: it belongs to whoever opens it; it borrows the shared list.
// UI thread only.

#include "norbrel/models/sub_agent_definition.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace norbrel {

class NamedLlmProfile;
class SubAgentsListNotifier;

// The dialog in which one sub-agent definition is added or edited.
class SubAgentDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    SubAgentDialog(std::shared_ptr<SubAgentsListNotifier> list, std::optional<SubAgentDefinition> definition,
                   bool compact, QWidget* parent = nullptr);

    // The definition the fields make now.
    SubAgentDefinition definition() const;
    QStringList offeredTools() const;
    const QStringList& chosenTools() const { return _chosen; }
    QString assignee() const { return _assignee; }
    QString modelText() const;
    bool hasEdits() const;

    QComboBox* templateBox() const { return _template; }
    QComboBox* assigneeBox() const { return _assigneeBox; }
    QLineEdit* keyField() const { return _key; }
    QLineEdit* nameField() const { return _name; }
    QLineEdit* modelField() const { return _model; }
    QLineEdit* maxTurnsField() const { return _maxTurns; }
    QLineEdit* descriptionField() const { return _description; }
    QPlainTextEdit* promptField() const { return _prompt; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButton() const { return _cancel; }
    QString errorText() const;

    // Save: an empty key does nothing; a failed store keeps the dialog open
    // with the error in red.
    QCoro::Task<void> save();
    // Cancel, Esc, the close button: asks first when something was edited.
    QCoro::Task<void> requestClose();
    void chooseTemplate(int index);
    void toggleTool(const QString& name, bool on);

    // Opens it over `context` and waits until it closes.
    static QCoro::Task<void> _showSubAgentDialog(QWidget* context, std::shared_ptr<SubAgentsListNotifier> list,
                                                 std::optional<SubAgentDefinition> definition, bool compact);

Q_SIGNALS:
    void operationEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildChips();
    QString snapshot() const;

    std::shared_ptr<SubAgentsListNotifier> _list;
    bool _editing = false;
    bool _compact = false;
    bool _saving = false;
    bool _asking = false;
    QStringList _chosen;
    QString _assignee;
    std::vector<NamedLlmProfile> _profiles;
    QString _initial;

    QComboBox* _template = nullptr;
    QLineEdit* _key = nullptr;
    QLineEdit* _name = nullptr;
    QComboBox* _assigneeBox = nullptr;
    QWidget* _customModelRow = nullptr;
    QLineEdit* _model = nullptr;
    QLineEdit* _maxTurns = nullptr;
    QLineEdit* _description = nullptr;
    QPlainTextEdit* _prompt = nullptr;
    QWidget* _chips = nullptr;
    QWidget* _error = nullptr;
    QString _saveError; // the last failed save's own words
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace norbrel
