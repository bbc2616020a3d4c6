// Importing skill files and packages into a real task store and Python tool
// library in a temporary home: the overwrite question answered through the
// injected dialogs, the tools stored only with their task, refused packages,
// the fixed error texts, and server mode over the loopback task server.

#include "norbrel/l10n/l.h"
#include "tests/norbrel/services/delivery/skill_package_fixtures.h"

#include "norbrel/repositories/remote_task_repository.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/ui_stall_meter.h"

#include <QTemporaryDir>

namespace {

using mcp_core::Json;
using norbrel::L;
using norbrel::PyToolDefinition;
using norbrel::UnsafePackageError;
using norbrel::WorkflowExportService;
using norbrel::WorkflowImportOutcome;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::WorkflowTask;
using test_support::await;
using namespace skill_test;

const QString kRefused = QStringLiteral("Package is too large or contains unsafe paths.");

QByteArray skill(const QString& name, const QString& body = QStringLiteral("Do the work.")) {
    return ("---\nname: " + name + "\n---\n" + body + "\n").toUtf8();
}

std::optional<PyToolDefinition> byName(const std::vector<PyToolDefinition>& tools, const QString& name) {
    for (const auto& t : tools)
        if (t.name() == name) return t;
    return std::nullopt;
}

QStringList taskNames(const std::vector<WorkflowTask>& tasks) {
    QStringList out;
    for (const auto& t : tasks) out << t.name();
    out.sort();
    return out;
}

class Delivery_WorkflowImport : public StoreFixture {
protected:
    void SetUp() override {
        // One workflow and one Python tool the package will clash with.
        WorkflowTask::Options o;
        o.description = "kept as it is";
        o.agents = {Agent("agent-1", "Morning Report", "original prompt")};
        existingTask = WorkflowTask("existing-id", "Morning Report", "original prompt", ExecutionPlan("0 7 * * *"), o);
        await(store.saveTask(existingTask));
        auto& library = norbrel::PyToolLibraryService::instance();
        await(library.load());
        const auto now = mcp_core::DateTime::now();
        auto saving = library.save(PyToolDefinition("shared-id", "shared_tool ", "mine", Json::object(), "old code", "",
                                                    false, true, "", "", now, now));
        await(std::move(saving));
        toolsBefore = storedTools();
    }

    // Three skills, the third named as the existing workflow in other letter case.
    QString threeSkillPackage() {
        const QByteArray zip = makeZip({
            {"alpha/SKILL.md", skill("Alpha")},
            {"alpha/scripts/alpha_tool.py", "print('alpha')"},
            {"alpha/scripts/alpha_tool_requirements.txt", "requests"},
            {"beta/SKILL.md", skill("Beta")},
            {"beta/scripts/Shared_Tool.py", "print('new')"},
            {"morning-report/SKILL.md", skill("\"  MORNING report \"", "New instructions.")},
            {"morning-report/scripts/gamma.py", "print('gamma')"},
            {"README.md", "No front matter here."},
        });
        const QString path = dir.filePath("three.zip");
        writeFile(path, zip);
        return path;
    }

    WorkflowImportOutcome importFile(const QString& path, std::optional<norbrel_api::ServerApiClient> client = {}) {
        dialogs->importFiles = {path};
        return await(WorkflowExportService::importWorkflow(nullptr, repository, std::move(client), dialogs));
    }

    QTemporaryDir dir;
    WorkflowTask existingTask{"x", "x", "x", ExecutionPlan("@manual")};
    std::vector<PyToolDefinition> toolsBefore;
};

TEST_F(Delivery_WorkflowImport, CancelKeepsTheExistingWorkflowAndStoresNothingOfTheClashingSkill) {
    dialogs->overwrites = {false};
    const auto outcome = importFile(threeSkillPackage());
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    ASSERT_TRUE(outcome.importedTasks);
    EXPECT_EQ(taskNames(*outcome.importedTasks), QStringList({"Alpha", "Beta"}));
    EXPECT_EQ(dialogs->asked, QStringList({"file: " + L::of().skillPickImportFile() + " [md,zip]",
                                           "confirm: " + L::of().skillConfirmOverwrite() + " / " +
                                               L::of().skillOverwriteQuestion().arg("  MORNING report ")}));

    const auto stored = tasks();
    EXPECT_EQ(taskNames(stored), QStringList({"Alpha", "Beta", "Morning Report"}));
    const auto existing = await(store.getTask("existing-id"));
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->toJson(), existingTask.toJson());
    for (const auto& t : stored)
        EXPECT_EQ(t.executionPlan().cronExpression(), t.id() == "existing-id" ? "0 7 * * *" : "@manual");

