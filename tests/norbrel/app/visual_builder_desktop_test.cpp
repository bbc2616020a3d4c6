// The visual builder in the built program, by keyboard, on a wide and on a
// narrow screen: from the task list to the builder, Ctrl+R runs the task, and
// every agent's card turns to success. On a 1440x900 screen: the zoom keys,
// "Refresh view" and Ctrl+wheel keep the graph in view, and the run's log
// window opens inside the main window beside the cards and keeps its entries.
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QRegularExpression>

namespace {

using test_support::DesktopFlow;

struct Screen {
    const char* name;
    QSize size;
    // Narrow: the home is the start page, and its "Workflows" leads to the list.
    bool startPage;
    // The list's view on this screen, and the Tab presses from it to the row's "Visual Builder".
    const char* list;
    int tabs;
    // Wide: the run shows its log window over the cards; Ctrl+L puts it away for the picture.
    bool logWindow;
};

TEST(Ui_VisualBuilderDesktop, FromTheListByKeyboardCtrlRRunsTheTaskAndTheCardsTurnGreen) {
    const std::vector<Screen> screens{
        {"wide", QSize(1280, 800), false, "taskTable", 2, true},  // edit, visual builder
        {"narrow", QSize(700, 900), true, "taskCards", 4, false}, // on/off, run, edit, visual builder
    };
    // One model server for both screens: the address saved in the keyring stays the same.
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply answer;
    answer.content = "Erledigt.";
    answer.usage = test_support::openai::Usage{12, 7, 19};
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), screen.size);
        if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
        const auto logs = [&flow](const QByteArray& line) -> ::testing::AssertionResult {
            if (flow.waitForLog(line)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                                 << flow.log().right(6000).toStdString();
        };
        provider.enqueueRepeated(test_support::openai::streamResponse(test_support::openai::streamChunks(answer)), 12);

        // A model in the keyring and a task of two agents in a row, A then B.
        {
            auto& llm = norbrel::LlmSettingsService::instance();
            test_support::await(llm.save({.apiKey = "sk-flow",
                                          .baseUrl = provider.url("/v1"),
                                          .model = "qwen2.5",
                                          .provider = norbrel::LlmProvider::openaiCompatible}));
            const auto t = builder_test::task(
                {builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))}, {"a>b"});
            test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
            test_support::resetProcessWideServices();
        }

        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
        // A start with a model and no tool hints offers to write them first: later.
        ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
        if (screen.startPage) {
            ASSERT_TRUE(logs("[UI] Page shown: homeScreen"));
            ASSERT_TRUE(flow.focusOn("startWorkflows")) << flow.focused().toStdString();
            flow.keys({"space"});
            ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen"));
        } else {
            ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
        }
        ASSERT_TRUE(flow.focusOn(QString::fromLatin1(screen.list))) << flow.focused().toStdString();
        flow.repeat(QStringLiteral("Tab"), screen.tabs);
        flow.keys({"Return"});
        ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
        flow.shot(QStringLiteral("%1_builder").arg(QString::fromLatin1(screen.name)));

        flow.keys({"ctrl+r"});
        ASSERT_TRUE(logs("[VisualBuilder] Node state: a running"));
        ASSERT_TRUE(logs("[VisualBuilder] Node state: a success"));
        ASSERT_TRUE(logs("[VisualBuilder] Node state: b success"));
        ASSERT_TRUE(logs("[VisualBuilder] Run ended"));
        EXPECT_EQ(flow.countInLog("[VisualBuilder] Node state: a error"), 0);
        EXPECT_EQ(flow.countInLog("[VisualBuilder] Node state: b error"), 0);
        if (screen.logWindow) flow.keys({"ctrl+l"});
        // A focus change the log reports: the repaints the run's end asked for are done by then.
        ASSERT_TRUE(flow.focusOn("leadingButton")) << flow.focused().toStdString();
        flow.shot(QStringLiteral("%1_cards_green").arg(QString::fromLatin1(screen.name)));
        EXPECT_GE(provider.requestCount(), 2) << "one answer per agent at least";
        EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
        test_support::resetProcessWideServices();
    }
}

// What the builder reports of its view after a zoom, a fit or the log
// window's placement, all in the main window's coordinates.
struct BuilderView {
    double scale = 0;
    QSize window;
    QRect view;
    std::optional<QRect> log; // none: hidden
    int entries = 0;
    std::vector<std::pair<QString, QRect>> cards;

    QRect card(const QString& id) const {
        for (const auto& [name, r] : cards)
            if (name == id) return r;
        return {};
    }
};

QRect rectOf(const QString& text) {
    const QStringList n = text.split(QLatin1Char(','));
    if (n.size() != 4) return {};
    return {n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()};
}

