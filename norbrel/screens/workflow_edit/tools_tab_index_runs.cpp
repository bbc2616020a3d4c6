/*
 * Builds the Start or Stop button and the progress widgets of an index run, and carries the run
 * from the click to the closing snack bar. startIndexing hands a copy of the entry to
 * _indexAction, which runs runIndexing; that follows a run on the task server when there is a
 * client and otherwise drives a local server object. Progress lands in _indexProcessed,
 * _indexTotal and _indexCurrentItem, which refreshIndexProgress copies to the widgets. Both routes
 * clear _indexing before rebuild(), because buildIndexing picks its widgets by that flag. The tab
 * can close during a co_await, so self is tested before members are used again.
 */
#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/screens/workflow_edit/tools_tab_helpers.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;
using namespace tools_tab_helpers;

namespace {

// Dividing as a double keeps the fraction: 1536 bytes give "1.5". A missing key counts as 0 and
// gives "0.0".
QString oneDecimalKb(const Json& result, const char* key) {
    return QString::number(double(mcp_core::json::integerOr(result, key, 0)) / 1024.0, 'f', 1);
}

} // namespace

// position must be a valid index into internalMcps, as it is not checked here. _indexing belongs
// to the whole tab, so during a run a card built here gets Stop, even when the run was started for
// another type.
void ToolsTab::buildIndexing(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const Json& params = _state.fields().internalMcps[std::size_t(position)].initParams();
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("indexButton_") + info.type);
    if (_indexing) {
        button->setText(l.ttStop());
        button->setIcon(glyphIcon(Glyph::ban, QColor(0xFFEF5350), 16));
        connect(button, &QPushButton::clicked, this, [this] { stopIndexing(); });
    } else {
        button->setText(l.ttStartIndexing());
        button->setIcon(glyphIcon(Glyph::play, kAccent, 16));
        const QString source =
            info.type == QLatin1String("document") ? QStringLiteral("rootPath") : QStringLiteral("websiteUrls");
        // Judged while building, from the stored parameters: a blank source leaves nothing to
        // index, so Start stays disabled until a rebuild finds text there.
        button->setEnabled(!rules::paramText(params, source).trimmed().isEmpty());
        // The position is looked up at the click, because the list may have changed since the card
        // was built. startIndexing turns a negative one away.
        connect(button, &QPushButton::clicked, this, [this, type = info.type] { startIndexing(positionOf(type)); });
    }
    into->addWidget(button, 0, Qt::AlignLeft);
    if (!_indexing) return;
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("indexProgress"));
    bar->setTextVisible(false);
    into->addWidget(bar);
    auto* line = new QLabel(parent);
    line->setObjectName(QStringLiteral("indexProgressLine"));
    into->addWidget(line);
    auto* item = new QLabel(parent);
    item->setObjectName(QStringLiteral("indexCurrentItem"));
    into->addWidget(item);
    // Kept so that refreshIndexProgress can fill the widgets during the run without rebuilding the
    // card.
    _progressBars << bar;
    _progressLines << line;
    _progressItems << item;
}

void ToolsTab::refreshIndexProgress() {
    const L& l = L::of(this);
    for (const auto& bar : _progressBars) {
        if (!bar) continue;
        // A total below 1 means the items are not counted yet. The range 0 to 0 puts QProgressBar
        // into its busy state.
        if (_indexTotal < 1) {
            bar->setRange(0, 0);
        } else {
            bar->setRange(0, _indexTotal);
            // QProgressBar ignores a value outside its range, so 12 processed of 10 is set as 10
            // to keep the bar moving.
            bar->setValue(std::min(_indexProcessed, _indexTotal));
        }
    }
    for (const auto& line : _progressLines)
        if (line)
            line->setText(_indexTotal < 1 ? l.ttIndexingDocuments()
                                          : l.ttIndexingProgress().arg(_indexProcessed).arg(_indexTotal));
    for (const auto& item : _progressItems) {
        if (!item) continue;
        item->setVisible(!_indexCurrentItem.isEmpty());
        // The text is cut to the tab's width less 40 px, but to no less than 200 px: a tab of 500
        // px allows 460, one of 220 still 200.
        item->setText(item->fontMetrics().elidedText(l.ttIndexingCurrent() + _indexCurrentItem, Qt::ElideRight,
                                                     std::max(200, width() - 40)));
    }
}

