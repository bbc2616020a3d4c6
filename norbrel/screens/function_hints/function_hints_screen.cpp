/*
 * Shows the stored function hints as a filterable list and lets the user toggle, edit, regenerate,
 * delete, prune and rebuild them. Loaded hints land in _hints; applyFilter() turns that vector and
 * the filter text into the model's rows, so a change goes into _hints first and rebuildList()
 * follows. serverClient() picks the backend: with a client the work goes to the server, without
 * one to the local database and generator. The work runs in coroutines that hold a QPointer to the
 * screen and test it after a suspension, because the widget may be destroyed meanwhile. Builds
 * over the whole list run through _buildAction, whose cancel token is also what the progress
 * dialog's Cancel presses.
 */
#include "norbrel/screens/function_hints/function_hints_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/function_hints/hint_list_model.h"
#include "norbrel/screens/function_hints/hint_tile_delegate.h"
#include "norbrel/screens/function_hints/skill_edit_dialog.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/services/server_api_client.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

const QColor kGrey(0xFF9E9E9E);
const QColor kRed(0xFFEF5350);

// The integer test comes before the general number test: 12345678 prints in full through long
// long, while QString::number() on a double keeps six significant digits and would give
// 1.23457e+07. Null, arrays and objects give an empty string, which callers treat as "no value".
QString jsonText(const mcp_core::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number()) return QString::number(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? u"true"_s : u"false"_s;
    return {};
}

// Reads a count leniently: 7.9 becomes 7, the text "12" becomes 12, and a missing key, a null, a
// non-object or text that is no integer becomes 0. The contains() test has to precede at(), which
// throws on a missing key.
int jsonInt(const mcp_core::Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key)) return 0;
    const auto& value = map.at(key);
    if (value.is_number()) return static_cast<int>(value.get<double>());
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).toInt();
    return 0;
}

// The remote key rule of the hint generator, for a URL given as text.
QString externalKey(const QString& url) { return FunctionHintGenerationService::externalServerKey(url); }

// The cancel of a build: the token ends the work and the dialog's Cancel
// presses it.
struct BuildProgress {
    // Both pointers are weak, because the dialog and the value can be destroyed together with the
    // screen while a build's coroutine still holds this struct.
    QPointer<FunctionHintBuildProgressDialog> dialog;
    QPointer<FunctionHintProgressValue> value;
    // Runs when the build coroutine lets go of its shared_ptr, so a normal end, an early co_return
    // and an exception all close the dialog without code of their own. The value goes through
    // deleteLater(), which leaves it alive until control is back in the event loop.
    ~BuildProgress() {
        FunctionHintBuildProgressDialog::close(dialog);
        if (value) value->deleteLater();
    }
};

} // namespace

// The order of steps matters: build() creates the widgets that the loaders and updateBanner()
// write to, and _buildAction has to exist before anything can start a build.
FunctionHintsScreen::FunctionHintsScreen(AppScope* scope, bool autoRebuild, std::optional<QString> filter,
                                         QWidget* parent)
    : QWidget(parent), _scope(scope), _autoRebuild(autoRebuild), _filter(filter.value_or(QString())) {
    setObjectName(QString::fromLatin1(screens::kFunctionHintsScreen));
    _buildAction = new mcp_ui_core::AsyncAction(this);
    build();

    // Both tasks start at once and run up to their first real suspension inside this constructor.
    // Dropping a QCoro task does not stop it; the coroutine carries on by itself, which is why
    // each of them guards the screen with a QPointer.
    auto settings = _loadSettings();
    Q_UNUSED(settings);
    auto loading = _loadSkills();
    Q_UNUSED(loading);

    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    // A generation begun elsewhere is already running: the banner follows its progress, and its
    // completion reloads the list. Builds started from this screen show a dialog instead and do
    // not set _watching.
    if (generator.isGenerating()) {
        _watching = true;
        _completionListener = connect(&generator, &FunctionHintGenerationService::completionCountChanged, this,
                                      [this] { onBackgroundGenerationDone(); });
        connect(&generator, &FunctionHintGenerationService::progressChanged, this, [this] { updateBanner(); });
    }
    updateBanner();
    if (_autoRebuild) {
        QPointer<FunctionHintsScreen> self(this);
        // Deferred to the event loop, so the constructor has returned before the build opens a
        // dialog over this screen. The screen is tested again inside the coroutine, because that
        // body is run by _buildAction and not by this timer directly.
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->_buildAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
                if (!self) co_return;
                auto rebuilding = self->_triggerAutoRebuild(cancel);
                co_await rebuilding;
            });
        });
    }
}

// The handle may be unset, or already cut by onBackgroundGenerationDone(); disconnecting such a
// handle does nothing and returns false.
FunctionHintsScreen::~FunctionHintsScreen() { disconnect(_completionListener); }

// Passing std::nullopt is an override too: it forces local mode even where the scope has a server.
// That is why a separate flag records the override instead of a null pointer standing for "not
// overridden".
void FunctionHintsScreen::useServerClient(std::optional<norbrel_api::ServerApiClient> client) {
    _clientOverridden = true;
    _clientOverride = client ? std::make_shared<norbrel_api::ServerApiClient>(*client) : nullptr;
}

// Looks in three places in turn: the override, the scope given to the constructor, then the
// current scope. The client is returned by value, so a coroutine keeps its own copy across its
// suspensions even if the override or the scope changes.
std::optional<norbrel_api::ServerApiClient> FunctionHintsScreen::serverClient() const {
    if (_clientOverridden) {
        if (!_clientOverride) return std::nullopt;
        return *_clientOverride;
    }
    AppScope* from = _scope ? _scope.data() : AppScope::current();
    if (!from) return std::nullopt;
    return from->serverMode().serverApiClient();
}

// Applies the same key rule to a local external server as _loadSkills() applies to the server's
// list, so in both modes the result can be compared with a hint's mcpType().
QString FunctionHintsScreen::_extMcpTypeKey(const norbrel_api::McpToolConfig& server) {
    return externalKey(server.serverUrl());
}

QString FunctionHintsScreen::groupTitle(const QString& serverKey) { return HintListModel::groupTitle(serverKey); }

// Covers regenerating all, rebuilding all and the automatic rebuild. Pruning and the actions of a
// single tile run outside _buildAction and do not show up here.
bool FunctionHintsScreen::isBuilding() const { return _buildAction->isBusy(); }

// ---------------------------------------------------------------- layout

