/*
 * Builds the home view as two layouts in one stack, a sidebar beside an embedded page navigator
 * and a centred start column, and picks one by the widget's width. Changes to settings, server
 * mode, sidebar state, size or language end in refresh(), which updates only the layout in view.
 * The sidebar's place follows from two shared states in AppScope, open and sticky, and the local
 * _railOpen; applySidebarGeometry() turns the three into widths. The first show can start a
 * sequence of start-up prompts. Longer actions are coroutines that hold a QPointer to the screen
 * and test it after a suspension before touching members.
 */
#include "norbrel/screens/home/home_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/project_links.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/about_dialog.h"
#include "norbrel/screens/home/home_widgets.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/particle_background.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/theme_mode_label.h"
#include "norbrel/widgets/snack_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// The values are 0xAARRGGBB and fromRgba() reads the top byte as alpha, so the leading FF is
// needed: 0x007C3AED would give a fully transparent violet.
const QColor kViolet = QColor::fromRgba(0xFF7C3AEDu);
const QColor kCyan = QColor::fromRgba(0xFF06B6D4u);
const QColor kGreen = QColor::fromRgba(0xFF34D399u);
const QColor kBlue = QColor::fromRgba(0xFF0277BDu);
const QColor kCyanClassic = QColor::fromRgba(0xFF00BCD4u);
const QColor kOrange = QColor::fromRgba(0xFFFFA726u);
const QColor kAmber = QColor::fromRgba(0xFFFFC107u);

// The pixmap is rendered at the size of the label, so nothing is scaled afterwards. The label
// belongs to `parent`.
QLabel* appIcon(int side, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(QIcon(QStringLiteral(":/norbrel/icons/norbrel.svg")).pixmap(QSize(side, side)));
    icon->setFixedSize(side, side);
    return icon;
}

// Any value other than assistant and workflows ends at the wizard screen, which serves as the
// settings page. A new destination therefore needs its own case here, or it opens the settings.
const char* destinationScreen(int destination) {
    switch (destination) {
    case HomeScreen::assistant: return screens::kPlaygroundScreen;
    case HomeScreen::workflows: return screens::kWorkflowListScreen;
    default: return screens::kStartupWizardScreen;
    }
}

// A page's menu button: it folds the expanded rail itself, so neither its
// press nor the focus it takes on a click may fold it first (the click would
// then open it again).
bool isMenuButton(const QWidget* widget) {
    // A null widget, or one whose parent is not a PageHeader, gives false. The header's leading
    // button counts only while it is in its menu role, so in another role it folds the rail like
    // any other widget on the page.
    const auto* header = widget ? qobject_cast<const PageHeader*>(widget->parentWidget()) : nullptr;
    return header && header->leadingButton() == widget && header->leading() == PageHeader::Leading::menu;
}

// Only the settings page takes options: it opens at step 0 of the wizard. The sidebar and the
// start view both use this map, so they open the page alike.
QVariantMap destinationOptions(int destination) {
    if (destination == HomeScreen::settings) return {{QStringLiteral("initialStep"), 0}};
    return {};
}

// A dialog that must be answered: a title row with an icon, a text and its buttons.
class PromptDialog : public AdaptiveDialogFrame {
public:
    // The title row and the text go into body() first. Callers add what they need after that and
    // call addButtonRow() last, because the body shows its parts in the order they were added.
    PromptDialog(Glyph icon, QColor iconColor, const QString& title, const QString& text)
        : AdaptiveDialogFrame(options()) {
        auto* row = new QHBoxLayout;
        auto* glyph = new QLabel(this);
        glyph->setPixmap(glyphIcon(icon, iconColor, 24).pixmap(24, 24));
        row->addWidget(glyph);
        auto* heading = new QLabel(title, this);
        heading->setObjectName(QStringLiteral("dialogTitle"));
        heading->setProperty("role", "headlineMedium");
        row->addWidget(heading, 1);
        body()->addLayout(row);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("dialogText"));
        label->setWordWrap(true);
        body()->addWidget(label);
    }
    // The stretch comes first in the row, so buttons added by the caller are pushed to its far end
    // in the order they are added. The row belongs to the body's layout, not to the caller.
    QHBoxLayout* addButtonRow() {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        body()->addSpacing(4);
        body()->addLayout(row);
        return row;
    }

private:
    // Static because it runs while the base class is being constructed, before this object has
    // members to use.
    static DialogOptions options() {
        DialogOptions o;
        o.barrierDismissible = false;
        o.maxWidth = 480;
        return o;
    }
};

} // namespace

// ---- the sidebar's moving parts ----

class SidebarPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int panelWidth READ panelWidth WRITE setPanelWidth)
public:
    // The entries live in `contents`, which keeps the full sidebar width while the panel around it
    // changes. A narrow panel clips the entries instead of laying them out again, so texts do not
    // wrap anew during a slide and the rail shows just the left strip.
    explicit SidebarPanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("sidebarPanel"));
        // It paints every pixel: the backdrop beneath counts as covered here.
        setAttribute(Qt::WA_OpaquePaintEvent);
        contents = new QWidget(this);
        contents->setObjectName(QStringLiteral("sidebarContents"));
        contents->setFixedWidth(HomeScreen::kSidebarWidth);
    }
    int panelWidth() const { return _width; }
    // Written by the width animation at each step and directly by applySidebarGeometry(). Only the
    // width changes here; the height is whatever that method set last.
    void setPanelWidth(int width) {
        _width = width;
        resize(width, height());
        // Closed, its entries leave the Tab order.
        contents->setVisible(width > 0);
    }
    QWidget* contents = nullptr;

protected:
    // Uses the full sidebar width and not the panel's own, so only the height of the contents
    // follows a resize.
    void resizeEvent(QResizeEvent*) override { contents->setGeometry(0, 0, HomeScreen::kSidebarWidth, height()); }
    void paintEvent(QPaintEvent*) override {
        // Opaque: expanded over the page, the page must not show through.
        QPainter p(this);
        // The palette's window colour may carry transparency, and WA_OpaquePaintEvent promises Qt
        // that nothing beneath needs painting. Forcing the alpha to 255 keeps that promise.
        QColor surface = palette().color(QPalette::Window);
        surface.setAlpha(255);
        p.fillRect(rect(), surface);
        QColor edge = palette().color(QPalette::WindowText);
        // The one-pixel edge is translucent, so it has to be drawn after the surface it blends
        // with.
        edge.setAlphaF(0.12f);
        p.fillRect(QRect(width() - 1, 0, 1, height()), edge);
    }

