// The task editor page offscreen, in English and German, over a real
// database file: its two layouts, the agent tabs, saving (with a failing
// store and a 30-agent task), the unsaved-changes question and the guard on
// every way out, and a keyboard-only run.
#include "norbrel/screens/workflows/workflow_edit_screen.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/l10n/l.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/screens/home/home_widgets.h"
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/step_list_editor.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace norbrel;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

WorkflowTask taskWith(int agents, const QString& id = "t1") {
    WorkflowTask::Options o;
    for (int i = 0; i < agents; ++i) {
        norbrel_api::TaskLlmConfig::Options llm;
        llm.apiKey = QStringLiteral("sk-%1").arg(i);
        Agent::Options a;
        a.llmConfig = norbrel_api::TaskLlmConfig("openai", "gpt-x", llm);
        a.systemPrompt = QStringLiteral("System of agent %1").arg(i + 1);
        o.agents.emplace_back(QStringLiteral("a%1").arg(i + 1), QStringLiteral("Agent %1").arg(i + 1),
                              QStringLiteral("Prompt %1").arg(i + 1), a);
    }
    for (int i = 0; i + 1 < agents; ++i)
        o.edges.emplace_back(QStringLiteral("e%1").arg(i + 1), QStringLiteral("a%1").arg(i + 1), "result", "contains",
                             "done", QStringLiteral("a%1").arg(i + 2));
    return WorkflowTask(id, "Digest", "", ExecutionPlan("0 8 * * *"), o);
}

class Ui_TaskEditScreen : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The agents' keys are stored sealed: a real keyring holds the key.
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        SecureStorage::resetInstance();
        CredentialCipher::resetInstance();
        await(CredentialCipher::instance().init());
        ASSERT_TRUE(CredentialCipher::instance().hasKey());
        scope = std::make_unique<AppScope>();
    }
    void TearDown() override {
        if (_window) {
            for (auto* d : dialogs()) d->done();
            QCoreApplication::processEvents();
        }
        _window.reset();
        await(scope->taskList().reload());
        scope.reset();
        UiFixture::TearDown();
    }

    // A navigator filling the window with a stand-in first page and the editor opened over it.
    // `storeFirst` false: a task that is not stored yet (an example, a copy).
    WorkflowEditScreen* open(std::optional<WorkflowTask> task, QSize size = QSize(1000, 800), bool storeFirst = true) {
        QWidget& w = window(size);
        if (!navigator) {
            auto* column = new QVBoxLayout(&w);
            column->setContentsMargins(0, 0, 0, 0);
            navigator = new Navigator(&w);
            w.layout()->addWidget(navigator);
            // Shown now: a layout shows a child of a visible window only on a later
            // turn of the event loop, and until then the whole page counts as hidden.
            navigator->show();
            auto* list = new QWidget;
            list->setObjectName("list");
            navigator->setRootPage(list);
        }
        if (task && storeFirst) await(taskDatabaseService().saveTask(*task));
        opened = WorkflowEditScreen::open(navigator->rootPage(), task);
        EXPECT_TRUE(waitUntil([&] { return editor() != nullptr; }));
        QCoreApplication::processEvents();
        if (task && editor()) {
            // An opened task's Toolbox tools have no hints here: the editor warns
            // once as it opens. These cases are not about that warning.
            EXPECT_TRUE(waitUntil([&] { return editor()->systemPromptSection()->finishedRefreshCount() > 0; }));
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            if (auto* warning = qobject_cast<ConfirmDialog*>(topDialog())) {
                warning->done();
                QCoreApplication::processEvents();
            }
        }
        return editor();
    }
    WorkflowEditScreen* editor() const {
        return navigator ? qobject_cast<WorkflowEditScreen*>(navigator->topPage()) : nullptr;
    }
    bool closedWith(bool saved) {
        if (!waitUntil([&] { return navigator->depth() == 1; })) return false;
        return await(std::move(opened)) == saved;
    }
    UnsavedChangesDialog* question() {
        waitUntil([&] { return qobject_cast<UnsavedChangesDialog*>(topDialog()) != nullptr; }, 5000);
        return qobject_cast<UnsavedChangesDialog*>(topDialog());
    }
    std::optional<WorkflowTask> stored(const QString& id) { return await(taskDatabaseService().getTask(id)); }

    std::unique_ptr<AppScope> scope;
    QPointer<Navigator> navigator;
    QCoro::Task<bool> opened;
};

