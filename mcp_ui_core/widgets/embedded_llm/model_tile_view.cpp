/*
 * Decides what a model tile shows as pure data, without touching a widget. modelTileView() fills
 * the parts that stand in every state first, then returns early for a running download or a
 * missing file, so the GPU choice and load status are reached only by a downloaded model at rest.
 * chooseGpuLayers() is the counterpart for a press on a GPU choice.
 */
#include "mcp_ui_core/widgets/embedded_llm/model_tile_view.h"

#include "mcp_ui_core/mcp_localizations.h"

#include <cmath>

namespace mcp_ui_core {

namespace {

// A decimal limit, about 1.4 in the GiB that gibText() prints. A file of exactly this size gets no
// warning chip.
constexpr std::int64_t kCpuSizeLimit = 1500000000;
constexpr double kGiB = 1073741824.0;

// Halves round away from zero: a context of 2560 is 2.5K and reads "3K ctx".
qint64 roundHalfAway(double v) { return static_cast<qint64>(std::llround(v)); }

} // namespace

QString gibText(std::int64_t bytes) { return QString::number(static_cast<double>(bytes) / kGiB, 'f', 1); }

ModelTileView modelTileView(const ModelTileInputs& in, PickerCopy copy, const ModelTileTexts& texts) {
    const auto& m = in.model.fields();
    const bool library = copy == PickerCopy::library;
    const bool downloading = in.downloadProgress.has_value();
    ModelTileView v;

    if (in.isSelected) v.frame = in.isDownloaded ? TileFrame::accent : TileFrame::warning;
    // A model that is being downloaded cannot be chosen, even if a file is already there.
    v.tappable = in.isDownloaded && !downloading && in.hasSelect;
    if (in.isDownloaded) v.leading = in.isSelected ? TileLeading::markOn : TileLeading::markOff;

    v.title = m.displayName;
    v.description = m.description;
    if (library) v.chips.push_back({QStringLiteral("llama.cpp (.gguf)"), ChipIcon::chip, ChipColor::blue});
    if (const QString size = in.model.sizeLabel(); !size.isEmpty())
        v.chips.push_back({size, ChipIcon::storage, ChipColor::muted});
    v.chips.push_back({QStringLiteral("≥ %1 GB RAM").arg(m.minRamGb), ChipIcon::chip, ChipColor::muted});
    v.chips.push_back({QStringLiteral("%1K ctx").arg(roundHalfAway(static_cast<double>(m.contextSize) / 1024.0)),
                       ChipIcon::speech, ChipColor::muted});
    if (m.supportsToolCalling)
        v.chips.push_back({McpPlaygroundLocalizations::text("pickerToolCalling"), ChipIcon::wrench, ChipColor::green});
    if (!in.gpuSupported && m.sizeBytes > kCpuSizeLimit)
        v.chips.push_back(
            {McpPlaygroundLocalizations::text("pickerMayNotLoadOnCpu"), ChipIcon::warning, ChipColor::warning});

    if (downloading) {
        v.showCancelDownload = true;
    } else if (in.isDownloaded) {
        v.showDelete = in.hasDelete;
    } else {
        // The library's copy offers a download only for a model with a URL; the application's
        // always does at this point.
        v.showDownload = !library || !m.url.isEmpty();
        v.showRemoveFromList = in.hasRemoveFromList;
    }

    if (downloading) {
        const double fraction = *in.downloadProgress;
        v.downloadBar = fraction;
        v.downloadText = McpPlaygroundLocalizations::text("pickerDownloading").arg(roundHalfAway(fraction * 100.0));
        // Stops here so that a download hides the not-downloaded warning, the GPU row and the load
        // status.
        return v;
    }
    if (in.isSelected && !in.isDownloaded)
        v.notDownloadedWarning = McpPlaygroundLocalizations::text("pickerNotDownloaded");
    if (!in.isDownloaded) return v;

    if (in.hasGpuLayersChanged) {
        v.showGpuChoice = true;
        // Mirrors kGpuChoiceLayers: 0 is CPU, 1 to 32 partial, and 33 or more full, so a stored 32
        // and 99 light up the buttons that produced them.
        v.gpuChoice = in.gpuLayers == 0 ? 0 : (in.gpuLayers > 32 ? 2 : 1);
        v.gpuChoiceEnabled = !in.isLoadedInApp && !in.isLoadingIntoApp;
        const bool serverWording = !library && in.isServerMode;
        // Missing GPU support takes precedence over short memory. Free memory of 0 counts as
        // unknown and gives no warning; 4 GiB free for a 5 GiB file fills in "5.0" and "4.0".
        if (in.gpuLayers > 0 && !in.gpuSupported) {
            v.gpuWarning = serverWording ? McpPlaygroundLocalizations::text("pickerGpuNoServer")
                                         : McpPlaygroundLocalizations::text("pickerGpuNoDevice");
        } else if (in.gpuLayers > 0 && in.vramFreeBytes > 0 && in.vramFreeBytes < m.sizeBytes) {
            v.gpuWarning = McpPlaygroundLocalizations::text("pickerVramWarning")
                               .arg(gibText(m.sizeBytes), gibText(in.vramFreeBytes));
        }
    }

    // Loaded wins over loading, and both over the load button, if several flags are set.
    if (in.isLoadedInApp) {
        v.status = TileStatus::loaded;
        v.statusText = texts.loaded;
        v.showUnload = in.hasUnload;
        v.unloadText = texts.unload;
    } else if (in.isLoadingIntoApp) {
        v.status = TileStatus::loading;
        const double p = in.loadProgress.value_or(0.0);
        // Absent and zero progress are treated alike: loadBar stays empty, which the tile draws as
        // a busy bar.
        if (p > 0) {
            v.loadBar = p;
            v.statusText = texts.loadingWithPercent.arg(roundHalfAway(p * 100.0));
        } else {
            v.statusText = texts.loadingNoProgress;
        }
    } else if (in.hasLoad) {
        v.status = TileStatus::loadButton;
        v.statusText = texts.load;
    }
    return v;
}

// Choosing 0 layers needs no GPU and passes without a message.
GpuChoiceOutcome chooseGpuLayers(int choiceLayers, bool gpuSupported, bool serverMode) {
    if (choiceLayers == 0 || gpuSupported) return {choiceLayers, {}};
    return {0, serverMode ? McpPlaygroundLocalizations::text("pickerGpuAccelNoServer")
                          : McpPlaygroundLocalizations::text("pickerGpuAccelNoDevice")};
}

} // namespace mcp_ui_core
