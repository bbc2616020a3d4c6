/*
 * Builds the form that edits the name, address, endpoint and two secrets of one configured MCP
 * server, and stores the result through the controller. show() picks a full-window or boxed layout
 * and waits until the host ends the dialog. Saving checks the fields, builds a changed copy of the
 * server and hands it to a coroutine, which closes the form only once the store succeeded. Escape
 * passes through a question when there are edits. Both coroutines can outlast the widget, so they
 * check that it still exists after each wait.
 */
#include "mcp_ui_core/widgets/edit_mcp_server_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/widgets/secret_field.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

// Esc in a field reaches the dialog's question, not the field.
class EscapeFilter : public QObject {
public:
    EscapeFilter(std::function<void()> onEscape, QObject* parent) : QObject(parent), _onEscape(std::move(onEscape)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                _onEscape();
                // Returning true consumes the key, so it does not travel on to the dialog's
                // keyPressEvent, which would ask a second time.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onEscape;
};

} // namespace

// The secret controllers are filled from the _server member, because the parameter has already
// been moved from. _server must therefore stay declared before them in the class, as members are
// initialised in declaration order.
EditMcpServerDialog::EditMcpServerDialog(mcp_core::McpServerConfig server, PlaygroundController& controller,
                                         bool fullWindow, QWidget* parent)
    : QWidget(parent),
      _server(std::move(server)),
      _controller(controller),
      _fullWindow(fullWindow),
      _apiKeyCtrl(_server.apiKey().value_or(QString())),
      _apiPasswordCtrl(_server.apiPassword().value_or(QString())) {
    setObjectName(QStringLiteral("editMcpServer"));
    auto* root = new QVBoxLayout(this);
    auto* title = labelled(new QLabel, "emsTitle");
    title->setObjectName(QStringLiteral("editMcpServerTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    title->setFont(tf);

    auto* save = labelled(new QPushButton, "save");
    save->setObjectName(QStringLiteral("saveButton"));
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { _save(); });

    QPushButton* cancel = nullptr;
    if (_fullWindow) {
        auto* bar = new QHBoxLayout;
        auto* closeIcon = new QToolButton;
        closeIcon->setObjectName(QStringLiteral("closeButton"));
        closeIcon->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::WindowText), 18));
        tooltipped(closeIcon, "close", true);
        // The close icon, like Cancel below, calls close() directly and drops edits without a
        // question. Only Escape goes through closeAsking().
        connect(closeIcon, &QToolButton::clicked, this, [this] { close(); });
        bar->addWidget(closeIcon);
        bar->addWidget(title, 1);
        save->setFlat(true);
        bar->addWidget(save);
        root->addLayout(bar);
    } else {
        root->addWidget(title);
    }

    auto* fields = new QWidget;
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 8, 0, 8);
    _nameEdit = addField(column, _server.name(), "emsName", QStringLiteral("nameField"), &_nameError);
    _urlEdit = addField(column, _server.url(), "emsServerUrl", QStringLiteral("urlField"), &_urlError);
    // The error labels exist only after the addField calls above have filled the two pointers.
    // They keep their text from here on, and _save() merely shows or hides them.
    labelled(_nameError, "emsNameRequired");
    labelled(_urlError, "emsUrlRequired");
    _urlEdit->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    _endpointEdit = addField(column, _server.mcpEndpoint(), "emsEndpoint", QStringLiteral("endpointField"), nullptr);
    _keyField = addSecret(column, &_apiKeyCtrl, "emsApiKey", QStringLiteral("apiKeyField"));
    _passwordField = addSecret(column, &_apiPasswordCtrl, "emsApiPassword", QStringLiteral("apiPasswordField"));
    column->addStretch(1);

    if (_fullWindow) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(fields);
        root->addWidget(scroll, 1);
    } else {
        root->addWidget(fields);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        cancel = labelled(new QPushButton, "cancel");
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, [this] { close(); });
        buttons->addWidget(cancel);
        save->setDefault(true);
        buttons->addWidget(save);
        root->addLayout(buttons);
        setMaximumWidth(480);
        setMinimumWidth(360);
    }

    // The form's order: the five fields, then Cancel and Save.
    QWidget* previous = _nameEdit;
    // setTabOrder needs both widgets in the same window, so the chain is built after the layouts
    // have parented everything.
    for (QWidget* w :
         std::initializer_list<QWidget*>{_urlEdit, _endpointEdit, _keyField->editor(), _passwordField->editor()}) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
    // Cancel exists only in the boxed layout. In a full window it is still null and the chain runs
    // from the password editor straight to Save.
    if (cancel) {
        QWidget::setTabOrder(previous, cancel);
        previous = cancel;
    }
    QWidget::setTabOrder(previous, save);
    auto* escape = new EscapeFilter([this] { closeAsking(); }, this);
    // The search goes through all depths but finds only line edits that exist by now. One created
    // later would get neither Return to save nor the Escape handling.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        connect(e, &QLineEdit::returnPressed, this, [this] { _save(); });
        e->installEventFilter(escape);
    }
}