private:
    // Holds the width last asked for, from which the next slide starts. It stands at the full
    // width until the first geometry pass sets it.
    int _width = HomeScreen::kSidebarWidth;
};

// ---- HomeScreen ----

HomeScreen::LocalSwitchSteps HomeScreen::LocalSwitchSteps::defaults(AppScope& scope) {
    // The steps hold a plain pointer to the scope, and a running switch keeps its own copy of
    // them. The scope must therefore outlive the switch, not just this screen.
    LocalSwitchSteps steps;
    AppScope* s = &scope;
    steps.disconnect = [s]() { return s->serverMode().disconnect(); };
    steps.clearTask = [] { ActiveTaskNotifier::instance().clearTask(); };
    steps.resetRepository = [s] { s->repositories().invalidate(); };
    steps.reloadList = [s]() { return s->taskList().reload(); };
    return steps;
}

// Both views are built before anything is connected, since the handlers reach into their widgets.
// The final refresh() then fills in the state. The start-up prompts are only noted here;
// showEvent() starts them.
HomeScreen::HomeScreen(AppScope& scope, QWidget* parent, bool startupPrompts)
    : QWidget(parent), _scope(scope), _startupPrompts(startupPrompts), _switchSteps(LocalSwitchSteps::defaults(scope)) {
    setObjectName(QStringLiteral("homeScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _views = new QStackedWidget(this);
    layout->addWidget(_views);
    _sidebarView = buildSidebarView();
    _startView = buildStartView();
    _views->addWidget(_sidebarView);
    _views->addWidget(_startView);

    // One merged listener over the four settings services.
    const auto listen = [this](auto& service) {
        // Held weakly so that the screen does not keep a service alive. If the service goes first,
        // the removal in _unlisten finds nothing to lock and does nothing.
        std::weak_ptr<std::remove_reference_t<decltype(service)>> weak = service.shared_from_this();
        QPointer<HomeScreen> self(this);
        const int id = service.addListener([self] {
            if (self) self->refresh();
        });
        _unlisten.push_back([weak, id] {
            if (auto s = weak.lock()) s->removeListener(id);
        });
    };
    listen(LlmSettingsService::instance());
    listen(DataSourcesSettingsService::instance());
    listen(ExternalToolsSettingsService::instance());
    connect(&AppPreferencesService::instance(), &AppPreferencesService::changed, this, &HomeScreen::refresh);
    connect(&_scope.serverMode(), &ServerModeNotifier::changed, this, &HomeScreen::refresh);
    // Opening and closing slides, while a change of the pin below sets the geometry without
    // animation, because there the page moves and the panel normally keeps its width.
    connect(&_scope.sidebarOpen(), &SidebarOpenNotifier::changed, this, [this] {
        applySidebarGeometry(true);
        refresh();
    });
    connect(&_scope.sidebarSticky(), &SidebarStickyNotifier::changed, this, [this] {
        applySidebarGeometry(false);
        refresh();
    });
    refresh();
}

HomeScreen::~HomeScreen() {
    // Focus moves while the children go; the rail must not hear of it.
    disconnect(_focusWatch);
    disconnect(_rootWatch);
    // The application-wide filter is installed only while the rail is expanded, so there is
    // something to remove only then.
    if (_railOpen) qApp->removeEventFilter(this);
    // Service listeners are plain callbacks, not Qt connections, so they do not end with this
    // object by themselves.
    for (auto& unlisten : _unlisten) unlisten();
}

bool HomeScreen::configured() const { return LlmSettingsService::instance().isConfigured(); }

// A mode that is still loading or has failed counts as local, even if its `remote` flag is set.
bool HomeScreen::remote() const {
    const ServerModeSnapshot& s = _scope.serverMode().state();
    return s.status == ServerModeSnapshot::Status::Ready && s.remote;
}

// A negative _selected means that nothing has been chosen yet. Then the first destination with a
// registered screen is taken: with no assistant screen but a workflow list, the result is
// workflows; with none registered it is settings.
int HomeScreen::selectedDestination() const {
    if (_selected >= 0) return _selected;
    for (int destination : {assistant, workflows, settings})
        if (ScreenRegistry::instance().contains(QString::fromLatin1(destinationScreen(destination))))
            return destination;
    return settings;
}

// Without a configured model the settings page is shown whatever was chosen, and _selected is left
// as it is. Someone who had workflows selected gets it back at the first refresh after the model
// is configured.
int HomeScreen::shownDestination() const { return configured() ? selectedDestination() : settings; }

bool HomeScreen::usesSidebarLayout() const { return Breakpoints::usesSidebar(width()); }

QWidget* HomeScreen::sidebarPanel() const { return _panel; }
// _railOpen alone is not enough: while pinning or unpinning, it can be true together with the
// sticky state, and then the sidebar is not an overlay.
bool HomeScreen::railExpanded() const { return !_scope.sidebarSticky().state() && _railOpen; }

Navigator* HomeScreen::rootNavigator() const { return Navigator::of(this); }

// ---- building ----

QWidget* HomeScreen::buildSidebarView() {
    // This view has no layout manager. applySidebarGeometry() places its three children, which
    // overlap when the rail is expanded. They are created from back to front: backdrop, page,
    // panel.
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("sidebarLayout"));
    _sidebarBackdrop = new ParticleBackground(nullptr, true, view);
    _sidebarBackdrop->hide();
    _content = new Navigator(view);
    // The menu button has three meanings. Pinned, it shows or hides the sidebar; with the rail
    // expanded, it folds it; with the rail folded, it expands it.
    _content->setMenuHandler([this] {
        if (_scope.sidebarSticky().state()) {
            // Only the state is flipped here. The handler connected in the constructor hears the
            // change and moves the panel.
            _scope.sidebarOpen().setState(!_scope.sidebarOpen().state());
        } else if (railExpanded()) {
            closeSidebarIfNeeded();
        } else {
            // The rail expands here only; the keyboard goes into it with it.
            setRailOpen(true);
            _scope.sidebarOpen().setState(true);
            // Focus goes to the first entry that accepts it. Without a configured model the first
            // two are disabled, so it lands on settings. Since the new focus is inside the panel,
            // the focus watch does not fold the rail again.
            for (SidebarButton* entry : {_navAssistant, _navWorkflows, _navSettings})
                if (entry->isEnabled()) {
                    entry->setFocus(Qt::OtherFocusReason);
                    break;
                }
        }
    });
    // Any change of page folds the rail, whichever pane it happens in.
    connect(_content, &Navigator::pagesChanged, this, [this] {
        if (_railOpen) closeSidebarIfNeeded();
    });
    _panel = new SidebarPanel(view);
    // The keyboard leaving the expanded rail for the page folds it.
    _focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // `now` is null when the application loses focus, and it belongs to another window when a
        // dialog opens. Neither folds the rail; only focus that moves elsewhere within this window
        // does.
        if (_railOpen && now && now->window() == window() && !_panel->isAncestorOf(now) && !isMenuButton(now))
            closeSidebarIfNeeded();
    });

    auto* column = new QVBoxLayout(_panel->contents);
    column->setContentsMargins(8, 14, 8, 12);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(appIcon(48, _panel->contents));
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* name = new QLabel(L::of().appName(), _panel->contents);
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    name->setFont(bold);
    names->addWidget(name);
    _tagline = new QLabel(L::of().homeTagline(), _panel->contents);
    _tagline->setWordWrap(true);
    mcp_ui_core::holdReadableTone(_tagline, QColor(0x9E9E9E), QStringLiteral("font-size: 11px;"));
    names->addWidget(_tagline);
    header->addLayout(names, 1);
    _pin = new QToolButton(_panel->contents);
    _pin->setObjectName(QStringLiteral("pinButton"));
    _pin->setAutoRaise(true);
    _pin->setFocusPolicy(Qt::StrongFocus);
    _pin->setIconSize(QSize(16, 16));
    connect(_pin, &QToolButton::clicked, this, [this] {
        // The order of the calls in both branches matters, because setRailOpen() moves the panel
        // only while the sidebar is not sticky.
        const bool pin = !_scope.sidebarSticky().state();
        // Pinned from the rail, the sidebar stays open beside the page;
        // unpinned under the user's hand, it stays expanded until they leave it.
        if (pin) {
            // Open is set before sticky, because a sticky sidebar that is not open has a target
            // width of 0 and would vanish for a moment. The rail flag is cleared last, when the
            // sticky state already keeps it from starting a fold.
            _scope.sidebarOpen().setState(true);
            _scope.sidebarSticky().setState(true);
            setRailOpen(false);
        } else {
            // Set while the sidebar is still sticky, so nothing moves yet. When sticky then goes,
            // the geometry finds the rail expanded: the panel stays at full width and only the
            // page moves out beneath it.
            setRailOpen(true);
            _scope.sidebarSticky().setState(false);
        }
    });
    header->addWidget(_pin, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(32);

    // Entries are made without a label. retranslate() sets it, so a change of language goes the
    // same way as the first fill.
    const auto entry = [this](Glyph icon, const char* objectName) {
        auto* button = new SidebarButton(icon, _panel->contents);
        button->setObjectName(QString::fromLatin1(objectName));
        return button;
    };
    _navAssistant = entry(Glyph::flask, "navAssistant");
    _navWorkflows = entry(Glyph::clock, "navWorkflows");
    _navSettings = entry(Glyph::gear, "navSettings");
    _navTheme = entry(Glyph::autoBrightness, "navTheme");
    _navAbout = entry(Glyph::info, "navAbout");
    column->addWidget(_navAssistant);
    column->addWidget(_navWorkflows);
    column->addWidget(_navSettings);
    column->addStretch(1);
    column->addWidget(_navTheme);
    column->addWidget(_navAbout);
    column->addSpacing(8);
    _sidebarToggle = new ModeToggle(174, _panel->contents);
    column->addWidget(_sidebarToggle, 0, Qt::AlignHCenter);

    // selectDestination() returns at its first suspension. The rail therefore folds at once, even
    // while the current page is still deciding whether it may be left.
    connect(_navAssistant, &SidebarButton::clicked, this, [this] {
        selectDestination(assistant);
        closeSidebarIfNeeded();
    });
    connect(_navWorkflows, &SidebarButton::clicked, this, [this] {
        selectDestination(workflows);
        closeSidebarIfNeeded();
    });
    connect(_navSettings, &SidebarButton::clicked, this, [this] {
        selectDestination(settings);
        closeSidebarIfNeeded();
    });
    connect(_navTheme, &SidebarButton::clicked, this, [this] {
        AppPreferencesService::instance().cycleTheme();
        closeSidebarIfNeeded();
    });
    connect(_navAbout, &SidebarButton::clicked, this, [this] {
        _showAboutDialog(this);
        closeSidebarIfNeeded();
    });
    // The returned task is dropped on purpose: a QCoro task starts when it is called and runs on
    // without its handle.
    connect(_sidebarToggle, &ModeToggle::toggled, this, [this](bool toServer) { _onServerModeToggled(toServer); });

    // The property is found by its name at run time. If panelWidth is renamed in SidebarPanel,
    // this string has to change with it, or the panel no longer slides.
    _panelAnimation = new QPropertyAnimation(_panel, "panelWidth", this);
    _panelAnimation->setDuration(250);
    _panelAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    // The view's resize events are the signal to place its children again; see eventFilter().
    view->installEventFilter(this);
    return view;
}

