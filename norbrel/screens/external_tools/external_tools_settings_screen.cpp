/*
 * Shows and edits the settings for remote MCP servers: the catalogue source with its address and
 * key, a form to add a server, and a card for each selected server. With _client set, settings are
 * read from and written to a task server and then copied into the local service; without it the
 * service loads and stores them itself. init() reads, build() creates the pages from the current
 * state, and smaller methods refresh the source, the list and the test buttons. While the server's
 * settings are unread, two checks stop writes to it. The edit dialog hands back a changed record,
 * which the screen then stores.
 */
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/external_tools/external_tools_catalog_screen.h"
#include "norbrel/screens/external_tools/mcp_tools_viewer.h"
#include "norbrel/screens/external_tools/selected_servers_store.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using mcp_core::Json;
using namespace Qt::Literals::StringLiterals;
using McpToolConfig = norbrel_api::McpToolConfig;

namespace {

// The server client refuses to send stored keys to a task server over plain
// http on another computer; the screen says so, whatever the step was.
bool showRefusedSend(QWidget* context, const std::exception& e) {
    // Tells the caller whether the failure has been dealt with: on false nothing was shown, and
    // the caller reports the error in its own words.
    if (!dynamic_cast<const norbrel_api::SecretsRefusedError*>(&e)) return false;
    SnackBar::show(context, L::of(context).serverSecretsRefused(), SnackKind::error, SnackDuration::sixSeconds,
                   QColor(0xFFEF5350));
    return true;
}

const QColor kGreen(0xFF4CAF50);
const QColor kRed(0xFFEF5350);
const QColor kOrange(0xFFFB8C00);
const QColor kGrey(0xFF9E9E9E);
const QColor kAccent(0xFF0277BD);

ExternalToolsSettingsService& service() { return ExternalToolsSettingsService::instance(); }

QString displayName(const McpToolConfig& r) { return mcpServerDisplayName(r); }

// Turns a form field into an optional value: " a b " gives "a b", while a field of spaces gives
// none, so callers can add a default with value_or().
std::optional<QString> nonBlank(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// The buddy is passed apart from the field it describes because it has to be the widget that takes
// the keyboard; for a SecretField that is its inner editor.
QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

QLineEdit* lineField(QWidget* parent, const QString& name, const QString& hint) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    return edit;
}

// The style rule names the object, so the border is drawn on this frame alone. A bare QFrame rule
// would also reach the labels inside, since QLabel is a QFrame. showCardTests() finds the server
// cards by the same name.
QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setStyleSheet(u"QFrame#%1 { border: 1px solid rgba(128,128,128,90); border-radius: 10px; }"_s.arg(name));
    return frame;
}

// An unset state is a third case beside online and offline; statusColor() makes the same split, so
// text and dot agree.
QString statusLabel(const std::optional<bool>& online, const L& t) {
    if (!online) return t.etStatusUnknown();
    return *online ? t.etStatusOnline() : t.etStatusOffline();
}

QColor statusColor(const std::optional<bool>& online) {
    if (!online) return kGrey;
    return *online ? kGreen : kRed;
}

// The given scope goes before the current one. No scope, or a mode that is not remote, gives no
// client, and the screen then works on the local service.
std::optional<norbrel_api::ServerApiClient> serverClient(AppScope* scope) {
    AppScope* from = scope ? scope : AppScope::current();
    if (!from || !from->serverMode().isRemote()) return std::nullopt;
    return from->serverMode().serverApiClient();
}

} // namespace

// A failure leaves the switch and shares the return below it, so a value outside the listed cases
// would be red as well.
QColor McpTestOutcome::color() const {
    switch (tone) {
    case McpTestTone::success: return kGreen;
    case McpTestTone::credentials: return kOrange;
    case McpTestTone::failure: break;
    }
    return kRed;
}

namespace {

// The test's message in the interface language: the service's sentence, and
// after " Diagnostic: " at most three attempts joined by " | ", each
// "GET <address> -> <what happened>", every part turned on its own.
QString shownTestMessage(const L& l, const QString& text) {
    const QString mark = u" Diagnostic: "_s;
    // "Failed. Diagnostic: GET a -> x | GET b -> y" is cut into "Failed.", the mark and two
    // attempts. The sentence, the mark's word and the endings x and y are translated; the rest is
    // put back as it was.
    const qsizetype at = text.indexOf(mark);
    // Without the mark the whole text is one message.
    if (at < 0) return shownError(l, text);
    QStringList attempts = text.mid(at + mark.size()).split(u" | "_s);
    for (QString& attempt : attempts) {
        const QString arrow = u" -> "_s;
        const qsizetype end = attempt.indexOf(arrow);
        // Everything up to and including the arrow stays as it is. An attempt without an arrow is
        // left unchanged.
        if (end >= 0) attempt = attempt.left(end + arrow.size()) + shownError(l, attempt.mid(end + arrow.size()));
    }
    return shownError(l, text.left(at)) + u' ' + shownError(l, u"Diagnostic:"_s) + u' ' + attempts.join(u" | "_s);
}

} // namespace

// Judges a test by two things: the success flag and then the HTTP status. A flag alone does not
// make it a success: with status 500 the default tone and the service's own message stay, while
// 401 gives the credentials tone and a message of its own.
McpTestOutcome mcpTestOutcome(const Json& result) {
    McpTestOutcome out;
    // The service's words are English; the screen says them in its language.
    out.message = shownTestMessage(L::of(), mcp_core::json::textOr(result, "message"));
    if (!mcp_core::json::boolOr(result, "success", false)) return out;
    // A missing status reads as 0, which falls in neither range below.
    const std::int64_t status = mcp_core::json::integerOr(result, "statusCode", 0);
    if (status >= 200 && status <= 299) {
        out.tone = McpTestTone::success;
    } else if (status == 401 || status == 403) {
        out.tone = McpTestTone::credentials;
        out.message = L::of().etCredentialsRefused().arg(status);
    }
    return out;
}

// --- ExternalToolsSettingsScreen ---

