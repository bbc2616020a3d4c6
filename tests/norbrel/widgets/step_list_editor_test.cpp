// The step list editor over a host's text controller: what each change of
// the steps writes into the host, what a write of the host does to the
// steps, paste, the keyboard, and the tool checklist's commits.
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/step_list_editor.h"
#include "norbrel/widgets/step_tool_checklist.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace norbrel;
using mcp_ui_core::TextController;

namespace {

// Tests the step list editor against the text controller it writes into. open() builds a host and
// an editor in the fixture's window, and applyChecklist() drives the tool dialog to a commit. Most
// tests then compare the host's text, the step count and the active step after each action. In
// that text a step after the first begins with a "++#++" line, which also carries its tags; the
// first step has such a line only when it has a tag or is empty before others. Several tables are
// sequences, where a row starts from what the row before it left.
class Ui_StepEditor : public ui_test::UiFixture {
protected:
    StepListEditor* open(const QString& text, QList<ToolGroup> groups = {}, QSize size = QSize(900, 600)) {
        QWidget& w = window(size);
        host = std::make_unique<TextController>(text);
        // A widget can have only one layout, so an existing one is used again.
        auto* layout = w.layout() ? w.layout() : new QVBoxLayout(&w);
        // The callback only counts, which lets a test tell a tool choice from other edits, as
        // these reach the host's text as well.
        editor = new StepListEditor(
            host.get(), false, false, std::move(groups), 3, 8, QStringLiteral("Example"), [this] { ++toolsChanged; },
            &w);
        layout->addWidget(editor);
        w.show();
        QApplication::processEvents();
        return editor;
    }
    template <class T = QToolButton>
    T* button(const QString& name) const {
        // Gives null when there is no such child, which tests use to show that a button is absent.
        // The lookup is made anew on each call because buttons come and go with the steps.
        return editor->findChild<T*>(name);
    }
    // Applies the checklist on top after `change` has run on it.
    void applyChecklist(const std::function<void(StepToolChecklist&)>& change) {
        click(button(QStringLiteral("toolsChecklistButton")));
        auto* checklist = qobject_cast<StepToolChecklist*>(topDialog());
        // A failed assertion leaves this helper but not the test that called it. The button
        // clicked before exists only when the editor was given tool groups.
        ASSERT_NE(checklist, nullptr);
        change(*checklist);
        click(checklist->findChild<QPushButton*>(QStringLiteral("checklistApply")));
        QApplication::processEvents();
    }
    // Counts the steps in the model, not the tab widgets on screen.
    int tabCount() const { return editor->model().count(); }

