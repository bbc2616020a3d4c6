// The agent inspector's figures and log from the playground's state, and the
// panel over the real controller.
#include "mcp_ui_core/widgets/agent_inspector.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/widgets/chat_widget_fixtures.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_core::MessageType;
using mcp_ui_core::InspectorInputs;
using mcp_ui_core::InspectorModel;
using mcp_ui_core::InspectorPriceLine;
using mcp_ui_core::ModelPriceInfo;

namespace {

// Expected strings are looked up through the same localizations as the panel's, so a check holds
// in the language installed at that moment and not just in English.
QString l(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// Only a message of type toolCall carries a tool name, always "fs_read". Role, type and arguments
// are independent, so a case can combine them freely.
ChatMessage msg(ChatRole role, const QString& text, MessageType type = MessageType::text,
                std::optional<Json> args = std::nullopt, int second = 0) {
    // The counter is shared by every test in the process, so no two messages made here have the
    // same id.
    static int n = 0;
    // The time is fixed apart from the second, which lets a test state the formatted time
    // outright: the default gives 09:05:00. Tests that need messages newer than these build them
    // from DateTime::now() instead.
    return ChatMessage(QString::number(++n), text, role, *DateTime::fromFields(2026, 1, 2, 9, 5, second), type,
                       type == MessageType::toolCall ? std::optional<QString>("fs_read") : std::nullopt, args);
}

// The two configurations differ in provider, and that decides both the fallback context window and
// whether the price line reads as local.
const LlmConfig kRemote(LlmProvider::openai, "gpt-x", "", "");
const LlmConfig kLocal(LlmProvider::ollama, "llama", "", "");

} // namespace

// The model is computed from plain inputs with no controller or widget, so each figure below can
// be worked out by hand from the text lengths.
TEST(Ui_AgentInspector, CountsTokensWindowAndCost) {
    InspectorInputs empty;
    empty.systemPrompt = "You help.";
    empty.config = kLocal;
    auto m = InspectorModel::compute(empty);
    // With no price given, the window falls back on the configuration: 131072 for the local one
    // here, 1048576 for the remote one below.
    EXPECT_EQ(m.contextWindow, 131072);
    // The system prompt counts as sent text even without messages: "You help." has 9 characters.
    // It gives no log row, though.
    EXPECT_EQ(m.sentChars, 9);
    EXPECT_EQ(m.toolCalls, 0);
    EXPECT_TRUE(m.logs.empty());
    empty.config = kRemote;
    EXPECT_EQ(InspectorModel::compute(empty).contextWindow, 1048576);

    // 8000 of 8192 is above 0.85: red.
    InspectorInputs full;
    full.config = kRemote;
    // The third value, 8192, is the model's own context window and wins over the fallback of
    // 1048576. Without it, 8000 tokens would be under one percent of the window and usageHigh
    // would stay false.
    full.price = ModelPriceInfo(1, 2, 8192, true, false, true);
    full.messages = {msg(ChatRole::user, QString(30400, 'u'))}; // 30400 / 3.8 = 8000 tokens
    m = InspectorModel::compute(full);
    EXPECT_EQ(m.inputTokens, 8000);
    EXPECT_EQ(m.contextWindow, 8192);
    // 8000 / 8192 is about 0.977, well past the 0.85 mark.
    EXPECT_TRUE(m.usageHigh);
    // The first price is per million input tokens, so 8000 tokens at 1 cost 0.008. Nothing was
    // received, so the second price, 2, adds nothing.
    EXPECT_DOUBLE_EQ(m.cost, 8000 / 1e6 * 1);

    // Halves away from zero; an attachment's size counts as sent; an empty tool-call text still counts.
    EXPECT_EQ(InspectorModel::tokensOf(19), 5);
    // 19 / 3.8 is exactly 5, while 2 / 3.8 is about 0.53 and rounds up to 1.
    EXPECT_EQ(InspectorModel::tokensOf(2), 1);
    InspectorInputs mixed;
    mixed.config = kRemote;
    // The two attachments cover both sources of a size: the first has 10 bytes and no stated size,
    // the second has no bytes and a stated size of 100.
    auto user = msg(ChatRole::user, "abc")
                    .withAttachments(std::vector<mcp_core::MessageAttachment>{
                        mcp_core::MessageAttachment("a", "x.bin", "", QByteArray(10, 'x')),
                        mcp_core::MessageAttachment("b", "y.bin", "", std::nullopt, "application/octet-stream", 100)});
    mixed.messages = {user, msg(ChatRole::assistant, "", MessageType::toolCall), msg(ChatRole::tool, "result"),
                      msg(ChatRole::assistant, "answer")};
    m = InspectorModel::compute(mixed);
    // The terms are "abc", the two attachments and the tool's "result", 119 in all. A tool's
    // result counts as sent because it goes to the model, not as received.
    EXPECT_EQ(m.sentChars, 3 + 10 + 100 + 6);
    EXPECT_EQ(m.receivedChars, 6);
    EXPECT_EQ(m.toolCalls, 1);
    // Four messages give three rows. The tool call has neither text nor arguments to show, yet
    // toolCalls still counts it.
    EXPECT_EQ(m.logs.size(), 3u) << "the empty tool call gives no row";
}

// The rows of the table are ordered by precedence: a running fetch beats everything, then a local
// provider, then a price that is absent or not known, and only then the live price.
TEST(Ui_AgentInspector, ThePriceLineFollowsItsPrecedence) {
    struct Case {
        LlmConfig config;
        std::optional<ModelPriceInfo> price;
        bool fetching;
        InspectorPriceLine line;
        bool costs;
    };
    // The live price and the free one differ in their amounts and one flag. Both lead to the live
    // line, but only the first gives a cost above zero.
    const ModelPriceInfo live(3, 15, std::nullopt, true, false, true);
    const ModelPriceInfo freeKnown(0, 0, std::nullopt, true, true, true);
    // The line and the cost are decided separately. In the first case the line says resolving
    // while the price already held still yields a cost; in the second a price of 3 is present, yet
    // a local model costs nothing. The fourth has amounts of 3 and 15, but with its flags off they
    // are not used.
    const Case cases[] = {
        {kRemote, live, true, InspectorPriceLine::resolving, true},
        {kLocal, live, false, InspectorPriceLine::local, false},
        {kRemote, std::nullopt, false, InspectorPriceLine::unknown, false},
        {kRemote, ModelPriceInfo(3, 15, std::nullopt, false, false, false), false, InspectorPriceLine::unknown, false},
        {kRemote, live, false, InspectorPriceLine::live, true},
        {kRemote, freeKnown, false, InspectorPriceLine::live, false},
    };
    for (const Case& tc : cases) {
        InspectorInputs in;
        in.config = tc.config;
        in.price = tc.price;
        in.fetchingPrice = tc.fetching;
        // 3800 / 3.8 = 1000 tokens, which at 3 per million is 0.003: small, but above zero
        // wherever the price applies.
        in.messages = {msg(ChatRole::user, QString(3800, 'x'))};
        const auto m = InspectorModel::compute(in);
        EXPECT_EQ(m.priceLine, tc.line);
        EXPECT_EQ(m.cost > 0, tc.costs);
    }
}

// Each message sits on one side of a limit, so moving a limit by a single character breaks a check
// here.
TEST(Ui_AgentInspector, LogRowsAreCutAndKeepTheirDetails) {
    InspectorInputs in;
    in.config = kRemote;
    // The wrapping {"q":""} takes 8 characters, so 242 letters make 250. The assertion below
    // guards that sum, since the cut checked later depends on it.
    const QString args250 = QString::fromStdString(Json{{"q", std::string(242, 'a')}}.dump());
    ASSERT_EQ(args250.size(), 250);
    // 80 and 81 characters straddle the limit for a prompt: the first is shown whole and has no
    // details, the second is cut and keeps its full text as details.
    in.messages = {msg(ChatRole::user, QString(80, 'e')), msg(ChatRole::user, QString(81, 'f')),
                   msg(ChatRole::assistant, "call", MessageType::toolCall, Json::parse(args250.toStdString())),
                   msg(ChatRole::tool, ""), msg(ChatRole::system, "Be brief.\nAlways.")};
    const auto m = InspectorModel::compute(in);
    ASSERT_EQ(m.logs.size(), 5u);
    EXPECT_EQ(m.logs[0].summary, l("inspectorUserPrompt") + QString(80, 'e'));
    EXPECT_FALSE(m.logs[0].details);
    EXPECT_EQ(m.logs[1].details, QString(81, 'f'));
    // Arguments have a limit of their own, 100 characters, and the dots are added after the cut,
    // not counted in it.
    EXPECT_EQ(m.logs[2].summary, l("inspectorCalledTool") + "fs_read (" + args250.left(100) + "...)");
    // The details hold the arguments as compact JSON, so parsing the text and dumping it again
    // must give the same 250 characters.
    EXPECT_EQ(m.logs[2].details, args250);
    // An empty tool result still gets a row, unlike an empty tool call: the label alone, with no
    // details to open.
    EXPECT_EQ(m.logs[3].summary, l("inspectorExecuted"));
    EXPECT_FALSE(m.logs[3].details);
    // The line break becomes a space, so a summary stays on one line.
    EXPECT_EQ(m.logs[4].summary, l("inspectorSystemPrompt") + "Be brief. Always.");
    EXPECT_EQ(InspectorModel::formatTimestamp(m.logs[0].time), "09:05:00");
}

// The controller writes its stop note in English; the log, like the bubble,
// shows it in the interface language, as it shows a cancelled turn's error.
TEST(Ui_AgentInspector, TheStopNoteIsShownInTheInterfaceLanguage) {
    // The language is installed for the whole process, not for one object. It must be in place
    // before compute(), because the summaries are translated while the model is built.
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
    InspectorInputs in;
    in.config = kLocal;
    in.messages = {msg(ChatRole::assistant, "⏹️ Generation stopped by user."),
                   msg(ChatRole::assistant, "⚠️ Execution error: CancelledException: Generation cancelled"),
                   msg(ChatRole::assistant, "Generation stopped by user.")};
    const auto m = InspectorModel::compute(in);
    // English is restored before the first ASSERT: a failing one leaves the test at once, and
    // later tests would then run in German.
    mcp_ui_core::McpPlaygroundLocalizations::install("en");
    ASSERT_EQ(m.logs.size(), 3u);
    // A separate German instance supplies the expected text, as the installed language is English
    // again by now.
    const QString german = mcp_ui_core::McpPlaygroundLocalizations("de").get("chatGenerationStopped");
    EXPECT_EQ(m.logs[0].summary, german);
    EXPECT_EQ(m.logs[1].summary, german);
    // Only the note itself: a model's answer that reads alike stays its own.
    EXPECT_EQ(m.logs[2].summary, "Generation stopped by user.");
}

// The recording host collects the dialogs that get presented, so a test can count them.
class Ui_AgentInspectorPanel : public test_support::PlaygroundControllerTest {
protected:
    test_support::ScopedRecordingHost host;
};

TEST_F(Ui_AgentInspectorPanel, ClearingHidesTheOldRowsAndTheOrderFlips) {
    const auto c = loaded(LlmConfig(LlmProvider::ollama, "llama3", "", "http://127.0.0.1:1"));
    bool closed = false;
    // The panel works on the controller by reference. Declared after it, the panel is destroyed
    // first, and the same order has to hold for any panel added to these tests.
    mcp_ui_core::AgentInspector panel(*c, [&] { closed = true; });
    panel.show();
    EXPECT_EQ(panel.findChild<QLabel*>("inspectorNoLogs")->text(), l("inspectorNoLogs"));
    EXPECT_TRUE(test_support::spinUntil([&] { return c->activeModelPrice().has_value(); }))
        << "the panel asks the price once shown";

    // Loading only announces the change; the panel refreshes when the event loop turns. That is
    // why each load is followed by a wait and not by a direct check.
    c->loadMessages({msg(ChatRole::user, "old one"), msg(ChatRole::assistant, "old answer")});
    ASSERT_TRUE(test_support::spinUntil([&] { return panel.model().logs.size() == 2; }));
    panel.findChild<QPushButton*>("inspectorClearLogs")->click();
    // Clearing takes effect within the click, so no wait is needed here.
    EXPECT_TRUE(panel.model().logs.empty());
    // "old one" has 7 characters; the assistant's answer counts as received.
    EXPECT_EQ(panel.model().sentChars, 7) << "clearing changes no counter";

    // The pause gives the new messages times later than the moment of clearing.
    test_support::spinFor(5);
    auto fresh = ChatMessage("n1", "new prompt", ChatRole::user, DateTime::now());
    auto reply = ChatMessage("n2", "new reply", ChatRole::assistant, DateTime::now().addMillis(1));
    // loadMessages gets the whole list, so the old messages are passed again. Four messages giving
    // two rows shows that cleared rows do not come back with a reload.
    auto all = c->messages();
    all.push_back(fresh);
    all.push_back(reply);
    c->loadMessages(all);
    ASSERT_TRUE(test_support::spinUntil([&] { return panel.model().logs.size() == 2; }));
    EXPECT_EQ(panel.model().logs[0].summary, l("inspectorUserPrompt") + "new prompt");
    auto* order = panel.findChild<QToolButton*>("inspectorOrder");
    EXPECT_EQ(order->toolTip(), l("inspectorAscending"));
    // The tooltip names the current order, not the one a click would bring, so it changes together
    // with the rows.
    order->click();
    EXPECT_EQ(order->toolTip(), l("inspectorDescending"));
    EXPECT_EQ(panel.model().logs[0].summary, "new reply");

    // A row with details has its own button, and the button opens them.
    all.push_back(ChatMessage("n3", QString(100, QLatin1Char('x')), ChatRole::user, DateTime::now().addMillis(2)));
    c->loadMessages(all);
    ASSERT_TRUE(test_support::spinUntil([&] { return panel.model().logs.size() == 3; }));
    const auto withDetails = std::count_if(panel.model().logs.begin(), panel.model().logs.end(),
                                           [](const auto& e) { return e.details.has_value(); });
    const auto buttons = panel.findChildren<QToolButton*>("inspectorExpand");
    // The model's count is compared with the buttons found in the widget tree, so a button left
    // behind by an earlier refresh would show up as one too many.
    EXPECT_EQ(qsizetype(withDetails), buttons.size());
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.front()->toolTip(), l("inspectorExpand"));
    const auto shown = host->presented.size();
    buttons.front()->click();
    EXPECT_EQ(host->presented.size(), shown + 1) << "the details dialog opens";

