/*
 * Builds the settings page once and then keeps it in step with the services behind it. build
 * creates and connects the cards; rebuild creates no cards but re-reads settings, texts and
 * registered screens, pushes them into the existing widgets and ends with the server state and the
 * look. It runs on changes of preferences or language, on notices from the three followed services
 * and after a step has been open. Clicks start coroutines through AsyncAction, and those that
 * touch the page after an await first check a QPointer to it. The destructor takes the page's
 * listeners off the services again.
 */
#include "norbrel/screens/settings/startup_wizard_screen.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/llm_settings/llm_settings_dialog.h"
#include "norbrel/screens/settings/generic_card.h"
#include "norbrel/screens/settings/inbuilt_tools_card.h"
#include "norbrel/screens/settings/quick_mistral_dialog.h"
#include "norbrel/screens/settings/wizard_cards.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/particle_background.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
// The scrolling column, sized by the page itself: the viewport's width, and
// as tall as its wrapped texts need at that width. A scroll area that sizes
// its widget goes by the size hint, a guess for wrapped texts that squeezes
// the cards when it is short.
class PageColumn : public QWidget {
public:
    // Watches the viewport because a resize of the viewport does not by itself send this widget an
    // event.
    explicit PageColumn(QScrollArea* area) : _area(area) { area->viewport()->installEventFilter(this); }

protected:
    // A layout request comes when a card is shown, hidden or gets a text of another length. The
    // base class handles it first, so that fit measures an up-to-date layout.
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest) fit();
        return handled;
    }
    // The event is only observed: passing it on to the base class lets the viewport handle its
    // resize as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _area->viewport() && event->type() == QEvent::Resize) fit();
        return QWidget::eventFilter(watched, event);
    }

private:
    void fit() {
        // The filter is installed in the constructor, before build has given the column its
        // layout, so an early resize can arrive here with nothing to measure.
        if (!layout()) return;
        const int w = _area->viewport()->width();
        // In a viewport of 600 by 800, cards that need 1500 give a column of 600 by 1500 that
        // scrolls; cards that need 500 give 600 by 800, and the stretch at the end of the list
        // takes the rest.
        const int h = std::max(layout()->totalHeightForWidth(w), _area->viewport()->height());
        // Leaving an equal size alone lets the exchange settle. A scroll bar that appears narrows
        // the viewport, which calls fit once more with the smaller width.
        if (size() != QSize(w, h)) resize(w, h);
    }
    QScrollArea* _area;
};
} // namespace

StartupWizardScreen::StartupWizardScreen(AppScope* scope, int initialStep, QWidget* parent)
    : QWidget(parent), _scope(scope), _initialStep(initialStep) {
    setObjectName(QStringLiteral("startupWizardScreen"));
    // Saving goes through this member instead of a direct call, so another function can be put in
    // its place.
    _saveLlm = [](LlmSaveArgs args) { return LlmSettingsService::instance().save(std::move(args)); };
    // The three step cards share one action, while the Mistral shortcut, the folder and the vault
    // have one each. disableWhileBusy can thus tie a button to its own work.
    _stepAction = new AsyncAction(this);
    _mistralAction = new AsyncAction(this);
    _folderAction = new AsyncAction(this);
    _vaultAction = new AsyncAction(this);
    // Must come before the connections and listeners, whose handlers reach into the cards that
    // build creates. The rebuild at the end fills them with the current state.
    build();
    connect(&AppPreferencesService::instance(), &AppPreferencesService::changed, this, [this] { rebuild(); });
    if (_scope) connect(&_scope->serverMode(), &ServerModeNotifier::changed, this, [this] { updateServerState(); });
    follow(LlmSettingsService::instance());
    follow(DataSourcesSettingsService::instance());
    follow(ExternalToolsSettingsService::instance());
    rebuild();
}

// Registers rebuild as a listener and stores the matching removal for the destructor. The removals
// are closures because the services are of different types and have to share one list. The service
// is held weakly, so listening does not keep it alive, and the listener itself checks that the
// page still exists.
template <typename Service>
void StartupWizardScreen::follow(Service& service) {
    const std::weak_ptr<Service> held = service.shared_from_this();
    const int id = service.addListener([self = QPointer<StartupWizardScreen>(this)] {
        if (self) self->rebuild();
    });
    // A test may replace the instance meanwhile; then there is nothing to leave.
    _unfollow.push_back([held, id] {
        if (const auto alive = held.lock()) alive->removeListener(id);
    });
}

