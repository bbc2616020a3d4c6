/*
 * Turns the configured model name into a file on disk and has the on-device driver load it,
 * answering true when a message may be sent. ensureEmbeddedModelLoaded runs the steps in order:
 * resolve the alias, check for a model that is loaded already, find the model's description,
 * download, load. Both dialogs follow one pattern: show hands the widget to PickerHost and queues
 * run, run awaits the work, and finish passes on the answer that resumes show. The _finished flag
 * prevents a second answer, and QPointer checks after an await guard against deleted widgets.
 */
#include "mcp_ui/model_preparation.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/services/embedded_llm/hub_discovery.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include "mcp_core/utils/error_text.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace mcp_ui {

using mcp_ui_core::EmbeddedGgufModel;
using mcp_ui_core::EmbeddedModelManager;
using mcp_ui_core::PickerHost;

namespace {

QString pgText(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// Does nothing when the context widget is gone or no host is installed, so callers can pass their
// QPointer without checking it first.
void snack(QWidget* context, const QString& text, mcp_ui_core::SnackTone tone) {
    if (context && PickerHost::isInstalled()) PickerHost::current().showSnack(context, text, tone, 4);
}

// The numbers are kept as text and converted by wholeOr, whose fallback takes over when a value
// does not parse.
struct BuiltIn {
    const char* repoId;
    const char* displayName;
    const char* size;
    const char* minRam;
    const char* contextSize;
};

// Parses a base-10 whole number: "2140000000" gives 2140000000, while text such as "4 GB" gives
// the fallback.
std::int64_t wholeOr(const char* text, std::int64_t fallback) {
    bool ok = false;
    const qlonglong v = QString::fromLatin1(text).toLongLong(&ok);
    return ok ? v : fallback;
}

// Defaults of every model this step makes.
EmbeddedGgufModel::Fields defaults() {
    EmbeddedGgufModel::Fields f;
    f.maxTokens = 1024;
    f.defaultTopK = 40;
    f.defaultGpuLayers = 0;
    f.supportsToolCalling = false;
    f.defaultTemperature = 0.3;
    f.defaultTopP = 0.9;
    return f;
}

QString dialogTitle(const char* key, const EmbeddedGgufModel& model) {
    return pgText(key) + model.fields().displayName;
}

// The title row, the status text and the bar both dialogs share.
QVBoxLayout* frame(QWidget* dialog, const QString& title, QLabel*& status, QProgressBar*& bar, const QString& text) {
    dialog->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("modelDialogTitle"));
    // Model names go into this label, so plain text keeps markup characters in a name from being
    // rendered.
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    status = new QLabel(text);
    status->setObjectName(QStringLiteral("modelDialogStatus"));
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);
    bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("modelDialogProgress"));
    // The bar counts in thousandths, so a progress of 0.456 becomes 456; the callbacks must
    // multiply by the same 1000.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    return layout;
}

mcp_ui_core::HostDialogShape dialogShape() {
    mcp_ui_core::HostDialogShape shape;
    shape.barrierDismissible = false;
    shape.maxWidth = 440;
    return shape;
}

} // namespace

// Trims before comparing, and the comparison is case-sensitive: an alias written with capital
// letters passes through as if it were a file name.
QString resolveModelAlias(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed == QLatin1String("ministral3-3b-instruct q4") || trimmed == QLatin1String("ministral-3b-instruct q4"))
        return QString::fromLatin1(kBuiltInModelFile);
    return trimmed;
}

std::optional<EmbeddedGgufModel> builtInModel(const QString& filename) {
    static const BuiltIn entry = {"lmstudio-community/Ministral-3-3B-Instruct-2512-GGUF",
                                  "Ministral-3-3B-Instruct-2512-Q4_K_M", "2140000000", "4", "32768"};
    if (filename != QLatin1String(kBuiltInModelFile)) return std::nullopt;
    auto& policy = EmbeddedModelManager::instance().core().policy();
    // The policy's hubRoot is an optional callback; without one, the default hub root is used to
    // build the address.
    const QString root = policy.hubRoot ? policy.hubRoot() : QString::fromLatin1(EmbeddedModelManager::kDefaultHubRoot);
    auto f = defaults();
    f.id = QString::fromLatin1(entry.repoId);
    f.displayName = QString::fromLatin1(entry.displayName);
    f.filename = filename;
    f.url = mcp_ui_core::hub::downloadUrl(root, f.id, filename);
    f.description = QStringLiteral("Auto-registered model");
    f.sizeBytes = wholeOr(entry.size, 0);
    f.minRamGb = wholeOr(entry.minRam, 4);
    f.contextSize = wholeOr(entry.contextSize, 32768);
    return EmbeddedGgufModel(f);
}

