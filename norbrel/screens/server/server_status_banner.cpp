#include "norbrel/screens/server/server_status_banner.h"

#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/server/server_icons.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/screen_registry.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QVariantAnimation>

namespace norbrel {

namespace {
const QColor kGreen700 = QColor::fromRgba(0xFF388E3Cu);
const QColor kOrange700 = QColor::fromRgba(0xFFF57C00u);

QColor faint(QColor c) {
    c.setAlphaF(0.12f);
    return c;
}
} // namespace

ServerStatusBanner::ServerStatusBanner(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("serverStatusBanner"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    _icon = new QLabel(this);
    _icon->setFixedSize(16, 16);
    row->addWidget(_icon);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("bannerText"));
    _label->setMinimumWidth(1);
    QFont font = _label->font();
    font.setPointSize(12);
    font.setWeight(QFont::DemiBold);
    _label->setFont(font);
    row->addWidget(_label, 1);
    _chevron = new QLabel(this);
    _chevron->setFixedSize(16, 16);
    row->addWidget(_chevron);

    _fade = new QVariantAnimation(this);
    _fade->setDuration(200);
    QObject::connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _background = value.value<QColor>();
        update();
    });

    QObject::connect(&_scope.serverMode(), &ServerModeNotifier::changed, this, &ServerStatusBanner::refresh);
    watchWindow();
    refresh();
}

QString ServerStatusBanner::text() const { return _shown ? _fullText : QString(); }

void ServerStatusBanner::watchWindow() {
    QWidget* w = window();
    if (w == _watchedWindow) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    if (w && w != this) w->installEventFilter(this);
}

bool ServerStatusBanner::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        watchWindow();
        refresh();
    }
    return QWidget::event(event);
}

bool ServerStatusBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize) refresh();
    return QWidget::eventFilter(watched, event);
}

void ServerStatusBanner::refresh() {
    const ServerModeNotifier& mode = _scope.serverMode();
    const QWidget* w = window();
    const bool wide = w && w != this ? w->width() >= kMinimumWindowWidth : width() >= kMinimumWindowWidth;
    const bool shown = mode.isRemote() && wide;
    if (!shown) {
        // It stays a (zero-high) child, so it still hears of its window's size.
        _shown = false;
        setFixedHeight(0);
        for (QWidget* part :
             {static_cast<QWidget*>(_icon), static_cast<QWidget*>(_label), static_cast<QWidget*>(_chevron)})
            part->hide();
        update();
        return;
    }
    const ServerModeState& state = mode.current();
    const bool connected = state.isConnected;
    const QColor tone = connected ? kGreen700 : kOrange700;
    _fullText = connected ? L::of().bannerRemoteServer() + QUrl(state.serverUrl.trimmed()).host()
                          : L::of().bannerDisconnected();
    _icon->setPixmap(serverStateIcon(connected, tone, 16).pixmap(QSize(16, 16)));
    _chevron->setPixmap(glyphIcon(Glyph::chevronRight, tone, 14).pixmap(QSize(16, 16)));
    _label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(tone.name()));
    _label->setToolTip(_fullText);
    placeText();
    if (!_shown) {
        _background = faint(tone);
    } else if (tone != _tone) {
        _fade->stop();
        _fade->setStartValue(_background);
        _fade->setEndValue(faint(tone));
        _fade->start();
    }
    _tone = tone;
    _connected = connected;
    _shown = true;
    setFixedHeight(kHeight);
    for (QWidget* part : {static_cast<QWidget*>(_icon), static_cast<QWidget*>(_label), static_cast<QWidget*>(_chevron)})
        part->show();
    placeText();
    update();
}

void ServerStatusBanner::placeText() {
    _label->setText(_label->fontMetrics().elidedText(_fullText, Qt::ElideRight, std::max(1, _label->width())));
}

void ServerStatusBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_shown) placeText();
}

void ServerStatusBanner::paintEvent(QPaintEvent*) {
    if (!_shown) return;
    QPainter painter(this);
    painter.fillRect(rect(), _background);
}

void ServerStatusBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (_shown && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
        openServerSettings();
    }
    QWidget::mouseReleaseEvent(event);
}

void ServerStatusBanner::openServerSettings() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    ScreenArgs args;
    args.scope = &_scope;
    QWidget* page =
        ScreenRegistry::instance().create(QString::fromLatin1(screens::kServerSettingsScreen), args, navigator);
    if (page) navigator->pushPage(page);
}

} // namespace norbrel
