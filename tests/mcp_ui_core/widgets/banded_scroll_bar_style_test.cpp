// A scroll bar drawn in bands looks as the application's style draws it whole.
#include "mcp_ui_core/widgets/banded_scroll_bar_style.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The sizes cover bars much longer than a band, one shorter than a band and one lying on its side.
// Lengths of 700 and 701 keep the last band from always ending on the same pixel.
struct BarCase {
    const char* name;
    Qt::Orientation orientation;
    QSize size;
    int value; // of 0 ... 1000
};

// The image is cleared first because a new QImage holds undefined pixels, and any the style leaves
// unpainted would differ by chance. render() needs no visible window.
QImage drawn(QScrollBar& bar) {
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bar.render(&image);
    return image;
}

TEST(Ui_BandedScrollBarStyle, DrawsThePixelsOfTheWholeStyle) {
    const std::vector<BarCase> cases = {
        {"a tall bar at its start", Qt::Vertical, {14, 700}, 0},
        {"a tall bar in its middle", Qt::Vertical, {14, 700}, 500},
        {"a tall bar at its end", Qt::Vertical, {14, 701}, 1000},
        {"a bar shorter than a band", Qt::Vertical, {14, 50}, 300},
        {"a wide horizontal bar", Qt::Horizontal, {700, 14}, 400},
    };
    auto banded = std::make_unique<mcp_ui_core::BandedScrollBarStyle>();
    // The reference is a new instance of the application's style, made by name. Setting a style on
    // a widget does not pass ownership, so both styles are declared outside the loop and outlive
    // the bars.
    std::unique_ptr<QStyle> whole(QStyleFactory::create(QApplication::style()->name()));
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollBar plain(c.orientation);
        QScrollBar inBands(c.orientation);
        plain.setStyle(whole.get());
        inBands.setStyle(banded.get());
        // Both bars get the same range, page step, value and size, so only the style can make
        // their pixels differ.
        for (QScrollBar* bar : {&plain, &inBands}) {
            bar->setRange(0, 1000);
            bar->setPageStep(100);
            bar->setValue(c.value);
            bar->resize(c.size);
        }
        const QImage expected = drawn(plain);
        const QImage actual = drawn(inBands);
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected);
    }
}

} // namespace
