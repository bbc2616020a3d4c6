#pragma once
// The application's output folder ("task_outputs" in the documents folder)
// and the clean-up of old run outputs there and in the user's default output
// folder. The start-up runs the clean-up once and then hourly.
//
// In the application's own folder every direct entry older than the
// retention goes; in the user's default output folder only the run folders
// this program made: named "name_YYYYMMDD_HHMMSS" and carrying the marker
// file (kRunMarker) that makeRunFolder, the one place run folders are made,
// writes into each. A folder of the user's that only looks like one stays,
// and so do run folders from before the marker (a log line counts them). A
// link is removed as a link and never followed. All file work runs on a
// worker; the calls come from the UI thread.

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

    // The file in every run folder that says this program made it.
    static constexpr const char* kRunMarker = ".norbrel-run";

    // The output folder, made with its parents when missing. Throws when it cannot be made.
    static QCoro::Task<QString> getOutputDirectory();

    // Makes a fresh run folder `base`/`name` ("_2", "_3", ... appended while the name is
    // taken), `base` with its parents when missing, and writes its marker; returns its
    // path. Throws "Could not create the folder <path>". File work on the calling thread:
    // call it on a worker.
    static QString makeRunFolder(const QString& base, const QString& name);
    // The entries of a run folder that are outputs (the marker is none).
    static bool isRunOutputFile(const QString& fileName);

    // Removes what is older than the retention (AppPreferencesService) from
    // the output folder, then from the default output folder. A retention
    // below one day removes nothing. Never throws; an error ends the pass
    // with a warning.
    static QCoro::Task<void> cleanupOldFiles();

    // The number of direct entries of `folder` last modified before `cutoff`
    // that were removed (0 for a missing folder). Throws at the first entry
    // that could not be removed. With runFolders, an old run folder without
    // the marker is left and counted in one log line.
    static QCoro::Task<int> _cleanupDirectory(QString folder, mcp_core::DateTime cutoff,
                                              Candidates candidates = Candidates::all);

    // Runs cleanupOldFiles every kCleanupInterval on the Clock from now on,
    // replacing an earlier schedule; stopCleanupTimer ends it (tests, reset).
    static void startCleanupTimer();
    static void stopCleanupTimer();
};

} // namespace norbrel
