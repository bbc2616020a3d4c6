/*
 * Shows the workflow tasks as a table or as cards and starts the actions on them. The
 * application's shared list notifier holds the tasks; its change signal leads to refresh, which
 * fills the one model behind both views and picks the page to show. User actions run as coroutines
 * that launch starts and nobody awaits; those that need more than the list's summary read the
 * whole task first. A coroutine that touches the page after an await tests a QPointer before it
 * does, since the page may have closed meanwhile. Sets of task ids keep a second click from
 * opening or running the same task twice. The window's size picks the layout, and server mode
 * decides whether the local scheduler is updated as well.
 */
#include "norbrel/screens/workflows/workflow_list_screen.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/task_delete.h"
#include "norbrel/screens/server/server_status_banner.h"
#include "norbrel/screens/skills/skill_package_dialogs.h"
#include "norbrel/screens/workflows/execution_flow_dialog.h"
#include "norbrel/screens/workflows/task_copies.h"
#include "norbrel/screens/workflows/workflow_detail_screen.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/workflows/global_agent_stats_widget.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// A function-local static is built on the first call, so the hook can be set at any point of
// program start. One hook serves every instance of the screen, and while it is empty the header
// leaves the export entry out.
WorkflowListScreen::ExportAllWorkflows& exportHook() {
    static WorkflowListScreen::ExportAllWorkflows hook;
    return hook;
}

// Kept apart from the export hook, so a header can offer either one alone.
WorkflowListScreen::ImportWorkflows& importHook() {
    static WorkflowListScreen::ImportWorkflows hook;
    return hook;
}

// The tooltip doubles as the accessible name, and headerEntries and triggerHeaderEntry know a
// button by it, so a button without a menu needs one that is not empty.
QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent, const QColor& color) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setIcon(glyphIcon(glyph, color, 18));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    return b;
}

// Runs an action that nobody awaits; a failure it lets through is logged.
void launch(QCoro::Task<void> task, const char* what) {
    // The lambda captures nothing and takes both values as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary closure at the end
    // of the statement. Only the pointer of the name is kept, so callers pass string literals.
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception& e) {
            qWarning("[TaskList] %s failed: %s", name, qPrintable(mcp_core::errorText(e)));
        }
    }(std::move(task), what);
}

} // namespace

void WorkflowListScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kWorkflowListScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                // A scope handed in by the opener wins over the current one. With
                                // neither there is no page, and the result is null.
                                AppScope* scope = args.scope ? args.scope : AppScope::current();
                                if (!scope) return nullptr;
                                return new WorkflowListScreen(*scope, parent);
                            });
}

// Replaces the hook for the whole process. A header already on screen keeps its entries until its
// next rebuild, whereas exportAll reads the hook anew on each call.
void WorkflowListScreen::setExportAllWorkflows(ExportAllWorkflows exportAll) { exportHook() = std::move(exportAll); }

void WorkflowListScreen::setImportWorkflows(ImportWorkflows importWorkflows) {
    importHook() = std::move(importWorkflows);
}

// With both hooks empty, exportAll and importSkills return at once, and headers built from then on
// have no entries for them.
void WorkflowListScreen::resetExtensions() {
    exportHook() = nullptr;
    importHook() = nullptr;
}

void WorkflowListScreen::useSkillPackages() {
    // The service reports more than the screen needs, so this lambda is a coroutine that waits for
    // the outcome and passes on just the count and the error.
    setExportAllWorkflows(
        [](QWidget* context, std::shared_ptr<ITaskRepository> repository) -> QCoro::Task<WorkflowExportResult> {
            auto exporting = WorkflowExportService::exportAllWorkflows(context, std::move(repository),
                                                                       std::make_shared<SkillPackageDialogs>());
            const WorkflowBatchExportOutcome outcome = co_await exporting;
            co_return WorkflowExportResult{outcome.count, outcome.error};
        });
    // No coroutine here: the service's task already yields the outcome type the screen expects and
    // is returned as it is.
    setImportWorkflows([](QWidget* context, std::shared_ptr<ITaskRepository> repository,
                          std::optional<norbrel_api::ServerApiClient> client) {
        return WorkflowExportService::importWorkflow(context, std::move(repository), std::move(client),
                                                     std::make_shared<SkillPackageDialogs>());
    });
}

