/*
 * Builds three editor panels for the agent currently selected in a shared TaskEditState: routing,
 * schedule and model settings. User input goes from a widget into that state, through agent_rules
 * where a rule applies, and is then announced by signals such as edited(). In the other direction,
 * reload() fills the widgets from the state again, with a _filling flag raised so that the fill is
 * not taken for typing. The panels keep references to the state, so it has to outlive them.
 * Callbacks that may run later hold a QPointer and test it first.
 */
#include "norbrel/screens/workflow_edit/agent_sections.h"

#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/agent_llm_selector_widget.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "norbrel/widgets/snack_bar.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace norbrel {

using agent_rules::RoutingMode;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;

namespace {

QLabel* titleLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Starts hidden and without text: retranslate() supplies the words and check() decides when they
// show.
QLabel* errorLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    label->hide();
    return label;
}

// Null when no agent is selected or the index is past the list. The pointer leads into the state's
// own list, so it must not be kept across a change that adds or removes agents.
const Agent* current(const TaskEditState& state) {
    const int i = state.currentIndex();
    if (i < 0 || i >= static_cast<int>(state.agents().size())) return nullptr;
    return &state.agents()[static_cast<std::size_t>(i)];
}

} // namespace

// ---------------------------------------------------------------- routing

RoutingSection::RoutingSection(TaskEditState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("routingSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _title = titleLabel(this);
    column->addWidget(_title);
    _mode = new QComboBox(this);
    _mode->setObjectName(QStringLiteral("routingMode"));
    column->addWidget(_mode);
    _note = new QLabel(this);
    _note->setObjectName(QStringLiteral("routingNote"));
    _note->setWordWrap(true);
    column->addWidget(_note);
    _area = new QVBoxLayout;
    _area->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_area);
    // The tab pages share the tallest one's height: the section stays at the top.
    column->addStretch(1);
    // activated fires for a user's choice and not for setCurrentIndex(), so rebuild() can select
    // the mode without triggering a pick. The _filling test guards the same path a second time.
    connect(_mode, &QComboBox::activated, this, [this](int index) {
        if (!_filling) pickMode(modeAt(index));
    });
    reload();
}

RoutingMode RoutingSection::modeAt(int index) const { return static_cast<RoutingMode>(_mode->itemData(index).toInt()); }

// Forgets the deleted branch as well, so undo() answers false until another one is deleted. Code
// that only needs the widgets redrawn calls rebuild() and keeps the undo.
void RoutingSection::reload() {
    _undo.reset();
    rebuild();
}

void RoutingSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts are set while building, so a new language means building again; the undo record
    // survives this.
    if (event->type() == QEvent::LanguageChange) rebuild();
}

// Shared ending of the routing edits. The state is marked before the signals go out, so listeners
// find it up to date, and the rebuild comes last because it replaces the widgets whose handlers
// usually lead here.
void RoutingSection::changed() {
    _state.markEdited();
    Q_EMIT edited();
    Q_EMIT graphChanged();
    rebuild();
}

void RoutingSection::pickMode(RoutingMode mode) {
    auto id = [] { return mcp_core::newUuidV4(); };
    _state.writeBack();
    if (agent_rules::pickMode(_state.editAgents(), _state.editEdges(), _state.currentIndex(), mode, id)) {
        log.info(QStringLiteral("[TaskEdit] Routing mode %1 for agent %2").arg(int(mode)).arg(_state.currentIndex()));
        changed();
    } else {
        // The box already shows the refused mode; rebuilding puts it back to the one the edges
        // really give.
        rebuild();
    }
}

// Lists the agents targetsFor() allows for the current one. Each entry carries the agent's id as
// data, since names may repeat and the handlers need the id. The box becomes a child of _content,
// so rebuild() has to create that widget first.
QComboBox* RoutingSection::targetCombo(const QString& shownTarget) {
    auto* box = new QComboBox(_content);
    const auto& agents = _state.agents();
    int shown = -1;
    for (int i : agent_rules::targetsFor(agents, _state.edges(), _state.currentIndex())) {
        const Agent& a = agents[static_cast<std::size_t>(i)];
        box->addItem(a.name(), a.id());
        if (a.id() == shownTarget) shown = box->count() - 1;
    }
    box->setCurrentIndex(shown >= 0 ? shown : 0);
    return box;
}