StartupWizardScreen::~StartupWizardScreen() {
    for (const auto& leave : _unfollow) leave();
}

void StartupWizardScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kStartupWizardScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                // Without the "initialStep" option the value converts to 0.
                                return new StartupWizardScreen(
                                    args.scope, args.options.value(QStringLiteral("initialStep")).toInt(), parent);
                            });
}

// Without a scope the page counts as local, so code behind a true answer may use _scope without
// testing it.
bool StartupWizardScreen::isRemote() const { return _scope && _scope->serverMode().isRemote(); }

QString StartupWizardScreen::title() const { return _header->title(); }

LibraryCard* StartupWizardScreen::libraryCard(LibraryCard::Kind kind) const {
    // There is no default case, which lets compilers warn when a kind is added and not handled
    // here.
    switch (kind) {
    case LibraryCard::Kind::scripts: return _scriptsCard;
    case LibraryCard::Kind::desktopFeatures: return _featuresCard;
    case LibraryCard::Kind::functionHints: return _hintsCard;
    case LibraryCard::Kind::skills: return _skillsCard;
    }
    return nullptr;
}

// Listed from top to bottom as build lays them out, the Mistral button among them; those hidden at
// the moment are included.
QList<QWidget*> StartupWizardScreen::cards() const {
    return {_serverCard, _consent,     _llmCard,      _quickMistral, _dataSourcesCard, _toolsCard,
            _remoteCard, _scriptsCard, _featuresCard, _hintsCard,    _skillsCard,      _generalCard};
}

