#include "mcp_ui_core/services/embedded_llm/model_store_core.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/services/embedded_llm/model_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <map>
#include <coroutine>
#include <stdexcept>
#include <utility>

namespace mcp_ui_core {

namespace js = mcp_core::json;
using mcp_core::Json;

namespace {

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

const QString kPartSuffix = QStringLiteral(".part");

// Resumes the awaiting coroutine from the event loop once `done` is cancelled,
// never on the stack of the code that signals it.
class DoneAwaiter {
public:
    explicit DoneAwaiter(mcp_core::CancelToken done) : _done(std::move(done)) {}
    bool await_ready() const { return _done.isCancelled(); }
    void await_suspend(std::coroutine_handle<> h) {
        *_registration = _done.onCancel([h] { QTimer::singleShot(0, [h] { h.resume(); }); });
    }
    void await_resume() { _registration->reset(); }

private:
    mcp_core::CancelToken _done;
    // Shared, so the copy the coroutine machinery may make keeps one registration.
    std::shared_ptr<mcp_core::CancelToken::Registration> _registration =
        std::make_shared<mcp_core::CancelToken::Registration>();
};

// Runs its action however the scope is left (a return, a throw, a destroyed frame).
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action) : _action(std::move(action)) {}
    ~ScopeExit() { _action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> _action;
};

struct Running {
    DownloadCancelToken cancel;
    mcp_core::CancelToken done; // cancelled once the download has returned
};

// The downloads of this process by file name, for both stores.
std::map<QString, std::shared_ptr<Running>>& running() {
    static std::map<QString, std::shared_ptr<Running>> downloads;
    return downloads;
}

bool isModelFileName(const QString& name) { return name.toLower().endsWith(QStringLiteral(".gguf")); }

void removeIfPresent(const QString& path) {
    QFile file(path);
    if (!file.exists()) return;
    if (!file.remove()) fail(QStringLiteral("Could not delete %1: %2").arg(path, file.errorString()));
}

} // namespace

ModelStoreCore::ModelStoreCore(ModelStorePolicy policy) : _policy(std::move(policy)) {}

void ModelStoreCore::checkFilename(const QString& filename) {
    if (filename.isEmpty() || filename.contains(QLatin1Char('/')) || filename.contains(QLatin1Char('\\')) ||
        filename == QLatin1String(".") || filename == QLatin1String(".."))
        fail(QStringLiteral("Invalid model file name: ") + filename);
}

QString ModelStoreCore::modelsDirectory() {
    const QString dir = mcp_core::paths::documentsDir() + QStringLiteral("/models");
    if (!QDir().mkpath(dir)) fail(QStringLiteral("Could not create the models folder ") + dir);
    return dir;
}

QStringList ModelStoreCore::candidateDirectories() const {
    QStringList dirs;
    try {
        dirs << modelsDirectory();
    } catch (const std::exception&) {
        // Left out: the other folder may still hold the file.
    }
    if (_policy.searchHomeModelsFolder) {
        // USERPROFILE wins even when it is set but empty.
        const QString home = qEnvironmentVariableIsSet("USERPROFILE") ? qEnvironmentVariable("USERPROFILE")
                                                                      : qEnvironmentVariable("HOME");
        if (!home.isEmpty()) {
            const QString dir = home + QStringLiteral("/.models");
            if (QFileInfo(dir).isDir()) dirs << dir;
        }
    }
    return dirs;
}

std::shared_ptr<ModelPreferences> ModelStoreCore::prefs() const {
    auto p = _policy.preferences ? _policy.preferences() : nullptr;
    if (!p) fail(QStringLiteral("The on-device model store has no preferences store"));
    return p;
}

QCoro::Task<QString> ModelStoreCore::getModelsDirectory() { co_return modelsDirectory(); }

QCoro::Task<QString> ModelStoreCore::fullPathForFilename(QString filename) {
    checkFilename(filename);
    for (const QString& dir : candidateDirectories()) {
        const QString path = dir + QLatin1Char('/') + filename;
        if (QFileInfo(path).isFile()) co_return path;
    }
    if (_policy.resolveDiskEntries) {
        for (const EmbeddedGgufModel& m : co_await loadCustomModels()) {
            const QString& url = m.url();
            if (m.filename() == filename && QDir::isAbsolutePath(url) && QFileInfo(url).isFile()) co_return url;
        }
    }
    co_return modelsDirectory() + QLatin1Char('/') + filename;
}

QCoro::Task<QSet<QString>> ModelStoreCore::listDownloadedFilenames() {
    QSet<QString> names;
    for (const QString& dir : candidateDirectories()) {
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries)
            if (isModelFileName(entry.fileName())) names.insert(entry.fileName());
    }
    co_return names;
}

bool ModelStoreCore::isDownloading(const QString& filename) { return running().count(filename) > 0; }

QCoro::Task<void> ModelStoreCore::stopDownload(QString filename) {
    auto it = running().find(filename);
    if (it == running().end()) co_return;
    std::shared_ptr<Running> running = it->second;
    running->cancel.cancel();
    DoneAwaiter returned(running->done);
    co_await returned;
}

QCoro::Task<void> ModelStoreCore::deleteModel(QString filename) {
    checkFilename(filename);
    co_await stopDownload(filename);
    const QString path = modelsDirectory() + QLatin1Char('/') + filename;
    // Deleting a model of gigabytes frees its blocks for a good part of a second.
    auto removing = mcp_core::runOnWorker([path] {
        removeIfPresent(path);
        removeIfPresent(path + kPartSuffix);
    });
    co_await removing;
}

