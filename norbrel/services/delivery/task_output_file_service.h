#pragma once
// The application's output folder ("task_outputs" in the documents folder)
// and the clean-up of old run outputs there and in the user's default output
// folder. The start-up runs the clean-up once and then hourly.
//
// In the application's own folder every direct entry older than the
// retention goes; in the user's default output folder only the run folders
// the disk delivery made ("name_YYYYMMDD_HHMMSS"), never the user's own files
// or folders. A link is removed as a link and never followed. All file work
// runs on a worker; the calls come from the UI thread.

#include "mcp_core/utils/date_time.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace norbrel {

class TaskOutputFileService {
public:
    static constexpr std::chrono::seconds kCleanupInterval{3600};

    // Which direct entries of a folder the clean-up may remove.
    enum class Candidates {
        all,        // every file, folder and link (the application's own folder)
        runFolders, // only folders named as run folders (the user's default folder)
    };

    // The output folder, made with its parents when missing. Throws when it cannot be made.
    static QCoro::Task<QString> getOutputDirectory();

    // Removes what is older than the retention (AppPreferencesService) from
    // the output folder, then from the default output folder. A retention
    // below one day removes nothing. Never throws; an error ends the pass
    // with a warning.
    static QCoro::Task<void> cleanupOldFiles();

    // The number of direct entries of `folder` last modified before `cutoff`
    // that were removed (0 for a missing folder). Throws at the first entry
    // that could not be removed.
    static QCoro::Task<int> _cleanupDirectory(QString folder, mcp_core::DateTime cutoff,
                                              Candidates candidates = Candidates::all);

    // Runs cleanupOldFiles every kCleanupInterval on the Clock from now on,
    // replacing an earlier schedule; stopCleanupTimer ends it (tests, reset).
    static void startCleanupTimer();
    static void stopCleanupTimer();
};

} // namespace norbrel