ExternalToolsSettingsScreen::ExternalToolsSettingsScreen(AppScope* scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _client(serverClient(scope)) {
    setUp();
}

ExternalToolsSettingsScreen::ExternalToolsSettingsScreen(std::optional<norbrel_api::ServerApiClient> client,
                                                         QWidget* parent)
    : QWidget(parent), _client(std::move(client)) {
    setUp();
}

// Creates what has to outlive build(): the header, the stack, the controllers for the secret
// fields and the two test actions. Both constructors come here and differ just in how they get
// _client.
void ExternalToolsSettingsScreen::setUp() {
    setObjectName(QString::fromLatin1(screens::kExternalToolsSettingsScreen));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(L::of(this).remoteMcpServers(), this);
    auto* search = new QToolButton(this);
    search->setObjectName(u"searchCatalogButton"_s);
    search->setIcon(glyphIcon(Glyph::search, palette().color(QPalette::WindowText)));
    search->setEnabled(false);
    connect(search, &QToolButton::clicked, this, [this] { openCatalog(); });
    _header->addTrailingWidget(search);
    column->addWidget(_header);
    _stack = new QStackedWidget(this);
    column->addWidget(_stack, 1);
    // The controllers belong to the screen and not to a page, so keys and passwords already typed
    // are still there when build() replaces the fields.
    _smitheryKey = new mcp_ui_core::TextController({}, this);
    _apiKey = new mcp_ui_core::TextController({}, this);
    _apiPassword = new mcp_ui_core::TextController({}, this);
    _testAction = new AsyncAction(this);
    _cardTestAction = new AsyncAction(this);
    // The connection is made once here; showCardTests() looks the cards up afresh, so it also
    // works for cards built later.
    connect(_cardTestAction, &AsyncAction::busyChanged, this, [this] { showCardTests(); });
    // Has to run before init(), which writes into _catalogUrl, a field that build() creates.
    build();
    init();
}

// Tells running tests to stop. Their coroutines may still resume after this, which is why they
// test their QPointer first.
ExternalToolsSettingsScreen::~ExternalToolsSettingsScreen() {
    _testAction->cancel();
    _cardTestAction->cancel();
}

// Replaces the pages of the stack with new ones in the current language. It runs at the start,
// after a read has ended, at the start of a reload and on a language change, so whatever must
// survive it belongs in members or in the service.
void ExternalToolsSettingsScreen::build() {
    const L& l = L::of(this);
    const L& t = L::of(this);
    // removeWidget() takes a page out of the stack without deleting it, so the page is retired
    // separately.
    while (_stack->count() > 0) {
        QWidget* w = _stack->widget(0);
        _stack->removeWidget(w);
        retireWidget(w);
    }
    _header->setTitle(l.remoteMcpServers());
    // The header is not rebuilt, so its button is found by name and updated in place.
    if (auto* search = findChild<QToolButton*>(u"searchCatalogButton"_s)) {
        search->setToolTip(t.etSearchServers());
        search->setAccessibleName(t.etSearchServers());
        search->setEnabled(!_loading);
    }

    // Must be the first page added: the end of this method selects it by index 0 while a read is
    // running.
    auto* loadingPage = new QWidget(_stack);
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    auto* spinner = new QProgressBar(loadingPage);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _stack->addWidget(loadingPage);

    // After a failed read the page offers just the cause and a reload button, and the fields below
    // are not created. reload() clears the error and builds the full page before init() fills
    // those fields again.
    if (readFailed()) {
        auto* failed = new QWidget(_stack);
        failed->setObjectName(u"readFailed"_s);
        auto* failedColumn = new QVBoxLayout(failed);
        failedColumn->addStretch(1);
        auto* cause = new QLabel(t.etLoadFailed() + shownError(t, _readError), failed);
        cause->setObjectName(u"readFailedText"_s);
        cause->setWordWrap(true);
        cause->setAlignment(Qt::AlignHCenter);
        failedColumn->addWidget(cause);
        auto* again = makeButton(t.reload(), failed, u"outlined"_s);
        again->setObjectName(u"reloadButton"_s);
        connect(again, &QPushButton::clicked, this, [this] {
            auto reading = reload();
            Q_UNUSED(reading); // init() catches its failures and shows them on the page
        });
        failedColumn->addWidget(again, 0, Qt::AlignHCenter);
        failedColumn->addStretch(2);
        _stack->addWidget(failed);
        _stack->setCurrentWidget(failed);
        // Overrides the state set above, which looks at _loading alone: the catalogue saves a
        // whole selection, and the stored one is not known here.
        if (auto* search = findChild<QToolButton*>(u"searchCatalogButton"_s)) search->setEnabled(false);
        return;
    }

    auto* scroll = new QScrollArea(_stack);
    scroll->setObjectName(u"externalToolsScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* list = new QVBoxLayout(page);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(12);

    auto* info = new QLabel(t.etInfoCard(), page);
    info->setObjectName(u"infoCard"_s);
    info->setWordWrap(true);
    QColor tint = kAccent;
    tint.setAlphaF(0.08);
    info->setStyleSheet(u"background: %1; border-radius: 8px; padding: 12px;"_s.arg(tint.name(QColor::HexArgb)));
    list->addWidget(info);

    auto* sourceHeading = new QLabel(t.etCatalogSource(), page);
    sourceHeading->setStyleSheet(u"font-weight: 700;"_s);
    list->addWidget(sourceHeading);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    _sourceGroup = new QButtonGroup(page);
    _sourceGroup->setExclusive(true);
    const std::pair<const char*, QString> sources[] = {{ExternalToolsSettingsService::kSourcePulseMcp, t.etPulseMcp()},
                                                       {ExternalToolsSettingsService::kSourceSmithery, t.etSmithery()},
                                                       {ExternalToolsSettingsService::kSourceCustom, t.etCustom()}};
    for (const auto& [value, label] : sources) {
        auto* button = new QPushButton(label, page);
        // showSource() finds the chosen button by this name, so the prefix and the value must be
        // put together the same way there.
        button->setObjectName(u"source_"_s + QString::fromLatin1(value));
        button->setCheckable(true);
        button->setChecked(_source == QLatin1String(value));
        // A segmented control: only the chosen segment is filled.
        button->setStyleSheet(
            u"QPushButton { background: transparent; color: palette(text); border: 1px solid #7C4DFF; "
            "border-radius: 0; padding: 6px 16px; }"
            "QPushButton:checked { background: #7C4DFF; color: white; }"
            "QPushButton:focus { border: 2px solid #B388FF; }"_s);
        _sourceGroup->addButton(button);
        segments->addWidget(button);
        const QString v = QString::fromLatin1(value);
        // Bound to clicked and not to a change of the checked state: setChecked() in showSource()
        // does not emit clicked, so redrawing the choice does not save it again.
        connect(button, &QPushButton::clicked, this, [this, v] { chooseSource(v); });
    }
    segments->addStretch(1);
    list->addLayout(segments);
    _sourceLine = new QLabel(page);
    _sourceLine->setObjectName(u"sourceLine"_s);
    _sourceLine->setWordWrap(true);
    list->addWidget(_sourceLine);

    _catalogUrlRow = new QWidget(page);
    auto* urlRow = new QHBoxLayout(_catalogUrlRow);
    urlRow->setContentsMargins(0, 0, 0, 0);
    _catalogUrl = lineField(_catalogUrlRow, u"catalogUrlField"_s, ServiceEndpoints::smitheryRegistry());
    _catalogUrl->setText(service().catalogBaseUrl());
    urlRow->addWidget(fieldLabel(t.etCatalogUrl(), _catalogUrl, _catalogUrlRow));
    urlRow->addWidget(_catalogUrl, 1);
    _saveUrlButton = makeButton(t.etSaveUrl(), _catalogUrlRow);
    _saveUrlButton->setObjectName(u"saveCatalogUrlButton"_s);
    connect(_saveUrlButton, &QPushButton::clicked, this, [this] { saveCatalogUrl(); });
    urlRow->addWidget(_saveUrlButton);
    list->addWidget(_catalogUrlRow);

    _smitheryKeyBox = new QWidget(page);
    auto* keyColumn = new QVBoxLayout(_smitheryKeyBox);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    // The widget works on the controller made in setUp(), which keeps the text; the widget itself
    // is replaced with the page.
    auto* keyField = new mcp_ui_core::SecretField(_smitheryKey, _smitheryKeyBox);
    keyField->setObjectName(u"smitheryKeyField"_s);
    keyColumn->addWidget(fieldLabel(t.etApiKeyOptional(), keyField->editor(), _smitheryKeyBox));
    keyColumn->addWidget(keyField);
    _smitheryKeyNote =
        new QLabel(t.etSmitheryKeyNote().arg(QUrl(ServiceEndpoints::smitheryServers()).host()), _smitheryKeyBox);
    _smitheryKeyNote->setWordWrap(true);
    keyColumn->addWidget(_smitheryKeyNote);
    _saveKeyButton = makeButton(t.etSaveApiKey(), _smitheryKeyBox);
    _saveKeyButton->setObjectName(u"saveSmitheryKeyButton"_s);
    connect(_saveKeyButton, &QPushButton::clicked, this, [this] { saveSmitheryKey(); });
    connect(_smitheryKey, &mcp_ui_core::TextController::changed, this,
            [this] { _smitheryKeyNote->setVisible(!_smitheryKey->text().trimmed().isEmpty()); });
    // Set once by hand, because the controller may already hold a key from before this build and
    // would send no change signal for it.
    _smitheryKeyNote->setVisible(!_smitheryKey->text().trimmed().isEmpty());
    keyColumn->addWidget(_saveKeyButton, 0, Qt::AlignLeft);
    list->addWidget(_smitheryKeyBox);

    // The form to add a server by hand.
    QFrame* form = card(page, u"addServerCard"_s);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(16, 16, 16, 16);
    auto* formTitle = new QLabel(t.etAddCustomServer(), form);
    formTitle->setStyleSheet(u"font-weight: 700;"_s);
    formColumn->addWidget(formTitle);
    _name = lineField(form, u"nameField"_s, t.etNameHint());
    formColumn->addWidget(fieldLabel(t.etName(), _name, form));
    formColumn->addWidget(_name);
    _url = lineField(form, u"serverUrlField"_s, u"https://example.com/mcp-server"_s);
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    formColumn->addWidget(fieldLabel(t.etServerUrl(), _url, form));
    formColumn->addWidget(_url);
    // Enter in the address field runs the test; adding the server takes a click on its button.
    connect(_url, &QLineEdit::returnPressed, this, [this] { startTest(); });
    _endpoint = lineField(form, u"endpointField"_s, u"/mcp"_s);
    // The usual endpoint is filled in as real text. If the user empties the field, adding and
    // testing still use "/mcp".
    _endpoint->setText(u"/mcp"_s);
    formColumn->addWidget(fieldLabel(t.etMcpEndpoint(), _endpoint, form));
    formColumn->addWidget(_endpoint);
    auto* endpointLine = new QLabel(t.etEndpointLine(), form);
    mcp_ui_core::holdReadableTone(endpointLine, QColor(0x808080), u"font-size: 11px;"_s);
    formColumn->addWidget(endpointLine);
    auto* apiKeyField = new mcp_ui_core::SecretField(_apiKey, form);
    apiKeyField->setObjectName(u"apiKeyField"_s);
    apiKeyField->setPlaceholderText(t.etBearerHint());
    formColumn->addWidget(fieldLabel(t.etApiKeyOptional(), apiKeyField->editor(), form));
    formColumn->addWidget(apiKeyField);
    _apiKeyNote = new QLabel(t.etApiKeyNote(), form);
    _apiKeyNote->setWordWrap(true);
    // Like the note for the catalogue key, this follows the controller's text, and spaces alone do
    // not bring it up.
    _apiKeyNote->setVisible(!_apiKey->text().trimmed().isEmpty());
    connect(_apiKey, &mcp_ui_core::TextController::changed, this,
            [this] { _apiKeyNote->setVisible(!_apiKey->text().trimmed().isEmpty()); });
    formColumn->addWidget(_apiKeyNote);
    auto* passwordField = new mcp_ui_core::SecretField(_apiPassword, form);
    passwordField->setObjectName(u"apiPasswordField"_s);
    passwordField->setPlaceholderText(t.etPasswordHint());
    formColumn->addWidget(fieldLabel(t.etApiPasswordOptional(), passwordField->editor(), form));
    formColumn->addWidget(passwordField);
    _testMessage = new QLabel(form);
    _testMessage->setObjectName(u"testMessage"_s);
    _testMessage->setWordWrap(true);
    // Lets the user copy the text of a failed test, diagnostics included.
    _testMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _testMessage->setVisible(false);
    formColumn->addWidget(_testMessage);
    auto* buttons = new QHBoxLayout;
    _testButton = makeButton(t.etTest(), form);
    _testButton->setObjectName(u"testButton"_s);
    _cancelTestButton = makeButton(l.cancel(), form);
    _cancelTestButton->setObjectName(u"cancelTestButton"_s);
    _addButton = makeButton(t.etAdd(), form, u"primary"_s);
    _addButton->setObjectName(u"addButton"_s);
    buttons->addWidget(_testButton);
    buttons->addWidget(_cancelTestButton);
    buttons->addWidget(_addButton);
    buttons->addStretch(1);
    formColumn->addLayout(buttons);
    // The action outlives the buttons, so each build has to tie the new ones to it. It then takes
    // care of blocking Test and of offering Cancel during a run.
    _testAction->disableWhileBusy(_testButton);
    _testAction->setCancelButton(_cancelTestButton);
    connect(_testButton, &QPushButton::clicked, this, [this] { startTest(); });
    connect(_addButton, &QPushButton::clicked, this, [this] { addCustomServer(); });
    list->addWidget(form);

    auto* selectedRow = new QHBoxLayout;
    auto* selectedTitle = new QLabel(t.etSelectedServers(), page);
    selectedTitle->setStyleSheet(u"font-weight: 700;"_s);
    _countLabel = new QLabel(page);
    _countLabel->setObjectName(u"selectedCount"_s);
    mcp_ui_core::holdReadableTone(_countLabel, QColor(0x808080), u"font-size: 12px;"_s);
    selectedRow->addWidget(selectedTitle);
    selectedRow->addStretch(1);
    selectedRow->addWidget(_countLabel);
    list->addLayout(selectedRow);
    // The cards get their own layout, so rebuildList() can empty it without touching the rest of
    // the page.
    _listColumn = new QVBoxLayout;
    _listColumn->setSpacing(8);
    list->addLayout(_listColumn);
    list->addStretch(1);
    scroll->setWidget(page);
    _stack->addWidget(scroll);
    // Index 0 is the loading page, index 1 the settings. Both exist by now, because the failure
    // page has returned earlier.
    _stack->setCurrentIndex(_loading ? 0 : 1);
    // Both calls come last because they fill widgets made above; rebuildList() also takes the
    // cards' parent from the layout, which must already sit in the page.
    showSource();
    rebuildList();
}

void ExternalToolsSettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The test for _stack covers events that arrive before setUp() has created it. Labels are made
    // with fixed text, so a language change needs a full build().
    if (event->type() == QEvent::LanguageChange && _stack) build();
}

// Reads the settings once and then builds the page from them. A failure ends differently in the
// two modes: with a server the page shows the failure and waits for a reload, locally it opens
// with what the service holds.
QCoro::Task<void> ExternalToolsSettingsScreen::init() {
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto keep = service().shared_from_this();
    try {
        if (_client) {
            auto reading = _client->getExternalToolsSettings(std::chrono::seconds(30));
            const Json settings = co_await reading;
            std::vector<McpToolConfig> records;
            // Entries that are not objects are passed over. Without a list the records stay empty,
            // and the service gets an empty selection.
            if (const Json* list = mcp_core::json::optionalList(settings, "selected_servers"))
                for (const Json& item : *list)
                    if (item.is_object()) records.push_back(McpToolConfig::fromJson(item));
            // The service is given the server's values because rebuildList() and the catalogue
            // page read the selection from there.
            keep->applyInMemory(mcp_core::json::optionalText(settings, "catalog_base_url"),
                                mcp_core::json::optionalText(settings, "catalog_source"), std::move(records),
                                mcp_core::json::optionalText(settings, "smithery_api_key"));
        } else {
            auto loading = keep->load();
            co_await loading;
        }
    } catch (const std::exception& e) {
        log.info(u"[ExternalTools] Could not read the settings: "_s + mcp_core::errorText(e));
        // The screen may have been closed during the read; the log line above does not need it,
        // but everything below does.
        if (!self) co_return;
        if (_client) {
            // What this machine knows is not the server's list: the page waits for a read that works.
            _readError = mcp_core::messageOf(e);
            // Set before build(), together with _readError, since build() chooses the page to show
            // from these two.
            _loading = false;
            build();
            // Sent on this path too, so a listener learns that the read has ended, not that it
            // worked.
            Q_EMIT loaded();
            co_return;
        }
        // Locally the page still opens on what the service holds.
        SnackBar::show(self, L::of(self).etLoadFailed() + mcp_core::messageOf(e), SnackKind::error);
    }
    if (!self) co_return;
    // Both modes meet here. Key and source have to be in place before build(), which reads them
    // for the key note and the chosen segment.
    _readError.clear();
    _catalogUrl->setText(keep->catalogBaseUrl());
    _smitheryKey->setText(keep->smitheryApiKey());
    _source = keep->catalogSource();
    _loading = false;
    build();
    Q_EMIT loaded();
}

// Brings the segments, the line of explanation and the two optional boxes in line with _source. It
// stores nothing, so chooseSource() can call it before saving and again to go back.
void ExternalToolsSettingsScreen::showSource() {
    const L& t = L::of(this);
    for (QAbstractButton* b : _sourceGroup->buttons()) b->setChecked(b->objectName() == u"source_"_s + _source);
    if (_source == QLatin1String(ExternalToolsSettingsService::kSourceSmithery))
        _sourceLine->setText(t.etSourceSmithery().arg(QUrl(ServiceEndpoints::smitheryRegistry()).host()));
    else if (_source == QLatin1String(ExternalToolsSettingsService::kSourceCustom))
        _sourceLine->setText(t.etSourceCustom());
    else _sourceLine->setText(t.etSourcePulse().arg(QUrl(ServiceEndpoints::mcpRegistry()).host()));
    // The address can be edited for the custom source alone. The key box is also there for
    // Smithery and is hidden just for PulseMCP.
    _catalogUrlRow->setVisible(_source == QLatin1String(ExternalToolsSettingsService::kSourceCustom));
    _smitheryKeyBox->setVisible(_source != QLatin1String(ExternalToolsSettingsService::kSourcePulseMcp));
}

// Draws the cards from the service's list and not from a copy, so a caller has to store its change
// first. It is called after failed changes as well, which brings the page back to what the service
// holds.
void ExternalToolsSettingsScreen::rebuildList() {
    const L& t = L::of(this);
    while (QLayoutItem* item = _listColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) retireWidget(w);
        delete item;
    }
    const std::vector<McpToolConfig> servers = service().selectedServers();
    _countLabel->setText(QString::number(servers.size()) + t.etSelectedSuffix());
    if (servers.empty()) {
        auto* empty = new QLabel(t.etNoServers(), _listColumn->parentWidget());
        empty->setObjectName(u"emptyList"_s);
        empty->setWordWrap(true);
        _listColumn->addWidget(empty);
    }
    for (const McpToolConfig& record : servers) _listColumn->addWidget(serverCard(record, _listColumn->parentWidget()));
    // New cards come with Test enabled and Cancel hidden; if a test is running they need its state
    // at once.
    showCardTests();
    Q_EMIT listChanged();
}