// Throws away the widgets below the note and makes them anew from the state, so there is no
// separate path that updates single cards. The mode box and the note are kept and refilled.
// _filling has to be lowered on each way out, or later mode picks would be ignored.
void RoutingSection::rebuild() {
    const L& l = L::of(this);
    _filling = true;
    _title->setText(l.agNextStepRouting());
    // rebuild() often runs inside a click or pick handler of a widget in the old content. Deleting
    // at once would destroy the sender in the middle of its own signal, so the content is hidden
    // now and deleted when control is back in the event loop.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget(this);
    _area->addWidget(_content);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // These pointers lead to children of the old content and would dangle once it is deleted.
    _target = nullptr;
    _addBranch = nullptr;
    _branchTargets.clear();
    _branchConditions.clear();
    _branchDeletes.clear();

    const Agent* agent = current(_state);
    if (!agent) {
        _filling = false;
        return;
    }
    const auto& agents = _state.agents();
    const int index = _state.currentIndex();
    const RoutingMode mode = agent_rules::modeOf(_state.edges(), agent->id());
    const bool offered = !agent_rules::targetsFor(agents, _state.edges(), index).empty();

    _mode->clear();
    // The default entry appears only while the agent has no edge. After a mode is picked it is
    // gone from the list, and agent_rules::pickMode() refuses it too.
    if (mode == RoutingMode::defaultNext) _mode->addItem(l.agModeDefault(), int(RoutingMode::defaultNext));
    _mode->addItem(l.agModeNone(), int(RoutingMode::none));
    _mode->addItem(l.agModeSequential(), int(RoutingMode::sequential));
    _mode->addItem(l.agModeConditional(), int(RoutingMode::conditional));
    // A QComboBox uses a QStandardItemModel unless it is given another one, and single entries can
    // be disabled only through the model. Setting a different model on _mode would make this cast
    // null.
    auto* model = qobject_cast<QStandardItemModel*>(_mode->model());
    for (int i = 0; i < _mode->count(); ++i) {
        const RoutingMode m = modeAt(i);
        // A route to itself would be a loop: without a target these modes are not offered.
        if (!offered && (m == RoutingMode::sequential || m == RoutingMode::conditional) && m != mode)
            model->item(i)->setEnabled(false);
        if (m == mode) _mode->setCurrentIndex(i);
    }

    QStringList notes;
    // Without an edge the note names the agent that follows in the list. If there is none, or if
    // that one has a plan of its own, it says the run ends here.
    if (mode == RoutingMode::defaultNext) {
        const std::optional<int> next = agent_rules::implicitNext(agents, index);
        notes << (next ? l.agNextAgent().arg(agents[static_cast<std::size_t>(*next)].name()) : l.agRunEndsHere());
    }
    if (!offered) notes << l.agNoTarget();
    _note->setText(notes.join(QLatin1Char('\n')));
    _note->setVisible(!notes.isEmpty());

    const std::vector<Edge> own = agent_rules::edgesOf(_state.edges(), agent->id());
    // Sequential mode is read from an existing edge, so own has at least one entry and front() is
    // valid below.
    if (mode == RoutingMode::sequential && offered) {
        column->addWidget(new QLabel(l.agTargetAgent(), _content));
        _target = targetCombo(own.front().targetAgentId());
        _target->setObjectName(QStringLiteral("routingTarget"));
        column->addWidget(_target);
        // The handler keeps the edge's id and not a position or reference, because edges may be
        // added, removed or moved in the list before the box is used.
        const QString edgeId = own.front().id();
        connect(_target, &QComboBox::activated, this, [this, edgeId](int i) {
            const QString target = _target->itemData(i).toString();
            if (agent_rules::pickTarget(_state.editAgents(), _state.editEdges(), _state.currentIndex(), edgeId, target))
                changed();
        });
    } else if (mode == RoutingMode::conditional) {
        QLabel* heading = titleLabel(_content);
        heading->setText(l.agBranchingConditions());
        column->addWidget(heading);
        // Branches are numbered from 1 in the order of the agent's edges, so deleting the first of
        // three makes the old second one number 1 after the rebuild.
        int number = 0;
        for (const Edge& edge : own) {
            ++number;
            auto* card = new QFrame(_content);
            card->setObjectName(QStringLiteral("branchCard"));
            card->setStyleSheet(QStringLiteral(
                "QFrame#branchCard { background: rgba(123,31,162,18); border: 1px solid rgba(123,31,162,80);"
                " border-radius: 8px; }"));
            auto* inner = new QVBoxLayout(card);
            auto* head = new QHBoxLayout;
            auto* name = titleLabel(card);
            name->setText(l.agBranchNumber().arg(number));
            name->setStyleSheet(QStringLiteral("QLabel { color: #7B1FA2; }"));
            head->addWidget(name, 1);
            auto* remove = new QToolButton(card);
            remove->setAutoRaise(true);
            remove->setFocusPolicy(Qt::StrongFocus);
            remove->setIcon(glyphIcon(Glyph::trash, QColor(0xFFE53935), 16));
            remove->setToolTip(l.agDeleteBranch());
            remove->setAccessibleName(l.agDeleteBranch());
            head->addWidget(remove);
            inner->addLayout(head);
            inner->addWidget(new QLabel(l.agTargetAgent(), card));
            QComboBox* target = targetCombo(edge.targetAgentId());
            target->setParent(card);
            inner->addWidget(target);
            inner->addWidget(new QLabel(l.agConditionDescription(), card));
            auto* condition = new QLineEdit(edge.value(), card);
            condition->setPlaceholderText(l.agConditionHint());
            inner->addWidget(condition);
            column->addWidget(card);
            _branchTargets << target;
            _branchConditions << condition;
            _branchDeletes << remove;
            const QString edgeId = edge.id();
            connect(target, &QComboBox::activated, this, [this, target, edgeId](int i) {
                const QString to = target->itemData(i).toString();
                if (agent_rules::pickTarget(_state.editAgents(), _state.editEdges(), _state.currentIndex(), edgeId, to))
                    changed();
            });
            // Typing a condition does not call changed(): a rebuild would replace this line edit
            // and take focus and cursor away after each letter. The graph is the same as before,
            // so graphChanged() is not sent either. The edge gets the trimmed text while the field
            // keeps its spaces.
            connect(condition, &QLineEdit::textChanged, this, [this, edgeId](const QString& text) {
                for (Edge& e : _state.editEdges())
                    if (e.id() == edgeId) e = e.copyWith({.value = text.trimmed()});
                _state.markEdited();
                Q_EMIT edited();
            });
            connect(remove, &QToolButton::clicked, this, [this, edgeId, number] {
                auto& edges = _state.editEdges();
                for (std::size_t i = 0; i < edges.size(); ++i)
                    if (edges[i].id() == edgeId) {
                        // The position counts in the list of all agents' edges, not among this
                        // agent's branches. Putting the edge back there restores the order that
                        // modeOf() and the branch numbers depend on. A second deletion overwrites
                        // the record, so one step can be undone.
                        _undo = UndoRecord{edges[i], static_cast<int>(i)};
                        edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(i));
                        break;
                    }
                // The rebuild inside changed() only schedules the clicked button for deletion, so
                // the captured number can still be read for the message below.
                changed();
                SnackBar::Message m;
                m.text = L::of(this).agBranchDeleted().arg(number);
                m.actionLabel = L::of(this).undo();
                // The message may still be on screen when this section is gone, hence the guarded
                // pointer.
                m.action = [self = QPointer<RoutingSection>(this)] {
                    if (self) self->undo();
                };
                SnackBar::of(this).enqueue(std::move(m));
            });
        }
        _addBranch = new QPushButton(glyphIcon(Glyph::plus, QColor(Qt::white), 16), l.agAddBranch(), _content);
        _addBranch->setObjectName(QStringLiteral("addBranchButton"));
        _addBranch->setStyleSheet(
            QStringLiteral("QPushButton { background: #7B1FA2; color: white; padding: 6px 12px; }"
                           " QPushButton:disabled { background: palette(mid); }"));
        // Without an agent on offer addBranch() would answer false, so the button is disabled to
        // match.
        _addBranch->setEnabled(offered);
        column->addWidget(_addBranch, 0, Qt::AlignLeft);
        connect(_addBranch, &QPushButton::clicked, this, [this] {
            if (agent_rules::addBranch(_state.editAgents(), _state.editEdges(), _state.currentIndex(),
                                       [] { return mcp_core::newUuidV4(); }))
                changed();
        });
    }
    _filling = false;
}