void FunctionHintsScreen::build() {
    // Creates the widgets without their texts; relabel() fills those in at the end, so the first
    // display and a later language change take the same path.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(QString(), this);
    column->addWidget(_header);

    _options = new QToolButton(this);
    _options->setObjectName(u"optionsButton"_s);
    _options->setIcon(glyphIcon(Glyph::more, palette().color(QPalette::WindowText), 20));
    _options->setPopupMode(QToolButton::InstantPopup);
    _options->setFocusPolicy(Qt::StrongFocus);
    auto* menu = new QMenu(_options);
    menu->setObjectName(u"optionsMenu"_s);
    // An entry is a button inside a QWidgetAction, which gives it a left-aligned text of two
    // lines. Its click is passed on to the action, so clicking the button and triggering the
    // action end in the same handler. The object name with "Entry" appended is what relabel()
    // searches for, so the two places have to change together.
    auto addEntry = [&](const QString& name, std::function<void()> run) {
        auto* action = new QWidgetAction(menu);
        action->setObjectName(name);
        auto* entry = new QToolButton(menu);
        entry->setObjectName(name + u"Entry"_s);
        entry->setToolButtonStyle(Qt::ToolButtonTextOnly);
        entry->setAutoRaise(true);
        entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        entry->setStyleSheet(u"QToolButton { text-align: left; padding: 6px 12px; }"_s);
        action->setDefaultWidget(entry);
        connect(entry, &QToolButton::clicked, action, &QAction::trigger);
        // A click inside an embedded widget does not close the menu by itself, so the menu is
        // closed here, before the handler that may open a dialog. menu and run are captured by
        // value because they are locals of build() and of this lambda.
        connect(action, &QAction::triggered, this, [menu, run] {
            menu->close();
            run();
        });
        menu->addAction(action);
    };
    addEntry(u"regenerate"_s, [this] { startRegenerateAll(); });
    addEntry(u"rebuild"_s, [this] { startRebuildAll(); });
    addEntry(u"pruneOrphaned"_s, [this] { startPrune(); });
    _options->setMenu(menu);
    _header->addTrailingWidget(_options);

    // The page order is fixed: the loading page is added first and has index 0, the content comes
    // second with index 1. rebuildList() switches by these numbers.
    _body = new QStackedWidget(this);
    column->addWidget(_body, 1);
    auto* loadingPage = new QWidget(_body);
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    auto* spinner = new QProgressBar(loadingPage);
    spinner->setObjectName(u"loadingSpinner"_s);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _body->addWidget(loadingPage);

    auto* content = new QWidget(_body);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(16, 12, 16, 12);
    contentColumn->setSpacing(10);

    _banner = new QFrame(content);
    _banner->setObjectName(u"generationBanner"_s);
    // The id selector confines the ground colour and the rounding to the banner. A plain QFrame
    // rule would also match the labels inside it, because QLabel derives from QFrame.
    _banner->setStyleSheet(u"QFrame#generationBanner { background: rgba(255,193,7,30); border-radius: 8px; }"_s);
    auto* bannerColumn = new QVBoxLayout(_banner);
    _bannerText = new QLabel(_banner);
    _bannerText->setObjectName(u"bannerText"_s);
    bannerColumn->addWidget(_bannerText);
    _bannerBar = new QProgressBar(_banner);
    _bannerBar->setObjectName(u"bannerBar"_s);
    _bannerBar->setTextVisible(false);
    bannerColumn->addWidget(_bannerBar);
    _bannerTool = new QLabel(_banner);
    _bannerTool->setObjectName(u"bannerTool"_s);
    bannerColumn->addWidget(_bannerTool);
    contentColumn->addWidget(_banner);

    auto* tokens = new QHBoxLayout;
    // Takes the member pointers by reference, so the widgets it creates are stored in _llmLabel,
    // _llmTokenCtrl and their slm counterparts. editingFinished comes on Return and on loss of
    // focus, and either field saves both budgets.
    auto tokenField = [&](QLabel*& label, QLineEdit*& field, const QString& name) {
        auto* box = new QVBoxLayout;
        label = new QLabel(content);
        field = new QLineEdit(content);
        field->setObjectName(name);
        // This is a hint for on-screen keyboards and does not validate; letters can still be typed
        // or pasted, and _saveSettings() deals with them.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        label->setBuddy(field);
        box->addWidget(label);
        box->addWidget(field);
        tokens->addLayout(box, 1);
        connect(field, &QLineEdit::editingFinished, this, [this] {
            auto saving = _saveSettings();
            Q_UNUSED(saving);
        });
    };
    tokenField(_llmLabel, _llmTokenCtrl, u"llmTokenField"_s);
    tokenField(_slmLabel, _slmTokenCtrl, u"slmTokenField"_s);
    contentColumn->addLayout(tokens);

    // The starting filter is passed to the constructor, before textChanged is connected. Set
    // afterwards, it would call applyFilter() while _countLabel, _emptyLabel, _model and _list
    // have not been created yet.
    _search = new QLineEdit(_filter, content);
    _search->setObjectName(u"searchField"_s);
    _search->addAction(glyphIcon(Glyph::search, kGrey, 16), QLineEdit::LeadingPosition);
    _search->setClearButtonEnabled(true);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _filter = text;
        applyFilter();
    });
    contentColumn->addWidget(_search);

    _countLabel = new QLabel(content);
    _countLabel->setObjectName(u"countLabel"_s);
    _countLabel->setWordWrap(true);
    mcp_ui_core::holdReadableTone(_countLabel, kGrey);
    contentColumn->addWidget(_countLabel);

    _emptyLabel = new QLabel(content);
    _emptyLabel->setObjectName(u"emptyLabel"_s);
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    contentColumn->addWidget(_emptyLabel, 1);

    _model = new HintListModel(this);
    _list = new QListView(content);
    _list->setObjectName(u"hintsList"_s);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setModel(_model);
    // QListView does not take ownership of its delegate, so the list is handed over as the last
    // argument to own it. The callback passes an id instead of a row or a pointer, because rows
    // shift with the filter and _hints may be replaced; runTileAction() looks the hint up again.
    _list->setItemDelegate(new HintTileDelegate(
        this,
        [this](HintTileDelegate::Action action, const QString& id) { runTileAction(static_cast<int>(action), id); },
        _list));
    // Two row heights (header, tile), each known without measuring a text.
    _list->setUniformItemSizes(false);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setMouseTracking(true);
    _list->setFocusPolicy(Qt::StrongFocus);
    _list->viewport()->setAutoFillBackground(false);
    // Lets eventFilter() see a key before the list view uses it for its own navigation.
    _list->installEventFilter(this);
    contentColumn->addWidget(_list, 1);
    _body->addWidget(content);

    setTabOrder(_llmTokenCtrl, _slmTokenCtrl);
    setTabOrder(_slmTokenCtrl, _search);
    setTabOrder(_search, _list);
    // Has to stay after all the widgets above: relabel() writes to nearly every one of them, and
    // rebuildList() needs the model and the list.
    relabel();
    rebuildList();
}

