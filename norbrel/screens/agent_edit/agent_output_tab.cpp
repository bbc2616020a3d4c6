/*
 * Lets the user choose the channel an agent's output goes to and fill in that channel's settings.
 * Reading goes from the task state's notification through loadAgentOutput() into _f, which the
 * widgets display; _loaded keeps the notification as it was read. An edit goes the other way: it
 * changes _f, then changed() builds a new notification from _f and _loaded, stores it in the state
 * and emits edited(). While _loading is set, changed() does nothing, so filling widgets from code
 * does not count as an edit.
 */
#include "norbrel/screens/agent_edit/agent_output_tab.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace norbrel {

using output_rules::AgentOutputFields;

namespace {

// An id without a branch gets the "none" label, though the entry still carries its own id as data.
// A channel added to agentChannels() therefore needs a branch here too.
QString channelText(const L& l, const QString& channel) {
    if (channel == QLatin1String("download")) return l.aeChannelDownload();
    if (channel == QLatin1String("sftp")) return l.aeChannelSftp();
    if (channel == QLatin1String("email")) return l.aeChannelEmail();
    if (channel == QLatin1String("slack")) return l.aeChannelSlack();
    if (channel == QLatin1String("whatsapp")) return l.aeChannelWhatsapp();
    if (channel == QLatin1String("push")) return l.aeChannelPush();
    return l.aeChannelNone();
}

// Whatever is neither "on_success" nor "always" is labelled as the failure case, so a new
// condition value needs its own branch.
QString conditionText(const L& l, const QString& value) {
    if (value == QLatin1String("on_success")) return l.aeOnSuccess();
    if (value == QLatin1String("always")) return l.outAlways();
    return l.aeOnFailure();
}

// Zero margins keep the fields of nested groups flush with those of the tab itself.
QVBoxLayout* column(QWidget* w) {
    auto* c = new QVBoxLayout(w);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(6);
    return c;
}

} // namespace

AgentOutputTab::AgentOutputTab(TaskEditState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("agentOutputTab"));
    auto* main = column(this);

    _channel = _form.choice(main, QStringLiteral("outputChannel"), [](const L& l) { return l.aeOutputChannel(); });
    // The id is stored as item data, so labels can change with the language while lookups keep
    // working. clear() drops the selection; retranslate() ends with refresh(), which sets it again
    // from _f.
    _form.addText([this](const L& l) {
        const bool was = _loading;
        _loading = true;
        _channel->clear();
        for (const QString& c : output_rules::agentChannels()) _channel->addItem(channelText(l, c), c);
        _loading = was;
    });
    // QComboBox emits activated for a user's pick, not for setCurrentIndex(), so selecting from
    // code never lands here.
    connect(_channel, &QComboBox::activated, this, [this](int index) {
        const QString value = _channel->itemData(index).toString();
        if (value.isEmpty()) return;
        _f.channel = value;
        _f.channelChosen = true;
        changed(true);
    });

    QVBoxLayout* download = column(addGroup(main, QStringLiteral("download")));
    line(
        download, "downloadPath", [](const L& l) { return l.aeDownloadPath(); }, &AgentOutputFields::downloadPath);
    line(
        download, "fileNamePattern", [](const L& l) { return l.aeFileNamePattern(); },
        &AgentOutputFields::fileNamePattern);
    _form.check(
        download, "zipOutputFiles", [](const L& l) { return l.aeZipOutputFiles(); },
        &AgentOutputFields::zipOutputFiles);
    _form.check(
        download, "addExecutionLog", [](const L& l) { return l.aeAddExecutionLog(); },
        &AgentOutputFields::addExecutionLog);

    QWidget* sftpGroup = addGroup(main, QStringLiteral("sftp"));
    QVBoxLayout* sftp = column(sftpGroup);
    _form.check(
        sftp, "useConfiguredSsh", [](const L& l) { return l.aeUseGlobalSsh(); },
        &AgentOutputFields::sftpUseConfiguredServer);
    // Visible only when the sftp group is shown and sftpUseConfiguredServer is off. The remote
    // path is added outside this box, so it stays available with either kind of server.
    _ownServer = new QWidget(sftpGroup);
    QVBoxLayout* own = column(_ownServer);
    line(
        own, "sftpHost", [](const L& l) { return l.aeSftpHost(); }, &AgentOutputFields::sftpHost,
        [](const L& l) { return l.aeSftpHostHint(); });
    // The hint only selects a keypad on virtual keyboards; it does not validate, and the port is
    // kept as text.
    line(
        own, "sftpPort", [](const L& l) { return l.aeSftpPort(); }, &AgentOutputFields::sftpPort)
        ->setInputMethodHints(Qt::ImhDigitsOnly);
    line(
        own, "sftpUsername", [](const L& l) { return l.aeSftpUsername(); }, &AgentOutputFields::sftpUsername);
    _password = _form.secret(
        own, "sftpPassword", [](const L& l) { return l.aeSftpPassword(); }, &AgentOutputFields::sftpPassword);
    _key = _form.secret(
        own, "sftpPrivateKey", [](const L& l) { return l.aePrivateKey(); }, &AgentOutputFields::sftpPrivateKey);
    sftp->addWidget(_ownServer);
    line(
        sftp, "sftpRemotePath", [](const L& l) { return l.aeRemotePath(); }, &AgentOutputFields::sftpRemotePath);

    QVBoxLayout* email = column(addGroup(main, QStringLiteral("email")));
    line(
        email, "emailTo", [](const L& l) { return l.aeReceivers(); }, &AgentOutputFields::emailTo);
    line(
        email, "emailSubject", [](const L& l) { return l.aeSubjectLine(); }, &AgentOutputFields::emailSubject);
    condition(email, QStringLiteral("email"), &AgentOutputFields::emailSendCondition);

    QVBoxLayout* slack = column(addGroup(main, QStringLiteral("slack")));
    line(
        slack, "slackChannel", [](const L& l) { return l.aeSlackChannel(); }, &AgentOutputFields::slackChannel);
    condition(slack, QStringLiteral("slack"), &AgentOutputFields::slackSendCondition);

    QVBoxLayout* whatsapp = column(addGroup(main, QStringLiteral("whatsapp")));
    line(
        whatsapp, "whatsappRecipient", [](const L& l) { return l.aeWhatsappRecipient(); },
        &AgentOutputFields::whatsappRecipient)
        ->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    condition(whatsapp, QStringLiteral("whatsapp"), &AgentOutputFields::whatsappSendCondition);

    QVBoxLayout* push = column(addGroup(main, QStringLiteral("push")));
    line(
        push, "pushTitle", [](const L& l) { return l.aePushTitle(); }, &AgentOutputFields::pushTitle);
    condition(push, QStringLiteral("push"), &AgentOutputFields::pushCondition);

    main->addStretch(1);
    // Texts come before values: the choices get their entries from text callbacks, and reload()
    // can only select entries that exist.
    retranslate();
    reload();
}

