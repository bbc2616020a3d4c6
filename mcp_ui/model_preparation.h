#pragma once
// Getting the playground's on-device model ready just before a message is
// sent: which model file the configured name means (the user's custom
// models, then the built-in table and its aliases), a download with a
// progress dialog when the file is missing, and the load into the registered
// on-device driver with a second progress dialog.
//
// The dialogs are contents shown through the window host (PickerHost) that
// cannot be dismissed by a click outside; each completes with true on success
// and false on failure or cancel. The download's Cancel aborts the transfer
// through its token. UI thread only; every step checks that the calling view
// still exists after it resumed.

#include "mcp_ui_core/services/embedded_llm/download_cancel_token.h"
#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace mcp_ui_core {
class PlaygroundController;
} // namespace mcp_ui_core

namespace mcp_ui {

// The built-in model's file name, which the two aliases stand for.
inline constexpr const char* kBuiltInModelFile = "Ministral-3-3B-Instruct-2512-Q4_K_M.gguf";

// The configured model name with an alias replaced by its file name; trimmed.
QString resolveModelAlias(const QString& name);
// The built-in entry of `filename` as a model (its address on the configured
// hub); none when the table has no such file.
std::optional<mcp_ui_core::EmbeddedGgufModel> builtInModel(const QString& filename);

// True when the message may be sent now. Cloud providers: true at once.
QCoro::Task<bool> ensureEmbeddedModelLoaded(QWidget* context, mcp_ui_core::PlaygroundController& controller);

// "Downloading <name>": the status, a progress bar and Cancel.
class ModelDownloadProgressDialog : public QWidget {
    Q_OBJECT
public:
    explicit ModelDownloadProgressDialog(mcp_ui_core::EmbeddedGgufModel model, QWidget* parent = nullptr);
    // Shows the dialog over `context` and runs the download; true when it completed.
    static QCoro::Task<bool> show(QWidget* context, mcp_ui_core::EmbeddedGgufModel model);

    static QString progressText(double progress);
    QString statusText() const;
    double progress() const { return _progress; }
    void cancel();

private:
    QCoro::Task<void> run();
    void finish(bool ok);

    mcp_ui_core::EmbeddedGgufModel _model;
    mcp_ui_core::DownloadCancelToken _cancel;
    double _progress = 0;
    bool _finished = false;
    // The progress callbacks outlive a closed dialog inside the transfer; they
    // check this token rather than the widget.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    QLabel* _status = nullptr;
    QProgressBar* _bar = nullptr;
};

// "Loading <name>": the status and a progress bar; no actions.
class ModelLoadProgressDialog : public QWidget {
    Q_OBJECT
public:
    explicit ModelLoadProgressDialog(mcp_ui_core::EmbeddedGgufModel model, QWidget* parent = nullptr);
    static QCoro::Task<bool> show(QWidget* context, mcp_ui_core::EmbeddedGgufModel model);

    static QString progressText(double progress);
    QString statusText() const;

private:
    QCoro::Task<void> run();
    void finish(bool ok);

    mcp_ui_core::EmbeddedGgufModel _model;
    double _progress = 0;
    bool _finished = false;
    // The progress callbacks outlive a closed dialog inside the transfer; they
    // check this token rather than the widget.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    QLabel* _status = nullptr;
    QProgressBar* _bar = nullptr;
};

} // namespace mcp_ui
