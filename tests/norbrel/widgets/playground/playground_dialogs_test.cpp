// The playground's catalogue, memory archive and benchmark dialogs over a
// real playground controller, drawn by the application's window kit; the
// benchmark's model is a scripted provider on loopback.

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/eval_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/eval_benchmark_dialog.h"
#include "mcp_ui_core/widgets/memory_archive_dialog.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using mcp_core::MCPTool;
using mcp_ui_core::EvalBenchmarkDialog;
using mcp_ui_core::MemoryArchiveDialog;
using mcp_ui_core::RegisteredToolsDialog;
namespace openai = test_support::openai;

namespace {

class PlaygroundDialogsFixture : public ui_test::UiFixture {
protected:
    mcp_core::LlmConfig config() const {
        mcp_core::LlmConfig::Fields f;
        f.provider = mcp_core::LlmProvider::openaiCompatible;
        f.model = "bench-model";
        f.baseUrl = fake.url("/v1");
        return mcp_core::LlmConfig(f);
    }
    mcp_ui_core::PlaygroundController& controller() {
        if (!_controller) {
            _controller =
                std::make_unique<mcp_ui_core::PlaygroundController>(mcp_core::McpLocalToolList{}, config(), delegate);
            EXPECT_TRUE(waitUntil([&] { return !_controller->isLoading(); }));
        }
        return *_controller;
    }
    void TearDown() override {
        _window.reset();
        _controller.reset();
        ui_test::UiFixture::TearDown();
    }
    template <class T>
    T* shown(const char* name) {
        T* found = nullptr;
        waitUntil([&] { return topDialog() && (found = topDialog()->findChild<T*>(name)); });
        return found;
    }

    test_support::FakeLlmProvider fake;
    std::shared_ptr<test_support::RecordingDelegate> delegate = std::make_shared<test_support::RecordingDelegate>();
    std::unique_ptr<mcp_ui_core::PlaygroundController> _controller;
};

class Ui_PlaygroundDialogsTools : public PlaygroundDialogsFixture {};

TEST_F(Ui_PlaygroundDialogsTools, DescriptionsAndSchemasShowAsGiven) {
    const mcp_core::Json schema = mcp_core::Json::parse(
        R"({"type":"object","properties":{"path":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}}})");
    QWidget& w = window(QSize(900, 700));
    auto* dialog = new RegisteredToolsDialog({MCPTool("blank", QString(""), schema)}, {MCPTool("bare")}, &w);
    dialog->QWidget::show();
    auto* inbuilt = dialog->findChild<QWidget*>("inbuiltTools");
    auto* server = dialog->findChild<QWidget*>("serverTools");
    EXPECT_EQ(inbuilt->findChild<QLabel*>("toolSubtitle")->text(), "") << "an empty description is shown empty";
    EXPECT_EQ(inbuilt->findChild<QLabel*>("toolDescription"), nullptr) << "and has no Description section";
    EXPECT_EQ(server->findChild<QLabel*>("toolSubtitle")->text(), "No description provided.");
    EXPECT_EQ(server->findChild<QPlainTextEdit*>("toolSchema")->toPlainText(), "{}");

    const QString indented =
        "{\n"
        "  \"type\": \"object\",\n"
        "  \"properties\": {\n"
        "    \"path\": {\n"
        "      \"type\": \"string\"\n"
        "    },\n"
        "    \"tags\": {\n"
        "      \"type\": \"array\",\n"
        "      \"items\": {\n"
        "        \"type\": \"string\"\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "}";
    EXPECT_EQ(inbuilt->findChild<QPlainTextEdit*>("toolSchema")->toPlainText(), indented);
    QTest::mouseClick(inbuilt->findChild<QToolButton*>("toolCardHead"), Qt::LeftButton);
    QTest::mouseClick(inbuilt->findChild<QToolButton*>("copySchemaButton"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), indented);
    EXPECT_EQ(norbrel::SnackBar::of(&w).currentText(), "Schema copied to clipboard");
}

