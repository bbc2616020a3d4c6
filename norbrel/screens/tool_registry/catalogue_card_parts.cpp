/*
 * Builds the pieces of a catalogue card as ready widgets, and the GET request that asks a
 * catalogue for JSON. Every factory hangs its widget on the parent it is given, so Qt's parent
 * ownership frees it and callers keep plain pointers. Some pieces work in pairs: expandButton
 * makes a bare button that showExpand gives its icon and text, and addNameRow returns the chip row
 * that clearChips empties before it is filled again. linkOrText leaves the choice between link and
 * plain text to isBrowsable of the catalogue model.
 */
#include "norbrel/screens/tool_registry/catalogue_card_parts.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/tool_registry/catalogue_model.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QCoroSignal>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace norbrel::tool_registry::card_parts {

namespace {

constexpr const char* kUserAgent = "wistrel/1.0";

} // namespace

// The installer's progress lines, one message each, as the user reads them.
QString shownLines(const L& l, const QStringList& lines) {
    // Each line goes through shownError on its own, so one message is translated without regard to
    // its neighbours; an empty list gives an empty text.
    QStringList shown;
    for (const QString& line : lines) shown << shownError(l, line);
    return shown.join(u'\n');
}

QColor errorColor() { return StatusChip::toneColor(ChipTone::error); }
QColor successColor() { return StatusChip::toneColor(ChipTone::success); }
QColor primaryColor(const QWidget* w) { return w->palette().color(QPalette::Highlight); }

QFont monospace(int pointSize) {
    // Zero or a negative size keeps the system's own size, since QFont::setPointSize accepts only
    // values above zero.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (pointSize > 0) font.setPointSize(pointSize);
    return font;
}

QLabel* avatar(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(36, 36);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(glyphIcon(glyph, color, 18).pixmap(18, 18));
    // The disc is the glyph's own colour at 15 % opacity. HexArgb is needed to carry the alpha
    // into the style sheet: #757575 becomes #26757575. The radius of 18 is half the fixed 36 px
    // side, which makes the square a circle; change both together.
    QColor fill = color;
    fill.setAlphaF(0.15);
    label->setStyleSheet(u"QLabel { background: %1; border-radius: 18px; }"_s.arg(fill.name(QColor::HexArgb)));
    return label;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* boxLabel(QWidget* parent, const QColor& color, const QString& name) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The text keeps the full colour while the background is the same colour at 12 % opacity, so
    // one argument sets both. color.name() leaves the alpha out, and HexArgb keeps it for the
    // fill.
    QColor fill = color;
    fill.setAlphaF(0.12);
    label->setStyleSheet(u"QLabel { color: %1; background: %2; border-radius: 6px; padding: 8px; }"_s.arg(
        color.name(), fill.name(QColor::HexArgb)));
    return label;
}

// The button comes without icon, tooltip or accessible name; call showExpand once after creating
// it and again after each change of state.
QToolButton* expandButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(u"expandCatalogueCard"_s);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

void showExpand(QToolButton* button, bool expanded) {
    // The button shows only an icon, so the tooltip doubles as its name for screen readers. Both
    // name the action a press would take: an expanded card gets the upward chevron and "hide
    // details".
    const L& l = L::of(button);
    button->setIcon(
        glyphIcon(expanded ? Glyph::chevronUp : Glyph::chevronDown, button->palette().color(QPalette::WindowText), 18));
    button->setToolTip(expanded ? l.regHideDetails() : l.regShowDetails());
    button->setAccessibleName(button->toolTip());
}

void clearChips(QWidget* chips) {
    // takeAt hands the layout item over to the caller, and deleting that item does not delete its
    // widget, so the two are freed separately. The chip goes through deleteLater, so it survives
    // until control returns to the event loop, even if one of its own signals led here. The widget
    // passed in must have a layout.
    while (QLayoutItem* item = chips->layout()->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
}

// A link opens in the browser only for http and https; any other address is plain text.
QWidget* linkOrText(const QString& url, QWidget* parent) {
    if (!isBrowsable(url)) {
        auto* label = new QLabel(url, parent);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(u"plainAddress"_s);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    }
    auto* link = makeButton(url, parent, u"text"_s);
    link->setObjectName(u"openAddress"_s);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet(u"QPushButton { text-align: left; }"_s);
    // The address is captured by value because the click comes long after this function has
    // returned. The link is the context of both connections, so neither handler runs once the card
    // has been destroyed.
    QObject::connect(link, &QPushButton::clicked, link,
                     [link, url] { QCoro::connect(Launcher::openOrReport(link, QUrl(url)), link, [] {}); });
    return link;
}

void snack(QWidget* context, const QString& text, bool error, SnackDuration duration) {
    // Without a context widget the message is dropped silently.
    if (context) SnackBar::show(context, text, error ? SnackKind::error : SnackKind::neutral, duration);
}

mcp_core::HttpRequest getRequest(const QUrl& url, std::chrono::milliseconds timeout, bool userAgent) {
    auto request = mcp_core::HttpRequest::get(url);
    request.withHeader("Accept", "application/json");
    if (userAgent) request.withHeader("User-Agent", kUserAgent);
    request.timeout = timeout;
    return request;
}

// Removes every trailing slash, so a path starting with one can be appended without doubling it:
// "api//" becomes "api". The argument is a copy, so the caller's text stays as it was.
QString rootOf(QString root) {
    while (root.endsWith(u'/')) root.chop(1);
    return root;
}

QWidget* addNameRow(QVBoxLayout* texts, const QString& name, QWidget* parent) {
    auto* nameRow = new QHBoxLayout;
    auto* label = boldLabel(name, parent);
    label->setObjectName(u"serverName"_s);
    nameRow->addWidget(label);
    auto* chips = new QWidget(parent);
    // The layout installs itself on the chip widget; clearChips relies on it being there. The
    // stretch added after the chips keeps name and chips together at the left edge.
    new QHBoxLayout(chips);
    chips->layout()->setContentsMargins(0, 0, 0, 0);
    chips->layout()->setSpacing(4);
    nameRow->addWidget(chips, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    return chips;
}

void addDescription(QVBoxLayout* texts, const QString& text, QWidget* parent) {
    auto* description = new QLabel(text, parent);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    // The height is capped instead of the text being shortened: with a line spacing of 16 px the
    // label is at most 34 px high, and further lines are cut off without an ellipsis.
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(description);
}

QLabel* installLogBox(QWidget* parent) {
    auto* box = new QLabel(parent);
    box->setObjectName(u"installLog"_s);
    box->setFont(monospace(8));
    box->setWordWrap(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box;
}

// Pressing the button copies nothing by itself; the caller connects the click, and the object name
// tells several copy buttons on one card apart.
QToolButton* copyButton(const QString& objectName, const QString& label, const QColor& color, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIcon(glyphIcon(Glyph::copy, color, 16));
    button->setToolTip(label);
    button->setAccessibleName(label);
    return button;
}

} // namespace norbrel::tool_registry::card_parts
