// The skill package entries of the task list over a real database: the
// file-name dialog, and an import from the menu that asks the real overwrite
// question over the window, reloads the list and says what came in.

#include "norbrel/database/task_database_service.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/task_providers.h"
#include "norbrel/screens/skills/skill_package_dialogs.h"
#include "norbrel/screens/workflows/workflow_list_screen.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/screenshot.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

using namespace norbrel;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;
using test_support::await;

// The real dialogs, with the one file the desktop's chooser would give.
class ChosenFileDialogs : public SkillPackageDialogs {
public:
    explicit ChosenFileDialogs(QString path) : _path(std::move(path)) {}
    // The parent, title and file types are ignored, and the result always holds a path, so the
    // import never sees a cancelled choice here. Nothing else is overridden, which is why the
    // overwrite question in the import test is the real dialog.
    QCoro::Task<std::optional<QString>> pickImportFile(QWidget*, QString, QStringList) override { co_return _path; }

private:
    QString _path;
};

class Ui_SkillPackages : public ui_test::UiFixture {
protected:
    // The order matters. Open dialogs are finished first and the event loop turns once, so that
    // code waiting for an answer can go on; then a last reload is awaited while the task list
    // still exists, and only then is the scope destroyed.
    void TearDown() override {
        for (auto* d : dialogs()) d->done();
        QCoreApplication::processEvents();
        // The file-name test never makes a scope, hence the check.
        if (scope) await(scope->taskList().reload());
        scope.reset();
        // The import hook is set through a static function and would stay in force for later
        // tests, with a path into a temporary folder that is already gone.
        WorkflowListScreen::resetExtensions();
        UiFixture::TearDown();
    }

    // Returns the first open dialog of the wanted type, or null if there is none, so it can serve
    // directly as the condition of a waitUntil.
    template <class T>
    T* dialogOf() {
        for (auto* d : dialogs())
            if (auto* t = qobject_cast<T*>(d)) return t;
        return nullptr;
    }

    // Held by the fixture and not by the test body, so that TearDown can still reload and release
    // it after an ASSERT has left the test early.
    std::unique_ptr<AppScope> scope;
};

