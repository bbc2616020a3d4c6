/*
 * Checks adding a GGUF model by its address at three levels: the plain functions that judge a URL
 * and derive a file name, the entry built from the typed fields, and the form inside a running
 * picker. The dialog tests click the picker's own button, fill in the form and press its add
 * button. They then look for the result in the picker's tiles, in the local store and, in server
 * mode, in the fake server's state. The work behind a click is asynchronous, so a test waits for a
 * visible effect before it reads the stored data.
 */
#include "tests/norbrel/widgets/embedded_llm/ondevice_picker_fixtures.h"

#include "mcp_ui_core/widgets/embedded_llm/add_gguf_dialog.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "tests/support/fake_task_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QLineEdit>

namespace ondevice_ui {
namespace {

using namespace mcp_ui_core;
using Json = nlohmann::ordered_json;

TEST(OnDevice_AddGguf, UrlRulesAndTheDerivedFileName) {
    const QString rule3 = QStringLiteral("URL does not appear to point to a .gguf file");
    struct Case {
        QString url;
        std::optional<QString> error;
        QString filename;
    };
    // The rows pin the edges of the rules. A name ending in .gguf passes in either letter case,
    // and a download address passes without that ending. The query does not count: "..?x=1.gguf"
    // is refused because its path ends in "..".
    const Case cases[] = {
        {"https://h.example/o/r/resolve/main/model.gguf?download=true", std::nullopt, "model.gguf"},
        {"https://h.example/files/download?id=5", std::nullopt, "download"},
        {"  https://h.example/a/b.GGUF  ", std::nullopt, "b.GGUF"},
        {"https://h/?x", rule3, ""},
        {"https://h.example/readme.txt", rule3, "readme.txt"},
        {"https://h.example/a/..?x=1.gguf", rule3, ".."},
        {"", QStringLiteral("URL is required"), ""},
        {"   ", QStringLiteral("URL is required"), ""},
        {"model.gguf", QStringLiteral("Enter a valid URL"), "model.gguf"},
        {"http://exa mple.com/x.gguf", QStringLiteral("Enter a valid URL"), "x.gguf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // The validator gets the raw text and must ignore outer spaces itself, while the name
        // function gets trimmed text. A name is derived even from a refused address, as
        // "model.gguf" shows, so a non-empty name does not prove a valid URL.
        EXPECT_EQ(validateModelUrl(c.url, PickerCopy::application), c.error);
        EXPECT_EQ(modelFilenameFromUrl(c.url.trimmed()), c.filename);
    }
    // The same refusal has its own wording in the library copy.
    EXPECT_EQ(validateModelUrl(QStringLiteral("https://h/?x"), PickerCopy::library),
              QStringLiteral("URL should point to a .gguf model file"));
}

TEST(OnDevice_AddGguf, TheEntryTakesTheTrimmedUrlAndItsNames) {
    // A blank name falls back to the file name from the URL, without its query, and the id is
    // "custom_" followed by the number passed last.
    const auto e =
        addedModelEntry(QStringLiteral("  "), QStringLiteral(" https://h.example/m/model.gguf?download=true "),
                        QString(), PickerCopy::application, 1700000000123);
    EXPECT_EQ(e.id(), QStringLiteral("custom_1700000000123"));
    EXPECT_EQ(e.fields().displayName, QStringLiteral("model.gguf"));
    EXPECT_EQ(e.url(), QStringLiteral("https://h.example/m/model.gguf?download=true"));
    EXPECT_EQ(e.fields().description, QStringLiteral("Custom model added by user."));
    // With no projector address the key is left out of the JSON altogether, not written as an
    // empty text.
    EXPECT_FALSE(e.toJson().contains("mmprojUrl"));
    // The projector address is trimmed like the others and yields its own file name.
    const auto v = addedModelEntry(QStringLiteral(" Vision "), QStringLiteral("https://h.example/v.gguf"),
                                   QStringLiteral(" https://h.example/p/mmproj-v.gguf "), PickerCopy::library, 1);
    EXPECT_EQ(v.fields().displayName, QStringLiteral("Vision"));
    EXPECT_EQ(v.fields().mmprojUrl, QStringLiteral("https://h.example/p/mmproj-v.gguf"));
    EXPECT_EQ(v.fields().mmprojFilename, QStringLiteral("mmproj-v.gguf"));
    EXPECT_EQ(v.fields().description, QStringLiteral("Custom GGUF model."));
}

class OnDevice_AddGgufDialog : public PickerTest {
protected:
    // Returns null when no form appeared. The expectation inside does not stop the test, so
    // callers must assert the result before using it.
    AddGgufForm* openForm(ModelPickerView* picker) {
        picker->findChild<QPushButton*>("addUrl")->click();
        EXPECT_TRUE(waitUntil([this] { return topDialog() && topDialog()->findChild<AddGgufForm*>(); }));
        return topDialog() ? topDialog()->findChild<AddGgufForm*>() : nullptr;
    }
};

TEST_F(OnDevice_AddGgufDialog, AddingLocallyStoresTheEntryAndTheListShowsIt) {
    auto* picker = place(new norbrel::EmbeddedModelPickerWidget(QString(), recordChoices()));
    AddGgufForm* form = openForm(picker);
    ASSERT_NE(form, nullptr);
    // A refused address keeps the dialog open with its message.
    form->urlField()->setText(QStringLiteral("https://h/?x"));
    // The message is read straight after the click without a wait, so the refusal has to happen
    // within the click itself.
    form->addButton()->click();
    EXPECT_EQ(form->urlError(), QStringLiteral("URL does not appear to point to a .gguf file"));
    EXPECT_FALSE(shoot(QStringLiteral("add-dialog-refused")).isEmpty());
    EXPECT_EQ(topDialog()->findChild<AddGgufForm*>(), form);

    form->urlField()->setText(hub.fileUrl(QStringLiteral("o/r"), QStringLiteral("added.gguf")));
    form->addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return tile("added.gguf") != nullptr; }));
    EXPECT_TRUE(dialogs().isEmpty());
    // The tile shows that the list was rebuilt; this reads the store to show that the entry was
    // really saved, and only once.
    const auto stored = test_support::await(store().loadCustomModels());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].id().startsWith(QStringLiteral("custom_")));
    // It can be downloaded from the list afterwards.
    ASSERT_TRUE(press("added.gguf", "downloadModel"));
    ASSERT_TRUE(waitUntil([&] { return !choices.empty(); }, 30000));
    // A finished download reports its file name as the choice, which is how the test learns that
    // it ended.
    EXPECT_EQ(choices, std::vector<QString>{QStringLiteral("added.gguf")});
}

