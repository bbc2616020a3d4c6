#pragma once
// The skill linked to the agent on screen: looking it up when an agent is
// loaded, setting the agent's tools to a skill's tools, the card that shows
// the link above "Agent Prompt" and the dialog with the skill's text.
//
// Ownership: the card is a child of the Prompts content; the content dialog
// deletes itself once closed.

#include "norbrel/models/skill_def.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QToolButton;

namespace norbrel {

namespace editor_skills {

// Writes the agent on screen back and sets its tools to the skill's: the
// Toolbox as the flag says, one built-in entry per type (an existing entry of
// that type keeps its parameters and prompt, switched on), the remote servers
// of the URLs (the agent's own, else a global one, else a new one); the link
// becomes `skillDefId`, or stays when there is none. With `keepOthers` the
// entries of other types stay switched off (with their parameters) and the
// agent's own remote servers stay.
void applySkillTools(TaskEditState& state, const QStringList& types, const QStringList& urls, bool toolbox,
                     std::optional<QString> skillDefId, bool keepOthers = false);

// The skill an agent links to: in server mode the server's list (by id, or
// by name in any letter case), else the local store. None when it is not
// stored; a failure is logged and gives none.
QCoro::Task<std::optional<SkillDef>> lookUpSkill(QString skillDefId,
                                                 std::optional<norbrel_api::ServerApiClient> client);

// `user` without any occurrence of the skill's text, trimmed; unchanged for
// a blank skill text or one it does not hold.
QString withoutSkillText(const QString& user, const QString& skillText);

} // namespace editor_skills

class SkillCard : public QWidget {
    Q_OBJECT
public:
    explicit SkillCard(QWidget* parent = nullptr);

    void setSkill(const std::optional<SkillDef>& skill);
    const std::optional<SkillDef>& skill() const { return _skill; }

    QToolButton* openButton() const { return _open; }
    QToolButton* removeButton() const { return _remove; }

Q_SIGNALS:
    void removeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::optional<SkillDef> _skill;
    QToolButton* _open = nullptr;
    QToolButton* _remove = nullptr;
};

// The skill's text, selectable, in a monospace font.
class SkillContentDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit SkillContentDialog(const SkillDef& skill, QWidget* parent = nullptr);
    static QCoro::Task<void> show(QWidget* context, SkillDef skill);
};

} // namespace norbrel
