#include "norbrel/app/startup_busy_view.h"

#include "norbrel/app/app_logo.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QTimer>
#include <QTimerEvent>

#include <cmath>

namespace norbrel {

namespace {

constexpr int kLogoSide = 88;
constexpr int kGap = 14;
constexpr int kBarGap = 20; // a little more room above the bar than between lines
constexpr int kBarWidth = 260;
constexpr int kBarHeight = 4;
constexpr qint64 kSweepMs = 1600; // one pass of the busy chunk
constexpr int kFrameMs = 16;

QFont sized(QFont font, int points, int weight) {
    font.setPointSize(points);
    font.setWeight(QFont::Weight(weight));
    return font;
}

void drawLine(QPainter& painter, const QFont& font, const QColor& color, int top, int width, const QString& text) {
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    const QRect line(0, top, width, metrics.height());
    painter.drawText(line, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, std::max(0, width - 2 * kGap)));
}

} // namespace

StartupBusyView::StartupBusyView(const QString& name, const AppThemeData& theme, QWidget* parent)
    : QWidget(parent), _name(name), _theme(theme) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StartupBusyView::setTheme(const AppThemeData& theme) {
    _theme = theme;
    update();
}

void StartupBusyView::setTexts(const QString& title, const QString& detail) {
    _title = title;
    _detail = detail;
    setAccessibleName(title);
    setAccessibleDescription(detail);
    update();
}

void StartupBusyView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The bar's own ticks repaint the bar alone, not the lines' text.
    if (_bar.isValid() && _bar.contains(event->rect())) {
        painter.fillRect(_bar, _theme.pageBackground);
        paintBar(painter);
        return;
    }
    painter.fillRect(rect(), _theme.pageBackground);
    if (_logo.isNull() || !qFuzzyCompare(_logo.devicePixelRatio(), devicePixelRatioF()))
        _logo = appLogo(kLogoSide, devicePixelRatioF());

    const QFont nameFont = sized(font(), 24, _theme.headlineLargeWeight);
    const QFont titleFont = sized(font(), 12, _theme.headlineMediumWeight);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int titleHeight = QFontMetrics(titleFont).height();
    const int detailHeight = fontMetrics().height();
    const int column = kLogoSide + kGap + nameHeight + kBarGap + kBarHeight + kGap + titleHeight + kGap + detailHeight;

    int top = (height() - column) / 2;
    painter.drawPixmap((width() - kLogoSide) / 2, top, _logo);
    top += kLogoSide + kGap;
    drawLine(painter, nameFont, _theme.headline, top, width(), _name);
    top += nameHeight + kBarGap;

    _bar = QRect((width() - kBarWidth) / 2, top, kBarWidth, kBarHeight);
    paintBar(painter);
    top += kBarHeight + kGap;

    drawLine(painter, titleFont, _theme.headline, top, width(), _title);
    top += titleHeight + kGap;
    drawLine(painter, font(), _theme.bodyMedium, top, width(), _detail);

    if (!_painted) {
        _painted = true;
        // Not from inside the paint: whoever listens may restyle the window.
        QTimer::singleShot(0, this, [this] { Q_EMIT firstFramePainted(); });
    }
}

void StartupBusyView::paintBar(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath track;
    track.addRoundedRect(_bar, 2, 2);
    painter.fillPath(track, withOpacity(_theme.primary, 20));
    // A chunk a quarter of the bar wide sweeps across it, no known end.
    const int chunk = kBarWidth / 4;
    const double phase = _clock.isValid() ? double(_clock.elapsed() % kSweepMs) / kSweepMs : 0.0;
    const int chunkLeft = _bar.left() - chunk + int(std::lround((kBarWidth + chunk) * phase));
    QPainterPath moving;
    moving.addRoundedRect(QRect(chunkLeft, _bar.top(), chunk, kBarHeight), 2, 2);
    painter.setClipPath(track);
    painter.fillPath(moving, _theme.primary);
    painter.restore();
}

void StartupBusyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_clock.isValid()) _clock.start();
    _tick.start(kFrameMs, this);
}

void StartupBusyView::hideEvent(QHideEvent* event) {
    _tick.stop();
    QWidget::hideEvent(event);
}

void StartupBusyView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != _tick.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    if (_bar.isValid()) update(_bar);
    else update();
}

} // namespace norbrel
