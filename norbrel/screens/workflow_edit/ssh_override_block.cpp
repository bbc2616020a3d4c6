/*
 * A form block for the SSH connection of one entry, in which a filled field overrides the global
 * setting and an empty one shows that setting as its hint. Values are read through _params and
 * each edit goes out through _update, so the parameters stay with the owner and the block keeps no
 * second copy of them. Loading a private key runs as a coroutine through picking, reading and
 * checking, and only a key that passes reaches _update. The connection test reads the parameters
 * anew when it builds its plan. Some updates may redraw the card and replace this block, which is
 * why typed passwords are noted in a record outside it.
 */
#include "norbrel/screens/workflow_edit/ssh_override_block.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/screens/workflow_edit/connection_test.h"
#include "norbrel/screens/workflow_edit/output_rules.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using mcp_core::Json;

// The password and the key are reduced to flags: the block only has to say that they are set, so
// their values are not carried into it.
SshGlobals SshGlobals::fromServices() {
    const auto& s = DataSourcesSettingsService::instance();
    return SshGlobals{s.sshHost(), s.sshPort(), s.sshUsername(), !s.sshPassword().isEmpty(),
                      !s.sshPrivateKey().isEmpty()};
}

// The handlers call _params and _update and write to the revealed record long after construction,
// so whatever these refer to must outlive the block. The record may be null; typed passwords are
// then not remembered across a rebuild.
SshOverrideBlock::SshOverrideBlock(QString entryId, std::function<Json()> params, SshGlobals globals, Update update,
                                   QWidget* parent, RevealedPasswordFields* revealed)
    : QWidget(parent),
      _id(std::move(entryId)),
      _params(std::move(params)),
      _globals(std::move(globals)),
      _update(std::move(update)),
      _revealed(revealed) {
    setObjectName(QStringLiteral("sshOverride"));
    const L& l = L::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(l.sshoConnectionOverride(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* note = new QLabel(l.sshoLeaveEmpty(), this);
    note->setWordWrap(true);
    mcp_ui_core::holdReadableTone(note, QColor(0x757575));
    column->addWidget(note);

    // These serve the help lines under the fields, where an unset global reads as "not set". The
    // placeholders fall back to an example instead, so an empty field shows either the global
    // value or what one could look like.
    const QString globalHost = _globals.host.isEmpty() ? l.sshoNotSet() : _globals.host;
    const QString globalUser = _globals.username.isEmpty() ? l.sshoNotSet() : _globals.username;
    auto* grid = new QGridLayout;
    // Builds a caption, a field and an optional help line in one grid cell and returns the field.
    // It captures by reference, which holds because it is only called while the constructor runs.
    const auto line = [&](int row, int col, const QString& label, const QString& objectName, const QString& text,
                          const QString& hint, const QString& help) {
        auto* box = new QVBoxLayout;
        auto* caption = new QLabel(label, this);
        auto* edit = new QLineEdit(text, this);
        edit->setObjectName(objectName);
        edit->setAccessibleName(label);
        edit->setPlaceholderText(hint);
        // The buddy ties the caption to its field, so a mnemonic in the caption would move the
        // focus there.
        caption->setBuddy(edit);
        box->addWidget(caption);
        box->addWidget(edit);
        if (!help.isEmpty()) {
            auto* h = new QLabel(help, this);
            mcp_ui_core::holdReadableTone(h, QColor(0x757575), QStringLiteral("font-size: 11px;"));
            box->addWidget(h);
        }
        grid->addLayout(box, row, col);
        return edit;
    };
    // The entry's id is part of the object names, which keeps the fields of several blocks apart
    // and lets a rebuilt block find its own notes again.
    _host = line(0, 0, l.sshoHost(), QStringLiteral("ssh_host_") + _id, param("host"),
                 _globals.host.isEmpty() ? l.sshoHostExample() : _globals.host, l.sshoGlobal().arg(globalHost));
    // Fetched once, so the checks and the read below look at the same value.
    const Json current = _params();
    // The tests run from the outside in, because reading a missing key from a const object is
    // undefined. A port stored as the text "2222" is not an integer and gives 0.
    const std::int64_t storedPort =
        current.is_object() && current.contains("port") && current["port"].is_number_integer()
            ? current["port"].get<std::int64_t>()
            : 0;
    // A stored 2222 is shown as "2222"; 0 or less leaves the field empty, so the global port
    // appears as its placeholder.
    _port = line(0, 1, l.outPort(), QStringLiteral("ssh_port_") + _id,
                 storedPort > 0 ? QString::number(storedPort) : QString(), QString::number(_globals.port), QString());
    // A hint for on-screen keyboards, not a validator: other text can still be entered and goes to
    // portOrZero() in the handler below.
    _port->setInputMethodHints(Qt::ImhDigitsOnly);
    _port->setMaximumWidth(120);
    _user = line(1, 0, l.sshoUsername(), QStringLiteral("ssh_user_") + _id, param("username"),
                 _globals.username.isEmpty() ? l.sshoUserHint() : _globals.username, l.sshoGlobal().arg(globalUser));
    {
        auto* box = new QVBoxLayout;
        auto* caption = new QLabel(l.sshoPassword(), this);
        box->addWidget(caption);
        _passwordCtrl = new mcp_ui_core::TextController(param("password"), this);
        _password = new mcp_ui_core::SecretField(_passwordCtrl, this);
        _password->setObjectName(QStringLiteral("ssh_pw_") + _id);
        _password->editor()->setAccessibleName(l.sshoPassword());
        // Only the presence of a global password is shown, since the globals carry a flag and not
        // the value.
        _password->setPlaceholderText(_globals.hasPassword ? l.sshoPasswordSet() : l.sshoNotSetGlobally());
        caption->setBuddy(_password->editor());
        box->addWidget(_password);
        if (_revealed) {
            // Text typed since the editor opened is still the user's typing, not a saved value.
            const QString identity = _password->objectName();
            const auto typed = _revealed->typed.constFind(identity);
            // The noted text must still equal the stored password. If it was changed elsewhere
            // meanwhile, or is empty, the field treats its content as a saved value. The argument
            // restores whether the text was being shown.
            if (typed != _revealed->typed.cend() && *typed == _passwordCtrl->text() && !typed->isEmpty())
                _password->resumeTyped(_revealed->shown.contains(identity));
            connect(_password, &mcp_ui_core::SecretField::revealedChanged, this, [this, identity](bool on) {
                // Kept in step with the field, so a block rebuilt for the same entry can take up
                // the same state.
                if (on) _revealed->shown.insert(identity);
                else _revealed->shown.remove(identity);
            });
        }
        grid->addLayout(box, 1, 1);
    }
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    // The handlers are connected after the fields have their stored texts, so building the block
    // does not report edits the user never made. Emptying a field also sends an update.
    connect(_host, &QLineEdit::textChanged, this,
            [this](const QString& t) { _update("host", mcp_core::json::text(t), false); });
    connect(_port, &QLineEdit::textChanged, this,
            [this](const QString& t) { _update("port", Json(output_rules::portOrZero(t)), false); });
    connect(_user, &QLineEdit::textChanged, this,
            [this](const QString& t) { _update("username", mcp_core::json::text(t), false); });
    connect(_password, &mcp_ui_core::SecretField::changed, this, [this](mcp_ui_core::SecretField::Change change) {
        if (_revealed) {
            // Only a replace records the text as typed; other changes drop the note, so a later
            // rebuild does not resume from it.
            if (change == mcp_ui_core::SecretField::Change::replace)
                _revealed->typed.insert(_password->objectName(), _passwordCtrl->text());
            else _revealed->typed.remove(_password->objectName());
        }
        // Sent after the record is brought up to date, so the note already matches when the
        // parameters change.
        _update("password", mcp_core::json::text(_passwordCtrl->text()), false);
    });

    auto* keyRow = new QHBoxLayout;
    _keyButton = new QPushButton(this);
    _keyButton->setObjectName(QStringLiteral("ssh_key_") + _id);
    _keyButton->setIcon(glyphIcon(Glyph::lock, QColor(Qt::white), 16));
    _keyButton->setFocusPolicy(Qt::StrongFocus);
    const QString label = keyLabel();
    // Long file names are cut to 320 pixels with an ellipsis; the accessible name keeps the full
    // label.
    _keyButton->setText(_keyButton->fontMetrics().elidedText(label, Qt::ElideRight, 320));
    _keyButton->setAccessibleName(label);
    keyRow->addWidget(_keyButton);
    connect(_keyButton, &QPushButton::clicked, this, [this] { loadPrivateKey(); });
    // Decided once, while building: neither loading nor clearing a key adds or removes this button
    // in the existing block.
    if (!param("privateKey").isEmpty()) {
        _clearKey = new QToolButton(this);
        _clearKey->setObjectName(QStringLiteral("ssh_key_clear_") + _id);
        _clearKey->setIcon(glyphIcon(Glyph::close, QColor(0xFF757575), 16));
        _clearKey->setToolTip(l.sshoClearKey());
        _clearKey->setAccessibleName(l.sshoClearKey());
        _clearKey->setFocusPolicy(Qt::StrongFocus);
        keyRow->addWidget(_clearKey);
        connect(_clearKey, &QToolButton::clicked, this, [this] {
            // Key and file name go together, or the button would go on naming a key that is gone.
            // The call with true comes last, and the handler uses nothing of the block after it.
            _update("privateKey", mcp_core::json::text(QString()), false);
            _update("_privateKeyFileName", mcp_core::json::text(QString()), true);
        });
    }
    keyRow->addStretch(1);
    _test = new QPushButton(this);
    _test->setObjectName(QStringLiteral("ssh_test_") + _id);
    _test->setIcon(glyphIcon(Glyph::server, QColor(Qt::white), 16));
    _test->setFocusPolicy(Qt::StrongFocus);
    keyRow->addWidget(_test);
    column->addLayout(keyRow);
    _keyError = new QLabel(l.outNotAKey(), this);
    _keyError->setObjectName(QStringLiteral("keyError"));
    _keyError->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _keyError->hide();
    column->addWidget(_keyError);
    // The test works on a copy of the parameters as they are when it starts.
    _connectionTest = new ConnectionTest(
        _test,
        [this](const SshEndpoint& global) {
            // The global endpoint is handed in by the ConnectionTest, not taken from _globals,
            // which has only flags for the secrets.
            const Json copy = _params();
            return sshTestPlan(copy, global, L::of(this));
        },
        this);
    // The button was created without a text; its idle caption is given here.
    _connectionTest->setIdleText(l.outTestConnection());
}

// Asks for the parameters on each call, so it sees the latest values. A missing key, a value that
// is not a string and parameters that are not an object all read as empty: {"host": 5} gives an
// empty host.
QString SshOverrideBlock::param(const char* key) const {
    const Json p = _params();
    if (!p.is_object()) return {};
    const auto it = p.find(key);
    return it != p.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The entry's own file name wins over the global state. With no name, a global key is reported if
// there is one, and otherwise the label invites loading one.
QString SshOverrideBlock::keyLabel() const {
    const L& l = L::of(this);
    const QString file = param("_privateKeyFileName");
    if (!file.isEmpty()) return file;
    return _globals.hasKey ? l.sshoGlobalKeySet() : l.sshLoadPrivateKey();
}

QCoro::Task<void> SshOverrideBlock::loadPrivateKey() {
    // The block can be redrawn away while the picker, the reading or the check is under way, so
    // this pointer is tested after each of them before a member is used.
    QPointer<SshOverrideBlock> self(this);
    std::optional<QString> chosen;
    try {
        auto picking = NativeFileDialogs::pickFile(L::of(this).sshLoadPrivateKey(), {});
        chosen = co_await std::move(picking);
    } catch (const std::exception&) {
        // No picker on this desktop: nothing was chosen.
    }
    // Covers a vanished block, a missing picker and a cancelled choice alike: the stored key and
    // any error on display stay as they were.
    if (!self || !chosen || chosen->isEmpty()) co_return;
    // Measured, read and decoded on a worker: a file over the key limit is no key and stays unread.
    auto reading = readPrivateKeyFile(*chosen);
    const PrivateKeyFile key = co_await reading;
    if (!self) co_return;
    const QString text = key.text;
    // Starts from the outcome of the reading; the check below is skipped when the file could not
    // be used at all.
    bool ok = key.problem == PrivateKeyFile::Problem::none;
    QString missingLibrary;
    if (ok) {
        try {
            auto checking = isImportablePrivateKey(text);
            ok = co_await std::move(checking);
        } catch (const SshLibraryUnavailable& e) {
            // A missing library also means the key is not accepted, but its name is kept so that
            // the message blames the library and not the file.
            ok = false;
            missingLibrary = e.library();
        }
        if (!self) co_return;
    }
    // Malformed UTF-8, or text the SSH client cannot read as a key, changes nothing.
    const L& l = L::of(this);
    _keyError->setText(missingLibrary.isEmpty() ? l.outNotAKey() : l.libraryUnavailable().arg(missingLibrary));
    // A good key also hides the error left by an earlier attempt.
    _keyError->setVisible(!ok);
    if (!ok) co_return;
    // Only the last part of the path is stored: from "/home/me/id_test" the label becomes
    // "id_test".
    const QString name = QFileInfo(*chosen).fileName();
    // The update may redraw the card and this block with it: the values are copies.
    const Update update = _update;
    // The key goes first with false and the file name last with true, so both are handed over
    // before the redraw that the second call may cause.
    update("privateKey", mcp_core::json::text(text), false);
    update("_privateKeyFileName", mcp_core::json::text(name), true);
}

} // namespace norbrel
