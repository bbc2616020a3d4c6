/*
 * Builds the general settings card and the colour dialog it opens, both working on one shared
 * preferences service. The card's constructor runs build(), which creates the widgets and connects
 * their signals, and then refresh(), which reads the service and fills in texts, values and
 * visibility. User input goes the other way: the handlers write to the service, call a callback
 * given by the owner or open the dialog, and derived parts such as the day count change only at
 * the next refresh(). While refresh() sets the selection controls it blocks their signals, so that
 * loading a value is not taken for a user's choice. The dialog keeps its own selection, fed by
 * swatches and a hex field, and returns it as one ARGB number, which the card's coroutine stores;
 * cancelling stores nothing.
 */
#include "norbrel/screens/settings/generic_card.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/screens/settings/row_button.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/theme_mode_label.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// Exact comparison with the stored locale: only "de" counts, and any other value, an empty one
// included, is treated as English by refresh().
bool prefersGerman(const AppPreferencesService& prefs) { return prefs.locale() == QLatin1String("de"); }

// The appearance and image texts follow the stored language, not the active
// one; under the tests' pseudo-locale they take its texts as well.
std::unique_ptr<L> storedTexts(const AppPreferencesService& prefs) {
    // The pseudo-locale is tested on the active language, before the stored one is looked at, so
    // it wins whatever the preferences hold.
    if (L::activeLanguage() == LPseudo().languageCode()) return std::make_unique<LPseudo>();
    // The stored code passes through resolve() first, so the lookup gets the delegate's result and
    // not the raw preference.
    return lookupL(LDelegate::resolve(prefs.locale()));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setProperty("divider", true);
    return line;
}

// Creates the label without text. retranslate() fills it in, so a new heading also needs its line
// there or it stays blank.
QLabel* heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

// Like heading(), this returns an empty label for retranslate() to fill. The size is a share of
// the inherited point size (10 pt gives 9 pt), so the inherited font must be set in points: Qt
// reports -1 for a font set in pixels.
QLabel* greyNote(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    label->setWordWrap(true);
    // The grey is only the wanted tone; it goes through the contrast helper instead of being set
    // on the label directly.
    mcp_ui_core::holdReadableTone(label, QColor(0x808080));
    return label;
}

