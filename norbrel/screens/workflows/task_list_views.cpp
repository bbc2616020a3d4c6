/*
 * Shows the tasks as a table or as cards, both fed by one model that turns the task list and the
 * filter into rows. The delegates paint a row straight from its entry and draw the buttons
 * themselves, so painting, mouse hits and tooltips share the same rectangle functions and button
 * lists. A view and its delegate and key handler share one focus record, a row and a button
 * position, which the key handler moves and the delegate paints. Clicks and keys leave as signals
 * with a row number; nothing here changes a task. Running tasks need a regular repaint, which a
 * timer in each view supplies.
 */
#include "norbrel/screens/workflows/task_list_views.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

namespace norbrel {

using norbrel_api::TaskSummary;
using norbrel_api::WorkflowTask;

namespace {

constexpr QRgb kGreen = 0xFF4CAF50u;
constexpr QRgb kRed = 0xFFEF5350u;
constexpr QRgb kTeal = 0xFF00897Bu;
constexpr QRgb kBlue = 0xFF1E88E5u;
// Added to the height of the last table row whenever the model is reset; the delegate paints that
// strip as window background.
constexpr int kSpaceAfterLastRow = 80;

// Sets the alpha instead of multiplying it, so a colour that is already translucent ends up with
// exactly the given value.
QColor faded(QColor c, qreal alpha) {
    c.setAlphaF(alpha);
    return c;
}

// An icon is a character of the glyph font, drawn as centred text. The painter's font and pen are
// restored, so callers can go on with their own text settings.
void drawGlyph(QPainter* p, Glyph glyph, const QRect& rect, const QColor& color, int size) {
    p->save();
    p->setFont(glyphFont(size));
    p->setPen(color);
    p->drawText(rect, Qt::AlignCenter, glyphText(glyph));
    p->restore();
}

// A rounded chip with its text; returns its width.
int drawChip(QPainter* p, QPoint at, const QString& text, const QColor& color, bool filled, int height = 22,
             std::optional<Glyph> icon = std::nullopt) {
    QFont f = p->font();
    f.setPixelSize(12);
    f.setBold(filled);
    const QFontMetrics fm(f);
    const int iconWidth = icon ? 16 : 0;
    // Eight pixels of padding on either side, plus 16 for an icon: a text 40 wide gives a chip of
    // 56, or 72 with an icon.
    const int width = fm.horizontalAdvance(text) + 16 + iconWidth;
    const QRect r(at, QSize(width, height));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(faded(color, filled ? 1.0 : 0.45), 1));
    p->setBrush(faded(color, filled ? 0.16 : 0.08));
    // Moved in by half a pixel, so that the one-pixel outline falls on whole pixels and stays
    // inside the chip's rectangle.
    p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), height / 2.0, height / 2.0);
    if (icon) drawGlyph(p, *icon, QRect(r.left() + 6, r.top(), 14, height), color, 11);
    p->setFont(f);
    p->setPen(filled ? color : p->pen().color());
    p->drawText(r.adjusted(8 + iconWidth, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    p->restore();
    return width;
}

// The cell supplies the left edge and the vertical middle; the width follows from the text. The
// card's paint computes the same width beforehand (11-pixel bold text plus 16) to leave room for
// the name, so both have to change together.
void drawStatusChip(QPainter* p, const QRect& cell, const TaskSummary& task, bool active, const L& l) {
    const StatusChipLook look = task_rows::_statusChipLook(task, l);
    QFont f = p->font();
    f.setPixelSize(11);
    f.setBold(true);
    const int width = QFontMetrics(f).horizontalAdvance(look.text) + 16;
    const QRect r(cell.left(), cell.center().y() - 11, width, 22);
    const QColor color = active ? look.color : faded(look.color, 0.4);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, 1));
    p->setBrush(faded(look.color, active ? 0.15 : 0.06));
    p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
    p->setFont(f);
    p->setPen(color);
    p->drawText(r, Qt::AlignCenter, look.text);
    p->restore();
}

// Agent chips in a wrapping row inside `area`; the prompt when there are no agents.
void drawWorkflows(QPainter* p, const QRect& area, const TaskSummary& task, const QPalette& palette) {
    // Without agents the prompt's preview fills the area, split by hand into two lines because the
    // second one has to be elided.
    if (task.agents().empty()) {
        QFont f = p->font();
        f.setPixelSize(12);
        p->save();
        p->setFont(f);
        p->setPen(palette.color(QPalette::PlaceholderText));
        const QFontMetrics fm(f);
        QString text = task_rows::promptPreview(task.prompt());
        // Line breaks become spaces, so that the width alone decides where the text is split.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // At most two lines, the second elided.
        const QRect r = area.adjusted(0, 0, 0, 0);
        const int lineHeight = fm.lineSpacing();
        QString first = text, rest;
        // Shortens the text until it fits the width, then goes back to the last space. If "Send
        // weekly r" is what fits of "Send weekly report", the first line is "Send weekly" and the
        // rest "report". Without a space to go back to, the word itself is cut. The preview has at
        // most 83 characters, which bounds the loop.
        int cut = text.size();
        while (cut > 0 && fm.horizontalAdvance(text.left(cut)) > r.width()) --cut;
        if (cut < text.size()) {
            const int space = text.lastIndexOf(QLatin1Char(' '), cut);
            if (space > 0) cut = space;
            first = text.left(cut);
            rest = text.mid(cut).trimmed();
        }
        // One line is centred by half its height; two lines meet at the middle of the area.
        const int top = r.center().y() - (rest.isEmpty() ? lineHeight / 2 : lineHeight);
        p->drawText(QRect(r.left(), top, r.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, first);
        if (!rest.isEmpty())
            p->drawText(QRect(r.left(), top + lineHeight, r.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(rest, Qt::ElideRight, r.width()));
        p->restore();
        return;
    }
    int x = area.left(), y = area.top();
    const int chipHeight = 20;
    {
        // One row of chips stands in the middle of the area; more start at its top.
        QFont f = p->font();
        f.setPixelSize(12);
        const QFontMetrics fm(f);
        int width = 0;
        // Adds up what the drawing loop below will use: 16 of padding and 4 of gap per chip, plus
        // 16 for a skill icon. If these numbers drift apart from the loop's, a row is centred that
        // then wraps.
        for (const auto& agent : task.agents())
            width += fm.horizontalAdvance(agent.name.isEmpty() ? L::of().wfAgent() : agent.name) + 20 +
                     (agent.hasSkill ? 16 : 0);
        if (width <= area.width()) y = area.center().y() - chipHeight / 2;
    }
    const QColor color = palette.color(QPalette::Highlight);
    for (const auto& agent : task.agents()) {
        const QString label = agent.name.isEmpty() ? L::of().wfAgent() : agent.name;
        const bool skill = agent.hasSkill;
        QFont f = p->font();
        f.setPixelSize(12);
        const int width = QFontMetrics(f).horizontalAdvance(label) + 16 + (skill ? 16 : 0);
        // A chip that is already at the left edge is not wrapped, so one wider than the whole area
        // does not leave an empty row above itself.
        if (x + width > area.right() && x > area.left()) {
            x = area.left();
            y += chipHeight + 4;
        }
        // Chips that no longer fit in height are left out without a mark. QRect::bottom() is the
        // last pixel row inside the rectangle, hence the + 1: an area 24 high holds one row of
        // chips 20 high, and the second would start at 24.
        if (y + chipHeight > area.bottom() + 1) break;
        x += drawChip(p, QPoint(x, y), label, color, false, chipHeight,
                      skill ? std::optional<Glyph>(Glyph::sparkle) : std::nullopt) +
             4;
    }
}

// The focus ring lies inside the button's rectangle, so it needs no room from its neighbours. It
// is drawn under the glyph.
void drawButton(QPainter* p, const QRect& r, Glyph glyph, const QColor& color, bool focused, bool enabled,
                const QPalette& palette) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (focused) {
        p->setPen(QPen(palette.color(QPalette::Highlight), 2));
        p->setBrush(faded(palette.color(QPalette::Highlight), 0.12));
        p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 8, 8);
    }
    p->restore();
    drawGlyph(p, glyph, r, enabled ? color : faded(color, 0.35), 16);
}

