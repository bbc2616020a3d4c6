/*
 * Computes WCAG contrast and picks text colours from it, either once for a given fill or
 * continuously for a live widget. The colour functions build on `relativeLuminance` and
 * `contrastRatio` and keep no state. `holdReadableTone` attaches a keeper object to a widget; the
 * keeper finds the ground with `groundOf`, shades the tone with `readableTone` and writes the
 * result into the widget's style sheet. It does so at once, then again after events that can
 * change the ground.
 */
#include "mcp_ui_core/utils/text_contrast.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mcp_ui_core {

double relativeLuminance(const QColor& color) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor c = color.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& fill) {
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor dark(0x11, 0x18, 0x27);
    if (contrastRatio(white, fill) >= kMinTextContrast) return white;
    // Below the limit the better of the two wins, which can still be white: on a fill of luminance
    // 0.19 white reaches about 4.4 and the dark one about 4.1.
    return contrastRatio(dark, fill) > contrastRatio(white, fill) ? dark : white;
}

QColor over(const QColor& top, const QColor& below) {
    const QColor t = top.toRgb();
    const QColor b = below.toRgb();
    const double a = t.alphaF();
    // Example: a channel of 255 at alpha 0.2 over 100 gives 51 + 80 = 131. The result is opaque.
    const auto mixed = [a](int x, int y) { return static_cast<int>(std::lround(x * a + y * (1.0 - a))); };
    return QColor(mixed(t.red(), b.red()), mixed(t.green(), b.green()), mixed(t.blue(), b.blue()));
}

QColor readableTone(const QColor& tone, const QColor& ground, double least) {
    const QColor t = tone.toRgb();
    if (contrastRatio(t, ground) >= least) return t;
    // Around luminance 0.18 black and white contrast equally, about 4.6 to 1 each, so the end
    // chosen here can meet the default 4.5 on any ground.
    const QColor end = relativeLuminance(ground) > 0.18 ? QColor(0, 0, 0) : QColor(0xFF, 0xFF, 0xFF);
    QColor best = t;
    // Moves towards the end colour in steps of 5 % and stops at the first that reads. Step 20 is
    // the end colour itself, returned even if `least` is still not met.
    for (int step = 1; step <= 20; ++step) {
        const double k = step / 20.0;
        const auto mixed = [k](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * k)); };
        best = QColor(mixed(t.red(), end.red()), mixed(t.green(), end.green()), mixed(t.blue(), end.blue()));
        if (contrastRatio(best, ground) >= least) break;
    }
    return best;
}

QColor groundOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QColor c = w->palette().color(QPalette::Window);
        if (c.alpha() == 255) return c;
    }
    // Reached for a null widget, or when no widget up the chain has an opaque window colour.
    return QColor(0xFF, 0xFF, 0xFF);
}

namespace {

// Shades the text anew when its ground may have changed: a theme switch,
// or a page's own sheet put on or taken off.
class ToneKeeper : public QObject {
public:
    static constexpr const char* kName = "readableToneKeeper";

    ToneKeeper(QWidget* text, QColor tone, QString moreCss)
        : QObject(text), _text(text), _tone(std::move(tone)), _moreCss(std::move(moreCss)) {
        setObjectName(QString::fromLatin1(kName));
        text->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _text) {
            switch (event->type()) {
            case QEvent::ApplicationPaletteChange:
            case QEvent::PaletteChange:
            case QEvent::StyleChange:
            case QEvent::ParentChange:
            case QEvent::Show:
                // The parents take their new colours in the same turn: read them after it.
                if (!_pending) {
                    _pending = true;
                    // `_pending` folds a burst of events into one `apply`. With the keeper as
                    // context, the call is dropped if the keeper is deleted first.
                    QTimer::singleShot(0, this, [this] {
                        _pending = false;
                        apply();
                    });
                }
                break;
            default: break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() {
        if (!_text) return;
        // The ground is looked up from the parent; a text without one is measured against its own
        // window colour.
        const QColor shade =
            readableTone(_tone, groundOf(_text->parentWidget() ? _text->parentWidget() : _text.data()));
        const QString sheet = QStringLiteral("color: %1; %2").arg(shade.name(), _moreCss).trimmed();
        // A sheet set again, even the same, polishes the widget anew and comes back here.
        if (_text->styleSheet() != sheet) _text->setStyleSheet(sheet);
    }

    QPointer<QWidget> _text;
    // The tone as asked for, never the shade last shown: shading the shade again would drift
    // further with each theme switch.
    QColor _tone;
    QString _moreCss;
    bool _pending = false;
};

} // namespace

void holdReadableTone(QWidget* text, const QColor& tone, const QString& moreCss) {
    // A second call replaces the earlier keeper; two of them would overwrite each other's sheet in
    // turn. Direct children only, so keepers of nested widgets stay.
    delete text->findChild<QObject*>(QString::fromLatin1(ToneKeeper::kName), Qt::FindDirectChildrenOnly);
    new ToneKeeper(text, tone, moreCss);
}

} // namespace mcp_ui_core
