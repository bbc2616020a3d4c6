#include "mcp_ui_core/utils/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace mcp_ui_core {

double relativeLuminance(const QColor& color) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor c = color.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& fill) {
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor dark(0x11, 0x18, 0x27);
    if (contrastRatio(white, fill) >= kMinTextContrast) return white;
    return contrastRatio(dark, fill) > contrastRatio(white, fill) ? dark : white;
}

QColor over(const QColor& top, const QColor& below) {
    const QColor t = top.toRgb();
    const QColor b = below.toRgb();
    const double a = t.alphaF();
    const auto mixed = [a](int x, int y) { return static_cast<int>(std::lround(x * a + y * (1.0 - a))); };
    return QColor(mixed(t.red(), b.red()), mixed(t.green(), b.green()), mixed(t.blue(), b.blue()));
}

} // namespace mcp_ui_core