// The buttons capture the record by value, so a card acts on the server as it was when drawn. Any
// change to the list therefore has to be followed by rebuildList().
QWidget* ExternalToolsSettingsScreen::serverCard(const McpToolConfig& record, QWidget* parent) {
    const L& t = L::of(this);
    QFrame* frame = card(parent, u"serverCard"_s);
    // showCardTests() compares this with _cardTestUrl to find the card whose test is running.
    frame->setProperty("serverUrl", record.serverUrl());
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    auto* dot = new QLabel(frame);
    dot->setObjectName(u"statusDot"_s);
    dot->setFixedSize(10, 10);
    // The last test here decides over what the record holds: a test does not change the record.
    const std::optional<bool> online = _lastCall.contains(record.serverUrl())
                                           ? std::optional<bool>(_lastCall.value(record.serverUrl()))
                                           : record.isOnline();
    dot->setStyleSheet(u"background: %1; border-radius: 5px;"_s.arg(statusColor(online).name()));
    dot->setToolTip(t.etStatusTooltip() + statusLabel(online, t));
    row->addWidget(dot, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(displayName(record), frame);
    title->setObjectName(u"serverName"_s);
    title->setStyleSheet(u"font-size: 18px; font-weight: 600;"_s);
    texts->addWidget(title);
    QStringList lines;
    // A blank description adds no line, so the text then starts with the address.
    if (const QString d = record.description().value_or(QString()).trimmed(); !d.isEmpty()) lines << d;
    lines << ExternalToolsSettingsService::redactApiKey(record.serverUrl());
    lines << t.etCloudMcp() + statusLabel(online, t);
    // A server that answered without a key needs none. Whether one that has
    // not answered needs a key is not known here, so nothing is said of it.
    if (!record.apiKey().value_or(QString()).trimmed().isEmpty()) lines << t.etKeyConfigured();
    else if (online == true) lines << t.etKeyNotNeeded();
    auto* body = new QLabel(lines.mid(0, 5).join(u'\n'), frame);
    body->setObjectName(u"serverLines"_s);
    body->setWordWrap(true);
    texts->addWidget(body);
    row->addLayout(texts, 1);

    const QColor ink = palette().color(QPalette::WindowText);
    // Adds the button to the row at once, so the order of the calls below is the order on the
    // screen; it returns the button for connecting.
    const auto action = [&](const QString& name, Glyph glyph, const QString& tip) {
        auto* b = new QToolButton(frame);
        b->setObjectName(name);
        b->setIcon(glyphIcon(glyph, ink));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        row->addWidget(b, 0, Qt::AlignTop);
        return b;
    };
    connect(action(u"discoverButton"_s, Glyph::search, t.etDiscoverTools()), &QToolButton::clicked, this,
            [this, record] { openServerTools(record, false); });
    connect(action(u"hintsButton"_s, Glyph::lightbulb, t.etGenerateViewHints()), &QToolButton::clicked, this,
            [this, record] { openServerTools(record, true); });
    connect(action(u"editButton"_s, Glyph::edit, t.etEditServer()), &QToolButton::clicked, this,
            [this, record] { editServer(record); });
    connect(action(u"testServerButton"_s, Glyph::playCircle, t.etTest()), &QToolButton::clicked, this,
            [this, record] { startCardTest(record); });
    auto* stop = new QPushButton(t.cancel(), frame);
    stop->setObjectName(u"cardTestCancel"_s);
    // Keeps Enter from pressing this button if the screen is ever placed in a dialog.
    stop->setAutoDefault(false);
    stop->hide();
    row->addWidget(stop, 0, Qt::AlignTop);
    // All cards share one test action, so this stops the running test whichever card it belongs
    // to; the button is visible just on the tested card.
    connect(stop, &QPushButton::clicked, _cardTestAction, &AsyncAction::cancel);
    auto* remove = action(u"removeButton"_s, Glyph::trash, QString());
    // action() used its empty tip as the accessible name too, so the name is set here for screen
    // readers.
    remove->setAccessibleName(t.etRemoveServer());
    connect(remove, &QToolButton::clicked, this, [this, record] { removeServer(record); });
    return frame;
}

void ExternalToolsSettingsScreen::showCardTests() {
    // A rebuilt list gets the same state: every Test waits, the tested card offers its Cancel.
    const bool busy = _cardTestAction->isBusy();
    for (QFrame* frame : findChildren<QFrame*>(u"serverCard"_s)) {
        auto* test = frame->findChild<QToolButton*>(u"testServerButton"_s);
        // Comes before the focus is moved below: a disabled button cannot take the keyboard.
        if (test) test->setEnabled(!busy);
        if (auto* stop = frame->findChild<QPushButton*>(u"cardTestCancel"_s)) {
            const bool shown = busy && frame->property("serverUrl").toString() == _cardTestUrl;
            // The keyboard goes back to the card's Test, not on to the delete button after the hidden Cancel.
            if (!shown && stop->hasFocus() && test) test->setFocus(Qt::OtherFocusReason);
            stop->setVisible(shown);
        }
    }
}

bool ExternalToolsSettingsScreen::isCardTesting() const { return _cardTestAction->isBusy(); }

// Starts a test from a card and tells whether it could: there is one card test at a time for the
// whole list, and a second request is turned away with false.
bool ExternalToolsSettingsScreen::startCardTest(McpToolConfig record) {
    if (_cardTestAction->isBusy()) return false;
    // Set before the run starts, because the change to busy calls showCardTests(), which reads it.
    _cardTestUrl = record.serverUrl();
    QPointer<ExternalToolsSettingsScreen> self(this);
    // Captures belong to the lambda and not to the coroutine's own frame, so they are read before
    // the co_await; testSelectedServer() has its own copies of the record and the token.
    return _cardTestAction->run([self, record](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto testing = self->testSelectedServer(record, cancel);
        co_await testing;
    });
}

// Shows the form's test result in the colour of its tone. An empty text hides the label, which is
// how callers clear an old result; the tone they pass then has no visible effect.
void ExternalToolsSettingsScreen::setTestMessage(const QString& text, McpTestTone tone) {
    _testTone = tone;
    McpTestOutcome outcome{tone, text};
    _testMessage->setText(text);
    _testMessage->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(outcome.color().name()));
    _testMessage->setVisible(!text.isEmpty());
}

