/*
 * Shows the server mode as a page of cards and runs the steps behind its buttons, such as testing,
 * connecting and editing. The notifier in the scope holds the state; its changed signal leads to
 * rebuild(), which replaces the rows, so steps go through the notifier instead of patching cards.
 * Clicks hand a coroutine to launch(), which turns a thrown error into a snack bar. A step can
 * outlive the page, so it keeps a QPointer and checks it after an await before using the page
 * again. The add and edit form checks its input and returns the result to the step that opened it.
 */
#include "norbrel/screens/server/server_settings_screen.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/server/server_icons.h"
#include "norbrel/services/server_mode/server_sync_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

const QColor kGreen = QColor::fromRgba(0xFF4CAF50u);
const QColor kRed = QColor::fromRgba(0xFFEF5350u);
const QColor kError = QColor::fromRgba(0xFFD32F2Fu);

// Writes a color for a style sheet, with the alpha as an integer out of 255. withAlpha(kGreen, 40)
// becomes "rgba(76, 175, 80, 40)", a faint green.
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

QFrame* makeCard(QWidget* parent, const QString& name) {
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground);
    return card;
}

QLabel* makeLabel(const QString& text, QWidget* parent, const QString& name = QString(), bool bold = false) {
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty()) label->setObjectName(name);
    label->setWordWrap(true);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QLabel* avatar(QWidget* parent, const QIcon& icon, const QColor& fill) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("statusAvatar"));
    label->setFixedSize(44, 44);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(icon.pixmap(QSize(24, 24)));
    // The radius is half of the fixed 44 pixel side, which makes the label a disc. Change both
    // together.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 22px; }").arg(rgba(fill)));
    return label;
}

QLabel* fieldNote(QWidget* parent, const QString& name, const QString& text = QString()) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(name);
    note->setWordWrap(true);
    note->setProperty("role", "bodyMedium");
    return note;
}

} // namespace

// ---------------------------------------------------------------------------
// The page

ServerSettingsScreen::ServerSettingsScreen(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QString::fromLatin1(screens::kServerSettingsScreen));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(L::of(this).serverSettingsTitle(), this);
    column->addWidget(_header);

    // rebuild() picks the views by index, so the order in which they are added here counts: 0 is
    // loading, 1 is the error text and 2 is the scrolled content.
    _views = new QStackedWidget(this);
    column->addWidget(_views, 1);

    auto* loading = new QWidget(_views);
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setObjectName(QStringLiteral("stateLoading"));
    // An empty range makes a QProgressBar show endless motion instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _views->addWidget(loading);

    _errorText = new QLabel(_views);
    _errorText->setObjectName(QStringLiteral("stateError"));
    _errorText->setAlignment(Qt::AlignCenter);
    _errorText->setWordWrap(true);
    _views->addWidget(_errorText);

    auto* scroll = new QScrollArea(_views);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _content = new QWidget(scroll);
    _content->setObjectName(QStringLiteral("page"));
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(16, 16, 16, 24);
    _contentLayout->setSpacing(12);
    scroll->setWidget(_content);
    _views->addWidget(scroll);

    // The signal tells only of later changes, so the first fill is the direct call below. With the
    // page as receiver, Qt drops the connection when the page is destroyed.
    QObject::connect(&_scope.serverMode(), &ServerModeNotifier::changed, this, &ServerSettingsScreen::rebuild);
    rebuild();
}

ServerSettingsScreen::~ServerSettingsScreen() {
    // The loading dialog lives in the window, not in the page.
    if (_loadingDialog) _loadingDialog->done();
}

// The rows hold finished strings, so a new language needs new rows. The header is not part of
// rebuild() and gets its title here.
void ServerSettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _header->setTitle(L::of(this).serverSettingsTitle());
        rebuild();
    }
}

