#pragma once
// Sets up and runs the user's Python tools (PyToolLibraryService).
//
// Set-up (initTool) finds a system Python 3, makes the tool's own virtual
// environment ".venv" in its folder and installs its requirements, reporting
// each step; it never throws, and a cancel ends the step's processes. A call (execute) starts the tool's main.py in a
// process group of its own, in the tool's folder with the application's
// environment, writes one request line ({"tool":…,"args":…}) and closes its
// input, and takes the first non-blank line of its output as the JSON reply.
// After the reply, the time-out or an error the group is ended, so no process
// of a call outlives it. The service holds no state; calls may overlap.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/services/storage/script_run_hooks.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace norbrel {

// The runtime's error; its text form is "PyToolError: " and the message.
class PyToolError : public mcp_core::NamedError {
public:
    explicit PyToolError(const QString& message) : NamedError("PyToolError", message.toStdString()) {}
    QString message() const { return mcp_core::messageOf(*this); }
};

enum class PyInitStep { creatingVenv, installingDeps, done, failed };
// "PyInitStep." and the state's name.
QString toString(PyInitStep step);

struct PyInitProgress {
    PyInitStep step;
    QString message;
};

class PyToolRuntimeService {
public:
    using Json = mcp_core::Json;
    using Progress = std::function<void(const PyInitProgress&)>;

    // Limits of the set-up's child processes; at a limit the child's group is
    // ended and the step fails.
    static constexpr std::chrono::seconds kProbeTimeout{10};
    static constexpr std::chrono::seconds kVenvTimeout{120};
    static constexpr std::chrono::seconds kPipTimeout{15 * 60};
    // The longest reply line read, and how much of the tool's error output is kept.
    static constexpr qsizetype kMaxReplyLineBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kStderrTailBytes = 64 * 1024;

    static PyToolRuntimeService& instance();

    // The candidates tried, in order, by detectSystemPython.
    static const QStringList& pythonCandidates();
    // The first candidate whose "--version" exits 0 and names Python 3.
    QCoro::Task<std::optional<QString>> detectSystemPython(mcp_core::CancelToken cancel = {}) const;
    // The failed step's error text, or nothing when the tool is ready. On
    // `cancel` the running step's process group is ended (the kill grace of
    // every child) and no further step starts; the text is then kCancelledSetUp.
    QCoro::Task<std::optional<QString>> initTool(PyToolDefinition tool, Progress progress = {},
                                                 mcp_core::CancelToken cancel = {}) const;
    static constexpr const char* kCancelledSetUp = "The Python tool set-up was cancelled.";
    // The tool's result object; throws PyToolError. At the time-out and on
    // `cancel` the tool's process group is ended before it throws.
    QCoro::Task<Json> execute(PyToolDefinition tool, Json args, std::chrono::milliseconds timeout,
                              mcp_core::CancelToken cancel = {}) const;
    // The same, handing the tool's error output to the hooks as it is
    // written; the hooks' token cancels.
    QCoro::Task<Json> execute(PyToolDefinition tool, Json args, std::chrono::milliseconds timeout,
                              ScriptRunHooks hooks) const;

    // The tool's own interpreter when its environment has one, else "python3".
    static QString _pythonExe(const QString& toolDir);
    // The request line, without its line feed.
    static QByteArray requestLine(const QString& toolName, const Json& args);
    // What a reply line comes to; throws PyToolError as execute does.
    static Json decodeReply(const QString& toolName, const QString& line);
};

} // namespace norbrel
