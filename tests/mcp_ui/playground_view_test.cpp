// The playground view over the real controller: its layout by window width,
// the split with the inspector, the conversation's states, the input bar's
// attachments, pastes and sends, and the tool sets it offers.
#include "mcp_ui/mcp_playground.h"
#include "mcp_ui/conversation_column.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/widgets/agent_inspector.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"
#include "mcp_ui_core/widgets/text_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/widgets/chat_widget_fixtures.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <map>

#include <gtest/gtest.h>

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_ui::McpPlayground;
using mcp_ui_core::ClipboardContentType;
using mcp_ui_core::ClipboardPayload;
using test_support::spinFor;
using test_support::spinUntil;

namespace {

QString l(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

ClipboardPayload textItem(const QString& text) {
    ClipboardPayload p;
    p.type = ClipboardContentType::text;
    p.text = text;
    return p;
}

ClipboardPayload fileItem(ClipboardContentType type, const QString& name, const QByteArray& bytes,
                          const QString& mime) {
    ClipboardPayload p;
    p.type = type;
    p.name = name;
    p.bytes = bytes;
    p.mimeType = mime;
    return p;
}

// Encodes a real picture in memory, since the page decodes and may scale what it is given. The
// buffer writes straight into `out` and has to be opened before save().
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Enough for the page to count as configured. The tests here that let a turn run against the fake
// server use config() instead.
mcp_core::LlmConfig configured() {
    mcp_core::LlmConfig::Fields f;
    f.provider = mcp_core::LlmProvider::openaiCompatible;
    f.model = QStringLiteral("fake-model");
    f.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
    return mcp_core::LlmConfig(f);
}

// The view over a loaded controller, in a window of a chosen width, with a
// recording window host.
class PlaygroundViewTest : public test_support::PlaygroundTurnTest {
protected:
    // The view is built on the controller and goes first. Some tests install a manual clock, which
    // would stand still for every later test if it were left in place.
    void TearDown() override {
        view.reset();
        c.reset();
        mcp_core::Clock::resetInstance();
        PlaygroundTurnTest::TearDown();
    }

    // Can be called several times in one test; each call gives a new controller and a new view, so
    // flags, messages and attachments do not carry over. With `waitLoaded` false the controller is
    // handed over while it may still be loading.
    McpPlayground& open(int width, std::optional<mcp_core::LlmConfig> config = configured(),
                        mcp_core::McpLocalToolList tools = {}, bool waitLoaded = true) {
        // Before the controller is replaced, because the old view still refers to it.
        view.reset();
        c = waitLoaded ? loaded(std::move(config), std::move(tools)) : make(std::move(config), std::move(tools));
        view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
        view->resize(width, 700);
        view->show();
        settle();
        return *view;
    }
    // Lets the coalesced update run.
    void settle() { spinFor(20); }

    template <class T = QWidget>
    T* find(const char* name) const {
        // Searches below the view and gives null when nothing has that name, so a test can also
        // use it to show that a widget does not exist.
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    // Visibility is judged relative to the view, so it does not depend on the window being on
    // screen. A widget that does not exist counts as not shown.
    bool shown(const char* name) const {
        auto* w = find(name);
        return w && w->isVisibleTo(view.get());
    }
    QString mainPage() const {
        auto* stack = find<QStackedWidget>("playgroundMain");
        // The order of the stack's pages is part of this mapping: 0 loading, 1 list, and whatever
        // else is the welcome.
        const int i = stack->currentIndex();
        return i == 0 ? "loading" : i == 1 ? "list" : "welcome";
    }
    QStringList snackTexts() const {
        QStringList out;
        for (const auto& s : host->snacks) out << s.text;
        return out;
    }

    // Declared before the controller and the view, so it is destroyed after them and can still
    // take a call they make on their way out.
    test_support::ScopedRecordingHost host;
    std::unique_ptr<mcp_ui_core::PlaygroundController> c;
    std::unique_ptr<McpPlayground> view;
};

using Ui_PlaygroundViewLayout = PlaygroundViewTest;
using Ui_PlaygroundViewConversation = PlaygroundViewTest;
using Ui_PlaygroundViewInput = PlaygroundViewTest;
using Ui_PlaygroundViewToolsets = PlaygroundViewTest;

} // namespace

TEST_F(Ui_PlaygroundViewLayout, WidthDecidesChipSplitAndInspectorButton) {
    struct Case {
        int width;
        bool inspectorOn;
        bool chip, split, tab;
    };
    // Each limit is tried one pixel below and exactly on it. The chip appears from 900 on, the
    // split needs 900 and the flag, and the tab shows whenever the flag is off, at any of these
    // widths.
    const std::vector<Case> cases = {
        {599, true, false, false, false}, {599, false, false, false, true}, {600, true, false, false, false},
        {600, false, false, false, true}, {899, true, false, false, false}, {899, false, false, false, true},
        {900, true, true, true, false},   {900, false, true, false, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.width << (tc.inspectorOn ? " on" : " off"));
        open(tc.width);
        c->setIsInspectorVisible(tc.inspectorOn);
        settle();
        EXPECT_EQ(shown("playgroundModeChip"), tc.chip);
        // Without a split there is no inspector widget at all, so a null pointer and a hidden one
        // both count as no split.
        EXPECT_EQ(view->inspector() != nullptr && view->inspector()->isVisibleTo(view.get()), tc.split);
        EXPECT_EQ(shown("playgroundInspectorTab"), tc.tab);
        auto* toggle = find<QToolButton>("playgroundInspectorToggle");
        ASSERT_TRUE(toggle);
        // The tooltip follows the flag and not what is on screen: at 599 with the flag on it
        // offers to hide although no split is shown.
        EXPECT_EQ(toggle->toolTip(), l("agentInspector") + l(tc.inspectorOn ? "pgHide" : "pgShow"));
    }
}

TEST_F(Ui_PlaygroundViewLayout, InspectorButtonFlipsInPlaceOrOpensTheDialogWhenNarrow) {
    // Between 600 and 899 the flag flips; the tab follows it.
    open(700);
    c->setIsInspectorVisible(false);
    settle();
    find<QToolButton>("playgroundInspectorToggle")->click();
    settle();
    // The flag is on and yet inspector() is null below, as 700 is too narrow for the split. The
    // flag is kept apart from the layout and takes effect once there is room.
    EXPECT_TRUE(c->isInspectorVisible());
    EXPECT_FALSE(shown("playgroundInspectorTab"));
    EXPECT_EQ(view->inspector(), nullptr);
    EXPECT_TRUE(host->presented.empty());

    // Below 600 the button opens the dialog and the flag keeps its value.
    open(560);
    // open() made a new controller, so the value is read afresh and not taken over from the first
    // half of the test.
    const bool before = c->isInspectorVisible();
    find<QToolButton>("playgroundInspectorToggle")->click();
    auto* dialog = view->findChild<QDialog*>("mcpInspectorDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<mcp_ui_core::AgentInspector*>());
    // Closing the dialog must leave the flag alone too, which the comparison after it checks.
    dialog->reject();
    EXPECT_EQ(c->isInspectorVisible(), before);
    auto* menu = find<QToolButton>("playgroundMoreActions")->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().at(0)->data().toString(), "inspector");
}

TEST_F(Ui_PlaygroundViewLayout, SplitKeepsBothSidesWideEnoughAndDragsClamp) {
    // A ratio of 0.7 fits as it is. 0.85 would give 850 and is cut to 742, which leaves 258 for
    // the divider's 8 and the inspector's 250. 0.2 would give 200 and is raised to 300, the least
    // the conversation gets.
    EXPECT_EQ(McpPlayground::chatWidthFor(0.7, 1000), 700);
    EXPECT_EQ(McpPlayground::chatWidthFor(0.85, 1000), 742);
    EXPECT_EQ(McpPlayground::chatWidthFor(0.2, 1000), 300);

    open(1000);
    c->setIsInspectorVisible(true);
    settle();
    ASSERT_TRUE(view->inspector());
    EXPECT_EQ(view->conversationColumn()->width(), 700);
    // 700 for the conversation and 8 for the divider put the inspector at 708, with 1000 - 708 =
    // 292 left for it.
    EXPECT_EQ(view->inspector()->x(), 708);
    EXPECT_EQ(view->inspector()->width(), 292);

    // Far more than the window's width, to reach the lower bound. Ratio and width are limited
    // separately: the ratio ends at 0.2, which would be 200 pixels, while the column keeps its
    // least width of 300.
    view->dragDivider(-5000);
    EXPECT_DOUBLE_EQ(view->splitRatio(), 0.2);
    EXPECT_EQ(view->conversationColumn()->width(), 300);
    view->dragDivider(5000);
    EXPECT_DOUBLE_EQ(view->splitRatio(), 0.85);
    EXPECT_EQ(view->conversationColumn()->width(), 742);
    EXPECT_GE(view->inspector()->width(), McpPlayground::kMinInspectorWidth);

    // The inspector's own close switches the flag off.
    c->setIsInspectorVisible(false);
    settle();
    EXPECT_EQ(view->inspector(), nullptr);
    // The divider's room is given back together with the inspector's, so the column has the full
    // 1000 again.
    EXPECT_EQ(view->conversationColumn()->width(), 1000);
}

TEST_F(Ui_PlaygroundViewConversation, MainAreaShowsLoadingListApprovalOrWelcome) {
    // Still loading: the spinner, even with messages.
    delegate->holdOn = "loadServers";
    open(800, configured(), {}, false);
    ASSERT_TRUE(c->isLoading());
    // Messages that arrive during loading are kept but not shown yet; the list has its one bubble
    // once loading ends.
    c->loadMessages({ChatMessage::user("hi")});
    settle();
    EXPECT_EQ(mainPage(), "loading");
    delegate->release();
    ASSERT_TRUE(spinUntil([&] { return !c->isLoading(); }));
    settle();
    EXPECT_EQ(mainPage(), "list");
    EXPECT_EQ(view->bubbles().size(), 1u);

    // An approval without messages shows the list with only the card.
    c->clearChat();
    c->_setIsGenerating(true);
    // Started and not awaited: the request stays pending until respondToToolApproval() decides it
    // further down. The generating flag is set by hand, since no turn is running here.
    auto asking = c->_requestToolApproval("echo", mcp_core::Json{{"message", "hi"}}, std::nullopt);
    ASSERT_TRUE(c->pendingToolApproval());
    // The view redraws once per turn of the event loop; a loaded machine may take more than one spin.
    EXPECT_TRUE(spinUntil([&] { return shown("playgroundApprovalCard"); }));
    EXPECT_EQ(mainPage(), "list");
    EXPECT_TRUE(view->bubbles().empty());
    c->respondToToolApproval(mcp_ui_core::ToolApprovalDecision::deny);
    c->_setIsGenerating(false);
    // With the request answered and no messages left, nothing calls for the list any more, so the
    // page falls back to the welcome.
    EXPECT_TRUE(spinUntil([&] { return mainPage() == "welcome"; }));
    EXPECT_FALSE(shown("playgroundApprovalCard"));
}

TEST_F(Ui_PlaygroundViewConversation, WelcomeFollowsTheModelAndTheMode) {
    // A default configuration stands for a page without a model.
    open(800, mcp_core::LlmConfig());
    EXPECT_EQ(find<QLabel>("playgroundWelcomeTitle")->text(), l("pgWelcomeTitle"));
    EXPECT_TRUE(shown("playgroundConfigureModel"));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_EQ(view->sendButton()->toolTip(), l("pgConfigureFirst"));

    open(800);
    EXPECT_EQ(find<QLabel>("playgroundWelcomeTitle")->text(), l("pgWelcomeReadyTitle"));
    // Asks for the widget itself and not for its visibility: with a model configured the button
    // must not exist at all.
    EXPECT_FALSE(find("playgroundConfigureModel"));
    EXPECT_TRUE(view->sendButton()->isEnabled());
}

// The welcome is rebuilt when the model or the mode changes; its lines must
// take the height their wrapped text needs, in every window width.
TEST_F(Ui_PlaygroundViewConversation, TheWelcomeLinesStackWithoutOverlapAtEveryWidth) {
    for (const int width : {560, 800, 1280}) {
        for (const bool withModel : {false, true}) {
            SCOPED_TRACE(testing::Message() << width << (withModel ? " with a model" : " without"));
            open(width, withModel ? configured() : mcp_core::LlmConfig());
            ASSERT_TRUE(spinUntil([&] { return mainPage() == "welcome"; }));
            settle();
            auto* icon = find<QLabel>("playgroundWelcomeIcon");
            auto* title = find<QLabel>("playgroundWelcomeTitle");
            auto* text = find<QLabel>("playgroundWelcomeText");
            ASSERT_TRUE(icon && title && text);
            // The labels' own positions are relative to their parents, so their rectangles are
            // mapped into the view before they are compared.
            const auto inView = [&](QWidget* w) { return QRect(w->mapTo(view.get(), QPoint(0, 0)), w->size()); };
            EXPECT_LE(inView(icon).bottom(), inView(title).top());
            EXPECT_LE(inView(title).bottom(), inView(text).top());
            // A wrapped label needs more height the narrower it gets, so the height is checked
            // against the width the label really has, not against its size hint.
            for (QLabel* label : {title, text})
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            // The bound is 280 at a window width of 560 and 400 at both 800 and 1280.
            EXPECT_GE(text->width(), std::min(400, width / 2)) << "the text is not squeezed into a narrow column";
        }
    }
}

TEST_F(Ui_PlaygroundViewConversation, StatusRowErrorStripAndMemoryBadge) {
    open(800);
    EXPECT_FALSE(shown("playgroundStatusRow"));
    // The flag is set directly and no turn runs, so the listeners are told by hand for the view to
    // draw the change.
    c->_setIsGenerating(true);
    c->notifyListeners();
    settle();
    EXPECT_TRUE(shown("playgroundStatusRow"));
    EXPECT_EQ(find<QLabel>("playgroundStatusText")->text(), l("pgAgentThinking"));
    EXPECT_EQ(view->sendButton()->toolTip(), l("pgStopGeneration"));
    EXPECT_FALSE(view->attachButton()->isEnabled());
    EXPECT_FALSE(view->pasteButton()->isEnabled());
    EXPECT_EQ(view->editor()->stepField()->placeholderText(), l("pgAgentWorking"));
    // In chat mode the row speaks of generating and not of an agent at work; the switch must show
    // while the answer is still running.
    c->setChatMode(true);
    settle();
    EXPECT_EQ(find<QLabel>("playgroundStatusText")->text(), l("pgGenerating"));
    c->_setIsGenerating(false);
    c->notifyListeners();
    settle();
    EXPECT_FALSE(shown("playgroundStatusRow"));

    // A missing menu entry gives the text "missing" and not an invalid value, so the first check
    // below can tell an entry without a badge from no entry at all.
    auto badge = [&] {
        for (QAction* a : find<QToolButton>("playgroundMoreActions")->menu()->actions())
            if (a->data() == "memoryArchive") return a->property("badge");
        return QVariant(QStringLiteral("missing"));
    };
    EXPECT_FALSE(badge().isValid());
    // One archived entry in the store is what the badge counts. The notification after it makes
    // the view read the store again.
    c->episodicMemoryStore().append(
        mcp_core::EpisodicMemoryEntry("mem_1", 0, 2, DateTime::now(), {ChatMessage::user("a")}, "summary"));
    c->notifyListeners();
    settle();
    EXPECT_EQ(badge().toInt(), 1);
}

TEST_F(Ui_PlaygroundViewConversation, AFailedTurnShowsItsErrorAndNewChatClearsEverything) {
    // Queued before the prompt is sent, as the fake server hands its queued responses to the
    // requests that come in.
    fake.enqueue(test_support::FakeResponse::text("{\"error\":\"down\"}", 500));
    view.reset();
    c = loaded(config());
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    view->resize(800, 700);
    view->show();
    send(*c, "hello");
    settle();
    ASSERT_TRUE(c->error());
    EXPECT_TRUE(shown("playgroundError"));
    // The strip shows the controller's own error text unchanged.
    EXPECT_EQ(find<QLabel>("playgroundError")->text(), *c->error());

    // An attachment and a draft are put in place so that the new chat has something to clear
    // besides the failed conversation.
    view->_handleClipboardPaste(
        QList<ClipboardPayload>{fileItem(ClipboardContentType::document, "a.txt", "abc", "text/plain")});
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    view->inputController().setText("draft");
    find<QToolButton>("playgroundNewChat")->click();
    settle();
    EXPECT_TRUE(c->messages().empty());
    EXPECT_FALSE(c->error());
    EXPECT_TRUE(view->attachments().empty());
    EXPECT_EQ(view->inputController().text(), "");
    EXPECT_EQ(mainPage(), "welcome");
}

TEST_F(Ui_PlaygroundViewConversation, NotificationsCoalesceAndBubblesAreKeptById) {
    open(800);
    // The ids are given here because bubbles are matched to messages by id in the updates that
    // follow.
    c->loadMessages({ChatMessage("m1", "one", ChatRole::user, DateTime::now()),
                     ChatMessage("m2", "two", ChatRole::assistant, DateTime::now())});
    settle();
    const auto first = view->bubbles();
    ASSERT_EQ(first.size(), 2u);
    // A hundred notifications without a return to the event loop must end in one update, so the
    // counter goes from n to n + 1.
    const int before = view->updateCount();
    for (int i = 0; i < 100; ++i) c->notifyListeners();
    settle();
    EXPECT_EQ(view->updateCount(), before + 1);

    // An appended message adds a bubble and keeps the others.
    auto more = c->messages();
    more.push_back(ChatMessage("m3", "three", ChatRole::user, DateTime::now()));
    c->loadMessages(more);
    settle();
    const auto second = view->bubbles();
    ASSERT_EQ(second.size(), 3u);
    // The same pointers, not merely the same texts: a kept bubble is not built again and holds on
    // to its state.
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[1]);
    EXPECT_EQ(second[2]->message().content(), "three");
}

// Bubbles stand in the order of their messages, in the column and on screen,
// whatever was removed in the same update: a removed bubble leaves its row at
// once, so a new one never lands above a later message.
TEST_F(Ui_PlaygroundViewConversation, BubblesFollowTheMessageOrderAfterARemovalInTheSameUpdate) {
    open(800);
    const auto message = [](const QString& id) {
        return ChatMessage(id, "text of " + id, ChatRole::user, DateTime::now());
    };
    // One loadMessages() call brings removals and additions together, so both fall into the same
    // update of the view.
    const auto load = [&](const QStringList& ids) {
        std::vector<ChatMessage> all;
        for (const QString& id : ids) all.push_back(message(id));
        c->loadMessages(all);
        settle();
    };
    // The layout is read as well, because the view's own list of bubbles could be right while the
    // column still held a removed row or had them in another order.
    auto* column =
        dynamic_cast<mcp_ui::ConversationColumn*>(find<QScrollArea>("playgroundMessages")->widget()->layout());
    ASSERT_TRUE(column);
    load({"a", "b", "c", "d"});
    struct Case {
        const char* name;
        QStringList ids;
    };
    // Each case starts from the list the one before it left. The second goes from a, c, d, e to a,
    // x, d, e, so c is removed and x takes its place.
    const std::vector<Case> cases{
        {"a middle one removed and one appended", {"a", "c", "d", "e"}},
        {"a middle one removed and one put in its place", {"a", "x", "d", "e"}},
        {"the first removed and one put before the last", {"x", "d", "y", "e"}},
        {"one moved to the front", {"e", "x", "d", "y"}},
        {"all but one removed and two added around it", {"f", "d", "g"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Kept as bare addresses for comparison. Bubbles that are removed by the load below may be
        // gone afterwards and must not be read through this map.
        std::map<QString, const void*> before;
        for (const auto* b : view->bubbles()) before[b->message().id()] = b;
        load(k.ids);
        QStringList shown;
        for (const auto* b : view->bubbles()) shown << b->message().id();
        EXPECT_EQ(shown, k.ids);
        QStringList rows;
        // The column may hold rows that are no bubbles, which the cast skips. A removed bubble
        // still in the layout would show up here as an extra id.
        for (int i = 0; i < column->count(); ++i)
            if (const auto* b = qobject_cast<const mcp_ui_core::ChatBubble*>(column->itemAt(i)->widget()))
                rows << b->message().id();
        EXPECT_EQ(rows, k.ids) << "the column holds the bubbles in order and no removed one";
        // Each bubble must begin strictly below the one before it, which compares the real places
        // on screen and not just the order in the lists.
        int top = -1;
        for (const auto* b : view->bubbles()) {
            EXPECT_GT(b->geometry().top(), top) << b->message().id().toStdString();
            top = b->geometry().top();
        }
        // A message that stays keeps its bubble.
        for (const auto* now : view->bubbles())
            if (const auto kept = before.find(now->message().id()); kept != before.end()) {
                EXPECT_EQ(static_cast<const void*>(now), kept->second) << kept->first.toStdString();
            }
    }
}

// A reply that grows every 25 ms, faster than the 100 ms scroll delay, is
// followed while it grows, not only once it pauses.
TEST_F(Ui_PlaygroundViewConversation, AReplyFasterThanTheScrollDelayIsFollowedWhileItGrows) {
    // The delayed scroll runs on this clock, so its time passes when the test calls advance(). It
    // is installed before the page is opened, so that no real time enters the measurement.
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    open(800);
    std::vector<ChatMessage> all;
    // Twelve bubbles of three lines are more than a window 700 pixels high can show, so the list
    // has something to scroll.
    for (int i = 0; i < 12; ++i)
        all.emplace_back(QString::number(i), "a line\nanother line\na third line",
                         i % 2 ? ChatRole::assistant : ChatRole::user, DateTime::now());
    c->loadMessages(all);
    settle();
    // Lets the scroll that loading the messages armed come due, so the growing reply starts from a
    // list at rest.
    clock->advance(std::chrono::milliseconds(100));
    const QScrollBar* bar = find<QScrollArea>("playgroundMessages")->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > 0 && bar->value() >= bar->maximum() - 4; }))
        << "the list starts at its end";
    int start = 0; // the end once the reply's first chunk is in

