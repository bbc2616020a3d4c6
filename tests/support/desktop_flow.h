#pragma once
// The built program as a user meets it: started as a child process on a
// private X server (XvfbSession), with the test keyring (KeyringSession) and
// a fresh home (TempHome), driven by xdotool keys, watched through its log
// (it runs with NORBREL_LOG=stderr, kept as program_<test>_<n>.log) and
// photographed after each step into
// build/test/screenshots/<suite>/<test>_<NN>_<step>.png for a person to look at.
//
//   test_support::DesktopFlow flow(NORBREL_APP_BINARY);
//   if (!flow.available()) GTEST_FAIL() << flow.error();
//   ASSERT_TRUE(flow.start());
//   ASSERT_TRUE(flow.waitForWindow());
//   ASSERT_TRUE(flow.waitForLog("[UI] Dialog shown: configurationRequired"));
//   flow.keys({"Return"});
//   flow.shot("configuration_notice");
//
// The home and the X server live as long as the object, so the program can
// be stopped and started again on the same data. Waits are for events (a
// window, a log line); their limits only bound a failing wait.

#include "tests/support/temp_home.h"
#include "tests/support/xvfb_session.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace test_support {

class DesktopFlow {
public:
    // A child's own start (the program under the sanitizers, the X tools) is not under test: generous.
    static constexpr int kWaitMs = 120000;

    explicit DesktopFlow(QString program, QSize screen = QSize(1280, 800));
    ~DesktopFlow(); // ends a program still running
    DesktopFlow(const DesktopFlow&) = delete;
    DesktopFlow& operator=(const DesktopFlow&) = delete;

    // Xvfb, xdotool, the keyring and the X server are up; error() says what is missing.
    bool available() const { return _error.isEmpty(); }
    QString error() const { return _error; }
    TempHome& home() { return *_home; }

    // The environment of the next start; add to it before start().
    QProcessEnvironment& environment() { return _env; }

    // Starts the program; false when it could not be started.
    bool start(const QStringList& args = {});
    // SIGTERM, then waits for the end; the exit code (-1 when it had to be killed).
    int stop();
    QProcess& process() { return *_process; }
    // The program has ended, now or within `ms`. QProcess's own wait says false for a
    // program that ended during an earlier wait, which a fast build makes the rule.
    bool waitForExit(int ms = kWaitMs) { return !isRunning() || _process->waitForFinished(ms); }
    bool isRunning() const { return _process && _process->state() != QProcess::NotRunning; }

    // The id of the first visible window whose title matches `titleRegex`
    // once there is one (empty when none came).
    QString waitForWindow(const QString& titleRegex = QStringLiteral("^Norbrel AI$"));
    // The log of the current start holds `line` (at least `count` times).
    bool waitForLog(const QByteArray& line, int count = 1, int ms = kWaitMs);
    // The log of the current start so far (kept beside the pictures as program_<n>.log).
    QByteArray log() const;
    int countInLog(const QByteArray& line) const;

    // Keys to the focused window, one xdotool key name each ("Tab",
    // "shift+Tab", "Return", "ctrl+s", "space").
    void keys(const QStringList& names);
    // `key` pressed `times` times.
    void repeat(const QString& key, int times);
    // Presses `key` until the program reports the keyboard focus on the
    // widget named `objectName` ("[UI] Focus: <name>" in its log); false when
    // `limit` presses did not get there. This is how a flow proves the Tab order.
    bool focusOn(const QString& objectName, const QString& key = QStringLiteral("Tab"), int limit = 40);
    // The widget that has the keyboard focus now, as the log names it.
    QString focused() const;
    // Waits until `done` holds (false when it did not within `ms`).
    bool waitUntil(const std::function<bool()>& done, int ms = kWaitMs);
    // A first start in a new home, up to the first-run page: the window, the
    // notice that a model is needed, and its OK by Enter; false when a step
    // did not come.
    bool startAtFirstRunPage();
    // A start with a model and no tool hints offers to generate them first
    // ("generateToolHints"): answered with "Later" by keyboard; false when the
    // offer did not come or did not close.
    bool answerHintOfferLater();
    // The task editor warns once per opening about tools without hints
    // ("missingToolHints"): waits for the warning and answers "Dismiss" by
    // keyboard; false when it did not come or did not close.
    bool dismissMissingHintsWarning();

    // The home's pages by keyboard, from the page it shows (the Assistant
    // page once a model is configured, the Settings page before): the page's
    // menu button leads into the sidebar's rail, Tab goes to the entry, Enter
    // opens its page. Tried again when the page's bar was rebuilt under the
    // keys; false when the page (as the log names it) did not come.
    bool openWorkflows();
    bool openSettings();
    bool openAssistant();
    bool openHomePage(const QString& entry, const QByteArray& page);
    // The name the Assistant page goes by in the log ("[UI] Page shown: ...").
    static constexpr const char* kAssistantPage = "PlaygroundScreen";

    // Text typed into the focused field.
    void type(const QString& text);
    // What the focused field holds, read as a user would copy it: selected
    // whole (ctrl+a), copied (ctrl+c) and taken back from the X clipboard;
    // empty when the program did not take the clipboard. This is how a flow
    // reads what a page shows, rather than what was stored behind it.
    QString copyFocusedText();
    // What the program puts on the clipboard when `names` are pressed (a
    // "Copy" button by space, say); empty when it did not take the clipboard.
    QString copiedBy(const QStringList& names);

    // A PNG of the whole screen, numbered in the order of the steps; its path.
    QString shot(const QString& step);
    static QString shotsFolder(); // build/test/screenshots/<running suite>
    static QString testName();    // the running test's name, the first part of its files' names

    // Runs an X tool on this display to its end; its standard output.
    QString tool(const QString& program, const QStringList& args) const;
    QSize windowSize(const QString& windowId) const;
    // Asks the window to close, as a window manager's close button does
    // (xdotool's windowclose would destroy it without asking the program).
    // Without a window manager a request that meets the window while a modal
    // dialog is still going away is dropped by Qt, so it is sent again, as a
    // user clicks again, until the program logs `heard` (false when it never did).
    // When it never did, the program's threads (stacks()) go to the test's output.
    bool closeWindow(const QString& windowId, const QByteArray& heard = "[UI] Window close requested");
    // What each thread of the running program is doing: every stack by gdb
    // where it is installed, else each thread's kernel side from /proc (its
    // state, wait channel, system call, kernel stack). For a wait that got no
    // answer, so that its failure says what the program was blocked on.
    QString stacks() const;

private:
    QString _program;
    std::unique_ptr<XvfbSession> _x;
    std::unique_ptr<TempHome> _home;
    QProcessEnvironment _env;
    std::unique_ptr<QProcess> _process;
    QString _logPath;
    int _starts = 0;
    QString _error;
    int _shots = 0;
};

} // namespace test_support
