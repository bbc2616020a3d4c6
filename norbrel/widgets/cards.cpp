/*
 * Builds small widgets for settings and detail pages out of plain Qt parts. Each constructor
 * creates its children under itself, so Qt's parent ownership frees them, and keeps pointers to
 * those it must change later. State changes go through setters that redraw what depends on them,
 * as setExpanded() does through refreshHeader() and setTone() through the style sheet. Clicks on
 * inner buttons are passed on as the widget's own signals, so users of a widget need not connect
 * to its parts.
 */
#include "norbrel/widgets/cards.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

// ---- SectionCard ----

SectionCard::SectionCard(Glyph icon, const QString& title, QWidget* parent, bool collapsible)
    : QFrame(parent), _icon(icon), _title(title), _collapsible(collapsible) {
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    _header = new QToolButton(this);
    _header->setObjectName(QStringLiteral("sectionHeader"));
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _header->setAutoRaise(true);
    _header->setIconSize(QSize(20, 20));
    // A header that cannot fold takes no focus, so tabbing through a page passes it by.
    _header->setFocusPolicy(collapsible ? Qt::StrongFocus : Qt::NoFocus);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont font = _header->font();
    font.setBold(true);
    _header->setFont(font);
    column->addWidget(_header);
    _body = new QWidget(this);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    _bodyLayout->setSpacing(8);
    column->addWidget(_body);
    // _collapsible stops only the click; setExpanded() called from code folds any card.
    connect(_header, &QToolButton::clicked, this, [this] {
        if (_collapsible) setExpanded(!_expanded);
    });
    refreshHeader();
}

void SectionCard::setTitle(const QString& title) {
    _title = title;
    refreshHeader();
}

// The early return means expandedChanged reports real changes only, so a handler that sets the
// same state again does not loop.
void SectionCard::setExpanded(bool expanded) {
    if (_expanded == expanded) return;
    _expanded = expanded;
    _body->setVisible(expanded);
    refreshHeader();
    Q_EMIT expandedChanged(expanded);
}

void SectionCard::refreshHeader() {
    _header->setIcon(glyphIcon(_icon, palette().color(QPalette::Highlight), 20));
    const QString arrow = !_collapsible ? QString() : (_expanded ? QStringLiteral("  ▾") : QStringLiteral("  ▸"));
    _header->setText(_title + arrow);
    // The accessible name leaves out the arrow, which would otherwise be read aloud as part of the
    // title.
    _header->setAccessibleName(_title);
}

// ---- FieldRow ----

FieldRow::FieldRow(const QString& label, const QString& value, QWidget* parent, bool monospace) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel(label, this);
    _label->setProperty("role", "bodyMedium");
    _label->setMinimumWidth(120);
    _value = new QLabel(value, this);
    _value->setObjectName(QStringLiteral("fieldValue"));
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _value->setWordWrap(true);
    if (monospace) _value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(_label);
    row->addWidget(_value, 1);
}

void FieldRow::setValue(const QString& value) { _value->setText(value); }
QString FieldRow::value() const { return _value->text(); }

// ---- StatusChip ----

QColor StatusChip::toneColor(ChipTone tone) {
    switch (tone) {
    case ChipTone::success: return QColor::fromRgba(0xFF4CAF50u);
    case ChipTone::warning: return QColor::fromRgba(0xFFFFA726u);
    case ChipTone::error: return QColor::fromRgba(0xFFF44336u);
    case ChipTone::info: return QColor::fromRgba(0xFF2196F3u);
    case ChipTone::neutral: break;
    }
    // Neutral ends here, and so would a value outside the enum.
    return QColor::fromRgba(0xFF9E9E9Eu);
}

StatusChip::StatusChip(const QString& text, ChipTone tone, QWidget* parent) : QLabel(text, parent), _tone(tone) {
    setTone(tone);
}

// The text and border take the full colour, the fill the same colour at 15 % opacity. Names are
// written with alpha first, or the transparency would be lost: success gives "#ff4caf50" for the
// text and "#264caf50" for the fill, as 0.15 of 255 is about 38, hex 26.
void StatusChip::setTone(ChipTone tone) {
    _tone = tone;
    const QColor c = toneColor(tone);
    QColor fill = c;
    fill.setAlphaF(0.15f);
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; border-radius: 10px; "
                                 "padding: 2px 10px; font-weight: 600; }")
                      .arg(c.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
}

// ---- ChoiceChips ----

ChoiceChips::ChoiceChips(const QStringList& labels, int selected, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _group = new QButtonGroup(this);
    _group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* chip = makeButton(labels[i], this, QStringLiteral("outlined"));
        chip->setCheckable(true);
        chip->setChecked(i == selected);
        _group->addButton(chip, i);
        row->addWidget(chip);
    }
    row->addStretch(1);
    // idClicked comes from clicks only: setSelected() stays silent, while a click on the chip
    // already selected is reported again.
    connect(_group, &QButtonGroup::idClicked, this, &ChoiceChips::selectedChanged);
}

int ChoiceChips::selected() const { return _group->checkedId(); }

// An index without a chip is ignored and the selection stays. Otherwise the exclusive group
// unchecks the previous chip.
void ChoiceChips::setSelected(int index) {
    if (QAbstractButton* b = _group->button(index)) b->setChecked(true);
}

QList<QAbstractButton*> ChoiceChips::chips() const { return _group->buttons(); }

// ---- EmptyState / ErrorState ----

namespace {
QLabel* bigIcon(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(glyphIcon(glyph, color, 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}
} // namespace

EmptyState::EmptyState(Glyph icon, const QString& text, QWidget* parent, const QString& actionLabel) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(12);
    column->addWidget(bigIcon(icon, QColor::fromRgba(0xFF9E9E9Eu), this));
    _text = new QLabel(text, this);
    _text->setObjectName(QStringLiteral("emptyText"));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    _text->setProperty("role", "bodyMedium");
    column->addWidget(_text);
    // Without a label no button is made, so actionButton() returns null and actionTriggered is
    // never emitted from here.
    if (!actionLabel.isEmpty()) {
        _action = makeButton(actionLabel, this, QStringLiteral("outlined"));
        column->addWidget(_action, 0, Qt::AlignHCenter);
        connect(_action, &QPushButton::clicked, this, &EmptyState::actionTriggered);
    }
}

void EmptyState::setText(const QString& text) { _text->setText(text); }
QString EmptyState::text() const { return _text->text(); }

ErrorState::ErrorState(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(12);
    column->addWidget(bigIcon(Glyph::errorCircle, QColor::fromRgba(0xFFF44336u), this));
    _text = new QLabel(text, this);
    _text->setObjectName(QStringLiteral("errorText"));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_text);
    _reload = makeButton(L::of(this).reload(), this, QStringLiteral("outlined"));
    _reload->setObjectName(QStringLiteral("reloadButton"));
    column->addWidget(_reload, 0, Qt::AlignHCenter);
    connect(_reload, &QPushButton::clicked, this, &ErrorState::reloadRequested);
}

void ErrorState::setText(const QString& text) { _text->setText(text); }
QString ErrorState::text() const { return _text->text(); }

void ErrorState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only the button's text is looked up here. The message came from the caller, who has to call
    // setText() for a new language.
    if (event->type() == QEvent::LanguageChange) _reload->setText(L::of(this).reload());
}

// The widget must not be null. It is hidden first because losing its parent makes it a top-level
// window, which must not appear on screen. Deferred deletion lets a widget be retired from a
// handler of its own signal, where deleting it directly would destroy the sender in the middle of
// its call.
void retireWidget(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace norbrel
