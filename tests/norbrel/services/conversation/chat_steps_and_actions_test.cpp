// Downloads, multi-step prompts and direct actions of a conversation with its
// real members, against the scripted provider through the real gateway.
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace conversation_fixtures;
using norbrel::ChatServiceOptions;
using norbrel::ProcessingType;
using norbrel::SaveTarget;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using test_support::await;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;
using conversation_fixtures::answer;
using conversation_fixtures::calls;

namespace {

// Every test here scripts the model's replies with provider.enqueue, starts a conversation on the
// rig, sends a prompt or calls one member directly, and then reads back three records: the
// requests the provider got, the calls the tools got and the messages of the chat. Replies are
// used up in the order they were queued, so that order is part of each test. The aliases further
// down give this one fixture several suite names.
struct ChatTest : ::testing::Test {
    // GoogleTest runs this once per suite name, so each alias of the fixture repeats the check. A
    // failed assertion here is fatal for the suite's setup.
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override { mcp_core::Clock::setInstance(clock); }
    void TearDown() override {
        // The rig goes while the manual clock is still installed. Left to the member destructors,
        // it would outlive the reset on the next line.
        rig.reset();
        mcp_core::Clock::resetInstance();
    }
    // The user messages the model was sent, in order of the requests.
    QStringList userTexts() const {
        QStringList texts;
        for (const auto& m : rig->ofRole(ChatRole::user)) texts << m.content();
        return texts;
    }

    // Members are built from top to bottom and destroyed in reverse, so the temporary home exists
    // before the environment, the provider and the rig, and outlasts them all.
    test_support::TempHome home;
    llm_test::GatewayEnvironment env;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    FakeLlmProvider provider;
    // Held by pointer so that TearDown can drop it early and a test can swap in a fresh one
    // halfway through.
    std::unique_ptr<LoopRig> rig = std::make_unique<LoopRig>();
};

// Joins parts into one multi-step prompt. The text directly after the marker stays on the marker's
// line, so a part brings its own line break: "\nFirst" becomes "++#++\nFirst\n", while
// "[NT:]\nJust answer" puts its tag beside the marker.
QString steps(const QStringList& parts) {
    QString text;
    for (const auto& part : parts) text += "++#++" + part + "\n";
    return text;
}

} // namespace

// ---- downloads ----

using Conversation_Downloads = ChatTest;

TEST_F(Conversation_Downloads, AnUnattendedDownloadLandsInTheDefaultOutputFolderWithoutADialog) {
    QTemporaryDir output;
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(output.path()));
    QByteArray bytes;
    // Since 7 and 256 share no factor, any 256 bytes in a row hold every byte value once. Zero
    // bytes and values above 127 are therefore in the file, and treating the content as text would
    // damage it.
    for (int i = 0; i < 3000; ++i) bytes.append(char(i * 7 % 256));
    rig->setTools({toolWithSchema("download_file", R"({"type":"object","properties":{"file_path":{"type":"string"}}})"),
                   toolWithSchema("read_file", R"({"type":"object","properties":{"path":{"type":"string"}}})")});
    // The model asks for download_file, but the content has to come through read_file. If
    // download_file itself reached the tools, the answer would be "unexpected" and the comparison
    // of the saved bytes would fail.
    rig->tools->answer = [&](const QString& name, const Json&) {
        return textResult(name == "read_file" ? QString::fromLatin1(bytes.toBase64()) : QString("unexpected"));
    };
    auto chat = rig->start(provider);
    // Two replies for one message: the first makes the model request the download, the second
    // answers the request that follows it.
    provider.enqueue(calls({{"c1", "download_file", R"({"file_path":"/srv/data/report.bin"})"}}));
    provider.enqueue(answer("Saved."));
    await(chat->sendMessage("Fetch the report"));

    // Only the last segment of /srv/data/report.bin names the local file; the remote folders are
    // not rebuilt below the output folder.
    QFile saved(output.filePath("report.bin"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);
    EXPECT_EQ(rig->downloads->dialogsShown, 0);
    EXPECT_TRUE(rig->ofRole(ChatRole::tool).empty()) << "a download adds no tool message";
    // The download leaves a message of its own type in the chat. Its id is the key into
    // downloadProgress(), which is how the message and the progress entry find each other.
    const auto progress = std::find_if(chat->messages().begin(), chat->messages().end(),
                                       [](const auto& m) { return m.type() == norbrel_api::MessageType::download; });
    ASSERT_NE(progress, chat->messages().end());
    EXPECT_EQ(progress->content(), "download_progress:report.bin");
    ASSERT_TRUE(chat->downloadProgress().contains(progress->id()));
    EXPECT_TRUE(chat->downloadProgress()[progress->id()].complete);
    EXPECT_EQ(chat->messages().back().content(), "Saved.");
}