// Only the frame is made here. The column host stays empty until refreshStart() first calls
// rebuildStartLook(), so the _start widgets do not exist before that.
QWidget* HomeScreen::buildStartView() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("startScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area and the host inside it would otherwise fill their background and hide the
    // particles behind them.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#startScroll, QScrollArea#startScroll > QWidget > QWidget "
                       "{ background: transparent; }"));
    _startColumnHost = new QWidget;
    scroll->setWidget(_startColumnHost);
    auto* backdrop = new ParticleBackground(scroll, true, this);
    backdrop->setObjectName(QStringLiteral("startBackdrop"));
    return backdrop;
}

// Any style other than "classic" gives the card. Refreshes come with every resize, so the method
// returns at once while the look is unchanged. When it changes, every _start pointer is replaced,
// and an older copy of one is dangling afterwards.
void HomeScreen::rebuildStartLook() {
    const QString style = AppPreferencesService::instance().uiStyle();
    const QString look = style == QLatin1String("classic") ? QStringLiteral("classic") : QStringLiteral("card");
    if (look == _startLook) return;
    _startLook = look;
    // A widget takes a new layout only after the old one is gone, and deleting a layout leaves its
    // widgets alive, so both are deleted.
    delete _startColumnHost->layout();
    // Only direct children are listed. Deeper ones are deleted along with their parents, and a
    // full list would hold pointers that are already dead by the time the loop reaches them.
    for (QWidget* child : _startColumnHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;

    auto* outer = new QVBoxLayout(_startColumnHost);
    outer->setContentsMargins(24, 32, 24, 32);
    // With its twin below the card, this stretch shares the spare height equally, which keeps the
    // column in the middle.
    outer->addStretch(1);
    QWidget* holder = _startColumnHost;
    QVBoxLayout* column = nullptr;
    const bool classic = look == QLatin1String("classic");
    if (classic) {
        auto* inner = new QWidget(_startColumnHost);
        column = new QVBoxLayout(inner);
        outer->addWidget(inner, 0, Qt::AlignHCenter);
        holder = inner;
    } else {
        auto* card = new QFrame(_startColumnHost);
        card->setObjectName(QStringLiteral("startCard"));
        card->setProperty("card", true);
        card->setMaximumWidth(400);
        column = new QVBoxLayout(card);
        column->setContentsMargins(28, 28, 28, 24);
        outer->addWidget(card, 0, Qt::AlignHCenter);
        holder = card;
    }
    outer->addStretch(1);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);
    column->addWidget(appIcon(classic ? 96 : 90, holder), 0, Qt::AlignHCenter);
    auto* title = new QLabel(L::of().appFullName(), holder);
    title->setAlignment(Qt::AlignCenter);
    QFont big = title->font();
    big.setPixelSize(30);
    big.setBold(true);
    title->setFont(big);
    if (classic) title->setStyleSheet(QStringLiteral("QLabel { color: #0277BD; }"));
    column->addWidget(title);
    _startTagline = new QLabel(holder);
    _startTagline->setAlignment(Qt::AlignCenter);
    _startTagline->setProperty("role", "bodyMedium");
    column->addWidget(_startTagline);
    column->addSpacing(6);
    // 260 is also the width of the buttons and of the settings button below, so the column has one
    // common edge.
    _startToggle = new ModeToggle(260, holder);
    column->addWidget(_startToggle, 0, Qt::AlignHCenter);
    connect(_startToggle, &ModeToggle::toggled, this, [this](bool toServer) { _onServerModeToggled(toServer); });
    column->addSpacing(6);

    auto* buttons = new QWidget(holder);
    buttons->setFixedWidth(260);
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(12);
    if (classic) {
        // color.name() yields the #rrggbb form that a style sheet reads: kBlue becomes #0277bd.
        // The text stays empty until retranslate() at the end of the build.
        const auto filled = [buttons](const QString& objectName, const QColor& color) {
            auto* b = makeButton(QString(), buttons);
            b->setObjectName(objectName);
            b->setFixedHeight(52);
            b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 10px; "
                                            "font-weight: 600; } QPushButton:disabled { background: palette(mid); "
                                            "color: palette(dark); }")
                                 .arg(color.name()));
            return b;
        };
        auto* a = filled(QStringLiteral("startAssistant"), kBlue);
        a->setIcon(glyphIcon(Glyph::flask, Qt::white, 18));
        auto* w = filled(QStringLiteral("startWorkflows"), kCyanClassic);
        w->setIcon(glyphIcon(Glyph::task, Qt::white, 18));
        // Both looks end in the same two members, so the connections, the gating in refreshStart()
        // and the translation need not know which look is active.
        _startAssistant = a;
        _startWorkflows = w;
    } else {
        auto* a = new ModernMenuButton(Glyph::flask, QString(), kViolet, kCyan, buttons);
        a->setObjectName(QStringLiteral("startAssistant"));
        auto* w = new ModernMenuButton(Glyph::task, QStringLiteral("Workflows"), kCyan, kGreen, buttons);
        w->setObjectName(QStringLiteral("startWorkflows"));
        _startAssistant = a;
        _startWorkflows = w;
    }
    buttonColumn->addWidget(_startAssistant);
    buttonColumn->addWidget(_startWorkflows);
    column->addWidget(buttons, 0, Qt::AlignHCenter);
    // From the start view a screen is pushed on the root navigator and covers the home screen. The
    // sidebar instead swaps the page inside _content.
    connect(_startAssistant, &QAbstractButton::clicked, this, [this] { pushScreen(screens::kPlaygroundScreen); });
    connect(_startWorkflows, &QAbstractButton::clicked, this, [this] { pushScreen(screens::kWorkflowListScreen); });

    _startHint = new QLabel(holder);
    _startHint->setObjectName(QStringLiteral("startHint"));
    _startHint->setAlignment(Qt::AlignCenter);
    _startHint->setWordWrap(true);
    _startHint->setMaximumWidth(300);
    _startHint->setStyleSheet(QStringLiteral("QLabel { color: #FFA726; }"));
    column->addWidget(_startHint, 0, Qt::AlignHCenter);
    _startSettings = makeButton(QString(), holder, QStringLiteral("outlined"));
    _startSettings->setObjectName(QStringLiteral("startSettings"));
    _startSettings->setFixedWidth(260);
    column->addWidget(_startSettings, 0, Qt::AlignHCenter);
    connect(_startSettings, &QPushButton::clicked, this,
            [this] { pushScreen(screens::kStartupWizardScreen, destinationOptions(settings)); });

    _startGuide = makeButton(QString(), holder, QStringLiteral("text"));
    _startGuide->setObjectName(QStringLiteral("startGuide"));
    _startAbout = makeButton(QString(), holder, QStringLiteral("text"));
    _startAbout->setObjectName(QStringLiteral("startAbout"));
    const QColor link = palette().color(QPalette::Highlight);
    _startGuide->setIcon(glyphIcon(Glyph::book, link, 16));
    _startAbout->setIcon(glyphIcon(Glyph::info, link, 16));
    if (classic) {
        column->addWidget(_startGuide, 0, Qt::AlignHCenter);
        column->addWidget(_startAbout, 0, Qt::AlignHCenter);
    } else {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(_startGuide);
        row->addWidget(_startAbout);
        row->addStretch(1);
        column->addLayout(row);
    }
    connect(_startGuide, &QPushButton::clicked, this,
            [this] { Launcher::openOrReport(this, ProjectLinks::userGuide(L::of(this).languageCode())); });
    connect(_startAbout, &QPushButton::clicked, this, [this] { _showAboutDialog(this); });
    // Has to come last: it writes to every text widget made above, and it takes a set
    // _startTagline as the sign that all of them exist.
    retranslate();
}

