/*
 * Builds the step's small buttons and the content of the tool dialog. A press on the checklist
 * button turns its optional selection into a plain name list, shows a ToolSelectionContent through
 * PickerHost and waits for the answer. Inside the dialog each change replaces the whole list and
 * draws the rows again from it. "Apply" answers with that list, _commit() folds it back into a
 * ToolSelection, and the callback passes it on. The buttons hold no live state: icon, colour and
 * tooltip are worked out once, from the constructor's arguments.
 */
#include "mcp_ui_core/widgets/sub_prompt_step_buttons.h"

#include "mcp_ui_core/mcp_localizations.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// Orange marks a step that differs from the default (stop flag on, some tools left out), grey a
// flag that is off or tools that are all blocked, and the primary colour the full tool set.
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kPrimary(0x3F, 0x51, 0xB5);

void shapeTap(QToolButton* button, int iconSize) {
    button->setAutoRaise(true);
    button->setIconSize(QSize(iconSize, iconSize));
    // The 8 px are the style sheet's 4 px padding on both sides: an 18 px icon gives a 26 px
    // button, a 20 px icon one of 28 px.
    button->setFixedSize(iconSize + 8, iconSize + 8);
    button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; padding: 4px; }"));
    button->setFocusPolicy(Qt::StrongFocus);
}

} // namespace

