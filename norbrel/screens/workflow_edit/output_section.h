#pragma once
// The delivery settings editors of the task editor: the Output sub-section
// of the agent on screen (OutputSection) and the task's own record of a task
// with several agents (TaskNotificationEditor). Both show one output type
// (e-mail, file, SFTP or none), the Slack and WhatsApp channels and the two
// "Generated Files" flags; the agent's section adds the key file, the SFTP
// connection test, the upload's notification e-mail and the channels' send
// conditions.
//
// The controls are made once and shown or hidden by the state, so no
// keystroke rebuilds them. What the controls cannot show of the loaded record
// stays in it (output_rules::buildNotification).
//
// Ownership: children of the editor page; OutputSection borrows the editor's
// state, which outlives it.

#include "norbrel/screens/workflow_edit/bound_form.h"
#include "norbrel/screens/workflow_edit/output_rules.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class SecretField;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class ConnectionTest;
class L;
class TaskEditState;

// What the editors read of the data-source settings when they are drawn.
struct DeliveryEnvironment {
    std::function<bool()> slackConfigured;
    std::function<bool()> whatsAppConfigured;

    static DeliveryEnvironment fromServices();
};

class NotificationEditor : public QWidget {
    Q_OBJECT
public:
    enum class Mode { agent, task };
    using OutputField = output_rules::OutputField;

    const output_rules::OutputFields& fields() const { return _f; }
    // The record the fields stand for now.
    norbrel_api::TaskNotification record() const { return output_rules::buildNotification(_f, _loaded); }

    // The checks at save: each message under its field; false when one fails.
    bool checkForSave();
    // Focuses the field of the first failed check (after it was made visible).
    void focusFirstProblem();
    // The file type without a folder, which a save refuses.
    bool folderMissing() const;

    QComboBox* typeBox() const { return _type; }
    QLineEdit* lineField(OutputField field) const;
    // The message under a field; empty when its check passed.
    QString problemText(OutputField field) const;
    QLineEdit* downloadPathField() const { return _downloadPath; }
    QAbstractButton* folderButton() const { return _folderButton; }
    QLineEdit* filePatternField() const { return _filePattern; }
    QComboBox* emailConditionBox() const { return _emailCondition; }
    QLineEdit* sftpPortField() const { return _sftpPort; }
    QLineEdit* remotePathField() const { return _remotePath; }
    mcp_ui_core::SecretField* passwordField() const { return _password; }
    QAbstractButton* useConfiguredBox() const { return _useConfigured; }
    QPushButton* keyButton() const { return _keyButton; }
    QToolButton* clearKeyButton() const { return _clearKey; }
    QLabel* keyError() const { return _keyError; }
    QPushButton* testButton() const { return _testButton; }
    ConnectionTest* connectionTest() const { return _test; }
    QAbstractButton* notifyByEmailBox() const { return _notify; }
    QAbstractButton* slackSwitch() const { return _slackSwitch; }
    QComboBox* slackConditionBox() const { return _slackCondition; }
    QLineEdit* slackChannelField() const { return _slackChannel; }
    QAbstractButton* whatsAppSwitch() const { return _whatsAppSwitch; }
    QComboBox* whatsAppConditionBox() const { return _whatsAppCondition; }
    QAbstractButton* addExecutionLogBox() const { return _addLog; }
    QAbstractButton* zipBox() const { return _zip; }

    // Chooses the output folder through the desktop's folder picker.
    QCoro::Task<void> pickOutputDirectory();
    // Loads a private key from a file the user picks.
    QCoro::Task<void> loadPrivateKey();

Q_SIGNALS:
    // A user's change of any control.
    void edited();

protected:
    NotificationEditor(Mode mode, DeliveryEnvironment environment, QWidget* parent);

