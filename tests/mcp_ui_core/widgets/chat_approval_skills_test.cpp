// The approval card over the real controller's approval, and the skill
// banner and dock following the controller.
#include "mcp_ui_core/widgets/active_skill_banner.h"
#include "mcp_ui_core/widgets/dynamic_skill_dock.h"
#include "mcp_ui_core/widgets/pending_tool_approval_card.h"

#include "mcp_ui_core/mcp_localizations.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/widgets/chat_widget_fixtures.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::ToolRiskLevel;
using mcp_ui_core::PendingToolApprovalCard;
using mcp_ui_core::ToolApprovalDecision;
using test_support::spinUntil;

namespace {

QString l(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// The outer optional stays empty until the task is done, even when T is itself an optional. The
// shared pointer lets the coroutine write its result safely however the Started object is copied.
template <class T>
struct Started {
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    bool done() const { return result->has_value(); }
};
// The task is taken by value so that it lives in the coroutine's own frame; a reference would
// dangle once start() returns. If the task throws, nothing is stored and done() stays false.
template <class T>
QCoro::Task<void> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
}
// The coroutine is not awaited: it runs up to its first suspension and then goes on as the event
// loop turns. Callers therefore have to spin until done().
template <class T>
Started<T> start(QCoro::Task<T>&& task) {
    Started<T> s;
    keepResult(std::move(task), s.result);
    return s;
}

// An empty result means that the tool may run, and a filled one carries the text that takes the
// place of its output. Both become one string, so a table can list them side by side.
QString outcome(const std::optional<mcp_core::MCPToolResult>& r) { return r ? r->text() : QStringLiteral("<runs>"); }

using Ui_ChatBubbleApproval = test_support::PlaygroundControllerTest;
using Ui_ChatBubbleSkills = test_support::PlaygroundControllerTest;

// Every skill gets the id "s1", so a test that sets several in turn changes the contents under an
// unchanged id.
mcp_ui_core::SkillDef skill(const QString& name, const QString& description, const QString& text) {
    return mcp_ui_core::SkillDef("s1", name, "goal", description, text, {}, mcp_core::DateTime::now(),
                                 mcp_core::DateTime::now());
}

} // namespace

TEST_F(Ui_ChatBubbleApproval, TheFirstPressDecidesAndTheCardFollowsTheControllersRules) {
    const auto c = loaded();
    c->_setIsGenerating(true);
    struct Case {
        std::vector<ToolApprovalDecision> presses; // in quick succession
        QString outcome;
    };
    // The first two cases press two buttons with opposite answers, and the outcome must be that of
    // the first. The case that changes the saved permissions comes last, so the others ask under
    // the unchanged ones.
    const std::vector<Case> cases = {
        {{ToolApprovalDecision::accept, ToolApprovalDecision::deny}, "<runs>"},
        {{ToolApprovalDecision::deny, ToolApprovalDecision::accept},
         "Tool execution of \"echo\" was REJECTED by user."},
        {{ToolApprovalDecision::alwaysAccept}, "<runs>"},
    };
    for (const auto& tc : cases) {
        // The request runs as far as its question within this call, so the pending approval is
        // there at once, without a wait.
        auto asked = start(c->_requestToolApproval("echo", Json{{"message", "hi"}}, std::nullopt));
        ASSERT_TRUE(c->pendingToolApproval());
        mcp_ui_core::PlaygroundController* ctl = c.get();
        PendingToolApprovalCard card(*c->pendingToolApproval(),
                                     [ctl](ToolApprovalDecision d) { ctl->respondToToolApproval(d); });
        EXPECT_EQ(card.findChild<QLabel*>("approvalRiskBadge")->text(), "WRITE");
        EXPECT_EQ(card.findChild<QPlainTextEdit*>("approvalArgumentsText")->toPlainText(),
                  "{\n  \"message\": \"hi\"\n}");
        // The first click disables all three buttons, and click() on a disabled button does
        // nothing. That is how the second press is lost.
        for (ToolApprovalDecision press : tc.presses) {
            QPushButton* b = press == ToolApprovalDecision::accept ? card.acceptButton()
                             : press == ToolApprovalDecision::deny ? card.denyButton()
                                                                   : card.alwaysButton();
            b->click();
        }
        for (QPushButton* b : {card.acceptButton(), card.denyButton(), card.alwaysButton()})
            EXPECT_FALSE(b->isEnabled());
        ASSERT_TRUE(spinUntil([&] { return asked.done(); }));
        // The first star follows the shared pointer and the second opens the outer optional; what
        // remains is the optional result that outcome() takes.
        EXPECT_EQ(outcome(**asked.result), tc.outcome);
    }
    // Only the last case, alwaysAccept, leads to this entry. The line breaks around it in the
    // comparison make it match a whole line at the top level, not an indented or longer key.
    QFile file(home.file(".norbrel/permissions.yaml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nauto_approve_write: true\n"));

    const std::tuple<ToolRiskLevel, const char*, const char*> badges[] = {
        {ToolRiskLevel::read, "READ", "#22C55E"},
        {ToolRiskLevel::write, "WRITE", "#F97316"},
        {ToolRiskLevel::execute, "EXECUTE", "#EF4444"},
        {ToolRiskLevel::network, "NETWORK", "#06B6D4"},
    };
    for (const auto& [level, text, color] : badges) {
        EXPECT_EQ(PendingToolApprovalCard::riskBadgeText(level), text);
        EXPECT_EQ(PendingToolApprovalCard::riskBadgeColor(level), QColor(color));
    }
}

