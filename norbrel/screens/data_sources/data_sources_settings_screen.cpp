#include "norbrel/screens/data_sources/data_sources_settings_screen.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/data_sources/data_source_section_card.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

DataSourcesSettingsScreen::UrlOpener& urlOpener() {
    static DataSourcesSettingsScreen::UrlOpener opener = [](const QUrl& url) {
        return Launcher::openLink(QApplication::activeWindow(), url);
    };
    return opener;
}

SnackKind kindOf(NoticeTone tone) {
    switch (tone) {
    case NoticeTone::success: return SnackKind::success;
    case NoticeTone::error: return SnackKind::error;
    case NoticeTone::warning: return SnackKind::warning;
    default: return SnackKind::neutral;
    }
}

SnackDuration durationOf(int seconds) {
    switch (seconds) {
    case 1: return SnackDuration::oneSecond;
    case 2: return SnackDuration::twoSeconds;
    case 3: return SnackDuration::threeSeconds;
    case 6: return SnackDuration::sixSeconds;
    case 8: return SnackDuration::eightSeconds;
    case 10: return SnackDuration::tenSeconds;
    default: return SnackDuration::fourSeconds;
    }
}

QLabel* note(QVBoxLayout* into, const QString& name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    into->addWidget(label);
    return label;
}

QCheckBox* addSwitch(QVBoxLayout* into, const QString& name, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    into->addWidget(box);
    return box;
}

DataSourcesSettingsScreen::FilePicker& keyFilePicker() {
    static DataSourcesSettingsScreen::FilePicker picker;
    return picker;
}

QFrame* divider(QVBoxLayout* into) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(u"color: rgba(127, 127, 127, 0.3);"_s);
    into->addWidget(line);
    return line;
}

// The home pages of the web search providers, and the pages behind the
// Slack and WhatsApp set-up links.
constexpr const char* kDuckDuckGoHome = "https://duckduckgo.com";
constexpr const char* kSerperHome = "https://serper.dev";
constexpr const char* kSerpApiHome = "https://serpapi.com";
constexpr const char* kSlackNewApp = "https://api.slack.com/apps?new_app=1";
constexpr const char* kMetaGetStarted = "https://developers.facebook.com/docs/whatsapp/cloud-api/get-started";

// Empty for the custom provider, which has no page of its own.
QString providerHomePage(WebSearchProvider provider) {
    switch (provider) {
    case WebSearchProvider::serper: return QString::fromLatin1(kSerperHome);
    case WebSearchProvider::serpapi: return QString::fromLatin1(kSerpApiHome);
    case WebSearchProvider::custom: return QString();
    default: return QString::fromLatin1(kDuckDuckGoHome);
    }
}

// Wider than this, the authorization code field and its buttons share one row.
constexpr int kSideBySideWidth = 600;

// Calls back when the watched widget changes its size: the page's content
// gets its width from the scroll area after the page's own resize.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* watched, std::function<void()> onResize) : QObject(watched), _onResize(std::move(onResize)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) _onResize();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onResize;
};

} // namespace

void DataSourcesSettingsScreen::setKeyFilePicker(FilePicker picker) { keyFilePicker() = std::move(picker); }

const QStringList& DataSourcesSettingsScreen::documentFileTypes() {
    static const QStringList types{u"pdf"_s,  u"txt"_s, u"md"_s,   u"doc"_s, u"docx"_s, u"xls"_s, u"xlsx"_s,
                                   u"csv"_s,  u"ppt"_s, u"pptx"_s, u"rtf"_s, u"odt"_s,  u"ods"_s, u"odp"_s,
                                   u"json"_s, u"xml"_s, u"html"_s, u"htm"_s, u"yaml"_s, u"yml"_s, u"log"_s};
    return types;
}

void DataSourcesSettingsScreen::setUrlOpener(UrlOpener opener) {
    urlOpener() = opener ? std::move(opener)
                         : [](const QUrl& url) { return Launcher::openLink(QApplication::activeWindow(), url); };
}

DataSourcesSettingsScreen::DataSourcesSettingsScreen(std::shared_ptr<DataSourcesSettingsService> service,
                                                     std::optional<norbrel_api::ServerApiClient> client,
                                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(screens::kDataSourcesSettingsScreen));
    _model = new DataSourcesViewModel(std::move(service), std::move(client), this);
    _model->onNotice = [this](const Notice& notice) { showNotice(notice); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(L::of(this).dataSources(), this);
    _clearAll = new QAction(L::of(this).dataSourcesClearTitle(), this);
    _clearAll->setObjectName(u"clearAllAction"_s);
    _clearAll->setVisible(false);
    _header->addAction(_clearAll);
    connect(_clearAll, &QAction::triggered, this, &DataSourcesSettingsScreen::clearAll);
    column->addWidget(_header);

    _views = new QStackedWidget(this);
    column->addWidget(_views, 1);
    auto* loading = new QWidget(_views);
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setObjectName(u"stateLoading"_s);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _views->addWidget(loading);

    _error = new ErrorState(QString(), _views);
    _error->setObjectName(u"stateError"_s);
    connect(_error, &ErrorState::reloadRequested, this, [this] { _model->initFromService(); });
    _views->addWidget(_error);

    auto* scroll = new QScrollArea(_views);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _content = new QWidget(scroll);
    _content->setObjectName(u"page"_s);
    scroll->setWidget(_content);
    new ResizeWatcher(scroll->viewport(), [this] { applyWidth(); });
    _views->addWidget(scroll);

    _saveButton = makeButton(L::of(this).save(), this);
    _saveButton->setObjectName(u"saveButton"_s);
    _saveButton->setMinimumHeight(48);
    column->addWidget(_saveButton);
    connect(_saveButton, &QPushButton::clicked, this, &DataSourcesSettingsScreen::save);

    buildContent();
    connect(_model, &DataSourcesViewModel::changed, this, &DataSourcesSettingsScreen::refresh);
    refresh();
    _model->initFromService();
}