// Puts the last deleted branch back and answers whether there was one to restore.
bool RoutingSection::undo() {
    if (!_undo) return false;
    // The record is taken out before anything else happens, so a second call finds nothing and
    // cannot insert the edge twice.
    UndoRecord r = std::move(*_undo);
    _undo.reset();
    auto& edges = _state.editEdges();
    // The list may have become shorter since the deletion. A remembered position of 3 with one
    // edge left becomes 1, which appends the edge.
    const int at = std::clamp(r.position, 0, static_cast<int>(edges.size()));
    edges.insert(edges.begin() + at, r.edge);
    // Undo can be called without pressing the message's button. A message that still offers it is
    // removed, since its record is used up. The message is recognised by its label in the current
    // language.
    if (SnackBar::of(this).currentActionLabel() == L::of(this).undo()) SnackBar::of(this).dismiss();
    _state.markEdited();
    Q_EMIT edited();
    Q_EMIT graphChanged();
    rebuild();
    return true;
}

// ---------------------------------------------------------------- schedule

const QStringList& AgentScheduleSection::presetCrons() {
    // The position in this list is what ties things together: it numbers the chip's object name
    // and selects the words in presetLabel(). A change of order has to be made in both places.
    static const QStringList crons = {QStringLiteral("*/15 * * * *"), QStringLiteral("0 * * * *"),
                                      QStringLiteral("0 8 * * *"),    QStringLiteral("0 18 * * *"),
                                      QStringLiteral("0 9 * * 1-5"),  QStringLiteral("0 8 * * 1"),
                                      QStringLiteral("0 8 1 * *")};
    return crons;
}

namespace {
// The default branch serves index 6, and would also serve a longer list: an eighth cron text
// without its own case would carry the monthly label.
QString presetLabel(const L& l, int i) {
    switch (i) {
    case 0: return l.agPresetEvery15();
    case 1: return l.agPresetHourly();
    case 2: return l.agPresetDaily8();
    case 3: return l.agPresetDaily18();
    case 4: return l.agPresetWeekdays9();
    case 5: return l.agPresetWeeklyMon();
    default: return l.agPresetMonthly1();
    }
}
} // namespace

