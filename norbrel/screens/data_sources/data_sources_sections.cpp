// The sections of the data-source settings page, one builder each: the
// fields, switches, notes and buttons of every source, wired to the model.

#include "norbrel/screens/data_sources/data_sources_settings_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/config/oauth_defaults.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/screens/data_sources/data_source_section_card.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// Appends a wrapping label and hands it back, so a caller can chain a colour or font onto the
// result. Several callers pass an empty text and keep no pointer, which leaves the object name as
// the handle for finding the label and filling it later. Renaming one therefore means changing
// every lookup by that name.
QLabel* note(QVBoxLayout* into, const QString& name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    into->addWidget(label);
    return label;
}

// Builds the box without a connection and without a starting state. The caller wires it, choosing
// between toggled, which also fires when code changes the tick, and clicked, which fires for the
// user alone.
QCheckBox* addSwitch(QVBoxLayout* into, const QString& name, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    into->addWidget(box);
    return box;
}

// Holds one picker for the whole process, created on first use and shared by every instance of the
// screen. It starts as an empty function, which buildSsh takes as the sign to open the native file
// dialog.
DataSourcesSettingsScreen::FilePicker& keyFilePicker() {
    static DataSourcesSettingsScreen::FilePicker picker;
    return picker;
}

QFrame* divider(QVBoxLayout* into) {
    auto* line = new QFrame;
    // A plain horizontal line is drawn in the widget's foreground colour, which is why the style
    // sheet sets color and not background. Mid grey at 30 percent opacity shows on light and dark
    // themes alike.
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(u"color: rgba(127, 127, 127, 0.3);"_s);
    into->addWidget(line);
    return line;
}

// The pages behind the Slack and WhatsApp set-up links.
constexpr const char* kSlackNewApp = "https://api.slack.com/apps?new_app=1";
constexpr const char* kMetaGetStarted = "https://developers.facebook.com/docs/whatsapp/cloud-api/get-started";

} // namespace

// Takes effect for screens that are already built, because the load-key handler looks the picker
// up at each click. Passing an empty function brings the native dialog back.
void DataSourcesSettingsScreen::setKeyFilePicker(FilePicker picker) { keyFilePicker() = std::move(picker); }

