// Pictures of the home screen and its dialogs for a person to look at, in
// build/test/screenshots/Ui_Screens/: the sidebar layout and the start page
// in the classic and modern looks, light, dark and in server mode; About,
// the background activity and the example picker.
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/app_version.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/about_dialog.h"
#include "norbrel/screens/home/example_picker_dialog.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/screens/home/scheduler_activity_dialog.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/screenshot.h"

#include "mcp_core/utils/json_read.h"

#include <QFile>
#include <QImage>
#include <QVBoxLayout>

using namespace norbrel;

namespace {

// Each test gets its own AppScope and builds home views from it on demand. The screens, settings,
// theme and language are set through shared instances or the base fixture, so a test must set them
// before it builds a view.
class Ui_Screens : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        scope = std::make_unique<AppScope>();
        // Stand-ins for the destinations that come with later screens.
        for (const char* name : {screens::kPlaygroundScreen, screens::kWorkflowListScreen,
                                 screens::kStartupWizardScreen, screens::kServerSettingsScreen}) {
            // The lambda takes `name` by value because it runs long after this loop has ended; the
            // pointer stays valid since it points at a screen name constant.
            ScreenRegistry::instance().registerScreen(name, [name](const ScreenArgs&, QWidget* parent) {
                auto* page = new QWidget(parent);
                auto* column = new QVBoxLayout(page);
                column->setContentsMargins(0, 0, 0, 0);
                column->addWidget(new PageHeader(QString::fromLatin1(name), page));
                column->addStretch(1);
                return page;
            });
        }
        // The address is on the loopback interface, so these settings name no outside host.
        LlmSettingsService::instance().applyRemoteState(
            mcp_core::Json{{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:9"}});
    }
    void TearDown() override {
        // The view was built from a reference to the scope, so it has to go first.
        view.reset();
        scope.reset();
        UiFixture::TearDown();
    }
    QWidget* home(QSize size) {
        // The view has two owners: this pointer and its Qt parent. Deleting it here takes it off
        // the parent's child list; if the parent deleted it first, the pointer would be left
        // dangling.
        view.reset();
        QWidget& w = window(size);
        view.reset(makeHomeView(*scope, &w));
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->show();
        // Lets the pending show and layout events run, so that sizes are settled before a picture
        // is taken.
        QCoreApplication::processEvents();
        return view.get();
    }
    // Reads the picture back from disk, so a save that failed shows up as an empty path or a null
    // image. An ASSERT in here leaves only this helper; the calling test goes on to its next
    // picture.
    void expectPicture(const QString& path) {
        ASSERT_FALSE(path.isEmpty());
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        // A picture with something on it: more than one colour.
        const QRgb first = image.pixel(0, 0);
        // Compares every seventh pixel with the top left one and stops at the first that differs.
        // A 1200 by 780 picture takes at most 172 × 112 samples.
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != first;
        EXPECT_TRUE(varied) << path.toStdString();
    }

    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> view;
};

TEST_F(Ui_Screens, HomeInEveryLookAndTheme) {
    struct Case {
        const char* style;
        bool dark;
        bool server;
        const char* language;
    };
    // Six of the eight combinations per look, darkness and server mode: modern dark server and
    // classic light server are left out.
    const std::vector<Case> cases = {
        {"modern", false, false, "en"},  {"modern", true, false, "de"},  {"modern", false, true, "en"},
        {"classic", false, false, "de"}, {"classic", true, false, "en"}, {"classic", true, true, "en"},
    };
    for (const Case& c : cases) {
        // The third part is empty outside server mode, which gives names such as modern_dark_de
        // and modern_light_server_en.
        const QString name =
            QStringLiteral("%1_%2%3_%4").arg(c.style, c.dark ? "dark" : "light", c.server ? "_server" : "", c.language);
        SCOPED_TRACE(name.toStdString());
        // Look, theme and language are all in place before home() builds the view that is to show
        // them.
        test_support::await(AppPreferencesService::instance().setUiStyle(c.style));
        setTheme(c.style, c.dark, c.server);
        setLanguage(c.language);
        QWidget* v = home(QSize(1200, 780));
        expectPicture(test_support::Screenshot::save(v, "sidebar_" + name, QSize(1200, 780)));
        scope->sidebarSticky().setState(true);
        expectPicture(test_support::Screenshot::save(v, "sidebar_pinned_" + name, QSize(1200, 780)));
        // The pinned state lives in the scope and not in the view, so without this it would carry
        // over into the start picture and the next case.
        scope->sidebarSticky().setState(false);
        // home() deletes the view `v` pointed to, so `v` has to be taken anew.
        v = home(QSize(700, 780));
        expectPicture(test_support::Screenshot::save(v, "start_" + name, QSize(700, 780)));
    }
}

TEST_F(Ui_Screens, AboutActivityAndExamples) {
    setAppVersion(versionText("1.4.2", "17"));
    for (const bool dark : {false, true}) {
        setTheme("modern", dark);
        const QString theme = dark ? "dark" : "light";
        QWidget* v = home(QSize(1100, 780));
        _showAboutDialog(v);
        expectPicture(test_support::Screenshot::save(&window(), "about_" + theme, QSize(1100, 780)));
        topDialog()->done();
        // The next dialog opens only once this one has left the list; otherwise topDialog() could
        // still mean the old one.
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));

        using T = SchedulerEventType;
        std::vector<SchedulerLogEntry> entries;
        // Fixed times on one fixed day keep the pictures alike from run to run. The result of
        // fromFields is dereferenced unchecked, so the hour and minute must be real ones.
        const auto add = [&](T type, const char* name, int h, int m, const char* detail = nullptr) {
            SchedulerLogEntry e;
            e.timestamp = *mcp_core::DateTime::fromFields(2026, 3, 5, h, m, 3);
            e.taskName = name;
            e.event = type;
            if (detail) e.detail = QString::fromLatin1(detail);
            entries.push_back(e);
        };
        add(T::completed, "Morning weather report", 9, 7);
        add(T::failed, "Inbox summary", 8, 30);
        add(T::alarm, "Website index", 8, 0, "cron 0 8 * * * - indexing 3 sites");
        add(T::skipped, "News digest", 7, 15);
        add(T::started, "News digest", 7, 14);
        // The callback holds its own copy of the entries and does not depend on this round's
        // vector.
        auto* activity = new SchedulerActivityDialog(
            [entries]() -> QCoro::Task<std::vector<SchedulerLogEntry>> { co_return entries; });
        AdaptiveDialogFrame::present(v, activity);
        // The entries stay unset until the callback's task has delivered, and a picture before
        // that would lack the list.
        ASSERT_TRUE(waitUntil([&] { return activity->entries().has_value(); }));
        expectPicture(test_support::Screenshot::save(&window(), "activity_" + theme, QSize(1100, 780)));
        // The same open dialog again with 130 px less height.
        expectPicture(test_support::Screenshot::save(&window(), "activity_low_" + theme, QSize(1100, 650)));
        activity->done();
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));

        window(QSize(1100, 780));
        // The outer optional says that show() has returned, the inner one whether an example was
        // picked. Closing the picker without a choice therefore still ends the wait below.
        std::optional<std::optional<ExampleTask>> chosen;
        auto open = [&]() -> QCoro::Task<void> { chosen = co_await ExamplePickerDialog::show(v); };
        // Started without awaiting it: the task ends only when the picker closes, and this test
        // has to close it.
        open();
        ASSERT_TRUE(waitUntil([&] { return !window().findChildren<QWidget*>("exampleCard").isEmpty(); }));
        expectPicture(test_support::Screenshot::save(&window(), "examples_" + theme, QSize(1100, 780)));
        topDialog()->done();
        ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    }
}

} // namespace