// Sets every text of the screen again in the language in force, from build() as well as from
// changeEvent(). It changes texts and not state, so typed budgets and the filter survive a switch
// of language.
void FunctionHintsScreen::relabel() {
    const L& l = L::of(this);
    _header->setTitle(l.fhsTitle());
    _options->setToolTip(l.fhsOptions());
    _options->setAccessibleName(l.fhsOptions());
    const std::pair<const char*, std::pair<QString, QString>> entries[] = {
        {"regenerateEntry", {l.fhsRegenerateTitle(), l.fhsRegenerateSubtitle()}},
        {"rebuildEntry", {l.fhsRebuildTitle(), l.fhsRebuildSubtitle()}},
        {"pruneOrphanedEntry", {l.fhsPruneTitle(), l.fhsPruneSubtitle()}},
    };
    // The names on the left are those given by addEntry() with "Entry" appended. A name that is
    // not found is skipped without a message, so renaming an entry in just one place leaves it
    // without text.
    for (const auto& [name, texts] : entries) {
        if (auto* entry = _options->menu()->findChild<QToolButton*>(QLatin1String(name))) {
            entry->setText(texts.first + u'\n' + texts.second);
            entry->setAccessibleName(texts.first);
        }
    }
    _llmLabel->setText(l.fhsLlmTokens());
    // The placeholders 200 and 60 are the same numbers _saveSettings() falls back to when a field
    // does not hold an integer, so an empty field shows what it will become.
    _llmTokenCtrl->setPlaceholderText(u"200"_s);
    _llmTokenCtrl->setAccessibleName(l.fhsLlmTokens());
    _slmLabel->setText(l.fhsSlmTokens());
    _slmTokenCtrl->setPlaceholderText(u"60"_s);
    _slmTokenCtrl->setAccessibleName(l.fhsSlmTokens());
    _search->setPlaceholderText(l.fhsFilterHint());
    _search->setAccessibleName(l.fhsFilterHint());
    _emptyLabel->setText(l.fhsEmpty());
    _countLabel->setText(l.fhsCountLine().arg(_hints.size()));
    updateBanner();
    // While a load runs, the rebuild is left to _loadSkills(), which does it when the load ends.
    if (!_loading) rebuildList();
}

void FunctionHintsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // relabel() dereferences the widgets, so a language event that comes while _header is still
    // null is skipped.
    if (event->type() == QEvent::LanguageChange && _header) relabel();
}

void FunctionHintsScreen::updateBanner() {
    // _watching is set in the constructor when a generation was already running, and cleared when
    // that one completes. Until then each progress signal comes through here; afterwards the early
    // return makes them harmless.
    _banner->setVisible(_watching);
    if (!_watching) return;
    const FunctionHintProgress& progress = FunctionHintGenerationService::instance().progress();
    const L& l = L::of(this);
    // A total of 0 means the amount of work is not known yet, and the bar runs as a busy
    // indicator. With a total of 10 and 3 processed it stands at 3 of 10. The clamp matters
    // because QProgressBar ignores a value outside its range: 12 of 10 would leave the bar where
    // it was instead of full.
    if (progress.total >= 1) {
        _bannerText->setText(l.fhsGeneratingCount().arg(progress.processed).arg(progress.total));
        _bannerBar->setRange(0, progress.total);
        _bannerBar->setValue(std::clamp(progress.processed, 0, progress.total));
    } else {
        _bannerText->setText(l.fhsGenerating());
        _bannerBar->setRange(0, 0);
    }
    // A server being discovered takes precedence over the tool in work. If neither is named, the
    // line is hidden so that it takes no height.
    const QString inWork =
        progress.discovering.isEmpty() ? progress.currentTool : l.fhsDiscoveringServer().arg(progress.discovering);
    _bannerTool->setText(inWork);
    _bannerTool->setVisible(!inWork.isEmpty());
}

// Finds the hint by id and works on a copy, because _hints can be replaced or shortened while the
// action is suspended. An id that is no longer listed ends the call without any effect.
void FunctionHintsScreen::runTileAction(int action, const QString& hintId) {
    std::optional<FunctionHint> hint;
    for (const FunctionHint& h : _hints)
        if (h.id() == hintId) hint = h;
    if (!hint) return;
    auto running = _runTileAction(action, *hint);
    Q_UNUSED(running);
}

// Nobody awaits a tile's action: what it throws is shown here, or it would be lost.
QCoro::Task<void> FunctionHintsScreen::_runTileAction(int action, FunctionHint hint) {
    QPointer<FunctionHintsScreen> self(this);
    QString failure;
    try {
        // The lambda is called on the spot and returns the task of the chosen action, so one
        // co_await serves all four. It stands inside the try block, because an exception thrown by
        // the action is kept in its task and comes out at that co_await. The remove case leaves
        // the switch for the return below, which gives the lambda a result on every path.
        QCoro::Task<void> running = [&] {
            switch (static_cast<HintTileDelegate::Action>(action)) {
            case HintTileDelegate::Action::toggle: return _toggleEnabled(hint);
            case HintTileDelegate::Action::edit: return _openEditor(hint);
            case HintTileDelegate::Action::regenerate: return _regenerateOne(hint);
            case HintTileDelegate::Action::remove: break;
            }
            return _deleteSkill(hint);
        }();
        co_await running;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
        log.warning(u"[FunctionHints] A hint's action failed: "_s + mcp_core::errorText(e));
    }
    if (self && !failure.isEmpty()) snack(shownError(L::of(this), failure), 4, true);
}

