/*
 * Builds the form for a local MCP server, new or existing, and turns its fields into a server
 * configuration. The constructor fills the fields from the given server, and changes of type,
 * method or package feed the launch command. Saving validates, builds the configuration and waits
 * for the controller to store it before the form closes; executing validates, closes the form and
 * passes the configuration to the install progress dialog. Closing means answering the picker host
 * that presents the form, and Esc first asks about unsaved edits. Code that goes on after a wait
 * or after closing must not rely on the form still existing.
 */
#include "mcp_ui_core/widgets/edit_local_mcp_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/install_progress_dialog.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

using mcp_core::McpServerConfig;

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

// Runs a task nobody waits for and swallows its exceptions. The task is a parameter of the inner
// coroutine, not a capture: parameters move into the coroutine's frame, while captures would die
// with the temporary lambda at the first suspension.
void launchUnawaited(QCoro::Task<void> task) {
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (...) {}
    }(std::move(task));
}

// Esc and Enter in a field reach the dialog: Esc asks, Enter saves.
class KeyFilter : public QObject {
public:
    KeyFilter(std::function<void()> onEscape, std::function<void()> onEnter, QObject* parent)
        : QObject(parent), _onEscape(std::move(onEscape)), _onEnter(std::move(onEnter)) {}

protected:
    // Returning true consumes the key, so neither the field nor the widgets around it see it.
    // Other keys, and Esc or Enter with a modifier such as Shift, go on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_Escape) {
                _onEscape();
                return true;
            }
            // Enter on the number pad carries KeypadModifier, which is masked out below so that it
            // saves like Return. In a multi-line field Enter is let through and makes a new line.
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
                !qobject_cast<QPlainTextEdit*>(watched)) {
                _onEnter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onEscape;
    std::function<void()> _onEnter;
};

// A field's validation line: the check shows or hides it, and its text
// follows a language change while it is shown.
QLabel* errorLabel(const QString& name, const char* key, QWidget* parent) {
    auto* e = labelled(new QLabel(parent), key);
    e->setObjectName(name);
    e->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    e->hide();
    return e;
}

} // namespace

// A secret variable has a controller and any other a line edit; a field with neither reads as
// empty.
QString EditLocalMcpDialog::EnvField::value() const {
    return controller ? controller->text() : plain ? plain->text() : QString();
}

// Decides by the variable's name alone whether its value is shown in a secret field. The words
// match anywhere and in any case: "api_key" is secret, and so is "keyboard".
bool EditLocalMcpDialog::isSecretName(const QString& name) {
    const QString upper = name.toUpper();
    for (const char* word : {"KEY", "TOKEN", "SECRET", "PASSWORD"})
        if (upper.contains(QLatin1String(word))) return true;
    return false;
}

// The launch command for a package: python, uvx and " foo " give "uvx foo", python and pip give
// "pip install foo", nodejs and npx give "npx -y foo". A blank package gives no command at all.
QString EditLocalMcpDialog::commandFor(const QString& type, const QString& method, const QString& package) {
    const QString p = package.trimmed();
    if (p.isEmpty()) return {};
    if (type == QLatin1String("python"))
        return (method == QLatin1String("uvx") ? QStringLiteral("uvx ") : QStringLiteral("pip install ")) + p;
    return (method == QLatin1String("npx") ? QStringLiteral("npx -y ") : QStringLiteral("npm install -g ")) + p;
}

