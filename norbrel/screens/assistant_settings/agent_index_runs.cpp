/*
 * Crawls websites and reindexes document folders, through the task server when the dialog has a
 * client for it and through an in-process server object otherwise. The start methods refuse a
 * second run or an empty list, then hand a coroutine to an AsyncAction whose cancel token can stop
 * it. Progress goes into the section state and is announced by changed(); a finished run records
 * its time in the data source settings, which also hold the lists. The dialog can close during an
 * await, so the coroutines test a QPointer before they touch the object again.
 */
#include "norbrel/screens/assistant_settings/agent_index_runs.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/screens/assistant_settings/agent_card_helpers.h"
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/picked_files.h"
#include "norbrel/widgets/snack_bar.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace norbrel {

using namespace agent_card_helpers;

namespace {

using Json = mcp_core::Json;
using mcp_core::DateTime;

// Used both as the filter of the file picker and, joined with commas, as the types the index run
// reads.
const QStringList kDocumentTypes = {"pdf", "md", "docx", "txt", "xlsx", "csv"};

// A server's dispose, with the server kept alive until it has ended.
template <class Server>
void disposeDetached(std::shared_ptr<Server> server) {
    [](std::shared_ptr<Server> s) -> QCoro::Task<void> {
        try {
            auto disposing = s->dispose();
            co_await disposing;
        } catch (const std::exception&) {
            // A server that fails to stop has nothing more to report.
        }
    }(std::move(server));
}

// Keeps the first of equal entries and the order: a, b, a gives a, b. The comparison is exact, so
// a difference in case makes two entries.
QStringList dedupe(const QStringList& list) {
    QStringList out;
    for (const QString& s : list)
        if (!out.contains(s)) out << s;
    return out;
}

} // namespace

// ---- AgentIndexRuns ----------------------------------------------------------------------

AgentIndexRuns& AgentIndexRuns::of(NorbrelAssistantSettingsDialog& dialog) {
    // Only direct children count, so the runs of another dialog nested below this one are not
    // taken for its own.
    if (auto* runs = dialog.findChild<AgentIndexRuns*>(QString(), Qt::FindDirectChildrenOnly)) return *runs;
    // Not a leak: the constructor makes the object a child of the dialog, which is also how the
    // next call finds it.
    return *new AgentIndexRuns(dialog);
}

// The stored times are read first, because loadLastTimes() asks the database only for a time that
// is still unset.
AgentIndexRuns::AgentIndexRuns(NorbrelAssistantSettingsDialog& dialog) : QObject(&dialog), _dialog(dialog) {
    const DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    _web.lastCrawled = settings.websiteIndexLastIndexedAt();
    _docs.lastIndexed = settings.documentIndexLastIndexedAt();
    _web.maxPagesText = dialog.websiteMaxPagesText();
    _websiteAction = new mcp_ui_core::AsyncAction(&dialog);
    _documentAction = new mcp_ui_core::AsyncAction(&dialog);
    // Closing the dialog ends the runs; the dialog may be deleted later.
    QObject::connect(&dialog, &AdaptiveDialogFrame::finished, this, [this] { disposeRuns(); });
    launch(loadLastTimes(), "last index times");
}

// Covers a dialog deleted without having finished; after a normal close the second call does
// nothing.
AgentIndexRuns::~AgentIndexRuns() { disposeRuns(); }

// Split anew from the settings on each call, with no copy kept here, so a caller sees the list as
// last stored. Callers that change it take this copy and store the whole list again.
QStringList AgentIndexRuns::websiteUrls() const {
    return AgentToolsCards::splitWebsiteUrls(DataSourcesSettingsService::instance().websiteIndexUrls());
}

QStringList AgentIndexRuns::documentPaths() const {
    return AgentToolsCards::splitFolders(DataSourcesSettingsService::instance().documentRootPaths());
}

// The limit follows the text in the field, which may be unfinished or no number; the stored limit
// is handed over beside it.
int AgentIndexRuns::pageLimit() const {
    return AgentToolsCards::websiteMaxPages(_web.maxPagesText,
                                            DataSourcesSettingsService::instance().websiteIndexMaxPages());
}

// The header declares the kind as int and so needs no snack bar include; callers cast their
// SnackKind and it is cast back here.
void AgentIndexRuns::message(const QString& text, int kind) {
    SnackBar::show(snackHost(&_dialog), text, static_cast<SnackKind>(kind));
}