    std::unique_ptr<TextController> host;
    StepListEditor* editor = nullptr;
    // How often the editor has called the host's handler for tool choices.
    int toolsChanged = 0;
};

TEST_F(Ui_StepEditor, StructuralChangesWriteTheWholeStepListIntoTheHost) {
    // The field shows the trimmed text while the host keeps its blanks: opening a prompt must not
    // count as an edit.
    open(QStringLiteral("  abc  "));
    EXPECT_EQ(host->text(), QStringLiteral("  abc  ")) << "nothing is written back at the start";
    EXPECT_EQ(editor->stepField()->toPlainText(), QStringLiteral("abc"));
    EXPECT_EQ(button(QStringLiteral("removeStepButton")), nullptr) << "no remove button with one step";
    EXPECT_EQ(button(QStringLiteral("stepTabClose0")), nullptr);
    EXPECT_EQ(button(QStringLiteral("toolsChecklistButton")), nullptr) << "no checklist without tool groups";

    struct Step {
        const char* what;
        // Run when its row is reached, so it finds the buttons that exist by then.
        // "stepTabClose1", for one, comes into being only with the second step.
        std::function<void()> act;
        // The whole text of the host after the action, not just the part that changed.
        const char* hostText;
        int count;
        int active;
    };
    // An empty tool list writes "[NT:]", no tools, while std::nullopt writes no tag, all tools.
    // Emptying the first of two steps gives it a "++#++" line of its own; without that line a
    // reader could not tell that a step stood there. Once it is alone and empty, the text is empty
    // too.
    const Step steps[] = {
        {"stop after tool call on the only step", [&] { click(button(QStringLiteral("stopAfterToolCallButton"))); },
         "++#++[SATC]\nabc", 1, 0},
        {"stop off again", [&] { click(button(QStringLiteral("stopAfterToolCallButton"))); }, "abc", 1, 0},
        {"add a step after it", [&] { click(button(QStringLiteral("addStepButton"))); }, "abc\n++#++\n", 2, 1},
        {"type in the new step", [&] { QTest::keyClicks(editor->stepField(), QStringLiteral("x")); }, "abc\n++#++\nx",
         2, 1},
        {"no tools for step 2", [&] { editor->_setEnabledTools(1, QStringList{}); }, "abc\n++#++[NT:]\nx", 2, 1},
        {"all tools again", [&] { editor->_setEnabledTools(1, std::nullopt); }, "abc\n++#++\nx", 2, 1},
        {"tap the first tab", [&] { click(button<QPushButton>(QStringLiteral("stepTabLabel0"))); }, "abc\n++#++\nx", 2,
         0},
        {"empty the first step", [&] { editor->stepField()->clear(); }, "++#++\n\n++#++\nx", 2, 0},
        {"remove step 2 by its tab", [&] { click(button(QStringLiteral("stepTabClose1"))); }, "", 1, 0},
        {"a removal of the only step is ignored", [&] { editor->_removeEntry(0); }, "", 1, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        QApplication::processEvents();
        EXPECT_EQ(host->text(), QString::fromUtf8(s.hostText));
        EXPECT_EQ(tabCount(), s.count);
        EXPECT_EQ(editor->activeIndex(), s.active);
    }
    // The two are the _setEnabledTools() rows. Typing, adding, removing and the stop switch change
    // the text without this call.
    EXPECT_EQ(toolsChanged, 2) << "only a tool choice calls the host's change handler";
}

TEST_F(Ui_StepEditor, AnEmptyFirstStepSurvivesAReopen) {
    open(QString());
    // Leaves the first step empty and makes the new one active, so the typing goes into the
    // second.
    click(button(QStringLiteral("addStepButton")));
    QTest::keyClicks(editor->stepField(), QStringLiteral("second"));
    const QString written = host->text();
    // Another editor over the same text, as when the task is opened again.
    TextController other(written);
    StepListEditor again(&other, false, false, {}, 3, 8, std::nullopt, {});
    EXPECT_EQ(again.model().count(), 2);
    EXPECT_EQ(again.model().entry(0)->controller()->text(), QString());
    EXPECT_EQ(again.model().entry(1)->controller()->text(), QStringLiteral("second"));
}

TEST_F(Ui_StepEditor, HostWritesRebuildTheStepsOnlyWhenTheyDiffer) {
    open(QStringLiteral("  A  \n++#++\nB\n++#++\nC"));
    editor->model().setActiveIndex(2);
    // The address of the entry shows whether a rebuild took place, since a rebuild replaces the
    // entries even where their texts are equal.
    mcp_ui_core::SubPromptEntry* before = editor->model().entry(2);
    QTextCursor caret = editor->stepField()->textCursor();
    // A caret away from the start makes a silent reset visible. Position 1 is right behind the
    // "C".
    caret.setPosition(1);
    editor->stepField()->setTextCursor(caret);

    // The editor's own serialisation (the host trims what it read): nothing changes.
    host->setText(QStringLiteral("A\n++#++\nB\n++#++\nC"));
    QApplication::processEvents();
    EXPECT_EQ(editor->model().entry(2), before) << "an equal text is no reason to rebuild";
    EXPECT_EQ(editor->stepField()->textCursor().position(), 1) << "the caret stays";
    EXPECT_EQ(editor->stepField()->document(), before->controller()->document());

    // Typing echoes through the host without a rebuild; undo undoes the typing.
    QTest::keyClicks(editor->stepField(), QStringLiteral("x"));
    EXPECT_EQ(host->text(), QStringLiteral("A\n++#++\nB\n++#++\nCx"));
    EXPECT_EQ(editor->model().entry(2), before);
    EXPECT_EQ(editor->stepField()->textCursor().position(), 2);
    // Undo history belongs to the document, so this works only if the echo through the host did
    // not replace it.
    editor->stepField()->undo();
    EXPECT_EQ(host->text(), QStringLiteral("A\n++#++\nB\n++#++\nC"));

    // Another prompt: rebuilt; the active step keeps its number while it exists, else the last one.
    host->setText(QStringLiteral("P\n++#++\nQ\n++#++\nR\n++#++\nS"));
    EXPECT_EQ(tabCount(), 4);
    EXPECT_EQ(editor->activeIndex(), 2);
    EXPECT_EQ(editor->stepField()->toPlainText(), QStringLiteral("R"));
    host->setText(QStringLiteral("only"));
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(editor->activeIndex(), 0);
    EXPECT_EQ(host->text(), QStringLiteral("only")) << "a re-parse writes nothing back";
}

TEST_F(Ui_StepEditor, PasteTakesPlainTextOnly) {
    open(QStringLiteral("Hello world"));
    QPlainTextEdit* field = editor->stepField();
    QClipboard* clipboard = QGuiApplication::clipboard();

    // An image alone is refused.
    auto* image = new QMimeData;
    // Image data only, without a text form the field could fall back on. The clipboard takes over
    // the object.
    image->setImageData(QImage(8, 8, QImage::Format_RGB32));
    clipboard->setMimeData(image);
    field->setFocus();
    key(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(host->text(), QStringLiteral("Hello world"));

    // Text replaces the selection, the caret after it.
    clipboard->setText(QStringLiteral("there"));
    QTextCursor c = field->textCursor();
    // Selects 6 to 11, the word "world". The pasted text has five characters as well, so the caret
    // ends at 6 + 5 = 11.
    c.setPosition(6);
    c.setPosition(11, QTextCursor::KeepAnchor);
    field->setTextCursor(c);
    key(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(host->text(), QStringLiteral("Hello there"));
    EXPECT_EQ(field->textCursor().position(), 11);
    // Meta+V too, at the caret.
    c.setPosition(5);
    field->setTextCursor(c);
    clipboard->setText(QStringLiteral(","));
    key(field, Qt::Key_V, Qt::MetaModifier);
    EXPECT_EQ(host->text(), QStringLiteral("Hello, there"));

    // Without a valid selection the text goes to the end.
    editor->model().entry(0)->controller()->setSelection({});
    editor->_handlePaste(QStringLiteral("!"));
    EXPECT_EQ(host->text(), QStringLiteral("Hello, there!"));
    EXPECT_EQ(field->textCursor().position(), 13);
}

TEST_F(Ui_StepEditor, Keyboard) {
    open(QStringLiteral("first"));
    // Taken once and used for all rows: the same field shows whichever step is active, which is
    // how it can keep the focus through adding and removing.
    QPlainTextEdit* field = editor->stepField();
    field->setFocus();
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        int count;
        int active;
        const char* hostText;
    };
    // The two Delete rows show the rule: with text in the step the key edits, in an empty step it
    // removes the step and the one before becomes active. Ctrl+Up on the first step does not wrap
    // round to the last.
    const Case cases[] = {
        {"Ctrl+Enter adds a step", Qt::Key_Return, Qt::ControlModifier, 2, 1, "first\n++#++\n"},
        {"Ctrl+Up goes to the step before", Qt::Key_Up, Qt::ControlModifier, 2, 0, "first\n++#++\n"},
        {"Ctrl+Up at the first step stays", Qt::Key_Up, Qt::ControlModifier, 2, 0, "first\n++#++\n"},
        {"Delete in a step with text deletes a character", Qt::Key_Delete, Qt::NoModifier, 2, 0, "irst\n++#++\n"},
        {"Ctrl+Down goes to the next step", Qt::Key_Down, Qt::ControlModifier, 2, 1, "irst\n++#++\n"},
        {"Delete in the empty step removes it", Qt::Key_Delete, Qt::NoModifier, 1, 0, "irst"},
    };
    QTextCursor start = field->textCursor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Delete takes the character after the caret, so the caret has to stand before the "f" of
        // "first". The empty step needs no such help.
        if (c.key == Qt::Key_Delete && editor->activeIndex() == 0) {
            start = field->textCursor();
            start.setPosition(0);
            field->setTextCursor(start);
        }
        key(field, c.key, c.mods);
        QApplication::processEvents();
        EXPECT_EQ(tabCount(), c.count);
        EXPECT_EQ(editor->activeIndex(), c.active);
        EXPECT_EQ(host->text(), QString::fromUtf8(c.hostText));
        EXPECT_TRUE(field->hasFocus()) << "the field keeps the focus";
    }
}

TEST_F(Ui_StepEditor, ChecklistCommits) {
    // Three tools in two groups, so the tooltip counts out of 3 across the groups.
    const QList<ToolGroup> groups = {{QStringLiteral("Web"), {QStringLiteral("search"), QStringLiteral("fetch")}},
                                     {QStringLiteral("Files"), {QStringLiteral("write")}}};
    open(QStringLiteral("A"), groups);
    struct Case {
        const char* what;
        std::function<void(StepToolChecklist&)> change;
        const char* hostText;
        // Read from the button's iconState property: "all" without a list, "partial" with some
        // tools, "blocked" with none.
        const char* icon;
        const char* tooltip;
    };
    const auto box = [](StepToolChecklist& c, const char* name) {
        return c.findChild<QCheckBox*>(QStringLiteral("toolBox_") + QLatin1String(name));
    };
    // Each row opens the checklist on what the row before it committed. Unchecking "fetch" leaves
    // the explicit list search|write. Ticking all three again brings back the plain "A" without a
    // tag, so a full selection means all tools and is not frozen into a list of names. In the last
    // row the toggle at index 0 belongs to "Web" and leaves "write" alone.
    const Case cases[] = {
        {"Apply unchanged keeps all tools", [](StepToolChecklist&) {}, "A", "all", "Tools: 3/3"},
        {"unchecking one commits the rest", [&](StepToolChecklist& c) { box(c, "fetch")->click(); },
         "++#++[NT:search|write]\nA", "partial", "Tools: 2/3"},
        {"None commits no tools", [](StepToolChecklist& c) { c.findChild<QPushButton*>("checklistNone")->click(); },
         "++#++[NT:]\nA", "blocked", "Tools: 0/3"},
        {"checking each again is all tools",
         [&](StepToolChecklist& c) {
             box(c, "write")->click();
             box(c, "search")->click();
             box(c, "fetch")->click();
         },
         "A", "all", "Tools: 3/3"},
        {"a group's None leaves the other group",
         [](StepToolChecklist& c) { c.findChildren<QPushButton*>("groupToggle").at(0)->click(); }, "++#++[NT:write]\nA",
         "partial", "Tools: 1/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        applyChecklist(c.change);
        EXPECT_EQ(host->text(), QString::fromUtf8(c.hostText));
        QToolButton* tools = button(QStringLiteral("toolsChecklistButton"));
        EXPECT_EQ(tools->property("iconState").toString(), QString::fromLatin1(c.icon));
        EXPECT_EQ(tools->toolTip(), QString::fromUtf8(c.tooltip));
    }
    // One call for each Apply, counting the one that changed nothing.
    EXPECT_EQ(toolsChanged, static_cast<int>(std::size(cases)));

    // Esc closes without a commit.
    click(button(QStringLiteral("toolsChecklistButton")));
    auto* checklist = qobject_cast<StepToolChecklist*>(topDialog());
    ASSERT_NE(checklist, nullptr);
    // Clears the selection first, so that Esc has a change to throw away. The host has to keep the
    // "write" list of the last row.
    checklist->findChild<QPushButton*>("checklistNone")->click();
    key(checklist, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(host->text(), QStringLiteral("++#++[NT:write]\nA"));
    EXPECT_EQ(toolsChanged, static_cast<int>(std::size(cases)));
}

TEST_F(Ui_StepEditor, ChecklistEdgeCases) {
    // Every group still connecting: nothing to count, and Apply keeps all tools.
    open(QStringLiteral("A"), {{QStringLiteral("Remote"), {}}});
    EXPECT_EQ(button(QStringLiteral("toolsChecklistButton"))->toolTip(), QStringLiteral("Tools: 0/0"));
    applyChecklist([](StepToolChecklist& c) {
        EXPECT_NE(c.findChild<QLabel*>(QStringLiteral("connectingNote")), nullptr);
        QPushButton* group = c.findChild<QPushButton*>(QStringLiteral("groupToggle"));
        // With no tool in the group there is none left to select, so the toggle already offers
        // "None". Clicking it changes nothing.
        EXPECT_EQ(group->text(), QStringLiteral("None"));
        group->click();
        EXPECT_TRUE(c.selection().isEmpty());
    });
    // An empty selection out of no tools has to stay "all tools". Written as "[NT:]" it would bar
    // the step from the tools the server brings later.
    EXPECT_EQ(host->text(), QStringLiteral("A"));
    EXPECT_FALSE(editor->model().entry(0)->enabledToolNames.has_value());

    // A name in two groups counts twice: a full selection is an explicit list.
    editor->update(host.get(), {{QStringLiteral("G1"), {QStringLiteral("x"), QStringLiteral("y")}},
                                {QStringLiteral("G2"), {QStringLiteral("x")}}});
    applyChecklist([](StepToolChecklist& c) {
        EXPECT_EQ(c.findChild<QPushButton*>(QStringLiteral("checklistSelectAll"))->text(),
                  QStringLiteral("All selected"));
    });
    EXPECT_EQ(host->text(), QStringLiteral("++#++[NT:x|y]\nA"));
    EXPECT_EQ(button(QStringLiteral("toolsChecklistButton"))->property("iconState").toString(),
              QStringLiteral("partial"));
    EXPECT_EQ(button(QStringLiteral("toolsChecklistButton"))->toolTip(), QStringLiteral("Tools: 2/3"));
}

TEST_F(Ui_StepEditor, ToolGroupChangesTrimTheStepLists) {
    const ToolGroup web{QStringLiteral("Web"), {QStringLiteral("search"), QStringLiteral("fetch")}};
    open(QStringLiteral("++#++[NT:fetch]\nA\n++#++[NT:search|fetch]\nB\n++#++\nC"), {web});
    const QString start = host->text();
    // An equal list (hosts build one per rebuild) changes nothing.
    editor->update(host.get(), {web});
    EXPECT_EQ(host->text(), start);
    // A server still fetching its tools: no list changes.
    editor->update(host.get(), {{web.label, {QStringLiteral("search")}}, {QStringLiteral("Remote"), {}}});
    EXPECT_EQ(host->text(), start);
    // "fetch" is gone: removed from every list; the step that had only it now has none.
    editor->update(host.get(), {{web.label, {QStringLiteral("search")}}});
    // The first step ends at "[NT:]" and not without a tag: losing its last tool must not open all
    // tools to it. The third step had no list and gets none.
    EXPECT_EQ(host->text(), QStringLiteral("++#++[NT:]\nA\n++#++[NT:search]\nB\n++#++\nC"));
}

TEST_F(Ui_StepEditor, TheChecklistIsASheetBelow600AndADialogFrom600) {
    // The last width that counts as narrow and the first that does not. Dialog and editor have to
    // switch at the same one.
    for (const int width : {599, 600}) {
        SCOPED_TRACE(width);
        open(QStringLiteral("A"), {{QStringLiteral("Web"), {QStringLiteral("search")}}}, QSize(width, 700));
        click(button(QStringLiteral("toolsChecklistButton")));
        auto* checklist = qobject_cast<StepToolChecklist*>(topDialog());
        ASSERT_NE(checklist, nullptr);
        EXPECT_EQ(checklist->isSheet(), width < 600);
        EXPECT_EQ(checklist->options().bottomAnchored, width < 600);
        EXPECT_EQ(editor->isNarrow(), width < 600);
        // Space ticks the focused box, Enter applies.
        QCheckBox* box = checklist->findChild<QCheckBox*>(QStringLiteral("toolBox_search"));
        box->setFocus();
        key(box, Qt::Key_Space);
        EXPECT_FALSE(box->isChecked());
        // Enter has to apply even while the box has the focus. The one tool there is was unticked,
        // so the commit writes "[NT:]".
        key(box, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(host->text(), QStringLiteral("++#++[NT:]\nA"));
        EXPECT_EQ(topDialog(), nullptr);
        // Destroys the window with its editor, so the next round starts afresh: open() replaces
        // the host controller the old editor works on.
        _window.reset();
    }
}

TEST_F(Ui_StepEditor, PictureOfThreeStepsWithTheChecklistOpen) {
    // Three steps with different tags: none, a tool list and the stop after a tool call. The
    // listed tool is one of the four on offer, so the checklist opens partly ticked.
    open(QStringLiteral("Search the web for today's AI news\n++#++[NT:web_search]\nFetch the top three "
                        "articles\n++#++[SATC]\nSummarise ${tool_result} in five bullet points"),
         {{QStringLiteral("Web Search"), {QStringLiteral("web_search"), QStringLiteral("fetch_url")}},
          {QStringLiteral("Files"), {QStringLiteral("write_file"), QStringLiteral("read_file")}}},
         QSize(900, 640));
    // Has to come before the click, as the checklist opens for the active step, here the one with
    // the tool list.
    editor->model().setActiveIndex(1);
    click(button(QStringLiteral("toolsChecklistButton")));
    ASSERT_NE(topDialog(), nullptr);
    QApplication::processEvents();
    // The window is captured while the checklist is still open over it; an empty result counts as
    // a failed picture.
    EXPECT_FALSE(test_support::Screenshot::save(_window.get(), QStringLiteral("step_editor_checklist"), QSize(900, 640))
                     .isEmpty());
}

} // namespace