// The order of the steps matters here: the boxes exist before fillMethods() runs, the signals are
// connected once the fields hold their first values, and the start signature is taken last.
EditLocalMcpDialog::EditLocalMcpDialog(PlaygroundController& controller, std::optional<McpServerConfig> server,
                                       QStringList requiredVars, std::function<void()> onSaved, QWidget* parent)
    : QWidget(parent), _controller(controller), _server(std::move(server)), _onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("editLocalMcp"));
    const QString cwd = QDir::currentPath();
    auto* root = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(
        PickerHost::iconOrNone(PickerIcon::wrench, palette().color(QPalette::WindowText), 20).pixmap(20, 20));
    head->addWidget(icon);
    auto* title = labelled(new QLabel(this), _server ? "elmEditTitle" : "elmManualTitle");
    title->setObjectName(QStringLiteral("editLocalMcpTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    title->setFont(tf);
    head->addWidget(title, 1);
    root->addLayout(head);

    auto* fields = new QWidget;
    fields->setFixedWidth(450);
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 8, 0, 8);
    auto* intro = labelled(new QLabel(fields), "elmIntro");
    intro->setWordWrap(true);
    holdReadableTone(intro, QColor(0x808080));
    column->addWidget(intro);

    // `hint` is an example value or a lookup.
    const auto lineField = [&](const char* label, ShownText hint, const QString& name, const QString& text) {
        auto* caption = new QLabel(fields);
        column->addWidget(caption);
        auto* edit = new QLineEdit(text, fields);
        edit->setObjectName(name);
        // This runs again on later language changes, when the constructor's locals are gone, so it
        // captures by value; `label` must point to a string that lives as long, such as a literal.
        relabelOnLanguageChange(caption, [caption, edit, label, hint] {
            caption->setText(t(label));
            edit->setPlaceholderText(hint());
            edit->setAccessibleName(caption->text());
        });
        caption->setBuddy(edit);
        column->addWidget(edit);
        return edit;
    };
    // Points into _server, or is null when a new server is entered.
    const McpServerConfig* s = _server ? &*_server : nullptr;
    _nameCtrl = lineField("elmName", QString(), QStringLiteral("nameField"), s ? s->name() : QString());
    _nameError = errorLabel(QStringLiteral("nameFieldError"), "elmRequired", fields);
    column->addWidget(_nameError);
    QString args = s ? s->url() : QString();
    // The placeholder is replaced by the current directory for editing; saving then stores that
    // path, not the placeholder.
    if (args == QLatin1String("{{allowed_dirs}}")) args = cwd;
    _urlCtrl = lineField("elmLaunchArgs", tableText("elmLaunchArgsHint"), QStringLiteral("argsField"), args);

    auto* boxes = new QHBoxLayout;
    const auto box = [&](const char* label, const QString& name) {
        auto* col = new QVBoxLayout;
        auto* caption = new QLabel(fields);
        col->addWidget(caption);
        auto* combo = new QComboBox(fields);
        combo->setObjectName(name);
        relabelOnLanguageChange(caption, [caption, combo, label] {
            caption->setText(t(label));
            combo->setAccessibleName(caption->text());
        });
        caption->setBuddy(combo);
        col->addWidget(combo);
        boxes->addLayout(col, 1);
        return combo;
    };
    _typeBox = box("elmType", QStringLiteral("typeBox"));
    // The choice is read from the item data, so the visible text may change with the language.
    // Python stays at index 0 and Node.js at 1, which the relabelling below and setType() count
    // on.
    _typeBox->addItem(QString(), QStringLiteral("python"));
    _typeBox->addItem(QString(), QStringLiteral("nodejs"));
    // The choices follow the language as the captions do; fillMethods() reads the table itself.
    relabelOnLanguageChange(_typeBox, [this] {
        _typeBox->setItemText(0, t("elmTypePython"));
        _typeBox->setItemText(1, t("elmTypeNodeJs"));
        // The method box is made only after this callback is registered, so it may still be null.
        if (_methodBox) fillMethods();
    });
    _methodBox = box("elmMethod", QStringLiteral("methodBox"));
    column->addLayout(boxes);

    _packageCtrl = lineField("elmPackage", tableText("elmPackageHint"), QStringLiteral("packageField"),
                             s ? s->localPackage().value_or(QString()) : QString());
    _packageError = errorLabel(QStringLiteral("packageFieldError"), "elmRequired", fields);
    column->addWidget(_packageError);

    auto* commandCaption = labelled(new QLabel(fields), "elmCommand");
    column->addWidget(commandCaption);
    auto* commandRow = new QHBoxLayout;
    _commandCtrl = new QPlainTextEdit(fields);
    _commandCtrl->setObjectName(QStringLiteral("commandField"));
    relabelOnLanguageChange(_commandCtrl, [this] { _commandCtrl->setAccessibleName(t("elmCommand")); });
    // Tab moves on to the next widget instead of typing a tab into the command.
    _commandCtrl->setTabChangesFocus(true);
    // Room for two lines and 14 px more: a line spacing of 16 gives 46 px.
    _commandCtrl->setFixedHeight(_commandCtrl->fontMetrics().lineSpacing() * 2 + 14);
    _commandCtrl->setPlainText(s ? s->localCommand().value_or(QString()) : QString());
    commandCaption->setBuddy(_commandCtrl);
    commandRow->addWidget(_commandCtrl, 1);
    auto* regenerate = new QToolButton(fields);
    regenerate->setObjectName(QStringLiteral("regenerateCommand"));
    regenerate->setIcon(PickerHost::iconOrNone(PickerIcon::refresh, palette().color(QPalette::ButtonText), 18));
    tooltipped(regenerate, "elmRegenerate", true);
    // The command is cleared first because _autoGenerateCommand() leaves the filled-in command of
    // an existing server alone.
    connect(regenerate, &QToolButton::clicked, this, [this] {
        _commandCtrl->clear();
        _autoGenerateCommand();
    });
    commandRow->addWidget(regenerate);
    column->addLayout(commandRow);

    _type = s && s->localType() ? *s->localType() : QStringLiteral("python");
    // A stored type other than "nodejs" is taken as python, so _type holds one of the two values
    // the box offers.
    if (_type != QLatin1String("nodejs")) _type = QStringLiteral("python");
    _method = s && s->localInstallMethod() ? *s->localInstallMethod() : QStringLiteral("uvx");
    _typeBox->setCurrentIndex(_type == QLatin1String("nodejs") ? 1 : 0);
    fillMethods();

    // The variables: the required ones first, then the others the server holds.
    std::vector<std::pair<QString, QString>> vars;
    // A variable the server lacks and one stored as empty both come back empty.
    const auto stored = [&](const QString& name) -> QString {
        if (s && s->localEnvVars())
            for (const auto& [k, v] : *s->localEnvVars())
                if (k == name) return v;
        return {};
    };
    for (const QString& name : requiredVars) {
        QString value = stored(name);
        // Only an empty value is filled in, so a stored directory list is kept.
        if (value.isEmpty() && name == QLatin1String("allowed_dirs")) value = cwd;
        vars.emplace_back(name, value);
    }
    // Names already taken from requiredVars are skipped, so a required variable does not get a
    // second field here.
    if (s && s->localEnvVars())
        for (const auto& [k, v] : *s->localEnvVars())
            if (!requiredVars.contains(k)) vars.emplace_back(k, v);
    if (!vars.empty()) {
        auto* heading = labelled(new QLabel(fields), "elmEnvHeading");
        QFont hf = heading->font();
        hf.setBold(true);
        heading->setFont(hf);
        column->addWidget(heading);
    }
    for (const auto& [name, value] : vars) {
        EnvField field;
        field.name = name;
        // What isEdited() compares a plain field with later.
        field.start = value;
        auto* caption = new QLabel(name, fields);
        column->addWidget(caption);
        const QString objectName = QStringLiteral("env_") + name;
        if (isSecretName(name)) {
            // The controller belongs to the dialog and the widgets to the form, so EnvField holds
            // bare pointers and may be copied into the list.
            field.controller = new TextController(value, this);
            field.secret = new SecretField(field.controller, fields);
            field.secret->setObjectName(objectName);
            field.secret->editor()->setAccessibleName(name);
            caption->setBuddy(field.secret->editor());
            column->addWidget(field.secret);
        } else {
            field.plain = new QLineEdit(value, fields);
            field.plain->setObjectName(objectName);
            field.plain->setAccessibleName(name);
            caption->setBuddy(field.plain);
            column->addWidget(field.plain);
        }
        field.error = errorLabel(objectName + QStringLiteral("Error"), "elmRequiredEnv", fields);
        column->addWidget(field.error);
        _envControllers.push_back(field);
    }
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editLocalMcpScroll"));
    scroll->setFocusPolicy(Qt::NoFocus); // the form starts in its first field
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only now does the form become part of the dialog's widget tree. The tab order and the
    // findChildren() call below need that, so they have to stay after this line.
    scroll->setWidget(fields);
    scroll->setMinimumWidth(470);
    root->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = labelled(new QPushButton(this), "cancel");
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // An auto-default button in a surrounding QDialog could take Enter for itself; here Enter in a
    // single-line field is meant to save, through KeyFilter.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(cancel);
    auto* save = labelled(new QPushButton(this), "elmSaveInfo");
    save->setObjectName(QStringLiteral("saveInfoButton"));
    save->setIcon(PickerHost::iconOrNone(PickerIcon::check, palette().color(QPalette::ButtonText), 16));
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { saveInfo(); });
    buttons->addWidget(save);
    // "&" is a mnemonic marker on a button: doubled, it is drawn.
    auto* execute =
        labelled(new QPushButton(this), [] { return t("elmExecute").replace(QLatin1Char('&'), QStringLiteral("&&")); });
    execute->setObjectName(QStringLiteral("executeButton"));
    execute->setIcon(PickerHost::iconOrNone(PickerIcon::play, QColor(Qt::white), 16));
    execute->setStyleSheet(
        QStringLiteral("QPushButton { background: #7c4dff; color: white; border-radius: 4px; "
                       "padding: 4px 12px; } QPushButton:focus { border: 2px solid #311b92; }"));
    execute->setAutoDefault(false);
    connect(execute, &QPushButton::clicked, this, [this] { executeAndSave(); });
    buttons->addWidget(execute);
    root->addLayout(buttons);

    // activated() reports only a choice made by the user, so setting the index from code does not
    // lead back into setType() or setMethod().
    connect(_typeBox, &QComboBox::activated, this, [this](int) { setType(_typeBox->currentData().toString()); });
    connect(_methodBox, &QComboBox::activated, this, [this](int) { setMethod(_methodBox->currentData().toString()); });
    connect(_packageCtrl, &QLineEdit::textChanged, this, [this] { _autoGenerateCommand(); });
    // Gives a form that opens with a package its command, unless an existing server already has
    // one.
    _autoGenerateCommand();

    // The form's order, top to bottom, then the actions left to right.
    QList<QWidget*> order{_nameCtrl, _urlCtrl, _typeBox, _methodBox, _packageCtrl, _commandCtrl, regenerate};
    // A secret field is represented by its inner editor, the widget that takes the focus.
    for (const EnvField& f : _envControllers) order << (f.secret ? static_cast<QWidget*>(f.secret->editor()) : f.plain);
    order << cancel << save << execute;
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    auto* keys = new KeyFilter([this] { launchUnawaited(closeAsking()); }, [this] { saveInfo(); }, this);
    // Searches the whole tree, so a line edit added to the form before this point gets the keys
    // without further work, while one added later would not.
    for (QLineEdit* e : findChildren<QLineEdit*>()) e->installEventFilter(keys);
    _commandCtrl->installEventFilter(keys);
    // Taken after the command was generated, so a form nobody touched does not count as edited.
    // The zero character between the parts keeps "ab" and "c" apart from "a" and "bc". The
    // variables are left out, as isEdited() compares them one by one.
    _startSignature =
        QStringList{
            _nameCtrl->text(), _urlCtrl->text(), _packageCtrl->text(), _commandCtrl->toPlainText(), _type, _method}
            .join(QChar(0));
}