DataSourcesSettingsScreen::~DataSourcesSettingsScreen() = default;

QList<SectionCard*> DataSourcesSettingsScreen::sections() const { return _sections; }

void DataSourcesSettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _content) {
        _header->setTitle(L::of(this).dataSources());
        _clearAll->setText(L::of(this).dataSourcesClearTitle());
        _saveButton->setText(L::of(this).save());
        buildContent();
        refresh();
    }
}

void DataSourcesSettingsScreen::showNotice(const Notice& notice) {
    if (notice.isEmpty()) return;
    const QColor color = notice.argb ? QColor::fromRgba(notice.argb) : QColor();
    SnackBar::show(this, notice.text, kindOf(notice.tone), durationOf(notice.seconds), color);
}

void DataSourcesSettingsScreen::runAction(AsyncAction* action, std::function<QCoro::Task<Notice>()> step,
                                          std::function<void(const Notice&)> after) {
    QPointer<DataSourcesSettingsScreen> self(this);
    action->run([self, step, after](QPointer<QWidget>) -> QCoro::Task<void> {
        auto running = step();
        const Notice notice = co_await running;
        if (!self) co_return;
        self->showNotice(notice);
        if (after) after(notice);
    });
}

void DataSourcesSettingsScreen::addScheduleRow(QVBoxLayout* into, const QString& name) {
    const bool documents = name == u"document"_s;
    auto* row = new QHBoxLayout;
    QPushButton* pick = addButton(row, name + u"ScheduleButton"_s, QString(), u"outlined"_s);
    pick->setIcon(glyphIcon(Glyph::clock, QColor(0xFF0277BD), 16));
    auto* remove = new QToolButton;
    remove->setObjectName(name + u"ScheduleRemoveButton"_s);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setAutoRaise(true);
    remove->setIcon(glyphIcon(Glyph::close, QColor(0xFF757575), 16));
    remove->setToolTip(L::of(this).removeIndexSchedule());
    remove->setAccessibleName(L::of(this).removeIndexSchedule());
    row->addWidget(remove);
    row->addStretch(1);
    into->addLayout(row);
    connect(pick, &QPushButton::clicked, this, [this, documents] { pickIndexSchedule(documents); });
    connect(remove, &QToolButton::clicked, this, [this, documents] {
        if (documents) {
            _model->setDocumentCron(QString());
            return;
        }
        // Stored with the URL list, by the screen's save.
        _model->state().websiteCron.clear();
        refresh();
    });
}

QCoro::Task<void> DataSourcesSettingsScreen::pickIndexSchedule(bool documents) {
    QPointer<DataSourcesSettingsScreen> self(this);
    const QString cron = documents ? _model->state().documentCron : _model->state().websiteCron;
    const QString category = DataSourcesViewModel::cronCategory(cron);
    // The index runs are not meant to fire every few minutes: no minute intervals.
    auto picking = SchedulePickerDialog::show(
        this, cron, category.isEmpty() ? std::nullopt : std::optional<QString>(category), false);
    const std::optional<QMap<QString, QString>> picked = co_await picking;
    if (!self || !picked || !isVisible()) co_return;
    const QString chosen = picked->value(u"cron"_s);
    if (documents) {
        auto storing = _model->setDocumentCron(chosen);
        co_await storing;
        co_return;
    }
    _model->state().websiteCron = chosen;
    refresh();
}

void DataSourcesSettingsScreen::showDriveFiles() {
    const std::vector<DataSourcesViewModel::DriveEntry>& entries = _model->driveEntries();
    if (entries.empty()) return;
    const L& l = L::of(this);
    DialogOptions options;
    options.maxWidth = 480;
    options.maxHeight = 560;
    auto* dialog = new AdaptiveDialogFrame(options);
    dialog->setObjectName(u"driveFilesDialog"_s);
    auto* title = new QLabel(l.driveFilesTitle(), dialog);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "headlineMedium");
    dialog->body()->addWidget(title);
    auto* list = new QListWidget(dialog);
    list->setObjectName(u"driveFilesList"_s);
    list->setFocusPolicy(Qt::StrongFocus);
    for (const DataSourcesViewModel::DriveEntry& entry : entries) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 3, 6, 3);
        auto* icon = new QLabel(row);
        icon->setObjectName(u"driveEntryIcon"_s);
        icon->setProperty("folder", entry.isFolder);
        icon->setPixmap(glyphIcon(entry.isFolder ? Glyph::folderOpen : Glyph::file,
                                  entry.isFolder ? QColor(0xFFFF9800) : QColor(0xFF2196F3), 20)
                            .pixmap(20, 20));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new QLabel(entry.name, row);
        name->setObjectName(u"driveEntryName"_s);
        auto* type = new QLabel(entry.mimeType, row);
        type->setObjectName(u"driveEntryType"_s);
        type->setStyleSheet(u"color: grey; font-size: 11px;"_s);
        texts->addWidget(name);
        texts->addWidget(type);
        line->addLayout(texts, 1);
        auto* item = new QListWidgetItem(list);
        item->setData(Qt::AccessibleTextRole, entry.name);
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
    }
    dialog->body()->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = makeButton(l.ok(), dialog, QString());
    ok->setObjectName(u"confirmButton"_s);
    buttons->addWidget(ok);
    dialog->body()->addLayout(buttons);
    dialog->setDefaultButton(ok);
    dialog->setCancelButton(ok);
    connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    AdaptiveDialogFrame::present(this, dialog);
}