// The keys of the current tile: the buttons of a drawn tile take no focus.
bool FunctionHintsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const std::optional<HintTileDelegate::Action> action = HintTileDelegate::actionOfKey(key->key());
        // The current row may be a group header, or there may be no current row at all, in which
        // case row() is -1. The pointer is therefore tested before use.
        const FunctionHint* hint = _model->hintAt(_list->currentIndex().row());
        // A key with a modifier, such as Ctrl, is left to the view. Returning true consumes the
        // event, so a key that ran an action does not also move the selection or start a search in
        // the list.
        if (action && hint && key->modifiers() == Qt::NoModifier) {
            static_cast<HintTileDelegate*>(_list->itemDelegate())->run(*action, hint->id());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FunctionHintsScreen::rebuildList() {
    // 0 is the loading page and 1 the content page, in the order build() added them.
    _body->setCurrentIndex(_loading ? 0 : 1);
    applyFilter();
}

// The count line gives the number of loaded hints and ignores the filter, while the rows that pass
// the filter decide between the list and the empty label. With 12 hints and a filter that matches
// 3, the line says 12 and the list shows; with no match, the line still says 12 and the empty
// label takes the list's place.
void FunctionHintsScreen::applyFilter() {
    _model->show(_hints, _filter);
    const int shown = _model->shownHintCount();
    _countLabel->setText(L::of(this).fhsCountLine().arg(_hints.size()));
    _emptyLabel->setVisible(shown == 0);
    _list->setVisible(shown > 0);
}

QStringList FunctionHintsScreen::visibleGroupKeys() const { return _model->groupKeys(); }

QStringList FunctionHintsScreen::visibleToolNames() const { return _model->toolNames(); }

// Puts a ready list on display without reading any store. Clearing _loading is what makes
// rebuildList() switch from the spinner to the content page.
void FunctionHintsScreen::showHints(std::vector<FunctionHint> hints) {
    _hints = std::move(hints);
    _loading = false;
    rebuildList();
}

// The id names the entry to be replaced, and the new hint may carry a different one, as it can
// after a regeneration. If the id is not listed, the list is merely drawn again.
void FunctionHintsScreen::replaceHint(const QString& id, const FunctionHint& hint) {
    for (FunctionHint& h : _hints)
        if (h.id() == id) h = hint;
    rebuildList();
}

// Changes the list on screen and not the store, so callers delete from the store first. An empty
// set is allowed and arises when pruning fails on its first hint.
void FunctionHintsScreen::removeHints(const QSet<QString>& ids) {
    _hints.erase(
        std::remove_if(_hints.begin(), _hints.end(), [&](const FunctionHint& h) { return ids.contains(h.id()); }),
        _hints.end());
    rebuildList();
}

// The number is cast straight to SnackDuration, so a caller has to pass a value that has a meaning
// there; this screen uses 2, 3, 4 and 6.
void FunctionHintsScreen::snack(const QString& text, int seconds, bool error) {
    SnackBar::show(this, text, error ? SnackKind::error : SnackKind::neutral, static_cast<SnackDuration>(seconds),
                   error ? QColor(kRed) : QColor());
}

// ---------------------------------------------------------------- loading

QCoro::Task<void> FunctionHintsScreen::_loadSkills() {
    // Reads the hints and, in server mode, the keys of the servers still in use. _hints is
    // assigned once the reading is over, so a failed read leaves the earlier list in place.
    // Whatever the result, the spinner goes and loaded() is emitted; an error is then rethrown to
    // whoever awaits this load.
    QPointer<FunctionHintsScreen> self(this);
    _loading = true;
    rebuildList();
    const std::optional<norbrel_api::ServerApiClient> client = serverClient();
    std::exception_ptr failure;
    try {
        std::vector<FunctionHint> read;
        if (!client) {
            read = co_await FunctionHintDatabaseService::instance().getAll();
        } else {
            const auto records = co_await client->getAllSkills();
            for (const auto& record : records) read.push_back(FunctionHint::fromJson(record));
            QSet<QString> active;
            // Has a try block of its own because the active keys serve pruning and not the
            // display: if they cannot be read, the hints already fetched are still shown.
            try {
                for (const QString& type : InternalMcpRegistry::instance().availableTypes()) active.insert(type);
                const auto registry = co_await client->listRegistryServers();
                for (const auto& entry : registry) {
                    // A server installed but switched off keeps its hints.
                    const auto definition = norbrel_api::GithubMcpServerDefinition::fromJson(entry);
                    // Builds the key a hint of such a server carries as its mcpType(): a
                    // definition with the id "abc" gives "gh_mcp_abc". _getActiveMcpTypes() uses
                    // the same prefix in local mode.
                    if (definition.isInstalled() || definition.isActive())
                        active.insert(u"gh_mcp_"_s + definition.id());
                }
                const auto external = co_await client->getExternalToolsSettings();
                if (external.is_object() && external.contains("selected_servers") &&
                    external.at("selected_servers").is_array()) {
                    for (const auto& entry : external.at("selected_servers")) {
                        if (!entry.is_object()) continue;
                        // An entry without "server_url" yields a null value, which jsonText()
                        // turns into an empty string and the next test skips. Blanks and letter
                        // case are evened out before the key is made, so two spellings of one URL
                        // do not give two keys.
                        const QString url =
                            jsonText(entry.contains("server_url") ? entry.at("server_url") : mcp_core::Json())
                                .trimmed()
                                .toLower();
                        if (url.isEmpty()) continue;
                        active.insert(externalKey(url));
                    }
                }
            } catch (const std::exception& e) {
                log.debug(u"Failed to load active MCP types from server: "_s + mcp_core::errorText(e));
            }
            if (!self) co_return;
            // Replaces the whole set at once, after the last suspension of this block.
            // _getActiveMcpTypes() reads it later without asking the server again.
            _serverActiveKeys = active;
        }
        if (!self) co_return;
        _hints = std::move(read);
    } catch (...) {
        // The exception is kept and not allowed to escape here, because the lines below still have
        // to end the loading state; otherwise a failed read would leave the spinner running.
        failure = std::current_exception();
    }
    if (!self) co_return;
    _loading = false;
    rebuildList();
    // Emitted after success and failure alike, so it tells that the load is over and not that it
    // worked. A slot may destroy the screen, and the line below therefore uses nothing but a
    // local.
    Q_EMIT loaded();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> FunctionHintsScreen::_loadSettings() {
    QPointer<FunctionHintsScreen> self(this);
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    try {
        // If the read fails, the generator keeps the budgets it has, and the fields below show
        // those.
        co_await generator.loadTokenSettings();
    } catch (const std::exception& e) {
        log.warning(u"[FunctionHints] Could not read the token budgets: "_s + mcp_core::errorText(e));
    }
    if (!self) co_return;
    _llmTokenCtrl->setText(QString::number(generator.maxTokensLlm));
    _slmTokenCtrl->setText(QString::number(generator.maxTokensSlm));
}

// Text that is not an integer falls back to the default: " 150 " is trimmed and gives 150, while
// "" and "abc" give 200 for the first field and 60 for the second. toInt() reports this through ok
// and returns 0, so ok has to be tested after each call and before the next one overwrites it.
QCoro::Task<void> FunctionHintsScreen::_saveSettings() {
    QPointer<FunctionHintsScreen> self(this);
    bool ok = false;
    int llm = _llmTokenCtrl->text().trimmed().toInt(&ok);
    if (!ok) llm = 200;
    int slm = _slmTokenCtrl->text().trimmed().toInt(&ok);
    if (!ok) slm = 60;
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    co_await generator.saveTokenSettings(llm, slm);
    if (!self) co_return;
    // Writes back what the generator now holds, so a field that contained unusable text ends up
    // showing the number in force.
    _llmTokenCtrl->setText(QString::number(generator.maxTokensLlm));
    _slmTokenCtrl->setText(QString::number(generator.maxTokensSlm));
}

void FunctionHintsScreen::onBackgroundGenerationDone() {
    // Cut first, so the slot runs once: later completions, such as those of builds started on this
    // screen, do not cause a second load beside the one the build does itself.
    disconnect(_completionListener);
    _watching = false;
    updateBanner();
    auto loading = _loadSkills();
    Q_UNUSED(loading);
}

// ---------------------------------------------------------------- orphans, toggles, deletion

QCoro::Task<QSet<QString>> FunctionHintsScreen::_getActiveMcpTypes() {
    // In server mode the answer is the set gathered by the last _loadSkills(), so hints are judged
    // by what was read along with them. In local mode the set is put together anew from the three
    // local services.
    if (serverClient()) {
        QSet<QString> keys = _serverActiveKeys;
        co_return keys;
    }
    QSet<QString> keys;
    for (const QString& type : InternalMcpRegistry::instance().availableTypes()) keys.insert(type);
    // A registry server that is installed but switched off is still registered: its hints stay.
    for (const auto& server : GithubMcpLibraryService::instance().servers())
        if (server.isInstalled() || server.isActive()) keys.insert(u"gh_mcp_"_s + server.id());
    for (const auto& server : ExternalToolsSettingsService::instance().selectedServers())
        keys.insert(_extMcpTypeKey(server));
    co_return keys;
}

// Removes the hints whose key belongs to no server in use, after the user has confirmed. It works
// on _hints, the complete loaded list, so hints hidden by the filter are pruned as well.
QCoro::Task<void> FunctionHintsScreen::_pruneOrphanedSkills() {
    QPointer<FunctionHintsScreen> self(this);
    auto activeKeys = _getActiveMcpTypes();
    const QSet<QString> active = co_await activeKeys;
    if (!self) co_return;
    // Collects keys and not hints, each key once. With two hints under "gh_mcp_a" and one under
    // "gh_mcp_b", neither of them active, the dialog lists two lines although three hints will go.
    QStringList orphaned;
    for (const FunctionHint& hint : _hints)
        if (!active.contains(hint.mcpType()) && !orphaned.contains(hint.mcpType())) orphaned << hint.mcpType();
    orphaned.sort();
    const L& l = L::of(this);
    if (orphaned.isEmpty()) {
        snack(l.fhsNoOrphans(), 2);
        co_return;
    }
    QStringList lines;
    for (const QString& key : orphaned) lines << u"  • "_s + key;
    ConfirmOptions question;
    question.title = lookedUp(&L::fhsPruneDialogTitle);
    question.text = l.fhsPruneDialogText().arg(orphaned.size()) + u"\n\n"_s + lines.join(u'\n');
    question.confirmLabel = lookedUp(&L::fhsRemoveButton);
    question.destructive = true;
    const bool confirmed = co_await ConfirmDialog::ask(this, question);
    // The dialog may stay open for any length of time, so the screen is tested before the answer
    // counts for anything.
    if (!self || !confirmed) co_return;

    const std::optional<norbrel_api::ServerApiClient> client = serverClient();
    // Copied out of _hints, because a reload can replace that vector while a deletion is being
    // awaited, and iterating over it directly would then use dead iterators.
    std::vector<FunctionHint> doomed;
    for (const FunctionHint& hint : _hints)
        if (orphaned.contains(hint.mcpType())) doomed.push_back(hint);
    QSet<QString> deleted;
    std::exception_ptr failure;
    try {
        for (const FunctionHint& hint : doomed) {
            if (client) {
                co_await client->deleteSkill(hint.id());
            } else {
                co_await FunctionHintDatabaseService::instance().remove(hint.id());
            }
            // Noted after the deletion has returned, so the set holds no hint whose removal
            // failed. The first failure ends the loop and the remaining hints stay.
            deleted.insert(hint.id());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // What was deleted before a failure is gone; the list says so.
    removeHints(deleted);
    if (failure) {
        log.warning(u"[FunctionHints] Removing orphaned hints failed: "_s + mcp_core::errorText(failure));
        co_return;
    }
    // The first number counts hints and the second counts keys: in the example of two keys with
    // three hints, the text receives 3 and 2.
    snack(L::of().fhsPruned().arg(deleted.size()).arg(orphaned.size()), 3);
}

// Stores a changed copy first and touches the list after the store has accepted it, so the tile
// and the store do not drift apart when saving fails.
QCoro::Task<void> FunctionHintsScreen::_toggleEnabled(FunctionHint hint) {
    QPointer<FunctionHintsScreen> self(this);
    FunctionHint::Changes changes;
    changes.isEnabled = !hint.isEnabled();
    const FunctionHint updated = hint.copyWith(changes);
    try {
        if (const auto client = serverClient()) {
            co_await client->saveSkill(updated.toJson());
        } else {
            co_await FunctionHintDatabaseService::instance().save(updated);
        }
    } catch (const std::exception& e) {
        log.warning(u"[FunctionHints] Switching a hint failed: "_s + mcp_core::errorText(e));
        if (self) {
            showStoreFailure(mcp_core::messageOf(e));
            rebuildList(); // the switch shows the stored state again
        }
        co_return;
    }
    if (!self) co_return;
    replaceHint(updated.id(), updated);
}

QCoro::Task<void> FunctionHintsScreen::_deleteSkill(FunctionHint hint) {
    QPointer<FunctionHintsScreen> self(this);
    ConfirmOptions question;
    question.title = lookedUp(&L::fhsDeleteTitle);
    // The text is a callable that fetches the wording when it is run. The tool name is copied into
    // it, so it does not depend on the lifetime of hint.
    question.text = ShownText([value = hint.toolName()] { return L::of().fhsDeleteText().arg(value); });
    question.confirmLabel = lookedUp(&L::fhsDelete);
    question.destructive = true;
    const bool confirmed = co_await ConfirmDialog::ask(this, question);
    if (!self || !confirmed) co_return;
    try {
        if (const auto client = serverClient()) {
            co_await client->deleteSkill(hint.id());
        } else {
            co_await FunctionHintDatabaseService::instance().remove(hint.id());
        }
    } catch (const std::exception& e) {
        log.warning(u"[FunctionHints] Deleting a hint failed: "_s + mcp_core::errorText(e));
        if (self) {
            const L& l = L::of(this);
            snack(l.userDeleteFailed().arg(shownError(l, mcp_core::messageOf(e))), 4, true);
        }
        co_return;
    }
    if (!self) co_return;
    // Reached after the store has confirmed the deletion; on a failure the tile stays in the list.
    removeHints({hint.id()});
}

// ---------------------------------------------------------------- editing and regeneration

QCoro::Task<void> FunctionHintsScreen::_openEditor(FunctionHint hint) {
    QPointer<FunctionHintsScreen> self(this);
    FunctionHint shown = std::move(hint);
    // Each pass shows the editor and then tries to store. The loop ends when the dialog is
    // dismissed, when the store accepts the hint, or when the screen is gone.
    for (;;) {
        auto asking = _SkillEditDialog::ask(this, shown);
        const std::optional<FunctionHint> edited = co_await asking;
        if (!self || !edited) co_return;
        // Carries the error out of the catch block; an empty string afterwards means that the hint
        // was stored.
        QString failure;
        try {
            if (const auto client = serverClient()) {
                auto saving = client->saveSkill(edited->toJson());
                co_await saving;
            } else {
                auto saving = FunctionHintDatabaseService::instance().save(*edited);
                co_await saving;
            }
        } catch (const std::exception& e) {
            failure = mcp_core::messageOf(e);
            log.warning(u"[FunctionHints] Saving an edited hint failed: "_s + mcp_core::errorText(e));
        }
        // Also protects the next pass, which hands this to the dialog again.
        if (!self) co_return;
        if (failure.isEmpty()) {
            replaceHint(edited->id(), *edited);
            co_return;
        }
        // The editor opens again on the edited texts, so a failed store costs no typing.
        showStoreFailure(failure);
        shown = *edited;
    }
}

void FunctionHintsScreen::showStoreFailure(const QString& cause) {
    const L& l = L::of(this);
    snack(l.userStoreFailed().arg(shownError(l, cause)), 4, true);
}

// Loads the settings on first use and tells whether a local generation can start. False has two
// causes, a screen that is gone and a model that is not configured, and the message appears just
// for the second. Callers test their own pointer as well before going on.
QCoro::Task<bool> FunctionHintsScreen::localModelReady() {
    QPointer<FunctionHintsScreen> self(this);
    LlmSettingsService& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
    if (!self) co_return false;
    if (settings.isConfigured()) co_return true;
    snack(L::of(this).fhsNeedModel(), 4, true);
    co_return false;
}

QCoro::Task<void> FunctionHintsScreen::_regenerateOne(FunctionHint hint) {
    QPointer<FunctionHintsScreen> self(this);
    if (const auto client = serverClient()) {
        try {
            norbrel_api::ServerApiClient::BuildSkillsOptions options;
            // The two names narrow the server's build to this one tool. The leading false is the
            // addMissingOnly argument: the hint exists already, so a build of missing hints alone
            // would not make it anew.
            options.toolName = hint.toolName();
            options.mcpType = hint.mcpType();
            co_await client->buildServerSkills(false, options);
            if (!self) co_return;
            // The build call hands back no hint that is used here, so the whole list is read again
            // to bring in the new text.
            auto reloading = _loadSkills();
            co_await reloading;
        } catch (const std::exception& e) {
            if (self) snack(L::of(this).fhsServerRegenFailed().arg(mcp_core::errorText(e)), 3, true);
        }
        co_return;
    }
    auto checking = localModelReady();
    const bool ready = co_await checking;
    if (!self || !ready) co_return;
    // The local path needs the tool's description, which comes from the registry's server for this
    // key. If the registry creates no server, or the server no longer lists the tool, the hint
    // stays as it is.
    const auto server = InternalMcpRegistry::instance().create(hint.mcpType());
    if (!server) co_return;
    std::optional<McpToolDescriptor> tool;
    for (const McpToolDescriptor& t : server->tools()) {
        if (t.name == hint.toolName()) {
            tool = t;
            break;
        }
    }
    if (!tool) co_return;
    auto generating = FunctionHintGenerationService::instance().regenerateSkillForTool(*tool, hint.mcpType());
    const std::optional<FunctionHint> made = co_await generating;
    if (!self || !made) co_return;
    // One hint per tool and server: older records of this tool under this
    // key go; a same-named tool of another server keeps its hint.
    FunctionHintDatabaseService& store = FunctionHintDatabaseService::instance();
    const std::vector<FunctionHint> sameKey = co_await store.getAll(hint.mcpType());
    for (const FunctionHint& old : sameKey)
        if (old.toolName() == hint.toolName() && old.id() != made->id()) co_await store.remove(old.id());
    if (!self) co_return;
    // The new hint's id may already be in the list under another entry, and it would appear twice
    // after the replacement. Say A is regenerated and the result has the id B: a listed B is
    // dropped first, then A is replaced by the new B. If the result keeps the id A, the second
    // condition spares it.
    _hints.erase(std::remove_if(_hints.begin(), _hints.end(),
                                [&](const FunctionHint& h) { return h.id() == made->id() && h.id() != hint.id(); }),
                 _hints.end());
    replaceHint(hint.id(), *made);
}

QCoro::Task<void> FunctionHintsScreen::_regenerateAll(mcp_core::CancelToken cancel) {
    QPointer<FunctionHintsScreen> self(this);
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    // Checked before the choice of backend, so a running local generation holds up a server build
    // from this menu as well.
    if (generator.isGenerating()) {
        snack(L::of(this).fhsInProgress(), 3);
        co_return;
    }
    if (const auto client = serverClient()) {
        // The flags mean: build everything, clear the old hints first, but keep custom ones. The
        // local path below keeps them too, by leaving out each hint for which isCustom() holds.
        auto building = _runServerBuild(*client, false, true, false, cancel);
        co_await building;
        co_return;
    }
    auto checking = localModelReady();
    const bool ready = co_await checking;
    if (!self || !ready) co_return;
    std::vector<FunctionHint> generated;
    for (const FunctionHint& hint : _hints)
        if (!hint.isCustom()) generated.push_back(hint);
    // The list is captured by value because _hints can change during the run. A coroutine lambda
    // reads its captures from the closure object and not from its own frame; _runLocalBuild()
    // holds the closure in a by-value parameter until the run has ended, and that has to stay so.
    auto action = [generated]() -> QCoro::Task<void> {
        FunctionHintGenerationService& gen = FunctionHintGenerationService::instance();
        FunctionHintDatabaseService& store = FunctionHintDatabaseService::instance();
        // A hint of a built-in server is written anew under its own key in
        // place; a same-named tool of another server keeps its hint.
        std::map<QString, std::vector<McpToolDescriptor>> inPlace;
        // Sorts the hints into two groups. One whose tool a built-in server still offers is queued
        // under its key and keeps its old text until the new one is written; one without such a
        // tool is removed from the store right away.
        for (const FunctionHint& hint : generated) {
            const auto server = InternalMcpRegistry::instance().create(hint.mcpType());
            std::optional<McpToolDescriptor> tool;
            if (server) {
                for (const McpToolDescriptor& t : server->tools())
                    if (t.name == hint.toolName()) tool = t;
            }
            if (tool) {
                inPlace[hint.mcpType()].push_back(*tool);
            } else {
                co_await store.remove(hint.id());
            }
        }
        // One batch for each key: two tools of one server and one tool of another make two calls,
        // and each call writes its hints under its own key.
        for (auto& [key, tools] : inPlace) {
            auto batch = gen.generateSkillsForTools(tools, key);
            co_await batch;
        }
        // Runs last, to fill in built-in tools that had no hint before and so were not in the
        // batches.
        auto ensuring = gen.ensureSkillsForBuiltInTools();
        co_await ensuring;
    };
    auto building = _runLocalBuild(action, cancel);
    co_await building;
}

namespace {

enum class RebuildChoice { overwriteAll, addMissing };

// Asks how to rebuild. The result is empty when the dialog is closed without pressing a tile, and
// callers treat that as "do nothing".
QCoro::Task<std::optional<RebuildChoice>> askRebuildChoice(QWidget* context) {
    DialogOptions options;
    options.maxWidth = 480;
    auto* dialog = new AdaptiveDialogFrame(options);
    dialog->setObjectName(u"rebuildDialog"_s);
    const L& l = L::of(context);
    auto* title = new QLabel(l.fhsRebuildDialogTitle(), dialog);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "headlineMedium");
    dialog->body()->addWidget(title);
    auto* text = new QLabel(l.fhsRebuildDialogText(), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    QPointer<AdaptiveDialogFrame> guard(dialog);
    auto tile = [&](const QString& name, Glyph glyph, const QString& heading, const QString& subtitle, int value) {
        auto* button = new QPushButton(dialog);
        button->setObjectName(name);
        button->setIcon(glyphIcon(glyph, dialog->palette().color(QPalette::Highlight), 20));
        button->setText(heading + u'\n' + subtitle + u"  ›"_s);
        button->setAccessibleName(heading);
        // A tile on the dialog's own ground: its text takes the page's text
        // colour, not the filled button's (white), in every style, and the
        // tile is as high as its two lines need.
        button->setStyleSheet(
            u"QPushButton { text-align: left; padding: 10px; border: 1px solid #9E9E9E; "
            "border-radius: 8px; background: transparent; color: palette(window-text); }"_s);
        // Read after the icon, the text and the style sheet have been set, since all of them
        // influence the size hint.
        button->setMinimumHeight(button->sizeHint().height());
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAutoDefault(true);
        // Ends the dialog with the tile's number, 0 or 1, which comes back as the answer of exec()
        // below.
        QObject::connect(button, &QPushButton::clicked, dialog, [guard, value] {
            if (guard) guard->done(value);
        });
        dialog->body()->addWidget(button);
        return button;
    };
    QPushButton* first = tile(u"overwriteAll"_s, Glyph::reload, l.fhsOverwriteAll(), l.fhsOverwriteAllText(), 0);
    tile(u"addMissing"_s, Glyph::plusCircle, l.fhsAddMissing(), l.fhsAddMissingText(), 1);
    first->setFocus();
    const QVariant answer = co_await AdaptiveDialogFrame::exec(context, dialog);
    // Overwriting answers with 0, so a dismissed dialog has to be recognised by an invalid
    // QVariant; toInt() alone would read a dismissal as 0 and overwrite every hint.
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toInt() == 0 ? RebuildChoice::overwriteAll : RebuildChoice::addMissing;
}

} // namespace

QCoro::Task<void> FunctionHintsScreen::_rebuildAll(mcp_core::CancelToken cancel) {
    QPointer<FunctionHintsScreen> self(this);
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    if (generator.isGenerating()) {
        snack(L::of(this).fhsInProgress(), 3);
        co_return;
    }
    const std::optional<norbrel_api::ServerApiClient> client = serverClient();
    // The local model is checked before the question, so the user is not asked to choose a build
    // that cannot start. A server build needs no local model and skips this.
    if (!client) {
        auto checking = localModelReady();
        const bool ready = co_await checking;
        if (!self || !ready) co_return;
    }
    auto asking = askRebuildChoice(this);
    const std::optional<RebuildChoice> choice = co_await asking;
    if (!self || !choice) co_return;
    // Tested a second time, because a generation can have started while the dialog was open.
    if (generator.isGenerating()) {
        snack(L::of(this).fhsAlreadyRunning(), 2);
        co_return;
    }
    if (client) {
        const bool overwrite = *choice == RebuildChoice::overwriteAll;
        // Overwriting all passes false, true, true, which clears custom hints as well, unlike
        // _regenerateAll(). Adding the missing ones passes true, false, false and clears nothing.
        auto building = _runServerBuild(*client, !overwrite, overwrite, overwrite, cancel);
        co_await building;
        co_return;
    }
    // Overwriting writes each new hint over the old one as it comes, so a
    // cancel leaves every hint not rebuilt yet as it was.
    const bool overwrite = *choice == RebuildChoice::overwriteAll;
    // The flag is captured by value, and the closure lives on in the parameter of _runLocalBuild()
    // for as long as the run lasts.
    auto action = [overwrite]() -> QCoro::Task<void> {
        FunctionHintGenerationService& gen = FunctionHintGenerationService::instance();
        auto running = overwrite ? gen.rebuildAllSkills() : gen.ensureSkillsForBuiltInTools();
        co_await running;
    };
    auto building = _runLocalBuild(action, cancel);
    co_await building;
}

// Adds missing hints without asking. Where the menu entries refuse to start beside a running
// generation, this one waits for it to end.
QCoro::Task<void> FunctionHintsScreen::_triggerAutoRebuild(mcp_core::CancelToken cancel) {
    QPointer<FunctionHintsScreen> self(this);
    if (const auto client = serverClient()) {
        auto building = _runServerBuild(*client, true, false, false, cancel);
        co_await building;
        co_return;
    }
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    // Polls every 300 milliseconds until the generator is free, and gives up when the screen is
    // gone or the token is cancelled. The build runs once and then leaves the loop.
    while (self && !cancel.isCancelled()) {
        if (!generator.isGenerating()) {
            auto building = _runLocalBuild(
                [] { return FunctionHintGenerationService::instance().ensureSkillsForBuiltInTools(); }, cancel);
            co_await building;
            co_return;
        }
        co_await mcp_core::Clock::instance().sleep(std::chrono::milliseconds(300));
    }
}

// ---------------------------------------------------------------- the two builds

QCoro::Task<void> FunctionHintsScreen::_runLocalBuild(std::function<QCoro::Task<void>()> action,
                                                      mcp_core::CancelToken cancel) {
    QPointer<FunctionHintsScreen> self(this);
    if (!self) co_return;
    // Gives the event loop a turn before the progress dialog opens, so a menu or dialog that has
    // just been closed can finish closing. The screen can disappear in that turn, hence the test
    // that follows.
    auto yielding = mcp_core::sleepFor(std::chrono::milliseconds(0));
    co_await yielding;
    if (!self) co_return;
    FunctionHintGenerationService& generator = FunctionHintGenerationService::instance();
    // A build the user starts is the choice to generate: later starts fill in
    // the hints of tools added since.
    try {
        // A choice that could not be stored is logged and does not hold up the build itself.
        auto choosing = generator.markGenerationChosen();
        co_await choosing;
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[Skills] Could not keep the choice to generate hints: ") + mcp_core::errorText(e));
    }
    if (!self) co_return;
    // Owned by this coroutine's frame alone, so the dialog stays open during the reload at the end
    // and closes on every way out.
    auto progress = std::make_shared<BuildProgress>();
    progress->value = FunctionHintProgressValue::following(generator, this);
    // The callback holds a copy of the token. Copies share one state, so pressing Cancel is seen
    // by the isCancelled() tests below.
    progress->dialog =
        FunctionHintBuildProgressDialog::open(this, progress->value, [cancel]() mutable { cancel.cancel(); });
    // A cancel stops the generator after the tool in work.
    const auto stop = cancel.onCancel([] { FunctionHintGenerationService::instance().cancelGeneration(); });
    try {
        auto running = action();
        co_await running;
        // The reload belongs to the try block, so an error while reading the list is reported like
        // an error of the build.
        if (self) {
            auto reloading = _loadSkills();
            co_await reloading;
        }
    } catch (const std::exception& e) {
        // A cancelled run may end in an exception; the user asked for that end, so no message is
        // shown.
        if (self && !cancel.isCancelled()) snack(L::of(this).fhsLocalFailed().arg(mcp_core::errorText(e)), 4, true);
    }
    // A run that threw on being cancelled has skipped the reload above, so the list is read here.
    // If this read fails too, the earlier list stays and the error is dropped.
    if (self && cancel.isCancelled()) {
        // Reload what the cancelled run stored before it stopped.
        try {
            auto reloading = _loadSkills();
            co_await reloading;
        } catch (const std::exception&) {}
    }
}

QCoro::Task<void> FunctionHintsScreen::_runServerBuild(norbrel_api::ServerApiClient client, bool addMissingOnly,
                                                       bool clearBeforeBuild, bool clearCustom,
                                                       mcp_core::CancelToken cancel) {
    // Starts a build on the server and then follows it by polling, since the work happens there.
    // The client is a by-value parameter and therefore lives in this frame for the whole watch.
    // Cancelling ends the watching: no request to stop is sent to the server.
    QPointer<FunctionHintsScreen> self(this);
    if (!self) co_return;
    auto yielding = mcp_core::sleepFor(std::chrono::milliseconds(0));
    co_await yielding;
    if (!self) co_return;
    auto progress = std::make_shared<BuildProgress>();
    progress->value = new FunctionHintProgressValue({}, this);
    progress->dialog =
        FunctionHintBuildProgressDialog::open(this, progress->value, [cancel]() mutable { cancel.cancel(); });
    mcp_core::Clock& clock = mcp_core::Clock::instance();
    const mcp_core::DateTime started = clock.now();
    bool gaveUp = false;
    try {
        norbrel_api::ServerApiClient::BuildSkillsOptions options;
        options.clearBeforeBuild = clearBeforeBuild;
        options.clearCustom = clearCustom;
        co_await client.buildServerSkills(addMissingOnly, options);
        int failuresInRow = 0;
        while (self && !cancel.isCancelled()) {
            // The wait comes before each read, the first included. The test after it makes a
            // cancel pressed during the wait end the loop without another request.
            co_await clock.sleep(kServerPollInterval);
            if (!self || cancel.isCancelled()) break;
            // A build that never ends is watched no longer than the limit.
            const std::int64_t watchedUs = clock.now().microsSinceEpoch() - started.microsSinceEpoch();
            // Both sides are in microseconds. A limit of one hour would be 3,600,000,000 of them,
            // more than 32 bits can hold, hence the 64-bit difference.
            if (watchedUs >= std::chrono::microseconds(kServerWatchLimit).count()) {
                gaveUp = true;
                break;
            }
            mcp_core::Json status;
            try {
                status = co_await client.getServerSkillsBuildStatus();
                // Only failures in an unbroken row count. With a limit of 3, the sequence failed,
                // failed, read, failed leaves the counter at 1 and the watch goes on.
                failuresInRow = 0;
            } catch (const std::exception& e) {
                log.debug(u"[FunctionHints] Build status read failed: "_s + mcp_core::errorText(e));
                if (++failuresInRow >= kServerStatusFailureLimit) {
                    gaveUp = true;
                    break;
                }
                // Goes back to the wait, so a failed read is repeated at the usual interval and
                // not at once.
                continue;
            }
            if (!self) break;
            FunctionHintProgress value;
            // A missing or unusable field counts as 0, so an incomplete status still gives a
            // progress value that can be shown.
            value.total = jsonInt(status, "total");
            value.processed = jsonInt(status, "processed");
            value.currentTool =
                status.is_object() && status.contains("current_tool") ? jsonText(status.at("current_tool")) : QString();
            // The value can have been deleted while the status was being read, so the weak pointer
            // is tested each time.
            if (progress->value) progress->value->setValue(value);
            // Anything other than a boolean true counts as finished, including a missing field or
            // a status that is no object. A strange answer thus ends the watch instead of
            // prolonging it up to the limit.
            const bool running = status.is_object() && status.contains("running") &&
                                 status.at("running").is_boolean() && status.at("running").get<bool>();
            if (!running) break;
        }
        // Reloads however the loop ended, because the server may have stored hints even if the
        // watch was given up or cancelled.
        if (self) {
            auto reloading = _loadSkills();
            co_await reloading;
        }
        if (self && gaveUp) snack(L::of(this).fhsServerStopped(), 6, false);
        // This message speaks of the watch having stopped, which fits: the build itself may still
        // be running on the server.
        if (self && cancel.isCancelled()) snack(L::of(this).fhsServerWatchStopped(), 4, false);
    } catch (const std::exception& e) {
        if (self) snack(L::of(this).fhsServerFailed().arg(mcp_core::errorText(e)), 4, true);
    }
}

// ---------------------------------------------------------------- menu entries

bool FunctionHintsScreen::startRegenerateAll() {
    // Shares _buildAction with startRebuildAll() and the automatic rebuild, so isBuilding()
    // reports it and its token reaches the build. The weak pointer is tested at the start of the
    // body, before any member is used.
    QPointer<FunctionHintsScreen> self(this);
    return _buildAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->_regenerateAll(cancel);
        co_await running;
    });
}

bool FunctionHintsScreen::startRebuildAll() {
    QPointer<FunctionHintsScreen> self(this);
    return _buildAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->_rebuildAll(cancel);
        co_await running;
    });
}