// Builds the child widgets once, connects them and then brings layout, header and list up to date,
// in that order. The first refresh works with whatever the shared notifier holds at that moment; a
// fresh read follows from the event loop.
WorkflowListScreen::WorkflowListScreen(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QString::fromLatin1(screens::kWorkflowListScreen));
    const L& l = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(l.wfWorkflowScheduler(), this);
    column->addWidget(_header);
    // Shows itself only in server mode on wide enough windows; otherwise it takes no space.
    _banner = new ServerStatusBanner(scope, this);
    column->addWidget(_banner);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 8, 16, 8);
    searchRow->setSpacing(8);
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("taskSearch"));
    _search->setPlaceholderText(l.wfSearchWorkflows());
    _search->setClearButtonEnabled(true);
    _search->addAction(glyphIcon(Glyph::search, palette().color(QPalette::PlaceholderText), 14),
                       QLineEdit::LeadingPosition);
    searchRow->addWidget(_search, 1);
    _scheduledChip = new QToolButton(this);
    _scheduledChip->setObjectName(QStringLiteral("scheduledOnlyChip"));
    _scheduledChip->setCheckable(true);
    _scheduledChip->setText(l.wfScheduledOnly());
    _scheduledChip->setIcon(glyphIcon(Glyph::clock, palette().color(QPalette::Text), 14));
    _scheduledChip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _scheduledChip->setFocusPolicy(Qt::StrongFocus);
    // The selectors go by the object name set above; renaming the chip without changing them would
    // drop its look.
    _scheduledChip->setStyleSheet(
        QStringLiteral("QToolButton#scheduledOnlyChip { border: 1px solid palette(mid); border-radius: 14px;"
                       " padding: 4px 12px; }"
                       "QToolButton#scheduledOnlyChip:checked { background: palette(highlight);"
                       " color: palette(highlighted-text); border-color: palette(highlight); }"));
    searchRow->addWidget(_scheduledChip);
    // The chip's filter in another form, for compact windows; updateLayout shows one of the two.
    // The item order matters: index 1 must stay the scheduled-only entry, because updateLayout
    // selects it and the language change renames it by index.
    _filterBox = new QComboBox(this);
    _filterBox->setObjectName(QStringLiteral("scheduledFilter"));
    _filterBox->addItem(l.wfAllWorkflows(), false);
    _filterBox->addItem(l.wfScheduledOnly(), true);
    searchRow->addWidget(_filterBox);
    column->addLayout(searchRow);

    _body = new QStackedWidget(this);
    _loadingView = new QWidget(_body);
    {
        auto* c = new QVBoxLayout(_loadingView);
        c->addStretch(1);
        auto* bar = new QProgressBar(_loadingView);
        // Equal bounds put a QProgressBar into its busy state, which moves without claiming a
        // percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(160);
        c->addWidget(bar, 0, Qt::AlignHCenter);
        c->addStretch(1);
    }
    _errorView = new ErrorState(QString(), _body);
    // The labels are private to the error view, so they are reached as its children. This covers
    // the labels that exist now, not ones added later.
    for (QLabel* label : _errorView->findChildren<QLabel*>()) {
        label->setMinimumWidth(420);
        label->setMaximumWidth(640);
        label->setAlignment(Qt::AlignCenter);
    }
    _emptyView = new QWidget(_body);
    {
        auto* c = new QVBoxLayout(_emptyView);
        c->setSpacing(10);
        c->addStretch(1);
        auto* icon = new QLabel(_emptyView);
        icon->setPixmap(glyphIcon(Glyph::clock, palette().color(QPalette::PlaceholderText), 64).pixmap(64, 64));
        c->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = labelled(new QLabel(_emptyView), &L::wfNoWorkflowsYet);
        QFont f = title->font();
        f.setPixelSize(20);
        f.setBold(true);
        title->setFont(f);
        c->addWidget(title, 0, Qt::AlignHCenter);
        auto* hint = labelled(new QLabel(_emptyView), &L::wfCreateScheduledHint);
        c->addWidget(hint, 0, Qt::AlignHCenter);
        auto* create = makeButton(QString(), _emptyView);
        labelled(create, &L::wfCreateWorkflow);
        create->setObjectName(QStringLiteral("emptyCreate"));
        c->addWidget(create, 0, Qt::AlignHCenter);
        auto* orExample = labelled(new QLabel(_emptyView), &L::wfOrStartFromAnExample);
        c->addWidget(orExample, 0, Qt::AlignHCenter);
        auto* browse = makeButton(QString(), _emptyView, QStringLiteral("outlined"));
        labelled(browse, &L::wfBrowseExamples);
        browse->setObjectName(QStringLiteral("emptyBrowse"));
        c->addWidget(browse, 0, Qt::AlignHCenter);
        c->addStretch(1);
        connect(create, &QPushButton::clicked, this, [this] { launch(_createTask(), "create"); });
        connect(browse, &QPushButton::clicked, this, [this] { launch(_browseExamples(), "examples"); });
    }
    _noMatchView = new EmptyState(Glyph::searchMinus, l.wfNoMatchingWorkflowsFound(), _body);
    // The texts the page keeps, in a new language; the header's actions are
    // built again from the event loop: their menu is a window of its own, and
    // the change is still being handed to every window.
    mcp_ui_core::onLanguageChange(this, [this] {
        // Covers the texts this class set directly. The filter items are renamed in place, so the
        // selection and the data of each item stay as they are.
        const L& lt = L::of(this);
        _header->setTitle(lt.wfWorkflowScheduler());
        _search->setPlaceholderText(lt.wfSearchWorkflows());
        _scheduledChip->setText(lt.wfScheduledOnly());
        _filterBox->setItemText(0, lt.wfAllWorkflows());
        _filterBox->setItemText(1, lt.wfScheduledOnly());
        _noMatchView->setText(lt.wfNoMatchingWorkflowsFound());
        // With the page as context object, the queued call is dropped if the page is destroyed
        // before it runs.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_headerActions) rebuildHeaderActions();
            },
            Qt::QueuedConnection);
    });
    // Both views read the same model, so filter, sort order and running marks apply to either, and
    // a change of layout copies no data.
    _table = new TaskTableView(_model, _body);
    _cards = new TaskCardView(_model, _body);
    // The first widget added becomes the current one, so the stack starts on the loading view.
    // Elsewhere pages are found by pointer, which leaves the order free otherwise.
    for (QWidget* w : {_loadingView, static_cast<QWidget*>(_errorView), _emptyView, static_cast<QWidget*>(_noMatchView),
                       static_cast<QWidget*>(_table), static_cast<QWidget*>(_cards)})
        _body->addWidget(w);
    column->addWidget(_body, 1);

    // Not part of the column layout: the button floats over the list, and placeFab gives it its
    // geometry.
    _fab = makeButton(QString(), this);
    labelled(_fab, &L::editNewWorkflow);
    _fab->setObjectName(QStringLiteral("newWorkflow"));
    _fab->setIcon(glyphIcon(Glyph::plus, palette().color(QPalette::HighlightedText), 16));
    _fab->setMinimumHeight(44);
    _fab->setStyleSheet(
        QStringLiteral("QPushButton#newWorkflow { border-radius: 16px; padding: 8px 20px;"
                       " font-weight: bold; }"));

    connect(_search, &QLineEdit::textChanged, this, &WorkflowListScreen::setSearch);
    connect(_scheduledChip, &QToolButton::toggled, this, &WorkflowListScreen::setScheduledOnly);
    // A combo box without a selection reports index -1, which is treated as filter off.
    connect(_filterBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { setScheduledOnly(index >= 0 && _filterBox->itemData(index).toBool()); });
    connect(_errorView, &ErrorState::reloadRequested, this, &WorkflowListScreen::reload);
    connect(_fab, &QPushButton::clicked, this, [this] { launch(_createTask(), "create"); });
    connect(_table, &TaskTableView::actionRequested, this, &WorkflowListScreen::runAction);
    connect(_cards, &TaskCardView::actionRequested, this, &WorkflowListScreen::runAction);
    connect(_table, &TaskTableView::sortRequested, this, &WorkflowListScreen::sortBy);
    // One handler for both views, since their rows are rows of the shared model. The summary is
    // copied into the coroutine's frame, so a refill of the model during the read does not affect
    // it.
    const auto details = [this](int row) {
        if (row >= 0 && row < _model.rowCount()) launch(_openDetails(*_model.entry(row).task), "details");
    };
    connect(_table, &TaskTableView::detailsRequested, this, details);
    connect(_cards, &TaskCardView::detailsRequested, this, details);

    // The context limits the keys to the time when the focus is in this page or one of its
    // children, which leaves them free for other pages.
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> fn) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, std::move(fn));
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { launch(_createTask(), "create"); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        _search->setFocus(Qt::ShortcutFocusReason);
        _search->selectAll();
    });
    shortcut(QKeySequence(Qt::Key_F5), [this] { reload(); });
    // Does nothing without a current row. A task that is already running is turned away in
    // _openTask.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        if (const auto task = currentTask()) launch(_openTask(*task, RowAction::execute), "run");
    });

    // Reloads do not touch the views themselves. They rely on this signal, so it must be connected
    // before the first reload starts.
    connect(&_scope.taskList(), &TaskListNotifier::changed, this, &WorkflowListScreen::refresh);
    // The server button's icon, tooltip and presence follow the mode kept by the repository
    // provider, so a new repository calls for a new header.
    connect(&_scope.repositories(), &TaskRepositoryProvider::repositoryChanged, this,
            &WorkflowListScreen::rebuildHeaderActions);
    connect(&AppPreferencesService::instance(), &AppPreferencesService::changed, this,
            &WorkflowListScreen::rebuildHeaderActions);

    // The timer runs in either mode, and _onRefreshTick decides whether a tick counts. A switch to
    // server mode therefore needs no timer handling.
    _refreshTimer.setInterval(6000);
    connect(&_refreshTimer, &QTimer::timeout, this, &WorkflowListScreen::_onRefreshTick);
    _refreshTimer.start();

    // Read the list afresh right after the page is first shown.
    QPointer<WorkflowListScreen> self(this);
    // The second timer is queued only when the first one fires, so the read begins a pass of the
    // event loop later. Each has the page as context and is cancelled along with it.
    QTimer::singleShot(0, this, [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->reload();
        });
    });
    // The layout comes first because it sets _compact, which the header uses to choose its buttons
    // and refresh uses to choose between cards and table.
    updateLayout();
    rebuildHeaderActions();
    refresh();
}