    // Many notifications in one turn are one refresh.
    const int before = panel.refreshCount();
    // Each call sets a different prompt and the loop does not turn between them, so all twenty
    // changes are waiting when the panel refreshes. A refresh per notification would raise the
    // count by 20.
    for (int i = 0; i < 20; ++i) c->setSystemPrompt(QString::number(i));
    test_support::spinFor(20);
    EXPECT_EQ(panel.refreshCount(), before + 1);
    // The price fetched earlier does not show here: a local provider keeps its own line.
    EXPECT_EQ(panel.findChild<QLabel*>("inspectorPriceLine")->text(), l("inspectorLocalPrice"));
    panel.findChild<QToolButton*>("inspectorClose")->click();
    EXPECT_TRUE(closed);
}

// A streamed reply changes one log row per chunk: that row is updated where
// it is, the rows around it stay the same items, and the list always reads as
// one made afresh from the model, in both orders.
TEST_F(Ui_AgentInspectorPanel, AStreamedRowIsUpdatedInPlaceAndTheOthersAreKept) {
    const auto c = loaded(LlmConfig(LlmProvider::ollama, "llama3", "", "http://127.0.0.1:1"));
    mcp_ui_core::AgentInspector panel(*c, [] {});
    // The size is fixed because it decides how rows wrap, and row heights are part of the
    // comparison with a second panel.
    panel.resize(360, 520);
    panel.show();
    auto* list = panel.findChild<QListWidget*>("inspectorLogs");
    // What a row shows and does: its text, kind, tooltip and details button.
    const auto rowsOf = [](QListWidget* l) {
        std::vector<QStringList> rows;
        for (int i = 0; i < l->count(); ++i) {
            const QListWidgetItem* item = l->item(i);
            rows.push_back({item->text(), item->data(Qt::UserRole).toString(), item->data(Qt::UserRole + 1).toString(),
                            item->toolTip(), l->itemWidget(const_cast<QListWidgetItem*>(item)) ? "button" : "-",
                            // as tall as its text, in a list laid out afresh too
                            QString::number(l->visualItemRect(item).height())});
        }
        return rows;
    };
    // A second panel on the same controller builds its rows from nothing and so serves as the
    // reference for the updated ones. It is toggled once in any case, and once more if that leaves
    // it in the other order. The result is returned because a lambda with a value cannot use
    // ASSERT itself; the callers do.
    const auto rowsMatchAFreshPanel = [&] {
        mcp_ui_core::AgentInspector fresh(*c, [] {});
        fresh.resize(panel.size());
        fresh.show();
        fresh.toggleOrder();
        if (panel.ascending() != fresh.ascending()) fresh.toggleOrder();
        test_support::spinFor(20);
        const auto a = rowsOf(list);
        const auto b = rowsOf(fresh.findChild<QListWidget*>("inspectorLogs"));
        EXPECT_EQ(a, b);
        return a == b;
    };
    std::vector<ChatMessage> all;
    // Prompt and answer of pair i are 2i and 2i + 1 ms ahead of the clock, so all six times differ
    // and the order of the rows is never a tie.
    for (int i = 0; i < 3; ++i) {
        all.push_back(ChatMessage("u" + QString::number(i), "prompt " + QString::number(i), ChatRole::user,
                                  DateTime::now().addMillis(2 * i)));
        all.push_back(ChatMessage("a" + QString::number(i), "answer " + QString::number(i), ChatRole::assistant,
                                  DateTime::now().addMillis(2 * i + 1)));
    }
    c->loadMessages(all);
    ASSERT_TRUE(test_support::spinUntil([&] { return panel.model().logs.size() == 6; }));
    ASSERT_TRUE(rowsMatchAFreshPanel());

    // The second pass goes on with the same panel and messages: it starts with eight rows and
    // streams into the "ok" reply that the first pass added.
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "newest first" : "oldest first");
        // The order is flipped before the items are collected, since the promise to keep items
        // covers updates and not a change of order.
        if (flip) {
            panel.toggleOrder();
            test_support::spinFor(20);
            ASSERT_TRUE(rowsMatchAFreshPanel());
        }
        // Marked as well as compared by address: a row made again may reuse a freed one's.
        constexpr int kKept = Qt::UserRole + 50;
        std::vector<QListWidgetItem*> items;
        for (int i = 0; i < list->count(); ++i) {
            // The mark sits in a role that rowsOf() does not read, so it cannot make the panel
            // differ from a fresh one.
            list->item(i)->setData(kKept, true);
            items.push_back(list->item(i));
        }
        // The growing reply is the newest message: the last row when the oldest come first, row 0
        // otherwise.
        const int streaming = flip ? 0 : list->count() - 1;
        list->setCurrentRow(streaming);
        const int shortHeight = list->visualItemRect(list->item(streaming)).height();
        // The reply grows word by word, past the cut: its row gains lines and
        // then the button of its details, and stays the same row throughout.
        for (int word = 0; word < 24; ++word) {
            // Id and timestamp stay the same and only the text grows, as in a stream. In the first
            // pass "answer 2" goes from 8 to 166 characters, passing 80 at word 11, so the loop
            // covers the row both before and after its text is long.
            all.back() = ChatMessage(all.back().id(), all.back().content() + " word" + QString::number(word),
                                     ChatRole::assistant, all.back().timestamp());
            // The count is read before loading. The number of rows does not change during a
            // stream, so the refresh count is the only sign that the new text has arrived.
            const int refreshes = panel.refreshCount();
            c->loadMessages(all);
            ASSERT_TRUE(test_support::spinUntil([&] { return panel.refreshCount() > refreshes; }));
            // Fatal, because the loop below indexes items by row.
            ASSERT_EQ(list->count(), static_cast<int>(items.size()));
            for (int i = 0; i < list->count(); ++i) {
                EXPECT_EQ(list->item(i), items[static_cast<std::size_t>(i)]) << "row " << i << ", word " << word;
                EXPECT_TRUE(list->item(i)->data(kKept).toBool()) << "row " << i << ", word " << word;
            }
            EXPECT_EQ(list->currentRow(), streaming) << "the selection stays on the streaming row";
            ASSERT_TRUE(rowsMatchAFreshPanel()) << "word " << word;
        }
        ASSERT_TRUE(list->itemWidget(list->item(streaming))) << "the cut reply opens its details";
        EXPECT_GT(list->visualItemRect(list->item(streaming)).height(), shortHeight) << "the row grew its lines";
        ASSERT_TRUE(rowsMatchAFreshPanel());
        // The stream ends: its message gives way to the finished one, with an
        // id and a time of its own, in the same place. The row stays, showing
        // the finished message.
        all.back() = ChatMessage(all.back().id() + "-done", all.back().content() + " end", ChatRole::assistant,
                                 all.back().timestamp().addMillis(20));
        {
            const int refreshes = panel.refreshCount();
            c->loadMessages(all);
            ASSERT_TRUE(test_support::spinUntil([&] { return panel.refreshCount() > refreshes; }));
        }
        ASSERT_EQ(list->count(), static_cast<int>(items.size()));
        EXPECT_EQ(list->item(streaming), items[static_cast<std::size_t>(streaming)]);
        EXPECT_TRUE(list->item(streaming)->data(kKept).toBool());
        ASSERT_TRUE(rowsMatchAFreshPanel());
        // A new turn: its rows are added, the others kept.
        all.push_back(ChatMessage("p" + QString::number(flip), "next", ChatRole::user, DateTime::now().addMillis(50)));
        all.push_back(
            ChatMessage("r" + QString::number(flip), "ok", ChatRole::assistant, DateTime::now().addMillis(51)));
        c->loadMessages(all);
        ASSERT_TRUE(test_support::spinUntil([&] { return panel.model().logs.size() == all.size(); }));
        // With the newest first, the two new rows push the old ones down, so old row i is now at i
        // + 2. Otherwise they are added at the end and nothing moves.
        const int offset = flip ? 2 : 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(list->item(static_cast<int>(i) + offset), items[i]) << "row " << i;
        EXPECT_TRUE(rowsMatchAFreshPanel());
    }
    const int shown = list->count();
    // From here the rows are checked against the panel's own model and no longer against a fresh
    // panel. Fewer rows are asked for, not none, as the last messages were given times ahead of
    // the clock.
    panel.clearLogs();
    test_support::spinFor(20);
    EXPECT_LT(list->count(), shown);
    ASSERT_EQ(list->count(), static_cast<int>(panel.model().logs.size()));
    // The summary must fill the whole first line of the item's text, which the line break in the
    // comparison makes sure of.
    for (int i = 0; i < list->count(); ++i)
        EXPECT_TRUE(list->item(i)->text().startsWith(panel.model().logs[static_cast<std::size_t>(i)].summary + "\n"));
}