EditLocalMcpDialog::~EditLocalMcpDialog() = default;

// Presents the form and finishes when the host's dialog does. Without a context or an installed
// host it returns at once and makes no form. `controller` is held by reference, so it must outlive
// the dialog.
QCoro::Task<void> EditLocalMcpDialog::show(QWidget* context, PlaygroundController& controller,
                                           std::optional<McpServerConfig> server, QStringList requiredVars,
                                           std::function<void()> onSaved) {
    if (!context || !PickerHost::isInstalled()) co_return;
    auto* content = new EditLocalMcpDialog(controller, std::move(server), std::move(requiredVars), std::move(onSaved));
    HostDialogShape shape;
    // A press beside the dialog must not close it, as that would drop the typed values without the
    // question closeAsking() puts.
    shape.barrierDismissible = false;
    shape.maxWidth = 540;
    shape.heightPercent = 85;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await std::move(presenting);
}

// Refills the method box for _type and selects _method, so both must be set before the call. It
// also runs on a language change, where only the texts differ.
void EditLocalMcpDialog::fillMethods() {
    // Clearing and adding items moves the current index; blocked signals hide those passing states
    // from listeners.
    const QSignalBlocker blocker(_methodBox);
    _methodBox->clear();
    if (_type == QLatin1String("python")) {
        _methodBox->addItem(t("elmMethodUvx"), QStringLiteral("uvx"));
        _methodBox->addItem(t("elmMethodPip"), QStringLiteral("pip"));
    } else {
        _methodBox->addItem(t("elmMethodNpx"), QStringLiteral("npx"));
        _methodBox->addItem(t("elmMethodNpm"), QStringLiteral("npm"));
    }
    const int index = _methodBox->findData(_method);
    _methodBox->setCurrentIndex(index < 0 ? 0 : index);
}

