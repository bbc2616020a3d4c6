#pragma once
// Adds or edits a server that no catalogue lists: name, project address,
// runtime, install method and package. "Execute & Save" installs the package
// through the runtime service (argument lists, never a shell; the command on
// screen is only its quoted display), showing every step in the log, and then
// stores the server installed, active and registered; Cancel ends a running
// install. In server mode the definition goes to the task server instead.
// "Save Info" (when editing) stores the details without installing.
//
// The answer is true once a server was stored. Ownership: the window's dialog layer.

#include "norbrel/screens/tool_registry/registry_actions.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QPointer>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class LogView;
enum class LogKind;

namespace tool_registry {

class ManualInstallDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    ManualInstallDialog(std::optional<Definition> existing, ModeSource mode, QWidget* parent = nullptr);

    // Opens the dialog over `context` and waits for its answer.
    static QCoro::Task<bool> ask(QWidget* context, std::optional<Definition> existing, ModeSource mode);

    QString effectiveInstallType() const;
    ManualFields fields() const;
    void setRuntime(const QString& runtime);
    void setMethod(const QString& method);
    void regenerateCommand();
    void execute();
    void saveInfo();
    void cancelRun();

    bool isRunning() const;
    bool isDone() const { return _done; }
    QString errorText() const;
    LogView* output() const { return _output; }

private:
    void refresh();
    void append(const QString& line, std::optional<LogKind> kind = std::nullopt);
    void finishDone(const QString& line);
    void fillMethods();

    std::optional<Definition> _existing;
    ModeSource _mode;
    QString _runtime = QStringLiteral("nodejs");
    QString _nodeMethod = QStringLiteral("npm");
    QString _pythonMethod = QStringLiteral("uvx");
    bool _done = false;
    QString _error;

    QToolButton* _closeIcon = nullptr;
    QLineEdit* _name = nullptr;
    QLineEdit* _url = nullptr;
    QComboBox* _type = nullptr;
    QComboBox* _method = nullptr;
    QLineEdit* _package = nullptr;
    QPlainTextEdit* _command = nullptr;
    QToolButton* _regenerate = nullptr;
    LogView* _output = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _close = nullptr;
    QPushButton* _cancelRun = nullptr;
    QPushButton* _saveInfo = nullptr;
    QPushButton* _execute = nullptr;
    mcp_ui_core::AsyncAction* _running = nullptr;
};

} // namespace tool_registry
} // namespace norbrel