TEST_F(Ui_PlaygroundDialogsTools, NoToolsShowBothEmptyTexts) {
    QWidget& w = window(QSize(500, 700));
    RegisteredToolsDialog::show(&w, controller());
    auto* tabs = shown<QWidget>("registeredToolsTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(topDialog()->geometry().size(), w.size()) << "below 600 it fills the window";
    EXPECT_EQ(tabs->findChild<QWidget*>("inbuiltTools")->findChild<QLabel*>("emptyText")->text(),
              "No inbuilt tools registered.");
    EXPECT_EQ(tabs->findChild<QWidget*>("serverTools")->findChild<QLabel*>("emptyText")->text(),
              "No active HTTP/SSE MCP server tools found.");
    QTest::mouseClick(topDialog()->findChild<QToolButton*>("registeredToolsClose"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
}

class Ui_PlaygroundDialogsMemory : public PlaygroundDialogsFixture {
protected:
    static mcp_core::EpisodicMemoryEntry episode(int turn, const QString& summary,
                                                 std::vector<mcp_core::ChatMessage> messages) {
        return mcp_core::EpisodicMemoryEntry(QStringLiteral("mem_%1").arg(turn), turn,
                                             static_cast<int>(messages.size()), mcp_core::DateTime::now(),
                                             std::move(messages), summary);
    }
    static mcp_core::ChatMessage message(mcp_core::ChatRole role, const QString& content,
                                         std::optional<QString> tool = std::nullopt) {
        return mcp_core::ChatMessage(QStringLiteral("m"), content, role, mcp_core::DateTime::now(),
                                     tool ? mcp_core::MessageType::toolCall : mcp_core::MessageType::text, tool);
    }
};

TEST_F(Ui_PlaygroundDialogsMemory, TokensAreAQuarterOfTheLengthHalvesAwayFromZero) {
    const std::vector<std::pair<int, int>> cases = {{10, 3}, {9, 2}, {6, 2}, {2, 1}, {1, 0}, {0, 0}};
    for (const auto& [chars, tokens] : cases)
        EXPECT_EQ(MemoryArchiveDialog::tokensOf(QString(chars, QLatin1Char('x'))), tokens) << chars;
}

TEST_F(Ui_PlaygroundDialogsMemory, SearchFindsToolNamesInRawMessagesAndClearCanBeUndone) {
    auto& c = controller();
    c.episodicMemoryStore().append(
        episode(1, "Talked about the weather",
                {message(mcp_core::ChatRole::user, "0123456789"),
                 message(mcp_core::ChatRole::assistant, "checking", QString("geo_lookup"))}));
    c.episodicMemoryStore().append(episode(4, "Planned a trip", {message(mcp_core::ChatRole::user, "123456789")}));
    QWidget& w = window(QSize(900, 700));
    MemoryArchiveDialog::show(&w, c);
    auto* search = shown<QLineEdit>("memorySearch");
    ASSERT_NE(search, nullptr);
    auto* dialog = topDialog();
    EXPECT_EQ(dialog->findChild<QLabel*>("memoryArchiveCount")->text(),
              "2 compressed episode(s) • ~7 tokens preserved"); // 3 + 2 + 2
    auto cards = [&] {
        int n = 0;
        for (auto* f : dialog->findChildren<QFrame*>())
            if (f->objectName().startsWith("episodeCard")) ++n;
        return n;
    };
    search->setText("GEO_LOOKUP");
    EXPECT_EQ(cards(), 1) << "the tool name stands only in a raw message";
    search->setText("nowhere");
    EXPECT_EQ(dialog->findChild<QLabel*>("memoryEmptyText")->text(), "No archived memories match \"nowhere\".");
    EXPECT_TRUE(dialog->findChild<QPushButton*>("clearMemoryButton")->isVisibleTo(dialog));
    search->setText("   ");
    EXPECT_EQ(cards(), 2) << "blanks list everything";

    // The copy text of an episode.
    EXPECT_EQ(MemoryArchiveDialog::copyText(c.memoryArchive()[0]), "[USER]: 0123456789\n\n[ASSISTANT]: checking");
    test_support::Screenshot::save(&w, "two_episodes", QSize(900, 700));

    const auto before = c.memoryArchive();
    QTest::mouseClick(dialog->findChild<QPushButton*>("clearMemoryButton"), Qt::LeftButton);
    EXPECT_TRUE(c.memoryArchive().empty()) << "cleared at once";
    EXPECT_FALSE(dialog->findChild<QPushButton*>("clearMemoryButton")->isVisibleTo(dialog));
    auto& bar = norbrel::SnackBar::of(&w);
    ASSERT_EQ(bar.currentActionLabel(), "Undo");
    bar.triggerAction();
    EXPECT_EQ(c.memoryArchive(), before);
    EXPECT_EQ(cards(), 2) << "the dialog follows the controller";
}

TEST_F(Ui_PlaygroundDialogsMemory, UndoAfterTheAssistantPageIsGoneDoesNothing) {
    auto& c = controller();
    c.episodicMemoryStore().append(episode(1, "Talked about the weather", {message(mcp_core::ChatRole::user, "hi")}));
    QWidget& w = window(QSize(900, 700));
    MemoryArchiveDialog::show(&w, c);
    auto* clear = shown<QPushButton>("clearMemoryButton");
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    QTest::mouseClick(topDialog()->findChild<QToolButton*>("memoryArchiveClose"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    // Home: the page and its controller go, the window and its snack stay for their 8 s.
    _controller.reset();
    auto& bar = norbrel::SnackBar::of(&w);
    ASSERT_EQ(bar.currentActionLabel(), "Undo");
    bar.triggerAction(); // the sanitizer build reports a use of the freed controller here
    QCoreApplication::processEvents();
}

class Ui_PlaygroundDialogsEval : public PlaygroundDialogsFixture {
protected:
    void answer(const std::string& text, int delayMs = 0) {
        auto r = openai::completionResponse({text});
        r.delayMs = delayMs;
        fake.enqueue(std::move(r));
    }
    EvalBenchmarkDialog* open(QSize size = QSize(900, 760)) {
        QWidget& w = window(size);
        EvalBenchmarkDialog::show(&w, controller());
        return shown<EvalBenchmarkDialog>("evalBenchmark");
    }
    static QString label(QWidget* dialog, const char* name) { return dialog->findChild<QLabel*>(name)->text(); }
};

TEST_F(Ui_PlaygroundDialogsEval, TwoOfThreeIsOrangeAndProgressNamesTheTaskDone) {
    answer("56088");
    answer("{\"status\":\"ok\",\"code\":200}"); // other spacing: fails
    answer("MCP_AGENT_PASS");
    EvalBenchmarkDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(label(dialog, "evalTasksHeading"), "Evaluation Tasks (3)");
    EXPECT_EQ(label(dialog, "evalTarget"), "Target: bench-model (openaiCompatible)");
    EXPECT_EQ(dialog->findChild<QFrame*>("evalReportCard"), nullptr);
    QStringList progress;
    auto& eval = controller().evalController();
    eval.addListener([&] {
        if (eval.isRunning() && eval.currentTaskName()) progress << label(dialog, "evalProgressText");
    });
    QTest::mouseClick(dialog->findChild<QPushButton*>("evalRun"), Qt::LeftButton);
    EXPECT_FALSE(dialog->findChild<QPushButton*>("evalRun")->isEnabled());
    EXPECT_EQ(dialog->findChild<QPushButton*>("evalRun")->text(), "Evaluating Benchmark...");
    EXPECT_FALSE(dialog->findChild<QPushButton*>("evalAddTask")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return eval.lastReport().has_value() && !eval.isRunning(); }, 60000));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress[0], "Evaluating: Reasoning: Precise Calculation (33%)");
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QFrame*>("evalReportCard") != nullptr; }));
    EXPECT_EQ(label(dialog, "evalPassRateValue"), "66.7%");
    EXPECT_EQ(label(dialog, "evalPassedValue"), "2 / 3");
    EXPECT_EQ(dialog->findChild<QFrame*>("evalReportCard")->property("tint").toString(),
              QColor(0xEF, 0x6C, 0x00).name())
        << "orange below 0.8";
    const auto& results = eval.lastReport()->results;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[1].isSuccess()) << "the JSON with other spacing fails";
    EXPECT_TRUE(dialog->findChild<QPushButton*>("evalRun")->isEnabled());
    test_support::Screenshot::save(dialog->window(), "two_of_three", QSize(900, 760));
}

