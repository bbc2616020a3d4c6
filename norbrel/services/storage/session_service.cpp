/*
 * Keeps the session settings and moves conversations between memory and JSON files, with the file
 * work of saves and loads done on worker threads and the results taken in by the service
 * afterwards. A manual save and an auto-save both end in the same temp-file-then-rename write.
 * Auto-saves go through a queue with one runner, which starts a job, awaits it and settles it
 * before starting the next. The order matters: settling a job records in `_continued` which file
 * the conversation went to, and the next job reads that to choose between continuing the file and
 * starting another. `finishAutoSaves` does the same work while blocking, and the job's settled
 * flag keeps a result from being taken in twice.
 */
#include "norbrel/services/storage/session_service.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

#include <cstdio>
#include <unistd.h>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;

namespace {

// The slot holds a shared pointer, so the coroutines here can lock a weak pointer to the service.
// A reset during a save or load only empties the slot; the old service lives until that coroutine
// ends.
std::shared_ptr<SessionService>& instanceSlot() {
    static std::shared_ptr<SessionService> slot;
    return slot;
}

using PreferenceBatchEntries = std::vector<std::pair<QString, Json>>;

QString key(const char* k) { return QString::fromLatin1(k); }

// cleanPath folds the double slash that a base with a trailing one would give: "/work/" and
// "/work" both become "/work/.norbrel/sessions". `findLastSessionFile` relies on equal folders
// having equal text.
QString sessionsUnder(const QString& base) { return QDir::cleanPath(base + QStringLiteral("/.norbrel/sessions")); }

// A variable that is set but empty counts as absent, so an empty USERPROFILE still lets HOME be
// used.
std::optional<QString> envValue(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// USERPROFILE, else HOME; absent when neither is set.
std::optional<QString> homeFromEnvironment() {
    if (auto profile = envValue("USERPROFILE")) return profile;
    return envValue("HOME");
}

// Gives an empty string on success, else the reason. The order is fixed: flush hands Qt's buffer
// to the system, fsync then forces it to the disk, and both need the file still open.
QString writeAndSync(QFile& file, const QByteArray& bytes) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.flush()) return file.errorString();
    if (::fsync(file.handle()) != 0) return QStringLiteral("could not flush to disk");
    file.close();
    return {};
}

// Runs on a worker. Empty on success, else the error text.
QString writeSessionFile(const QString& target, const QByteArray& bytes) {
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) return QStringLiteral("Cannot create folder ") + folder;
    // The temp file sits in the target's own folder, because a rename cannot cross file systems.
    // The microsecond stamp keeps it apart from temp files left by earlier saves.
    const QString temp = target + QStringLiteral(".tmp_") + QString::number(DateTime::now().microsSinceEpoch());
    {
        QFile file(temp);
        const QString problem = writeAndSync(file, bytes);
        if (!problem.isEmpty()) {
            file.remove();
            return QStringLiteral("Cannot write ") + temp + QStringLiteral(": ") + problem;
        }
    }
    // rename(2) replaces the target in one step: the old session stays whole
    // until the new one is complete.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0) return {};
    // The rename was refused, so the target is overwritten in place. That truncates the old
    // session first, but the temp file is already complete on disk, which is why it is kept, and
    // named in the error, when this write fails too.
    QFile out(target);
    const QString problem = writeAndSync(out, bytes);
    if (!problem.isEmpty())
        return QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + problem +
               QStringLiteral(" (the session is kept in ") + temp + QStringLiteral(")");
    // Only now is the target on disk as well, so the second copy can go.
    QFile::remove(temp);
    return {};
}

// Carries a read's result off the worker as plain values; `loadSession` turns the kinds into
// exceptions. `session` is set only with Ok, and `error` stays empty for NotFound.
struct ReadOutcome {
    enum class Kind { Ok, NotFound, Unreadable, BadContent } kind = Kind::Ok;
    std::optional<SessionData> session;
    QString error;
};

// Runs on a worker: only value types are touched.
ReadOutcome readSessionFile(const QString& path) {
    ReadOutcome out;
    // A folder at this path is also reported as not found.
    if (!QFileInfo(path).isFile()) {
        out.kind = ReadOutcome::Kind::NotFound;
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.kind = ReadOutcome::Kind::Unreadable;
        out.error = file.errorString();
        return out;
    }
    const QByteArray bytes = file.readAll();
    // Bad JSON, a top level that is not an object and a refusal by `fromJson` all end as
    // BadContent with their message.
    try {
        const Json parsed = mcp_core::json::parse(bytes.toStdString());
        if (!parsed.is_object())
            throw mcp_core::JsonReadError("a session file holds a JSON object, not " +
                                          mcp_core::json::kindName(parsed));
        out.session = SessionData::fromJson(parsed);
    } catch (const std::exception& e) {
        out.kind = ReadOutcome::Kind::BadContent;
        out.error = mcp_core::messageOf(e);
    }
    return out;
}