QCoro::Task<void> ExternalToolsSettingsScreen::reload() {
    // A read is already running, and its end will build the page.
    if (_loading) co_return;
    _loading = true;
    _readError.clear();
    // With _loading set and the error cleared, this shows the loading page and creates the fields
    // init() will write to.
    build();
    auto reading = init();
    co_await reading;
}

// The check made when the user starts an action: it shows the reason and returns true if the
// server's settings are still unread or could not be read. Without a client it does not apply.
bool ExternalToolsSettingsScreen::refusesToSend() {
    if (!_client || !(readFailed() || _loading)) return false;
    SnackBar::show(this, L::of(this).etLoadFailed() + shownError(L::of(this), _readError), SnackKind::error);
    return true;
}

// The same condition as an exception, checked again right before sending. refusesToSend() may have
// passed long ago: a reload can begin while a question or the edit dialog is open. The callers'
// catch blocks show the text.
void ExternalToolsSettingsScreen::refuseUnread() const {
    if (_client && (readFailed() || _loading))
        throw std::runtime_error(L::of(this).etLoadFailed().toStdString() + _readError.toStdString());
}

// Sends an object with a single key, such as {"catalog_source": "pulsemcp"}, so the other settings
// are not part of the request. It uses _client without testing it, so it may be called in server
// mode only.
QCoro::Task<void> ExternalToolsSettingsScreen::putSetting(const char* key, Json value) {
    refuseUnread();
    Json body = Json::object();
    body[key] = std::move(value);
    auto putting = _client->putExternalToolsSettings(std::move(body));
    co_await putting;
}

