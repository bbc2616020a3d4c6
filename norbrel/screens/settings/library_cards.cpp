/*
 * Builds the settings cards whose controls open other screens by registry name. A card's
 * constructor lays out a header and then, depending on its kind, a grid of tiles or a text with
 * one button. Every control passes through wire, which stores the screen name on it, collects it
 * in _actions and connects its click to openScreen. refresh walks _actions and asks the registry
 * about those names, so it has to run again after registrations or the language change. The tiles
 * paint their own surface and take their colours from the palette.
 */
#include "norbrel/screens/settings/library_cards.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/screen_registry.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
// fromRgba reads 0xAARRGGBB, so the leading FF is full opacity. The colour is fixed instead of
// taken from the palette, so it is the same in light and dark themes.
const QColor kAmber = QColor::fromRgba(0xFFFFB300u);

// The arguments are taken by value because the coroutine can outlive the click handler that
// started it, and references into that handler would dangle at the co_await. The QPointer reads as
// null once the widget is gone.
QCoro::Task<void> openScreen(QPointer<QWidget> context, QString name, AppScope* scope) {
    if (!context) co_return;
    ScreenArgs args;
    args.scope = scope;
    auto opening = openRegisteredScreen(context, name, args);
    co_await opening;
}
} // namespace

// The visible texts sit in child labels, while the button's own text, which paintEvent never
// draws, holds the title for the accessible name.
DesktopFeatureButton::DesktopFeatureButton(Glyph icon, ShownText title, ShownText description, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
    setObjectName(QStringLiteral("featureTile"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    _glyph = new QLabel(this);
    row->addWidget(_glyph, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(this);
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    _title->setWordWrap(true);
    texts->addWidget(_title);
    _description = new QLabel(this);
    QFont small = _description->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    _description->setFont(small);
    _description->setWordWrap(true);
    texts->addWidget(_description);
    row->addLayout(texts, 1);
    // Mouse events pass through the labels to the button, so a press on the icon or the text is a
    // press on the tile.
    for (QLabel* label : {_glyph, _title, _description}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With Ignored the layout disregards the width hint, so a long title cannot widen its grid
    // column; the tile takes the width it is given and the labels wrap.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The two lookups are moved into the callback, which asks them again for the current language
    // at each run. text() has to be set before it is read back for the name and the label.
    relabelOnLanguageChange(this, [this, title = std::move(title), description = std::move(description)] {
        setText(title());
        setAccessibleName(text());
        _title->setText(text());
        _description->setText(description());
    });
    restyle();
}

QString DesktopFeatureButton::title() const { return _title->text(); }

// The glyph is a pixmap with its colour drawn in, and the description has a palette of its own, so
// both must be made again when the tile's palette changes. Setting the label's palette notifies
// the label and not the tile, so this does not call itself through changeEvent.
void DesktopFeatureButton::restyle() {
    const QColor primary = palette().color(QPalette::Highlight);
    _glyph->setPixmap(glyphIcon(_icon, primary, 30).pixmap(30, 30));
    QColor muted = palette().color(QPalette::WindowText);
    muted.setAlphaF(0.7f);
    QPalette p = _description->palette();
    p.setColor(QPalette::WindowText, muted);
    _description->setPalette(p);
}

void DesktopFeatureButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
    QAbstractButton::changeEvent(event);
}

// Return and the keypad's Enter click at once, on the press; other keys, Space among them, are
// left to the base class. The early return leaves the event accepted, so the parent does not see
// it.
void DesktopFeatureButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DesktopFeatureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::Highlight);
    // The theme has no separate container colour in Qt's palette: the primary at 55 %.
    QColor fill = primary;
    // Opacity tells the state: 0.70 while held down, 0.55 at rest, and 0.55 * 0.5 = 0.275 when
    // disabled.
    fill.setAlphaF(isDown() ? 0.70f : 0.55f * (isEnabled() ? 1.0f : 0.5f));
    QColor edge = primary;
    edge.setAlphaF(0.40f);
    QPainterPath path;
    // Half a pixel of inset puts a 1 px line on whole pixels: on a tile 100 px wide the path runs
    // from 0.5 to 99.5 and its stroke from 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, fill);
    p.setPen(QPen(hasFocus() ? palette().color(QPalette::WindowText) : edge, hasFocus() ? 2 : 1));
    p.drawPath(path);
}

LibraryCard::LibraryCard(Kind kind, AppScope* scope, QWidget* parent)
    : SettingsCard(parent), _kind(kind), _scope(scope) {
    const QColor primary = palette().color(QPalette::Highlight);
    switch (kind) {
    case Kind::scripts:
        setObjectName(QStringLiteral("scriptsCard"));
        column()->addWidget(cardHeader(Glyph::code, primary, &L::libScripts, &L::libScriptsSubtitle, this));
        // The grid must exist before the first addTile, which uses it as the tile's parent. The
        // kinds with a button leave it null.
        _grid = new ButtonGrid(this);
        column()->addWidget(_grid);
        addTile(Glyph::terminal, &L::libSshScripts, &L::libSshScriptsText, screens::kScriptLibraryScreen);
        addTile(Glyph::javascript, &L::libJsTools, &L::libJsToolsText, screens::kJsToolLibraryScreen);
        addTile(Glyph::terminal, &L::libLocalScripts, &L::libLocalScriptsText, screens::kLocalShellToolLibraryScreen);
        break;
    case Kind::desktopFeatures:
        setObjectName(QStringLiteral("desktopFeaturesCard"));
        column()->addWidget(cardHeader(Glyph::desktop, primary, &L::libDesktopFeatures, nullptr, this));
        _grid = new ButtonGrid(this);
        column()->addWidget(_grid);
        addTile(Glyph::code, &L::libPyTools, &L::libPyToolsText, screens::kPyToolLibraryScreen);
        addTile(Glyph::cloudDownload, &L::libRegistry, &L::libRegistryText, screens::kGithubMcpRegistryScreen);
        break;
    case Kind::functionHints: {
        setObjectName(QStringLiteral("functionHintsCard"));
        column()->addWidget(cardHeader(Glyph::lightbulb, kAmber, &L::libFunctionHints, nullptr, this, 700));
        auto* text = labelled(new QLabel(this), &L::libFunctionHintsText);
        text->setWordWrap(true);
        column()->addWidget(text);
        addButton(Glyph::search, &L::libManageFunctionHints, screens::kFunctionHintsScreen);
        break;
    }
    case Kind::skills: {
        setObjectName(QStringLiteral("skillsCard"));
        column()->addWidget(cardHeader(Glyph::sparkle, kAmber, &L::libSkills, nullptr, this, 700));
        auto* text = labelled(new QLabel(this), &L::libSkillsText);
        text->setWordWrap(true);
        column()->addWidget(text);
        addButton(Glyph::sparkle, &L::libManageSkills, screens::kSkillsListScreen);
        break;
    }
    }
    // Comes after the switch because _actions is filled there; earlier there would be nothing to
    // enable or disable.
    refresh();
}

void LibraryCard::addTile(Glyph icon, LText title, LText description, const char* screen) {
    auto* tile = new DesktopFeatureButton(icon, lookedUp(title), lookedUp(description), _grid);
    _grid->addTile(tile);
    wire(tile, screen);
}

// The button starts without text and gets it through labelled. The stretch after it keeps it at
// its own width on the left.
QPushButton* LibraryCard::addButton(Glyph icon, LText text, const char* screen) {
    QPushButton* button = makeButton(QString(), this, QStringLiteral("outlined"));
    labelled(button, text);
    button->setObjectName(QStringLiteral("manage") + QString::fromLatin1(screen));
    button->setIcon(glyphIcon(icon, palette().color(QPalette::Highlight), 16));
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    column()->addLayout(row);
    wire(button, screen);
    return button;
}

// The name is kept twice: as a property, which refresh reads, and in the click handler, which
// opens it. Both come from the same argument, so they agree as long as nobody changes the property
// later.
void LibraryCard::wire(QAbstractButton* button, const char* screen) {
    button->setProperty("screen", QString::fromLatin1(screen));
    _actions.push_back(button);
    const QString name = QString::fromLatin1(screen);
    connect(button, &QAbstractButton::clicked, this, [this, name] {
        // The four libraries open without a prompt-insertion callback, the
        // hints screen without filter or rebuild, the skills list as a plain page.
        openScreen(QPointer<QWidget>(this), name, _scope);
    });
}

void LibraryCard::refresh() {
    for (QAbstractButton* button : _actions) {
        const bool available = ScreenRegistry::instance().contains(button->property("screen").toString());
        button->setEnabled(available);
        // The tooltip is cleared as well as set, since an earlier pass may have left the "not
        // available" text on a control whose screen has been registered since.
        button->setToolTip(available ? QString() : L::of().notAvailable());
    }
}

} // namespace norbrel
