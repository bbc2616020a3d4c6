/*
 * Builds and runs the form that decides where a task's result goes: nowhere, by e-mail, to a
 * folder or to an SFTP server, with Slack and WhatsApp messages on top. The shared editor unpacks
 * a notification record into a set of working fields, and the widgets write user edits back into
 * that set. An edit then passes through one function that redraws the form if needed, hands the
 * rebuilt record to the subclass and signals the edit. One subclass stores the record in the edit
 * state of the whole task, the other passes it to a callback. Filling the form from a record runs
 * under a loading flag, so it does not count as an edit.
 */
#include "norbrel/screens/workflow_edit/output_section.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/screens/workflow_edit/connection_test.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using output_rules::OutputFields;
using Text = std::function<QString(const L&)>;

namespace {

// The first three are output types and the last is a send condition. They are the item data of the
// combo boxes and are also compared with the record's fields, so changing a string here would stop
// stored values from matching.
const QString kEmail = QStringLiteral("email");
const QString kFile = QStringLiteral("file");
const QString kSftp = QStringLiteral("sftp");
const QString kConditional = QStringLiteral("conditional");

// The layout is installed on `w` at once. The helpers below rely on that, because they take the
// parent for new widgets from the layout's parentWidget().
QVBoxLayout* column(QWidget* w, int indent = 0) {
    auto* c = new QVBoxLayout(w);
    c->setContentsMargins(indent, 0, 0, 0);
    c->setSpacing(6);
    return c;
}

// Selects `value` in `box`; false when no entry has it.
bool selectValue(QComboBox* box, const QString& value) {
    // findData gives -1 for an unknown value, and setting that index clears the selection, so the
    // box goes blank instead of keeping an entry that belongs to an earlier value.
    const int i = box->findData(value);
    box->setCurrentIndex(i);
    return i >= 0;
}

} // namespace

// The members are functions, not stored answers, so each refresh of the editor asks the settings
// service again and picks up a channel that was configured in the meantime.
DeliveryEnvironment DeliveryEnvironment::fromServices() {
    DeliveryEnvironment e;
    e.slackConfigured = [] { return DataSourcesSettingsService::instance().isSlackConfigured(); };
    e.whatsAppConfigured = [] { return DataSourcesSettingsService::instance().isWhatsAppConfigured(); };
    return e;
}

NotificationEditor::NotificationEditor(Mode mode, DeliveryEnvironment environment, QWidget* parent)
    : QWidget(parent), _mode(mode), _env(std::move(environment)) {
    // refresh() calls both functions without a test, and calling an empty std::function throws. A
    // missing one therefore counts as "not configured". This has to happen before build(), which
    // ends in a refresh.
    if (!_env.slackConfigured) _env.slackConfigured = [] { return false; };
    if (!_env.whatsAppConfigured) _env.whatsAppConfigured = [] { return false; };
    build();
}

// The label's text comes from the function registered with the form, so a language change can set
// it again. `into` must already belong to a widget.
QLabel* NotificationEditor::heading(QVBoxLayout* into, Text text) {
    auto* label = new QLabel(into->parentWidget());
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("QLabel { color: palette(highlight); }"));
    into->addWidget(label);
    _form.addText([label, text](const L& l) { label->setText(text(l)); });
    return label;
}

QLineEdit* NotificationEditor::field(QVBoxLayout* into, const char* name, Text label, Text hint,
                                     QString OutputFields::*member) {
    // The edit is looked up by pointer because its key is not passed in: the caller stores the
    // returned line in _lines only after this call. Lines that are not stored there, such as the
    // remote path, match nothing. Hiding the message leaves the field in _problems, so a later
    // language change can check it again.
    return _form.line(into, name, std::move(label), std::move(hint), member, [this](QLineEdit* edit) {
        for (auto& [key, line] : _lines)
            if (line == edit && _errors[key]) _errors[key]->hide();
    });
}

// Task mode draws every toggle as a caption with a switch. Agent mode does so only for the two
// members that turn a channel on and uses check boxes for the rest. For example, addExecutionLog
// is a switch in task mode and a check box in agent mode.
QAbstractButton* NotificationEditor::toggle(QVBoxLayout* into, const char* name, Text text,
                                            bool OutputFields::*member) {
    QWidget* parent = into->parentWidget();
    QAbstractButton* button = nullptr;
    if (_mode == Mode::task || member == &OutputFields::slackEnabled || member == &OutputFields::whatsAppEnabled) {
        auto* row = new QHBoxLayout;
        auto* caption = new QLabel(parent);
        auto* sw = new SwitchButton(parent);
        caption->setBuddy(sw);
        row->addWidget(caption, 1);
        row->addWidget(sw);
        into->addLayout(row);
        button = sw;
        // The switch has no text of its own here, so the caption is repeated as its accessible
        // name for screen readers.
        _form.addText([caption, sw, text](const L& l) {
            caption->setText(text(l));
            sw->setAccessibleName(text(l));
        });
    } else {
        auto* box = new QCheckBox(parent);
        into->addWidget(box);
        button = box;
        _form.addText([box, text](const L& l) { box->setText(text(l)); });
    }
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::StrongFocus);
    _form.bindToggle(button, member);
    return button;
}

