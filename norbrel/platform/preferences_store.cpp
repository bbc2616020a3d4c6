#include "norbrel/platform/preferences_store.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace norbrel {

using mcp_core::Json;

PreferencesStoreError::PreferencesStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

// One thread writes, in the order the changes were made, so the file always
// ends with the newest snapshot.
QThreadPool* writerPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives until exit
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

std::string stdKey(const QString& key) { return key.toStdString(); }

bool storable(const Json& v) {
    if (v.is_string() || v.is_boolean() || v.is_number_integer()) return true;
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_array()) {
        for (const auto& e : v)
            if (!e.is_string()) return false;
        return true;
    }
    return false;
}

QString typeError(const QString& key, const char* wanted, const Json& v) {
    return QStringLiteral("Preference \"") + key + QStringLiteral("\" is a ") +
           QString::fromStdString(mcp_core::json::kindName(v)) + QStringLiteral(", not a ") +
           QString::fromLatin1(wanted);
}

// The file's text: what values.dump(2) writes, byte for byte. Texts of ASCII
// (a long journal, a saved session) are escaped by a plain loop, several times
// faster than the library's escaper, which checks every byte as UTF-8; any
// other value goes through the library.
void appendEscapedAscii(std::string& out, const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Sized exactly first, then written through a pointer.
    size_t need = s.size() + 2;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20) need += (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') ? 1 : 5;
        else if (c == '"' || c == '\\') need += 1;
    }
    const size_t start = out.size();
    out.resize(start + need);
    char* o = out.data() + start;
    *o++ = '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *o++ = ch;
            continue;
        }
        *o++ = '\\';
        switch (c) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '\b': *o++ = 'b'; break;
        case '\f': *o++ = 'f'; break;
        case '\n': *o++ = 'n'; break;
        case '\r': *o++ = 'r'; break;
        case '\t': *o++ = 't'; break;
        default:
            *o++ = 'u';
            *o++ = '0';
            *o++ = '0';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 0xF];
        }
    }
    *o++ = '"';
}

bool isAscii(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A key removed in memory while its write is under way holds null (so a
// refused removal puts it back in its place); the file never holds one.
std::string fileText(const Json& values) {
    std::string out = "{\n";
    bool first = true;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it->is_null()) continue;
        if (!first) out += ",\n";
        first = false;
        if (it->is_string() && isAscii(it.key()) && isAscii(it->get_ref<const std::string&>())) {
            out += "  ";
            appendEscapedAscii(out, it.key());
            out += ": ";
            appendEscapedAscii(out, it->get_ref<const std::string&>());
        } else {
            // One member alone, without its braces: "{\n" + member + "\n}".
            Json one = Json::object();
            one[it.key()] = *it;
            const std::string text = one.dump(2);
            out.append(text, 2, text.size() - 4);
        }
    }
    if (first) return Json::object().dump(2);
    out += "\n}";
    return out;
}

using Undo = PreferencesStore::Undo;

void dropRemoved(Json& values) {
    for (auto it = values.begin(); it != values.end();) {
        if (it->is_null()) it = values.erase(it);
        else ++it;
    }
}

// The calls one file write carries, and how that write ended.
struct Batch {
    std::vector<Undo> undos;
    std::optional<QString> error;
    QPromise<void> ended;
    QFuture<void> endedFuture;
    Batch() {
        endedFuture = ended.future();
        ended.start();
    }
};

} // namespace

struct PreferencesStore::State {
    QString path;
    bool loaded = false;
    int pendingWrites = 0; // calls whose write has not ended yet
    Json values = Json::object();
    // Counts the changes of `values`; `onDisk` is the count whose snapshot the
    // file is known to hold (none while a write failed or nothing was read).
    std::uint64_t changes = 0;
    std::optional<std::uint64_t> onDisk;
    // Set when the file on disk could neither be read nor set aside; writing
    // would then destroy it, so every write fails with this text.
    QString writeBlocked;
    // One write at a time: the calls made while one is under way wait here
    // and go together in the next. A snapshot is taken only once the write
    // before it ended, so it never carries a value whose write failed.
    bool writing = false;
    std::shared_ptr<Batch> next;

    // Puts back what the calls of `undos` changed, the last call first. A key
    // that a call still waiting for its write changed keeps that call's
    // value; that call's undo then leads back to the value from before these.
    void revert(const std::vector<Undo>& undos) {
        for (auto call = undos.rbegin(); call != undos.rend(); ++call) {
            for (auto entry = call->rbegin(); entry != call->rend(); ++entry) {
                if (std::optional<Json>* later = laterUndoOf(entry->first)) {
                    *later = entry->second;
                    continue;
                }
                if (entry->second) values[entry->first] = *entry->second;
                else values.erase(entry->first);
            }
        }
        ++changes;
    }

    // The value before the first waiting call that changed `key`.
    std::optional<Json>* laterUndoOf(const std::string& key) {
        if (!next) return nullptr;
        for (Undo& call : next->undos)
            for (auto& entry : call)
                if (entry.first == key) return &entry.second;
        return nullptr;
    }

