/*
 * Keeps a set of dots in coordinates relative to the widget's size (0 to 1), moves them on a timer
 * and paints them with lines between near neighbours. Two conditions drive the timer: `_running`,
 * decided by the request and the window's width, and whether the window can be seen. Show and hide
 * events and an event filter on the top-level window bring both up to date. Each tick runs step(),
 * which moves the dots and asks for a repaint of the touched region; paintEvent() then draws from
 * the same `_particles` and the same links() that the region was computed from.
 */
#include "norbrel/widgets/particle_background.h"

#include "norbrel/widgets/breakpoints.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace norbrel {

ParticleBackground::ParticleBackground(QWidget* child, bool animate, QWidget* parent, Random random)
    : QWidget(parent), _child(child), _animate(animate) {
    setObjectName(QStringLiteral("particleBackground"));
    // Its gradient covers every pixel: what lies beneath is not drawn, and a
    // backdrop beneath it counts as covered where it stands (step()).
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!random) random = [] { return QRandomGenerator::global()->generateDouble(); };
    _particles.reserve(kParticleCount);
    for (int i = 0; i < kParticleCount; ++i) _particles.push_back(_generateParticle(random));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_child) layout->addWidget(_child);
    _timer.setInterval(kFrameMs);
    connect(&_timer, &QTimer::timeout, this, &ParticleBackground::step);
}

ParticleBackground::Particle ParticleBackground::_generateParticle(const Random& random) {
    Particle p{};
    p.x = random();
    p.y = random();
    // Between -0.15 and 0.15 on each axis, so dots drift in all directions; the radius below lies
    // between 1 and 3, the opacity between 0.2 and 0.7.
    p.vx = (random() - 0.5) * 0.3;
    p.vy = (random() - 0.5) * 0.3;
    p.radius = random() * 2 + 1;
    p.opacity = random() * 0.5 + 0.2;
    return p;
}

void ParticleBackground::_updateParticles(std::vector<Particle>& particles) {
    // A dot leaves by 5% before it comes back as far outside the opposite edge. On a side of 1000
    // pixels that is 50 pixels, beyond the reach of its glow (at most 9), so the jump is not seen.
    const auto wrap = [](double& v) {
        if (v < -0.05) v = 1.05;
        else if (v > 1.05) v = -0.05;
    };
    for (Particle& p : particles) {
        // A speed of 0.15 moves a dot 0.0003 of the width per frame, 0.3 pixels at a width of
        // 1000.
        p.x += p.vx * 0.002;
        p.y += p.vy * 0.002;
        wrap(p.x);
        wrap(p.y);
    }
}

bool ParticleBackground::runsFor(bool animate, int windowWidth) {
    return animate || Breakpoints::backdropAnimatesByWidth(windowWidth);
}

std::vector<ParticleBackground::Link> ParticleBackground::links(const std::vector<Particle>& particles, QSizeF area) {
    std::vector<Link> out;
    const int n = static_cast<int>(particles.size());
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // Distances are measured in pixels, not in relative units, so resizing the widget
            // changes which dots are linked.
            const double dx = (particles[i].x - particles[j].x) * area.width();
            const double dy = (particles[i].y - particles[j].y) * area.height();
            const double d = std::sqrt(dx * dx + dy * dy);
            // The line fades with distance: 0.25 for dots that touch, 0.125 at 60 pixels and close
            // to 0 just below 120, so links come and go without a visible jump.
            if (d < kLinkDistance) out.push_back({i, j, (1 - d / kLinkDistance) * 0.25});
        }
    }
    return out;
}

void ParticleBackground::setAnimate(bool animate) {
    if (_animate == animate) return;
    _animate = animate;
    _updateAnimationState();
}

void ParticleBackground::_updateAnimationState() {
    // The top-level window's width counts, not the backdrop's own, which is why resizes of the
    // window are watched.
    _running = runsFor(_animate, window()->width());
    updateTicking();
}

void ParticleBackground::updateTicking() {
    const QWidget* w = window();
    const bool visibleWindow = isVisible() && !(w->windowState() & Qt::WindowMinimized);
    if (_running && visibleWindow) {
        // Starting an active timer begins its interval anew; during a steady stream of resize
        // events that would hold the frames back.
        if (!_timer.isActive()) _timer.start();
    } else {
        _timer.stop();
    }
}