// A turning arc in place of the run button while the run dialog is open.
void drawSpinner(QPainter* p, const QRect& r, const QColor& color) {
    // The angle comes from the clock, so no state is kept per row: 4 ms per degree make a full
    // turn in 1440 ms. The arc moves just when something repaints it, which the views' timers do
    // every 60 ms, 15 degrees at a time.
    const QRect box(r.center().x() - 9, r.center().y() - 9, 18, 18);
    const int angle = static_cast<int>((QDateTime::currentMSecsSinceEpoch() / 4) % 360);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the arc
    // turn clockwise. It spans three quarters of a circle.
    p->drawArc(QRectF(box).adjusted(1.5, 1.5, -1.5, -1.5), -angle * 16, 270 * 16);
    p->restore();
}

// The toggle's icon tells how the task is started, an alarm for a schedule and a hand for a manual
// one; whether it is enabled shows in the colour. The switch has no default label, so that a
// compiler can warn about an action added to the enum but not here.
Glyph glyphOf(RowAction action, const TaskSummary& task) {
    switch (action) {
    case RowAction::edit: return Glyph::edit;
    case RowAction::visualBuilder: return Glyph::tree;
    case RowAction::execute: return Glyph::play;
    case RowAction::copy: return Glyph::copy;
    case RowAction::remove: return Glyph::trash;
    case RowAction::toggle: return task_rows::_isScheduledTask(task) ? Glyph::alarm : Glyph::hand;
    }
    return Glyph::info;
}

// The toggle's text depends on the task's state and schedule, the others are fixed per action.
QString tooltipOf(RowAction action, const TaskSummary& task, const L& l) {
    switch (action) {
    case RowAction::edit: return l.serverEdit();
    case RowAction::visualBuilder: return L::of().wfVisualBuilder();
    case RowAction::execute: return l.wfExecuteNow();
    case RowAction::copy: return l.copy();
    case RowAction::remove: return l.serverDelete();
    case RowAction::toggle: return task_rows::toggleTooltip(task, l);
    }
    return {};
}

// The alternating background counts visible rows from 0 and applies to tasks outside a chain;
// chain rows get a tint instead, which tells starting tasks from subtasks.
QColor rowBackground(const TaskRowEntry& entry, bool subtask, int row, const QPalette& palette) {
    if (task_rows::isMaster(*entry.task, subtask)) return faded(palette.color(QPalette::Highlight), 0.07);
    if (subtask) return faded(QColor::fromRgba(kTeal), 0.06);
    return row % 2 == 0 ? palette.color(QPalette::Base) : palette.color(QPalette::AlternateBase);
}

void drawSwitch(QPainter* p, const QRect& r, bool on, bool focused, const QPalette& palette) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor track = on ? palette.color(QPalette::Highlight) : palette.color(QPalette::Mid);
    if (focused) {
        p->setPen(QPen(palette.color(QPalette::Highlight), 2));
        p->setBrush(Qt::NoBrush);
        // The ring runs 3 pixels outside the track, and its corner radius of 14 is the track's 11
        // plus those 3.
        p->drawRoundedRect(QRectF(r).adjusted(-3, -3, 3, 3), 14, 14);
    }
    p->setPen(Qt::NoPen);
    p->setBrush(on ? track : faded(track, 0.5));
    p->drawRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
    const int d = r.height() - 6;
    // For the 42 by 22 switch the knob is 16 wide. Off, it starts 3 pixels from the left; on, it
    // starts at 41 - 16 - 2 = 23 and ends at 38, which leaves the same 3 pixels on the right.
    const QRect knob(on ? r.right() - d - 2 : r.left() + 3, r.top() + 3, d, d);
    p->setBrush(Qt::white);
    p->drawEllipse(knob);
    p->restore();
}

// The type is checked before the cast, since the delegates receive events of other kinds too.
bool isLeftRelease(QEvent* event) {
    return event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

} // namespace

// ---- model ----

TaskListModel::TaskListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The list must not be null, because rebuild() dereferences it. The shared pointer keeps the tasks
// alive for the rows, which point into them; rebuild() has to follow at once, as the rows, the
// sorted list and the index still point into the previous list until then.
void TaskListModel::setTasks(Tasks tasks) {
    _tasks = std::move(tasks);
    rebuild();
}

void TaskListModel::setTasks(std::vector<TaskSummary> tasks) {
    setTasks(std::make_shared<const std::vector<TaskSummary>>(std::move(tasks)));
}

void TaskListModel::setTasks(const std::vector<WorkflowTask>& tasks) { setTasks(norbrel_api::summariesOf(tasks)); }

// Rebuilds even when the filter is the same, so every call resets the views with their selection
// and button focus.
void TaskListModel::setFilter(const TaskListFilter& filter) {
    _filter = filter;
    rebuild();
}