// The button shows an icon and no text, so the tooltip doubles as the accessible name. `onTap`
// must hold a function, because the click calls it without a test.
_IconBtn::_IconBtn(PickerIcon icon, const QColor& color, const QString& tooltip, std::function<void()> onTap,
                   QWidget* parent)
    : QToolButton(parent) {
    shapeTap(this, 20);
    setIcon(PickerHost::iconOrNone(icon, color, 20));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

QString _StopAfterToolCallBtn::tooltipFor(bool on) {
    return on ? l10n("stopAfterToolCallOn") + QLatin1Char('\n') + l10n("stopAfterToolCallOnDetail")
              : l10n("stopAfterToolCallOff") + QLatin1Char('\n') + l10n("stopAfterToolCallOffDetail");
}

// Qt flips the checked state on a click by itself, but the icon colour and the tooltip stay as
// built for `on`. A new state is fully shown only by a newly built button.
_StopAfterToolCallBtn::_StopAfterToolCallBtn(bool on, std::function<void()> onTap, QWidget* parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("stopAfterToolCallButton"));
    shapeTap(this, 18);
    setIcon(PickerHost::iconOrNone(PickerIcon::flag, on ? kOrange : kGrey, 18));
    setCheckable(true);
    setChecked(on);
    setToolTip(tooltipFor(on));
    setAccessibleName(tooltipFor(on));
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

// Adds up the group sizes without looking for repeats: groups {a, b} and {b} give 3, although
// there are two different names.
int _ToolsChecklistButton::_totalToolCount(const QList<ToolGroup>& groups) {
    int total = 0;
    for (const auto& g : groups) total += static_cast<int>(g.toolNames.size());
    return total;
}

int _ToolsChecklistButton::enabledCount(const ToolSelection& enabled, const QList<ToolGroup>& groups) {
    return enabled ? static_cast<int>(enabled->size()) : _totalToolCount(groups);
}

// The empty list is tested first: with no tools in the groups the total is 0 too, and the size
// test alone would report `all`. For a total of 5, an absent selection or a list of 5 gives `all`,
// a list of 2 `partial` and an empty list `blocked`. Sizes are compared, not names.
_ToolsChecklistButton::IconState _ToolsChecklistButton::_iconState(const ToolSelection& enabled,
                                                                   const QList<ToolGroup>& groups) {
    if (enabled && enabled->isEmpty()) return IconState::blocked;
    if (enabled && enabled->size() != _totalToolCount(groups)) return IconState::partial;
    return IconState::all;
}

// Makes the dialog's starting list. An absent selection is spelled out as every name of the
// groups; in both cases a repeated name is kept once, at its first place.
QStringList _ToolsChecklistButton::_enabledToolNamesSet(const ToolSelection& enabled, const QList<ToolGroup>& groups) {
    if (enabled) {
        QStringList out;
        for (const auto& n : *enabled)
            if (!out.contains(n)) out << n;
        return out;
    }
    QStringList out;
    for (const auto& g : groups)
        for (const auto& n : g.toolNames)
            if (!out.contains(n)) out << n;
    return out;
}

// Reverses _enabledToolNamesSet() for the callback. With 5 tools in all, 5 chosen names become
// "absent", 4 stay a list, and none becomes an empty list, which blocks every tool. The absent
// form names no tools, so it still means "all" when the groups change later.
ToolSelection _ToolsChecklistButton::_commit(const QStringList& selection, const QList<ToolGroup>& groups) {
    // A name in two groups counts twice in the total, so a full selection of
    // such groups stays an explicit list.
    if (selection.size() == _totalToolCount(groups)) return std::nullopt;
    return selection;
}

_ToolsChecklistButton::_ToolsChecklistButton(ToolSelection enabled, int index, QList<ToolGroup> groups,
                                             std::function<void(ToolSelection)> onChanged, QWidget* parent)
    : QToolButton(parent),
      _enabled(std::move(enabled)),
      _index(index),
      _groups(std::move(groups)),
      _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("toolsChecklistButton"));
    shapeTap(this, 18);
    switch (_iconState(_enabled, _groups)) {
    case IconState::blocked: setIcon(PickerHost::iconOrNone(PickerIcon::blocked, kGrey, 18)); break;
    case IconState::partial: setIcon(PickerHost::iconOrNone(PickerIcon::checklist, kOrange, 18)); break;
    case IconState::all: setIcon(PickerHost::iconOrNone(PickerIcon::wrench, kPrimary, 18)); break;
    }
    // With 2 names selected and groups of 3 and 2 tools, {enabled} becomes 2 and {total} 5; an
    // absent selection puts 5 in both places.
    const QString tip = l10n("toolsCount")
                            .replace(QStringLiteral("{enabled}"), QString::number(enabledCount(_enabled, _groups)))
                            .replace(QStringLiteral("{total}"), QString::number(_totalToolCount(_groups)));
    setToolTip(tip);
    setAccessibleName(tip);
    connect(this, &QToolButton::clicked, this, &_ToolsChecklistButton::_showSelectionDialog);
}

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it: after
// the first suspension a reference to a caller's temporary would dangle. It also uses nothing of
// the button after the wait, so the button may be replaced while the dialog is open.
QCoro::Task<void> runSelectionDialog(QPointer<QWidget> context, QString title, QList<ToolGroup> groups,
                                     QStringList start, std::function<void(ToolSelection)> onChanged) {
    if (!context || !PickerHost::isInstalled()) co_return;
    // A window 599 px wide gets the full-screen form, one of 600 px the bounded dialog. The
    // content hears the same flag, so its close button and minimum width match the shape.
    const bool narrow = context->window()->width() < 600;
    auto* content = new ToolSelectionContent(title, groups, start, narrow);
    HostDialogShape shape;
    shape.fullScreen = narrow;
    // This comes to 428 px, which leaves room for the content's own minimum width of 380.
    shape.maxWidth = 380 + 48;
    shape.maxHeight = narrow ? 0 : 500 + 48;
    auto presenting = PickerHost::current().present(context, content, shape);
    const QVariant answer = co_await presenting;
    if (!answer.isValid()) co_return; // closed without "Apply": the step keeps its tools
    // An empty list gets here as well, since it is a valid answer: "None" followed by "Apply"
    // takes all tools from the step, while closing the dialog changes nothing.
    if (onChanged) onChanged(_ToolsChecklistButton::_commit(answer.toStringList(), groups));
}

} // namespace