// Whether the widget's picture has a fully drawn pixel of about `color` (a
// label's text has such pixels at the core of its strokes).

// What a person reads of a widget in a failure message.
QString nameOf(const QWidget* w) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    return QStringLiteral("%1(%2 \"%3\")")
        .arg(QLatin1String(w->metaObject()->className()), w->objectName(), text.left(30));
}

// The first two visible sibling widgets below `root` whose frames overlap; empty when none.
// Inside a control (a list, a field, a scroll area) its own parts may lie over each other.
QString overlappingSiblings(QWidget* root) {
    QList<QWidget*> kids;
    for (QObject* o : root->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisible() && !w->geometry().isEmpty())
            kids << w;
    for (int i = 0; i < kids.size(); ++i)
        for (int j = i + 1; j < kids.size(); ++j)
            if (kids[i]->geometry().intersects(kids[j]->geometry()))
                return nameOf(kids[i]) + QStringLiteral(" / ") + nameOf(kids[j]);
    for (QWidget* w : kids) {
        if (qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTabBar*>(w))
            continue;
        if (QString found = overlappingSiblings(w); !found.isEmpty()) return found;
    }
    return {};
}

// The frame of `w` in the coordinates of `base`.
QRect frameIn(const QWidget* w, const QWidget* base) { return QRect(w->mapTo(base, QPoint(0, 0)), w->size()); }

// The lowest edge, in `base`'s coordinates, of what is drawn below `root`:
// its visible innermost widgets (a control counts as one), not the boxes
// that hold them, which a layout may stretch.
int contentBottom(QWidget* root, const QWidget* base) {
    int bottom = -1;
    const bool control = qobject_cast<QAbstractScrollArea*>(root) || qobject_cast<QComboBox*>(root) ||
                         qobject_cast<QLineEdit*>(root) || qobject_cast<QAbstractButton*>(root);
    if (!control)
        for (QObject* o : root->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisible() && !w->geometry().isEmpty())
                bottom = std::max(bottom, contentBottom(w, base));
    return bottom >= 0 ? bottom : frameIn(root, base).bottom();
}

static bool drawsIn(QWidget* widget, const QColor& color) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                                            std::abs(c.blue() - color.blue()) <
                                        40)
                return true;
        }
    return false;
}

