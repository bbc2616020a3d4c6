/*
 * Builds a page's top bar and keeps its buttons in step with the page's place in its Navigator,
 * the window's width, the language and the palette. The leading button's role is worked out anew
 * on each show or move of the page and stored for the click handler. The actions are rebuilt as a
 * whole, either as buttons in the row or as entries of the overflow menu. An event filter on the
 * page brings in the moves and resizes that drive both.
 */
#include "norbrel/widgets/page_header.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace norbrel {

PageHeader::PageHeader(const QString& title, QWidget* page) : QFrame(page), _page(page) {
    setObjectName(QStringLiteral("topBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 12, 0);
    row->setSpacing(6);
    _leadingButton = new QToolButton(this);
    _leadingButton->setObjectName(QStringLiteral("leadingButton"));
    _leadingButton->setFocusPolicy(Qt::StrongFocus);
    _leadingButton->setAutoRaise(true);
    _leadingButton->setIconSize(QSize(20, 20));
    _leadingButton->hide();
    // The navigator is looked up at each click, since the page may have been moved after the
    // header was built. Back goes through requestPop(), not pop(), so that the page's leave guard
    // is asked.
    connect(_leadingButton, &QToolButton::clicked, this, [this] {
        Navigator* navigator = Navigator::of(this);
        if (!navigator) return;
        if (_leading == Leading::menu) navigator->triggerMenu();
        else if (_leading == Leading::back) navigator->requestPop();
    });
    row->addWidget(_leadingButton);
    _title = new QLabel(title, this);
    _title->setProperty("role", "headlineMedium");
    // The stretch of 1 gives the title the spare width, which pushes the actions, overflow button
    // and trailing widgets to the right edge.
    row->addWidget(_title, 1);
    _actionsRow = new QHBoxLayout;
    _actionsRow->setSpacing(4);
    row->addLayout(_actionsRow);
    _overflow = new QToolButton(this);
    _overflow->setObjectName(QStringLiteral("overflowButton"));
    _overflow->setFocusPolicy(Qt::StrongFocus);
    _overflow->setAutoRaise(true);
    _overflow->setPopupMode(QToolButton::InstantPopup);
    _overflow->setMenu(new QMenu(_overflow));
    _overflow->hide();
    row->addWidget(_overflow);
    _trailingRow = new QHBoxLayout;
    _trailingRow->setSpacing(4);
    row->addLayout(_trailingRow);
    if (_page) _page->installEventFilter(this);
}

// Widgets stand in the order of the calls, right of the overflow button. rebuildActions() does not
// touch them, so they stay visible in a compact bar too.
void PageHeader::addTrailingWidget(QWidget* widget) {
    widget->setParent(this);
    _trailingRow->addWidget(widget);
}

void PageHeader::setTitle(const QString& title) { _title->setText(title); }

// The widget takes the place and stretch of the hidden label, and title() goes on returning the
// label's text.
void PageHeader::setTitleWidget(QWidget* widget) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    widget->setParent(this);
    row->insertWidget(row->indexOf(_title) + 1, widget, 1);
    // The label stays for its colour, which the leading button's icon follows.
    _title->hide();
}
QString PageHeader::title() const { return _title->text(); }

void PageHeader::addAction(QAction* action) {
    _actions.append(action);
    rebuildActions();
}

// Fixes the layout for good: once this has been called, showEvent() and eventFilter() no longer
// choose it by the window's size.
void PageHeader::setCompact(bool compact) {
    _compactForced = true;
    _compact = compact;
    rebuildActions();
}

void PageHeader::rebuildActions() {
    // Deleted later, not now: a palette or style change reaches this while Qt
    // walks every widget of the application, which must not lose one midway.
    for (QToolButton* button : _actionButtons) {
        // Hidden and taken out of the row at once, so that the old button is not seen beside its
        // replacement until the deferred deletion.
        button->hide();
        _actionsRow->removeWidget(button);
        button->deleteLater();
    }
    _actionButtons.clear();
    // clear() deletes only actions the menu itself owns; those put in by addAction(QAction*) keep
    // their owner and can be added again below.
    _overflow->menu()->clear();
    // Before the first show the style sheet may not have reached the label yet, and its palette
    // would give the wrong icon colour.
    _title->ensurePolished();
    const QColor fg = _title->palette().color(QPalette::WindowText);
    _overflow->setIcon(glyphIcon(Glyph::more, fg, 18));
    _overflow->setToolTip(L::of(this).more());
    int live = 0;
    for (const auto& action : _actions) {
        // A null entry is neither shown nor counted, so a compact bar whose entries are all null
        // shows no overflow button with an empty menu.
        if (!action) continue;
        ++live;
        if (_compact) {
            _overflow->menu()->addAction(action);
        } else {
            auto* button = new QToolButton(this);
            button->setDefaultAction(action);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setAutoRaise(true);
            // Chosen once per rebuild: an action that gets its icon later keeps its text button
            // until the next one.
            button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
            _actionsRow->addWidget(button);
            _actionButtons.append(button);
        }
    }
    _overflow->setVisible(_compact && live > 0);
}

void PageHeader::updateLeading() {
    Navigator* navigator = Navigator::of(this);
    Leading leading = Leading::none;
    if (navigator && _page) {
        // Index 0 is the first page and gets the menu button if there is a handler. Index 1 and up
        // gets Back. A page that is not itself in the stack has index -1 and gets no button.
        if (navigator->isRootPage(_page)) leading = navigator->hasMenuHandler() ? Leading::menu : Leading::none;
        else if (navigator->indexOf(_page) > 0) leading = Leading::back;
    }
    _leading = leading;
    // The bar's own text colour (the theme's style sheet sets it on the title).
    _title->ensurePolished();
    const QColor fg = _title->palette().color(QPalette::WindowText);
    const L& l = L::of(this);
    switch (leading) {
    case Leading::none: _leadingButton->hide(); break;
    case Leading::menu:
        _leadingButton->setIcon(glyphIcon(Glyph::menu, fg, 18));
        _leadingButton->setToolTip(_menuTooltip.isEmpty() ? l.toggleMenu() : _menuTooltip);
        // The button shows only an icon, so a screen reader needs the name spelled out.
        _leadingButton->setAccessibleName(_leadingButton->toolTip());
        _leadingButton->show();
        break;
    case Leading::back:
        _leadingButton->setIcon(glyphIcon(Glyph::back, fg, 18));
        _leadingButton->setToolTip(l.back());
        _leadingButton->setAccessibleName(l.back());
        _leadingButton->show();
        break;
    }
}

void PageHeader::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    updateLeading();
    if (!_compactForced) {
        // The window's size decides, not the page's, so a page in a narrow pane of a wide window
        // keeps its buttons.
        const bool compact = Breakpoints::isCompact(window()->size());
        if (compact != _compact) {
            _compact = compact;
            rebuildActions();
        }
    }
}

bool PageHeader::eventFilter(QObject* watched, QEvent* event) {
    // The header is usually built before its page enters a navigator. The change of parent and the
    // later show are the moments when its role can change.
    if (watched == _page && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) updateLeading();
    if (watched == _page && event->type() == QEvent::Resize && !_compactForced) {
        const bool compact = Breakpoints::isCompact(window()->size());
        // Resizes come in quick succession while a window is dragged; the buttons are rebuilt only
        // when the compact state flips.
        if (compact != _compact) {
            _compact = compact;
            rebuildActions();
        }
    }
    return QFrame::eventFilter(watched, event);
}

void PageHeader::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Tooltips hold translated text and the icons are drawn in the title's colour, so neither
    // follows such a change by itself.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        updateLeading();
        rebuildActions();
    }
}

} // namespace norbrel
