// Application preferences over a real preferences file.
#include "norbrel/config/app_preferences_service.h"

#include "mcp_core/utils/json_read.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <functional>

using mcp_core::Json;
using norbrel::AppPreferencesService;
using norbrel::PreferencesStore;
using norbrel::ThemeMode;
using test_support::await;

namespace {

// Runs the preferences service against a real file under a temporary home and checks what it keeps
// in memory, what it writes and how often it announces a change. Each Fixture joins one store and
// one service; a test awaits a load or a setter, then asks the service's getters or reads the file
// through a second store on the same path. Members are built in declaration order, so the
// temporary home stands before the default path is asked for. The last test turns to the
// process-wide instances and has to reset them itself.
struct Fixture {
    test_support::TempHome home;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    std::shared_ptr<AppPreferencesService> prefs = std::make_shared<AppPreferencesService>(store);
    int notifications = 0;
    Fixture() {
        // The lambda holds this Fixture's address, so a Fixture has to stay where it was built: a
        // copy would share the service while the count still went to the first one.
        QObject::connect(prefs.get(), &AppPreferencesService::changed, [this] { ++notifications; });
    }
    // The file as a fresh start reads it.
    PreferencesStore reread() const { return PreferencesStore(store->filePath()); }
};

TEST(Settings_AppPreferences, DefaultsWhenNothingIsStored) {
    Fixture f;
    test_support::LogCapture logs;
    await(f.prefs->load());
    EXPECT_TRUE(f.prefs->isLoaded());
    // A load announces itself once even when it found nothing to read.
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.prefs->themeMode(), ThemeMode::system);
    EXPECT_EQ(f.prefs->locale(), "de");
    EXPECT_EQ(f.prefs->defaultOutputPath(), "");
    EXPECT_EQ(f.prefs->outputRetentionDays(), 3);
    EXPECT_EQ(f.prefs->backgroundCheckIntervalMinutes(), 10);
    EXPECT_FALSE(f.prefs->aiDataSharingConsent());
    EXPECT_EQ(f.prefs->uiStyle(), "modern");
    // The number is alpha first: FF opaque, then red 00, green 83, blue 8F.
    EXPECT_EQ(f.prefs->customThemeColor(), QColor::fromRgba(0xFF00838F));
    EXPECT_TRUE(f.prefs->autoReduceImageSize());
    EXPECT_EQ(f.prefs->maxImageDimension(), 1280);
    EXPECT_TRUE(
        logs.contains("[AppPrefs] Loaded themeMode=system locale=de outputPath= retentionDays=3 bgInterval=10 "
                      "aiConsent=false uiStyle=modern customColor=Color(0xff00838f) autoReduceImage=true "
                      "maxDim=1280"))
        << logs.lines().join("\n").toStdString();
    EXPECT_TRUE(f.store->keys().isEmpty()) << "loading writes nothing";
}

// Values go straight into the store, past the setters, so the load alone has to cope with them.
// Retention is clamped to 1..60: 0 gives 1, 90 gives 60, 17 stays. An interval or image dimension
// that is not accepted falls back to its default, so 7 becomes 10 and 1000 becomes 1280. Theme
// names are case-sensitive, and "Dark" ends as system. Style and locale are taken as stored, even
// "neon", which setUiStyle refuses.
TEST(Settings_AppPreferences, StoredValuesAreNormalisedOnLoad) {
    using Check = std::function<bool(const AppPreferencesService&)>;
    struct Case {
        const char* key;
        Json stored;
        Check holds;
    };
    // The two booleans are stored as the opposite of their defaults, so a load that skipped them
    // would fail here. -16777216 has the low 32 bits FF000000, hence alpha 255 and no colour.
    const std::vector<Case> cases = {
        {"app_pref_output_retention_days", 0, [](auto& p) { return p.outputRetentionDays() == 1; }},
        {"app_pref_output_retention_days", 90, [](auto& p) { return p.outputRetentionDays() == 60; }},
        {"app_pref_output_retention_days", 17, [](auto& p) { return p.outputRetentionDays() == 17; }},
        {"app_pref_background_check_interval", 7, [](auto& p) { return p.backgroundCheckIntervalMinutes() == 10; }},
        {"app_pref_background_check_interval", 15, [](auto& p) { return p.backgroundCheckIntervalMinutes() == 15; }},
        {"app_pref_max_image_dimension", 1000, [](auto& p) { return p.maxImageDimension() == 1280; }},
        {"app_pref_max_image_dimension", 2048, [](auto& p) { return p.maxImageDimension() == 2048; }},
        {"app_pref_theme_mode", "Dark", [](auto& p) { return p.themeMode() == ThemeMode::system; }},
        {"app_pref_theme_mode", "dark", [](auto& p) { return p.themeMode() == ThemeMode::dark; }},
        {"app_pref_theme_mode", "light", [](auto& p) { return p.themeMode() == ThemeMode::light; }},
        {"app_pref_ui_style", "neon", [](auto& p) { return p.uiStyle() == "neon"; }},
        {"app_pref_locale", "fr", [](auto& p) { return p.locale() == "fr"; }},
        {"app_pref_custom_theme_color", 0x80112233LL,
         [](auto& p) { return p.customThemeColor() == QColor(0x11, 0x22, 0x33, 0x80); }},
        {"app_pref_custom_theme_color", -16777216LL, // a signed 32-bit form of opaque black
         [](auto& p) { return p.customThemeColor() == QColor(0, 0, 0, 255); }},
        {"app_pref_auto_reduce_image_size", false, [](auto& p) { return !p.autoReduceImageSize(); }},
        {"app_pref_ai_data_sharing_consent", true, [](auto& p) { return p.aiDataSharingConsent(); }},
    };
    for (const auto& c : cases) {
        // A new home for each case: a key left by the case before would otherwise be loaded too.
        Fixture f;
        await(f.store->setValues({{c.key, c.stored}}));
        await(f.prefs->load());
        EXPECT_TRUE(c.holds(*f.prefs)) << c.key << " = " << c.stored.dump();
    }
}