TEST_F(Conversation_Downloads, ACancelledSaveSaysSoAndAnUnsetFolderIsAnError) {
    rig->setTools({toolWithSchema("read_file", R"({"type":"object"})")});
    // Four base64 characters without padding carry 3 bytes, which is where the file_size of 3 and
    // the "3B" further down come from.
    rig->tools->answer = [](const QString&, const Json&) { return textResult("QUJD"); };

    auto dialogChat = rig->start(provider, ChatServiceOptions{.saveTarget = SaveTarget::dialog});
    // Calls the member directly, without a model turn, so no reply has to be queued.
    const auto cancelled = await(dialogChat->_executeChunkedDownload(Json{{"path", "/srv/a.txt"}}));
    EXPECT_FALSE(cancelled.isError());
    // Both sides are parsed before they are compared, so spacing and key order don't matter here.
    EXPECT_EQ(Json::parse(cancelled.content().front().text()->toStdString()),
              Json::parse(R"({"file_name":"a.txt","file_size":3,"mime_type":"application/octet-stream",
                              "saved_path":"","status":"cancelled"})"));
    EXPECT_EQ(rig->downloads->dialogsShown, 1);
    ASSERT_EQ(dialogChat->downloadProgress().size(), 1);
    // The same cancel has two faces: the result handed back is no error, while the progress entry
    // keeps the exception text.
    EXPECT_EQ(dialogChat->downloadProgress().first().error, QString("Exception: User cancelled file save"));

    // The remote-file path reports the cancel as a result that is no error.
    const auto remote = await(dialogChat->_handleSftpDownloadResult(
        MCPToolResult({MCPContent("file", std::nullopt, QString("QUJD"))}), "/remote/x/b.csv"));
    EXPECT_FALSE(remote.isError());
    EXPECT_TRUE(
        remote.content().front().text()->startsWith("Downloaded b.csv (3B) - not saved (cancelled or error)\n\n"));
    // This tail is compared as text, so field order and spacing count, unlike in the parsed
    // comparison above. The name b.csv comes from the remote path, and savedTo is null rather than
    // an empty string.
    EXPECT_TRUE(remote.content().front().text()->endsWith(
        R"({"success":false,"fileName":"b.csv","bytes":3,"savedTo":null,"message":"File was downloaded but the user cancelled the save dialog."})"));

    // Unattended with no output folder: an error, never a dialog.
    rig = std::make_unique<LoopRig>();
    // The new rig starts with its own tools, scripted answer and dialog counter, so all of them
    // are set again, and the count of 0 checked below belongs to this rig alone.
    rig->setTools({toolWithSchema("read_file", R"({"type":"object"})")});
    rig->tools->answer = [](const QString&, const Json&) { return textResult("QUJD"); };
    // Started without options, the conversation runs unattended, which is the opposite of the
    // dialog target chosen above.
    auto unattended = rig->start(provider);
    const auto failed = await(unattended->_executeChunkedDownload(Json{{"path", "/srv/a.txt"}}));
    EXPECT_TRUE(failed.isError());
    EXPECT_EQ(failed.content().front().text(),
              QString("Download failed: Exception: No save location in an unattended run"));
    // A second shape of a remote answer: JSON text with content and fileName, where the earlier
    // call passed a file item.
    const auto remoteFailed = await(
        unattended->_handleSftpDownloadResult(textResult(R"({"content":"QUJD","fileName":"c.txt"})"), "/remote/c.txt"));
    EXPECT_TRUE(remoteFailed.isError());
    // The remote-file path gives the bare message, while the chunked path above puts "Download
    // failed: Exception: " in front of the same text.
    EXPECT_EQ(remoteFailed.content().front().text(), QString("No save location in an unattended run"));
    EXPECT_EQ(rig->downloads->dialogsShown, 0);

    // What a remote-file server may answer instead of a file.
    struct Case {
        MCPToolResult result;
        QString expected;
    };
    // None of these cases ends in the message about the missing save location, although this chat
    // has none: the answer is checked before a place to save is looked for. The texts differ in
    // form too. The server's own error and the missing content come back as plain sentences, the
    // empty response and the bad base64 as JSON text, so each is compared literally.
    for (const auto& c :
         {Case{textResult(R"({"error":"no such file"})"), "no such file"},
          Case{MCPToolResult(), R"({"error":"download_file: empty response"})"},
          Case{textResult(R"({"fileName":"d.txt"})"), "download_file: no content in response"},
          Case{textResult(R"({"content":"@@@"})"),
               R"({"error": "Download processing failed: Exception: The file content is not valid base64"})"}}) {
        const auto got = await(unattended->_handleSftpDownloadResult(c.result, "/r/d.txt"));
        EXPECT_TRUE(got.isError());
        EXPECT_EQ(got.content().front().text(), c.expected);
    }
}

