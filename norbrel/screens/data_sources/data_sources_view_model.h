#pragma once
// What the data-source settings page knows and does, without a widget: the
// editable copy of every data-source setting, how it is filled when the page
// opens (from the local settings service, or once from the task server), how
// Save maps it back, and the page's actions (the Google account, the test
// e-mail, the connection tests, the website and document index runs).
//
// The page is in one mode for its whole life: with a server client it reads
// and writes the task server's settings; the tests and the test e-mail still
// run on this machine against the local settings service. After a failed
// fetch from the server the page shows the failure with "Reload" and refuses
// to save, so values typed over local settings never replace the server's.
//
// Every action answers a Notice for the page to show (empty text: nothing).
// Steps that resume after an await check that the model still exists; when
// the page has gone, they change nothing and answer nothing.
//
// Ownership: a child of the page; it shares the settings service and copies
// the server client.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class DocumentMcpServer;
class WebsiteSearchMcpServer;
namespace index_support {
enum class IndexKind;
}

// The editable copy; texts hold what the fields show.
struct DataSourcesState {
    // e-mail
    EmailProvider emailProvider = EmailProvider::none;
    bool emailEnabled = false;
    bool gmailSwitch = false;
    bool emailSendSwitch = false;
    QString oauthClientId;
    QString oauthClientSecret;
    QString authorizationCode;
    QString authorizationCodeError; // shown next to the code field
    QString imapHost;
    QString imapPort = QStringLiteral("993");
    QString imapUsername;
    QString imapPassword;
    bool imapUseSsl = true;
    QString smtpHost;
    QString smtpPort = QStringLiteral("587");
    QString smtpSender;
    bool notificationEmail = false;
    QString testRecipient;
    QString testSubject = QStringLiteral("Test Email from Wistrel");
    QString testVia = QStringLiteral("gmail");
    // web search
    WebSearchProvider webSearchProvider = WebSearchProvider::duckduckgo;
    bool webSearchEnabled = false;
    QString webSearchApiKey;
    QString maxResults = QStringLiteral("5");
    QString customProviderName;
    QString customEndpoint;
    QString testQuery;
    // search index
    QString sizeLimit = QStringLiteral("1.0");
    // website index
    QStringList websiteUrls;
    QString urlInput;
    QString maxPages = QStringLiteral("100");
    QString websiteCron;
    std::optional<mcp_core::DateTime> websiteLastIndexed;
    bool websiteIndexing = false;
    int pagesDone = 0;
    int pagesTotal = 0;
    // document index
    QStringList rootPaths; // insertion order, no duplicates
    QStringList fileTypes = {QStringLiteral("pdf"), QStringLiteral("md"), QStringLiteral("docx")};
    QString documentCron;
    std::optional<mcp_core::DateTime> documentLastIndexed;
    bool documentIndexing = false;
    int documentsDone = 0;
    int documentsTotal = 0;
    // cloud
    bool googleDrive = false;
    bool oneDrive = false;
    QString oneDriveClientId;
    QString oneDriveTenantId;
    // location
    QString latitude;
    QString longitude;
    // SSH
    QString sshHost;
    QString sshPort = QStringLiteral("22");
    QString sshUsername;
    QString sshPassword;
    QString sshPrivateKey;
    QString sshKeyLabel;
    QString sshTestDetail; // why the last SSH test failed, shown under the section
    // Home Assistant
    bool homeAssistant = false;
    QString haBaseUrl;
    QString haToken;
    // Slack
    bool slack = false;
    QString slackWebhookUrl;
    QString slackBotToken;
    QString slackDefaultChannel;
    // WhatsApp
    bool whatsApp = false;
    QString whatsAppMode = QStringLiteral("meta");
    QString whatsAppPhoneNumberId;
    QString whatsAppAccessToken;
    QString whatsAppRecipient;
    QString whatsAppCallMeBotApiKey;
};

enum class NoticeTone { neutral, success, error, warning };

// A snack bar for the page to show; an empty text shows nothing.
struct Notice {
    QString text;
    NoticeTone tone = NoticeTone::neutral;
    int seconds = 4;
    std::uint32_t argb = 0; // 0: the tone's colour
    bool closePage = false; // a Save that leaves the page

