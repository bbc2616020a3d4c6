/*
 * Shows tool servers from five sources, one body page per source, under a shared row of source
 * buttons and one search field. The state is a few members: the chosen source, the search text,
 * the chip filter, the loading and error flags and the index of installed servers. User actions
 * and finished coroutines change that state first and then call one of the rebuild methods, which
 * derive what is visible from it. Each coroutine holds a QPointer to the screen and tests it after
 * a suspension before touching members, because the screen may be destroyed while it waits.
 */
#include "norbrel/screens/tool_registry/github_mcp_registry_screen.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/tool_registry/catalogue_tabs.h"
#include "norbrel/screens/tool_registry/manual_install_dialog.h"
#include "norbrel/screens/tool_registry/server_cards.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/github_mcp_registry_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
using norbrel::tool_registry::Definition;
using norbrel::tool_registry::MyServerCard;
using norbrel::tool_registry::ServerCard;

namespace norbrel {

namespace {

// The values are page indexes of the _curated stack, so they must follow the order in which the
// constructor adds its pages: loading, error, list, empty.
enum CuratedPage { loadingPage = 0, errorPage = 1, listPage = 2, emptyPage = 3 };
// Indexes into _body, again fixed by the order of the addWidget() calls in the constructor. A page
// inserted between two others shifts the ones behind it and needs a matching change here.
enum BodyPage { manualBody = 0, curatedBody = 1, registryBody = 2, smitheryBody = 3, glamaBody = 4 };

// fromRgba() reads the number as alpha, red, green, blue, so the leading FF makes the colour
// opaque; name() later turns it into #7e57c2 for the style sheet.
const QColor kAccent = QColor::fromRgba(0xFF7E57C2u);

// An id that matches none of the tests gets the Smithery text. A new source therefore needs its
// own line here, in searchHint() and in sourceGlyph(), or it appears as Smithery.
QString sourceLabel(const QString& id) {
    const L& l = L::of();
    if (id == u"manual"_s) return l.regSourceManual();
    if (id == u"norbrel"_s) return l.regSourceGithub();
    if (id == u"glama"_s) return l.regSourceGlama();
    if (id == u"pulsemcp"_s) return l.regSourcePulse();
    return l.regSourceSmithery();
}

// There is no case for "manual", because the search field is hidden there; callers pass an empty
// placeholder instead of asking for a hint.
QString searchHint(const QString& id) {
    const L& l = L::of();
    if (id == u"norbrel"_s) return l.regSearchServers();
    if (id == u"glama"_s) return l.regSearchGlama();
    if (id == u"pulsemcp"_s) return l.regSearchRegistry();
    return l.regSearchSmithery();
}

Glyph sourceGlyph(const QString& id) {
    if (id == u"manual"_s) return Glyph::inbox;
    if (id == u"norbrel"_s) return Glyph::code;
    if (id == u"glama"_s) return Glyph::globe;
    if (id == u"pulsemcp"_s) return Glyph::cloud;
    return Glyph::branch;
}

// Makes a button that toggles by itself on a click, with no group to keep the others in step. The
// caller must set the checked state again after a click, which the screen does either in rebuild()
// or by building the chips anew.
QPushButton* chip(const QString& text, QWidget* parent, bool compact = false) {
    auto* button = new QPushButton(text, parent);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    // The sheet replaces the native look, so it also has to mark the keyboard focus itself, with
    // the 2px border. The one placeholder is the padding: a compact chip gets 2px 8px, a normal
    // one 4px 12px.
    button->setStyleSheet(
        u"QPushButton { background: transparent; color: palette(window-text); "
        u"border: 1px solid rgba(127,127,127,0.5); border-radius: 8px; padding: %1; }"
        u"QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); }"
        u"QPushButton:focus { border: 2px solid palette(highlight); }"_s.arg(compact ? u"2px 8px"_s : u"4px 12px"_s));
    return button;
}

// Empties a layout and the layouts nested in it. The items are deleted at once, but the widgets
// are hidden and left to deleteLater(), because a rebuild can be started by the click of a chip or
// card that is itself being removed and is still running its signal.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// A row of chips `height` high that scrolls sideways when they do not fit, so
// that long labels (German ones, many categories) never widen the window. The
// row itself takes no focus; Tab stops at its chips and scrolls them into view.
QHBoxLayout* chipStrip(QWidget* parent, QBoxLayout* into, int height, const QString& name) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedHeight(height);
    // The themes paint scroll areas; a chip row stands on the screen's own background.
    scroll->setStyleSheet(u"#%1, #%1 > QWidget, #%1Strip { background: transparent; }"_s.arg(name));
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget(scroll);
    strip->setObjectName(name + u"Strip"_s);
    strip->setAutoFillBackground(false);
    // The layout is put on the strip before setWidget(), as QScrollArea expects. Callers get only
    // this row back and reach the strip, which has to be the parent of their chips, through
    // row->parentWidget().
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(strip);
    into->addWidget(scroll);
    return row;
}

// Wraps content in a frameless scroll area, which takes ownership of it. The content must already
// have its layout at this point. Between the two sits the area's viewport, which matters to code
// that climbs from the content back to the area.
QScrollArea* scrolling(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// The order counts: it is the order of the buttons in the row and the order in which stepSource()
// walks through them.
QStringList GithubMcpRegistryScreen::sourceIds() {
    return {u"manual"_s, u"norbrel"_s, u"glama"_s, u"pulsemcp"_s, u"smithery"_s};
}

// Builds the widgets once, wires them and then starts the first load. Because the parameter is
// moved into _mode, the body must use _mode and not mode. The search field has to exist before
// buildSources() and buildFilters() run, since both end in relinkTabOrder(), which reads it.
GithubMcpRegistryScreen::GithubMcpRegistryScreen(tool_registry::ModeSource mode, QWidget* parent)
    : QWidget(parent), _mode(std::move(mode)) {
    setObjectName(u"githubMcpRegistryScreen"_s);
    const L& l = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(l.regTitle(), this);
    auto* refreshAction =
        new QAction(glyphIcon(Glyph::reload, palette().color(QPalette::WindowText)), l.regRefresh(), this);
    refreshAction->setObjectName(u"refreshAction"_s);
    connect(refreshAction, &QAction::triggered, this, &GithubMcpRegistryScreen::refresh);
    _header->addAction(refreshAction);
    column->addWidget(_header);

    // The recheck handlers start a coroutine from a click, so they hold a guarded pointer instead
    // of a bare this.
    const QPointer<GithubMcpRegistryScreen> self(this);
    _uvBanner = banner(u"uvBanner"_s, &L::regUvMissing, &L::regUvMissingHint, QColor::fromRgba(0xFFFFDAD6u), [self] {
        if (self) QCoro::connect(self->checkUv(), self.data(), [] {});
    });
    _nodeBanner =
        banner(u"nodeBanner"_s, &L::regNodeMissing, &L::regNodeMissingHint, QColor::fromRgba(0xFFFFECB3u), [self] {
            if (self) QCoro::connect(self->checkNode(), self.data(), [] {});
        });
    column->addWidget(_uvBanner);
    column->addWidget(_nodeBanner);

    auto* content = new QWidget(this);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(16, 8, 16, 8);
    _sources = new QFrame(content);
    _sources->setObjectName(u"sourceSelector"_s);
    inner->addWidget(_sources);
    _filters = new QWidget(content);
    _filters->setObjectName(u"filterChips"_s);
    _filtersLayout = new QVBoxLayout(_filters);
    _filtersLayout->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(_filters);
    _search = new QLineEdit(content);
    _search->setObjectName(u"searchField"_s);
    _search->addAction(glyphIcon(Glyph::search, palette().color(QPalette::PlaceholderText), 16),
                       QLineEdit::LeadingPosition);
    auto* clear = _search->addAction(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 16),
                                     QLineEdit::TrailingPosition);
    clear->setObjectName(u"clearSearch"_s);
    clear->setVisible(false);
    connect(clear, &QAction::triggered, this, &GithubMcpRegistryScreen::onSearchCleared);
    // Runs for typing and for clear() alike, so the clear icon and the stored text follow both.
    // Where signals are blocked, the code has to update _searchText itself.
    connect(_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        onSearchChanged(text);
    });
    connect(_search, &QLineEdit::returnPressed, this, &GithubMcpRegistryScreen::onSearchSubmitted);
    inner->addWidget(_search);