// The label starts hidden and is filed under its field. checkForSave() gives it a text and shows
// it; typing in the matching line or a refresh after the problem is gone hides it again.
QLabel* NotificationEditor::errorLabel(QVBoxLayout* into, OutputField f) {
    auto* label = new QLabel(into->parentWidget());
    label->setObjectName(QStringLiteral("outputError"));
    label->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    label->setWordWrap(true);
    label->hide();
    into->addWidget(label);
    _errors[f] = label;
    return label;
}

// The two lists differ in more than length: e-mail stores a failure as "on_failure", the channels
// store it as "on_error". A channel record holding "on_failure" therefore matches none of the
// three entries and gets a fourth one that shows the raw value. An empty value gets a blank entry
// in the same way.
void NotificationEditor::fillConditionBox(QComboBox* box, const QString& value, bool email) {
    const L& l = L::of(this);
    box->clear();
    if (email) {
        box->addItem(l.outAlways(), QStringLiteral("always"));
        box->addItem(l.outOnSuccess(), QStringLiteral("on_success"));
        box->addItem(l.outOnFailure(), QStringLiteral("on_failure"));
        box->addItem(l.outOnChange(), QStringLiteral("on_change"));
        box->addItem(l.outConditional(), kConditional);
    } else {
        box->addItem(l.outAlways(), QStringLiteral("always"));
        box->addItem(l.outOnSuccessOnly(), QStringLiteral("on_success"));
        box->addItem(l.outOnErrorOnly(), QStringLiteral("on_error"));
    }
    // A stored value the editor does not offer stays, as an entry of its own.
    if (!selectValue(box, value)) {
        box->addItem(value, value);
        selectValue(box, value);
    }
}