// Builds the credentials, the code exchange and the two service switches as one card. Two actions
// keep separate busy states here, one for the exchange and one for the Drive test, so a running
// test does not lock the authorization buttons.
QWidget* DataSourcesSettingsScreen::buildGoogle() {
    const L& l = L::of(this);
    SectionCard* card = addSourceSection(u"googleSection"_s, Glyph::cloud, l.googleServices(),
                                         l.googleServicesSubtitle(), u"googleSwitch"_s, [this](bool on) {
                                             // The Google account is set up on this machine only.
                                             if (_model->isRemote()) return;
                                             // The section switch drives both services at once:
                                             // turning it on sets Gmail and Drive, turning it off
                                             // clears both. The provider update comes last so that
                                             // it runs with the new flags already in the state.
                                             _model->state().gmailSwitch = on;
                                             _model->state().googleDrive = on;
                                             _model->updateEmailProvider();
                                         });
    QVBoxLayout* b = card->body();
    note(b, u"googleServerNotice"_s, l.googleOAuthServerMode());
    note(b, u"gmailSetupNote"_s, l.gmailSetup());
    note(b, u"bundledCredentialsNote"_s, l.bundledOAuthCredentials());
    addField(b, u"oauthClientId"_s, l.oauthClientId(), &DataSourcesState::oauthClientId, false, l.oauthClientIdHint());
    // The flag is true here, as it is for the passwords, API keys and access tokens elsewhere on
    // the page. A new credential field should pass it too.
    addField(b, u"oauthClientSecret"_s, l.oauthClientSecret(), &DataSourcesState::oauthClientSecret, true,
             l.oauthClientSecretHint());
    // A plain QBoxLayout can change direction after it is built, which a QVBoxLayout is not meant
    // for. It is kept in a member so that other methods can reach it, and it starts with the code
    // field stacked above the buttons.
    _authRow = new QBoxLayout(QBoxLayout::TopToBottom);
    auto* codeBox = new QVBoxLayout;
    // The redirect address is filled into the placeholder of the hint text, so what the user reads
    // follows the configured address. The field is kept in a local because Return in it starts the
    // same exchange as the button.
    QLineEdit* code =
        addField(codeBox, u"authorizationCode"_s, l.authorizationCode(), &DataSourcesState::authorizationCode, false,
                 l.authorizationCodeHint().arg(OAuthDefaults::redirectUri()));
    connect(code, &QLineEdit::returnPressed, this, &DataSourcesSettingsScreen::exchangeCode);
    // Starts empty and takes no part in the exchange itself. The colour is set now, so whoever
    // fills in the error later has to supply the text alone.
    note(codeBox, u"authorizationCodeError"_s, QString())->setStyleSheet(u"color: #EF5350;"_s);
    auto* rowBox = new QHBoxLayout;
    QPushButton* authorize = addButton(rowBox, u"authorizeButton"_s, l.authorizeWithGoogle(), u"outlined"_s);
    QPushButton* exchange = addButton(rowBox, u"exchangeButton"_s, l.exchangeCode());
    QPushButton* cancel = addButton(rowBox, u"exchangeCancelButton"_s, l.cancel(), u"text"_s);
    QPushButton* remove = addButton(rowBox, u"clearTokensButton"_s, l.deleteLabel(), u"text"_s);
    remove->setToolTip(l.deleteLabel());
    // The stretch factors share out the length along the current direction. Were the row laid out
    // horizontally with 700 pixels to divide, the code field would get about 300 and the buttons
    // about 400, as far as their minimum sizes allow.
    _authRow->addLayout(codeBox, 3);
    _authRow->addLayout(rowBox, 4);
    b->addLayout(_authRow);
    note(b, u"tokenStatus"_s, QString());
    QCheckBox* gmail = addSwitch(b, u"gmailSwitch"_s, l.gmailSearch());
    QCheckBox* drive = addSwitch(b, u"driveSwitch"_s, l.googleDrive());
    QPushButton* testDrive = addButton(b, u"testDriveButton"_s, l.testDriveConnection());

    // Authorize, exchange and delete are all tied to this one action, so while an exchange runs
    // the user can neither begin a second one nor delete the tokens it is about to replace. Cancel
    // is left out of that group and registered separately, since it has to work during the run.
    auto* exchangeAction = new AsyncAction(this);
    exchangeAction->disableWhileBusy(authorize);
    exchangeAction->disableWhileBusy(exchange);
    exchangeAction->disableWhileBusy(remove);
    exchangeAction->setCancelButton(cancel);
    // No handler below captures this action, so the map entry is the way for the screen's other
    // methods to reach it. The key must stay the same as the one they look up.
    _actions[u"exchange"_s] = exchangeAction;
    auto* driveAction = new AsyncAction(this);
    driveAction->disableWhileBusy(testDrive);
    _actions[u"drive"_s] = driveAction;

    connect(authorize, &QPushButton::clicked, this, &DataSourcesSettingsScreen::openGoogleAuthorization);
    connect(exchange, &QPushButton::clicked, this, &DataSourcesSettingsScreen::exchangeCode);
    connect(cancel, &QPushButton::clicked, this, &DataSourcesSettingsScreen::cancelExchange);
    connect(remove, &QPushButton::clicked, this, [this] { _model->clearGmailTokens(); });
    // The toggled signal also fires when code sets the box, but just on a real change. A refresh
    // that sets the box to the value stored a moment earlier therefore ends there and does not
    // loop. The flag is written before the provider update and the refresh because both work from
    // the state.
    connect(gmail, &QCheckBox::toggled, this, [this](bool on) {
        _model->state().gmailSwitch = on;
        _model->updateEmailProvider();
        refresh();
    });
    connect(drive, &QCheckBox::toggled, this, [this](bool on) {
        _model->state().googleDrive = on;
        refresh();
    });
    // The third argument receives the finished notice. The file list opens after a successful test
    // and not after one that failed or ended with another tone.
    connect(testDrive, &QPushButton::clicked, this, [this, driveAction] {
        runAction(
            driveAction, [this] { return _model->testGoogleDrive(); },
            [this](const Notice& notice) {
                if (notice.tone == NoticeTone::success) showDriveFiles();
            });
    });
    return card;
}