TEST_F(Ui_TaskEditScreen, BelowSixHundredPixelsSectionsAboveTabs) {
    struct Case {
        const char* language;
        const char* routing; // the routing tab's label
        const char* title;
    };
    for (const Case& c :
         {Case{"en", "Routing Mode", "Edit Workflow"}, Case{"de", "Routing-Modus", "Workflow bearbeiten"}}) {
        SCOPED_TRACE(c.language);
        setLanguage(c.language);
        WorkflowEditScreen* e = open(taskWith(2), QSize(599, 800));
        EXPECT_FALSE(e->isWideLayout());
        for (int i = 0; i < WorkflowEditScreen::subSectionCount; ++i) {
            EXPECT_TRUE(e->narrowSection(i)->isVisible());
            EXPECT_EQ(e->narrowSection(i)->isExpanded(), i == WorkflowEditScreen::prompts) << i;
        }
        EXPECT_FALSE(e->subSectionButton(0)->isVisible());
        EXPECT_TRUE(e->promptField()->isVisible());
        test_support::Screenshot::save(&window(), QStringLiteral("editor_599_%1").arg(c.language), QSize(599, 800));

        window(QSize(600, 800));
        QCoreApplication::processEvents();
        EXPECT_TRUE(e->isWideLayout());
        EXPECT_EQ(e->activeSubSection(), WorkflowEditScreen::tools);
        EXPECT_TRUE(e->subSectionButton(WorkflowEditScreen::tools)->font().bold());
        EXPECT_EQ(e->subSectionButton(WorkflowEditScreen::routing)->text(), c.routing);
        // The other labels are drawn in the theme's text colour, the chosen one
        // in its selection colour.
        EXPECT_TRUE(
            drawsIn(e->subSectionButton(WorkflowEditScreen::routing), e->palette().color(QPalette::WindowText)));
        EXPECT_TRUE(drawsIn(e->subSectionButton(WorkflowEditScreen::tools), e->palette().color(QPalette::Highlight)));
        EXPECT_FALSE(drawsIn(e->subSectionButton(WorkflowEditScreen::tools), e->palette().color(QPalette::WindowText)));
        EXPECT_FALSE(e->narrowSection(0)->isVisible());
        EXPECT_FALSE(e->promptField()->isVisible()) << "the prompts page is not drawn under the tools page";
        e->showSubSection(WorkflowEditScreen::prompts);
        EXPECT_TRUE(e->promptField()->isVisible()) << "one prompt field serves both layouts";
        // Back and forth: each page shows alone, however often it was chosen.
        for (int pass = 0; pass < 2; ++pass) {
            e->showSubSection(WorkflowEditScreen::tools);
            QCoreApplication::processEvents();
            EXPECT_FALSE(e->promptField()->isVisible()) << pass;
            e->showSubSection(WorkflowEditScreen::prompts);
            QCoreApplication::processEvents();
            EXPECT_TRUE(e->promptField()->isVisible()) << pass;
        }
        EXPECT_EQ(e->promptField()->toPlainText(), "Prompt 1");
        test_support::Screenshot::save(&window(), QStringLiteral("editor_600_%1").arg(c.language), QSize(600, 800));
        auto* header = e->findChild<PageHeader*>();
        ASSERT_TRUE(header);
        EXPECT_EQ(header->title(), c.title);
        click(e->cancelButton());
        ASSERT_TRUE(closedWith(false)) << "untouched: Back leaves without asking";
    }
}

TEST_F(Ui_TaskEditScreen, TabsFollowAddingRenamingAndRemovingAgents) {
    // The schedule's diagnostic line comes once per refill: on opening, and for
    // each agent shown.
    const auto diagnostics = [](const std::string& out) {
        return QString::fromStdString(out).count(QStringLiteral("[SCHEDULER_DIAGNOSTIC]"));
    };
    testing::internal::CaptureStdout();
    WorkflowEditScreen* e = open(taskWith(3));
    const std::string opened = testing::internal::GetCapturedStdout();
    EXPECT_EQ(diagnostics(opened), 1) << opened;
    QTabBar* tabs = e->agentTabs();
    ASSERT_EQ(tabs->count(), 3);
    testing::internal::CaptureStdout();
    tabs->setCurrentIndex(1);
    const std::string switched = testing::internal::GetCapturedStdout();
    EXPECT_EQ(diagnostics(switched), 1) << switched;
    EXPECT_NE(switched.find("index=1"), std::string::npos) << switched;
    EXPECT_EQ(e->removeAgentButton(0), nullptr) << "the first agent cannot be removed";
    EXPECT_NE(e->removeAgentButton(1), nullptr);
    EXPECT_TRUE(e->globalOutputSection()->isVisible());

    // A blank name keeps the label; a name shows at once.
    tabs->setCurrentIndex(2);
    e->agentNameField()->setText("   ");
    EXPECT_EQ(tabs->tabText(2), "Agent 3");
    e->agentNameField()->setText("Writer");
    EXPECT_EQ(tabs->tabText(2), "Writer");

    // Removing the selected last agent selects the one before it, its edges gone.
    click(e->removeAgentButton(2));
    ConfirmDialog* ask = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (ask = qobject_cast<ConfirmDialog*>(topDialog())) != nullptr; }));
    EXPECT_EQ(ask->findChild<QLabel*>("dialogText")->text(), "Are you sure you want to delete \"Writer\"?");
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return tabs->count() == 2; }));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(e->promptField()->toPlainText(), "Prompt 2");
    ASSERT_EQ(e->state().edges().size(), 1u);
    EXPECT_EQ(e->state().edges()[0].id(), "e1");

    // Delete on the tabs asks too; removing an earlier agent keeps the position.
    click(e->addAgentButton());
    EXPECT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(2), "Agent 3") << "names count the agents";
    tabs->setCurrentIndex(1);
    tabs->setFocus();
    key(tabs, Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return (ask = qobject_cast<ConfirmDialog*>(topDialog())) != nullptr; }));
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return tabs->count() == 2; }));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->tabText(1), "Agent 3");
    EXPECT_TRUE(e->state().edges().empty());

    // Ctrl+PgUp, Alt+6 and back to one agent: no Global Output.
    key(e->promptField(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 0);
    key(e->promptField(), Qt::Key_6, Qt::AltModifier);
    EXPECT_EQ(e->activeSubSection(), WorkflowEditScreen::schedule);
    click(e->removeAgentButton(1));
    ASSERT_TRUE(waitUntil([&] { return (ask = qobject_cast<ConfirmDialog*>(topDialog())) != nullptr; }));
    click(ask->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return tabs->count() == 1; }));
    EXPECT_FALSE(e->globalOutputSection()->isVisible());
    EXPECT_EQ(e->activeSubSection(), WorkflowEditScreen::schedule) << "the sub-section stays";
}

