#pragma once
// The agent editor's Output tab: one delivery channel of seven for the agent
// (none, file, SFTP, e-mail, Slack, WhatsApp, device push) and the fields of
// the chosen one. The controls are made once and shown or hidden by the
// channel, so values typed for a channel come back when it is chosen again.
// After every change the agent's record in the editor's state is rebuilt
// (output_rules::buildAgentNotification); the tab checks nothing.
//
// Ownership: a child of the editor page; it borrows the editor's state,
// which outlives it.

#include "norbrel/screens/workflow_edit/bound_form.h"
#include "norbrel/screens/workflow_edit/output_rules.h"

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace mcp_ui_core {
class SecretField;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class L;
class TaskEditState;

class AgentOutputTab : public QWidget {
    Q_OBJECT
public:
    explicit AgentOutputTab(TaskEditState& state, QWidget* parent = nullptr);

    // Shows the record of the agent on screen.
    void reload();

    const output_rules::AgentOutputFields& fields() const { return _f; }
    QComboBox* channelBox() const { return _channel; }
    // The condition choice of "email", "slack", "whatsapp" or "push".
    QComboBox* conditionBox(const QString& channel) const;
    QLineEdit* lineField(const QString& name) const;
    QCheckBox* checkBox(const QString& name) const;
    mcp_ui_core::SecretField* passwordField() const { return _password; }
    mcp_ui_core::SecretField* privateKeyField() const { return _key; }
    // The group of a channel's fields; hidden unless it is chosen.
    QWidget* group(const QString& channel) const;
    QWidget* ownServerGroup() const { return _ownServer; }

Q_SIGNALS:
    // A user's change of any control.
    void edited();

protected:
    void changeEvent(QEvent* event) override;

private:
    using Text = std::function<QString(const L&)>;
    QWidget* addGroup(QVBoxLayout* into, const QString& channel);
    QLineEdit* line(QVBoxLayout* into, const char* name, Text label, QString output_rules::AgentOutputFields::*member,
                    Text hint = {});
    QComboBox* condition(QVBoxLayout* into, const QString& channel, QString output_rules::AgentOutputFields::*member);
    void retranslate();
    void refresh();
    void changed(bool redraw);

    TaskEditState& _state;
    output_rules::AgentOutputFields _f;
    norbrel_api::TaskNotification _loaded;
    bool _loading = false;
    BoundForm<output_rules::AgentOutputFields> _form{this, _f, _loading, [this](bool redraw) { changed(redraw); }};
    std::map<QString, QWidget*> _groups;
    std::map<QString, QComboBox*> _conditions;
    QComboBox* _channel = nullptr;
    QWidget* _ownServer = nullptr;
    mcp_ui_core::SecretField* _password = nullptr;
    mcp_ui_core::SecretField* _key = nullptr;
};

} // namespace norbrel
