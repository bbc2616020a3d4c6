// The playground's step editor over a real host controller, and the step
// tool checklist drawn by the application's window kit.

#include "mcp_core/models/sub_prompt_step.h"
#include "mcp_ui_core/widgets/step_list_model.h"
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"
#include "mcp_ui_core/widgets/sub_prompt_step_buttons.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using mcp_ui_core::StepListModel;
using mcp_ui_core::SubPromptListEditor;
using mcp_ui_core::TextController;
using mcp_ui_core::ToolGroup;
using mcp_ui_core::ToolSelection;
using Checklist = mcp_ui_core::_ToolsChecklistButton;

namespace {

// Step texts are separated by a line holding just ++#++. The newlines on both sides belong to the
// separator, so the middle step reads "two", with no line break around it.
const QString kThreeSteps = QStringLiteral("one\n++#++\ntwo\n++#++\nthree");

class Ui_PlaygroundDialogsEditor : public ui_test::UiFixture {
protected:
    // Each call builds a fresh editor over the same host controller. A test that wants starting
    // steps has to set the host text before the call, because the editor reads it while it is
    // being set up. The two flags that vary between tests are chat mode and the tool groups.
    SubPromptListEditor* editor(bool chatMode = false, QList<ToolGroup> groups = {}) {
        QWidget& w = window(QSize(900, 600));
        auto* e = new SubPromptListEditor(
            &host, chatMode, std::move(groups), 1, 6, "Ask anything",
            [this](QList<mcp_ui_core::ClipboardPayload> items) { pasted << items; }, nullptr, nullptr, &w);
        e->setGeometry(10, 10, 700, 200);
        e->show();
        return e;
    }
    // Reads each entry's own controller instead of the visible field, so steps that are not active
    // are checked too.
    QStringList texts(SubPromptListEditor* e) {
        QStringList out;
        for (int i = 0; i < e->model().count(); ++i) out << e->model().entry(i)->controller()->text();
        return out;
    }