// Chooses the view for the notifier's status and, once the state is loaded, builds the content
// anew from it. While loading or after an error it returns early and leaves the old rows in their
// hidden view; the next successful pass clears them.
void ServerSettingsScreen::rebuild() {
    const ServerModeNotifier& mode = _scope.serverMode();
    if (mode.status() == ServerModeNotifier::Status::loading) {
        _views->setCurrentIndex(0);
        return;
    }
    if (mode.status() == ServerModeNotifier::Status::error) {
        _errorText->setText(L::of(this).serverLoadError() + shownError(L::of(this), mode.loadError()));
        _views->setCurrentIndex(1);
        return;
    }
    _views->setCurrentIndex(2);

    // A control may be the sender of the signal that got here; old rows go later.
    while (QLayoutItem* item = _contentLayout->takeAt(0)) {
        // takeAt() hands over the layout item but not its widget, so the two are deleted
        // separately. The stretch at the end is an item without a widget.
        if (QWidget* w = item->widget()) {
            // Until the event loop carries out deleteLater() the widget is still a child of the
            // content, and without hide() it would stay visible among the new rows.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The list refers to buttons of the rows just discarded; the card builders below fill it
    // again.
    _busyControls.clear();

    const ServerModeState& state = mode.current();
    _contentLayout->addWidget(buildStatusCard(state));

    auto* header = new QWidget(_content);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 8, 0, 0);
    headerRow->addWidget(makeLabel(L::of().serverConfigured(), header, QString(), true), 1);
    auto* add = new QToolButton(header);
    add->setObjectName(QStringLiteral("addConnectionButton"));
    add->setToolTip(L::of().serverAddConnection());
    add->setIcon(glyphIcon(Glyph::plus, palette().color(QPalette::Highlight), 18));
    add->setFixedSize(36, 36);
    add->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 18px; }")
                           .arg(rgba(withAlpha(palette().color(QPalette::Highlight), 36))));
    add->setFocusPolicy(Qt::StrongFocus);
    // No connection passed means that the form adds one; the Edit action passes the card's
    // connection instead.
    QObject::connect(add, &QToolButton::clicked, this, [this] { launch(_showAddEditConnectionDialog(std::nullopt)); });
    headerRow->addWidget(add);
    _contentLayout->addWidget(header);

    if (state.connections.empty()) {
        auto* hint = makeLabel(L::of().serverNoConnections(), _content, QStringLiteral("noConnectionsHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setProperty("role", "bodyMedium");
        hint->setContentsMargins(0, 16, 0, 16);
        _contentLayout->addWidget(hint);
    } else {
        for (const ServerConnectionConfig& c : state.connections) {
            // Both conditions must hold, so in local mode no card is marked active, whatever
            // activeConnectionName contains.
            const bool active = state.isRemote() && state.activeConnectionName == c.name;
            _contentLayout->addWidget(buildConnectionCard(c, active));
        }
    }
    _contentLayout->addWidget(buildInfoCard());
    _contentLayout->addStretch(1);
    // Rows added to a page already on screen are shown by hand.
    for (int i = 0; i < _contentLayout->count(); ++i)
        if (QWidget* w = _contentLayout->itemAt(i)->widget()) w->show();
    // New buttons start enabled. When the state changes in the middle of a step, as it may while
    // connecting, this locks the new buttons again until the step ends.
    setBusy(_busy);
}

// Remote mode has two looks, green when connected and red when the server is chosen but not
// connected. Local mode has a phone mark and no Disconnect button.
QWidget* ServerSettingsScreen::buildStatusCard(const ServerModeState& state) {
    auto* card = makeCard(_content, QStringLiteral("statusCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    QString title;
    QString line;
    if (state.isRemote()) {
        const QColor tone = state.isConnected ? kGreen : kRed;
        row->addWidget(avatar(card, serverStateIcon(state.isConnected, tone, 24), withAlpha(tone, 40)), 0,
                       Qt::AlignTop);
        title = L::of().serverModePrefix() + state.activeConnectionName.value_or(L::of().serverRemote());
        line = (state.isConnected ? L::of().serverConnectedTo() : L::of().serverDisconnectedFrom()) +
               displayServerUrl(state.serverUrl);
    } else {
        const QColor primary = palette().color(QPalette::Highlight);
        row->addWidget(avatar(card, glyphIcon(Glyph::phone, primary, 24), withAlpha(primary, 36)), 0, Qt::AlignTop);
        title = L::of().serverLocalMode();
        line = L::of().serverLocalModeLine();
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(title, card, QStringLiteral("statusTitle"), true));
    auto* sub = makeLabel(line, card, QStringLiteral("statusLine"));
    sub->setProperty("role", "bodyMedium");
    sub->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    if (state.isRemote()) {
        auto* disconnect = makeButton(QStringLiteral("Disconnect"), card, QStringLiteral("outlined"));
        disconnect->setObjectName(QStringLiteral("disconnectButton"));
        disconnect->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; }").arg(rgba(kError)));
        // The notifier does the work; the page follows through its changed signal and needs no
        // update here.
        QObject::connect(disconnect, &QPushButton::clicked, this, [this] { launch(_scope.serverMode().disconnect()); });
        _busyControls << disconnect;
        row->addWidget(disconnect, 0, Qt::AlignVCenter);
    }
    return card;
}

QWidget* ServerSettingsScreen::buildConnectionCard(const ServerConnectionConfig& c, bool active) {
    auto* card = makeCard(_content, QStringLiteral("connectionCard"));
    card->setProperty("connectionName", c.name);
    const QColor border = active ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    // The selector names this one frame. QLabel derives from QFrame, so a bare QFrame rule would
    // draw the border around the labels inside the card too.
    card->setStyleSheet(
        QStringLiteral("QFrame#connectionCard { border: %1px solid %2; }").arg(active ? 2 : 1).arg(rgba(border)));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 8, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(makeLabel(c.name, card, QStringLiteral("connectionName"), true));
    if (active) {
        auto* badge = new QLabel(L::of().serverActive(), card);
        badge->setObjectName(QStringLiteral("activeBadge"));
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px "
                                            "8px; font-size: 9pt; font-weight: 600; }")
                                 .arg(rgba(QColor::fromRgba(0xFF2E7D32u)), rgba(withAlpha(kGreen, 40))));
        nameRow->addWidget(badge);
    }
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    auto* url = makeLabel(displayServerUrl(c.url), card, QStringLiteral("connectionUrl"));
    url->setProperty("role", "bodyMedium");
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(url);
    if (!c.apiKey.isEmpty()) {
        auto* key = makeLabel(maskedApiKeyLine(c.apiKey), card, QStringLiteral("apiKeyLine"));
        key->setProperty("role", "bodyMedium");
        texts->addWidget(key);
    }
    row->addLayout(texts, 1);

    // The active connection has nothing to activate. In local mode no card is active, so each one
    // gets this button.
    if (!active) {
        auto* activate = new QToolButton(card);
        activate->setObjectName(QStringLiteral("activateButton"));
        activate->setToolTip(L::of().serverActivate());
        activate->setIcon(glyphIcon(Glyph::cloudUpload, palette().color(QPalette::Highlight), 20));
        activate->setAutoRaise(true);
        activate->setFocusPolicy(Qt::StrongFocus);
        // The lambda keeps a copy, since c is a reference into the list of the state and the
        // button outlives this call. The menu actions below do the same.
        QObject::connect(activate, &QToolButton::clicked, this, [this, c] { launch(_activateAndConnect(c)); });
        _busyControls << activate;
        row->addWidget(activate, 0, Qt::AlignVCenter);
    }

    auto* actions = new QToolButton(card);
    actions->setObjectName(QStringLiteral("actionsButton"));
    actions->setToolTip(L::of().wfActions());
    actions->setIcon(glyphIcon(Glyph::more, palette().color(QPalette::WindowText), 18));
    actions->setAutoRaise(true);
    actions->setFocusPolicy(Qt::StrongFocus);
    actions->setPopupMode(QToolButton::InstantPopup);
    // With a menu set, the button would draw an arrow next to the glyph; this removes it.
    actions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // QToolButton::setMenu() does not take ownership, so the button is made the menu's parent and
    // the menu goes away with the card.
    auto* menu = new QMenu(actions);
    menu->setObjectName(QStringLiteral("actionsMenu"));
    const L& l = L::of(this);
    QAction* test = menu->addAction(l.serverTestConnection());
    test->setObjectName(QStringLiteral("testAction"));
    QAction* edit = menu->addAction(l.serverEdit());
    edit->setObjectName(QStringLiteral("editAction"));
    QAction* remove = menu->addAction(glyphIcon(Glyph::close, kError, 14), l.serverDelete());
    remove->setObjectName(QStringLiteral("deleteAction"));
    QObject::connect(test, &QAction::triggered, this, [this, c] { launch(_testConn(c)); });
    QObject::connect(edit, &QAction::triggered, this, [this, c] { launch(_showAddEditConnectionDialog(c)); });
    QObject::connect(remove, &QAction::triggered, this, [this, c] { launch(_deleteConnection(c)); });
    actions->setMenu(menu);
    row->addWidget(actions, 0, Qt::AlignVCenter);
    return card;
}

