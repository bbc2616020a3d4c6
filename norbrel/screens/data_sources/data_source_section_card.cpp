/*
 * Builds a card whose header switch decides whether the body is visible, and paints the card's
 * status. Control loops through the owner: a move of the switch emits switchToggled and changes no
 * flag here; the flags change when the owner answers with setStatus. From the two flags
 * refreshLook derives the switch position, expansion, icon, text colours, outline and shadow, so
 * it can be run again whenever the palette or style changes. The switch's signals are blocked
 * during that pass, which keeps a status set by the owner from coming back as a user's action.
 */
#include "norbrel/screens/data_sources/data_source_section_card.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/widgets/switch_button.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

const QColor kEnabledBlue(0xFF2196F3);
const QColor kDisabledGrey(0xFF9E9E9E);
const QColor kConfiguredGreen(0xFF43A047);

constexpr int kIconSize = 24;

// The source's icon, with a small check badge on its lower right corner.
QPixmap iconPixmap(Glyph glyph, const QColor& color, bool badge, qreal ratio) {
    // The canvas is 4 units wider and taller than the icon, 28 by 28, so the badge can reach past
    // the icon's corner. It is allocated in device pixels (56 by 56 at ratio 2), and once the
    // ratio is set the drawing below works in logical units.
    const int side = kIconSize + 4;
    QPixmap canvas(QSize(side, side) * ratio);
    canvas.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, glyphIcon(glyph, color, kIconSize).pixmap(QSize(kIconSize, kIconSize), ratio));
    if (badge) {
        // The dot spans 15 to 27 on both axes; its white rim adds 0.75 outside, which still fits
        // the canvas of 28.
        const QRectF dot(side - 13, side - 13, 12, 12);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(kConfiguredGreen);
        p.drawEllipse(dot);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF a(dot.left() + 3.2, dot.center().y());
        const QPointF b(dot.center().x() - 0.6, dot.bottom() - 3.4);
        const QPointF c(dot.right() - 3.0, dot.top() + 3.6);
        p.drawPolyline(QList<QPointF>{a, b, c});
    }
    return canvas;
}

} // namespace

DataSourceSectionCard::DataSourceSectionCard(Glyph icon, const QString& title, const QString& subtitle,
                                             const QString& switchName, QWidget* parent)
    : SectionCard(icon, title, parent, false), _glyph(icon), _sourceTitle(title) {
    // The switch opens and closes the card: the folding header of a plain
    // section card has no part here.
    headerButton()->hide();
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("sourceHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    _icon = new QLabel(header);
    _icon->setObjectName(QStringLiteral("sourceIcon"));
    _icon->setFixedSize(kIconSize + 4, kIconSize + 4);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(title, header);
    _title->setObjectName(QStringLiteral("sourceTitle"));
    QFont font = _title->font();
    font.setWeight(QFont::DemiBold);
    _title->setFont(font);
    _subtitle = new QLabel(subtitle, header);
    _subtitle->setObjectName(QStringLiteral("sourceSubtitle"));
    _subtitle->setWordWrap(true);
    QFont small = _subtitle->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    _subtitle->setFont(small);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _switch = new SwitchButton(header);
    _switch->setObjectName(switchName);
    _switch->setAccessibleName(title);
    _switch->setToolTip(title);
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    // The cast is unchecked: it relies on SectionCard laying itself out with a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, header);
    _title->setBuddy(_switch);

    // Made without a parent; adding it to the body gives it one. It folds away with the controls.
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("sourceDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    body()->addWidget(divider);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    // Compared with the stored status, so a toggle to the position already known is not reported.
    // If the owner refuses a move and calls setStatus with the old value, the switch goes back.
    connect(_switch, &SwitchButton::toggled, this, [this](bool on) {
        if (on == _enabled) return;
        Q_EMIT switchToggled(on);
    });
    refreshLook();
}

void DataSourceSectionCard::setStatus(bool enabled, bool configured) {
    _enabled = enabled;
    _configured = configured;
    refreshLook();
}

// The colours are written into style sheets as fixed values, so a new palette needs a new pass.
// Setting the card's sheet sends StyleChange here again; that nested pass ends because restyle
// then finds the same text.
void DataSourceSectionCard::changeEvent(QEvent* event) {
    SectionCard::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshLook();
}

void DataSourceSectionCard::refreshLook() {
    {
        const QSignalBlocker blocker(_switch);
        _switch->setChecked(_enabled);
    }
    setExpanded(_enabled);
    _icon->setPixmap(iconPixmap(_glyph, _enabled ? kEnabledBlue : kDisabledGrey, _configured, devicePixelRatioF()));
    // Style sheets are set only when they change: setting one restyles the
    // whole card, and the page refreshes on every keystroke.
    const auto restyle = [](QWidget* w, const QString& sheet) {
        if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
    };
    // The grey of a source that is off, in the shade that reads on this theme's card.
    const QColor grey = mcp_ui_core::readableTone(kDisabledGrey, mcp_ui_core::groundOf(this));
    // An empty sheet gives the title back its theme colour; the subtitle stays grey in both
    // states.
    restyle(_title, _enabled ? QString() : QStringLiteral("color: %1;").arg(grey.name()));
    restyle(_subtitle, QStringLiteral("color: %1;").arg(grey.name()));
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlpha(40);
    // Configured is tested first: a source that is configured but off keeps the green outline and
    // the "configured" property, with a grey icon and a closed body.
    const QString outline = _configured ? QStringLiteral("2px solid %1").arg(kConfiguredGreen.name())
                            : _enabled  ? QStringLiteral("1px solid %1").arg(kEnabledBlue.name())
                                        : QStringLiteral("1px solid rgba(%1, %2, %3, %4)")
                                             .arg(faint.red())
                                             .arg(faint.green())
                                             .arg(faint.blue())
                                             .arg(faint.alpha());
    setProperty("sourceStatus", _configured ? "configured" : (_enabled ? "enabled" : "off"));
    // In a style sheet selector "--" stands for the "::" of a namespace. Naming the class keeps
    // the border off the labels and controls inside.
    restyle(this, QStringLiteral("norbrel--DataSourceSectionCard { border: %1; border-radius: 12px; }").arg(outline));
    // Raised while on, flat while off.
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) shadow->setEnabled(_enabled);
}

} // namespace norbrel