    void ensureLoaded() {
        if (loaded) return;
        loaded = true;
        QFile file(path);
        if (!file.exists()) return;
        private_files::tightenFile(path, true);
        QString problem;
        if (!file.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("it could not be opened: ") + file.errorString();
        } else {
            const QByteArray bytes = file.readAll();
            file.close();
            auto parsed = mcp_core::json::tryParse(bytes.toStdString());
            if (!parsed) problem = QStringLiteral("it is not valid JSON");
            else if (!parsed->is_object()) problem = QStringLiteral("it does not hold a JSON object");
            else {
                values = std::move(*parsed);
                onDisk = changes;
                return;
            }
        }
        setAside(problem);
    }

    void setAside(const QString& problem) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = path + QStringLiteral(".damaged-") + stamp;
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
        if (QFile::rename(path, aside)) {
            log.warning(QStringLiteral("[Preferences] ") + path + QStringLiteral(" could not be read (") + problem +
                        QStringLiteral("); it was kept as ") + aside +
                        QStringLiteral(" and the preferences start empty"));
        } else {
            writeBlocked = QStringLiteral("The preferences file ") + path + QStringLiteral(" could not be read (") +
                           problem + QStringLiteral(") nor set aside; it is left untouched");
            log.error(QStringLiteral("[Preferences] ") + writeBlocked);
        }
    }

    const Json* find(const QString& key) {
        ensureLoaded();
        auto it = values.find(stdKey(key));
        if (it == values.end() || it->is_null()) return nullptr;
        return &*it;
    }
};

namespace {
QMutex g_instanceMutex;
std::shared_ptr<PreferencesStore> g_instance;
} // namespace

PreferencesStore::PreferencesStore(QString filePath) : _state(std::make_shared<State>()) {
    _state->path = std::move(filePath);
}
PreferencesStore::~PreferencesStore() = default;

QString PreferencesStore::defaultFilePath() {
    return mcp_core::paths::applicationSupportDir() + QStringLiteral("/preferences.json");
}

std::shared_ptr<PreferencesStore> PreferencesStore::instance() {
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<PreferencesStore>(defaultFilePath());
    return g_instance;
}

void PreferencesStore::setInstance(std::shared_ptr<PreferencesStore> store) {
    QMutexLocker lock(&g_instanceMutex);
    g_instance = std::move(store);
}

QString PreferencesStore::filePath() const { return _state->path; }