// The last line of the program's log that begins with `prefix`, read.
std::optional<BuilderView> lastView(const QByteArray& log, const QByteArray& prefix) {
    const int at = log.lastIndexOf(prefix);
    if (at < 0) return std::nullopt;
    const int end = log.indexOf('\n', at);
    const QString line = QString::fromUtf8(log.mid(at + prefix.size(), end < 0 ? -1 : end - at - prefix.size()));
    static const QRegularExpression form(QStringLiteral(
        R"(scale ([0-9.]+); window (\d+)x(\d+); view ([-0-9,]+); log ([-0-9,]+|hidden); entries (\d+); cards (.*)$)"));
    const auto m = form.match(line.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    BuilderView v;
    v.scale = m.captured(1).toDouble();
    v.window = QSize(m.captured(2).toInt(), m.captured(3).toInt());
    v.view = rectOf(m.captured(4));
    if (m.captured(5) != QLatin1String("hidden")) v.log = rectOf(m.captured(5));
    v.entries = m.captured(6).toInt();
    for (const QString& card : m.captured(7).split(QStringLiteral(" | "), Qt::SkipEmptyParts)) {
        const QStringList parts = card.split(QLatin1Char(' '));
        if (parts.size() == 2) v.cards.emplace_back(parts[0], rectOf(parts[1]));
    }
    return v;
}

::testing::AssertionResult everyCardInView(const BuilderView& v) {
    if (v.cards.empty()) return ::testing::AssertionFailure() << "no cards reported";
    for (const auto& [id, r] : v.cards)
        if (!v.view.contains(r))
            return ::testing::AssertionFailure()
                   << "card " << id.toStdString() << " at " << r.x() << "," << r.y() << " " << r.width() << "x"
                   << r.height() << " leaves the view " << v.view.x() << "," << v.view.y() << " " << v.view.width()
                   << "x" << v.view.height() << " at scale " << v.scale;
    return ::testing::AssertionSuccess();
}

TEST(Ui_VisualBuilderDesktop, ZoomFitAndWheelKeepTheGraphAndTheLogWindowOpensBesideTheCards) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1440, 900));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no " << count << " \"" << line.toStdString() << "\" in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply answer;
    answer.content = "Erledigt.";
    provider.enqueueRepeated(test_support::openai::streamResponse(test_support::openai::streamChunks(answer)), 12);
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = provider.url("/v1"),
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        // Two agents in a row: they fit at 1.25, but a zoom around the wrong point pushes B out.
        const auto t = builder_test::task(
            {builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))}, {"a>b"});
        test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
        test_support::resetProcessWideServices();
    }
    ASSERT_TRUE(flow.start());
    const QString windowId = flow.waitForWindow();
    ASSERT_FALSE(windowId.isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("taskTable"))) << flow.focused().toStdString();
    flow.repeat(QStringLiteral("Tab"), 2);
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
    ASSERT_TRUE(logs("[VisualBuilder] View after centre: "));
    const auto opened = lastView(flow.log(), "[VisualBuilder] View after centre: ");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(everyCardInView(*opened));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
    // The pointer rests near the view's corner: the keys zoom around the view's centre all the same.
    const auto pointer = [&](QPoint at) {
        flow.tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                                              QString::number(at.x()), QString::number(at.y())});
    };
    pointer(opened->view.topLeft() + QPoint(12, 12));

    struct Key {
        const char* name;
        double scale;
    };
    int zooms = 0;
    for (const Key& key : {Key{"ctrl+minus", 0.8}, Key{"ctrl+0", 1.0}, Key{"ctrl+plus", 1.25}}) {
        SCOPED_TRACE(key.name);
        flow.keys({QString::fromLatin1(key.name)});
        ASSERT_TRUE(logs("[VisualBuilder] View after zoom: ", ++zooms));
        const auto v = lastView(flow.log(), "[VisualBuilder] View after zoom: ");
        ASSERT_TRUE(v);
        EXPECT_NEAR(v->scale, key.scale, 0.001);
        EXPECT_TRUE(everyCardInView(*v));
        flow.shot(QStringLiteral("zoom_%1").arg(QString::number(key.scale)));
    }
    // Zoomed in past the view's size, "Refresh view" (F5, the header's ↻) brings the whole graph back.
    flow.keys({"ctrl+plus", "ctrl+plus"});
    ASSERT_TRUE(logs("[VisualBuilder] View after zoom: ", zooms += 2));
    const auto big = lastView(flow.log(), "[VisualBuilder] View after zoom: ");
    ASSERT_TRUE(big);
    EXPECT_FALSE(everyCardInView(*big)) << "the graph at " << big->scale << " should not fit: the fit proves nothing";
    flow.keys({"F5"});
    ASSERT_TRUE(logs("[VisualBuilder] View after fit: "));
    const auto fitted = lastView(flow.log(), "[VisualBuilder] View after fit: ");
    ASSERT_TRUE(fitted);
    EXPECT_LE(fitted->scale, 1.0);
    EXPECT_TRUE(everyCardInView(*fitted));
    flow.shot(QStringLiteral("fitted"));

    // Ctrl+wheel over the left part of agent A's card: A grows around the pointer, nothing scrolls.
    const QRect a = fitted->card(QStringLiteral("a"));
    ASSERT_FALSE(a.isEmpty());
    const QPoint at = a.topLeft() + QPoint(a.width() / 4, a.height() / 3);
    pointer(at);
    flow.tool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
                                          QStringLiteral("4"), QStringLiteral("keyup"), QStringLiteral("ctrl")});
    ASSERT_TRUE(logs("[VisualBuilder] View after wheel: "));
    const auto wheeled = lastView(flow.log(), "[VisualBuilder] View after wheel: ");
    ASSERT_TRUE(wheeled);
    EXPECT_NEAR(wheeled->scale, fitted->scale * 1.25, 0.002);
    const QRect a2 = wheeled->card(QStringLiteral("a"));
    const double f = wheeled->scale / fitted->scale;
    EXPECT_NEAR(at.x() - a2.x(), (at.x() - a.x()) * f, 2.0) << "the point under the pointer moved sideways";
    EXPECT_NEAR(at.y() - a2.y(), (at.y() - a.y()) * f, 2.0) << "the point under the pointer moved up or down";

    // A run opens the log window: inside the main window, beside the cards (the graph, whole
    // before, is fitted into the narrower view), over none of them.
    flow.keys({"ctrl+r"});
    ASSERT_TRUE(logs("[VisualBuilder] Log window shown: "));
    ASSERT_TRUE(logs("[VisualBuilder] Run ended"));
    const auto running = lastView(flow.log(), "[VisualBuilder] Log window shown: ");
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->log);
    const QRect logWindow = *running->log;
    EXPECT_TRUE(QRect(QPoint(0, 0), running->window).contains(logWindow))
        << "log window " << logWindow.x() << "," << logWindow.y() << " " << logWindow.width() << "x"
        << logWindow.height() << " in a window of " << running->window.width() << "x" << running->window.height();
    EXPECT_TRUE(everyCardInView(*running));
    for (const auto& [id, r] : running->cards)
        EXPECT_FALSE(r.intersected(running->view).intersects(logWindow))
            << "the log window covers " << id.toStdString();
    // The focus moves, so the frames the run's end asked for are drawn before the picture.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("leadingButton"))) << flow.focused().toStdString();
    flow.shot(QStringLiteral("builder_with_log"));

    // Put away and shown again, it holds the run's entries; so after a visit to an agent's editor.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
    flow.keys({"ctrl+l", "ctrl+l"});
    ASSERT_TRUE(logs("[VisualBuilder] Log window shown: ", 2));
    const auto reopened = lastView(flow.log(), "[VisualBuilder] Log window shown: ");
    ASSERT_TRUE(reopened);
    EXPECT_GT(reopened->entries, 2);
    flow.keys({"Right", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: AgentEditScreen"));
    // Left unchanged, Esc goes back without a question.
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen", 2));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
    flow.keys({"ctrl+l", "ctrl+l"});
    ASSERT_TRUE(logs("[VisualBuilder] Log window shown: ", 3));
    const auto back = lastView(flow.log(), "[VisualBuilder] Log window shown: ");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entries, reopened->entries);
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
    test_support::resetProcessWideServices();
}

