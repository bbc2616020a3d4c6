// The built program on a real X server, as a user starts it: its window, its
// heartbeat, its size across a restart, one copy per session, its desktop
// file; and the user's first hour, driven by the keyboard alone, from the
// first start to a second run of an edited example task and a restart.
#include "mcp_core/utils/paths.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/keyring_session.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

using test_support::DesktopFlow;

class Ui_Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
        // The keyring outlives a test's home: each start here is a first start.
        const auto keyring = norbrel::SecureStorage::forBusAddress(test_support::KeyringSession::busAddress());
        for (const QString& key : test_support::await(keyring->readAll()).keys())
            test_support::await(keyring->remove(key));
    }

    QJsonObject preferences() const {
        QFile f(QDir(mcp_core::paths::applicationSupportDir()).filePath("preferences.json"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    // Stops the program; its exit code, with its log when it is not 0.
    int stop() {
        const int code = flow->stop();
        if (code != 0) ADD_FAILURE() << "exit code " << code << ", its log:\n" << flow->log().toStdString();
        return code;
    }

    // A step the program confirms in its log; the log so far when it does not.
    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow->log().right(6000).toStdString();
    }

    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_Desktop, TheProgramShowsItsWindowKeepsItsSizeAndRunsOnce) {
    ASSERT_TRUE(flow->start());
    const QString id = flow->waitForWindow();
    ASSERT_FALSE(id.isEmpty()) << "no window named Norbrel AI";
    ASSERT_TRUE(logs("GitHub MCP library loaded"));
    EXPECT_TRUE(preferences().contains("app_is_foreground")) << "heartbeat written";
    EXPECT_FALSE(flow->shot("start_page").isEmpty());

    // A second start raises the first and ends.
    QProcess second;
    second.setProcessEnvironment(flow->environment());
    second.start(QStringLiteral(NORBREL_APP_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(DesktopFlow::kWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(flow->isRunning());

    flow->tool("xdotool", {"windowsize", "--sync", id, "900", "600"});
    EXPECT_EQ(flow->windowSize(id), QSize(900, 600));
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(preferences().contains("app_is_foreground")) << "removed on the way out";

    ASSERT_TRUE(flow->start());
    const QString againId = flow->waitForWindow();
    ASSERT_FALSE(againId.isEmpty());
    EXPECT_EQ(flow->windowSize(againId), QSize(900, 600)) << "the size of the last run";
    EXPECT_EQ(stop(), 0);
}

// Every file under `root` that holds `secret` as it is, in base64 or in hex.
QStringList filesHolding(const QString& root, const QByteArray& secret) {
    const QList<QByteArray> forms = {secret, secret.toBase64(), secret.toBase64(QByteArray::OmitTrailingEquals),
                                     secret.toHex(), secret.toHex().toUpper()};
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        for (const QByteArray& form : forms)
            if (bytes.contains(form)) {
                found << path + " (" + QString::fromLatin1(form.left(12)) + "…)";
                break;
            }
    }
    return found;
}

TEST_F(Ui_Desktop, TheFirstHourByKeyboardFromFirstStartToASecondRunAndARestart) {
    const QByteArray key = "sk-test-CANARY-7731";
    test_support::FakeLlmProvider provider;
    const auto answer = [](const std::string& text) {
        test_support::openai::Reply r;
        r.content = text;
        r.usage = test_support::openai::Usage{12, 7, 19};
        return test_support::openai::streamResponse(test_support::openai::streamChunks(r));
    };
    // A run asks the model more than once (the tool preselection first).
    provider.enqueueRepeated(answer("Sonnig, 21 Grad."), 4);

    // First start, fresh home: the notice that a model is needed; Enter is its OK.
    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: configurationRequired"));
    flow->shot("first_start_notice");
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: configurationRequired"));
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen"));
    flow->shot("first_step_page");

    // The consent on, then the LLM step's button opens its dialog.
    ASSERT_TRUE(flow->focusOn("consentSwitch")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->waitUntil([&] { return preferences().value("app_pref_ai_data_sharing_consent").toBool(); }));
    flow->shot("consent_on");
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: llmSettingsDialog"));
    // OpenAI-compatible is the provider offered first; model, key, base URL; Enter saves.
    ASSERT_TRUE(flow->focusOn("modelField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type("qwen2.5");
    ASSERT_TRUE(flow->focusOn("apiKeyField")) << flow->focused().toStdString();
    flow->type(QString::fromLatin1(key));
    ASSERT_TRUE(flow->focusOn("baseUrlField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(provider.url("/v1"));
    flow->shot("llm_settings_filled");
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));
    flow->shot("llm_saved");

    // Workflows: the page's menu button leads into the rail, Tab to the entry, Enter picks it.
    ASSERT_TRUE(flow->openWorkflows()) << flow->log().right(4000).toStdString();
    flow->shot("workflows_empty");

    // Browse Examples, the first card, the editor, saved.
    ASSERT_TRUE(flow->focusOn("emptyBrowse")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: examplePicker"));
    ASSERT_TRUE(flow->focusOn("exampleCard")) << flow->focused().toStdString();
    flow->shot("example_picker");
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    // The example's Toolbox tools have no hints in a new home: the editor warns
    // once, whichever of its sections is open.
    ASSERT_TRUE(logs("[UI] Dialog shown: missingToolHints"));
    flow->shot("example_in_editor");
    ASSERT_TRUE(flow->dismissMissingHintsWarning()) << flow->focused().toStdString();
    flow->keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    flow->shot("example_saved");

    // Execute now: the answer, the final line once, an output file on disk.
    ASSERT_TRUE(flow->focusOn("taskTable")) << flow->focused().toStdString();
    flow->keys({"ctrl+r"});
    ASSERT_TRUE(logs("[UI] Dialog shown: ExecutionFlowDialog"));
    ASSERT_TRUE(logs("[ExecDialog] success: Ausführung abgeschlossen."));
    flow->shot("first_run_done");
    const QByteArray log = flow->log();
    EXPECT_TRUE(log.contains("Sonnig, 21 Grad.")) << "the provider's answer is shown";
    EXPECT_EQ(log.count("[ExecDialog] success: Ausführung abgeschlossen."), 1);
    QStringList files;
    // The program speaks German on a first start.
    for (auto m = QRegularExpression(QStringLiteral(R"(\[ExecDialog\] success: )") +
                                     QRegularExpression::escape(norbrel::LDe().runSaved()) + QStringLiteral(R"((\S+))"))
                      .globalMatch(QString::fromUtf8(log));
         m.hasNext();)
        files << m.next().captured(1);
    ASSERT_FALSE(files.isEmpty()) << "no output file named in the log";
    for (const QString& file : files) EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: ExecutionFlowDialog"));

    // The details show the run; Esc closes them.
    ASSERT_TRUE(flow->focusOn("taskTable")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: workflowDetailDialog"));
    flow->shot("details_after_first_run");
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: workflowDetailDialog"));

    // Edit the prompt (the row's first button), save, run again.
    ASSERT_TRUE(flow->focusOn("taskTable")) << flow->focused().toStdString();
    flow->keys({"Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen", 2));
    // The editor opens on the agent's tools; its prompts are the second section.
    // A new opening of the editor warns once more about the tools without hints.
    ASSERT_TRUE(flow->dismissMissingHintsWarning()) << flow->focused().toStdString();
    flow->keys({"alt+2"});
    ASSERT_TRUE(flow->focusOn("promptField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type("Nur ein Wort zum Wetter.");
    flow->shot("prompt_edited");
    flow->keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 3));
    provider.enqueueRepeated(answer("Sonnig."), 4);
    ASSERT_TRUE(flow->focusOn("taskTable")) << flow->focused().toStdString();
    flow->keys({"ctrl+r"});
    ASSERT_TRUE(logs("[ExecDialog] success: Ausführung abgeschlossen.", 2));
    flow->shot("second_run_done");
    ASSERT_GE(provider.requestCount(), 2);
    EXPECT_TRUE(provider.lastBody().contains("Nur ein Wort zum Wetter.")) << "the edited prompt was sent";
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: ExecutionFlowDialog", 2));

    // Quit and start again: the model is still configured (no notice), the list is there.
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(flow->log().contains(key)) << "the key in the program's log";
    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    // A model configured, the home opens on the Assistant page.
    ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    // Still without tool hints, the start offers to write them first: later.
    ASSERT_TRUE(flow->answerHintOfferLater()) << flow->focused().toStdString();
    // The page's own account comes after its first drawing (the window shows
    // the start-up screen until then), and the closed offer is drawn away a
    // moment after it logs its close; the picture waits for both.
    ASSERT_TRUE(logs("[Playground] View: "));
    flow->waitUntil([] { return false; }, 500);
    flow->shot("assistant_after_restart");
    ASSERT_TRUE(flow->openWorkflows()) << flow->log().right(4000).toStdString();
    flow->shot("after_restart");
    EXPECT_FALSE(flow->log().contains("configurationRequired"));
    EXPECT_EQ(stop(), 0);

    // What was stored: the task with its two runs and the configured model.
    {
        const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks.front().execution().runCount(), 2);
        EXPECT_EQ(tasks.front().execution().history().size(), 2u);
        ASSERT_FALSE(tasks.front().agents().empty());
        EXPECT_EQ(tasks.front().agents().front().prompt(), "Nur ein Wort zum Wetter.");
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.load());
        EXPECT_TRUE(llm.isConfigured());
        EXPECT_EQ(llm.model(), "qwen2.5");
        test_support::resetProcessWideServices();
    }

    // The key is nowhere under the home: not in the database, its log, the
    // preferences, the output files or any log, in clear, base64 or hex.
    EXPECT_EQ(filesHolding(flow->home().path(), key), QStringList());
}

TEST_F(Ui_Desktop, ARunWhoseProviderAnswers500SaysSoOnceInGermanAndEndsFailed) {
    test_support::FakeLlmProvider provider;
    // Every request of the run (the tool preselection first) fails.
    provider.enqueueRepeated(test_support::openai::errorResponse(500, "upstream exploded", "server_error"), 8);

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: configurationRequired"));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen"));
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: llmSettingsDialog"));
    ASSERT_TRUE(flow->focusOn("modelField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type("qwen2.5");
    ASSERT_TRUE(flow->focusOn("apiKeyField")) << flow->focused().toStdString();
    flow->type("sk-test-key");
    ASSERT_TRUE(flow->focusOn("baseUrlField")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(provider.url("/v1"));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));
    ASSERT_TRUE(flow->openWorkflows()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(flow->focusOn("emptyBrowse")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: examplePicker"));
    ASSERT_TRUE(flow->focusOn("exampleCard")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(logs("[UI] Dialog shown: missingToolHints"));
    ASSERT_TRUE(flow->dismissMissingHintsWarning()) << flow->focused().toStdString();
    flow->keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));

    ASSERT_TRUE(flow->focusOn("taskTable")) << flow->focused().toStdString();
    flow->keys({"ctrl+r"});
    ASSERT_TRUE(logs("[UI] Dialog shown: ExecutionFlowDialog"));
    ASSERT_TRUE(logs("[ExecDialog] error: Ausführung fehlgeschlagen."));
    flow->shot("failed_run_de");
    const QString log = QString::fromUtf8(flow->log());
    const QString prefix = QStringLiteral("[ExecDialog] error: KI-Fehler: ");
    const qsizetype at = log.indexOf(prefix);
    ASSERT_GE(at, 0) << log.right(6000).toStdString();
    const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    EXPECT_TRUE(
        line.contains("Der OpenAI-kompatible Anbieter lieferte keine Antwort: Der Server antwortete mit HTTP 500"))
        << line.toStdString();
    EXPECT_TRUE(line.contains("upstream exploded")) << line.toStdString();
    for (const char* twice : {"AI Error", "Http HTTP", "Exception", "KI-Fehler: KI-Fehler"})
        EXPECT_FALSE(line.contains(QLatin1String(twice))) << twice << " in " << line.toStdString();
    EXPECT_FALSE(log.contains("Ausführung abgeschlossen."));
    // Nor does the conversation's English note of the failed turn reach the run's log.
    for (const QString& shown : log.split(QLatin1Char('\n')).filter(QStringLiteral("[ExecDialog] ")))
        EXPECT_FALSE(shown.contains(QLatin1String("AI Error"))) << shown.toStdString();
    // The run's last word is the failure.
    const qsizetype last = log.lastIndexOf(QStringLiteral("[ExecDialog] "));
    EXPECT_TRUE(log.mid(last).startsWith(QStringLiteral("[ExecDialog] error: Ausführung fehlgeschlagen.")))
        << log.mid(last).toStdString();
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: ExecutionFlowDialog"));
    EXPECT_EQ(stop(), 0);
}

// The data sources page's SSH test against a port nobody listens on: the
// user is told in German, the detail under the button quotes the SSH
// library's words, and no class name or English sentence of ours is shown.
TEST_F(Ui_Desktop, AnSshTestAgainstAClosedPortSaysWhatFailedInGerman) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    ASSERT_TRUE(flow->startAtFirstRunPage());
    // The first step card opens the model's settings, the next one the data sources.
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Tab"});
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen"));
    ASSERT_TRUE(flow->focusOn("sshHost", "Tab", 200)) << flow->focused().toStdString();
    flow->type("127.0.0.1");
    ASSERT_TRUE(flow->focusOn("sshPort")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(QString::number(closedPort));
    ASSERT_TRUE(flow->focusOn("sshUsername")) << flow->focused().toStdString();
    flow->type("tester");
    ASSERT_TRUE(flow->focusOn("testSshButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("SSH test failed: "));
    ASSERT_TRUE(logs("[UI] Snack: "));
    flow->waitUntil([] { return false; }, 500);
    flow->shot("ssh_test_closed_port_de");
    const QString log = QString::fromUtf8(flow->log());
    const qsizetype at = log.indexOf(QStringLiteral("[UI] Snack: "));
    const QString snack = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    EXPECT_TRUE(snack.contains(norbrel::LDe().sshFailed())) << snack.toStdString();
    for (const char* english : {"Exception", "Could not connect", "failed"})
        EXPECT_FALSE(snack.contains(QLatin1String(english))) << english << " in " << snack.toStdString();
    EXPECT_EQ(stop(), 0);
}

// A fatal signal leaves the signal and a backtrace on stderr and in the
// application-support folder; the next start says so and where the trace is.
TEST_F(Ui_Desktop, AFatalSignalLeavesATraceThatTheNextStartReports) {
    // No core file in the test's folder: the program inherits the limit.
    rlimit before{};
    getrlimit(RLIMIT_CORE, &before);
    const rlimit none{0, before.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty()) << "no window named Norbrel AI";
    ASSERT_TRUE(logs("GitHub MCP library loaded")); // the start-up's threads at rest
    // Only a running child of our own: a pid of 0 would send the signal to
    // the whole process group, the other tests' programs among them.
    ASSERT_EQ(flow->process().state(), QProcess::Running) << flow->log().toStdString();
    const qint64 pid = flow->process().processId();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGSEGV);
    ASSERT_TRUE(flow->waitForExit());
    setrlimit(RLIMIT_CORE, &before);
    EXPECT_EQ(flow->process().exitStatus(), QProcess::CrashExit);
    const QByteArray told = flow->log();
    EXPECT_TRUE(told.contains("norbrel ended with a fatal signal: SIGSEGV (11)\nbacktrace:\n")) << told.toStdString();

    const QString folder = mcp_core::paths::applicationSupportDir();
    QFile trace(QDir(folder).filePath("crash.txt"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray kept = trace.readAll();
    EXPECT_TRUE(kept.startsWith("norbrel ended with a fatal signal: SIGSEGV (11)\nbacktrace:\n"));
    // A frame names its binary: "norbrel(+0x…)" when linked position-independent,
    // "norbrel[0x…]" at a fixed address.
    EXPECT_TRUE(QString::fromUtf8(kept).contains(QRegularExpression(QStringLiteral("/norbrel[(\\[]"))))
        << "frames of the program itself:\n"
        << kept.toStdString();
    trace.close();

    ASSERT_TRUE(flow->start());
    const QString reported = QDir(folder).filePath("last_crash.txt");
    EXPECT_TRUE(
        logs("[Crash] The last run crashed (norbrel ended with a fatal signal: SIGSEGV (11)); its trace is in " +
             reported.toUtf8()));
    EXPECT_TRUE(QFile::exists(reported));
    EXPECT_EQ(stop(), 0);
}

TEST(Ui_DesktopFile, PassesDesktopFileValidate) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) {
        GTEST_FAIL() << "desktop-file-utils missing: run scripts/deps";
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(validator, {QStringLiteral(NORBREL_SOURCE_DIR) + "/norbrel/resources/norbrel.desktop"});
    ASSERT_TRUE(p.waitForFinished(DesktopFlow::kWaitMs));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// What the loader logged (LD_DEBUG=libs) while it started the program, up to
// the program's main, with the working folder empty.
struct StartLog {
    bool reachedMain = false;
    QStringList tried;  // the files it tried to open
    QStringList loaded; // the libraries it looked for, before main
};

StartLog loaderLogOfAStart() {
    StartLog out;
    QTemporaryDir folder;
    if (!folder.isValid()) return out;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_DEBUG", "libs");
    env.insert("LD_DEBUG_OUTPUT", folder.filePath("loader"));
    env.insert("HOME", folder.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder.path());
    p.start(QStringLiteral(NORBREL_APP_BINARY), {});
    if (!p.waitForStarted(DesktopFlow::kWaitMs)) return out;
    const QRegularExpression trying(QStringLiteral("trying file=(\\S+)"));
    const QRegularExpression finding(QStringLiteral("find library=(\\S+)"));
    const auto readLog = [&] {
        out = {};
        for (const QFileInfo& log : QDir(folder.path()).entryInfoList({"loader.*"}, QDir::Files)) {
            QFile f(log.filePath());
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromLocal8Bit(f.readAll());
            const qsizetype main = text.indexOf(QStringLiteral("transferring control"));
            out.reachedMain = out.reachedMain || main >= 0;
            for (auto it = trying.globalMatch(text); it.hasNext();) out.tried << it.next().captured(1);
            const QString beforeMain = main >= 0 ? text.left(main) : text;
            for (auto it = finding.globalMatch(beforeMain); it.hasNext();) out.loaded << it.next().captured(1);
        }
        return out.reachedMain;
    };
    out.reachedMain = QTest::qWaitFor(readLog, DesktopFlow::kWaitMs);
    p.kill();
    p.waitForFinished(DesktopFlow::kWaitMs);
    return out;
}

// A library lying in the folder the program is started from is never loaded
// in place of its own: the loader tries only absolute paths.
TEST(Ui_DesktopLibraries, NoLibraryIsLookedForInTheWorkingFolder) {
    const StartLog log = loaderLogOfAStart();
    ASSERT_TRUE(log.reachedMain) << "the loader's log never reached the program's main";
    ASSERT_FALSE(log.tried.isEmpty());
    for (const QString& path : log.tried) EXPECT_TRUE(QDir::isAbsolutePath(path)) << path.toStdString();
}

// llama.cpp's libraries (and the program's own library over them) are opened
// when an on-device model is first needed, not in front of every first window.
TEST(Ui_DesktopLibraries, TheOnDeviceEngineIsNotLoadedAtStart) {
    const StartLog log = loaderLogOfAStart();
    ASSERT_TRUE(log.reachedMain) << "the loader's log never reached the program's main";
    ASSERT_TRUE(log.loaded.contains(QStringLiteral("libQt6Core.so.6"))) << log.loaded.join(' ').toStdString();
    // (libgomp stays: Qt's hashing library needs it too.)
    for (const QString& library : log.loaded)
        EXPECT_FALSE(library.contains(QStringLiteral("llama")) || library.contains(QStringLiteral("ggml")))
            << library.toStdString();
}

// The PDF, mail and SSH libraries serve tools and deliveries alone: the
// program opens them when one first runs, so none of them, nor what only
// they need, is loaded before main.
TEST(Ui_DesktopLibraries, NoPdfMailOrSshLibraryIsLoadedBeforeMain) {
    const StartLog log = loaderLogOfAStart();
    ASSERT_TRUE(log.reachedMain) << "the loader's log never reached the program's main";
    ASSERT_TRUE(log.loaded.contains(QStringLiteral("libQt6Core.so.6"))) << log.loaded.join(' ').toStdString();
    for (const QString& library : log.loaded)
        for (const char* heavy : {"libpoppler", "libhpdf", "libgmime", "libssh.so", "libgpgme", "libnss3"})
            EXPECT_FALSE(library.contains(QLatin1String(heavy)))
                << library.toStdString() << " is loaded at every start";
}

} // namespace