// Running tasks change neither order nor filter, so the rows stay and a change of all cells is
// reported. The views take that signal both as a repaint and as the moment to start or stop their
// spinner timer. With no rows there is no valid range to report.
void TaskListModel::setRunning(const QSet<QString>& ids) {
    _running = ids;
    if (!_rows.empty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// Adds or removes a button on the rows, which shifts the positions of those behind it; the cells
// are repainted for that reason.
void TaskListModel::setVisualBuilderShown(bool shown) {
    if (_visualBuilder == shown) return;
    _visualBuilder = shown;
    if (!_rows.empty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// The order matters: the rows and the index are made from the sorted list. All three change
// between the begin and the end of the reset, so no view asks for a row in between with an index
// from the old list.
void TaskListModel::rebuild() {
    beginResetModel();
    _sorted = task_rows::_filterAndSort(*_tasks, _filter);
    _rows = task_rows::_buildOrderedTaskRows(_sorted);
    _byId = task_rows::indexById(_sorted);
    endResetModel();
    // The sort arrow is part of the header's text, so the header has to be told about a new
    // filter.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
}

// Searches the rows that are shown, so -1 can also mean that the filter hides the task. An id has
// at most one row, since the ordering visits each id once.
int TaskListModel::rowOf(const QString& taskId) const {
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].task->id() == taskId) return static_cast<int>(i);
    return -1;
}

// The toggle has to stay last. The table draws it as a switch in its own column, and the delegate
// counts on this: the action column uses positions 0 to size - 2, and the switch answers to size -
// 1 for the keyboard focus.
QList<RowAction> TaskListModel::tableButtons() const {
    QList<RowAction> out{RowAction::edit};
    if (_visualBuilder) out << RowAction::visualBuilder;
    out << RowAction::execute << RowAction::copy << RowAction::remove << RowAction::toggle;
    return out;
}

// A position in this list is also the position in buttonRects() and in the focus record, so
// painting, clicks, tooltips and keys all start from this call. A card placed under a starting
// task has no toggle, which moves its run button to position 0.
QList<RowAction> TaskListModel::cardButtons(const TaskRowEntry& entry) const {
    QList<RowAction> out;
    if (!task_rows::isCardSubtask(entry)) out << RowAction::toggle;
    out << RowAction::execute << RowAction::edit;
    if (_visualBuilder) out << RowAction::visualBuilder;
    out << RowAction::copy << RowAction::remove;
    return out;
}

// The model is flat: Qt asks with a valid parent for the children of a cell, and there are none.
int TaskListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int TaskListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

// The delegates paint from the entries and do not use these texts; they serve whatever reads the
// model through the standard roles. The column of buttons has no text, so it offers the task's
// name for accessibility.
QVariant TaskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TaskRowEntry& e = entry(index.row());
    const TaskSummary& t = *e.task;
    const L& l = L::of();
    if (role == Qt::AccessibleTextRole && index.column() == actions) return t.name();
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case name: return t.name();
    case updated: return task_rows::formatDate(t.updatedAt());
    case workflows: {
        if (t.agents().empty()) return task_rows::promptPreview(t.prompt());
        QStringList names;
        for (const auto& a : t.agents()) names << (a.name.isEmpty() ? L::of().wfAgent() : a.name);
        return names.join(QStringLiteral(", "));
    }
    case schedule: return t.cronExpression();
    case status: return task_rows::_statusChipLook(t, l).text;
    case enabled: return t.enabled();
    // The cost goes on a second line of the same cell, in the same order as the delegate paints
    // it.
    case lastRun: {
        QString text = t.runState().lastRun ? task_rows::formatDate(*t.runState().lastRun) : l.wfNever();
        if (const auto cost = task_rows::costLine(t, l)) text += QLatin1Char('\n') + *cost;
        return text;
    }
    default: return {};
    }
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    const L& l = L::of();
    if (role == Qt::DecorationRole && section == enabled)
        return glyphIcon(Glyph::clock, QApplication::palette().color(QPalette::Text), 14);
    if (role != Qt::DisplayRole) return {};
    // The key is the value of the filter's sortColumn, not the number of the section: name is 0
    // and update time is 1.
    const auto sorted = [&](const QString& title, int key) {
        if (_filter.sortColumn != key) return title;
        return title + (_filter.sortAscending ? QStringLiteral("  ↑") : QStringLiteral("  ↓"));
    };
    switch (section) {
    case actions: return l.wfActions();
    case name: return sorted(L::of().wfDetailName(), 0);
    case updated: return sorted(l.wfUpdated(), 1);
    case workflows: return L::of().wfWorkflows();
    case schedule: return l.editSchedule();
    case status: return L::of().wfDetailStatus();
    case enabled: return l.editEnabled();
    case lastRun: return l.wfLastRun();
    default: return {};
    }
}

// ---- table delegate ----

TaskTableDelegate::TaskTableDelegate(const TaskListModel& model, const RowFocus& focus, QObject* parent)
    : QStyledItemDelegate(parent), _model(model), _focus(focus) {}

// Buttons are 40 wide with a gap of 4, so position 2 starts 8 + 88 = 96 pixels from the cell's
// left edge. The vertical middle comes from kRowHeight and not from the cell, because the last row
// is taller and its buttons must line up with its content.
QRect TaskTableDelegate::actionRect(const QRect& cell, int position) {
    return QRect(cell.left() + 8 + position * 44, cell.top() + TaskListModel::kRowHeight / 2 - 18, 40, 36);
}

// Measured from the top with kRowHeight as well, so the switch of the last row does not slide down
// into the free space.
QRect TaskTableDelegate::switchRect(const QRect& cell) {
    return QRect(cell.left() + 16, cell.top() + TaskListModel::kRowHeight / 2 - 11, 42, 22);
}

// Tells the view whether a click belonged to a control, in which case the details stay closed. The
// enlarged area of the switch, 4 pixels at the sides and 6 above and below, has to equal the one
// in editorEvent(); otherwise a click at its rim would do both or neither.
bool TaskTableDelegate::hitsControl(const QRect& cell, int column, QPoint at) const {
    if (column == TaskListModel::enabled) return switchRect(cell).adjusted(-4, -6, 4, 6).contains(at);
    if (column != TaskListModel::actions) return false;
    const int buttons = static_cast<int>(_model.tableButtons().size()) - 1; // the switch has its own column
    for (int i = 0; i < buttons; ++i)
        if (actionRect(cell, i).contains(at)) return true;
    return false;
}

QSize TaskTableDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return QSize(TaskListModel::kWidths[index.column()], TaskListModel::kRowHeight);
}

void TaskTableDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.row();
    const TaskRowEntry& e = _model.entry(row);
    const TaskSummary& t = *e.task;
    const QPalette& pal = option.palette;
    const L& l = L::of();
    const bool subtask = task_rows::isTableSubtask(e);
    const bool scheduled = task_rows::_isScheduledTask(t);
    const bool master = task_rows::isMaster(t, subtask);
    // The part of the row that holds content. For the last row option.rect is higher by the free
    // space, and everything below is laid out in this rectangle instead.
    const QRect cell(option.rect.topLeft(), QSize(option.rect.width(), TaskListModel::kRowHeight));
    p->fillRect(option.rect, QApplication::palette().color(QPalette::Window)); // the free space below the last row
    p->fillRect(cell, rowBackground(e, subtask, row, pal));
    if (option.state & QStyle::State_Selected) p->fillRect(cell, faded(pal.color(QPalette::Highlight), 0.10));
    const QRect inner = cell.adjusted(12, 6, -12, -6);
    // The focus ring shows just while the view has the keyboard. The style's flag concerns the
    // current cell, whereas the button may sit in another column, so the widget is asked too.
    const bool viewFocused = option.state & QStyle::State_HasFocus || (option.widget && option.widget->hasFocus());
    const auto focusedAt = [&](int position) { return viewFocused && _focus.row == row && _focus.button == position; };
    const QList<RowAction> buttons = _model.tableButtons();

    p->save();
    QFont base = p->font();
    base.setPixelSize(13);
    p->setFont(base);
    p->setPen(pal.color(QPalette::Text));
    switch (index.column()) {
    case TaskListModel::actions: {
        // Counts the buttons drawn, skipping the toggle. As the toggle is last in the list, this
        // count equals the list position that the focus record uses.
        int position = 0;
        for (RowAction action : buttons) {
            if (action == RowAction::toggle) continue;
            const QRect r = actionRect(cell, position);
            // The spinner takes the run button's place and its position, so the buttons after it
            // do not move when a run starts.
            if (action == RowAction::execute && _model.isRunning(t.id())) {
                drawSpinner(p, r, pal.color(QPalette::Highlight));
            } else {
                const QColor color = action == RowAction::remove    ? QColor::fromRgba(kRed)
                                     : action == RowAction::execute ? QColor::fromRgba(kGreen)
                                                                    : pal.color(QPalette::Text);
                drawButton(p, r, glyphOf(action, t), color, focusedAt(position), true, pal);
            }
            ++position;
        }
        break;
    }
    case TaskListModel::name: {
        // Sixteen pixels per level: a target of a target, at depth 2, is indented by 32.
        const QRect r = inner.adjusted(16 * e.depth, 0, 0, 0);
        int x = r.left();
        std::optional<Glyph> marker;
        // One marker at most, and the schedule comes first: a scheduled task shows the clock even
        // when it is a subtask or starts others.
        if (scheduled) marker = Glyph::clock;
        else if (subtask) marker = Glyph::subdirectory;
        else if (master) marker = Glyph::tree;
        if (marker) {
            drawGlyph(p, *marker, QRect(x, r.top(), 18, r.height()),
                      scheduled ? QColor::fromRgba(kGreen) : pal.color(QPalette::Highlight), 13);
            x += 24;
        }
        QFont f = base;
        f.setPixelSize(subtask ? 13 : 14); // 12.5 rounds to 13 on a pixel font
        f.setBold(t.enabled() && !subtask);
        p->setFont(f);
        const QColor color = !t.enabled() ? pal.color(QPalette::PlaceholderText)
                             : subtask    ? faded(pal.color(QPalette::Text), 0.6)
                                          : pal.color(QPalette::Text);
        p->setPen(color);
        QString line2;
        // The second line points forward to the targets or back to the starting task. A starting
        // task whose targets are all filtered out gets none, nor does a row that is a subtask by
        // its flag alone; the name is then centred over the full height.
        if (master) {
            const QString names = task_rows::targetNames(t, _model.byId());
            if (!names.isEmpty()) line2 = QStringLiteral("→ ") + names;
        } else if (e.masterTask) {
            line2 = QStringLiteral("↳ ") + e.masterTask->name();
        }
        const QFontMetrics fm(f);
        const int width = r.right() - x;
        // With a second line the name sits at the bottom of the upper half and the line below
        // starts just under the middle, so the two stay close together.
        const QRect nameRect(x, line2.isEmpty() ? r.top() : r.top() + 2, width,
                             line2.isEmpty() ? r.height() : r.height() / 2);
        p->drawText(nameRect, Qt::AlignLeft | (line2.isEmpty() ? Qt::AlignVCenter : Qt::AlignBottom),
                    fm.elidedText(t.name(), Qt::ElideRight, width));
        if (!line2.isEmpty()) {
            QFont small = base;
            small.setPixelSize(11);
            p->setFont(small);
            p->setPen(pal.color(QPalette::PlaceholderText));
            p->drawText(QRect(x, r.center().y() + 2, width, r.height() / 2), Qt::AlignLeft | Qt::AlignTop,
                        QFontMetrics(small).elidedText(line2, Qt::ElideRight, width));
        }
        break;
    }
    case TaskListModel::updated: {
        QFont f = base;
        f.setPixelSize(12);
        p->setFont(f);
        p->drawText(cell.adjusted(8, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, task_rows::formatDate(t.updatedAt()));
        break;
    }
    case TaskListModel::workflows: drawWorkflows(p, inner, t, pal); break;
    case TaskListModel::schedule: {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        p->setFont(mono);
        p->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(mono).elidedText(t.cronExpression(), Qt::ElideRight, inner.width()));
        break;
    }
    case TaskListModel::status: drawStatusChip(p, inner, t, t.enabled(), l); break;
    case TaskListModel::enabled:
        // The switch is the last entry of the button list, so its focus position is size - 1
        // although it stands in another column.
        drawSwitch(p, switchRect(cell), t.enabled(), focusedAt(static_cast<int>(buttons.size()) - 1), pal);
        break;
    case TaskListModel::lastRun: {
        const QString when = t.runState().lastRun ? task_rows::formatDate(*t.runState().lastRun) : l.wfNever();
        const auto cost = task_rows::costLine(t, l);
        QFont dateFont = base;
        dateFont.setPixelSize(12);
        p->setFont(dateFont);
        // With costs the date is pushed to the bottom of the upper half, as with the name column;
        // without them it is centred.
        p->drawText(cost ? inner.adjusted(0, 0, 0, -inner.height() / 2) : inner,
                    Qt::AlignLeft | (cost ? Qt::AlignBottom : Qt::AlignVCenter), when);
        if (cost) {
            QFont small = base;
            small.setPixelSize(11);
            p->setFont(small);
            p->setPen(pal.color(QPalette::PlaceholderText));
            p->drawText(inner.adjusted(0, inner.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        QFontMetrics(small).elidedText(*cost, Qt::ElideRight, inner.width()));
        }
        break;
    }
    default: break;
    }
    p->restore();
}

