// The visual builder's form of the run's bundle: the run's messages and its
// final answer, the logs without agent headings, "output.html" from the
// final answer, the ZIP as the only attachment, every name inside the folder.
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

using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using norbrel_api::WorkflowTask;
using test_support::await;

// Fixed local time for messages and the clock; its digits reappear in expected names as
// 20250131_080500, so changing it breaks those strings.
mcp_core::DateTime at() { return *mcp_core::DateTime::fromFields(2025, 1, 31, 8, 5, 0); }

// The static counter gives each message a distinct id and keeps running across tests in the same
// process, so no test should rely on a particular id.
ChatMessage message(ChatRole role, const QString& content) {
    static int n = 0;
    return ChatMessage(QString::number(++n), content, role, at());
}

// The text content stays empty because the payload travels in the tool result. The "tool" prefix
// keeps these ids apart from the plain numbers handed out by message(), whose counter is separate.
ChatMessage toolMessage(std::vector<MCPContent> items, const QString& tool = QStringLiteral("make_chart")) {
    static int n = 0;
    return ChatMessage(QStringLiteral("tool%1").arg(++n), QString(), ChatRole::tool, at(),
                       norbrel_api::MessageType::text, std::nullopt, MCPToolResult(std::move(items)), std::nullopt,
                       tool);
}

QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// The download folder sits two levels down: it goes into the download notification, which goes
// into the task notification, which goes into the workflow options.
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

class Ui_VisualBuilderBundle : public ::testing::Test {
protected:
    // Installs the manual clock process-wide before any bundle is built, since the folder and ZIP
    // names carry the current time.
    void SetUp() override {
        clock = std::make_shared<mcp_core::ManualClock>(at());
        mcp_core::Clock::setInstance(clock);
    }
    QString base() const { return home.file(QStringLiteral("out")); }
    // Expected run folder for the default task name: "Daily Report" becomes daily_report, followed
    // by the clock's date and time.
    QString folder() const { return base() + "/daily_report_20250131_080500"; }

    test_support::TempHome home;
    std::shared_ptr<mcp_core::ManualClock> clock;
};

TEST_F(Ui_VisualBuilderBundle, HtmlFilesComeFromTheFinalAnswer) {
    struct Case {
        const char* what;
        QString answer;
        QStringList html;
    };
    // A single document gets the bare name, while two are numbered from 1. The order matters: the
    // last case's file is read back after the loop.
    const std::vector<Case> cases{
        {"one document", "Here: <html><body>a</body></html> done", {"output.html"}},
        {"two documents", "<html>a</html> and <!DOCTYPE html><html>b</html>", {"output_1.html", "output_2.html"}},
        {"plain text", "no markup here", {}},
        {"a paragraph tag: the whole answer", "  Intro <p>text</p>  ", {"output.html"}},
    };
    for (const auto& c : cases) {
        // The clock stands still, so every case writes to the same run folder; without this, files
        // from one case would still be there for the next.
        QDir(base()).removeRecursively();
        const auto bundle = await(norbrel::_buildBuilderOutputBundle(
            {message(ChatRole::user, "go"), message(ChatRole::assistant, c.answer)}, c.answer, taskIn(base()), true));
        QStringList html;
        for (const QString& n : namesOf(bundle))
            if (n.endsWith(".html")) html << n;
        EXPECT_EQ(html, c.html) << c.what;
        // value(0) yields an empty string for an empty list, so a bundle without attachments fails
        // the comparison instead of reading out of range.
        EXPECT_EQ(namesOf(bundle).value(0), "output_log.md") << c.what;
    }
    // Left over from the paragraph case. The text around the tag is kept and only the outer spaces
    // are trimmed.
    QFile whole(folder() + "/output.html");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), "Intro <p>text</p>");
}

TEST_F(Ui_VisualBuilderBundle, LogsHaveNoAgentHeadings) {
    // Covers what the log filters: " first " is trimmed, while the system message and the blank
    // assistant message leave no section at all.
    const std::vector<ChatMessage> messages{message(ChatRole::user, " first "), message(ChatRole::assistant, "one"),
                                            message(ChatRole::system, "hidden"), message(ChatRole::user, "second"),
                                            message(ChatRole::assistant, "  ")};
    const WorkflowTask t = taskIn(base());
    EXPECT_EQ(norbrel::_buildBuilderOutputLog(messages, t).toStdString(),
              "# Output Log: Daily Report\n\n### User\nfirst\n\n### Assistant\none\n\n### User\nsecond\n\n");
    // The false argument is what produces the failure status in the expected text.
    const QString exec = norbrel::_buildBuilderExecutionLog(messages, t, false);
    EXPECT_TRUE(exec.contains("- **Status:** failure\n\n## Conversation\n\n### User\nfirst\n"));
    EXPECT_FALSE(exec.contains("Agent:"));
}

TEST_F(Ui_VisualBuilderBundle, TheZipIsTheOnlyAttachmentAndNamesStayInside) {
    // A tool can return a file as JSON with a base64 body. From out/daily_report_20250131_080500,
    // the two parent steps in this name would lead to .bashrc directly in the temporary home,
    // which is the path checked at the end.
    const QString file =
        QStringLiteral(R"({"fileName":"../../.bashrc","mimeType":"text/plain","encoding":"base64","content":"%1"})")
            .arg(b64("export X=1\n"));
    const auto bundle = await(norbrel::_buildBuilderOutputBundle(
        {message(ChatRole::user, "go"), toolMessage({MCPContent::textBlock(file)}),
         message(ChatRole::assistant, "done")},
        QStringLiteral("done"), taskIn(base(), QStringLiteral("Daily Report"), true), false));
    // Must be an ASSERT, because the next lines index the first attachment.
    ASSERT_EQ(bundle.attachments.size(), 1u);
    EXPECT_EQ(bundle.attachments[0].mimeType, "application/zip");
    EXPECT_TRUE(bundle.attachments[0].fileName.startsWith("task_output_20250131_080500"));
    // Canonical paths resolve parent steps and symbolic links before the prefix is compared. A
    // path that does not exist resolves to an empty string, so it fails here too once the run
    // folder exists.
    for (const QString& path : bundle.savedPaths)
        EXPECT_TRUE(QFileInfo(path).canonicalFilePath().startsWith(QFileInfo(folder()).canonicalFilePath()))
            << path.toStdString();
    EXPECT_FALSE(QFile::exists(home.file(".bashrc")));
    EXPECT_EQ(bundle.savedPaths.size(), 3u) << bundle.savedPaths.join(", ").toStdString(); // log, tool file, zip
}

} // namespace
