#pragma once
// The result dialog of a script editor's test run, opened as the run starts:
// while the script runs, its standard output and error arrive in a read-only
// view as they are written and "Stop" ends the run; when it ends, the
// header tells how ("Run Succeeded", "Run Completed (non-zero)", "Run
// Failed", or "Stopped" after a Stop) above the exit code and the two
// outputs of the result map, or "(no output)". A stopped result map with
// "serverMayFinish" true (a run on the task server, whose wait alone ended)
// says so below the header.
//
// A Python or JavaScript tool's test uses the same dialog with the tool
// editors' headers ("Test Run: <name> — Success", "Sandbox Test: <name> —
// Success (N ms)", "... — Failed") and their body: "Output:" with the tool's
// value or "Error:" with its error, then the JavaScript console lines or the
// Python error output the run wrote.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; run() holds it through a QPointer only.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/services/storage/script_run_hooks.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/relabel.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace norbrel {

class ScriptRunDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    using Start = std::function<QCoro::Task<mcp_core::Json>(ScriptRunHooks hooks)>;
    // The local shell editor's headers, or the SSH editor's ("Test Output
    // (exit code: N)", "Test Run Failed"), or a tool editor's. A tool's result
    // map holds "success", "result" or "error", and optionally "logs" (the
    // console lines), "durationMs" and "stderr".
    enum class Style { localShell, ssh, pyTool, jsTool };

    explicit ScriptRunDialog(Style style = Style::localShell, QString toolName = {}, QWidget* parent = nullptr);

    // Opens the dialog over `context`'s window, starts the run with the
    // dialog's hooks, shows its result, and completes when the dialog is
    // closed. Closing it during the run stops the run; the run is awaited
    // to its end in every case.
    static QCoro::Task<void> run(QWidget* context, Start start, Style style = Style::localShell, QString toolName = {});

    // The hooks a run reports to: output into the live view, the Stop's token.
    ScriptRunHooks hooks();
    // Shows the result map's outcome in place of the live view.
    void finish(const mcp_core::Json& result);

    bool isRunning() const { return _running; }
    QLabel* titleLabel() const { return _title; }
    QPlainTextEdit* liveView() const { return _live; }
    QPushButton* stopButton() const { return _stop; }
    QPushButton* closeButton() const { return _close; }
    // The finished view's boxes (null when not shown).
    QPlainTextEdit* stdoutBox() const { return _stdoutBox; }
    QPlainTextEdit* stderrBox() const { return _stderrBox; }
    QPlainTextEdit* errorBox() const { return _errorBox; }
    QLabel* exitCodeLabel() const { return _exitCode; }
    QLabel* noOutputLabel() const { return _noOutput; }
    // After a Stop of a run on the task server: that the server may still finish it (null otherwise).
    QLabel* stoppedNote() const { return _stoppedNote; }
    // A tool's value, and its console lines (null when not shown).
    QPlainTextEdit* outputBox() const { return _outputBox; }
    QPlainTextEdit* consoleBox() const { return _consoleBox; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void append(ScriptRunHooks::Stream stream, const QString& text);
    void relabel();
    QPlainTextEdit* addBox(const QString& text, bool isError);
    QLabel* addHeading(bool isError);
    void finishTool(const mcp_core::Json& result);
    bool isTool() const { return _style == Style::pyTool || _style == Style::jsTool; }

    enum class Outcome { running, failed, succeeded, nonZero, stopped };

    Style _style;
    QString _toolName;
    qint64 _durationMs = 0;
    mcp_core::CancelToken _cancel;
    bool _running = true;
    Outcome _kind = Outcome::running;
    int _exitCodeValue = 0;
    QLabel* _icon = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _title = nullptr;
    QPlainTextEdit* _live = nullptr;
    QVBoxLayout* _outcome = nullptr;
    QPlainTextEdit* _stdoutBox = nullptr;
    QPlainTextEdit* _stderrBox = nullptr;
    QPlainTextEdit* _errorBox = nullptr;
    QLabel* _exitCode = nullptr;
    QLabel* _noOutput = nullptr;
    QLabel* _stoppedNote = nullptr;
    QLabel* _outputLabel = nullptr;
    QLabel* _consoleLabel = nullptr;
    QLabel* _stderrLabel = nullptr;
    QPlainTextEdit* _outputBox = nullptr;
    QPlainTextEdit* _consoleBox = nullptr;
    QPushButton* _stop = nullptr;
    QPushButton* _close = nullptr;
};

// The question before a test run: one arguments field, focused, with
// "Cancel" and "Run". The trimmed text on Run; none otherwise.
class ScriptArgumentsDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // The texts are fixed or lookups that follow a language change.
    ScriptArgumentsDialog(ShownText title, ShownText label, ShownText hint, QWidget* parent = nullptr);
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, ShownText title, ShownText label, ShownText hint);

private:
    QLineEdit* _field = nullptr;
};

} // namespace norbrel