QWidget* ServerSettingsScreen::buildInfoCard() {
    const L& l = L::of(this);
    auto* card = makeCard(_content, QStringLiteral("infoCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel(card);
    icon->setPixmap(glyphIcon(Glyph::info, palette().color(QPalette::Highlight), 18).pixmap(QSize(18, 18)));
    heading->addWidget(icon);
    heading->addWidget(makeLabel(l.serverAboutTitle(), card, QStringLiteral("infoTitle"), true), 1);
    column->addLayout(heading);
    column->addWidget(makeLabel(l.serverAboutText1(), card, QStringLiteral("infoText1")));
    column->addWidget(makeLabel(l.serverAboutText2(), card, QStringLiteral("infoText2")));
    return card;
}

// The flag is kept besides being applied, because rebuild() has to apply it to buttons made later.
// The entries are QPointers, so a button deleted in the meantime is skipped.
void ServerSettingsScreen::setBusy(bool busy) {
    _busy = busy;
    for (const QPointer<QWidget>& control : _busyControls)
        if (control) control->setEnabled(!busy);
}

// Runs a step that no caller waits for and shows what it throws. QCoro tasks start at once, so the
// step has already run up to its first suspension when it arrives here. The lambda captures
// nothing and takes the task and the page as parameters: parameters are kept in the coroutine's
// frame, while captures would die with the temporary lambda at the end of this statement.
void ServerSettingsScreen::launch(QCoro::Task<void> step) {
    [](QCoro::Task<void> task, QPointer<ServerSettingsScreen> self) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            // The page may have been closed while the step was running; then there is nowhere to
            // show the error.
            if (self) self->_showSnack(mcp_core::errorText(e), true);
        }
    }(std::move(step), QPointer<ServerSettingsScreen>(this));
}