// ---- steps ----

using Conversation_StepPrompts = ChatTest;

// Normally a tool result goes back to the model for an answer. Here the next step takes the result
// through a placeholder, so step 1 makes no follow-up request and the queued "Summary" is used up
// by step 2.
TEST_F(Conversation_StepPrompts, AStepWhoseNextUsesItsToolResultStopsAfterItsTools) {
    rig->setTools(toolsNamed({"lookup"}));
    rig->tools->answer = [](const QString&, const Json&) { return textResult("the looked-up value"); };
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"c1", "lookup", R"({"q":"x"})"}}));
    provider.enqueue(answer("Summary"));
    await(chat->sendMessage(steps({"\nLook it up", "\nSummarise ${tool_result} for [task_output]"})));

    EXPECT_EQ(provider.requestCount(), 2) << "step 1 ended after its tools";
    const auto users = userTexts();
    ASSERT_EQ(users.size(), 2);
    // Two spellings of the placeholder, ${tool_result} and [task_output], are filled with the same
    // value.
    EXPECT_EQ(users[1], "Summarise the looked-up value for the looked-up value");
    // Each step sees only its own messages and the newest system message.
    const Json second = Json::parse(provider.requests()[1].body.toStdString())["messages"];
    // The prompt, the tool call and the result of step 1 would make the list longer; what step 2
    // needs from them arrives through its filled-in text.
    ASSERT_EQ(second.size(), 2u) << second.dump(2);
    EXPECT_EQ(second[0]["role"], "system");
    EXPECT_EQ(second[1]["content"], "Summarise the looked-up value for the looked-up value");
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}

// The first answer contains placeholder texts itself. Both placeholders of step 2 receive it
// whole, and those inner texts must survive; a second scan would expand them again.
TEST_F(Conversation_StepPrompts, OutputIsInsertedOnceAndAStepWithoutPlaceholdersGetsItAsContext) {
    auto chat = rig->start(provider);
    provider.enqueue(answer("see ${task_result} and [tool_output]"));
    provider.enqueue(answer("second"));
    provider.enqueue(answer("third"));
    await(chat->sendMessage(steps({"\nFirst", "\nUse ${task_result} and $(tool_result)", "\nGo on"})));

    const auto users = userTexts();
    ASSERT_EQ(users.size(), 3);
    EXPECT_EQ(users[1], "Use see ${task_result} and [tool_output] and see ${task_result} and [tool_output]")
        << "what a capture brings in is not scanned again";
    // The context added is the output of the step directly before, "second", and nothing of the
    // first answer.
    EXPECT_EQ(users[2], "Go on\n\n[Context from previous step]:\nsecond");
}

TEST_F(Conversation_StepPrompts, AtMostFiftyStepsRun) {
    auto chat = rig->start(provider);
    QStringList parts;
    for (int i = 1; i <= 60; ++i) parts << QString("\nStep %1").arg(i);
    // There are 60 replies for 60 steps, so it is the limit that ends the run at 50, not a lack of
    // replies.
    for (int i = 0; i < 60; ++i) provider.enqueue(answer("ok"));
    await(chat->sendMessage(steps(parts)));
    EXPECT_EQ(provider.requestCount(), 50);
    // Just the start is compared, because a step without placeholders has the previous output
    // appended after its own text.
    EXPECT_TRUE(userTexts().back().startsWith("Step 50"));
}