QCoro::Task<void> ModelStoreCore::deleteAllModels() {
    QStringList names;
    for (const auto& [name, entry] : running()) names << name;
    for (const QString& name : names) co_await stopDownload(name);
    auto removing = mcp_core::runOnWorker([dir = modelsDirectory()] {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString lower = entry.fileName().toLower();
            if (lower.endsWith(QStringLiteral(".gguf")) || lower.endsWith(QStringLiteral(".gguf.part")))
                removeIfPresent(entry.absoluteFilePath());
        }
    });
    co_await removing;
}

QCoro::Task<std::vector<EmbeddedGgufModel>> ModelStoreCore::loadCustomModels() {
    std::vector<EmbeddedGgufModel> models;
    try {
        const auto text = prefs()->getString(QString::fromLatin1(kCustomModelsKey));
        if (!text || text->trimmed().isEmpty()) co_return models;
        const Json list = js::parse(*text);
        if (!list.is_array()) co_return models;
        for (const Json& entry : list) models.push_back(EmbeddedGgufModel::fromJson(entry));
    } catch (const std::exception&) {
        // An unreadable list reads as an empty one.
        models.clear();
    }
    co_return models;
}

QCoro::Task<void> ModelStoreCore::saveCustomModels(std::vector<EmbeddedGgufModel> models) {
    Json list = Json::array();
    for (const EmbeddedGgufModel& m : models) list.push_back(m.toJson());
    const QString key = QString::fromLatin1(kCustomModelsKey);
    co_await prefs()->setString(key, js::dump(list));
}

QCoro::Task<void> ModelStoreCore::addCustomModel(EmbeddedGgufModel model) {
    std::vector<EmbeddedGgufModel> models = co_await loadCustomModels();
    std::erase_if(models, [&](const EmbeddedGgufModel& m) { return m.id() == model.id(); });
    models.push_back(std::move(model));
    co_await saveCustomModels(std::move(models));
}

QCoro::Task<void> ModelStoreCore::removeCustomModel(QString id) {
    std::vector<EmbeddedGgufModel> models = co_await loadCustomModels();
    std::erase_if(models, [&](const EmbeddedGgufModel& m) { return m.id() == id; });
    co_await saveCustomModels(std::move(models));
}

QCoro::Task<int> ModelStoreCore::getGpuLayers(QString filename) {
    const auto layers = prefs()->getInt(QString::fromLatin1(kGpuLayersPrefix) + filename);
    co_return static_cast<int>(layers.value_or(0));
}

QCoro::Task<void> ModelStoreCore::saveGpuLayers(QString filename, int layers) {
    const QString key = QString::fromLatin1(kGpuLayersPrefix) + filename;
    co_await prefs()->setInt(key, layers);
}

QCoro::Task<QString> ModelStoreCore::getExpectedSha256(QString filename) {
    co_return prefs()->getString(QString::fromLatin1(kSha256Prefix) + filename).value_or(QString());
}

QCoro::Task<void> ModelStoreCore::saveExpectedSha256(QString filename, QString sha256) {
    const QString key = QString::fromLatin1(kSha256Prefix) + filename;
    co_await prefs()->setString(key, sha256);
}

QCoro::Task<void> ModelStoreCore::downloadModel(QString url, QString filename, std::function<void(double)> onProgress,
                                                DownloadCancelToken cancel, QString expectedSha256) {
    checkFilename(filename);
    // One writer per partial file: a second download of the file resumes after the first.
    for (auto it = running().find(filename); it != running().end(); it = running().find(filename)) {
        DoneAwaiter returned(it->second->done);
        co_await returned;
    }
    auto entry = std::make_shared<Running>();
    entry->cancel = cancel;
    running()[filename] = entry;
    ScopeExit finished([filename, entry] {
        auto it = running().find(filename);
        if (it != running().end() && it->second == entry) running().erase(it);
        entry->done.cancel();
    });

    const QString dir = modelsDirectory();
    ModelDownload download;
    download.url = std::move(url);
    download.filename = filename;
    download.finalPath = dir + QLatin1Char('/') + filename;
    download.partPath = download.finalPath + kPartSuffix;
    download.onProgress = std::move(onProgress);
    download.cancel = std::move(cancel);
    download.expectedSha256 = std::move(expectedSha256);
    download.idleLimit = _policy.downloadIdleLimit;
    co_await runModelDownload(std::move(download));
}

QCoro::Task<std::vector<HfDiscoveryFields>> ModelStoreCore::searchHub(std::optional<QString> search, QString sort) {
    const QString root = _policy.hubRoot ? _policy.hubRoot() : QString();
    const QString text = search.value_or(QString()).trimmed();
    mcp_core::HttpRequest request = mcp_core::HttpRequest::get(hub::searchUrl(root, text, sort));
    request.withHeader("Accept", "application/json");
    request.timeout = _policy.searchTimeout;
    mcp_core::HttpClient client;
    const mcp_core::HttpResponse response = co_await client.send(std::move(request));
    if (response.status != 200) fail(QStringLiteral("HuggingFace API error: %1").arg(response.status));
    co_return hub::parseListing(response.body, root);
}

} // namespace mcp_ui_core