TEST_F(Ui_TaskEditScreen, ABlankNameIsRefusedWithTheFocusOnTheName) {
    for (const char* language : {"en", "de"}) {
        setLanguage(language);
        WorkflowEditScreen* e = open(std::nullopt);
        e->promptField()->setFocus();
        key(e->promptField(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(e->nameError()->isVisible());
        EXPECT_EQ(e->nameError()->text(), QString(language) == "en" ? "Name is required" : "Name ist erforderlich");
        EXPECT_EQ(QApplication::focusWidget(), e->nameField());
        EXPECT_FALSE(e->isSaving());
        e->nameField()->setText("x");
        EXPECT_FALSE(e->nameError()->isVisible());
        e->state().markSaved();
        click(e->cancelButton());
        ASSERT_TRUE(closedWith(false));
    }
}

// The inputs below the header that take a click or a choice and are enabled, by class and name.
QStringList enabledInputs(WorkflowEditScreen* e) {
    QStringList out;
    for (QWidget* w : e->findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w);
        if (!input || !w->isEnabled() || e->header()->isAncestorOf(w)) continue;
        out << QString::fromLatin1(w->metaObject()->className()) + ":" + w->objectName();
    }
    return out;
}

TEST_F(Ui_TaskEditScreen, ThirtyAgentsSaveOnceWithoutFreezingTheWindow) {
    WorkflowEditScreen* e = open(taskWith(30));
    e->agentTabs()->setCurrentIndex(29);
    e->promptField()->setPlainText("Write the summary");
    // The agent switch reloads the tools tab, whose discovery pass runs
    // queued: let it end, so the meter sees the save alone.
    QTest::qWait(300);
    int reloads = 0;
    QObject::connect(&scope->taskList(), &TaskListNotifier::changed, e, [&] {
        if (scope->taskList().isLoading()) ++reloads;
    });
    test_support::UiStallMeter meter;
    meter.start();
    key(e->promptField(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(e->isSaving());
    EXPECT_TRUE(e->savingIndicator()->isVisible());
    EXPECT_FALSE(e->saveButton()->isVisible());
    EXPECT_TRUE(e->promptField()->isReadOnly()) << "inputs are read-only while saving";
    EXPECT_EQ(enabledInputs(e), QStringList()) << "switches and choices too";
    key(e->promptField(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(closedWith(true));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(reloads, 1) << "a second Ctrl+S started another save";
    EXPECT_EQ(SnackBar::of(&window()).currentText(), "Workflow updated");
    const auto saved = stored("t1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->agents()[29].prompt(), "Write the summary");
    EXPECT_EQ(saved->agents().size(), 30u);
}

TEST_F(Ui_TaskEditScreen, TheQuestionAnswersByButtonEnterAndEsc) {
    struct Case {
        const char* language;
        const char* how;
        UnsavedChoice expected;
    };
    const std::vector<Case> cases = {
        {"en", "save", UnsavedChoice::save},        {"en", "discard", UnsavedChoice::discard},
        {"de", "keep", UnsavedChoice::keepEditing}, {"de", "enter", UnsavedChoice::save},
        {"en", "esc", UnsavedChoice::keepEditing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.how);
        setLanguage(c.language);
        QWidget& w = window();
        QCoro::Task<UnsavedChoice> asked = UnsavedChangesDialog::ask(&w);
        UnsavedChangesDialog* d = question();
        ASSERT_TRUE(d);
        const bool en = QString(c.language) == "en";
        EXPECT_EQ(d->findChild<QLabel*>("dialogTitle")->text(), en ? "Unsaved changes" : "Ungespeicherte Änderungen");
        EXPECT_EQ(d->findChild<QLabel*>("dialogText")->text(),
                  en ? "Save your changes before leaving?" : "Änderungen vor dem Verlassen speichern?");
        EXPECT_EQ(d->discardButton()->text(), en ? "Discard" : "Verwerfen");
        EXPECT_EQ(d->keepEditingButton()->text(), en ? "Keep editing" : "Weiter bearbeiten");
        if (QString(c.how) == "save") test_support::Screenshot::save(d, "unsaved_changes_en", QSize(480, 200));
        const QString how = c.how;
        if (how == "save") click(d->saveButton());
        else if (how == "discard") click(d->discardButton());
        else if (how == "keep") click(d->keepEditingButton());
        else key(QApplication::focusWidget(), how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_EQ(await(std::move(asked)), c.expected);
    }
}

TEST_F(Ui_TaskEditScreen, EveryWayOutAsksOnlyAfterAnEdit) {
    // Back: untouched, silent; edited, asks, and "Keep editing" stays.
    WorkflowEditScreen* e = open(taskWith(1));
    click(e->cancelButton());
    ASSERT_TRUE(closedWith(false));
    e = open(taskWith(1));
    e->nameField()->setText("Renamed");
    click(e->cancelButton());
    ASSERT_TRUE(question());
    click(question()->keepEditingButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(editor(), e);
    EXPECT_EQ(e->nameField()->text(), "Renamed");

    // Esc asks; "Discard" leaves and stores nothing.
    key(e->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(question());
    click(question()->discardButton());
    ASSERT_TRUE(closedWith(false));
    EXPECT_EQ(stored("t1")->name(), "Digest");

    // Alt+Left asks; "Save" leaves once saved, with true.
    e = open(taskWith(1));
    e->promptField()->setPlainText("Changed prompt");
    navigator->setFocus();
    key(navigator, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(question());
    click(question()->saveButton());
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(stored("t1")->agents()[0].prompt(), "Changed prompt");

    // Closing the window: every navigator's guard is asked.
    e = open(taskWith(1));
    QCoro::Task<bool> closing = Navigator::mayCloseWindow(&window());
    EXPECT_TRUE(await(std::move(closing))) << "untouched: closes without asking";
    e->nameField()->setText("Again");
    closing = Navigator::mayCloseWindow(&window());
    ASSERT_TRUE(question());
    click(question()->keepEditingButton());
    EXPECT_FALSE(await(std::move(closing)));
    EXPECT_EQ(editor(), e);
    e->state().markSaved();
}

TEST_F(Ui_TaskEditScreen, TheSidebarAsksBeforeAnotherDestination) {
    for (const char* name : {screens::kPlaygroundScreen, screens::kWorkflowListScreen}) {
        const QString screen = QString::fromLatin1(name);
        ScreenRegistry::instance().registerScreen(screen, [screen](const ScreenArgs&, QWidget* parent) {
            auto* page = new QWidget(parent);
            page->setObjectName(screen);
            return page;
        });
    }
    LlmSettingsService::instance().applyRemoteState(
        mcp_core::Json{{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:9"}});
    QWidget& w = window(QSize(1200, 800));
    auto* root = new Navigator(&w);
    auto* home = new HomeScreen(*scope, root, false);
    root->setRootPage(home);
    root->setGeometry(QRect(QPoint(0, 0), w.size()));
    root->show();
    QCoreApplication::processEvents();
    home->selectDestination(HomeScreen::workflows);
    Navigator* content = home->contentNavigator();
    ASSERT_TRUE(waitUntil([&] { return content->rootPage() != nullptr; }));
    const QString listName = content->rootPage()->objectName();
    navigator = content;
    WorkflowEditScreen* e = open(std::nullopt, QSize(1200, 800));
    ASSERT_EQ(e->parentWidget(), content);
    e->nameField()->setText("Half done");

    home->selectDestination(HomeScreen::assistant);
    ASSERT_TRUE(question());
    click(question()->keepEditingButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(content->topPage(), e);
    EXPECT_EQ(content->rootPage()->objectName(), listName);

    home->selectDestination(HomeScreen::assistant);
    ASSERT_TRUE(question());
    click(question()->discardButton());
    ASSERT_TRUE(waitUntil([&] { return content->rootPage() && content->rootPage()->objectName() != listName; }));
    EXPECT_EQ(content->depth(), 1);
    navigator = nullptr;
}

TEST_F(Ui_TaskEditScreen, AnUntouchedSaveLeavesTheStoredTaskAsItWas) {
    // Two agents that follow each other by the list's order; the second has no schedule of its own.
    WorkflowTask::Options o;
    o.agents = {norbrel_api::Agent("a1", "First", "one"), norbrel_api::Agent("a2", "Second", "two")};
    const WorkflowTask given("t1", "Pair", "", ExecutionPlan("@manual"), o);
    const auto storedData = [] {
        const auto rows =
            await(DuckDbService::instance().query("SELECT data::VARCHAR FROM tasks WHERE id = ?", {QString("t1")}));
        return rows.empty() ? QString() : rows[0][0].text();
    };
    // A task of several agents keeps its own prompt fields made from its agents' texts, written by every save
    // of this editor: the first save fills them in, and leaves what the agents hold and their routing alone.
    WorkflowEditScreen* e = open(given);
    ASSERT_TRUE(e);
    e->agentTabs()->setCurrentIndex(1);
    click(e->saveButton());
    ASSERT_TRUE(closedWith(true));
    std::optional<WorkflowTask> saved = stored("t1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->agents(), given.agents());
    EXPECT_EQ(saved->edges(), given.edges());
    EXPECT_EQ(saved->executionPlan().cronExpression(), "@manual");

    // Opened again as stored, a save with no edit writes nothing: the stored row stays byte for byte.
    e = open(*saved);
    ASSERT_TRUE(e);
    const QString before = storedData();
    ASSERT_FALSE(before.isEmpty());
    e->agentTabs()->setCurrentIndex(1);
    click(e->saveButton());
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(storedData(), before);
    EXPECT_FALSE(stored("t1")->agents()[1].executionPlan());
}

TEST_F(Ui_TaskEditScreen, AFailingStoreKeepsTheEditsForASecondSave) {
    for (const char* language : {"en", "de"}) {
        setLanguage(language);
        SnackBar::of(&window()).dismiss();
        WorkflowEditScreen* e = open(taskWith(2));
        e->agentTabs()->setCurrentIndex(1);
        // The first agent's routing controls, replaced by the second's, go with the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        e->promptField()->setPlainText("Edited while the server is away");
        const QStringList inputs = enabledInputs(e);
        ASSERT_FALSE(inputs.isEmpty());
        // A task server that refuses the connection.
        scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, "http://127.0.0.1:9", {}});
        click(e->saveButton());
        ASSERT_TRUE(waitUntil([&] { return !e->isSaving(); }, 60000));
        EXPECT_EQ(editor(), e);
        EXPECT_TRUE(SnackBar::of(&window()).currentText().startsWith(
            QString(language) == "en" ? "Failed to save: " : "Speichern fehlgeschlagen: "));
        EXPECT_FALSE(e->promptField()->isReadOnly());
        EXPECT_EQ(enabledInputs(e), inputs) << "the same inputs are free again";
        EXPECT_EQ(e->promptField()->toPlainText(), "Edited while the server is away");
        EXPECT_EQ(e->agentTabs()->currentIndex(), 1);

        scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, false, {}, {}});
        SnackBar::of(&window()).dismiss();
        click(e->saveButton());
        ASSERT_TRUE(closedWith(true));
        EXPECT_EQ(stored("t1")->agents()[1].prompt(), "Edited while the server is away");
    }
}

TEST_F(Ui_TaskEditScreen, ATaskFromAnExampleSavedUnchangedIsCreated) {
    WorkflowEditScreen* e = open(taskWith(1, "example-1"), QSize(1000, 800), false);
    ASSERT_TRUE(e);
    click(e->saveButton());
    ASSERT_TRUE(closedWith(true));
    EXPECT_TRUE(stored("example-1")) << "nothing changed, but nothing was stored either";
    EXPECT_EQ(SnackBar::of(&window()).currentText(), "Workflow created");
}

// The save's first read asks whether the example's task is stored. When that
// read fails the save does not guess: it says so, writes nothing and keeps
// the page for another try, which then creates the task.
TEST_F(Ui_TaskEditScreen, AnExampleWhoseFirstReadFailsSaysSoAndStoresNothing) {
    setLanguage("de");
    WorkflowEditScreen* e = open(taskWith(1, "example-2"), QSize(1000, 800), false);
    ASSERT_TRUE(e);
    // A task server that refuses the connection: the read fails.
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, "http://127.0.0.1:9", {}});
    click(e->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !e->isSaving(); }, 60000));
    EXPECT_EQ(editor(), e) << "the page stays open";
    const QString said = SnackBar::of(&window()).currentText();
    EXPECT_TRUE(
        said.startsWith("Speichern fehlgeschlagen: Ob dieser Workflow bereits gespeichert ist, ließ sich "
                        "nicht prüfen; daher wurde nichts gespeichert: "))
        << said.toStdString();
    EXPECT_FALSE(said.contains("Exception")) << said.toStdString();
    EXPECT_NE(said, L::of().editWorkflowUpdated());
    EXPECT_FALSE(stored("example-2")) << "nothing was saved";
    EXPECT_FALSE(e->promptField()->isReadOnly());

    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, false, {}, {}});
    SnackBar::of(&window()).dismiss();
    click(e->saveButton());
    ASSERT_TRUE(closedWith(true));
    EXPECT_TRUE(stored("example-2"));
    EXPECT_EQ(SnackBar::of(&window()).currentText(), "Workflow erstellt");
}

TEST_F(Ui_TaskEditScreen, KeyboardOnlyCreatesNamesAddsAnAgentAndSaves) {
    WorkflowEditScreen* e = open(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == e->nameField(); }));
    QTest::keyClicks(QApplication::focusWidget(), "Keyboard task");
    // Tab along to "Add agent" and press it.
    for (int i = 0; i < 40 && QApplication::focusWidget() != e->addAgentButton(); ++i)
        key(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), e->addAgentButton());
    key(e->addAgentButton(), Qt::Key_Space);
    EXPECT_EQ(e->agentTabs()->count(), 2);
    key(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(closedWith(true));
    const auto tasks = await(taskDatabaseService().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name(), "Keyboard task");
    ASSERT_EQ(tasks[0].agents().size(), 2u);
    EXPECT_EQ(tasks[0].agents()[1].name(), "Agent 2");
    EXPECT_EQ(SnackBar::of(&window()).currentText(), "Workflow created");
}

TEST_F(Ui_TaskEditScreen, PromptsAndLlmPagesHoldTheirContentWithoutGapsOrOverlaps) {
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        setLanguage(language);
        WorkflowEditScreen* e = open(taskWith(1), QSize(1440, 900));
        ASSERT_TRUE(e->isWideLayout());
        auto* scroll = e->findChild<QScrollArea*>(QStringLiteral("editorScroll"));
        ASSERT_TRUE(scroll);
        QWidget* body = scroll->widget();
        const int viewport = scroll->viewport()->height();

        // One agent: its tab stands in the strip, readable.
        QTabBar* tabs = e->agentTabs();
        ASSERT_EQ(tabs->count(), 1);
        EXPECT_TRUE(tabs->isVisible());
        const QRect tab = tabs->tabRect(0);
        EXPECT_TRUE(tabs->rect().contains(tab)) << "tab " << tab.width() << "x" << tab.height() << " in a strip of "
                                                << tabs->width() << "x" << tabs->height();
        EXPECT_GE(tab.width(), tabs->fontMetrics().horizontalAdvance(QStringLiteral("Agent 1")));

        // From the bottom of the long Tools page, Alt+2 and Alt+3 show their page from its top,
        // and the page ends where its content does.
        const auto fromToolsBottom = [&](Qt::Key shortcut, int page) {
            e->showSubSection(WorkflowEditScreen::tools);
            QCoreApplication::processEvents();
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            key(e->nameField(), shortcut, Qt::AltModifier);
            // The new page's height reaches the scroll area over a few layout passes.
            settle();
            EXPECT_EQ(e->activeSubSection(), page);
        };
        const auto inView = [&](QWidget* w) {
            const QRect shown(QPoint(0, scroll->verticalScrollBar()->value()), scroll->viewport()->size());
            return shown.contains(frameIn(w, body).topLeft());
        };

        fromToolsBottom(Qt::Key_2, WorkflowEditScreen::prompts);
        EXPECT_TRUE(inView(e->systemPromptSection())) << "the Prompts page is out of view";
        const QRect steps = frameIn(e->stepEditor(), body);
        const QRect test = frameIn(e->promptTestButton(), body);
        EXPECT_LE(steps.top() - contentBottom(e->systemPromptSection(), body), 80)
            << "between the system prompt and the steps";
        EXPECT_LE(test.top() - steps.bottom(), 40) << "between the steps and Test";
        EXPECT_LE(body->height() - test.bottom(), viewport) << "empty space below the prompts";
        EXPECT_EQ(overlappingSiblings(e->systemPromptSection()->parentWidget()), QString());
        test_support::Screenshot::save(&window(), QStringLiteral("prompts_1440_%1").arg(language), QSize(1440, 900));

        fromToolsBottom(Qt::Key_3, WorkflowEditScreen::llm);
        QWidget* llm = e->llmSection();
        EXPECT_TRUE(inView(llm)) << "the LLM page is out of view";
        EXPECT_EQ(overlappingSiblings(llm), QString());
        EXPECT_LE(body->height() - contentBottom(llm, body), viewport) << "empty space below the model form";
        test_support::Screenshot::save(&window(), QStringLiteral("llm_1440_%1").arg(language), QSize(1440, 900));

        click(e->cancelButton());
        ASSERT_TRUE(closedWith(false));
    }
}

// A new task's agent starts on the user's saved profile: the LLM page shows
// the profile's summary alone (the provider form it replaces stays hidden)
// and ends where the summary does.
TEST_F(Ui_TaskEditScreen, TheLlmPageOfANewTaskShowsTheProfileSummaryAlone) {
    NamedLlmProfile::Fields f;
    f.id = QStringLiteral("p1");
    f.name = QStringLiteral("Standard");
    f.provider = LlmProvider::openai;
    f.model = QStringLiteral("gpt-4o-mini");
    await(LlmSettingsService::instance().saveAllProfiles({NamedLlmProfile(f)}));
    setLanguage("de");
    WorkflowEditScreen* e = open(std::nullopt, QSize(1440, 900));
    ASSERT_TRUE(e);
    auto* scroll = e->findChild<QScrollArea*>(QStringLiteral("editorScroll"));
    ASSERT_TRUE(scroll);
    // From the long Tools page, as a user comes to it.
    e->showSubSection(WorkflowEditScreen::tools);
    QCoreApplication::processEvents();
    key(e->nameField(), Qt::Key_3, Qt::AltModifier);
    settle();
    AgentLlmSection* llm = e->llmSection();
    ASSERT_TRUE(llm->isVisible());
    ASSERT_TRUE(llm->findChild<QFrame*>(QStringLiteral("profileSummary")));
    EXPECT_FALSE(llm->form()->isVisible()) << "the provider form is drawn under the summary";
    EXPECT_EQ(overlappingSiblings(llm), QString());
    EXPECT_LE(scroll->widget()->height() - contentBottom(llm, scroll->widget()), scroll->viewport()->height())
        << "empty space below the profile summary";
    test_support::Screenshot::save(&window(), QStringLiteral("llm_profile_1440_de"), QSize(1440, 900));
    click(e->cancelButton());
    ASSERT_TRUE(closedWith(false));
}

} // namespace