    // Ten chunks, 25 ms apart on the page's clock: the scroll armed by the
    // first fires at 100 ms, while the reply still grows.
    QString reply = "w";
    for (int i = 0; i < 10; ++i) {
        reply += "\n\nmore words in a paragraph of their own";
        // The same id with a longer text: the last bubble grows and no new one is added.
        all.back() = ChatMessage(all.back().id(), reply, ChatRole::assistant, all.back().timestamp());
        c->loadMessages(all);
        settle();
        // Four chunks make up the 100 ms delay and ten make 250 ms. A delay started anew by each
        // chunk would stand at 25 ms when the loop ends and would not have fired.
        clock->advance(std::chrono::milliseconds(25));
        // Measured after the first chunk, so the distance below is growth that came while the
        // scroll was already armed.
        if (i == 0) start = bar->maximum();
    }
    const int grown = bar->maximum();
    // Makes sure the reply grew enough for the halfway mark to tell following from staying.
    ASSERT_GT(grown, start + 100);
    // Past halfway is enough, as the eased scroll may still be on its way. With an end that moved
    // from 500 to 1100 the bar would have to be beyond 800.
    EXPECT_TRUE(spinUntil([&] { return bar->value() > (start + grown) / 2; }, 2000))
        << "at " << bar->value() << " of " << start << "-" << grown << ": the list stayed where the reply began";
}