// Runs detached and outside _buildAction. The result says that pruning was started, not that the
// user confirmed it or that something was removed.
bool FunctionHintsScreen::startPrune() {
    auto running = _pruneOrphanedSkills();
    Q_UNUSED(running);
    return true;
}

// Opens the screen through the registry, passing its parameters as named options. The names must
// match those read in registerScreen().
QCoro::Task<void> FunctionHintsScreen::show(QWidget* context, bool autoRebuild, std::optional<QString> filter) {
    ScreenArgs args;
    args.scope = AppScope::current();
    args.options.insert(u"autoRebuild"_s, autoRebuild);
    // Inserted only when given, so the factory below can tell a missing filter from an empty one.
    if (filter) args.options.insert(u"filter"_s, *filter);
    auto opening = openRegisteredScreen(context, QString::fromLatin1(screens::kFunctionHintsScreen), args);
    co_await opening;
}

void FunctionHintsScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(
        QString::fromLatin1(screens::kFunctionHintsScreen), [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
            std::optional<QString> filter;
            if (args.options.contains(u"filter"_s)) filter = args.options.value(u"filter"_s).toString();
            // A missing "autoRebuild" option gives an invalid QVariant, whose toBool() is false,
            // so a screen opened without options does not start a build.
            return new FunctionHintsScreen(args.scope, args.options.value(u"autoRebuild"_s).toBool(), filter, parent);
        });
}

} // namespace norbrel
