#include "norbrel/screens/home/start_page.h"

#include "norbrel/app/app_scope.h"
#include "norbrel/config/app_version.h"
#include "norbrel/l10n/l.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace norbrel {

StartPage::StartPage(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 0, 20, 0);
    auto* barIcon = new QLabel(bar);
    barIcon->setPixmap(QIcon(QStringLiteral(":/norbrel/icons/norbrel.svg")).pixmap(QSize(28, 28)));
    barIcon->setFixedSize(28, 28);
    barRow->addWidget(barIcon);
    auto* barTitle = new QLabel(QStringLiteral("Norbrel AI"), bar);
    barTitle->setProperty("role", "headlineMedium");
    barRow->addWidget(barTitle);
    barRow->addStretch(1);
    _mode = new QLabel(bar);
    _mode->setProperty("role", "chip");
    barRow->addWidget(_mode, 0, Qt::AlignVCenter);
    root->addWidget(bar);

    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(32, 32, 32, 32);
    bodyColumn->addStretch(1);

    auto* card = new QFrame(body);
    card->setProperty("card", true);
    card->setFixedWidth(520);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(32, 28, 32, 28);
    cardColumn->setSpacing(10);
    auto* icon = new QLabel(card);
    icon->setPixmap(QIcon(QStringLiteral(":/norbrel/icons/norbrel.svg")).pixmap(QSize(64, 64)));
    icon->setFixedSize(64, 64);
    cardColumn->addWidget(icon);
    _welcome = new QLabel(card);
    _welcome->setProperty("role", "headlineLarge");
    _welcome->setWordWrap(true);
    cardColumn->addWidget(_welcome);
    _subtitle = new QLabel(card);
    _subtitle->setProperty("role", "bodyMedium");
    _subtitle->setWordWrap(true);
    cardColumn->addWidget(_subtitle);
    auto* divider = new QFrame(card);
    divider->setProperty("divider", true);
    cardColumn->addSpacing(8);
    cardColumn->addWidget(divider);
    cardColumn->addSpacing(4);
    _version = new QLabel(card);
    _version->setProperty("role", "bodyMedium");
    _version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardColumn->addWidget(_version);

    bodyColumn->addWidget(card, 0, Qt::AlignHCenter);
    bodyColumn->addStretch(2);
    root->addWidget(body, 1);

    connect(&_scope.serverMode(), &ServerModeNotifier::changed, this, &StartPage::retranslate);
    retranslate();
}

void StartPage::retranslate() {
    const L& l = L::of(this);
    _welcome->setText(l.homeWelcome());
    _subtitle->setText(l.homeSubtitle());
    _version->setText(l.version() + QStringLiteral(" ") + appVersion());
    _mode->setText(_scope.serverMode().isRemote() ? l.homeServerMode() : l.homeLocalMode());
}

void StartPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

} // namespace norbrel