// The log keeps its newest rows in sight while the reader stays where they
// come in (the end, or the top when the newest come first); a reader who
// scrolled away is left where he is.
TEST_F(Ui_AgentInspectorPanel, TheLogFollowsNewRowsUntilTheReaderScrollsAway) {
    const auto c = loaded(LlmConfig(LlmProvider::ollama, "llama3", "", "http://127.0.0.1:1"));
    mcp_ui_core::AgentInspector panel(*c, [] {});
    panel.resize(360, 520);
    panel.show();
    auto* list = panel.findChild<QListWidget*>("inspectorLogs");
    QScrollBar* bar = list->verticalScrollBar();
    std::vector<ChatMessage> all;
    // Ids and time offsets come from the size of the list, so they go on counting over several
    // calls. It returns whether the list reached the expected number of rows, which every caller
    // asserts before looking at the scroll position.
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const auto n = static_cast<qint64>(all.size());
            all.push_back(ChatMessage("m" + QString::number(n), "prompt number " + QString::number(n), ChatRole::user,
                                      DateTime::now().addMillis(n)));
        }
        c->loadMessages(all);
        return test_support::spinUntil([&] { return list->count() == static_cast<int>(all.size()); });
    };
    // The whole row has to lie inside the viewport; a row cut by its edge does not count. Callers
    // poll this, since the list may scroll only after the rows are in.
    const auto newestInSight = [&] {
        const QListWidgetItem* newest = panel.ascending() ? list->item(list->count() - 1) : list->item(0);
        return list->viewport()->rect().contains(list->visualItemRect(newest));
    };

    ASSERT_TRUE(add(40));
    // If all rows fitted, the bar would stay at 0 and the checks below would pass without proving
    // anything.
    ASSERT_GT(bar->maximum(), 0) << "more rows than the log shows";
    EXPECT_TRUE(test_support::spinUntil(newestInSight)) << "the end at the first rows";
    ASSERT_TRUE(add(3));
    EXPECT_TRUE(test_support::spinUntil(newestInSight)) << "new rows at the end come into sight";

    // Scrolled up, the reader keeps his place while rows arrive.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_EQ(bar->value(), 0);
    EXPECT_FALSE(panel.followsLogs());
    ASSERT_TRUE(add(3));
    // This waits on purpose for something that must not happen: a late scroll to the end would
    // otherwise come after the check.
    test_support::spinFor(20);
    EXPECT_EQ(bar->value(), 0);
    // A reply streaming at the end, its row growing in place, leaves him there too.
    all.push_back(ChatMessage("r", "the reply", ChatRole::assistant, DateTime::now().addMillis(500)));
    // The first turn adds the reply's row and the other nineteen only make it taller, so both
    // kinds of change are tried with the reader at the top.
    for (int word = 0; word < 20; ++word) {
        all.back() =
            ChatMessage("r", all.back().content() + " and more of it", ChatRole::assistant, all.back().timestamp());
        const int refreshes = panel.refreshCount();
        c->loadMessages(all);
        ASSERT_TRUE(test_support::spinUntil([&] { return panel.refreshCount() > refreshes; }));
        test_support::spinFor(5);
        EXPECT_EQ(bar->value(), 0) << "word " << word;
    }
    EXPECT_FALSE(panel.followsLogs());
    // Back at the end, he follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(panel.followsLogs());
    ASSERT_TRUE(add(3));
    EXPECT_TRUE(test_support::spinUntil(newestInSight));

    // Newest first: the new rows come in at the top, and the top follows them.
    panel.toggleOrder();
    EXPECT_TRUE(test_support::spinUntil(newestInSight));
    ASSERT_TRUE(add(3));
    EXPECT_TRUE(test_support::spinUntil(newestInSight));
    EXPECT_EQ(bar->value(), 0);
}