// ---- refreshing ----

void HomeScreen::refresh() {
    // Only the layout in view is updated. The hidden one may be out of date, which is harmless
    // because it comes into view through this method and is refreshed in the same pass.
    const bool sidebar = usesSidebarLayout();
    _views->setCurrentWidget(sidebar ? _sidebarView : _startView);
    if (sidebar) refreshSidebar();
    else refreshStart();
    // Emitted after the update, so a receiver sees the finished state. It also comes with each
    // resize, so handlers should be cheap.
    Q_EMIT refreshed();
}

void HomeScreen::retranslate() {
    const L& l = L::of(this);
    if (_navAssistant) {
        _navAssistant->setLabel(l.navAssistant());
        _navWorkflows->setLabel(l.navWorkflows());
        _navSettings->setLabel(l.navSettings());
        _navTheme->setLabel(L::of().navTheme());
        _navAbout->setLabel(l.aboutNorbrel());
    }
    // The start column is built on first use, so it may not exist yet when the language changes.
    // The settings button is left out because its text depends on the configuration;
    // refreshStart() sets it.
    if (_startTagline) {
        _startTagline->setText(l.homeTagline());
        _startHint->setText(l.homeConfigureHint());
        _startAssistant->setText(l.navAssistant());
        _startAssistant->setAccessibleName(l.navAssistant());
        _startWorkflows->setText(l.navWorkflows());
        _startGuide->setText(l.userGuide());
        _startAbout->setText(l.aboutNorbrel());
    }
}