    _body = new QStackedWidget(content);
    // My Servers
    _manualPage = new QWidget(_body);
    auto* manual = new QVBoxLayout(_manualPage);
    manual->setContentsMargins(0, 0, 0, 0);
    _manualEmpty = new QWidget(_manualPage);
    {
        auto* empty = new QVBoxLayout(_manualEmpty);
        empty->addStretch(1);
        // kAccent is const, so the paler icon colour is made from a copy.
        QColor faded = kAccent;
        faded.setAlphaF(0.4);
        auto* icon = new QLabel(_manualEmpty);
        icon->setPixmap(glyphIcon(Glyph::inbox, faded, 64).pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        empty->addWidget(icon);
        auto* title = labelled(new QLabel(_manualEmpty), &L::regNoServersYet);
        title->setObjectName(u"emptyTitle"_s);
        title->setAlignment(Qt::AlignCenter);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        empty->addWidget(title);
        auto* text = labelled(new QLabel(_manualEmpty), &L::regNoServersText);
        text->setAlignment(Qt::AlignCenter);
        empty->addWidget(text);
        auto* install = makeButton(QString(), _manualEmpty);
        labelled(install, &L::regInstallManually);
        install->setObjectName(u"installManually"_s);
        install->setIcon(glyphIcon(Glyph::plus, Qt::white, 16));
        connect(install, &QPushButton::clicked, this,
                [this] { QCoro::connect(showManualInstallDialog(std::nullopt), this, [] {}); });
        empty->addWidget(install, 0, Qt::AlignCenter);
        empty->addStretch(2);
    }
    manual->addWidget(_manualEmpty);
    _manualList = new QWidget(_manualPage);
    _manualListLayout = new QVBoxLayout(_manualList);
    _manualListLayout->setContentsMargins(0, 0, 0, 72);
    auto* manualScroll = scrolling(_manualList, _manualPage);
    manualScroll->setObjectName(u"myServersList"_s);
    manual->addWidget(manualScroll, 1);
    _fab = makeButton(QString(), _manualPage);
    _fab->setObjectName(u"addServerButton"_s);
    _fab->setIcon(glyphIcon(Glyph::plus, Qt::white, 20));
    _fab->setFixedSize(48, 48);
    // The radius is half of the fixed 48 pixel size, which makes the button a circle; a new size
    // needs a new radius.
    _fab->setStyleSheet(u"QPushButton { background: %1; border-radius: 24px; }"_s.arg(kAccent.name()));
    connect(_fab, &QPushButton::clicked, this,
            [this] { QCoro::connect(showManualInstallDialog(std::nullopt), this, [] {}); });
    manual->addWidget(_fab, 0, Qt::AlignRight | Qt::AlignBottom);
    _body->addWidget(_manualPage);

    // Curated
    _curated = new QStackedWidget(_body);
    auto* loading = new QWidget(_curated);
    {
        auto* box = new QVBoxLayout(loading);
        auto* bar = new QProgressBar(loading);
        // A range from 0 to 0 makes QProgressBar show a busy animation instead of a percentage, as
        // the length of the load is not known.
        bar->setRange(0, 0);
        bar->setMaximumWidth(200);
        box->addStretch(1);
        box->addWidget(bar, 0, Qt::AlignCenter);
        box->addStretch(1);
    }
    _curated->addWidget(loading);
    auto* error = new QWidget(_curated);
    {
        auto* box = new QVBoxLayout(error);
        box->addStretch(1);
        auto* icon = new QLabel(error);
        icon->setPixmap(glyphIcon(Glyph::cloud, StatusChip::toneColor(ChipTone::error), 48).pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        box->addWidget(icon);
        auto* title = labelled(new QLabel(error), &L::regLoadFailed);
        title->setAlignment(Qt::AlignCenter);
        box->addWidget(title);
        _errorText = new QLabel(error);
        _errorText->setObjectName(u"loadErrorText"_s);
        _errorText->setAlignment(Qt::AlignCenter);
        _errorText->setWordWrap(true);
        _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(_errorText);
        auto* retry = makeButton(QString(), error);
        labelled(retry, &L::regRetry);
        retry->setObjectName(u"retryLoad"_s);
        retry->setIcon(glyphIcon(Glyph::reload, Qt::white, 16));
        // Retry passes false, unlike the refresh action on the curated page, which passes true to
        // force a refresh.
        connect(retry, &QPushButton::clicked, this, [this] { QCoro::connect(load(false), this, [] {}); });
        box->addWidget(retry, 0, Qt::AlignCenter);
        box->addStretch(1);
    }
    _curated->addWidget(error);
    // The cards of the curated list are children of this widget and are managed by
    // rebuildCurated(). The trailing stretch keeps a short list at the top.
    _curatedList = new QWidget(_curated);
    _curatedListLayout = new QVBoxLayout(_curatedList);
    _curatedListLayout->setContentsMargins(0, 0, 0, 0);
    _curatedListLayout->addStretch(1);
    auto* curatedScroll = scrolling(_curatedList, _curated);
    curatedScroll->setObjectName(u"curatedList"_s);
    _curated->addWidget(curatedScroll);
    _curatedEmpty = new EmptyState(Glyph::searchMinus, l.regNoServersFound(), _curated);
    auto* empty = _curatedEmpty;
    empty->setObjectName(u"curatedEmpty"_s);
    _curated->addWidget(empty);
    _body->addWidget(_curated);

    // The outside catalogues: each pages on its own and reads the search text here.
    const QPointer<GithubMcpRegistryScreen> screen(this);
    tool_registry::CatalogueContext catalogue;
    catalogue.mode = _mode;
    // The tabs get a function and not a string, so they read the text as it is at the moment they
    // ask. The guard yields an empty text if the screen is already gone.
    catalogue.search = [screen] { return screen ? screen->_searchText : QString(); };
    catalogue.onCardChanged = [screen](const Definition& changed) {
        if (screen) screen->onCardChanged(changed);
    };
    // A copy of the context with one more callback. The registry and Glama tabs get this one, the
    // Smithery tab the plain one, which is why rebuildCurated() refreshes just the first two.
    tool_registry::CatalogueContext withInstallable = catalogue;
    withInstallable.installable = [screen]() -> std::vector<Definition> {
        // While the curated list is loading or has failed, there is nothing reliable to offer, so
        // the tabs get an empty list.
        if (!screen || screen->_loading || screen->_loadError) return {};
        // A fresh filter takes over the search text alone. The category and install type chosen on
        // the curated page must not narrow what the catalogue tabs show.
        tool_registry::CuratedFilter filter;
        filter.search = screen->_searchText;
        return tool_registry::filterCurated(GithubMcpRegistryService::instance().servers(), screen->_installed, filter);
    };
    _registryTab = new tool_registry::McpRegistryTab(withInstallable, _body);
    _body->addWidget(_registryTab);
    _smitheryTab = new tool_registry::SmitheryTab(catalogue, _body);
    _body->addWidget(_smitheryTab);
    _glamaTab = new tool_registry::GlamaTab(withInstallable, _body);
    _body->addWidget(_glamaTab);
    // The screen listens to its own signals and passes them to the tab of the named source.
    // catalogueTab() returns null for the manual and curated sources, so these are ignored here.
    connect(this, &GithubMcpRegistryScreen::catalogueSelected, this, [this](const QString& source) {
        if (auto* tab = catalogueTab(source)) tab->selected();
    });
    connect(this, &GithubMcpRegistryScreen::catalogueSearchRequested, this, [this](const QString& source) {
        if (auto* tab = catalogueTab(source)) tab->load(true);
    });
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    // Limits the shortcut to times when the focus is in this screen or one of its children, so
    // Ctrl+Tab elsewhere in the window is left alone.
    next->setContext(Qt::WidgetWithChildrenShortcut);
    connect(next, &QShortcut::activated, this, [this] { stepSource(1); });
    // Qt often reports Shift+Tab as Key_Backtab and not as Key_Tab with Shift, so both spellings
    // are registered for going back.
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    previous->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previous, &QShortcut::activated, this, [this] { stepSource(-1); });
    auto* previousTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
    previousTab->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previousTab, &QShortcut::activated, this, [this] { stepSource(-1); });
    inner->addWidget(_body, 1);
    column->addWidget(content, 1);