// Python and Node.js share no install method, so a new type also resets the method to uvx or npx.
// Both are set before fillMethods() and the command generation read them: for a new server with
// package "foo", a change to nodejs gives "npx -y foo".
void EditLocalMcpDialog::setType(const QString& type) {
    _type = type == QLatin1String("nodejs") ? QStringLiteral("nodejs") : QStringLiteral("python");
    _method = _type == QLatin1String("python") ? QStringLiteral("uvx") : QStringLiteral("npx");
    {
        const QSignalBlocker blocker(_typeBox);
        _typeBox->setCurrentIndex(_type == QLatin1String("nodejs") ? 1 : 0);
    }
    fillMethods();
    _autoGenerateCommand();
}

void EditLocalMcpDialog::setMethod(const QString& method) {
    _method = method;
    fillMethods();
    _autoGenerateCommand();
}

// An existing server keeps the command it has, which may have been adapted by hand. For a new one
// the command is written again on each change of type, method or package, and a blank package
// empties it.
void EditLocalMcpDialog::_autoGenerateCommand() {
    if (!_commandCtrl->toPlainText().isEmpty() && _server) return;
    _commandCtrl->setPlainText(commandFor(_type, _method, _packageCtrl->text()));
}

QStringList EditLocalMcpDialog::envNames() const {
    QStringList out;
    for (const EnvField& f : _envControllers) out << f.name;
    return out;
}

