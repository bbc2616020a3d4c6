// The folder of files a run from the run dialog writes, and its attachments.
#include "norbrel/screens/workflows/run_output_bundle.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/utils/output_names.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <zip.h>

#include <set>

namespace {

using norbrel::RunStepRecord;
using norbrel_api::Agent;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using norbrel_api::WorkflowTask;
using test_support::await;

// The fixed moment behind the names and times in these tests: it gives the stamp 20250131_080500
// and, in the execution log, 2025-01-31T08:05:00.000.
mcp_core::DateTime at() { return *mcp_core::DateTime::fromFields(2025, 1, 31, 8, 5, 0); }

// The counter lives as long as the process, so ids differ between messages but depend on which
// tests ran before. Expectations should not rely on them.
ChatMessage message(ChatRole role, const QString& content) {
    static int n = 0;
    return ChatMessage(QString::number(++n), content, role, at());
}

// The text content stays empty because the files travel in the MCPToolResult. The "tool" prefix
// keeps these ids apart from the plain numbers message() hands out.
ChatMessage toolMessage(std::vector<MCPContent> items, const QString& tool = QStringLiteral("make_chart")) {
    static int n = 0;
    return ChatMessage(QStringLiteral("tool%1").arg(++n), QString(), ChatRole::tool, at(),
                       norbrel_api::MessageType::text, std::nullopt, MCPToolResult(std::move(items)), std::nullopt,
                       tool);
}

QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// The agent id is the same for every step, so two steps differ to the bundle by agent name, answer
// and messages. That is what lets a test provoke a clash of file names.
RunStepRecord step(const QString& agentName, const QString& answer, std::vector<ChatMessage> messages = {}) {
    return RunStepRecord{Agent(QStringLiteral("a"), agentName, QStringLiteral("p")), std::move(messages), answer};
}

// The notification settings steer the bundle: where it goes, whether the attachments are packed
// into one archive, and whether execution_log.md is written next to output_log.md.
WorkflowTask taskIn(const QString& folder, const QString& name = QStringLiteral("Daily Report"), bool zip = false,
                    bool executionLog = false) {
    norbrel_api::TaskNotification::Options n;
    norbrel_api::DownloadNotification::Options d;
    d.downloadPath = folder;
    n.download = norbrel_api::DownloadNotification(d);
    n.zipOutputFiles = zip;
    n.addExecutionLog = executionLog;
    WorkflowTask::Options o;
    o.notification = norbrel_api::TaskNotification(n);
    return WorkflowTask(QStringLiteral("t1"), name, QStringLiteral("p"),
                        norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o);
}

QStringList namesOf(const norbrel::_GeneratedOutputBundle& b) {
    QStringList names;
    for (const auto& a : b.attachments) names << a.fileName;
    return names;
}

class Ui_RunBundle : public ::testing::Test {
protected:
    // The clock stands still at at(), so folder stamps and the time-based fallback name can be
    // predicted exactly. It must be in place before a bundle is built.
    void SetUp() override {
        clock = std::make_shared<mcp_core::ManualClock>(at());
        mcp_core::Clock::setInstance(clock);
    }
    QString base() const { return home.file(QStringLiteral("out")); }

