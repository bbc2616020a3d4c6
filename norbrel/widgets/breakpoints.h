#pragma once
// The widths and heights at which the screens change their form, as pure
// functions of a size in logical pixels, so every screen draws the same line
// and tests read them off without a window.

#include <QSize>

namespace norbrel::Breakpoints {

// Phones and small windows: the shortest side below 600, or narrower than 800.
constexpr bool isCompact(QSize size) {
    return (size.width() < size.height() ? size.width() : size.height()) < 600 || size.width() < 800;
}
// The home screen's sidebar layout from 800; narrower is the start page.
constexpr bool usesSidebar(int width) { return width >= 800; }
// Dialogs fill a window narrower than 600 (below the server banner's width).
constexpr bool dialogFillsWidth(int width) { return width < 600; }
// The background activity dialog fills a window lower than 700.
constexpr bool activityFillsHeight(int height) { return height < 700; }
// The statistics card is a strip from 1000, a menu button below.
constexpr bool statsInline(int width) { return width >= 1000; }
// The particle backdrop moves by itself in windows wider than 1200.
constexpr bool backdropAnimatesByWidth(int width) { return width > 1200; }
// The agent editor shows its sections as tabs from 800, as one column below.
constexpr bool agentEditorUsesTabs(int width) { return width >= 800; }
// Settings cards lay their buttons out in two columns from 480.
constexpr bool twoColumnButtons(int width) { return width >= 480; }

} // namespace norbrel::Breakpoints