// In German on a 1280x800 screen beside the sidebar, as a new user meets it:
// two agents in a row stand whole in the view when the builder opens, and
// the log window a run opens stands beside both cards, over neither (the
// pictures show the grid under the whole view).
TEST(Ui_VisualBuilderDesktop, InGermanTwoAgentsStandWholeBesideTheLogWindow) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no " << count << " \"" << line.toStdString() << "\" in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply answer;
    answer.content = "Erledigt.";
    provider.enqueueRepeated(test_support::openai::streamResponse(test_support::openai::streamChunks(answer)), 12);
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = provider.url("/v1"),
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        const auto t = builder_test::task(
            {builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))}, {"a>b"});
        test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
        test_support::resetProcessWideServices();
    }
    app_test::saveLanguage(QStringLiteral("de"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("taskTable"))) << flow.focused().toStdString();
    flow.repeat(QStringLiteral("Tab"), 2);
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
    ASSERT_TRUE(logs("[VisualBuilder] View after centre: "));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
    const auto opened = lastView(flow.log(), "[VisualBuilder] View after centre: ");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->cards.size(), 3u) << "the root and both agents";
    EXPECT_TRUE(everyCardInView(*opened));
    flow.shot(QStringLiteral("german_two_agents"));

    flow.keys({"ctrl+r"});
    ASSERT_TRUE(logs("[VisualBuilder] Log window shown: "));
    ASSERT_TRUE(logs("[VisualBuilder] Run ended"));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("leadingButton"))) << flow.focused().toStdString();
    const auto running = lastView(flow.log(), "[VisualBuilder] Log window shown: ");
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->log);
    EXPECT_TRUE(everyCardInView(*running));
    for (const auto& [id, r] : running->cards)
        EXPECT_FALSE(r.intersects(*running->log)) << "the log window covers " << id.toStdString();
    flow.shot(QStringLiteral("german_two_agents_with_log"));
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
    test_support::resetProcessWideServices();
}

} // namespace