AgentScheduleSection::AgentScheduleSection(TaskEditState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("agentScheduleSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _warning = new QLabel(this);
    _warning->setObjectName(QStringLiteral("schedulingDisabled"));
    _warning->setWordWrap(true);
    _warning->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(255,152,0,40); border: 1px solid #FB8C00; border-radius: 8px; padding: 8px; }"));
    column->addWidget(_warning);
    _runsWithTask = new QLabel(this);
    _runsWithTask->setObjectName(QStringLiteral("runsWithTask"));
    _runsWithTask->setWordWrap(true);
    column->addWidget(_runsWithTask);
    _ownSchedule = new QLabel(this);
    _ownSchedule->setObjectName(QStringLiteral("ownSchedule"));
    _ownSchedule->setWordWrap(true);
    column->addWidget(_ownSchedule);
    _cronTitle = titleLabel(this);
    column->addWidget(_cronTitle);
    _cronLabel = new QLabel(this);
    column->addWidget(_cronLabel);
    auto* cronRow = new QHBoxLayout;
    _cron = new QLineEdit(this);
    _cron->setObjectName(QStringLiteral("agentCron"));
    _cron->setPlaceholderText(QStringLiteral("0 8 * * *"));
    _cron->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    cronRow->addWidget(_cron, 1);
    _calendar = new QToolButton(this);
    _calendar->setObjectName(QStringLiteral("schedulePickerButton"));
    _calendar->setAutoRaise(true);
    _calendar->setFocusPolicy(Qt::StrongFocus);
    _calendar->setIcon(glyphIcon(Glyph::clock, palette().color(QPalette::WindowText), 18));
    cronRow->addWidget(_calendar);
    column->addLayout(cronRow);
    _cronError = errorLabel(this, "cronError");
    column->addWidget(_cronError);
    // Rows of four chips, each chip as wide as its label and the next right
    // after it: a grid's columns would take the widest label of the column
    // and leave a gap behind a short one. The space is left at the row's end.
    auto* chips = new QVBoxLayout;
    QHBoxLayout* row = nullptr;
    for (int i = 0; i < presetCrons().size(); ++i) {
        // Seven presets give one row of four and one of three.
        if (i % 4 == 0) {
            row = new QHBoxLayout;
            chips->addLayout(row);
        }
        auto* chip = new QToolButton(this);
        chip->setObjectName(QStringLiteral("schedulePreset%1").arg(i));
        chip->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(chip);
        _chips << chip;
        connect(chip, &QToolButton::clicked, this,
                [this, i] { setCronAndHint(presetCrons()[i], presetLabel(L::of(this), i)); });
    }
    // The stretch is added once the chips are in place; added with the row, it would sit before
    // them and push them to the right.
    for (int i = 0; i < chips->count(); ++i)
        if (auto* r = qobject_cast<QHBoxLayout*>(chips->itemAt(i)->layout())) r->addStretch(1);
    column->addLayout(chips);
    _hintLabel = new QLabel(this);
    column->addWidget(_hintLabel);
    _hint = new QLineEdit(this);
    _hint->setObjectName(QStringLiteral("agentScheduleHint"));
    column->addWidget(_hint);
    _errorTitle = titleLabel(this);
    column->addWidget(_errorTitle);
    // Label, field and error each take a grid row, so the two columns stay aligned when only one
    // of the errors shows.
    auto* numbers = new QGridLayout;
    _retriesLabel = new QLabel(this);
    _retries = new QLineEdit(this);
    _retries->setObjectName(QStringLiteral("agentMaxRetries"));
    // An input hint merely suggests a digit keyboard to the system. Letters can still be typed or
    // pasted, so check() has to judge the text.
    _retries->setInputMethodHints(Qt::ImhDigitsOnly);
    _retriesError = errorLabel(this, "retriesError");
    _delayLabel = new QLabel(this);
    _delay = new QLineEdit(this);
    _delay->setObjectName(QStringLiteral("agentRetryDelay"));
    _delay->setInputMethodHints(Qt::ImhDigitsOnly);
    _delayError = errorLabel(this, "delayError");
    numbers->addWidget(_retriesLabel, 0, 0);
    numbers->addWidget(_retries, 1, 0);
    numbers->addWidget(_retriesError, 2, 0);
    numbers->addWidget(_delayLabel, 0, 1);
    numbers->addWidget(_delay, 1, 1);
    numbers->addWidget(_delayError, 2, 1);
    column->addLayout(numbers);
    column->addStretch(1);

    // textChanged also fires for setText(), unlike textEdited. Code that fills these fields
    // therefore raises _filling, which write() tests first.
    connect(_cron, &QLineEdit::textChanged, this, [this](const QString& t) { write(Edit::cron, t); });
    connect(_hint, &QLineEdit::textChanged, this, [this](const QString& t) { write(Edit::hint, t); });
    connect(_retries, &QLineEdit::textChanged, this, [this](const QString& t) { write(Edit::retries, t); });
    connect(_delay, &QLineEdit::textChanged, this, [this](const QString& t) { write(Edit::delay, t); });
    connect(_calendar, &QToolButton::clicked, this, [this] { openPicker(); });
    retranslate();
    // Filled quietly: the editor reloads every section once it has built them,
    // and that refill is the one the diagnostic line reports.
    fill();
}

void AgentScheduleSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only labels are replaced; the texts in the fields stay, including a half-typed one.
    if (event->type() == QEvent::LanguageChange) retranslate();
}