    bool isEmpty() const { return text.isEmpty(); }
};

// The consent request of one sign-in attempt.
struct GoogleConsentRequest {
    QUrl url;
    QString state;        // random, carried back in the callback address
    QString codeVerifier; // PKCE: the url carries its S256 challenge
};

class DataSourcesViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLogTag = "[DataSources]";
    static constexpr const char* kGoogleAuthEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    static constexpr std::chrono::milliseconds kPollInterval{2000};

    DataSourcesViewModel(std::shared_ptr<DataSourcesSettingsService> service,
                         std::optional<norbrel_api::ServerApiClient> client, QObject* parent = nullptr);
    ~DataSourcesViewModel() override;

    DataSourcesState& state() { return _s; }
    const DataSourcesState& state() const { return _s; }
    DataSourcesSettingsService& service() { return *_service; }
    bool isRemote() const { return _client.has_value(); }
    bool isLoading() const { return _loading; }
    bool isSaving() const { return _saving; }
    // Empty unless the server's settings could not be read.
    const QString& loadError() const { return _loadError; }
    bool canSave() const { return !_loading && !_saving && _loadError.isEmpty(); }
    // Whether the page holds changes that only Save would store: the fields
    // differ from what was loaded or last saved. The document index settings
    // are stored as they change in local mode and so never count.
    bool isEdited() const;

    // ---- opening and saving ----
    QCoro::Task<void> initFromService();
    void loadFromLocal();
    void loadFromRemote(const mcp_core::Json& map);
    // For tests: the page as if opened on the server's answer `map`, without
    // asking the server (whose address may be one a test must not reach).
    void _openedOn(const mcp_core::Json& map);
    void updateEmailProvider();
    // The body of the PUT in server mode.
    mcp_core::Json serverSettingsBody() const;
    // `pop`: the notice asks to close the page after success.
    QCoro::Task<Notice> save(bool pop = true);
    QCoro::Task<Notice> clearAll();
    // Tests: the GPS fetch of local loading is awaited by its caller.
    QCoro::Task<void> autoFetchLocation();

    // ---- Google account, test e-mail ----
    static GoogleConsentRequest makeGoogleConsentRequest(const QString& clientId);
    // Builds the consent request and hands it to `open` (the browser); the
    // attempt's state and verifier are kept for the exchange.
    QCoro::Task<Notice> openGoogleAuthorization(std::function<QCoro::Task<bool>(QUrl)> open);
    const std::optional<GoogleConsentRequest>& pendingConsent() const { return _consent; }
    QCoro::Task<Notice> exchangeAuthorizationCode(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> clearGmailTokens();
    QCoro::Task<Notice> sendTestEmail();

    // ---- connection tests ----
    QCoro::Task<Notice> testWebSearch();
    QCoro::Task<Notice> testGoogleDrive();
    // The entries of the last successful Drive listing (for the files dialog).
    struct DriveEntry {
        QString name;
        QString mimeType;
        bool isFolder = false;
    };
    const std::vector<DriveEntry>& driveEntries() const { return _driveEntries; }
    QCoro::Task<Notice> testSshConnection();
    QCoro::Task<Notice> testSlack();
    QCoro::Task<Notice> testWhatsApp();

    // ---- website index ----
    // Empty: added (or already listed); else the message to show.
    QString addWebsiteUrl();
    void removeWebsiteUrl(const QString& url);
    QCoro::Task<Notice> runWebsiteIndex();
    void cancelWebsiteIndex();
    QCoro::Task<Notice> clearWebsiteIndexDb();
    QString websiteProgressText() const;

    // ---- document index ----
    QCoro::Task<void> addDocumentRoot(QString path);
    // Server mode: the typed path; empty answer: added.
    QCoro::Task<QString> addServerPath(QString typed);
    QCoro::Task<void> removeDocumentRoot(QString root);
    // Copies at most 100 picked files into the copied-files folder and adds it.
    QCoro::Task<void> addPickedFiles(QStringList localFiles);
    QCoro::Task<void> setDocumentCron(QString cron);
    // The chosen file types, stored at once; an empty choice is not stored
    // (the index always reads at least one type).
    QCoro::Task<void> setDocumentFileTypes(QStringList types);
    QCoro::Task<Notice> runDocumentIndex();
    void cancelDocumentIndex();
    QString documentProgressText() const;

    // ---- rules, public for their tests ----
    static double parseSizeLimit(const QString& text);          // not a number 1.0; clamped to 0.1..50
    static QString formatSizeLimit(double gb);                  // "1", "2.5"
    static std::int64_t effectiveMaxPages(const QString& text); // 100 when not a number; 1..1000
    static std::int64_t intOr(const QString& text, std::int64_t fallback);
    // "hourly", "daily", "weekly", "monthly"; empty for no category.
    static QString cronCategory(const QString& cron);
    static QString urlLabel(const QString& url);
    static QString folderLabel(const QString& root);
    static QString formatLastIndexed(const mcp_core::DateTime& time, const mcp_core::DateTime& now);
    // Trimmed, trailing "/" removed; empty when it is no absolute path.
    static QString normaliseServerPath(const QString& typed);
    static QString copiedFilesFolder();
    static constexpr int kMaxPickedFiles = 100;
    // The "state" a pasted callback carries; none when it carries none.
    static std::optional<QString> pastedState(const QString& pasted);

    // Tests: a shorter poll tick.
    void setPollInterval(std::chrono::milliseconds interval) { _pollInterval = interval; }

    // One of the page's two index runs: its kind, and where the state keeps
    // its flag and its progress.
    struct IndexRunFields {
        index_support::IndexKind kind;
        bool DataSourcesState::*running;
        int DataSourcesState::*done;
        int DataSourcesState::*total;
    };

Q_SIGNALS:
    // Any state change the page shows.
    void changed();

private:
    // How a followed server run ended.
    struct FollowedRun {
        bool cancelled = false;
        std::int64_t count = 0;
    };
    // `enabled`: the flag to store instead of the page's e-mail enabled flag.
    QCoro::Task<void> saveEmailSection(std::optional<bool> enabled = std::nullopt);
    // The test e-mail's and the code exchange's first step: the e-mail
    // section stored, and in local mode no unsaved edit any more.
    QCoro::Task<void> storeEmailSection();
    QCoro::Task<void> storeDocumentSettings(bool withFileTypes, std::optional<mcp_core::DateTime> lastIndexed);
    QString rootsText() const;
    QString fileTypesText() const;
    QCoro::Task<void> followWebsiteRun(QString urls, std::int64_t maxPages);
    QCoro::Task<void> followDocumentRun(QString roots, QString types);
    // Follows the task server's run to its end. None when the page has gone,
    // or when the run failed or could not be followed: the page says why.
    QCoro::Task<std::optional<FollowedRun>> followServerRun(IndexRunFields run);
    // The run is over: its flag down, its progress cleared.
    void endIndexRun(IndexRunFields run);
    // A followed run whose end could not be read or stored.
    void failFollowedRun(IndexRunFields run, const QString& error);
    void notify(const Notice& notice);

    std::shared_ptr<DataSourcesSettingsService> _service;
    std::optional<norbrel_api::ServerApiClient> _client;
    DataSourcesState _s;
    bool _loading = true;
    bool _saving = false;
    QString _loadError;
    std::optional<GoogleConsentRequest> _consent;
    std::vector<DriveEntry> _driveEntries;
    std::shared_ptr<WebsiteSearchMcpServer> _websiteServer;
    std::shared_ptr<DocumentMcpServer> _documentServer;
    std::chrono::milliseconds _pollInterval = kPollInterval;

public:
    // Notices that arrive outside an awaited action (the end of a polled server run).
    std::function<void(const Notice&)> onNotice;
    // What isEdited compares with, in the form of editedForm().
    QString _unedited;
    QString editedForm() const;
    void markUnedited();
    // A test stored these keys of `group` (in the form of editedForm()) in
    // the local settings: in local mode they are no unsaved edit any more.
    void markStored(const char* group, const mcp_core::Json& stored);
};

} // namespace norbrel