    const auto tools = storedTools();
    EXPECT_EQ(tools.size(), toolsBefore.size() + 2);
    EXPECT_FALSE(byName(tools, "gamma")) << "the clashing skill's tools come only with its task";
    const auto alpha = byName(tools, "alpha_tool");
    ASSERT_TRUE(alpha);
    EXPECT_FALSE(alpha->isActive());
    EXPECT_EQ(alpha->requirements(), "requests");
    EXPECT_EQ(alpha->code(), "print('alpha')");
    // The existing tool keeps its code under its id; the import is a new tool beside it.
    const auto mine = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.id() == "shared-id"; });
    ASSERT_NE(mine, tools.end());
    EXPECT_EQ(mine->code(), "old code");
    EXPECT_EQ(mine->name(), "shared_tool ");
    const auto imported = byName(tools, "Shared_Tool (imported)");
    ASSERT_TRUE(imported);
    EXPECT_NE(imported->id(), "shared-id");
    EXPECT_EQ(imported->code(), "print('new')");
    EXPECT_FALSE(imported->isActive());
    EXPECT_EQ(outcome.importedTools.size(), 2u);
}

TEST_F(Delivery_WorkflowImport, OverwriteStoresTheSkillUnderTheExistingId) {
    dialogs->overwrites = {true};
    const auto outcome = importFile(threeSkillPackage());
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    ASSERT_EQ(outcome.importedTasks->size(), 3u);
    EXPECT_EQ(outcome.importedTasks->back().id(), "existing-id");

    const auto stored = tasks();
    EXPECT_EQ(stored.size(), 3u);
    const auto replaced = await(store.getTask("existing-id"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->name(), "  MORNING report ");
    EXPECT_EQ(replaced->systemPrompt(), "New instructions.");
    EXPECT_EQ(replaced->executionPlan().cronExpression(), "@manual");
    EXPECT_TRUE(replaced->enabled());

    const auto gamma = byName(storedTools(), "gamma");
    ASSERT_TRUE(gamma);
    EXPECT_FALSE(gamma->isActive());
    EXPECT_EQ(gamma->description(), "Imported script tool from skill \"  MORNING report \"");
}

TEST_F(Delivery_WorkflowImport, InlineToolsNeverTakeAnExistingId) {
    const QString path = dir.filePath("inline.md");
    writeFile(path,
              "---\nname: Inline\nmetadata:\n  python_tools:\n"
              "    - {id: shared-id, name: Brand New, code: 'print(3)'}\n"
              "    - {id: ../escape, name: Second, code: 'print(4)'}\n"
              "    - {id: keep-me, name: Third, code: 'print(5)', isActive: true}\n"
              "---\nBody\n");
    const auto outcome = importFile(path);
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    ASSERT_EQ(outcome.importedTools.size(), 3u);
    const auto tools = storedTools();
    const auto mine = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.id() == "shared-id"; });
    ASSERT_NE(mine, tools.end());
    EXPECT_EQ(mine->code(), "old code");
    for (const char* name : {"Brand New", "Second"}) {
        const auto t = byName(tools, name);
        ASSERT_TRUE(t) << name;
        EXPECT_TRUE(PyToolDefinition::isSafeFolderName(t->id())) << t->id().toStdString();
        EXPECT_NE(t->id(), "shared-id");
    }
    const auto third = byName(tools, "Third");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id(), "keep-me");
    EXPECT_FALSE(third->isActive());
}

