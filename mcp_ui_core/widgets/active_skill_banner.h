#pragma once
// The banner of the skill loaded into the conversation, above the input:
// its name and description; a press opens the skill's details, the close
// button unloads it. Empty (hidden) while no skill is active. Follows the
// controller, which outlives the banner.

#include "mcp_core/mcp/mcp_change_notifier.h"

#include <QFrame>

class QHBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

class ActiveSkillBanner : public QFrame {
    Q_OBJECT
public:
    explicit ActiveSkillBanner(PlaygroundController& controller, QWidget* parent = nullptr);
    ~ActiveSkillBanner() override;

    void openDetails();
    void unload();

private:
    void rebuild();

    PlaygroundController& _controller;
    mcp_core::McpChangeNotifier::Listener _listener;
    QHBoxLayout* _row = nullptr;
};

} // namespace mcp_ui_core
