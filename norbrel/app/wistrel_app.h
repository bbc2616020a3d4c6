#pragma once
// The main window and root of every view: title "Norbrel AI", the home view,
// the themes and the language. It follows the application preferences and
// the server mode (any change re-themes and relabels at once), keeps the
// foreground heartbeat while the window is in the foreground, and keeps its
// size and place between runs.
//
// The window appears before the start-up has run, busy; the start-up's last
// step calls showHome(), which builds the home view and shows the lines of
// failed start-up steps in one red snack bar.
//
// Lifecycle, from Qt: an active application is resumed, an inactive one
// inactive, a minimised or hidden window hidden, aboutToQuit detached.
// Leaving the foreground only stops the heartbeat: the database stays open
// while the window is minimised (the scheduler may still write); it closes at
// quit, after its queued work (shutdown()).

#include "norbrel/app/foreground_heartbeat.h"
#include "norbrel/config/app_theme.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QStringList>

#include <functional>

class QStackedWidget;

namespace norbrel {

class AppScope;
class DesktopColorScheme;
class StartupBusyView;

class WistrelApp : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Norbrel AI";
    static constexpr const char* kGeometryKey = "desktop_window_geometry";

    using HomeFactory = std::function<QWidget*(AppScope&, QWidget* parent)>;

    // Busy until showHome(). Reads the preferences as they are (the entry
    // point loads them first, for the theme and the language of the first frame).
    explicit WistrelApp(AppScope& scope, QWidget* parent = nullptr);
    ~WistrelApp() override;

    // The view the start-up's last step shows; the default is the home screen.
    static void setHomeFactory(HomeFactory factory);

    // Start-up step 19.
    void showHome();
    // The lines of failed start-up steps, in one red snack bar.
    void showStartupFailures(const QStringList& failures);
    bool isBusy() const;

    // The stored size and place, or a default one on the primary screen;
    // always on a screen that exists.
    void restoreWindowGeometry();
    QCoro::Task<void> saveWindowGeometry();

    // The reaction to a lifecycle change.
    void didChangeAppLifecycleState(AppLifecycleState state);
    AppLifecycleState lifecycleState() const { return _lifecycle; }
    ForegroundHeartbeat& heartbeat() { return _heartbeat; }

    // At quit: heartbeat off, geometry saved, database closed after its
    // queued jobs.
    QCoro::Task<void> shutdown();

    // The theme the current preferences, server mode and desktop scheme give.
    AppThemeData currentTheme() const;
    void applyConfiguration();

    // Brings the window to the front (a second start asked for it).
    void raiseWindow();

Q_SIGNALS:
    void lifecycleChanged(norbrel::AppLifecycleState state);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<void> closeWhenAllowed();
    void onApplicationStateChanged(Qt::ApplicationState state);
    void applyStyleSheet();
    void retranslate();

    AppScope& _scope;
    DesktopColorScheme* _colorScheme = nullptr;
    QStackedWidget* _stack = nullptr;
    StartupBusyView* _busyView = nullptr;
    QWidget* _home = nullptr;
    ForegroundHeartbeat _heartbeat;
    AppLifecycleState _lifecycle = AppLifecycleState::resumed;
    bool _askingToClose = false;
    QString _language;
    QString _themeKey;
    bool _styleSheetWaits = true; // until the busy view's first frame or the home view
};

} // namespace norbrel