// Error texts are set whether or not they are visible, so check() needs to switch visibility only.
// The last call renews the two sentences that mix translated words with a cron text.
void AgentScheduleSection::retranslate() {
    const L& l = L::of(this);
    _warning->setText(l.agSchedulingDisabled());
    _cronTitle->setText(l.agCronSchedule());
    _cronLabel->setText(l.agCronExpression());
    _calendar->setToolTip(l.agPickSchedule());
    _calendar->setAccessibleName(l.agPickSchedule());
    for (int i = 0; i < _chips.size(); ++i) _chips[i]->setText(presetLabel(l, i));
    _hintLabel->setText(l.agScheduleDescription());
    _hint->setPlaceholderText(l.agScheduleDescriptionHint());
    _errorTitle->setText(l.agErrorHandling());
    _retriesLabel->setText(l.agMaxRetries());
    _delayLabel->setText(l.agRetryDelay());
    _cronError->setText(l.agInvalidCron());
    _retriesError->setText(l.agMustBeZeroOrMore());
    _delayError->setText(l.agMustBeZeroOrMore());
    showWhatRuns();
}

// The plan the fields display, which is not always one the agent holds. A routed later agent shows
// an empty cron text even if a plan is still stored on it, the first agent may show a plan put
// together from the task's fields, and otherwise the agent's own plan is used.
ExecutionPlan AgentScheduleSection::shownPlan() const {
    const Agent* agent = current(_state);
    const int index = _state.currentIndex();
    // A later agent without a schedule of its own runs within the task's run:
    // it shows no cron text, never a default that reads as a time it runs at.
    if (!agent) return agent_rules::defaultPlan();
    if (index > 0 &&
        (!agent->executionPlan() || !agent_rules::isSchedulingEnabled(_state.agents(), _state.edges(), index)))
        return ExecutionPlan(QString());
    if (!agent_rules::isSchedulingEnabled(_state.agents(), _state.edges(), index)) return agent_rules::defaultPlan();
    if (agent->executionPlan()) return *agent->executionPlan();
    if (index == 0) {
        // The first agent without its own plan runs on the task's.
        ExecutionPlan::Options o =
            _state.sourceTask() ? _state.sourceTask()->executionPlan().options() : ExecutionPlan::Options{};
        o.scheduleHint = _state.scheduleHint.trimmed().isEmpty()
                             ? std::nullopt
                             : std::optional<QString>(_state.scheduleHint.trimmed());
        bool ok = false;
        const qlonglong retries = _state.maxRetries.trimmed().toLongLong(&ok);
        // Text that is no number falls back to 3 retries here, and to 15 minutes for the delay
        // below. This affects the plan only: fill() puts the typed text itself into the field.
        o.maxRetries = ok ? retries : 3;
        const qlonglong delay = _state.retryDelay.trimmed().toLongLong(&ok);
        o.retryDelayMinutes = ok ? delay : 15;
        return ExecutionPlan(_state.cron.trimmed(), o);
    }
    return agent_rules::defaultPlan();
}

// Loads the current agent into the fields. Whether they are enabled has to be settled before
// check() runs at the end, because check() reads that from the cron field and reports no errors
// for disabled ones.
void AgentScheduleSection::fill() {
    const Agent* agent = current(_state);
    if (!agent) return;
    _filling = true;
    const int index = _state.currentIndex();
    const bool enabled = agent_rules::isSchedulingEnabled(_state.agents(), _state.edges(), index);
    const ExecutionPlan plan = shownPlan();
    // Remembered as the base for write(), which changes one value in it and leaves the rest.
    _shown = plan;
    _warning->setVisible(!enabled);
    // True while the first agent has no plan of its own. If the task's retries text is "abc", the
    // field then shows "abc" and its error, not the 3 that shownPlan() puts in its place.
    const bool firstWithTaskPlan = enabled && index == 0 && !agent->executionPlan();
    // The first agent shows the task's texts as typed, so a refused save shows its cause.
    _cron->setText(firstWithTaskPlan ? _state.cron : plan.cronExpression());
    _hint->setText(plan.scheduleHint().value_or(QString()));
    _retries->setText(firstWithTaskPlan ? _state.maxRetries : QString::number(plan.maxRetries()));
    _delay->setText(firstWithTaskPlan ? _state.retryDelay : QString::number(plan.retryDelayMinutes()));
    for (QWidget* w : std::initializer_list<QWidget*>{_cron, _hint, _retries, _delay, _calendar})
        w->setEnabled(enabled);
    for (QToolButton* chip : _chips) chip->setEnabled(enabled);
    showWhatRuns();
    _state.invalidSchedules.remove(agent->id());
    _filling = false;
    check();
}

// Shows at most one of two sentences, and neither for the first agent, whose schedule is the
// task's. A later agent either runs within the task's run or has a usable plan of its own.
void AgentScheduleSection::showWhatRuns() {
    const Agent* agent = current(_state);
    const int index = _state.currentIndex();
    const bool withTask =
        agent && index > 0 &&
        (!agent->executionPlan() || !agent_rules::isSchedulingEnabled(_state.agents(), _state.edges(), index));
    // A later agent with a plan of its own is an entry point: a run of the
    // task stops before it, "@manual" included.
    const bool own = agent && index > 0 && !withTask;
    _runsWithTask->setVisible(withTask);
    _ownSchedule->setVisible(own);
    const L& l = L::of(this);
    if (own) {
        // own implies that the agent has a plan, so it can be dereferenced without another test.
        const QString cron = agent->executionPlan()->cronExpression().trimmed();
        _ownSchedule->setText(isUnscheduledCron(cron) ? l.agOwnManualSchedule() : l.agOwnSchedule().arg(cron));
    }
    if (!withTask) return;
    const QString taskCron = _state.cron.trimmed();
    _runsWithTask->setText(isUnscheduledCron(taskCron) ? l.agRunsWithManualTask() : l.agRunsWithTask().arg(taskCron));
}

