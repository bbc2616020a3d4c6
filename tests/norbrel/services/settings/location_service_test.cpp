// The location service over a scripted position source (the desktop has no
// positioning backend), with the fixed location kept in the test keyring.
#include "norbrel/services/settings/location_service.h"

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>

using norbrel::DataSourcesSettingsService;
using norbrel::GeoPosition;
using norbrel::LocationPermission;
using norbrel::LocationService;
using norbrel::PositionSource;
using norbrel::PreferencesStore;
using norbrel::SecureStorage;
using test_support::await;

namespace {

class ScriptedSource : public PositionSource {
public:
    bool enabled = true;
    LocationPermission state = LocationPermission::whileInUse;
    LocationPermission answer = LocationPermission::whileInUse; // to a permission request
    std::optional<GeoPosition> fix;                             // nullopt: the fix fails
    int requests = 0;
    int fixes = 0;

    QCoro::Task<bool> isLocationServiceEnabled() override { co_return enabled; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return state; }
    QCoro::Task<LocationPermission> requestPermission() override {
        ++requests;
        co_return answer;
    }
    QCoro::Task<GeoPosition> getCurrentPosition() override {
        ++fixes;
        if (!fix) throw std::runtime_error("no satellites");
        co_return *fix;
    }
};

class LocationTest : public norbrel_test::CleanKeyringTest {
protected:
    void TearDown() override {
        CleanKeyringTest::TearDown();
        PositionSource::setPlatformDefault(nullptr);
    }

    DataSourcesSettingsService& settings() { return DataSourcesSettingsService::instance(); }
};

using Settings_Location = LocationTest;

TEST_F(Settings_Location, FixIsStoredAsTheFixedLocation) {
    auto source = std::make_shared<ScriptedSource>();
    source->fix = GeoPosition{48.1, 11.5};
    LocationService location(source);
    int notified = 0;
    location.addListener([&] { ++notified; });
    test_support::LogCapture logs;

    EXPECT_EQ(await(location.getLocationString()), std::nullopt);
    EXPECT_EQ(await(location.getCurrentLocation()), (GeoPosition{48.1, 11.5}));
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(logs.contains("LocationService: GPS fix – 48.1, 11.5"));
    EXPECT_EQ(await(keyring->read("ds_location_lat")), "48.1");
    EXPECT_EQ(await(keyring->read("ds_location_lng")), "11.5");
    EXPECT_EQ(await(location.getLocationString()), "48.10000, 11.50000");

    // Once stored, the current location comes without asking; a fetch still asks.
    EXPECT_EQ(await(location.getCurrentLocation()), (GeoPosition{48.1, 11.5}));
    EXPECT_EQ(source->fixes, 1);
    source->fix = GeoPosition{52.52, 13.405};
    EXPECT_EQ(await(location.fetchGpsLocation()), (GeoPosition{52.52, 13.405}));
    EXPECT_EQ(source->fixes, 2);
    // Another instance sees the same stored location.
    EXPECT_EQ(LocationService(source).lastKnownPosition(), (GeoPosition{52.52, 13.405}));
    EXPECT_EQ(norbrel::toString(GeoPosition{52.52, 13.0}), "GeoPosition(52.52, 13.0)");
}

TEST_F(Settings_Location, WithoutAFixTheStoredLocationIsGiven) {
    struct Case {
        const char* what;
        bool enabled;
        LocationPermission state, answer;
        bool fixWorks;
        const char* logLine;
        int requests;
        int fixes;
    };
    using P = LocationPermission;
    const std::vector<Case> cases = {
        {"disabled", false, P::always, P::always, true, "LocationService: GPS service is disabled on device.", 0, 0},
        {"denied", true, P::denied, P::denied, true, "LocationService: Location permission denied.", 1, 0},
        {"denied on asking", true, P::denied, P::deniedForever, true,
         "LocationService: Location permission permanently denied.", 1, 0},
        {"denied for good", true, P::deniedForever, P::always, true,
         "LocationService: Location permission permanently denied.", 0, 0},
        {"fix fails", true, P::whileInUse, P::always, false, "LocationService: GPS error – no satellites", 0, 1},
    };
    for (bool withStored : {false, true}) {
        for (const Case& c : cases) {
            DataSourcesSettingsService::resetInstance();
            await(settings().load());
            if (withStored) await(settings().saveLocation(1.25, 2.5));
            else await(settings().clearLocation());
            auto source = std::make_shared<ScriptedSource>();
            source->enabled = c.enabled;
            source->state = c.state;
            source->answer = c.answer;
            if (c.fixWorks) source->fix = GeoPosition{9, 9};
            LocationService location(source);
            int notified = 0;
            location.addListener([&] { ++notified; });
            test_support::LogCapture logs;
            const auto got = await(location.fetchGpsLocation());
            EXPECT_EQ(got, withStored ? std::optional<GeoPosition>(GeoPosition{1.25, 2.5}) : std::nullopt) << c.what;
            EXPECT_TRUE(logs.contains(c.logLine)) << c.what;
            EXPECT_EQ(source->requests, c.requests) << c.what;
            EXPECT_EQ(source->fixes, c.fixes) << c.what;
            EXPECT_EQ(notified, 0) << c.what;
        }
    }
    // A permission granted on asking goes on to the fix.
    auto source = std::make_shared<ScriptedSource>();
    source->state = LocationPermission::denied;
    source->answer = LocationPermission::whileInUse;
    source->fix = GeoPosition{3, 4};
    EXPECT_EQ(await(LocationService(source).fetchGpsLocation()), (GeoPosition{3, 4}));
}

TEST_F(Settings_Location, DesktopSourceHasNoPositioning) {
    test_support::LogCapture logs;
    LocationService location; // the platform's source
    EXPECT_EQ(await(location.getCurrentLocation()), std::nullopt);
    EXPECT_TRUE(logs.contains("LocationService: GPS service is disabled on device."));
    await(settings().saveLocation(10.5, -3.25));
    EXPECT_EQ(await(location.getCurrentLocation()), (GeoPosition{10.5, -3.25}));
    EXPECT_EQ(await(location.getLocationString()), "10.50000, -3.25000");
}

} // namespace