void _ToolsChecklistButton::_showSelectionDialog() {
    // `_index` counts from 0 and the title from 1, so the first step reads as 1.
    const QString title = l10n("toolsForStep").replace(QStringLiteral("{n}"), QString::number(_index + 1));
    // The returned task is dropped on purpose of the flow: a QCoro task starts at once and runs on
    // without its handle.
    runSelectionDialog(this, title, _groups, _enabledToolNamesSet(_enabled, _groups), _onChanged);
}

// Builds the fixed frame and leaves the rows to rebuild(). That call must stay last, as it needs
// `_allNames`, `_list` and `_selectAll` to be set.
ToolSelectionContent::ToolSelectionContent(QString title, QList<ToolGroup> groups, QStringList selection,
                                           bool fullWindow, QWidget* parent)
    : QWidget(parent), _groups(std::move(groups)), _selection(std::move(selection)) {
    setObjectName(QStringLiteral("toolSelection"));
    for (const auto& g : _groups)
        for (const auto& n : g.toolNames)
            if (!_allNames.contains(n)) _allNames << n;

    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    if (fullWindow) {
        auto* close = new QToolButton;
        close->setObjectName(QStringLiteral("toolSelectionClose"));
        close->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::WindowText), 18));
        close->setToolTip(l10n("close"));
        connect(close, &QToolButton::clicked, this, [this] {
            // An invalid QVariant stands for "closed without a choice"; runSelectionDialog() then
            // leaves the callback uncalled.
            if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
        });
        top->addWidget(close);
    }
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("toolSelectionTitle"));
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    heading->setFont(f);
    top->addWidget(heading, 1);
    root->addLayout(top);

    // Only the group sections scroll. The heading and the buttons lie outside the scroll area, so
    // they stay in view however long the list grows.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    _list = new QVBoxLayout(listHost);
    _list->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(listHost);
    root->addWidget(scroll, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    root->addWidget(divider);
    auto* buttons = new QHBoxLayout;
    // Created without a text, because rebuild() sets it to match the selection.
    _selectAll = new QPushButton;
    _selectAll->setObjectName(QStringLiteral("toolSelectionSelectAll"));
    _selectAll->setFlat(true);
    connect(_selectAll, &QPushButton::clicked, this, [this] { setSelection(_allNames); });
    auto* none = new QPushButton(l10n("selectNone"));
    none->setObjectName(QStringLiteral("toolSelectionNone"));
    none->setFlat(true);
    connect(none, &QPushButton::clicked, this, [this] { setSelection({}); });
    auto* applyButton = new QPushButton(l10n("apply"));
    applyButton->setObjectName(QStringLiteral("toolSelectionApply"));
    connect(applyButton, &QPushButton::clicked, this, &ToolSelectionContent::apply);
    buttons->addWidget(_selectAll);
    buttons->addWidget(none);
    buttons->addStretch(1);
    buttons->addWidget(applyButton);
    root->addLayout(buttons);
    if (!fullWindow) setMinimumWidth(380);
    rebuild();
}

// The list is wrapped even when it is empty, which still makes a valid QVariant; that validity is
// what tells "Apply" from closing.
void ToolSelectionContent::apply() {
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant(_selection));
}

// Key presses that a focused child ignores travel up to this widget, so Enter works from inside
// the list too. The early return keeps the event accepted, and it goes no further up.
void ToolSelectionContent::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        apply();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The one way to change the selection after construction. The list comes by value, so "Select all"
// hands over a copy and `_allNames` stays complete.
void ToolSelectionContent::setSelection(QStringList selection) {
    _selection = std::move(selection);
    rebuild();
}