void ServerSettingsScreen::_showSnack(const QString& text, bool error) {
    SnackBar::show(this, text, error ? SnackKind::error : SnackKind::success, SnackDuration::fourSeconds);
}

// ---------------------------------------------------------------------------
// Steps

QCoro::Task<void> ServerSettingsScreen::_testConn(ServerConnectionConfig c) {
    QPointer<ServerSettingsScreen> self(this);
    setBusy(true);
    // An empty key is passed as no key at all, not as an empty one.
    const norbrel_api::ServerApiClient client(c.url,
                                              c.apiKey.isEmpty() ? std::nullopt : std::optional<QString>(c.apiKey));
    try {
        const bool reachable = co_await client.ping();
        // If the page was deleted during the wait, this is dangling too, so nothing of it may be
        // touched. The busy flag went with the page and needs no reset.
        if (!self) co_return;
        const L& l = L::of(self);
        if (!reachable) {
            self->_showSnack(c.name + QStringLiteral(": ") + l.serverNotReachable(), true);
        } else {
            const bool accepted = co_await client.validateAuthorization();
            if (!self) co_return;
            if (accepted) self->_showSnack(c.name + QStringLiteral(": ") + L::of(self).serverAuthValid(), false);
            else self->_showSnack(c.name + QStringLiteral(": ") + L::of(self).serverAuthFailed(), true);
        }
    } catch (...) {
        // Unlocks the buttons before passing the error on; launch() shows it. Without this a
        // failed request would leave them disabled.
        if (self) self->setBusy(false);
        throw;
    }
    if (self) self->setBusy(false);
}

