/*
 * Builds three settings cards out of labels, a button or a switch, and repaints them from state
 * the owner passes in. The constructors create the widgets and wire their signals; the setters
 * then store or read the state and derive colours, glyphs, texts and the card's edge from it. User
 * actions leave only as signals, so opening a screen or saving a preference is up to whoever is
 * connected. Glyphs are rendered to pixmaps in a fixed colour, so a new state or theme shows only
 * after the matching setter or restyle has run again.
 */
#include "norbrel/screens/settings/wizard_cards.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/switch_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
// The given alpha replaces the one in argb, so the opaque colour constants can serve as
// translucent edges: kDoneGreen with 0.5 keeps its green at half opacity.
QColor rgba(quint32 argb, float alpha) {
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(alpha);
    return c;
}

// Scales the label's current font, so a second call on the same label would shrink it again: 10 pt
// becomes 9, then 8.1. The font must be sized in points, because pointSizeF() is -1 for one set in
// pixels.
void setSmall(QLabel* label, bool semiBold = false) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    if (semiBold) f.setWeight(QFont::DemiBold);
    label->setFont(f);
}

// A state's colour in the shade that reads on the card in every theme.
void setTextColor(QLabel* label, const QColor& color) { mcp_ui_core::holdReadableTone(label, color); }

// The trailing stretch takes the spare width, so the widget is not pulled across the card. The
// returned layout has no parent yet; the caller must add it to another layout, which then owns it.
QHBoxLayout* leftAligned(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(widget);
    row->addStretch(1);
    return row;
}
} // namespace

// ---- step ----

StepCard::StepCard(Content content, QWidget* parent) : SettingsCard(parent), _content(std::move(content)) {
    setObjectName(QStringLiteral("stepCard"));
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    _icon = new QLabel(this);
    header->addWidget(_icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("stepTitle"));
    QFont f = _title->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    _title->setFont(f);
    header->addWidget(_title, 1);
    _mark = new QLabel(this);
    _mark->setObjectName(QStringLiteral("stepMark"));
    header->addWidget(_mark);
    column()->addLayout(header);
    _description = new QLabel(this);
    _description->setWordWrap(true);
    setSmall(_description);
    column()->addWidget(_description);
    _required = new QLabel(this);
    _required->setObjectName(QStringLiteral("stepRequired"));
    setSmall(_required, true);
    setTextColor(_required, QColor::fromRgba(kRequiredOrange));
    column()->addWidget(_required);
    _button = makeButton(QString(), this, QStringLiteral("outlined"));
    _button->setObjectName(QStringLiteral("stepButton"));
    column()->addLayout(leftAligned(_button));
    connect(_button, &QPushButton::clicked, this, &StepCard::actionTriggered);
    // Must stay last: setState writes to the labels and the button created above. The "Required"
    // text starts empty and arrives with the owner's first setState.
    setState(false, _content.title, _content.description, _content.buttonText, QString());
}

QColor StepCard::markColor() const {
    if (_done) return QColor::fromRgba(kDoneGreen);
    return _content.required ? QColor::fromRgba(kRequiredOrange) : QColor(Qt::gray);
}

bool StepCard::showsRequired() const { return _content.required && !_done; }

// The texts go straight to the widgets and are not written back to _content, whose icon and
// required flag stay in use for the card's whole life.
void StepCard::setState(bool done, const QString& title, const QString& description, const QString& buttonText,
                        const QString& requiredText) {
    // Set before the rest, since showsRequired() and restyle() both read it.
    _done = done;
    _title->setText(title);
    _description->setText(description);
    _button->setText(buttonText);
    _required->setText(requiredText);
    _required->setVisible(showsRequired());
    restyle(_surface);
}

void StepCard::restyle(const CardSurface& surface) {
    // Kept so that a later setState can redraw on the same surface without being given it again.
    _surface = surface;
    setSurface(surface);
    const QColor primary = palette().color(QPalette::Highlight);
    _icon->setPixmap(glyphIcon(_content.icon, _done ? QColor::fromRgba(kDoneGreen) : primary, 22).pixmap(22, 22));
    _mark->setPixmap(glyphIcon(_done ? Glyph::checkCircle : Glyph::emptyCircle, markColor(), 20).pixmap(20, 20));
    _button->setIcon(glyphIcon(Glyph::openInNew, primary, 14));
    // Done wins over required: a required step has an orange edge until it is finished, then a
    // green one. An optional, unfinished step passes an invalid colour and the thinner width.
    if (_done) setEdge(rgba(kDoneGreen, 0.5f), 2);
    else if (_content.required) setEdge(rgba(kRequiredOrange, 0.5f), 2);
    else setEdge(QColor(), 1);
}

// ---- consent ----