// Fills the fields and then prints one line about the selected agent to standard output. The
// constructor calls fill() directly and so prints nothing.
void AgentScheduleSection::reload() {
    fill();
    const Agent* agent = current(_state);
    if (!agent) return;
    const int index = _state.currentIndex();
    const bool enabled = agent_rules::isSchedulingEnabled(_state.agents(), _state.edges(), index);
    QStringList ids;
    for (const Agent& a : _state.agents()) ids << a.id();
    const QString line =
        QStringLiteral("[SCHEDULER_DIAGNOSTIC] index=%1, id=%2, _isSubtask=%3, isEnabled=%4, agents=[%5]\n")
            .arg(index)
            .arg(agent->id(), _state.isSubtask ? QStringLiteral("true") : QStringLiteral("false"),
                 enabled ? QStringLiteral("true") : QStringLiteral("false"), ids.join(QStringLiteral(", ")));
    std::fputs(line.toUtf8().constData(), stdout);
    // Output to a pipe is buffered in blocks, so without the flush a program reading it could wait
    // long for the line.
    std::fflush(stdout);
}

// Judges the texts now in the fields, not the stored plan, and keeps invalidSchedules in step for
// this one agent; entries of other agents stay. An empty cron text is valid, while an empty
// retries or delay text is an error.
void AgentScheduleSection::check() {
    const Agent* agent = current(_state);
    if (!agent) return;
    const bool enabled = _cron->isEnabled();
    const bool badCron = enabled && !agent_rules::isValidCron(_cron->text());
    const bool badRetries = enabled && !agent_rules::isCount(_retries->text());
    const bool badDelay = enabled && !agent_rules::isCount(_delay->text());
    _cronError->setVisible(badCron);
    _retriesError->setVisible(badRetries);
    _delayError->setVisible(badDelay);
    if (badCron || badRetries || badDelay) _state.invalidSchedules.insert(agent->id());
    else _state.invalidSchedules.remove(agent->id());
}

// Takes one edited field into the state. The first agent's text goes to the task's fields whether
// valid or not; a plan is touched only when the edited text is valid. Edits to a routed later
// agent are dropped.
void AgentScheduleSection::write(Edit edit, const QString& text) {
    if (_filling) return;
    const Agent* agent = current(_state);
    const int index = _state.currentIndex();
    if (!agent || !agent_rules::isSchedulingEnabled(_state.agents(), _state.edges(), index)) return;
    const QString t = text.trimmed();
    if (index == 0) {
        // The task's fields keep the text as typed, so a refused save shows its cause.
        switch (edit) {
        case Edit::cron: _state.cron = t; break;
        case Edit::hint: _state.scheduleHint = t; break;
        case Edit::retries: _state.maxRetries = t; break;
        case Edit::delay: _state.retryDelay = t; break;
        }
        _state.markEdited();
    }
    check();
    // Only the edited field is judged here, so a bad retries text does not block a new cron text.
    // check() has already looked at all three for the errors.
    bool valid = true;
    if (edit == Edit::cron) valid = agent_rules::isValidCron(t);
    else if (edit != Edit::hint) valid = agent_rules::isCount(t);
    if (!valid) {
        // Nothing is written; the field's error says why.
        if (index == 0) Q_EMIT edited();
        return;
    }
    // The shown plan with only the edited value changed: another field that
    // holds a half-typed number is never read. The time zone, the retry
    // switch and the start flag have no field here and stay.
    ExecutionPlan::Options o = _shown.options();
    QString cron = _shown.cronExpression();
    switch (edit) {
    case Edit::cron: cron = t; break;
    case Edit::hint: o.scheduleHint = t.isEmpty() ? std::nullopt : std::optional<QString>(t); break;
    case Edit::retries: o.maxRetries = t.toLongLong(); break;
    case Edit::delay: o.retryDelayMinutes = t.toLongLong(); break;
    }
    _shown = ExecutionPlan(cron, o);
    Agent& slot = _state.editAgents()[static_cast<std::size_t>(index)];
    if (index > 0 && edit == Edit::cron && t.isEmpty()) {
        // A later agent whose cron text is cleared has no plan of its own
        // and runs with the task again.
        slot = slot.copyWith({.clearExecutionPlan = true});
    } else if (index > 0 && !slot.executionPlan() && edit != Edit::cron) {
        // A later agent that runs with the task gets a plan only with a cron
        // text ("@manual" included); until then the shown plan keeps the value.
    } else {
        // The first agent ends up here for each valid edit, a cleared cron text included, so from
        // then on it has a plan of its own beside the task's fields.
        slot = slot.copyWith({.executionPlan = _shown});
    }
    showWhatRuns();
    _state.markEdited();
    log.info(QStringLiteral("[TaskEdit] Agent schedule edited: agent %1").arg(index));
    Q_EMIT edited();
}

