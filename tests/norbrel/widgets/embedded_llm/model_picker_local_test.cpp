/*
 * Drives the model picker on a local models folder: listing, downloading, cancelling, deleting,
 * loading, and adding a file from disk. A test first prepares the store, the folder and the fake
 * hub, then places the picker, which reads them, and presses controls found by file name. Results
 * come back through the recorded choices, the tiles' views, the files on disk and the engine's
 * adapter. An empty text among the choices means that the selection was cleared. The last two
 * tests run the library's own picker, first without an engine driver and then with one registered.
 */
#include "tests/norbrel/widgets/embedded_llm/ondevice_picker_fixtures.h"

#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "tests/support/screenshot.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace ondevice_ui {
namespace {

using mcp_ui_core::ModelTile;

// Path to a real, small model, set at build time. It is used where the engine must truly load a
// file; elsewhere a one-letter file is enough to count as downloaded.
const QString kTiny = QStringLiteral(NORBREL_TINY_GGUF);

class OnDevice_PickerLocal : public PickerTest {
protected:
    // Call this after the entries and files are in place: a file written later shows up only after
    // a refresh.
    norbrel::EmbeddedModelPickerWidget* appPicker(const QString& selected = {}) {
        return place(new norbrel::EmbeddedModelPickerWidget(selected, recordChoices()));
    }
    QString fileSha(const QString& name) const { return mcp_ui_core::sha256OfFile(modelPath(name)); }
};

TEST_F(OnDevice_PickerLocal, EntriesAndFilesAreListedOnceWithTheirActions) {
    test_support::await(store().addCustomModel(entry("a", "a.gguf", hub.fileUrl())));
    test_support::await(store().addCustomModel(entry("a2", "a.gguf", hub.fileUrl()))); // same file: skipped
    test_support::await(store().addCustomModel(entry("b", "b.gguf", hub.fileUrl())));
    // The folder holds a file that belongs to an entry, one without an entry and with an
    // upper-case ending, and a partial download, which must not be listed.
    writeFile(modelPath("a.gguf"), "x");
    writeFile(modelPath("my-model_7b.Q4_K_M.GGUF"), "x");
    writeFile(modelPath("c.gguf.part"), "x");
    auto* picker = appPicker();

    QStringList titles;
    for (ModelTile* t : picker->tiles()) titles << t->view().title;
    // A title is derived from the file name by dropping the ending and turning "-" and "_" into
    // spaces. Dots inside stay, so "my-model_7b.Q4_K_M.GGUF" becomes "my model 7b.Q4 K M".
    EXPECT_EQ(titles, (QStringList{"Model a", "Model b", "my model 7b.Q4 K M"}));
    // Downloaded: delete, no removal; not downloaded: download and removal, no delete.
    EXPECT_TRUE(control("a.gguf", "deleteModel") && !control("a.gguf", "removeFromList"));
    EXPECT_TRUE(control("b.gguf", "downloadModel") && control("b.gguf", "removeFromList"));
    EXPECT_FALSE(control("b.gguf", "deleteModel"));
    // A derived entry is no custom entry: nothing to remove from the list.
    EXPECT_EQ(tile("my-model_7b.Q4_K_M.GGUF")->view().description, QStringLiteral("Downloaded model."));
    EXPECT_TRUE(picker->findChild<QWidget*>("removeAll"));
    EXPECT_TRUE(picker->findChild<QLabel*>("selectHint"));

    // Removing the not downloaded entry drops it; the choice is told only when it named it.
    picker->setSelectedFilename(QStringLiteral("b.gguf"));
    ASSERT_TRUE(press("b.gguf", "removeFromList"));
    // Waits for the reload to end too, so that the choice is checked on a settled picker.
    ASSERT_TRUE(waitUntil([&] { return !tile("b.gguf") && !picker->isLoading(); }));
    // The removed file was the selected one, so the owner is told once, with an empty text.
    EXPECT_EQ(choices, std::vector<QString>{QString()});
}

TEST_F(OnDevice_PickerLocal, WithNothingTheEmptyStateAndTheDownloadHintShow) {
    auto* picker = appPicker();
    EXPECT_TRUE(picker->tiles().isEmpty());
    EXPECT_TRUE(picker->findChild<QLabel*>("emptyState"));
    EXPECT_TRUE(picker->findChild<QLabel*>("downloadHint"));
    // With no model there is nothing to remove, yet adding from disk is still offered.
    EXPECT_FALSE(picker->findChild<QWidget*>("removeAll"));
    EXPECT_TRUE(picker->findChild<QWidget*>("addDisk"));
}

TEST_F(OnDevice_PickerLocal, ADownloadShowsItsProgressAndThenChoosesTheModel) {
    // Small pieces with a pause between them stretch the transfer, so that the test can catch it
    // halfway.
    test_support::BlobAnswer slow;
    slow.pieceSize = 2048;
    slow.pieceDelayMs = 15;
    hub.setDefaultBlobAnswer(slow);
    test_support::await(store().addCustomModel(entry("m", "model.gguf", hub.fileUrl(), hub.blob().size())));
    // A second, downloaded model with its GPU choice, for the picture.
    writeFile(modelPath("qwen2.5-0.5b-instruct-q8_0.gguf"), "x");
    test_support::await(store().saveGpuLayers(QStringLiteral("qwen2.5-0.5b-instruct-q8_0.gguf"), 32));
    appPicker(QStringLiteral("other.gguf"));

    ASSERT_TRUE(press("model.gguf", "downloadModel"));
    // The lower bound proves that the bar moves; the upper bound leaves enough of the transfer for
    // the checks and the picture that follow.
    ASSERT_TRUE(waitForTile("model.gguf", [](ModelTile* t) {
        return t->view().downloadBar && *t->view().downloadBar > 0.2 && *t->view().downloadBar < 0.8;
    }));
    // A second press while it runs changes nothing; the bar and its text are drawn.
    EXPECT_FALSE(control("model.gguf", "downloadModel"));
    EXPECT_TRUE(tile("model.gguf")->view().downloadText.startsWith(QStringLiteral("Downloading… ")));
    EXPECT_TRUE(control<QProgressBar>("model.gguf", "downloadBar"));
    EXPECT_FALSE(shoot(QStringLiteral("picker-downloading")).isEmpty());

    // The finished download chooses its model, though the owner had chosen another.
    ASSERT_TRUE(waitUntil([&] { return !choices.empty(); }, 30000));
    EXPECT_EQ(choices, std::vector<QString>{QStringLiteral("model.gguf")});
    EXPECT_EQ(fileSha("model.gguf"), hub.blobSha256());
    // The choice can arrive before the tile is redrawn, so the tile's finished state gets its own
    // wait.
    ASSERT_TRUE(
        waitForTile("model.gguf", [](ModelTile* t) { return t->view().leading != mcp_ui_core::TileLeading::none; }));
    EXPECT_FALSE(tile("model.gguf")->view().downloadBar);
}

TEST_F(OnDevice_PickerLocal, CancelMidBodyThenRestartLeavesOneFileOfTheRightHash) {
    // The first answer stops after 16384 bytes, which is four pieces of 4096, so the cancel surely
    // falls within the body. It is queued for one request only; the restart gets the hub's default
    // answer.
    test_support::BlobAnswer stalls;
    stalls.pieceSize = 4096;
    stalls.stallAfter = 16384;
    hub.enqueueBlobAnswer(stalls);
    test_support::await(store().addCustomModel(entry("m", "model.gguf", hub.fileUrl())));
    auto* picker = appPicker();

    ASSERT_TRUE(press("model.gguf", "downloadModel"));
    // Some bytes must have arrived before the cancel, or the restart would have nothing to resume.
    ASSERT_TRUE(waitUntil([&] { return picker->downloadProgress("model.gguf").value_or(0) > 0; }));
    ASSERT_TRUE(press("model.gguf", "cancelDownload"));
    // Applies the pending redraw now, so that the download button is back for the next press.
    picker->flushRebuild();
    EXPECT_FALSE(picker->downloadProgress("model.gguf"));
    // The restart resumes after the cancelled transfer has let go of the partial file.
    ASSERT_TRUE(press("model.gguf", "downloadModel"));
    ASSERT_TRUE(waitUntil([&] { return !choices.empty(); }, 30000));
    EXPECT_EQ(choices, std::vector<QString>{QStringLiteral("model.gguf")});
    // Exactly one file may remain, so the partial file is gone. The matching hash shows that the
    // two transfers were joined without a gap or an overlap.
    EXPECT_EQ(modelsFolder(), QStringList{QStringLiteral("model.gguf")});
    EXPECT_EQ(fileSha("model.gguf"), hub.blobSha256());
    EXPECT_FALSE(picker->downloadProgress("model.gguf"));
}

TEST_F(OnDevice_PickerLocal, DeleteAndRemoveAllTellTheOwnerTheEmptyText) {
    test_support::await(store().addCustomModel(entry("a", "a.gguf", hub.fileUrl())));
    // The first file has an entry, the second is known only from the folder, and the text file is
    // no model and must survive everything below.
    writeFile(modelPath("a.gguf"), "x");
    writeFile(modelPath("b.gguf"), "x");
    writeFile(modelPath("notes.txt"), "keep");
    auto* picker = appPicker(QStringLiteral("a.gguf"));

    // Deleting another model leaves the choice alone.
    ASSERT_TRUE(press("b.gguf", "deleteModel"));
    // Deleting asks first, and nothing is removed until the top dialog is confirmed.
    ASSERT_TRUE(confirmTop());
    // This tile came from the file alone, so it vanishes with it, unlike that of a.gguf below,
    // which has an entry.
    ASSERT_TRUE(waitUntil([&] { return !tile("b.gguf") && !picker->isLoading(); }));
    EXPECT_TRUE(choices.empty());
    // Deleting the chosen one clears it; its entry stays, to be downloaded again.
    ASSERT_TRUE(press("a.gguf", "deleteModel"));
    ASSERT_TRUE(confirmTop());
    ASSERT_TRUE(waitUntil([&] { return !choices.empty() && control("a.gguf", "downloadModel"); }));
    EXPECT_EQ(choices, std::vector<QString>{QString()});

    // The earlier steps left no model file in the folder, so a new one is written for the removal
    // of all. The picker must be refreshed to see it.
    writeFile(modelPath("c.gguf"), "x");
    refresh(picker);
    auto* removeAll = picker->findChild<QPushButton*>("removeAll");
    ASSERT_NE(removeAll, nullptr);
    removeAll->click();
    ASSERT_TRUE(confirmTop());
    // The first recorded choice came from deleting a.gguf; removing all adds a second empty text.
    ASSERT_TRUE(waitUntil([&] { return choices.size() == 2 && !picker->isLoading(); }));
    EXPECT_EQ(choices.back(), QString());
    EXPECT_EQ(modelsFolder(), QStringList{QStringLiteral("notes.txt")});
    EXPECT_TRUE(tile("a.gguf")); // the entry stays
}

TEST_F(OnDevice_PickerLocal, LoadsAndUnloadsThroughTheAdapterAndReportsADamagedFile) {
    // QFile::copy does not create folders, so when the first try fails the models folder is made
    // and the copy is tried again.
    ASSERT_TRUE(QFile::copy(kTiny, modelPath("tiny.gguf")) ||
                (QDir().mkpath(modelsDir()) && QFile::copy(kTiny, modelPath("tiny.gguf"))));
    // The name is that of a model but the content is not, so the file is listed and offers a load,
    // and only the engine finds out.
    writeFile(modelPath("bad.gguf"), "not a model at all");
    appPicker(QStringLiteral("tiny.gguf"));
    auto adapter = norbrel::EmbeddedLlmAdapter::instance();

    ASSERT_TRUE(press("tiny.gguf", "load"));
    // While it loads, no tile offers a load.
    EXPECT_FALSE(control("bad.gguf", "load"));
    ASSERT_TRUE(
        waitForTile("tiny.gguf", [](ModelTile* t) { return t->view().status == mcp_ui_core::TileStatus::loaded; }));
    EXPECT_TRUE(adapter->isLoaded());
    EXPECT_EQ(tile("tiny.gguf")->view().statusText, QStringLiteral("In memory"));
    // The GPU choice stays visible but is locked while the model is in memory.
    EXPECT_FALSE(control("tiny.gguf", "gpuCpu")->isEnabled());

    ASSERT_TRUE(press("tiny.gguf", "unload"));
    // The adapter and the tile change at different moments, so the wait covers both before the
    // next load is pressed.
    ASSERT_TRUE(waitUntil([&] { return !adapter->isLoaded() && control("tiny.gguf", "load"); }));

    ASSERT_TRUE(press("bad.gguf", "load"));
    ASSERT_TRUE(waitForSnack());
    EXPECT_TRUE(snacks().currentText().startsWith(QStringLiteral("Failed to load model: ")))
        << snacks().currentText().toStdString();
    EXPECT_EQ(snacks().currentKind(), norbrel::SnackKind::error);
    EXPECT_FALSE(adapter->isLoaded());
    // A failed load must not leave the picker stuck: the load button comes back for another try.
    EXPECT_TRUE(waitUntil([&] { return control("bad.gguf", "load") != nullptr; }));
}

TEST_F(OnDevice_PickerLocal, AModelAddedFromDiskIsChosenAvailableAndLoadsFromItsPath) {
    // The file lies outside the models folder, so a load can only succeed through its recorded
    // path.
    const QString elsewhere = home->file(QStringLiteral("elsewhere/tiny-llama.gguf"));
    QDir().mkpath(QFileInfo(elsewhere).absolutePath());
    ASSERT_TRUE(QFile::copy(kTiny, elsewhere));
    // Answers in place of the system's file dialog and checks that only the ending "gguf" is asked
    // for. It holds the path by reference, so it must not be called after this test ends.
    norbrel::KitPickerHost::setFileChooser([&](const QString&, const QStringList& ext) {
        EXPECT_EQ(ext, QStringList{QStringLiteral("gguf")});
        return std::optional<QString>(elsewhere);
    });
    auto* picker = appPicker();
    picker->findChild<QPushButton*>("addDisk")->click();
    // The choice and the tile are both awaited, as either may come first.
    ASSERT_TRUE(waitUntil([&] { return !choices.empty() && tile("tiny-llama.gguf"); }));
    EXPECT_EQ(choices, std::vector<QString>{QStringLiteral("tiny-llama.gguf")});
    ASSERT_TRUE(waitForSnack());
    EXPECT_EQ(snacks().currentText(), QStringLiteral("Added local model \"tiny llama\" from disk."));
    EXPECT_TRUE(modelsFolder().isEmpty()); // the file is not copied
    // The application's picker reports a choice; here the test acts as the owner and hands it
    // back.
    picker->setSelectedFilename(QStringLiteral("tiny-llama.gguf"));

    ASSERT_TRUE(press("tiny-llama.gguf", "load"));
    auto adapter = norbrel::EmbeddedLlmAdapter::instance();
    // Comparing the path shows that the original file was loaded, not a copy. The long limit
    // allows for a real engine load.
    ASSERT_TRUE(waitUntil([&] { return adapter->isLoaded() && adapter->currentModelPath() == elsewhere; }, 60000));
}

TEST_F(OnDevice_PickerLocal, TheLibraryCopyWithoutADriverShowsTheNoticeAndItsLoadFails) {
    // The driver is state shared by the whole process. The test makes sense only without one, so
    // it stops here if one is registered.
    ASSERT_EQ(mcp_ui_core::EmbeddedLlmDriver::current(), nullptr);
    writeFile(modelPath("m.gguf"), "x");
    auto* picker = place(new mcp_ui_core::EmbeddedModelPickerWidget(QString(), recordChoices()));
    auto* notice = picker->findChild<QLabel*>("driverNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Embedded LLM driver not registered.")));
    EXPECT_TRUE(picker->findChild<QLabel*>("enginePanel"));
    // Without a driver no GPU support is assumed, although the tile still names the model's
    // format.
    EXPECT_FALSE(tile("m.gguf")->inputs().gpuSupported);
    EXPECT_EQ(tile("m.gguf")->view().chips.front().label, QStringLiteral("llama.cpp (.gguf)"));
    EXPECT_FALSE(shoot(QStringLiteral("library-picker-no-driver")).isEmpty());

    ASSERT_TRUE(press("m.gguf", "load"));
    ASSERT_TRUE(waitForSnack());
    // The load button stays usable without a driver; pressing it fails with the same text as the
    // notice, behind a prefix.
    EXPECT_TRUE(
        snacks().currentText().startsWith(QStringLiteral("Load model failed: Embedded LLM driver not registered.")));
    // The library copy keeps the choice itself: a tap on the card chooses.
    QTest::mouseClick(tile("m.gguf"), Qt::LeftButton);
    EXPECT_EQ(choices, std::vector<QString>{QStringLiteral("m.gguf")});
    // The accent frame appears although nobody called setSelectedFilename.
    EXPECT_TRUE(waitForTile("m.gguf", [](ModelTile* t) { return t->view().frame == mcp_ui_core::TileFrame::accent; }));
}

