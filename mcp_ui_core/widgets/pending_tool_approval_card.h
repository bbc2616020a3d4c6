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

class QLabel;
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

    // The colours the card draws with; a dark ground is a page with a light text.
    static QColor cardTint();
    static QColor acceptFill();
    static QColor denyColor(bool darkGround);
    static QColor toolNameColor(bool darkGround);
    bool onDarkGround() const;

    QPushButton* acceptButton() const { return _accept; }
    QPushButton* denyButton() const { return _deny; }
    QPushButton* alwaysButton() const { return _always; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void answer(ToolApprovalDecision decision);
    // The answers' colours for the ground the card is on.
    void applyTones();

    Respond _respond;
    QPushButton* _accept = nullptr;
    QPushButton* _deny = nullptr;
    QPushButton* _always = nullptr;
    bool _answered = false;
    QLabel* _badge = nullptr;
    QLabel* _toolName = nullptr;
    QString _toolText;
    QString _tonesSignature;
};

} // namespace mcp_ui_core