// A tool tile the reader opened pushes the end of the list down; he has not
// scrolled away, so the next answer still comes into sight. A reader who
// scrolled up is left where he is, until he scrolls back to the end.
TEST_F(Ui_PlaygroundViewConversation, ANewAnswerComesIntoSightUnderAnOpenedTileUnlessTheReaderScrolledUp) {
    using namespace std::chrono_literals;
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    open(800);
    std::vector<ChatMessage> all;
    for (int i = 0; i < 6; ++i)
        all.emplace_back(QString::number(i), "a line\nanother line\na third line",
                         i % 2 ? ChatRole::assistant : ChatRole::user, DateTime::now());
    mcp_core::Json arguments = mcp_core::Json::object();
    // Forty arguments make the opened tile tall enough to push the end of the list well out of the
    // window.
    for (int i = 0; i < 40; ++i) arguments["key" + std::to_string(i)] = "a value that takes a line of its own";
    all.emplace_back("call", "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall,
                     QStringLiteral("fs_read"), arguments);
    c->loadMessages(all);
    settle();
    clock->advance(100ms);
    QScrollBar* bar = find<QScrollArea>("playgroundMessages")->verticalScrollBar();
    // Within 4 pixels counts as the end. The maximum must be above 0, or a list that has nothing
    // to scroll yet would pass as being at its end.
    const auto atEnd = [&] { return bar->maximum() > 0 && bar->value() >= bar->maximum() - 4; };
    // Also waits for a running scroll to finish, so opening the tile is the one thing that moves
    // the end away.
    ASSERT_TRUE(spinUntil([&] { return atEnd() && !view->isScrolling(); })) << "the list starts at its end";

    auto* toggle = view->bubbles().back()->findChild<QToolButton*>("chatTileToggle");
    ASSERT_TRUE(toggle);
    const int closedEnd = bar->maximum();
    toggle->click();
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > closedEnd + 200; })) << "the arguments take room";
    // Opening a tile must not scroll by itself; the reader wants to see what he has just opened.
    ASSERT_FALSE(atEnd()) << "the opened tile pushed the end out of sight";

    // Appends one reply and moves the clock by the full delay, so the scroll that may follow is
    // due when the function returns.
    const auto answer = [&](const QString& id) {
        all.emplace_back(id, "Done: " + id, ChatRole::assistant, DateTime::now());
        c->loadMessages(all);
        settle();
        clock->advance(100ms);
    };
    answer("first");
    EXPECT_TRUE(spinUntil([&] { return atEnd() && !view->isScrolling(); }, 5000))
        << "at " << bar->value() << " of " << bar->maximum();
    // The test has not moved the bar itself up to here, so the page still counts the reader as
    // being at the end although the tile took it out of sight.
    EXPECT_TRUE(view->followsEnd());

    // Moves the bar as a reader's key or click on it does: triggerAction() emits actionTriggered,
    // which setValue() does not.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int read = bar->value();
    ASSERT_FALSE(atEnd());
    EXPECT_FALSE(view->followsEnd());
    answer("second");
    // A further round of the event loop, so a scroll that wrongly started would have moved the bar
    // before it is compared.
    settle();
    EXPECT_EQ(bar->value(), read) << "the reader who scrolled up stays where he reads";

    // Reaching the end by his own action is enough to follow again; no new message is needed for
    // it.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(view->followsEnd());
    answer("third");
    EXPECT_TRUE(spinUntil([&] { return atEnd() && view->bubbles().back()->message().id() == "third"; }, 5000));
}