void ToolsTab::startIndexing(int position) {
    if (_indexing || position < 0 || position >= int(_state.fields().internalMcps.size())) return;
    // A copy, since the list may be edited while the run is under way. The values then pass by
    // value into runIndexing, whose coroutine frame keeps them across its suspensions.
    const InternalMcpEntry entry = _state.fields().internalMcps[std::size_t(position)];
    _indexAction->run([this, entry](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        return runIndexing(entry.id(), entry.mcpType(), entry.initParams(), cancel);
    });
}

// The token is what ends a run on the task server, as that route sets no _activeIndexer. With a
// null pointer both casts give null and the calls are skipped.
void ToolsTab::stopIndexing() {
    _indexAction->cancel();
    // Also when the action has ended but the server has not reported yet.
    if (auto* d = dynamic_cast<DocumentMcpServer*>(_activeIndexer.get())) d->cancelIndexing();
    if (auto* w = dynamic_cast<WebsiteSearchMcpServer*>(_activeIndexer.get())) w->cancelIndexing();
}

// Uses no state of the tab: L::of() is asked without a widget and the progress count comes as an
// argument, because runIndexing also gets here after the tab has closed. An error wins over a
// cancellation, and both win over the completed text.
QString ToolsTab::indexOutcomeText(const Json& result, bool document, int processed) {
    const L& l = L::of();
    const auto outcome = index_support::readIndexRunOutcome(
        result, document ? index_support::IndexKind::documents : index_support::IndexKind::websites);
    if (outcome.error) return l.ttIndexingFailed() + *outcome.error;
    // Without a count in the result, the last progress stands in: a run stopped after 7 items
    // reports 7.
    if (outcome.cancelled) return l.ttIndexingCancelled().arg(outcome.hasCount ? outcome.count : processed);
    return l.ttIndexingComplete()
        .arg(outcome.count)
        .arg(mcp_core::json::integerOr(result, "durationMs", 0))
        .arg(oneDecimalKb(result, "totalFileSizeBytes"), oneDecimalKb(result, "indexSizeBytes"));
}

