#pragma once
// The plain preferences store: typed values (texts, real numbers, whole
// numbers, flags, lists of texts) under text keys, kept in one JSON object in
// a file below the application-support folder.
//
// Reads come from memory; the file is read once, on first use. Every change
// updates memory at once and then rewrites the whole file through a temporary
// file and a rename, on a worker thread; the returned task completes when the
// file is on disk; a write that fails takes its change out of memory again.
// A crash in the middle of a write leaves the previous file
// whole. A file that cannot be read as a JSON object is never overwritten: it
// is renamed aside ("preferences.json.damaged-<time>"), the store starts
// empty, and the log says where the old file went.
//
// Secrets never go here (they belong in SecureStorage or, encrypted, in the
// stores that use the credential cipher).

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace norbrel {

class PreferencesStoreError : public std::runtime_error {
public:
    explicit PreferencesStoreError(const QString& message);
    QString message() const { return mcp_core::messageOf(*this); }
};

class PreferencesStore {
public:
    explicit PreferencesStore(QString filePath);
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    // applicationSupportDir()/preferences.json, computed on each call.
    static QString defaultFilePath();

    // The process-wide store over the default file, made on first use.
    static std::shared_ptr<PreferencesStore> instance();
    // Replaces the process-wide store (tests); nullptr makes the next
    // instance() open the default file afresh (after a test moved HOME).
    static void setInstance(std::shared_ptr<PreferencesStore> store);
    static void resetInstance() { setInstance(nullptr); }

    QString filePath() const;

    // Reads the file again, so that values another process wrote become
    // visible. Values of this process not yet written to the file stay (the
    // file is then older than memory), and so does memory when the file
    // cannot be read as a JSON object.
    void reload();

    // Typed reads: nullopt when the key is absent. A value stored with another
    // type throws PreferencesStoreError. A whole number reads as a real; a
    // real never reads as a whole number.
    std::optional<QString> getString(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    // The stored value as it is, whatever its type.
    std::optional<mcp_core::Json> value(const QString& key) const;
    bool containsKey(const QString& key) const;
    QStringList keys() const; // in the order they were first stored

    // Writes. Memory changes at once; the task completes once the file is
    // written and fails with PreferencesStoreError when it could not be. A
    // write that fails takes its change back out of memory, so the store is
    // as it was before the call and no later write carries the refused value.
    // Writes go one at a time, in the order of the calls; the calls made
    // while one is under way share the next.
    QCoro::Task<void> setString(QString key, QString value);
    QCoro::Task<void> setDouble(QString key, double value); // must be finite
    QCoro::Task<void> setInt(QString key, qint64 value);
    QCoro::Task<void> setBool(QString key, bool value);
    QCoro::Task<void> setStringList(QString key, QStringList value);
    // Several values (texts, numbers, flags or lists of texts), one file write.
    QCoro::Task<void> setValues(std::vector<std::pair<QString, mcp_core::Json>> values);
    // Removing an absent key is no error.
    QCoro::Task<void> remove(QString key);
    QCoro::Task<void> remove(QStringList keys);

    // Writes `bytes` to `path` atomically (temporary file, flush to disk,
    // rename); creates the folder. Returns an error text, empty on success.
    static QString writeFileAtomically(const QString& path, const QByteArray& bytes);

    struct State;
    // What one call changed: each key with the value it had before (none
    // when it was absent), in the order of the call.
    using Undo = std::vector<std::pair<std::string, std::optional<mcp_core::Json>>>;

private:
    QCoro::Task<void> persist(Undo undo);
    static void startWrite(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

} // namespace norbrel