// Pass a null error for a field that may stay blank, as the endpoint does. The label key is
// captured as a bare pointer and read again when the language changes, so it has to be a string
// literal or live as long as the caption.
QLineEdit* EditMcpServerDialog::addField(QVBoxLayout* column, const QString& text, const char* label,
                                         const QString& name, QLabel** error) {
    auto* caption = new QLabel;
    column->addWidget(caption);
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    relabelOnLanguageChange(caption, [caption, edit, label] {
        caption->setText(t(label));
        edit->setAccessibleName(caption->text());
    });
    caption->setBuddy(edit);
    column->addWidget(edit);
    if (error) {
        auto* e = new QLabel;
        e->setObjectName(name + QStringLiteral("Error"));
        e->setStyleSheet(QStringLiteral("color: #d32f2f;"));
        e->hide();
        column->addWidget(e);
        *error = e;
    }
    return edit;
}

// The field works on the caller's controller rather than on text of its own, which lets
// editedCopy() read what was typed directly from the controller.
SecretField* EditMcpServerDialog::addSecret(QVBoxLayout* column, TextController* controller, const char* label,
                                            const QString& name) {
    auto* caption = new QLabel;
    column->addWidget(caption);
    auto* field = new SecretField(controller);
    field->setObjectName(name);
    relabelOnLanguageChange(caption, [caption, field, label] {
        caption->setText(t(label));
        field->editor()->setAccessibleName(caption->text());
    });
    caption->setBuddy(field->editor());
    column->addWidget(field);
    return field;
}

