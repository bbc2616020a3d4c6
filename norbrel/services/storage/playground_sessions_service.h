#pragma once
// The saved playground set-ups that travel with the settings vault, kept as
// one JSON text under "playground_saved_sessions" in the preferences store.
// Secret tool-server parameters are stored encrypted and are plain in memory,
// in exports and in imports.

#include "norbrel/models/saved_playground_session.h"
#include "norbrel/platform/preferences_store.h"

#include <QCoroTask>

#include <memory>
#include <vector>

namespace norbrel {

class PlaygroundSessionsService : public std::enable_shared_from_this<PlaygroundSessionsService> {
public:
    static constexpr const char* kStorageKey = "playground_saved_sessions";

    // Over `store`; without one, over PreferencesStore::instance() at each use.
    explicit PlaygroundSessionsService(std::shared_ptr<PreferencesStore> store = nullptr);

    static PlaygroundSessionsService& instance();
    static void resetInstance(); // tests

    const std::vector<SavedPlaygroundSession>& sessions() const { return _sessions; }
    bool isLoaded() const { return _loaded; }

    // Reads the stored list once (nothing while it is loaded). A failure is
    // logged ("[PlaygroundSessions] Load failed: ...") and the next load tries
    // again. A list that still holds a plain secret is written back encrypted.
    QCoro::Task<void> load();
    // The sessions as JSON objects, in order, parameters plain.
    std::vector<mcp_core::Json> exportToJson() const;
    // Appends every session whose id is not in the list yet and gives how many.
    // A session that cannot be read ends the import with its error
    // (mcp_core::JsonReadError); those appended before it are not written.
    QCoro::Task<int> importFromJson(std::vector<mcp_core::Json> items);
    // Writes the whole list; an error is logged ("[PlaygroundSessions] Persist
    // failed: ..."). An unreadable stored list is kept under a backup key first.
    QCoro::Task<void> _persist();
    // The next load reads the store again.
    void _invalidateCache() { _loaded = false; }

private:
    std::shared_ptr<PreferencesStore> store() const;

    std::shared_ptr<PreferencesStore> _store;
    std::vector<SavedPlaygroundSession> _sessions;
    bool _loaded = false;
};

} // namespace norbrel