// A conversation of 200 messages opened at once: the last screenful is
// built with the first update, the bubbles above in slices (the window keeps
// drawing), the list stays at its end, and every bubble shows its message in
// order.
TEST_F(Ui_PlaygroundViewConversation, ALongConversationShowsItsEndFirstAndBuildsTheRestInSlices) {
    open(800);
    std::vector<ChatMessage> all;
    for (int i = 0; i < 200; ++i)
        all.emplace_back(QString::number(i), QStringLiteral("## Message %1\n\nsome words\n\n- a\n- b").arg(i),
                         i % 2 ? ChatRole::assistant : ChatRole::user, DateTime::now());
    c->loadMessages(all);
    // There is a bubble for each message from the first update on, though most are not built yet.
    // That lets the list keep its order while the contents are filled in.
    ASSERT_TRUE(spinUntil([&] { return view->bubbles().size() == all.size(); }));
    const auto bubbles = view->bubbles();
    EXPECT_TRUE(bubbles.back()->isBuilt());
    // Has to be looked at right after the first update, before the slices have worked their way up
    // to the top.
    EXPECT_FALSE(bubbles.front()->isBuilt()) << "the top is built last";
    // Measures how long the event loop is held up while the slices run; no single slice may hold
    // it for 100 ms.
    test_support::UiStallMeter meter;
    meter.start();
    const auto allBuilt = [&] {
        for (auto* b : view->bubbles())
            if (!b->isBuilt()) return false;
        return true;
    };
    ASSERT_TRUE(spinUntil(allBuilt, 60000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    settle();
    const QScrollBar* bar = find<QScrollArea>("playgroundMessages")->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the end stayed in sight while the top grew";
    // The bubbles are filled in place: the pointers taken before the building are still the ones
    // in the list.
    ASSERT_EQ(view->bubbles(), bubbles);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(bubbles[i]->message().content(), all[i].content()) << i;
        // Each bubble is built once: neither the growing list nor the update for a neighbour may
        // build it again.
        EXPECT_EQ(bubbles[i]->buildCount(), 1) << i;
        auto* text = bubbles[i]->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        ASSERT_TRUE(text) << i;
        // The source begins with "## Message"; finding the text without the marks shows that the
        // Markdown was rendered and not merely stored.
        EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("Message %1").arg(i))) << i;
    }
}

TEST_F(Ui_PlaygroundViewConversation, APendingPromptReplacesTheInputAndTypingOnlyMirrorsIt) {
    view.reset();
    c = loaded(configured());
    // Set before the view exists, so the view has to pick it up while it is constructed; no event
    // loop runs before the check.
    c->setInputPrompt("waiting at start");
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    EXPECT_EQ(view->inputController().text(), "waiting at start");
    // Taking the prompt over uses it up. Left pending, it would overwrite what the user types
    // next.
    EXPECT_FALSE(c->pendingInputPrompt());

    // Typing is mirrored into the controller without a pending prompt.
    view->inputController().setText("typed");
    EXPECT_EQ(c->inputPrompt(), "typed");
    EXPECT_FALSE(c->pendingInputPrompt());

    // Another part of the app (a loaded workflow) sets a prompt: it replaces the text.
    c->setInputPrompt("from the workflow");
    // Checked without settling: the text is replaced within the call itself and not with the next
    // coalesced update.
    EXPECT_EQ(view->inputController().text(), "from the workflow");
    // The caret goes behind the new text, here to position 17, so typing continues it.
    EXPECT_EQ(view->inputController().selection().start, QString("from the workflow").size());
    EXPECT_FALSE(c->pendingInputPrompt());
}

TEST_F(Ui_PlaygroundViewInput, PastesWithinTheWindowAttachOnce) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    open(800);
    int reads = 0;
    // Counts how often the clipboard is really read, which tells an ignored paste from an accepted
    // one that brings the same content.
    view->setClipboardReader([&reads]() -> QCoro::Task<QList<ClipboardPayload>> {
        ++reads;
        co_return QList<ClipboardPayload>{textItem("x")};
    });
    struct Step {
        int afterMs;
        int reads; // after the paste
    };
    // The window is 400 ms from the last accepted paste. At 399 ms the paste is ignored, and 1 ms
    // later, at 400, it is read. An ignored paste does not start the window again, or that third
    // step would be 1 ms into a new one.
    const std::vector<Step> steps = {{0, 1}, {399, 1}, {1, 2}, {400, 3}};
    for (const auto& s : steps) {
        clock->advance(std::chrono::milliseconds(s.afterMs));
        view->_handleClipboardPaste();
        ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
        EXPECT_EQ(reads, s.reads) << "after " << s.afterMs;
    }
}