QCoro::Task<void> AgentIndexRuns::loadLastTimes() {
    const QPointer<AgentIndexRuns> self(this);
    // The times are read only from a database the program has open; opening
    // it here would leave a worker busy with it after the dialog is gone.
    if (!DuckDbService::instance().isOpen()) co_return;
    struct Source {
        const char* table;
        bool website;
    };
    for (const Source s : {Source{"website_index", true}, Source{"document_index", false}}) {
        // The previous turn may have waited for a query, and the dialog can be gone by now.
        if (!self) co_return;
        // A time from the settings wins, and its table is not queried.
        if (s.website ? _web.lastCrawled.has_value() : _docs.lastIndexed.has_value()) continue;
        std::optional<DateTime> newest;
        try {
            // Rows without text do not count as indexed. max() returns one row even when nothing
            // matches, so having a row does not yet mean having a time. A table name cannot be a
            // bound parameter; it comes only from the two literals above.
            auto reading = DuckDbService::instance().query(
                QStringLiteral("SELECT max(indexed_at) FROM %1 WHERE content_text IS NOT NULL AND content_text <> ''")
                    .arg(QString::fromLatin1(s.table)));
            const DbRows rows = co_await reading;
            if (!rows.empty() && !rows.front().empty()) newest = DateTime::parse(rows.front().front().toText());
        } catch (const std::exception&) {
            continue; // no table yet, or an unreadable database: no time shown
        }
        if (!self || !newest) continue;
        // Tested again after the query: a run that ended meanwhile has set a newer time, which
        // must not be overwritten.
        if (s.website && !_web.lastCrawled) _web.lastCrawled = newest;
        if (!s.website && !_docs.lastIndexed) _docs.lastIndexed = newest;
        Q_EMIT changed();
    }
}

QCoro::Task<void> AgentIndexRuns::addWebsiteUrl() {
    const std::optional<QString> url = AgentToolsCards::normalizedWebsiteUrl(_web.input);
    // Text that gives no address stays in the field, where the user can correct it.
    if (!url) co_return;
    QStringList urls = websiteUrls();
    _web.input.clear();
    Q_EMIT changed();
    // For a known address the field is already cleared, but nothing is stored and runEnded() is
    // not emitted.
    if (urls.contains(*url)) co_return;
    urls << *url;
    auto storing = updateWebsiteUrls(urls);
    co_await storing;
}

// Replaces the whole list and drops duplicates. A failure to save the settings passes to the
// caller, and then neither signal is emitted.
QCoro::Task<void> AgentIndexRuns::updateWebsiteUrls(QStringList urls) {
    const QPointer<AgentIndexRuns> self(this);
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    // Read before the first wait, so both stores get the same limit even if the field is edited
    // meanwhile.
    const int maxPages = pageLimit();
    // The settings take schedule, limit, list and time in one call, so the values that do not
    // change are passed along as they are.
    auto storing =
        settings.saveWebsiteIndex(settings.websiteIndexCron(), maxPages, dedupe(urls).join(", "), _web.lastCrawled);
    co_await storing;
    try {
        auto writing = PreferencesStore::instance()->setInt(QStringLiteral("playground_website_max_pages"), maxPages);
        co_await writing;
    } catch (const std::exception&) {
        // The second copy of the limit is a convenience; the settings hold it.
    }
    if (!self) co_return;
    log.debug(QStringLiteral("[UI] Website addresses: %1").arg(websiteUrls().size()));
    Q_EMIT changed();
    Q_EMIT runEnded();
}

// Stores the limit without making the caller wait. List, schedule and time are read at the call,
// not when the write happens. A failure in the settings is only logged by launch().
void AgentIndexRuns::saveWebsiteSettingsDetached(int maxPages) {
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    launch(settings.saveWebsiteIndex(settings.websiteIndexCron(), maxPages, websiteUrls().join(", "), _web.lastCrawled),
           "page limit");
    launch(
        [](int value) -> QCoro::Task<void> {
            try {
                auto writing =
                    PreferencesStore::instance()->setInt(QStringLiteral("playground_website_max_pages"), value);
                co_await writing;
            } catch (const std::exception&) {
                // Ignored, as above.
            }
        }(maxPages),
        "page limit preference");
}