// Both fields are filled quietly and then written by hand. setText() sends no signal when the text
// is unchanged, so relying on it would skip the write when a preset matches what is shown. It also
// means check() sees the new cron text and hint together.
void AgentScheduleSection::setCronAndHint(const QString& cron, const QString& hint) {
    _filling = true;
    _cron->setText(cron);
    _hint->setText(hint);
    _filling = false;
    write(Edit::cron, cron);
    write(Edit::hint, hint);
}

QCoro::Task<void> AgentScheduleSection::openPicker() {
    // The dialog is awaited while the rest of the program goes on, so the section may be deleted
    // or another agent selected meanwhile. The pointer and the agent's id are taken now for
    // comparison afterwards.
    QPointer<AgentScheduleSection> self(this);
    const QString agentId = current(_state) ? current(_state)->id() : QString();
    auto asking = SchedulePickerDialog::show(this, shownPlan().cronExpression(), std::nullopt, true);
    const std::optional<QMap<QString, QString>> answer = co_await std::move(asking);
    // self is tested before any member is touched, because after the wait this may no longer
    // exist. A cancelled dialog or an answer without a cron text changes nothing.
    if (!self || !answer || !answer->contains(QStringLiteral("cron"))) co_return;
    // Another agent may be on screen by now.
    if (!current(_state) || current(_state)->id() != agentId) co_return;
    // An answer without a hint keeps the present one; an empty hint in the answer does clear it.
    const QString hint = answer->contains(QStringLiteral("hint")) ? answer->value(QStringLiteral("hint"))
                                                                  : shownPlan().scheduleHint().value_or(QString());
    setCronAndHint(answer->value(QStringLiteral("cron")), hint);
}

// ---------------------------------------------------------------- model settings