// Acts on the release of the left button and leaves other events unhandled. A click that lands on
// a control counts as handled even if nothing is requested, as with the run button of a running
// task. The signal carries the row number, which holds until the next model reset.
bool TaskTableDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    if (!isLeftRelease(event)) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const int row = index.row();
    if (index.column() == TaskListModel::actions) {
        int position = 0;
        for (RowAction action : _model.tableButtons()) {
            if (action == RowAction::toggle) continue;
            // The whole cell may be passed here, also for the tall last row, since actionRect()
            // measures from the top edge.
            if (actionRect(option.rect, position).contains(at)) {
                if (!(action == RowAction::execute && _model.isRunning(_model.entry(row).task->id())))
                    Q_EMIT actionRequested(row, action);
                return true;
            }
            ++position;
        }
    } else if (index.column() == TaskListModel::enabled &&
               switchRect(option.rect).adjusted(-4, -6, 4, 6).contains(at)) {
        Q_EMIT actionRequested(row, RowAction::toggle);
        return true;
    }
    return false;
}

// ---- card delegate ----

TaskCardDelegate::TaskCardDelegate(const TaskListModel& model, const RowFocus& focus, QObject* parent)
    : QStyledItemDelegate(parent), _model(model), _focus(focus) {}

namespace {

// The card's geometry. contentHeight(), buttonRects() and paint() all compute with these values,
// so the height reserved and the height painted stay equal.
constexpr int kCardMargin = 6;
constexpr int kCardPadding = 12;
constexpr int kButtonSize = 36;
constexpr int kSpaceAfterLast = 100; // keeps the last card clear of the floating button

} // namespace

// The last row is recognised by its address, not by its content. The entry therefore has to be a
// reference into the model's rows; a copy would not get the extra space.
int TaskCardDelegate::cardHeight(const TaskRowEntry& e) const {
    return contentHeight(e) + (&e == &_model.rows().back() ? kSpaceAfterLast : 0);
}

// Mirrors paint() block by block: the same conditions and the same heights, or the text would run
// into the buttons. A plain task with agents and a last run but no description or costs needs 24 +
// 28 + 26 + 22 + 20 + 40 + 12 = 172 pixels.
int TaskCardDelegate::contentHeight(const TaskRowEntry& e) const {
    const TaskSummary& t = *e.task;
    const bool subtask = task_rows::isCardSubtask(e);
    const bool master = task_rows::isMaster(t, subtask);
    int h = 2 * kCardPadding;
    // A starting task whose targets are all filtered out has no chain line, so no room is reserved
    // for one.
    if ((master && !task_rows::targetNames(t, _model.byId()).isEmpty()) || subtask) h += 20;
    h += 28; // name and chip
    if (t.description() && !t.description()->isEmpty()) h += 20;
    if (!t.agents().empty()) h += 26;
    if (!subtask) h += 22; // schedule and delivery icons
    // Last and next run share one line. A subtask's next run is not shown and must not count here.
    if (t.runState().lastRun || (!subtask && t.runState().nextRun)) h += 20;
    if (task_rows::costLine(t, L::of())) h += 20;
    h += kButtonSize + 4;
    return h + 2 * kCardMargin;
}

// The width is that of the view's item; 400 stands in while the view has no width to offer. The
// height does not depend on it.
QSize TaskCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(option.rect.width() > 0 ? option.rect.width() : 400, cardHeight(_model.entry(index.row())));
}

// The row of buttons ends at the card's right padding: five buttons take 5 * 38 = 190 pixels
// leftwards from there. The rectangle is first cut to the content's height, so that on the last
// card the buttons stay on the card and not in the free space under it.
QList<QRect> TaskCardDelegate::buttonRects(const QRect& whole, const TaskRowEntry& entry) const {
    const QRect item(whole.topLeft(), QSize(whole.width(), contentHeight(entry)));
    // Has to match the card rectangle in paint(). The indent is 20 for every subtask, however deep
    // it stands in the chain.
    const QRect card = item.adjusted(kCardMargin + (task_rows::isCardSubtask(entry) ? 20 : 0), kCardMargin,
                                     -kCardMargin, -kCardMargin);
    const QList<RowAction> buttons = _model.cardButtons(entry);
    QList<QRect> out;
    int x = card.right() - kCardPadding - static_cast<int>(buttons.size()) * (kButtonSize + 2);
    const int y = card.bottom() - kCardPadding - kButtonSize + 4;
    for (int i = 0; i < buttons.size(); ++i) out << QRect(x + i * (kButtonSize + 2), y, kButtonSize, kButtonSize);
    return out;
}

// The view asks this before it opens the details, so a click on a button, also on a run button
// showing the spinner, does not open them.
bool TaskCardDelegate::hitsControl(const QRect& item, const TaskRowEntry& entry, QPoint at) const {
    for (const QRect& r : buttonRects(item, entry))
        if (r.contains(at)) return true;
    return false;
}

void TaskCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.row();
    const TaskRowEntry& e = _model.entry(row);
    const TaskSummary& t = *e.task;
    const QPalette& pal = option.palette;
    const L& l = L::of();
    const bool subtask = task_rows::isCardSubtask(e);
    const bool scheduled = task_rows::_isScheduledTask(t);
    const bool master = task_rows::isMaster(t, subtask);
    // Leaves out the free space that cardHeight() adds to the last row, so that the last card is
    // painted as high as the others would be.
    const QRect item(option.rect.topLeft(), QSize(option.rect.width(), contentHeight(e)));
    const QRect card = item.adjusted(kCardMargin + (subtask ? 20 : 0), kCardMargin, -kCardMargin, -kCardMargin);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The view's own palette is see-through (its style sheet); cards take the application's.
    const QPalette& appPalette = QApplication::palette();
    QColor fill = appPalette.color(QPalette::Base);
    QColor outline = appPalette.color(QPalette::Mid);
    if (master) {
        fill = faded(pal.color(QPalette::Highlight), 0.06);
        outline = faded(pal.color(QPalette::Highlight), 0.5);
    } else if (subtask) {
        fill = faded(QColor::fromRgba(kTeal), 0.06);
        outline = faded(QColor::fromRgba(kTeal), 0.5);
    }
    // Selection shows in the outline alone; the fill keeps telling starting tasks, subtasks and
    // plain tasks apart.
    p->setPen(QPen(option.state & QStyle::State_Selected ? pal.color(QPalette::Highlight) : outline, 1));
    p->setBrush(fill);
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    QFont base = p->font();
    base.setPixelSize(13);
    const QRect inner = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    int y = inner.top();
    const QColor grey = pal.color(QPalette::PlaceholderText);
    // Hands out the next strip of the card and moves y past it. Each call must have its
    // counterpart in contentHeight(), with the same height and under the same condition.
    const auto line = [&](int height) {
        const QRect r(inner.left(), y, inner.width(), height);
        y += height;
        return r;
    };
    // Elides against the width left after the indent, so a text behind an icon still ends at the
    // card's padding.
    const auto textLine = [&](const QRect& r, const QString& text, const QColor& color, int size = 12, int indent = 0) {
        QFont f = base;
        f.setPixelSize(size);
        p->setFont(f);
        p->setPen(color);
        const QRect tr = r.adjusted(indent, 0, 0, 0);
        p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(text, Qt::ElideRight, tr.width()));
    };
    // 1. Chain line.
    const QString targets = master ? task_rows::targetNames(t, _model.byId()) : QString();
    if (master && !targets.isEmpty()) {
        const QRect r = line(20);
        drawGlyph(p, Glyph::tree, QRect(r.left(), r.top(), 16, r.height()), pal.color(QPalette::Highlight), 12);
        textLine(r, QStringLiteral("→ ") + targets, grey, 12, 22);
    } else if (subtask) {
        // The starting task can be used without a check: a card counts as a subtask exactly when
        // that pointer is set.
        const QRect r = line(20);
        drawGlyph(p, Glyph::subdirectory, QRect(r.left(), r.top(), 16, r.height()), QColor::fromRgba(kTeal), 12);
        textLine(r, QStringLiteral("↳ ") + e.masterTask->name(), grey, 12, 22);
    }
    // 2. Name and status chip.
    {
        const QRect r = line(28);
        QFont f = base;
        // Bold and the colours say different things: disabled is grey whatever else applies, then
        // subtask, scheduled and manual each have a colour, and bold is kept for tasks that are
        // enabled and scheduled.
        f.setPixelSize(subtask ? 14 : 16);
        f.setBold(t.enabled() && scheduled);
        const QColor color = !t.enabled() ? grey
                             : subtask    ? QColor::fromRgba(kTeal)
                             : scheduled  ? QColor::fromRgba(kGreen)
                                          : QColor::fromRgba(kBlue);
        const StatusChipLook look = task_rows::_statusChipLook(t, l);
        // The same font and padding as in drawStatusChip(), needed here before the chip is drawn.
        QFont chipFont = base;
        chipFont.setPixelSize(11);
        chipFont.setBold(true);
        const int chipWidth = QFontMetrics(chipFont).horizontalAdvance(look.text) + 16;
        // The chip's width and a gap of 8 are set aside first, but the name keeps at least 40
        // pixels even on a very narrow card.
        const int nameWidth = std::max(40, r.width() - chipWidth - 8);
        p->setFont(f);
        p->setPen(color);
        const QString name = QFontMetrics(f).elidedText(t.name(), Qt::ElideRight, nameWidth);
        p->drawText(QRect(r.left(), r.top(), nameWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        // The chip follows the name as it was really drawn. A short name has its chip right behind
        // it; a long one is elided and pushes the chip to the right edge at most.
        const int used = QFontMetrics(f).horizontalAdvance(name);
        // A subtask's chip keeps its full colour even when the subtask is disabled; other tasks
        // get a faded one.
        drawStatusChip(p, QRect(r.left() + used + 8, r.top(), chipWidth, r.height()), t, subtask || t.enabled(), l);
    }
    // 3. Description.
    if (t.description() && !t.description()->isEmpty()) {
        QString d = *t.description();
        d.replace(QLatin1Char('\n'), QLatin1Char(' '));
        textLine(line(20), d, grey, 12);
    }
    // 4. Agent chips.
    if (!t.agents().empty()) {
        const QRect r = line(26);
        // The strip of 26 leaves an area 24 high, which holds a single row of chips. Agents that
        // do not fit into that row are not shown on the card.
        drawWorkflows(p, r.adjusted(0, 2, 0, 0), t, pal);
    }
    // 5. Schedule and delivery icons.
    if (!subtask) {
        const QRect r = line(22);
        int x = r.left();
        drawGlyph(p, Glyph::clock, QRect(x, r.top(), 16, r.height()), grey, 12);
        x += 20;
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        p->setFont(mono);
        p->setPen(pal.color(QPalette::Text));
        const QString cron = t.cronExpression();
        const int cronWidth = QFontMetrics(mono).horizontalAdvance(cron);
        p->drawText(QRect(x, r.top(), cronWidth + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, cron);
        x += cronWidth + 14;
        // Draws at the running x and moves it on by 22, so absent icons leave no gap.
        const auto icon = [&](Glyph g) {
            drawGlyph(p, g, QRect(x, r.top(), 16, r.height()), grey, 12);
            x += 22;
        };
        if (t.toolCount() > 0) {
            icon(Glyph::puzzle);
            // The icon is 16 wide and x has moved by 22, so the count starts 2 pixels behind it.
            textLine(QRect(x - 4, r.top(), 30, r.height()), QString::number(t.toolCount()), grey, 12);
            x += 20;
        }
        const norbrel_api::TaskDeliveryMarks& n = t.delivery();
        if (n.email) icon(Glyph::envelope);
        if (n.slack) icon(Glyph::chat);
        if (n.whatsApp) icon(Glyph::phone);
        if (n.any) icon(Glyph::bell);
    }
    // 6. Last and next run.
    {
        // The strip is taken just when there is something to write, under the same condition by
        // which contentHeight() reserves it.
        QStringList parts;
        if (t.runState().lastRun) parts << l.wfLastPrefix() + task_rows::formatDate(*t.runState().lastRun);
        if (!subtask && t.runState().nextRun) parts << l.wfNextPrefix() + task_rows::formatDate(*t.runState().nextRun);
        if (!parts.isEmpty()) textLine(line(20), parts.join(QStringLiteral("   ")), grey, 12);
    }
    // 7. Costs.
    if (const auto cost = task_rows::costLine(t, l)) {
        const QRect r = line(20);
        drawGlyph(p, Glyph::dollar, QRect(r.left(), r.top(), 14, r.height()), grey, 12);
        textLine(r, *cost, grey, 12, 20);
    }
    // 8. Buttons.
    const QList<RowAction> buttons = _model.cardButtons(e);
    // Gets the full item rectangle, as editorEvent() and helpEvent() do; buttonRects() removes the
    // last card's free space itself.
    const QList<QRect> rects = buttonRects(option.rect, e);
    const bool viewFocused = option.widget && option.widget->hasFocus();
    for (int i = 0; i < buttons.size(); ++i) {
        const RowAction action = buttons[i];
        const bool focused = viewFocused && _focus.row == row && _focus.button == i;
        // While the task runs the spinner replaces the whole button, including its focus ring.
        if (action == RowAction::execute && _model.isRunning(t.id())) {
            drawSpinner(p, rects[i], pal.color(QPalette::Highlight));
            continue;
        }
        QColor color = pal.color(QPalette::Text);
        if (action == RowAction::remove) color = QColor::fromRgba(kRed);
        if (action == RowAction::execute) color = QColor::fromRgba(kGreen);
        // Green stands for a schedule that is in force; an enabled task without a schedule keeps a
        // grey hand.
        if (action == RowAction::toggle) color = scheduled && t.enabled() ? QColor::fromRgba(kGreen) : grey;
        drawButton(p, rects[i], glyphOf(action, t), color, focused, true, pal);
    }
    p->restore();
}

// Same rules as in the table: the left release counts, and a hit on a running task's run button is
// taken but requests nothing.
bool TaskCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (!isLeftRelease(event)) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const TaskRowEntry& e = _model.entry(index.row());
    const QList<RowAction> buttons = _model.cardButtons(e);
    const QList<QRect> rects = buttonRects(option.rect, e);
    for (int i = 0; i < buttons.size(); ++i) {
        if (!rects[i].contains(at)) continue;
        if (!(buttons[i] == RowAction::execute && _model.isRunning(e.task->id())))
            Q_EMIT actionRequested(index.row(), buttons[i]);
        return true;
    }
    return false;
}

// The button under the pointer is found with the rectangles used for painting. Outside the buttons
// the base class decides about the tooltip.
bool TaskCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const TaskRowEntry& e = _model.entry(index.row());
        const QList<RowAction> buttons = _model.cardButtons(e);
        const QList<QRect> rects = buttonRects(option.rect, e);
        for (int i = 0; i < buttons.size(); ++i)
            if (rects[i].contains(event->pos())) {
                // Passing the button's rectangle makes Qt hide the tooltip as soon as the pointer
                // leaves that button.
                QToolTip::showText(event->globalPos(), tooltipOf(buttons[i], *e.task, L::of()), view, rects[i]);
                return true;
            }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- keyboard walk ----

RowButtonsKeys::RowButtonsKeys(QAbstractItemView& view, const TaskListModel& model, RowFocus& focus, bool cards)
    : _view(view), _model(model), _focus(focus), _cards(cards) {}

// Empty for a row outside the model, so callers can compare a position with the size without
// checking the row first.
QList<RowAction> RowButtonsKeys::buttonsOf(int row) const {
    if (row < 0 || row >= _model.rowCount()) return {};
    return _cards ? _model.cardButtons(_model.entry(row)) : _model.tableButtons();
}

// One step of the Tab walk through the buttons of all rows. True means the step was taken inside
// the view; false lets the keyboard focus leave for the next widget. With rows of 6 buttons, going
// forward from button 5 of row 0 leads to button 0 of row 1, and going back from there returns to
// button 5.
bool RowButtonsKeys::move(bool forward) {
    const int rows = _model.rowCount();
    if (rows == 0) return false;
    int row = _view.currentIndex().isValid() ? _view.currentIndex().row() : -1;
    // If the current row is not the one in the focus record, the row is treated as having no
    // button focused, and the forward walk starts at its first button.
    int button = row == _focus.row ? _focus.button : -1;
    if (forward) {
        if (row < 0) {
            row = 0;
            button = 0;
        } else if (button + 1 < buttonsOf(row).size()) {
            ++button;
        } else if (row + 1 < rows) {
            ++row;
            button = 0;
        } else {
            // Past the last button the record is cleared and the view repainted, so no ring stays
            // behind when the focus moves on.
            _focus = {};
            _view.viewport()->update();
            return false;
        }
    } else {
        // Going back without a current row leaves at once; the walk does not start from the end of
        // the list.
        if (row < 0) return false;
        if (button > 0) {
            --button;
        } else if (button == 0 && row > 0) {
            --row;
            // Rows can have different numbers of buttons, as a card without a toggle does, so the
            // last position is computed for the row just entered.
            button = static_cast<int>(buttonsOf(row).size()) - 1;
        } else if (button < 0 && row > 0) {
            --row;
            button = static_cast<int>(buttonsOf(row).size()) - 1;
        } else {
            _focus = {};
            _view.viewport()->update();
            return false;
        }
    }
    // Set before the current index changes, since currentChanged() compares its row with this
    // record and would otherwise drop the button.
    _focus = {row, button};
    _view.setCurrentIndex(_model.index(row, 0));
    _focus = {row, button}; // currentChanged resets it
    _view.scrollTo(_model.index(row, 0));
    _view.viewport()->update();
    return true;
}

// Enter and Space press the focused button; without one, Enter opens the details. Delete asks for
// removal of the current row wherever the button focus is. Returning false hands the key to the
// view's own handling, so arrows and the like keep working.
bool RowButtonsKeys::key(QKeyEvent* event, const std::function<void(int, RowAction)>& act,
                         const std::function<void(int)>& details) {
    const QModelIndex current = _view.currentIndex();
    // Combinations with Ctrl or Alt are left to the view and to shortcuts; Shift makes no
    // difference.
    if (!current.isValid() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    const int row = current.row();
    const bool onButton = _focus.row == row && _focus.button >= 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (onButton) {
            const QList<RowAction> buttons = buttonsOf(row);
            // The number of buttons can shrink while one is focused, when the visual builder is
            // switched off, so the position is checked before it is used.
            if (_focus.button < buttons.size()) {
                const RowAction action = buttons[_focus.button];
                if (!(action == RowAction::execute && _model.isRunning(_model.entry(row).task->id()))) act(row, action);
            }
            // The key counts as used even if the task is running and nothing was requested;
            // otherwise Enter would reach the view as well.
            return true;
        }
        if (event->key() == Qt::Key_Space) return false;
        details(row);
        return true;
    case Qt::Key_Delete: act(row, RowAction::remove); return true;
    default: return false;
    }
}

// ---- table view ----

TaskTableView::TaskTableView(TaskListModel& model, QWidget* parent)
    : QTableView(parent), _model(model), _keys(*this, model, _focus, false) {
    // The selectors of the style sheet below refer to this name.
    setObjectName(QStringLiteral("taskTable"));
    setModel(&model);
    _delegate = new TaskTableDelegate(model, _focus, this);
    setItemDelegate(_delegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // No editor ever opens; the delegate's editorEvent() still receives the mouse events and
    // handles the buttons.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without this the table would take Tab for moving between cells, and the walk in
    // focusNextPrevChild() would not get it.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setMouseTracking(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A scroll bar only when the columns are wider than the view: one that
    // scrolls nothing would say there is more to see.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(TaskListModel::kRowHeight + 1); // and its 1-pixel divider
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setFixedHeight(TaskListModel::kHeaderHeight);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < TaskListModel::columnCount_; ++c) setColumnWidth(c, TaskListModel::kWidths[c]);
    setStyleSheet(
        QStringLiteral("QTableView#taskTable { border: none; gridline-color: transparent; }"
                       "QTableView#taskTable::item { border-bottom: 1px solid palette(midlight); }"
                       "QHeaderView::section { padding-left: 12px; font-weight: bold; border: none;"
                       " border-bottom: 1px solid palette(mid); }"));
    // Maps the two sortable columns to sortColumn values and just asks for the sort; the order
    // changes when a new filter reaches the model.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == TaskListModel::name) Q_EMIT sortRequested(0);
        if (section == TaskListModel::updated) Q_EMIT sortRequested(1);
    });
    connect(_delegate, &TaskTableDelegate::actionRequested, this, &TaskTableView::actionRequested);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // A press on a button has already been taken by the delegate.
        if (index.isValid() && !_delegate->hitsControl(visualRect(index), index.column(), _released))
            Q_EMIT detailsRequested(index.row());
    });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        // Row numbers belong to other tasks after a reset, so a focus kept from before could
        // trigger an action on the wrong one.
        _focus = {};
        for (int c = 0; c < TaskListModel::columnCount_; ++c) setColumnWidth(c, TaskListModel::kWidths[c]);
        // Free space after the last row, clear of the floating button.
        // Sections keep their sizes across resets: the former last row gets its own height back.
        const int rows = _model.rowCount();
        // Going from 5 rows to 8, row 4 shrinks back and row 7 gets the extra 80 pixels. A former
        // last row that no longer exists is skipped, and for an empty list the stored row becomes
        // -1.
        if (_tallRow >= 0 && _tallRow < rows) verticalHeader()->resizeSection(_tallRow, TaskListModel::kRowHeight + 1);
        _tallRow = rows - 1;
        if (rows > 0) verticalHeader()->resizeSection(_tallRow, TaskListModel::kRowHeight + 1 + kSpaceAfterLastRow);
    });
    // Repaints the viewport for the spinners. The timer runs just while the model reports a
    // running task, so an idle list costs no repaints.
    _spin.setInterval(60);
    connect(&_spin, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(&model, &QAbstractItemModel::dataChanged, this, [this] {
        if (_model.anyRunning()) _spin.start();
        else _spin.stop();
    });
}