TEST_F(Ui_PlaygroundDialogsEval, ABenchmarkRunNeverStallsTheWindow) {
    for (int run = 0; run < 2; ++run) {
        answer("56088");
        answer("{\"status\":\"ok\",\"code\":200}");
        answer("MCP_AGENT_PASS");
    }
    EvalBenchmarkDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    auto& eval = controller().evalController();
    QTest::mouseClick(dialog->findChild<QPushButton*>("evalRun"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return fake.requestCount() == 3 && !eval.isRunning(); }, 60000));
    // The second run, once the process's network stack is warm.
    test_support::UiStallMeter meter;
    meter.start();
    QTest::mouseClick(dialog->findChild<QPushButton*>("evalRun"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return fake.requestCount() == 6 && !eval.isRunning(); }, 60000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
}

TEST_F(Ui_PlaygroundDialogsEval, StopAfterTheFirstTaskSendsNoThirdRequest) {
    answer("56088");
    answer("{\"status\": \"ok\", \"code\": 200}", 5000); // still on its way when Stop is pressed
    answer("MCP_AGENT_PASS");
    EvalBenchmarkDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    auto& eval = controller().evalController();
    auto* stop = dialog->findChild<QPushButton*>("evalStop");
    EXPECT_FALSE(stop->isVisibleTo(dialog)) << "Stop shows only while a run goes on";
    QTest::mouseClick(dialog->findChild<QPushButton*>("evalRun"), Qt::LeftButton);
    ASSERT_TRUE(stop->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->findChild<QToolButton*>("evalTaskDelete")->isEnabled()) << "no delete during a run";
    ASSERT_TRUE(waitUntil([&] { return eval.progress() > 0.3 && fake.requestCount() == 2; }, 60000));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !eval.isRunning(); }, 4000)) << "the request in flight was aborted";
    test_support::spinFor(200);
    EXPECT_EQ(fake.requestCount(), 2) << "no third request reaches the model";
    ASSERT_TRUE(eval.lastReport());
    EXPECT_TRUE(eval.lastReport()->stopped);
    EXPECT_EQ(eval.lastReport()->results.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLabel*>("evalStoppedMark") != nullptr; }));
    EXPECT_EQ(label(dialog, "evalStoppedMark"), "stopped");
    EXPECT_EQ(norbrel::SnackBar::of(dialog).currentText(), "") << "a stopped run is no failure";
}

