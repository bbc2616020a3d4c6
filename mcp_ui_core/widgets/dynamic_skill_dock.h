#pragma once
// The dynamic skills the model may activate, with how many are active: a
// chip per skill, the active ones checked. Hidden while there are none.
// Follows the controller, which outlives the dock.

#include "mcp_core/mcp/mcp_change_notifier.h"

#include <QFrame>

class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

class DynamicSkillDock : public QFrame {
    Q_OBJECT
public:
    explicit DynamicSkillDock(PlaygroundController& controller, QWidget* parent = nullptr);
    ~DynamicSkillDock() override;

private:
    void rebuild();

    PlaygroundController& _controller;
    mcp_core::McpChangeNotifier::Listener _listener;
    QVBoxLayout* _column = nullptr;
};

} // namespace mcp_ui_core
