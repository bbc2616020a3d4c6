#include "norbrel/services/scripts/github_mcp_registry_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/utils/app_logger.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <set>

using namespace Qt::Literals::StringLiterals;

namespace norbrel {

namespace json = mcp_core::json;

namespace {

const QString kTag = u"[GhMcpRegistry] "_s;

qint64 nowMs() { return mcp_core::Clock::instance().now().millisSinceEpoch(); }

// Strict UTF-8; none for bytes that are not.
std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

GithubMcpRegistryService& GithubMcpRegistryService::instance() {
    static GithubMcpRegistryService service;
    return service;
}

void GithubMcpRegistryService::resetInstance() {
    instance()._servers.clear();
    instance()._bundledPath = QString::fromLatin1(kBundledCatalogue);
}

QCoro::Task<void> GithubMcpRegistryService::load(bool forceRefresh) {
    co_await GithubMcpLibraryService::instance().load();
    const std::optional<std::vector<Json>> entries = co_await _fetchRegistry(forceRefresh);
    if (!entries) co_return;
    std::vector<Definition> merged = _mergeWithInstalled(*entries, GithubMcpLibraryService::instance().servers());
    _servers = std::move(merged);
    log.info(kTag + u"Catalog ready: "_s + QString::number(_servers.size()) + u" entries"_s);
}

std::vector<GithubMcpRegistryService::Definition> GithubMcpRegistryService::filterByCategory(
    const QString& category) const {
    if (category == u"all"_s) return _servers;
    std::vector<Definition> out;
    for (const Definition& d : _servers)
        if (d.category() == category) out.push_back(d);
    return out;
}

QStringList GithubMcpRegistryService::categories() const {
    std::set<QString> distinct; // QString orders by UTF-16 code units
    for (const Definition& d : _servers) distinct.insert(d.category());
    QStringList out{u"all"_s};
    for (const QString& c : distinct) out << c;
    return out;
}

// ---------------------------------------------------------------------------
// Obtaining the entries

std::optional<QString> GithubMcpRegistryService::_readCache() const {
    try {
        const auto prefs = PreferencesStore::instance();
        const std::optional<qint64> storedAt = prefs->getInt(QString::fromLatin1(kCacheTimeKey));
        if (!storedAt) return std::nullopt;
        if (nowMs() - *storedAt > kCacheMaxAgeMs) return std::nullopt;
        return prefs->getString(QString::fromLatin1(kCacheKey));
    } catch (const PreferencesStoreError& e) {
        // A value of another type is no cache.
        log.info(kTag + u"Cache unreadable: "_s + mcp_core::errorText(e));
        return std::nullopt;
    }
}

QCoro::Task<void> GithubMcpRegistryService::_writeCache(QString text) {
    try {
        std::vector<std::pair<QString, Json>> values;
        values.emplace_back(QString::fromLatin1(kCacheKey), json::text(text));
        values.emplace_back(QString::fromLatin1(kCacheTimeKey), Json(nowMs()));
        co_await PreferencesStore::instance()->setValues(std::move(values));
    } catch (const std::exception&) {
        // The catalogue is served all the same; the next load fetches again.
    }
}

QCoro::Task<std::optional<std::vector<GithubMcpRegistryService::Json>>> GithubMcpRegistryService::_fetchRegistry(
    bool forceRefresh) {
    if (!forceRefresh) {
        if (const std::optional<QString> cached = _readCache()) co_return _parseRegistryJson(*cached);
    }

    const QString address = ServiceEndpoints::githubMcpRegistry();
    try {
        mcp_core::HttpClient client;
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(QUrl(address));
        request.withTimeout(kFetchTimeout);
        const mcp_core::HttpResponse response = co_await client.send(std::move(request));
        if (response.status == 200) {
            if (const std::optional<QString> body = utf8(response.body)) {
                const std::optional<std::vector<Json>> entries = _parseRegistryJson(*body);
                if (entries && !entries->empty()) {
                    co_await _writeCache(*body);
                    log.info(kTag + u"Fetched "_s + QString::number(entries->size()) + u" entries from remote"_s);
                    co_return entries;
                }
            }
        }
    } catch (const std::exception& e) {
        log.info(kTag + u"Remote fetch failed: "_s + mcp_core::errorText(e) + u" — using bundled fallback"_s);
    }

    co_return _readBundled();
}

std::vector<GithubMcpRegistryService::Json> GithubMcpRegistryService::_readBundled() const {
    QFile file(_bundledPath);
    if (!file.open(QIODevice::ReadOnly)) {
        log.info(kTag + u"Failed to load bundled asset: "_s + file.errorString());
        return {};
    }
    const std::optional<QString> text = utf8(file.readAll());
    if (!text) {
        log.info(kTag + u"Failed to load bundled asset: the file is not valid UTF-8"_s);
        return {};
    }
    std::vector<Json> entries = _parseRegistryJson(*text).value_or(std::vector<Json>{});
    log.info(kTag + u"Loaded "_s + QString::number(entries.size()) + u" entries from bundled asset"_s);
    return entries;
}

std::optional<std::vector<GithubMcpRegistryService::Json>> GithubMcpRegistryService::_parseRegistryJson(
    const QString& text) {
    std::optional<Json> decoded;
    try {
        decoded = json::parse(text);
    } catch (const std::exception& e) {
        log.info(kTag + u"JSON parse error: "_s + mcp_core::messageOf(e));
        return std::nullopt;
    }
    const Json* list = &*decoded;
    if (decoded->is_object()) {
        list = json::find(*decoded, "servers");
        if (!list) return std::vector<Json>{};
        if (!list->is_array()) {
            log.info(kTag + u"JSON parse error: \"servers\" is not a list"_s);
            return std::nullopt;
        }
    }
    std::vector<Json> entries;
    if (!list->is_array()) return entries;
    for (const Json& element : *list)
        if (element.is_object()) entries.push_back(element);
    return entries;
}

// ---------------------------------------------------------------------------
// Merging with the library

std::vector<GithubMcpRegistryService::Definition> GithubMcpRegistryService::_mergeWithInstalled(
    const std::vector<Json>& entries, const std::vector<Definition>& library) {
    std::vector<Definition> merged;
    std::set<QString> listed;
    for (const Json& entry : entries) {
        const Json* package = json::find(entry, "packageName");
        if (!package || !package->is_string()) continue;
        const QString packageName = json::asText(*package);
        const auto found = std::find_if(library.begin(), library.end(),
                                        [&packageName](const Definition& d) { return d.packageName() == packageName; });
        if (found == library.end()) {
            merged.push_back(Definition::fromRegistryEntry(entry));
        } else {
            // The catalogue's words for a server the user has, over the library's state.
            Definition::Changes changes;
            changes.displayName = json::optionalText(entry, "displayName");
            changes.description = json::optionalText(entry, "description");
            merged.push_back(found->copyWith(changes));
        }
        listed.insert(packageName);
    }
    for (const Definition& d : library)
        if (!listed.count(d.packageName())) merged.push_back(d);
    return merged;
}

} // namespace norbrel
