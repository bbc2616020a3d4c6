#pragma once
// The human-in-the-loop card: the tool the model wants to run, its risk
// level and its arguments, and the three answers. The first press answers
// and disables all three buttons, so a double press makes one decision. No
// button is a default and the card never takes the focus, so typing in the
// input field cannot approve; Tab goes Accept, Deny, Always Allow, and Space
// or Enter press the focused button.

#include "mcp_ui_core/services/tool_permission_settings.h"

#include <QFrame>

#include <functional>

class QPushButton;

namespace mcp_ui_core {

class PendingToolApprovalCard : public QFrame {
    Q_OBJECT
public:
    using Respond = std::function<void(ToolApprovalDecision)>;
    PendingToolApprovalCard(const PendingToolApproval& approval, Respond respond, QWidget* parent = nullptr);

    static QString riskBadgeText(mcp_core::ToolRiskLevel level);
    // The badge as the card shows it, in the interface language.
    static QString shownRiskBadgeText(mcp_core::ToolRiskLevel level);
    static QColor riskBadgeColor(mcp_core::ToolRiskLevel level);

    QPushButton* acceptButton() const { return _accept; }
    QPushButton* denyButton() const { return _deny; }
    QPushButton* alwaysButton() const { return _always; }

private:
    void answer(ToolApprovalDecision decision);

    Respond _respond;
    QPushButton* _accept = nullptr;
    QPushButton* _deny = nullptr;
    QPushButton* _always = nullptr;
    bool _answered = false;
};

} // namespace mcp_ui_core