QCoro::Task<bool> ensureEmbeddedModelLoaded(QWidget* context, mcp_ui_core::PlaygroundController& controller) {
    // The widget can be deleted while this coroutine is suspended; the QPointer then turns null,
    // which a raw pointer would not.
    const QPointer<QWidget> view(context);
    // The controller is read here, before the first await, and not touched afterwards, so the
    // later steps do not depend on it still existing.
    const mcp_core::LlmConfig config = controller.effectiveLlmConfig();
    if (config.provider() != mcp_core::LlmProvider::embedded) co_return true;
    const QString name = resolveModelAlias(config.model());
    if (name.isEmpty()) {
        snack(view, pgText("pgSelectEmbeddedModel"), mcp_ui_core::SnackTone::warning);
        co_return false;
    }
    auto* driver = mcp_ui_core::EmbeddedLlmDriver::current();
    if (!driver) co_return false;
    if (driver->isLoaded()) {
        const auto loaded = driver->currentModelPath();
        // The whole file name: ".../my-phi.gguf" is not "phi.gguf".
        if (loaded && QFileInfo(*loaded).fileName() == name) co_return true;
    }

    auto& manager = EmbeddedModelManager::instance();
    std::optional<EmbeddedGgufModel> model;
    {
        // Custom models are searched first, so a user's entry wins over the built-in one with the
        // same file name.
        const auto custom = co_await manager.loadCustomModels();
        for (const auto& m : custom) {
            if (m.filename() == name) {
                model = m;
                break;
            }
        }
    }
    if (!model) {
        model = builtInModel(name);
        if (model) co_await manager.addCustomModel(*model);
    }
    if (!model) {
        // An unknown name still gets a description, but no address. That is enough to load a file
        // already in place; if the file is missing, the empty url leads to the warning below
        // instead of a download.
        auto f = defaults();
        f.id = f.displayName = f.filename = name;
        f.sizeBytes = 0;
        f.minRamGb = 2;
        f.contextSize = 4096;
        model = EmbeddedGgufModel(f);
    }
    if (!view) co_return false;

    const QString full = co_await manager.fullPathForFilename(name);
    if (!view) co_return false;
    if (!mcp_ui_core::fileExists(full)) {
        if (model->url().isEmpty()) {
            snack(view, pgText("pgModelFileMissing").replace(QStringLiteral("{name}"), name),
                  mcp_ui_core::SnackTone::warning);
            co_return false;
        }
        // The url may itself be the path of a local file. Then nothing is downloaded, and the load
        // dialog opens that path directly.
        if (!mcp_ui_core::fileExists(model->url())) {
            const bool downloaded = co_await ModelDownloadProgressDialog::show(view, *model);
            if (!view || !downloaded) co_return false;
        }
    }
    if (!view) co_return false;
    const bool ready = co_await ModelLoadProgressDialog::show(view, *model);
    co_return view&& ready;
}

// --- Download dialog ----------------------------------------------------------------

ModelDownloadProgressDialog::ModelDownloadProgressDialog(EmbeddedGgufModel model, QWidget* parent)
    : QWidget(parent), _model(std::move(model)) {
    setObjectName(QStringLiteral("modelDownloadDialog"));
    QVBoxLayout* layout =
        frame(this, dialogTitle("pgDownloadTitle", _model), _status, _bar, pgText("pgStartingDownload"));
    auto* cancel = new QPushButton(pgText("pgCancel"));
    cancel->setObjectName(QStringLiteral("modelDownloadCancel"));
    connect(cancel, &QPushButton::clicked, this, &ModelDownloadProgressDialog::cancel);
    layout->addWidget(cancel, 0, Qt::AlignRight);
}

QString ModelDownloadProgressDialog::progressText(double progress) {
    // One decimal: a progress of 0.4567 gives "45.7".
    return pgText("pgDownloadProgress").replace(QStringLiteral("{percent}"), QString::number(progress * 100, 'f', 1));
}

QString ModelDownloadProgressDialog::statusText() const { return _status->text(); }

// The token is cancelled before the answer goes out, so when run resumes it sees the cancellation
// and reports neither an error nor a success.
void ModelDownloadProgressDialog::cancel() {
    _cancel.cancel();
    finish(false);
}

// The first result wins: a later call returns at once, so the host gets at most one answer from
// here.
void ModelDownloadProgressDialog::finish(bool ok) {
    if (_finished) return;
    _finished = true;
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, ok);
}