void AgentIndexRuns::onWebsiteMaxPagesChanged(const QString& text) {
    // The text is kept as typed even when it is no valid limit, so a redraw does not take away
    // what the user is writing.
    _web.maxPagesText = text;
    bool ok = false;
    // Parsed as 64 bits so that a large entry is clamped rather than refused: "3000000000" stores
    // 1000. Empty text, "abc" and "0" store nothing.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0) return;
    saveWebsiteSettingsDetached(static_cast<int>(std::clamp<qint64>(value, 1, 1000)));
}

void AgentIndexRuns::stepMaxPages(int delta) {
    // Steps from the limit in force and stays within 1 to 1000: 995 with a delta of 10 gives 1000.
    const int value = std::clamp(pageLimit() + delta, 1, 1000);
    onWebsiteMaxPagesChanged(QString::number(value));
    // Needed here because onWebsiteMaxPagesChanged() emits nothing, while this call has changed
    // the text the field shows.
    Q_EMIT changed();
}

bool AgentIndexRuns::reindexWebsites() {
    // The flag is set by crawl() itself and cleared when it ends. It is separate from the one for
    // documents, so a crawl and a reindex may run side by side.
    if (_web.crawling || _disposed) return false;
    if (websiteUrls().isEmpty()) {
        message(L::of().atcNeedUrl(), static_cast<int>(SnackKind::neutral));
        return false;
    }
    const QPointer<AgentIndexRuns> self(this);
    return _websiteAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // The action belongs to the dialog, not to this object, so the object is tested before
        // use; the empty coroutine supplies the task the action expects.
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->crawl(std::move(cancel));
    });
}

void AgentIndexRuns::stopWebsites() {
    // Only asks for the stop. The crawling flag stays set until crawl() has come back from its
    // wait and cleaned up. There is no _websiteServer during a run on the task server, where the
    // token alone carries the stop.
    _websiteAction->cancel();
    if (_websiteServer) _websiteServer->cancelIndexing();
}

