#pragma once
// Lists the playground's saved skills in a table and lets the user apply one
// to the conversation, open its details, edit it or create one in the skill
// wizard, export it to a markdown file, import one and delete one after a
// question. Every change goes through the controller, which stores the
// skills. The table is a copy taken at opening and by each of the dialog's
// own operations and "Reload"; it does not follow the controller.
//
// The dialog holds a reference to the controller, which outlives it.

#include "mcp_ui_core/models/skill_def.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;
class QTableWidget;

namespace mcp_ui_core {

class PlaygroundController;

class SkillsManagerDialog : public QWidget {
    Q_OBJECT
public:
    SkillsManagerDialog(PlaygroundController& controller, QWidget* parent = nullptr);

    // Shows the manager over `context`'s window; the skill applied, or none.
    static QCoro::Task<std::optional<SkillDef>> show(QWidget* context, PlaygroundController& controller);

    // "2026-03-05": the local date, month and day with two digits.
    static QString dateText(const mcp_core::DateTime& time);

    const std::vector<SkillDef>& shownSkills() const { return _skills; }
    QTableWidget* table() const { return _table; }

    void applySkill(const SkillDef& skill);
    QCoro::Task<void> editSkill(SkillDef skill);
    QCoro::Task<void> openNewSkillWizard();
    QCoro::Task<void> exportSkill(SkillDef skill);
    QCoro::Task<void> deleteSkill(SkillDef skill);
    QCoro::Task<void> importSkill();
    void reload();

private:
    void rebuild();
    QCoro::Task<void> runWizard(std::optional<SkillDef> skill);

    PlaygroundController& _controller;
    std::vector<SkillDef> _skills;
    std::shared_ptr<std::optional<SkillDef>> _result = std::make_shared<std::optional<SkillDef>>();
    QStackedLayout* _body = nullptr;
    QTableWidget* _table = nullptr;
};

} // namespace mcp_ui_core