    test_support::TempHome home;
    std::shared_ptr<mcp_core::ManualClock> clock;
};

// Checks both views of the same files: full paths in savedPaths and bare names in attachments, in
// the same order, logs first.
TEST_F(Ui_RunBundle, WritesTheLogsAndTheHtmlPartsIntoADatedFolder) {
    // Writer's answer holds two fenced blocks, one tagged html and one HTML, so the tag's case
    // must not matter. Checker's prose has no HTML and therefore adds to the log but gets no file
    // of its own.
    const auto bundle = await(norbrel::_buildTaskOutputBundle(
        {step("Writer", "```html\n<p>one</p>\n```\ntext\n```HTML\n<p>two</p>\n```"), step("Checker", "plain prose")},
        taskIn(base(), QStringLiteral("Daily Report"), false, true), true));
    const QString folder = base() + "/daily_report_20250131_080500";
    EXPECT_EQ(bundle.savedPaths, QStringList({folder + "/output_log.md", folder + "/execution_log.md",
                                              folder + "/writer_output_1.html", folder + "/writer_output_2.html"}));
    EXPECT_EQ(namesOf(bundle),
              QStringList({"output_log.md", "execution_log.md", "writer_output_1.html", "writer_output_2.html"}));
    QFile log(folder + "/output_log.md");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log frames an agent's heading with two lines of 64 equals signs; the expected text is
    // built from the same rule.
    const QString rule(64, '=');
    EXPECT_EQ(QString::fromUtf8(log.readAll()), "# Output Log: Daily Report\n\n" + rule + "\n### Agent: Writer\n" +
                                                    rule + "\n\n" +
                                                    "```html\n<p>one</p>\n```\ntext\n```HTML\n<p>two</p>\n```\n\n" +
                                                    rule + "\n### Agent: Checker\n" + rule + "\n\nplain prose\n\n");
    QFile html(folder + "/writer_output_2.html");
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    // The file holds what stands between the fences, without the line break before the closing
    // one.
    EXPECT_EQ(html.readAll(), "<p>two</p>");
}

TEST_F(Ui_RunBundle, NamesFromPunctuationToolsAndRepeatsStayUniqueAndInsideTheFolder) {
    // Two agents of one name, and tool files named to climb out or to replace the log.
    const auto png = QByteArray("\x89PNG", 4);
    // Four files offered by one tool message. The slashes in "../../evil" and "/etc/passwd" turn
    // into underscores, which leaves plain names. "output_log.md" is already taken by the run's
    // own log and gets _2. ".." leaves no usable name, so a generated one with the ending of its
    // MIME type, .png, takes its place.
    std::vector<ChatMessage> tools{
        toolMessage({MCPContent("text", QStringLiteral(R"({"fileName": "../../evil",
        "mimeType": "text/plain", "encoding": "base64", "content": ")") +
                                            b64("x") + "\"}"),
                     MCPContent("text", QStringLiteral(R"({"data": {"fileName": "output_log.md",
        "mimeType": "text/markdown", "encoding": "base64", "content": ")") +
                                            b64("y") + "\"}}"),
                     MCPContent("text", QStringLiteral(R"({"fileName": "/etc/passwd",
        "mimeType": "text/plain", "encoding": "base64", "content": ")") +
                                            b64("z") + "\"}"),
                     MCPContent("text", QStringLiteral(R"({"fileName": "..",
        "mimeType": "image/png", "encoding": "base64", "content": ")") +
                                            b64(png) + "\"}")})};
    // "?!*" has nothing usable for a folder name, so the folder starts with "output" and the
    // archive with "task_output". Both agents are called Agent, so the second HTML file needs the
    // suffix _2.
    const auto bundle = await(norbrel::_buildTaskOutputBundle(
        {step("Agent", "<html><body>a</body></html>", tools), step("Agent", "<html><body>b</body></html>")},
        taskIn(base(), QStringLiteral("?!*"), true), true));
    const QString folder = base() + "/output_20250131_080500";
    ASSERT_TRUE(QFileInfo(folder).isDir());
    // QDir::Hidden is needed to see .norbrel-run, which the expected list contains. Both lists are
    // sorted because the order on disk is not what is being tested.
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    const QString zipName = "task_output_20250131_080500.zip";
    // Matches the generated name exactly because the clock has not moved since the bundle was
    // built.
    const QString fallback = QStringLiteral("output_%1.png").arg(clock->now().millisSinceEpoch());
    QStringList expected{".._.._evil",          "_etc_passwd", "agent_output.html",
                         "agent_output_2.html", fallback,      "output_log.md",
                         "output_log_2.md",     zipName,       ".norbrel-run"};
    expected.sort();
    EXPECT_EQ(files, expected);
    // Nothing landed outside the run folder.
    EXPECT_EQ(QDir(base()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"output_20250131_080500"});
    // With zipping on, the archive replaces the single files as the attachment, although those
    // files remain in the folder.
    ASSERT_EQ(namesOf(bundle), QStringList{zipName});
    EXPECT_EQ(bundle.attachments[0].mimeType, "application/zip");

    // The archive's entries, read back with libzip: every file once.
    const QByteArray& bytes = bundle.attachments[0].bytes;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The archive reads straight from the attachment's
    // bytes, so bundle has to stay alive until zip_close.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &error);
    ASSERT_NE(source, nullptr);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    std::set<QString> entries;
    // The names libzip returns belong to the archive, so they are copied into QString before it is
    // closed.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        entries.insert(QString::fromUtf8(zip_get_name(archive, i, 0)));
    // Once opened, the archive owns the source, so closing it releases both and the source needs
    // no call of its own.
    zip_close(archive);
    // Nine names are in the folder; without the archive itself and .norbrel-run, seven are left to
    // be packed.
    EXPECT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries.count("output_log.md"), 1u);
    EXPECT_EQ(entries.count("output_log_2.md"), 1u);
    EXPECT_EQ(entries.count(zipName), 0u);
}