// Runs once, from the constructor. _inner gets its contents here but no place in _outer: applyLook
// decides whether it stands there directly or inside the backdrop.
void StartupWizardScreen::build() {
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);
    _outer->setSpacing(0);
    _inner = new QWidget(this);
    _inner->setObjectName(QStringLiteral("settingsInner"));
    auto* innerLayout = new QVBoxLayout(_inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout->setSpacing(0);
    _header = new PageHeader(QString(), this);
    innerLayout->addWidget(_header);
    _serverButton = new QToolButton(this);
    _serverButton->setObjectName(QStringLiteral("serverButton"));
    _serverButton->setAutoRaise(true);
    _serverButton->setFocusPolicy(Qt::StrongFocus);
    _serverButton->setIconSize(QSize(20, 20));
    _header->addTrailingWidget(_serverButton);
    connect(_serverButton, &QToolButton::clicked, this, [this] {
        ScreenArgs args;
        args.scope = _scope;
        openRegisteredScreen(this, QString::fromLatin1(screens::kServerSettingsScreen), args);
    });

    _scroll = new QScrollArea(_inner);
    _scroll->setObjectName(QStringLiteral("settingsScroll"));
    // The scroll area must keep its hands off the size, because PageColumn works out its own. The
    // area takes no focus either; the page scrolls it from keyPressEvent.
    _scroll->setWidgetResizable(false);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus);
    innerLayout->addWidget(_scroll, 1);
    _content = new PageColumn(_scroll);
    _content->setObjectName(QStringLiteral("settingsContent"));
    auto* list = new QVBoxLayout(_content);
    list->setContentsMargins(16, 16, 16, 32);
    list->setSpacing(16);

    const L& l = L::of(this);
    _serverCard = new ServerConnectionCard(_content);
    list->addWidget(_serverCard);
    // The card's request is sent through the header button, so both open the screen the same way,
    // and nothing opens while that button is disabled.
    connect(_serverCard, &ServerConnectionCard::settingsRequested, _serverButton, &QToolButton::click);

    _consent = new AiDataSharingConsentCard(_content);
    list->addWidget(_consent);
    // The card reports the toggle and the service stores it; rebuild then shows what is stored.
    connect(_consent, &AiDataSharingConsentCard::consentToggled, this,
            [](bool on) { AppPreferencesService::instance().setAiDataSharingConsent(on); });

    // The LLM step with the Mistral shortcut 8 px below it.
    auto* llmBlock = new QWidget(_content);
    auto* llmColumn = new QVBoxLayout(llmBlock);
    llmColumn->setContentsMargins(0, 0, 0, 0);
    llmColumn->setSpacing(8);
    // The texts given to the step cards here are starting values; rebuild sets them again in the
    // current language.
    _llmCard = new StepCard(
        {Glyph::microchip, L::of().wizardLlmTitle(), l.stepLlmDescription(), true, l.openLlmSettings()}, llmBlock);
    _llmCard->setObjectName(QStringLiteral("llmStepCard"));
    llmColumn->addWidget(_llmCard);
    _quickMistralRow = new QWidget(llmBlock);
    auto* mistralRow = new QHBoxLayout(_quickMistralRow);
    mistralRow->setContentsMargins(0, 0, 0, 0);
    _quickMistral = makeButton(QString(), _quickMistralRow, QStringLiteral("outlined"));
    _quickMistral->setObjectName(QStringLiteral("quickMistralButton"));
    mistralRow->addWidget(_quickMistral);
    mistralRow->addStretch(1);
    llmColumn->addWidget(_quickMistralRow);
    list->addWidget(llmBlock);
    // The step cards pass their number to _openStep: 0 for the LLM, 1 for the data sources and 2
    // for the remote servers.
    connect(_llmCard, &StepCard::actionTriggered, this,
            [this] { _stepAction->run([this](QPointer<QWidget>) { return _openStep(0); }); });
    // The button stays disabled from the opening of the dialog to the end of the save, so a second
    // dialog cannot be started from it.
    _mistralAction->disableWhileBusy(_quickMistral);
    connect(_quickMistral, &QPushButton::clicked, this,
            [this] { _mistralAction->run([this](QPointer<QWidget>) { return _quickConfigureMistral(); }); });

    _dataSourcesCard = new StepCard(
        {Glyph::storage, l.dataSources(), l.stepDataSourcesDescription(), false, l.openDataSources()}, _content);
    _dataSourcesCard->setObjectName(QStringLiteral("dataSourcesStepCard"));
    list->addWidget(_dataSourcesCard);
    connect(_dataSourcesCard, &StepCard::actionTriggered, this,
            [this] { _stepAction->run([this](QPointer<QWidget>) { return _openStep(1); }); });

    _toolsCard = new InbuiltToolsCard(_scope, _content);
    list->addWidget(_toolsCard);

    _remoteCard = new StepCard(
        {Glyph::puzzle, l.remoteMcpServers(), l.stepRemoteServersDescription(), false, l.openRemoteServers()},
        _content);
    _remoteCard->setObjectName(QStringLiteral("remoteServersStepCard"));
    list->addWidget(_remoteCard);
    connect(_remoteCard, &StepCard::actionTriggered, this,
            [this] { _stepAction->run([this](QPointer<QWidget>) { return _openStep(2); }); });

    _scriptsCard = new LibraryCard(LibraryCard::Kind::scripts, _scope, _content);
    list->addWidget(_scriptsCard);
    _featuresCard = new LibraryCard(LibraryCard::Kind::desktopFeatures, _scope, _content);
    list->addWidget(_featuresCard);
    _hintsCard = new LibraryCard(LibraryCard::Kind::functionHints, _scope, _content);
    list->addWidget(_hintsCard);
    _skillsCard = new LibraryCard(LibraryCard::Kind::skills, _scope, _content);
    list->addWidget(_skillsCard);

    // The card gets its two actions as callbacks, which leaves the pickers, the scope and the busy
    // state with the page.
    _generalCard = new GenericCard(
        AppPreferencesService::instance().shared_from_this(),
        [this] { _folderAction->run([this](QPointer<QWidget>) { return _pickDefaultOutputDir(); }); },
        [this] { _vaultAction->run([this](QPointer<QWidget>) { return _openVault(); }); }, _content);
    list->addWidget(_generalCard);
    _folderAction->disableWhileBusy(_generalCard->folderButton());
    // Takes up the spare height when the viewport is taller than the cards, which would otherwise
    // be spread apart.
    list->addStretch(1);
    _scroll->setWidget(_content);
}

