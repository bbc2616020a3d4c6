#pragma once
// The application's first page. From 800 logical pixels wide it is the
// sidebar layout: a collapsible, pinnable sidebar (Assistant, Workflows,
// Settings, Theme, About and the Local/Server switch) beside the chosen
// destination, which is shown in place. Unpinned, the sidebar is a rail of
// icons beside the page that expands over it, opaque, only from the page's
// menu button (or its key), and folds again on an entry, Esc, a press or the
// keyboard beside it, and any change of page; pinned, it lies beside the page
// whole.
// Narrower, it is the start page: a centred column of large buttons, each
// opening its destination as a page of its own over the home screen.
//
// Right after its first frame it runs the start-up prompts: the server
// settings in server mode; otherwise "Configuration Required" when no model is
// configured, then the offer to generate tool hints when none exist.
//
// Destinations are found in the ScreenRegistry; one that is not built yet
// leaves its control disabled. The home screen is the root page of the
// window's navigator (makeHomeView) and cannot be popped.

#include "norbrel/widgets/glyph_icon.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace norbrel {

class AppScope;
class ModeToggle;
class ModernMenuButton;
class Navigator;
class ParticleBackground;
class SidebarButton;
class SidebarPanel;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    enum Destination { assistant = 0, workflows = 1, settings = 2 };
    static constexpr int kSidebarWidth = 190;
    // The unpinned sidebar folded to its icons, beside the page.
    static constexpr int kRailWidth = 56;

    // The four steps after "Switch" to local mode, in order. defaults() binds
    // them to the server mode, the active task, the repository and the list.
    struct LocalSwitchSteps {
        std::function<QCoro::Task<void>()> disconnect;
        std::function<void()> clearTask;
        std::function<void()> resetRepository;
        std::function<QCoro::Task<void>()> reloadList;
        static LocalSwitchSteps defaults(AppScope& scope);
    };

    // `startupPrompts` false leaves the first-frame prompts out (tests of the
    // layout alone).
    explicit HomeScreen(AppScope& scope, QWidget* parent = nullptr, bool startupPrompts = true);
    ~HomeScreen() override;

    void setLocalSwitchSteps(LocalSwitchSteps steps) { _switchSteps = std::move(steps); }

    // Until an entry is chosen, the first destination in the sidebar's order
    // whose screen is registered (Settings when none is).
    int selectedDestination() const;
    int shownDestination() const;
    bool configured() const;
    bool remote() const;
    bool usesSidebarLayout() const;
    // The pane the sidebar layout shows its destination in.
    Navigator* contentNavigator() const { return _content; }
    QWidget* sidebarPanel() const;
    // Unpinned, the rail is expanded over the page (opened by the menu button).
    bool railExpanded() const;
    // The first-frame prompts have run to their end.
    bool startupPromptsDone() const { return _promptsDone; }

    QCoro::Task<void> _onServerModeToggled(bool toServer);
    QCoro::Task<void> _checkAndPromptConfiguration();
    QCoro::Task<void> _checkAndPromptSkillGeneration();
    void closeSidebarIfNeeded();
    // Shows `destination` once the pages over the current one may be left.
    QCoro::Task<void> selectDestination(int destination);

Q_SIGNALS:
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> runFirstFrameSequence();
    QWidget* buildSidebarView();
    QWidget* buildStartView();
    void refresh();
    void refreshSidebar();
    void refreshStart();
    void showDestinationPage();
    void pushScreen(const char* name, const QVariantMap& options = {});
    Navigator* rootNavigator() const;
    QWidget* createDestination(int destination, QWidget* parent);
    void applySidebarGeometry(bool animated);
    void setRailOpen(bool open);
    void rebuildStartLook();
    void retranslate();

    AppScope& _scope;
    bool _startupPrompts = true;
    bool _promptsStarted = false;
    bool _promptsDone = false;
    int _selected = -1;  // none chosen yet
    int _shownPage = -1; // the destination whose page the content pane holds
    LocalSwitchSteps _switchSteps;
    std::vector<std::function<void()>> _unlisten;

    QStackedWidget* _views = nullptr;

    // Sidebar layout.
    QWidget* _sidebarView = nullptr;
    ParticleBackground* _sidebarBackdrop = nullptr;
    Navigator* _content = nullptr;
    SidebarPanel* _panel = nullptr;
    QPropertyAnimation* _panelAnimation = nullptr;
    bool _railOpen = false; // unpinned: expanded over the page by the menu button
    QMetaObject::Connection _focusWatch;
    QMetaObject::Connection _rootWatch;
    QToolButton* _pin = nullptr;
    QLabel* _tagline = nullptr;
    SidebarButton* _navAssistant = nullptr;
    SidebarButton* _navWorkflows = nullptr;
    SidebarButton* _navSettings = nullptr;
    SidebarButton* _navTheme = nullptr;
    SidebarButton* _navAbout = nullptr;
    ModeToggle* _sidebarToggle = nullptr;

    // Start page.
    QWidget* _startView = nullptr;
    QWidget* _startColumnHost = nullptr;
    QString _startLook; // "classic" or "card"
    QLabel* _startTagline = nullptr;
    QLabel* _startHint = nullptr;
    QAbstractButton* _startAssistant = nullptr;
    QAbstractButton* _startWorkflows = nullptr;
    QPushButton* _startSettings = nullptr;
    QPushButton* _startGuide = nullptr;
    QPushButton* _startAbout = nullptr;
    ModeToggle* _startToggle = nullptr;
};

// The window's home view: a navigator whose first page is the home screen.
QWidget* makeHomeView(AppScope& scope, QWidget* parent);

} // namespace norbrel