// Combines the stored IMAP and SMTP settings with a test form. The test recipient and subject are
// bound to the same state object as the settings, so they too survive a refresh of the page.
QWidget* DataSourcesSettingsScreen::buildEmail() {
    const L& l = L::of(this);
    SectionCard* card = addSourceSection(u"emailSection"_s, Glyph::envelope, l.imapSmtpEmail(),
                                         l.imapSmtpEmailSubtitle(), u"emailSendSwitch"_s, [this](bool on) {
                                             _model->state().emailSendSwitch = on;
                                             _model->updateEmailProvider();
                                         });
    QVBoxLayout* b = card->body();
    addField(b, u"imapHost"_s, l.imapHost(), &DataSourcesState::imapHost, false, l.imapHostHint());
    addField(b, u"imapPort"_s, l.imapPort(), &DataSourcesState::imapPort);
    QCheckBox* ssl = addSwitch(b, u"imapUseSsl"_s, l.imapUseSsl());
    addField(b, u"imapUsername"_s, l.imapUsername(), &DataSourcesState::imapUsername);
    addField(b, u"imapPassword"_s, l.imapPassword(), &DataSourcesState::imapPassword, true);
    addField(b, u"smtpHost"_s, l.smtpHost(), &DataSourcesState::smtpHost, false, l.smtpHostHint());
    addField(b, u"smtpPort"_s, l.smtpPort(), &DataSourcesState::smtpPort);
    addField(b, u"smtpSender"_s, l.smtpSender(), &DataSourcesState::smtpSender, false, l.smtpSenderHint());
    QCheckBox* notify = addSwitch(b, u"notificationEmail"_s, l.notificationEmail());
    addField(b, u"testRecipient"_s, l.testEmailRecipient(), &DataSourcesState::testRecipient, false, l.toEmailHint());
    addField(b, u"testSubject"_s, l.subject(), &DataSourcesState::testSubject);
    note(b, u"testViaLabel"_s, l.testVia() + u':');
    QCheckBox* viaGmail = addSwitch(b, u"testViaGmail"_s, l.gmailChip());
    QCheckBox* viaImap = addSwitch(b, u"testViaImap"_s, l.imapChip());
    QPushButton* send = addButton(b, u"sendTestEmailButton"_s, l.sendTestEmail());
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(send);
    // Not captured by the send handler either: sendTestEmail is connected as a plain method, and
    // this entry is what links it to the action that disables the button.
    _actions[u"testEmail"_s] = action;

    // Moves the port along with the encryption, but just between the two standard values. With
    // "143" typed, turning SSL on gives "993", and turning it off again gives "143"; a custom port
    // such as "1993" stays as it is. The two tests need opposite values of the switch, so one
    // change cannot undo the other. The refresh is needed to show the new port in its field.
    connect(ssl, &QCheckBox::toggled, this, [this](bool on) {
        DataSourcesState& s = _model->state();
        s.imapUseSsl = on;
        if (on && s.imapPort == u"143") s.imapPort = u"993"_s;
        if (!on && s.imapPort == u"993") s.imapPort = u"143"_s;
        refresh();
    });
    connect(notify, &QCheckBox::toggled, this, [this](bool on) { _model->state().notificationEmail = on; });
    // The two boxes act as a pair of which one is chosen, although nothing groups them. Each click
    // stores its own route whatever the box's new tick is, so clicking the chosen one again keeps
    // the choice, and the refresh follows to bring the page in line with the state. Using clicked
    // keeps ticks set by code from changing the route.
    connect(viaGmail, &QCheckBox::clicked, this, [this] {
        _model->state().testVia = u"gmail"_s;
        refresh();
    });
    connect(viaImap, &QCheckBox::clicked, this, [this] {
        _model->state().testVia = u"imap"_s;
        refresh();
    });
    connect(send, &QPushButton::clicked, this, &DataSourcesSettingsScreen::sendTestEmail);
    return card;
}

// Notes and fields for all the providers are created up front, whichever one is chosen. Choosing
// another writes the state and refreshes; no widgets are built or destroyed for it.
QWidget* DataSourcesSettingsScreen::buildWebSearch() {
    const L& l = L::of(this);
    SectionCard* card =
        addSourceSection(u"webSearchSection"_s, Glyph::search, l.webSearch(), l.webSearchSubtitle(),
                         u"webSearchSwitch"_s, [this](bool on) { _model->state().webSearchEnabled = on; });
    QVBoxLayout* b = card->body();
    auto* caption = new QLabel(l.searchProvider());
    auto* provider = new QComboBox;
    provider->setObjectName(u"webSearchProvider"_s);
    provider->setAccessibleName(l.searchProvider());
    // Strong focus accepts Tab and a click but not the mouse wheel, so scrolling the page across
    // the box does not pull the focus into it.
    provider->setFocusPolicy(Qt::StrongFocus);
    // Each entry carries its enum value as item data, and the handler reads that instead of the
    // row number. Entries can be reordered or inserted without changing what a choice means.
    provider->addItem(l.duckDuckGo(), static_cast<int>(WebSearchProvider::duckduckgo));
    provider->addItem(l.serperProvider(), static_cast<int>(WebSearchProvider::serper));
    provider->addItem(l.serpApiProvider(), static_cast<int>(WebSearchProvider::serpapi));
    provider->addItem(l.customProvider(), static_cast<int>(WebSearchProvider::custom));
    caption->setBuddy(provider);
    b->addWidget(caption);
    b->addWidget(provider);
    // Text and address follow the chosen provider (refresh).
    addLink(b, u"webSearchProviderLink"_s, QString(), QString());
    note(b, u"serperSetupNote"_s, l.serperSetup());
    note(b, u"serpApiSetupNote"_s, l.serpApiSetup());
    note(b, u"customSetupNote"_s, l.customProviderSetup());
    addField(b, u"customProviderName"_s, l.customProviderName(), &DataSourcesState::customProviderName, false,
             l.customProviderNameHint());
    addField(b, u"customEndpoint"_s, l.customProviderEndpoint(), &DataSourcesState::customEndpoint, false,
             l.customProviderEndpointHint());
    // One key for every provider that needs one: switching keeps what was typed.
    addField(b, u"webSearchApiKey"_s, l.apiKey(), &DataSourcesState::webSearchApiKey, true);
    addField(b, u"maxResults"_s, l.maxResults(), &DataSourcesState::maxResults, false, u"5"_s);
    divider(b);
    addField(b, u"testQuery"_s, l.testSearchQuery(), &DataSourcesState::testQuery, false, l.testSearchQueryHint());
    // The activated signal comes from a user's choice and not from code setting the current row,
    // so a refresh that selects the stored provider does not come back here. An index without an
    // entry yields an invalid variant, which falls back to DuckDuckGo rather than casting a
    // meaningless number.
    connect(provider, &QComboBox::activated, this, [this, provider](int index) {
        const QVariant chosen = provider->itemData(index);
        _model->state().webSearchProvider =
            chosen.isValid() ? static_cast<WebSearchProvider>(chosen.toInt()) : WebSearchProvider::duckduckgo;
        refresh();
    });
    QPushButton* test = addButton(b, u"testSearchButton"_s, l.testSearch());
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(test);
    _actions[u"search"_s] = action;
    // The usual wiring of a test button on this page: the outer lambda holds the action, and the
    // inner one creates the model's task when runAction calls for it. Nothing is sent while the
    // page is being built.
    connect(test, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->testWebSearch(); }); });
    return card;
}

