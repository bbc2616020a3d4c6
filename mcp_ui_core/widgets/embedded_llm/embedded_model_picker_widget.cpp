/*
 * Configures the shared ModelPickerView for the playground library and adds no behaviour of its
 * own. libraryPolicy supplies texts, switches and the functions that open the two add dialogs; the
 * constructor joins that policy with services built on the EmbeddedModelManager's store and the
 * driver slot.
 */
#include "mcp_ui_core/widgets/embedded_llm/embedded_model_picker_widget.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/widgets/embedded_llm/add_gguf_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/hf_discover_dialog.h"

namespace mcp_ui_core {

ModelPickerPolicy EmbeddedModelPickerWidget::libraryPolicy() {
    ModelPickerPolicy p;
    p.copy = PickerCopy::library;
    p.title = tableText("onDeviceModels");
    p.refresh = tableText("refresh");
    p.discover = tableText("discoverPopular");
    p.addUrl = tableText("pickerAddModelUrl");
    p.addDisk = tableText("pickerAddFromDisk");
    p.removeAll = tableText("removeAll");
    p.selectHint = tableText("selectDownloadedModelHint");
    p.downloadHint = tableText("downloadModelHint");
    p.emptyText = tableText("pickerEmptyLibrary");
    p.cancelLabel = tableText("cancel");
    p.deleteConfirm = tableText("clear");
    p.removeAllConfirm = tableText("clear");
    p.deleteTextSuffix = tableText("pickerFromDeviceStorage");
    p.removeAllText = tableText("pickerRemoveAllLibrary");
    p.derivedDescription = tableText("pickerOnDeviceLlama");
    p.derivedUrlIsFilename = true;
    p.diskDescription = tableText("pickerLocalFromDisk");
    p.diskSizeFromFile = true;
    // A function rather than a fixed value: the strings are looked up on each call, so a later
    // change of the string table is picked up.
    p.tileTexts = [] {
        const auto& t = McpPlaygroundLocalizations::of();
        // Initialised by position, so the order must match the members of ModelTileTexts. The
        // fourth text keeps "%1" open for QString::arg; filled with 42 it ends in " (42%)".
        return ModelTileTexts{t.get(QStringLiteral("modelLoadedInApp")), t.get(QStringLiteral("unloadModel")),
                              t.get(QStringLiteral("loadingModelIntoApp")),
                              t.get(QStringLiteral("loadingModelIntoApp")) + QStringLiteral(" (%1%)"),
                              t.get(QStringLiteral("loadModelIntoApp"))};
    };
    // An error containing "create context" (the case matters) gets advice on trying another
    // quantization or model. Any other gets the plain form: "out of memory" becomes the failure
    // text, ": " and "out of memory". The original error stays readable in both.
    p.loadFailureText = [](const QString& error) {
        const QString failed = McpPlaygroundLocalizations::text("loadModelFailed");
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
    // Each function returns the dialog's task, which completes with what was added, or with
    // nothing.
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
