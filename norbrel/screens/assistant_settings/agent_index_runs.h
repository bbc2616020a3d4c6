#pragma once
// The website crawl and the document reindex of the assistant settings'
// "Agent & Tools" tab, with the section state they need.
//
// The tab rebuilds its cards and groups freely, so what must outlive one
// drawing (a running crawl or reindex, its progress, the page-limit text, the
// URL input) lives in one AgentIndexRuns per dialog, a child of the dialog.
// When the dialog closes, the runs are disposed: the servers stop at once and
// the run shows nothing afterwards.
//
// Ownership: AgentIndexRuns belongs to its dialog; each run holds its server
// until the run has ended. UI thread only.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class DocumentMcpServer;
class NorbrelAssistantSettingsDialog;
class WebsiteSearchMcpServer;

// The index runs of one dialog, and the section state they need.
class AgentIndexRuns : public QObject {
    Q_OBJECT
public:
    // The dialog's, made on first use.
    static AgentIndexRuns& of(NorbrelAssistantSettingsDialog& dialog);
    ~AgentIndexRuns() override;

    struct Website {
        bool crawling = false;
        int done = 0;
        int total = 0;
        QString currentUrl;
        std::optional<mcp_core::DateTime> lastCrawled;
        QString input;
        QString maxPagesText;
    };
    struct Documents {
        bool indexing = false;
        int done = 0;
        int total = 0;
        QString currentFile;
        std::optional<mcp_core::DateTime> lastIndexed;
    };
    const Website& website() const { return _web; }
    const Documents& documents() const { return _docs; }
    Website& mutableWebsite() { return _web; }

    QStringList websiteUrls() const;
    QStringList documentPaths() const;
    int pageLimit() const;

    // ---- operations ----
    QCoro::Task<void> addWebsiteUrl();
    QCoro::Task<void> updateWebsiteUrls(QStringList urls);
    void onWebsiteMaxPagesChanged(const QString& text);
    void stepMaxPages(int delta);
    // Starts a crawl (false when one runs already).
    bool reindexWebsites();
    void stopWebsites();
    QCoro::Task<void> updateDocumentPaths(QStringList paths);
    QCoro::Task<void> browseDocumentFolder();
    QCoro::Task<void> addDocumentPathManual();
    QCoro::Task<void> pickDocumentFiles();
    bool reindexDocuments();
    void stopDocuments();
    // Ends both runs at once; nothing of them is shown afterwards.
    void disposeRuns();

    // How often a run on the task server is asked for its status.
    static constexpr std::chrono::milliseconds kServerPollInterval{2000};
    void setServerPollInterval(std::chrono::milliseconds interval) { _serverPollInterval = interval; }

    mcp_ui_core::AsyncAction* websiteAction() const { return _websiteAction; }
    mcp_ui_core::AsyncAction* documentAction() const { return _documentAction; }

Q_SIGNALS:
    void changed();
    // A run or an operation has ended (tests and flows wait for it).
    void runEnded();

private:
    explicit AgentIndexRuns(NorbrelAssistantSettingsDialog& dialog);
    QCoro::Task<void> crawl(mcp_core::CancelToken cancel);
    QCoro::Task<void> reindex(mcp_core::CancelToken cancel);
    QCoro::Task<void> loadLastTimes();
    void saveWebsiteSettingsDetached(int maxPages);
    void message(const QString& text, int kind);

    NorbrelAssistantSettingsDialog& _dialog;
    Website _web;
    Documents _docs;
    bool _disposed = false;
    std::shared_ptr<WebsiteSearchMcpServer> _websiteServer;
    std::shared_ptr<DocumentMcpServer> _documentServer;
    mcp_ui_core::AsyncAction* _websiteAction = nullptr;
    mcp_ui_core::AsyncAction* _documentAction = nullptr;
    std::chrono::milliseconds _serverPollInterval = kServerPollInterval;
};

} // namespace norbrel