// ---------------------------------------------------------------------------
// Building

QLineEdit* DataSourcesSettingsScreen::addField(QVBoxLayout* into, const QString& name, const QString& label,
                                               QString DataSourcesState::*field, bool secret, const QString& hint) {
    auto* caption = new QLabel(label);
    caption->setObjectName(name + u"Caption"_s);
    if (secret) {
        // A stored secret is never drawn: the field shows only its last four
        // characters as a placeholder, keeps it while untouched and removes
        // it with "Clear".
        auto* controller = new mcp_ui_core::TextController(QString());
        auto* secretField = new mcp_ui_core::SecretField(controller);
        controller->setParent(secretField);
        secretField->setObjectName(name + u"Field"_s);
        QLineEdit* edit = secretField->editor();
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        secretField->setPlaceholderText(hint);
        caption->setBuddy(edit);
        into->addWidget(caption);
        into->addWidget(secretField);
        connect(controller, &mcp_ui_core::TextController::changed, this, [this, controller, field] {
            if (_model->state().*field != controller->text()) _model->state().*field = controller->text();
        });
        _secrets.emplace_back(controller, field);
        return edit;
    }
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    into->addWidget(caption);
    into->addWidget(edit);
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { _model->state().*field = text; });
    _fields.emplace_back(edit, field);
    return edit;
}

QPushButton* DataSourcesSettingsScreen::addButton(QBoxLayout* into, const QString& name, const QString& text,
                                                  const QString& variant) {
    QPushButton* button = makeButton(text, nullptr, variant);
    button->setObjectName(name);
    into->addWidget(button);
    return button;
}

QPushButton* DataSourcesSettingsScreen::addLink(QBoxLayout* into, const QString& name, const QString& text,
                                                const QString& url) {
    QPushButton* link = addButton(into, name, text, u"text"_s);
    link->setProperty("url", url);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(u"text-decoration: underline; font-size: 11px; text-align: left;"_s);
    link->setToolTip(url);
    connect(link, &QPushButton::clicked, this, [link] { urlOpener()(QUrl(link->property("url").toString())); });
    return link;
}

SectionCard* DataSourcesSettingsScreen::addSection(const QString& name, const QString& title) {
    auto* card = new SectionCard(Glyph::gear, title, _content);
    card->setObjectName(name);
    _sections << card;
    _list->addWidget(card);
    return card;
}

DataSourceSectionCard* DataSourcesSettingsScreen::addSourceSection(const QString& name, Glyph icon,
                                                                   const QString& title, const QString& subtitle,
                                                                   const QString& switchName,
                                                                   std::function<void(bool)> toggled) {
    auto* card = new DataSourceSectionCard(icon, title, subtitle, switchName, _content);
    card->setObjectName(name);
    _sections << card;
    _list->addWidget(card);
    connect(card, &DataSourceSectionCard::switchToggled, this, [this, toggled = std::move(toggled)](bool on) {
        toggled(on);
        refresh();
    });
    return card;
}

void DataSourcesSettingsScreen::buildContent() {
    for (auto& [name, action] : _actions)
        if (!action->isBusy()) action->deleteLater();
    _actions.clear();
    _fields.clear();
    _secrets.clear();
    _sections.clear();
    if (_list) {
        while (QLayoutItem* item = _list->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // Out of the page at once: the lookups by name find only the new controls.
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete item;
        }
    } else {
        _list = new QVBoxLayout(_content);
        _list->setContentsMargins(16, 16, 16, 100);
        _list->setSpacing(12);
    }
    const L& l = L::of(this);
    auto* info =
        new QLabel(_model->isRemote() ? l.dataSourcesGlobalSubtitleServer() : l.dataSourcesGlobalSubtitle(), _content);
    info->setObjectName(u"infoCard"_s);
    info->setWordWrap(true);
    _list->addWidget(info);
    buildGoogle();
    buildEmail();
    buildWebSearch();
    buildSearchIndex();
    buildWebsiteIndex();
    buildDocumentIndex();
    buildLocation();
    buildSsh();
    buildHomeAssistant();
    buildSlack();
    buildWhatsApp();
    _list->addStretch(1);
    applyWidth();
    if (_saveButton) {
        // Re-parenting puts the button at the end of the focus chain, after
        // the controls just made: Tab reaches Save last.
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->removeWidget(_saveButton);
        _saveButton->setParent(nullptr);
        _saveButton->setParent(this);
        column->addWidget(_saveButton);
        _saveButton->show();
    }
}