AgentLlmSection::AgentLlmSection(TaskEditState& state, std::shared_ptr<LlmSettingsService> settings, QWidget* parent)
    : QWidget(parent), _state(state), _settings(std::move(settings)) {
    setObjectName(QStringLiteral("agentLlmSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _model = new mcp_ui_core::TextController(QString(), this);
    _apiKey = new mcp_ui_core::TextController(QString(), this);
    _baseUrl = new mcp_ui_core::TextController(QString(), this);
    _temperature = new mcp_ui_core::TextController(QString(), this);
    _maxTokens = new mcp_ui_core::TextController(QString(), this);
    // Ties a controller to one text field of the model settings. The equality test keeps a change
    // signal that brings no new text from marking the task as edited.
    const auto bind = [this](mcp_ui_core::TextController* c, QString AgentLlmFields::*member) {
        connect(c, &mcp_ui_core::TextController::changed, this, [this, c, member] {
            if (_filling || _state.fields().llm.*member == c->text()) return;
            _state.fields().llm.*member = c->text();
            userEdit();
        });
    };
    bind(_model, &AgentLlmFields::model);
    // A typed model name decides the small-model rule as much as a picked one.
    connect(_model, &mcp_ui_core::TextController::changed, this, [this] {
        if (!_filling) Q_EMIT modelTyped();
    });
    bind(_apiKey, &AgentLlmFields::apiKey);
    bind(_baseUrl, &AgentLlmFields::baseUrl);
    bind(_temperature, &AgentLlmFields::temperature);
    bind(_maxTokens, &AgentLlmFields::maxTokens);
    fillControllers();
    // Made with empty arguments at first; place() at the end of the constructor hands over the
    // controllers, values and callbacks.
    _form = new LlmSettingsFormWidget(LlmSettingsFormArgs{}, this);
    _form->setObjectName(QStringLiteral("agentLlmForm"));
    AgentLlmSelectorArgs a;
    a.settings = _settings;
    _selector = new AgentLlmSelectorWidget(std::move(a), this);
    _selector->setObjectName(QStringLiteral("agentLlmSelector"));
    column->addWidget(_selector);
    column->addStretch(1);
    place();
}

AgentLlmSection::~AgentLlmSection() = default;

LlmSettingsFormWidget* AgentLlmSection::form() const { return _form.data(); }

// Copies state into the controllers with _filling raised, so neither an edit nor modelTyped()
// results from it.
void AgentLlmSection::fillControllers() {
    _filling = true;
    const AgentLlmFields& f = _state.fields().llm;
    _model->setText(f.model);
    _apiKey->setText(f.apiKey);
    _baseUrl->setText(f.baseUrl);
    _temperature->setText(f.temperature);
    _maxTokens->setText(f.maxTokens);
    _filling = false;
}

void AgentLlmSection::userEdit() {
    _state.fields().llmEdited = true;
    _state.markEdited();
    Q_EMIT edited();
}

// The texts travel through the controllers, while provider, flags and profile travel as arguments,
// so both steps are needed.
void AgentLlmSection::reload() {
    fillControllers();
    place();
}

// Describes the whole form and selector from the state and passes that on. It can be called again
// after any change, since nothing is carried over from the previous call. Without a settings
// service it does nothing.
void AgentLlmSection::place() {
    if (!_settings) return;
    const AgentLlmFields& f = _state.fields().llm;
    LlmSettingsFormArgs fa;
    fa.providerKey = f.provider.trimmed();
    fa.modelController = _model;
    fa.apiKeyController = _apiKey;
    fa.baseUrlController = _baseUrl;
    fa.temperatureController = _temperature;
    fa.maxTokensController = _maxTokens;
    fa.isSlm = f.isSlm;
    fa.isMultiModal = f.isMultiModal;
    fa.thinking = f.thinking;
    fa.useNativeToolCall = f.useNativeToolCall;
    fa.useSafeToolCall = f.useSafeToolCall;
    fa.enableToolParameterAutoRecovery = true;
    fa.settingsService = _settings;
    fa.showLlm2Option = true;
    fa.offerOnDevice = true;
    const QPointer<AgentLlmSection> self(this);
    fa.onProviderChanged = [self](const QString& key) {
        if (!self) return;
        self->_state.fields().llm.provider = key;
        self->userEdit();
        self->place();
        Q_EMIT self->modelChanged();
    };
    fa.onModelChanged = [self](const QString&) {
        if (self) Q_EMIT self->modelChanged();
    };
    // Makes a setter for one flag, so the five switches share the same steps. The lambda it
    // returns copies the guarded pointer and the member pointer, and does not depend on this
    // function's locals.
    const auto flag = [self](bool AgentLlmFields::*member) {
        return [self, member](bool on) {
            if (!self) return;
            self->_state.fields().llm.*member = on;
            self->userEdit();
        };
    };
    fa.onSlmChanged = flag(&AgentLlmFields::isSlm);
    fa.onMultiModalChanged = flag(&AgentLlmFields::isMultiModal);
    fa.onThinkingChanged = flag(&AgentLlmFields::thinking);
    fa.onNativeToolCallChanged = flag(&AgentLlmFields::useNativeToolCall);
    fa.onSafeToolCallChanged = flag(&AgentLlmFields::useSafeToolCall);
    // Left unset while no defaults are configured. applyDefaults() tests the same again, because
    // the settings can change after the form was given its callbacks.
    if (_settings->isConfigured())
        fa.onApplyDefaults = [self] {
            if (self) self->applyDefaults();
        };
    if (_form) _form->update(std::move(fa));

    AgentLlmSelectorArgs sa;
    sa.settings = _settings;
    sa.selectedProfileId = f.profileId;
    // The selector gets a fallback key when the provider is blank; the field in the state stays
    // blank.
    sa.selectedProviderKey = f.provider.trimmed().isEmpty() ? QStringLiteral("gemini") : f.provider.trimmed();
    sa.onProfileChanged = [self](std::optional<QString> id) {
        if (self) self->pickProfile(std::move(id));
    };
    sa.onProviderChanged = [self](const QString& key) {
        if (self) self->pickProvider(key);
    };
    sa.customProviderForm = _form;
    sa.offerOnDevice = true;
    _selector->update(std::move(sa));
}

// Copies the profile's values into the agent's fields, so they show in the form as well. A null id
// only detaches the profile and leaves the values as they are, and so does an id the service does
// not find, except that the id is kept. The flags are not touched.
void AgentLlmSection::pickProfile(std::optional<QString> id) {
    AgentLlmFields& f = _state.fields().llm;
    f.profileId = id;
    if (id && _settings)
        if (const std::optional<NamedLlmProfile> p = _settings->getProfile(*id)) {
            f.provider = configKey(p->provider());
            f.model = p->model();
            f.baseUrl = p->baseUrl();
            f.apiKey = p->apiKey();
            f.temperature = QString::number(p->temperature());
            f.maxTokens = QString::number(p->maxTokens());
        }
    fillControllers();
    // One userEdit() stands for the whole pick, since fillControllers() reports none of the texts
    // it sets.
    userEdit();
    // The selector calls back from inside its own handler: it is placed again afterwards.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AgentLlmSection>(this)] {
            if (self) self->place();
        },
        Qt::QueuedConnection);
    // Detaching a profile keeps the model, so there is nothing to announce. When the signal does
    // go out, the queued place() has yet to run and will pick up what listeners change in the
    // fields.
    if (id) Q_EMIT modelChanged();
}

void AgentLlmSection::pickProvider(const QString& key) {
    // The lookups hold their own share of the service and answer empty texts without one, so the
    // new provider does not inherit the previous key or URL.
    const std::shared_ptr<LlmSettingsService> settings = _settings;
    agent_rules::pickProvider(
        _state.fields().llm, key,
        [settings](const QString& k) {
            return settings ? settings->getApiKeyForProvider(llmProviderFromConfigKey(k)) : QString();
        },
        [settings](const QString& k) {
            return settings ? settings->getBaseUrlForProvider(llmProviderFromConfigKey(k)) : QString();
        });
    fillControllers();
    userEdit();
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AgentLlmSection>(this)] {
            if (self) self->place();
        },
        Qt::QueuedConnection);
    Q_EMIT modelChanged();
}

void AgentLlmSection::applyDefaults() {
    const L& l = L::of(this);
    if (!_settings || !_settings->isConfigured()) {
        SnackBar::show(this, l.agNoDefaults());
        return;
    }
    // The defaults bring flags along with the texts. fillControllers() covers only the texts, and
    // the queued place() below brings the switches and the cleared profile up to date.
    agent_rules::applyDefaults(_state.fields().llm, _settings->llm1());
    fillControllers();
    userEdit();
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AgentLlmSection>(this)] {
            if (self) self->place();
        },
        Qt::QueuedConnection);
    SnackBar::show(this, l.agDefaultsApplied());
}

} // namespace norbrel
