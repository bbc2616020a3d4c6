// The built program in German as a new user meets it, in each design style:
// the task list with its counters, the builder's bin deleting the last card
// at the first click, and the Assistant page under the light theme. The
// pictures under build/test/screenshots/Ui_DesignStylesDesktop/ are for a
// person to look at; the layout check proves each style's elements and
// contrasts screen by screen.
#include "norbrel/config/app_preferences_service.h"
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

void saveUiStyle(const QString& style) {
    norbrel::AppPreferencesService& prefs = norbrel::AppPreferencesService::instance();
    test_support::await(prefs.load());
    test_support::await(prefs.setUiStyle(style));
    test_support::resetProcessWideServices();
}

// The card `id` as the builder's last "View after" line places it, in the window.
QRect cardOf(const QByteArray& log, const QString& id) {
    const qsizetype at = log.lastIndexOf("[VisualBuilder] View after ");
    if (at < 0) return {};
    const qsizetype end = log.indexOf('\n', at);
    const QString line = QString::fromUtf8(log.mid(at, end < 0 ? -1 : end - at));
    const QRegularExpression card(
        QStringLiteral("(?:cards | \\| )%1 (-?\\d+),(-?\\d+),(\\d+),(\\d+)").arg(QRegularExpression::escape(id)));
    const auto m = card.match(line);
    if (!m.hasMatch()) return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

TEST(Ui_DesignStylesDesktop, TheTaskListInEachStyleTheBuildersBinAndTheAssistantPageInGerman) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no " << count << " \"" << line.toStdString() << "\" in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    test_support::FakeLlmProvider provider;
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = provider.url("/v1"),
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        // Two tasks, one on a schedule: "Gesamt: 2 | Geplant: 1".
        const auto builder =
            builder_test::task({builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b")),
                                builder_test::agent(QStringLiteral("c"))},
                               {"a>b", "b>c"});
        test_support::await(norbrel::TaskDatabaseService::instance().saveTask(builder));
        const norbrel_api::WorkflowTask morning(
            QStringLiteral("t2"), QStringLiteral("Morgenbericht"), QStringLiteral("Fasse die Nachrichten zusammen."),
            norbrel_api::ExecutionPlan(QStringLiteral("0 8 * * *")), norbrel_api::WorkflowTask::Options{});
        test_support::await(norbrel::TaskDatabaseService::instance().saveTask(morning));
        test_support::resetProcessWideServices();
    }
    app_test::saveLanguage(QStringLiteral("de"));
    app_test::saveThemeMode(norbrel::ThemeMode::light);

    for (const char* style : {"modern", "classic", "fluent", "custom"}) {
        SCOPED_TRACE(style);
        saveUiStyle(QString::fromLatin1(style));
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
        ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
        ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("taskTable"))) << flow.focused().toStdString();
        flow.shot(QStringLiteral("task_list_%1").arg(QString::fromLatin1(style)));
        if (QLatin1String(style) != QLatin1String("modern")) {
            EXPECT_EQ(flow.stop(), 0) << flow.log().right(4000).toStdString();
            continue;
        }
        // The first row's "Visual Builder".
        flow.repeat(QStringLiteral("Tab"), 2);
        flow.keys({"Return"});
        ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
        ASSERT_TRUE(logs("[VisualBuilder] View after centre: "));
        const QString windowId = flow.waitForWindow();
        // The page reads the task from the store: its first view may hold the orchestrator alone.
        ASSERT_TRUE(flow.waitUntil([&] { return !cardOf(flow.log(), QStringLiteral("c")).isEmpty(); }))
            << flow.log().right(3000).toStdString();
        const QRect c = cardOf(flow.log(), QStringLiteral("c"));
        flow.shot(QStringLiteral("builder_three_agents"));
        // The bin stands in the middle of the card's action row, 172 of its 200 px down.
        const QPoint bin(c.x() + c.width() / 2, c.y() + c.height() * 172 / 200);
        const int shownBefore = flow.countInLog("[UI] Dialog shown: ");
        flow.tool(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId, QString::number(bin.x()),
                   QString::number(bin.y()), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(logs("[UI] Dialog shown: ", shownBefore + 1)) << "the first click on the bin did not ask";
        flow.shot(QStringLiteral("builder_bin_asks"));
        ASSERT_TRUE(flow.focusOn(QStringLiteral("confirmButton"))) << flow.focused().toStdString();
        const int views = flow.countInLog("[VisualBuilder] View after ");
        flow.keys({"space"});
        ASSERT_TRUE(logs("[VisualBuilder] View after ", views + 1));
        EXPECT_TRUE(cardOf(flow.log(), QStringLiteral("c")).isEmpty()) << "the card is still drawn";
        EXPECT_FALSE(cardOf(flow.log(), QStringLiteral("b")).isEmpty());
        flow.shot(QStringLiteral("builder_after_delete"));
        EXPECT_EQ(flow.stop(), 0) << flow.log().right(4000).toStdString();
        // A configured user starts on the Assistant page: light under the light theme.
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
        ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
        ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
        flow.waitUntil([] { return false; }, 800); // what was just drawn is on the picture
        flow.shot(QStringLiteral("assistant_light"));
        // The design style's list, open: all four styles in it.
        ASSERT_TRUE(flow.openSettings()) << flow.log().right(4000).toStdString();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("styleBox"), QStringLiteral("Tab"), 120))
            << flow.focused().toStdString();
        flow.keys({"alt+Down"});
        flow.waitUntil([] { return false; }, 800);
        flow.shot(QStringLiteral("design_style_list"));
        flow.keys({"Escape"});
        EXPECT_EQ(flow.stop(), 0) << flow.log().right(4000).toStdString();
    }
}

} // namespace