// Does two things: it moves _inner between the page and the particle backdrop when translucency
// changes, and it sets the backgrounds and card colours at every call.
void StartupWizardScreen::applyLook() {
    const QString style = AppPreferencesService::instance().uiStyle();
    const bool translucent = isTranslucentStyle(style);
    // _lookStyle is still empty at the first call, which is what gives _inner its first place.
    // Later, going from "modern" to "custom" keeps the same backdrop, since both are translucent,
    // while "modern" to "classic" takes it away.
    if (_lookStyle.isEmpty() || translucent != _translucent) {
        _translucent = translucent;
        if (translucent) {
            // Has no effect at the first call, when _inner is in no layout yet; later it takes the
            // page out of _outer before the backdrop receives it.
            _outer->removeWidget(_inner);
            _backdrop = new ParticleBackground(_inner, false, this);
            _outer->addWidget(_backdrop);
            _backdrop->show();
        } else if (_backdrop) {
            // The order matters: deleting a widget deletes its children, so _inner has to be back
            // under the page before the backdrop goes.
            _inner->setParent(this);
            _outer->addWidget(_inner);
            delete _backdrop;
            _backdrop = nullptr;
        } else {
            _outer->addWidget(_inner);
        }
        // Qt hides a widget whose parent is changed, so without this the page would stay blank
        // after a move.
        _inner->show();
    }
    _lookStyle = style;
    // Translucent: the header and the list let the backdrop through.
    const QString clear = QStringLiteral("background: transparent;");
    // The rules name their object because a style sheet also applies to descendants; without the
    // selector the buttons and texts inside would become transparent too.
    _header->setStyleSheet(translucent ? QStringLiteral("QFrame#topBar { background: transparent; border: none; }")
                                       : QStringLiteral("QFrame#topBar { border: none; }"));
    _scroll->setStyleSheet(translucent ? QStringLiteral("QScrollArea#settingsScroll { background: transparent; }")
                                       : QString());
    // A widget that fills its own background would cover the backdrop, so the viewport, the
    // content, _inner and the page all stop doing so together.
    _scroll->viewport()->setAutoFillBackground(!translucent);
    _content->setAutoFillBackground(!translucent);
    _content->setStyleSheet(translucent ? QStringLiteral("QWidget#settingsContent { ") + clear + QStringLiteral(" }")
                                        : QString());
    _inner->setAutoFillBackground(!translucent);
    setAutoFillBackground(!translucent);
    // Needed even when the translucency stays the same, because the accent colour may have
    // changed.
    restyleCards();
}

void StartupWizardScreen::restyleCards() {
    const AppThemeData theme = shownTheme(this, isRemote());
    const CardSurface surface =
        cardSurface(AppPreferencesService::instance().uiStyle(), paletteIsDark(this), theme.primary, theme.divider);
    // The search goes through all levels, which it must: the LLM card sits one level down in its
    // block with the shortcut. Step cards take the surface through their own restyle, the others
    // directly.
    for (SettingsCard* card : _content->findChildren<SettingsCard*>()) {
        if (auto* step = qobject_cast<StepCard*>(card)) step->restyle(surface);
        else card->setSurface(surface);
    }
    // An icon is drawn in a fixed colour, so it is made anew when the palette changes.
    _quickMistral->setIcon(glyphIcon(Glyph::rocket, palette().color(QPalette::Highlight), 16));
}

// Also runs by itself when the server mode changes, and then relies on the _llmDone left by the
// last rebuild. rebuild therefore sets that flag before it calls this.
void StartupWizardScreen::updateServerState() {
    const bool remote = isRemote();
    _serverCard->setVisible(remote);
    if (remote) {
        const ServerModeState& state = _scope->serverMode().current();
        _serverCard->setState(state);
        // The address goes through redactApiKey first, since the tooltip is readable by anyone
        // looking at the screen and is also used as the accessible name.
        _serverButton->setToolTip(state.isConnected ? L::of().wizardServerConnected() +
                                                          ExternalToolsSettingsService::redactApiKey(state.serverUrl)
                                                    : L::of().wizardServerNotConnected());
        _serverButton->setAccessibleName(_serverButton->toolTip());
        _serverButton->setIcon(
            glyphIcon(Glyph::cloud,
                      state.isConnected ? QColor::fromRgba(kDoneGreen) : palette().color(QPalette::WindowText), 20));
    }
    _serverButton->setVisible(remote);
    // The Mistral shortcut writes local settings, which in server mode would
    // claim a model the server does not have.
    _quickMistralRow->setVisible(!_llmDone && !remote);
}