// Six upper-case digits without "#". The mask drops the alpha byte and the zero padding keeps
// leading zeros: 0xFF00838F becomes "00838F", not "838F". The dialog's field accepts exactly this
// form, so the two must stay in step.
QString hexDigits(const QColor& color) {
    return QStringLiteral("%1").arg(color.rgb() & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// A tappable row: icon, label, and at the right the value in a small outlined chip with a tooltip.
class SettingsRow : public RowButton {
public:
    explicit SettingsRow(QWidget* parent) : RowButton(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(12);
        _icon = new QLabel(this);
        row->addWidget(_icon);
        _label = new QLabel(this);
        row->addWidget(_label, 1);
        _chip = new QLabel(this);
        _chip->setObjectName(QStringLiteral("valueChip"));
        row->addWidget(_chip);
        // Icon and label let mouse events through, so that hovering and clicking them counts for
        // the row beneath. The chip is not in the list because it has a tooltip of its own, which
        // a mouse-transparent widget would not be asked for.
        for (QLabel* l : {_icon, _label}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Fills the whole row in one call. Icon and chip border take their colours from the palette at
    // this moment, so after a palette change the row needs another set(), which refresh() makes.
    void set(Glyph icon, const QString& label, const QString& value, const QString& tooltip) {
        _icon->setPixmap(glyphIcon(icon, palette().color(QPalette::Highlight), 20).pixmap(20, 20));
        _label->setText(label);
        _chip->setText(value);
        _chip->setToolTip(tooltip);
        setToolTip(tooltip);
        // The labels are separate child widgets, so the row itself is given a name that joins
        // both, in the form "label: value".
        setAccessibleName(label + QStringLiteral(": ") + value);
        const QColor edge = palette().color(QPalette::WindowText);
        // The border is the text colour at alpha 90 of 255, which keeps it faint on light and dark
        // themes alike. The selector names the chip's object name, so renaming the object would
        // lose the border.
        _chip->setStyleSheet(QStringLiteral("QLabel#valueChip { border: 1px solid rgba(%1,%2,%3,90); "
                                            "border-radius: 8px; padding: 2px 8px; }")
                                 .arg(edge.red())
                                 .arg(edge.green())
                                 .arg(edge.blue()));
    }
    QString value() const { return _chip->text(); }

protected:
    // Draws only the highlight behind the child labels, and nothing at all when idle. Focus takes
    // precedence over hovering: a focused row is filled at 18 %, one merely under the mouse at 8
    // %.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !hasFocus()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::Highlight);
        c.setAlphaF(hasFocus() ? 0.18f : 0.08f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(path, c);
    }

private:
    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QLabel* _chip = nullptr;
};

// A full-width outlined button at least 48 px high: a lock, the title, and the subtitle in 11-point text.
class ActionRow : public RowButton {
public:
    explicit ActionRow(QWidget* parent) : RowButton(parent) {
        setMinimumHeight(48);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(12);
        _lock = new QLabel(this);
        row->addWidget(_lock);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        _title = new QLabel(this);
        _title->setObjectName(QStringLiteral("vaultTitle"));
        QFont f = _title->font();
        f.setWeight(QFont::DemiBold);
        _title->setFont(f);
        texts->addWidget(_title);
        _subtitle = new QLabel(this);
        _subtitle->setObjectName(QStringLiteral("vaultSubtitle"));
        QFont small = _subtitle->font();
        small.setPixelSize(11);
        _subtitle->setFont(small);
        _subtitle->setWordWrap(true);
        texts->addWidget(_subtitle);
        row->addLayout(texts, 1);
        for (QLabel* l : {_lock, _title, _subtitle}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Sets the texts and then restyles, so that the lock icon exists after the first call; the
    // constructor leaves it empty.
    void set(const QString& title, const QString& subtitle) {
        _title->setText(title);
        _subtitle->setText(subtitle);
        // The button's own text is not painted, as paintEvent() draws only fill and border. It is
        // kept equal to the visible title for code that asks the button for its text.
        setText(title);
        setAccessibleName(title);
        restyle();
    }
    // Recolours the lock and both labels for the current enabled state and palette. A colour set
    // explicitly on a child no longer follows the parent's palette, so this has to run again after
    // each such change; changeEvent() sees to that. It changes only the children's palettes, not
    // the row's own, and so does not trigger itself.
    void restyle() {
        const QColor tone = isEnabled() ? palette().color(QPalette::Highlight)
                                        : palette().color(QPalette::Disabled, QPalette::WindowText);
        _lock->setPixmap(glyphIcon(Glyph::lock, tone, 18).pixmap(18, 18));
        for (QLabel* l : {_title, _subtitle}) {
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, isEnabled() ? palette().color(QPalette::WindowText) : tone);
            l->setPalette(p);
        }
    }

protected:
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::EnabledChange || e->type() == QEvent::PaletteChange) restyle();
        QAbstractButton::changeEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor edge = isEnabled() ? palette().color(QPalette::Highlight)
                                  : palette().color(QPalette::Disabled, QPalette::WindowText);
        if (!isEnabled()) edge.setAlphaF(0.5f);
        QColor fill = palette().color(QPalette::Highlight);
        // The conditions are tried in order: pressed gives 16 %, hovered or focused while enabled
        // gives 8 %, and anything else gives a fully transparent fill.
        fill.setAlphaF(isDown() ? 0.16f : (underMouse() || hasFocus()) && isEnabled() ? 0.08f : 0.0f);
        QPainterPath path;
        // The half-pixel inset puts the centre of a 1 px line in the middle of the edge pixels;
        // without it half of the border would fall outside the widget and be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, fill);
        p.setPen(QPen(edge, hasFocus() ? 2 : 1));
        p.drawPath(path);
    }

private:
    QLabel* _lock = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
};

// A preset circle of the colour dialog.
class Swatch : public QAbstractButton {
public:
    // The widget is 46 px square: the 38 px circle plus 4 px on each side, room that paintEvent()
    // needs for the glow and the focus ring. The dialog's grid spacing counts on this margin too.
    Swatch(const QColor& color, QWidget* parent) : QAbstractButton(parent), _color(color) {
        setFixedSize(38 + 8, 38 + 8);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("#") + hexDigits(color));
    }
    QColor color() const { return _color; }
    void setSelected(bool selected) {
        _selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(4, 4, 38, 38);
        if (_selected) {
            // The glow: the colour at 80 %, spread 2 and softened over the blur.
            for (int i = 4; i >= 1; --i) {
                // Drawn from the outside in, each ring fainter the further out it lies: i = 4 has
                // alpha 0.8 × 0.18 × 1 = 0.144 and i = 1 has 0.8 × 0.18 × 4 = 0.576. The discs
                // overlap, so the alphas build up towards the circle. The largest reaches exactly
                // to the widget's edge (4 - 4 = 0), so a wider glow needs a bigger widget.
                QColor glow = _color;
                glow.setAlphaF(0.8f * 0.18f * static_cast<float>(5 - i));
                p.setPen(Qt::NoPen);
                p.setBrush(glow);
                p.drawEllipse(circle.adjusted(-i, -i, i, i));
            }
        }
        // The circle is painted over the glow, which would otherwise tint its surface.
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(circle);
        if (_selected) {
            p.setPen(QPen(Qt::white, 3));
            p.setBrush(Qt::NoBrush);
            // The 3 px pen is centred on its path, so an inset of 1.5 makes the ring's outer edge
            // meet the edge of the circle.
            p.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
            p.setFont(glyphFont(16));
            p.setPen(Qt::white);
            p.drawText(circle, Qt::AlignCenter, glyphText(Glyph::check));
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            // The focus ring lies 3 px outside the circle, within the 4 px margin, and so stays
            // visible on a selected swatch as well.
            p.drawEllipse(circle.adjusted(-3, -3, 3, 3));
        }
    }

private:
    QColor _color;
    bool _selected = false;
};

} // namespace

// The selectable limits in ascending order. retranslate() pairs them by position with an array of
// five words, so a value added here needs a word at the same place there, or that array is read
// past its end.
const QList<int>& GenericCard::dimensions() {
    static const QList<int> values = {768, 1024, 1280, 1600, 2048};
    return values;
}

GenericCard::GenericCard(std::shared_ptr<AppPreferencesService> prefs, std::function<void()> pickOutputDir,
                         std::function<void()> openVault, QWidget* parent)
    : SettingsCard(parent),
      _prefs(std::move(prefs)),
      _pickOutputDir(std::move(pickOutputDir)),
      _vaultRequested(std::move(openVault)) {
    setObjectName(QStringLiteral("generalCard"));
    // build() has to come first: refresh() writes to the widgets it creates without checking them
    // for null.
    build();
    refresh();
}

// Runs once, from the constructor. Most labels are left without text here, because retranslate()
// supplies it. Layout order is display order, so moving a block moves its section on the card.
void GenericCard::build() {
    // Read once, so the icons drawn with it below keep this colour. The theme, language and vault
    // rows choose their colours for themselves.
    const QColor primary = palette().color(QPalette::Highlight);
    // Header.
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::sliders, primary, 22).pixmap(22, 22));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        _headerTitle = heading(this);
        QFont f = _headerTitle->font();
        f.setPointSizeF(f.pointSizeF() * 1.15);
        _headerTitle->setFont(f);
        texts->addWidget(_headerTitle);
        _headerSubtitle = greyNote(this);
        _headerSubtitle->setStyleSheet(QString());
        texts->addWidget(_headerSubtitle);
        row->addLayout(texts, 1);
        column()->addLayout(row);
    }
    // Theme.
    _themeRow = new SettingsRow(this);
    _themeRow->setObjectName(QStringLiteral("themeRow"));
    column()->addWidget(_themeRow);
    // The click only changes the preference; the chip shows the new theme once refresh() runs.
    connect(_themeRow, &QAbstractButton::clicked, this, [this] { _prefs->cycleTheme(); });
    // Style.
    {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(12);
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::paintBrush, primary, 20).pixmap(20, 20));
        row->addWidget(icon);
        _styleLabel = new QLabel(this);
        row->addWidget(_styleLabel, 1);
        _style = new QComboBox(this);
        _style->setObjectName(QStringLiteral("styleBox"));
        _style->setFrame(false);
        // The item data is what gets stored; the visible names are set by index in retranslate(),
        // so this order must match the order there.
        for (const char* value : {"classic", "modern", "fluent", "custom"})
            _style->addItem(QString(), QString::fromLatin1(value));
        row->addWidget(_style);
        column()->addLayout(row);
        _styleLabel->setBuddy(_style);
        // activated is emitted only when the user picks an entry, unlike currentIndexChanged,
        // which also follows setCurrentIndex(). It also fires when the current entry is picked
        // again.
        connect(_style, &QComboBox::activated, this,
                [this](int index) { _prefs->setUiStyle(_style->itemData(index).toString()); });
    }
    // Accent colour (custom only).
    {
        _accentRow = new QWidget(this);
        _accentRow->setObjectName(QStringLiteral("accentRow"));
        auto* row = new QHBoxLayout(_accentRow);
        // The left margin of 40 aligns the label with the style label above: 8 px margin, 20 px
        // icon and 12 px spacing.
        row->setContentsMargins(40, 0, 8, 0);
        _accentLabel = new QLabel(_accentRow);
        mcp_ui_core::holdReadableTone(_accentLabel, QColor(0x808080));
        row->addWidget(_accentLabel, 1);
        _accentChip = new QPushButton(_accentRow);
        _accentChip->setObjectName(QStringLiteral("accentChip"));
        _accentChip->setCursor(Qt::PointingHandCursor);
        row->addWidget(_accentChip);
        column()->addWidget(_accentRow);
        connect(_accentChip, &QPushButton::clicked, this, [this] { _showColorPickerDialog(this, _prefs); });
    }
    // Language.
    _languageRow = new SettingsRow(this);
    _languageRow->setObjectName(QStringLiteral("languageRow"));
    column()->addWidget(_languageRow);
    connect(_languageRow, &QAbstractButton::clicked, this, [this] { _prefs->toggleLocale(); });
    column()->addWidget(divider(this));
    // Output folder.
    {
        _outputHeading = heading(this);
        column()->addWidget(_outputHeading);
        _outputExplanation = greyNote(this);
        column()->addWidget(_outputExplanation);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("outputBox"));
        box->setStyleSheet(
            QStringLiteral("QFrame#outputBox { border: 1px solid rgba(128,128,128,120); "
                           "border-radius: 8px; }"));
        auto* boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(10, 6, 10, 6);
        _outputPath = new QLabel(box);
        _outputPath->setObjectName(QStringLiteral("outputPath"));
        // With the Ignored policy the length of the path has no say in the layout. Otherwise a
        // long folder name would force the whole card wider; now it is clipped, and the tooltip
        // holds it in full.
        _outputPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _outputPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boxRow->addWidget(_outputPath);
        row->addWidget(box, 1);
        _folder = makeButton(QString(), this, QStringLiteral("outlined"));
        _folder->setObjectName(QStringLiteral("folderButton"));
        _folder->setIcon(glyphIcon(Glyph::folderOpen, primary, 18));
        _folder->setFixedHeight(40);
        row->addWidget(_folder);
        column()->addLayout(row);
        connect(_folder, &QPushButton::clicked, this, [this] {
            // The callback may be empty, and calling an empty std::function throws, hence the
            // test. The vault button does the same.
            if (_pickOutputDir) _pickOutputDir();
        });
    }
    // Retention.
    {
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        _retentionHeading = heading(this);
        texts->addWidget(_retentionHeading);
        _retentionNote = greyNote(this);
        texts->addWidget(_retentionNote);
        row->addLayout(texts, 1);
        _minus = new QToolButton(this);
        _minus->setObjectName(QStringLiteral("minusButton"));
        _minus->setIcon(glyphIcon(Glyph::minus, primary, 14));
        _minus->setAccessibleName(QStringLiteral("−"));
        _minus->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(_minus);
        _days = new QLabel(this);
        _days->setObjectName(QStringLiteral("daysLabel"));
        _days->setMinimumWidth(28);
        _days->setAlignment(Qt::AlignCenter);
        QFont bold = _days->font();
        bold.setBold(true);
        _days->setFont(bold);
        row->addWidget(_days);
        _plus = new QToolButton(this);
        _plus->setObjectName(QStringLiteral("plusButton"));
        _plus->setIcon(glyphIcon(Glyph::plus, primary, 14));
        _plus->setAccessibleName(QStringLiteral("+"));
        _plus->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(_plus);
        column()->addLayout(row);
        // Both buttons step from the stored value, not from the label's text. No range is checked
        // here: refresh() keeps the ends by disabling minus at 1 day and plus at 60.
        connect(_minus, &QToolButton::clicked, this,
                [this] { _prefs->setOutputRetentionDays(_prefs->outputRetentionDays() - 1); });
        connect(_plus, &QToolButton::clicked, this,
                [this] { _prefs->setOutputRetentionDays(_prefs->outputRetentionDays() + 1); });
    }
    // Background interval.
    {
        _intervalHeading = heading(this);
        column()->addWidget(_intervalHeading);
        _intervalNote = greyNote(this);
        column()->addWidget(_intervalNote);
        // Chip 1, ten minutes, is preselected until refresh() sets the stored value. The labels
        // are replaced in retranslate() when the language changes.
        _interval = new ChoiceChips(
            {L::of().minutesShort().arg(5), L::of().minutesShort().arg(10), L::of().minutesShort().arg(15)}, 1, this);
        _interval->setObjectName(QStringLiteral("intervalChips"));
        column()->addWidget(_interval);
        connect(_interval, &ChoiceChips::selectedChanged, this, [this](int index) {
            // Maps a chip's index to minutes. The same 5, 10, 15 order is repeated in the labels
            // above, in retranslate() and in refresh(), so all four places must change together.
            static const int minutes[] = {5, 10, 15};
            // The bounds test keeps an index without a chip, such as -1 for no selection, from
            // reading outside the array.
            if (index >= 0 && index < 3) _prefs->setBackgroundCheckInterval(minutes[index]);
        });
    }
    column()->addWidget(divider(this));
    // Image reduction.
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::image, primary, 20).pixmap(20, 20));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        _imageHeading = heading(this);
        texts->addWidget(_imageHeading);
        _imageNote = greyNote(this);
        texts->addWidget(_imageNote);
        row->addLayout(texts, 1);
        _reduce = new SwitchButton(this);
        _reduce->setObjectName(QStringLiteral("reduceSwitch"));
        row->addWidget(_reduce);
        column()->addLayout(row);
        // toggled also fires when code calls setChecked(), so refresh() has to block this switch's
        // signals or it would write back the value it has just read.
        connect(_reduce, &QAbstractButton::toggled, this, [this](bool on) { _prefs->setAutoReduceImageSize(on); });

        _dimensionRow = new QWidget(this);
        _dimensionRow->setObjectName(QStringLiteral("dimensionRow"));
        auto* dimRow = new QHBoxLayout(_dimensionRow);
        // Lines up with the heading above: 20 px icon plus 12 px spacing.
        dimRow->setContentsMargins(32, 0, 0, 0);
        _dimensionLabel = new QLabel(_dimensionRow);
        dimRow->addWidget(_dimensionLabel);
        _dimension = new QComboBox(_dimensionRow);
        _dimension->setObjectName(QStringLiteral("dimensionBox"));
        _dimension->setFrame(false);
        for (int value : dimensions()) _dimension->addItem(QString(), value);
        dimRow->addWidget(_dimension);
        dimRow->addStretch(1);
        _dimensionLabel->setBuddy(_dimension);
        column()->addWidget(_dimensionRow);
        connect(_dimension, &QComboBox::activated, this,
                [this](int index) { _prefs->setMaxImageDimension(_dimension->itemData(index).toInt()); });
    }
    column()->addWidget(divider(this));
    // Vault.
    {
        _vault = new ActionRow(this);
        _vault->setObjectName(QStringLiteral("vaultButton"));
        column()->addWidget(_vault);
        connect(_vault, &QAbstractButton::clicked, this, [this] {
            if (_vaultRequested) _vaultRequested();
        });
    }
}