TEST_F(Conversation_StepPrompts, AStopDuringTheSecondStepStartsNoThird) {
    auto chat = rig->start(provider);
    provider.enqueue(answer("one"));
    // The second request gets no finished answer, which keeps step 2 open until the stop arrives.
    provider.enqueueHang();
    const QString text = steps({"\nOne", "\nTwo", "\nThree", "\nFour"});
    auto running = chat->sendMessage(text);
    // Stopping before the second request is out would test a different moment, so the test waits
    // for it. The message is not awaited above because step 2 cannot finish by itself.
    ASSERT_TRUE(provider.waitForRequests(2, 30000));
    chat->stopProcessing();
    ASSERT_TRUE(waitUntil([&] { return !chat->isRequestInFlight(); }, 30000));
    EXPECT_EQ(provider.requestCount(), 2);
    EXPECT_EQ(userTexts().size(), 2);
    // The cancel note closes the chat, and steps three and four leave no user message behind.
    EXPECT_EQ(chat->messages().back().content(), QString::fromUtf8(ChatService::kCancelNote));
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}

// One reply per step is enough. [NT:] sends its request without tools, and [SATC] ends its step
// once the tool has run, even though the next step has no placeholder that would ask for it.
TEST_F(Conversation_StepPrompts, StepTagsDecideToolsAndTheStopAfterTheCall) {
    rig->setTools(toolsNamed({"lookup", "other"}));
    auto chat = rig->start(provider);
    provider.enqueue(answer("no tools needed"));
    provider.enqueue(calls({{"c1", "lookup", R"({"q":"x"})"}}));
    provider.enqueue(answer("third"));
    await(chat->sendMessage(steps({"[NT:]\nJust answer", "[SATC]\nLook it up", "\nFinish"})));

    ASSERT_EQ(provider.requestCount(), 3) << "the [SATC] step made one request";
    const Json first = Json::parse(provider.requests()[0].body.toStdString());
    // The key must be absent altogether; an empty tool list would fail here as well.
    EXPECT_FALSE(first.contains("tools")) << first.dump();
    const QString firstPrompt = QString::fromStdString(first["messages"][0]["content"].get<std::string>());
    EXPECT_TRUE(firstPrompt.startsWith("CURRENT DATE/TIME: ")) << firstPrompt.toStdString();
    EXPECT_TRUE(firstPrompt.contains("\nRULES (follow strictly):\n1. Answer the user directly"))
        << firstPrompt.toStdString();
    EXPECT_EQ(rig->tools->calledNames(), QStringList{"lookup"});
    // No answer is scripted for the tools in this test, so "lookup ok" is the rig's own default.
    // It shows that after [SATC] the tool result, not a model text, becomes the context of the
    // next step.
    EXPECT_EQ(userTexts()[2], "Finish\n\n[Context from previous step]:\nlookup ok");
}

// Needs no fixture, as the filter is called without a conversation. Text before the heading stays,
// "Tool Skills:" comes out as "Tool Hints:", and a line below it survives if it is a bullet for a
// tool in the list. Spacing inside a kept line, as in "third:  compare", is not touched.
TEST(Conversation_StepHints, OnlyTheHintsOfTheStepsToolsStay) {
    const QString section =
        "Be brief.\n\nTool Skills:\n* lookup: use for facts\n• other: never\nunrelated line\n"
        "* third:  compare";
    EXPECT_EQ(ChatService::_filterSkillsForStep(section, {"lookup", "third"}),
              "Be brief.\n\nTool Hints:\n* lookup: use for facts\n* third:  compare");
    // With no hint left, the heading and the blank line before it go too. An empty list and a list
    // without a match give the same result.
    EXPECT_EQ(ChatService::_filterSkillsForStep(section, {}), "Be brief.");
    EXPECT_EQ(ChatService::_filterSkillsForStep(section, {"none"}), "Be brief.");
    EXPECT_EQ(ChatService::_filterSkillsForStep("No hints here", {"lookup"}), "No hints here");
}

// ---- direct actions ----

using Conversation_DirectActions = ChatTest;