// What an auto-save wrote, or why it could not.
struct AutoSaveOutcome {
    QString target;
    // True when `target` is a file this save was starting; `settle` needs it to tell a failed
    // start from a failed continuation.
    bool newFile = false;
    QString problemMessage; // empty: written
    QString problemPath;
};

// Runs on a worker: the folder, the size check, the JSON and the write, so the
// window keeps turning however long the conversation is.
AutoSaveOutcome writeAutoSave(const QString& folder, std::optional<QString> current, const QString& fresh,
                              bool startNew, std::int64_t maxBytes, const SessionData& session) {
    AutoSaveOutcome out;
    if (!QDir().mkpath(folder)) {
        out.problemMessage = QStringLiteral("Cannot create folder");
        out.problemPath = folder;
        return out;
    }
    // The size is the one left by the previous save, so a file may pass the limit once before the
    // next save leaves it. A current file that has been deleted has no size to check and is
    // written again under its old name.
    if (current && !startNew) {
        const QFileInfo info(*current);
        if (info.exists() && info.size() >= maxBytes) startNew = true;
    }
    out.newFile = startNew || !current;
    out.target = out.newFile ? fresh : *current;
    // A new file never takes the place of another conversation's: two that
    // begin within one second of the name's stamp get names of their own.
    if (out.newFile) {
        const QFileInfo named(fresh);
        // Counting starts at 2: with "a.json" taken, "a_2.json" is tried, then "a_3.json". The
        // number goes before the last suffix, so "a.b.json" becomes "a.b_2.json" and
        // `findLastSessionFile` still recognises the ending.
        for (int n = 2; QFileInfo::exists(out.target); ++n)
            out.target =
                named.dir().filePath(named.completeBaseName() + QLatin1Char('_') + QString::number(n) +
                                     (named.suffix().isEmpty() ? QString() : QLatin1Char('.') + named.suffix()));
    }
    const QByteArray bytes = mcp_core::json::dump(session.toJson(), 2).toUtf8();
    const QString problem = writeSessionFile(out.target, bytes);
    if (!problem.isEmpty()) {
        out.problemMessage = problem;
        out.problemPath = out.target;
    }
    return out;
}

} // namespace

// The base class is initialised before the members, so `path` is read for the what() text before
// it is moved into `_path`.
SessionFileError::SessionFileError(const QString& message, QString path)
    : std::runtime_error((message + QStringLiteral(": ") + path).toStdString()),
      _message(message),
      _path(std::move(path)) {}

SessionService::SessionService(std::shared_ptr<PreferencesStore> store) : _store(std::move(store)) {}

SessionService& SessionService::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_shared<SessionService>();
    return *slot;
}

void SessionService::resetInstance() { instanceSlot().reset(); }

// Resolved at each use, so a service made without a store follows whatever instance is current.
std::shared_ptr<PreferencesStore> SessionService::store() const {
    return _store ? _store : PreferencesStore::instance();
}

// A failed read leaves `_initialized` false and the listeners untold, so a later call tries again.
// Once it has succeeded, further calls do nothing and do not overwrite settings changed since.
QCoro::Task<void> SessionService::init() {
    if (_initialized) co_return;
    try {
        const auto prefs = store();
        // One by one, so values read before a failure keep their new value.
        _settings.autoSaveEnabled = prefs->getBool(key(kAutoSaveEnabledKey)).value_or(true);
        _settings.autoSaveDir = prefs->getString(key(kAutoSaveDirKey)).value_or(QString());
        _settings.autoSavePattern = prefs->getString(key(kAutoSavePatternKey)).value_or(key(kDefaultPattern));
        _settings.promptContinueLast = prefs->getBool(key(kPromptContinueLastKey)).value_or(true);
        _settings.maxSizeMb = prefs->getInt(key(kMaxSizeMbKey)).value_or(10);
        _settings.maxTurns = prefs->getInt(key(kMaxTurnsKey)).value_or(200);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SessionService] init error: ") + mcp_core::messageOf(e));
        co_return;
    }
    _initialized = true;
    notifyListeners();
}