WorkflowListScreen::~WorkflowListScreen() = default;

// A mode that is not Ready counts as local even if its remote flag is set. In that state the
// periodic reload pauses and task changes go to the local scheduler.
bool WorkflowListScreen::inServerMode() const {
    const ServerModeSnapshot& mode = _scope.repositories().serverMode();
    return mode.status == ServerModeSnapshot::Status::Ready && mode.remote;
}

// Derived from the page actually shown rather than stored, so the two cannot drift apart. What
// matches none of the tests is the loading view.
WorkflowListScreen::BodyState WorkflowListScreen::bodyState() const {
    QWidget* shown = _body->currentWidget();
    if (shown == _errorView) return BodyState::error;
    if (shown == _emptyView) return BodyState::empty;
    if (shown == _noMatchView) return BodyState::noMatch;
    if (shown == _table) return BodyState::table;
    if (shown == _cards) return BodyState::cards;
    return BodyState::loading;
}

// Turns the notifier's state into one page of the stack. The order of the tests matters: loading
// and error are settled before the tasks are read, so an unfinished or failed load never reaches
// the model.
void WorkflowListScreen::refresh() {
    TaskListNotifier& list = _scope.taskList();
    const L& l = L::of(this);
    // The progress bar appears for the first load and for a load that follows an error, because
    // the error branch clears _shownData. A reload over a list on screen takes the next branch
    // instead.
    if (list.isLoading() && !_shownData) {
        _body->setCurrentWidget(_loadingView);
        return;
    }
    if (list.isLoading()) return; // the list shown stays until the new one is there
    if (list.error()) {
        _shownData = false;
        _errorView->setText(l.wfFailedToLoadWorkflows() + shownError(l, *list.error()));
        _body->setCurrentWidget(_errorView);
        return;
    }
    _shownData = true;
    // The current task is noted by id before the model is refilled, as its row can change. A task
    // that moves from row 2 to row 0 becomes current again at row 0.
    const QString current = currentTask() ? currentTask()->id() : QString();
    _model.setTasks(list.sharedTasks());
    _model.setRunning(_runningTaskIds);
    if (list.tasks().empty()) {
        _body->setCurrentWidget(_emptyView);
    } else if (_model.rowCount() == 0) {
        // Tasks exist, but the filter hides them all: 5 tasks with no match for the search end up
        // here, while a list of 0 tasks shows the empty view whatever the filter is.
        _body->setCurrentWidget(_noMatchView);
    } else {
        _body->setCurrentWidget(_compact ? static_cast<QWidget*>(_cards) : static_cast<QWidget*>(_table));
        if (!current.isEmpty()) {
            // A negative row means the task was deleted or is filtered out; then no current row is
            // set here.
            const int row = _model.rowOf(current);
            if (row >= 0) {
                // The hidden view gets the same current row, so currentTask still finds it after
                // the layout changes.
                _table->setCurrentIndex(_model.index(row, 0));
                _cards->setCurrentIndex(_model.index(row, 0));
            }
        }
    }
}