TEST_F(Ui_ChatBubbleApproval, TypingCannotApproveAndTabThenSpaceAnswers) {
    mcp_ui_core::PendingToolApproval approval;
    approval.toolName = "fs_delete";
    approval.arguments = Json::object();
    approval.riskLevel = ToolRiskLevel::execute;
    // The card's callback writes here by reference, so the list is declared before the window that
    // owns the card and is destroyed after it.
    std::vector<ToolApprovalDecision> answers;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* input = new QLineEdit;
    column->addWidget(input);
    auto* card = new PendingToolApprovalCard(approval, [&](ToolApprovalDecision d) { answers.push_back(d); });
    column->addWidget(card);
    window.show();
    // Focus only goes to widgets of the active window, and without it the Tab steps below would
    // have nowhere to start.
    QApplication::setActiveWindow(&window);
    input->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(card->findChild<QPlainTextEdit*>("approvalArgumentsText")->toPlainText(), "{}");

    QTest::keyClicks(input, "yes");
    // Return and Space are the keys that could press a button by way of a default button or
    // misplaced focus, so both are sent while the input has the focus.
    QTest::keyClick(input, Qt::Key_Return);
    QTest::keyClick(input, Qt::Key_Space);
    EXPECT_TRUE(answers.empty()) << "typing in the input reaches no button";
    EXPECT_EQ(QApplication::focusWidget(), input);

    // Each key goes to whichever widget has the focus now, so the steps follow the real tab order.
    // The first Tab lands on the accept button: the text box with the arguments is not a stop on
    // the way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), card->acceptButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), card->denyButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), card->alwaysButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], ToolApprovalDecision::alwaysAccept);
    // This key is sent straight to the deny button, whatever has the focus, to show that the card
    // and not the tab order refuses a second answer.
    QTest::keyClick(card->denyButton(), Qt::Key_Return);
    EXPECT_EQ(answers.size(), 1u) << "the card answers once";
}