TEST_F(OnDevice_AddGgufDialog, InServerModeTheEntryGoesToTheServersListAndAFailureKeepsTheDialog) {
    test_support::FakeTaskServer server;
    // An entry is already on the server, so that an add which replaced the list instead of
    // extending it would be noticed.
    server.editState([](Json& s) {
        s["models"]["custom"] =
            Json::array({{{"id", "keep"}, {"displayName", "K"}, {"filename", "k.gguf"}, {"url", ""}}});
    });
    auto* picker = place(new norbrel::EmbeddedModelPickerWidget(QString(), recordChoices(),
                                                                norbrel_api::ServerApiClient(server.baseUrl())));
    AddGgufForm* form = openForm(picker);
    ASSERT_NE(form, nullptr);
    form->urlField()->setText(QStringLiteral("https://h.example/o/r/resolve/main/s.gguf"));
    // One failing answer is queued for the read of the custom list. It is queued after the form is
    // open, so that a read made while the picker loads cannot use it up. The second click then
    // gets the server's normal answer.
    server.http().enqueue("GET", "/api/v1/models/custom",
                          test_support::FakeResponse::json(Json{{"error", "down"}}, 503));
    form->addButton()->click();
    ASSERT_TRUE(waitForSnack());
    EXPECT_TRUE(snacks().currentText().startsWith(QStringLiteral("Failed to add model: ")));
    // The form must be idle again before the second click, which reuses the text still in the
    // field.
    ASSERT_TRUE(waitUntil([&] { return !form->isAdding(); }));
    EXPECT_EQ(topDialog()->findChild<AddGgufForm*>(), form);

    form->addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return tile("s.gguf") != nullptr; }));
    const Json custom = server.state()["models"]["custom"];
    ASSERT_EQ(custom.size(), 2u);
    EXPECT_EQ(custom[0]["id"], "keep");
    EXPECT_EQ(custom[1]["filename"], "s.gguf");
    // In server mode nothing may be written to the local store.
    EXPECT_TRUE(test_support::await(store().loadCustomModels()).empty());
}

} // namespace
} // namespace ondevice_ui