// Confirms if needed, connects, syncs and then has the task views reload. The buttons stay locked
// from the confirmation to the end, on each path that leaves the page alive.
QCoro::Task<void> ServerSettingsScreen::_activateAndConnect(ServerConnectionConfig c) {
    QPointer<ServerSettingsScreen> self(this);
    // The question comes only when leaving local mode. Going from one server to another connects
    // without asking.
    if (!_scope.serverMode().isRemote()) {
        ConfirmOptions ask;
        ask.title = lookedUp(&L::serverSwitchTitle);
        ask.text = lookedUp(&L::serverSwitchText);
        ask.confirmLabel = lookedUp(&L::serverSwitch);
        const bool switchNow = co_await ConfirmDialog::ask(this, ask);
        if (!self || !switchNow) co_return;
    }
    self->setBusy(true);
    // Taken while the page is known to exist, so the calls after an await need not go through a
    // page that may be gone.
    AppScope* scope = &self->_scope;
    bool connected = false;
    try {
        // A named local: the compiler destroys temporaries of an awaited expression twice.
        std::function<void(ServerConnectPhase)> onPhase = [self](ServerConnectPhase phase) {
            // The callback runs during connect(), when the page may already be closed. It opens
            // the loading dialog at loadingSettings and closes it at done; other phases change
            // nothing.
            if (!self) return;
            if (phase == ServerConnectPhase::loadingSettings) self->_showLoadingSettingsDialog();
            else if (phase == ServerConnectPhase::done) self->_hideLoadingSettingsDialog();
        };
        // A failure can show itself in two ways: a false result gets its own message below, while
        // an exception goes through the catch block to launch().
        connected = co_await scope->serverMode().connect(c, onPhase);
        if (self && connected) {
            // The sync is awaited before invalidate(), so the task views are told to reload only
            // after it has finished. Since it is another wait, the page is checked once more
            // afterwards.
            if (scope->serverMode().serverApiClient()) co_await ServerSyncService::syncOnConnect();
            if (self) {
                self->_showSnack(L::of(self).serverConnected(), false);
                // Every task view reloads from the server.
                scope->repositories().invalidate();
            }
        } else if (self) {
            self->_showSnack(L::of(self).serverConnectFailed(), true);
        }
    } catch (...) {
        if (self) {
            // An exception can come before the done phase. The dialog cannot be dismissed by a tap
            // outside, so it has to be closed here.
            self->_hideLoadingSettingsDialog();
            self->setBusy(false);
        }
        throw;
    }
    if (!self) co_return;
    // Does nothing if the done phase has closed the dialog already; it covers a connect() that
    // returns without reporting that phase.
    self->_hideLoadingSettingsDialog();
    self->setBusy(false);
}

// Serves both adding and editing: without edited the form starts empty and its result is added,
// otherwise the result replaces that connection. Leaving the form without saving gives no result
// and changes nothing.
QCoro::Task<void> ServerSettingsScreen::_showAddEditConnectionDialog(std::optional<ServerConnectionConfig> edited) {
    QPointer<ServerSettingsScreen> self(this);
    AppScope* scope = &_scope;
    const std::optional<ServerConnectionConfig> result =
        co_await ServerConnectionDialog::ask(this, scope->serverMode().current().connections, edited);
    if (!self || !result) co_return;
    if (edited) {
        // The connection is found by its old name, because the form may have changed it. Renaming
        // "Home" to "Office" passes "Home" as the key and a result named "Office".
        co_await scope->serverMode().editConnection(edited->name, *result);
        if (self) self->_showSnack(L::of().serverConnectionUpdated(), false);
    } else {
        co_await scope->serverMode().addConnection(*result);
        if (self) self->_showSnack(L::of().serverConnectionAdded(), false);
    }
}

QCoro::Task<void> ServerSettingsScreen::_deleteConnection(ServerConnectionConfig c) {
    QPointer<ServerSettingsScreen> self(this);
    AppScope* scope = &_scope;
    ConfirmOptions ask;
    ask.title = lookedUp(&L::serverDeleteConnection);
    // The text is a function that looks up the wording when called, so it carries its own copy of
    // the name.
    ask.text = ShownText([value = c.name] { return L::of().serverDeleteQuestion().arg(value); });
    ask.confirmLabel = lookedUp(&L::serverDelete);
    ask.destructive = true;
    const bool confirmed = co_await ConfirmDialog::ask(this, ask);
    if (!self || !confirmed) co_return;
    // Removal goes by name, as editing does. The form's check for duplicates keeps names distinct,
    // ignoring case, so that a name points to one connection.
    co_await scope->serverMode().removeConnection(c.name);
    if (self) self->_showSnack(L::of().serverConnectionDeleted(), false);
}