// Goes by the size of the window, not of the page, and falls back to the page's own size. It may
// run on every resize: the header and the body page change only when the compact flag flips.
void WorkflowListScreen::updateLayout() {
    const QSize size = window() ? window()->size() : this->size();
    const bool compact = Breakpoints::isCompact(size);
    const bool changed = compact != _compact;
    _compact = compact;
    _scheduledChip->setVisible(!compact);
    _filterBox->setVisible(compact);
    {
        // Both controls take their value from _filter, the hidden one too, so it is right when the
        // layout flips. Blocking their signals keeps this write from being taken for a user's
        // choice.
        const QSignalBlocker a(_scheduledChip), b(_filterBox);
        _scheduledChip->setChecked(_filter.scheduledOnly);
        _filterBox->setCurrentIndex(_filter.scheduledOnly ? 1 : 0);
    }
    if (changed) {
        rebuildHeaderActions();
        // Only the two list pages have a counterpart in the other layout; the loading, error,
        // empty and no-match pages stay where they are.
        QWidget* shown = _body->currentWidget();
        if (shown == _table || shown == _cards)
            _body->setCurrentWidget(_compact ? static_cast<QWidget*>(_cards) : static_cast<QWidget*>(_table));
    }
    placeFab();
}

// Builds the whole row of actions from the present state: layout, window width, server mode,
// hooks, registered screens, language and colours. A change to one of these shows only after
// another call. The old buttons are destroyed, so no pointer to them may be kept.
void WorkflowListScreen::rebuildHeaderActions() {
    const L& l = L::of(this);
    // Deleting the container takes its buttons and their menus with it and removes it from the
    // header's layout. On the first call the pointer is null and the delete has no effect.
    delete _headerActions;
    _headerActions = new QWidget(this);
    _headerActions->setObjectName(QStringLiteral("workflowActions"));
    _headerActions->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _headerActions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* row = new QHBoxLayout(_headerActions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const QColor fg = _header->palette().color(QPalette::WindowText);
    const int width = window() ? window()->width() : this->width();
    // Remembered so that eventFilter can tell when a resize crosses this limit while the compact
    // flag stays the same.
    _statsWide = Breakpoints::statsInline(width);
    // Every design style shows the counters: a user who picks another look
    // keeps what the list tells.
    auto* stats = new GlobalAgentStatsWidget(_scope.taskList(), _headerActions);
    stats->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    if (Breakpoints::statsInline(width)) row->addWidget(stats);

    const bool remote = inServerMode();
    // The button needs a registered settings screen. A wide window then shows it in either mode, a
    // compact one only in server mode.
    if (ScreenRegistry::instance().contains(QString::fromLatin1(screens::kServerSettingsScreen)) &&
        (remote || !_compact)) {
        auto* server = iconButton(Glyph::cloud, remote ? L::of().wfRemoteModeTooltip() : L::of().wfLocalModeTooltip(),
                                  _headerActions, remote ? QColor::fromRgba(0xFF4CAF50u) : fg);
        server->setObjectName(QStringLiteral("serverModeButton"));
        if (!remote) server->setStyleSheet(QStringLiteral("QToolButton { text-decoration: line-through; }"));
        connect(server, &QToolButton::clicked, this, [this] {
            // The navigator is looked up at the click and becomes the parent of the new page.
            // Without a navigator, or when the registry returns no page, the click has no effect.
            Navigator* navigator = Navigator::of(this);
            ScreenArgs args;
            args.scope = &_scope;
            if (!navigator) return;
            if (QWidget* page = ScreenRegistry::instance().create(QString::fromLatin1(screens::kServerSettingsScreen),
                                                                  args, navigator))
                navigator->pushPage(page);
        });
        row->addWidget(server);
    }

    const bool canExport = bool(exportHook());
    const bool canImport = bool(importHook());
    const bool canSettings = ScreenRegistry::instance().contains(QString::fromLatin1(screens::kStartupWizardScreen));
    // Shared by the compact menu and the wide button. The connections hold copies of it, and it
    // captures nothing but the screen, so it may be called after this method has returned.
    const auto openSettings = [this] {
        Navigator* navigator = Navigator::of(this);
        ScreenArgs args;
        args.scope = &_scope;
        args.options.insert(QStringLiteral("initialStep"), 0);
        if (!navigator) return;
        if (QWidget* page =
                ScreenRegistry::instance().create(QString::fromLatin1(screens::kStartupWizardScreen), args, navigator))
            navigator->pushPage(page);
    };
    if (_compact) {
        auto* more = iconButton(Glyph::more, l.more(), _headerActions, fg);
        more->setObjectName(QStringLiteral("workflowMenu"));
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        menu->addAction(l.wfReload(), this, &WorkflowListScreen::reload);
        menu->addAction(l.wfBrowseExamples(), this, [this] { launch(_browseExamples(), "examples"); });
        if (canExport) menu->addAction(L::of().wfExportToSkills(), this, [this] { launch(exportAll(), "export"); });
        if (canImport)
            menu->addAction(L::of().wfImportFromSkills(), this, [this] { launch(importSkills(), "import"); });
        // Settings stays in place but disabled when its screen is not registered, unlike export
        // and import, which are left out.
        QAction* settings = menu->addAction(l.navSettings(), this, openSettings);
        settings->setEnabled(canSettings);
        more->setMenu(menu);
        row->addWidget(more);
    } else {
        auto* examples = iconButton(Glyph::lightbulb, l.wfPickAPredefinedExampleTask(), _headerActions,
                                    QColor::fromRgba(0xFFFFB300u));
        connect(examples, &QToolButton::clicked, this, [this] { launch(_browseExamples(), "examples"); });
        row->addWidget(examples);
        auto* settings = iconButton(Glyph::gear, l.navSettings(), _headerActions, fg);
        settings->setEnabled(canSettings);
        if (!canSettings) settings->setToolTip(L::of().notAvailable());
        connect(settings, &QToolButton::clicked, this, openSettings);
        row->addWidget(settings);
        auto* reloadButton = iconButton(Glyph::reload, l.wfReload(), _headerActions, fg);
        connect(reloadButton, &QToolButton::clicked, this, &WorkflowListScreen::reload);
        row->addWidget(reloadButton);
        // The button is made only when at least one entry will be in its menu, so the popup is
        // never empty.
        if (canExport || canImport) {
            auto* io = iconButton(Glyph::more, L::of().wfImportExport(), _headerActions, fg);
            io->setObjectName(QStringLiteral("importExportMenu"));
            io->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(io);
            if (canExport) menu->addAction(L::of().wfExportToSkills(), this, [this] { launch(exportAll(), "export"); });
            if (canImport)
                menu->addAction(L::of().wfImportFromSkills(), this, [this] { launch(importSkills(), "import"); });
            io->setMenu(menu);
            row->addWidget(io);
        }
    }
    // Narrow: the card is its menu button, as wide as that button's own hint.
    if (!Breakpoints::statsInline(width)) row->addWidget(stats);
    _header->addTrailingWidget(_headerActions);
    // Renewed with each header build, so a visual builder screen registered later reaches the rows
    // with the next rebuild.
    _model.setVisualBuilderShown(
        ScreenRegistry::instance().contains(QString::fromLatin1(screens::kVisualBuilderScreen)));
}

// Collects the texts a user can find in the header: the tooltip of each button, then the entries
// of its menu if it has one. Disabled entries are listed too. The search for buttons is recursive,
// so it also looks inside the statistics widget.
QStringList WorkflowListScreen::headerEntries() const {
    QStringList out;
    if (!_headerActions) return out;
    for (auto* b : _headerActions->findChildren<QToolButton*>()) {
        if (!b->toolTip().isEmpty()) out << b->toolTip();
        if (b->menu())
            for (QAction* a : b->menu()->actions()) out << a->text();
    }
    return out;
}

// Finds the entry by its exact text in the language the header was built in and activates the
// first match; an unknown text does nothing. A button with a menu is never clicked itself, only
// its menu entries are compared. Disabled buttons and actions ignore the call, as they would a
// user.
void WorkflowListScreen::triggerHeaderEntry(const QString& text) {
    if (!_headerActions) return;
    for (auto* b : _headerActions->findChildren<QToolButton*>()) {
        if (b->toolTip() == text && !b->menu()) {
            // The loop ends right after the click: an action can rebuild the header, which deletes
            // the buttons being walked over.
            b->click();
            return;
        }
        if (b->menu())
            for (QAction* a : b->menu()->actions())
                if (a->text() == text) {
                    a->trigger();
                    return;
                }
    }
}

// Keeps the button 24 pixels from the right and bottom edges. On a page of 1000 x 700 with a size
// hint of 160 x 44 it lands at x 816, y 632. Raising it keeps it above the list.
void WorkflowListScreen::placeFab() {
    if (!_fab) return;
    _fab->adjustSize();
    const QSize s = _fab->sizeHint();
    _fab->setGeometry(width() - s.width() - 24, height() - s.height() - 24, s.width(), s.height());
    _fab->raise();
}

void WorkflowListScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLayout();
}

void WorkflowListScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Follows the page into whichever window it is shown in: the filter leaves the old window
    // before it goes onto the new one, so resizes of a window the page has left no longer reach
    // it.
    if (window() != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        if (_watchedWindow) _watchedWindow->installEventFilter(this);
    }
    updateLayout();
}

// The layout depends on the window's size, and a window can be resized without the page changing
// size, so resizeEvent alone is not enough. The event is passed on through the base class.
bool WorkflowListScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize) {
        // Read before updateLayout, which may rebuild the header and so update _statsWide. If the
        // compact flag flips, the header is already new and the test below avoids building it
        // twice. From 1020 to 980 with the flag unchanged, it is rebuilt once, here.
        const bool statsWide = Breakpoints::statsInline(_watchedWindow->width());
        const bool wasCompact = _compact;
        updateLayout();
        // The statistics card moves between first and last at 1000.
        if (wasCompact == _compact && statsWide != _statsWide) rebuildHeaderActions();
    }
    return QWidget::eventFilter(watched, event);
}

void WorkflowListScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Header icons are painted in a colour fixed when they were built, so a new palette or style
    // needs new buttons. The pointer is tested because a change can arrive before the first build.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        if (_headerActions) rebuildHeaderActions();
    }
}

// The query is stored in lower case. The refresh after setFilter is needed because the number of
// rows may have dropped to zero or risen from it, which calls for another page.
void WorkflowListScreen::setSearch(const QString& text) {
    _filter.searchQuery = text.toLower();
    _model.setFilter(_filter);
    refresh();
}