TEST_F(Delivery_WorkflowImport, UnsafeOrOversizedPackagesAreRefusedBeforeAnythingIsStored) {
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
    };
    std::vector<RawEntry> tooMany = {{"many/SKILL.md", skill("Many")}};
    for (int i = 0; i < WorkflowExportService::kMaxPackageEntries; ++i)
        tooMany.push_back({QStringLiteral("many/scripts/t%1.py").arg(i), "x"});
    std::vector<RawEntry> atLimit(tooMany.begin(), tooMany.end() - 1);
    const QByteArray big(WorkflowExportService::kMaxPackageBytes / 2 + 1, 'a');
    const std::vector<Case> cases = {
        {"parent folder", {{"evil/SKILL.md", skill("Evil")}, {"../x.py", "x"}}},
        {"parent inside", {{"evil/SKILL.md", skill("Evil")}, {"evil/scripts/../../x.py", "x"}}},
        {"absolute", {{"evil/SKILL.md", skill("Evil")}, {"/tmp/x.py", "x"}}},
        {"backslashes", {{"evil/SKILL.md", skill("Evil")}, {"evil\\..\\..\\x.py", "x"}}},
        {"drive", {{"evil/SKILL.md", skill("Evil")}, {"C:/x.py", "x"}}},
        {"link", {{"evil/SKILL.md", skill("Evil")}, {"evil/scripts/link.py", "/etc/passwd", true}}},
        {"1,001 entries", tooMany},
        {"beyond 64 MB unpacked",
         {{"big/SKILL.md", skill("Big")}, {"big/scripts/a.py", big}, {"big/scripts/b.py", big}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("refused.zip");
        writeFile(path, makeZip(c.entries));
        dialogs->asked.clear();
        const auto outcome = importFile(path);
        EXPECT_EQ(outcome.error, kRefused);
        EXPECT_EQ(dialogs->asked.size(), 1) << "no question after the file";
        EXPECT_THROW(await(WorkflowExportService::parseWorkflowFile(readFile(path), "refused.zip")),
                     UnsafePackageError);
    }
    EXPECT_EQ(taskNames(tasks()), QStringList{"Morning Report"});
    EXPECT_EQ(storedTools().size(), toolsBefore.size());

    // At the limit the package is read.
    writeFile(dir.filePath("limit.zip"), makeZip(atLimit));
    const auto read = await(WorkflowExportService::parseWorkflowFile(readFile(dir.filePath("limit.zip")), "limit.zip"));
    EXPECT_EQ(read.pythonTools.size(), static_cast<size_t>(WorkflowExportService::kMaxPackageEntries - 1));
}

TEST_F(Delivery_WorkflowImport, ASixtyMegabytePackageIsReadOffTheLoopAndALargerFileIsRefusedUnread) {
    // Six 10 MB data files of little redundancy beside the skill and its tool.
    std::vector<RawEntry> entries = {{"bulk/SKILL.md", skill("Bulk")}, {"bulk/scripts/bulk_tool.py", "print('bulk')"}};
    quint32 state = 12345;
    for (int f = 0; f < 6; ++f) {
        QByteArray data(10 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            data[i] = static_cast<char>('!' + (state >> 24) % 90);
        }
        entries.push_back({QStringLiteral("bulk/assets/data%1.txt").arg(f), data});
    }
    const QString path = dir.filePath("bulk.zip");
    writeFile(path, makeZip(entries));

    test_support::UiStallMeter meter;
    meter.start();
    const auto outcome = importFile(path);
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(taskNames(*outcome.importedTasks), QStringList{"Bulk"});
    ASSERT_EQ(outcome.importedTools.size(), 1u);
    EXPECT_EQ(outcome.importedTools[0].code(), "print('bulk')");

    // Over the package limit: refused before a byte is read (64 GiB of holes would take minutes).
    for (const qint64 size : {WorkflowExportService::kMaxPackageBytes + 1, 64LL << 30}) {
        SCOPED_TRACE(size);
        for (const char* name : {"huge.zip", "huge.md"}) {
            QFile sparse(dir.filePath(name));
            ASSERT_TRUE(sparse.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(sparse.resize(size));
            sparse.close();
            EXPECT_EQ(importFile(sparse.fileName()).error, kRefused) << name;
        }
    }
    EXPECT_EQ(taskNames(tasks()), QStringList({"Bulk", "Morning Report"}));
}

TEST_F(Delivery_WorkflowImport, FilesThatHoldNoSkill) {
    struct Case {
        const char* file;
        QByteArray bytes;
        std::optional<const char*> error; // none: cancelled
    };
    const std::vector<Case> cases = {
        {"readme.zip", makeZip({{"docs/README.md", "Just text."}}),
         "No valid SKILL.md/markdown workflow files found in the zip."},
        {"upper.zip", makeZip({{"upper/SKILL.MD", skill("Upper")}}),
         "No valid SKILL.md/markdown workflow files found in the zip."},
        // Binary content (0xFF is never UTF-8) under a name the import reads as markdown.
        {"skills.ZIP", makeZip({{"a/SKILL.md", skill("A")}}) + QByteArray("\xff\xfe", 2),
         "Could not read file content."},
        {"plain.md", "# Only a heading\n", "Failed to parse Norbrel compatible SKILL.md format."},
        {"latin1.md", QByteArray("---\nname: caf\xe9\n---\n"), "Could not read file content."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        writeFile(path, c.bytes);
        const auto outcome = importFile(path);
        EXPECT_EQ(outcome.error, QString::fromUtf8(*c.error));
    }
    // Not read by the import, found by the skill screens' reader.
    const auto upper =
        await(WorkflowExportService::parseWorkflowFile(readFile(dir.filePath("upper.zip")), "upper.zip"));
    EXPECT_EQ(upper.task.name(), "Upper");

    // No file chosen: cancelled, and a YAML fault is the outcome's error.
    dialogs->importFiles = {};
    const auto cancelled = await(WorkflowExportService::importWorkflow(nullptr, repository, {}, dialogs));
    EXPECT_FALSE(cancelled.error);
    EXPECT_FALSE(cancelled.importedTasks);
    writeFile(dir.filePath("bad.md"), "---\nname: [open\n---\n");
    const auto bad = importFile(dir.filePath("bad.md"));
    ASSERT_TRUE(bad.error);
    EXPECT_TRUE(bad.error->startsWith("Exception: ")) << bad.error->toStdString();
    EXPECT_EQ(taskNames(tasks()), QStringList{"Morning Report"});
}

TEST_F(Delivery_WorkflowImport, AnExportedWorkflowComesBackUnderItsSkillName) {
    const QString path = dir.filePath("daily.md");
    writeFile(path, WorkflowExportService::_generateSkillContent(existingTask).toUtf8());
    const auto outcome = importFile(path);
    ASSERT_TRUE(outcome.importedTasks);
    ASSERT_EQ(outcome.importedTasks->size(), 1u);
    EXPECT_EQ(outcome.importedTasks->front().name(), "morning-report");
    EXPECT_EQ(dialogs->asked.size(), 1) << "no overwrite question";
    EXPECT_EQ(taskNames(tasks()), QStringList({"Morning Report", "morning-report"}));
}

TEST(Delivery_WorkflowImportServer, TasksWithBuiltInServersTheServerLacksAreStoredDisabled) {
    const auto entry = [](const char* type, bool enabled) {
        InternalMcpEntry::Options o;
        o.enabled = enabled;
        return InternalMcpEntry(QString("e-") + type, type, o);
    };
    const auto withAgents = [](std::vector<std::vector<InternalMcpEntry>> perAgent) {
        WorkflowTask::Options o;
        int i = 0;
        for (auto& entries : perAgent) {
            Agent::Options a;
            a.internalMcps = std::move(entries);
            o.agents.emplace_back(QString::number(i++), "A", "", std::move(a));
        }
        return WorkflowTask("t", "t", "", ExecutionPlan("@manual"), std::move(o));
    };
    EXPECT_TRUE(WorkflowExportService::isUnsupported(withAgents({{entry("weather", true)}, {entry("pdf", true)}})));
    EXPECT_FALSE(WorkflowExportService::isUnsupported(withAgents({{entry("gmail", false)}, {entry("file", true)}})));
    for (const char* type : {"gmail", "google_calendar", "google_drive", "pdf", "ps_bridge", "chart"}) {
        WorkflowTask::Options o;
        o.internalMcps = {entry(type, true)};
        EXPECT_TRUE(WorkflowExportService::isUnsupported(WorkflowTask("t", "t", "", ExecutionPlan("@manual"), o)))
            << type;
    }

    test_support::TempHome home;
    test_support::FakeTaskServer server;
    norbrel_api::ServerApiClient client(server.baseUrl(), "");
    auto repository = std::make_shared<norbrel::RemoteTaskRepository>(client);
    auto dialogs = std::make_shared<AnsweringDialogs>();
    QTemporaryDir dir;
    const QString path = dir.filePath("two.zip");
    writeFile(path, makeZip({{"reports/SKILL.md", skill("Reports")},
                             {"reports/scripts/render.py", "print('r')"},
                             {"weather/SKILL.md",
                              "---\nname: Weather\nmetadata:\n  hermes:\n"
                              "    requires_toolsets: [weather]\n---\n"},
                             {"charts/SKILL.md",
                              "---\nname: Charts\nworkflow:\n  agents:\n"
                              "    - {name: one}\n    - {name: two, internal_mcps: [pdf]}\n---\n"}}));
    dialogs->importFiles = {path};
    test_support::LogCapture logs;
    const auto outcome = await(WorkflowExportService::importWorkflow(nullptr, repository, client, dialogs));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    ASSERT_EQ(outcome.importedTasks->size(), 3u);
    std::map<QString, bool> enabled;
    for (const auto& t : server.tasks()) enabled[QString::fromStdString(t["name"].get<std::string>())] = t["enabled"];
    EXPECT_EQ(enabled, (std::map<QString, bool>{{"Charts", false}, {"Reports", true}, {"Weather", true}}));
    EXPECT_TRUE(
        logs.contains("Imported task \"Charts\" uses unsupported tools in server mode; automatically disabled."));
    // The script went to the server's library, inactive.
    const Json synced = server.state()["sync"]["py_tools"];
    bool found = false;
    for (const Json& t : synced)
        if (t["name"] == "render") {
            found = true;
            EXPECT_EQ(t["isActive"], false);
        }
    EXPECT_TRUE(found) << synced.dump();
}

} // namespace