// No load comes first, so each setter starts from the defaults in memory; toggleLocale gives "en"
// because the locale begins as "de". Retention is clamped and stored (100 as 60, -4 as 1), while
// an interval, style or dimension outside the accepted ones changes nothing.
TEST(Settings_AppPreferences, SettersStoreAcceptedValuesAndIgnoreOthers) {
    using Op = std::function<QCoro::Task<void>(AppPreferencesService&)>;
    struct Case {
        const char* name;
        Op op;
        const char* key;
        Json stored; // null: the setter is refused and writes nothing
    };
    const std::vector<Case> cases = {
        {"retention clamped", [](auto& p) { return p.setOutputRetentionDays(100); }, "app_pref_output_retention_days",
         60},
        {"retention below", [](auto& p) { return p.setOutputRetentionDays(-4); }, "app_pref_output_retention_days", 1},
        {"interval 5", [](auto& p) { return p.setBackgroundCheckInterval(5); }, "app_pref_background_check_interval",
         5},
        {"interval 7", [](auto& p) { return p.setBackgroundCheckInterval(7); }, "app_pref_background_check_interval",
         nullptr},
        {"style fluent", [](auto& p) { return p.setUiStyle("fluent"); }, "app_pref_ui_style", "fluent"},
        {"style neon", [](auto& p) { return p.setUiStyle("neon"); }, "app_pref_ui_style", nullptr},
        {"style case", [](auto& p) { return p.setUiStyle("Modern"); }, "app_pref_ui_style", nullptr},
        {"dimension 1600", [](auto& p) { return p.setMaxImageDimension(1600); }, "app_pref_max_image_dimension", 1600},
        {"dimension 1000", [](auto& p) { return p.setMaxImageDimension(1000); }, "app_pref_max_image_dimension",
         nullptr},
        {"path trimmed", [](auto& p) { return p.setDefaultOutputPath("  /data/out \t"); },
         "app_pref_default_output_path", "/data/out"},
        {"consent", [](auto& p) { return p.setAiDataSharingConsent(true); }, "app_pref_ai_data_sharing_consent", true},
        {"reduce", [](auto& p) { return p.setAutoReduceImageSize(false); }, "app_pref_auto_reduce_image_size", false},
        {"colour", [](auto& p) { return p.setCustomThemeColor(QColor(0x12, 0x34, 0x56, 0xFE)); },
         "app_pref_custom_theme_color", 0xFE123456LL},
        {"locale de to en", [](auto& p) { return p.toggleLocale(); }, "app_pref_locale", "en"},
    };
    for (const auto& c : cases) {
        Fixture f;
        await(c.op(*f.prefs));
        const PreferencesStore file = f.reread();
        if (c.stored.is_null()) {
            // The file has no keys at all: a refused setter doesn't write the defaults either.
            EXPECT_TRUE(file.keys().isEmpty()) << c.name;
            EXPECT_EQ(f.notifications, 0) << c.name;
            continue;
        }
        EXPECT_EQ(f.notifications, 1) << c.name;
        // The comparison is between Json values, so the type counts as well: a 60 stored as text
        // would not match.
        EXPECT_EQ(file.value(c.key), std::optional<Json>(c.stored)) << c.name;
        // Every accepted change writes all ten keys, in order, with their types.
        EXPECT_EQ(file.keys(),
                  (QStringList{"app_pref_theme_mode", "app_pref_locale", "app_pref_default_output_path",
                               "app_pref_output_retention_days", "app_pref_background_check_interval",
                               "app_pref_ai_data_sharing_consent", "app_pref_ui_style", "app_pref_custom_theme_color",
                               "app_pref_auto_reduce_image_size", "app_pref_max_image_dimension"}))
            << c.name;
        // The colour has to fit a wide integer: the default 0xFF00838F is 4278223759, above the
        // signed 32-bit limit of 2147483647.
        EXPECT_EQ(file.getInt("app_pref_custom_theme_color").has_value(), true) << c.name;
    }
}