QWidget* DataSourcesSettingsScreen::buildGoogle() {
    const L& l = L::of(this);
    SectionCard* card = addSourceSection(u"googleSection"_s, Glyph::cloud, l.googleServices(),
                                         l.googleServicesSubtitle(), u"googleSwitch"_s, [this](bool on) {
                                             // The Google account is set up on this machine only.
                                             if (_model->isRemote()) return;
                                             _model->state().gmailSwitch = on;
                                             _model->state().googleDrive = on;
                                             _model->updateEmailProvider();
                                         });
    QVBoxLayout* b = card->body();
    note(b, u"googleServerNotice"_s, l.googleOAuthServerMode());
    note(b, u"gmailSetupNote"_s, l.gmailSetup());
    note(b, u"bundledCredentialsNote"_s, l.bundledOAuthCredentials());
    addField(b, u"oauthClientId"_s, l.oauthClientId(), &DataSourcesState::oauthClientId, false, l.oauthClientIdHint());
    addField(b, u"oauthClientSecret"_s, l.oauthClientSecret(), &DataSourcesState::oauthClientSecret, true,
             l.oauthClientSecretHint());
    _authRow = new QBoxLayout(QBoxLayout::TopToBottom);
    auto* codeBox = new QVBoxLayout;
    QLineEdit* code =
        addField(codeBox, u"authorizationCode"_s, l.authorizationCode(), &DataSourcesState::authorizationCode, false,
                 l.authorizationCodeHint().arg(OAuthDefaults::redirectUri()));
    connect(code, &QLineEdit::returnPressed, this, &DataSourcesSettingsScreen::exchangeCode);
    note(codeBox, u"authorizationCodeError"_s, QString())->setStyleSheet(u"color: #EF5350;"_s);
    auto* rowBox = new QHBoxLayout;
    QPushButton* authorize = addButton(rowBox, u"authorizeButton"_s, l.authorizeWithGoogle(), u"outlined"_s);
    QPushButton* exchange = addButton(rowBox, u"exchangeButton"_s, l.exchangeCode());
    QPushButton* cancel = addButton(rowBox, u"exchangeCancelButton"_s, l.cancel(), u"text"_s);
    QPushButton* remove = addButton(rowBox, u"clearTokensButton"_s, l.deleteLabel(), u"text"_s);
    remove->setToolTip(l.deleteLabel());
    _authRow->addLayout(codeBox, 3);
    _authRow->addLayout(rowBox, 4);
    b->addLayout(_authRow);
    note(b, u"tokenStatus"_s, QString());
    QCheckBox* gmail = addSwitch(b, u"gmailSwitch"_s, l.gmailSearch());
    QCheckBox* drive = addSwitch(b, u"driveSwitch"_s, l.googleDrive());
    QPushButton* testDrive = addButton(b, u"testDriveButton"_s, l.testDriveConnection());

    auto* exchangeAction = new AsyncAction(this);
    exchangeAction->disableWhileBusy(authorize);
    exchangeAction->disableWhileBusy(exchange);
    exchangeAction->disableWhileBusy(remove);
    exchangeAction->setCancelButton(cancel);
    _actions[u"exchange"_s] = exchangeAction;
    auto* driveAction = new AsyncAction(this);
    driveAction->disableWhileBusy(testDrive);
    _actions[u"drive"_s] = driveAction;

    connect(authorize, &QPushButton::clicked, this, &DataSourcesSettingsScreen::openGoogleAuthorization);
    connect(exchange, &QPushButton::clicked, this, &DataSourcesSettingsScreen::exchangeCode);
    connect(cancel, &QPushButton::clicked, this, &DataSourcesSettingsScreen::cancelExchange);
    connect(remove, &QPushButton::clicked, this, [this] { _model->clearGmailTokens(); });
    connect(gmail, &QCheckBox::toggled, this, [this](bool on) {
        _model->state().gmailSwitch = on;
        _model->updateEmailProvider();
        refresh();
    });
    connect(drive, &QCheckBox::toggled, this, [this](bool on) {
        _model->state().googleDrive = on;
        refresh();
    });
    connect(testDrive, &QPushButton::clicked, this, [this, driveAction] {
        runAction(
            driveAction, [this] { return _model->testGoogleDrive(); },
            [this](const Notice& notice) {
                if (notice.tone == NoticeTone::success) showDriveFiles();
            });
    });
    return card;
}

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
    _actions[u"testEmail"_s] = action;

    connect(ssl, &QCheckBox::toggled, this, [this](bool on) {
        DataSourcesState& s = _model->state();
        s.imapUseSsl = on;
        if (on && s.imapPort == u"143") s.imapPort = u"993"_s;
        if (!on && s.imapPort == u"993") s.imapPort = u"143"_s;
        refresh();
    });
    connect(notify, &QCheckBox::toggled, this, [this](bool on) { _model->state().notificationEmail = on; });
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
    provider->setFocusPolicy(Qt::StrongFocus);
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
    connect(test, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->testWebSearch(); }); });
    return card;
}