    // Shows `record` (taken as the loaded one).
    void load(const norbrel_api::TaskNotification& record);
    // After every user's change, with the record built from the fields.
    virtual void report(const norbrel_api::TaskNotification& record) = 0;

    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QLabel* heading(QVBoxLayout* into, std::function<QString(const L&)> text);
    QLineEdit* field(QVBoxLayout* into, const char* name, std::function<QString(const L&)> label,
                     std::function<QString(const L&)> hint, QString output_rules::OutputFields::*member);
    QAbstractButton* toggle(QVBoxLayout* into, const char* name, std::function<QString(const L&)> text,
                            bool output_rules::OutputFields::*member);
    QLabel* errorLabel(QVBoxLayout* into, OutputField field);
    void fillConditionBox(QComboBox* box, const QString& value, bool email);
    void refresh();
    void retranslate();
    // What the key error line says: not a key, or the SSH library missing.
    QString keyErrorText(const L& l) const;
    void changed(bool redraw);

    Mode _mode;
    DeliveryEnvironment _env;
    output_rules::OutputFields _f;
    norbrel_api::TaskNotification _loaded;
    bool _loading = false;
    BoundForm<output_rules::OutputFields> _form{this, _f, _loading, [this](bool redraw) { changed(redraw); }};
    std::map<OutputField, QPointer<QLabel>> _errors;
    std::map<OutputField, QPointer<QLineEdit>> _lines;
    std::vector<OutputField> _problems;

    QComboBox* _type = nullptr;
    QWidget* _emailGroup = nullptr;
    QComboBox* _emailCondition = nullptr;
    QWidget* _conditionGroup = nullptr;
    QWidget* _fileGroup = nullptr;
    QLineEdit* _downloadPath = nullptr;
    QAbstractButton* _folderButton = nullptr;
    QLineEdit* _filePattern = nullptr;
    QWidget* _sftpGroup = nullptr;
    QAbstractButton* _useConfigured = nullptr;
    QWidget* _ownServer = nullptr;
    QLineEdit* _sftpPort = nullptr;
    mcp_ui_core::SecretField* _password = nullptr;
    QPushButton* _keyButton = nullptr;
    QToolButton* _clearKey = nullptr;
    QLabel* _keyError = nullptr;
    QString _keyLibraryMissing; // the SSH library a key check could not load; empty: the text was no key
    QLineEdit* _remotePath = nullptr;
    QPushButton* _testButton = nullptr;
    ConnectionTest* _test = nullptr;
    QAbstractButton* _notify = nullptr;
    QWidget* _notifyGroup = nullptr;
    QPlainTextEdit* _notifyBody = nullptr;
    QAbstractButton* _addLog = nullptr;
    QAbstractButton* _zip = nullptr;
    QLabel* _slackStatus = nullptr;
    QAbstractButton* _slackSwitch = nullptr;
    QWidget* _slackGroup = nullptr;
    QComboBox* _slackCondition = nullptr;
    QLineEdit* _slackChannel = nullptr;
    QAbstractButton* _slackAttach = nullptr;
    QLabel* _whatsAppStatus = nullptr;
    QAbstractButton* _whatsAppSwitch = nullptr;
    QWidget* _whatsAppGroup = nullptr;
    QComboBox* _whatsAppCondition = nullptr;
    QLineEdit* _whatsAppRecipient = nullptr;
};

// The Output sub-section of the agent on screen: it writes the agent's
// record into the state after every change.
class OutputSection : public NotificationEditor {
    Q_OBJECT
public:
    OutputSection(TaskEditState& state, DeliveryEnvironment environment, QWidget* parent = nullptr);
    // Shows the record of the agent now on screen.
    void reload();

protected:
    void report(const norbrel_api::TaskNotification& record) override;

private:
    TaskEditState& _state;
};

// The task's own delivery record; reports a new record after every change,
// nothing before the first.
class TaskNotificationEditor : public NotificationEditor {
    Q_OBJECT
public:
    using Callback = std::function<void(const norbrel_api::TaskNotification&)>;
    TaskNotificationEditor(const norbrel_api::TaskNotification& notification, Callback onChanged,
                           DeliveryEnvironment environment, QWidget* parent = nullptr);

protected:
    void report(const norbrel_api::TaskNotification& record) override;

private:
    Callback _onChanged;
};

} // namespace norbrel