    buildSources();
    buildFilters();
    // The texts in a new language, set in place: the chips keep their focus
    // and checked state, and nothing is deleted while the change is handed on.
    mcp_ui_core::onLanguageChange(this, [this, refreshAction, clear] {
        const L& lt = L::of(this);
        _header->setTitle(lt.regTitle());
        refreshAction->setText(lt.regRefresh());
        refreshAction->setToolTip(lt.regRefresh());
        clear->setToolTip(lt.regClearSearch());
        _fab->setToolTip(lt.regInstallManuallyTip());
        _fab->setAccessibleName(lt.regInstallManuallyTip());
        _curatedEmpty->setText(lt.regNoServersFound());
        _search->setPlaceholderText(_source == u"manual"_s ? QString() : searchHint(_source));
        relabelChips();
    });
    clear->setToolTip(l.regClearSearch());
    _fab->setToolTip(l.regInstallManuallyTip());
    _fab->setAccessibleName(l.regInstallManuallyTip());

    // Start: the load behind My Servers, the list at once, the runtime checks.
    QCoro::connect(load(false), this, [] {});
    loadMyServers();
    QCoro::connect(checkUv(), this, [] {});
    QCoro::connect(checkNode(), this, [] {});
    rebuild();
}

// Drops the pending search timers first, so that no delayed search is still held while the rest of
// the screen is taken down.
GithubMcpRegistryScreen::~GithubMcpRegistryScreen() { _searchTimers.clear(); }

