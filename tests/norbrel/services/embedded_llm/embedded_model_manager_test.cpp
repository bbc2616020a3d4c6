// The application's model store: the folder and its files, the user's list of
// entries and the GPU layers per file.

#include "tests/support/ondevice_fixtures.h"

#include "norbrel/platform/preferences_store.h"

namespace {

using mcp_ui_core::EmbeddedGgufModel;
using test_support::await;

EmbeddedGgufModel entry(const QString& id, const QString& filename, const QString& url = {}) {
    mcp_ui_core::EmbeddedGgufModelFields f;
    f.id = id;
    f.displayName = id;
    f.filename = filename;
    f.url = url;
    return EmbeddedGgufModel(f);
}

QStringList ids(const std::vector<EmbeddedGgufModel>& models) {
    QStringList out;
    for (const auto& m : models) out << m.id();
    return out;
}

class OnDevice_Store : public test_support::OnDeviceTest {};

TEST_F(OnDevice_Store, TheFolderIsMadeOnFirstLookUp) {
    EXPECT_FALSE(QFileInfo::exists(modelsDir()));
    EXPECT_EQ(await(store().getModelsDirectory()), modelsDir());
    EXPECT_TRUE(QFileInfo(modelsDir()).isDir());
}

TEST_F(OnDevice_Store, ListsModelFilesOnlyAndRemoveAllKeepsTheRest) {
    for (const char* name : {"a.gguf", "B.GGUF", "x.gguf.part", "Y.GGUF.PART", "notes.txt", "sub/inner.gguf"})
        writeFile(modelPath(QString::fromLatin1(name)), "bytes");
    EXPECT_EQ(await(store().listDownloadedFilenames()), (QSet<QString>{"a.gguf", "B.GGUF"}));

    await(store().addCustomModel(entry("custom_1", "a.gguf")));
    await(store().saveGpuLayers(QStringLiteral("a.gguf"), 99));
    await(store().deleteAllModels());
    EXPECT_EQ(QDir(modelsDir()).entryList(QDir::Files), QStringList{"notes.txt"});
    EXPECT_TRUE(QFile::exists(modelPath("sub/inner.gguf")));
    EXPECT_EQ(ids(await(store().loadCustomModels())), QStringList{"custom_1"});
    EXPECT_EQ(await(store().getGpuLayers(QStringLiteral("a.gguf"))), 99);
}

TEST_F(OnDevice_Store, DeleteModelRemovesTheFileAndItsPartialDownload) {
    writeFile(modelPath("m.gguf"), "x");
    writeFile(modelPath("m.gguf.part"), "y");
    writeFile(modelPath("n.gguf"), "z");
    await(store().deleteModel(QStringLiteral("m.gguf")));
    await(store().deleteModel(QStringLiteral("never.gguf")));
    EXPECT_EQ(QDir(modelsDir()).entryList(QDir::Files), QStringList{"n.gguf"});
}

TEST_F(OnDevice_Store, ResolvesTheFolderThenAnEntryAddedFromDisk) {
    const QString outside = home.file(QStringLiteral("elsewhere/disk.gguf"));
    writeFile(outside, "model");
    await(store().addCustomModel(entry("disk_1", "disk.gguf", outside)));
    await(store().addCustomModel(entry("disk_2", "gone.gguf", home.file(QStringLiteral("elsewhere/gone.gguf")))));
    await(store().addCustomModel(entry("custom_1", "web.gguf", QStringLiteral("https://h/web.gguf"))));

    EXPECT_EQ(await(store().fullPathForFilename(QStringLiteral("disk.gguf"))), outside);
    EXPECT_EQ(await(store().fullPathForFilename(QStringLiteral("gone.gguf"))), modelPath("gone.gguf"));
    EXPECT_EQ(await(store().fullPathForFilename(QStringLiteral("web.gguf"))), modelPath("web.gguf"));
    // A file in the models folder comes first.
    writeFile(modelPath("disk.gguf"), "copy");
    EXPECT_EQ(await(store().fullPathForFilename(QStringLiteral("disk.gguf"))), modelPath("disk.gguf"));
}

TEST_F(OnDevice_Store, UnreadableListsReadAsEmpty) {
    const QString key = QString::fromLatin1(norbrel::EmbeddedModelManager::kCustomModelsKey);
    EXPECT_TRUE(await(store().loadCustomModels()).empty());
    for (const char* stored :
         {"not json", "{}",
          R"([{"id":"a","displayName":"A","filename":"a.gguf","url":""},{"id":"b","displayName":"B","url":""}])"}) {
        SCOPED_TRACE(stored);
        await(norbrel::PreferencesStore::instance()->setString(key, QString::fromLatin1(stored)));
        EXPECT_TRUE(await(store().loadCustomModels()).empty());
    }
    // The next change writes only what it leaves.
    await(store().addCustomModel(entry("c", "c.gguf")));
    EXPECT_EQ(ids(await(store().loadCustomModels())), QStringList{"c"});
}

TEST_F(OnDevice_Store, AddingAKnownIdReplacesItAtTheEndAndRemoveTakesEveryCopy) {
    await(store().saveCustomModels({entry("a", "a.gguf"), entry("b", "b.gguf"), entry("a", "a2.gguf")}));
    await(store().addCustomModel(entry("a", "a3.gguf")));
    const auto models = await(store().loadCustomModels());
    EXPECT_EQ(ids(models), (QStringList{"b", "a"}));
    EXPECT_EQ(models.back().filename(), QStringLiteral("a3.gguf"));
    await(store().removeCustomModel(QStringLiteral("a")));
    await(store().removeCustomModel(QStringLiteral("unknown")));
    EXPECT_EQ(ids(await(store().loadCustomModels())), QStringList{"b"});
}

TEST_F(OnDevice_Store, GpuLayersArePerFileName) {
    EXPECT_EQ(await(store().getGpuLayers(QStringLiteral("never.gguf"))), 0);
    await(store().saveCustomModels({entry("a", "shared.gguf"), entry("b", "shared.gguf")}));
    await(store().saveGpuLayers(QStringLiteral("shared.gguf"), 32));
    EXPECT_EQ(await(store().getGpuLayers(QStringLiteral("shared.gguf"))), 32);
    EXPECT_EQ(norbrel::PreferencesStore::instance()->getInt(QStringLiteral("embedded_gpu_layers_shared.gguf")), 32);
}

} // namespace