// Creates the widgets for both modes in one pass. Controls that only the agent has, such as the
// key buttons, the connection test and the status labels, stay null in task mode, so code that
// runs in both modes must test them before use.
void NotificationEditor::build() {
    auto* main = column(this);
    main->setContentsMargins(0, 0, 0, 0);
    const bool agent = _mode == Mode::agent;

    heading(main, [](const L& l) { return l.outOutputType(); });
    _type = new QComboBox(this);
    _type->setObjectName(QStringLiteral("outputType"));
    main->addWidget(_type);
    _form.addText([this, agent](const L& l) {
        _type->setAccessibleName(l.outOutputType());
        // The old flag is put back instead of being set to false, so that running inside a load
        // does not end that load's protection early.
        const bool was = _loading;
        _loading = true;
        _type->clear();
        _type->addItem(l.outTypeNone(), QStringLiteral("none"));
        _type->addItem(agent ? l.outTypeEmail() : l.tneTypeEmail(), kEmail);
        _type->addItem(agent ? l.outTypeFile() : l.tneTypeFile(), kFile);
        _type->addItem(agent ? l.outTypeSftp() : l.tneTypeSftp(), kSftp);
        // An output type without an entry leaves the box blank, unlike the condition boxes, which
        // add an entry for an unknown value.
        selectValue(_type, _f.outputType);
        _loading = was;
    });
    // activated fires for a choice by the user, not when code changes the index, so refilling the
    // box does not come through here. It also fires when the current entry is picked again, which
    // the comparison below filters out.
    connect(_type, &QComboBox::activated, this, [this](int index) {
        const QString value = _type->itemData(index).toString();
        if (value.isEmpty() || value == _f.outputType) return;
        output_rules::chooseType(_f, value);
        changed(true);
        log.info(QStringLiteral("[TaskEdit] Output type: %1").arg(value));
    });

    // ---- e-mail ----
    _emailGroup = new QWidget(this);
    auto* email = column(_emailGroup);
    heading(email, [](const L& l) { return l.outEmailNotification(); });
    _lines[OutputField::emailTo] = field(
        email, "emailTo", [](const L& l) { return l.outEmailTo(); }, [](const L& l) { return l.outEmailHint(); },
        &OutputFields::emailTo);
    errorLabel(email, OutputField::emailTo);
    _lines[OutputField::emailSubject] = field(
        email, "emailSubject", [](const L& l) { return l.outSubject(); }, [](const L& l) { return l.outSubjectHint(); },
        &OutputFields::emailSubject);
    errorLabel(email, OutputField::emailSubject);
    _emailCondition =
        _form.choice(email, QStringLiteral("emailSendCondition"), [](const L& l) { return l.outSendCondition(); });
    _form.addText([this](const L& l) {
        const bool was = _loading;
        _loading = true;
        fillConditionBox(_emailCondition, _f.emailSendCondition, true);
        _loading = was;
    });
    // Loading refills the whole box instead of just selecting, because the previous record may
    // have left an extra entry for its own unusual value, and the new one may need such an entry.
    _form.addLoader([this] { fillConditionBox(_emailCondition, _f.emailSendCondition, true); });
    connect(_emailCondition, &QComboBox::activated, this, [this](int index) {
        _f.emailSendCondition = _emailCondition->itemData(index).toString();
        // A redraw is needed because the expression line is shown only for the conditional choice.
        changed(true);
    });
    // Being a child of the e-mail group, this row disappears with it, whatever its own visibility
    // says.
    _conditionGroup = new QWidget(_emailGroup);
    auto* condition = column(_conditionGroup);
    _lines[OutputField::conditionExpression] = field(
        condition, "conditionExpression",
        [agent](const L& l) { return agent ? l.outConditionExpression() : l.tneConditionExpression(); },
        [](const L& l) { return l.outConditionHint(); }, &OutputFields::emailConditionExpr);
    errorLabel(condition, OutputField::conditionExpression);
    email->addWidget(_conditionGroup);

    // ---- file ----
    _fileGroup = new QWidget(this);
    auto* file = column(_fileGroup);
    if (!agent) heading(file, [](const L& l) { return l.outOutputDirectory(); });
    auto* folderCaption = new QLabel(_fileGroup);
    file->addWidget(folderCaption);
    auto* folderRow = new QHBoxLayout;
    _downloadPath = new QLineEdit(_fileGroup);
    _downloadPath->setObjectName(QStringLiteral("downloadPath"));
    // The agent's folder comes only from the picker.
    _downloadPath->setReadOnly(agent);
    // The read-only line is left out of the Tab order, so the keyboard goes to the folder button,
    // while a click still lets the user select and copy the path.
    if (agent) _downloadPath->setFocusPolicy(Qt::ClickFocus);
    folderCaption->setBuddy(_downloadPath);
    folderRow->addWidget(_downloadPath, 1);
    if (agent) {
        auto* b = new QToolButton(_fileGroup);
        b->setIcon(glyphIcon(Glyph::folderOpen, QColor(0xFF0277BD), 18));
        _folderButton = b;
    } else {
        _folderButton = new QPushButton(_fileGroup);
    }
    _folderButton->setObjectName(QStringLiteral("folderButton"));
    _folderButton->setFocusPolicy(Qt::StrongFocus);
    _folderButton->installEventFilter(this);
    folderRow->addWidget(_folderButton);
    file->addLayout(folderRow);
    _form.addText([this, folderCaption, agent](const L& l) {
        folderCaption->setText(l.outOutputDirectory());
        _downloadPath->setAccessibleName(l.outOutputDirectory());
        _downloadPath->setPlaceholderText(l.outOutputDirectoryHint());
        if (agent) {
            _folderButton->setToolTip(l.outChooseFolder());
            _folderButton->setAccessibleName(l.outChooseFolder());
        } else {
            _folderButton->setText(l.tnePick());
        }
    });
    _form.addLoader([this] { _downloadPath->setText(_f.downloadPath); });
    // Unlike activated on the combo boxes, textChanged also fires when code sets the text. The
    // flag and the comparison keep a load from being reported as an edit. No redraw is asked for,
    // since nothing in refresh() depends on the path.
    connect(_downloadPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (_loading || _f.downloadPath == text) return;
        _f.downloadPath = text;
        changed(false);
    });
    connect(_folderButton, &QAbstractButton::clicked, this, [this] { pickOutputDirectory(); });
    if (agent) {
        auto* note = new QLabel(_fileGroup);
        note->setWordWrap(true);
        mcp_ui_core::holdReadableTone(note, QColor(0x757575), QStringLiteral("font-size: 11px;"));
        file->addWidget(note);
        _form.addText([note](const L& l) { note->setText(l.outPickerNote()); });
    }
    // Both branches are wrapped in Text because two different lambda types have no common type for
    // the conditional operator. An empty Text means that there is no hint function in task mode.
    _filePattern = field(
        file, "filePattern", [](const L& l) { return l.outFilePattern(); },
        agent ? Text([](const L& l) { return l.outFilePatternHint(); }) : Text(), &OutputFields::downloadFilePattern);

    // ---- SFTP ----
    _sftpGroup = new QWidget(this);
    auto* sftp = column(_sftpGroup);
    if (!agent) heading(sftp, [](const L& l) { return l.tneSftpConfig(); });
    _useConfigured = toggle(
        sftp, "useConfiguredSsh", [agent](const L& l) { return agent ? l.outUseConfiguredSsh() : l.tneUseGlobal(); },
        &OutputFields::sftpUseConfiguredSshServer);
    // Host, port, user name, password and key share this container so that refresh() can hide them
    // together when the configured server is used. The remote path and the connection test are
    // added to the outer column and stay visible in both cases.
    _ownServer = new QWidget(_sftpGroup);
    auto* own = column(_ownServer);
    _lines[OutputField::sftpHost] = field(
        own, "sftpHost", [](const L& l) { return l.outSftpHost(); }, [](const L& l) { return l.outSftpHostHint(); },
        &OutputFields::sftpHost);
    errorLabel(own, OutputField::sftpHost);
    _sftpPort = field(
        own, "sftpPort", [agent](const L& l) { return agent ? l.outPort() : l.tneSftpPort(); }, Text(),
        &OutputFields::sftpPort);
    // The hint only steers on-screen keyboards and does not filter what is typed; the port is held
    // as text in the fields.
    _sftpPort->setInputMethodHints(Qt::ImhDigitsOnly);
    _lines[OutputField::sftpUsername] = field(
        own, "sftpUsername", [agent](const L& l) { return agent ? l.outUsername() : l.tneSftpUsername(); }, Text(),
        &OutputFields::sftpUsername);
    errorLabel(own, OutputField::sftpUsername);
    _password = _form.secret(
        own, "sftpPassword", [agent](const L& l) { return agent ? l.outPassword() : l.tneSftpPassword(); },
        &OutputFields::sftpPassword);
    if (agent) {
        auto* keyRow = new QHBoxLayout;
        _keyButton = new QPushButton(_ownServer);
        _keyButton->setObjectName(QStringLiteral("loadKeyButton"));
        _keyButton->setIcon(glyphIcon(Glyph::lock, QColor(Qt::white), 16));
        _keyButton->setFocusPolicy(Qt::StrongFocus);
        keyRow->addWidget(_keyButton);
        _clearKey = new QToolButton(_ownServer);
        _clearKey->setObjectName(QStringLiteral("clearKeyButton"));
        _clearKey->setIcon(glyphIcon(Glyph::close, QColor(0xFF757575), 16));
        _clearKey->setFocusPolicy(Qt::StrongFocus);
        keyRow->addWidget(_clearKey);
        keyRow->addStretch(1);
        own->addLayout(keyRow);
        _keyError = new QLabel(_ownServer);
        _keyError->setObjectName(QStringLiteral("keyError"));
        _keyError->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
        _keyError->hide();
        own->addWidget(_keyError);
        _form.addText([this](const L& l) {
            _clearKey->setToolTip(l.outClearKey());
            _clearKey->setAccessibleName(l.outClearKey());
            // isHidden() is true only if the label itself is hidden, so a message inside a group
            // that is not on screen is translated as well.
            if (!_keyError->isHidden()) _keyError->setText(keyErrorText(l));
        });
        connect(_keyButton, &QPushButton::clicked, this, [this] { loadPrivateKey(); });
        // Key and label are cleared together because refresh() takes the button's caption from the
        // label and the visibility of the clear button from the key. Clearing one alone would make
        // the two disagree.
        connect(_clearKey, &QToolButton::clicked, this, [this] {
            _f.sftpPrivateKeyPem.clear();
            _f.sftpPrivateKeyLabel.clear();
            changed(true);
        });
    }
    sftp->addWidget(_ownServer);
    _remotePath = field(
        sftp, "remotePath", [agent](const L& l) { return agent ? l.outRemotePath() : l.tneSftpRemotePath(); },
        agent ? Text([](const L& l) { return l.outRemotePathHint(); }) : Text(), &OutputFields::sftpRemotePath);
    if (agent) {
        _testButton = new QPushButton(_sftpGroup);
        _testButton->setObjectName(QStringLiteral("testConnectionButton"));
        _testButton->setIcon(glyphIcon(Glyph::server, QColor(Qt::white), 16));
        _testButton->setFocusPolicy(Qt::StrongFocus);
        sftp->addWidget(_testButton, 0, Qt::AlignRight);
        // The plan is built from _f at the time it is asked for, so a test uses what the form
        // holds now, including edits that have not been saved.
        _test = new ConnectionTest(
            _testButton, [this](const SshEndpoint& global) { return sftpTestPlan(_f, global, L::of(this)); }, this);
        _form.addText([this](const L& l) { _test->setIdleText(l.outTestConnection()); });
        _notify = toggle(
            sftp, "notifyByEmail", [](const L& l) { return l.outNotifyAfterUpload(); },
            &OutputFields::sftpNotifyByEmail);
        _notifyGroup = new QWidget(_sftpGroup);
        auto* notify = column(_notifyGroup, 16);
        _lines[OutputField::sftpNotifyAddress] = field(
            notify, "notifyAddress", [](const L& l) { return l.outNotifyAddress(); },
            [](const L& l) { return l.outEmailHint(); }, &OutputFields::sftpNotifyEmailAddress);
        errorLabel(notify, OutputField::sftpNotifyAddress);
        field(
            notify, "notifySubject", [](const L& l) { return l.outSubject(); }, Text(),
            &OutputFields::sftpNotifyEmailSubject);
        auto* bodyCaption = new QLabel(_notifyGroup);
        notify->addWidget(bodyCaption);
        _notifyBody = new QPlainTextEdit(_notifyGroup);
        _notifyBody->setObjectName(QStringLiteral("notifyBody"));
        // Tab moves on to the next control instead of inserting a tab character, which would trap
        // keyboard users in the box.
        _notifyBody->setTabChangesFocus(true);
        // Room for three lines plus 16 pixels for frame and margins: with a line spacing of 17 the
        // box is 17 * 3 + 16 = 67 pixels high.
        _notifyBody->setFixedHeight(_notifyBody->fontMetrics().lineSpacing() * 3 + 16);
        bodyCaption->setBuddy(_notifyBody);
        notify->addWidget(_notifyBody);
        _form.addText([this, bodyCaption](const L& l) {
            bodyCaption->setText(l.outBody());
            _notifyBody->setAccessibleName(l.outBody());
            _notifyBody->setPlaceholderText(l.outBodyHint());
        });
        _form.addLoader([this] { _notifyBody->setPlainText(_f.sftpNotifyEmailBody); });
        // setPlainText() in the loader fires this signal too, hence the same two tests as for the
        // folder line.
        connect(_notifyBody, &QPlainTextEdit::textChanged, this, [this] {
            if (_loading || _f.sftpNotifyEmailBody == _notifyBody->toPlainText()) return;
            _f.sftpNotifyEmailBody = _notifyBody->toPlainText();
            changed(false);
        });
        sftp->addWidget(_notifyGroup);
    }

    // All three groups sit in the layout permanently. The output type can equal at most one of
    // their names, so refresh() shows one of them or none.
    main->addWidget(_emailGroup);
    main->addWidget(_fileGroup);
    main->addWidget(_sftpGroup);

    // ---- the two flags ----
    auto* flags = new QWidget(this);
    auto* flagColumn = column(flags);
    if (agent) heading(flagColumn, [](const L& l) { return l.outGeneratedFiles(); });
    _addLog = toggle(
        flagColumn, "addExecutionLog", [](const L& l) { return l.outAddExecutionLog(); },
        &OutputFields::addExecutionLog);
    _zip = toggle(
        flagColumn, "zipOutputFiles", [](const L& l) { return l.outZipOutputFiles(); }, &OutputFields::zipOutputFiles);

    // ---- Slack and WhatsApp ----
    auto* channels = new QWidget(this);
    auto* channelColumn = column(channels);
    if (!agent) {
        auto* line = new QFrame(channels);
        line->setFrameShape(QFrame::HLine);
        channelColumn->addWidget(line);
        heading(channelColumn, [](const L& l) { return l.tneAdditional(); });
    }
    const auto status = [&](QVBoxLayout* into) {
        auto* s = new QLabel(channels);
        s->setWordWrap(true);
        into->addWidget(s);
        return s;
    };
    // Used only while building, so capturing by reference is fine here. The inner functions run
    // long after build() has returned and must therefore capture `box` and `member` by value.
    const auto conditionBox = [&](QVBoxLayout* into, const char* name, QString OutputFields::*member) {
        QComboBox* box = _form.choice(into, QLatin1String(name), [](const L& l) { return l.outChannelCondition(); });
        _form.addText([this, box, member](const L& l) {
            const bool was = _loading;
            _loading = true;
            fillConditionBox(box, _f.*member, false);
            _loading = was;
        });
        _form.addLoader([this, box, member] { fillConditionBox(box, _f.*member, false); });
        connect(box, &QComboBox::activated, this, [this, box, member](int index) {
            _f.*member = box->itemData(index).toString();
            changed(true);
        });
        return box;
    };
    if (agent) {
        heading(channelColumn, [](const L& l) { return l.outSlack(); });
        _slackStatus = status(channelColumn);
    }
    _slackSwitch = toggle(
        channelColumn, "slackSwitch", [agent](const L& l) { return agent ? l.outSendToSlack() : l.tneNotifySlack(); },
        &OutputFields::slackEnabled);
    _slackGroup = new QWidget(channels);
    auto* slack = column(_slackGroup, 16);
    if (agent) _slackCondition = conditionBox(slack, "slackSendCondition", &OutputFields::slackSendCondition);
    _slackChannel = field(
        slack, "slackChannel", [agent](const L& l) { return agent ? l.outOverrideChannel() : l.tneSlackChannel(); },
        agent ? Text([](const L& l) { return l.outChannelHint(); }) : Text(), &OutputFields::slackChannel);
    if (agent) {
        auto* help = new QLabel(_slackGroup);
        help->setWordWrap(true);
        mcp_ui_core::holdReadableTone(help, QColor(0x757575));
        slack->addWidget(help);
        _form.addText([help](const L& l) { help->setText(l.outChannelHelp()); });
    }
    _slackAttach = toggle(
        slack, "slackAttach", [agent](const L& l) { return agent ? l.outSlackAttach() : l.tneAttachLog(); },
        &OutputFields::slackWithAttachment);
    if (agent) {
        auto* sub = new QLabel(_slackGroup);
        mcp_ui_core::holdReadableTone(sub, QColor(0x757575), QStringLiteral("font-size: 11px;"));
        slack->addWidget(sub);
        _form.addText([sub](const L& l) { sub->setText(l.outSlackAttachSubtitle()); });
    }
    channelColumn->addWidget(_slackGroup);

    if (agent) {
        heading(channelColumn, [](const L& l) { return l.outWhatsApp(); });
        _whatsAppStatus = status(channelColumn);
    }
    _whatsAppSwitch = toggle(
        channelColumn, "whatsAppSwitch",
        [agent](const L& l) { return agent ? l.outSendToWhatsApp() : l.tneNotifyWhatsApp(); },
        &OutputFields::whatsAppEnabled);
    _whatsAppGroup = new QWidget(channels);
    auto* whatsApp = column(_whatsAppGroup, 16);
    if (agent)
        _whatsAppCondition = conditionBox(whatsApp, "whatsAppSendCondition", &OutputFields::whatsAppSendCondition);
    _whatsAppRecipient = field(
        whatsApp, "whatsAppRecipient",
        [agent](const L& l) { return agent ? l.outOverrideRecipient() : l.tneWhatsAppRecipient(); },
        agent ? Text([](const L& l) { return l.outRecipientHint(); }) : Text(), &OutputFields::whatsAppRecipient);
    _whatsAppRecipient->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    channelColumn->addWidget(_whatsAppGroup);

    // The flags and the channels are built above but placed only here, because the order differs:
    // the agent shows the flags first, the task shows the channels first.
    if (agent) {
        main->addWidget(flags);
        main->addWidget(channels);
    } else {
        main->addWidget(channels);
        main->addWidget(flags);
    }
    // A taller page than the controls need keeps them together at the top.
    main->addStretch(1);
    // This has to stay last, since the refresh inside it uses the groups and switches made above
    // without testing for null.
    retranslate();
}

