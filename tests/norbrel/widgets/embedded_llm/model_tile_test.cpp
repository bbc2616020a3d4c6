/*
 * Checks how a tile's inputs become what it shows. Most tests call plain functions without a
 * window: modelTileView turns inputs, copy and texts into badges, warnings and visible controls,
 * and chooseGpuLayers turns a GPU choice into the value to store and a message. They start from
 * one downloaded entry and change the inputs that matter to the case. The last test puts a real
 * tile into the fixture's window to show that a click goes through the same rule and ends in a
 * signal and a snack bar.
 */
#include "tests/norbrel/widgets/embedded_llm/ondevice_picker_fixtures.h"

#include "mcp_ui_core/widgets/embedded_llm/model_tile_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ondevice_ui {
namespace {

using namespace mcp_ui_core;

const ModelTileTexts kTexts{"In memory", "Unload", "Loading into app…", "Loading model… %1%", "Load into app"};

// An idle, downloaded entry whose actions are offered except unload. A size of 0 means that the
// size is not known; the context size is left at its default, which shows as "4K ctx".
ModelTileInputs downloadedTile(qint64 size) {
    EmbeddedGgufModelFields f;
    f.id = QStringLiteral("m");
    f.displayName = QStringLiteral("M");
    f.filename = QStringLiteral("m.gguf");
    f.sizeBytes = size;
    ModelTileInputs in;
    in.model = EmbeddedGgufModel(f);
    in.isDownloaded = true;
    in.hasSelect = in.hasDelete = in.hasGpuLayersChanged = in.hasLoad = true;
    return in;
}

// Compares the whole label and ignores the order of the badges.
bool hasChip(const ModelTileView& v, const QString& label) {
    return std::any_of(v.chips.begin(), v.chips.end(), [&](const TileChip& c) { return c.label == label; });
}

TEST(OnDevice_ModelTile, BadgesGpuChoiceAndWarningsFollowTheInputs) {
    const QString noGpuDevice = QStringLiteral("GPU not supported on this device — model will run on CPU.");
    const QString noGpuServer = QStringLiteral("GPU not supported on the server — model will run on CPU.");
    struct Case {
        const char* name;
        qint64 size;
        bool gpu;
        int layers;
        qint64 vramFree;
        bool server;
        bool cpuBadge;
        int choice;
        QString warning; // "mem": the memory warning
    };
    // The CPU badge needs a size above 1500000000 bytes and no GPU. Zero layers select choice 0,
    // 33 or more choice 2, and other values, -1 included, choice 1. A memory warning needs a GPU,
    // layers other than 0 and reported free memory below the size; 0 free counts as not reported.
    // When the GPU is missing, that warning stands instead of the memory one.
    const Case cases[] = {
        {"at the limit, no GPU", 1500000000, false, 0, 0, false, false, 0, {}},
        {"a byte over, no GPU", 1500000001, false, 0, 0, false, true, 0, {}},
        {"a byte over, with GPU", 1500000001, true, 0, 0, false, false, 0, {}},
        {"no size, no GPU", 0, false, 0, 0, false, false, 0, {}},
        {"32 is partial", 1000, true, 32, 0, false, false, 1, {}},
        {"33 is full", 1000, true, 33, 0, false, false, 2, {}},
        {"negative is partial", 1000, true, -1, 0, false, false, 1, {}},
        {"layers without GPU", 2000000000, false, 99, 1000, false, true, 2, noGpuDevice},
        {"layers without GPU, server", 2000000000, false, 32, 1000, true, true, 1, noGpuServer},
        {"free memory not reported", 2000000000, true, 99, 0, false, false, 2, {}},
        {"free memory below the size", 2000000000, true, 99, 1999999999, false, false, 2, "mem"},
        {"free memory equal to the size", 2000000000, true, 99, 2000000000, false, false, 2, {}},
        {"CPU needs no memory warning", 2000000000, true, 0, 1000, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTileInputs in = downloadedTile(c.size);
        in.gpuSupported = c.gpu;
        in.gpuLayers = c.layers;
        in.vramFreeBytes = c.vramFree;
        in.isServerMode = c.server;
        const ModelTileView v = modelTileView(in, PickerCopy::application, kTexts);
        EXPECT_EQ(hasChip(v, QStringLiteral("May not load on CPU")), c.cpuBadge);
        // Sizes are shown in units of 1024³ bytes: 2000000000 / 1073741824 is about 1.86, hence
        // "1.9 GB".
        EXPECT_EQ(hasChip(v, QStringLiteral("1.9 GB")), c.size == 2000000000);
        EXPECT_TRUE(hasChip(v, QStringLiteral("4K ctx")));
        EXPECT_TRUE(v.showGpuChoice);
        EXPECT_EQ(v.gpuChoice, c.choice);
        // Free memory here is one byte less than the size, so both round to 1.9 in the text: the
        // comparison uses the bytes, not the rounded figures.
        if (c.warning == QLatin1String("mem"))
            EXPECT_EQ(v.gpuWarning, QStringLiteral("Model (~1.9 GB) may exceed available GPU memory (~1.9 GB free). "
                                                   "Consider CPU or Partial GPU."));
        else EXPECT_EQ(v.gpuWarning, c.warning);
    }
    // Without a size no size badge stands.
    const ModelTileView none = modelTileView(downloadedTile(0), PickerCopy::application, kTexts);
    EXPECT_EQ(none.chips.size(), 2u); // RAM and context
}

TEST(OnDevice_ModelTile, StatesOfOneEntry) {
    // Not downloaded and chosen: warning frame and line, no mark, no tap.
    ModelTileInputs chosen = downloadedTile(0);
    chosen.isDownloaded = false;
    // The view offers actions according to these flags as well as the state, so an entry that is
    // not downloaded has them cleared.
    chosen.hasSelect = chosen.hasDelete = chosen.hasGpuLayersChanged = chosen.hasLoad = false;
    chosen.isSelected = true;
    chosen.hasRemoveFromList = true;
    ModelTileView v = modelTileView(chosen, PickerCopy::application, kTexts);
    EXPECT_EQ(v.frame, TileFrame::warning);
    EXPECT_EQ(v.leading, TileLeading::none);
    EXPECT_FALSE(v.tappable);
    EXPECT_TRUE(v.showDownload && v.showRemoveFromList && !v.showDelete && !v.showGpuChoice);
    EXPECT_FALSE(v.notDownloadedWarning.isEmpty());
    // The library offers no download without an address.
    EXPECT_FALSE(modelTileView(chosen, PickerCopy::library, kTexts).showDownload);

    // A running download hides delete, the GPU choice and the load controls.
    ModelTileInputs running = downloadedTile(0);
    // 42.6 percent is rounded, not cut off, and shows as 43%.
    running.downloadProgress = 0.426;
    v = modelTileView(running, PickerCopy::application, kTexts);
    EXPECT_TRUE(v.showCancelDownload && !v.showDelete && !v.showGpuChoice && !v.tappable);
    EXPECT_EQ(v.status, TileStatus::none);
    EXPECT_EQ(v.downloadText, QStringLiteral("Downloading… 43%"));

    // Loaded or loading: the choice stays but is disabled.
    ModelTileInputs loaded = downloadedTile(0);
    loaded.isLoadedInApp = true;
    // Load and unload are offered through separate flags, so a loaded entry swaps one for the
    // other.
    loaded.hasLoad = false;
    loaded.hasUnload = true;
    v = modelTileView(loaded, PickerCopy::application, kTexts);
    EXPECT_EQ(v.status, TileStatus::loaded);
    EXPECT_EQ(v.statusText, QStringLiteral("In memory"));
    EXPECT_TRUE(v.showGpuChoice && !v.gpuChoiceEnabled && v.showUnload);
    ModelTileInputs loading = downloadedTile(0);
    loading.isLoadingIntoApp = true;
    loading.hasLoad = false;
    v = modelTileView(loading, PickerCopy::application, kTexts);
    EXPECT_EQ(v.statusText, QStringLiteral("Loading into app…"));
    // Loading without a known progress has a text but no bar; once a progress is set, the text
    // with the percentage replaces the plain one.
    EXPECT_FALSE(v.loadBar.has_value());
    loading.loadProgress = 0.256;
    v = modelTileView(loading, PickerCopy::application, kTexts);
    EXPECT_EQ(v.statusText, QStringLiteral("Loading model… 26%"));

    // Context sizes and the library's first badge.
    ModelTileInputs big = downloadedTile(0);
    // The fields are copied, changed and made into a new model, so the change reaches the tile
    // only through the assignment below.
    auto f = big.model.fields();
    // 32768 / 1024 gives the 32 in "32K ctx".
    f.contextSize = 32768;
    f.supportsToolCalling = true;
    big.model = EmbeddedGgufModel(f);
    v = modelTileView(big, PickerCopy::library, kTexts);
    // Guards the front() call that follows, which needs a badge to be there.
    ASSERT_GE(v.chips.size(), 4u);
    EXPECT_EQ(v.chips.front().label, QStringLiteral("llama.cpp (.gguf)"));
    EXPECT_TRUE(hasChip(v, QStringLiteral("32K ctx")));
    EXPECT_TRUE(hasChip(v, QStringLiteral("Tool calling")));
}

TEST(OnDevice_ModelTile, GpuChoicesWithoutGpuStoreZero) {
    struct Case {
        int layers;
        bool gpu;
        bool server;
        int stored;
        QString snack;
    };
    const QString device = QStringLiteral("GPU acceleration is not supported on this device — using CPU only.");
    const QString server = QStringLiteral("GPU acceleration is not supported on the server host — using CPU only.");
    // Without a GPU the stored value is 0 whatever was asked, and a message appears only if layers
    // were asked for. The server flag changes just the wording: 99 on a server without a GPU
    // stores 0 and names the server host.
    const Case cases[] = {{0, false, false, 0, {}},
                          {32, false, false, 0, device},
                          {99, false, true, 0, server},
                          {32, true, false, 32, {}},
                          {99, true, true, 99, {}}};
    for (const Case& c : cases) {
        const GpuChoiceOutcome o = chooseGpuLayers(c.layers, c.gpu, c.server);
        EXPECT_EQ(o.layers, c.stored) << c.layers;
        EXPECT_EQ(o.snackText, c.snack) << c.layers;
    }
}

class OnDevice_ModelTileWidget : public PickerTest {};

TEST_F(OnDevice_ModelTileWidget, PartialWithoutGpuShowsTheSnackBarAndChoosesCpu) {
    ModelTileInputs in = downloadedTile(0);
    in.gpuSupported = false;
    QWidget& w = window();
    // The tile is a child of the fixture's window, which owns it and is also where snacks() looks
    // for the message.
    auto* t = new ModelTile(in, PickerCopy::application, kTexts, &w);
    t->show();
    // A spy records only what is emitted after it is attached, so it comes before the click.
    QSignalSpy chosen(t, &ModelTile::gpuLayersChosen);
    auto* partial = t->findChild<QAbstractButton*>(QStringLiteral("gpuPartial"));
    ASSERT_NE(partial, nullptr);
    partial->click();
    ASSERT_EQ(chosen.size(), 1);
    // The signal carries the value to store, 0, not the layer count of the partial choice.
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 0);
    EXPECT_EQ(snacks().currentText(),
              QStringLiteral("GPU acceleration is not supported on this device — using CPU only."));
}

} // namespace
} // namespace ondevice_ui