// Qt calls this for Tab and Shift+Tab. The walk gets the first say while the view has the focus;
// when it declines, the focus moves to a neighbouring widget as usual.
bool TaskTableView::focusNextPrevChild(bool next) {
    if (hasFocus() && _keys.move(next)) return true;
    return QWidget::focusNextPrevChild(next);
}

void TaskTableView::keyPressEvent(QKeyEvent* event) {
    if (_keys.key(
            event, [this](int row, RowAction action) { Q_EMIT actionRequested(row, action); },
            [this](int row) { Q_EMIT detailsRequested(row); }))
        return;
    QTableView::keyPressEvent(event);
}

void TaskTableView::mouseReleaseEvent(QMouseEvent* event) {
    // Stored before the base class runs, because that is what emits clicked(), and its handler
    // needs the position, which the signal does not carry. The position is in viewport
    // coordinates, as visualRect() is.
    _released = event->position().toPoint();
    QTableView::mouseReleaseEvent(event);
}

// When the current row changes through an arrow key or a click, the button focus is dropped and
// the row alone is remembered. A step of the Tab walk has already recorded the new row and
// therefore keeps its button.
void TaskTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (!current.isValid() || current.row() != _focus.row) _focus = {current.isValid() ? current.row() : -1, -1};
    viewport()->update();
}