// The new settings apply in memory before the store is written, so an auto-save started during the
// await already uses them. A store failure is only logged: the settings stay in force and the
// listeners are told either way.
QCoro::Task<void> SessionService::updateSettings(SessionSettings settings) {
    auto self = weak_from_this().lock();
    settings.autoSaveDir = settings.autoSaveDir.trimmed();
    settings.autoSavePattern = settings.autoSavePattern.trimmed();
    // An empty pattern would give an empty file name, so a blank one falls back to the default.
    if (settings.autoSavePattern.isEmpty()) settings.autoSavePattern = key(kDefaultPattern);
    _settings = settings;
    try {
        PreferenceBatchEntries batch;
        batch.emplace_back(key(kAutoSaveEnabledKey), Json(settings.autoSaveEnabled));
        batch.emplace_back(key(kAutoSaveDirKey), mcp_core::json::text(settings.autoSaveDir));
        batch.emplace_back(key(kAutoSavePatternKey), mcp_core::json::text(settings.autoSavePattern));
        batch.emplace_back(key(kPromptContinueLastKey), Json(settings.promptContinueLast));
        batch.emplace_back(key(kMaxSizeMbKey), Json(settings.maxSizeMb));
        batch.emplace_back(key(kMaxTurnsKey), Json(settings.maxTurns));
        co_await store()->setValues(std::move(batch));
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SessionService] Could not store the settings: ") + mcp_core::messageOf(e));
    }
    notifyListeners();
}

// A configured folder counts only if it exists; it is not created here. Otherwise the base is the
// workspace, then the home folder, then the current directory, and the sessions subfolder of that
// base is returned whether or not it exists.
QString SessionService::resolveSessionsDirectory(const std::optional<QString>& workspaceDirectory) const {
    if (!_settings.autoSaveDir.isEmpty() && QFileInfo(_settings.autoSaveDir).isDir()) return _settings.autoSaveDir;
    QString base;
    if (workspaceDirectory && !workspaceDirectory->isEmpty()) base = *workspaceDirectory;
    else if (auto home = homeFromEnvironment()) base = *home;
    else base = QDir::currentPath();
    return sessionsUnder(base);
}

QString SessionService::generateFilename() const {
    // The first 19 characters are the date and time down to the second: YYYY-MM-DDTHH:MM:SS
    // becomes YYYY-MM-DD_HH-MM-SS, without colons.
    QString stamp = DateTime::now().toIso8601().left(19);
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    stamp.replace(QLatin1Char('T'), QLatin1Char('_'));
    // A pattern with neither placeholder gives the same name each time; the numbering in
    // `writeAutoSave` then keeps new files apart.
    QString name = _settings.autoSavePattern;
    name.replace(QStringLiteral("{timestamp}"), stamp);
    name.replace(QStringLiteral("{id}"), mcp_core::newUuidV4().left(8));
    return name;
}

QCoro::Task<QString> SessionService::saveSession(SessionData session, QString path) {
    auto self = weak_from_this().lock();
    const QString target = QDir::cleanPath(path);
    // Counted before the session is moved into the worker's lambda.
    const auto turns = static_cast<std::int64_t>(session.messages().size());
    // The JSON is built on the worker too: a long conversation takes a while to encode.
    // The future is a named local: GCC 12 mishandles temporaries inside co_await.
    auto writing = QtConcurrent::run([target, session = std::move(session)] {
        return writeSessionFile(target, mcp_core::json::dump(session.toJson(), 2).toUtf8());
    });
    const QString problem = co_await writing;
    // Throwing here leaves `_currentSessionFile` and `_continued` as they were. On success both
    // point at the target, so later auto-saves of this conversation continue the file the user
    // chose.
    if (!problem.isEmpty()) throw SessionFileError(problem, target);
    _currentSessionFile = target;
    _continued = ContinuedFile{target, _conversation, turns};
    co_return target;
}

// Callers must expect two exception types: SessionFileError for a missing or unreadable file,
// JsonReadError for bad content. `_continued` is left alone, so loading does not by itself direct
// auto-saves into the loaded file.
QCoro::Task<SessionData> SessionService::loadSession(QString path) {
    auto self = weak_from_this().lock();
    const QString normalised = QDir::cleanPath(path);
    auto reading = QtConcurrent::run([normalised] { return readSessionFile(normalised); });
    ReadOutcome outcome = co_await reading;
    switch (outcome.kind) {
    case ReadOutcome::Kind::NotFound: throw SessionFileError(QStringLiteral("Session file not found"), path);
    case ReadOutcome::Kind::Unreadable:
        throw SessionFileError(QStringLiteral("Cannot read session file (") + outcome.error + QStringLiteral(")"),
                               path);
    case ReadOutcome::Kind::BadContent: throw mcp_core::JsonReadError(outcome.error.toStdString());
    case ReadOutcome::Kind::Ok: break;
    }
    _currentSessionFile = normalised;
    co_return std::move(*outcome.session);
}

