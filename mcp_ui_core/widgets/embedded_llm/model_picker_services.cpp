/*
 * Connects the picker's operations to the device's model store and to whichever inference engine
 * is present at the moment of the call. File, list and layer-count requests pass straight to the
 * store, while loading, unloading and GPU queries go to the engine, which is looked up afresh in
 * each operation. Loading joins the two: a path is settled first, from the entry's url or the
 * store, and then handed to the engine. The server operations of the base class fail by default,
 * so a local picker inherits them as errors.
 */
#include "mcp_ui_core/widgets/embedded_llm/model_picker_services.h"

#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/services/embedded_llm/model_store_core.h"
#include "mcp_ui_core/utils/file_checks.h"

#include <QDir>

#include <stdexcept>

namespace mcp_ui_core {

namespace {

// Called inside coroutines, so the exception is kept in the returned task and reaches whoever
// awaits it, not the line that makes the call. The co_return after each call never runs, but it
// makes the function a coroutine.
[[noreturn]] void localOnly() { throw std::logic_error("Not a server-mode picker"); }

// Holds no state: each call asks for the current driver again, so a replaced driver is picked up
// at once. Only the two loaded-model queries accept an empty slot; the others dereference the
// driver, so a caller must first get a non-null engine.
class DriverEngine final : public PickerEngine {
public:
    bool isLoaded() const override { return driver() && driver()->isLoaded(); }
    std::optional<QString> currentModelPath() const override {
        return driver() ? driver()->currentModelPath() : std::nullopt;
    }
    QCoro::Task<void> initialize(QString path, int contextSize, int gpuLayers,
                                 std::function<void(double)> onProgress) override {
        co_await driver()->initialize(std::move(path), contextSize, gpuLayers, std::move(onProgress));
    }
    QCoro::Task<void> dispose() override { co_await driver()->dispose(); }
    bool isGpuSupported() override { return driver()->isGpuSupported(); }
    std::int64_t vramFree() override { return driver()->getVramInfo().free; }
    QCoro::Task<void> prepareDevices() override {
        auto prepared = driver()->prepareDevices();
        co_await prepared;
    }

private:
    static EmbeddedLlmDriver* driver() { return EmbeddedLlmDriver::current(); }
};

} // namespace

// One adapter serves all callers and is never freed by them. A non-null result only says that the
// slot was filled at this moment, so ask again after a suspension.
PickerEngine* driverSlotEngine() {
    static DriverEngine engine;
    return EmbeddedLlmDriver::current() ? &engine : nullptr;
}

QCoro::Task<std::optional<QString>> ModelPickerServices::serverLoadedFilename() {
    localOnly();
    co_return std::nullopt;
}
QCoro::Task<QString> ModelPickerServices::startServerDownload(EmbeddedGgufModel) {
    localOnly();
    co_return QString();
}
QCoro::Task<ServerDownloadJob> ModelPickerServices::serverDownloadJob(QString) {
    localOnly();
    co_return ServerDownloadJob{};
}
QCoro::Task<void> ModelPickerServices::cancelServerDownload(QString) {
    localOnly();
    co_return;
}
QCoro::Task<void> ModelPickerServices::deleteServerModelFile(QString) {
    localOnly();
    co_return;
}

// The store is kept by reference and must outlive these services and their running operations. The
// engine is kept as a function, so it may appear or vanish between calls.
LocalPickerServices::LocalPickerServices(ModelStoreCore& store, std::function<PickerEngine*()> engine, Options options)
    : _store(store), _engine(std::move(engine)), _options(options) {}

QCoro::Task<std::vector<EmbeddedGgufModel>> LocalPickerServices::loadCustomModels() {
    co_return co_await _store.loadCustomModels();
}
QCoro::Task<QSet<QString>> LocalPickerServices::listDownloadedFilenames() {
    co_return co_await _store.listDownloadedFilenames();
}
QCoro::Task<int> LocalPickerServices::getGpuLayers(QString filename) {
    co_return co_await _store.getGpuLayers(std::move(filename));
}
QCoro::Task<void> LocalPickerServices::saveGpuLayers(QString filename, int layers) {
    co_await _store.saveGpuLayers(std::move(filename), layers);
}

QCoro::Task<PickerGpuInfo> LocalPickerServices::gpuInfo() {
    PickerGpuInfo info;
    PickerEngine* engine = _engine();
    if (!engine) co_return info;
    {
        // Device preparation has to finish before the two queries below. It stands outside the try
        // blocks and relies on the engine's promise that it never fails.
        auto prepared = engine->prepareDevices();
        co_await prepared;
    }
    try {
        info.supported = engine->isGpuSupported();
    } catch (...) {
        info.supported = false;
    }
    // Free memory is asked only of a supported GPU. If that query throws, the result stays
    // supported with 0 bytes free.
    if (info.supported) {
        try {
            info.vramFree = engine->vramFree();
        } catch (...) {
            info.vramFree = 0;
        }
    }
    co_return info;
}

QCoro::Task<void> LocalPickerServices::addCustomModel(EmbeddedGgufModel model) {
    co_await _store.addCustomModel(std::move(model));
}
QCoro::Task<void> LocalPickerServices::removeCustomModel(QString id) {
    co_await _store.removeCustomModel(std::move(id));
}
QCoro::Task<void> LocalPickerServices::deleteModel(QString filename) {
    co_await _store.deleteModel(std::move(filename));
}
QCoro::Task<void> LocalPickerServices::deleteAllModels() { co_await _store.deleteAllModels(); }

bool LocalPickerServices::isLoadedLocally(const QString& filename) const {
    PickerEngine* engine = _engine();
    // An empty name is refused because the suffix test below would shrink to a bare "/".
    if (!engine || !engine->isLoaded() || filename.isEmpty()) return false;
    // The file itself, not any file whose name ends the same ("a.gguf" is not "data.gguf").
    const auto path = engine->currentModelPath();
    return path && (*path == filename || path->endsWith(QLatin1Char('/') + filename));
}

bool LocalPickerServices::existsAtUrl(const EmbeddedGgufModel& model) const {
    const QString& url = model.url();
    // The absolute-path test keeps web addresses and relative paths from being looked up on disk
    // against the working directory.
    return QDir::isAbsolutePath(url) && fileExists(url);
}

QCoro::Task<void> LocalPickerServices::loadModel(EmbeddedGgufModel model, int gpuLayers,
                                                 std::function<void(double)> onProgress) {
    // Fails before any path work when there is no engine.
    if (!_engine()) throw std::runtime_error(kDriverMissing);
    QString path;
    if (_options.loadFromUrlFirst && existsAtUrl(model)) path = model.url();
    else path = co_await _store.fullPathForFilename(model.filename());
    // Fetched again because the slot may have changed while the store was resolving the path.
    PickerEngine* engine = _engine();
    if (!engine) throw std::runtime_error(kDriverMissing);
    co_await engine->initialize(path, static_cast<int>(model.fields().contextSize), gpuLayers, std::move(onProgress));
}

QCoro::Task<void> LocalPickerServices::unloadModel() {
    // Without an engine this finishes quietly, whereas loading throws.
    if (PickerEngine* engine = _engine()) co_await engine->dispose();
}

QCoro::Task<QString> LocalPickerServices::expectedSha256(QString filename) {
    co_return co_await _store.getExpectedSha256(std::move(filename));
}

QCoro::Task<void> LocalPickerServices::downloadModel(QString url, QString filename,
                                                     std::function<void(double)> onProgress, DownloadCancelToken cancel,
                                                     QString expectedSha256) {
    co_await _store.downloadModel(std::move(url), std::move(filename), std::move(onProgress), std::move(cancel),
                                  std::move(expectedSha256));
}

} // namespace mcp_ui_core