void HomeScreen::refreshSidebar() {
    const bool isConfigured = configured();
    const int shown = shownDestination();
    const ScreenRegistry& registry = ScreenRegistry::instance();
    const auto setEntry = [&](SidebarButton* button, int destination) {
        const bool registered = registry.contains(QString::fromLatin1(destinationScreen(destination)));
        // Settings needs only a registered screen, while the other entries need a configured model
        // too. That leaves a way to configure one.
        const bool enabled = registered && (destination == settings || isConfigured);
        button->setEnabled(enabled);
        // Folded into the rail, an entry shows only its icon: the tooltip names it.
        button->setToolTip(registered ? button->label() : L::of(this).notAvailable());
        // Compared with the page in view, not with the choice made: without a model, settings is
        // marked even if workflows was selected.
        button->setSelected(shown == destination);
    };
    setEntry(_navAssistant, assistant);
    setEntry(_navWorkflows, workflows);
    setEntry(_navSettings, settings);
    const ThemeMode mode = AppPreferencesService::instance().themeMode();
    _navTheme->setIconGlyph(themeModeGlyph(mode));
    _navTheme->setSubtitle(L::of().navThemeCurrent() + themeModeName(mode));
    _navTheme->setToolTip(_navTheme->label() + QLatin1Char('\n') + _navTheme->subtitle());
    _navAbout->setToolTip(_navAbout->label());

    const bool pinned = _scope.sidebarSticky().state();
    _pin->setIcon(glyphIcon(Glyph::pin, pinned ? kViolet : QColor::fromRgba(0xFF9E9E9Eu), 16));
    _pin->setToolTip(pinned ? L::of(this).unpinMenu() : L::of(this).pinMenu());
    // The pin has only an icon, so a screen reader needs this name. It changes with the state, as
    // the tooltip does.
    _pin->setAccessibleName(_pin->toolTip());
    _pin->setStyleSheet((pinned ? QStringLiteral("QToolButton { background: rgba(124,58,237,40); border-radius: 8px; }")
                                : QStringLiteral("QToolButton { border: 1px solid rgba(158,158,158,120); "
                                                 "border-radius: 8px; }")) +
                        QStringLiteral(" QToolButton:focus { border: 2px solid #7C3AED; }"));
    // The toggle is set from the actual server mode at each refresh, not from the last click on
    // it.
    _sidebarToggle->setRemote(remote());
    // Switching to the server means opening its settings screen, so without that screen the chip
    // is disabled.
    const bool serverAvailable = registry.contains(QString::fromLatin1(screens::kServerSettingsScreen));
    _sidebarToggle->serverChip()->setEnabled(serverAvailable);
    _sidebarToggle->serverChip()->setToolTip(serverAvailable ? QString() : L::of(this).notAvailable());
    showDestinationPage();
    // Not animated, so a refresh in the middle of a slide lets it run on.
    applySidebarGeometry(false);
}

void HomeScreen::refreshStart() {
    // First, because a change of style replaces the very buttons that the lines below write to.
    rebuildStartLook();
    const bool isConfigured = configured();
    const ScreenRegistry& registry = ScreenRegistry::instance();
    const auto gate = [&](QAbstractButton* button, const char* screen, bool needsModel) {
        const bool registered = registry.contains(QString::fromLatin1(screen));
        button->setEnabled(registered && (!needsModel || isConfigured));
        button->setToolTip(registered ? QString() : L::of(this).notAvailable());
    };
    // The two work screens need a model. The settings button does not, so a new user always has a
    // next step when its screen is registered.
    gate(_startAssistant, screens::kPlaygroundScreen, true);
    gate(_startWorkflows, screens::kWorkflowListScreen, true);
    gate(_startSettings, screens::kStartupWizardScreen, false);
    _startHint->setVisible(!isConfigured);
    const L& l = L::of(this);
    if (isConfigured) {
        _startSettings->setText(l.navSettings());
        _startSettings->setIcon(glyphIcon(Glyph::gear, palette().color(QPalette::Highlight), 16));
        // The empty sheet removes the orange first-step look that an earlier refresh may have set
        // on the same button.
        _startSettings->setStyleSheet(QString());
    } else {
        _startSettings->setText(l.firstStep());
        _startSettings->setIcon(glyphIcon(Glyph::flag, kOrange, 16));
        _startSettings->setStyleSheet(
            QStringLiteral("QPushButton { border: 2px solid #FFA726; color: #FFA726; "
                           "font-weight: bold; }"));
    }
    _startToggle->setRemote(remote());
    const bool serverAvailable = registry.contains(QString::fromLatin1(screens::kServerSettingsScreen));
    _startToggle->serverChip()->setEnabled(serverAvailable);
    _startToggle->serverChip()->setToolTip(serverAvailable ? QString() : L::of(this).notAvailable());
}

