#include "mcp_ui_core/widgets/embedded_llm/embedded_model_picker_widget.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/widgets/embedded_llm/add_gguf_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/hf_discover_dialog.h"

namespace mcp_ui_core {

ModelPickerPolicy EmbeddedModelPickerWidget::libraryPolicy() {
    const auto& t = McpPlaygroundLocalizations::of();
    ModelPickerPolicy p;
    p.copy = PickerCopy::library;
    p.title = t.get(QStringLiteral("onDeviceModels"));
    p.refresh = t.get(QStringLiteral("refresh"));
    p.discover = t.get(QStringLiteral("discoverPopular"));
    p.addUrl = McpPlaygroundLocalizations::text("pickerAddModelUrl");
    p.addDisk = McpPlaygroundLocalizations::text("pickerAddFromDisk");
    p.removeAll = t.get(QStringLiteral("removeAll"));
    p.selectHint = t.get(QStringLiteral("selectDownloadedModelHint"));
    p.downloadHint = t.get(QStringLiteral("downloadModelHint"));
    p.emptyText = McpPlaygroundLocalizations::text("pickerEmptyLibrary");
    p.cancelLabel = t.get(QStringLiteral("cancel"));
    p.deleteConfirm = t.get(QStringLiteral("clear"));
    p.removeAllConfirm = t.get(QStringLiteral("clear"));
    p.deleteTextSuffix = McpPlaygroundLocalizations::text("pickerFromDeviceStorage");
    p.removeAllText = McpPlaygroundLocalizations::text("pickerRemoveAllLibrary");
    p.derivedDescription = McpPlaygroundLocalizations::text("pickerOnDeviceLlama");
    p.derivedUrlIsFilename = true;
    p.diskDescription = McpPlaygroundLocalizations::text("pickerLocalFromDisk");
    p.diskSizeFromFile = true;
    p.tileTexts = {t.get(QStringLiteral("modelLoadedInApp")), t.get(QStringLiteral("unloadModel")),
                   t.get(QStringLiteral("loadingModelIntoApp")),
                   t.get(QStringLiteral("loadingModelIntoApp")) + QStringLiteral(" (%1%)"),
                   t.get(QStringLiteral("loadModelIntoApp"))};
    const QString failed = t.get(QStringLiteral("loadModelFailed"));
    p.loadFailureText = [failed](const QString& error) {
        if (error.contains(QStringLiteral("create context")))
            return failed +
                   QStringLiteral(
                       ": The model architecture may not be compatible with the current llama.cpp "
                       "version. Try a different quantization (e.g. Q8_0 or Q6_K) or a different "
                       "model. Error: ") +
                   error;
        return failed + QStringLiteral(": ") + error;
    };
    p.loadFailureSeconds = 8;
    p.selectHintColor = QColor(0xD3, 0x2F, 0x2F);
    p.showEnginePanel = true;
    p.showDriverNotice = true;
    p.openAddUrl = [](QWidget* context) { return AddGgufDialog::show(context); };
    p.openDiscover = [](QWidget* context) { return HfDiscoverDialog::show(context); };
    return p;
}

EmbeddedModelPickerWidget::EmbeddedModelPickerWidget(QString selectedFilename,
                                                     std::function<void(const QString&)> onSelected, QWidget* parent)
    : ModelPickerView(std::move(selectedFilename), std::move(onSelected),
                      std::make_shared<LocalPickerServices>(EmbeddedModelManager::instance().core(), &driverSlotEngine,
                                                            LocalPickerServices::Options{true}),
                      libraryPolicy(), parent) {}

} // namespace mcp_ui_core