// The clock stands still, so both runs compute the same folder name. The second must step aside to
// the suffix _2 and leave the first run's log untouched.
TEST_F(Ui_RunBundle, ASecondRunInTheSameSecondGetsItsOwnFolder) {
    await(norbrel::_buildTaskOutputBundle({step("A", "x")}, taskIn(base()), true));
    const auto second = await(norbrel::_buildTaskOutputBundle({step("A", "y")}, taskIn(base()), true));
    ASSERT_FALSE(second.savedPaths.isEmpty());
    EXPECT_EQ(second.savedPaths[0], base() + "/daily_report_20250131_080500_2/output_log.md");
}

TEST_F(Ui_RunBundle, ABaseFolderThatCannotBeMadeGivesAnEmptyBundle) {
    // An ordinary file sits where a parent folder would be needed, so creating "blocker/sub" fails
    // whatever rights the user running the test has.
    QFile blocker(home.file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto bundle =
        await(norbrel::_buildTaskOutputBundle({step("A", "x")}, taskIn(home.file("blocker/sub")), true));
    // The failure shows as an empty bundle and not as an exception: await returns normally, and a
    // caller has to look at savedPaths to notice.
    EXPECT_TRUE(bundle.savedPaths.isEmpty());
    EXPECT_TRUE(bundle.attachments.empty());
}

TEST_F(Ui_RunBundle, WithoutADownloadPathTheDocumentsFolderHoldsTheBundle) {
    // Built without options, so there is no notification to name a folder. The check compares just
    // the end of the path, since where the documents folder lies depends on the system.
    WorkflowTask task(QStringLiteral("t"), QStringLiteral("Plain"), QStringLiteral("p"),
                      norbrel_api::ExecutionPlan(QStringLiteral("@manual")));
    const auto bundle = await(norbrel::_buildTaskOutputBundle({step("A", "x")}, task, true));
    ASSERT_EQ(bundle.savedPaths.size(), 1);
    EXPECT_TRUE(bundle.savedPaths[0].endsWith("/task_outputs/plain_20250131_080500/output_log.md"))
        << bundle.savedPaths[0].toStdString();
}

TEST_F(Ui_RunBundle, ToolFilesComeFromTheNewestToolMessageThatHasAny) {
    const QByteArray png("PNGDATA");
    struct Case {
        const char* what;
        std::vector<ChatMessage> messages;
        QStringList names;
    };
    // In the first row the image item has no name of its own and takes chart.png from the sentence
    // beside it. The next two show that a file object is found at the top level or under "data".
    // In the fourth, old.txt is not collected along with new.txt. In the last, unusable items are
    // passed over without an error.
    const std::vector<Case> cases{
        {"an image named in a text item",
         {toolMessage({MCPContent("image", std::nullopt, b64(png), QStringLiteral("image/png")),
                       MCPContent::textBlock(QStringLiteral("The chart was saved as chart.png."))})},
         {"chart.png"}},
        {"a flat file object",
         {toolMessage({MCPContent::textBlock(
             QStringLiteral(R"({"fileName":"r.csv","mimeType":"text/csv","encoding":"base64","content":")") +
             b64("a,b") + "\"}")})},
         {"r.csv"}},
        {"a nested file object",
         {toolMessage({MCPContent::textBlock(
             QStringLiteral(
                 R"({"success":true,"data":{"fileName":"n.txt","mimeType":"text/plain","encoding":"base64","content":")") +
             b64("n") + "\"}}")})},
         {"n.txt"}},
        {"only the newest message counts",
         {toolMessage({MCPContent::textBlock(
              QStringLiteral(R"({"fileName":"old.txt","mimeType":"text/plain","encoding":"base64","content":")") +
              b64("o") + "\"}")}),
          toolMessage({MCPContent::textBlock(QStringLiteral("no file here"))}),
          toolMessage({MCPContent::textBlock(
              QStringLiteral(R"({"fileName":"new.txt","mimeType":"text/plain","encoding":"base64","content":")") +
              b64("n") + "\"}")})},
         {"new.txt"}},
        {"bad base64 and non-JSON are skipped",
         {toolMessage({MCPContent::textBlock(QStringLiteral(
                           R"({"fileName":"b.txt","mimeType":"text/plain","encoding":"base64","content":"@@@"})")),
                       MCPContent::textBlock(QStringLiteral("{not json"))})},
         {}},
    };
    for (const auto& c : cases) {
        QStringList names;
        for (const auto& a : norbrel::_extractEmailAttachmentsFromMessages(c.messages)) names << a.fileName;
        EXPECT_EQ(names, c.names) << c.what;
    }
    // The table compares names only, so the first row is run again to check that the decoded bytes
    // and the MIME type arrive too.
    const auto found = norbrel::_extractEmailAttachmentsFromMessages(cases[0].messages);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].bytes, png);
    EXPECT_EQ(found[0].mimeType, "image/png");
}