// Sets the texts from two sources: l follows the active language, while stored follows the
// language in the preferences and serves the appearance and image parts. The two can differ, so a
// new text has to take the source of its section.
void GenericCard::retranslate() {
    const L& l = L::of(this);
    const std::unique_ptr<L> stored = storedTexts(*_prefs);
    _headerTitle->setText(l.general());
    _headerSubtitle->setText(l.generalSubtitle());
    _styleLabel->setText(stored->appearanceUiDesignStyle());
    _style->setItemText(0, stored->appearanceClassicOriginal());
    _style->setItemText(1, stored->appearanceModernNeonViolet());
    _style->setItemText(2, stored->appearanceModernFluentTeal());
    _style->setItemText(3, stored->appearanceModernCustom());
    _accentLabel->setText(stored->appearanceBaseAccentColor());
    _outputHeading->setText(l.defaultOutputDirectory());
    _outputExplanation->setText(l.outputDirectoryExplanation());
    _retentionHeading->setText(l.keepFilesFor());
    _retentionNote->setText(l.keepFilesNote());
    _intervalHeading->setText(l.backgroundCheckInterval());
    _intervalNote->setText(l.backgroundCheckNote());
    {
        static const int minutes[] = {5, 10, 15};
        const QList<QAbstractButton*> chips = _interval->chips();
        // Both limits are needed: the first guards the chip list, the second the array of three.
        for (int i = 0; i < chips.size() && i < 3; ++i) chips[i]->setText(l.minutesShort().arg(minutes[i]));
    }
    _imageHeading->setText(stored->appearanceAutoReduceImageSize());
    _imageNote->setText(stored->appearanceDownscaleNote());
    _dimensionLabel->setText(stored->appearanceMaxDimension());
    const QString words[] = {stored->appearanceDimensionCompact(), stored->appearanceDimensionBalanced(),
                             stored->appearanceDimensionRecommended(), stored->appearanceDimensionHighDetail(),
                             stored->appearanceDimensionMaximum()};
    // Only a standard item model can give a single entry its own font. With another model the cast
    // yields null, and the entries simply stay unbolded.
    auto* model = qobject_cast<QStandardItemModel*>(_dimension->model());
    for (int i = 0; i < dimensions().size(); ++i) {
        // The first arg() fills the lowest-numbered place with the pixel limit, the second the
        // next one with the word; for index 2 these are 1280 and the "recommended" text.
        _dimension->setItemText(i, stored->appearanceDimensionItem().arg(dimensions()[i]).arg(words[i]));
        if (model && dimensions()[i] == 1280) {
            QFont bold = _dimension->font();
            bold.setBold(true);
            model->item(i)->setFont(bold);
        }
    }
    // The member has a more general type than the row. The cast holds because build() creates
    // exactly an ActionRow here; the SettingsRow casts below rest on the same condition.
    static_cast<ActionRow*>(_vault)->set(l.settingsVault(), l.settingsVaultSubtitle());
    // The button has only an icon, so its purpose reaches a screen reader through this name and
    // the mouse user through the tooltip.
    _folder->setAccessibleName(l.defaultOutputDirectory());
    _folder->setToolTip(l.defaultOutputDirectory());
}

