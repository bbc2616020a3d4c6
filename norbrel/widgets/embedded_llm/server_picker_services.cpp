/*
 * Serves the model picker from a task server, turning its requests into client calls and the
 * loosely typed JSON answers into the picker's types. The list of custom models is always read
 * whole, changed in memory and written back whole. A download runs as a server job: starting it
 * yields an id, which is then used to poll or cancel it. GPU layer counts are the exception, as
 * they are kept by the local EmbeddedModelManager and reach the server only as an argument of a
 * load.
 */
#include "norbrel/widgets/embedded_llm/server_picker_services.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;
using mcp_ui_core::EmbeddedGgufModel;

namespace {

// A member the answer may leave out or give in another kind.
QString textMember(const Json& obj, const char* key) {
    // A missing key, a null and a number all read as the empty string, so callers need only test
    // isEmpty(). For example {"job_id": 7} reads as empty, and startServerDownload() then throws.
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// Client and model are taken by value, so they live in the coroutine frame across both awaits. An
// entry that is replaced moves to the end: adding B to A, B, C stores A, C, B. Saving comes last,
// so an exception while reading leaves the server's list as it was.
QCoro::Task<void> addServerCustomModel(norbrel_api::ServerApiClient client, EmbeddedGgufModel model) {
    const auto stored = co_await client.getServerCustomModels();
    std::vector<Json> out;
    for (const Json& element : stored) {
        const EmbeddedGgufModel entry = EmbeddedGgufModel::fromJson(element);
        if (entry.id() != model.id()) out.push_back(entry.toJson());
    }
    out.push_back(model.toJson());
    co_await client.saveServerCustomModels(std::move(out));
}

ServerPickerServices::ServerPickerServices(norbrel_api::ServerApiClient client) : _client(std::move(client)) {}

QCoro::Task<std::vector<EmbeddedGgufModel>> ServerPickerServices::loadCustomModels() {
    const auto list = co_await _client.getServerCustomModels();
    std::vector<EmbeddedGgufModel> out;
    for (const Json& element : list) out.push_back(EmbeddedGgufModel::fromJson(element));
    co_return out;
}

QCoro::Task<QSet<QString>> ServerPickerServices::listDownloadedFilenames() {
    const auto files = co_await _client.listServerModelFiles();
    QSet<QString> out;
    for (const Json& file : files) {
        const QString name = textMember(file, "filename").trimmed();
        // Blank names are skipped, and the set merges names that are equal after trimming.
        if (!name.isEmpty()) out.insert(name);
    }
    co_return out;
}

QCoro::Task<int> ServerPickerServices::getGpuLayers(QString filename) {
    co_return co_await EmbeddedModelManager::instance().getGpuLayers(std::move(filename));
}

QCoro::Task<void> ServerPickerServices::saveGpuLayers(QString filename, int layers) {
    co_await EmbeddedModelManager::instance().saveGpuLayers(std::move(filename), layers);
}

QCoro::Task<mcp_ui_core::PickerGpuInfo> ServerPickerServices::gpuInfo() {
    mcp_ui_core::PickerGpuInfo info;
    try {
        const Json gpu = co_await _client.getServerGpuCapabilities();
        if (gpu.is_object()) {
            const auto supported = gpu.find("supported");
            // Only a JSON boolean counts: 1 or "true" leaves the GPU unsupported.
            info.supported = supported != gpu.end() && supported->is_boolean() && supported->get<bool>();
            const auto free = gpu.find("vram_free");
            if (free != gpu.end() && free->is_number()) info.vramFree = free->get<std::int64_t>();
        }
    } catch (...) {
        // A failed request is not passed on; the picker gets the default values instead. The reset
        // also discards a `supported` flag that was set before a later step threw.
        info = {};
    }
    co_return info;
}

QCoro::Task<void> ServerPickerServices::addCustomModel(EmbeddedGgufModel model) {
    co_await addServerCustomModel(_client, std::move(model));
}

QCoro::Task<void> ServerPickerServices::removeCustomModel(QString id) {
    const auto stored = co_await _client.getServerCustomModels();
    std::vector<Json> out;
    for (const Json& element : stored) {
        const EmbeddedGgufModel entry = EmbeddedGgufModel::fromJson(element);
        // An id that is not in the list is no error; the same entries are written back. This
        // removes the entry alone, while the file is deleted through deleteModel().
        if (entry.id() != id) out.push_back(entry.toJson());
    }
    co_await _client.saveServerCustomModels(std::move(out));
}

QCoro::Task<void> ServerPickerServices::deleteModel(QString filename) {
    co_await _client.deleteServerModelFile(std::move(filename));
}

QCoro::Task<void> ServerPickerServices::deleteAllModels() {
    throw std::logic_error("The server's files are deleted one by one");
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // thrown where it is awaited, not at the call. downloadModel() needs its co_return for the
    // same reason.
    co_return;
}

// The progress callback is unnamed because it is never called: the load is one awaited request
// without steps in between.
QCoro::Task<void> ServerPickerServices::loadModel(EmbeddedGgufModel model, int gpuLayers, std::function<void(double)>) {
    co_await _client.loadServerModel(model.filename(), gpuLayers);
}

QCoro::Task<void> ServerPickerServices::unloadModel() { co_await _client.unloadServerModel(); }

QCoro::Task<void> ServerPickerServices::downloadModel(QString, QString, std::function<void(double)>,
                                                      mcp_ui_core::DownloadCancelToken, QString) {
    throw std::logic_error("The server downloads its models itself");
    co_return;
}

QCoro::Task<std::optional<QString>> ServerPickerServices::serverLoadedFilename() {
    const Json loaded = co_await _client.getServerLoadedModel();
    const auto flag = loaded.is_object() ? loaded.find("loaded") : loaded.end();
    // A loaded model without a usable filename gives an empty string, which differs from nullopt,
    // the answer when nothing is loaded.
    if (loaded.is_object() && flag != loaded.end() && flag->is_boolean() && flag->get<bool>())
        co_return textMember(loaded, "filename");
    co_return std::nullopt;
}

QCoro::Task<QString> ServerPickerServices::startServerDownload(EmbeddedGgufModel model) {
    const auto& f = model.fields();
    std::optional<std::int64_t> size;
    // A size of zero or less means unknown and is sent as no size at all, not as 0.
    if (f.sizeBytes > 0) size = f.sizeBytes;
    const Json answer = co_await _client.startServerModelDownload(f.displayName, f.filename, size, f.url);
    const QString job = textMember(answer, "job_id");
    if (job.isEmpty()) throw std::runtime_error("Server did not return a job id");
    co_return job;
}

QCoro::Task<mcp_ui_core::ServerDownloadJob> ServerPickerServices::serverDownloadJob(QString jobId) {
    const Json state = co_await _client.getServerModelDownloadJob(std::move(jobId));
    mcp_ui_core::ServerDownloadJob job;
    // Lower case lets the picker compare the status without regard to how the server writes it. A
    // missing or non-numeric progress leaves the job's default in place.
    job.status = textMember(state, "status").toLower();
    if (state.is_object()) {
        const auto p = state.find("progress");
        if (p != state.end() && p->is_number()) job.progress = p->get<double>();
    }
    job.error = textMember(state, "error");
    co_return job;
}

QCoro::Task<void> ServerPickerServices::cancelServerDownload(QString jobId) {
    co_await _client.cancelServerModelDownload(std::move(jobId));
}

QCoro::Task<void> ServerPickerServices::deleteServerModelFile(QString filename) {
    co_await _client.deleteServerModelFile(std::move(filename));
}

} // namespace norbrel