// The parameters are taken by value, so they outlive the caller. Changing the strategy in params
// further down therefore leaves the stored entry as it was.
QCoro::Task<void> ToolsTab::runIndexing(QString entryId, QString type, Json params, mcp_core::CancelToken cancel) {
    Q_UNUSED(entryId);
    QPointer<ToolsTab> self(this);
    const bool document = type == QLatin1String("document");
    log.info(QStringLiteral("[TaskEdit] Index build started: ") + type);
    // Set before rebuild(), so that the cards come back with Stop and the progress widgets. The
    // counters are reset first to keep the last run's numbers out of them.
    _indexing = true;
    _indexProcessed = 0;
    _indexTotal = 0;
    _indexCurrentItem.clear();
    rebuild();
    // counted sits behind a shared pointer so that copies of this callback share it. The totals 0,
    // 12, 12 write one log line, at the first 12.
    const auto progress = [self, type, counted = std::make_shared<bool>(false)](int processed, int total,
                                                                                const QString& item) {
        if (!self) return;
        if (total > 0 && !*counted) {
            *counted = true;
            log.info(QStringLiteral("[TaskEdit] Index build counted: ") + type);
        }
        self->_indexProcessed = processed;
        self->_indexTotal = total;
        self->_indexCurrentItem = item;
        self->refreshIndexProgress();
    };
    // In server mode the task server builds its own index; Stop is its stop call.
    const bool remote = _env.serverMode && _env.serverMode();
    // An empty optional, in local mode or when no client is to be had, leads to the local build
    // below.
    const std::optional<norbrel_api::ServerApiClient> client =
        remote && _env.serverClient ? _env.serverClient() : std::nullopt;
    if (client) {
        QString message;
        try {
            const QString roots = rules::paramText(params, QStringLiteral("rootPath"));
            QStringList absolute;
            // Relative roots are left out: of "docs" and "/srv/a", "/srv/a" alone is sent.
            for (const QString& root : rules::splitRootPaths(roots))
                if (root.trimmed().startsWith(u'/')) absolute << root.trimmed();
            if (document) {
                // Thrown inside the try so that it ends in the catch below, like a failed request,
                // and the tab still gets its message and rebuild.
                if (absolute.isEmpty()) throw std::runtime_error(L::of().noAbsoluteServerPaths().toStdString());
                auto starting = client->startDocumentIndex(rules::paramText(params, QStringLiteral("fileTypes")),
                                                           absolute.join(u';'));
                co_await starting;
            } else {
                const int maxPages = static_cast<int>(mcp_core::json::lenientIntegerOr(params, {"maxPages"}, 100));
                auto starting =
                    client->startWebsiteIndex(maxPages, rules::paramText(params, QStringLiteral("websiteUrls")));
                co_await starting;
            }
            // The progress here carries no item name, so the label of the current item stays
            // hidden.
            auto following = index_support::followServerIndexRun(
                *client, document ? index_support::IndexKind::documents : index_support::IndexKind::websites,
                kServerIndexPoll, [progress](int done, int total) { progress(done, total, QString()); },
                [self] { return !self.isNull(); }, cancel);
            const Json result = co_await following;
            message = indexOutcomeText(result, document, self ? self->_indexProcessed : 0);
        } catch (const std::exception& e) {
            message = L::of().ttIndexingFailed() + shownError(L::of(), mcp_core::errorText(e));
        }
        // Failure texts start with ttIndexingFailed, whether from indexOutcomeText or from the
        // catch, so the prefix decides the snack bar's kind.
        const bool failed = message.startsWith(L::of().ttIndexingFailed());
        log.info(QStringLiteral("[TaskEdit] Index build ended on the task server: ") + type);
        if (!self) co_return;
        _indexing = false;
        _indexCurrentItem.clear();
        SnackBar::show(this, message, failed ? SnackKind::error : SnackKind::neutral);
        rebuild();
        co_return;
    }
    std::shared_ptr<InternalMcpServer> server;
    if (document) {
        auto d = std::make_shared<DocumentMcpServer>();
        // Set on the concrete type before the pointer is widened, and before initialize, so that
        // no progress is missed.
        d->onProgress = progress;
        server = d;
    } else {
        auto w = std::make_shared<WebsiteSearchMcpServer>();
        w->onProgress = progress;
        server = w;
    }
    // This route has not been suspended yet, so the tab still exists and the member can be written
    // without testing self.
    _activeIndexer = server;
    // Holds the server itself and not the tab, so a cancellation still reaches the indexer after
    // the tab has closed.
    const auto stop = cancel.onCancel([server] {
        if (auto* d = dynamic_cast<DocumentMcpServer*>(server.get())) d->cancelIndexing();
        if (auto* w = dynamic_cast<WebsiteSearchMcpServer*>(server.get())) w->cancelIndexing();
    });
    QString message;
    // "now" would build the whole index inside initialize, without progress
    // or Stop, and the reindex below would build it a second time.
    if (params.is_object()) params["indexingStrategy"] = "before_first_run";
    try {
        auto init = server->initialize(params);
        co_await init;
        auto running = server->executeTool(document ? QStringLiteral("reindex") : QStringLiteral("reindex_websites"),
                                           Json::object());
        const Json result = co_await running;
        message = indexOutcomeText(result, document, self ? self->_indexProcessed : 0);
    } catch (const std::exception& e) {
        message = L::of().ttIndexingFailed() + mcp_core::errorText(e);
    }
    // Judged now, in the language the message was written in.
    const bool failed = message.startsWith(L::of().ttIndexingFailed());
    // The server goes in every outcome, also when the editor has closed.
    try {
        // Comes after the catch above because co_await is not allowed inside a handler. A throwing
        // dispose is just logged, and the run's own message is still shown.
        auto disposing = server->dispose();
        co_await disposing;
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[TaskEdit] Index server dispose failed: ") + mcp_core::errorText(e));
    }
    log.info(QStringLiteral("[TaskEdit] Index build ended: ") + type);
    if (!self) co_return;
    _activeIndexer.reset();
    _indexing = false;
    _indexCurrentItem.clear();
    SnackBar::show(this, message, failed ? SnackKind::error : SnackKind::neutral);
    rebuild();
}

} // namespace norbrel