// Brings every section into line with the preferences. It can be called as often as needed: it
// creates no widgets, and the controls that store a value on change are set with their signals
// blocked.
void GenericCard::refresh() {
    retranslate();
    const L& l = L::of(this);
    const AppPreferencesService& prefs = *_prefs;
    const bool de = prefersGerman(prefs);
    static_cast<SettingsRow*>(_themeRow)->set(themeModeGlyph(prefs.themeMode()), l.settingsTheme(),
                                              themeModeName(prefs.themeMode()), l.themeCycleTooltip());
    {
        const QSignalBlocker quiet(_style);
        // findData() returns -1 for a style that is not in the list; max() turns that into entry
        // 0, "classic". Only the display falls back, the stored value is left alone.
        _style->setCurrentIndex(std::max(0, _style->findData(prefs.uiStyle())));
    }
    const bool custom = prefs.uiStyle() == QLatin1String("custom");
    _accentRow->setVisible(custom);
    const QColor accent = prefs.customThemeColor();
    _accentChip->setText(QStringLiteral("#") + hexDigits(accent));
    _accentChip->setIcon([&] {
        // Drawn at 28 px and shown at 14, which leaves enough pixels for a sharp dot on a screen
        // scaled to 200 %.
        QPixmap dot(28, 28);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(QRectF(0, 0, 28, 28));
        return QIcon(dot);
    }());
    _accentChip->setIconSize(QSize(14, 14));
    // The chip is tinted with the accent itself: alpha 51 of 255 is a 20 % background, while the
    // border has the full colour.
    _accentChip->setStyleSheet(QStringLiteral("QPushButton#accentChip { background: rgba(%1,%2,%3,51); "
                                              "border: 2px solid %4; border-radius: 14px; padding: 4px 10px; }")
                                   .arg(accent.red())
                                   .arg(accent.green())
                                   .arg(accent.blue())
                                   .arg(accent.name()));
    static_cast<SettingsRow*>(_languageRow)
        ->set(Glyph::globe, l.language(), de ? l.languageNameGerman() : l.languageNameEnglish(), l.toggleLanguage());
    const QString path = prefs.defaultOutputPath();
    if (path.isEmpty()) {
        _outputPath->setText(l.outputDirectoryNotSet());
        _outputPath->setToolTip(QString());
        // The grey marks the placeholder. The other branch has to clear the style sheet again, or
        // a real path chosen later would stay grey.
        _outputPath->setStyleSheet(QStringLiteral("color: grey;"));
    } else {
        _outputPath->setText(path);
        _outputPath->setToolTip(path);
        _outputPath->setStyleSheet(QString());
    }
    const int days = prefs.outputRetentionDays();
    _days->setText(QString::number(days));
    // Together these hold the buttons to 1 to 60 days: at 1 only plus works, at 60 only minus.
    _minus->setEnabled(days > 1);
    _plus->setEnabled(days < 60);
    {
        const QSignalBlocker quiet(_interval);
        const int minutes = prefs.backgroundCheckIntervalMinutes();
        // A stored interval other than 5 or 15 selects the middle chip, so 7 shows as 10 minutes
        // while the preference remains 7.
        _interval->setSelected(minutes == 5 ? 0 : minutes == 15 ? 2 : 1);
    }
    {
        const QSignalBlocker quiet(_reduce);
        _reduce->setChecked(prefs.autoReduceImageSize());
    }
    // The size limit has a meaning only while reduction is on, so its row is hidden otherwise. The
    // stored limit survives.
    _dimensionRow->setVisible(prefs.autoReduceImageSize());
    {
        const QSignalBlocker quiet(_dimension);
        // An unlisted limit falls back to the first entry: for 1000, findData() gives -1 and the
        // box shows 768.
        _dimension->setCurrentIndex(std::max(0, _dimension->findData(prefs.maxImageDimension())));
    }
}