// Registers a factory for the screen. The factory hands over a function that works out the mode on
// each call, so a switch between local and server mode is seen the next time the screen asks,
// without building it again.
void GithubMcpRegistryScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kGithubMcpRegistryScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                // Stays null when there is no scope and becomes null when the
                                // notifier is destroyed. In both cases the function below returns
                                // a default RegistryMode.
                                QPointer<ServerModeNotifier> notifier;
                                if (args.scope) notifier = &args.scope->serverMode();
                                tool_registry::ModeSource mode = [notifier]() {
                                    tool_registry::RegistryMode current;
                                    if (notifier && notifier->isRemote()) {
                                        current.remote = true;
                                        current.client = notifier->serverApiClient();
                                    }
                                    return current;
                                };
                                return new GithubMcpRegistryScreen(std::move(mode), parent);
                            });
}

// Builds a hidden warning row with a recheck button; rebuild() decides when it shows. The texts
// come as pointers to members of L and not as strings, so the label can look them up again in
// another language.
QWidget* GithubMcpRegistryScreen::banner(const QString& name, LText text, LText detail, const QColor& background,
                                         std::function<void()> recheck) {
    auto* frame = new QFrame(this);
    frame->setObjectName(name);
    // The text colour is fixed to a dark brown because the background is a fixed light colour in
    // light and dark themes alike. background.name() drops the alpha part: 0xFFFFDAD6 becomes
    // #ffdad6.
    frame->setStyleSheet(u"#%1 { background: %2; } #%1 QLabel { color: #3b2a00; }"_s.arg(name, background.name()));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 6, 16, 6);
    auto* icon = new QLabel(frame);
    icon->setPixmap(glyphIcon(Glyph::warning, QColor::fromRgba(0xFFB26A00u), 18).pixmap(18, 18));
    row->addWidget(icon);
    auto* label = new QLabel(frame);
    mcp_ui_core::labelled(label, ShownText([text, detail] {
                              const L& l = L::of();
                              return (l.*text)() + u"\n"_s + (l.*detail)();
                          }));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    auto* button = makeButton(QString(), frame, u"text"_s);
    labelled(button, &L::regRecheck);
    button->setObjectName(name + u"Recheck"_s);
    connect(button, &QPushButton::clicked, this, std::move(recheck));
    row->addWidget(button);
    frame->hide();
    return frame;
}

// Builds the source buttons for the current width class. It runs at the start and whenever
// resizeEvent() changes _segmented, and takes the checked button from _source, so no rebuild() is
// needed afterwards.
void GithubMcpRegistryScreen::buildSources() {
    // A widget can have just one layout, so the old one must go before a new one is installed.
    // Deleting a layout does not delete the widgets it arranged; the loop below deals with those.
    delete _sources->layout();
    const auto oldButtons = _sources->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : oldButtons) {
        w->hide();
        w->deleteLater();
    }
    _sourceButtons.clear();
    // No button group: Tab would then stop only at the checked source.
    auto* outer = new QHBoxLayout(_sources);
    outer->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* row = outer;
    QHBoxLayout* segments = nullptr;
    if (_segmented) {
        // "My Servers" stands alone; the catalogues form one segmented control.
        auto* frame = new QFrame(_sources);
        frame->setObjectName(u"catalogueSegments"_s);
        frame->setStyleSheet(u"#catalogueSegments { border: 1px solid rgba(127,127,127,0.5); border-radius: 10px; }"_s);
        segments = new QHBoxLayout(frame);
        segments->setContentsMargins(2, 2, 2, 2);
        segments->setSpacing(0);
    } else {
        row = chipStrip(_sources, outer, 42, u"sourceChips"_s);
    }
    row->setSpacing(8);
    for (const QString& id : sourceIds()) {
        // In the segmented form the manual button stays in the outer row and the other four go
        // into the frame. In the narrow form segments is null and all five share the scrolling
        // strip.
        const bool inSegments = segments && id != u"manual"_s;
        // The parent has to be the widget that carries the layout, or adding the button would move
        // it to another parent.
        QWidget* owner = inSegments ? segments->parentWidget() : row->parentWidget();
        auto* button = chip(sourceLabel(id), owner, !_segmented);
        button->setObjectName(u"source_"_s + id);
        button->setIcon(glyphIcon(sourceGlyph(id), palette().color(QPalette::WindowText), 16));
        button->setChecked(id == _source);
        connect(button, &QPushButton::clicked, this, [this, id] { selectSource(id); });
        (inSegments ? segments : row)->addWidget(button);
        _sourceButtons << button;
    }
    // The frame is added after the loop, so it stands to the right of the manual button, which the
    // loop has already put in the row.
    if (segments) row->addWidget(segments->parentWidget());
    row->addStretch(1);
    relinkTabOrder();
}

