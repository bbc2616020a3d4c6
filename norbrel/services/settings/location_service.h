#pragma once
// The user's position for system prompts, the toolbox server and the
// data-source screen: the fixed location of the data-source settings when
// one is set, otherwise a fix from the platform (PositionSource), which is
// then stored as the fixed location. Listeners hear of every new fix.
//
// Instances have no state of their own and share the stored location. An
// operation that is under way when its service is destroyed finishes without
// touching it.

#include "norbrel/platform/position_source.h"
#include "norbrel/utils/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace norbrel {

class LocationService : public ChangeNotifier {
public:
    // Over `source`; nullptr: PositionSource::platformDefault().
    explicit LocationService(std::shared_ptr<PositionSource> source = nullptr);

    // The stored location when both coordinates are set.
    std::optional<GeoPosition> lastKnownPosition() const;
    // The stored location, else a fix from the platform.
    QCoro::Task<std::optional<GeoPosition>> getCurrentLocation();
    // Asks the platform; never fails: without a fix it gives the stored location.
    QCoro::Task<std::optional<GeoPosition>> fetchGpsLocation();
    // "48.10000, 11.50000" for the stored location; nullopt without one.
    QCoro::Task<std::optional<QString>> getLocationString();

private:
    std::shared_ptr<PositionSource> _source;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

} // namespace norbrel
