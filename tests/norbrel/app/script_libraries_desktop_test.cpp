// The script libraries in the built program on a real X server, by keyboard:
// from the first start's settings page to each library's tile, its samples,
// the local shell editor with its highlighted code and a live test run, and
// the Python editor with a default tool's environment and a run in progress.
#include "tests/support/desktop_flow.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

class Ui_ScriptLibrariesDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }
    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    // Focuses the settings page's tile number `index` (the scripts card's
    // three, then the Python tools tile): each Tab onto the next tile is one
    // more focus line.
    ::testing::AssertionResult focusTile(int index) {
        if (!flow->focusOn("featureTile", "Tab", 200))
            return ::testing::AssertionFailure() << "no tile: " << flow->focused().toStdString();
        for (int tile = 0; tile < index; ++tile) {
            const int before = flow->countInLog("[UI] Focus: featureTile");
            flow->keys({"Tab"});
            if (!flow->waitUntil([&] { return flow->countInLog("[UI] Focus: featureTile") > before; }))
                return ::testing::AssertionFailure() << "tile " << tile << " not left";
        }
        return ::testing::AssertionSuccess();
    }
    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_ScriptLibrariesDesktop, EachLibraryOpensFromSettingsWithItsSamples) {
    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();

    const struct {
        int tile;
        const char* page;
        const char* added; // a log line of the samples' store, empty: no samples
    } libraries[] = {
        {0, "scriptLibraryScreen", "Added script: Top 10 Processes"},
        {1, "jsToolLibraryScreen", "[JsToolLibrary] Added tool: City Geolocation"},
        {3, "pyToolLibraryScreen", "[PyToolLibrary] Saved tool: "},
    };
    int wizardShown = 1;
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.page);
        ASSERT_TRUE(focusTile(library.tile));
        flow->keys({"Return"});
        ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + library.page));
        if (QByteArray(library.page) == "pyToolLibraryScreen") {
            // The default tools are listed once the store has loaded them.
            ASSERT_TRUE(logs("[PyToolLibrary] Loaded "));
        } else {
            ASSERT_TRUE(flow->focusOn("samplesButton", "Tab", 60)) << flow->focused().toStdString();
            const int before = flow->countInLog(library.added);
            flow->keys({"space"});
            ASSERT_TRUE(flow->waitUntil([&] { return flow->countInLog(library.added) > before; }));
        }
        flow->shot(QString::fromLatin1(library.page));
        flow->keys({"Escape"});
        ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen", ++wizardShown));
    }

    // The local shell library: a new script in the editor, highlighted, and a live test run.
    ASSERT_TRUE(focusTile(2));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: localShellToolLibraryScreen"));
    ASSERT_TRUE(flow->focusOn("createButton", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: localShellEditorDialog"));
    ASSERT_TRUE(flow->focusOn("name", "Tab", 60)) << flow->focused().toStdString();
    flow->type(QStringLiteral("hello"));
    ASSERT_TRUE(flow->focusOn("codeEditor", "Tab", 60)) << flow->focused().toStdString();
    flow->type(QStringLiteral("echo hello from the flow"));
    // The code editor keeps Tab for itself: the script is saved and opened again from its row.
    flow->keys({"ctrl+s"});
    ASSERT_TRUE(logs("[LocalShellScriptLibrary] Added: hello"));
    ASSERT_TRUE(flow->focusOn("entries", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: localShellEditorDialog", 2));
    ASSERT_TRUE(flow->focusOn("testRun", "shift+Tab", 60)) << flow->focused().toStdString();
    flow->shot("local_shell_editor");
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: testRunArguments"));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: scriptRunDialog"));
    flow->shot("local_shell_run");
    EXPECT_EQ(flow->stop(), 0);
}

TEST_F(Ui_ScriptLibrariesDesktop, ThePythonEditorShowsARunWhileItGoes) {
    // No package index is reachable here: pip must not wait for one.
    flow->environment().insert(QStringLiteral("PIP_NO_INDEX"), QStringLiteral("1"));
    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(focusTile(3));
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: pyToolLibraryScreen"));
    ASSERT_TRUE(logs("[PyToolLibrary] Loaded "));

    // The list is sorted by name: csv_analyzer, json_query, run_python, text_classify.
    ASSERT_TRUE(flow->focusOn("entries", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"Down", "Down", "Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: pyToolEditorDialog"));
    ASSERT_TRUE(flow->focusOn("initVenv", "Tab", 80)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[PyRuntime] initTool done: _default_run_python"));

    ASSERT_TRUE(flow->focusOn("runTest", "Tab", 20)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: toolTestArguments"));
    // The field has the focus; the code writes one error line at once and answers a few seconds later.
    flow->keys({"ctrl+a"});
    flow->type(
        QStringLiteral("{\"code\": \"import sys, time; print('working on it', file=sys.__stderr__, "
                       "flush=True); time.sleep(8); print('all done')\"}"));
    ASSERT_TRUE(flow->focusOn("run", "Tab", 10)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[PyTool] Test run starting — tool: \"run_python\""));
    ASSERT_TRUE(logs("[UI] Dialog shown: scriptRunDialog"));
    ASSERT_TRUE(logs("[PyRuntime][run_python] stderr: working on it"));
    EXPECT_EQ(flow->countInLog("[PyTool] Test run succeeded"), 0);
    flow->shot("python_run_live");
    ASSERT_TRUE(logs("[PyTool] Test run succeeded — tool: \"run_python\""));
    flow->shot("python_run_finished");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