TEST_F(OnDevice_PickerLocal, TheLibraryCopyLoadsAModelFromDiskThroughTheRegisteredDriver) {
    // Must come before the picker is placed, because the absence of the notice is checked right
    // after.
    mcp_ui_embedded::McpUiEmbedded::registerDriver();
    const QString elsewhere = home->file(QStringLiteral("elsewhere/tiny-llama.gguf"));
    QDir().mkpath(QFileInfo(elsewhere).absolutePath());
    ASSERT_TRUE(QFile::copy(kTiny, elsewhere));
    norbrel::KitPickerHost::setFileChooser(
        [&](const QString&, const QStringList&) { return std::optional<QString>(elsewhere); });
    auto* picker = place(new mcp_ui_core::EmbeddedModelPickerWidget(QString(), recordChoices()));
    EXPECT_FALSE(picker->findChild<QLabel*>("driverNotice"));
    picker->findChild<QPushButton*>("addDisk")->click();
    ASSERT_TRUE(waitUntil([&] { return !choices.empty() && tile("tiny-llama.gguf"); }));
    // Read through the library's manager, since this picker is placed without a store of its own
    // being passed in.
    const auto stored = test_support::await(mcp_ui_core::EmbeddedModelManager::instance().loadCustomModels());
    ASSERT_EQ(stored.size(), 1u);
    // The size is taken from the file on disk at the time it is added.
    EXPECT_EQ(stored[0].fields().sizeBytes, QFileInfo(elsewhere).size());
    EXPECT_EQ(stored[0].fields().description, QStringLiteral("Local GGUF model added from disk."));
    ASSERT_TRUE(press("tiny-llama.gguf", "load"));
    // The engine reports ready a moment before the adapter records the path: wait for both.
    auto* driver = mcp_ui_core::EmbeddedLlmDriver::current();
    ASSERT_TRUE(waitUntil([&] { return driver->isLoaded() && driver->currentModelPath() == elsewhere; }, 60000));
    // The library copy words the loaded state its own way; the application's tile says "In
    // memory".
    EXPECT_TRUE(waitForTile("tiny-llama.gguf",
                            [](ModelTile* t) { return t->view().statusText == QStringLiteral("Model loaded"); }));
}

} // namespace
} // namespace ondevice_ui
