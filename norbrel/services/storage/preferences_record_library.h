#pragma once
// The shared core of the script and tool libraries that keep their whole list
// as one JSON text under one key of the preferences store: loading, export,
// the merging import and writing back.

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroTask>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

struct PreferencesRecordLibraryTexts {
    QString preferenceKey; // e.g. "local_shell_script_library_scripts"
    QString tag;           // e.g. "[LocalShellScriptLibrary]"
    QString skipped;       // what follows the tag for an entry the import skips
    QString noun;          // "scripts" or "tools", for the log lines
};

template <class Record>
class PreferencesRecordLibrary : public std::enable_shared_from_this<PreferencesRecordLibrary<Record>> {
public:
    using Json = mcp_core::Json;
    using Texts = PreferencesRecordLibraryTexts;

    explicit PreferencesRecordLibrary(Texts texts) : _texts(std::move(texts)) {}
    virtual ~PreferencesRecordLibrary() = default;

    // In stored order.
    const std::vector<Record>& records() const { return _records; }

    // Replaces the list with the stored one; an absent or empty preference
    // leaves it as it is. Never fails: a failure is logged and the list stays.
    QCoro::Task<void> load() {
        auto self = this->shared_from_this();
        try {
            const auto text = PreferencesStore::instance()->getString(_texts.preferenceKey);
            if (!text || text->isEmpty()) co_return;
            const Json list = mcp_core::json::parse(*text);
            if (!list.is_array()) throw mcp_core::JsonReadError("the stored library is not a JSON list");
            std::vector<Record> read;
            for (const Json& entry : list)
                if (entry.is_object()) read.push_back(Record::fromJson(entry));
            _records = std::move(read);
            log.info(_texts.tag + QStringLiteral(" Loaded ") + QString::number(_records.size()) + QLatin1Char(' ') +
                     _texts.noun);
        } catch (const std::exception& e) {
            log.info(_texts.tag + QStringLiteral(" Failed to load: ") + mcp_core::errorText(e));
        }
    }

    // A copy sorted by lower-cased name; equal names keep their stored order.
    std::vector<Record> sortedByName() const {
        std::vector<Record> sorted = _records;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Record& a, const Record& b) { return a.name().toLower() < b.name().toLower(); });
        return sorted;
    }

    // Every record's JSON form, in stored order.
    std::vector<Json> exportToJson() const {
        std::vector<Json> out;
        out.reserve(_records.size());
        for (const Record& r : _records) out.push_back(r.toJson());
        return out;
    }

    // Each object entry replaces the first record with its id, else the first
    // with its name, or is appended; an entry that cannot be read is logged
    // and skipped. Writes the library once when anything was taken; gives the
    // number taken. A failing write reaches the caller.
    QCoro::Task<int> importFromJson(std::vector<Json> list) {
        auto self = this->shared_from_this();
        int taken = 0;
        for (const Json& entry : list) {
            if (!entry.is_object()) continue;
            try {
                Record record = Record::fromJson(entry);
                merge(std::move(record));
                ++taken;
            } catch (const std::exception& e) {
                log.info(_texts.tag + QLatin1Char(' ') + _texts.skipped + mcp_core::errorText(e));
            }
        }
        if (taken > 0) co_await persist();
        co_return taken;
    }

    // Tests: forget the list held in memory.
    void clearInMemory() { _records.clear(); }

protected:
    QCoro::Task<void> persist() {
        Json list = Json::array();
        for (const Record& r : _records) list.push_back(r.toJson());
        co_await PreferencesStore::instance()->setString(_texts.preferenceKey, mcp_core::json::dump(list));
    }

    void merge(Record record) {
        for (Record& r : _records)
            if (r.id() == record.id()) {
                r = std::move(record);
                return;
            }
        for (Record& r : _records)
            if (r.name() == record.name()) {
                r = std::move(record);
                return;
            }
        _records.push_back(std::move(record));
    }

    Texts _texts;
    std::vector<Record> _records;
};

} // namespace norbrel