// Uses addSection, as the index, location and SSH cards do, so it has no switch in its header and
// no handler that turns a source on or off.
QWidget* DataSourcesSettingsScreen::buildSearchIndex() {
    const L& l = L::of(this);
    SectionCard* card = addSection(u"searchIndexSection"_s, l.localSearchIndexDuckdb());
    QVBoxLayout* b = card->body();
    note(b, u"sizeLimitNote"_s, l.duckdbSizeLimitDescription());
    addField(b, u"sizeLimit"_s, l.duckdbSizeLimitGb(), &DataSourcesState::sizeLimit, false, l.duckdbSizeLimitHint());
    return card;
}

// Gathers the site list, the schedule and the index run in one card. The labels for the addresses,
// the progress and the last run are created empty at their place in the order, so text that
// arrives later does not move other widgets about.
QWidget* DataSourcesSettingsScreen::buildWebsiteIndex() {
    const L& l = L::of(this);
    SectionCard* card = addSection(u"websiteIndexSection"_s, l.websiteIndexSection());
    QVBoxLayout* b = card->body();
    QLineEdit* input =
        addField(b, u"urlInput"_s, l.addWebsiteUrl(), &DataSourcesState::urlInput, false, l.addWebsiteUrlHint());
    QPushButton* add = addButton(b, u"addUrlButton"_s, l.addLabel(), u"outlined"_s);
    note(b, u"websiteUrls"_s, QString());
    note(b, u"websiteIndexNote"_s, l.websiteIndexNote());
    addField(b, u"maxPages"_s, l.maxPagesPerSite(), &DataSourcesState::maxPages, false, u"100"_s);
    addScheduleRow(b, u"website"_s);
    QPushButton* run = addButton(b, u"websiteIndexButton"_s, l.indexNow());
    note(b, u"websiteProgress"_s, QString());
    QPushButton* cancel = addButton(b, u"websiteCancelButton"_s, l.cancel(), u"text"_s);
    QPushButton* clear = addButton(b, u"clearWebsiteDbButton"_s, l.clearDb(), u"danger"_s);
    note(b, u"websiteLastIndexed"_s, QString());
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(run);
    _actions[u"website"_s] = action;
    // Clearing has an action of its own, so its busy state belongs to the clear button and the
    // indexing one to the run button.
    auto* clearing = new AsyncAction(this);
    clearing->disableWhileBusy(clear);
    _actions[u"websiteClear"_s] = clearing;
    // Shared by the add button and by Return in the field. An empty string from the model means
    // the address was accepted; anything else is the message to show. The refresh runs in both
    // cases, so the list and the input match the state afterwards.
    const auto addUrl = [this] {
        const QString problem = _model->addWebsiteUrl();
        if (!problem.isEmpty()) showNotice(Notice{problem});
        refresh();
    };
    connect(add, &QPushButton::clicked, this, addUrl);
    connect(input, &QLineEdit::returnPressed, this, addUrl);
    connect(run, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->runWebsiteIndex(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { _model->cancelWebsiteIndex(); });
    connect(clear, &QPushButton::clicked, this, [this, clearing] {
        runAction(clearing, [this]() -> QCoro::Task<Notice> {
            // Taken before the first suspension, because the screen can be destroyed while the
            // dialog is open. The pointer is then null, and the test after the wait ends the task
            // before the model is touched.
            QPointer<DataSourcesSettingsScreen> self(this);
            ConfirmOptions options;
            options.title = lookedUp(&L::clearWebsiteDbTitle);
            // The wording is chosen when the question is asked, by whether the model is remote at
            // that moment, so the user reads which database is about to be emptied.
            options.text = _model->isRemote() ? L::of(this).clearWebsiteDbRemote() : L::of(this).clearWebsiteDbLocal();
            options.confirmLabel = lookedUp(&L::clearDb);
            options.destructive = true;
            auto asking = ConfirmDialog::ask(this, options);
            const bool confirmed = co_await asking;
            // A declined dialog and a closed screen both end with a notice that has no text, and
            // the database is left alone. After a yes, the notice of the clearing itself becomes
            // the result of the action.
            if (!self || !confirmed) co_return Notice{};
            auto clearingDb = _model->clearWebsiteIndexDb();
            co_return co_await clearingDb;
        });
    });
    return card;
}

QWidget* DataSourcesSettingsScreen::buildDocumentIndex() {
    const L& l = L::of(this);
    SectionCard* card = addSection(u"documentIndexSection"_s, l.documentIndexSection());
    QVBoxLayout* b = card->body();
    note(b, u"documentRoots"_s, l.noFoldersSelected());
    auto* typesRow = new QHBoxLayout;
    auto* typesLabel = new QLabel(l.docFileTypesLabel());
    typesLabel->setStyleSheet(u"font-weight: 600;"_s);
    typesRow->addWidget(typesLabel, 1);
    // makeButton takes no object name, so it is set by hand here, unlike with addButton. The null
    // parent is fine because adding the button to a layout gives it one once that layout belongs
    // to a widget.
    QPushButton* reset = makeButton(l.docFileTypesReset(), nullptr, u"text"_s);
    reset->setObjectName(u"fileTypesResetButton"_s);
    QPushButton* all = makeButton(l.docFileTypesAll(), nullptr, u"text"_s);
    all->setObjectName(u"fileTypesAllButton"_s);
    typesRow->addWidget(reset);
    typesRow->addWidget(all);
    b->addLayout(typesRow);
    auto* chips = new QGridLayout;
    chips->setHorizontalSpacing(6);
    chips->setVerticalSpacing(6);
    constexpr int kChipsPerRow = 7;
    int index = 0;
    for (const QString& type : documentFileTypes()) {
        auto* chip = new QPushButton(l.docFileTypeChip().arg(type));
        chip->setObjectName(u"fileType_"_s + type);
        chip->setCheckable(true);
        chip->setFocusPolicy(Qt::StrongFocus);
        chip->setProperty("variant", u"chip"_s);
        chip->setAccessibleName(l.docFileTypesLabel() + u" ."_s + type);
        // Fills the grid row by row: with seven chips to a row, index 6 lands in row 0, column 6,
        // index 7 in row 1, column 0, and index 9 in row 1, column 2.
        chips->addWidget(chip, index / kChipsPerRow, index % kChipsPerRow);
        ++index;
        // Rebuilds the whole list instead of adding or removing one entry. The clicked type
        // follows its new tick, and the others keep what the state says. With pdf and docx stored,
        // switching md on yields all three in the order of documentFileTypes(), not in the order
        // of clicking, and without duplicates. Unticking the last chip passes an empty list on to
        // setFileTypes.
        connect(chip, &QPushButton::clicked, this, [this, type](bool on) {
            QStringList types;
            for (const QString& t : documentFileTypes())
                if (t == type ? on : _model->state().fileTypes.contains(t)) types << t;
            setFileTypes(types);
        });
    }
    b->addLayout(chips);
    note(b, u"fileTypesHint"_s, QString())->setStyleSheet(u"color: #FB8C00;"_s);
    // The same three types serve as the fallback when files are picked with no type selected,
    // further down. Change both places together.
    connect(reset, &QPushButton::clicked, this, [this] { setFileTypes({u"pdf"_s, u"md"_s, u"docx"_s}); });
    connect(all, &QPushButton::clicked, this, [this] { setFileTypes(documentFileTypes()); });
    QPushButton* browse = addButton(b, u"browseFolderButton"_s, l.browseFolder(), u"outlined"_s);
    QPushButton* pick = addButton(b, u"pickFilesButton"_s, l.pickFiles(), u"outlined"_s);
    // Made by hand and not through addField, so the typed path is not part of the form's state. It
    // is read from the widget when the add button is clicked.
    QLineEdit* serverPath = new QLineEdit;
    serverPath->setObjectName(u"serverPath"_s);
    serverPath->setPlaceholderText(l.serverPathHint());
    serverPath->setAccessibleName(l.addFolderOrFile());
    b->addWidget(serverPath);
    QPushButton* addPath = addButton(b, u"addServerPathButton"_s, l.addFolderOrFile(), u"outlined"_s);
    addScheduleRow(b, u"document"_s);
    note(b, u"documentModeNote"_s, _model->isRemote() ? l.serverPathNote() : l.pickFilesNote());
    QPushButton* run = addButton(b, u"documentIndexButton"_s, l.indexNow());
    note(b, u"documentProgress"_s, QString());
    QPushButton* cancel = addButton(b, u"documentCancelButton"_s, l.cancel(), u"text"_s);
    note(b, u"documentLastIndexed"_s, QString());
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(run);
    _actions[u"document"_s] = action;
    connect(run, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->runDocumentIndex(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { _model->cancelDocumentIndex(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        // A coroutine lambda that is called on the spot must not capture: the closure dies at the
        // end of the statement, while the coroutine goes on after its first wait. Parameters are
        // copied into the coroutine frame, so the screen is passed as one, and as a QPointer so
        // that its destruction can be noticed. The other handlers of this form follow the same
        // rule.
        [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
            auto picking = NativeFileDialogs::pickDirectory(L::of().browseFolder());
            const std::optional<QString> folder = co_await picking;
            // Two ways out: the screen was closed while the dialog was open, or the user chose no
            // folder. Either way the model is not called.
            if (!self || !folder) co_return;
            auto adding = self->_model->addDocumentRoot(*folder);
            co_await adding;
        }(this);
    });
    connect(pick, &QPushButton::clicked, this, [this] {
        [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
            // Reading through the pointer without a test is allowed at this point, because the
            // task runs at once up to its first wait, still inside the click. The list is a copy,
            // so the fallback on the next line narrows the dialog and leaves the stored selection
            // empty.
            QStringList types = self->_model->state().fileTypes;
            if (types.isEmpty()) types = {u"pdf"_s, u"md"_s, u"docx"_s};
            auto picking = NativeFileDialogs::pickFiles(L::of().pickFiles(), types);
            const QStringList files = co_await picking;
            if (!self || files.isEmpty()) co_return;
            auto adding = self->_model->addPickedFiles(files);
            co_await adding;
        }(this);
    });
    // The text is read during the click and passed by value, so the task does not depend on the
    // input widget while it waits. An empty answer means the path was added; a message is shown if
    // the screen still exists by then.
    connect(addPath, &QPushButton::clicked, this, [this, serverPath] {
        [](QPointer<DataSourcesSettingsScreen> self, QString typed) -> QCoro::Task<void> {
            auto adding = self->_model->addServerPath(typed);
            const QString problem = co_await adding;
            if (self && !problem.isEmpty()) self->showNotice(Notice{problem});
        }(this, serverPath->text());
    });
    return card;
}

QWidget* DataSourcesSettingsScreen::buildLocation() {
    SectionCard* card = addSection(u"locationSection"_s, L::of(this).locationSection());
    QVBoxLayout* b = card->body();
    addField(b, u"latitude"_s, L::of(this).latitude(), &DataSourcesState::latitude);
    addField(b, u"longitude"_s, L::of(this).longitude(), &DataSourcesState::longitude);
    return card;
}

QWidget* DataSourcesSettingsScreen::buildSsh() {
    const L& l = L::of(this);
    SectionCard* card = addSection(u"sshSection"_s, l.sshSection());
    QVBoxLayout* b = card->body();
    addField(b, u"sshHost"_s, l.sshHost(), &DataSourcesState::sshHost);
    addField(b, u"sshPort"_s, l.sshPort(), &DataSourcesState::sshPort, false, u"22"_s);
    addField(b, u"sshUsername"_s, l.sshUsername(), &DataSourcesState::sshUsername);
    QLineEdit* password = addField(b, u"sshPassword"_s, l.sshPassword(), &DataSourcesState::sshPassword, true);
    auto* keyRow = new QHBoxLayout;
    QPushButton* loadKey = makeButton(l.sshLoadPrivateKey(), nullptr, u"outlined"_s);
    loadKey->setObjectName(u"sshKeyButton"_s);
    keyRow->addWidget(loadKey, 1);
    auto* clearKey = new QToolButton;
    clearKey->setObjectName(u"sshClearKeyButton"_s);
    clearKey->setText(u"✕"_s);
    clearKey->setToolTip(l.sshClearPrivateKey());
    clearKey->setAccessibleName(l.sshClearPrivateKey());
    clearKey->setFocusPolicy(Qt::StrongFocus);
    keyRow->addWidget(clearKey);
    b->addLayout(keyRow);
    note(b, u"sshKeyError"_s, QString())->setStyleSheet(u"color: #EF5350;"_s);
    connect(loadKey, &QPushButton::clicked, this, [this] {
        [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
            // Declared outside the try block so that either picker can fill it and the code after
            // the block can use it. It stays empty when the user cancels.
            std::optional<QString> file;
            try {
                // The first pair of parentheses fetches the stored function, the second calls it.
                // The test looks at whether a picker has been set, not at what it returns.
                if (keyFilePicker()) {
                    auto picking = keyFilePicker()();
                    file = co_await picking;
                } else {
                    // The empty list asks for no particular extension, since private key files
                    // commonly have none, as with id_ed25519.
                    auto picking = NativeFileDialogs::pickFile(L::of().sshLoadPrivateKey(), QStringList());
                    file = co_await picking;
                }
            } catch (const std::exception& e) {
                if (self) self->showNotice(Notice{mcp_core::messageOf(e), NoticeTone::error});
                co_return;
            }
            if (!self || !file) co_return;
            auto loading = self->loadPrivateKey(*file);
            co_await loading;
        }(this);
    });
    // The key and the label that goes with it are cleared together, so the page cannot go on
    // naming a key that is no longer held. The refresh then redraws the row from the emptied
    // state.
    connect(clearKey, &QToolButton::clicked, this, [this] {
        _model->state().sshPrivateKey.clear();
        _model->state().sshKeyLabel.clear();
        refresh();
    });
    QPushButton* test = addButton(b, u"testSshButton"_s, l.testSshConnection(), u"outlined"_s);
    note(b, u"sshTestDetail"_s, QString())->setStyleSheet(u"color: #F44336;"_s);
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(test);
    // Reached by testSsh through this name, since neither of the two connections below passes the
    // action along. The button and Return in the password field start the same test.
    _actions[u"ssh"_s] = action;
    connect(test, &QPushButton::clicked, this, &DataSourcesSettingsScreen::testSsh);
    connect(password, &QLineEdit::returnPressed, this, &DataSourcesSettingsScreen::testSsh);
    return card;
}

// The one source card without a test button, so it creates no action and adds nothing to the map.
QWidget* DataSourcesSettingsScreen::buildHomeAssistant() {
    // The switch only opens the section: Home Assistant counts as set up
    // when its address and token are stored.
    SectionCard* card = addSourceSection(u"homeAssistantSection"_s, Glyph::home, L::of(this).homeAssistantSection(),
                                         L::of(this).homeAssistantSubtitle(), u"homeAssistantSwitch"_s,
                                         [this](bool on) { _model->state().homeAssistant = on; });
    QVBoxLayout* b = card->body();
    addField(b, u"haBaseUrl"_s, L::of(this).llmBaseUrl(), &DataSourcesState::haBaseUrl);
    addField(b, u"haToken"_s, L::of(this).accessToken(), &DataSourcesState::haToken, true);
    return card;
}

// Offers two ways of reaching Slack, an incoming webhook above the divider and a bot token with a
// default channel below it. Both sets of fields stay visible, and a single test button serves
// them.
QWidget* DataSourcesSettingsScreen::buildSlack() {
    const L& l = L::of(this);
    SectionCard* card = addSourceSection(u"slackSection"_s, Glyph::chat, l.slackSection(), l.slackSubtitle(),
                                         u"slackSwitch"_s, [this](bool on) { _model->state().slack = on; });
    QVBoxLayout* b = card->body();
    note(b, u"slackWebhookHelp"_s, l.slackWebhookHelp());
    addLink(b, u"slackAppLink"_s, l.slackAppConsoleLink(), QString::fromLatin1(kSlackNewApp));
    addField(b, u"slackWebhookUrl"_s, l.webhookUrl(), &DataSourcesState::slackWebhookUrl, true, l.slackWebhookHint());
    divider(b);
    note(b, u"slackBotTokenHelp"_s, l.slackBotTokenHelp());
    addField(b, u"slackBotToken"_s, l.botToken(), &DataSourcesState::slackBotToken, true, l.slackBotTokenHint());
    addField(b, u"slackDefaultChannel"_s, l.defaultChannel(), &DataSourcesState::slackDefaultChannel, false,
             l.slackDefaultChannelHint());
    QLabel* channelHelp = note(b, u"slackDefaultChannelHelp"_s, l.slackDefaultChannelHelp());
    mcp_ui_core::holdReadableTone(channelHelp, QColor(0x808080), u"font-size: 11px;"_s);
    // Caps the help text at two lines plus four pixels: with a line spacing of 13 pixels that is 2
    // * 13 + 4 = 30. The metrics are read once, after the font size has been requested, so the
    // order of these two lines matters.
    channelHelp->setMaximumHeight(2 * channelHelp->fontMetrics().lineSpacing() + 4);
    QPushButton* test = addButton(b, u"testSlackButton"_s, l.sendTestMessage(), u"outlined"_s);
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(test);
    _actions[u"slack"_s] = action;
    connect(test, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->testSlack(); }); });
    return card;
}