TEST(Settings_AppPreferences, CycleAndToggleWalkTheirValues) {
    Fixture f;
    std::vector<QString> written;
    for (int i = 0; i < 3; ++i) {
        await(f.prefs->cycleTheme());
        // A missing key turns into "?", which matches no expected theme and so shows up in the
        // comparison.
        written.push_back(f.reread().getString("app_pref_theme_mode").value_or("?"));
    }
    EXPECT_EQ(written, (std::vector<QString>{"light", "dark", "system"}));
    EXPECT_EQ(f.prefs->themeMode(), ThemeMode::system);

    // "fr" is put in through the store, as toggling only leads to "de" or "en" here. From "fr" the
    // first toggle goes to "de", the second to "en".
    await(f.store->setString("app_pref_locale", "fr"));
    await(f.prefs->load());
    await(f.prefs->toggleLocale());
    EXPECT_EQ(f.prefs->locale(), "de");
    await(f.prefs->toggleLocale());
    EXPECT_EQ(f.prefs->locale(), "en");
}

TEST(Settings_AppPreferences, ValuesSurviveARestart) {
    Fixture f;
    await(f.prefs->setOutputRetentionDays(12));
    await(f.prefs->cycleTheme());
    await(f.prefs->setCustomThemeColor(QColor(1, 2, 3)));
    await(f.prefs->setDefaultOutputPath("/srv/out"));

    // A second service on a second store shares only the file with the first, so what it returns
    // was really written.
    AppPreferencesService restarted(std::make_shared<PreferencesStore>(f.store->filePath()));
    await(restarted.load());
    EXPECT_EQ(restarted.outputRetentionDays(), 12);
    // One cycleTheme from the default system gives light.
    EXPECT_EQ(restarted.themeMode(), ThemeMode::light);
    EXPECT_EQ(restarted.customThemeColor(), QColor(1, 2, 3));
    EXPECT_EQ(restarted.defaultOutputPath(), "/srv/out");
}

TEST(Settings_AppPreferences, StoreErrorsAreLoggedAndListenersStillHear) {
    Fixture f;
    // "classic" is neither the default "modern" nor the "fluent" stored below, so the check on the
    // style can tell a kept value from a reset or a loaded one.
    await(f.prefs->setUiStyle("classic")); // a value from before
    // A retention stored as text stops the load there.
    await(f.store->setValues({{"app_pref_theme_mode", "dark"},
                              {"app_pref_locale", "en"},
                              {"app_pref_output_retention_days", "5"},
                              {"app_pref_ui_style", "fluent"}}));
    // The setter above has already been counted; from here only the load counts.
    f.notifications = 0;
    {
        test_support::LogCapture logs;
        await(f.prefs->load());
        EXPECT_TRUE(logs.contains("[AppPrefs] load failed: ")) << logs.lines().join("\n").toStdString();
    }
    // A load that fails halfway is still announced, once.
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.prefs->themeMode(), ThemeMode::dark); // read before the error
    EXPECT_EQ(f.prefs->locale(), "en");
    EXPECT_EQ(f.prefs->uiStyle(), "classic"); // not reached: keeps its value

    // A store that cannot write: the change stays in memory and is announced.
    test_support::TempHome home;
    // An empty plain file takes the name the store needs as its directory, so
    // blocked/preferences.json can't be created.
    QFile blocker(home.file("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto broken = std::make_shared<AppPreferencesService>(
        std::make_shared<PreferencesStore>(home.file("blocked/preferences.json")));
    int heard = 0;
    QObject::connect(broken.get(), &AppPreferencesService::changed, [&] { ++heard; });
    test_support::LogCapture logs;
    await(broken->setAiDataSharingConsent(true));
    EXPECT_TRUE(logs.contains("[AppPrefs] persist failed: "));
    // Consent is false by default, so true shows that the failed write didn't undo the change.
    EXPECT_TRUE(broken->aiDataSharingConsent());
    EXPECT_EQ(heard, 1);
}

TEST(Settings_AppPreferences, ProcessWideInstanceUsesTheProcessWideStore) {
    // The home comes before the resets, so that the instances built after them find it in place.
    test_support::TempHome home;
    PreferencesStore::resetInstance();
    AppPreferencesService::resetInstance();
    await(PreferencesStore::instance()->setInt("app_pref_output_retention_days", 9));
    await(AppPreferencesService::instance().load());
    // 9 is not the default 3, so it can only have come through the shared store.
    EXPECT_EQ(AppPreferencesService::instance().outputRetentionDays(), 9);
    AppPreferencesService::resetInstance();
    EXPECT_FALSE(AppPreferencesService::instance().isLoaded());
    // The check above has just built another instance; it is dropped too, so later tests start
    // without it.
    AppPreferencesService::resetInstance();
    PreferencesStore::resetInstance();
}

} // namespace