TEST_F(Ui_SkillPackages, TheFilenameDialogKeepsAskingUntilANameIsGiven) {
    QWidget& w = window(QSize(900, 700));
    SkillPackageDialogs real;
    // Two levels: the outer optional says whether the dialog has been answered at all, the inner
    // one is empty when it was cancelled.
    std::optional<std::optional<QString>> answer;
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must live as long as the tasks it starts.
    auto asking = [&]() -> QCoro::Task<void> {
        auto showing = real.showFilenameDialog(&w, "norbrel_skills_export_20260305_0907.zip",
                                               QStringLiteral("Export Workflows to Skills"));
        answer = co_await showing;
    };
    auto running = asking();
    FilenameDialog* dialog = nullptr;
    // The condition also stores the pointer, which the lines below use.
    ASSERT_TRUE(waitUntil([&] { return (dialog = dialogOf<FilenameDialog>()) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), "Export Workflows to Skills");
    EXPECT_EQ(dialog->field()->text(), "norbrel_skills_export_20260305_0907.zip");
    ASSERT_TRUE(waitUntil([&] { return dialog->field()->hasFocus(); }));
    dialog->field()->setText("   ");
    click(dialog->exportButton());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->errorLabel()->isVisible());
    EXPECT_EQ(dialog->errorLabel()->text(), "Filename cannot be empty");
    // The outer optional is still empty: the refused name did not end the wait.
    EXPECT_FALSE(answer);
    test_support::Screenshot::save(&w, "filename_empty", w.size());
    // A tap outside does not close it.
    dialog->dismissByBarrier();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogOf<FilenameDialog>(), dialog);

    dialog->field()->setText("  my export  ");
    click(dialog->exportButton());
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // The blanks around the name are cut off, and no ".zip" is added at this stage.
    EXPECT_EQ(*answer, "my export");

    // Without this the wait after the cancel click would succeed at once on the first answer.
    answer.reset();
    auto again = asking();
    ASSERT_TRUE(waitUntil([&] { return (dialog = dialogOf<FilenameDialog>()) != nullptr; }));
    click(dialog->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

TEST_F(Ui_SkillPackages, ImportFromTheMenuAsksOverTheWindowAndShowsTheNewWorkflows) {
    // Differs from the name in the file only in case, so the overwrite question appears only if
    // names are compared without case. The id "old" is used at the end to find the task again.
    await(taskDatabaseService().saveTask(WorkflowTask("old", "Weather Brief", "old prompt", ExecutionPlan("@manual"))));
    QTemporaryDir dir;
    const QString path = dir.filePath("brief.md");
    {
        // The block closes the file, so its content is on disk before the import reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "---\nname: weather brief\nmetadata:\n  python_tools:\n    - {name: helper, code: 'print(1)'}\n"
            "---\nBrief me.\n");
    }
    // The path is captured by value because the hook outlives this statement. Everything but the
    // choice of file goes through the real import service.
    WorkflowListScreen::setImportWorkflows([path](QWidget* context, std::shared_ptr<ITaskRepository> repository,
                                                  std::optional<norbrel_api::ServerApiClient> client) {
        return WorkflowExportService::importWorkflow(context, std::move(repository), std::move(client),
                                                     std::make_shared<ChosenFileDialogs>(path));
    });

    scope = std::make_unique<AppScope>();
    QWidget& w = window(QSize(1200, 800));
    auto* column = new QVBoxLayout(&w);
    column->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator(&w);
    column->addWidget(navigator);
    // Shown now: a layout shows a child of a visible window only on a later
    // turn of the event loop, and until then the whole page counts as hidden.
    navigator->show();
    auto* screen = new WorkflowListScreen(*scope, navigator);
    navigator->setRootPage(screen);
    // The list loads asynchronously; the single row is the task saved above.
    ASSERT_TRUE(waitUntil([&] { return screen->model().rowCount() == 1; }));
    ASSERT_TRUE(screen->headerEntries().contains("Import Workflows from Skills"));
    EXPECT_FALSE(screen->headerEntries().contains("Export Workflows to Skills"));

    screen->triggerHeaderEntry("Import Workflows from Skills");
    ConfirmDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = dialogOf<ConfirmDialog>()) != nullptr; }));
    EXPECT_EQ(question->findChild<QLabel*>("dialogTitle")->text(), "Confirm Overwrite");
    // The question quotes the name as the file spells it, not as it is stored.
    EXPECT_EQ(question->findChild<QLabel*>("dialogText")->text(),
              "A workflow with the name \"weather brief\" already exists. Do you want to overwrite it?");
    EXPECT_EQ(question->confirmButton()->text(), "Overwrite");
    EXPECT_EQ(question->cancelButton()->text(), "Cancel");
    test_support::Screenshot::save(&w, "confirm_overwrite", w.size());
    question->dismissByBarrier(); // must be answered
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogOf<ConfirmDialog>(), question);
    click(question->confirmButton());

    ASSERT_TRUE(waitUntil([&] { return SnackBar::of(&w).isShowing(); }));
    EXPECT_EQ(SnackBar::of(&w).currentText(),
              "Imported 1 workflow(s): \"weather brief\". 1 Python tool(s) added, inactive until you enable them.");
    EXPECT_EQ(SnackBar::of(&w).currentKind(), SnackKind::success);
    // The list shows the stored task under its new name, in the one row it had.
    ASSERT_TRUE(waitUntil([&] {
        // All three are checked together because the list and the table model need not change in
        // the same turn.
        const auto& shown = scope->taskList().tasks();
        return shown.size() == 1 && shown.front().name() == "weather brief" && screen->model().rowCount() == 1;
    }));
    // Reads the database and not the list: the task still has its old id, so the import replaced
    // it in place. The prompt is the text below the front matter without its final line break.
    const auto stored = await(taskDatabaseService().getTask("old"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->systemPrompt(), "Brief me.");
}

} // namespace
