#pragma once
// What one model tile of the on-device model picker shows, worked out from
// what the picker hands it: the frame, the badges, which buttons stand, the
// download and load lines, the GPU choice and its warning. Both copies of the
// picker (the application's and the playground library's) draw the same
// tile; where they differ the copy says so. The widget only draws this.

#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mcp_ui_core {

enum class PickerCopy { application, library };

// The texts of the tile's status row, in the copy's language.
struct ModelTileTexts {
    QString loaded;             // "In memory", "Model loaded"
    QString unload;             // "Unload", "Unload model"
    QString loadingNoProgress;  // "Loading into app…"
    QString loadingWithPercent; // "%1" is the rounded percentage
    QString load;               // "Load into app"
};

// What the picker gives a tile; the actions are given or not.
struct ModelTileInputs {
    EmbeddedGgufModel model{EmbeddedGgufModelFields{}};
    bool isSelected = false;
    bool isDownloaded = false;
    std::optional<double> downloadProgress; // present while a download runs
    bool isLoadedInApp = false;
    bool isLoadingIntoApp = false;
    std::optional<double> loadProgress;
    int gpuLayers = 0;
    bool gpuSupported = true;
    std::int64_t vramFreeBytes = 0;
    bool isServerMode = false;
    bool hasSelect = false;
    bool hasDelete = false;
    bool hasGpuLayersChanged = false;
    bool hasLoad = false;
    bool hasUnload = false;
    bool hasRemoveFromList = false;
};

enum class TileFrame { none, accent, warning };
enum class TileLeading { none, markOn, markOff };
enum class ChipIcon { chip, storage, speech, wrench, warning };
enum class ChipColor { muted, blue, green, warning };
enum class TileStatus { none, loaded, loading, loadButton };

struct TileChip {
    QString label;
    ChipIcon icon = ChipIcon::chip;
    ChipColor color = ChipColor::muted;
    bool operator==(const TileChip&) const = default;
};

struct ModelTileView {
    TileFrame frame = TileFrame::none;
    bool tappable = false; // a tap on the card chooses the entry
    TileLeading leading = TileLeading::none;
    QString title;
    QString description;
    std::vector<TileChip> chips;
    bool showCancelDownload = false;
    bool showDelete = false;
    bool showDownload = false;
    bool showRemoveFromList = false;
    // The download line: the bar's fraction and "Downloading… 42%".
    std::optional<double> downloadBar;
    QString downloadText;
    QString notDownloadedWarning;
    bool showGpuChoice = false;
    int gpuChoice = 0; // 0 "CPU", 1 "Partial", 2 "Full GPU"
    bool gpuChoiceEnabled = false;
    QString gpuWarning;
    TileStatus status = TileStatus::none;
    QString statusText;
    bool showUnload = false;
    QString unloadText;
    std::optional<double> loadBar; // while loading: the fraction; none: indeterminate
};

// The layer counts of the three GPU choices.
inline constexpr int kGpuChoiceLayers[3] = {0, 32, 99};

ModelTileView modelTileView(const ModelTileInputs& in, PickerCopy copy, const ModelTileTexts& texts);

// The layers a press on a GPU choice stores, and the snack bar it shows
// (empty: none): without GPU offload the partial and full choices store 0.
struct GpuChoiceOutcome {
    int layers = 0;
    QString snackText;
};
GpuChoiceOutcome chooseGpuLayers(int choiceLayers, bool gpuSupported, bool serverMode);

// One decimal of a byte count in GiB ("1.4").
QString gibText(std::int64_t bytes);

} // namespace mcp_ui_core
