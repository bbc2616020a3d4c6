#include "norbrel/platform/position_source.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace norbrel {

namespace {

// The shortest decimal text that reads back as the same number, ".0" on whole numbers.
QString shortestText(double value) {
    if (!std::isfinite(value)) return QString::number(value);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

} // namespace

QString toString(const GeoPosition& p) {
    return QStringLiteral("GeoPosition(") + shortestText(p.latitude) + QStringLiteral(", ") +
           shortestText(p.longitude) + QStringLiteral(")");
}

namespace {
std::shared_ptr<PositionSource>& platformSlot() {
    static std::shared_ptr<PositionSource> slot;
    return slot;
}
} // namespace

std::shared_ptr<PositionSource> PositionSource::platformDefault() {
    auto& slot = platformSlot();
    if (!slot) slot = std::make_shared<DesktopPositionSource>();
    return slot;
}

void PositionSource::setPlatformDefault(std::shared_ptr<PositionSource> source) { platformSlot() = std::move(source); }

QCoro::Task<bool> DesktopPositionSource::isLocationServiceEnabled() { co_return false; }

QCoro::Task<LocationPermission> DesktopPositionSource::checkPermission() {
    co_return LocationPermission::unableToDetermine;
}

QCoro::Task<LocationPermission> DesktopPositionSource::requestPermission() {
    co_return LocationPermission::unableToDetermine;
}

QCoro::Task<GeoPosition> DesktopPositionSource::getCurrentPosition() {
    throw std::runtime_error("no positioning backend on this desktop");
    co_return GeoPosition{};
}

} // namespace norbrel
