// The delivery settings in the built program, by keyboard: a new task whose
// first agent uploads by SFTP to a real sshd (its "Test connection" passes)
// and whose second agent, and the task itself, send a "conditional" e-mail; Esc asks and "Keep
// editing" stays; Ctrl+S stores every value, and the task opened again and
// saved unchanged still holds them. Then one picture of each output type, in
// English and in German.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/process_wide_services.h"
#include "tests/support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using test_support::DesktopFlow;

TEST(Ui_OutputTabDesktop, AnSftpReportAndAConditionalMailAreStoredByKeyboard) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    test_support::SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    const auto focus = [&flow](const QString& name,
                               const QString& key = QStringLiteral("Tab")) -> ::testing::AssertionResult {
        if (flow.focusOn(name, key)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no focus on " << name.toStdString() << ", at " << flow.focused().toStdString();
    };

    // A model, so the first start asks for nothing, and the global SSH server.
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        auto& settings = norbrel::DataSourcesSettingsService::instance();
        test_support::await(settings.load());
        test_support::await(settings.saveSsh(sshd.host(), sshd.port(), sshd.user(), "",
                                             sshd.privateKey(test_support::SshdFixture::KeyType::ed25519)));
        test_support::resetProcessWideServices();
    }

    ASSERT_TRUE(flow.start());
    const QString window = flow.waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(focus("emptyBrowse"));

    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Report");

    // The first agent's Output: SFTP to the configured server, into the fixture's folder.
    flow.keys({"alt+7"});
    ASSERT_TRUE(focus("outputType"));
    flow.repeat("Down", 3);
    ASSERT_TRUE(focus("remotePath"));
    flow.keys({"ctrl+a"});
    flow.type(sshd.dir());
    ASSERT_TRUE(focus("testConnectionButton"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] SFTP connection test succeeded"));
    flow.shot("sftp_test_passed");

    // From the output type choice: an e-mail sent on a condition a model judges.
    const auto conditionalEmail = [&](const QString& to, const QString& subject,
                                      const QString& condition) -> ::testing::AssertionResult {
        for (const auto& [field, text] : std::vector<std::pair<QString, QString>>{{"outputType", {}},
                                                                                  {"emailTo", to},
                                                                                  {"emailSubject", subject},
                                                                                  {"emailSendCondition", {}},
                                                                                  {"conditionExpression", condition}}) {
            if (auto reached = focus(field); !reached) return reached;
            if (field == "outputType") flow.repeat("Down", 1);
            else if (field == "emailSendCondition") flow.repeat("Down", 4);
            else flow.type(text);
        }
        return ::testing::AssertionSuccess();
    };

    // A second agent sends a conditional e-mail.
    ASSERT_TRUE(focus("addAgentButton", "shift+Tab"));
    flow.keys({"space"});
    flow.keys({"alt+7"});
    ASSERT_TRUE(conditionalEmail("team@example.org", "Report ready", "output mentions an error"));
    flow.shot("conditional_email");

    // With two agents the task has a record of its own: a conditional e-mail too.
    ASSERT_TRUE(flow.focusOn("globalOutputHeader", "shift+Tab", 120)) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(conditionalEmail("lead@example.org", "Task done", "every agent succeeded"));
    flow.shot("task_conditional_email");

    // Esc asks; "Keep editing" stays.
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog shown: unsavedChangesDialog"));
    ASSERT_TRUE(focus("keepEditingButton"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: unsavedChangesDialog"));
    EXPECT_EQ(flow.countInLog("[UI] Page shown: WorkflowListScreen"), 1) << "still in the editor";

    // Ctrl+S stores the task and goes back to the list.
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "conditionExpression"; }))
        << flow.focused().toStdString();
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    flow.shot("saved");

    // Opened again and saved as it came up: what the store holds afterwards
    // is only what the reopened editor showed, so nothing may be missing.
    ASSERT_TRUE(focus("taskTable"));
    flow.keys({"Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen", 2));
    // The opened task's Toolbox tools have no hints in a new home: the editor warns once.
    ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.log().right(3000).toStdString();
    flow.keys({"alt+7"});
    ASSERT_TRUE(focus("remotePath"));
    flow.shot("reopened_sftp");
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[TaskEdit] Saving task:", 2));
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 3));
    EXPECT_EQ(flow.stop(), 0);

    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    const auto& agents = tasks.front().agents();
    ASSERT_EQ(agents.size(), 2u);
    const auto& sftp = agents[0].notification().sftpOutput();
    ASSERT_TRUE(sftp);
    EXPECT_TRUE(sftp->useConfiguredSshServer());
    EXPECT_EQ(sftp->remotePath(), sshd.dir());
    EXPECT_FALSE(agents[0].notification().email());
    const auto& own = tasks.front().notification().email();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->recipients(), QStringList({"lead@example.org"}));
    EXPECT_EQ(own->subject(), std::optional<QString>("Task done"));
    EXPECT_EQ(own->sendCondition(), "conditional");
    EXPECT_EQ(own->conditionExpression(), std::optional<QString>("every agent succeeded"));
    const auto& email = agents[1].notification().email();
    ASSERT_TRUE(email);
    EXPECT_EQ(email->recipients(), QStringList({"team@example.org"}));
    EXPECT_EQ(email->subject(), std::optional<QString>("Report ready"));
    EXPECT_EQ(email->sendCondition(), "conditional");
    EXPECT_EQ(email->conditionExpression(), std::optional<QString>("output mentions an error"));
    // As the store holds them.
    const auto rows = test_support::await(norbrel::DuckDbService::instance().query(
        "SELECT json_extract_string(data, '$.agents[0].notification.sftp_output.remote_path'), "
        "json_extract_string(data, '$.agents[1].notification.email.send_condition'), "
        "json_extract_string(data, '$.agents[1].notification.email.condition_expression'), "
        "json_extract_string(data, '$.notification.email.send_condition'), "
        "json_extract_string(data, '$.notification.email.condition_expression') FROM tasks"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toText(), sshd.dir());
    EXPECT_EQ(rows[0][1].toText(), "conditional");
    EXPECT_EQ(rows[0][2].toText(), "output mentions an error");
    EXPECT_EQ(rows[0][3].toText(), "conditional");
    EXPECT_EQ(rows[0][4].toText(), "every agent succeeded");
    test_support::resetProcessWideServices();

    // Each output type of the first agent as the user sees it, in both
    // languages; the program ends without saving.
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        app_test::saveLanguage(QString::fromLatin1(language));
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
        ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
        ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
        ASSERT_TRUE(focus("taskTable"));
        flow.keys({"Tab", "Return"});
        ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
        ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.log().right(3000).toStdString();
        flow.keys({"alt+7"});
        ASSERT_TRUE(focus("outputType"));
        // The combo box lists none, email, file, sftp; the agent shows sftp.
        for (const char* type : {"sftp", "file", "email", "none"}) {
            if (QByteArray(type) != "sftp") {
                flow.keys({"Up"});
                ASSERT_TRUE(logs(QByteArray("[TaskEdit] Output type: ") + type)) << type;
            }
            flow.shot(QStringLiteral("type_%1_%2").arg(QString::fromLatin1(type), QString::fromLatin1(language)));
        }
        // Left without saving: a stop with the changed type would wait on the question.
        flow.keys({"Escape"});
        ASSERT_TRUE(logs("[UI] Dialog shown: unsavedChangesDialog"));
        ASSERT_TRUE(focus("discardButton"));
        flow.keys({"space"});
        ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
        EXPECT_EQ(flow.stop(), 0);
    }
    test_support::resetProcessWideServices();
}

} // namespace