// Both set-up boxes are built and added, whatever the mode is. This method hides neither; a click
// on a segment stores the mode and leaves the rest to refresh().
QWidget* DataSourcesSettingsScreen::buildWhatsApp() {
    const L& l = L::of(this);
    SectionCard* card = addSourceSection(u"whatsAppSection"_s, Glyph::phone, l.whatsAppSection(), l.whatsAppSubtitle(),
                                         u"whatsAppSwitch"_s, [this](bool on) { _model->state().whatsApp = on; });
    QVBoxLayout* b = card->body();
    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    for (const auto& [name, text, mode] :
         {std::tuple{u"whatsAppModeCallMeBot"_s, l.whatsAppModeCallMeBot(), u"callmebot"_s},
          std::tuple{u"whatsAppModeMeta"_s, l.whatsAppModeMeta(), u"meta"_s}}) {
        QPushButton* segment = addButton(modes, name, text, u"outlined"_s);
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::StrongFocus);
        // The mode is copied into the handler because the loop variables refer to a temporary list
        // that is gone when the loop ends. A reference would dangle by the first click.
        connect(segment, &QPushButton::clicked, this, [this, value = mode] {
            _model->state().whatsAppMode = value;
            refresh();
        });
    }
    // Takes up the spare width, so the two segments stay side by side at the left instead of
    // stretching across the card.
    modes->addStretch(1);
    b->addLayout(modes);

    auto* callMeBot = new QWidget;
    callMeBot->setObjectName(u"whatsAppCallMeBotBox"_s);
    auto* c = new QVBoxLayout(callMeBot);
    // The box already sits inside the card's own layout. Without this its default margins would
    // indent these fields against the others in the card.
    c->setContentsMargins(0, 0, 0, 0);
    auto* info = new QFrame;
    info->setObjectName(u"callMeBotInfo"_s);
    // The rule names the object because QLabel derives from QFrame: a bare QFrame selector would
    // draw the green box again around each of the notes inside.
    info->setStyleSheet(
        u"QFrame#callMeBotInfo { background: rgba(76, 175, 80, 0.12); border: 1px solid rgba(76, 175, "
        u"80, 0.4); border-radius: 8px; }"_s);
    auto* i = new QVBoxLayout(info);
    note(i, u"callMeBotWorks"_s, l.callMeBotWorks());
    note(i, u"callMeBotSetup"_s, l.callMeBotSetup());
    QLabel* phrase = note(i, u"callMeBotPhrase"_s, l.callMeBotPhrase());
    // Lets the user select and copy the phrase with the mouse or the keyboard; a label's text
    // cannot be selected by default.
    phrase->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    phrase->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    c->addWidget(info);
    addField(c, u"whatsAppCallMeBotNumber"_s, l.yourWhatsAppNumber(), &DataSourcesState::whatsAppRecipient, false,
             l.whatsAppNumberHint());
    addField(c, u"whatsAppCallMeBotApiKey"_s, l.callMeBotApiKey(), &DataSourcesState::whatsAppCallMeBotApiKey, true,
             l.callMeBotApiKeyHint());
    b->addWidget(callMeBot);

    auto* meta = new QWidget;
    meta->setObjectName(u"whatsAppMetaBox"_s);
    auto* m = new QVBoxLayout(meta);
    m->setContentsMargins(0, 0, 0, 0);
    note(m, u"metaRequirements"_s, l.metaRequirements());
    addLink(m, u"metaGetStartedLink"_s, l.metaGetStarted(), QString::fromLatin1(kMetaGetStarted));
    addField(m, u"whatsAppPhoneNumberId"_s, l.phoneNumberId(), &DataSourcesState::whatsAppPhoneNumberId, false,
             l.phoneNumberIdHint());
    addField(m, u"whatsAppAccessToken"_s, l.accessToken(), &DataSourcesState::whatsAppAccessToken, true,
             l.metaAccessTokenHint());
    // The same recipient as CallMeBot's number: both edit one text.
    addField(m, u"whatsAppRecipient"_s, l.defaultRecipientNumber(), &DataSourcesState::whatsAppRecipient, false,
             l.whatsAppNumberHint());
    b->addWidget(meta);
    QPushButton* test = addButton(b, u"testWhatsAppButton"_s, l.sendTestMessage(), u"outlined"_s);
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(test);
    _actions[u"whatsApp"_s] = action;
    connect(test, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->testWhatsApp(); }); });
    return card;
}

} // namespace norbrel
