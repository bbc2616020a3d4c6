// The playground's model store: its candidate folders, resolving and listing
// across them, and the preferences it shares with the application's store.

#include "tests/support/ondevice_fixtures.h"

namespace {

using test_support::ScopedEnv;

class OnDevice_LibraryStore : public test_support::OnDeviceTest {};

TEST_F(OnDevice_LibraryStore, CandidateFoldersFollowUserProfileThenHome) {
    const QString profile = home.file(QStringLiteral("profile"));
    const QString other = home.file(QStringLiteral("other"));
    QDir().mkpath(profile + QStringLiteral("/.models"));
    QDir().mkpath(home.file(QStringLiteral(".models")));
    QDir().mkpath(other);
    struct Case {
        const char* name;
        std::optional<QString> userProfile;
        std::optional<QString> homeDir;
        QStringList extra;
    };
    const Case cases[] = {
        {"HOME with .models", std::nullopt, home.path(), {home.file(QStringLiteral(".models"))}},
        {"USERPROFILE first", profile, home.path(), {profile + QStringLiteral("/.models")}},
        {"USERPROFILE set but empty", QString(), home.path(), {}},
        {"neither set", std::nullopt, std::nullopt, {}},
        {"no .models there", std::nullopt, other, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv userProfile("USERPROFILE", c.userProfile);
        ScopedEnv homeEnv("HOME", c.homeDir);
        EXPECT_EQ(libraryStore()._candidateDirectories(), QStringList{modelsDir()} + c.extra);
    }
}

TEST_F(OnDevice_LibraryStore, ResolvesAndListsAcrossFoldersPreferringTheDefaultOne) {
    ScopedEnv userProfile("USERPROFILE", std::nullopt);
    const QString extra = home.file(QStringLiteral(".models"));
    writeFile(modelPath(QStringLiteral("both.gguf")), "a");
    writeFile(extra + QStringLiteral("/both.gguf"), "b");
    writeFile(extra + QStringLiteral("/only.GGUF"), "c");
    writeFile(extra + QStringLiteral("/only.gguf.part"), "d");

    using test_support::await;
    EXPECT_EQ(await(libraryStore().fullPathForFilename(QStringLiteral("both.gguf"))), modelPath("both.gguf"));
    EXPECT_EQ(await(libraryStore().fullPathForFilename(QStringLiteral("only.GGUF"))), extra + "/only.GGUF");
    EXPECT_EQ(await(libraryStore().fullPathForFilename(QStringLiteral("none.gguf"))), modelPath("none.gguf"));
    EXPECT_EQ(await(libraryStore().listDownloadedFilenames()), (QSet<QString>{"both.gguf", "only.GGUF"}));

    // Deleting works on the default folder only; ~/.models is never changed.
    await(libraryStore().deleteAllModels());
    await(libraryStore().deleteModel(QStringLiteral("only.GGUF")));
    EXPECT_FALSE(QFile::exists(modelPath("both.gguf")));
    EXPECT_EQ(QDir(extra).entryList(QDir::Files, QDir::Name),
              (QStringList{"both.gguf", "only.GGUF", "only.gguf.part"}));
}

TEST_F(OnDevice_LibraryStore, SharesTheEntriesAndGpuLayersOfTheApplicationsStore) {
    using test_support::await;
    mcp_ui_core::EmbeddedGgufModelFields f;
    f.id = QStringLiteral("custom_1");
    f.displayName = QStringLiteral("One");
    f.filename = QStringLiteral("one.gguf");
    await(store().addCustomModel(mcp_ui_core::EmbeddedGgufModel(f)));
    await(libraryStore().saveGpuLayers(QStringLiteral("one.gguf"), 32));

    const auto seen = await(libraryStore().loadCustomModels());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id(), QStringLiteral("custom_1"));
    EXPECT_EQ(await(store().getGpuLayers(QStringLiteral("one.gguf"))), 32);
}

} // namespace