// Never returns null: if the registry has no such screen, or creates none, a placeholder page is
// made, so the navigator always has a root page to show.
QWidget* HomeScreen::createDestination(int destination, QWidget* parent) {
    ScreenArgs args;
    args.scope = &_scope;
    args.options = destinationOptions(destination);
    if (QWidget* page =
            ScreenRegistry::instance().create(QString::fromLatin1(destinationScreen(destination)), args, parent))
        return page;
    // A page of its own, so its header still carries the menu button.
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("destinationMissing"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    const L& l = L::of(this);
    const QString title = destination == assistant   ? l.navAssistant()
                          : destination == workflows ? l.navWorkflows()
                                                     : l.navSettings();
    column->addWidget(new PageHeader(title, page));
    column->addWidget(new EmptyState(Glyph::puzzle, L::of(this).notAvailable(), page), 1);
    return page;
}

// Compares the wanted page with the one last created. Without that check each refresh, even one
// from a resize, would build the page anew and lose what the user had typed or scrolled to.
void HomeScreen::showDestinationPage() {
    const int shown = shownDestination();
    _sidebarBackdrop->setVisible(shown == settings);
    if (shown == _shownPage) return;
    // Recorded before the page is created. A refresh reached from inside this switch then finds
    // the number already equal and does not build a second page.
    _shownPage = shown;
    QWidget* page = createDestination(shown, _content);
    _content->setRootPage(page);
    // The navigator gives the new page the keyboard (unless a dialog holds it).
}

// Works out two widths: `left`, where the page begins, and `targetWidth`, how wide the panel
// becomes. They differ in one case only, the expanded rail: the page still begins at kRailWidth
// while the panel reaches kSidebarWidth and covers the difference. Pinned and closed, both are 0.
void HomeScreen::applySidebarGeometry(bool animated) {
    const QSize area = _sidebarView->size();
    const bool open = _scope.sidebarOpen().state();
    const bool pinned = _scope.sidebarSticky().state();
    _sidebarBackdrop->setGeometry(QRect(QPoint(0, 0), area));
    // Pinned, the sidebar lies beside the page; unpinned, a rail of icons
    // does, and it expands over the page only while it is hot.
    const int left = pinned ? (open ? kSidebarWidth : 0) : kRailWidth;
    const int targetWidth = pinned ? (open ? kSidebarWidth : 0) : (_railOpen ? kSidebarWidth : kRailWidth);
    // The page jumps to its final place at once; only the panel slides. This spares the page a new
    // layout at every step of the animation.
    _content->setGeometry(left, 0, area.width() - left, area.height());
    // Keeps the panel's present width, which a slide may be changing, and renews just its height.
    _panel->setGeometry(0, 0, _panel->panelWidth(), area.height());
    if (animated && isVisible()) {
        // One action can bring several calls with the same target, as the open state and the rail
        // flag change one after the other. A slide already heading there is left alone, since a
        // restart would stretch its 250 ms.
        if (_panelAnimation->endValue().toInt() != targetWidth ||
            _panelAnimation->state() != QAbstractAnimation::Running) {
            _panelAnimation->stop();
            // Starts from the present width, so a slide turned round halfway does not jump.
            _panelAnimation->setStartValue(_panel->panelWidth());
            _panelAnimation->setEndValue(targetWidth);
            _panelAnimation->start();
        }
    } else if (_panelAnimation->state() != QAbstractAnimation::Running) {
        // Reached for calls without animation and while the screen is hidden. A slide still
        // running is not cut short.
        _panel->setPanelWidth(targetWidth);
    }
    // The expanded panel overlaps the page, so it must be the top sibling.
    _panel->raise();
}

void HomeScreen::setRailOpen(bool open) {
    if (open == _railOpen) return;
    // Set before the geometry is worked out, because applySidebarGeometry() reads it.
    _railOpen = open;
    // Presses beside the expanded rail are watched only while it is expanded.
    if (open) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
    log.debug(open ? QStringLiteral("[UI] Sidebar expanded") : QStringLiteral("[UI] Sidebar folded"));
    // While pinned, the widths do not depend on the rail flag, so there is nothing to move.
    if (!_scope.sidebarSticky().state()) applySidebarGeometry(true);
}

// ---- actions ----

QCoro::Task<void> HomeScreen::selectDestination(int destination) {
    if (_content && destination != _selected && _content->hasLeaveGuard()) {
        // Taken before the suspension, because the screen may be deleted while the page is asking.
        // `self` has to be tested before any member is used again.
        QPointer<HomeScreen> self(this);
        const bool leave = co_await _content->mayLeave();
        if (!self || !leave) co_return;
    }
    // Reached only if the page may be left. After a refusal _selected keeps its old value, and
    // with it the marked entry and the page.
    _selected = destination;
    refresh();
}

// Safe to call after any action: a pinned sidebar is left as it is, and a rail already folded
// stays folded.
void HomeScreen::closeSidebarIfNeeded() {
    if (_scope.sidebarSticky().state()) return;
    _scope.sidebarOpen().setState(false);
    setRailOpen(false);
    // The keyboard goes on in the page, not in the folded rail.
    if (_panel->isAncestorOf(QApplication::focusWidget())) {
        // The rail flag is already false here, so the focus change caused by this call does not
        // come back through the focus watch.
        if (QWidget* page = _content->currentWidget()) Navigator::focusPage(page);
        // The page may be absent or take no focus. isAncestorOf() returns false for a null widget,
        // so focusWidget() is dereferenced only when it exists.
        if (_panel->isAncestorOf(QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
    }
}

void HomeScreen::pushScreen(const char* name, const QVariantMap& options) {
    Navigator* navigator = rootNavigator();
    ScreenArgs args;
    args.scope = &_scope;
    args.options = options;
    // Without a navigator, or when the registry creates no page, nothing happens and nothing is
    // reported.
    if (!navigator) return;
    if (QWidget* page = ScreenRegistry::instance().create(QString::fromLatin1(name), args, navigator))
        navigator->pushPage(page);
}

QCoro::Task<void> HomeScreen::_onServerModeToggled(bool toServer) {
    QPointer<HomeScreen> self(this);
    // Choosing the server does not change the mode here; it only opens the server's settings
    // screen. Only the way back to local mode is carried out below.
    if (toServer) {
        Navigator* navigator = rootNavigator();
        ScreenArgs args;
        args.scope = &_scope;
        QWidget* page = navigator ? ScreenRegistry::instance().create(
                                        QString::fromLatin1(screens::kServerSettingsScreen), args, navigator)
                                  : nullptr;
        if (page) co_await navigator->push(page);
        co_return;
    }
    ConfirmOptions question;
    question.title = lookedUp(&L::homeSwitchToLocalTitle);
    question.text = lookedUp(&L::homeSwitchToLocalText);
    question.confirmLabel = lookedUp(&L::homeSwitch);
    question.cancelLabel = lookedUp(&L::cancel);
    const bool confirmed = co_await ConfirmDialog::ask(this, question);
    if (!confirmed || !self) co_return;
    // Held by value: the steps run to their end even if the screen goes meanwhile.
    // A failed step is shown, and the clean-up after it still runs, so no task
    // or list of the server is left behind in local mode.
    const LocalSwitchSteps steps = _switchSteps;
    QString failure;
    // Every failure is logged but only the first is kept for the screen. If disconnecting and
    // reloading both fail, the log has two lines and the message speaks of the disconnect.
    const auto noting = [&failure](const char* step, const std::exception& e) {
        const QString error = mcp_core::messageOf(e);
        log.warning(QStringLiteral("[Home] Switch to local mode: %1 failed: %2").arg(QLatin1String(step), error));
        if (failure.isEmpty()) failure = error;
    };
    try {
        // Disconnecting comes first and the reload last. A reload before the repository is reset
        // could fill the list again from what the server session left.
        co_await steps.disconnect();
    } catch (const std::exception& e) {
        noting("disconnect", e);
    }
    try {
        steps.clearTask();
    } catch (const std::exception& e) {
        noting("clearing the task", e);
    }
    try {
        steps.resetRepository();
    } catch (const std::exception& e) {
        noting("resetting the repository", e);
    }
    try {
        co_await steps.reloadList();
    } catch (const std::exception& e) {
        noting("reloading the list", e);
    }
    if (!failure.isEmpty() && self) {
        // The step's English error stays in the log; the screen says it in the interface language.
        const L& l = L::of(self.data());
        SnackBar::show(self.data(), l.homeSwitchToLocalFailed().arg(shownError(l, failure)), SnackKind::error);
    }
}

QCoro::Task<void> HomeScreen::_checkAndPromptConfiguration() {
    QPointer<HomeScreen> self(this);
    // The shared pointer keeps the service alive across the load, independent of this screen.
    // isConfigured() is asked only once loading is done, as before that it could report a missing
    // model that is merely unread.
    std::shared_ptr<LlmSettingsService> llm = LlmSettingsService::instance().shared_from_this();
    if (!llm->isLoaded()) co_await llm->load();
    if (!self || llm->isConfigured()) co_return;
    const L& l = L::of(this);
    // With the sidebar the settings page is already the one behind the notice: nothing redirects.
    auto* dialog =
        new PromptDialog(Glyph::warning, kAmber, l.configurationRequired(),
                         usesSidebarLayout() ? l.configurationRequiredOnSettingsText() : l.configurationRequiredText());
    dialog->setObjectName(QStringLiteral("configurationRequired"));
    QHBoxLayout* row = dialog->addButtonRow();
    QPushButton* ok = makeButton(l.ok(), dialog);
    ok->setObjectName(QStringLiteral("okButton"));
    row->addWidget(ok);
    dialog->setDefaultButton(ok);
    QPointer<AdaptiveDialogFrame> guard(dialog);
    // The dialog may be gone by the time a queued click arrives, so the guard is tested first.
    connect(ok, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(true);
    });
    // The result is not used: however the notice ends, the user is taken to the settings.
    co_await AdaptiveDialogFrame::exec(this, dialog);
    if (!self) co_return;
    // Asked again, not remembered from before the dialog, because the window may have been resized
    // while it was open.
    if (usesSidebarLayout()) {
        selectDestination(settings);
    } else {
        pushScreen(screens::kStartupWizardScreen, destinationOptions(settings));
    }
}

QCoro::Task<void> HomeScreen::_checkAndPromptSkillGeneration() {
    // Each early return means there is no offer: no model, no hint screen, hints already stored,
    // or the choice made earlier. The cheap checks come before the database is read.
    QPointer<HomeScreen> self(this);
    std::shared_ptr<LlmSettingsService> llm = LlmSettingsService::instance().shared_from_this();
    if (!llm->isLoaded()) co_await llm->load();
    if (!self || !llm->isConfigured()) co_return;
    // The offer leads to the tool-hint screen; without it there is nothing to offer.
    if (!ScreenRegistry::instance().contains(QString::fromLatin1(screens::kFunctionHintsScreen))) co_return;
    std::size_t hints = 0;
    try {
        hints = (co_await FunctionHintDatabaseService::instance().getAll()).size();
    } catch (const std::exception& e) {
        // If the hints cannot be read, their number is unknown, so the offer is dropped and not
        // based on a guess of 0.
        log.warning(QStringLiteral("[Home] Could not read the tool hints: ") + mcp_core::errorText(e));
        co_return;
    }
    if (!self || hints > 0) co_return;
    // Once the user chose to generate, the start-up fills in the hints itself.
    if (FunctionHintGenerationService::instance().generationChosen()) co_return;

    auto* dialog = new PromptDialog(Glyph::sparkle, kViolet, L::of().hintsGenerateTitle(), L::of().hintsGenerateText());
    dialog->setObjectName(QStringLiteral("generateToolHints"));
    auto* note = new QFrame(dialog);
    // QLabel derives from QFrame, so the first rule alone would also draw a border and background
    // around the icon and the text. The second rule takes them off again.
    note->setStyleSheet(
        QStringLiteral("QFrame { background: rgba(255,193,7,30); border: 1px solid #FFC107; "
                       "border-radius: 8px; } QLabel { border: none; background: transparent; }"));
    auto* noteRow = new QHBoxLayout(note);
    auto* tokenIcon = new QLabel(note);
    tokenIcon->setPixmap(glyphIcon(Glyph::token, kAmber, 16).pixmap(16, 16));
    noteRow->addWidget(tokenIcon);
    auto* noteText = new QLabel(L::of().hintsTokenNote(), note);
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    // Added before the button row so that the note stands between the text and the buttons.
    dialog->body()->addWidget(note);
    QHBoxLayout* row = dialog->addButtonRow();
    QPushButton* later = makeButton(L::of().hintsLater(), dialog, QStringLiteral("text"));
    later->setObjectName(QStringLiteral("laterButton"));
    QPushButton* generate = makeButton(L::of().hintsGenerateNow(), dialog);
    generate->setObjectName(QStringLiteral("generateButton"));
    generate->setIcon(glyphIcon(Glyph::sparkle, Qt::white, 16));
    row->addWidget(later);
    row->addWidget(generate);
    dialog->setDefaultButton(generate);
    dialog->setCancelButton(later);
    QPointer<AdaptiveDialogFrame> guard(dialog);
    connect(later, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(false);
    });
    connect(generate, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(true);
    });
    const QVariant answer = co_await AdaptiveDialogFrame::exec(this, dialog);
    // An empty answer converts to false, the same as the button for later. Nothing is stored in
    // that case, so the offer can come again at a later start.
    if (!self || !answer.toBool()) co_return;
    try {
        auto choosing = FunctionHintGenerationService::instance().markGenerationChosen();
        co_await choosing;
    } catch (const std::exception& e) {
        // A choice that could not be stored does not stop the user: the failure is logged and the
        // hint screen still opens.
        log.warning(QStringLiteral("[Home] Could not keep the choice to generate tool hints: ") +
                    mcp_core::errorText(e));
    }
    if (!self) co_return;
    Navigator* navigator = rootNavigator();
    ScreenArgs args;
    args.scope = &_scope;
    args.options = {{QStringLiteral("autoRebuild"), true}};
    QWidget* page = navigator ? ScreenRegistry::instance().create(QString::fromLatin1(screens::kFunctionHintsScreen),
                                                                  args, navigator)
                              : nullptr;
    // Awaited, unlike in pushScreen(), so the start-up sequence counts as done only after this
    // push has completed.
    if (page) co_await navigator->push(page);
}