TEST_F(Ui_PlaygroundViewInput, PastedTextJoinsTheInputAndFilesBecomeAttachments) {
    open(800);
    struct Case {
        QString before;
        QString after;
    };
    // Pasted text stands alone in an empty input and on a line of its own after existing text.
    for (const Case& tc : std::vector<Case>{{"", "pasted"}, {"a", "a\npasted"}}) {
        view->inputController().setText(tc.before);
        view->_handleClipboardPaste(QList<ClipboardPayload>{textItem("pasted")});
        ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
        EXPECT_EQ(view->inputController().text(), tc.after);
        spinFor(450); // beyond the paste window
    }
    EXPECT_TRUE(host->snacks.empty()); // text does not count as attached

    view->_handleClipboardPaste(
        QList<ClipboardPayload>{fileItem(ClipboardContentType::image, "shot.png", png(20, 10), "image/png")});
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    // The snack names the file when there is a single one; three at once are given as a count
    // further down.
    EXPECT_EQ(snackTexts().back(), l("pgAttachedOne") + "shot.png");
    spinFor(450);
    view->_handleClipboardPaste(
        QList<ClipboardPayload>{fileItem(ClipboardContentType::document, "a.pdf", "%PDF", "application/pdf"),
                                fileItem(ClipboardContentType::document, "b.txt", "b", "text/plain"),
                                fileItem(ClipboardContentType::image, "c.png", png(4, 4), "image/png")});
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    EXPECT_EQ(snackTexts().back(), QString(l("pgAttachedMany")).replace("{count}", "3"));
    // The three new files are added behind the earlier picture, which makes four, with "a.pdf" at
    // index 1.
    ASSERT_EQ(view->attachments().size(), 4u);
    EXPECT_EQ(view->attachments()[1].name(), "a.pdf");
    // The size is that of the bytes: "%PDF" has four.
    EXPECT_EQ(*view->attachments()[1].size(), 4);
    settle();
    EXPECT_EQ(find<QLabel>("playgroundAttachmentsCount")->text(), QString(l("pgAttachments")).replace("{count}", "4"));
    EXPECT_EQ(view->findChildren<QWidget*>("playgroundAttachmentCard").size(), 4);

    // A file the clipboard named but refused (over the limit) is not attached, and its refusal,
    // naming the limit, outweighs the count of the others.
    spinFor(450);
    // A refused payload has no bytes; its text carries the finished message that the page shows.
    ClipboardPayload refused;
    refused.type = ClipboardContentType::refused;
    refused.name = "huge.log";
    refused.text = mcp_ui_core::attachmentTooLargeText("huge.log");
    view->_handleClipboardPaste(
        QList<ClipboardPayload>{refused, fileItem(ClipboardContentType::document, "d.txt", "d", "text/plain")});
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    EXPECT_EQ(snackTexts().back(), "huge.log is larger than 20 MB and was not attached.");
    // Shown as an error although "d.txt" was attached in the same paste, since the count alone
    // would hide that a file is missing.
    EXPECT_EQ(host->snacks.back().tone, mcp_ui_core::SnackTone::error);
    ASSERT_EQ(view->attachments().size(), 5u);
    EXPECT_EQ(view->attachments()[4].name(), "d.txt");
    settle();

    // "Clear all" empties the view's list and the controller's pending parts.
    find<QPushButton>("playgroundClearAttachments")->click();
    settle();
    EXPECT_TRUE(view->attachments().empty());
    EXPECT_TRUE(c->pendingParts().empty());
    EXPECT_FALSE(shown("playgroundAttachments"));
}

TEST_F(Ui_PlaygroundViewInput, EmptyOrFailingClipboardIsShownAndTheNextPasteRuns) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    open(800);
    view->setClipboardReader([]() -> QCoro::Task<QList<ClipboardPayload>> { co_return QList<ClipboardPayload>{}; });
    view->_handleClipboardPaste();
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    ASSERT_FALSE(host->snacks.empty());
    EXPECT_EQ(host->snacks.back().text, l("pgClipboardEmpty"));
    EXPECT_EQ(host->snacks.back().seconds, 2);

    // Takes the clock past the paste window; without it the second paste would be ignored and its
    // failure would go unseen.
    clock->advance(std::chrono::milliseconds(400));
    view->setClipboardReader([]() -> QCoro::Task<QList<ClipboardPayload>> {
        // Suspends once, so the exception arises after the paste call has returned and not inside
        // it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throw std::runtime_error("no display");
    });
    view->_handleClipboardPaste();
    // The pasting flag has to be taken back after an exception too, or no later paste could run.
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    EXPECT_EQ(host->snacks.back().text, l("pgPasteFailed") + mcp_core::errorText(std::runtime_error("no display")));
    EXPECT_EQ(host->snacks.back().tone, mcp_ui_core::SnackTone::error);
    EXPECT_EQ(host->snacks.back().seconds, 2);
}

TEST_F(Ui_PlaygroundViewInput, PickedFilesAreShrunkTypedAndCounted) {
    QTemporaryDir dir;
    // Writes a real file and gives back the entry a picker would return for it. The check inside
    // is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return mcp_ui_core::PickedFile{name, f.fileName()};
    };
    const QByteArray small = png(800, 600);
    host->filesAnswer = {write("big.png", png(4000, 3000)), write("small.png", small),
                         write("data.qqq", QByteArray("\x01\x02\x03", 3))};
    open(800);
    view->attachButton()->click();
    // The attach button is enabled again at the end of the picking, so waiting for it too makes
    // sure nothing is still being added or changed.
    ASSERT_TRUE(spinUntil([&] { return view->attachments().size() == 3 && view->attachButton()->isEnabled(); }));
    const auto& a = view->attachments();
    const QImage shrunk = QImage::fromData(*a[0].bytes());
    // The longer side is brought to 1024 and the ratio is kept: 4000 by 3000 times 0.256 gives
    // 1024 by 768.
    EXPECT_EQ(shrunk.width(), 1024);
    EXPECT_EQ(shrunk.height(), 768);
    // The size must be that of the shrunken picture and not of the file on disk.
    EXPECT_EQ(*a[0].size(), a[0].bytes()->size());
    // A picture of 800 by 600 is within the limit and keeps its very bytes; it is not encoded
    // again.
    EXPECT_EQ(*a[1].bytes(), small);
    // An ending without a known type falls back to the general binary type, and the file is
    // attached all the same.
    EXPECT_EQ(a[2].mimeType(), "application/octet-stream");
    EXPECT_EQ(a[2].path(), dir.filePath("data.qqq"));
    EXPECT_EQ(*a[2].size(), 3);
    EXPECT_NE(a[0].id(), a[1].id());
}

TEST_F(Ui_PlaygroundViewInput, ABlankPromptWithAnAttachmentSendsTheEmptyText) {
    // Queues the reply before the page is made. The blank prompt below must not use it up, as the
    // later send with the attachment needs it.
    answer("seen");
    view.reset();
    c = loaded(config());
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    view->resize(800, 700);
    view->show();
    settle();

    // Nothing to send: nothing happens.
    view->inputController().setText("   ");
    view->sendButton()->click();
    settle();
    EXPECT_TRUE(c->messages().empty());

    view->_handleClipboardPaste(
        QList<ClipboardPayload>{fileItem(ClipboardContentType::document, "n.txt", "note", "text/plain")});
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    view->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !c->messages().empty() && !c->isGenerating(); }));
    const auto first = c->messages().front();
    // The attachment makes the message worth sending; no text is invented for it, and the blanks
    // typed earlier are not sent.
    EXPECT_EQ(first.content(), "");
    ASSERT_TRUE(first.attachments());
    ASSERT_EQ(first.attachments()->size(), 1u);
    EXPECT_EQ(first.attachments()->at(0).name(), "n.txt");
    // A successful send empties the attachments and the prompt, unlike a failed preparation, which
    // keeps both.
    EXPECT_TRUE(view->attachments().empty());
    EXPECT_EQ(view->inputController().text(), "");
}