// Throws the filter chips away and makes them anew from the registry's categories and from
// _filter. It runs after a load because the categories can differ then, after a chip click to move
// the checked mark, and when the width class changes.
void GithubMcpRegistryScreen::buildFilters() {
    clearLayout(_filtersLayout);
    _filterButtons.clear();
    const auto& registry = GithubMcpRegistryService::instance();
    QHBoxLayout* categoryRow = chipStrip(_filters, _filtersLayout, _wideFilters ? 42 : 40, u"categoryChips"_s);
    categoryRow->setSpacing(6);
    QWidget* categoryStrip = categoryRow->parentWidget();
    for (const QString& category : registry.categories()) {
        auto* button = chip(tool_registry::categoryLabel(category), categoryStrip);
        button->setObjectName(u"category_"_s + category);
        button->setChecked(category == _filter.category);
        connect(button, &QPushButton::clicked, this, [this, category] { setCategory(category); });
        categoryRow->addWidget(button);
        _filterButtons << button;
    }
    // In the wide form both names mean the same row, and a divider parts the categories from the
    // install types. In the narrow form the types get a strip of their own.
    QHBoxLayout* typeRow = categoryRow;
    if (_wideFilters) {
        auto* divider = new QFrame(categoryStrip);
        divider->setFrameShape(QFrame::VLine);
        categoryRow->addSpacing(8);
        categoryRow->addWidget(divider);
        categoryRow->addSpacing(8);
    } else {
        typeRow = chipStrip(_filters, _filtersLayout, 38, u"installTypeChips"_s);
        typeRow->setSpacing(6);
    }
    for (const QString& type : tool_registry::installTypeChips(_wideFilters ? tool_registry::kWideFilterWidth : 0)) {
        auto* button = chip(type == u"all"_s ? L::of(this).regCatAll() : type, typeRow->parentWidget(), true);
        button->setObjectName(u"installType_"_s + type);
        button->setChecked(type == _filter.installType);
        connect(button, &QPushButton::clicked, this, [this, type] { setInstallTypeFilter(type); });
        typeRow->addWidget(button);
        _filterButtons << button;
    }
    categoryRow->addStretch(1);
    // When both names mean one row, it already has its stretch from the line before.
    if (typeRow != categoryRow) typeRow->addStretch(1);
    relinkTabOrder();
}

// Finds the id behind a chip again from its object name: "source_glama" without its 7 leading
// characters gives "glama". The name prefixes set in buildSources() and buildFilters() must
// therefore stay the same here.
void GithubMcpRegistryScreen::relabelChips() {
    for (const auto& w : std::as_const(_sourceButtons))
        if (auto* button = qobject_cast<QAbstractButton*>(w.data()))
            button->setText(sourceLabel(button->objectName().mid(QStringLiteral("source_").size())));
    for (const auto& w : std::as_const(_filterButtons)) {
        auto* button = qobject_cast<QAbstractButton*>(w.data());
        if (!button) continue;
        const QString name = button->objectName();
        // Categories get a translated label and so does the install type "all". The other install
        // types show their own id, which is the same in any language.
        if (name.startsWith(u"category_"_s))
            button->setText(tool_registry::categoryLabel(name.mid(QStringLiteral("category_").size())));
        else if (name == u"installType_all"_s) button->setText(L::of(this).regCatAll());
    }
}

// Needs _search, and can run while one of the two rows is still empty, as happens when the
// constructor builds the sources before the filters.
void GithubMcpRegistryScreen::relinkTabOrder() {
    // Rebuilt chips join the window's focus chain at its end, behind the
    // list; put them back between what precedes the rows and the search field.
    QList<QWidget*> chain;
    for (const auto& w : std::as_const(_sourceButtons))
        if (w) chain << w;
    for (const auto& w : std::as_const(_filterButtons))
        if (w) chain << w;
    if (chain.isEmpty()) return;
    const auto inRows = [this](QWidget* w) { return _sources->isAncestorOf(w) || _filters->isAncestorOf(w); };
    // Walks back from the search field over whatever belongs to the two rows, including old chips
    // that wait for deletion. It stops at the first widget outside them, for example one in the
    // header, and stops at _search if the whole circle has been walked.
    QWidget* previous = _search->previousInFocusChain();
    while (previous && previous != _search && inRows(previous)) previous = previous->previousInFocusChain();
    // Links the chain one pair at a time: the widget before the rows to the first chip, that chip
    // to the next, and so on, with the last one linked to the search field. If there is nothing
    // before the rows, the first link is left out.
    for (QWidget* w : std::as_const(chain)) {
        if (previous && previous != _search) QWidget::setTabOrder(previous, w);
        previous = w;
    }
    QWidget::setTabOrder(previous, _search);
}

QStringList GithubMcpRegistryScreen::visibleInstallTypeChips() const {
    QStringList types;
    for (QPushButton* button : _filters->findChildren<QPushButton*>()) {
        const QString name = button->objectName();
        // Rows built for another width wait hidden for their deletion.
        if (name.startsWith(u"installType_"_s) && button->isVisibleTo(_filters)) types << name.mid(12);
    }
    return types;
}

// Rebuilds a row only when the width crosses its threshold, not on each step of a drag. A width
// equal to the threshold already counts as the wide form.
void GithubMcpRegistryScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int width = event->size().width();
    const bool segmented = width >= tool_registry::kSegmentedSourceWidth;
    const bool wide = width >= tool_registry::kWideFilterWidth;
    if (segmented != _segmented) {
        _segmented = segmented;
        buildSources();
    }
    if (wide != _wideFilters) {
        _wideFilters = wide;
        buildFilters();
    }
}

bool GithubMcpRegistryScreen::isCatalogue(const QString& source) const {
    return source == u"glama"_s || source == u"pulsemcp"_s || source == u"smithery"_s;
}

// The search text lives in _searchText and the chips in _filter; they are joined here in a copy,
// so the stored filter never carries a search text from this method.
std::vector<Definition> GithubMcpRegistryScreen::filtered() const {
    tool_registry::CuratedFilter filter = _filter;
    filter.search = _searchText;
    return tool_registry::filterCurated(GithubMcpRegistryService::instance().servers(), _installed, filter);
}

