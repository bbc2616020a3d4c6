/*
 * Provides two buttons that act on a step and the checklist dialog that one of them opens. The
 * tools button starts a coroutine that turns the step's selection into a plain list of names,
 * shows the dialog and passes the converted answer to its callback; a dismissed dialog changes
 * nothing. Inside the dialog _selection is the only state: every click computes a new list and
 * gives it to setSelection, and refresh() then redraws boxes and labels from it. Nothing reaches
 * the step before the apply button is pressed.
 */
#include "norbrel/widgets/step_tool_checklist.h"

#include "mcp_ui_core/widgets/sub_prompt_step_buttons.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/sheet_drag_handle.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

namespace {

// The counting rules are the playground library's: one implementation of them.
using Rules = mcp_ui_core::_ToolsChecklistButton;

const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kBlue(0x02, 0x77, 0xBD);

// Limits for dragging the sheet; the starting height of 60 percent set in checklistOptions lies
// between them.
constexpr int kSheetMinPercent = 30;
constexpr int kSheetMaxPercent = 92;

void shapeRound(QToolButton* button, int iconSize) {
    button->setAutoRaise(true);
    button->setIconSize(QSize(iconSize, iconSize));
    // Leaves 5 px around the icon on each side: an 18 px icon gives a 28 px button.
    button->setFixedSize(iconSize + 10, iconSize + 10);
    button->setFocusPolicy(Qt::StrongFocus);
}

DialogOptions checklistOptions(bool sheet) {
    DialogOptions o;
    if (sheet) {
        o.bottomAnchored = true;
        o.heightPercent = 60;
        o.radius = 20;
        o.fillBelowWidth = 0;
        o.maxWidth = 0;
        o.insets = QMargins(0, 0, 0, 0);
    } else {
        // 340 wide and at most 460 high for the list, with the frame's margins and rows around it.
        o.maxWidth = 340 + 48;
        // Gives 620 px here and 388 px for the width above. The 340 and 460 are repeated for the
        // scroll area in the checklist's constructor and must stay equal to those.
        o.maxHeight = 460 + 160;
        o.fillBelowWidth = 0;
    }
    return o;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

} // namespace

_StopAfterToolCallBtn::_StopAfterToolCallBtn(bool on, std::function<void()> onTap, QWidget* parent)
    : QToolButton(parent) {
    // The button does not keep the state it shows. Its icon and texts are set once from the given
    // flag, so showing the other state takes a new button.
    setObjectName(QStringLiteral("stopAfterToolCallButton"));
    shapeRound(this, 18);
    // A filled flag when set, an outlined one (the same glyph, lighter) when not.
    setIcon(glyphIcon(Glyph::flag, on ? kOrange : kGrey, 18));
    setProperty("stopOn", on);
    const L& l = L::of(this);
    setToolTip(on ? l.stepStopOn() : l.stepStopOff());
    setAccessibleName(toolTip());
    connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

_ToolsChecklistButton::_ToolsChecklistButton(ToolSelection enabled, int stepIndex, QList<ToolGroup> groups, bool narrow,
                                             std::function<void(ToolSelection)> onCommit, QWidget* parent)
    : QToolButton(parent),
      _enabled(std::move(enabled)),
      _stepIndex(stepIndex),
      _groups(std::move(groups)),
      _narrow(narrow),
      _onCommit(std::move(onCommit)) {
    setObjectName(QStringLiteral("toolsChecklistButton"));
    shapeRound(this, 18);
    // Icon, property and tooltip are worked out once, from the selection and groups given at
    // construction. A later change to either shows only on a newly built button.
    switch (Rules::_iconState(_enabled, _groups)) {
    case Rules::IconState::blocked:
        setIcon(glyphIcon(Glyph::ban, kGrey, 18));
        setProperty("iconState", QStringLiteral("blocked"));
        break;
    case Rules::IconState::partial:
        setIcon(glyphIcon(Glyph::tasks, kOrange, 18));
        setProperty("iconState", QStringLiteral("partial"));
        break;
    case Rules::IconState::all:
        setIcon(glyphIcon(Glyph::wrench, kBlue, 18));
        setProperty("iconState", QStringLiteral("all"));
        break;
    }
    // The first marker takes the number of enabled tools and the second the total, both from the
    // shared rules, so the text and the icon follow the same counting.
    setToolTip(L::of(this)
                   .stepToolsTooltip()
                   .arg(Rules::enabledCount(_enabled, _groups))
                   .arg(Rules::_totalToolCount(_groups)));
    setAccessibleName(toolTip());
    connect(this, &QToolButton::clicked, this, &_ToolsChecklistButton::open);
}

void _ToolsChecklistButton::open() {
    // The button is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's frame, while the captures of this temporary lambda would be gone once the
    // coroutine resumes.
    [](QPointer<_ToolsChecklistButton> self) -> QCoro::Task<void> {
        auto showing = StepToolChecklist::show(self, self->_stepIndex, self->_groups, self->_enabled, self->_narrow);
        const std::optional<ToolSelection> chosen = co_await showing;
        // The button may have been deleted while the dialog was open, for instance by a rebuild of
        // the row that held it, so the pointer is tested again after the wait. An empty outer
        // optional means the dialog was dismissed.
        if (!self || !chosen) co_return;
        if (self->_onCommit) self->_onCommit(*chosen);
    }(this);
}

StepToolChecklist::StepToolChecklist(int stepIndex, QList<ToolGroup> groups, QStringList selection, bool narrow,
                                     QWidget* parent)
    : AdaptiveDialogFrame(checklistOptions(narrow), parent),
      _groups(std::move(groups)),
      _selection(std::move(selection)),
      _sheet(narrow) {
    setObjectName(QStringLiteral("stepToolChecklist"));
    // Collects each name once, in the order of the groups: groups of a, b and b, c give a, b, c.
    // The select-all label compares sizes with this list, so a duplicate here would spoil it.
    for (const auto& g : _groups)
        for (const auto& n : g.toolNames)
            if (!_allNames.contains(n)) _allNames << n;
    const L& l = L::of();
    QVBoxLayout* root = body();
    // Only the sheet has a handle. It reports a height in percent, which setSheetHeightPercent
    // clamps before use.
    if (_sheet) {
        root->setContentsMargins(16, 0, 16, 12);
        root->addWidget(new SheetDragHandle(
            QSize(36, 4), [this](int p) { setSheetHeightPercent(p); }, this));
    }

    auto* title = new QHBoxLayout;
    auto* icon = new QLabel(this);
    const int iconSize = _sheet ? 16 : 18;
    icon->setPixmap(glyphIcon(Glyph::wrench, kBlue, iconSize).pixmap(iconSize, iconSize));
    title->addWidget(icon);
    auto* heading = new QLabel(l.stepToolsTitle().arg(stepIndex + 1), this);
    heading->setObjectName(QStringLiteral("checklistTitle"));
    QFont hf = heading->font();
    hf.setPixelSize(15);
    hf.setWeight(QFont::DemiBold);
    heading->setFont(hf);
    title->addWidget(heading, 1);
    root->addLayout(title);
    if (_sheet) root->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("checklistScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const ToolGroup& group : _groups) {
        auto* header = new QHBoxLayout;
        auto* label = new QLabel(group.label.toUpper(), list);
        QFont f = label->font();
        f.setPixelSize(11);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        label->setFont(f);
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, kGrey);
        label->setPalette(grey);
        header->addWidget(label, 1);
        auto* toggle = new QPushButton(list);
        toggle->setObjectName(QStringLiteral("groupToggle"));
        toggle->setProperty("variant", QStringLiteral("text"));
        // A copy of the names goes into the handler, which therefore does not depend on the loop
        // variable.
        const QStringList names = group.toolNames;
        connect(toggle, &QPushButton::clicked, this, [this, names] {
            // The press clears the group only when all its tools are selected; otherwise it adds
            // the missing ones. With a, b, c in the group and only a selected, the first press
            // adds b and c and the second removes all three.
            const bool all =
                std::all_of(names.begin(), names.end(), [&](const QString& n) { return _selection.contains(n); });
            QStringList next = _selection;
            if (all) {
                next.removeIf([&](const QString& n) { return names.contains(n); });
            } else {
                for (const auto& n : names)
                    if (!next.contains(n)) next << n;
            }
            setSelection(next);
        });
        // Added for each group, empty ones included, because refresh() pairs buttons and groups by
        // position.
        _groupButtons << toggle;
        header->addWidget(toggle);
        column->addLayout(header);
        // A group with no tool names keeps its heading and shows a note in place of boxes.
        if (group.toolNames.isEmpty()) {
            auto* note = new QLabel(l.stepToolsConnecting(), list);
            note->setObjectName(QStringLiteral("connectingNote"));
            QFont nf = note->font();
            nf.setItalic(true);
            note->setFont(nf);
            note->setPalette(grey);
            column->addWidget(note);
        }
        for (const QString& name : group.toolNames) {
            // The box's text is also its key: refresh() looks it up in the selection, so it has to
            // remain the plain tool name.
            auto* box = new QCheckBox(name, list);
            box->setObjectName(QStringLiteral("toolBox_") + name);
            QFont bf = box->font();
            bf.setPixelSize(13);
            box->setFont(bf);
            connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
                // The toggled signal also fires when refresh() sets a box. Without this test each
                // such change would start another selection update in the middle of the redraw.
                if (_syncing) return;
                QStringList next = _selection;
                // The name is added only if missing, since a tool listed in two groups has two
                // boxes and the list must hold it once.
                if (on && !next.contains(name)) next << name;
                if (!on) next.removeAll(name);
                setSelection(next);
            });
            _boxes << box;
            column->addWidget(box);
        }
    }
    column->addStretch(1);
    scroll->setWidget(list);
    // The dialog form fits a short list and scrolls a long one. A list 200 px high gets a minimum
    // of 200, while one of 900 stops at 460. The sheet takes its height from the dialog options
    // instead.
    if (!_sheet) {
        scroll->setFixedWidth(340);
        scroll->setMaximumHeight(460);
        list->adjustSize();
        scroll->setMinimumHeight(std::min(460, list->sizeHint().height()));
    }
    root->addWidget(scroll, 1);
    root->addWidget(divider(this));

    auto* actions = new QHBoxLayout;
    _selectAll = new QPushButton(this);
    _selectAll->setObjectName(QStringLiteral("checklistSelectAll"));
    _selectAll->setProperty("variant", QStringLiteral("text"));
    connect(_selectAll, &QPushButton::clicked, this, [this] { setSelection(_allNames); });
    auto* none = new QPushButton(l.stepToolsNone(), this);
    none->setObjectName(QStringLiteral("checklistNone"));
    none->setProperty("variant", QStringLiteral("text"));
    // Clears the ticks but leaves the dialog open; the empty choice counts only once it is
    // applied.
    connect(none, &QPushButton::clicked, this, [this] { setSelection({}); });
    auto* apply = new QPushButton(l.stepToolsApply(), this);
    apply->setObjectName(QStringLiteral("checklistApply"));
    // A QVariant holding an empty list is still valid, which lets show() tell a choice of no tools
    // from a dismissed dialog.
    connect(apply, &QPushButton::clicked, this, [this] { done(QVariant(_selection)); });
    actions->addWidget(_selectAll);
    actions->addWidget(none);
    if (_sheet) actions->addStretch(1);
    else actions->addSpacing(8);
    actions->addWidget(apply);
    if (!_sheet) actions->addStretch(1);
    root->addLayout(actions);
    setDefaultButton(apply);
    // Comes last because it needs every box and button to exist. It also gives the select-all
    // button and the group buttons their first text.
    refresh();
}