void ServerSettingsScreen::_showLoadingSettingsDialog() {
    // A repeated loadingSettings phase finds the dialog already open and must not stack a second
    // one over it.
    if (_loadingDialogShown) return;
    DialogOptions options;
    // A tap outside must not close it: the dialog stands for work in progress and is closed by the
    // step that opened it.
    options.barrierDismissible = false;
    options.maxWidth = 420;
    auto* dialog = new AdaptiveDialogFrame(options);
    dialog->setObjectName(QStringLiteral("loadingSettingsDialog"));
    const L& l = L::of(this);
    auto* title = new QLabel(l.serverLoadingTitle(), dialog);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    dialog->body()->addWidget(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* spinner = new QProgressBar(dialog);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(48);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    auto* text = new QLabel(l.serverLoadingText(), dialog);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    dialog->body()->addLayout(row);
    _loadingDialog = dialog;
    _loadingDialogShown = true;
    QPointer<ServerSettingsScreen> self(this);
    QObject::connect(dialog, &QObject::destroyed, this, [self] {
        if (self) self->_loadingDialogShown = false;
    });
    AdaptiveDialogFrame::present(this, dialog);
}

// May be called any number of times; after the first call the cleared flag makes it return at
// once. The connecting step relies on this, as it calls it from the callback and again at its end.
void ServerSettingsScreen::_hideLoadingSettingsDialog() {
    if (!_loadingDialogShown) return;
    if (_loadingDialog) _loadingDialog->done();
    _loadingDialog = nullptr;
    _loadingDialogShown = false;
}

// ---------------------------------------------------------------------------
// The add and edit form

ServerConnectionDialog::ServerConnectionDialog(std::vector<ServerConnectionConfig> existing,
                                               std::optional<ServerConnectionConfig> edited, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{}, parent), _existing(std::move(existing)) {
    setObjectName(QStringLiteral("connectionDialog"));
    // Keeps the name the connection had when the form opened. The field may change, but
    // validateName() needs the old name to recognize the connection's own entry in the list.
    if (edited) _editedName = edited->name;
    const L& l = L::of(this);
    auto* title = new QLabel(edited ? L::of().serverEditConnection() : L::of().serverAddServerConnection(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    body()->addWidget(title);

    // Appends the label and the input to the body right away, so the order of the calls below is
    // the order on screen. Each error label is therefore created straight after its field.
    const auto field = [this](const QString& label, const QString& name, const QString& hint, const QString& value) {
        body()->addWidget(new QLabel(label, this));
        auto* edit = new QLineEdit(value, this);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        body()->addWidget(edit);
        return edit;
    };
    const auto errorLabel = [this](const QString& name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setStyleSheet(QStringLiteral("QLabel { color: #D32F2F; }"));
        // Stays hidden, and takes no room, until save() has a message for it.
        label->hide();
        body()->addWidget(label);
        return label;
    };
    _name = field(QStringLiteral("Connection Name"), QStringLiteral("nameField"), QStringLiteral("e.g. Home Server"),
                  edited ? edited->name : QString());
    _nameError = errorLabel(QStringLiteral("nameError"));
    _url = field(L::of().serverUrl(), QStringLiteral("urlField"), QStringLiteral("https://..."),
                 edited ? edited->url : QString());
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    _urlError = errorLabel(QStringLiteral("urlError"));
    body()->addWidget(fieldNote(this, QStringLiteral("urlNote"), L::of().serverUrlNote()));
    _unencrypted = fieldNote(this, QStringLiteral("unencryptedNote"), L::of().serverUnencrypted());
    _unencrypted->setStyleSheet(QStringLiteral("QLabel { color: #E65100; }"));
    body()->addWidget(_unencrypted);
    _key = field(L::of().serverApiKeyOptional(), QStringLiteral("keyField"), L::of().serverBearerToken(),
                 edited ? edited->apiKey : QString());
    _key->setEchoMode(QLineEdit::Password);

    const auto updateNote = [this] { _unencrypted->setVisible(isUnencryptedRemoteUrl(_url->text())); };
    QObject::connect(_url, &QLineEdit::textChanged, this, updateNote);
    // The url of an edited connection was given to the field's constructor, before textChanged was
    // connected, so the note has to be set once by hand.
    updateNote();

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = makeButton(l.cancel(), this, QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* saveButton = makeButton(l.save(), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    row->addWidget(cancel);
    row->addWidget(saveButton);
    body()->addSpacing(4);
    body()->addLayout(row);
    setDefaultButton(saveButton);
    setCancelButton(cancel);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { done(); });
    QObject::connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
}

// Returns the message to show, or an empty string when the name can be used. Blanks at the ends
// and case are ignored: with "Home" and "Office" stored, editing "Home" to " office " is refused
// as a duplicate of "Office", while "HOME" is accepted because the connection's own entry is
// skipped.
QString ServerConnectionDialog::validateName(const QString& name, const std::vector<ServerConnectionConfig>& existing,
                                             const std::optional<QString>& editedName) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return L::of().serverNameRequired();
    for (const ServerConnectionConfig& c : existing) {
        if (editedName && c.name == *editedName) continue; // its own name is no other connection's
        if (c.name.trimmed().compare(trimmed, Qt::CaseInsensitive) == 0) return L::of().serverNameExists();
    }
    return QString();
}

// Follows the same convention as validateName(): empty means valid. A blank field is tested first
// so that it gets the message for a required value and not the one for a malformed address.
QString ServerConnectionDialog::validateUrl(const QString& url) {
    if (url.trimmed().isEmpty()) return L::of().serverUrlRequired();
    if (!isServerUrl(url)) return L::of().serverUrlInvalid();
    return QString();
}

// Checks both fields before deciding, so that two mistakes are shown together, and a corrected
// field loses its old message. The dialog closes only when both are valid.
void ServerConnectionDialog::save() {
    const QString nameError = validateName(_name->text(), _existing, _editedName);
    const QString urlError = validateUrl(_url->text());
    _nameError->setText(nameError);
    _nameError->setVisible(!nameError.isEmpty());
    _urlError->setText(urlError);
    _urlError->setVisible(!urlError.isEmpty());
    if (!nameError.isEmpty() || !urlError.isEmpty()) return;
    // The dialog's answer is a QVariant, so the three texts travel in a map. The keys must match
    // those that ask() reads; a misspelled one would come out as an empty string there.
    QVariantMap answer;
    answer.insert(QStringLiteral("name"), _name->text().trimmed());
    answer.insert(QStringLiteral("url"), _url->text().trimmed());
    answer.insert(QStringLiteral("apiKey"), _key->text().trimmed());
    done(answer);
}

QCoro::Task<std::optional<ServerConnectionConfig>> ServerConnectionDialog::ask(
    QWidget* context, std::vector<ServerConnectionConfig> existing, std::optional<ServerConnectionConfig> edited) {
    auto* dialog = new ServerConnectionDialog(std::move(existing), std::move(edited));
    const QVariant answer = co_await exec(context, dialog);
    // Cancel calls done() without a value, which arrives here as an invalid QVariant. A saved form
    // always brings a map, even when the key in it is empty.
    if (!answer.isValid()) co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    // The values are given by position, so their order must stay name, url, key. All three are
    // strings, and the compiler would not notice a swap.
    co_return ServerConnectionConfig{map.value(QStringLiteral("name")).toString(),
                                     map.value(QStringLiteral("url")).toString(),
                                     map.value(QStringLiteral("apiKey")).toString()};
}

void registerServerSettingsScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kServerSettingsScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                // The screen keeps a reference to the scope and cannot exist
                                // without one, so the factory returns no widget in that case.
                                if (!args.scope) return nullptr;
                                return new ServerSettingsScreen(*args.scope, parent);
                            });
}

} // namespace norbrel