void PreferencesStore::reload() {
    State& s = *_state;
    if (!s.loaded) {
        s.ensureLoaded();
        return;
    }
    if (s.pendingWrites > 0) return;
    QFile file(s.path);
    if (!file.open(QIODevice::ReadOnly)) return;
    auto parsed = mcp_core::json::tryParse(file.readAll().toStdString());
    if (!parsed || !parsed->is_object()) {
        log.warning(QStringLiteral("[Preferences] ") + s.path +
                    QStringLiteral(" could not be read again; the values in memory stay"));
        return;
    }
    s.values = std::move(*parsed);
    s.onDisk = ++s.changes;
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    const Json* v = _state->find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw PreferencesStoreError(typeError(key, "text", *v));
    return mcp_core::toQ(v->get<std::string>());
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const {
    const Json* v = _state->find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw PreferencesStoreError(typeError(key, "real number", *v));
    return v->get<double>();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
    const Json* v = _state->find(key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) throw PreferencesStoreError(typeError(key, "whole number", *v));
    return v->get<qint64>();
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
    const Json* v = _state->find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw PreferencesStoreError(typeError(key, "flag", *v));
    return v->get<bool>();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
    const Json* v = _state->find(key);
    if (!v) return std::nullopt;
    QStringList out;
    if (v->is_array()) {
        for (const auto& e : *v) {
            if (!e.is_string()) throw PreferencesStoreError(typeError(key, "list of texts", *v));
            out.push_back(mcp_core::toQ(e.get<std::string>()));
        }
        return out;
    }
    throw PreferencesStoreError(typeError(key, "list of texts", *v));
}

std::optional<Json> PreferencesStore::value(const QString& key) const {
    const Json* v = _state->find(key);
    if (!v) return std::nullopt;
    return *v;
}

bool PreferencesStore::containsKey(const QString& key) const { return _state->find(key) != nullptr; }

QStringList PreferencesStore::keys() const {
    _state->ensureLoaded();
    QStringList out;
    for (auto it = _state->values.begin(); it != _state->values.end(); ++it)
        if (!it->is_null()) out.push_back(mcp_core::toQ(it.key()));
    return out;
}

QCoro::Task<void> PreferencesStore::setString(QString key, QString value) {
    return setValues({{std::move(key), mcp_core::json::text(value)}});
}
QCoro::Task<void> PreferencesStore::setDouble(QString key, double value) {
    return setValues({{std::move(key), Json(value)}});
}
QCoro::Task<void> PreferencesStore::setInt(QString key, qint64 value) {
    return setValues({{std::move(key), Json(static_cast<std::int64_t>(value))}});
}
QCoro::Task<void> PreferencesStore::setBool(QString key, bool value) {
    return setValues({{std::move(key), Json(value)}});
}
QCoro::Task<void> PreferencesStore::setStringList(QString key, QStringList value) {
    return setValues({{std::move(key), mcp_core::json::textList(value)}});
}

QCoro::Task<void> PreferencesStore::setValues(std::vector<std::pair<QString, Json>> values) {
    for (const auto& [key, v] : values) {
        if (!storable(v))
            throw PreferencesStoreError(QStringLiteral("Preference \"") + key + QStringLiteral("\" cannot hold a ") +
                                        QString::fromStdString(mcp_core::json::kindName(v)) +
                                        (v.is_number_float() ? QStringLiteral(" that is not finite") : QString()));
    }
    State& s = *_state;
    s.ensureLoaded();
    // Values that are already stored, in a file that holds them, need no
    // write: settings that are applied again and again (a model set up for
    // every step of a run) would otherwise rewrite the file each time.
    const bool unchanged = std::all_of(values.begin(), values.end(), [&](const auto& entry) {
        const auto it = s.values.find(stdKey(entry.first));
        return it != s.values.end() && it->type() == entry.second.type() && *it == entry.second;
    });
    if (unchanged && s.writeBlocked.isEmpty() && s.pendingWrites == 0 && s.onDisk == s.changes) co_return;
    Undo undo;
    undo.reserve(values.size());
    for (auto& [key, v] : values) {
        std::string k = stdKey(key);
        const auto it = s.values.find(k);
        const bool absent = it == s.values.end() || it->is_null();
        undo.emplace_back(k, absent ? std::nullopt : std::optional<Json>(*it));
        s.values[std::move(k)] = std::move(v);
    }
    ++s.changes;
    co_await persist(std::move(undo));
}

QCoro::Task<void> PreferencesStore::remove(QString key) { return remove(QStringList{std::move(key)}); }

QCoro::Task<void> PreferencesStore::remove(QStringList keys) {
    State& s = *_state;
    s.ensureLoaded();
    Undo undo;
    for (const auto& key : keys) {
        std::string k = stdKey(key);
        const auto it = s.values.find(k);
        if (it == s.values.end() || it->is_null()) continue;
        undo.emplace_back(std::move(k), *it);
        *it = nullptr; // gone for readers, its place kept until the write went through
    }
    ++s.changes;
    co_await persist(std::move(undo));
}

QCoro::Task<void> PreferencesStore::persist(Undo undo) {
    auto state = _state;
    if (!state->writeBlocked.isEmpty()) {
        state->revert({std::move(undo)});
        throw PreferencesStoreError(state->writeBlocked);
    }
    if (!state->next) state->next = std::make_shared<Batch>();
    const std::shared_ptr<Batch> batch = state->next;
    batch->undos.push_back(std::move(undo));
    ++state->pendingWrites;
    if (!state->writing) startWrite(state);
    QFuture<void> ended = batch->endedFuture;
    co_await ended;
    if (batch->error) throw PreferencesStoreError(*batch->error);
}

void PreferencesStore::startWrite(std::shared_ptr<State> state) {
    std::shared_ptr<Batch> batch = std::move(state->next);
    state->next.reset();
    state->writing = true;
    std::string text = fileText(state->values);
    text += '\n';
    [](std::shared_ptr<State> s, std::shared_ptr<Batch> b, QByteArray bytes) -> QCoro::Task<void> {
        // Made outside the co_await expression (g++ 12 destroys its temporaries twice).
        auto future =
            QtConcurrent::run(writerPool(), [path = s->path, bytes] { return writeFileAtomically(path, bytes); });
        const std::uint64_t snapshot = s->changes;
        const QString error = co_await future;
        s->writing = false;
        s->pendingWrites -= static_cast<int>(b->undos.size());
        if (error.isEmpty()) {
            s->onDisk = snapshot;
            // The removals are on disk; with no call waiting, none can be taken back.
            if (!s->next) dropRemoved(s->values);
        } else {
            // A refused change leaves nothing behind: memory is again what the file holds.
            s->revert(b->undos);
            s->onDisk.reset();
            b->error = error;
        }
        // The calls that waited meanwhile go next, on memory without what was refused.
        if (s->next) startWrite(s);
        b->ended.finish();
    }(state, std::move(batch), QByteArray::fromStdString(text));
}

QString PreferencesStore::writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    try {
        private_files::privateFolder(info.absolutePath());
    } catch (const std::exception&) {
        return QStringLiteral("Could not create the folder ") + info.absolutePath();
    }
    QSaveFile file(path);
    // Unbuffered, so a short write (disk full, size limit) is seen here; a
    // buffered one is only flushed at commit, which can then still rename the
    // truncated file over the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString();
    // The user's alone before it holds anything (an older file of mode 0644 is tightened here too).
    if (::fchmod(file.handle(), 0600) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return QStringLiteral("Could not write ") + path + QStringLiteral(": ") + error;
    }
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Could not write ") + path + QStringLiteral(": ") + error;
    }
    if (!file.commit()) return QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString();
    return {};
}

} // namespace norbrel