void WorkflowListScreen::setScheduledOnly(bool on) {
    // Chip and combo box both lead here, and an unchanged value ends the matter without a needless
    // refill.
    if (_filter.scheduledOnly == on) return;
    _filter.scheduledOnly = on;
    // Carries the new value over to the other of the two controls.
    updateLayout();
    _model.setFilter(_filter);
    refresh();
}

// A second click on the same column reverses the order; another column starts ascending. From
// column 2 ascending, a click on 2 gives descending, and a click on 3 then gives 3 ascending.
void WorkflowListScreen::sortBy(int sortColumn) {
    if (_filter.sortColumn == sortColumn) {
        _filter.sortAscending = !_filter.sortAscending;
    } else {
        _filter.sortColumn = sortColumn;
        _filter.sortAscending = true;
    }
    _model.setFilter(_filter);
    refresh();
}

// Asks the view that belongs to the current layout, even when another page is on screen. The
// summary is returned by value, so it remains usable after the model is refilled.
std::optional<norbrel_api::TaskSummary> WorkflowListScreen::currentTask() const {
    QAbstractItemView* view =
        _compact ? static_cast<QAbstractItemView*>(_cards) : static_cast<QAbstractItemView*>(_table);
    const QModelIndex index = view->currentIndex();
    if (!index.isValid() || index.row() >= _model.rowCount()) return std::nullopt;
    return *_model.entry(index.row()).task;
}

// Common entry for the table and the cards. Edit, copy and run need the whole task and go through
// _openTask; delete and toggle manage with the summary, and the visual builder receives just the
// id.
void WorkflowListScreen::runAction(int row, RowAction action) {
    if (row < 0 || row >= _model.rowCount()) return;
    const TaskSummary task = *_model.entry(row).task; // the model may be rebuilt while the action runs
    switch (action) {
    case RowAction::edit: launch(_openTask(task, action), "edit"); break;
    case RowAction::copy: launch(_openTask(task, action), "copy"); break;
    case RowAction::remove: launch(_deleteTask(task), "delete"); break;
    case RowAction::toggle: launch(_toggleTask(task), "toggle"); break;
    case RowAction::execute: launch(_openTask(task, action), "run"); break;
    case RowAction::visualBuilder: {
        Navigator* navigator = Navigator::of(this);
        ScreenArgs args;
        args.scope = &_scope;
        args.options.insert(QStringLiteral("taskId"), task.id());
        if (!navigator) return;
        if (QWidget* page =
                ScreenRegistry::instance().create(QString::fromLatin1(screens::kVisualBuilderScreen), args, navigator))
            navigator->pushPage(page);
        break;
    }
    }
}

// Returns without waiting for the read. The result reaches the page through the notifier's change
// signal and refresh.
void WorkflowListScreen::reload() { launch(_scope.taskList().reload(), "reload"); }

