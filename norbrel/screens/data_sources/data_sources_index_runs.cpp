// The data-source page's website and document index runs: on this machine
// through the index servers, or on the task server, followed by its polls.

#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/screens/data_sources/data_sources_model_parts.h"
#include "norbrel/services/runner/heartbeat.h"
#include "norbrel/utils/picked_files.h"

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;
using namespace data_sources_parts;

namespace {

// The addresses arrive as one string joined with commas, and the whole configuration goes in here:
// the tool call that does the indexing gets no arguments.
Json websiteInit(const QString& urls, std::int64_t maxPages) {
    return Json{
        {"websiteUrls", mcp_core::toStd(urls)}, {"maxPages", maxPages}, {"indexingStrategy", "before_first_run"}};
}
Json documentInit(const QString& roots, const QString& types) {
    return Json{{"rootPath", mcp_core::toStd(roots)},
                {"fileTypes", mcp_core::toStd(types)},
                {"indexingStrategy", "before_first_run"}};
}
Json emptyObject() { return Json::object(); }

// The run's kind and pointers to its three fields in the page's state: running flag, done count,
// total count. They let one set of functions serve both indexes, so `_s.*run.done` is pagesDone
// with this value and documentsDone with the next.
constexpr DataSourcesViewModel::IndexRunFields kWebsiteRun{index_support::IndexKind::websites,
                                                           &DataSourcesState::websiteIndexing,
                                                           &DataSourcesState::pagesDone, &DataSourcesState::pagesTotal};
constexpr DataSourcesViewModel::IndexRunFields kDocumentRun{
    index_support::IndexKind::documents, &DataSourcesState::documentIndexing, &DataSourcesState::documentsDone,
    &DataSourcesState::documentsTotal};

// Writes a run's progress into the page's state while the page exists.
std::function<void(int, int)> progressOf(QPointer<DataSourcesViewModel> model,
                                         DataSourcesViewModel::IndexRunFields run) {
    // The model is held weakly and the field pointers by value, so the callback can outlast both
    // its creator and the page.
    return [model, run](int done, int total) {
        if (!model) return;
        model->state().*run.done = done;
        model->state().*run.total = total;
        Q_EMIT model->changed();
    };
}

// Asks the task server to stop its run; the poll reports the end either way.
QCoro::Task<void> stopOnServer(norbrel_api::ServerApiClient client, index_support::IndexKind kind) {
    // The client is the coroutine's own copy, because callers drop the returned task and do not
    // wait for the request.
    try {
        if (kind == index_support::IndexKind::websites) {
            auto stopping = client.stopWebsiteIndex();
            co_await stopping;
        } else {
            auto stopping = client.stopDocumentIndex();
            co_await stopping;
        }
    } catch (const std::exception&) {
        // The poll reports the end either way.
    }
}

// Starts a run on the task server; the answer is the start's failure, empty
// when the run started.
QCoro::Task<QString> startOnServer(norbrel_api::ServerApiClient client,
                                   std::function<QCoro::Task<Json>(const norbrel_api::ServerApiClient&)> start) {
    // Waits for the server to accept the run, not for its end. The server's answer is dropped;
    // only the text of an exception is passed on.
    try {
        auto starting = start(client);
        co_await starting;
    } catch (const std::exception& e) {
        co_return mcp_core::errorText(e);
    }
    co_return QString();
}

// One run of a local index server: its start, the whole run of `tool`, its close.
template <class Server>
QCoro::Task<Json> runToEnd(std::shared_ptr<Server> server, Json init, QString tool) {
    // The shared pointer held here keeps the server alive for the whole run, while the model's own
    // pointer to it serves for cancelling from outside. The result is returned after the server
    // has been closed.
    auto initializing = server->initialize(std::move(init));
    co_await initializing;
    auto indexing = server->executeTool(std::move(tool), emptyObject());
    const Json result = co_await indexing;
    auto disposing = server->dispose();
    co_await disposing;
    co_return result;
}

} // namespace

