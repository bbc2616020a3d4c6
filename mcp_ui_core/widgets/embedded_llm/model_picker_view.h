#pragma once
// The on-device model picker: the panel in which the user manages GGUF model
// files and chooses one of them. It lists the user's entries and the model
// files found as tiles, downloads (with progress) and cancels, deletes one or
// all files, removes an entry from the list, sets the GPU layers, loads a
// model into the engine and unloads it, and opens the add-by-URL dialog, the
// hub discovery page and a file chooser. The chosen file name goes to the
// owner through onSelected (the empty text clears it); the picker stores no
// choice itself.
//
// One view serves both copies (the application's and the playground
// library's); a ModelPickerPolicy holds what differs (texts, colours, the
// dialogs it opens) and ModelPickerServices where the models are (the device
// or, in the application's copy, the task server). The policy's texts are
// lookups, asked at each build, so an open picker follows a language change.
//
// Lifetime: every step after a wait checks that the view still exists;
// downloads and loads run on to their end after it has gone, and their
// results are dropped.

#include "mcp_ui_core/services/embedded_llm/download_cancel_token.h"
#include "mcp_ui_core/widgets/embedded_llm/model_picker_services.h"
#include "mcp_ui_core/widgets/embedded_llm/model_tile_view.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/relabel.h"

#include "mcp_core/utils/clock.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mcp_ui_core {

class ModelTile;

struct ModelPickerPolicy {
    PickerCopy copy = PickerCopy::library;
    ShownText title;
    ShownText refresh;
    ShownText discover;
    ShownText addUrl;
    ShownText addDisk; // empty: not offered
    ShownText removeAll;
    ShownText selectHint;
    ShownText downloadHint;
    ShownText emptyText;
    ShownText cancelLabel;
    ShownText deleteConfirm;
    ShownText removeAllConfirm;
    ShownText deleteTextSuffix; // after "Remove \"<name>\""
    ShownText removeAllText;
    // The description of a file no entry names, as the list shows it.
    ShownText derivedDescription;
    bool derivedUrlIsFilename = false;
    // The description an entry added from disk is stored with.
    ShownText diskDescription;
    bool diskSizeFromFile = false;
    std::function<ModelTileTexts()> tileTexts;
    // In the language of the moment of the failure.
    std::function<QString(const QString& error)> loadFailureText;
    int loadFailureSeconds = 4;
    QColor selectHintColor;
    bool showEnginePanel = false;
    bool showDriverNotice = false; // while no engine is there
    // The dialogs; they store what they add and answer it (nothing: cancelled).
    std::function<QCoro::Task<std::optional<EmbeddedGgufModel>>(QWidget* context)> openAddUrl;
    std::function<QCoro::Task<std::optional<std::vector<EmbeddedGgufModel>>>(QWidget* context)> openDiscover;
};

class ModelPickerView : public QWidget {
    Q_OBJECT
public:
    ModelPickerView(QString selectedFilename, std::function<void(const QString&)> onSelected,
                    std::shared_ptr<ModelPickerServices> services, ModelPickerPolicy policy, QWidget* parent = nullptr);
    ~ModelPickerView() override;

    // The owner's new choice (it rebuilds the picker with it).
    void setSelectedFilename(const QString& filename);

    // The model list as the view derives it: the user's entries (first of a
    // file name wins), then the downloaded files no entry names.
    std::vector<EmbeddedGgufModel> _allModels() const;
    // A downloaded file's derived entry.
    static EmbeddedGgufModel derivedEntry(const QString& filename, const ModelPickerPolicy& policy);
    // "my-model_7b.Q4_K_M.GGUF" -> "my model 7b.Q4 K M".
    static QString displayNameOf(const QString& filename);

    // The operations (public for the tests; the tiles and buttons call them).
    QCoro::Task<void> _refresh();
    QCoro::Task<void> _startDownload(EmbeddedGgufModel model);
    void _cancelDownload(const EmbeddedGgufModel& model);
    QCoro::Task<void> _loadModelIntoApp(EmbeddedGgufModel model);
    QCoro::Task<void> _unloadModelFromApp();
    QCoro::Task<void> _setGpuLayers(QString filename, int layers);
    QCoro::Task<void> _removeFromList(EmbeddedGgufModel model);
    QCoro::Task<void> _deleteModel(EmbeddedGgufModel model);
    QCoro::Task<void> _deleteAllModels();
    QCoro::Task<void> _openAddGguf();
    QCoro::Task<void> _openDiscover();
    QCoro::Task<void> _openAddFromDisk();
    QCoro::Task<void> _pollRemoteJobs();

    // What the view shows, for the tests.
    bool isLoading() const { return _loading; }
    QList<ModelTile*> tiles() const;
    ModelTile* tileFor(const QString& filename) const;
    std::optional<double> downloadProgress(const QString& filename) const;
    bool isFollowingJob(const QString& filename) const { return _jobs.contains(filename); }
    bool isPolling() const { return _pollTimer.isActive(); }
    const QSet<QString>& downloadedFilenames() const { return _downloaded; }
    const ModelPickerPolicy& policy() const { return _policy; }
    // Rebuilds now instead of at the next turn of the event loop.
    void flushRebuild();

Q_SIGNALS:
    void rebuilt();

private:
    bool isAvailable(const EmbeddedGgufModel& model) const;
    bool isChosen(const QString& filename) const;
    bool isLoadedInApp(const QString& filename) const;
    void choose(const QString& filename);
    void scheduleRebuild();
    void rebuild();
    void startRemotePolling();
    void stopRemotePolling();
    void armPollTick();
    void pollTick();
    void snack(const QString& text, SnackTone tone, int seconds = 4);
    ModelTileInputs tileInputs(const EmbeddedGgufModel& model) const;

    QString _ownerSelected;
    QString _selectedFilename; // library copy: the choice as shown
    std::function<void(const QString&)> _onSelected;
    std::shared_ptr<ModelPickerServices> _services;
    ModelPickerPolicy _policy;

    std::vector<EmbeddedGgufModel> _custom;
    QSet<QString> _downloaded;
    bool _loading = true;
    QMap<QString, double> _progress;
    struct Running {
        quint64 serial = 0;
        DownloadCancelToken token;
    };
    QMap<QString, Running> _tokens;
    quint64 _serial = 0;
    std::optional<QString> _loadingFile;
    double _loadProgress = 0;
    QHash<QString, int> _gpuLayers;
    std::optional<bool> _gpuSupported;
    std::int64_t _vramFree = 0;
    // Server mode.
    QMap<QString, QString> _jobs;
    mcp_core::ClockTimer _pollTimer;
    bool _polling = false;
    bool _pollPassRunning = false;
    std::optional<QString> _serverLoaded;

    bool _rebuildPending = false;
    QLabel* _title = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
};

} // namespace mcp_ui_core