// Takes the complete new list, not a change to it: a server missing from the argument is missing
// from the stored selection.
QCoro::Task<void> ExternalToolsSettingsScreen::saveSelected(std::vector<McpToolConfig> servers) {
    refuseUnread();
    auto saving = saveSelectedServerList(std::move(servers), _client);
    co_await saving;
}

// The old address names the record being edited, since the edit may have changed the address
// itself. It is none when a server is added.
QCoro::Task<void> ExternalToolsSettingsScreen::upsert(McpToolConfig record, std::optional<QString> oldServerUrl) {
    refuseUnread();
    auto upserting = upsertSelectedServerRecord(std::move(record), std::move(oldServerUrl), _client);
    co_await upserting;
}

QCoro::Task<void> ExternalToolsSettingsScreen::addCustomServer() {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    const L& t = L::of(this);
    const QString url = _url->text().trimmed();
    // The address is the one field that must be filled in; the others have defaults or may be
    // missing.
    if (url.isEmpty()) {
        SnackBar::show(this, t.etUrlRequired(), SnackKind::error, SnackDuration::fourSeconds, kRed);
        co_return;
    }
    // The disabled button doubles as a lock: a second call during the wait below ends here and
    // does not add the server twice.
    if (!_addButton->isEnabled()) co_return;
    _addButton->setEnabled(false);
    McpToolConfig::Options o;
    o.name = nonBlank(_name->text()).value_or(url);
    o.mcpEndpoint = nonBlank(_endpoint->text()).value_or(u"/mcp"_s);
    o.apiKey = nonBlank(_apiKey->text());
    o.apiPassword = nonBlank(_apiPassword->text());
    try {
        auto upserting = upsert(McpToolConfig(url, o), std::nullopt);
        co_await upserting;
        if (!self) co_return;
        // The form is emptied only after the server has been stored, so a failed attempt leaves
        // the input for another try.
        _name->clear();
        _url->clear();
        _apiKey->setText(QString());
        _apiPassword->setText(QString());
        _endpoint->setText(u"/mcp"_s);
        setTestMessage(QString(), McpTestTone::failure);
        SnackBar::show(this, L::of(this).etServerAdded(), SnackKind::success);
        rebuildList();
    } catch (const std::exception& e) {
        if (self && !showRefusedSend(self, e))
            SnackBar::show(self, L::of(self).etAddFailed() + mcp_core::messageOf(e), SnackKind::error,
                           SnackDuration::fourSeconds, kRed);
    }
    // Reached after success and after failure, so the lock is released either way.
    if (self) _addButton->setEnabled(true);
}