// Empty in three cases: the page has closed, the read failed and its message was shown, or the
// task no longer exists. Callers need only test for a value and have nothing to report themselves.
QCoro::Task<std::optional<norbrel_api::WorkflowTask>> WorkflowListScreen::readWhole(TaskSummary task) {
    QPointer<WorkflowListScreen> self(this);
    std::optional<WorkflowTask> whole;
    QString failure;
    try {
        QCoro::Task<std::optional<WorkflowTask>> reading = _scope.taskList().readTask(task.id());
        whole = co_await reading;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    // Tested before anything else, because both the message and the reload need the page.
    if (!self) co_return std::nullopt;
    if (!failure.isEmpty()) {
        SnackBar::show(self, L::of().wfFailedToLoadWorkflows() + failure, SnackKind::error);
        co_return std::nullopt;
    }
    if (!whole) self->reload(); // deleted meanwhile: the list catches up
    co_return whole;
}

// Reads the whole task, then edits, copies or runs it. The id is in _openingTaskIds only for the
// time of the read, so a double click on Edit starts one read and the second call returns at once.
// _openDetails uses the same set, so the two cannot read one task at the same time.
QCoro::Task<void> WorkflowListScreen::_openTask(TaskSummary task, RowAction action) {
    const QString id = task.id();
    if (_openingTaskIds.contains(id)) co_return;
    // A run is also refused while the dialog of an earlier run is still open, even if that run
    // itself has ended.
    if (action == RowAction::execute && (_runningTaskIds.contains(id) || _runDialogTaskIds.contains(id))) co_return;
    QPointer<WorkflowListScreen> self(this);
    _openingTaskIds.insert(id);
    QCoro::Task<std::optional<WorkflowTask>> reading = readWhole(std::move(task));
    std::optional<WorkflowTask> whole = co_await reading;
    if (!self) co_return;
    // Taken out before the result is tested, so a task whose read failed can be tried again.
    self->_openingTaskIds.remove(id);
    if (!whole) co_return;
    // Named first: g++ 12 destroys the temporaries of an awaited full-expression twice.
    QCoro::Task<void> acting = action == RowAction::edit   ? self->_editTask(std::move(*whole))
                               : action == RowAction::copy ? self->_copyTask(std::move(*whole))
                                                           : self->_executeTaskWithDialog(std::move(*whole));
    co_await acting;
}

// Shares the guard of _openTask: while one of them is reading a task, the other ignores a request
// for it.
QCoro::Task<void> WorkflowListScreen::_openDetails(TaskSummary task) {
    const QString id = task.id();
    if (_openingTaskIds.contains(id)) co_return;
    QPointer<WorkflowListScreen> self(this);
    _openingTaskIds.insert(id);
    QCoro::Task<std::optional<WorkflowTask>> reading = readWhole(std::move(task));
    const std::optional<WorkflowTask> whole = co_await reading;
    if (!self) co_return;
    self->_openingTaskIds.remove(id);
    if (whole) self->_showDetails(*whole);
}

// Only a visible page in server mode reloads by itself. With a load that starts at second 0 and
// takes 10 seconds, the tick at 6 is skipped and the one at 12 starts the next load.
void WorkflowListScreen::_onRefreshTick() {
    if (!isVisible() || !inServerMode()) return;
    if (_scope.taskList().isLoading()) return; // the previous load is still in flight
    reload();
}

// ---- actions ----

QCoro::Task<void> WorkflowListScreen::openEditor(std::optional<WorkflowTask> task) {
    // Common end of create, edit, copy and example; no task means a new one. Closing the editor
    // without saving changes neither the list nor the scheduler.
    QPointer<WorkflowListScreen> self(this);
    QCoro::Task<bool> editing = WorkflowEditScreen::open(this, std::move(task));
    const bool saved = co_await editing;
    if (!saved || !self) co_return;
    self->reload();
    // The local scheduler has to learn of a new or changed schedule. In server mode this call
    // returns at once.
    co_await self->_resyncScheduler();
}

QCoro::Task<void> WorkflowListScreen::_createTask() { co_await openEditor(std::nullopt); }

QCoro::Task<void> WorkflowListScreen::_editTask(WorkflowTask task) { co_await openEditor(std::move(task)); }

// The copy is only opened in the editor; the list is reloaded if it gets saved there.
QCoro::Task<void> WorkflowListScreen::_copyTask(WorkflowTask task) {
    co_await openEditor(copiedTask(task, L::of().taskCopySuffix()));
}

// Picking nothing ends the action. A picked example opens in the editor like any other task, so
// the user can change it before saving.
QCoro::Task<void> WorkflowListScreen::_browseExamples() {
    QPointer<WorkflowListScreen> self(this);
    QCoro::Task<std::optional<ExampleTask>> picking = ExamplePickerDialog::show(this, _exampleLoader);
    const std::optional<ExampleTask> example = co_await picking;
    if (!example || !self) co_return;
    co_await self->openEditor(exampleTaskFrom(*example));
}

QCoro::Task<void> WorkflowListScreen::_resyncScheduler() {
    if (inServerMode()) co_return;
    // Read straight from the local database and not from the list notifier: after an edit the
    // notifier's reload has only been started, so its tasks could still be the old ones.
    QCoro::Task<std::vector<TaskSummary>> reading = taskDatabaseService().getTaskSummaries();
    std::vector<TaskSummary> tasks = co_await reading;
    QCoro::Task<void> syncing = appScheduler().syncAllTasks(std::move(tasks));
    co_await syncing;
}

// The mode is read before the first await, so a switch during the request does not change whether
// the local scheduler is told. After the awaits only values in the coroutine's own frame are used,
// not the page, so no QPointer is needed. If the toggle throws, the scheduler stays untouched.
QCoro::Task<void> WorkflowListScreen::_toggleTask(TaskSummary task) {
    const bool enable = !task.enabled();
    const bool local = !inServerMode();
    QCoro::Task<void> toggling = _scope.taskList().toggleTask(task.id(), enable);
    co_await toggling;
    if (!local) co_return;
    if (enable) {
        // The summary still carries the old flag, so the scheduler gets a copy with enabled set.
        QCoro::Task<void> arming = appScheduler().scheduleTask(task.withEnabled(true));
        co_await arming;
    } else {
        QCoro::Task<void> cancelling = appScheduler().cancelTask(task.id());
        co_await cancelling;
    }
}

QCoro::Task<void> WorkflowListScreen::_deleteTask(TaskSummary task) {
    QPointer<WorkflowListScreen> self(this);
    const QString quoted = QLatin1Char('"') + task.name() + QLatin1Char('"');
    ConfirmOptions question;
    question.title = lookedUp(&L::wfDeleteWorkflow);
    // The text is given as a function, so it can be looked up again in another language while the
    // question is open. The name is captured by value.
    question.text = ShownText([value = quoted] { return L::of().wfDeleteQuestion().arg(value); });
    question.confirmLabel = lookedUp(&L::serverDelete);
    question.cancelLabel = lookedUp(&L::cancel);
    question.destructive = true;
    QCoro::Task<bool> asking = ConfirmDialog::ask(this, question);
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    // The handler only notes the message; whether the page still exists must be tested before the
    // snack bar can use it.
    QString failure;
    try {
        QCoro::Task<void> deleting = deleteWorkflowTask(_scope, task.id());
        co_await deleting;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        SnackBar::show(self, L::of().wfDeleteFailed() + failure, SnackKind::error);
        co_return;
    }
    self->showSuccess(L::of().wfDeleted().arg(quoted));
}

// Runs the task in a dialog and keeps two marks: _runningTaskIds until the run ends, which the
// rows show, and _runDialogTaskIds until the dialog closes. Both are tested again here because
// _openTask waited for a read after its own test.
QCoro::Task<void> WorkflowListScreen::_executeTaskWithDialog(WorkflowTask task) {
    if (_runningTaskIds.contains(task.id()) || _runDialogTaskIds.contains(task.id())) co_return;
    QPointer<WorkflowListScreen> self(this);
    // Copied before the task is moved into the dialog, as the id is needed until the end.
    const QString id = task.id();
    _runningTaskIds.insert(id);
    _runDialogTaskIds.insert(id);
    _model.setRunning(_runningTaskIds);
    // Once, when the run ends: the row shows the finished run while its dialog
    // still shows the log, and again as the dialog closes if the run never said it ended.
    auto ended = std::make_shared<bool>(false);
    // True only for the call that actually ends the run. The flag is shared because the dialog's
    // connection and this coroutine hold separate copies of the lambda: when runFinished comes
    // first, the call after closing finds it set and changes nothing.
    const auto finish = [self, id, ended] {
        if (!self || *ended) return false;
        *ended = true;
        self->_runningTaskIds.remove(id);
        self->_model.setRunning(self->_runningTaskIds);
        return true;
    };
    // Kept for later, because the marks must be cleared and the list reloaded first, and C++ does
    // not allow co_await inside a catch handler.
    std::exception_ptr thrown;
    try {
        auto* dialog = new ExecutionFlowDialog(std::move(task), &_scope);
        connect(dialog, &ExecutionFlowDialog::runFinished, this, [this, finish] {
            if (finish()) reload(); // a load error shows in the list
        });
        QCoro::Task<QVariant> closed = AdaptiveDialogFrame::exec(this, dialog);
        co_await closed;
    } catch (...) {
        thrown = std::current_exception();
    }
    if (!self) co_return;
    _runDialogTaskIds.remove(id);
    finish();
    QCoro::Task<void> reloading = _scope.taskList().reload(); // a load error shows in the list
    co_await reloading;
    // Thrown on at the very end, when the task can be run again; launch then logs it.
    if (thrown) std::rethrow_exception(thrown);
}

// A window at least 800 wide gets a dialog, a narrower one, such as 799, a page on the navigator.
// The flag handed to the detail screen tells it which of the two it is in.
void WorkflowListScreen::_showDetails(const WorkflowTask& task) {
    const int width = window() ? window()->width() : this->width();
    if (width >= 800) {
        DialogOptions options;
        options.maxWidth = 800;
        options.maxHeight = 800;
        options.fillBelowWidth = 0;
        options.heightPercent = 100; // as tall as the window allows, up to 800
        auto* frame = new AdaptiveDialogFrame(options);
        frame->setObjectName(QStringLiteral("workflowDetailDialog"));
        auto* detail = new WorkflowDetailScreen(task, true, &_scope, frame);
        frame->body()->setContentsMargins(0, 0, 0, 0);
        frame->body()->addWidget(detail);
        frame->resize(800, 800);
        AdaptiveDialogFrame::present(this, frame);
        return;
    }
    Navigator* navigator = Navigator::of(this);
    // Tested before the detail page is created, so no page is built without an owner.
    if (!navigator) return;
    navigator->pushPage(new WorkflowDetailScreen(task, false, &_scope, navigator));
}

QCoro::Task<void> WorkflowListScreen::exportAll() {
    // A copy of the hook stays in this frame until the export has ended. A coroutine lambda
    // reaches its captures through its function object, which would be gone if the hook were
    // replaced meanwhile.
    ExportAllWorkflows hook = exportHook();
    if (!hook) co_return;
    QPointer<WorkflowListScreen> self(this);
    QCoro::Task<WorkflowExportResult> exporting = hook(this, _scope.repositories().repository());
    const WorkflowExportResult result = co_await exporting;
    if (!self) co_return;
    // A result without an error and with a count of 0 shows no message.
    if (result.error) {
        SnackBar::show(self, L::of().wfExportFailed() + *result.error);
    } else if (result.count >= 1) {
        SnackBar::show(self, L::of().wfExported().arg(result.count));
    }
}

QCoro::Task<void> WorkflowListScreen::importSkills() {
    ImportWorkflows hook = importHook();
    if (!hook) co_return;
    QPointer<WorkflowListScreen> self(this);
    // Repository and server client are looked up at the moment of the import, so it works with the
    // mode in force then.
    QCoro::Task<WorkflowImportOutcome> importing =
        hook(this, _scope.repositories().repository(), _scope.serverClientLookup()());
    const WorkflowImportOutcome outcome = co_await importing;
    if (!self) co_return;
    // Comes before the error is reported: an outcome can hold both tasks and an error, and the
    // tasks that did come in must be listed and scheduled either way. The page is tested after
    // each await, since it can close during any of them.
    if (outcome.importedTasks && !outcome.importedTasks->empty()) {
        QCoro::Task<void> reloading = self->_scope.taskList().reload();
        co_await reloading;
        if (!self) co_return;
        QCoro::Task<void> syncing = self->_resyncScheduler();
        co_await syncing;
        if (!self) co_return;
    }
    if (outcome.error) {
        SnackBar::show(self, L::of().wfImportFailed() + *outcome.error);
        co_return;
    }
    if (!outcome.importedTasks) co_return; // cancelled
    QStringList names;
    for (const WorkflowTask& t : *outcome.importedTasks) names << QLatin1Char('"') + t.name() + QLatin1Char('"');
    // The count is filled in before the names on purpose: each arg() scans the text as it stands,
    // so a task name containing "%1" inserted first would be taken for a place marker.
    QString text = outcome.importedTasks->empty()
                       ? L::of().wfNoneImported()
                       : L::of().wfImported().arg(outcome.importedTasks->size()).arg(names.join(QStringLiteral(", ")));
    // Added even when no task came in, as tools are counted on their own.
    if (!outcome.importedTools.empty()) text += L::of().wfImportedTools().arg(outcome.importedTools.size());
    // An import without tasks is reported in the plain style, not as a success.
    if (outcome.importedTasks->empty()) SnackBar::show(self, text);
    else self->showSuccess(text);
}

void WorkflowListScreen::showSuccess(const QString& message) { SnackBar::show(this, message, SnackKind::success); }

} // namespace norbrel