namespace {
// Resumes at the next change of the server mode, or when it or `owner` goes,
// so a sequence that waits never outlives what it waits on.
QCoro::Task<void> nextChange(ServerModeNotifier* mode, QObject* owner) {
    AwaitableResult done;
    // Lives in the coroutine's frame as the context of the three connections. When the wait ends
    // it is destroyed and they go with it, so repeated waits leave nothing connected.
    QObject relay;
    QObject::connect(mode, &ServerModeNotifier::changed, &relay, [done] { done.complete(); });
    QObject::connect(mode, &QObject::destroyed, &relay, [done] { done.complete(); });
    QObject::connect(owner, &QObject::destroyed, &relay, [done] { done.complete(); });
    auto wait = done.wait();
    co_await wait;
}
} // namespace

QCoro::Task<void> HomeScreen::runFirstFrameSequence() {
    QPointer<HomeScreen> self(this);
    QPointer<ServerModeNotifier> mode = &_scope.serverMode();
    // A change need not mean that loading is over, so the status is read again after each one.
    // Both pointers are tested first, since the wait also ends when the notifier or the screen
    // goes.
    while (self && mode && mode->state().status == ServerModeSnapshot::Status::Loading) {
        co_await nextChange(mode, this);
    }
    if (!self || !mode) co_return;
    if (mode->state().status == ServerModeSnapshot::Status::Error) {
        // With a failed mode no prompt is shown, yet the sequence counts as finished.
        _promptsDone = true;
        co_return;
    }
    if (mode->state().remote) {
        // In server mode the server screen takes the place of both local prompts.
        pushScreen(screens::kServerSettingsScreen);
        _promptsDone = true;
        co_return;
    }
    // The order counts: the second prompt returns at once unless a model is configured, so a user
    // who has just been sent to the settings is not asked about hints as well.
    co_await _checkAndPromptConfiguration();
    if (!self) co_return;
    co_await _checkAndPromptSkillGeneration();
    if (self) _promptsDone = true;
}

