// The local shell and PowerShell script libraries, and the runner that runs a
// local shell script with the real /bin/bash.

#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "tests/support/process_gone.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using mcp_core::Json;
using norbrel::LocalShellScript;
using norbrel::LocalShellScriptService;
using norbrel::PowershellScriptService;
using norbrel::PreferencesStore;
using test_support::await;

// The runs' folders, as the runner names them, in the temporary folder.
QStringList runFolders(const QString& tmp) {
    return QDir(tmp).entryList({"norbrel_local_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

class Scripts_LocalShellRunner : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    test_support::TempHome home;
    QTemporaryDir tmp; // the runs' temporary folder
    test_support::ScopedEnv tmpdir{"TMPDIR", tmp.path()};

    Json run(const QString& content, const QString& args = {}, int timeout = 30, const QString& id = {},
             const QString& name = {}) {
        return await(LocalShellScriptService::runContent(content, args, timeout, id, name));
    }
};

TEST(Scripts_LocalShellArgs, SplitsOnBlanksAndQuotesWithoutEscapes) {
    struct Case {
        QString input;
        QStringList words;
    } cases[] = {
        {R"(a "b c" 'd e')", {"a", "b c", "d e"}},
        {R"(x"y z"w)", {"xy zw"}},
        {"a \t  b\t\tc", {"a", "b", "c"}},
        {"   \t ", {}},
        {R"("it's")", {"it's"}},
        {R"(a "b c)", {"a", "b c"}},
        {R"(a "" b)", {"a", "b"}},
        {R"(a\ b)", {R"(a\)", "b"}},
        {"$(touch pwned) `id`", {"$(touch", "pwned)", "`id`"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalShellScriptService::_splitArgs(c.input), c.words) << c.input.toStdString();
}

TEST(Scripts_LocalShellArgs, ScriptFileNamesStayInsideTheRunFolder) {
    struct Case {
        QString id;
        QString stem;
    } cases[] = {
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c4b5a"},
        {"", "test"},
        {"../../../etc", "etc"},
        {"../../..", "test"},
        {"a/b\\c d_e-f", "abcd_ef"},
        {"short", "short"},
        {"ÄÖÜäöü", "test"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalShellScriptService::scriptFileStem(c.id), c.stem) << c.id.toStdString();
}

TEST_F(Scripts_LocalShellRunner, RunsTheScriptFileAndReportsItsExit) {
    // The script reports its own file name: the run folder is removed before the result comes back.
    const QString body = QStringLiteral("basename \"$0\"\nbasename \"$(dirname \"$0\")\"\necho oops >&2\nexit 3\n");
    struct Case {
        QString id;
        QString file;
    } cases[] = {
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c4b5a.sh"}, {"", "test.sh"}, {"../../../etc", "etc.sh"}};
    for (const auto& c : cases) {
        const Json r = run(body, "a b", 30, c.id);
        const QStringList lines = QString::fromStdString(r["stdout"].get<std::string>()).split('\n');
        ASSERT_GE(lines.size(), 2) << r.dump();
        EXPECT_EQ(lines[0], c.file);
        EXPECT_TRUE(lines[1].startsWith("norbrel_local_")) << lines[1].toStdString();
    }
    EXPECT_TRUE(runFolders(tmp.path()).isEmpty());

    const Json r = run("echo out\necho err >&2\nexit 3\n", "x  y");
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"exitCode", "stdout", "stderr", "success", "argsUsed", "executionMode"}));
    EXPECT_EQ(r["exitCode"], 3);
    EXPECT_EQ(r["stdout"], "out\n");
    EXPECT_EQ(r["stderr"], "err\n");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["argsUsed"], "x  y");
    EXPECT_EQ(r["executionMode"], "local");

    test_support::LogCapture logs;
    const auto script = LocalShellScript::create("echo \"$#:$1:$2\"", "", "", "", "two");
    const Json named = await(LocalShellScriptService::runScript(script, R"(one "t w o")", 30));
    EXPECT_EQ(named["scriptId"], script.id().toStdString());
    EXPECT_EQ(named["scriptName"], "two");
    EXPECT_EQ(named["stdout"], "2:one:t w o\n");
    EXPECT_EQ(named["success"], true);
    EXPECT_TRUE(logs.contains("[LocalShellScriptLibrary] Executed script \"two\" – exit 0"));
}

TEST_F(Scripts_LocalShellRunner, ArgumentsAndInputReachNoShell) {
    const QString before = QDir::currentPath();
    const QString args = QStringLiteral(R"ARGS("$(touch pwned)" `touch pwned2` ;ls)ARGS");
    const Json r = run("printf '%s|' \"$@\"; read line; echo \"read:$?\"", args);
    EXPECT_EQ(r["stdout"], "$(touch pwned)|`touch|pwned2`|;ls|read:1\n")
        << "arguments arrive literally, input is closed";
    EXPECT_EQ(r["argsUsed"], args.toStdString());
    EXPECT_FALSE(QFile::exists(QDir(before).filePath("pwned")));
    EXPECT_FALSE(QFile::exists(QDir(before).filePath("pwned2")));
}

TEST_F(Scripts_LocalShellRunner, WorkingFolderAndEnvironmentAreTheApplications) {
    test_support::ScopedEnv marker("NORBREL_SHELL_TEST_MARKER", QStringLiteral("seen"));
    const Json r = run("pwd; echo \"$NORBREL_SHELL_TEST_MARKER\"");
    EXPECT_EQ(r["stdout"], (QDir::currentPath() + "\nseen\n").toStdString());
}

TEST_F(Scripts_LocalShellRunner, ATimeOutEndsTheWholeGroupAndRemovesTheFolder) {
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv tag("NORBREL_TEST_RUN", marker);
    const QString started = QDir(home.path()).filePath("started");
    test_support::LogCapture logs;
    const Json r = run(QStringLiteral("date +%s%3N > \"$1\"\nsleep 30 &\nsleep 30\n"), "'" + started + "'", 1);
    const qint64 returned = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(r, (Json{{"error", "Local script execution failed: Exception: Script timed out after 1s"}}));
    EXPECT_TRUE(logs.contains("[LocalShellScriptLibrary] Execution failed: "));
    // Measured from the script's first line, so a slow start of bash does not count.
    QFile stamp(started);
    if (stamp.open(QIODevice::ReadOnly)) {
        EXPECT_LT(returned - stamp.readAll().trimmed().toLongLong(), 5000);
    }
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_RUN", marker, std::chrono::seconds(3)));
    EXPECT_TRUE(runFolders(tmp.path()).isEmpty());
}

TEST_F(Scripts_LocalShellRunner, OutputIsCappedAndTheRestDropped) {
    const Json r = run("head -c 20971520 /dev/zero | tr '\\0' a; echo done >&2");
    const std::string out = r["stdout"].get<std::string>();
    const std::size_t cap = LocalShellScriptService::outputCapBytes;
    ASSERT_GT(out.size(), cap);
    EXPECT_EQ(out.find_first_not_of('a'), cap);
    EXPECT_NE(out.find("10485760 more bytes dropped"), std::string::npos) << out.substr(cap);
    EXPECT_EQ(r["stderr"], "done\n");
    EXPECT_EQ(r["success"], true);
}

TEST_F(Scripts_LocalShellRunner, AFolderThatCannotBeMadeIsAnErrorMap) {
    // The temporary folder is a plain file: no run folder can be made in it.
    QFile plain(tmp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    test_support::ScopedEnv notAFolder("TMPDIR", plain.fileName());
    const Json r = run("echo hi");
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("Local script execution failed: ")) << r.dump();
}

// --- the two libraries ---

template <class Service>
struct LibraryKind {
    using S = Service;
};

template <class Kind>
class Scripts_ScriptLibraries : public ::testing::Test {
protected:
    using S = typename Kind::S;
    S& lib() { return S::instance(); }
    QString key() const {
        return std::is_same_v<S, LocalShellScriptService> ? "local_shell_script_library_scripts"
                                                          : "powershell_script_library_scripts";
    }
    QString tag() const {
        return std::is_same_v<S, LocalShellScriptService> ? "[LocalShellScriptLibrary]" : "[PowershellScriptLibrary]";
    }
    Json stored() {
        const auto text = PreferencesStore::instance()->getString(key());
        return text ? Json::parse(text->toStdString()) : Json();
    }
    test_support::TempHome home;
};

using Kinds = ::testing::Types<LibraryKind<LocalShellScriptService>, LibraryKind<PowershellScriptService>>;
TYPED_TEST_SUITE(Scripts_ScriptLibraries, Kinds);

TYPED_TEST(Scripts_ScriptLibraries, ChangesRoundTripThroughTheStoreWithTheirDates) {
    test_support::LogCapture logs;
    const auto b = await(this->lib().addScript({.content = "echo b", .description = "B", .name = "beta"}));
    const auto a = await(this->lib().addScript({.content = "echo a",
                                                .description = "A",
                                                .name = "Alpha",
                                                .generationPrompt = "make it",
                                                .generationSystemPrompt = "you write bash"}));
    EXPECT_TRUE(b.generationPrompt().isEmpty());
    EXPECT_TRUE(b.generationSystemPrompt().isEmpty());
    EXPECT_EQ(b.createdAt(), b.updatedAt());
    EXPECT_TRUE(logs.contains(this->tag() + " Added: Alpha"));
    ASSERT_EQ(this->stored().size(), 2u);
    EXPECT_EQ(this->stored()[0]["name"], "beta") << "stored in insertion order";

    const auto changed = a.copyWith("echo A", "A2", "system", "alpha");
    EXPECT_EQ(changed.generationPrompt(), "make it") << "kept when none is given";
    EXPECT_EQ(changed.createdAt(), a.createdAt());
    await(this->lib().updateScript(changed));
    EXPECT_TRUE(logs.contains(this->tag() + " Updated: alpha"));

    // Another instance reads back exactly what was written, both dates included.
    TypeParam::S::resetInstance();
    await(this->lib().load());
    EXPECT_TRUE(logs.contains(this->tag() + " Loaded 2 scripts"));
    const auto scripts = this->lib().scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], changed);
    EXPECT_EQ(scripts[1], b);

    // An unknown id is only logged: nothing is written.
    await(PreferencesStore::instance()->remove(this->key()));
    await(this->lib().updateScript(LocalShellScript::create("x", "", "", "", "ghost")));
    EXPECT_TRUE(this->stored().is_null());
    EXPECT_TRUE(logs.contains(this->tag() + " updateScript – id not found: "));

    await(this->lib().deleteScript(b.id()));
    EXPECT_TRUE(logs.contains(this->tag() + " Deleted: " + b.id()));
    ASSERT_EQ(this->stored().size(), 1u);
    EXPECT_EQ(this->stored()[0]["id"], a.id().toStdString());
}

TYPED_TEST(Scripts_ScriptLibraries, ImportMergesByIdThenNameAndTwiceKeepsOneRecordEach) {
    await(this->lib().importFromJson({Json{{"id", "1"}, {"name", "one"}}, Json{{"id", "2"}, {"name", "two"}}}));
    const std::vector<Json> list = this->lib().exportToJson();
    EXPECT_EQ(await(this->lib().importFromJson(list)), 2);
    EXPECT_EQ(await(this->lib().importFromJson(list)), 2);
    EXPECT_EQ(this->lib().exportToJson(), list);

    test_support::LogCapture logs;
    const int taken = await(this->lib().importFromJson(
        {Json{{"id", "9"}, {"name", "two"}, {"content", "new"}}, Json(7), Json{{"id", "x"}, {"name", 5}}}));
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(logs.contains(this->tag() + " Skipped during import: "));
    const auto exported = this->lib().exportToJson();
    ASSERT_EQ(exported.size(), 2u);
    EXPECT_EQ(exported[1]["id"], "9") << "the same name replaces the script in its place";
    EXPECT_EQ(exported[1]["content"], "new");
    EXPECT_EQ(this->stored().size(), 2u);
}

TEST(Scripts_LocalShellLibrary, FindsByIdInStoredOrder) {
    test_support::TempHome home;
    auto& lib = LocalShellScriptService::instance();
    await(lib.importFromJson({Json{{"id", "a"}, {"name", "zeta"}}, Json{{"id", "b"}, {"name", "Eta"}}}));
    EXPECT_EQ(lib.findById("a")->name(), "zeta");
    EXPECT_FALSE(lib.findById("c"));
    EXPECT_EQ(lib.scripts()[0].name(), "Eta");
}

} // namespace
