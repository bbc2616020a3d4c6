#pragma once
// The curated catalogue of installable registry servers: one JSON file read
// from the catalogue address (ServiceEndpoints::githubMcpRegistry), the last
// good copy kept for a day in the preferences store, and a copy packaged with
// the program as the fallback. Its entries are merged with the library, so a
// server the user has is listed once, with the library's id and state.
//
// The service owns the merged list, which every load replaces whole (and a
// failed load leaves as it was); the getters hand out copies. UI thread only.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

class GithubMcpRegistryService {
public:
    using Definition = norbrel_api::GithubMcpServerDefinition;
    using Json = mcp_core::Json;

    static constexpr const char* kCacheKey = "github_mcp_registry_cache";
    static constexpr const char* kCacheTimeKey = "github_mcp_registry_cache_ts";
    // A cache older than this (in milliseconds) is not used.
    static constexpr qint64 kCacheMaxAgeMs = 86'400'000;
    static constexpr std::chrono::milliseconds kFetchTimeout{10000};
    static constexpr const char* kBundledCatalogue = ":/norbrel/assets/github_mcp_registry.json";

    static GithubMcpRegistryService& instance();
    // Tests: an empty list and the packaged catalogue again.
    static void resetInstance();

    // Reloads the library, obtains the catalogue (the fresh cache unless
    // `forceRefresh`, else the remote file, else the packaged one) and keeps
    // it merged with the library. Throws when an entry or a library record
    // cannot be read as a definition (an entry without a text "name", a member
    // of the wrong type); a cache that no longer parses is logged. In both
    // cases the list stays as it was.
    QCoro::Task<void> load(bool forceRefresh = false);

    std::vector<Definition> servers() const { return _servers; }
    // "all": the whole list; otherwise the records of exactly that category, in order.
    std::vector<Definition> filterByCategory(const QString& category) const;
    // "all", then the distinct categories in code-unit order.
    QStringList categories() const;

    // The entries, or none when the cache could not be read (the list then stays).
    QCoro::Task<std::optional<std::vector<Json>>> _fetchRegistry(bool forceRefresh);
    // The cached text when it is there and not stale.
    std::optional<QString> _readCache() const;
    QCoro::Task<void> _writeCache(QString text);
    // The object entries of a catalogue text; none (logged) when it does not parse.
    static std::optional<std::vector<Json>> _parseRegistryJson(const QString& text);
    static std::vector<Definition> _mergeWithInstalled(const std::vector<Json>& entries,
                                                       const std::vector<Definition>& library);

    // Tests: where the packaged catalogue is read from.
    void _setBundledCataloguePath(QString path) { _bundledPath = std::move(path); }

private:
    GithubMcpRegistryService() = default;
    std::vector<Json> _readBundled() const;

    std::vector<Definition> _servers;
    QString _bundledPath = QString::fromLatin1(kBundledCatalogue);
};

} // namespace norbrel