void DataSourcesViewModel::endIndexRun(IndexRunFields run) {
    _s.*run.running = false;
    // Callers that need the last count must copy it before this line.
    _s.*run.done = _s.*run.total = 0;
    Q_EMIT changed();
}

// A followed run has no caller waiting for a notice, since the method that started it has long
// returned; its failure goes out through notify.
void DataSourcesViewModel::failFollowedRun(IndexRunFields run, const QString& error) {
    endIndexRun(run);
    notify(failure(L::of().pollingError() + error));
}

QCoro::Task<std::optional<DataSourcesViewModel::FollowedRun>> DataSourcesViewModel::followServerRun(
    IndexRunFields run) {
    QPointer<DataSourcesViewModel> self(this);
    // An empty result means that there is nothing left for the caller to do: no server is set, the
    // page has gone, or the failure has been reported here.
    if (!_client) co_return std::nullopt;
    const norbrel_api::ServerApiClient client = *_client;
    QString error;
    try {
        // The poll is given two links to the page: one writes the progress, the other tells it
        // whether the page still exists.
        auto following = index_support::followServerIndexRun(client, run.kind, _pollInterval, progressOf(self, run),
                                                             [self] { return !self.isNull(); }, {});
        const Json last = co_await following;
        if (!self) co_return std::nullopt;
        // Read before endIndexRun sets it to zero. If the last poll showed 12 and the final answer
        // has no count, 12 is reported; after the reset it would be 0.
        const int indexed = _s.*run.done;
        endIndexRun(run);
        const index_support::IndexRunOutcome outcome = index_support::readIndexRunOutcome(last, run.kind);
        // An error outranks a stop: it is reported here, and the caller does not get to store the
        // run.
        if (outcome.error) {
            notify(failure(L::of().serverIndexingFailed() + *outcome.error));
            co_return std::nullopt;
        }
        co_return FollowedRun{outcome.cancelled, outcome.hasCount ? outcome.count : indexed};
    } catch (const std::exception& e) {
        error = shownError(L::of(), mcp_core::errorText(e));
    }
    if (!self) co_return std::nullopt;
    failFollowedRun(run, error);
    co_return std::nullopt;
}

// ---------------------------------------------------------------------------
// Website index

QString DataSourcesViewModel::addWebsiteUrl() {
    // Returns the text to show at the field. It is empty for an added address, and also for blank
    // input and for one already listed.
    QString text = trim(_s.urlInput);
    if (text.isEmpty()) return {};
    if (!text.contains(u"://"_s)) text = u"https://"_s + text;
    const QUrl url(text, QUrl::StrictMode);
    // Strict parsing rejects what tolerant parsing would repair, and the authority test catches a
    // scheme with nothing behind it.
    if (!url.isValid() || url.authority().isEmpty()) return L::of().invalidUrl();
    // Compared as exact text, so a trailing slash makes another address. Tested before the limit:
    // repeating a listed address gives no error even when all ten places are taken.
    if (_s.websiteUrls.contains(text)) return {};
    if (_s.websiteUrls.size() >= 10) return L::of().maxUrlsReached();
    _s.websiteUrls << text;
    _s.urlInput.clear();
    Q_EMIT changed();
    return {};
}

void DataSourcesViewModel::removeWebsiteUrl(const QString& url) {
    // Ignored without a message while a run is under way.
    if (_s.websiteIndexing) return;
    _s.websiteUrls.removeAll(url);
    Q_EMIT changed();
}

QString DataSourcesViewModel::websiteProgressText() const {
    // Both counters are zero until the first progress arrives, so a total below 1 means that it is
    // not known yet.
    if (_s.pagesTotal < 1) return L::of().indexingEllipsis();
    return L::of().indexingPagesProgress().arg(_s.pagesDone).arg(_s.pagesTotal);
}

