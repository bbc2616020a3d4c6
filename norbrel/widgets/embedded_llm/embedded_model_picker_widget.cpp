/*
 * Connects the shared model picker to the application in one of two modes, chosen by whether a
 * task server client is given. The widget's constructor makes a services object and a policy from
 * that same optional client, so storage, texts and dialogs agree on the mode. Without a client,
 * local services work on the EmbeddedModelManager core and reach the EmbeddedLlmAdapter through
 * one shared engine; with a client, ServerPickerServices takes their place. The two dialog classes
 * wrap shared forms and decide where a new entry is stored.
 */
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"

#include "mcp_ui_core/widgets/embedded_llm/add_gguf_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/hf_discover_dialog.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/embedded_llm/hub_discovery.h"
#include "norbrel/widgets/embedded_llm/server_picker_services.h"
#include "norbrel/widgets/relabel.h"

namespace norbrel {

namespace {

// The application's adapter as the picker's engine.
class AdapterEngine final : public mcp_ui_core::PickerEngine {
public:
    bool isLoaded() const override { return EmbeddedLlmAdapter::instance()->isLoaded(); }
    std::optional<QString> currentModelPath() const override {
        return EmbeddedLlmAdapter::instance()->currentModelPath();
    }
    QCoro::Task<void> initialize(QString path, int contextSize, int gpuLayers,
                                 std::function<void(double)> onProgress) override {
        // Held in a local so that whatever handle instance() returns stays in the coroutine frame
        // until the awaited call has ended.
        auto adapter = EmbeddedLlmAdapter::instance();
        co_await adapter->initialize(std::move(path), contextSize, gpuLayers, std::move(onProgress));
    }
    QCoro::Task<void> dispose() override {
        auto adapter = EmbeddedLlmAdapter::instance();
        co_await adapter->dispose();
    }
    bool isGpuSupported() override { return EmbeddedLlmAdapter::instance()->isGpuSupported(); }
    std::int64_t vramFree() override { return EmbeddedLlmAdapter::instance()->getVramInfo().free; }
    QCoro::Task<void> prepareDevices() override {
        auto adapter = EmbeddedLlmAdapter::instance();
        auto prepared = adapter->prepareDevices();
        co_await prepared;
    }
};

// LocalPickerServices receives the address of this function and not an engine. The engine is built
// on the first call and lives until the process exits, so a caller must not delete the pointer.
mcp_ui_core::PickerEngine* adapterEngine() {
    static AdapterEngine engine;
    return &engine;
}

// The mode is settled here once, when the widget is built. The server branch copies the client
// into the services object, so the result does not depend on the lifetime of the argument.
std::shared_ptr<mcp_ui_core::ModelPickerServices> servicesFor(const std::optional<norbrel_api::ServerApiClient>& c) {
    if (c) return std::make_shared<ServerPickerServices>(*c);
    return std::make_shared<mcp_ui_core::LocalPickerServices>(EmbeddedModelManager::instance().core(), &adapterEngine,
                                                              mcp_ui_core::LocalPickerServices::Options{});
}

} // namespace

// Most texts are given as pointers to L members through lookedUp(), not as finished strings.
// Entries that differ between the modes test `server`; the others are shared.
mcp_ui_core::ModelPickerPolicy EmbeddedModelPickerWidget::applicationPolicy(
    const std::optional<norbrel_api::ServerApiClient>& client) {
    const bool server = client.has_value();
    mcp_ui_core::ModelPickerPolicy p;
    p.copy = mcp_ui_core::PickerCopy::application;
    p.title = lookedUp(server ? &L::modelServerHosted : &L::modelOnDevice);
    p.refresh = lookedUp(&L::modelRefresh);
    p.discover = lookedUp(&L::modelDiscover);
    p.addUrl = lookedUp(&L::modelAddUrl);
    // Server mode gets an empty text here, since the models it manages lie on the server and not
    // on this device's disk.
    p.addDisk = server ? ShownText() : lookedUp(&L::modelAddDisk);
    p.removeAll = lookedUp(&L::modelRemoveAll);
    p.selectHint = lookedUp(&L::modelSelectHint);
    p.downloadHint = lookedUp(server ? &L::modelDownloadHintServer : &L::modelDownloadHint);
    p.emptyText = lookedUp(&L::modelEmptyText);
    p.cancelLabel = lookedUp(&L::cancel);
    p.deleteConfirm = lookedUp(&L::modelDelete);
    p.removeAllConfirm = lookedUp(&L::modelRemoveAll);
    p.deleteTextSuffix = lookedUp(server ? &L::modelDeleteSuffixServer : &L::modelDeleteSuffix);
    p.removeAllText = lookedUp(server ? &L::modelRemoveAllTextServer : &L::modelRemoveAllText);
    p.derivedDescription = lookedUp(&L::modelDerived);
    p.diskDescription = lookedUp(&L::modelFromDisk);
    // Calls L::of() each time it runs, so the tile texts follow the language in force then and not
    // the one at the time the policy was built.
    p.tileTexts = [] {
        const L& l = L::of();
        return mcp_ui_core::ModelTileTexts{l.modelInMemory(), l.modelUnload(), l.modelLoadingIntoApp(),
                                           l.modelLoadingPercent(), l.modelLoadIntoApp()};
    };
    p.loadFailureText = [](const QString& error) {
        return L::of().modelLoadFailed() + QStringLiteral(": ") + shownError(L::of(), error);
    };
    p.loadFailureSeconds = 4;
    p.selectHintColor = QColor(0xFB, 0x8C, 0x00);
    // Both dialog callbacks capture the client by value. The policy outlives this call, and a
    // captured reference to the parameter could dangle by the time a button is pressed.
    p.openAddUrl = [client](QWidget* context) { return AddGgufDialog::show(context, client); };
    p.openDiscover = [client](QWidget* context) { return HfDiscoverDialog::show(context, client); };
    return p;
}

// The base class is initialised before the member, so servicesFor() and applicationPolicy() both
// read serverClient before it is moved into _serverClient. Moving it any earlier would leave them
// an emptied client.
EmbeddedModelPickerWidget::EmbeddedModelPickerWidget(QString selectedFilename,
                                                     std::function<void(const QString&)> onSelected,
                                                     std::optional<norbrel_api::ServerApiClient> serverClient,
                                                     QWidget* parent)
    : ModelPickerView(std::move(selectedFilename), std::move(onSelected), servicesFor(serverClient),
                      applicationPolicy(serverClient), parent),
      _serverClient(std::move(serverClient)) {}

QCoro::Task<std::optional<mcp_ui_core::EmbeddedGgufModel>> AddGgufDialog::show(
    QWidget* context, std::optional<norbrel_api::ServerApiClient> serverClient) {
    // Named, not a temporary of the awaited expression (g++ 12 destroys those twice).
    mcp_ui_core::AddGgufForm::Store store = [serverClient](mcp_ui_core::EmbeddedGgufModel entry) -> QCoro::Task<void> {
        // A lambda coroutine keeps its captures in the closure and not in its own frame, so the
        // closure has to outlive the awaited save.
        if (serverClient) co_await addServerCustomModel(*serverClient, std::move(entry));
        else co_await EmbeddedModelManager::instance().addCustomModel(std::move(entry));
    };
    co_return co_await mcp_ui_core::AddGgufForm::show(context, mcp_ui_core::PickerCopy::application, store);
}

QCoro::Task<std::optional<std::vector<mcp_ui_core::EmbeddedGgufModel>>> HfDiscoverDialog::show(
    QWidget* context, std::optional<norbrel_api::ServerApiClient> serverClient) {
    mcp_ui_core::HubDialogPolicy policy;
    policy.copy = mcp_ui_core::PickerCopy::application;
    policy.estimate = &applicationSizeEstimate;
    policy.lookupSize = [](QString url) { return _fetchFileSizeBytes(std::move(url)); };
    policy.search = [](std::optional<QString> search,
                       QString sort) -> QCoro::Task<std::vector<mcp_ui_core::HfDiscoveryFields>> {
        co_return co_await EmbeddedModelManager::instance().core().searchHub(std::move(search), std::move(sort));
    };
    policy.store = [serverClient](mcp_ui_core::EmbeddedGgufModel entry, QString sha256) -> QCoro::Task<void> {
        // The name is copied out first because both branches move `entry` away, and the hash is
        // later saved under this name.
        const QString file = entry.filename();
        if (serverClient) {
            co_await addServerCustomModel(*serverClient, std::move(entry));
        } else {
            auto& store = EmbeddedModelManager::instance();
            // The entry is stored before its hash, so when adding it fails the exception leaves
            // here and no hash is written. An empty hash is skipped. In server mode the hash is
            // not kept, and ServerPickerServices::expectedSha256() answers with an empty string.
            co_await store.addCustomModel(std::move(entry));
            // The download checks the file against the hash the hub listed.
            if (!sha256.isEmpty()) co_await store.core().saveExpectedSha256(file, sha256);
        }
    };
    co_return co_await mcp_ui_core::HfDiscoverView::show(context, std::move(policy));
}

} // namespace norbrel
