#pragma once
// Playground conversations as JSON files: saved and opened by hand, saved
// automatically after each change in coding mode, and offered for
// continuation when the playground opens empty. Also keeps the auto-save
// settings ("session_" keys in the preferences store).
//
// A session file is written to a temporary file in the same folder, flushed
// to disk and renamed over the target, so a crash or a full disk never leaves
// a half-written or missing session behind. Auto-saves never overlap: requests
// during a run collapse into one further run per conversation, with its
// newest state.
//
// Each conversation has a file of its own: the auto-saves of one conversation
// continue its file, and a new conversation (startNewConversation: Clear, a
// loaded session, coding mode switched on) starts a new file and leaves the
// earlier conversation's file as it was.

#include "mcp_core/models/chat_message.h"
#include "norbrel/models/session_data.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace norbrel {

// A file-system failure of a session file operation, with the path it concerns.
class SessionFileError : public std::runtime_error {
public:
    SessionFileError(const QString& message, QString path);
    QString message() const { return _message; }
    const QString& path() const { return _path; }

private:
    QString _message;
    QString _path;
};

struct SessionSettings {
    bool autoSaveEnabled = true;
    QString autoSaveDir; // empty: the default folder
    QString autoSavePattern = QStringLiteral("session_{timestamp}.json");
    bool promptContinueLast = true;
    std::int64_t maxSizeMb = 10;
    std::int64_t maxTurns = 200;
    bool operator==(const SessionSettings&) const = default;
};

class SessionService : public ChangeNotifier, public std::enable_shared_from_this<SessionService> {
public:
    static constexpr const char* kAutoSaveEnabledKey = "session_auto_save_enabled";
    static constexpr const char* kAutoSaveDirKey = "session_auto_save_dir";
    static constexpr const char* kAutoSavePatternKey = "session_auto_save_pattern";
    static constexpr const char* kPromptContinueLastKey = "session_prompt_continue_last";
    static constexpr const char* kMaxSizeMbKey = "session_max_size_mb";
    static constexpr const char* kMaxTurnsKey = "session_max_turns";
    static constexpr const char* kDefaultPattern = "session_{timestamp}.json";

    // Over `store`; without one, over PreferencesStore::instance() at each use.
    explicit SessionService(std::shared_ptr<PreferencesStore> store = nullptr);

    // The process-wide service, made on first use.
    static SessionService& instance();
    // Tests: the next instance() makes a fresh service.
    static void resetInstance();

    const SessionSettings& settings() const { return _settings; }
    bool autoSaveEnabled() const { return _settings.autoSaveEnabled; }
    const QString& autoSaveDir() const { return _settings.autoSaveDir; }
    const QString& autoSavePattern() const { return _settings.autoSavePattern; }
    bool promptContinueLast() const { return _settings.promptContinueLast; }
    std::int64_t maxSizeMb() const { return _settings.maxSizeMb; }
    std::int64_t maxTurns() const { return _settings.maxTurns; }
    bool isInitialized() const { return _initialized; }
    // The file last written or read; set by every save, auto-save and load.
    const std::optional<QString>& currentSessionFile() const { return _currentSessionFile; }

    // Reads the six settings once per process, then notifies. A store error is
    // logged ("[SessionService] init error: ..."), sends no notification and
    // leaves the next init to try again.
    QCoro::Task<void> init();
    // Keeps the values (folder and pattern trimmed, a blank pattern becomes the
    // default), writes the six keys, notifies. A store failure is ignored.
    QCoro::Task<void> updateSettings(SessionSettings settings);

    // The configured folder when it exists; else `.norbrel/sessions` under the
    // workspace, USERPROFILE, HOME or the current folder, the first one set.
    QString resolveSessionsDirectory(const std::optional<QString>& workspaceDirectory = std::nullopt) const;
    // autoSavePattern with "{timestamp}" (local time, "2025-03-04_15-06-07")
    // and "{id}" (8 hexadecimal characters of a new UUID) filled in.
    QString generateFilename() const;

    // Writes the session (two-space indented JSON) and gives the normalised
    // path; the auto-saves of the running conversation continue that file.
    // Throws SessionFileError when the folder or the file cannot be written.
    QCoro::Task<QString> saveSession(SessionData session, QString path);
    // Throws SessionFileError ("Session file not found", the path as given),
    // mcp_core::JsonReadError for text that is not a session object. The file
    // read is not one that auto-save writes to: the loaded conversation is a
    // new one, and the page starts it with startNewConversation.
    QCoro::Task<SessionData> loadSession(QString path);
    // The conversation the auto-saves are asked for from now on is another
    // one: its first auto-save starts a new file. Saves asked for before
    // still go to the earlier conversation's file.
    void startNewConversation() { ++_conversation; }
    // Writes the auto-save in flight and every one still waiting before it
    // returns, on this thread (the program is about to end).
    void finishAutoSaves();
    // The newest session file (.json or .md, any case, more than 10 bytes) in
    // the candidate folders; never fails.
    std::optional<QString> findLastSessionFile(const QString& workspaceDirectory) const;
    // Saves the running conversation when auto-save is on and there are
    // messages, into the folder resolveSessionsDirectory() gives without a
    // workspace (the one the settings show and the offer searches), so a
    // session is found again whichever folder the next start runs in. A new
    // file starts when there is none, when the current one has reached
    // maxSizeMb, and once when the conversation reaches maxTurns. The JSON is
    // built and written on a worker. Errors are logged and counted, never passed on.
    // A new file also starts for the first save of a new conversation.
    QCoro::Task<void> autoSaveSession(QString modelName, std::vector<mcp_core::ChatMessage> messages,
                                      QString workspaceDirectory);
    // The auto-saves that failed so far in this process, and the last one's error.
    std::uint64_t autoSaveFailures() const { return _autoSaveFailures; }
    const QString& lastAutoSaveError() const { return _lastAutoSaveError; }

private:
    struct AutoSaveArgs {
        QString modelName;
        std::vector<mcp_core::ChatMessage> messages;
        QString workspaceDirectory;
        std::uint64_t conversation = 0;
    };
    // The file the auto-saves of one conversation continue.
    struct ContinuedFile {
        QString path;
        std::uint64_t conversation = 0;
        std::int64_t turns = 0; // the messages last written to it
    };
    struct AutoSaveJob;
    std::shared_ptr<PreferencesStore> store() const;
    // Decides the file and starts the write on a worker.
    std::shared_ptr<AutoSaveJob> startAutoSave(AutoSaveArgs args);
    // Takes the finished write's outcome in, once.
    void settle(AutoSaveJob& job);

    std::shared_ptr<PreferencesStore> _store;
    SessionSettings _settings;
    bool _initialized = false;
    std::optional<QString> _currentSessionFile;
    std::optional<ContinuedFile> _continued;
    std::uint64_t _conversation = 0;
    bool _autoSaveRunning = false;
    std::uint64_t _autoSaveFailures = 0;
    QString _lastAutoSaveError;
    // Waiting requests, oldest first; at most one per conversation, its newest.
    std::deque<AutoSaveArgs> _pendingAutoSaves;
    std::shared_ptr<AutoSaveJob> _writing; // the auto-save on the worker now
};

} // namespace norbrel
