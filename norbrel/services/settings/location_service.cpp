/*
 * Answers with the position kept in DataSourcesSettingsService, and turns to a PositionSource when
 * none is kept there or when a new fix is asked for. A fix goes from the source into the settings,
 * then to the listeners, then to the caller. The member coroutines take a weak reference to _alive
 * before their first co_await and test it before using the object again, since the service may be
 * destroyed while they are suspended.
 */
#include "norbrel/services/settings/location_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <exception>

namespace norbrel {

namespace {

void logLine(const QString& line) { logBridge.info(line); }

// The settings are read once loaded; an operation that finds them unloaded loads them first.
QCoro::Task<void> ensureSettingsLoaded() {
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
}

} // namespace

LocationService::LocationService(std::shared_ptr<PositionSource> source)
    : _source(source ? std::move(source) : PositionSource::platformDefault()) {}

// Reads the settings as they stand and does not load them, which is why the coroutines here load
// first. Both coordinates must be present; a coordinate of 0 counts as present.
std::optional<GeoPosition> LocationService::lastKnownPosition() const {
    const DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    if (!settings.locationLat() || !settings.locationLng()) return std::nullopt;
    return GeoPosition{*settings.locationLat(), *settings.locationLng()};
}

QCoro::Task<std::optional<GeoPosition>> LocationService::getCurrentLocation() {
    std::weak_ptr<int> alive = _alive;
    co_await ensureSettingsLoaded();
    if (alive.expired()) co_return std::nullopt;
    if (auto stored = lastKnownPosition()) co_return stored;
    co_return co_await fetchGpsLocation();
}

QCoro::Task<std::optional<GeoPosition>> LocationService::fetchGpsLocation() {
    std::weak_ptr<int> alive = _alive;
    // This copy keeps the source alive across the co_awaits below, even if the service goes away
    // meanwhile.
    std::shared_ptr<PositionSource> source = _source;
    auto stored = [this, &alive]() -> std::optional<GeoPosition> {
        if (alive.expired()) return std::nullopt;
        return lastKnownPosition();
    };
    QString failure;
    try {
        co_await ensureSettingsLoaded();
        const bool enabled = co_await source->isLocationServiceEnabled();
        if (!enabled) {
            logLine(QStringLiteral("LocationService: GPS service is disabled on device."));
            co_return stored();
        }
        LocationPermission permission = co_await source->checkPermission();
        // A request is made only after a plain denial, and its answer can be deniedForever, so
        // that case is tested after this block.
        if (permission == LocationPermission::denied) {
            permission = co_await source->requestPermission();
            if (permission == LocationPermission::denied) {
                logLine(QStringLiteral("LocationService: Location permission denied."));
                co_return stored();
            }
        }
        if (permission == LocationPermission::deniedForever) {
            logLine(QStringLiteral("LocationService: Location permission permanently denied."));
            co_return stored();
        }
        const GeoPosition fix = co_await source->getCurrentPosition();
        // A failure while saving lands in the handler as well: the fix is then dropped, listeners
        // hear nothing and the stored location is returned.
        co_await DataSourcesSettingsService::instance().saveLocation(fix.latitude, fix.longitude);
        logLine(QStringLiteral("LocationService: GPS fix – ") + storedRealText(fix.latitude) + QStringLiteral(", ") +
                storedRealText(fix.longitude));
        if (!alive.expired()) notifyListeners();
        co_return fix;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    logLine(QStringLiteral("LocationService: GPS error – ") + failure);
    co_return stored();
}

QCoro::Task<std::optional<QString>> LocationService::getLocationString() {
    std::weak_ptr<int> alive = _alive;
    co_await ensureSettingsLoaded();
    if (alive.expired()) co_return std::nullopt;
    const auto position = lastKnownPosition();
    if (!position) co_return std::nullopt;
    // Five decimals are steps of about one metre in latitude.
    co_return QString::number(position->latitude, 'f', 5) + QStringLiteral(", ") +
        QString::number(position->longitude, 'f', 5);
}

} // namespace norbrel