TEST_F(Conversation_DirectActions, OnlyThePlainPromptsAreRecognised) {
    auto chat = rig->start(provider);
    struct Case {
        QString prompt;
        // Empty means that the prompt is ordinary text and must yield no direct action.
        std::optional<QString> tool;
        Json arguments;
    };
    // The two kinds of prompt are matched differently. The download prefix is case-sensitive and
    // must open the text, though a blank after the path is cut off. The device phrase may have
    // blanks around it and any case, but must be the whole text, so a trailing "please" rules it
    // out. The upper-case German line needs case folding beyond ASCII because of its Ä.
    const std::vector<Case> cases = {
        {"Download file: /home/u/report.pdf ", "download_file",
         Json{{"file_path", "/home/u/report.pdf"}, {"as_base64", true}}},
        {"download file: /x", std::nullopt, {}},
        {" Download file: /x", std::nullopt, {}},
        {"  Get All Active Devices  ", "get_all_devices", Json{{"onlyActives", "1"}}},
        {"Alle aktiven Geräte abrufen", "get_all_devices", Json{{"onlyActives", "1"}}},
        {"ALLE AKTIVEN GERÄTE ABRUFEN", "get_all_devices", Json{{"onlyActives", "1"}}},
        {"get all active devices please", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        const auto action = chat->_getDirectActionForPrompt(c.prompt);
        // Fatal, so the lines after the skip can rely on both optionals holding a value.
        ASSERT_EQ(action.has_value(), c.tool.has_value());
        if (!action) continue;
        EXPECT_EQ(action->toolName, *c.tool);
        EXPECT_EQ(action->arguments, c.arguments);
    }
}

TEST_F(Conversation_DirectActions, ALongFileListReachesTheModelCutAndTheSummaryHoldsNoResult) {
    Json paths = Json::array();
    for (int i = 0; i < 800; ++i) paths.push_back("/d/f" + std::to_string(i) + ".txt");
    rig->setTools(toolsNamed({"get_all_devices"}));
    // The 800 paths arrive as one JSON array in text form, whatever the arguments of the call
    // were.
    rig->tools->answer = [&](const QString&, const Json&) { return textResult(QString::fromStdString(paths.dump())); };
    auto chat = rig->start(provider);
    // The follow-up is one call without streaming.
    openai::Reply reply;
    reply.content = "800 files, mostly text.";
    provider.enqueue(openai::completionResponse(reply));
    await(chat->sendMessage("Get all active devices"));

    // The prompt is turned into the tool call without asking the model, so the single request is
    // the one that summarises the result.
    ASSERT_EQ(provider.requestCount(), 1);
    const Json sent = provider.lastJson()["messages"];
    ASSERT_EQ(sent.size(), 3u) << sent.dump();
    EXPECT_EQ(sent[0]["content"], "User requested: Get all active devices");
    // Builds the expected cut from the same source: entries 0 to 499 stay, and 800 - 500 gives the
    // 300 named in the note.
    Json first500 = Json::array();
    for (int i = 0; i < 500; ++i) first500.push_back(paths[static_cast<std::size_t>(i)]);
    EXPECT_EQ(sent[2]["content"], "Tool result data:\n" + first500.dump() +
                                      "\n\n[Note: Showing first 500 of 800 files. 300 files truncated.]");
    // Without tools in the request, the model is offered nothing to call while it summarises.
    EXPECT_FALSE(provider.lastJson().contains("tools"));
    EXPECT_EQ(rig->tools->calls[0].arguments, Json({{"onlyActives", "1"}}));

    const auto& summary = chat->messages().back();
    EXPECT_EQ(summary.content(), "800 files, mostly text.");
    EXPECT_FALSE(summary.toolResult()) << "a file list is shown by its tool message";
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].content(), "Called tool: get_all_devices\nArguments: {\"onlyActives\":\"1\"}");
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}

TEST_F(Conversation_DirectActions, AToolErrorIsReportedWithoutAModelCall) {
    rig->setTools(toolsNamed({"get_all_devices"}));
    // An error flag with no content at all, so the chat has to supply a text of its own: "Tool
    // execution failed".
    rig->tools->answer = [](const QString&, const Json&) { return MCPToolResult({}, true); };
    auto chat = rig->start(provider);
    await(chat->sendMessage("get all active devices"));
    // No reply is queued either; the error message is made locally.
    EXPECT_EQ(provider.requestCount(), 0);
    EXPECT_EQ(chat->messages().back().content(), "Error executing get_all_devices: Tool execution failed");
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}
