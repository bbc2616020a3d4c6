#pragma once
// Our small layer over the platform's geolocation: whether location services
// are on, the permission state, and one position fix.
//
// The desktop has no positioning backend the application can reach (no
// satellite receiver, no network geolocation service), so the desktop source
// reports location services as switched off and the location service falls
// back to the fixed location of the data-source settings. A platform with a
// real backend, or a test, supplies its own source.

#include <QCoroTask>
#include <QString>

#include <memory>

namespace norbrel {

struct GeoPosition {
    double latitude = 0;  // degrees
    double longitude = 0; // degrees
    bool operator==(const GeoPosition&) const = default;
};

// "GeoPosition(48.1, 11.5)", each number in its shortest exact decimal form.
QString toString(const GeoPosition& position);

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

class PositionSource {
public:
    virtual ~PositionSource() = default;

    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    // Asks the user; gives the new state.
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // One fix with the platform's default accuracy and time limit; throws
    // std::runtime_error when none can be had.
    virtual QCoro::Task<GeoPosition> getCurrentPosition() = 0;

    // The source of this platform, shared by every location service.
    static std::shared_ptr<PositionSource> platformDefault();
    // Tests: replaces the platform source; nullptr restores the desktop one.
    static void setPlatformDefault(std::shared_ptr<PositionSource> source);
};

// The desktop's source: location services are off.
class DesktopPositionSource : public PositionSource {
public:
    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> getCurrentPosition() override;
};

} // namespace norbrel
