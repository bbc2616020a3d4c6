/*
 * Turns what the user types into a checked model entry, stores it and hands it back to whoever
 * opened the dialog. show builds the form and waits on the host; _onAdd validates the URL, builds
 * the entry and awaits the store function the form was given. The shared result is the way back:
 * it is filled before the host is answered, because show reads it as soon as the dialog ends.
 * Cancelling leaves it empty. The free functions touch no widget, so validation and entry building
 * work without a form.
 */
#include "mcp_ui_core/widgets/embedded_llm/add_gguf_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/services/embedded_llm/model_store_core.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace mcp_ui_core {

QString modelFilenameFromUrl(const QString& url) {
    QString name = url.section(QLatin1Char('/'), -1);
    const int query = name.indexOf(QLatin1Char('?'));
    if (query >= 0) name.truncate(query);
    return name;
}

// The checks run from cheap to specific and the first failure decides the message: empty text,
// then a malformed address, then one that does not look like a GGUF file. The copy changes the
// wording of the last message, not the rules.
std::optional<QString> validateModelUrl(const QString& url, PickerCopy copy) {
    const QString text = url.trimmed();
    if (text.isEmpty()) return McpPlaygroundLocalizations::text("pickerUrlRequired");
    const QUrl parsed(text, QUrl::StrictMode);
    // A bare "model.gguf" parses as a valid relative URL, so the scheme has to be checked
    // separately.
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return McpPlaygroundLocalizations::text("pickerEnterValidUrl");
    const QString rule3 = copy == PickerCopy::library ? McpPlaygroundLocalizations::text("pickerUrlShouldBeGguf")
                                                      : McpPlaygroundLocalizations::text("pickerUrlNotGguf");
    const QString lower = text.toLower();
    if (!lower.contains(QStringLiteral(".gguf")) && !lower.contains(QLatin1Char('?'))) return rule3;
    // The file name the entry gets must be a file name the store accepts.
    try {
        // checkFilename reports a refusal by throwing; the user then sees the same message as for
        // an address that is not a GGUF file.
        ModelStoreCore::checkFilename(modelFilenameFromUrl(text));
    } catch (const std::exception&) {
        return rule3;
    }
    return std::nullopt;
}

// Expects a URL that validateModelUrl accepted, as nothing is checked again here. The time is
// passed in, which makes the result depend on the arguments alone: nowMs 1700000000000 gives the
// id "custom_1700000000000".
EmbeddedGgufModel addedModelEntry(const QString& displayName, const QString& url, const QString& projectionUrl,
                                  PickerCopy copy, qint64 nowMs) {
    EmbeddedGgufModelFields f;
    const QString trimmedUrl = url.trimmed();
    f.id = QStringLiteral("custom_%1").arg(nowMs);
    f.filename = modelFilenameFromUrl(trimmedUrl);
    // A name of nothing but spaces counts as no name, and the entry is then shown under its file
    // name.
    f.displayName = displayName.trimmed().isEmpty() ? f.filename : displayName.trimmed();
    f.url = trimmedUrl;
    f.description = copy == PickerCopy::library ? QStringLiteral("Custom GGUF model.")
                                                : QStringLiteral("Custom model added by user.");
    const QString projection = projectionUrl.trimmed();
    // The projection address and its file name are set together or not at all, so an entry without
    // a projection has neither.
    if (!projection.isEmpty()) {
        f.mmprojUrl = projection;
        f.mmprojFilename = modelFilenameFromUrl(projection);
    }
    return EmbeddedGgufModel(std::move(f));
}