// Joins the form's values with those the form does not show. An existing server keeps its id,
// endpoint, description, enabled state and installed state; a new one gets a fresh UUID, "/mcp",
// and is enabled but not installed.
McpServerConfig EditLocalMcpDialog::_buildConfigObject() const {
    McpServerConfig::Fields f;
    const McpServerConfig* s = _server ? &*_server : nullptr;
    f.id = s ? s->id() : mcp_core::newUuidV4();
    f.name = _nameCtrl->text().trimmed();
    f.url = _urlCtrl->text().trimmed();
    f.mcpEndpoint = s ? s->mcpEndpoint() : QStringLiteral("/mcp");
    f.enabled = s ? s->enabled() : true;
    f.description = s ? s->description() : std::nullopt;
    f.isLocal = true;
    f.localType = _type;
    f.localInstallMethod = _method;
    f.localPackage = _packageCtrl->text().trimmed();
    f.localCommand = _commandCtrl->toPlainText().trimmed();
    mcp_core::EnvVarList env;
    for (const EnvField& field : _envControllers) {
        // A value of nothing but spaces counts as empty and is left out, the same test validate()
        // uses.
        const QString value = field.value().trimmed();
        if (!value.isEmpty()) env.emplace_back(field.name, value);
    }
    // With no variables the list stays unset and is not stored as an empty one.
    if (!env.empty()) f.localEnvVars = std::move(env);
    f.isInstalled = s ? s->isInstalled() : false;
    return McpServerConfig(f);
}

// Runs through the fields without stopping at the first bad one, so their error lines appear or
// vanish together, and then puts the focus on the topmost bad field. A name of only spaces fails,
// and so does a variable without a value.
bool EditLocalMcpDialog::validate() {
    bool ok = true;
    QWidget* first = nullptr;
    const auto check = [&](bool valid, QLabel* error, QWidget* field) {
        error->setVisible(!valid);
        if (!valid && !first) first = field;
        ok = ok && valid;
    };
    check(!_nameCtrl->text().trimmed().isEmpty(), _nameError, _nameCtrl);
    check(!_packageCtrl->text().trimmed().isEmpty(), _packageError, _packageCtrl);
    for (EnvField& f : _envControllers)
        check(!f.value().trimmed().isEmpty(), f.error, f.secret ? static_cast<QWidget*>(f.secret->editor()) : f.plain);
    if (first) first->setFocus();
    return ok;
}

// True means that the form was valid, not that the server is stored; saveEnded tells the outcome
// later. During a running save a second call, such as another Enter, starts nothing.
bool EditLocalMcpDialog::saveInfo() {
    if (!validate()) return false;
    if (!_saving) storeAndClose(_buildConfigObject());
    return true;
}