// Throws away all rows and makes new ones from `_selection`. This keeps group toggles, boxes and
// the "Select all" text in step, also when one name stands in several groups and so has several
// boxes.
void ToolSelectionContent::rebuild() {
    // The focused box keeps the focus across the rebuild, so Tab and Space go on where they were.
    QString focusedName;
    for (auto* box : _boxes)
        if (box->hasFocus()) focusedName = box->text();
    // Cleared before the rows go, since these are plain pointers to boxes that are deleted with
    // their section.
    _boxes.clear();
    while (QLayoutItem* item = _list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once, so lookups see only the new rows; deleted
            // later, since the row may hold the button whose press is running.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting it does not delete the widget
        // it held. The closing stretch has no widget, hence the test above.
        delete item;
    }
    // The text follows the counts: 4 of 5 names show "selectAll", 5 of 5 "allSelected". The button
    // can be pressed in both cases.
    _selectAll->setText(_selection.size() == _allNames.size() ? l10n("allSelected") : l10n("selectAll"));
    QCheckBox* refocus = nullptr;
    for (const auto& group : _groups) {
        auto* section = new QWidget;
        auto* col = new QVBoxLayout(section);
        col->setContentsMargins(0, 4, 0, 4);
        auto* header = new QHBoxLayout;
        auto* label = new QLabel(group.label.toUpper());
        QFont bold = label->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 0.85);
        label->setFont(bold);
        header->addWidget(label, 1);
        // all_of is true for an empty range, so a group without tools would count as fully
        // selected; the test below gives such a group no toggle.
        const bool allOfGroup = std::all_of(group.toolNames.begin(), group.toolNames.end(),
                                            [&](const QString& n) { return _selection.contains(n); });
        if (!group.toolNames.isEmpty()) {
            auto* toggle = new QPushButton(allOfGroup ? l10n("selectNone") : l10n("selectGroupAll"));
            toggle->setFlat(true);
            toggle->setObjectName(QStringLiteral("toolGroupToggle"));
            // `names` and `allOfGroup` are copies from this build. They stay right because each
            // change of the selection builds new toggles.
            connect(toggle, &QPushButton::clicked, this, [this, names = group.toolNames, allOfGroup] {
                QStringList next = _selection;
                if (allOfGroup) {
                    // Selection {a, b, c} with group {a, b} becomes {c}. A name shared with
                    // another group is switched off there as well, because the selection knows
                    // names, not groups.
                    next.removeIf([&](const QString& n) { return names.contains(n); });
                } else {
                    for (const auto& n : names)
                        if (!next.contains(n)) next << n;
                }
                setSelection(next);
            });
            header->addWidget(toggle);
        }
        col->addLayout(header);
        if (group.toolNames.isEmpty()) {
            auto* empty = new QLabel(l10n("noToolsFound"));
            QFont italic = empty->font();
            italic.setItalic(true);
            empty->setFont(italic);
            col->addWidget(empty);
        }
        // Sorts a copy, so `_groups` keeps the order it came in. Capitals come before small
        // letters: "Zip" stands ahead of "add".
        QStringList sorted = group.toolNames;
        std::sort(sorted.begin(), sorted.end()); // code-unit order
        for (const auto& name : sorted) {
            auto* box = new QCheckBox(name);
            box->setObjectName(QStringLiteral("toolBox_") + name);
            // Set before the signal is connected. The other way round, each ticked box would emit
            // toggled() while being built and start another rebuild from within this one.
            box->setChecked(_selection.contains(name));
            connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
                QStringList next = _selection;
                if (on && !next.contains(name)) next << name;
                if (!on) next.removeAll(name);
                setSelection(next);
            });
            _boxes << box;
            // A name in two groups has two boxes; the first one gets the focus.
            if (!refocus && name == focusedName) refocus = box;
            col->addWidget(box);
        }
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        col->addWidget(divider);
        _list->addWidget(section);
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    _list->addStretch(1);
    // Comes last, when the box belongs to this window through its section; until addWidget() the
    // section is a widget without a parent.
    if (refocus) refocus->setFocus();
}

} // namespace mcp_ui_core