bool ExternalToolsSettingsScreen::isTesting() const { return _testAction->isBusy(); }

void ExternalToolsSettingsScreen::cancelTest() { _testAction->cancel(); }

// Returns false with a message if there is no address; otherwise it passes on whether the action
// took the run.
bool ExternalToolsSettingsScreen::startTest() {
    if (_url->text().trimmed().isEmpty()) {
        setTestMessage(L::of(this).etUrlRequiredForTest(), McpTestTone::failure);
        return false;
    }
    QPointer<ExternalToolsSettingsScreen> self(this);
    // The test may start or resume when the screen is gone, hence the QPointer. The token comes
    // from the action and is triggered by its Cancel button or cancelTest().
    return _testAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->runTest(cancel);
        co_await running;
    });
}

// Tests what is typed in the form without storing it. Address and endpoint are read before the
// wait, so later typing does not affect a running test.
QCoro::Task<void> ExternalToolsSettingsScreen::runTest(mcp_core::CancelToken cancel) {
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto keep = service().shared_from_this();
    // Removes the result of the previous test, which could otherwise be taken for the new one.
    setTestMessage(QString(), McpTestTone::failure);
    const QString url = _url->text().trimmed();
    const QString endpoint = nonBlank(_endpoint->text()).value_or(u"/mcp"_s);
    try {
        auto testing =
            keep->testMcpServer(url, endpoint, nonBlank(_apiKey->text()), nonBlank(_apiPassword->text()), cancel);
        const Json result = co_await testing;
        if (!self) co_return;
        // Asked before the result is read: a cancelled call may still return something, and it
        // should not be reported as a failed server.
        if (cancel.isCancelled()) {
            setTestMessage(L::of(this).etTestCancelled(), McpTestTone::failure);
            co_return;
        }
        const McpTestOutcome outcome = mcpTestOutcome(result);
        setTestMessage(outcome.message, outcome.tone);
    } catch (const std::exception& e) {
        if (self)
            setTestMessage(L::of(self).etTestFailed() + shownError(L::of(self), mcp_core::messageOf(e)),
                           McpTestTone::failure);
    }
}

// Tests a stored server from its card and reports in a snack bar, as the form's message line
// belongs to the typed server. The outcome is kept for this screen by address; the record itself
// is not changed.
QCoro::Task<void> ExternalToolsSettingsScreen::testSelectedServer(McpToolConfig record, mcp_core::CancelToken cancel) {
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto keep = service().shared_from_this();
    SnackBar::show(this, L::of(this).etTesting() + displayName(record) + u"…"_s, SnackKind::neutral,
                   SnackDuration::twoSeconds);
    try {
        auto testing = keep->testMcpServer(record.serverUrl(), record.mcpEndpoint(), record.apiKey(),
                                           record.apiPassword(), cancel);
        const Json result = co_await testing;
        if (!self) co_return;
        if (cancel.isCancelled()) {
            SnackBar::show(this, L::of(this).etTestCancelled(), SnackKind::neutral, SnackDuration::twoSeconds);
            co_return;
        }
        const McpTestOutcome outcome = mcpTestOutcome(result);
        // Only a full success counts as online. A 401 gives the credentials tone, so false is
        // stored here and the card's dot turns red, while the snack bar is orange.
        _lastCall.insert(record.serverUrl(), outcome.tone == McpTestTone::success);
        log.info(u"[ExternalTools] Card test of "_s + displayName(record) +
                 (outcome.tone == McpTestTone::success ? u" answered"_s : u" failed"_s));
        // Comes after _lastCall is set, because the new cards take their dots from it. The action
        // is still busy at this point, and rebuildList() restores the buttons' state for that.
        rebuildList();
        const QString text =
            outcome.tone == McpTestTone::success ? L::of(this).etTestSuccessful() + outcome.message : outcome.message;
        SnackBar::show(this, text, outcome.tone == McpTestTone::success ? SnackKind::success : SnackKind::error,
                       SnackDuration::sixSeconds, outcome.color());
    } catch (const std::exception& e) {
        // A cancelled call may also end in an exception; it gets the same neutral message as
        // above.
        if (self && cancel.isCancelled())
            SnackBar::show(self, L::of(self).etTestCancelled(), SnackKind::neutral, SnackDuration::twoSeconds);
        else if (self)
            SnackBar::show(self, L::of(self).etTestFailed() + shownError(L::of(self), mcp_core::messageOf(e)),
                           SnackKind::error, SnackDuration::sixSeconds, kRed);
    }
}