// Safe to repeat, as it only sets state on widgets that exist. The flags are read first because
// the title, the cards and updateServerState depend on them.
void StartupWizardScreen::rebuild() {
    const L& l = L::of(this);
    const LlmSettingsService& llm = LlmSettingsService::instance();
    _llmDone = llm.isConfigured();
    // One configured source is enough to mark the step as done.
    const bool sourcesDone = DataSourcesSettingsService::instance().configuredCount() > 0;
    const bool remoteDone = ExternalToolsSettingsService::instance().isConfigured();
    _header->setTitle(_llmDone ? l.navSettings() : l.firstStep());
    _quickMistral->setText(l.wizardQuickMistral());
    _llmCard->setState(_llmDone, L::of().wizardLlmTitle(), l.stepLlmDescription(), l.openLlmSettings(), l.required());
    _dataSourcesCard->setState(sourcesDone, l.dataSources(), l.stepDataSourcesDescription(), l.openDataSources(),
                               l.required());
    _remoteCard->setState(remoteDone, l.remoteMcpServers(), l.stepRemoteServersDescription(), l.openRemoteServers(),
                          l.required());
    const ScreenRegistry& registry = ScreenRegistry::instance();
    // Follows the same rule as LibraryCard::refresh: a control whose screen is not registered is
    // disabled and says so, and the tooltip is emptied once the screen is there. The LLM step is
    // left out because it opens its dialog directly, without the registry.
    const auto gate = [&](QWidget* control, const char* screen) {
        const bool available = registry.contains(QString::fromLatin1(screen));
        control->setEnabled(available);
        control->setToolTip(available ? QString() : L::of().notAvailable());
    };
    gate(_dataSourcesCard->button(), screens::kDataSourcesSettingsScreen);
    gate(_remoteCard->button(), screens::kExternalToolsSettingsScreen);
    gate(_serverCard->settingsButton(), screens::kServerSettingsScreen);
    gate(_generalCard->vaultButton(), screens::kSettingsVaultScreen);
    gate(_serverButton, screens::kServerSettingsScreen);
    for (LibraryCard* card : {_scriptsCard, _featuresCard, _hintsCard, _skillsCard}) card->refresh();
    _consent->setConsent(AppPreferencesService::instance().aiDataSharingConsent());
    _generalCard->refresh();
    // Has to follow the gates: gating the server button overwrites its tooltip, and in server mode
    // the connection text is put back here.
    updateServerState();
    applyLook();
}

void StartupWizardScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be hidden and shown many times; the flag lets the first showing alone schedule
    // the step.
    if (_initialStepScheduled) return;
    _initialStepScheduled = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { _handleInitialStep(); });
}

void StartupWizardScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::LanguageChange: rebuild(); break;
    // Colours alone are at stake here, so the cards are restyled without reading the settings
    // again. Until build has created _content there is nothing to restyle.
    case QEvent::PaletteChange:
        if (_content) restyleCards();
        break;
    default: break;
    }
}

// The two page keys arrive here when the focused child has not used them, and scroll the list
// wherever the focus is on the page. Other keys go on to the base class.
void StartupWizardScreen::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = _scroll->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

// ---- steps ----

QCoro::Task<void> StartupWizardScreen::_openStep(int step) {
    // The page can be closed while the step is open, which leaves `this` dangling after the await.
    // The QPointer has to be taken before that, while the page surely exists.
    QPointer<StartupWizardScreen> self(this);
    // Stays empty without a scope; otherwise it holds whatever client the current server mode
    // offers.
    std::optional<norbrel_api::ServerApiClient> client;
    if (_scope) client = _scope->serverMode().serverApiClient();
    if (step == 0) {
        // This shared pointer lives in the coroutine, so the service outlasts the dialog even if
        // its instance is replaced meanwhile.
        std::shared_ptr<LlmSettingsService> llm = LlmSettingsService::instance().shared_from_this();
        auto showing = LlmSettingsDialog::show(this, llm, client);
        co_await showing;
    } else {
        // Each screen reads its own settings service and the server client through the scope.
        ScreenArgs args;
        args.scope = _scope;
        // Every step other than 0 and 1 leads to the external tools screen; the page itself passes
        // 2.
        const char* name = step == 1 ? screens::kDataSourcesSettingsScreen : screens::kExternalToolsSettingsScreen;
        auto opening = openRegisteredScreen(this, QString::fromLatin1(name), args);
        co_await opening;
    }
    if (!self) co_return;
    // Runs however the step ended, since rebuild reads the stored state and does not need to know
    // whether anything was saved.
    rebuild();
}