QWidget* DataSourcesSettingsScreen::buildSearchIndex() {
    const L& l = L::of(this);
    SectionCard* card = addSection(u"searchIndexSection"_s, l.localSearchIndexDuckdb());
    QVBoxLayout* b = card->body();
    note(b, u"sizeLimitNote"_s, l.duckdbSizeLimitDescription());
    addField(b, u"sizeLimit"_s, l.duckdbSizeLimitGb(), &DataSourcesState::sizeLimit, false, l.duckdbSizeLimitHint());
    return card;
}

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
    auto* clearing = new AsyncAction(this);
    clearing->disableWhileBusy(clear);
    _actions[u"websiteClear"_s] = clearing;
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
            QPointer<DataSourcesSettingsScreen> self(this);
            ConfirmOptions options;
            options.title = lookedUp(&L::clearWebsiteDbTitle);
            options.text = _model->isRemote() ? L::of(this).clearWebsiteDbRemote() : L::of(this).clearWebsiteDbLocal();
            options.confirmLabel = lookedUp(&L::clearDb);
            options.destructive = true;
            auto asking = ConfirmDialog::ask(this, options);
            const bool confirmed = co_await asking;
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
        chips->addWidget(chip, index / kChipsPerRow, index % kChipsPerRow);
        ++index;
        connect(chip, &QPushButton::clicked, this, [this, type](bool on) {
            QStringList types;
            for (const QString& t : documentFileTypes())
                if (t == type ? on : _model->state().fileTypes.contains(t)) types << t;
            setFileTypes(types);
        });
    }
    b->addLayout(chips);
    note(b, u"fileTypesHint"_s, QString())->setStyleSheet(u"color: #FB8C00;"_s);
    connect(reset, &QPushButton::clicked, this, [this] { setFileTypes({u"pdf"_s, u"md"_s, u"docx"_s}); });
    connect(all, &QPushButton::clicked, this, [this] { setFileTypes(documentFileTypes()); });
    QPushButton* browse = addButton(b, u"browseFolderButton"_s, l.browseFolder(), u"outlined"_s);
    QPushButton* pick = addButton(b, u"pickFilesButton"_s, l.pickFiles(), u"outlined"_s);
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
        [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
            auto picking = NativeFileDialogs::pickDirectory(L::of().browseFolder());
            const std::optional<QString> folder = co_await picking;
            if (!self || !folder) co_return;
            auto adding = self->_model->addDocumentRoot(*folder);
            co_await adding;
        }(this);
    });
    connect(pick, &QPushButton::clicked, this, [this] {
        [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
            QStringList types = self->_model->state().fileTypes;
            if (types.isEmpty()) types = {u"pdf"_s, u"md"_s, u"docx"_s};
            auto picking = NativeFileDialogs::pickFiles(L::of().pickFiles(), types);
            const QStringList files = co_await picking;
            if (!self || files.isEmpty()) co_return;
            auto adding = self->_model->addPickedFiles(files);
            co_await adding;
        }(this);
    });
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
            std::optional<QString> file;
            try {
                if (keyFilePicker()) {
                    auto picking = keyFilePicker()();
                    file = co_await picking;
                } else {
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
    connect(clearKey, &QToolButton::clicked, this, [this] {
        _model->state().sshPrivateKey.clear();
        _model->state().sshKeyLabel.clear();
        refresh();
    });
    QPushButton* test = addButton(b, u"testSshButton"_s, l.testSshConnection(), u"outlined"_s);
    note(b, u"sshTestDetail"_s, QString())->setStyleSheet(u"color: #F44336;"_s);
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(test);
    _actions[u"ssh"_s] = action;
    connect(test, &QPushButton::clicked, this, &DataSourcesSettingsScreen::testSsh);
    connect(password, &QLineEdit::returnPressed, this, &DataSourcesSettingsScreen::testSsh);
    return card;
}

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
    channelHelp->setStyleSheet(u"color: grey; font-size: 11px;"_s);
    channelHelp->setMaximumHeight(2 * channelHelp->fontMetrics().lineSpacing() + 4);
    QPushButton* test = addButton(b, u"testSlackButton"_s, l.sendTestMessage(), u"outlined"_s);
    auto* action = new AsyncAction(this);
    action->disableWhileBusy(test);
    _actions[u"slack"_s] = action;
    connect(test, &QPushButton::clicked, this,
            [this, action] { runAction(action, [this] { return _model->testSlack(); }); });
    return card;
}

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
        connect(segment, &QPushButton::clicked, this, [this, value = mode] {
            _model->state().whatsAppMode = value;
            refresh();
        });
    }
    modes->addStretch(1);
    b->addLayout(modes);

    auto* callMeBot = new QWidget;
    callMeBot->setObjectName(u"whatsAppCallMeBotBox"_s);
    auto* c = new QVBoxLayout(callMeBot);
    c->setContentsMargins(0, 0, 0, 0);
    auto* info = new QFrame;
    info->setObjectName(u"callMeBotInfo"_s);
    info->setStyleSheet(
        u"QFrame#callMeBotInfo { background: rgba(76, 175, 80, 0.12); border: 1px solid rgba(76, 175, "
        u"80, 0.4); border-radius: 8px; }"_s);
    auto* i = new QVBoxLayout(info);
    note(i, u"callMeBotWorks"_s, l.callMeBotWorks());
    note(i, u"callMeBotSetup"_s, l.callMeBotSetup());
    QLabel* phrase = note(i, u"callMeBotPhrase"_s, l.callMeBotPhrase());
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

// ---------------------------------------------------------------------------
// Showing the state

