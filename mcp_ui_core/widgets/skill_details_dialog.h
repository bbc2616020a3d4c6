#pragma once
// Shows one playground skill read-only: its goal, description, tools and
// whole text, with an edit button that opens the skill wizard on it and, for
// the active skill, an unload button. Keeps no state of its own: whether the
// skill is the active one is read from the controller when it is built.
//
// The dialog holds a reference to the controller, which outlives it.

#include "mcp_ui_core/models/skill_def.h"

#include <QCoroTask>
#include <QWidget>

namespace mcp_ui_core {

class PlaygroundController;

class SkillDetailsDialog : public QWidget {
    Q_OBJECT
public:
    SkillDetailsDialog(SkillDef skill, PlaygroundController& controller, bool fullWindow, QWidget* parent = nullptr);

    // Shows the details over `context`'s window until they are closed. An
    // edit closes them, runs the wizard and saves its result (the edited
    // active skill becomes the active one) before this completes.
    static QCoro::Task<void> show(QWidget* context, SkillDef skill, PlaygroundController& controller);

    // The edit button: the wizard on the skill, its result saved.
    static QCoro::Task<void> editInWizard(QWidget* context, SkillDef skill, PlaygroundController& controller);

    void unload();

Q_SIGNALS:
    void editRequested();

private:
    SkillDef _skill;
    PlaygroundController& _controller;
};

} // namespace mcp_ui_core