// Stores the configuration and closes the form only when that succeeded. `config` is taken by
// value because it must live on in the coroutine while the store is awaited.
QCoro::Task<void> EditLocalMcpDialog::storeAndClose(McpServerConfig config) {
    // The form can be destroyed during the wait, so no member may be touched after it until this
    // pointer has been checked.
    const QPointer<EditLocalMcpDialog> self(this);
    PlaygroundController* controller = &_controller;
    bool known = false;
    // The controller's present list decides between update and add, not _server: a server removed
    // while its form was open is added again under its old id.
    for (const McpServerConfig& s : controller->servers())
        if (s.id() == config.id()) known = true;
    setSaving(true);
    // Captures the controller pointer and not `this`, so that the store does not depend on the
    // form.
    auto storing = storeOf([controller, config, known](PlaygroundController::ServerStored stored) {
        return known ? controller->updateServer(config, std::move(stored))
                     : controller->addServer(config, std::move(stored));
    });
    const std::optional<QString> failure = co_await std::move(storing);
    if (!self) co_return;
    setSaving(false);
    Q_EMIT saveEnded(!failure);
    if (failure) {
        // The form stays open with what was typed.
        showServerStoreFailed(this, *failure);
        co_return;
    }
    // Copied first, since close() may end the form's life and _onSaved with it.
    const auto onSaved = _onSaved;
    close();
    if (onSaved) onSaved();
}

// The flag is needed besides the disabled buttons because Enter in a field calls saveInfo()
// directly. Cancel stays usable. The names must match the object names given in the constructor;
// one that is not found is passed over.
void EditLocalMcpDialog::setSaving(bool saving) {
    _saving = saving;
    for (const char* name : {"saveInfoButton", "executeButton"})
        if (auto* b = findChild<QPushButton*>(QLatin1String(name))) b->setEnabled(!saving);
}

// Stores nothing itself: the configuration and the callback go to the install progress dialog.
// What that dialog needs is copied before close(), and it is placed over the parent's window
// because this form is going away.
bool EditLocalMcpDialog::executeAndSave() {
    if (!validate()) return false;
    const McpServerConfig config = _buildConfigObject();
    QWidget* context = parentWidget() ? parentWidget()->window() : nullptr;
    PlaygroundController* controller = &_controller;
    const auto onSaved = _onSaved;
    close();
    if (context) launchUnawaited(InstallProgressDialog::show(context, config, *controller, onSaved));
    return true;
}

// Compares the fields with their state at opening, so a change that was typed back does not count.
// The list below must name the same fields in the same order as the start signature in the
// constructor.
bool EditLocalMcpDialog::isEdited() const {
    const QString now =
        QStringList{
            _nameCtrl->text(), _urlCtrl->text(), _packageCtrl->text(), _commandCtrl->toPlainText(), _type, _method}
            .join(QChar(0));
    if (now != _startSignature) return true;
    for (const EnvField& f : _envControllers) {
        // A secret field reports by itself whether it was changed; a plain one is compared with
        // its first value, spaces included.
        if (f.secret ? f.secret->change() != SecretField::Change::keep : f.value() != f.start) return true;
    }
    return false;
}

// Hides QWidget::close(): the form is content inside the host's dialog and ends by answering it
// with an empty value. Without an installed host nothing happens.
void EditLocalMcpDialog::close() {
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
}

// Closes an unedited form at once and otherwise asks first. Choosing save goes through saveInfo(),
// so an invalid form stays open with its error lines; an answer that is neither save nor discard
// leaves the form as it is.
QCoro::Task<void> EditLocalMcpDialog::closeAsking() {
    // A second Esc while the question is open must not open another one.
    if (_asking) co_return;
    if (!isEdited() || !PickerHost::isInstalled()) {
        close();
        co_return;
    }
    const QPointer<EditLocalMcpDialog> self(this);
    _asking = true;
    auto asking = PickerHost::current().askUnsavedChanges(this);
    const UnsavedChoice choice = co_await std::move(asking);
    // Checked before _asking is reset, because that is a member of a form that may be gone by now.
    if (!self) co_return;
    _asking = false;
    if (choice == UnsavedChoice::save) saveInfo();
    else if (choice == UnsavedChoice::discard) close();
}

// Catches Esc while the focus is on a widget without the KeyFilter, such as a button or a box,
// whose unused keys travel up to here. Accepting it keeps it from travelling further to the
// surrounding dialog, which might close without asking.
void EditLocalMcpDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        launchUnawaited(closeAsking());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace mcp_ui_core
