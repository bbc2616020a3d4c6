// The Tools tab in the built program, by keyboard: the document server
// switched on, a folder chosen through a fake zenity, an index build with its
// progress, and the card switched off again.
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using test_support::DesktopFlow;

TEST(Ui_ToolsTabDesktop, DocumentOnAFolderFromTheDialogAndAReindexByKeyboard) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }
    // Enough documents that the build is still running when the picture is taken.
    const QString docs = flow.home().path() + QStringLiteral("/docs");
    QDir().mkpath(docs);
    for (int i = 0; i < 300; ++i) {
        QFile f(docs + QStringLiteral("/note%1.md").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int line = 0; line < 300; ++line) f.write("A line of a note about the index build.\n");
    }
    test_support::FakeZenity zenity;
    zenity.choose(docs);
    flow.environment().insert(QStringLiteral("PATH"),
                              zenity.folder() + QLatin1Char(':') + flow.environment().value(QStringLiteral("PATH")));

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    // A start with a model and no tool hints offers to write them first: later.
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn("emptyBrowse")) << flow.focused().toStdString();
    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Index flow");

    ASSERT_TRUE(flow.focusOn("switch_document", QStringLiteral("Tab"), 80)) << flow.focused().toStdString();
    flow.shot("cards_off");
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Server switched on: document"));
    // The switch reads the hints of the agent's tools; none has one in a new
    // home, so the editor warns, once.
    ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "switch_document"; })) << flow.focused().toStdString();
    ASSERT_TRUE(flow.focusOn("chooseDirectory")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Folder added: document"));
    ASSERT_TRUE(flow.focusOn("indexButton_document")) << flow.focused().toStdString();
    flow.shot("document_on_with_folder");
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Index build started: document"));
    // Once the build knows its total the bar is filled, not running to and fro.
    ASSERT_TRUE(logs("[TaskEdit] Index build counted: document"));
    flow.shot("index_progress");
    ASSERT_TRUE(logs("[TaskEdit] Index build ended: document"));

    ASSERT_TRUE(flow.focusOn("switch_document", QStringLiteral("shift+Tab"), 80)) << flow.focused().toStdString();
    const int focused = flow.countInLog("[UI] Focus: switch_document");
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Server switched off: document"));
    // The redrawn card's switch takes the focus once it is shown.
    ASSERT_TRUE(logs("[UI] Focus: switch_document", focused + 1));
    flow.shot("document_off_with_undo");
    // Ctrl+Z takes the switch-off back; the save stores the document server with its folder.
    flow.keys({"ctrl+z"});
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    EXPECT_EQ(flow.stop(), 0);
    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    const QString stored = mcp_core::json::dump(tasks.front().toJson());
    EXPECT_TRUE(stored.contains("\"document\"")) << stored.toStdString();
    EXPECT_TRUE(stored.contains(docs)) << stored.toStdString();
    test_support::resetProcessWideServices();
}

} // namespace
