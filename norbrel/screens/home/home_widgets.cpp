#include "norbrel/screens/home/home_widgets.h"

#include "norbrel/l10n/l.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace norbrel {

namespace {
const QColor kViolet = QColor::fromRgba(0xFF7C3AEDu);
const QColor kCyan = QColor::fromRgba(0xFF06B6D4u);

bool darkPalette(const QWidget* w) { return w->palette().color(QPalette::Window).lightnessF() < 0.5; }

// Where a sidebar entry's label starts; a shown part narrower than that is the rail.
constexpr int kFoldedTextLeft = 2 + 10 + 24 + 10 + 8;

// The label's font, made smaller (to four fifths at most) until `text` fits
// in `width`: a long label ("Über Norbrel Norbrel AI") is read whole; what is
// still too long is elided, and the entry's tooltip holds the whole text.
QFont fittedFont(QFont font, const QString& text, qreal width) {
    const bool points = font.pointSizeF() > 0;
    const qreal base = points ? font.pointSizeF() : qreal(font.pixelSize());
    for (qreal size = base; size >= base * 0.8; size -= base * 0.05) {
        if (points) font.setPointSizeF(size);
        else font.setPixelSize(int(size));
        if (QFontMetricsF(font).horizontalAdvance(text) <= width) break;
    }
    return font;
}
} // namespace

// ---- KeyButton ----

KeyButton::KeyButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void KeyButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void KeyButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KeyButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void KeyButton::paintFocus(QPainter& painter, const QRectF& rect, qreal radius, bool onColour) const {
    if (!hasFocus()) return;
    // On a coloured fill the primary would vanish; white stays visible there.
    QPen pen(onColour ? QColor(Qt::white) : palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
}

// ---- SidebarButton ----

SidebarButton::SidebarButton(Glyph icon, QWidget* parent) : KeyButton(parent), _icon(icon) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarButton::setIconGlyph(Glyph icon) {
    _icon = icon;
    update();
}

void SidebarButton::setLabel(const QString& label) {
    setText(label);
    setAccessibleName(label);
    update();
}

void SidebarButton::setSubtitle(const QString& subtitle) {
    _subtitle = subtitle;
    updateGeometry();
    update();
}

void SidebarButton::setSelected(bool selected) {
    _selected = selected;
    update();
}

QSize SidebarButton::sizeHint() const { return QSize(174, _subtitle.isEmpty() ? 44 : 52); }

void SidebarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Folded into the rail, the panel shows the entry's left end alone: the
    // icon in a pill cut to what is shown, not the first letters of its label.
    const int shownRight = visibleRegion().boundingRect().right();
    const bool folded = shownRight < kFoldedTextLeft;
    if (folded) r.setRight(std::min(r.right(), qreal(shownRight) - 4));
    if (!isEnabled()) p.setOpacity(0.5);
    QColor fg = palette().color(QPalette::WindowText);
    if (!isEnabled()) fg = QColor::fromRgba(0xFF9E9E9Eu);
    if (_selected) {
        // A soft violet shadow under the gradient.
        QColor shadow = kViolet;
        shadow.setAlphaF(0.25f);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(r.translated(0, 2), 12, 12);
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, kViolet);
        g.setColorAt(1, kCyan);
        p.setBrush(g);
        p.drawRoundedRect(r, 12, 12);
        fg = Qt::white;
    } else if (hovered() && isEnabled()) {
        QColor h = fg;
        h.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(h);
        p.drawRoundedRect(r, 12, 12);
    }
    p.setPen(fg);
    p.setFont(glyphFont(18));
    const QRectF iconRect(r.left() + 10, r.top(), 24, r.height());
    p.drawText(iconRect, Qt::AlignCenter, glyphText(_icon));
    QFont font = this->font();
    font.setBold(_selected);
    const qreal textLeft = iconRect.right() + 10;
    const qreal textWidth = r.right() - 8 - textLeft;
    font = fittedFont(font, text(), textWidth);
    if (folded) {
        // the icon alone
    } else if (_subtitle.isEmpty()) {
        p.setFont(font);
        const QString label = QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textWidth));
        p.drawText(QRectF(textLeft, r.top(), textWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    } else {
        p.setFont(font);
        const QString label = QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textWidth));
        p.drawText(QRectF(textLeft, r.top() + 6, textWidth, r.height() / 2 - 4), Qt::AlignBottom | Qt::AlignLeft,
                   label);
        QFont small = this->font();
        small.setPixelSize(10);
        p.setFont(small);
        QColor sub = fg;
        if (!_selected) sub.setAlphaF(0.7f);
        p.setPen(sub);
        p.drawText(QRectF(textLeft, r.top() + r.height() / 2 + 2, textWidth, r.height() / 2 - 6),
                   Qt::AlignTop | Qt::AlignLeft,
                   QFontMetrics(small).elidedText(_subtitle, Qt::ElideRight, int(textWidth)));
    }
    p.setOpacity(1);
    paintFocus(p, _selected ? r.adjusted(2, 2, -2, -2) : r, 12, _selected);
}

