#include "norbrel/app/wistrel_app.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "norbrel/app/startup_busy_view.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/desktop_color_scheme.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/services/storage/sub_agent_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/snack_bar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLocale>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

namespace norbrel {

namespace {

WistrelApp::HomeFactory& homeFactory() {
    static WistrelApp::HomeFactory factory = [](AppScope& scope, QWidget* parent) -> QWidget* {
        return makeHomeView(scope, parent);
    };
    return factory;
}

// The window's first size when none is stored: comfortable, and never larger
// than most of the screen.
QRect defaultGeometry(const QScreen* screen) {
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QSize size(std::min(1200, area.width() * 9 / 10), std::min(780, area.height() * 9 / 10));
    return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

} // namespace

WistrelApp::WistrelApp(AppScope& scope, QWidget* parent) : QMainWindow(parent), _scope(scope) {
    setWindowTitle(QString::fromLatin1(kTitle));
    // Its icon is the application's, set once the first frame is shown.
    setMinimumSize(480, 360);

    _colorScheme = new DesktopColorScheme(this);
    connect(_colorScheme, &DesktopColorScheme::changed, this, &WistrelApp::applyConfiguration);
    connect(&AppPreferencesService::instance(), &AppPreferencesService::changed, this, &WistrelApp::applyConfiguration);
    connect(&_scope.serverMode(), &ServerModeNotifier::changed, this, &WistrelApp::applyConfiguration);
    // The notifier's text is its log line; the window says it in the user's language.
    connect(&_scope.serverMode(), &ServerModeNotifier::secureStorageUnavailable, this, [this] {
        SnackBar::show(this, L::of().appSecretsInMemoryOnly(), SnackKind::error, SnackDuration::eightSeconds);
    });
    // The palette and the language before the first widget: the busy view is
    // labelled in the user's language (the table's default is German). It
    // paints itself, so the style sheet waits for its first frame; the home
    // view comes later, its widgets polished once, with the sheet they keep.
    applyConfiguration();

    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("page"));
    _busyView = new StartupBusyView(QString::fromLatin1(kTitle), currentTheme(), _stack);
    connect(_busyView, &StartupBusyView::firstFramePainted, this, &WistrelApp::applyStyleSheet);
    retranslate();
    _stack->addWidget(_busyView);
    setCentralWidget(_stack);

    // Creation: follow the lifecycle, beat once, and give the stores that
    // follow the server mode their way to the server client.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &WistrelApp::onApplicationStateChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [this] { didChangeAppLifecycleState(AppLifecycleState::detached); });
    _heartbeat._startPing();
    // Where the keyboard is, for the log: a flow driven from outside follows it.
    connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) {
        if (!now) return;
        log.debug(QStringLiteral("[UI] Focus: ") + (now->objectName().isEmpty()
                                                        ? QString::fromLatin1(now->metaObject()->className())
                                                        : now->objectName()));
    });
    SkillDefDatabaseService::instance().setServerClientLookup(_scope.serverClientLookup());
    SubAgentDatabaseService::instance().setServerClientLookup(_scope.serverClientLookup());
}

WistrelApp::~WistrelApp() {
    if (_heartbeat.isRunning()) _heartbeat._stopPing();
}

void WistrelApp::setHomeFactory(HomeFactory factory) { homeFactory() = std::move(factory); }

void WistrelApp::applyStyleSheet() {
    if (!_styleSheetWaits) return;
    _styleSheetWaits = false;
    qApp->setStyleSheet(currentTheme().styleSheet());
}

void WistrelApp::retranslate() {
    const L& l = L::of(this);
    if (_busyView) _busyView->setTexts(l.appStarting(), l.appStartingDetail());
}

bool WistrelApp::isBusy() const { return _home == nullptr; }

void WistrelApp::showHome() {
    if (!_home) {
        applyStyleSheet();
        _home = homeFactory()(_scope, _stack);
        _stack->addWidget(_home);
        _stack->setCurrentWidget(_home);
        _stack->removeWidget(_busyView);
        _busyView->deleteLater();
        _busyView = nullptr;
    }
}

void WistrelApp::showStartupFailures(const QStringList& failures) {
    if (failures.isEmpty()) return;
    SnackBar::show(this, failures.join(QLatin1Char('\n')), SnackKind::error, SnackDuration::eightSeconds);
}

AppThemeData WistrelApp::currentTheme() const {
    const auto& prefs = AppPreferencesService::instance();
    bool dark = false;
    switch (prefs.themeMode()) {
    case ThemeMode::light: dark = false; break;
    case ThemeMode::dark: dark = true; break;
    case ThemeMode::system: dark = _colorScheme && _colorScheme->prefersDark(); break;
    }
    const bool server = _scope.serverMode().isRemote();
    if (server) return dark ? AppTheme::serverDarkTheme() : AppTheme::serverLightTheme();
    return dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
}