// ---- card view ----

TaskCardView::TaskCardView(TaskListModel& model, QWidget* parent)
    : QListView(parent), _model(model), _keys(*this, model, _focus, true) {
    setObjectName(QStringLiteral("taskCards"));
    setModel(&model);
    // The card stands for the whole row, so the list shows a single column of the table model; the
    // delegate uses the row number alone.
    setModelColumn(0);
    _delegate = new TaskCardDelegate(model, _focus, this);
    setItemDelegate(_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the cards out again when the view is resized, so that their width follows it.
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    setSpacing(0);
    setViewportMargins(0, 0, 0, 0);
    setStyleSheet(
        QStringLiteral("QListView#taskCards { border: none; background: transparent; }"
                       "QListView#taskCards::item { border: none; }"));
    connect(_delegate, &TaskCardDelegate::actionRequested, this, &TaskCardView::actionRequested);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !_delegate->hitsControl(visualRect(index), _model.entry(index.row()), _released))
            Q_EMIT detailsRequested(index.row());
    });
    // After a reset the old row number may mean another task, so the button focus is dropped here
    // too. No row needs resizing, since the last card's free space is part of its size hint.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { _focus = {}; });
    // Same pace as in the table, and likewise started and stopped by the model's change signal.
    _spin.setInterval(60);
    connect(&_spin, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(&model, &QAbstractItemModel::dataChanged, this, [this] {
        if (_model.anyRunning()) _spin.start();
        else _spin.stop();
    });
}

// In viewport coordinates. The rectangle is empty when the card lacks the button, as for the
// toggle of a subtask or a hidden visual builder. The row must exist.
QRect TaskCardView::buttonRect(int row, RowAction action) const {
    const TaskRowEntry& e = _model.entry(row);
    const int position = static_cast<int>(_model.cardButtons(e).indexOf(action));
    if (position < 0) return {};
    return _delegate->buttonRects(visualRect(_model.index(row, 0)), e)[position];
}

// The same Tab walk as in the table, but over the cards' button lists.
bool TaskCardView::focusNextPrevChild(bool next) {
    if (hasFocus() && _keys.move(next)) return true;
    return QWidget::focusNextPrevChild(next);
}

void TaskCardView::keyPressEvent(QKeyEvent* event) {
    if (_keys.key(
            event, [this](int row, RowAction action) { Q_EMIT actionRequested(row, action); },
            [this](int row) { Q_EMIT detailsRequested(row); }))
        return;
    QListView::keyPressEvent(event);
}

// As in the table, another row without a recorded button clears the button focus, while a Tab step
// survives.
void TaskCardView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (!current.isValid() || current.row() != _focus.row) _focus = {current.isValid() ? current.row() : -1, -1};
    viewport()->update();
}

void TaskCardView::mouseReleaseEvent(QMouseEvent* event) {
    // Needed by the clicked() handler, which runs inside the base call that follows.
    _released = event->position().toPoint();
    QListView::mouseReleaseEvent(event);
}

void TaskCardView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Card heights do not depend on the width, but their painting does.
    viewport()->update();
}

} // namespace norbrel