QCoro::Task<void> AgentIndexRuns::crawl(mcp_core::CancelToken cancel) {
    const QPointer<AgentIndexRuns> self(this);
    // List and limit are fixed for this run; edits made while it goes on count from the next one.
    const QStringList urls = websiteUrls();
    const int maxPages = pageLimit();
    _web.crawling = true;
    _web.done = _web.total = 0;
    _web.currentUrl.clear();
    Q_EMIT changed();
    // The callback holds the QPointer instead of this, because a server may still report after the
    // dialog has closed.
    const auto progress = [self](int stored, int planned, const QString& url) {
        if (!self || self->_disposed) return;
        // Counts only, for a flow that follows the run from outside.
        if (stored != self->_web.done) log.debug(QStringLiteral("[UI] Crawl: %1 / %2").arg(stored).arg(planned));
        self->_web.done = stored;
        self->_web.total = planned;
        self->_web.currentUrl = url;
        Q_EMIT self->changed();
    };
    const auto alive = [self] { return self && !self->_disposed; };
    // In server mode the task server crawls into its own index; the stop is its stop call.
    const std::optional<norbrel_api::ServerApiClient> client = _dialog.serverClient();
    // This second reference keeps the server alive until the coroutine ends, even after
    // disposeRuns() has emptied the member.
    std::shared_ptr<WebsiteSearchMcpServer> server;
    Json result;
    QString error;
    try {
        if (client) {
            auto starting = client->startWebsiteIndex(maxPages, urls.join(QStringLiteral(", ")));
            co_await starting;
            auto following = index_support::followServerIndexRun(
                *client, index_support::IndexKind::websites, _serverPollInterval,
                [progress](int done, int total) { progress(done, total, QString()); }, alive, cancel);
            result = co_await following;
        } else {
            server = std::make_shared<WebsiteSearchMcpServer>();
            server->onProgress = progress;
            _websiteServer = server;
            // Passes a cancel of the token on to the server. The callback holds the server itself,
            // so it does not depend on this object.
            const auto stopping = cancel.onCancel([server] { server->cancelIndexing(); });
            auto init = server->initialize(Json{{"websiteUrls", mcp_core::toStd(urls.join(", "))},
                                                {"maxPages", maxPages},
                                                {"indexingStrategy", "before_first_run"}});
            co_await init;
            auto running = server->executeTool(QStringLiteral("reindex_websites"), Json{{"maxPages", maxPages}});
            result = co_await running;
        }
    } catch (const std::exception& e) {
        // Kept as text, so that a failed run goes through the same cleanup as a good one before
        // the error is shown.
        error = mcp_core::errorText(e);
    }
    if (server) server->onProgress = nullptr;
    // After disposal the run leaves here without a message: disposeRuns() has already taken the
    // server and started its dispose, which must not happen twice.
    if (!self || self->_disposed) co_return;
    if (server) disposeDetached(server);
    _websiteServer.reset();
    // The last progress count, for a result that brings no count of its own.
    const int lastDone = _web.done;
    _web.crawling = false;
    log.debug(QStringLiteral("[UI] Crawl ended: %1 pages").arg(lastDone));
    Q_EMIT changed();
    const L& l = L::of();
    if (!error.isEmpty()) {
        message(l.atcCrawlFailed() + error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    // A run can fail without throwing. Such an error stands in the result and is tested before the
    // cancel mark and the count.
    const index_support::IndexRunOutcome run =
        index_support::readIndexRunOutcome(result, index_support::IndexKind::websites);
    if (run.error) {
        message(l.atcCrawlError() + *run.error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    // If the result has no count and the last progress said 37 pages, 37 is reported.
    const std::int64_t count = run.hasCount ? run.count : lastDone;
    if (run.cancelled) {
        // A stopped crawl is no finished build: its time is not recorded.
        message(l.atcCrawlStopped().arg(count), static_cast<int>(SnackKind::warning));
        Q_EMIT runEnded();
        co_return;
    }
    const DateTime now = DateTime::now();
    // Set before saving, so the section shows the new time at once and keeps it for this dialog
    // even if the save fails.
    _web.lastCrawled = now;
    Q_EMIT changed();
    try {
        DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
        // The list as it is now, so URLs edited during the crawl are kept.
        auto storing = settings.saveWebsiteIndex(settings.websiteIndexCron(), maxPages, websiteUrls().join(", "), now);
        co_await storing;
    } catch (const std::exception& e) {
        // The dialog may have gone during the save, so message() and the signal, which need this
        // object, are guarded. No success is shown after this branch.
        if (self) message(L::of().atcCrawlFailed() + mcp_core::errorText(e), static_cast<int>(SnackKind::error));
        if (self) Q_EMIT self->runEnded();
        co_return;
    }
    try {
        auto writing = PreferencesStore::instance()->setInt(QStringLiteral("playground_website_max_pages"), maxPages);
        co_await writing;
    } catch (const std::exception&) {
        // Ignored: the settings hold the limit.
    }
    // Closing the dialog during the two writes drops only the message; the time is already stored.
    if (!self || self->_disposed) co_return;
    message(L::of().atcCrawled().arg(count).arg(maxPages), static_cast<int>(SnackKind::success));
    Q_EMIT runEnded();
}

// Stores the whole list without duplicates, joined with semicolons, where website addresses use
// commas. A failed save passes to the caller before either signal is emitted.
QCoro::Task<void> AgentIndexRuns::updateDocumentPaths(QStringList paths) {
    const QPointer<AgentIndexRuns> self(this);
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    DocumentIndexOptions o;
    o.cron = settings.documentIndexCron();
    auto storing = settings.saveDocumentIndex(dedupe(paths).join(u';'), o);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
    Q_EMIT runEnded();
}

QCoro::Task<void> AgentIndexRuns::browseDocumentFolder() {
    const QPointer<AgentIndexRuns> self(this);
    auto picking = AgentToolsCards::hooks().pickDirectory(L::of().atcPickFolderTitle());
    const std::optional<QString> path = co_await picking;
    // The pointer is tested first, since _disposed is a member and can be read only while the
    // object lives. No path means the user chose none.
    if (!self || _disposed || !path || path->trimmed().isEmpty()) co_return;
    QStringList paths = documentPaths();
    // A folder already in the list ends the operation with no store and no signal.
    if (paths.contains(*path)) co_return;
    paths << *path;
    auto storing = updateDocumentPaths(paths);
    co_await storing;
}

QCoro::Task<void> AgentIndexRuns::addDocumentPathManual() {
    const QPointer<AgentIndexRuns> self(this);
    auto asking = AgentToolsCards::hooks().askPath(&_dialog);
    const std::optional<QString> path = co_await asking;
    if (!self || _disposed || !path || path->trimmed().isEmpty()) co_return;
    // The trimmed text is both compared and stored, so " /data/docs " is found to be the same as
    // "/data/docs".
    const QString text = path->trimmed();
    QStringList paths = documentPaths();
    if (paths.contains(text)) co_return;
    paths << text;
    auto storing = updateDocumentPaths(paths);
    co_await storing;
}

// Copies the picked files into one import folder and puts that folder, not the single files, into
// the list. It does not start a reindex.
QCoro::Task<void> AgentIndexRuns::pickDocumentFiles() {
    const QPointer<AgentIndexRuns> self(this);
    auto picking = AgentToolsCards::hooks().pickFiles(L::of().atcPickFilesTitle(), kDocumentTypes);
    const QStringList files = co_await picking;
    if (!self || _disposed || files.isEmpty()) co_return;
    const QString folder = AgentToolsCards::hooks().importFolder();
    // Picked documents may be large: they are copied on a worker.
    auto copying = mcp_core::runOnWorker(
        [files, folder, reasons = pickedFileReasons()] { return copyPickedFiles(files, folder, reasons); });
    const PickedFilesCopy copy = co_await copying;
    if (!self || _disposed) co_return;
    if (!copy.failures.isEmpty()) {
        QStringList names;
        // Each failure reads "name: reason", so "a.pdf: disk full" gives "a.pdf" for the short
        // list of names.
        for (const QString& failure : copy.failures) names << failure.section(QStringLiteral(": "), 0, 0);
        // Both texts go in with one arg() call, so a "%2" within a file name is not taken for a
        // placeholder.
        message(L::of().pickFilesCopyFailed().arg(names.join(QStringLiteral(", ")),
                                                  copy.failures.join(QStringLiteral("; "))),
                static_cast<int>(SnackKind::error));
    }
    const int imported = static_cast<int>(copy.placed.size());
    // Some failures do not end the import: with two of three files copied, the error is shown and
    // the two go on. With none copied it ends here, without runEnded().
    if (imported < 1) co_return;
    QStringList paths = documentPaths();
    // A later import finds the folder in the list and stores nothing.
    if (!paths.contains(folder)) {
        paths << folder;
        auto storing = updateDocumentPaths(paths);
        co_await storing;
        if (!self || _disposed) co_return;
    }
    message(L::of().atcImported().arg(imported), static_cast<int>(SnackKind::neutral));
    // When the folder was new, updateDocumentPaths() has emitted this signal once already, so a
    // listener gets it twice for one import.
    Q_EMIT runEnded();
}

bool AgentIndexRuns::reindexDocuments() {
    // Checks only the document side; a running crawl does not hinder a reindex.
    if (_docs.indexing || _disposed) return false;
    if (documentPaths().isEmpty()) {
        message(L::of().atcNeedFolder(), static_cast<int>(SnackKind::neutral));
        return false;
    }
    const QPointer<AgentIndexRuns> self(this);
    return _documentAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->reindex(std::move(cancel));
    });
}

void AgentIndexRuns::stopDocuments() {
    // As for websites, the indexing flag stays set until reindex() has wound up.
    _documentAction->cancel();
    if (_documentServer) _documentServer->cancelIndexing();
}

QCoro::Task<void> AgentIndexRuns::reindex(mcp_core::CancelToken cancel) {
    const QPointer<AgentIndexRuns> self(this);
    const QStringList paths = documentPaths();
    _docs.indexing = true;
    _docs.done = _docs.total = 0;
    _docs.currentFile.clear();
    Q_EMIT changed();
    const auto progress = [self](int indexed, int found, const QString& file) {
        if (!self || self->_disposed) return;
        self->_docs.done = indexed;
        self->_docs.total = found;
        self->_docs.currentFile = file;
        Q_EMIT self->changed();
    };
    const auto alive = [self] { return self && !self->_disposed; };
    // A copy held by the coroutine, so the client stays valid through the waits below.
    const std::optional<norbrel_api::ServerApiClient> client = _dialog.serverClient();
    // The task server reads its own folders: only an absolute path names one there.
    QStringList roots;
    // For example "/srv/docs" is kept, while "docs" and "C:/docs" are left out.
    for (const QString& p : paths)
        if (const QString t = p.trimmed(); t.startsWith(u'/')) roots << t;
    // Matters only with a task server; the in-process run uses the unfiltered paths. The indexing
    // flag was set above, so this exit must clear it, or no later reindex could start.
    if (client && roots.isEmpty()) {
        _docs.indexing = false;
        Q_EMIT changed();
        message(L::of().noAbsoluteServerPaths(), static_cast<int>(SnackKind::neutral));
        Q_EMIT runEnded();
        co_return;
    }
    std::shared_ptr<DocumentMcpServer> server;
    Json result;
    QString error;
    try {
        if (client) {
            auto starting = client->startDocumentIndex(kDocumentTypes.join(u','), roots.join(u';'));
            co_await starting;
            auto following = index_support::followServerIndexRun(
                *client, index_support::IndexKind::documents, _serverPollInterval,
                [progress](int done, int total) { progress(done, total, QString()); }, alive, cancel);
            result = co_await following;
        } else {
            // Made anew for each run and shared with the member, through which stopDocuments() and
            // disposeRuns() reach it.
            server = std::make_shared<DocumentMcpServer>();
            server->onProgress = progress;
            _documentServer = server;
            const auto stopping = cancel.onCancel([server] { server->cancelIndexing(); });
            // All six types the section names; the server reads each of them.
            auto init = server->initialize(Json{{"rootPath", mcp_core::toStd(paths.join(u';'))},
                                                {"fileTypes", mcp_core::toStd(kDocumentTypes.join(u','))},
                                                {"indexingStrategy", "before_first_run"}});
            co_await init;
            // Needs no arguments: folders and file types were given to initialize().
            auto running = server->executeTool(QStringLiteral("reindex"), Json::object());
            result = co_await running;
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    // Done before the test below, so the callback is dropped even when the dialog is gone.
    if (server) server->onProgress = nullptr;
    if (!self || self->_disposed) co_return;
    if (server) disposeDetached(server);
    _documentServer.reset();
    const int lastDone = _docs.done;
    _docs.indexing = false;
    Q_EMIT changed();
    const L& l = L::of();
    if (!error.isEmpty()) {
        message(l.atcReindexFailed() + error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    const index_support::IndexRunOutcome run =
        index_support::readIndexRunOutcome(result, index_support::IndexKind::documents);
    if (run.error) {
        message(l.atcReindexError() + *run.error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    const std::int64_t count = run.hasCount ? run.count : lastDone;
    // A stopped reindex returns before the time is set, so the last complete one stays on record.
    if (run.cancelled) {
        message(l.atcIndexStopped().arg(count), static_cast<int>(SnackKind::warning));
        Q_EMIT runEnded();
        co_return;
    }
    const DateTime now = DateTime::now();
    _docs.lastIndexed = now;
    Q_EMIT changed();
    try {
        DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
        DocumentIndexOptions o;
        o.cron = settings.documentIndexCron();
        o.lastIndexedAt = now;
        // The list as it is now, so folders edited during the run are kept.
        auto storing = settings.saveDocumentIndex(documentPaths().join(u';'), o);
        co_await storing;
    } catch (const std::exception& e) {
        if (self) message(L::of().atcReindexFailed() + mcp_core::errorText(e), static_cast<int>(SnackKind::error));
        if (self) Q_EMIT self->runEnded();
        co_return;
    }
    // The index and its time are stored by now; a closed dialog merely gets no message.
    if (!self || self->_disposed) co_return;
    message(L::of().atcIndexed().arg(count), static_cast<int>(SnackKind::success));
    Q_EMIT runEnded();
}

void AgentIndexRuns::disposeRuns() {
    if (_disposed) return;
    // Set before anything is cancelled: a callback or a resumed run that gets control during the
    // cancel then sees the flag and leaves the state alone.
    _disposed = true;
    // A run on the task server ends by its stop call, which the cancel sends.
    if (_web.crawling) _websiteAction->cancel();
    if (_docs.indexing) _documentAction->cancel();
    // The member is emptied before the server is stopped, so nothing can reach the server through
    // it any more. The run's own reference still keeps the object alive.
    if (auto s = std::exchange(_websiteServer, nullptr)) {
        // Cleared before the cancel, so that stopping the server cannot report progress once more.
        s->onProgress = nullptr;
        s->cancelIndexing();
        disposeDetached(std::move(s));
    }
    if (auto s = std::exchange(_documentServer, nullptr)) {
        s->onProgress = nullptr;
        s->cancelIndexing();
        disposeDetached(std::move(s));
    }
}

} // namespace norbrel