AiDataSharingConsentCard::AiDataSharingConsentCard(QWidget* parent) : SettingsCard(parent) {
    setObjectName(QStringLiteral("consentCard"));
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    _badge = new QLabel(this);
    _badge->setFixedSize(40, 40);
    _badge->setAlignment(Qt::AlignCenter);
    header->addWidget(_badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = labelled(new QLabel(this), &L::consentTitle);
    QFont bold = title->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    texts->addWidget(title);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("consentStatus"));
    setSmall(_status, true);
    texts->addWidget(_status);
    header->addLayout(texts, 1);
    _switch = new SwitchButton(this);
    _switch->setObjectName(QStringLiteral("consentSwitch"));
    header->addWidget(_switch);
    column()->addLayout(header);
    auto* text = labelled(new QLabel(this), &L::consentText);
    text->setWordWrap(true);
    column()->addWidget(text);
    // Runs when the switch changes with its signals unblocked. The field is updated first because
    // redraw() reads it, and the signal goes out last, so a listener finds the card already
    // showing the new state.
    connect(_switch, &QAbstractButton::toggled, this, [this](bool on) {
        _consent = on;
        redraw();
        Q_EMIT consentToggled(on);
    });
    // The status line is chosen by state in redraw(), so a language change has to go through it
    // again; the title and the text are bound to their strings by labelled().
    relabelOnLanguageChange(this, [this] {
        _switch->setAccessibleName(L::of(this).consentTitle());
        redraw();
    });
}

QAbstractButton* AiDataSharingConsentCard::toggle() const { return _switch; }

QString AiDataSharingConsentCard::statusText() const { return _status->text(); }

void AiDataSharingConsentCard::setConsent(bool consent) {
    _consent = consent;
    // Without the blocker, setChecked() would emit toggled and the card would announce a stored
    // preference as if the user had changed it. As the toggled handler is silenced too, the field
    // and the redraw are handled here.
    const QSignalBlocker quiet(_switch);
    _switch->setChecked(consent);
    redraw();
}

void AiDataSharingConsentCard::redraw() {
    const QColor tone = QColor::fromRgba(_consent ? kConsentBlue : kRequiredOrange);
    _badge->setPixmap(glyphIcon(_consent ? Glyph::privacy : Glyph::errorCircle, tone, 22).pixmap(22, 22));
    // A radius of 20 on the 40 by 40 badge makes a circle. The alpha is on the 0 to 255 scale, so
    // 38 is about 15 percent: with consent on, kConsentBlue gives rgba(2,119,189,38).
    _badge->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,38); border-radius: 20px;")
                              .arg(tone.red())
                              .arg(tone.green())
                              .arg(tone.blue()));
    _status->setText(_consent ? L::of(this).consentOn() : L::of(this).consentOff());
    setTextColor(_status, QColor::fromRgba(_consent ? kDoneGreen : kRequiredOrange));
    setEdge(_consent ? rgba(kConsentBlue, 0.4f) : rgba(kRequiredOrange, 0.6f), 1.5);
}

// ---- server connection ----

ServerConnectionCard::ServerConnectionCard(QWidget* parent) : SettingsCard(parent) {
    // The icon, title and address stay blank until the first setState; only the button has its
    // label from the start.
    setObjectName(QStringLiteral("serverCard"));
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    _icon = new QLabel(this);
    header->addWidget(_icon);
    _title = new QLabel(this);
    QFont bold = _title->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    bold.setWeight(QFont::DemiBold);
    _title->setFont(bold);
    header->addWidget(_title, 1);
    column()->addLayout(header);
    _url = new QLabel(this);
    _url->setObjectName(QStringLiteral("serverUrl"));
    setSmall(_url);
    column()->addWidget(_url);
    _button = makeButton(QString(), this, QStringLiteral("outlined"));
    labelled(_button, &L::wizardServerSettings);
    _button->setObjectName(QStringLiteral("serverSettingsButton"));
    column()->addLayout(leftAligned(_button));
    connect(_button, &QPushButton::clicked, this, &ServerConnectionCard::settingsRequested);
}

QString ServerConnectionCard::title() const { return _title->text(); }
// Reads the tooltip because the label's own text may be cut. isHidden() tells whether the label
// itself was hidden, so the answer is also right while the page is not on screen.
QString ServerConnectionCard::urlText() const { return _url->isHidden() ? QString() : _url->toolTip(); }

void ServerConnectionCard::setState(const ServerModeState& state) {
    const QColor tone = QColor::fromRgba(state.isConnected ? kDoneGreen : kRequiredOrange);
    _icon->setPixmap(glyphIcon(Glyph::cloud, tone, 22).pixmap(22, 22));
    _title->setText(state.isConnected ? L::of().wizardServerCardConnected() : L::of().wizardServerCardNotConnected());
    // One line, cut with an ellipsis; the whole address stays in the tooltip. A password or key
    // in the address is never shown.
    const QString shown = ExternalToolsSettingsService::redactApiKey(state.serverUrl);
    _url->setToolTip(shown);
    // The cut is measured against the card's width at the moment of this call: 300 leaves 260
    // pixels for the text, while 100 falls back to the minimum of 120.
    _url->setText(_url->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(120, width() - 40)));
    // With no address the row disappears, and urlText() returns an empty string.
    _url->setVisible(!state.serverUrl.isEmpty());
    _button->setIcon(glyphIcon(Glyph::tree, palette().color(QPalette::Highlight), 14));
    setEdge(rgba(state.isConnected ? kDoneGreen : kRequiredOrange, 0.6f), 2);
}

} // namespace norbrel