void GenericCard::changeEvent(QEvent* event) {
    // The full refresh() is needed, not just retranslate(): the theme and language values and the
    // "not set" text for the folder are translated too, and are set only there.
    if (event->type() == QEvent::LanguageChange) refresh();
    SettingsCard::changeEvent(event);
}

QString GenericCard::themeValue() const { return static_cast<SettingsRow*>(_themeRow)->value(); }
QString GenericCard::languageValue() const { return static_cast<SettingsRow*>(_languageRow)->value(); }

// A coroutine that outlives the click that started it. It holds its own shared pointer to the
// preferences and touches no member of the card, so the service stays alive for the storing step
// however long the dialog is open.
QCoro::Task<void> GenericCard::_showColorPickerDialog(QWidget* context, std::shared_ptr<AppPreferencesService> prefs) {
    auto* dialog = new ColorPickerDialog(prefs->customThemeColor());
    auto asking = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await asking;
    // An invalid answer means that no colour was chosen, as with the cancel button, which passes
    // no value; the preference is left untouched.
    if (!answer.isValid()) co_return;
    // The counterpart of the rgba() value sent by the select button. fromRgba() keeps the alpha
    // byte, which fromRgb() on the same number would ignore.
    const QColor chosen = QColor::fromRgba(answer.toUInt());
    auto storing = prefs->setCustomThemeColor(chosen);
    co_await storing;
}