// The key must equal the channel id, because refresh() compares it with _f.channel; "sftp" gives
// the object name "group_sftp".
QWidget* AgentOutputTab::addGroup(QVBoxLayout* into, const QString& channel) {
    auto* g = new QWidget(this);
    g->setObjectName(QStringLiteral("group_") + channel);
    into->addWidget(g);
    _groups[channel] = g;
    return g;
}

QLineEdit* AgentOutputTab::line(QVBoxLayout* into, const char* name, Text label, QString AgentOutputFields::*member,
                                Text hint) {
    return _form.line(into, name, std::move(label), std::move(hint), member);
}

// The member pointer says which field of _f this box edits, so four channels share the code while
// each keeps its own condition.
QComboBox* AgentOutputTab::condition(QVBoxLayout* into, const QString& channel, QString AgentOutputFields::*member) {
    QComboBox* box =
        _form.choice(into, channel + QStringLiteral("SendCondition"), [](const L& l) { return l.outSendCondition(); });
    _conditions[channel] = box;
    // Used after a refill and on each load. It selects what shownAgentCondition() returns and
    // leaves the stored value in _f alone.
    const auto select = [this, box, channel, member] {
        box->setCurrentIndex(box->findData(output_rules::shownAgentCondition(channel, _f.*member)));
    };
    _form.addText([this, box, channel, select](const L& l) {
        const bool was = _loading;
        _loading = true;
        box->clear();
        for (const QString& value : output_rules::agentConditionValues(channel))
            box->addItem(conditionText(l, value), value);
        select();
        _loading = was;
    });
    _form.addLoader(select);
    // A stored value the choice does not offer shows as "Always" and stays until an entry is picked.
    connect(box, &QComboBox::activated, this, [this, box, member](int index) {
        const QString value = box->itemData(index).toString();
        _f.*member = value.isEmpty() ? QStringLiteral("always") : value;
        changed(true);
    });
    return box;
}

// Call when the notification was replaced from outside. _f must be set before the loaders run,
// since they read it.
void AgentOutputTab::reload() {
    _loaded = _state.fields().notification;
    _f = output_rules::loadAgentOutput(_loaded);
    _loading = true;
    _form.runLoaders();
    _loading = false;
    refresh();
}

// Takes everything from _f and writes nothing back. For a channel not in the list, findData()
// gives -1, so the first entry is shown, _f.channel stays as it is and no group is visible.
void AgentOutputTab::refresh() {
    const bool was = _loading;
    _loading = true;
    const int at = _channel->findData(_f.channel);
    _channel->setCurrentIndex(at >= 0 ? at : 0);
    _loading = was;
    for (const auto& [channel, g] : _groups) g->setVisible(channel == _f.channel);
    _ownServer->setVisible(!_f.sftpUseConfiguredServer);
}

// The state is written before edited() is emitted, so a listener already reads the new
// notification. Each build starts from _loaded, not from the previous result. Pass redraw when the
// edit can change which groups are visible.
void AgentOutputTab::changed(bool redraw) {
    if (_loading) return;
    if (redraw) refresh();
    _state.fields().notification = output_rules::buildAgentNotification(_f, _loaded);
    Q_EMIT edited();
}

void AgentOutputTab::retranslate() {
    const L& l = L::of(this);
    _form.retranslate(l);
    refresh();
}

void AgentOutputTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The _channel test skips a language change that arrives before the choice exists.
    if (event->type() == QEvent::LanguageChange && _channel) retranslate();
}

// Null for a channel without a send condition, such as "download" or "sftp".
QComboBox* AgentOutputTab::conditionBox(const QString& channel) const {
    const auto it = _conditions.find(channel);
    return it == _conditions.end() ? nullptr : it->second;
}

QLineEdit* AgentOutputTab::lineField(const QString& name) const { return findChild<QLineEdit*>(name); }

QCheckBox* AgentOutputTab::checkBox(const QString& name) const { return findChild<QCheckBox*>(name); }

// Null for a channel that has no settings group.
QWidget* AgentOutputTab::group(const QString& channel) const {
    const auto it = _groups.find(channel);
    return it == _groups.end() ? nullptr : it->second;
}

} // namespace norbrel
