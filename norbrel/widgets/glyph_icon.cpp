#include "norbrel/widgets/glyph_icon.h"

#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <utility>

namespace norbrel {

namespace {

const QString& fontFamily() {
    static const QString family = [] {
        // Fontconfig normally finds it by name; loading the file as well
        // covers a fontconfig that does not list the OpenType folder.
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/opentype/font-awesome/FontAwesome.otf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("FontAwesome") : families.first();
    }();
    return family;
}

char16_t codePoint(Glyph glyph) {
    switch (glyph) {
    case Glyph::flask: return 0xf0c3;
    case Glyph::clock: return 0xf017;
    case Glyph::gear: return 0xf013;
    case Glyph::moon: return 0xf186;
    case Glyph::sun: return 0xf185;
    case Glyph::autoBrightness: return 0xf042;
    case Glyph::info: return 0xf05a;
    case Glyph::pin: return 0xf08d;
    case Glyph::storage: return 0xf1c0;
    case Glyph::server: return 0xf233;
    case Glyph::book: return 0xf02d;
    case Glyph::flag: return 0xf024;
    case Glyph::task: return 0xf0ae;
    case Glyph::code: return 0xf121;
    case Glyph::newReleases: return 0xf0a3;
    case Glyph::privacy: return 0xf132;
    case Glyph::history: return 0xf1da;
    case Glyph::checkCircle: return 0xf058;
    case Glyph::errorCircle: return 0xf06a;
    case Glyph::skipNext: return 0xf051;
    case Glyph::playCircle: return 0xf144;
    case Glyph::hourglass: return 0xf254;
    case Glyph::emptyCircle: return 0xf10c;
    case Glyph::alarm: return 0xf0f3;
    case Glyph::close: return 0xf00d;
    case Glyph::lightbulb: return 0xf0eb;
    case Glyph::search: return 0xf002;
    case Glyph::folderOpen: return 0xf07c;
    case Glyph::saveToTray: return 0xf01c;
    case Glyph::pdf: return 0xf1c1;
    case Glyph::barChart: return 0xf080;
    case Glyph::envelope: return 0xf0e0;
    case Glyph::globe: return 0xf0ac;
    case Glyph::cloud: return 0xf0c2;
    case Glyph::puzzle: return 0xf12e;
    case Glyph::javascript: return 0xf1c9;
    case Glyph::robot: return 0xf0e7;
    case Glyph::insights: return 0xf201;
    case Glyph::update: return 0xf021;
    case Glyph::warning: return 0xf071;
    case Glyph::sparkle: return 0xf0d0;
    case Glyph::token: return 0xf145;
    case Glyph::menu: return 0xf0c9;
    case Glyph::back: return 0xf060;
    case Glyph::more: return 0xf142;
    case Glyph::copy: return 0xf0c5;
    case Glyph::reload: return 0xf01e;
    case Glyph::inbox: return 0xf01c;
    case Glyph::edit: return 0xf044;
    case Glyph::play: return 0xf04b;
    case Glyph::trash: return 0xf1f8;
    case Glyph::branch: return 0xf126;
    case Glyph::tree: return 0xf0e8;
    case Glyph::bell: return 0xf0f3;
    case Glyph::bellRinging: return 0xf0a2;
    case Glyph::chat: return 0xf086;
    case Glyph::dollar: return 0xf155;
    case Glyph::pause: return 0xf04c;
    case Glyph::terminal: return 0xf120;
    case Glyph::hand: return 0xf0a6;
    case Glyph::subdirectory: return 0xf149;
    case Glyph::arrowUp: return 0xf062;
    case Glyph::arrowDown: return 0xf063;
    case Glyph::filter: return 0xf0b0;
    case Glyph::note: return 0xf249;
    case Glyph::file: return 0xf15b;
    case Glyph::searchMinus: return 0xf010;
    case Glyph::check: return 0xf00c;
    case Glyph::phone: return 0xf10b;
    case Glyph::cloudUpload: return 0xf0ee;
    case Glyph::plus: return 0xf067;
    case Glyph::chevronRight: return 0xf054;
    case Glyph::microchip: return 0xf2db;
    case Glyph::hdd: return 0xf0a0;
    case Glyph::comment: return 0xf075;
    case Glyph::wrench: return 0xf0ad;
    case Glyph::download: return 0xf019;
    case Glyph::desktop: return 0xf108;
    case Glyph::magic: return 0xf0d0;
    case Glyph::bolt: return 0xf0e7;
    case Glyph::link: return 0xf0c1;
    case Glyph::heartOutline: return 0xf08a;
    case Glyph::sort: return 0xf0dc;
    case Glyph::plusCircle: return 0xf055;
    case Glyph::dotCircle: return 0xf192;
    case Glyph::rocket: return 0xf135;
    case Glyph::openInNew: return 0xf08e;
    case Glyph::graduation: return 0xf19d;
    case Glyph::chevronDown: return 0xf078;
    case Glyph::chevronUp: return 0xf077;
    case Glyph::sliders: return 0xf1de;
    case Glyph::paintBrush: return 0xf1fc;
    case Glyph::image: return 0xf03e;
    case Glyph::lock: return 0xf023;
    case Glyph::minus: return 0xf068;
    case Glyph::cloudDownload: return 0xf0ed;
    case Glyph::fileText: return 0xf15c;
    case Glyph::home: return 0xf015;
    case Glyph::road: return 0xf018;
    case Glyph::calendar: return 0xf073;
    case Glyph::table: return 0xf0ce;
    case Glyph::minusCircle: return 0xf056;
    case Glyph::ban: return 0xf05e;
    case Glyph::tasks: return 0xf0ae;
    case Glyph::floppy: return 0xf0c7;
    case Glyph::hourglassEnd: return 0xf253;
    case Glyph::calendarDay: return 0xf274;
    case Glyph::calendarWeek: return 0xf272;
    case Glyph::calendarMonth: return 0xf133;
    }
    return 0xf128; // question mark
}

} // namespace

QString glyphText(Glyph glyph) { return QString(QChar(codePoint(glyph))); }

QFont glyphFont(int pixelSize) {
    QFont font(fontFamily());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

namespace {

// `glyph` drawn in `color`, `pixelSize` square, at `scale` times its pixels.
QPixmap drawGlyph(Glyph glyph, const QColor& color, int pixelSize, int scale) {
    const int side = pixelSize * scale;
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(glyphFont(side * 7 / 8));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, glyphText(glyph));
    painter.end();
    // An image keeps the paint engine it was drawn with for as long as it
    // lives: the icon keeps a copy of the pixels alone.
    QPixmap pixmap = QPixmap::fromImage(canvas.copy());
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

// Answers as Qt's pixmap icon holding the glyph drawn at its size and at
// twice that, but draws the larger one (four times the pixels) only when a
// screen of a higher scale first asks for it: Qt picks a drawing by the
// screen's scale before its size, so on a scale-1 screen it is never used.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(Glyph glyph, QColor color, int pixelSize) : _glyph(glyph), _color(color), _pixelSize(pixelSize) {
        _drawn.addPixmap(drawGlyph(glyph, color, pixelSize, 1));
    }
    QIconEngine* clone() const override { return new GlyphIconEngine(*this); }
    QString key() const override { return QStringLiteral("NorbrelGlyphIconEngine"); }
    bool isNull() override { return false; }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return _drawn.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        withLarger();
        return _drawn.availableSizes(mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return _drawn.pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        if (scale <= 1.0) return pixmap(size, mode, state);
        withLarger();
        return _drawn.pixmap(QSize(qRound(size.width() / scale), qRound(size.height() / scale)), scale, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        if (painter->device() && painter->device()->devicePixelRatio() > 1.0) withLarger();
        _drawn.paint(painter, rect, Qt::AlignCenter, mode, state);
    }

private:
    void withLarger() {
        if (std::exchange(_hasLarger, true)) return;
        _drawn.addPixmap(drawGlyph(_glyph, _color, _pixelSize, 2));
    }

    Glyph _glyph;
    QColor _color;
    int _pixelSize;
    QIcon _drawn;
    bool _hasLarger = false;
};

} // namespace

QIcon glyphIcon(Glyph glyph, const QColor& color, int pixelSize) {
    // Item views ask for a row's icon on every paint and size query of the
    // row, and a log's relayout asks for all of them: each glyph, colour and
    // size is drawn once. The few dozen in use stay far below the bound.
    // Never destroyed: pixmaps must not outlive the application object.
    static auto& drawn = *new QHash<quint64, QIcon>;
    const quint64 key =
        (quint64(static_cast<quint16>(glyph)) << 48) | (quint64(quint16(pixelSize)) << 32) | color.rgba();
    if (const auto at = drawn.constFind(key); at != drawn.cend()) return *at;
    if (drawn.size() >= 1024) drawn.clear();
    const QIcon icon(new GlyphIconEngine(glyph, color, pixelSize));
    drawn.insert(key, icon);
    return icon;
}

} // namespace norbrel