    // Tests play the host through this controller: setText stands for a write from outside, and
    // text() shows what the editor wrote back.
    TextController host;
    // Collects what the paste handler receives. A test can wait for it to become non-empty.
    QList<mcp_ui_core::ClipboardPayload> pasted;
};

TEST_F(Ui_PlaygroundDialogsEditor, HostTextBecomesStepsAndEditsWriteItBack) {
    struct Case {
        const char* name;
        QString hostText;
        bool chatMode;
        QStringList steps;
        // Whether the tab bar is expected. Outside chat mode it shows even for a single step, as
        // the first row checks.
        bool tabs;
    };
    const std::vector<Case> cases = {
        {"plain text is one trimmed step", "  hello  ", false, {"hello"}, true},
        {"separator lines give three steps", kThreeSteps, false, {"one", "two", "three"}, true},
        {"chat mode shows the first step only", kThreeSteps, true, {"one"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.setText(c.hostText);
        SubPromptListEditor* e = editor(c.chatMode);
        EXPECT_EQ(texts(e), c.steps);
        // isVisibleTo asks whether the bar would show if the editor were shown, so the result does
        // not depend on the state of the window.
        EXPECT_EQ(e->tabBar()->isVisibleTo(e), c.tabs);
        // In the first row the step is already "hello" while the host still holds "  hello  ".
        // Trimming reaches the host with the first edit, not on load.
        EXPECT_EQ(host.text(), c.hostText) << "nothing is written back at the start";
        // Typing at the end of the active step writes the steps back.
        e->stepField()->setFocus();
        // The caret must be at the end for "!" to give "one!", which is the form the expected list
        // builds for step 0.
        e->stepField()->moveCursor(QTextCursor::End);
        QTest::keyClicks(e->stepField(), "!");
        QList<mcp_core::SubPromptStep> expected;
        // In the chat row c.steps has one item, so the expected host text is just "one!": the
        // first edit also drops "two" and "three" from the host.
        for (int i = 0; i < c.steps.size(); ++i)
            expected << mcp_core::SubPromptStep(c.steps[i] + (i == 0 ? QStringLiteral("!") : QString()));
        EXPECT_EQ(host.text(), mcp_core::serializeSubPromptSteps(expected));
        if (c.steps.size() == 1) {
            EXPECT_EQ(host.text(), c.steps[0] + "!") << "a plain step is its plain text";
        }
        // The old editor goes before the next row calls host.setText, so it cannot react to that
        // text or write its own steps over it.
        delete e;
    }
}

TEST_F(Ui_PlaygroundDialogsEditor, AnEqualHostWriteKeepsStepsCaretAndIndexADifferentOneReplacesThem) {
    host.setText(kThreeSteps);
    SubPromptListEditor* e = editor();
    // Activating step 2 binds the shared text field to the third entry, so the typing below lands
    // in "three".
    e->model().setActiveIndex(2);
    auto* third = e->model().entry(2);
    e->stepField()->setFocus();
    QTextCursor c = e->stepField()->textCursor();
    // Position 2 lies between "th" and "ree". Typing "X" there gives "thXree" and leaves the caret
    // at 3, the position checked after the host write.
    c.setPosition(2);
    e->stepField()->setTextCursor(c);
    QTest::keyClicks(e->stepField(), "X"); // "thXree"
    const QString written = host.text();
    ASSERT_TRUE(written.endsWith("thXree")) << written.toStdString();

    host.setText(written); // the host writes back what it holds
    // Comparing the pointer shows that the entry itself survived. Equal text alone would also pass
    // if the steps had been rebuilt, and a rebuild would lose the caret.
    EXPECT_EQ(e->model().entry(2), third);
    EXPECT_EQ(e->model().activeIndex(), 2);
    EXPECT_EQ(e->stepField()->textCursor().position(), 3);
    // The field edits the entry's own document, not a copy, so both sides must be the same object.
    EXPECT_EQ(e->stepField()->document(), third->controller()->document());

    host.setText("only one"); // a send clears or a workflow loads
    EXPECT_EQ(texts(e), QStringList{"only one"});
    // Index 2 no longer exists once a single step is left, so it falls back to 0.
    EXPECT_EQ(e->model().activeIndex(), 0) << "the index is clamped to the last step";
    EXPECT_EQ(e->stepField()->toPlainText(), "only one");
}

TEST_F(Ui_PlaygroundDialogsEditor, ChatModeAndVanishedToolGroupsRewriteTheHostAtOnce) {
    host.setText(kThreeSteps);
    const QList<ToolGroup> groups = {{"Files", {"read", "write"}}, {"Web", {"fetch"}}};
    SubPromptListEditor* e = editor(false, groups);
    // Switching chat mode on keeps step 1 and writes it at once.
    e->update(&host, true, groups);
    EXPECT_EQ(host.text(), "one");
    EXPECT_EQ(e->model().count(), 1);
    // Leaving chat mode does not bring "two" and "three" back. The list still holds one entry, so
    // the step added next gets index 1.
    e->update(&host, false, groups);

    e->model().addEntryAfter(0);
    e->model().setEnabledTools(1, QStringList{"fetch"});
    e->model().entry(1)->controller()->setText("look it up");
    // Taken after the last model edit, so a later difference in the host text can come only from
    // the update call.
    const QString before = host.text();
    e->update(&host, false, {groups[0]}); // the web tools went away
    ASSERT_TRUE(e->model().entry(1)->enabledToolNames.has_value());
    // An unset list means all tools and an empty list means none. Step 1 allowed just "fetch", and
    // removing that must leave an empty list; resetting it to unset would grant "read" and
    // "write".
    EXPECT_TRUE(e->model().entry(1)->enabledToolNames->isEmpty()) << "no tool left means none, not all";
    EXPECT_FALSE(e->model().entry(0)->enabledToolNames.has_value()) << "an all-tools step is left alone";
    EXPECT_NE(host.text(), before);
    EXPECT_EQ(host.text(), e->model().serialize());
}

TEST_F(Ui_PlaygroundDialogsEditor, CtrlVHandsImagesToTheHandlerAndPutsTextAtTheSelection) {
    host.setText("ab");
    SubPromptListEditor* e = editor();
    e->stepField()->setFocus();
    // A one-pixel PNG as the data URI a browser copies.
    QGuiApplication::clipboard()->setText(
        "data:image/"
        "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    QTest::keyClick(e->stepField(), Qt::Key_V, Qt::ControlModifier);
    // The wait allows the payload to arrive after the key event has returned.
    ASSERT_TRUE(waitUntil([&] { return !pasted.isEmpty(); }));
    EXPECT_EQ(pasted[0].type, mcp_ui_core::ClipboardContentType::image);
    EXPECT_EQ(host.text(), "ab") << "the step keeps its text";

    QGuiApplication::clipboard()->setText("XY");
    QTextCursor c = e->stepField()->textCursor();
    // With the caret at 1 in "ab", pasting "XY" gives "aXYb" and moves the caret to 1 + 2 = 3.
    c.setPosition(1);
    e->stepField()->setTextCursor(c);
    QTest::keyClick(e->stepField(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return host.text() == "aXYb"; })) << host.text().toStdString();
    EXPECT_EQ(e->stepField()->textCursor().position(), 3);
}

TEST_F(Ui_PlaygroundDialogsEditor, EachEditIsOneUndoStepAndACaretMoveWritesNothing) {
    SubPromptListEditor* e = editor();
    int writes = 0;
    QObject::connect(&host, &TextController::changed, [&] { ++writes; });
    e->stepField()->setFocus();
    QTest::keyClicks(e->stepField(), "hello");
    EXPECT_EQ(host.text(), "hello");
    // The count is compared with itself before and after the caret moves, so the test does not fix
    // how many writes typing five letters causes.
    const int afterTyping = writes;
    QTest::keyClick(e->stepField(), Qt::Key_Left);
    QTest::keyClick(e->stepField(), Qt::Key_Home);
    EXPECT_EQ(writes, afterTyping) << "a caret move changes nothing the host holds";
    e->stepField()->selectAll();
    // Typing over the selection removes "hello" and inserts "bye". Both must fall into one undo
    // step, or the first undo would stop at an in-between text.
    QTest::keyClicks(e->stepField(), "bye");
    EXPECT_EQ(host.text(), "bye");
    e->stepField()->undo();
    EXPECT_EQ(host.text(), "hello") << "one undo takes back the last edit, and the host follows";
    e->stepField()->undo();
    EXPECT_EQ(host.text(), "");
    e->stepField()->redo();
    EXPECT_EQ(host.text(), "hello");
}

TEST_F(Ui_PlaygroundDialogsEditor, StepButtonsAddRemoveAndToggle) {
    SubPromptListEditor* e = editor(false, {{"Files", {"read"}}});
    // The button is expected to be absent, not merely hidden, as findChild would also return a
    // hidden one.
    EXPECT_EQ(e->findChild<QToolButton*>("removeStepButton"), nullptr) << "one step has no remove button";
    QTest::mouseClick(e->findChild<QToolButton*>("addStepButton"), Qt::LeftButton);
    EXPECT_EQ(e->model().count(), 2);
    EXPECT_EQ(e->model().activeIndex(), 1);
    EXPECT_EQ(e->stepField()->placeholderText(), "Continue...  use ${tool_result} to inject prior step output");
    auto* stop = e->findChild<QToolButton*>("stopAfterToolCallButton");
    EXPECT_EQ(stop->toolTip(), "Stop after tool call: OFF for this step\nTap to stop LLM loop after first tool call");
    // The toggle acts on the active step, which is index 1 since the add.
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(e->model().entry(1)->stopAfterToolCall);
    // The flag travels inside the host text as a SATC marker, so it is kept when the steps are
    // serialized.
    EXPECT_TRUE(host.text().contains("SATC")) << host.text().toStdString();
    QApplication::processEvents();
    // Object names count from 0 while labels count from 1: stepTabClose1 is the button for "Step
    // 2".
    auto* close = e->findChild<QToolButton*>("stepTabClose1");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Delete Step 2");
    test_support::Screenshot::save(&window(), "two_steps", QSize(900, 600));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(e->model().count(), 1);
    EXPECT_EQ(e->model().activeIndex(), 0);

    // The host writes one new step that looks as the last one did (a send
    // clears it, a draft comes back): the step buttons act on the new step.
    host.setText("draft");
    ASSERT_EQ(texts(e), QStringList{"draft"});
    QTest::mouseClick(e->findChild<QToolButton*>("stopAfterToolCallButton"), Qt::LeftButton);
    EXPECT_TRUE(e->model().entry(0)->stopAfterToolCall);
    EXPECT_TRUE(host.text().contains("SATC")) << host.text().toStdString();
    QTest::mouseClick(e->findChild<QToolButton*>("addStepButton"), Qt::LeftButton);
    // The texts come back without the SATC marker, which is held as a flag on the entry.
    EXPECT_EQ(texts(e), (QStringList{"draft", ""}));
}

class Ui_PlaygroundDialogsChecklist : public ui_test::UiFixture {};

TEST_F(Ui_PlaygroundDialogsChecklist, CommitAndIconFollowTheCounts) {
    const QList<ToolGroup> groups = {{"Files", {"read", "write"}}, {"Web", {"fetch"}}};
    // "write" sits in both groups, so the groups list three tools but only two different names.
    const QList<ToolGroup> shared = {{"Files", {"read", "write"}}, {"More", {"write"}}};
    using I = Checklist::IconState;
    struct Case {
        const char* name;
        QList<ToolGroup> groups;
        QStringList selection;
        // Unset when the selection is as long as the summed groups, otherwise the selection in its
        // given order. With the shared groups, 2 selected against 2 + 1 listed stays an explicit
        // list and shows as partial.
        ToolSelection committed;
        I icon;
    };
    const std::vector<Case> cases = {
        {"every tool", groups, {"fetch", "read", "write"}, std::nullopt, I::all},
        {"one short", groups, {"write", "read"}, QStringList{"write", "read"}, I::partial},
        {"none", groups, {}, QStringList{}, I::blocked},
        {"a shared name counts twice", shared, {"read", "write"}, QStringList{"read", "write"}, I::partial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolSelection committed = Checklist::_commit(c.selection, c.groups);
        EXPECT_EQ(committed, c.committed);
        // The icon is worked out from the committed value, so "every tool" is tested in its unset
        // form.
        EXPECT_EQ(Checklist::_iconState(committed, c.groups), c.icon);
    }
    Checklist button(std::nullopt, 0, groups, {});
    EXPECT_EQ(button.toolTip(), "Tools: 3/3");
    Checklist shortOne(QStringList{"read"}, 0, groups, {});
    EXPECT_EQ(shortOne.toolTip(), "Tools: 1/3");
}

TEST_F(Ui_PlaygroundDialogsChecklist, TheDialogFillsNarrowWindowsAndEscapeChangesNothing) {
    const QList<ToolGroup> groups = {{"Files", {"read", "write"}}, {"Web", {"fetch"}}};
    // The two widths sit on either side of the limit: 599 gives the full-window form with a close
    // button, 600 the smaller frame without one.
    for (int width : {599, 600}) {
        SCOPED_TRACE(width);
        QWidget& w = window(QSize(width, 700));
        std::vector<ToolSelection> reported;
        auto* button = new Checklist(
            std::nullopt, 1, groups, [&](ToolSelection s) { reported.push_back(s); }, &w);
        button->show();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
        auto* frame = topDialog();
        // The button was built with step index 1, which the title shows as Step 2.
        EXPECT_EQ(frame->findChild<QLabel*>("toolSelectionTitle")->text(), "Tools - Step 2");
        EXPECT_EQ(frame->findChild<QToolButton*>("toolSelectionClose") != nullptr, width < 600);
        EXPECT_EQ(frame->geometry().size() == w.size(), width < 600) << "below 600 it fills the window";
        EXPECT_EQ(frame->findChild<QPushButton*>("toolSelectionSelectAll")->text(), "All selected");
        // The key goes to a checkbox inside the dialog, so Escape has to work while a box is the
        // target.
        QTest::keyClick(frame->findChild<QCheckBox*>("toolBox_read"), Qt::Key_Escape);
        // The dialog must be gone before the next width, or topDialog could return the old one.
        ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
        EXPECT_TRUE(reported.empty()) << "Escape leaves the step as it was";
    }
}

TEST_F(Ui_PlaygroundDialogsChecklist, TabWalksTheBoxesSpaceTicksEnterApplies) {
    const QList<ToolGroup> groups = {{"Files", {"write", "read"}}, {"Web", {"fetch"}}};
    QWidget& w = window(QSize(900, 700));
    std::vector<ToolSelection> reported;
    auto* button = new Checklist(
        std::nullopt, 0, groups, [&](ToolSelection s) { reported.push_back(s); }, &w);
    button->show();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    auto* first = topDialog()->findChild<QCheckBox*>("toolBox_read"); // sorted: read before write
    first->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == first; }));
    // Keys go to whichever widget holds the focus at that moment, which is what makes this a test
    // of the Tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "toolBox_write"; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] {
        // The box is looked up again by name instead of by a kept pointer, so the check holds even
        // if ticking rebuilds the list.
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "toolBox_write";
    })) << "the focus stays on the box just ticked";
    EXPECT_FALSE(qobject_cast<QCheckBox*>(QApplication::focusWidget())->isChecked());
    EXPECT_EQ(topDialog()->findChild<QPushButton*>("toolSelectionSelectAll")->text(), "Select all");
    test_support::Screenshot::save(&w, "one_unticked", QSize(900, 700));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !reported.empty(); }));
    // The groups list write, read, fetch. Without write that leaves read, fetch, whereas a list
    // sorted by name would be fetch, read. Sorting the boxes for display must not change the
    // reported order.
    EXPECT_EQ(reported[0], (ToolSelection{QStringList{"read", "fetch"}})) << "the starting order stays";
}

} // namespace