QRegion ParticleBackground::_frameRegion(const std::vector<Particle>& particles, QSizeF area) {
    // A margin for the antialiased edges of the dots and the lines.
    constexpr double margin = 2;
    QRegion region;
    for (const Particle& p : particles) {
        // Three radii is the size of the glow in paintEvent(); a larger glow there needs a larger
        // reach here, or moving dots leave traces.
        const double reach = p.radius * 3 + margin;
        region += QRectF(p.x * area.width() - reach, p.y * area.height() - reach, 2 * reach, 2 * reach).toAlignedRect();
    }
    for (const Link& l : links(particles, area)) {
        const Particle& a = particles[static_cast<size_t>(l.a)];
        const Particle& b = particles[static_cast<size_t>(l.b)];
        // The two ends come in any order, so the rectangle is normalised first; the margin also
        // gives a level or upright line, whose rectangle has no height or width, an area of its
        // own.
        region +=
            QRectF(QPointF(a.x * area.width(), a.y * area.height()), QPointF(b.x * area.width(), b.y * area.height()))
                .normalized()
                .adjusted(-margin, -margin, margin, margin)
                .toAlignedRect();
    }
    return region;
}

void ParticleBackground::step() {
    // Only what the dots and lines covered and now cover is drawn again: the
    // whole page above the backdrop repainted every frame kept a core busy
    // in a window that was only being looked at.
    // Nor what opaque views above cover, such as the page over the home
    // screen's backdrop: the dots move on and are drawn where they then stand
    // once uncovered, but an unseen frame repainted the whole stack of
    // translucent views there, sixty times a second.
    const QSizeF area = size();
    // The old places must be taken before the dots move, or the dots and lines of the last frame
    // would stay on the screen.
    QRegion dirty = _frameRegion(_particles, area);
    _updateParticles(_particles);
    dirty += _frameRegion(_particles, area);
    dirty &= visibleRegion();
    if (!dirty.isEmpty()) update(dirty);
}

void ParticleBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The top-level window can be another one after the widget was moved to a new parent, so the
    // filter moves along at each show. The QPointer turns null if the old window is gone.
    if (_watchedWindow != window()) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
    _updateAnimationState();
}

void ParticleBackground::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTicking();
}

bool ParticleBackground::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow) {
        switch (event->type()) {
        case QEvent::Resize: _updateAnimationState(); break;
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide: updateTicking(); break;
        default: break;
        }
    }
    // The events are only looked at, never swallowed: the window still handles them.
    return QWidget::eventFilter(watched, event);
}

bool ParticleBackground::isDark() const { return palette().color(QPalette::Window).lightnessF() < 0.5; }

void ParticleBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark();
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    const quint32 stops[2][4] = {{0xFFE3F2FD, 0xFFF0F4FA, 0xFFE8EFF9, 0xFFDBE9F9},
                                 {0xFF060F1F, 0xFF0A1628, 0xFF0D1F3C, 0xFF081428}};
    const double at[4] = {0.0, 0.3, 0.7, 1.0};
    for (int i = 0; i < 4; ++i) gradient.setColorAt(at[i], QColor::fromRgba(stops[dark ? 1 : 0][i]));
    // The whole rectangle has to be filled, since WA_OpaquePaintEvent leaves the background
    // unpainted; the painter clips this to the region asked for.
    painter.fillRect(rect(), gradient);

    const QColor dot = QColor::fromRgba(dark ? 0xFF58A5F0u : 0xFF0277BDu);
    const QColor line = QColor::fromRgba(dark ? 0xFF0277BDu : 0xFF58A5F0u);
    const QSizeF area = size();
    // Lines go first so that the dots lie over their ends.
    for (const Link& l : links(_particles, area)) {
        QColor c = line;
        c.setAlphaF(static_cast<float>(l.opacity));
        painter.setPen(QPen(c, 0.5));
        const Particle& a = _particles[static_cast<size_t>(l.a)];
        const Particle& b = _particles[static_cast<size_t>(l.b)];
        painter.drawLine(QPointF(a.x * area.width(), a.y * area.height()),
                         QPointF(b.x * area.width(), b.y * area.height()));
    }
    painter.setPen(Qt::NoPen);
    for (const Particle& p : _particles) {
        const QPointF centre(p.x * area.width(), p.y * area.height());
        QColor glow = dot;
        // The glow has three tenths of the dot's opacity, and the core is drawn over it in the
        // same colour.
        glow.setAlphaF(static_cast<float>(p.opacity * 0.3));
        painter.setBrush(glow);
        painter.drawEllipse(centre, p.radius * 3, p.radius * 3);
        QColor core = dot;
        core.setAlphaF(static_cast<float>(p.opacity));
        painter.setBrush(core);
        painter.drawEllipse(centre, p.radius, p.radius);
    }
}

} // namespace norbrel