// Asks first, then stores the selection without this server.
QCoro::Task<void> ExternalToolsSettingsScreen::removeServer(McpToolConfig record) {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    ConfirmOptions ask;
    ask.title = lookedUp(&L::etRemoveTitle);
    ask.text = ShownText([value = displayName(record)] { return L::of().etRemoveText().arg(value); });
    ask.confirmLabel = lookedUp(&L::etRemove);
    ask.destructive = true;
    auto asking = ConfirmDialog::ask(this, ask);
    const bool confirmed = co_await asking;
    // Nothing is changed if the user declined or the screen was closed during the question.
    if (!self || !confirmed) co_return;
    std::vector<McpToolConfig> kept;
    // The list is read after the answer, so changes made while the question was open are kept.
    // Every record with this address is left out.
    for (const McpToolConfig& r : service().selectedServers())
        if (r.serverUrl() != record.serverUrl()) kept.push_back(r);
    try {
        auto saving = saveSelected(std::move(kept));
        co_await saving;
    } catch (const std::exception& e) {
        // The card stays: the list shown is the one stored.
        log.info(u"[ExternalTools] Remove failed: "_s + mcp_core::errorText(e));
        if (self && !showRefusedSend(self, e))
            SnackBar::show(self, L::of(self).userStoreFailed().arg(shownError(L::of(self), mcp_core::messageOf(e))),
                           SnackKind::error);
    }
    if (self) rebuildList();
}

QCoro::Task<void> ExternalToolsSettingsScreen::editServer(McpToolConfig record) {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto asking = EditMcpServerDialog::ask(this, record);
    const std::optional<McpToolConfig> edited = co_await asking;
    if (!self || !edited) co_return;
    try {
        // The record's former address goes along, so that the stored entry can be found even if
        // the user typed a new one.
        auto upserting = upsert(*edited, record.serverUrl());
        co_await upserting;
    } catch (const std::exception& e) {
        log.info(u"[ExternalTools] Edit failed: "_s + mcp_core::errorText(e));
        if (self && !showRefusedSend(self, e))
            SnackBar::show(self, L::of(self).userStoreFailed().arg(shownError(L::of(self), mcp_core::messageOf(e))),
                           SnackKind::error);
    }
    // Runs after a failure too, so the cards show the list the service holds and not the attempted
    // edit.
    if (self) rebuildList();
}

// Shows the new choice at once and stores it afterwards; if storing fails, the former choice is
// shown again.
QCoro::Task<void> ExternalToolsSettingsScreen::chooseSource(QString source) {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto keep = service().shared_from_this();
    // Taken before _source changes, as it is the value to go back to.
    const QString before = _source;
    _source = source;
    showSource();
    try {
        if (_client) {
            auto putting = putSetting("catalog_source", mcp_core::toStd(source));
            co_await putting;
            // Follows the successful request: if the server refuses, the exception skips this line
            // and the service keeps the former source. Just the source is passed; the address is
            // left unset.
            keep->applyInMemory(std::nullopt, source);
        } else {
            auto saving = keep->saveCatalogSource(source);
            co_await saving;
        }
    } catch (const std::exception& e) {
        log.info(u"[ExternalTools] Saving the catalogue source failed: "_s + mcp_core::errorText(e));
        if (!self) co_return;
        // The choice goes back to the stored one, unless another was made meanwhile.
        if (_source == source) {
            _source = before;
            showSource();
        }
        if (!showRefusedSend(self, e))
            SnackBar::show(self, L::of(self).userStoreFailed().arg(shownError(L::of(self), mcp_core::messageOf(e))),
                           SnackKind::error);
    }
}

QCoro::Task<void> ExternalToolsSettingsScreen::saveCatalogUrl() {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto keep = service().shared_from_this();
    // As in addCustomServer(), the disabled button marks a save in progress and turns away a
    // second one.
    if (!_saveUrlButton->isEnabled()) co_return;
    _saveUrlButton->setEnabled(false);
    // One copy serves both the request and the service, so the two get the same text even if the
    // field is edited during the wait.
    const QString text = _catalogUrl->text();
    try {
        if (_client) {
            auto putting = putSetting("catalog_base_url", mcp_core::toStd(text));
            co_await putting;
            keep->applyInMemory(text);
        } else {
            auto saving = keep->storeCatalogBaseUrl(text);
            co_await saving;
        }
        // The store has finished even if the screen is gone; only the message needs the page.
        if (self) SnackBar::show(self, L::of(self).etUrlSaved(), SnackKind::success);
    } catch (const std::exception& e) {
        if (self)
            SnackBar::show(self, L::of(self).etUrlSaveFailed() + mcp_core::messageOf(e), SnackKind::error,
                           SnackDuration::fourSeconds, kRed);
    }
    if (self) _saveUrlButton->setEnabled(true);
}

// Stores the catalogue key in the same way as the address: one save at a time, the server first
// and the service's memory after it. The text is passed on as typed, so an emptied field is stored
// as empty text.
QCoro::Task<void> ExternalToolsSettingsScreen::saveSmitheryKey() {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    auto keep = service().shared_from_this();
    if (!_saveKeyButton->isEnabled()) co_return;
    _saveKeyButton->setEnabled(false);
    const QString text = _smitheryKey->text();
    try {
        if (_client) {
            auto putting = putSetting("smithery_api_key", mcp_core::toStd(text));
            co_await putting;
            // The key is the fourth value; the address, source and server list before it are left
            // unset.
            keep->applyInMemory(std::nullopt, std::nullopt, std::nullopt, text);
        } else {
            auto saving = keep->storeSmitheryApiKey(text);
            co_await saving;
        }
        if (self) SnackBar::show(self, L::of(self).etKeySaved(), SnackKind::success);
    } catch (const std::exception& e) {
        log.info(u"[ExternalTools] Saving the Smithery key failed: "_s + mcp_core::errorText(e));
        if (self && !showRefusedSend(self, e))
            SnackBar::show(self, L::of(self).userStoreFailed().arg(shownError(L::of(self), mcp_core::messageOf(e))),
                           SnackKind::error);
    }
    if (self) _saveKeyButton->setEnabled(true);
}