// ---- events ----

void HomeScreen::showEvent(QShowEvent* event) {
    // A widget can be shown many times. The stored _rootWatch and the _promptsStarted flag keep
    // the connection and the prompts to one each.
    QWidget::showEvent(event);
    // The keyboard starts in the page, not on the rail's first button.
    const QWidget* focus = window()->focusWidget();
    // Focus moves only if nothing holds it or the panel does. A field in the page that already has
    // it keeps it.
    if (usesSidebarLayout() && (!focus || _panel->isAncestorOf(focus)))
        if (QWidget* page = _content->currentWidget()) Navigator::focusPage(page);
    // Pages pushed over the home screen fold the rail too.
    if (Navigator* root = rootNavigator(); root && !_rootWatch)
        _rootWatch = connect(root, &Navigator::pagesChanged, this, [this] {
            if (_railOpen) closeSidebarIfNeeded();
        });
    if (_startupPrompts && !_promptsStarted) {
        // Set before the timer is armed, so a second show event arriving in between does not start
        // a second sequence.
        _promptsStarted = true;
        // After the first frame.
        QPointer<HomeScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->runFirstFrameSequence();
        });
    }
}

// width() already has the new value here, so refresh() changes layout as soon as the breakpoint is
// crossed.
void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void HomeScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // Labels come first, because refreshSidebar() copies them into the tooltips.
        retranslate();
        refresh();
    }
}

void HomeScreen::keyPressEvent(QKeyEvent* event) {
    // Esc folds a rail that is not pinned.
    if (event->key() == Qt::Key_Escape && usesSidebarLayout() && !_scope.sidebarSticky().state() &&
        (_scope.sidebarOpen().state() || _railOpen)) {
        closeSidebarIfNeeded();
        event->accept();
        return;
    }
    // With nothing to fold, Esc goes to the base class, which passes the key on to the parent.
    QWidget::keyPressEvent(event);
}

// Serves two installations: one on the sidebar view for its resizes, and one on the whole
// application while the rail is expanded. The event is not consumed, so the press that folds the
// rail still acts on the widget it hit.
bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _sidebarView && event->type() == QEvent::Resize) applySidebarGeometry(false);
    // A press anywhere beside the expanded rail folds it, as a tap on a scrim would.
    if (_railOpen && event->type() == QEvent::MouseButtonPress) {
        // The application filter also sees objects that are not widgets, such as the native window
        // that gets the press first. The cast gives null for those and they are passed over.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Presses in other windows, dialogs among them, leave the rail as it is, and so do presses
        // on the panel itself.
        if (widget && widget->window() == window() && !_panel->isAncestorOf(widget) && widget != _panel &&
            !isMenuButton(widget))
            closeSidebarIfNeeded();
    }
    return QWidget::eventFilter(watched, event);
}

// The home screen becomes the root page of a navigator of its own. Screens pushed there cover the
// whole view, sidebar included.
QWidget* makeHomeView(AppScope& scope, QWidget* parent) {
    auto* navigator = new Navigator(parent);
    navigator->setObjectName(QStringLiteral("rootNavigator"));
    navigator->setRootPage(new HomeScreen(scope, navigator));
    return navigator;
}

} // namespace norbrel

#include "home_screen.moc"