// ---- colour dialog ----

const QList<quint32>& ColorPickerDialog::presets() {
    static const QList<quint32> colors = {0xFF00838Fu, 0xFF0277BDu, 0xFF2563EBu, 0xFF7C3AEDu, 0xFF9333EAu, 0xFFC026D3u,
                                          0xFFE11D48u, 0xFFEA580Cu, 0xFFD97706u, 0xFF059669u, 0xFF0D9488u, 0xFF475569u};
    return colors;
}

// Accepts upper and lower case, but no "#", no spaces and no shorter form: "2563eb" passes,
// "2563E" does not. \z is stricter than $, which would also let a trailing line break through.
bool ColorPickerDialog::isHexColorText(const QString& text) {
    static const QRegularExpression six(QStringLiteral("\\A[0-9A-Fa-f]{6}\\z"));
    return six.match(text).hasMatch();
}

ColorPickerDialog::ColorPickerDialog(const QColor& initial, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{.maxWidth = 420}, parent), _selection(initial) {
    setObjectName(QStringLiteral("colorPickerDialog"));
    auto* title = new QLabel(L::of().appearanceChooseBaseDesignColor(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    title->setWordWrap(true);
    body()->addWidget(title);
    auto* line = new QLabel(L::of().appearanceSelectAccentText(), this);
    QFont f = line->font();
    f.setPixelSize(12);
    line->setFont(f);
    mcp_ui_core::holdReadableTone(line, QColor(0x808080));
    line->setWordWrap(true);
    body()->addWidget(line);
    // Six a row, 10 px apart (two rows of the twelve).
    auto* grid = new QGridLayout;
    // Each swatch already has 4 px of empty margin around its circle, so 4 + 2 + 4 gives the 10 px
    // between circles.
    grid->setSpacing(10 - 8);
    for (int i = 0; i < presets().size(); ++i) {
        auto* swatch = new Swatch(QColor::fromRgba(presets()[i]), this);
        // The list keeps the order of presets(), as select() uses the same index for both.
        _swatches.push_back(swatch);
        grid->addWidget(swatch, i / 6, i % 6);
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch] {
            select(swatch->color());
            // Without the blocker the new text would come back through the textChanged handler and
            // select the colour a second time. _hex is created further down, but the handler reads
            // the member only at the click, when it exists.
            const QSignalBlocker quiet(_hex);
            _hex->setText(hexDigits(swatch->color()));
        });
    }
    body()->addLayout(grid);
    auto* hexRow = new QHBoxLayout;
    auto* caption = new QLabel(L::of().appearanceHexColorCode(), this);
    hexRow->addWidget(caption);
    auto* prefix = new QLabel(QStringLiteral("# "), this);
    hexRow->addWidget(prefix);
    _hex = new QLineEdit(hexDigits(initial), this);
    _hex->setObjectName(QStringLiteral("hexField"));
    _hex->setMaxLength(6);
    caption->setBuddy(_hex);
    hexRow->addWidget(_hex, 1);
    body()->addLayout(hexRow);
    connect(_hex, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Anything but six hexadecimal digits leaves the selection, and the text stays as typed.
        if (!isHexColorText(text)) return;
        // The test above ensures that the conversion succeeds. "2563EB" becomes 0x2563EB, split
        // into red 37, green 99 and blue 235; the resulting colour is opaque.
        const quint32 rgb = text.toUInt(nullptr, 16);
        select(QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                               static_cast<int>(rgb & 0xFF)));
    });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _cancel = makeButton(L::of().cancel(), this, QStringLiteral("text"));
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _select = makeButton(L::of().appearanceSelect(), this);
    _select->setObjectName(QStringLiteral("selectButton"));
    row->addWidget(_cancel);
    row->addWidget(_select);
    body()->addSpacing(4);
    body()->addLayout(row);
    setDefaultButton(_select);
    setCancelButton(_cancel);
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    // Returns the selection, not the text of the field. If the code is only half typed, the last
    // complete colour is what gets chosen.
    connect(_select, &QPushButton::clicked, this, [this] { done(QVariant::fromValue<uint>(_selection.rgba())); });
    // Done last, when all swatches exist, so that a preset equal to the current colour is marked
    // from the start.
    select(initial);
}

// Index of the preset equal to the selection, or -1 for a colour of the user's own. Typing
// "00838F" gives 0, as an opaque typed colour equals the first preset.
int ColorPickerDialog::selectedSwatch() const {
    for (int i = 0; i < presets().size(); ++i)
        if (presets()[i] == _selection.rgba()) return i;
    return -1;
}

// The single place where the selection changes, used by swatches, hex field and constructor. It
// recomputes every mark, so at most one swatch is lit, and a result of -1 clears them all. It
// leaves the hex field alone; the swatch handler updates that itself.
void ColorPickerDialog::select(const QColor& color) {
    _selection = color;
    const int chosen = selectedSwatch();
    for (int i = 0; i < _swatches.size(); ++i) static_cast<Swatch*>(_swatches[i])->setSelected(i == chosen);
}

} // namespace norbrel
