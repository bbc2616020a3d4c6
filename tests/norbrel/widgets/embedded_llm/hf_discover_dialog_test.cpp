/*
 * Tests the dialog that finds models on the hub, first its pure helpers for counts, notes,
 * filtering and entries, then the whole path from search to download. In the flow tests the fake
 * hub's answer is set first, because opening the dialog starts the search. The dialog collects the
 * added entries, and closing it with its result makes them appear in the picker, where the
 * download runs against the same hub. The failure test follows the other path, from an error
 * through a retry to an empty result.
 */
#include "tests/norbrel/widgets/embedded_llm/ondevice_picker_fixtures.h"

#include "mcp_ui_core/widgets/embedded_llm/hf_discover_dialog.h"
#include "norbrel/services/embedded_llm/hub_discovery.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace ondevice_ui {
namespace {

using namespace mcp_ui_core;
using Json = nlohmann::ordered_json;

TEST(OnDevice_HubDialog, CountsAndNotes) {
    // The unit is chosen before rounding: 999999 is below a million, so it is divided by 1000 and
    // 999.999 is printed as "1000.0K". Likewise 12345678 becomes 12.345678 and is printed as
    // "12.3M".
    const std::pair<std::int64_t, const char*> counts[] = {
        {999, "999"},      {1000, "1.0K"},      {1500, "1.5K"}, {999999, "1000.0K"},
        {1000000, "1.0M"}, {12345678, "12.3M"}, {0, "0"}};
    for (const auto& [n, text] : counts) EXPECT_EQ(_formatCount(n), QString::fromLatin1(text)) << n;
    EXPECT_EQ(hiddenReposNote(1), QStringLiteral("1 repo hidden (all files too large for CPU)"));
    EXPECT_EQ(hiddenReposNote(2), QStringLiteral("2 repos hidden (all files too large for CPU)"));
    EXPECT_EQ(hiddenFilesNote(1), QStringLiteral("1 file hidden (too large for CPU)"));
    EXPECT_EQ(hiddenFilesNote(3), QStringLiteral("3 files hidden (too large for CPU)"));
}

// The repository name is what follows the last slash, so "owner/repo" gives "repo". The last field
// of each file stays empty.
HfDiscoveryFields repoOf(const QString& id, std::vector<std::pair<QString, std::int64_t>> files) {
    HfDiscoveryFields r;
    r.id = id;
    r.name = id.section(QLatin1Char('/'), -1);
    for (auto& [name, size] : files) r.files.push_back({name, size, QStringLiteral("https://h/") + name, {}});
    return r;
}

TEST(OnDevice_HubDialog, HidingKeepsRepositoriesWithAFileThatFits) {
    // The limit is inclusive: 1500000000 bytes fit and one byte more does not. Size 0 means
    // unknown and goes to the estimate: "x.gguf" stays visible and keeps its repository, while the
    // name "Llama-70B-Q8_0.gguf" is estimated as too large.
    const std::vector<HfDiscoveryFields> results = {
        repoOf("o/exact", {{"a.gguf", 1500000000}}),
        repoOf("o/over", {{"b.gguf", 1500000001}, {"c.gguf", 1600000000}}),
        repoOf("o/unknown", {{"big.gguf", 1600000000}, {"x.gguf", 0}}),
        repoOf("o/estimated-big", {{"Llama-70B-Q8_0.gguf", 0}}),
    };
    const auto estimate = &norbrel::applicationSizeEstimate;
    EXPECT_EQ(visibleRepositories(results, false, estimate).size(), 4u);
    // The result holds positions in the input list, not copies: 0 is the exact fit and 2 the
    // repository with a file of unknown size.
    EXPECT_EQ(visibleRepositories(results, true, estimate), (std::vector<size_t>{0, 2}));
    const auto e = hubEntry(repoOf("owner/repo", {{"model-Q4_K_M.gguf", 7}}),
                            repoOf("owner/repo", {{"model-Q4_K_M.gguf", 7}}).files[0]);
    // The slash of the repository id becomes an underscore in the entry's id, while the
    // description keeps the id as it is.
    EXPECT_EQ(e.id(), QStringLiteral("hf_owner_repo_model-Q4_K_M.gguf"));
    EXPECT_EQ(e.fields().displayName, QStringLiteral("repo — model-Q4_K_M.gguf"));
    EXPECT_EQ(e.fields().description, QStringLiteral("From HuggingFace: owner/repo"));
    EXPECT_EQ(e.fields().sizeBytes, 7);
}

class OnDevice_HubDialogFlow : public PickerTest {
protected:
    // Waits until the search has ended, well or badly, so a caller can read cards or the error at
    // once. Returns null if no dialog opened, which callers must assert.
    HfDiscoverView* openDiscover(ModelPickerView* picker) {
        picker->findChild<QPushButton*>("discover")->click();
        EXPECT_TRUE(waitUntil([this] {
            auto* v = topDialog() ? topDialog()->findChild<HfDiscoverView*>() : nullptr;
            return v && !v->isLoading();
        }));
        return topDialog() ? topDialog()->findChild<HfDiscoverView*>() : nullptr;
    }
    // Rows are told apart by their "filename" property, which holds the path within the
    // repository, folder included. Returns null when the card shows no such row.
    static QWidget* fileRow(RepoCard* card, const QString& name) {
        for (QWidget* row : card->findChildren<QWidget*>(QStringLiteral("fileRow")))
            if (row->property("filename").toString() == name) return row;
        return nullptr;
    }
};

TEST_F(OnDevice_HubDialogFlow, ASubFolderFileIsAddedAndDownloadableAfterwards) {
    // The first repository mixes the cases: a file in a folder with size and hash under "lfs", a
    // file above the limit with a plain size, and a README that is neither shown nor counted as
    // hidden. The second has only a file that is too large.
    const Json listing = Json::array(
        {{{"id", "owner/repo"},
          {"downloads", 1500},
          {"likes", 12345678},
          {"siblings",
           Json::array({{{"rfilename", "sub/model-Q4_K_M.gguf"},
                         {"lfs", {{"size", hub.blob().size()}, {"sha256", hub.blobSha256().toStdString()}}}},
                        {{"rfilename", "big-Q8_0.gguf"}, {"size", 1600000000}},
                        {{"rfilename", "README.md"}}})}},
         {{"id", "owner/huge"}, {"siblings", Json::array({{{"rfilename", "x.gguf"}, {"size", 1600000000}}})}}});
    hub.setSearchAnswer(test_support::FakeResponse::json(listing));
    auto* picker = place(new norbrel::EmbeddedModelPickerWidget(QString(), recordChoices()));
    HfDiscoverView* view = openDiscover(picker);
    ASSERT_NE(view, nullptr);
    // Hiding is off at first, so the repository with only a large file is listed too.
    ASSERT_EQ(view->cards().size(), 2);

    // Hiding drops the repository whose files are all too large, and the card's large file.
    view->setHiding(true);
    ASSERT_EQ(view->cards().size(), 1);
    EXPECT_EQ(view->hiddenReposText(), QStringLiteral("1 repo hidden (all files too large for CPU)"));
    // The card is fetched after hiding was switched on, because that changes the list of cards.
    RepoCard* card = view->cards().front();
    card->toggle();
    EXPECT_EQ(card->shownFiles(), QStringList{QStringLiteral("sub/model-Q4_K_M.gguf")});
    EXPECT_EQ(card->hiddenNote(), QStringLiteral("1 file hidden (too large for CPU)"));
    EXPECT_FALSE(shoot(QStringLiteral("hub-dialog-hiding")).isEmpty());
    QWidget* row = fileRow(card, QStringLiteral("sub/model-Q4_K_M.gguf"));
    ASSERT_NE(row, nullptr);
    // The hub's test blob is so small that its size rounds to zero whole megabytes.
    EXPECT_EQ(row->findChild<QLabel*>("fileSize")->text(), QStringLiteral("0 MB"));

    row->findChild<QToolButton*>("addFile")->click();
    ASSERT_TRUE(waitUntil([&] { return view->addedEntries().size() == 1; }));
    ASSERT_TRUE(waitForSnack());
    EXPECT_EQ(snacks().currentText(), QStringLiteral("Added \"repo — sub/model-Q4_K_M.gguf\""));
    EXPECT_TRUE(waitUntil([&] {
        // The row is looked up anew on each pass, as the card may have rebuilt its rows after the
        // file was added and the earlier pointer may be stale.
        QWidget* r = fileRow(card, QStringLiteral("sub/model-Q4_K_M.gguf"));
        return r && r->findChild<QLabel*>("added");
    }));
    view->closeWithResult();

    // The entry is the file's last segment; its address keeps the folder; the hash checks the download.
    ASSERT_TRUE(waitUntil([&] { return tile("model-Q4_K_M.gguf") != nullptr; }));
    const auto stored = test_support::await(store().loadCustomModels());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id(), QStringLiteral("hf_owner_repo_sub/model-Q4_K_M.gguf"));
    EXPECT_TRUE(stored[0].url().endsWith(QStringLiteral("/owner/repo/resolve/main/sub/model-Q4_K_M.gguf")));
    // The expected hash is stored under the bare file name, the same key as the tile and the file
    // on disk. Only the id and the address keep "sub/".
    EXPECT_EQ(test_support::await(store().core().getExpectedSha256(QStringLiteral("model-Q4_K_M.gguf"))),
              hub.blobSha256());
    ASSERT_TRUE(press("model-Q4_K_M.gguf", "downloadModel"));
    ASSERT_TRUE(waitUntil([&] { return !choices.empty(); }, 30000));
    // The file lies directly in the models folder under its bare name, with nothing left beside
    // it.
    EXPECT_EQ(modelsFolder(), QStringList{QStringLiteral("model-Q4_K_M.gguf")});
    EXPECT_EQ(sha256OfFile(modelPath(QStringLiteral("model-Q4_K_M.gguf"))), hub.blobSha256());
}

TEST_F(OnDevice_HubDialogFlow, AFailedSearchShowsTheErrorWithItsPrefixAndRetries) {
    // A failed search also ends the loading state, so openDiscover returns normally and the error
    // can be read without another wait.
    hub.setSearchAnswer(test_support::FakeResponse::json(Json::object(), 503));
    auto* picker = place(new norbrel::EmbeddedModelPickerWidget(QString(), recordChoices()));
    HfDiscoverView* view = openDiscover(picker);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->error().has_value());
    EXPECT_EQ(*view->error(), QStringLiteral("Exception: HuggingFace API error: 503"));
    hub.setSearchAnswer(test_support::FakeResponse::json(Json::array()));
    view->findChild<QPushButton*>("retry")->click();
    // Both conditions matter: the old error must be gone as well, or the state from before the
    // retry could satisfy the wait.
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && !view->error(); }));
    // An empty answer is a success with its own label, not an error.
    EXPECT_TRUE(view->findChild<QLabel*>("noResults"));
    // Leaving without the close button hands back nothing.
    topDialog()->dismissByBarrier();
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
}

} // namespace
} // namespace ondevice_ui