// Switches the page and starts with an empty search. _source and _searchText are set before the
// signal goes out, because the tab that receives it reads the search text back through its
// context.
void GithubMcpRegistryScreen::selectSource(const QString& source) {
    if (source == _source) {
        // A click on the button of the current source has just unchecked it, as the chips toggle
        // on their own. This puts the mark back.
        for (QPushButton* b : _sources->findChildren<QPushButton*>())
            if (b->objectName().startsWith(u"source_"_s)) b->setChecked(b->objectName() == u"source_"_s + _source);
        return;
    }
    _source = source;
    _searchText.clear();
    {
        // Without the blocker, clear() would run onSearchChanged() for the new source and, for a
        // catalogue, start a delayed search on top of the switch.
        const QSignalBlocker blocker(_search);
        _search->clear();
    }
    if (source == u"manual"_s) loadMyServers();
    if (isCatalogue(source)) Q_EMIT catalogueSelected(source);
    rebuild();
}

// The chips are rebuilt during the click of one of them. That works because clearLayout() puts off
// the deletion until control is back in the event loop.
void GithubMcpRegistryScreen::setCategory(const QString& category) {
    _filter.category = category;
    buildFilters();
    rebuildCurated();
}

void GithubMcpRegistryScreen::setInstallTypeFilter(const QString& type) {
    _filter.installType = type;
    buildFilters();
    rebuildCurated();
}

// Stores the text for all sources. The curated list is filtered at once; a catalogue is filtered
// at once over what it has loaded and asked again after the pause.
void GithubMcpRegistryScreen::onSearchChanged(const QString& text) {
    _searchText = text;
    if (isCatalogue(_source)) {
        // The lambda runs later, when _source may have changed, so it carries its own copy of the
        // id.
        const QString source = _source;
        QPointer<GithubMcpRegistryScreen> self(this);
        // Only the last keystroke of a 500 ms pause reloads the catalogue.
        _searchTimers[source] = mcp_core::Clock::instance().startTimer(kSearchDebounce, [self, source] {
            if (self) Q_EMIT self->catalogueSearchRequested(source);
        });
        // What is loaded is filtered at once; the catalogue's own answer follows the pause.
        if (auto* tab = catalogueTab(source)) tab->rebuild();
        return;
    }
    rebuildCurated();
}

void GithubMcpRegistryScreen::onSearchSubmitted() {
    if (isCatalogue(_source)) Q_EMIT catalogueSearchRequested(_source);
}

// Clearing the field already reaches onSearchChanged() through textChanged, which is enough for
// the curated list. A catalogue is asked here directly, so the user does not wait for the pause.
void GithubMcpRegistryScreen::onSearchCleared() {
    _search->clear();
    _searchText.clear();
    if (isCatalogue(_source)) Q_EMIT catalogueSearchRequested(_source);
}

void GithubMcpRegistryScreen::refresh() {
    if (isCatalogue(_source)) Q_EMIT catalogueSearchRequested(_source);
    else if (_source == u"manual"_s) loadMyServers();
    else QCoro::connect(load(true), this, [] {});
}

// Loads the curated catalogue and then fills _installed from the place the mode names: the library
// service on this machine, or the task server's own list. A failure ends up in _loadError and not
// with the caller, so awaiting code must not expect an exception from a failed load.
QCoro::Task<void> GithubMcpRegistryScreen::load(bool forceRefresh) {
    QPointer<GithubMcpRegistryScreen> self(this);
    // Both flags are set before the first suspension, so rebuild() shows the loading page and
    // hides the filter chips while the request runs.
    _loading = true;
    _loadError.reset();
    rebuild();
    try {
        co_await GithubMcpRegistryService::instance().load(forceRefresh);
        if (!self) co_return;
        // Asked for after the wait and then kept, so that one pass does not mix the two modes. A
        // remote mode without a client skips both branches and leaves _installed unchanged.
        const tool_registry::RegistryMode mode = _mode();
        if (!mode.remote) {
            const std::vector<Definition> servers = GithubMcpLibraryService::instance().servers();
            _installed.clear();
            for (const Definition& d : servers) _installed.put(d);
        } else if (mode.client) {
            const std::vector<mcp_core::Json> listed = co_await mode.client->listRegistryServers();
            if (!self) co_return;
            // The old index is cleared once the answer is there. If the request throws, the
            // previous index is still in place.
            _installed.clear();
            for (const mcp_core::Json& item : listed) _installed.put(tool_registry::fromServerJson(item));
            // A server installed only on this machine is not the task server's.
            for (const Definition& entry : GithubMcpRegistryService::instance().servers()) {
                // Suppose the catalogue marks a package as installed here and the server did not
                // list it: the entry is stored as not installed and not active, so its card
                // follows the server. A package the server did list is skipped and keeps the
                // server's state.
                if (!entry.isInstalled() || _installed.byPackage.count(entry.packageName())) continue;
                norbrel_api::GithubMcpServerDefinitionChanges changes;
                changes.isInstalled = false;
                changes.isActive = false;
                _installed.putPackageOnly(entry.copyWith(changes));
            }
        }
    } catch (const std::exception& e) {
        if (self) _loadError = mcp_core::errorText(e);
    }
    // The catch block can be reached after the screen has been destroyed, so the test is repeated
    // before any member is used.
    if (!self) co_return;
    _loading = false;
    buildFilters();
    loadMyServers();
    rebuild();
}

// In remote mode the list comes from _installed and not from a request. Code that changes the
// index must therefore do so before calling this, or My Servers shows the old state.
void GithubMcpRegistryScreen::loadMyServers() {
    const tool_registry::RegistryMode mode = _mode();
    std::vector<Definition> all = mode.remote ? _installed.inIdOrder() : GithubMcpLibraryService::instance().servers();
    _myServers = tool_registry::myServers(std::move(all));
    rebuildMyServers();
}