// ---- ModeChip / ModeToggle ----

ModeChip::ModeChip(Glyph icon, const QString& label, QWidget* parent) : KeyButton(parent), _icon(icon) {
    setText(label);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ModeChip::setSelected(bool selected) {
    _selected = selected;
    update();
}

QSize ModeChip::sizeHint() const { return QSize(80, 36); }

void ModeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Folded into the rail, the panel shows the entry's left end alone: the
    // icon in a pill cut to what is shown, not the first letters of its label.
    const int shownRight = visibleRegion().boundingRect().right();
    const bool folded = shownRight < kFoldedTextLeft;
    if (folded) r.setRight(std::min(r.right(), qreal(shownRight) - 4));
    if (!isEnabled()) p.setOpacity(0.5);
    QColor fg = palette().color(QPalette::WindowText);
    if (_selected) {
        const bool dark = darkPalette(this);
        const QColor fill = dark ? palette().color(QPalette::Highlight) : kViolet;
        if (!dark) {
            QColor glow = kViolet;
            glow.setAlphaF(0.3f);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawRoundedRect(r.adjusted(-1, 0, 1, 2), 10, 10);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 10, 10);
        fg = palette().color(QPalette::HighlightedText);
    }
    p.setPen(fg);
    p.setFont(glyphFont(14));
    if (folded) {
        // The label would be cut to its first letters: the icon alone, centred in what shows.
        p.drawText(r, Qt::AlignCenter, glyphText(_icon));
    } else {
        QFont font = this->font();
        font.setBold(_selected);
        const QFontMetrics fm(font);
        const int contentWidth = 16 + 6 + fm.horizontalAdvance(text());
        const qreal left = r.center().x() - contentWidth / 2.0;
        p.drawText(QRectF(left, r.top(), 16, r.height()), Qt::AlignCenter, glyphText(_icon));
        p.setFont(font);
        p.drawText(QRectF(left + 22, r.top(), r.width(), r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    p.setOpacity(1);
    paintFocus(p, _selected ? r.adjusted(2, 2, -2, -2) : r, 10, _selected);
}

ModeToggle::ModeToggle(int width, QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    _local = new ModeChip(Glyph::storage, L::of().modeLocal(), this);
    _local->setObjectName(QStringLiteral("modeLocal"));
    _server = new ModeChip(Glyph::server, L::of().modeServer(), this);
    _server->setObjectName(QStringLiteral("modeServer"));
    row->addWidget(_local, 1);
    row->addWidget(_server, 1);
    connect(_local, &ModeChip::clicked, this, [this] { Q_EMIT toggled(false); });
    connect(_server, &ModeChip::clicked, this, [this] { Q_EMIT toggled(true); });
    setRemote(false);
}

void ModeToggle::setRemote(bool remote) {
    _remote = remote;
    _local->setSelected(!remote);
    _server->setSelected(remote);
}

void ModeToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.06f);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.15f);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- ModernMenuButton ----

ModernMenuButton::ModernMenuButton(Glyph icon, const QString& label, QColor from, QColor to, QWidget* parent)
    : KeyButton(parent), _icon(icon), _from(from), _to(to) {
    setText(label);
    setAccessibleName(label);
    setFixedHeight(52);
}

QSize ModernMenuButton::sizeHint() const { return QSize(260, 52); }

void ModernMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fg = Qt::white;
    if (isEnabled()) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, _from);
        g.setColorAt(1, _to);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(r, 16, 16);
        if (hovered()) {
            p.setBrush(QColor(255, 255, 255, 30));
            p.drawRoundedRect(r, 16, 16);
        }
    } else {
        fg = palette().color(QPalette::Disabled, QPalette::ButtonText);
        QColor flat = palette().color(QPalette::WindowText);
        flat.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(flat);
        p.drawRoundedRect(r, 16, 16);
    }
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(15);
    const QFontMetrics fm(font);
    const int contentWidth = 20 + 10 + fm.horizontalAdvance(text());
    const qreal left = r.center().x() - contentWidth / 2.0;
    p.setPen(fg);
    p.setFont(glyphFont(18));
    p.drawText(QRectF(left, r.top(), 20, r.height()), Qt::AlignCenter, glyphText(_icon));
    p.setFont(font);
    p.drawText(QRectF(left + 30, r.top(), r.width(), r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    paintFocus(p, r.adjusted(2, 2, -2, -2), 16, isEnabled());
}

} // namespace norbrel
