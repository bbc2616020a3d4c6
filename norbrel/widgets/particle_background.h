#pragma once
// A slowly drifting network of small glowing dots on a soft diagonal
// gradient, with a child drawn on top. It moves when asked to (`animate`) or
// by itself in windows wider than 1200; a stopped backdrop keeps its dots
// where they are. The frames tick every 16 ms, and only while the window is
// visible and not minimised.
//
// The random source can be given (tests); by default it is the global one.

#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace norbrel {

class ParticleBackground : public QWidget {
    Q_OBJECT
public:
    struct Particle {
        double x, y, vx, vy, radius, opacity;
    };
    struct Link {
        int a, b;
        double opacity;
    };
    using Random = std::function<double()>; // uniform in [0, 1)

    static constexpr int kParticleCount = 50;
    static constexpr double kLinkDistance = 120.0;
    static constexpr int kFrameMs = 16;

    ParticleBackground(QWidget* child, bool animate, QWidget* parent = nullptr, Random random = {});

    void setAnimate(bool animate);
    bool animate() const { return _animate; }
    bool isRunning() const { return _running; }
    bool isTicking() const { return _timer.isActive(); }
    const std::vector<Particle>& particles() const { return _particles; }
    void setParticles(std::vector<Particle> particles) { _particles = std::move(particles); }
    QWidget* child() const { return _child; }

    // The rules, free of any window.
    static Particle _generateParticle(const Random& random);
    static void _updateParticles(std::vector<Particle>& particles);
    static bool runsFor(bool animate, int windowWidth);
    // The lines between dots closer than 120 at size `area`, each pair once.
    static std::vector<Link> links(const std::vector<Particle>& particles, QSizeF area);

    // What the dots and their lines cover at size `area`, antialiased edges included.
    static QRegion _frameRegion(const std::vector<Particle>& particles, QSizeF area);

    // One frame of motion (what the timer calls): only what moved is drawn again.
    void step();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _updateAnimationState();
    void updateTicking();
    bool isDark() const;

    QWidget* _child = nullptr;
    bool _animate = false;
    bool _running = false;
    std::vector<Particle> _particles;
    QTimer _timer;
    QPointer<QWidget> _watchedWindow;
};

} // namespace norbrel