QCoro::Task<void> StartupWizardScreen::_quickConfigureMistral() {
    QPointer<StartupWizardScreen> self(this);
    // The shortcut is already hidden in server mode; the check keeps local settings untouched if
    // the call comes all the same.
    if (isRemote()) co_return;
    auto asking = QuickMistralDialog::ask(this);
    const std::optional<QuickMistralResult> result = co_await asking;
    // Two reasons to stop: the page has gone, or the dialog was closed without saving.
    if (!self || !result) co_return;
    // An unusual beginning only brings up a warning; the save below goes ahead with the key as
    // typed.
    if (!QuickMistralDialog::hasUsualKeyPrefix(result->apiKey))
        SnackBar::show(this, QuickMistralDialog::unusualKeyWarning(), SnackKind::warning, SnackDuration::fourSeconds);
    const LlmSettingsService& llm = LlmSettingsService::instance();
    LlmSaveArgs args;
    args.provider = LlmProvider::mistral;
    args.apiKey = result->apiKey;
    args.baseUrl = result->baseUrl;
    args.model = result->model;
    // The dialog does not ask for these four, so the current values are passed along; left out,
    // they would go to the save as the defaults of LlmSaveArgs.
    args.temperature = llm.temperature();
    args.maxTokens = llm.maxTokens();
    args.maxToolOutputSize = llm.maxToolOutputSize();
    args.tokenWarningThreshold = llm.tokenWarningThreshold();
    // The copy lives in the coroutine, so the function and anything it captured outlast the page
    // if that is closed during the save.
    const SaveLlm save = _saveLlm;
    auto saving = save(args);
    co_await saving;
    // By now the save has finished; when the page is gone, only the message and the refresh are
    // dropped.
    if (!self) co_return;
    SnackBar::show(this, QString::fromLatin1(kMistralSaved), SnackKind::success, SnackDuration::fourSeconds,
                   QColor::fromRgba(kMistralSavedColor));
    // Once the service reports itself configured, this marks the LLM step as done and hides the
    // shortcut.
    rebuild();
}

QCoro::Task<void> StartupWizardScreen::_handleInitialStep() {
    if (_initialStepHandled) co_return;
    _initialStepHandled = true;
    // Every caller passes step 0, which opens nothing: the page itself is the first step.
    co_return;
}

QCoro::Task<void> StartupWizardScreen::_pickDefaultOutputDir() {
    QPointer<StartupWizardScreen> self(this);
    // The preferences are held by the coroutine itself, so the chosen folder is stored even if the
    // page closes while the picker is open. Nothing after the await uses the page.
    std::shared_ptr<AppPreferencesService> prefs = AppPreferencesService::instance().shared_from_this();
    const QString current = prefs->defaultOutputPath();
    const QString title = L::of(this).defaultOutputDirectory();
    // With no stored folder the picker gets nullopt instead of an empty path and chooses its own
    // starting place.
    const std::optional<QString> initial = current.isEmpty() ? std::nullopt : std::optional<QString>(current);
    auto picking = NativeFileDialogs::pickDirectory(title, initial);
    const std::optional<QString> chosen = co_await picking;
    // Cancelling the picker leaves the stored folder as it was.
    if (!chosen) co_return;
    auto storing = prefs->setDefaultOutputPath(*chosen);
    co_await storing;
    (void)self;
}

QCoro::Task<void> StartupWizardScreen::_openVault() {
    ScreenArgs args;
    args.scope = _scope;
    // The page is not used after the await, so unlike _openStep this needs no QPointer.
    auto opening = openRegisteredScreen(this, QString::fromLatin1(screens::kSettingsVaultScreen), args);
    co_await opening;
}

} // namespace norbrel