QCoro::Task<void> EditMcpServerDialog::show(QWidget* context, mcp_core::McpServerConfig server,
                                            PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    // The layout is chosen once, from the window's width at opening. Resizing the window later
    // does not switch it.
    const bool full = context->window()->width() < kWideFrom;
    auto* content = new EditMcpServerDialog(std::move(server), controller, full);
    HostDialogShape shape;
    shape.fullScreen = full;
    shape.maxWidth = 480;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

// True only if a non-empty key was stored and is being cleared. Clearing a field that had no key
// gives false, so the closing message does not report a removal.
bool EditMcpServerDialog::removesKey() const {
    return _keyField->change() == SecretField::Change::remove && _server.apiKey() && !_server.apiKey()->isEmpty();
}

mcp_core::McpServerConfig EditMcpServerDialog::editedCopy() const {
    mcp_core::McpServerConfig::Changes c;
    c.name = _nameEdit->text().trimmed();
    c.url = _urlEdit->text().trimmed();
    const QString endpoint = _endpointEdit->text().trimmed();
    // A blank endpoint is stored as the default path: clearing the field, or leaving only spaces
    // in it, saves "/mcp".
    c.mcpEndpoint = endpoint.isEmpty() ? QStringLiteral("/mcp") : endpoint;
    // An untouched secret keeps the stored value; "Clear" stores an explicit
    // empty one, since a copy given no value keeps the old.
    const auto secret = [](const SecretField* field, const TextController& ctrl) -> std::optional<QString> {
        if (field->change() == SecretField::Change::remove) return QString();
        const QString typed = ctrl.text().trimmed();
        // Text made only of spaces trims to empty and counts as no value given, so it cannot wipe
        // a stored secret.
        if (typed.isEmpty()) return std::nullopt;
        return typed;
    };
    c.apiKey = secret(_keyField, _apiKeyCtrl);
    c.apiPassword = secret(_passwordField, _apiPasswordCtrl);
    return _server.copyWith(c);
}

// Compares the raw text, not the trimmed one: "Home" changed to "Home " counts as edited, though
// editedCopy() would yield the same name.
bool EditMcpServerDialog::isEdited() const {
    return _nameEdit->text() != _server.name() || _urlEdit->text() != _server.url() ||
           _endpointEdit->text() != _server.mcpEndpoint() || _keyField->change() != SecretField::Change::keep ||
           _passwordField->change() != SecretField::Change::keep;
}

// Both fields are checked before returning, so two blank ones show both messages and the focus
// goes to the first. True means the input was accepted, not that it was stored; the outcome
// arrives through saveEnded.
bool EditMcpServerDialog::_save() {
    const bool nameOk = !_nameEdit->text().trimmed().isEmpty();
    const bool urlOk = !_urlEdit->text().trimmed().isEmpty();
    _nameError->setVisible(!nameOk);
    _urlError->setVisible(!urlOk);
    if (!nameOk) _nameEdit->setFocus();
    else if (!urlOk) _urlEdit->setFocus();
    if (!nameOk || !urlOk) return false;

    // The Save button is disabled during a store, but Return in a field still gets here. This
    // keeps a second store from starting.
    if (_saving) return true;
    storeAndClose(editedCopy(), removesKey());
    return true;
}

// The parameters are taken by value because they must live in the coroutine's frame after _save()
// has returned. They are a snapshot: text typed while the store runs is not part of it.
QCoro::Task<void> EditMcpServerDialog::storeAndClose(mcp_core::McpServerConfig copy, bool removedKey) {
    const QPointer<EditMcpServerDialog> self(this);
    setSaving(true);
    // The callback captures this pointer and the copy instead of the dialog, so it does not depend
    // on the form still being there.
    PlaygroundController* controller = &_controller;
    auto storing = storeOf([controller, copy](PlaygroundController::ServerStored stored) {
        return controller->updateServer(copy, std::move(stored));
    });
    const std::optional<QString> failure = co_await std::move(storing);
    // Cancel stays usable during the store, so the form may be gone by now. No member may be
    // touched before this check.
    if (!self) co_return;
    setSaving(false);
    if (failure) {
        // The edits stay on screen, to try again or to cancel.
        showServerStoreFailed(this, *failure);
        Q_EMIT saveEnded(false);
        co_return;
    }
    QString message = t("emsUpdated").replace(QStringLiteral("{name}"), copy.name());
    if (removedKey) message += QLatin1Char(' ') + t("emsKeyRemoved");
    // Shown before close(), while window() still leads to the window the form sits in.
    if (PickerHost::isInstalled()) PickerHost::current().showSnack(window(), message, SnackTone::success, 4);
    Q_EMIT saveEnded(true);
    close();
}

void EditMcpServerDialog::setSaving(bool saving) {
    _saving = saving;
    for (auto* b : findChildren<QPushButton*>(QStringLiteral("saveButton"))) b->setEnabled(!saving);
}

// Hides QWidget::close(), which is not virtual, so a call through a QWidget pointer does not come
// here. It answers the host with an empty value, and without a host it does nothing.
void EditMcpServerDialog::close() {
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
}

QCoro::Task<void> EditMcpServerDialog::closeAsking() {
    // Further Escape presses while the question is open are ignored, so only one question is shown
    // at a time.
    if (_asking) co_return;
    if (!isEdited() || !PickerHost::isInstalled()) {
        close();
        co_return;
    }
    const QPointer<EditMcpServerDialog> self(this);
    _asking = true;
    auto asking = PickerHost::current().askUnsavedChanges(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return;
    _asking = false;
    // Choosing to save closes the form only if the fields pass and the store succeeds. Any answer
    // other than save or discard leaves it open with the edits intact.
    if (choice == UnsavedChoice::save) _save();
    else if (choice == UnsavedChoice::discard) close();
}

// Handles Escape when the focus is outside the line edits, for example on a button. Escape with a
// modifier is passed on to QWidget.
void EditMcpServerDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closeAsking();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace mcp_ui_core