QCoro::Task<Notice> DataSourcesViewModel::runWebsiteIndex() {
    QPointer<DataSourcesViewModel> self(this);
    // The running flag is tested here and set below with no wait in between, so a second click
    // cannot start another run.
    if (_s.websiteUrls.isEmpty() || _s.websiteIndexing) co_return Notice{};
    // Addresses and page limit are fixed at the start. The same values are stored after the run,
    // even if the list was edited meanwhile.
    const QString urls = _s.websiteUrls.join(u", "_s);
    const std::int64_t maxPages = effectiveMaxPages(_s.maxPages);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    _s.websiteIndexing = true;
    _s.pagesDone = _s.pagesTotal = 0;
    Q_EMIT changed();

    if (_client) {
        auto starting = startOnServer(*_client, [maxPages, urls](const norbrel_api::ServerApiClient& client) {
            return client.startWebsiteIndex(static_cast<int>(maxPages), urls);
        });
        const QString error = co_await starting;
        if (!self) co_return Notice{};
        if (!error.isEmpty()) {
            endIndexRun(kWebsiteRun);
            co_return failure(L::of().serverStartFailed() + error);
        }
        // The task is deliberately not awaited: a QCoro task runs at once and goes on without its
        // handle. This method ends here, and the follower reports the outcome through notify.
        followWebsiteRun(urls, maxPages);
        co_return Notice{};
    }

    auto server = std::make_shared<WebsiteSearchMcpServer>();
    server->onProgress = [progress = progressOf(self, kWebsiteRun)](int stored, int planned, const QString&) {
        progress(stored, planned);
    };
    // Gives cancelWebsiteIndex something to call while the run is in progress.
    _websiteServer = server;
    Notice notice;
    QString error;
    try {
        auto running = runToEnd(server, websiteInit(urls, maxPages), u"reindex_websites"_s);
        const Json result = co_await running;
        // Let go as soon as the run is over, so a later cancel does not reach a finished server.
        if (self) self->_websiteServer.reset();
        if (!self) co_return Notice{};
        const index_support::IndexRunOutcome run =
            index_support::readIndexRunOutcome(result, index_support::IndexKind::websites);
        // Tested before the error, so a result that carries both is reported as stopped.
        if (run.cancelled) {
            // Stopped by the user: the pages stored so far stay in the index,
            // but the run is no finished build and its time is not recorded.
            notice = plain(L::of().indexingCancelledPages().arg(run.count));
        } else if (run.error) {
            notice = failure(L::of().indexingFailed() + *run.error);
        } else {
            // Taken once, so the stored time and the one on the page agree. The page's time is set
            // after the save: if that throws, the old one stays.
            const DateTime now = DateTime::now();
            auto storing = service->saveWebsiteIndex(_s.websiteCron, maxPages, urls, now);
            co_await storing;
            if (!self) co_return Notice{};
            scheduleWebsiteIndexAlarm();
            _s.websiteLastIndexed = now;
            notice = plain((run.count == 1 ? L::of().indexedPageDb() : L::of().indexedPagesDb())
                               .arg(run.count)
                               .arg(js::textOr(result, "duckDbPath", u"local"_s)));
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    // An exception skipped the release of the server above, so it is done here.
    if (!error.isEmpty()) {
        _websiteServer.reset();
        notice = failure(L::of().indexingError() + error);
    }
    // Reached after success, stop and failure alike; without it the page would stay in its running
    // state and refuse the next run.
    endIndexRun(kWebsiteRun);
    co_return notice;
}

// A request and not an end: the page keeps showing the run until the coroutine that waits for it,
// or follows it, sees the end.
void DataSourcesViewModel::cancelWebsiteIndex() {
    if (_client) {
        stopOnServer(*_client, index_support::IndexKind::websites);
        return;
    }
    if (_websiteServer) _websiteServer->cancelIndexing();
}

// Follows the task server's run to its end, then stores and reports it.
QCoro::Task<void> DataSourcesViewModel::followWebsiteRun(QString urls, std::int64_t maxPages) {
    // Nobody waits for this coroutine, so it owns its arguments by value and checks for the page
    // after the waits.
    QPointer<DataSourcesViewModel> self(this);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto following = followServerRun(kWebsiteRun);
    const std::optional<FollowedRun> run = co_await following;
    // An empty result was already dealt with by followServerRun.
    if (!self || !run) co_return;
    QString error;
    try {
        const std::int64_t n = run->count;
        const DateTime now = DateTime::now();
        auto storing = service->saveWebsiteIndex(_s.websiteCron, maxPages, urls, now);
        co_await storing;
        if (!self) co_return;
        scheduleWebsiteIndexAlarm();
        _s.websiteLastIndexed = now;
        Q_EMIT changed();
        notify(plain(run->cancelled ? L::of().serverCancelledPages().arg(n)
                                    : (n == 1 ? L::of().serverIndexedPage() : L::of().serverIndexedPages()).arg(n)));
        co_return;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return;
    // Reached when storing the finished run threw. The run's fields were already reset by
    // followServerRun, so what this adds is the notice.
    failFollowedRun(kWebsiteRun, error);
}

QCoro::Task<Notice> DataSourcesViewModel::clearWebsiteIndexDb() {
    QPointer<DataSourcesViewModel> self(this);
    // Read before the first wait, so the settings written at the end are those the page showed
    // when the clearing began.
    const QString urls = _s.websiteUrls.join(u", "_s);
    const std::int64_t maxPages = effectiveMaxPages(_s.maxPages);
    const QString cron = _s.websiteCron;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    QString error;
    std::int64_t count = 0;
    try {
        // The two modes differ in extent: the server is asked to purge stale rows, while the local
        // table is emptied completely.
        if (_client) {
            const norbrel_api::ServerApiClient client = *_client;
            auto purging = client.purgeStaleWebsiteIndex();
            const Json answer = co_await purging;
            count = js::lenientIntegerOr(answer, {"purgedRows"}, 0);
        } else {
            DuckDbService& db = DuckDbService::instance();
            // Counted before the deletion, because the number of removed rows is needed for the
            // notice.
            auto counting = db.query(u"SELECT COUNT(*) FROM website_index"_s);
            const DbRows rows = co_await counting;
            if (!rows.empty() && !rows.front().empty()) count = DocumentMcpServer::_toInt(rows.front().front());
            auto deleting = db.execute(u"DELETE FROM website_index"_s);
            co_await deleting;
        }
        // Stored without an index time, which matches the page's own time being cleared below.
        // That happens after the error check, so a failure leaves the shown time standing.
        auto storing = service->saveWebsiteIndex(cron, maxPages, urls);
        co_await storing;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) co_return failure(L::of().clearWebsiteDbFailed() + error);
    _s.websiteLastIndexed.reset();
    Q_EMIT changed();
    if (count < 1) co_return plain(L::of().websiteDbEmpty());
    co_return plain((count == 1 ? L::of().clearedPage() : L::of().clearedPages()).arg(count));
}

// ---------------------------------------------------------------------------
// Document index

QString DataSourcesViewModel::rootsText() const { return _s.rootPaths.join(u';'); }

QString DataSourcesViewModel::fileTypesText() const {
    // The fallback applies to a run. storeDocumentSettings joins the chosen types itself, so this
    // default is not written to the settings in its place.
    return _s.fileTypes.isEmpty() ? u"pdf,md,docx"_s : _s.fileTypes.join(u',');
}

// Hands over the roots and the schedule in each call, the types and the index time only when
// asked. The model is not touched after the wait, so no check for the page is needed here.
QCoro::Task<void> DataSourcesViewModel::storeDocumentSettings(bool withFileTypes, std::optional<DateTime> lastIndexed) {
    DocumentIndexOptions options;
    options.fileTypes = withFileTypes ? _s.fileTypes.join(u',') : QString();
    options.cron = _s.documentCron;
    options.lastIndexedAt = lastIndexed;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto storing = service->saveDocumentIndex(rootsText(), options);
    co_await storing;
}

QCoro::Task<void> DataSourcesViewModel::addDocumentRoot(QString path) {
    if (path.isEmpty()) co_return;
    // A root already listed is not added twice, but the settings are stored all the same. The page
    // is told before the save, so the list does not wait for it.
    if (!_s.rootPaths.contains(path)) _s.rootPaths << path;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(true, std::nullopt);
    co_await storing;
}

// The answer is an error text for the input field, empty once the path was added and stored.
QCoro::Task<QString> DataSourcesViewModel::addServerPath(QString typed) {
    const QString path = normaliseServerPath(typed);
    if (path.isEmpty()) co_return L::of().serverPathRequired();
    auto adding = addDocumentRoot(path);
    co_await adding;
    co_return QString();
}

QCoro::Task<void> DataSourcesViewModel::removeDocumentRoot(QString root) {
    // There is no test for a run in progress: a run works on the text of the roots it took at its
    // start.
    QStringList roots = _s.rootPaths;
    roots.removeAll(root);
    _s.rootPaths = roots;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(false, std::nullopt);
    co_await storing;
}

QCoro::Task<void> DataSourcesViewModel::addPickedFiles(QStringList localFiles) {
    QPointer<DataSourcesViewModel> self(this);
    if (localFiles.isEmpty()) co_return;
    const QString folder = copiedFilesFolder();
    // Files beyond the limit are left out before the copying begins.
    if (localFiles.size() > kMaxPickedFiles) localFiles = localFiles.mid(0, kMaxPickedFiles);
    // The copying runs on a worker thread and gets its own copies of everything it uses, so it
    // does not reach into the model. The reasons are fetched here, before the thread is entered.
    auto copying = mcp_core::runOnWorker(
        [folder, localFiles, reasons = pickedFileReasons()] { return copyPickedFiles(localFiles, folder, reasons); });
    const PickedFilesCopy copy = co_await copying;
    if (!self) co_return;
    if (!copy.failures.isEmpty()) {
        // A failure reads "name: reason", so the part before the first ": " is the file's name:
        // "a.pdf: no space" gives "a.pdf".
        const QStringList names = [&] {
            QStringList out;
            for (const QString& failure : copy.failures) out << failure.section(u": "_s, 0, 0);
            return out;
        }();
        notify(Notice{L::of().pickFilesCopyFailed().arg(names.join(u", "_s), copy.failures.join(u"; "_s)),
                      NoticeTone::error});
    }
    // Failures and copied files can come together: after the notice, the folder is still added if
    // at least one file arrived. The root is the folder, not the single files.
    if (copy.placed.isEmpty()) co_return;
    auto adding = addDocumentRoot(folder);
    co_await adding;
}

QCoro::Task<void> DataSourcesViewModel::setDocumentCron(QString cron) {
    _s.documentCron = cron;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(false, std::nullopt);
    co_await storing;
    scheduleWebsiteIndexAlarm();
}

QCoro::Task<void> DataSourcesViewModel::setDocumentFileTypes(QStringList types) {
    // An empty selection is ignored, so the last chosen type cannot be taken away through this
    // method.
    if (types.isEmpty()) co_return;
    _s.fileTypes = types;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(true, std::nullopt);
    co_await storing;
}

QString DataSourcesViewModel::documentProgressText() const {
    if (_s.documentsTotal < 1) return L::of().indexingEllipsis();
    return L::of().indexingProgress().arg(_s.documentsDone).arg(_s.documentsTotal);
}

QCoro::Task<Notice> DataSourcesViewModel::runDocumentIndex() {
    QPointer<DataSourcesViewModel> self(this);
    if (_s.rootPaths.isEmpty() || _s.documentIndexing) co_return Notice{};
    QString roots = rootsText();
    // On the task server only roots that start with a slash can be used: of "/srv/docs" and
    // "C:/docs" the first is sent. If none is left, the method returns before the running flag is
    // set, so there is nothing to undo.
    if (_client) {
        QStringList absolute;
        for (const QString& root : _s.rootPaths)
            if (const QString t = trim(root); t.startsWith(u'/')) absolute << t;
        if (absolute.isEmpty()) co_return plain(L::of().noAbsoluteServerPaths());
        roots = absolute.join(u';');
    }
    const QString types = fileTypesText();
    _s.documentIndexing = true;
    _s.documentsDone = _s.documentsTotal = 0;
    Q_EMIT changed();

    if (_client) {
        auto starting = startOnServer(*_client, [types, roots](const norbrel_api::ServerApiClient& client) {
            return client.startDocumentIndex(types, roots);
        });
        const QString error = co_await starting;
        if (!self) co_return Notice{};
        if (!error.isEmpty()) {
            endIndexRun(kDocumentRun);
            co_return failure(L::of().serverStartFailed() + error);
        }
        // The follower gets the filtered roots, the same text that the server was sent.
        followDocumentRun(roots, types);
        co_return Notice{};
    }

    auto server = std::make_shared<DocumentMcpServer>();
    server->onProgress = [progress = progressOf(self, kDocumentRun)](int indexed, int found, const QString&) {
        progress(indexed, found);
    };
    // Held for cancelDocumentIndex and released when the run ends.
    _documentServer = server;
    Notice notice;
    QString error;
    try {
        auto running = runToEnd(server, documentInit(roots, types), u"reindex"_s);
        const Json result = co_await running;
        if (self) self->_documentServer.reset();
        if (!self) co_return Notice{};
        const index_support::IndexRunOutcome run =
            index_support::readIndexRunOutcome(result, index_support::IndexKind::documents);
        // Here an error is tested before a stop, the other way round than in the website run.
        if (run.error) {
            notice = failure(L::of().indexingFailed() + *run.error);
        } else if (run.cancelled) {
            // Like the website run: a stopped run is reported as stopped and
            // is no finished build.
            notice = plain(
                (run.count == 1 ? L::of().stoppedAfterDocument() : L::of().stoppedAfterDocuments()).arg(run.count));
        } else {
            const DateTime now = DateTime::now();
            // Roots and types are read from the page again at this point, unlike in the website
            // run, which stores the values it started with.
            auto storing = storeDocumentSettings(true, now);
            co_await storing;
            if (!self) co_return Notice{};
            _s.documentLastIndexed = now;
            notice = plain((run.count == 1 ? L::of().indexedDocument() : L::of().indexedDocuments()).arg(run.count));
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) {
        // After an exception the release above was not reached.
        _documentServer.reset();
        notice = failure(L::of().indexingError() + error);
    }
    endIndexRun(kDocumentRun);
    co_return notice;
}

// As for websites, this only asks for a stop; the running flag falls when the run's own coroutine
// has seen the end.
void DataSourcesViewModel::cancelDocumentIndex() {
    if (_client) {
        stopOnServer(*_client, index_support::IndexKind::documents);
        return;
    }
    if (_documentServer) _documentServer->cancelIndexing();
}

QCoro::Task<void> DataSourcesViewModel::followDocumentRun(QString roots, QString types) {
    QPointer<DataSourcesViewModel> self(this);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto following = followServerRun(kDocumentRun);
    const std::optional<FollowedRun> run = co_await following;
    if (!self || !run) co_return;
    QString error;
    try {
        const std::int64_t n = run->count;
        const DateTime now = DateTime::now();
        // Filled by hand from the types and roots the run was started with; storeDocumentSettings
        // would take those the page shows now. The schedule is the page's present one.
        DocumentIndexOptions options;
        options.fileTypes = types;
        options.cron = _s.documentCron;
        options.lastIndexedAt = now;
        auto storing = service->saveDocumentIndex(roots, options);
        co_await storing;
        if (!self) co_return;
        // Set after the save, so a failed save leaves the previous time on the page.
        _s.documentLastIndexed = now;
        Q_EMIT changed();
        notify(plain(run->cancelled
                         ? L::of().serverCancelledDocuments().arg(n)
                         : (n == 1 ? L::of().serverIndexedDocument() : L::of().serverIndexedDocuments()).arg(n)));
        co_return;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return;
    // The indexing itself was complete; this reports that its result could not be stored.
    failFollowedRun(kDocumentRun, error);
}

} // namespace norbrel