// Looks for the tool on this machine and updates the banner. The recheck button on the banner runs
// the same method.
QCoro::Task<void> GithubMcpRegistryScreen::checkUv() {
    QPointer<GithubMcpRegistryScreen> self(this);
    if (_mode().remote) {
        // With a task server, tools missing on this machine are no concern, so the tool counts as
        // found and the banner stays hidden. No suspension happens on this path.
        _uvFound = true;
        rebuild();
        co_return;
    }
    const std::optional<QString> found = co_await GithubMcpRuntimeService::instance().detectUvTool();
    if (!self) co_return;
    _uvFound = found.has_value();
    rebuild();
}

// Works as checkUv() does, with its own flag. The two run independently, so one banner can appear
// or vanish before the other check has finished.
QCoro::Task<void> GithubMcpRegistryScreen::checkNode() {
    QPointer<GithubMcpRegistryScreen> self(this);
    if (_mode().remote) {
        _nodeFound = true;
        rebuild();
        co_return;
    }
    const std::optional<QString> found = co_await GithubMcpRuntimeService::instance().detectNode();
    if (!self) co_return;
    _nodeFound = found.has_value();
    rebuild();
}

// Called by curated cards and by the catalogue tabs. The index is updated first because both calls
// below read from it. The card that reported the change outlives this call, since a card that
// drops out of the list is removed with deleteLater().
void GithubMcpRegistryScreen::onCardChanged(const Definition& definition) {
    _installed.put(definition);
    rebuildCurated();
    loadMyServers();
}

// Brings the widgets in line with the state and can be called at any time after construction. It
// does not refresh My Servers; that list is rebuilt through loadMyServers().
void GithubMcpRegistryScreen::rebuild() {
    const bool curated = _source == u"norbrel"_s;
    for (QPushButton* b : _sources->findChildren<QPushButton*>())
        if (b->objectName().startsWith(u"source_"_s)) b->setChecked(b->objectName() == u"source_"_s + _source);
    // The two warnings belong to the curated source, so they are hidden elsewhere even when a tool
    // is missing.
    _uvBanner->setVisible(curated && !_uvFound);
    _nodeBanner->setVisible(curated && !_nodeFound);
    _filters->setVisible(curated && !_loading && !_loadError);
    _search->setVisible(_source != u"manual"_s);
    _search->setPlaceholderText(_source == u"manual"_s ? QString() : searchHint(_source));
    // The last branch is the fallback: "pulsemcp" has no test of its own and reaches registryBody
    // this way.
    _body->setCurrentIndex(_source == u"manual"_s     ? manualBody
                           : curated                  ? curatedBody
                           : _source == u"glama"_s    ? glamaBody
                           : _source == u"smithery"_s ? smitheryBody
                                                      : registryBody);
    rebuildCurated();
}

tool_registry::CatalogueTab* GithubMcpRegistryScreen::catalogueTab(const QString& source) const {
    if (source == u"pulsemcp"_s) return _registryTab;
    if (source == u"smithery"_s) return _smitheryTab;
    if (source == u"glama"_s) return _glamaTab;
    return nullptr;
}

// Moves by one source and wraps at both ends.
void GithubMcpRegistryScreen::stepSource(int step) {
    const QStringList ids = sourceIds();
    const int at = static_cast<int>(ids.indexOf(_source));
    const int count = static_cast<int>(ids.size());
    // The remainder of a negative number is negative in C++, hence the added count. From index 0
    // with step -1 and 5 sources: -1 % 5 is -1, plus 5 is 4, the last source. From 4 with step 1:
    // 5 % 5 is 0, the first one.
    selectSource(ids.at(((at + step) % count + count) % count));
    // The focus follows to the chosen source's button, so Space and Tab go on from there.
    if (auto* button = _sources->findChild<QPushButton*>(u"source_"_s + _source)) button->setFocus(Qt::TabFocusReason);
}

// Chooses the page of the curated stack and fills the list. The loading and error pages return
// early and leave the cards alone, so what was typed into them also survives a reload.
void GithubMcpRegistryScreen::rebuildCurated() {
    // The catalogue tabs that show curated servers follow the curated state.
    if (_registryTab && _source == u"pulsemcp"_s) _registryTab->rebuild();
    if (_glamaTab && _source == u"glama"_s) _glamaTab->rebuild();
    if (_loading) {
        _curated->setCurrentIndex(loadingPage);
        return;
    }
    if (_loadError) {
        // The service's English error, in the interface language on screen.
        const QString shown = shownError(L::of(this), *_loadError);
        // Logs when the error page newly appears or its text differs. This method runs on many
        // occasions, and the same error would otherwise be logged each time.
        if (_curated->currentIndex() != errorPage || _errorText->text() != shown)
            log.debug(u"[UI] Error shown: curatedCatalogue: "_s + L::of(this).regLoadFailed() + u" | "_s + shown);
        _errorText->setText(shown);
        _curated->setCurrentIndex(errorPage);
        return;
    }
    const std::vector<Definition> entries = filtered();
    // Cards of the same id stay (with what was typed into them); the rest go.
    std::map<QString, QPointer<ServerCard>> kept;
    const QPointer<GithubMcpRegistryScreen> self(this);
    // Deleting a layout item does not delete its widget, so the cards remain alive as children of
    // _curatedList. They are then added again in the new order.
    for (QLayoutItem* item = _curatedListLayout->takeAt(0); item; item = _curatedListLayout->takeAt(0)) delete item;
    for (const Definition& entry : entries) {
        QPointer<ServerCard> card;
        // The pointer is tested as well as the id, as a card may have been destroyed in the
        // meantime; then a new one is made. The ids in entries are expected to be unique, because
        // kept holds one card for each id.
        if (auto it = _cards.find(entry.id()); it != _cards.end() && it->second) {
            card = it->second;
            card->setDefinition(entry);
        } else {
            card = new ServerCard(
                entry, _mode,
                [self](const Definition& changed) {
                    if (self) self->onCardChanged(changed);
                },
                _curatedList);
        }
        card->show();
        _curatedListLayout->addWidget(card);
        kept[entry.id()] = card;
    }
    _curatedListLayout->addStretch(1);
    // What is in the old map but not in kept has been filtered out. Such cards are hidden at once,
    // because they would otherwise stay on screen without a place in the layout until they are
    // deleted.
    for (auto& [id, card] : _cards)
        if (card && !kept.count(id)) {
            card->hide();
            card->deleteLater();
        }
    _cards = std::move(kept);
    _curated->setCurrentIndex(entries.empty() ? emptyPage : listPage);
}