TEST_F(Ui_PlaygroundDialogsEval, AddTaskNeedsNameAndPromptAndKeepsTextAcrossCancel) {
    EvalBenchmarkDialog* dialog = open(QSize(500, 760));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("evalAddTask"), Qt::LeftButton);
    auto* name = shown<QLineEdit>("evalTaskName");
    ASSERT_NE(name, nullptr);
    name->setText("Greeting");
    QTest::mouseClick(topDialog()->findChild<QPushButton*>("evalTaskAdd"), Qt::LeftButton);
    EXPECT_NE(topDialog()->findChild<QLineEdit*>("evalTaskName"), nullptr) << "no prompt: the dialog stays";
    QTest::mouseClick(topDialog()->findChild<QPushButton*>("evalTaskCancel"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog()->findChild<QLineEdit*>("evalTaskName") == nullptr; }));
    QTest::mouseClick(dialog->findChild<QPushButton*>("evalAddTask"), Qt::LeftButton);
    name = shown<QLineEdit>("evalTaskName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Greeting") << "a cancelled add keeps its text";
    topDialog()->findChild<QPlainTextEdit*>("evalTaskPrompt")->setPlainText("Say hi");
    QTest::mouseClick(topDialog()->findChild<QPushButton*>("evalTaskAdd"), Qt::LeftButton);
    auto& eval = controller().evalController();
    ASSERT_TRUE(waitUntil([&] { return eval.tasks().size() == 4u; }));
    EXPECT_TRUE(eval.tasks().back().id().startsWith("task-"));
    EXPECT_FALSE(eval.tasks().back().expectedOutput().has_value());
    EXPECT_EQ(label(dialog, "evalTasksHeading"), "Evaluation Tasks (4)");
}

TEST(Ui_PlaygroundDialogsTexts, EveryNewKeyHasBothColumns) {
    const QStringList keys = {"stepLabel",
                              "addStepAfter",
                              "removeThisStep",
                              "deleteStepN",
                              "continueStepHint",
                              "stopAfterToolCallOn",
                              "stopAfterToolCallOnDetail",
                              "stopAfterToolCallOff",
                              "stopAfterToolCallOffDetail",
                              "toolsCount",
                              "toolsForStep",
                              "allSelected",
                              "selectAll",
                              "selectNone",
                              "selectGroupAll",
                              "apply",
                              "noToolsFound",
                              "registeredTools",
                              "inbuiltTools",
                              "serverTools",
                              "noInbuiltTools",
                              "noServerTools",
                              "noDescriptionProvided",
                              "episodicMemoryArchive",
                              "memoryEpisodesPreserved",
                              "memoryEpisodesShort",
                              "memorySearchHint",
                              "memoryNoMatch",
                              "memoryEmpty",
                              "memoryEmptyDetail",
                              "memoryToolActive",
                              "clearMemory",
                              "memoryCleared",
                              "undo",
                              "memoryPreserved",
                              "turnRawMessages",
                              "copyTurnContent",
                              "turnContentCopied",
                              "evalTitle",
                              "evalTarget",
                              "evalPassRate",
                              "evalPassedTotal",
                              "evalTotalTokens",
                              "evalAvgLatency",
                              "evalProgress",
                              "evalRunningStatus",
                              "evalTasksCount",
                              "addTask",
                              "deleteTask",
                              "runBenchmark",
                              "evaluatingBenchmark",
                              "stop",
                              "evalStopped",
                              "addEvalTask",
                              "evalTaskName",
                              "evalPromptInstruction",
                              "evalExpectedSubstrings"};
    const mcp_ui_core::McpPlaygroundLocalizations en("en"), de("de");
    const QStringList german = mcp_ui_core::McpPlaygroundLocalizations::keys("de");
    for (const auto& key : keys) {
        EXPECT_TRUE(german.contains(key)) << key.toStdString();
        EXPECT_NE(en.get(key), key) << key.toStdString();
        EXPECT_NE(de.get(key), en.get(key)) << key.toStdString() << " reads the same in German";
    }
    EXPECT_EQ(en.get("continueStepHint"), "Continue...  use ${tool_result} to inject prior step output");
}

} // namespace