TEST_F(Ui_RunBundle, HtmlSectionsAndTheExecutionLogLayout) {
    // The section ends at the closing html tag, so " tail" is dropped. A lone "<" in prose does
    // not count as markup, while a fragment such as a div does, even without an html element
    // around it.
    EXPECT_EQ(norbrel::_extractHtmlSections("<!DOCTYPE html>\n<html><p>x</p></html> tail"),
              QStringList{"<!DOCTYPE html>\n<html><p>x</p></html>"});
    EXPECT_EQ(norbrel::_extractHtmlSections("Just prose, 3 < 4."), QStringList{});
    EXPECT_EQ(norbrel::_extractHtmlSections("<div>x</div>"), QStringList{"<div>x</div>"});

    QStringList many;
    for (int i = 1; i <= 17; ++i) many << QString::number(i);
    // What must not appear is mixed in: the system message and the blank assistant message get no
    // heading. "  ask  " is trimmed, and the tool message, which carries no tool name, is headed
    // "Tool: tool".
    const std::vector<ChatMessage> messages{
        message(ChatRole::system, "hidden"), message(ChatRole::user, "  ask  "), message(ChatRole::assistant, " "),
        ChatMessage("t", many.join('\n'), ChatRole::tool, at()), message(ChatRole::assistant, "done")};
    // The false is what makes the status line read "failure". The answer "done" equals the last
    // assistant message and appears once in the log.
    const QString log =
        norbrel::_buildExecutionLog({step("Solo", "done", messages)}, taskIn(base(), QStringLiteral("T")), false);
    const QString rule(64, '=');
    EXPECT_EQ(log,
              "# Execution Log\n\n- **Task:** T\n- **Timestamp:** 2025-01-31T08:05:00.000\n- **Status:** "
              "failure\n\n## Conversation\n\n" +
                  rule + "\n### Agent: Solo\n" + rule + "\n\n#### User\nask\n\n#### Tool: tool\n" +
                  many.mid(0, 15).join('\n') + "\n... (2 more lines truncated)\n\n#### Assistant\ndone\n\n\n");
}

} // namespace