// Replaces everything the editor holds. The fields are filled first because the loaders read from
// them. The type box has no loader and is selected by hand. Neither report() nor edited() is
// called, so loading a record never looks like a change to the owner.
void NotificationEditor::load(const norbrel_api::TaskNotification& record) {
    _loaded = record;
    _f = output_rules::loadFields(record);
    _problems.clear();
    _loading = true;
    _form.runLoaders();
    selectValue(_type, _f.outputType);
    if (_keyError) _keyError->hide();
    _loading = false;
    refresh();
}

// The common exit for edits. The record is reported before the signal goes out, so a listener on
// edited() finds the owner already up to date. Pass true for `redraw` when the edit affects what
// is shown or enabled; plain text edits pass false.
void NotificationEditor::changed(bool redraw) {
    if (_loading) return;
    if (redraw) refresh();
    report(record());
    Q_EMIT edited();
}

// Works out visibility, captions and enabled states from _f and the environment, without changing
// _f. It can be repeated at any time after build().
void NotificationEditor::refresh() {
    const L& l = L::of(this);
    const bool agent = _mode == Mode::agent;
    _emailGroup->setVisible(_f.outputType == kEmail);
    // The value is trimmed, so a stored " conditional " still shows the expression line even
    // though the box lists it as an entry of its own.
    _conditionGroup->setVisible(_f.emailSendCondition.trimmed() == kConditional);
    _fileGroup->setVisible(_f.outputType == kFile);
    _sftpGroup->setVisible(_f.outputType == kSftp);
    _ownServer->setVisible(!_f.sftpUseConfiguredSshServer);
    if (_notifyGroup) _notifyGroup->setVisible(_f.sftpNotifyByEmail);
    if (_keyButton) {
        // The stored key's label is a fixed text; a loaded file's name is shown as it is.
        const QString label = _f.sftpPrivateKeyLabel.isEmpty()                                 ? l.sshLoadPrivateKey()
                              : _f.sftpPrivateKeyLabel == QLatin1String("(custom key loaded)") ? l.outCustomKeyLoaded()
                                                                                               : _f.sftpPrivateKeyLabel;
        // A long file name is cut to 320 pixels on the button, while the accessible name keeps all
        // of it.
        _keyButton->setText(_keyButton->fontMetrics().elidedText(label, Qt::ElideRight, 320));
        _keyButton->setAccessibleName(label);
        _clearKey->setVisible(!_f.sftpPrivateKeyPem.isEmpty());
    }
    // The status label is null in task mode, and there the switch is always enabled. In agent mode
    // without settings, a stored "on" keeps the switch enabled (false || false || true); once it
    // is off, the next refresh disables it (false || false || false).
    const auto channel = [&](QLabel* status, QAbstractButton* sw, QWidget* group, bool configured, bool on,
                             const QString& ok, const QString& missing) {
        if (status) {
            status->setText(configured ? ok : missing);
            status->setStyleSheet(configured ? QStringLiteral("QLabel { color: #757575; }")
                                             : QStringLiteral("QLabel { color: #EF6C00; }"));
        }
        // Without the channel's settings a stored part can be switched off, not on.
        sw->setEnabled(!agent || configured || on);
        group->setVisible(on);
    };
    channel(_slackStatus, _slackSwitch, _slackGroup, _env.slackConfigured(), _f.slackEnabled, l.outSlackConfigured(),
            l.outSlackMissing());
    channel(_whatsAppStatus, _whatsAppSwitch, _whatsAppGroup, _env.whatsAppConfigured(), _f.whatsAppEnabled,
            l.outWhatsAppConfigured(), l.outWhatsAppMissing());
    // This loop only hides messages. Showing them is left to checkForSave(), so a message that the
    // user's typing has just hidden does not come back with the next redraw.
    for (auto& [key, label] : _errors) {
        if (!label) continue;
        const bool failed = std::find(_problems.begin(), _problems.end(), key) != _problems.end();
        if (!failed) label->hide();
    }
}