// Enter is a line of the prompt and Ctrl+Enter sends it, and the bar says so
// under the prompt in the interface language.
TEST_F(Ui_PlaygroundViewInput, EnterMakesALineCtrlEnterSendsAndTheBarSaysSo) {
    const std::vector<std::pair<const char*, QString>> hints = {
        {"en", QStringLiteral("Enter: new line · Ctrl+Enter: send")},
        {"de", QStringLiteral("Eingabe: neue Zeile · Strg+Eingabe: senden")}};
    for (const auto& [language, hint] : hints) {
        SCOPED_TRACE(language);
        // Installed before the page is built, so its labels are made in this language.
        mcp_ui_core::McpPlaygroundLocalizations::install(QString::fromLatin1(language));
        answer("seen");
        view.reset();
        c = loaded(config());
        view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
        view->resize(800, 600);
        view->show();
        settle();
        auto* keys = find<QLabel>("playgroundKeysHint");
        ASSERT_TRUE(keys);
        EXPECT_TRUE(keys->isVisibleTo(view.get()));
        EXPECT_EQ(keys->text(), hint);
        // Both positions are mapped into the view: the hint's top must be at or below the editor's
        // bottom edge.
        EXPECT_GE(keys->mapTo(view.get(), QPoint(0, 0)).y(),
                  view->editor()->mapTo(view.get(), QPoint(0, view->editor()->height())).y())
            << "under the prompt";

        // The key events go to the prompt's field, which needs an active window to take the focus.
        QApplication::setActiveWindow(view.get());
        QWidget* field = view->editor()->stepField();
        field->setFocus();
        QTest::keyClicks(field, "first");
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "second");
        settle();
        // The Return key has put a line break into the text, and nothing was sent.
        EXPECT_EQ(view->inputController().text(), "first\nsecond");
        EXPECT_TRUE(c->messages().empty()) << "Enter does not send";
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(spinUntil([&] { return !c->messages().empty() && !c->isGenerating(); }));
        EXPECT_EQ(c->messages().front().content(), "first\nsecond");
        EXPECT_EQ(view->inputController().text(), "");
    }
    // The installed language outlives this test, so it is set to a fixed one and does not depend
    // on which entry of the list came last.
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
}

TEST_F(Ui_PlaygroundViewInput, AFailedPreparationKeepsPromptAndAttachments) {
    open(800);
    // Answers without suspending, so the refusal is already known when _handleSend() comes back.
    view->setModelPreparer([](QWidget*) -> QCoro::Task<bool> { co_return false; });
    view->inputController().setText("keep me");
    view->_handleClipboardPaste(
        QList<ClipboardPayload>{fileItem(ClipboardContentType::document, "n.txt", "note", "text/plain")});
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    view->_handleSend();
    settle();
    EXPECT_EQ(view->inputController().text(), "keep me");
    // Prompt and attachment are given up when a message is really sent, so the user can simply try
    // again after a refusal.
    EXPECT_EQ(view->attachments().size(), 1u);
    EXPECT_TRUE(c->messages().empty());
}

TEST_F(Ui_PlaygroundViewToolsets, LocalToolsSortIntoFixedGroupsAndClientsFollow) {
    using test_support::NamedTool;
    struct Case {
        QStringList tools;
        QStringList groups; // "name: tool, tool"
    };
    // Having "weather" in the name is not enough for the weather group: get_weather_radar goes to
    // the custom tools. The last case lists chart2png first and still gets the interactive group
    // first, as the order of the groups is fixed and not that of the tools.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"ssh_execute_command", "sftp_x"}, {"SSH/SFTP: ssh_execute_command, sftp_x"}},
        {{"get_weather_radar", "get_current_weather"},
         {"Weather: get_current_weather", "Custom Local Tools: get_weather_radar"}},
        {{"chart2png", "create_chart_png"},
         {"Chart generator (Interactive): create_chart_png", "Chart generator (PNG Image): chart2png"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.tools.join(",").toStdString());
        mcp_core::McpLocalToolList tools;
        for (const auto& name : tc.tools) tools.push_back(std::make_shared<NamedTool>(name));
        open(800, configured(), tools);
        QStringList got;
        // Each group is written as one line of text, so a single comparison checks names, members
        // and order.
        for (const auto& g : view->_getToolsetGroups()) {
            QStringList names;
            for (const auto& t : g.tools) names << t.name();
            got << g.name + ": " + names.join(", ");
        }
        EXPECT_EQ(got, tc.groups);
    }

    // A registered server without tools still gives its group, after the local ones.
    open(800);
    // Never connected in this test: a registered server is listed by its name, with its address as
    // the description.
    auto client = std::make_shared<mcp_core::MCPClient>(QStringLiteral("http://127.0.0.1:9/mcp"));
    c->mcpManager().registerClient(mcp_core::MCPClientDef{"srv", client, "My Server", {}});
    const auto groups = view->_getToolsetGroups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].name, "My Server");
    EXPECT_EQ(groups[0].description, "http://127.0.0.1:9/mcp");
    EXPECT_TRUE(groups[0].tools.empty());
    // A group without tools has nothing that could be enabled and so counts as off.
    EXPECT_FALSE(view->_isToolsetEnabled(groups[0]));
}

TEST_F(Ui_PlaygroundViewToolsets, OnlyEnabledSetsReachTheEditorAndClearSetupDisablesThem) {
    using test_support::NamedTool;
    // Set before the page is opened, because the controller takes the enabled tools over while it
    // loads, as the ASSERT after it confirms.
    delegate->enabled = {"get_current_weather"};
    open(800, configured(),
         {std::make_shared<NamedTool>("get_current_weather"), std::make_shared<NamedTool>("ssh_run")});
    ASSERT_TRUE(c->enabledTools().contains("get_current_weather"));
    const auto groups = view->_getToolsetGroups();
    ASSERT_EQ(groups.size(), 2);
    // The group of get_current_weather comes first and is on; ssh_run was offered but not enabled,
    // so its group is off.
    EXPECT_TRUE(view->_isToolsetEnabled(groups[0]));
    EXPECT_FALSE(view->_isToolsetEnabled(groups[1]));

    // Clearing the setup goes through the menu's own handler and must reach the controller's
    // enabled tools, not just the display.
    view->_onMenuSelected("clearSetup");
    settle();
    EXPECT_FALSE(c->enabledTools().contains("get_current_weather"));
    EXPECT_EQ(host->snacks.back().text, l("pgClearedSetup"));
    EXPECT_EQ(host->snacks.back().seconds, 4);
}

TEST(Ui_PlaygroundViewTyping, DotsFollowTheTriangleAndItsBounds) {
    using mcp_ui_core::TypingIndicator;
    struct Case {
        double a;
        int dot;
        double opacity, scale;
    };
    // The values fit a triangle that peaks halfway, with each dot 0.2 behind the one before. Dot 2
    // at 0.65 is 0.25 into its cycle, half way up: 0.3 + 0.7 * 0.5 = 0.65 and 1 + 0.4 * 0.5 = 1.2.
    // Dot 1 at 0.1 has not begun and rests at 0.3 and 1.0.
    const std::vector<Case> cases = {
        {0.0, 0, 0.3, 1.0}, {0.25, 0, 0.65, 1.2}, {0.5, 0, 1.0, 1.4},   {1.0, 0, 0.3, 1.0},
        {0.1, 1, 0.3, 1.0}, {0.7, 1, 1.0, 1.4},   {0.65, 2, 0.65, 1.2}, {0.1, 2, 0.3, 1.0},
    };
    for (const auto& tc : cases) {
        const auto d = TypingIndicator::dotAt(tc.a, tc.dot);
        EXPECT_NEAR(d.opacity, tc.opacity, 1e-9) << tc.a << " " << tc.dot;
        EXPECT_NEAR(d.scale, tc.scale, 1e-9) << tc.a << " " << tc.dot;
    }
}

using Ui_PlaygroundViewStreaming = PlaygroundViewTest;

