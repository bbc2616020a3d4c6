// An agent's prompts in the built program, by keyboard, with the model on a
// scripted provider: the prompt wizard writes the system prompt, which a save
// stores; the prompt test shows an HTML answer whose chip hands a loopback
// address to the browser (a recording xdg-open on PATH), which serves it.
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_wide_services.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

test_support::FakeResponse answer(const std::string& text) {
    test_support::openai::Reply reply;
    reply.content = text;
    return test_support::openai::completionResponse(reply);
}

// The prompt test's conversation streams its turn.
test_support::FakeResponse streamed(const std::string& text) {
    test_support::openai::Reply reply;
    reply.content = text;
    return test_support::openai::streamResponse(test_support::openai::streamChunks(reply, 8),
                                                test_support::Chunking::perEvent());
}

TEST(Ui_PromptsDesktop, TheWizardWritesTheSystemPromptAndTheTestOpensHtmlInTheBrowser) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    test_support::FakeLlmProvider provider;
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = provider.url("/v1"),
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }
    // A browser that only notes what it was asked to open.
    QTemporaryDir bin;
    const QString opened = bin.filePath(QStringLiteral("opened.txt"));
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    flow.environment().insert(QStringLiteral("PATH"),
                              bin.path() + QLatin1Char(':') + flow.environment().value(QStringLiteral("PATH")));

    ASSERT_TRUE(flow.start());
    const QString window = flow.waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    // A new home offers to write the tool hints first: later.
    ASSERT_TRUE(logs("[UI] Dialog shown: generateToolHints"));
    ASSERT_TRUE(flow.focusOn("laterButton")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: generateToolHints"));
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn("emptyBrowse")) << flow.focused().toStdString();
    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Berichte");

    // 1. Prompts, then "KI-Assistent": Generate, Apply.
    flow.keys({"alt+2"});
    ASSERT_TRUE(flow.focusOn("systemPromptWizardChip")) << flow.focused().toStdString();
    // The program asks the model for more than the wizard's text (the tool
    // hints it builds in the background): the answer is kept for the wizard.
    provider.enqueueFor(test_support::FakeLlmProvider::bodyContains("You generate high-quality prompts"),
                        answer("\"Du fasst Berichte knapp zusammen.\""));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: promptWizardDialog"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "wizardTopic"; })) << flow.focused().toStdString();
    flow.type("Berichte");
    flow.keys({"Return"});
    ASSERT_TRUE(flow.waitUntil([&] {
        for (const auto& r : provider.requests())
            if (r.body.contains("You generate high-quality prompts")) return true;
        return false;
    }));
    ASSERT_TRUE(flow.focusOn("wizardApply")) << flow.focused().toStdString();
    flow.shot("wizard");
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: promptWizardDialog"));
    // The Toolbox's tools have no hints in a new home: the warning comes once.
    ASSERT_TRUE(logs("[UI] Dialog shown: missingToolHints"));
    flow.shot("hints");
    ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.focused().toStdString();

    // 2. "Testen" with an HTML answer; its chip opens a 127.0.0.1 address that
    // serves the answer.
    ASSERT_TRUE(flow.focusOn("promptField")) << flow.focused().toStdString();
    flow.type("Zeig eine Tabelle");
    // The conversation first lets the model pick the tools, then streams the turn.
    const QByteArray picker = "You are an expert AI tool selector.";
    provider.enqueueFor(test_support::FakeLlmProvider::bodyContains(picker), answer("[\"calculate\"]"));
    const auto streamedChat = test_support::FakeLlmProvider::streaming();
    provider.enqueueFor(
        [streamedChat, picker](const test_support::RecordedRequest& r) {
            return streamedChat(r) && r.body.contains("Zeig eine Tabelle") && !r.body.contains(picker);
        },
        streamed("```html\n<table><tr><td>Umsatz</td><td>42</td></tr></table>\n```"));
    ASSERT_TRUE(flow.focusOn("promptTestButton")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: promptTestDialog"));
    ASSERT_TRUE(logs("[PromptTest] Running prompt steps..."));
    ASSERT_TRUE(logs("[PromptTest] Prompt sequence completed successfully."));
    EXPECT_EQ(flow.countInLog("Error or timeout during LLM tool selection"), 0) << "the pick was answered";
    ASSERT_TRUE(flow.focusOn("htmlChip")) << flow.focused().toStdString();
    flow.shot("role_tiles");
    flow.keys({"space"});
    ASSERT_TRUE(flow.waitUntil([&] { return QFile::exists(opened); }));
    QFile file(opened);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QUrl url(QString::fromUtf8(file.readAll()).trimmed());
    EXPECT_EQ(url.scheme(), QStringLiteral("http"));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(url.path().startsWith(QStringLiteral("/test_preview_"))) << url.toString().toStdString();
    // The program serves the page while it runs.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("30"), url.toString()});
    ASSERT_TRUE(curl.waitForFinished(DesktopFlow::kWaitMs));
    EXPECT_TRUE(curl.readAllStandardOutput().contains("<td>Umsatz</td><td>42</td>"));
    ASSERT_TRUE(flow.focusOn("testClose")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: promptTestDialog"));

    // The applied system prompt is stored with the agent.
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    EXPECT_EQ(flow.stop(), 0);
    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(tasks.front().agents().size(), 1u);
    EXPECT_TRUE(tasks.front().agents().front().systemPrompt().value_or(QString()).startsWith(
        QStringLiteral("Du fasst Berichte knapp zusammen.")))
        << tasks.front().agents().front().systemPrompt().value_or(QString()).toStdString();
    test_support::resetProcessWideServices();
}

} // namespace