void WistrelApp::applyConfiguration() {
    const auto& prefs = AppPreferencesService::instance();
    // The desktop's scheme comes from its portal over the session bus, whose
    // connection is made while the caller waits (with no bus, after an
    // attempt to launch one). The answer comes later in any case, so the
    // first window does not wait for the connection: it is made once the
    // event loop runs.
    if (prefs.themeMode() == ThemeMode::system) QTimer::singleShot(0, _colorScheme, &DesktopColorScheme::start);

    // The theme: rebuilt only when something it depends on changed, since a
    // new style sheet re-polishes every widget.
    const AppThemeData theme = currentTheme();
    const QString themeKey = theme.style + QLatin1Char('/') + QString::number(theme.dark) + QLatin1Char('/') +
                             QString::number(theme.server) + QLatin1Char('/') + theme.primary.name(QColor::HexArgb);
    if (themeKey != _themeKey) {
        _themeKey = themeKey;
        if (_styleSheetWaits) theme.applyPalette(*qApp);
        else theme.apply(*qApp);
        if (_busyView) _busyView->setTheme(theme);
    }

    // The language: the whole window relabels at once.
    const QString language = LDelegate::resolve(prefs.locale());
    if (language != _language) {
        const bool first = _language.isEmpty();
        _language = language;
        L::setActiveLocale(language);
        mcp_ui_core::McpPlaygroundLocalizations::install(language);
        QLocale::setDefault(QLocale(language));
        if (!first) {
            QEvent change(QEvent::LanguageChange);
            for (QWidget* window : QApplication::topLevelWidgets()) QCoreApplication::sendEvent(window, &change);
        }
    }
}

void WistrelApp::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::WindowStateChange) {
        if (windowState() & Qt::WindowMinimized) didChangeAppLifecycleState(AppLifecycleState::hidden);
        else if (isActiveWindow()) didChangeAppLifecycleState(AppLifecycleState::resumed);
    }
}

void WistrelApp::closeEvent(QCloseEvent* event) {
    log.debug(QStringLiteral("[UI] Window close requested"));
    // Closing the main window ends the program; the entry point saves and closes after the loop.
    if (!Navigator::guardsWindow(this)) {
        event->accept();
        QCoreApplication::quit();
        return;
    }
    // A page with unsaved work asks first; the window stays until it allows.
    event->ignore();
    closeWhenAllowed();
}

QCoro::Task<void> WistrelApp::closeWhenAllowed() {
    if (_askingToClose) co_return;
    _askingToClose = true;
    QPointer<WistrelApp> self(this);
    const bool leave = co_await Navigator::mayCloseWindow(this);
    if (!self) co_return;
    _askingToClose = false;
    log.debug(leave ? QStringLiteral("[UI] Window closes") : QStringLiteral("[UI] Window stays open"));
    if (leave) QCoreApplication::quit();
}

void WistrelApp::onApplicationStateChanged(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        if (!(windowState() & Qt::WindowMinimized)) didChangeAppLifecycleState(AppLifecycleState::resumed);
        break;
    case Qt::ApplicationInactive: didChangeAppLifecycleState(AppLifecycleState::inactive); break;
    case Qt::ApplicationHidden: didChangeAppLifecycleState(AppLifecycleState::hidden); break;
    case Qt::ApplicationSuspended: didChangeAppLifecycleState(AppLifecycleState::paused); break;
    }
}

void WistrelApp::didChangeAppLifecycleState(AppLifecycleState state) {
    _lifecycle = state;
    switch (state) {
    case AppLifecycleState::resumed: _heartbeat._startPing(); break;
    case AppLifecycleState::inactive:
    case AppLifecycleState::paused:
    case AppLifecycleState::hidden:
    case AppLifecycleState::detached:
        // Only the heartbeat stops: the scheduler may still write while the
        // window is minimised, so the database closes at quit (shutdown()).
        if (_heartbeat.isRunning() || state == AppLifecycleState::detached) _heartbeat._stopPing();
        break;
    }
    Q_EMIT lifecycleChanged(state);
}

void WistrelApp::restoreWindowGeometry() {
    bool restored = false;
    try {
        if (const auto stored = PreferencesStore::instance()->getString(QString::fromLatin1(kGeometryKey)))
            restored = restoreGeometry(QByteArray::fromBase64(stored->toLatin1()));
    } catch (const std::exception&) {
        restored = false;
    }
    // A stored place on a screen that is no longer there (a detached monitor)
    // would open the window out of sight.
    const QRect frame = frameGeometry();
    bool visible = false;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(frame.adjusted(40, 40, -40, -40))) visible = true;
    if (!restored || !visible) setGeometry(defaultGeometry(QGuiApplication::primaryScreen()));
}

QCoro::Task<void> WistrelApp::saveWindowGeometry() {
    // A resize the window system reported just before the quit may still wait
    // in the queue behind the termination signal: the round trip reads it, and
    // delivering it lets the geometry below include it.
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QString geometry = QString::fromLatin1(saveGeometry().toBase64());
    auto store = PreferencesStore::instance();
    const QString key = QString::fromLatin1(kGeometryKey);
    co_await store->setString(key, geometry);
}

QCoro::Task<void> WistrelApp::shutdown() {
    didChangeAppLifecycleState(AppLifecycleState::detached);
    try {
        co_await saveWindowGeometry();
    } catch (const std::exception&) {
        // A geometry that cannot be saved costs only the next start's place.
    }
    try {
        // The removal of the heartbeat key is on disk once a later write is.
        auto store = PreferencesStore::instance();
        const QString key = QString::fromLatin1(ForegroundHeartbeat::kKey);
        co_await store->remove(key);
    } catch (const std::exception&) {}
    try {
        // Queued behind every job already given to the database's worker.
        co_await DuckDbService::instance().close();
    } catch (const std::exception&) {}
}

void WistrelApp::raiseWindow() {
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace norbrel