TEST_F(Ui_ChatBubbleApproval, TheArgumentsShowEveryWrappedLineUpToTheLimitAndThenScroll) {
    QStringList many;
    for (int i = 0; i < 40; ++i) many << QStringLiteral("line %1").arg(i);
    // Forty keys print one per line, 42 lines with the braces, which is past the limit. The joined
    // text above also has forty lines, but its breaks are escaped in the JSON, so it is one long
    // value.
    Json tall = Json::object();
    for (int i = 0; i < 40; ++i) tall["k" + std::to_string(i)] = i;
    struct Case {
        const char* name;
        Json arguments;
        bool reachesLimit; // else: it may, but below the limit it must fit
    };
    // The wrapping values differ on purpose: one has spaces between its long words, while the 150
    // letters have none and can only break inside the word.
    const Case cases[] = {
        {"three lines", Json{{"path", "notes.txt"}}, false},
        {"a value that wraps",
         Json{{"content", std::string(60, 'x') + " " + std::string(70, 'y') + " " + std::string(50, 'z')}}, false},
        {"two keys, one wrapping", Json{{"path", "a/b/c.txt"}, {"content", std::string(150, 'w')}}, false},
        // Escaped breaks keep a value on one line: it is tall only once it wraps.
        {"a long value with escaped breaks", Json{{"lines", many.join('\n').toStdString()}}, false},
        {"forty short lines", tall, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        mcp_ui_core::PendingToolApproval approval;
        approval.toolName = "fs_write";
        approval.arguments = tc.arguments;
        approval.riskLevel = ToolRiskLevel::write;
        QWidget window;
        // The width decides where lines wrap. The height leaves ample room, so a box that ends up
        // too short was not squeezed by the window.
        window.resize(360, 900);
        auto* column = new QVBoxLayout(&window);
        auto* card = new PendingToolApprovalCard(approval, [](ToolApprovalDecision) {});
        column->addWidget(card);
        // The stretch takes the spare height; without it the layout could enlarge the card and
        // hide a box that asks for too little.
        column->addStretch();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        auto* args = card->findChild<QPlainTextEdit*>("approvalArgumentsText");
        ASSERT_TRUE(args);
        // Where a value wraps depends on the font, so a case not marked as tall may still reach
        // 220. It is then held only to the limit, and no scroll bar is demanded, as its text might
        // just fit.
        if (tc.reachesLimit || args->height() >= 220) {
            EXPECT_EQ(args->height(), 220) << "the box stops at its limit";
            if (tc.reachesLimit) {
                EXPECT_TRUE(args->verticalScrollBar()->isVisible()) << "and scrolls there";
            }
            continue;
        }
        EXPECT_FALSE(args->verticalScrollBar()->isVisible()) << "a box that fits needs no scroll bar";
        // The cursor's rectangle is in viewport coordinates, so with the text unscrolled its
        // bottom edge shows whether the last wrapped line is fully inside.
        QTextCursor end(args->document());
        end.movePosition(QTextCursor::End);
        EXPECT_LE(args->cursorRect(end).bottom(), args->viewport()->height()) << "the last line is cut";
    }
}

TEST_F(Ui_ChatBubbleSkills, TheBannerShowsTheSkillAndUnloadsIt) {
    const auto c = loaded();
    mcp_ui_core::ActiveSkillBanner banner(*c);
    EXPECT_TRUE(banner.isHidden());

    struct Case {
        mcp_ui_core::SkillDef skill;
        std::optional<QString> description;
    };
    // The cases go through the choice of description: taken from the front matter when the skill
    // has none, absent when there is neither, and the skill's own even though the front matter
    // says "other".
    const Case cases[] = {
        {skill("Log reader", "", "---\nname: log\ndescription: Reads the logs\n---\nDo it."),
         QString("Reads the logs")},
        {skill("Plain", "", "No front matter."), std::nullopt},
        {skill("Own", "Its own words", "---\ndescription: other\n---"), QString("Its own words")},
    };
    for (const Case& tc : cases) {
        c->setActiveSkill(tc.skill);
        EXPECT_FALSE(banner.isHidden());
        // The labels are looked up anew for each skill, so no pointer is kept from one skill to
        // the next.
        auto* name = banner.findChild<QLabel*>("activeSkillName");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->toolTip(), l("activeSkillPrefix") + tc.skill.name());
        auto* description = banner.findChild<QLabel*>("activeSkillDescription");
        // A skill without a description must have no label at all, not an empty one, so a label
        // that is not found is mapped to nullopt.
        EXPECT_EQ(description ? std::optional(description->toolTip()) : std::nullopt, tc.description);
    }
    auto* unload = banner.findChild<QToolButton*>("activeSkillUnload");
    EXPECT_EQ(unload->toolTip(), l("unloadActiveSkillTooltip"));
    // The button acts on the controller, and the banner hides because the controller then has no
    // active skill. Both ends are checked.
    unload->click();
    EXPECT_FALSE(c->activeSkill());
    EXPECT_TRUE(banner.isHidden());
}

TEST_F(Ui_ChatBubbleSkills, TheDockCountsTheActiveDynamicSkills) {
    const auto c = loaded();
    mcp_ui_core::DynamicSkillDock dock(*c);
    EXPECT_TRUE(dock.isHidden());
    // The first list holds the skills and the second the names of the active ones. "charts" is the
    // only name in both, hence one of two.
    c->_setDynamicSkills({{"pdf", "Reads PDFs", "", {}}, {"charts", "Draws", "", {}}}, {"charts"});
    EXPECT_FALSE(dock.isHidden());
    EXPECT_EQ(dock.findChild<QLabel*>("dynamicSkillsHeader")->text(),
              l("dynamicSkillsHeader").replace("{active}", "1").replace("{total}", "2"));
    // The literal text is checked as well, because the comparison above would also pass if the
    // template had lost its placeholders.
    EXPECT_EQ(dock.findChild<QLabel*>("dynamicSkillsHeader")->text(), "Dynamic Skills (1/2 active)");
    const auto chips = dock.findChildren<QToolButton*>("dynamicSkillChip");
    ASSERT_EQ(chips.size(), 2);
    // The chips keep the order in which the skills were given, so the first is "pdf" and the
    // second "charts".
    EXPECT_FALSE(chips[0]->property("active").toBool());
    EXPECT_TRUE(chips[1]->property("active").toBool());
    c->_setDynamicSkills({}, {});
    EXPECT_TRUE(dock.isHidden());
}
