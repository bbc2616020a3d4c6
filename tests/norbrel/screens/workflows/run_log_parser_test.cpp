// The detail view's reading of a run: the steps of the runner's execution
// log, the short error, and the run folders with their labels.
#include "norbrel/screens/workflows/run_log_parser.h"
#include "norbrel/screens/workflows/run_output_files.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/config/app_preferences_service.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using norbrel::_ConvStep;
using norbrel::_ConvStepType;
using T = _ConvStepType;

// Joins the pieces with newlines and adds none at the end, so an input stops right after its last
// piece. Decoding as UTF-8 keeps characters outside ASCII intact in the literals.
QString lines(std::initializer_list<const char*> ls) {
    QStringList out;
    for (const char* l : ls) out << QString::fromUtf8(l);
    return out.join('\n');
}

// The steps are compared as a complete vector, so an extra, missing or reordered step fails a row
// just as a wrong text does. A step is its type, its shown text and, for a tool result, the tool's
// name.
TEST(Ui_RunLogParser, TheRunnersLogLayoutInOneTable) {
    // A single-step log with the sections in the order the parser meets them. Timestamp, provider
    // and model merge into one systemInfo step, the "Step 1 of 1" heading yields none, and the
    // one-line JSON result comes out indented.
    const QString fullLog = lines({"## Step 1 of 1",
                                   "**Timestamp:** 2025-03-05T09:07:12",
                                   "**Provider:** openai",
                                   "**Model:** gpt-4o",
                                   "### Prompt",
                                   "```",
                                   "What is the weather?",
                                   "```",
                                   "### LLM Interactions",
                                   "**Initial LLM Response:**",
                                   "Let me check.",
                                   "",
                                   "Function Calls:",
                                   "- `get_weather` with {}",
                                   "**Function Result (Iteration 1): `get_weather`",
                                   "```",
                                   "{\"temp\":21,\"sky\":\"clear\"}",
                                   "```",
                                   "**Final Response:**",
                                   "It is 21 degrees."});
    // Ten lines inside the fence against a limit of six: the expected text stops after "6", with
    // no mark for the four lines dropped.
    const QString tenLines = lines(
        {"**Function Result (Iteration 1): `t`", "```", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "```"});
    struct Case {
        const char* what;
        QString raw;
        // The run's stored result, passed next to the raw log. It becomes a closing llmText step
        // when the log has no final response; nullopt means there is nothing to fall back on.
        std::optional<QString> result;
        std::vector<_ConvStep> steps;
    };
    // The rows pin how the two sources combine. In the first, the stored result repeats the final
    // response and is shown once. In the second, " stored " is trimmed and closes the list, while
    // the "Calling tools to retrieve…" sentence yields no step. With a final header present, the
    // stored "R" is ignored in favour of "shown". A result header without a tool name falls back
    // to "tool", and 500 characters become 300 plus an ellipsis.
    const std::vector<Case> cases{
        {"the whole layout",
         fullLog,
         QStringLiteral("It is 21 degrees."),
         {{T::systemInfo, "2025-03-05T09:07:12  |  openai · gpt-4o", {}},
          {T::userPrompt, "What is the weather?", {}},
          {T::llmText, "Let me check.", {}},
          {T::toolCall, "get_weather", {}},
          {T::toolResult, "{\n  \"temp\": 21,\n  \"sky\": \"clear\"\n}", QStringLiteral("get_weather")},
          {T::llmText, "It is 21 degrees.", {}}}},
        {"without a final response the result closes",
         lines({"**Timestamp:** now", "**Initial LLM Response:**",
                "Calling tools to retrieve the requested information...", "Function Calls:", "- `x`"}),
         QStringLiteral(" stored "),
         {{T::systemInfo, "now", {}}, {T::toolCall, "x", {}}, {T::llmText, "stored", {}}}},
        {"plain text yields the result alone", "just some text", QStringLiteral("R"), {{T::llmText, "R", {}}}},
        {"plain text without a result yields nothing", "just some text", std::nullopt, {}},
        {"ten result lines show six",
         tenLines,
         std::nullopt,
         {{T::toolResult, "1\n2\n3\n4\n5\n6", QStringLiteral("t")}}},
        {"a long line is cut at 300",
         "**Function Result (Iteration 2)\n```\n" + QString(500, 'x') + "\n```",
         std::nullopt,
         {{T::toolResult, QString(300, 'x') + "…", QStringLiteral("tool")}}},
        {"an empty block",
         lines({"**Function Result (Iteration 1): `e`", "```", "```"}),
         std::nullopt,
         {{T::toolResult, "(empty)", QStringLiteral("e")}}},
        {"text after the final header is not shown",
         lines({"**Final Response:** hidden", "shown"}),
         QStringLiteral("R"),
         {{T::llmText, "shown", {}}}},
        {"an indented timestamp is not read, an indented prompt is",
         lines({" **Timestamp:** x", "  ### Prompt", "```", "Hi", "```"}),
         std::nullopt,
         {{T::userPrompt, "Hi", {}}}},
        {"a provider without a model",
         lines({"**Timestamp:** t", "**Provider:** p"}),
         std::nullopt,
         {{T::systemInfo, "t", {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(norbrel::_parseConversationSteps(c.raw, c.result), c.steps) << c.what;
    EXPECT_EQ(norbrel::convStepTypeText(T::toolResult), "_ConvStepType.toolResult");
}

// Both helpers must cope with text that is not JSON, since what they are given may be a server's
// reply or a plain message: neither may lose the text in that case.
TEST(Ui_RunLogParser, CleanErrorsAndPrettyJson) {
    struct Case {
        QString in, out;
    };
    // The first row shows the message cut at its comma: "Quota exceeded, retry later" becomes
    // "Quota exceeded". The fourth is not valid JSON, yet the value of "error" is still found. The
    // last is valid but has neither known key, so it comes back whole.
    const std::vector<Case> errors{
        {R"({"error": {"message": "Quota exceeded, retry later", "code": 429}})", "Quota exceeded"},
        {R"({"message": "plain"})", "plain"},
        {"  not json at all  ", "not json at all"},
        {R"({"error": "broken" trailing)", "broken"},
        {R"({"other": 1})", R"({"other": 1})"},
    };
    for (const auto& c : errors) EXPECT_EQ(norbrel::_extractCleanError(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(norbrel::_prettyPrintIfJson(R"({"a":[1]})"), "{\n  \"a\": [\n    1\n  ]\n}");
    // Text that already holds a line break is returned as it is, even though it parses as JSON.
    // The one-line object above is the kind that gets indented.
    EXPECT_EQ(norbrel::_prettyPrintIfJson("{\n\"a\":1}"), "{\n\"a\":1}");
    EXPECT_EQ(norbrel::_prettyPrintIfJson("text"), "text");
}

TEST(Ui_RunFolders, LabelsReferencesAndTextFiles) {
    EXPECT_EQ(norbrel::_formatRunLabel("20250305_090712"), "05.03.2025 09:07");
    // A name that lacks the full date and time stamp is its own label, so an unfamiliar folder
    // name still shows as something.
    EXPECT_EQ(norbrel::_formatRunLabel("2025_03"), "2025_03");
    EXPECT_EQ(norbrel::_basename("a\\b/c.txt"), "c.txt");
    // The last segment of this path, 20250305_090712, is the run name used when a file reference
    // carries none.
    const norbrel::_OutputRunDir dir{"remote/20250305_090712", "x", {}};
    // The split is at the first separator: what precedes it is the run, and the rest keeps its own
    // subfolders. "report.md" has no separator and takes the run from dir, and a backslash
    // separates just like a slash.
    EXPECT_EQ(norbrel::_parseRemoteFileRef(dir, "20250305_090712/out/report.md"),
              std::make_pair(QString("20250305_090712"), QString("out/report.md")));
    EXPECT_EQ(norbrel::_parseRemoteFileRef(dir, "report.md"),
              std::make_pair(QString("20250305_090712"), QString("report.md")));
    EXPECT_EQ(norbrel::_parseRemoteFileRef(dir, "other\\sub.md"), std::make_pair(QString("other"), QString("sub.md")));
    // Either sign is enough: the .log ending wins over a generic MIME type, and application/json
    // wins over the .bin ending.
    EXPECT_TRUE(norbrel::_isTextLikeFile("x.log", "application/octet-stream"));
    EXPECT_TRUE(norbrel::_isTextLikeFile("x.bin", "application/json"));
    EXPECT_FALSE(norbrel::_isTextLikeFile("x.pdf", "application/pdf"));
}

class Ui_RunFolderScan : public ::testing::Test {
protected:
    // The override is global to the process, so TearDown clears it; otherwise later tests would
    // look for documents in a temporary home that is already gone.
    void SetUp() override { mcp_core::paths::setDocumentsOverride(home.file("Documents")); }
    void TearDown() override { mcp_core::paths::setDocumentsOverride(QString()); }
    // Makes one run folder holding f0.md, f1.md and so on. The ASSERT macros return from this
    // helper alone, so a failure here is recorded while the calling test carries on.
    void folder(const QString& name, int files = 1) {
        const QString path = home.file("Documents/task_outputs/" + name);
        ASSERT_TRUE(QDir().mkpath(path));
        for (int i = 0; i < files; ++i) {
            QFile f(path + QStringLiteral("/f%1.md").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // Without a server client the run folders are looked up on disk, below the overridden
    // documents folder. The task's name is the part that decides which folders match.
    std::vector<norbrel::_OutputRunDir> load(const QString& taskName) {
        return test_support::await(norbrel::_loadOutputFiles(
            norbrel_api::WorkflowTask("t", taskName, "p", norbrel_api::ExecutionPlan("@manual")), std::nullopt));
    }
    test_support::TempHome home;
};

TEST_F(Ui_RunFolderScan, OnlyTheTasksOwnRunFoldersNewestFirstAndCut) {
    // Besides the real runs there are near misses: report_daily_… starts with "report_" but has
    // more than a stamp after it, and daily_report_notes has the right prefix but no stamp.
    folder("daily_report_20250305_090712", 2);
    folder("report_daily_20250305_090712");
    folder("my-task_20250101_000000");
    folder("daily_report_notes");
    folder("output_20250101_000000");
    // Gives report_20250101_000000 to report_20250106_000000, created oldest first, so the
    // newest-first order expected below cannot come from the order of creation.
    for (int i = 1; i <= 6; ++i) folder(QStringLiteral("report_2025010%1_000000").arg(i));

    // The name is matched in its folder form: lower case, the space as an underscore, the
    // exclamation mark gone. In the next lookup the hyphen of "my-task" stays.
    auto daily = load("Daily Report!");
    ASSERT_EQ(daily.size(), 1u);
    EXPECT_EQ(daily[0].label, "05.03.2025 09:07");
    EXPECT_EQ(daily[0].files.size(), 2);
    EXPECT_TRUE(daily[0].files[0].endsWith("/daily_report_20250305_090712/f0.md"));

    const auto mine = load("my-task");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_TRUE(mine[0].path.endsWith("my-task_20250101_000000"));

    const auto report = load("report");
    ASSERT_EQ(report.size(), 6u) << "report_daily_… belongs to another task";
    EXPECT_TRUE(report[0].path.endsWith("report_20250106_000000"));
    EXPECT_EQ(load("?!").size(), 1u) << "no letters: the output_ folders";
}

TEST_F(Ui_RunFolderScan, TheServersListIsAskedThreeTimesOneSecondApart) {
    // Time on this clock moves only through advance(), so the waits between tries take no real
    // time. It has to be installed before the load starts, or the first wait would run on another
    // clock.
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    test_support::FakeTaskServer server;
    server.putTask(nlohmann::ordered_json(
        norbrel_api::WorkflowTask("t", "Remote", "p", norbrel_api::ExecutionPlan("@manual")).toJson()));
    // Empty until the load finishes, which keeps "still trying" apart from "finished with no
    // folders". It is declared before context, so it outlives the object the callback is tied to.
    std::optional<std::vector<norbrel::_OutputRunDir>> result;
    QObject context;
    QCoro::connect(
        norbrel::_loadOutputFiles(norbrel_api::WorkflowTask("t", "Remote", "p", norbrel_api::ExecutionPlan("@manual")),
                                  norbrel_api::ServerApiClient(server.baseUrl(), QString())),
        &context, [&](std::vector<norbrel::_OutputRunDir> dirs) { result = std::move(dirs); });
    const auto filesRequests = [&] {
        int n = 0;
        for (const auto& r : server.http().requests())
            if (r.path.endsWith("/output-files")) ++n;
        return n;
    };
    // One budget of 30 seconds covers the three waits together; std::max keeps the remainder from
    // going negative once it is used up.
    QElapsedTimer t;
    t.start();
    for (int expected = 1; expected <= 2; ++expected) {
        // Waiting for the request alone is not enough. If the clock advanced before the pause's
        // timer was set, that timer would count from the later time and the next try would not
        // come when expected.
        test_support::spinUntil([&] { return filesRequests() == expected && clock->pendingTimers() > 0; },
                                static_cast<int>(std::max<qint64>(0, 30000 - t.elapsed())));
        ASSERT_EQ(filesRequests(), expected);
        ASSERT_FALSE(result.has_value());
        // 999 ms must not trigger the next try and the 1 ms after it must. Events are processed in
        // between so that a request sent too early has a chance to show up in the count.
        clock->advance(std::chrono::milliseconds(999));
        QCoreApplication::processEvents();
        EXPECT_EQ(filesRequests(), expected) << "the next try waits a whole second";
        clock->advance(std::chrono::milliseconds(1));
    }
    // No advance happens here: after the third empty answer the load finishes without another
    // pause.
    test_support::spinUntil([&] { return result.has_value(); },
                            static_cast<int>(std::max<qint64>(0, 30000 - t.elapsed())));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(filesRequests(), 3);
}

} // namespace