void NotificationEditor::retranslate() {
    const L& l = L::of(this);
    _form.retranslate(l);
    // The messages were written in the old language, so the check runs again to renew them. It
    // judges the current fields, so problems corrected since the last check drop out.
    if (!_problems.empty()) checkForSave();
    refresh();
}

void NotificationEditor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // _type is null until build() has begun, and retranslating needs the finished form.
    if (event->type() == QEvent::LanguageChange && _type) retranslate();
}

bool NotificationEditor::eventFilter(QObject* watched, QEvent* event) {
    // Enter on the folder button opens the picker as Space does.
    if (watched == _folderButton && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            _folderButton->click();
            // Returning true ends the key press here, so it does not travel on to the button or to
            // a parent that might act on Enter itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Checks the fields, not the widgets, and rebuilds both _problems and the visible messages. True
// means nothing was found. A problem whose field has no label still makes the result false, though
// no text appears for it.
bool NotificationEditor::checkForSave() {
    const L& l = L::of(this);
    _problems.clear();
    for (auto& [key, label] : _errors)
        if (label) label->hide();
    for (const auto& p : output_rules::validate(_f, l)) {
        // The task's editor has no controls for the upload's notification e-mail.
        if (_mode == Mode::task && p.field == OutputField::sftpNotifyAddress) continue;
        // Only the first message for a field counts. If the check returns two for the same field,
        // a second one would overwrite the first in the single label.
        if (std::find(_problems.begin(), _problems.end(), p.field) != _problems.end()) continue;
        _problems.push_back(p.field);
        if (QLabel* label = _errors[p.field]) {
            label->setText(p.message);
            label->show();
        }
    }
    return _problems.empty();
}

// Relies on the list left by the last checkForSave() and follows the order in which the check
// returned its results. A field without a line of its own leaves the focus where it is.
void NotificationEditor::focusFirstProblem() {
    if (_problems.empty()) return;
    if (QLineEdit* line = _lines[_problems.front()]) line->setFocus(Qt::OtherFocusReason);
}

// Applies to file output only, and a path made of spaces, such as "   ", counts as missing.
bool NotificationEditor::folderMissing() const { return _f.outputType == kFile && _f.downloadPath.trimmed().isEmpty(); }

QLineEdit* NotificationEditor::lineField(OutputField field) const {
    // find() is used because operator[] would insert an empty entry and is not available in a
    // const method.
    const auto it = _lines.find(field);
    return it == _lines.end() ? nullptr : it->second.data();
}

QString NotificationEditor::problemText(OutputField field) const {
    const auto it = _errors.find(field);
    // A message that was hidden keeps its old text, so the hidden state has to be tested to avoid
    // returning a problem that no longer applies. isHidden() still gives the right answer while
    // the surrounding group is not on screen.
    if (it == _errors.end() || !it->second || it->second->isHidden()) return {};
    return it->second->text();
}

QCoro::Task<void> NotificationEditor::pickOutputDirectory() {
    // The editor can be destroyed while the dialog is open. After the wait, `self` must be tested
    // before any member is touched.
    QPointer<NotificationEditor> self(this);
    const QString title = _mode == Mode::agent ? L::of(this).ttChooseDirectory() : L::of(this).tneChooseDirectory();
    std::optional<QString> chosen;
    QString failure;
    try {
        auto picking = NativeFileDialogs::pickDirectory(title);
        chosen = co_await std::move(picking);
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        SnackBar::show(this, failure, SnackKind::error);
        co_return;
    }
    // No value or an empty path means that no folder was chosen, and the present path stays.
    if (!chosen || chosen->isEmpty()) co_return;
    _f.downloadPath = *chosen;
    // The flag keeps the line's textChanged handler quiet, so the choice is reported once, by the
    // call to changed() below.
    _loading = true;
    _downloadPath->setText(*chosen);
    _loading = false;
    changed(false);
}

// Built from the remembered library name instead of a finished text, so that a language change can
// produce the message again.
QString NotificationEditor::keyErrorText(const L& l) const {
    return _keyLibraryMissing.isEmpty() ? l.outNotAKey() : l.libraryUnavailable().arg(_keyLibraryMissing);
}

// Reads and checks the chosen file in steps. The fields are written only after the last check has
// passed, so a cancelled dialog or a rejected file leaves an earlier key in place. It uses
// _keyError without a test, which holds because the button that starts it exists only in agent
// mode.
QCoro::Task<void> NotificationEditor::loadPrivateKey() {
    QPointer<NotificationEditor> self(this);
    std::optional<QString> chosen;
    try {
        auto picking = NativeFileDialogs::pickFile(L::of(this).sshLoadPrivateKey(), {});
        chosen = co_await std::move(picking);
    } catch (const std::exception&) {
        // No picker on this desktop: nothing was chosen.
    }
    if (!self || !chosen || chosen->isEmpty()) co_return;
    // Measured, read and decoded on a worker: a file over the key limit, or malformed UTF-8, is no key.
    auto reading = readPrivateKeyFile(*chosen);
    const PrivateKeyFile key = co_await reading;
    if (!self) co_return;
    const QString text = key.text;
    bool ok = key.problem == PrivateKeyFile::Problem::none;
    // Cleared for each attempt, or a library missing last time would still be named when this file
    // is simply not a key.
    _keyLibraryMissing.clear();
    if (ok) {
        try {
            auto checking = isImportablePrivateKey(text);
            ok = co_await std::move(checking);
        } catch (const SshLibraryUnavailable& e) {
            // A missing library says nothing about the file itself, so its name is kept for a
            // message of its own. The exception arrives after a wait, so the editor may be gone by
            // now and `self` is tested before the member is written.
            ok = false;
            if (self) _keyLibraryMissing = e.library();
        }
        if (!self) co_return;
    }
    if (!ok) {
        _keyError->setText(keyErrorText(L::of(this)));
        _keyError->show();
        co_return;
    }
    _keyError->hide();
    _f.sftpPrivateKeyPem = text;
    // Only the file name is kept as the label: "/home/user/keys/deploy_key" becomes "deploy_key",
    // which refresh() then shows on the button.
    _f.sftpPrivateKeyLabel = QFileInfo(*chosen).fileName();
    changed(true);
}

// ---- the agent's section ------------------------------------------------------

OutputSection::OutputSection(TaskEditState& state, DeliveryEnvironment environment, QWidget* parent)
    : NotificationEditor(Mode::agent, std::move(environment), parent), _state(state) {
    setObjectName(QStringLiteral("outputSection"));
    // The first load waits until this body because the base constructor runs before _state is set.
    reload();
}

// Discards what the editor holds and takes the notification from the task state again. Nothing is
// written back, since load() does not report.
void OutputSection::reload() { load(_state.fields().notification); }

// Replaces the whole notification in the task state at each reported edit, before edited() is
// emitted, so the state follows the form without a separate save step.
void OutputSection::report(const norbrel_api::TaskNotification& record) { _state.fields().notification = record; }

// ---- the task's own record ----------------------------------------------------

TaskNotificationEditor::TaskNotificationEditor(const norbrel_api::TaskNotification& notification, Callback onChanged,
                                               DeliveryEnvironment environment, QWidget* parent)
    : NotificationEditor(Mode::task, std::move(environment), parent), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("taskNotificationEditor"));
    // Loading does not report, so the callback is not called during construction.
    load(notification);
}

void TaskNotificationEditor::report(const norbrel_api::TaskNotification& record) {
    // An empty callback is allowed; edits are then announced by edited() alone.
    if (_onChanged) _onChanged(record);
}

} // namespace norbrel