TEST_F(Ui_PlaygroundViewStreaming, AHeldStreamShowsTheCursorKeepsTheWindowLiveAndEscStops) {
    c = loaded(config([](auto& f) { f.useStreaming = true; }));
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    view->resize(1280, 800);
    view->show();
    settle();
    // A response body the test feeds by hand: the stream stays open until the test or the page
    // ends it.
    auto live = std::make_shared<test_support::LiveBody>();
    fake.enqueue(test_support::FakeResponse::liveStream(live));

    view->inputController().setText("tell me");
    view->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return c->isGenerating(); }));

    std::vector<mcp_core::Json> chunks;
    for (int i = 0; i < 400; ++i) chunks.push_back(test_support::openai::textChunk("w" + std::to_string(i) + " "));
    // The chunks arrive a few at a time, as a model sends them; after the
    // last one the stream stays open and the reply unfinished.
    const auto events = test_support::openai::sseEvents(chunks, false);
    std::size_t next = 0;
    QTimer feeder;
    // Up to four events every 2 ms, sent from the event loop. If the window stalls, the feeding
    // stalls with it, which the meter below sees as well.
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        for (int i = 0; i < 4 && next < events.size(); ++i) live->push(events[next++]);
        if (next == events.size()) feeder.stop();
    });
    feeder.start(2);
    // The window is watched from the first streamed word on: the stream's
    // own start (the request, the model's first answer) is not the view's.
    ASSERT_TRUE(spinUntil([&] {
        const auto all = view->bubbles();
        return !all.empty() && all.back()->message().content().startsWith("w0");
    }));
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(spinUntil([&] {
        const auto all = view->bubbles();
        // The last word marks that all chunks have been received and drawn; the stream itself is
        // still open.
        return !all.empty() && all.back()->message().content().endsWith("w399 ");
    }));
    settle();
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    auto* streaming = view->bubbles().back();
    EXPECT_TRUE(streaming->isStreaming());
    // The cursor belongs to the displayed text and not to the message, whose content ended with
    // "w399 " just above.
    EXPECT_TRUE(streaming->displayedText().endsWith(QStringLiteral(" \u258C")));
    // The reply's bubble was kept and updated, not made again per chunk.
    EXPECT_LT(streaming->buildCount(), 400);

    QApplication::setActiveWindow(view.get());
    view->editor()->stepField()->setFocus();
    QTest::keyClick(view->editor()->stepField(), Qt::Key_Escape);
    // The request to cancel is noted at once, while the end of the turn follows later. As the
    // server keeps the stream open, it is the cancel that ends it.
    EXPECT_TRUE(c->cancelRequested());
    ASSERT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 10000));
    settle();
    EXPECT_FALSE(shown("playgroundStatusRow"));
    EXPECT_EQ(view->sendButton()->toolTip(), l("pgSendTooltip"));
}

// The input bar's red stop, pressed and released as a hand does while the
// words keep arriving, ends the answer as the progress line's Stop does.
TEST_F(Ui_PlaygroundViewStreaming, TheInputBarsStopEndsAStreamingAnswerAtOnce) {
    c = loaded(config([](auto& f) { f.useStreaming = true; }));
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    view->resize(1280, 800);
    view->show();
    settle();
    auto live = std::make_shared<test_support::LiveBody>();
    fake.enqueue(test_support::FakeResponse::liveStream(live));
    view->inputController().setText("tell me");
    view->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return c->isGenerating(); }));
    int sent = 0;
    QTimer feeder;
    // Has no last chunk, so the answer cannot end by itself and pass for a stopped one. The first
    // event made for each word is the chunk that carries it.
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        live->push(test_support::openai::sseEvents(
                       {test_support::openai::textChunk("w" + std::to_string(sent++) + " ")}, false)
                       .front());
    });
    feeder.start(2);
    ASSERT_TRUE(spinUntil([&] {
        const auto all = view->bubbles();
        return !all.empty() && all.back()->message().content().startsWith("w0");
    }));
    // The send button is also the stop button; the tooltip shows which of the two it is at the
    // moment.
    QToolButton* stop = view->sendButton();
    EXPECT_EQ(stop->toolTip(), l("pgStopGeneration"));
    // Press and release are 80 ms apart while chunks keep coming in. A click needs both on the
    // same button, so the updates in between must neither replace nor disable it.
    QTest::mousePress(stop, Qt::LeftButton, {}, stop->rect().center());
    test_support::spinFor(80);
    QTest::mouseRelease(stop, Qt::LeftButton, {}, stop->rect().center());
    // The feeder is still running here: the stop has to end the answer although more words arrive.
    EXPECT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 1000)) << "still answering after the stop";
    feeder.stop();
    ASSERT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 10000));
    settle();
    EXPECT_EQ(view->sendButton()->toolTip(), l("pgSendTooltip"));
}

// A streamed reply ends as the finished message, a new one in the place of
// the one that streamed: the bubble that showed the stream stays and shows
// the finished message, as a bubble built from it shows it. A reply whose
// last chunks had not been drawn yet when it ended is kept as well.
TEST_F(Ui_PlaygroundViewStreaming, AFinishedReplyKeepsTheBubbleItStreamedIn) {
    c = loaded(config([](auto& f) { f.useStreaming = true; }));
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    view->resize(1280, 800);
    view->show();
    settle();
    // The chunks hold a heading, a table cut between two of them, a code block and a list, kinds
    // of Markdown whose look depends on what came before.
    const std::vector<std::string> chunks = {"## Hosts\n\n", "Two of them:\n\n| host | load |\n|---|---|\n",
                                             "| a | 0.3 |\n", "\n```cpp\nint x = 1;\n```\n\n", "- done"};
    std::vector<mcp_core::Json> json;
    for (const auto& chunk : chunks) json.push_back(test_support::openai::textChunk(chunk));
    const auto events = test_support::openai::sseEvents(json, false);
    for (const bool drawnToTheEnd : {true, false}) {
        SCOPED_TRACE(drawnToTheEnd ? "every chunk drawn" : "the last chunk not drawn before the end");
        auto live = std::make_shared<test_support::LiveBody>();
        fake.enqueue(test_support::FakeResponse::liveStream(live));
        view->inputController().setText("which hosts?");
        view->sendButton()->click();
        // Waits for the open response too, so that the chunks are pushed into a stream that is
        // being read.
        ASSERT_TRUE(spinUntil([&] { return c->isGenerating() && live->isOpen(); }));
        QString full;
        // Leaves the last chunk out. Each of the others is waited for, so the bubble taken below
        // is known to have drawn everything up to there.
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
            full += QString::fromStdString(chunks[i]);
            live->push(events[i]);
            ASSERT_TRUE(spinUntil([&] {
                const auto all = view->bubbles();
                return !all.empty() && all.back()->message().content() == full;
            }));
        }
        mcp_ui_core::ChatBubble* streamed = view->bubbles().back();
        const QString streamedId = streamed->message().id();
        // Remembered before the last chunk, so the check after the end shows that neither this
        // chunk nor the finished message built the bubble anew.
        const int builds = streamed->buildCount();
        live->push(events.back());
        full += QString::fromStdString(chunks.back());
        // In the second round the stream is closed right after the push, so the end of the reply
        // can reach the page before its last words are drawn.
        if (drawnToTheEnd) {
            ASSERT_TRUE(spinUntil([&] { return view->bubbles().back()->message().content() == full; }));
        }
        live->close();
        ASSERT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 10000));
        settle();

        const auto finished = c->messages().back();
        ASSERT_EQ(finished.content(), full);
        ASSERT_NE(finished.id(), streamedId) << "the finished reply is a message of its own";
        // The finished message has a new id, so matching by id alone would drop this bubble and
        // make another. It has to be recognised as the successor of the streamed one.
        ASSERT_EQ(view->bubbles().back(), streamed);
        EXPECT_EQ(streamed->message().id(), finished.id());
        EXPECT_EQ(streamed->buildCount(), builds);
        EXPECT_EQ(streamed->displayedText(), full);
        // Built from the finished message alone and never shown; it serves as the measure of what
        // the kept bubble must look like.
        mcp_ui_core::ChatBubble fresh(finished, *c);
        auto* shownText = streamed->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        auto* freshText = fresh.findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        ASSERT_TRUE(shownText && freshText);
        // Compared as HTML, because the same plain text could still differ in headings, tables or
        // code formatting.
        EXPECT_EQ(shownText->toHtml(), freshText->toHtml());
        EXPECT_EQ(view->bubbles().size(), c->messages().size());
    }

    // The next prompt may already follow the finished reply when the page
    // next draws; a message of another kind in the reply's place gets a
    // bubble of its own.
    struct Case {
        const char* name;
        ChatRole role;
        bool kept;
    };
    for (const Case& tc :
         {Case{"a finished reply", ChatRole::assistant, true}, Case{"a prompt in its place", ChatRole::user, false}}) {
        SCOPED_TRACE(tc.name);
        auto all = c->messages();
        mcp_ui_core::ChatBubble* last = view->bubbles().back();
        const QString id = QStringLiteral("replaced-") + tc.name;
        // The last message gets a new id, a longer text and the role of the case, and one more
        // prompt follows it in the same load. The replaced message is therefore the last but one
        // afterwards.
        all.back() = ChatMessage(id, all.back().content() + " more", tc.role, DateTime::now());
        all.emplace_back(id + "-next", "and now?", ChatRole::user, DateTime::now());
        c->loadMessages(all);
        settle();
        const auto bubbles = view->bubbles();
        ASSERT_EQ(bubbles.size(), all.size());
        // The role decides: a reply in place of a reply keeps the bubble, while a user's prompt
        // there must get one of its own.
        EXPECT_EQ(bubbles[bubbles.size() - 2] == last, tc.kept);
        EXPECT_EQ(bubbles[bubbles.size() - 2]->message().id(), id);
        EXPECT_EQ(bubbles[bubbles.size() - 2]->displayedText(), all[all.size() - 2].content());
        // The next case replaces a reply again.
        all.pop_back();
        // Brings back a reply as the last message, since the case before may have left a user's
        // prompt there.
        all.back() = ChatMessage(id + "-reply", "a reply", ChatRole::assistant, DateTime::now());
        c->loadMessages(all);
        settle();
    }
}