void DataSourcesSettingsScreen::refresh() {
    const L& l = L::of(this);
    const DataSourcesState& s = _model->state();
    DataSourcesSettingsService& svc = _model->service();
    if (_model->isLoading()) {
        _views->setCurrentIndex(0);
    } else if (!_model->loadError().isEmpty()) {
        _error->setText(l.dataSourcesLoadFailed() + shownError(l, _model->loadError()));
        _views->setCurrentIndex(1);
    } else {
        _views->setCurrentIndex(2);
    }
    _saveButton->setVisible(!_model->isLoading());
    _clearAll->setVisible(!_model->isLoading() && svc.configuredCount() > 0);
    _saveButton->setEnabled(_model->canSave());

    for (auto& [edit, field] : _fields)
        if (edit && edit->text() != s.*field) edit->setText(s.*field);
    for (auto& [controller, field] : _secrets)
        if (controller && controller->text() != s.*field) controller->setText(s.*field);

    const auto set = [this](const QString& name, auto apply) {
        if (auto* w = findChild<QWidget*>(name)) apply(w);
    };
    const auto check = [this](const QString& name, bool on) {
        if (auto* box = findChild<QCheckBox*>(name)) {
            const QSignalBlocker blocker(box);
            box->setChecked(on);
        }
    };
    const auto text = [this](const QString& name, const QString& value) {
        if (auto* label = findChild<QLabel*>(name)) label->setText(value);
    };
    const bool remote = _model->isRemote();
    const bool hasTokens = !svc.gmailRefreshToken().isEmpty() || !svc.gmailAccessToken().isEmpty();
    for (const char* name : {"gmailSetupNote", "authorizationCode", "authorizeButton", "exchangeButton", "tokenStatus",
                             "gmailSwitch", "driveSwitch"})
        set(QString::fromLatin1(name), [remote](QWidget* w) { w->setVisible(!remote); });
    set(u"googleServerNotice"_s, [remote](QWidget* w) { w->setVisible(remote); });
    set(u"bundledCredentialsNote"_s, [remote](QWidget* w) {
        w->setVisible(!remote && OAuthDefaults::hasGmailClientId() && OAuthDefaults::hasGmailClientSecret());
    });
    set(u"oauthClientId"_s, [remote](QWidget* w) { w->setVisible(!remote && !OAuthDefaults::hasGmailClientId()); });
    set(u"oauthClientSecret"_s,
        [remote](QWidget* w) { w->setVisible(!remote && !OAuthDefaults::hasGmailClientSecret()); });
    set(u"clearTokensButton"_s, [remote, hasTokens](QWidget* w) { w->setVisible(!remote && hasTokens); });
    set(u"testDriveButton"_s, [remote, &s](QWidget* w) { w->setVisible(!remote && s.googleDrive); });
    text(u"authorizationCodeError"_s, s.authorizationCodeError);
    set(u"authorizationCodeError"_s, [&s](QWidget* w) { w->setVisible(!s.authorizationCodeError.isEmpty()); });
    if (svc.hasGmailOAuthTokens()) {
        const QString account = svc.gmailAccountEmail().isEmpty() ? l.configured() : svc.gmailAccountEmail();
        const QString expiry = svc.gmailTokenExpiry() ? svc.gmailTokenExpiry()->toIso8601() : l.na();
        text(u"tokenStatus"_s, l.oauthTokenStatusReady(account, expiry));
    } else {
        text(u"tokenStatus"_s, l.oauthTokenStatusMissing());
    }
    check(u"gmailSwitch"_s, s.gmailSwitch);
    check(u"driveSwitch"_s, s.googleDrive);
    check(u"imapUseSsl"_s, s.imapUseSsl);
    check(u"notificationEmail"_s, s.notificationEmail);
    check(u"testViaGmail"_s, s.testVia == u"gmail");
    check(u"testViaImap"_s, s.testVia == u"imap");
    set(u"testViaGmail"_s, [remote, &s](QWidget* w) {
        w->setVisible(!remote);
        w->setEnabled(s.gmailSwitch);
    });
    set(u"testViaImap"_s, [&s](QWidget* w) { w->setEnabled(s.emailSendSwitch); });
    const auto status = [this](const QString& name, bool enabled, bool configured) {
        for (SectionCard* card : _sections)
            if (card->objectName() == name)
                if (auto* source = qobject_cast<DataSourceSectionCard*>(card)) source->setStatus(enabled, configured);
    };
    status(u"googleSection"_s, s.gmailSwitch || s.googleDrive, svc.hasGmailOAuthTokens());
    set(u"googleSwitch"_s, [remote](QWidget* w) { w->setEnabled(!remote); });
    status(u"emailSection"_s, s.emailSendSwitch,
           s.emailSendSwitch && !svc.imapHost().isEmpty() && !svc.imapUsername().isEmpty());
    status(u"webSearchSection"_s, s.webSearchEnabled, svc.isWebSearchConfigured());
    status(u"homeAssistantSection"_s, s.homeAssistant, svc.isHomeAssistantConfigured());
    status(u"slackSection"_s, s.slack, svc.isSlackConfigured());
    status(u"whatsAppSection"_s, s.whatsApp, svc.isWhatsAppConfigured());

    const WebSearchProvider provider = s.webSearchProvider;
    if (auto* box = findChild<QComboBox*>(u"webSearchProvider"_s)) {
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(std::max(0, box->findData(static_cast<int>(provider))));
    }
    const QString home = providerHomePage(provider);
    if (auto* link = findChild<QPushButton*>(u"webSearchProviderLink"_s)) {
        link->setProperty("url", home);
        link->setText(QUrl(home).host());
        link->setToolTip(home);
        link->setVisible(!home.isEmpty());
    }
    const auto shown = [&set](const QString& name, bool visible) {
        for (const QString& part : {name, name + u"Caption"_s, name + u"Field"_s})
            set(part, [visible](QWidget* w) { w->setVisible(visible); });
    };
    const bool custom = provider == WebSearchProvider::custom;
    shown(u"serperSetupNote"_s, provider == WebSearchProvider::serper);
    shown(u"serpApiSetupNote"_s, provider == WebSearchProvider::serpapi);
    shown(u"customSetupNote"_s, custom);
    shown(u"customProviderName"_s, custom);
    shown(u"customEndpoint"_s, custom);
    shown(u"webSearchApiKey"_s, provider != WebSearchProvider::duckduckgo);
    if (auto* key = findChild<mcp_ui_core::SecretField*>(u"webSearchApiKeyField"_s))
        key->setPlaceholderText(provider == WebSearchProvider::serper    ? l.serperApiKeyHint()
                                : provider == WebSearchProvider::serpapi ? l.serpApiKeyHint()
                                                                         : l.apiKeyHint());

    const bool callMeBot = s.whatsAppMode == u"callmebot";
    for (const auto& [name, on] :
         {std::pair{u"whatsAppModeCallMeBot"_s, callMeBot}, std::pair{u"whatsAppModeMeta"_s, !callMeBot}})
        if (auto* segment = findChild<QPushButton*>(name)) {
            segment->setChecked(on);
            // The chosen mode is drawn filled, the other outlined.
            segment->setProperty("variant", on ? QString() : u"outlined"_s);
            segment->style()->unpolish(segment);
            segment->style()->polish(segment);
        }
    set(u"whatsAppCallMeBotBox"_s, [callMeBot](QWidget* w) { w->setVisible(callMeBot); });
    set(u"whatsAppMetaBox"_s, [callMeBot](QWidget* w) { w->setVisible(!callMeBot); });

    QStringList labels;
    for (const QString& url : s.websiteUrls) labels << DataSourcesViewModel::urlLabel(url);
    text(u"websiteUrls"_s, labels.join(u", "_s));
    for (const char* name : {"urlInput", "addUrlButton", "maxPages", "clearWebsiteDbButton"})
        set(QString::fromLatin1(name), [&s](QWidget* w) { w->setEnabled(!s.websiteIndexing); });
    set(u"websiteIndexButton"_s, [&s](QWidget* w) { w->setEnabled(!s.websiteIndexing && !s.websiteUrls.isEmpty()); });
    if (auto* run = findChild<QPushButton*>(u"websiteIndexButton"_s))
        run->setText(s.websiteIndexing ? l.indexingEllipsis() : l.indexNow());
    if (auto* schedule = findChild<QPushButton*>(u"websiteScheduleButton"_s)) {
        schedule->setText(s.websiteCron.trimmed().isEmpty() ? l.setAutoIndexSchedule() : s.websiteCron.trimmed());
        schedule->setEnabled(!s.websiteIndexing);
    }
    set(u"websiteScheduleRemoveButton"_s, [&s](QWidget* w) {
        w->setVisible(!s.websiteCron.trimmed().isEmpty());
        w->setEnabled(!s.websiteIndexing);
    });
    text(u"websiteProgress"_s, s.websiteIndexing ? _model->websiteProgressText() : QString());
    set(u"websiteProgress"_s, [&s](QWidget* w) { w->setVisible(s.websiteIndexing); });
    set(u"websiteCancelButton"_s, [&s](QWidget* w) { w->setVisible(s.websiteIndexing); });
    const mcp_core::DateTime now = mcp_core::DateTime::now();
    text(u"websiteLastIndexed"_s,
         s.websiteLastIndexed
             ? l.lastIndexedPrefix() + DataSourcesViewModel::formatLastIndexed(*s.websiteLastIndexed, now)
             : QString());

    QStringList folders;
    for (const QString& root : s.rootPaths) folders << DataSourcesViewModel::folderLabel(root);
    text(u"documentRoots"_s, folders.isEmpty() ? l.noFoldersSelected() : folders.join(u", "_s));
    for (const char* name : {"browseFolderButton", "pickFilesButton"})
        set(QString::fromLatin1(name), [remote, &s](QWidget* w) {
            w->setVisible(!remote);
            w->setEnabled(!s.documentIndexing);
        });
    for (const char* name : {"serverPath", "addServerPathButton"})
        set(QString::fromLatin1(name), [remote, &s](QWidget* w) {
            w->setVisible(remote);
            w->setEnabled(!s.documentIndexing);
        });
    set(u"documentIndexButton"_s, [&s](QWidget* w) { w->setEnabled(!s.documentIndexing && !s.rootPaths.isEmpty()); });
    if (auto* run = findChild<QPushButton*>(u"documentIndexButton"_s))
        run->setText(s.documentIndexing ? l.indexingEllipsis() : l.indexNow());
    if (auto* schedule = findChild<QPushButton*>(u"documentScheduleButton"_s))
        schedule->setText(s.documentCron.trimmed().isEmpty() ? l.setAutoIndexScheduleOptional()
                                                             : s.documentCron.trimmed());
    set(u"documentScheduleRemoveButton"_s, [&s](QWidget* w) { w->setVisible(!s.documentCron.trimmed().isEmpty()); });
    text(u"documentProgress"_s, s.documentIndexing ? _model->documentProgressText() : QString());
    set(u"documentProgress"_s, [&s](QWidget* w) { w->setVisible(s.documentIndexing); });
    set(u"documentCancelButton"_s, [&s](QWidget* w) { w->setVisible(s.documentIndexing); });
    text(u"documentLastIndexed"_s,
         s.documentLastIndexed
             ? l.lastIndexedPrefix() + DataSourcesViewModel::formatLastIndexed(*s.documentLastIndexed, now)
             : QString());

    if (auto* keyButton = findChild<QPushButton*>(u"sshKeyButton"_s))
        keyButton->setText(s.sshKeyLabel.isEmpty() ? l.sshLoadPrivateKey() : s.sshKeyLabel);
    set(u"sshClearKeyButton"_s, [&s](QWidget* w) { w->setVisible(!s.sshPrivateKey.isEmpty()); });
    for (const QString& type : documentFileTypes())
        if (auto* chip = findChild<QPushButton*>(u"fileType_"_s + type)) {
            const bool on = s.fileTypes.contains(type);
            chip->setChecked(on);
            QFont font = chip->font();
            font.setBold(on);
            chip->setFont(font);
        }
    text(u"sshTestDetail"_s, s.sshTestDetail);
    set(u"sshTestDetail"_s, [&s](QWidget* w) { w->setVisible(!s.sshTestDetail.isEmpty()); });
}