QCoro::Task<void> ExternalToolsSettingsScreen::openCatalog() {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    Navigator* navigator = Navigator::of(this);
    // Checked before the page is created, so no page is made that has nowhere to go.
    if (!navigator) co_return;
    // The page gets the same client, so it saves to the place this screen reads from.
    auto* catalog = new ExternalToolsCatalogScreen(_client, nullptr);
    auto pushing = navigator->push(catalog);
    const QVariant result = co_await pushing;
    // The catalogue returns true after it has stored a selection. If the user just leaves, the
    // list has not changed and is not redrawn.
    if (self && result.toBool()) rebuildList();
}

QCoro::Task<void> ExternalToolsSettingsScreen::openServerTools(McpToolConfig record, bool generateHints) {
    if (refusesToSend()) co_return;
    QPointer<ExternalToolsSettingsScreen> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    auto* viewer = new McpToolsViewerScreen(record, generateHints, _client, nullptr);
    auto pushing = navigator->push(viewer);
    co_await pushing;
    // Redraws whatever the viewer returns, unlike openCatalog(), which looks at the result.
    if (self) rebuildList();
}

// Opens the screen through the registry under the same name that registerScreen() uses, so that
// entry has to exist before this is called.
QCoro::Task<void> ExternalToolsSettingsScreen::show(QWidget* context) {
    ScreenArgs args;
    args.scope = AppScope::current();
    auto opening = openRegisteredScreen(context, QString::fromLatin1(screens::kExternalToolsSettingsScreen), args);
    co_await opening;
}

void ExternalToolsSettingsScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kExternalToolsSettingsScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                return new ExternalToolsSettingsScreen(args.scope, parent);
                            });
}

// --- EditMcpServerDialog ---

EditMcpServerDialog::EditMcpServerDialog(McpToolConfig record, QWidget* parent)
    : AdaptiveDialogFrame(
          [] {
              DialogOptions o;
              o.maxWidth = 420;
              o.radius = 28;
              o.insets = QMargins(40, 24, 40, 24);
              return o;
          }(),
          parent),
      _record(std::move(record)) {
    // The fields below start with the record's values. Saving closes the dialog with the edited
    // record as JSON text; cancelling closes it without a value, and ask() tells the two apart by
    // that.
    setObjectName(u"editMcpServerDialog"_s);
    QVBoxLayout* b = body();
    auto* title = labelled(new QLabel(this), &L::etEditServer);
    title->setStyleSheet(u"font-size: 22px;"_s);
    b->addWidget(title);
    // Puts a label above its field. The label is created without text because labelled() gives it
    // one; field and buddy differ for the secret fields, where the inner editor takes the
    // keyboard.
    const auto add = [&](LText label, QWidget* field, QWidget* buddy) {
        b->addWidget(labelled(fieldLabel(QString(), buddy, this), label));
        b->addWidget(field);
    };
    _name = lineField(this, u"editName"_s, QString());
    _name->setText(_record.name().value_or(QString()));
    add(&L::etName, _name, _name);
    _url = lineField(this, u"editUrl"_s, QString());
    _url->setText(_record.serverUrl());
    add(&L::etServerUrl, _url, _url);
    _endpoint = lineField(this, u"editEndpoint"_s, u"/mcp"_s);
    _endpoint->setText(_record.mcpEndpoint());
    add(&L::etMcpEndpoint, _endpoint, _endpoint);
    _key = new mcp_ui_core::TextController(_record.apiKey().value_or(QString()), this);
    _keyField = new mcp_ui_core::SecretField(_key, this);
    _keyField->setObjectName(u"editKey"_s);
    add(&L::etApiKeyOptional, _keyField, _keyField->editor());
    _password = new mcp_ui_core::TextController(_record.apiPassword().value_or(QString()), this);
    _passwordField = new mcp_ui_core::SecretField(_password, this);
    _passwordField->setObjectName(u"editPassword"_s);
    add(&L::etApiPasswordOptional, _passwordField, _passwordField->editor());
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = makeButton(QString(), this);
    labelled(cancel, &L::cancel);
    cancel->setObjectName(u"editCancel"_s);
    auto* save = makeButton(QString(), this, u"primary"_s);
    labelled(save, &L::etSave);
    save->setObjectName(u"editSave"_s);
    row->addWidget(cancel);
    row->addWidget(save);
    b->addLayout(row);
    setCancelButton(cancel);
    setDefaultButton(save);
    connect(cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(save, &QPushButton::clicked, this, [this] { done(mcp_core::json::dump(edited().toJson())); });
    // The placeholders of the secret fields are not labels or buttons, so they are set here apart
    // from the texts labelled() handles.
    relabelOnLanguageChange(this, [this] {
        _keyField->setPlaceholderText(L::of(this).etBearerHint());
        _passwordField->setPlaceholderText(L::of(this).etPasswordHint());
    });
}

EditMcpServerDialog::~EditMcpServerDialog() = default;

// Starts from the options of the original record, so what the dialog does not show, such as the
// description, the enabled tools and the discovered lists, is kept. An emptied name or address
// keeps its old value, while an emptied endpoint becomes "/mcp".
McpToolConfig EditMcpServerDialog::edited() const {
    McpToolConfig::Options o = _record.options();
    if (const auto name = nonBlank(_name->text())) o.name = name;
    o.mcpEndpoint = nonBlank(_endpoint->text()).value_or(u"/mcp"_s);
    const auto secret = [](const mcp_ui_core::SecretField* field, const mcp_ui_core::TextController* controller,
                           std::optional<QString>& value) {
        // The field reports what the user did, so an untouched secret is not confused with a
        // removed one: keep leaves the stored value, remove clears it.
        switch (field->change()) {
        case mcp_ui_core::SecretField::Change::keep: break;
        case mcp_ui_core::SecretField::Change::remove: value.reset(); break;
        case mcp_ui_core::SecretField::Change::replace: {
            const auto typed = nonBlank(controller->text());
            // With "abc" stored, typing " xyz " gives "xyz", while a replacement made of spaces
            // leaves "abc" in place.
            if (typed) value = typed;
            break;
        }
        }
    };
    secret(_keyField, _key, o.apiKey);
    secret(_passwordField, _password, o.apiPassword);
    const QString url = _url->text().trimmed();
    return McpToolConfig(url.isEmpty() ? _record.serverUrl() : url, o);
}

// Shows the dialog and returns the edited record, or none if it was closed without saving. Storing
// the record is left to the caller.
QCoro::Task<std::optional<McpToolConfig>> EditMcpServerDialog::ask(QWidget* context, McpToolConfig record) {
    auto* dialog = new EditMcpServerDialog(std::move(record));
    // The answer travels as the record's JSON text: the dialog is gone by the time it is read.
    const QVariant answer = co_await exec(context, dialog);
    // Just the save button closes with text; any other way out gives no string and counts as
    // cancelled.
    if (answer.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return McpToolConfig::fromJson(mcp_core::json::parse(answer.toString()));
}

} // namespace norbrel