// Unlike the curated list, this one makes all its cards anew from _myServers. A switch that was
// moved but whose change failed therefore falls back to the stored state.
void GithubMcpRegistryScreen::rebuildMyServers() {
    clearLayout(_manualListLayout);
    const QPointer<GithubMcpRegistryScreen> self(this);
    MyServerCard::Callbacks callbacks;
    callbacks.edit = [self](const Definition& d) {
        if (self) QCoro::connect(self->showManualInstallDialog(d), self.data(), [] {});
    };
    callbacks.remove = [self](const Definition& d) {
        if (self) QCoro::connect(self->deleteMyServer(d), self.data(), [] {});
    };
    // The callbacks get references, but the coroutines behind them take their Definition by value.
    // They need their own copy, because the card that owns the original may be gone before they
    // finish.
    callbacks.activeChanged = [self](const Definition& d, bool on) {
        if (self) QCoro::connect(self->setMyServerActive(d, on), self.data(), [] {});
    };
    for (const Definition& d : _myServers)
        _manualListLayout->addWidget(new MyServerCard(d, _mode, callbacks, _manualList));
    _manualListLayout->addStretch(1);
    _manualEmpty->setVisible(_myServers.empty());
    // The first parent of the list is the scroll area's viewport, the second the scroll area
    // itself. The area has to be hidden as a whole, or it would take space from the empty text.
    _manualList->parentWidget()->parentWidget()->setVisible(!_myServers.empty());
    // The empty page has its own install button, so the round one appears together with the list.
    _fab->setVisible(!_myServers.empty());
}

// Without a definition the dialog is for a new server, with one for editing it. A cancelled dialog
// leaves the screen as it is.
QCoro::Task<void> GithubMcpRegistryScreen::showManualInstallDialog(std::optional<Definition> existing) {
    QPointer<GithubMcpRegistryScreen> self(this);
    const bool stored = co_await tool_registry::ManualInstallDialog::ask(this, std::move(existing), _mode);
    if (!stored || !self) co_return;
    // Reloads so that _installed knows the stored server, which My Servers needs in remote mode.
    // The screen is tested once more because this is a second suspension.
    co_await load(false);
    if (!self) co_return;
    loadMyServers();
    _source = u"manual"_s;
    rebuild();
}

QCoro::Task<void> GithubMcpRegistryScreen::deleteMyServer(Definition definition) {
    QPointer<GithubMcpRegistryScreen> self(this);
    ConfirmOptions options;
    options.title = lookedUp(&L::regRemoveServerTitle);
    options.text =
        ShownText([value = definition.displayName()] { return L::of().regRemoveFromMyServers().arg(value); });
    options.confirmLabel = lookedUp(&L::regRemove);
    options.destructive = true;
    const bool confirmed = co_await ConfirmDialog::ask(this, options);
    if (!confirmed || !self) co_return;
    try {
        // The mode is asked for after the confirmation, so a switch made while the dialog was open
        // counts. If the deletion throws, the index and both lists stay as they were and the error
        // is shown.
        co_await tool_registry::deleteServer(definition, _mode());
    } catch (const std::exception& e) {
        if (self) SnackBar::show(self, mcp_core::errorText(e), SnackKind::error);
        co_return;
    }
    if (!self) co_return;
    // Comes before both rebuilds: the curated card reads its installed state from the index, and
    // so does My Servers in remote mode.
    _installed.remove(definition);
    rebuildCurated();
    loadMyServers();
}

// Switches a server on or off and then builds My Servers from the stored state, after a success
// and after a failure alike.
QCoro::Task<void> GithubMcpRegistryScreen::setMyServerActive(Definition definition, bool active) {
    QPointer<GithubMcpRegistryScreen> self(this);
    const tool_registry::RegistryMode mode = _mode();
    try {
        const Definition updated = co_await tool_registry::switchActive(definition, active, mode);
        // In server mode the list shows what the task server answered.
        if (self && mode.remote) _installed.put(updated);
    } catch (const std::exception& e) {
        if (self) {
            SnackBar::show(self, mcp_core::errorText(e), SnackKind::error);
            // The user has already moved the switch on the card; building the cards anew sets it
            // back to what is really stored.
            loadMyServers();
        }
        co_return;
    }
    if (self) loadMyServers();
}

// Gives the curated cards in the order shown. The stretch at the end of the layout has no widget,
// so its cast yields null and it is skipped.
QList<ServerCard*> GithubMcpRegistryScreen::serverCards() const {
    QList<ServerCard*> cards;
    for (int i = 0; i < _curatedListLayout->count(); ++i)
        if (auto* card = qobject_cast<ServerCard*>(_curatedListLayout->itemAt(i)->widget())) cards << card;
    return cards;
}

QList<MyServerCard*> GithubMcpRegistryScreen::myServerCards() const {
    QList<MyServerCard*> cards;
    for (int i = 0; i < _manualListLayout->count(); ++i)
        if (auto* card = qobject_cast<MyServerCard*>(_manualListLayout->itemAt(i)->widget())) cards << card;
    return cards;
}

// Returns null for an id without a card, and also for one whose card has been destroyed, since the
// map holds guarded pointers.
ServerCard* GithubMcpRegistryScreen::serverCard(const QString& id) const {
    auto it = _cards.find(id);
    return it == _cards.end() ? nullptr : it->second.data();
}

} // namespace norbrel