QCoro::Task<void> ModelDownloadProgressDialog::run() {
    const QPointer<ModelDownloadProgressDialog> self(this);
    // A local copy, because the dialog and its _cancel may be deleted before the transfer ends.
    const auto cancel = _cancel;
    try {
        const std::function<void(double)> onProgress = [alive = std::weak_ptr<int>(_alive), dialog = this](double p) {
            if (!alive.lock() || dialog->_finished) return;
            dialog->_progress = p;
            dialog->_bar->setValue(static_cast<int>(p * 1000));
            dialog->_status->setText(progressText(p));
        };
        auto download =
            EmbeddedModelManager::instance().downloadModel(_model.url(), _model.filename(), onProgress, cancel);
        co_await std::move(download);
        // A transfer that returns normally after Cancel must not count as a success.
        if (self && !cancel.isCancelled()) self->finish(true);
    } catch (const std::exception& e) {
        if (!self || cancel.isCancelled()) co_return;
        // The message uses the dialog as its context, so it goes out before finish answers the
        // host.
        snack(self, pgText("pgDownloadFailed") + mcp_core::errorText(e), mcp_ui_core::SnackTone::error);
        self->finish(false);
    }
}

// Without a host, false comes back before a dialog is created.
QCoro::Task<bool> ModelDownloadProgressDialog::show(QWidget* context, EmbeddedGgufModel model) {
    if (!PickerHost::isInstalled()) co_return false;
    auto* dialog = new ModelDownloadProgressDialog(std::move(model));
    const QPointer<ModelDownloadProgressDialog> guard(dialog);
    // The work starts once the host shows the dialog, so an answer that comes
    // at once still finds the dialog open.
    QMetaObject::invokeMethod(
        dialog, [dialog] { dialog->run(); }, Qt::QueuedConnection);
    const QVariant answer = co_await PickerHost::current().present(context, dialog, dialogShape());
    // A dialog closed some other way must not leave its transfer running.
    if (guard && !guard->_finished) {
        guard->_cancel.cancel();
        // Makes late progress calls return before they touch the bar and the label.
        guard->_finished = true;
    }
    co_return answer.isValid() && answer.toBool();
}

// --- Load dialog ----------------------------------------------------------------------

ModelLoadProgressDialog::ModelLoadProgressDialog(EmbeddedGgufModel model, QWidget* parent)
    : QWidget(parent), _model(std::move(model)) {
    setObjectName(QStringLiteral("modelLoadDialog"));
    frame(this, dialogTitle("pgLoadTitle", _model), _status, _bar, pgText("pgLoadingModel"));
}

QString ModelLoadProgressDialog::progressText(double progress) {
    // Whole percent here: 0.4567 gives "46".
    return pgText("pgLoadProgress").replace(QStringLiteral("{percent}"), QString::number(progress * 100, 'f', 0));
}

QString ModelLoadProgressDialog::statusText() const { return _status->text(); }

void ModelLoadProgressDialog::finish(bool ok) {
    if (_finished) return;
    _finished = true;
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, ok);
}

QCoro::Task<void> ModelLoadProgressDialog::run() {
    const QPointer<ModelLoadProgressDialog> self(this);
    // Copied out of the dialog because the model is used again after the first await, before self
    // is checked.
    const EmbeddedGgufModel model = _model;
    try {
        auto& manager = EmbeddedModelManager::instance();
        const int gpuLayers = co_await manager.getGpuLayers(model.filename());
        QString path;
        if (mcp_ui_core::fileExists(model.url())) path = model.url();
        else path = co_await manager.fullPathForFilename(model.filename());
        if (!self) co_return;
        auto* driver = mcp_ui_core::EmbeddedLlmDriver::current();
        // Thrown rather than returned, so a missing driver takes the same path as a failed load:
        // the message, then finish(false).
        if (!driver) throw std::runtime_error(pgText("pgNoDriver").toStdString());
        const std::function<void(double)> onProgress = [alive = std::weak_ptr<int>(_alive), dialog = this](double p) {
            if (!alive.lock() || dialog->_finished) return;
            dialog->_progress = p;
            dialog->_bar->setValue(static_cast<int>(p * 1000));
            dialog->_status->setText(progressText(p));
        };
        auto load = driver->initialize(path, static_cast<int>(model.fields().contextSize), gpuLayers, onProgress);
        co_await std::move(load);
        if (self) self->finish(true);
    } catch (const std::exception& e) {
        if (!self) co_return;
        snack(self, pgText("pgLoadFailed") + mcp_core::errorText(e), mcp_ui_core::SnackTone::error);
        self->finish(false);
    }
}

QCoro::Task<bool> ModelLoadProgressDialog::show(QWidget* context, EmbeddedGgufModel model) {
    if (!PickerHost::isInstalled()) co_return false;
    auto* dialog = new ModelLoadProgressDialog(std::move(model));
    const QPointer<ModelLoadProgressDialog> guard(dialog);
    // The work starts once the host shows the dialog, so an answer that comes
    // at once still finds the dialog open.
    QMetaObject::invokeMethod(
        dialog, [dialog] { dialog->run(); }, Qt::QueuedConnection);
    const QVariant answer = co_await PickerHost::current().present(context, dialog, dialogShape());
    // There is no token to cancel here: a load that is still running goes on, but its later
    // progress calls and its finish do nothing.
    if (guard) guard->_finished = true;
    co_return answer.isValid() && answer.toBool();
}

} // namespace mcp_ui