// Gives the most recently modified session file among the candidate folders, without searching
// their subfolders. The order of the folders decides ties, since a later file must be strictly
// newer to win.
std::optional<QString> SessionService::findLastSessionFile(const QString& workspaceDirectory) const {
    QStringList candidates;
    auto add = [&candidates](const QString& folder) {
        const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        if (!candidates.contains(clean)) candidates.append(clean);
    };
    // First the folder auto-save writes to, as the settings show it.
    add(resolveSessionsDirectory());
    if (!_settings.autoSaveDir.isEmpty()) add(_settings.autoSaveDir);
    if (!workspaceDirectory.isEmpty()) {
        add(sessionsUnder(workspaceDirectory));
        add(workspaceDirectory + QStringLiteral("/sessions"));
    }
    const QString cwd = QDir::currentPath();
    add(sessionsUnder(cwd));
    add(cwd + QStringLiteral("/sessions"));
    if (auto home = homeFromEnvironment()) add(sessionsUnder(*home));

    std::optional<QFileInfo> newest;
    for (const QString& folder : candidates) {
        const QDir dir(folder);
        if (!dir.exists() || !dir.isReadable()) continue;
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            const QString name = info.fileName().toLower();
            // A leftover temp file such as "a.json.tmp_123" has neither ending, so it is never
            // offered as the last session.
            if (!name.endsWith(QStringLiteral(".json")) && !name.endsWith(QStringLiteral(".md"))) continue;
            // Files of 10 bytes or less, such as a bare "{}", are passed over even when they are
            // the newest.
            if (info.size() <= 10) continue;
            if (!newest) {
                newest = info;
                continue;
            }
            // An unreadable time compares equal: the file found first stays.
            const QDateTime a = info.lastModified();
            const QDateTime b = newest->lastModified();
            if (a.isValid() && b.isValid() && a > b) newest = info;
        }
    }
    if (!newest) return std::nullopt;
    return newest->absoluteFilePath();
}

// One write in progress, shared by the runner and `finishAutoSaves`. The conversation and the
// message count are fixed when it starts, because the service may have moved on by the time it is
// settled.
struct SessionService::AutoSaveJob {
    std::uint64_t conversation = 0;
    std::int64_t turns = 0;
    QString fresh; // the new file's name, had one to be started
    QFuture<AutoSaveOutcome> writing;
    bool settled = false;
};

// The first call becomes the runner and works through the queue; a call made meanwhile only queues
// its messages and returns before they are written. If A1 is being written when A2, A3 and then B1
// arrive, A3 replaces A2, and the writes are A1, A3, B1. Write failures are recorded by `settle`,
// not raised.
QCoro::Task<void> SessionService::autoSaveSession(QString modelName, std::vector<mcp_core::ChatMessage> messages,
                                                  QString workspaceDirectory) {
    auto self = weak_from_this().lock();
    if (!_settings.autoSaveEnabled || messages.empty()) co_return;
    // Only a conversation's newest state matters: an earlier request of the
    // same conversation that still waits is dropped. One of an earlier
    // conversation stays, and is written first.
    AutoSaveArgs args{std::move(modelName), std::move(messages), std::move(workspaceDirectory), _conversation};
    if (!_pendingAutoSaves.empty() && _pendingAutoSaves.back().conversation == args.conversation)
        _pendingAutoSaves.back() = std::move(args);
    else _pendingAutoSaves.push_back(std::move(args));
    // One write at a time: two first saves of a conversation running together would both find no
    // file to continue and start one each.
    if (_autoSaveRunning) co_return;
    _autoSaveRunning = true;
    while (!_pendingAutoSaves.empty() && _settings.autoSaveEnabled) {
        // Fresh locals each turn, never ones reassigned across the await: g++ 12
        // let such a local's second value reach the call unbuilt.
        AutoSaveArgs next = std::move(_pendingAutoSaves.front());
        _pendingAutoSaves.pop_front();
        const std::shared_ptr<AutoSaveJob> job = startAutoSave(std::move(next));
        // Published before the await so that `finishAutoSaves` can wait for this write while the
        // runner is suspended.
        _writing = job;
        QFuture<AutoSaveOutcome> writing = job->writing;
        try {
            co_await writing;
        } catch (const std::exception&) {
            // settle reads the failure from the future
        }
        // finishAutoSaves may have taken it in meanwhile.
        if (!job->settled) settle(*job);
        if (_writing == job) _writing.reset();
    }
    // Switched off meanwhile: what waited is not written later.
    if (!_settings.autoSaveEnabled) _pendingAutoSaves.clear();
    _autoSaveRunning = false;
}