// ---------------------------------------------------------------------------
// Actions

void DataSourcesSettingsScreen::setFileTypes(QStringList types) {
    auto* hint = findChild<QLabel*>(u"fileTypesHint"_s);
    if (types.isEmpty()) {
        // The index needs a type to look for; the chip stays on.
        if (hint) hint->setText(L::of(this).docFileTypesKeepOne());
        refresh();
        return;
    }
    if (hint) hint->clear();
    [](QPointer<DataSourcesSettingsScreen> self, QStringList chosen) -> QCoro::Task<void> {
        auto storing = self->_model->setDocumentFileTypes(chosen);
        co_await storing;
        if (self) self->refresh();
    }(this, types);
}

QCoro::Task<bool> DataSourcesSettingsScreen::loadPrivateKey(QString path) {
    QPointer<DataSourcesSettingsScreen> self(this);
    auto reading = readPrivateKeyFile(path);
    const PrivateKeyFile key = co_await reading;
    if (!self) co_return false;
    auto* error = findChild<QLabel*>(u"sshKeyError"_s);
    const auto refuse = [this, error](const QString& why) {
        if (error) error->setText(why);
        refresh();
        return false;
    };
    const L& l = L::of(this);
    switch (key.problem) {
    case PrivateKeyFile::Problem::unreadable: co_return refuse(l.sshKeyUnreadable() + key.errorString);
    case PrivateKeyFile::Problem::tooLarge: co_return refuse(l.sshKeyTooLarge().arg(kPrivateKeyFileLimit / 1024));
    case PrivateKeyFile::Problem::notUtf8: co_return refuse(l.sshKeyNotUtf8());
    case PrivateKeyFile::Problem::none: break;
    }
    if (error) error->clear();
    _model->state().sshPrivateKey = key.text;
    _model->state().sshKeyLabel = QFileInfo(path).fileName();
    refresh();
    co_return true;
}

void DataSourcesSettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_guarded) return;
    if (Navigator* navigator = Navigator::of(this)) {
        _guarded = true;
        navigator->setLeaveGuard(this, [self = QPointer<DataSourcesSettingsScreen>(this)]() -> QCoro::Task<bool> {
            if (!self) co_return true;
            auto asking = self->mayLeave();
            const bool leave = co_await asking;
            co_return leave;
        });
    }
}

void DataSourcesSettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidth();
}

void DataSourcesSettingsScreen::applyWidth() {
    if (!_authRow || !_content) return;
    // The width the scroll area shows, not the content's: a row side by side
    // widens the content itself, and would keep itself so.
    QWidget* viewport = _content->parentWidget();
    const int available = viewport && viewport->width() > 0 ? viewport->width() : width();
    _authRow->setDirection(available > kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

QCoro::Task<bool> DataSourcesSettingsScreen::mayLeave() {
    QPointer<DataSourcesSettingsScreen> self(this);
    if (!_model->isEdited()) co_return true;
    auto asking = UnsavedChangesDialog::ask(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return true;
    if (choice == UnsavedChoice::keepEditing) co_return false;
    if (choice == UnsavedChoice::discard) co_return true;
    if (!_model->canSave()) co_return false;
    auto saving = _model->save(false);
    const Notice notice = co_await saving;
    if (!self) co_return true;
    showNotice(notice);
    refresh();
    // A failed save keeps the page, with what was typed.
    co_return !_model->isEdited();
}

void DataSourcesSettingsScreen::save() {
    if (!_model->canSave()) return;
    QPointer<DataSourcesSettingsScreen> self(this);
    _saveButton->setEnabled(false);
    [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
        auto saving = self->_model->save(true);
        const Notice notice = co_await saving;
        if (!self) co_return;
        self->showNotice(notice);
        self->refresh();
        if (notice.closePage) {
            if (Navigator* navigator = Navigator::of(self)) {
                if (navigator->topPage() == self.data()) navigator->pop(QVariant(true));
            }
        }
    }(self);
}

void DataSourcesSettingsScreen::clearAll() {
    auto* action = _actions.count(u"clearAll"_s) ? _actions.at(u"clearAll"_s) : nullptr;
    if (!action) {
        action = new AsyncAction(this);
        _actions[u"clearAll"_s] = action;
    }
    runAction(action, [this]() -> QCoro::Task<Notice> {
        QPointer<DataSourcesSettingsScreen> self(this);
        ConfirmOptions options;
        options.title = lookedUp(&L::dataSourcesClearTitle);
        options.text = lookedUp(&L::dataSourcesClearText);
        options.confirmLabel = lookedUp(&L::deleteLabel);
        options.destructive = true;
        auto asking = ConfirmDialog::ask(this, options);
        const bool confirmed = co_await asking;
        if (!self || !confirmed) co_return Notice{};
        auto clearing = _model->clearAll();
        co_return co_await clearing;
    });
}

void DataSourcesSettingsScreen::openGoogleAuthorization() {
    AsyncAction* action = _actions.at(u"exchange"_s);
    runAction(action, [this] {
        return _model->openGoogleAuthorization([](QUrl url) -> QCoro::Task<bool> { co_return urlOpener()(url); });
    });
}

void DataSourcesSettingsScreen::exchangeCode() {
    AsyncAction* action = _actions.at(u"exchange"_s);
    QPointer<DataSourcesSettingsScreen> self(this);
    action->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        self->refresh();
        auto exchanging = self->_model->exchangeAuthorizationCode(cancel);
        const Notice notice = co_await exchanging;
        if (!self) co_return;
        self->showNotice(notice);
        self->refresh();
    });
    refresh();
}

void DataSourcesSettingsScreen::cancelExchange() {
    if (auto it = _actions.find(u"exchange"_s); it != _actions.end()) it->second->cancel();
}

void DataSourcesSettingsScreen::sendTestEmail() {
    runAction(_actions.at(u"testEmail"_s), [this] { return _model->sendTestEmail(); });
}

void DataSourcesSettingsScreen::testSsh() {
    runAction(_actions.at(u"ssh"_s), [this] { return _model->testSshConnection(); });
}

QCoro::Task<void> DataSourcesSettingsScreen::show(QWidget* context) {
    ScreenArgs args;
    args.scope = AppScope::current();
    auto opening = openRegisteredScreen(context, QString::fromLatin1(screens::kDataSourcesSettingsScreen), args);
    co_await opening;
}

void DataSourcesSettingsScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kDataSourcesSettingsScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                std::optional<norbrel_api::ServerApiClient> client;
                                if (args.scope) client = args.scope->serverMode().serverApiClient();
                                return new DataSourcesSettingsScreen(
                                    DataSourcesSettingsService::instance().shared_from_this(), client, parent);
                            });
}

} // namespace norbrel