// Every change of the selection after construction goes through here, so the boxes and labels
// cannot fall behind the list.
void StepToolChecklist::setSelection(QStringList selection) {
    _selection = std::move(selection);
    refresh();
}

void StepToolChecklist::refresh() {
    const L& l = L::of();
    // Covers only the loop over the boxes, the one place here where setting a widget would call
    // back into the selection.
    _syncing = true;
    for (QCheckBox* box : _boxes) box->setChecked(_selection.contains(box->text()));
    _syncing = false;
    // The second bound keeps the index valid for both lists.
    for (int i = 0; i < _groupButtons.size() && i < _groups.size(); ++i) {
        const QStringList& names = _groups[i].toolNames;
        const bool all =
            std::all_of(names.begin(), names.end(), [&](const QString& n) { return _selection.contains(n); });
        _groupButtons[i]->setText(all ? l.stepToolsNone() : l.stepToolsGroupAll());
    }
    // Comparing sizes is enough only while the selection has no duplicates and no name outside
    // _allNames.
    _selectAll->setText(_selection.size() == _allNames.size() ? l.stepToolsAllSelected() : l.stepToolsSelectAll());
}

void StepToolChecklist::setSheetHeightPercent(int percent) {
    if (!_sheet) return;
    // A drag to 10 percent stops at 30 and one to 95 stops at 92.
    mutableOptions().heightPercent = std::clamp(percent, kSheetMinPercent, kSheetMaxPercent);
    // Without a parent there is no size to lay out against, so only the stored option changes.
    if (parentWidget()) relayout(parentWidget()->size());
}

QCoro::Task<std::optional<ToolSelection>> StepToolChecklist::show(QWidget* context, int stepIndex,
                                                                  QList<ToolGroup> groups, ToolSelection enabled,
                                                                  bool narrow) {
    // A button that has already gone gives the same answer as a dismissed dialog.
    if (!context) co_return std::nullopt;
    // Turns the step's selection into the plain list the boxes work with; _commit below makes the
    // way back with the same groups. The groups are a parameter by value, so they last through the
    // wait.
    const QStringList start = Rules::_enabledToolNamesSet(enabled, groups);
    auto* checklist = new StepToolChecklist(stepIndex, groups, start, narrow);
    const QVariant answer = co_await AdaptiveDialogFrame::exec(context, checklist);
    // An invalid answer means that apply was not pressed, so the caller leaves the step's tools as
    // they were.
    if (!answer.isValid()) co_return std::nullopt;
    co_return Rules::_commit(answer.toStringList(), groups);
}

} // namespace norbrel