// A reply that streams in below a reader at the end keeps the end in sight
// at every frame: the scroll that follows new messages after a delay starts
// no eased scroll there, which would trail each chunk by drawing the list
// again and again on its way.
TEST_F(Ui_PlaygroundViewStreaming, AStreamedReplyAtTheEndIsFollowedFrameByFrame) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    c = loaded(config([](auto& f) { f.useStreaming = true; }));
    view = std::make_unique<McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
    view->resize(1280, 800);
    view->show();
    std::vector<ChatMessage> earlier;
    for (int i = 0; i < 12; ++i)
        earlier.emplace_back(QString::number(i), "a line\nanother line\na third line",
                             i % 2 ? ChatRole::assistant : ChatRole::user, DateTime::now());
    c->loadMessages(earlier);
    settle();
    // Lets the scroll armed by the earlier messages come due, so the list rests at its end before
    // the reply begins.
    clock->advance(std::chrono::milliseconds(100));
    const QScrollBar* bar = find<QScrollArea>("playgroundMessages")->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    auto live = std::make_shared<test_support::LiveBody>();
    fake.enqueue(test_support::FakeResponse::liveStream(live));
    view->inputController().setText("tell me");
    view->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return c->isGenerating() && live->isOpen(); }));
    QString reply;
    for (int i = 0; i < 8; ++i) {
        const std::string chunk = "paragraph " + std::to_string(i) + "\n\n";
        reply += QString::fromStdString(chunk);
        live->push(test_support::openai::sseEvents({test_support::openai::textChunk(chunk)}, false).front());
        ASSERT_TRUE(spinUntil([&] { return view->bubbles().back()->message().content() == reply; }));
        settle();
        // Exactly the maximum and not merely near it, because at the end the list has to move
        // along with each chunk and not catch up later.
        EXPECT_EQ(bar->value(), bar->maximum()) << "after chunk " << i;
        // The delayed scroll comes due between the chunks.
        clock->advance(std::chrono::milliseconds(50));
        settle();
    }
    live->close();
    ASSERT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 10000));
}

using Ui_PlaygroundViewScreens = PlaygroundViewTest;

// Pictures of the page for a person to look at, in both languages and at the
// three widths the layout tells apart.
TEST_F(Ui_PlaygroundViewScreens, ThePageAtThreeWidthsInBothLanguages) {
    for (const char* language : {"en", "de"}) {
        mcp_ui_core::McpPlaygroundLocalizations::install(QString::fromLatin1(language));
        // The widths lie on either side of the layout's limits: 1280 has the split's room, 800
        // lies between 600 and 900, and 560 is below both.
        for (const QSize size : {QSize(1280, 800), QSize(800, 700), QSize(560, 800)}) {
            open(size.width());
            c->loadMessages({ChatMessage("m1", "What is the weather in Berlin?", ChatRole::user, DateTime::now()),
                             ChatMessage("m2", "It is **sunny** and 21 °C.", ChatRole::assistant, DateTime::now())});
            // The attachments are pasted anew for each picture, since open() starts with an empty
            // page.
            view->_handleClipboardPaste(QList<ClipboardPayload>{
                fileItem(ClipboardContentType::image, "shot.png", png(40, 30), "image/png"),
                fileItem(ClipboardContentType::document, "notes-for-the-meeting.txt", "n", "text/plain")});
            ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
            view->inputController().setText("Draft of the next question");
            settle();
            const QString name = QString::fromLatin1(language) + "_" + QString::number(size.width());
            // The name joins language and width, such as "en_1280", so the six pictures do not
            // overwrite one another.
            EXPECT_FALSE(test_support::Screenshot::save(view.get(), name, size).isEmpty());
            spinFor(450);
        }
    }
    // Leaves a fixed language behind for whatever test runs next, as the installed one is not
    // undone by the fixture.
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
}

using Ui_PlaygroundViewHost = PlaygroundViewTest;

TEST_F(Ui_PlaygroundViewHost, TheHostsBuildersGetTheActionsTheTabAndAWorkingClose) {
    c = loaded(mcp_core::LlmConfig());
    QStringList actionNames;
    QWidget* titleRow = nullptr;
    std::vector<int> tabs;
    std::function<void()> close;
    int headers = 0;
    // The host's three builders are given in the order top bar, settings and header. They write
    // into the locals above by reference, so those must outlive the calls made from the page.
    view = std::make_unique<McpPlayground>(
        *c, mcp_core::McpLocalToolList{},
        [&](QWidget*, mcp_ui_core::PlaygroundController&, mcp_ui::McpTopBarActions parts) -> QWidget* {
            titleRow = parts.titleRow;
            // The page may build its top bar more than once; clearing first keeps the names of the
            // last build and not a growing list.
            actionNames.clear();
            auto* bar = new QWidget;
            auto* row = new QHBoxLayout(bar);
            // The host's bar adopts the page's own title row and buttons: placing them in its
            // layout makes them children of the bar.
            row->addWidget(parts.titleRow);
            for (QWidget* a : parts.actions) {
                actionNames << a->objectName();
                row->addWidget(a);
            }
            return bar;
        },
        [&](QWidget*, mcp_ui_core::PlaygroundController&, int tab, std::function<void()> closeIt) -> QWidget* {
            tabs.push_back(tab);
            // Kept for the end of the test. Each settings dialog brings its own function, and the
            // later one replaces the earlier.
            close = std::move(closeIt);
            return new QLabel("settings");
        },
        [&](QWidget*, mcp_ui_core::PlaygroundController&) -> QWidget* {
            ++headers;
            return new QLabel("header");
        });
    view->resize(1000, 700);
    view->show();
    settle();
    EXPECT_EQ(actionNames, (QStringList{"playgroundNewChat", "playgroundSettings", "playgroundInspectorToggle",
                                        "playgroundMoreActions"}));
    ASSERT_TRUE(titleRow);
    EXPECT_EQ(titleRow->findChild<QLabel*>("playgroundTitle")->text(), l("playground"));
    // At least one, since the page may ask for its header again whenever it rebuilds that part.
    EXPECT_GE(headers, 1);

    // Not configured: the welcome's button opens the model tab; the gear the first tab.
    find<QPushButton>("playgroundConfigureModel")->click();
    find<QToolButton>("playgroundSettings")->click();
    // The builder receives the tab to open as a number: 1 from the welcome's button, then 0 from
    // the gear.
    EXPECT_EQ(tabs, (std::vector<int>{1, 0}));
    ASSERT_EQ(host->presented.size(), 2u);
    ASSERT_TRUE(close);
    // Holds the function of the gear's dialog, the second one presented, which is why the last
    // entry is the one checked.
    close();
    EXPECT_FALSE(host->presented.back()->isVisible());
}