// Builds the widgets from top to bottom and connects them; nothing is validated or stored until
// _onAdd runs. The result pointer is shared with show, which keeps its own reference and can read
// it after the form is gone.
AddGgufForm::AddGgufForm(PickerCopy copy, Store store, Result result, QWidget* parent)
    : QWidget(parent), _copy(copy), _store(std::move(store)), _result(std::move(result)) {
    setObjectName(QStringLiteral("addGgufForm"));
    const bool library = copy == PickerCopy::library;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(this);
    // The form can be built with no host installed; the icon label then just stays empty.
    if (PickerHost::isInstalled())
        icon->setPixmap(
            PickerHost::current().icon(PickerIcon::link, palette().color(QPalette::Text), 20).pixmap(20, 20));
    auto* title = new QLabel(library ? McpPlaygroundLocalizations::text("pickerAddOnDeviceUrl")
                                     : McpPlaygroundLocalizations::text("pickerAddGgufModel"),
                             this);
    title->setObjectName(QStringLiteral("title"));
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.25);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    outer->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    // The tighter margin applies to the library copy in a window under 600 pixels wide. Without a
    // parent there is no window to measure and the margin is 8.
    const int margin = library && parent && parent->window()->width() < 600 ? 4 : 8;
    form->setContentsMargins(margin, margin, margin, margin);
    auto* explanation = new QLabel(library ? McpPlaygroundLocalizations::text("pickerUrlExplainLibrary")
                                           : McpPlaygroundLocalizations::text("pickerUrlExplain"),
                                   content);
    explanation->setWordWrap(true);
    form->addWidget(explanation);

    // Appends a caption and its input to the form, so the order of the calls below is the order on
    // screen. It captures locals by reference and must not be kept beyond the constructor.
    auto field = [&](const QString& label, const QString& hint, const QString& name) {
        form->addWidget(new QLabel(label, content));
        auto* edit = new QLineEdit(content);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        form->addWidget(edit);
        return edit;
    };
    _name = field(McpPlaygroundLocalizations::text("pickerDisplayNameOptional"),
                  McpPlaygroundLocalizations::text("pickerDisplayNameExample"), QStringLiteral("displayName"));
    _url = field(library ? McpPlaygroundLocalizations::text("pickerModelDownloadUrl")
                         : McpPlaygroundLocalizations::text("pickerGgufDownloadUrl"),
                 QStringLiteral("https://huggingface.co/.../model.gguf"), QStringLiteral("modelUrl"));
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    _urlError = new QLabel(content);
    _urlError->setObjectName(QStringLiteral("urlError"));
    _urlError->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 11px;"));
    _urlError->hide();
    form->addWidget(_urlError);
    _projection = field(McpPlaygroundLocalizations::text("pickerProjectionUrl"),
                        QStringLiteral("https://.../mmproj.gguf"), QStringLiteral("projectionUrl"));
    _projection->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    auto* note = labelled(new QLabel(content), "pickerVisionOnly");
    note->setStyleSheet(QStringLiteral("font-size: 11px; color: palette(placeholder-text);"));
    form->addWidget(note);
    form->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = labelled(new QPushButton(this), "pickerCancel");
    _cancel->setObjectName(QStringLiteral("cancel"));
    _cancel->setProperty("variant", QStringLiteral("text"));
    _add = labelled(new QPushButton(this), "pickerAddModel");
    _add->setObjectName(QStringLiteral("add"));
    _add->setDefault(true);
    if (PickerHost::isInstalled()) _add->setIcon(PickerHost::current().icon(PickerIcon::plus, Qt::white, 14));
    buttons->addWidget(_cancel);
    buttons->addWidget(_add);
    outer->addLayout(buttons);

    // An invalid QVariant is the answer for "cancelled". The result is left untouched, so show
    // returns nothing.
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
    });
    // The returned task is dropped: a QCoro task starts at once and runs on by itself. That is why
    // _onAdd handles its own failures.
    connect(_add, &QPushButton::clicked, this, [this] { _onAdd(); });
    connect(_url, &QLineEdit::returnPressed, this, [this] { _onAdd(); });
}

// isVisible also depends on the parents, so this stays empty while the form itself is not on
// screen, even after a failed validation.
QString AddGgufForm::urlError() const { return _urlError->isVisible() ? _urlError->text() : QString(); }

// Locks both buttons while the store runs. Pressing Enter in the URL field does not go through the
// button, so _onAdd tests the flag as well.
void AddGgufForm::setAdding(bool adding) {
    _adding = adding;
    _add->setEnabled(!adding);
    _cancel->setEnabled(!adding);
    _add->setText(adding ? McpPlaygroundLocalizations::text("pickerAdding")
                         : McpPlaygroundLocalizations::text("pickerAddModel"));
}

QCoro::Task<void> AddGgufForm::_onAdd() {
    if (_adding) co_return;
    // The form may be destroyed while the store is awaited; every use of a member after that point
    // has to test this pointer first.
    QPointer<AddGgufForm> self(this);
    if (const auto error = validateModelUrl(_url->text(), _copy)) {
        _urlError->setText(*error);
        _urlError->show();
        co_return;
    }
    _urlError->hide();
    setAdding(true);
    // Copies of both live in the coroutine's frame, so the running store function and the result
    // outlast the form.
    auto store = _store;
    auto result = _result;
    try {
        const EmbeddedGgufModel entry = addedModelEntry(_name->text(), _url->text(), _projection->text(), _copy,
                                                        QDateTime::currentMSecsSinceEpoch());
        co_await store(entry);
        // Closing the dialog meanwhile leaves the entry stored but tells no one.
        if (!self) co_return;
        *result = entry;
        // The success path returns without unlocking the buttons, so a second add cannot start
        // while the dialog is closing.
        PickerHost::current().answer(this, QVariant(true));
        co_return;
    } catch (const std::exception& e) {
        if (self)
            PickerHost::current().showSnack(
                this, McpPlaygroundLocalizations::text("pickerAddFailed") + mcp_core::messageOf(e), SnackTone::error,
                4);
    }
    // Reached after a failure: the typed texts are kept and the user can try again.
    if (self) setAdding(false);
}

// Completes with nothing when the dialog ends in any way other than a successful add.
QCoro::Task<std::optional<EmbeddedGgufModel>> AddGgufForm::show(QWidget* context, PickerCopy copy, Store store) {
    auto result = std::make_shared<std::optional<EmbeddedGgufModel>>();
    auto* form = new AddGgufForm(copy, std::move(store), result, context);
    HostDialogShape shape;
    shape.maxWidth = 520;
    const int visible = context && context->window() ? context->window()->height() : 800;
    // The height limit is a share of the window: at 1000 pixels the library copy gets 600 and the
    // other 520. Without a window 800 is assumed, which gives 480 and 416.
    shape.maxHeight = visible * (copy == PickerCopy::library ? 60 : 52) / 100;
    co_await PickerHost::current().present(context, form, shape);
    co_return *result;
}

QCoro::Task<std::optional<EmbeddedGgufModel>> AddGgufDialog::show(QWidget* context) {
    // The lambda captures nothing, so its coroutine does not depend on the lambda object staying
    // alive across the await.
    AddGgufForm::Store store = [](EmbeddedGgufModel entry) -> QCoro::Task<void> {
        co_await EmbeddedModelManager::instance().addCustomModel(std::move(entry));
    };
    co_return co_await AddGgufForm::show(context, PickerCopy::library, store);
}

} // namespace mcp_ui_core