// Blocks the calling thread until the running write and the queued ones are done. The running one
// is settled first because the next job reads the `_continued` it leaves. The suspended runner
// later finds its job settled and the queue empty, and ends.
void SessionService::finishAutoSaves() {
    if (_writing && !_writing->settled) {
        _writing->writing.waitForFinished();
        settle(*_writing);
    }
    while (!_pendingAutoSaves.empty() && _settings.autoSaveEnabled) {
        AutoSaveArgs next = std::move(_pendingAutoSaves.front());
        _pendingAutoSaves.pop_front();
        const std::shared_ptr<AutoSaveJob> job = startAutoSave(std::move(next));
        job->writing.waitForFinished();
        settle(*job);
    }
}

std::shared_ptr<SessionService::AutoSaveJob> SessionService::startAutoSave(AutoSaveArgs args) {
    // Not under the workspace: that is the folder the program was started in,
    // which the next start need not share.
    const QString folder = resolveSessionsDirectory();
    auto job = std::make_shared<AutoSaveJob>();
    job->conversation = args.conversation;
    job->turns = static_cast<std::int64_t>(args.messages.size());
    // Another conversation's file is never continued.
    const bool ours = _continued && _continued->conversation == args.conversation;
    // Only the save that takes the conversation over the limit starts a new
    // file; the saves after it continue that file rather than each leaving one more.
    const bool crossed = ours && job->turns >= _settings.maxTurns && _continued->turns < _settings.maxTurns;
    // With maxTurns 200, a file last saved with 198 messages is left when the count reaches 200.
    // The save at 202 finds 200 recorded, which is no longer below the limit, and continues the
    // new file.
    const bool startNew = !ours || crossed;
    const std::optional<QString> current = ours ? std::optional<QString>(_continued->path) : std::nullopt;
    // Named even when a file is being continued, because the worker may still find that file too
    // large and need a new one.
    job->fresh = QDir::cleanPath(folder + QLatin1Char('/') + generateFilename());

    SessionData::Fields f;
    f.version = QStringLiteral("1.0");
    f.id = mcp_core::newUuidV4();
    f.title = QStringLiteral("Norbrel Coding Session");
    f.mode = QStringLiteral("code");
    f.createdAt = DateTime::now();
    f.updatedAt = f.createdAt;
    f.llmModel = args.modelName;
    f.messages = std::move(args.messages);
    // The lambda takes everything by value and does not capture the service, so a settings change
    // cannot reach a running write. A maxSizeMb of 10 becomes 10485760 bytes.
    job->writing = QtConcurrent::run([folder, current, fresh = job->fresh, startNew,
                                      maxBytes = _settings.maxSizeMb * 1048576, session = SessionData(std::move(f))] {
        return writeAutoSave(folder, current, fresh, startNew, maxBytes, session);
    });
    return job;
}

// Callers wait for the future first, as result() would otherwise block; it also rethrows what the
// worker threw. `settled` is set before that, so a failed job is not taken in again.
void SessionService::settle(AutoSaveJob& job) {
    job.settled = true;
    try {
        const AutoSaveOutcome outcome = job.writing.result();
        if (outcome.problemMessage.isEmpty()) {
            _currentSessionFile = outcome.target;
            // Changed only on success: if the file begun at the turn limit could not be written,
            // the old count stays and the next save tries a new file again.
            _continued = ContinuedFile{outcome.target, job.conversation, job.turns};
            return;
        }
        // A file that could not be made is not continued.
        if (outcome.newFile) _currentSessionFile.reset();
        _lastAutoSaveError = outcome.problemMessage + QStringLiteral(": ") + outcome.problemPath;
    } catch (const std::exception& e) {
        _lastAutoSaveError = mcp_core::messageOf(e);
    }
    // A later success does not clear the error text, so the rising count is what marks a new
    // failure.
    ++_autoSaveFailures;
    log.warning(QStringLiteral("[SessionService] autoSaveSession failed: ") + _lastAutoSaveError);
}

} // namespace norbrel
