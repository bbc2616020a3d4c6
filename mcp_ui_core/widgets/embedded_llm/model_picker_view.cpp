/*
 * Shows the model list, and runs the downloads, loads and deletions asked for from its tiles and
 * buttons. State lives in plain members: _refresh() reads the lists from the services, the other
 * operations change single entries, and both then call scheduleRebuild(), which draws the whole
 * body again from that state on the next turn of the event loop. The operations are coroutines
 * that go on after each wait only as far as a QPointer to the view allows. On the device a
 * download reports through a callback and is stopped by a token; in server mode it becomes a job
 * id in _jobs, which a timer pass follows until the job ends. A new choice goes through choose()
 * to the owner, who answers with setSelectedFilename().
 */
#include "mcp_ui_core/widgets/embedded_llm/model_picker_view.h"

#include "mcp_ui_core/mcp_localizations.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/embedded_llm/model_tile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace mcp_ui_core {

namespace {

// The wait between two poll ticks in server mode. A tick that finds the earlier pass still running
// is skipped, so a slow server is asked less often than this.
constexpr std::chrono::milliseconds kPollInterval{1000};

// The parent owns the button. The object name is the handle by which style sheets and findChild()
// reach it, as the body is built anew each time and pointers to it do not last.
QPushButton* actionButton(const QString& text, const QString& name, QWidget* parent, const QIcon& icon = {}) {
    auto* b = new QPushButton(icon, text, parent);
    b->setObjectName(name);
    b->setProperty("variant", QStringLiteral("outlined"));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Gives "#rrggbb" and drops the alpha: QColor(0xD3, 0x2F, 0x2F) becomes "#d32f2f".
QString colorCss(const QColor& c) { return c.name(QColor::HexRgb); }

} // namespace

// The name is copied into _ownerSelected before it is moved into _selectedFilename. Members are
// initialised in the order of their declaration, so _ownerSelected must stay declared first, or it
// would copy an emptied string.
ModelPickerView::ModelPickerView(QString selectedFilename, std::function<void(const QString&)> onSelected,
                                 std::shared_ptr<ModelPickerServices> services, ModelPickerPolicy policy,
                                 QWidget* parent)
    : QWidget(parent),
      _ownerSelected(selectedFilename),
      _selectedFilename(std::move(selectedFilename)),
      _onSelected(std::move(onSelected)),
      _services(std::move(services)),
      _policy(std::move(policy)) {
    setObjectName(QStringLiteral("embeddedModelPicker"));
    // Must exist before rebuild(), which adds the body through layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Draws the spinner at once, since _loading starts as true. _refresh() then runs up to its
    // first wait and replaces the spinner when the lists are there.
    rebuild();
    _refresh();
    // Built again in the new language, from the event loop: a rebuild deletes
    // the old widgets at once, and the change is still being handed to them.
    onLanguageChange(this, [this] { scheduleRebuild(); });
}

// Ends the tick chain. The timer's callback also checks a QPointer before it touches the view.
ModelPickerView::~ModelPickerView() { _pollTimer.cancel(); }

// The owner's word overrides the library copy's own choice, so both fields are set. The comparison
// is with the owner's last value, which makes an owner that echoes the same name back cost no
// second rebuild.
void ModelPickerView::setSelectedFilename(const QString& filename) {
    if (_ownerSelected == filename) return;
    _ownerSelected = filename;
    _selectedFilename = filename;
    scheduleRebuild();
}

QString ModelPickerView::displayNameOf(const QString& filename) {
    QString name = filename;
    // The 5 is the length of ".gguf". One suffix goes at most: "a.gguf.gguf" becomes "a.gguf".
    // Dots inside the name stay.
    if (name.endsWith(QStringLiteral(".gguf"), Qt::CaseInsensitive)) name.chop(5);
    name.replace(QLatin1Char('-'), QLatin1Char(' '));
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    return name;
}

// The file name serves as the id, which keeps it the same from one rebuild to the next.
// tileInputs() looks ids up among the user's entries to tell the two kinds of tile apart.
EmbeddedGgufModel ModelPickerView::derivedEntry(const QString& filename, const ModelPickerPolicy& policy) {
    EmbeddedGgufModelFields f;
    f.id = filename;
    f.displayName = displayNameOf(filename);
    f.filename = filename;
    f.url = policy.derivedUrlIsFilename ? filename : QString();
    f.description = policy.derivedDescription();
    return EmbeddedGgufModel(std::move(f));
}

// With entries for x, y and again x, and the files z and y downloaded, the result is x, y, z: the
// user's entries in their stored order, then the remaining files sorted by name.
std::vector<EmbeddedGgufModel> ModelPickerView::_allModels() const {
    std::vector<EmbeddedGgufModel> out;
    QSet<QString> names;
    for (const auto& entry : _custom) {
        if (names.contains(entry.filename())) continue;
        names.insert(entry.filename());
        out.push_back(entry);
    }
    // The set's order is not stable between runs; a sorted walk keeps the list still.
    QStringList files(_downloaded.begin(), _downloaded.end());
    files.sort();
    for (const QString& file : files)
        if (!names.contains(file)) out.push_back(derivedEntry(file, _policy));
    return out;
}

// In server mode the server's listing alone decides. On the device a file may also lie outside the
// downloaded set: an entry added from disk holds the picked path as its url, so the services are
// asked about that too.
bool ModelPickerView::isAvailable(const EmbeddedGgufModel& model) const {
    if (_downloaded.contains(model.filename())) return true;
    return !_services->isServerMode() && _services->existsAtUrl(model);
}

// The library copy marks what the user picked at once, from its own field. The other copy marks a
// tile only after the owner has confirmed the choice through setSelectedFilename(). An empty name
// matches no tile, so "nothing chosen" marks none.
bool ModelPickerView::isChosen(const QString& filename) const {
    const QString& chosen = _policy.copy == PickerCopy::library ? _selectedFilename : _ownerSelected;
    return !filename.isEmpty() && chosen == filename;
}

// In server mode this is the answer remembered from the last refresh, load or unload, as asking
// the server would need a wait. On the device the services are asked directly at each build.
bool ModelPickerView::isLoadedInApp(const QString& filename) const {
    if (_services->isServerMode()) return _serverLoaded && *_serverLoaded == filename;
    return _services->isLoadedLocally(filename);
}

// An empty name clears the choice. The callback comes last because the owner may call back into
// the view from it, and the view's own state must be settled by then. Being called from a tile's
// signal is fine, as the rebuild is only scheduled.
void ModelPickerView::choose(const QString& filename) {
    if (_policy.copy == PickerCopy::library) {
        _selectedFilename = filename;
        scheduleRebuild();
    }
    if (_onSelected) _onSelected(filename);
}

// Without an installed host the message is dropped.
void ModelPickerView::snack(const QString& text, SnackTone tone, int seconds) {
    if (PickerHost::isInstalled()) PickerHost::current().showSnack(this, text, tone, seconds);
}

// Nothing means that no download is shown for the file; 0.0 means one has started but has not
// reported yet.
std::optional<double> ModelPickerView::downloadProgress(const QString& filename) const {
    if (!_progress.contains(filename)) return std::nullopt;
    return _progress.value(filename);
}

ModelTileInputs ModelPickerView::tileInputs(const EmbeddedGgufModel& model) const {
    const QString& file = model.filename();
    const bool available = isAvailable(model);
    // Compared by id, not by file name, so an entry derived from a downloaded file does not count
    // as the user's own merely because of its name.
    const bool custom =
        std::any_of(_custom.begin(), _custom.end(), [&](const auto& e) { return e.id() == model.id(); });
    const bool loaded = isLoadedInApp(file);
    ModelTileInputs in;
    in.model = model;
    in.isSelected = isChosen(file);
    in.isDownloaded = available;
    in.downloadProgress = downloadProgress(file);
    in.isLoadedInApp = loaded;
    in.isLoadingIntoApp = _loadingFile && *_loadingFile == file;
    if (in.isLoadingIntoApp) in.loadProgress = _loadProgress;
    in.gpuLayers = _gpuLayers.value(file, 0);
    // Until the first refresh has answered, the GPU is taken as supported.
    in.gpuSupported = _gpuSupported.value_or(true);
    in.vramFreeBytes = _vramFree;
    in.isServerMode = _services->isServerMode();
    in.hasSelect = available;
    in.hasDelete = available;
    in.hasGpuLayersChanged = available;
    // While one model is loading, no tile offers a load, which matches the guard in
    // _loadModelIntoApp().
    in.hasLoad = available && !loaded && !_loadingFile;
    in.hasUnload = loaded;
    // An entry whose file is there offers deletion instead; only one without a file can be taken
    // off the list alone.
    in.hasRemoveFromList = custom && !available;
    return in;
}

// The pointers are good until the next rebuild, which deletes the tiles. While the spinner is
// shown the list is empty.
QList<ModelTile*> ModelPickerView::tiles() const {
    QList<ModelTile*> out;
    if (!_body) return out;
    return _body->findChildren<ModelTile*>();
}

ModelTile* ModelPickerView::tileFor(const QString& filename) const {
    for (ModelTile* t : tiles())
        if (t->filename() == filename) return t;
    return nullptr;
}

// Joins the changes of one turn: three calls in a row give one rebuild. The timer has the view as
// its context, so it does not fire after the view is gone.
void ModelPickerView::scheduleRebuild() {
    if (_rebuildPending) return;
    _rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // flushRebuild() may have done the work in the meantime; the cleared flag then makes this
        // late call do nothing.
        if (_rebuildPending) rebuild();
    });
}

// Does nothing unless a rebuild is due. Like rebuild(), it must not be called from a tile's own
// signal, since it deletes that tile.
void ModelPickerView::flushRebuild() {
    if (_rebuildPending) rebuild();
}

// Nothing is updated in place, so a state change needs no matching widget code, only a scheduled
// rebuild. Widgets of the earlier body must not be used after this call.
void ModelPickerView::rebuild() {
    _rebuildPending = false;
    // Rebuilds run from the event loop (never inside a tile's own signal), so
    // the old widgets can go at once.
    delete _body;
    // Every widget below hangs from this one, directly or through another, so deleting it clears
    // the panel in one step.
    _body = new QWidget(this);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    _bodyLayout->setSpacing(8);
    layout()->addWidget(_body);
    // Read at each build, so the icons take the colours in force at that moment.
    const QPalette pal = palette();

    // While the lists are being read the spinner stands alone, without tiles or buttons, so no
    // operation can be started from the panel on a list about to be replaced. rebuilt() is sent
    // for this form too.
    if (_loading) {
        auto* spinner = new QProgressBar(_body);
        spinner->setObjectName(QStringLiteral("pickerSpinner"));
        // An empty range turns the bar into a busy indicator with no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumWidth(160);
        _bodyLayout->addStretch(1);
        _bodyLayout->addWidget(spinner, 0, Qt::AlignCenter);
        _bodyLayout->addStretch(1);
        _body->show();
        Q_EMIT rebuilt();
        return;
    }

    // Header: the title and a compact refresh button.
    auto* header = new QHBoxLayout;
    _title = new QLabel(_policy.title(), _body);
    _title->setObjectName(QStringLiteral("pickerTitle"));
    QFont tf = _title->font();
    tf.setWeight(QFont::DemiBold);
    tf.setPointSizeF(tf.pointSizeF() * 1.15);
    _title->setFont(tf);
    header->addWidget(_title, 1);
    auto* refresh = new QToolButton(_body);
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setText(_policy.refresh());
    refresh->setIcon(PickerHost::iconOrNone(PickerIcon::refresh, pal.color(QPalette::ButtonText), 14));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, [this] { _refresh(); });
    header->addWidget(refresh);
    _bodyLayout->addLayout(header);

    if (_policy.showDriverNotice && !_services->hasEngine()) {
        auto* notice = new QLabel(QString::fromLatin1(LocalPickerServices::kDriverMissing), _body);
        notice->setObjectName(QStringLiteral("driverNotice"));
        notice->setWordWrap(true);
        notice->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid #90CAF9; background: rgba(33,150,243,0.08); "
                           "border-radius: 8px; padding: 8px; }"));
        _bodyLayout->addWidget(notice);
    }
    if (_policy.showEnginePanel) {
        // This label is rich text, so the looked-up texts are escaped before they are put between
        // the tags.
        auto* panel = new QLabel(QStringLiteral("<b>%1</b><br>%2")
                                     .arg(McpPlaygroundLocalizations::text("pickerEngineTitle").toHtmlEscaped(),
                                          McpPlaygroundLocalizations::text("pickerEngineText").toHtmlEscaped()),
                                 _body);
        panel->setObjectName(QStringLiteral("enginePanel"));
        panel->setWordWrap(true);
        panel->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 8px; padding: 8px; }"));
        _bodyLayout->addWidget(panel);
    }

    const auto models = _allModels();
    if (models.empty()) {
        auto* empty = new QLabel(
            McpPlaygroundLocalizations::text("pickerFindModel") + _policy.emptyText().toHtmlEscaped(), _body);
        empty->setObjectName(QStringLiteral("emptyState"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 12px; padding: 16px; }"));
        _bodyLayout->addWidget(empty);
    }
    const ModelTileTexts tileTexts = _policy.tileTexts ? _policy.tileTexts() : ModelTileTexts{};
    for (const auto& model : models) {
        // The connections below capture the model and the file name by value: the list is local to
        // this build, and the operations go on after the tile has been deleted by a later one.
        auto* tile = new ModelTile(tileInputs(model), _policy.copy, tileTexts, _body);
        const QString file = model.filename();
        connect(tile, &ModelTile::selectRequested, this, [this, file] { choose(file); });
        // The returned task is not awaited. A QCoro task starts running when it is called and goes
        // on after its handle is dropped.
        connect(tile, &ModelTile::downloadRequested, this, [this, model] { _startDownload(model); });
        connect(tile, &ModelTile::cancelDownloadRequested, this, [this, model] { _cancelDownload(model); });
        connect(tile, &ModelTile::deleteRequested, this, [this, model] { _deleteModel(model); });
        connect(tile, &ModelTile::removeFromListRequested, this, [this, model] { _removeFromList(model); });
        connect(tile, &ModelTile::loadRequested, this, [this, model] { _loadModelIntoApp(model); });
        connect(tile, &ModelTile::unloadRequested, this, [this] { _unloadModelFromApp(); });
        connect(tile, &ModelTile::gpuLayersChosen, this, [this, file](int layers) { _setGpuLayers(file, layers); });
        _bodyLayout->addWidget(tile);
    }

    auto* buttons = new QWidget(_body);
    auto* flow = new FlowLayout(buttons, 8);
    auto* discover = actionButton(_policy.discover(), QStringLiteral("discover"), buttons,
                                  PickerHost::iconOrNone(PickerIcon::search, pal.color(QPalette::ButtonText), 14));
    connect(discover, &QPushButton::clicked, this, [this] { _openDiscover(); });
    flow->addWidget(discover);
    auto* addUrl = actionButton(_policy.addUrl(), QStringLiteral("addUrl"), buttons,
                                PickerHost::iconOrNone(PickerIcon::link, pal.color(QPalette::ButtonText), 14));
    connect(addUrl, &QPushButton::clicked, this, [this] { _openAddGguf(); });
    flow->addWidget(addUrl);
    if (!_policy.addDisk.isEmpty()) {
        auto* addDisk = actionButton(_policy.addDisk(), QStringLiteral("addDisk"), buttons,
                                     PickerHost::iconOrNone(PickerIcon::plus, pal.color(QPalette::ButtonText), 14));
        connect(addDisk, &QPushButton::clicked, this, [this] { _openAddFromDisk(); });
        flow->addWidget(addDisk);
    }
    if (!_downloaded.isEmpty()) {
        const QColor red(0xD3, 0x2F, 0x2F);
        auto* removeAll = actionButton(_policy.removeAll(), QStringLiteral("removeAll"), buttons,
                                       PickerHost::iconOrNone(PickerIcon::trash, red, 14));
        removeAll->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(colorCss(red)));
        connect(removeAll, &QPushButton::clicked, this, [this] { _deleteAllModels(); });
        flow->addWidget(removeAll);
    }
    _bodyLayout->addWidget(buttons);

    // Asks for the owner's choice in both copies, so the hint stays until the owner has taken one,
    // even if the library copy already marks a tile.
    if (_ownerSelected.isEmpty() && !_downloaded.isEmpty()) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(_body);
        icon->setPixmap(PickerHost::iconOrNone(PickerIcon::info, _policy.selectHintColor, 14).pixmap(14, 14));
        auto* hint = new QLabel(_policy.selectHint(), _body);
        hint->setObjectName(QStringLiteral("selectHint"));
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(_policy.selectHintColor)));
        row->addWidget(icon);
        row->addWidget(hint, 1);
        _bodyLayout->addLayout(row);
    }
    if (_downloaded.isEmpty()) {
        auto* hint = new QLabel(_policy.downloadHint(), _body);
        hint->setObjectName(QStringLiteral("downloadHint"));
        hint->setWordWrap(true);
        _bodyLayout->addWidget(hint);
    }
    _bodyLayout->addStretch(1);
    // Shown in the same turn as the old one went, so no empty frame is drawn between.
    _body->show();
    Q_EMIT rebuilt();
}

// ---------------------------------------------------------------------------

QCoro::Task<void> ModelPickerView::_refresh() {
    // The pattern of the coroutines here: the QPointer turns null when the view is deleted during
    // a wait, after which no member may be touched, and the local copy of the shared pointer keeps
    // the services alive for the calls that remain.
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    _loading = true;
    scheduleRebuild();
    // The answers are gathered in locals and moved into the members after the last wait, so a
    // rebuild in between never shows new entries beside old files.
    std::vector<EmbeddedGgufModel> custom;
    QSet<QString> files;
    QHash<QString, int> layers;
    std::optional<QString> serverLoaded;
    PickerGpuInfo gpu;
    try {
        custom = co_await services->loadCustomModels();
        files = co_await services->listDownloadedFilenames();
        for (const QString& file : files) layers.insert(file, co_await services->getGpuLayers(file));
        if (services->isServerMode()) serverLoaded = co_await services->serverLoadedFilename();
    } catch (...) {
        // The earlier lists stay as they were; only the spinner goes.
        if (self) {
            _loading = false;
            scheduleRebuild();
        }
        co_return;
    }
    gpu = co_await services->gpuInfo();
    if (!self) co_return;
    _custom = std::move(custom);
    _downloaded = std::move(files);
    _gpuLayers = std::move(layers);
    _gpuSupported = gpu.supported;
    _vramFree = gpu.vramFree;
    if (services->isServerMode()) _serverLoaded = serverLoaded;
    _loading = false;
    scheduleRebuild();
    // Jobs exist only in server mode, so the timer runs only there. A later refresh starts it
    // again, or stops it if the mode has changed.
    if (services->isServerMode()) startRemotePolling();
    else stopRemotePolling();
}

QCoro::Task<void> ModelPickerView::_startDownload(EmbeddedGgufModel model) {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    const QString file = model.filename();
    // The progress entry doubles as the "already running" mark in both modes, and it is set before
    // the first wait, so a second click on the same file is dropped.
    if (_progress.contains(file)) co_return;
    _progress.insert(file, 0.0);
    scheduleRebuild();

    if (services->isServerMode()) {
        try {
            const QString job = co_await services->startServerDownload(model);
            if (!self) co_return;
            // From here the job belongs to _pollRemoteJobs(), which moves the progress on from 0.0
            // and removes both entries when the job ends. If the view went during the wait, the
            // job runs on at the server with nobody following it.
            _jobs.insert(file, job);
            scheduleRebuild();
            startRemotePolling();
        } catch (const std::exception& e) {
            if (!self) co_return;
            _progress.remove(file);
            _jobs.remove(file);
            scheduleRebuild();
            snack(McpPlaygroundLocalizations::text("pickerDownloadFailed") +
                      PickerHost::errorShown(mcp_core::messageOf(e)),
                  SnackTone::error);
        }
        co_return;
    }

    // Serials start at 1. Looking up a missing entry gives a default Running with serial 0, so a
    // download whose entry was removed owns nothing.
    const quint64 serial = ++_serial;
    DownloadCancelToken token;
    _tokens.insert(file, Running{serial, token});
    // This download's own entry: a cancel followed by a new start replaces it.
    auto ownsEntry = [self, file, serial] { return self && self->_tokens.value(file).serial == serial; };
    std::optional<QString> failure;
    bool completed = false;
    try {
        const QString sha = co_await services->expectedSha256(file);
        // A cancel may arrive while the checksum is being fetched; the download is then not begun.
        if (!token.isCancelled()) {
            // Named, not a temporary of the awaited expression (g++ 12 destroys those twice).
            std::function<void(double)> onProgress = [self, file, ownsEntry](double fraction) {
                // Reports that come after a cancel are dropped, otherwise they would put back the
                // progress entry that the cancel removed.
                if (!ownsEntry()) return;
                self->_progress.insert(file, fraction);
                self->scheduleRebuild();
            };
            const QString url = model.url();
            co_await services->downloadModel(url, file, onProgress, token, sha);
            // The call may also return normally after a cancel, so the token decides whether the
            // file counts as completed.
            completed = !token.isCancelled();
        }
    } catch (const std::exception& e) {
        // An error after a cancel is taken as the result of that cancel and not shown.
        if (!token.isCancelled()) failure = mcp_core::messageOf(e);
    }
    if (completed) {
        if (!self) co_return;
        // Refreshed first, so the new file is in the list when the owner hears of the choice. The
        // refresh waits too, hence the check after it.
        co_await _refresh();
        if (self) choose(file);
    }
    if (!self) co_return;
    if (failure)
        snack(McpPlaygroundLocalizations::text("pickerDownloadFailed") + PickerHost::errorShown(*failure),
              SnackTone::error);
    // Start, cancel and start again gives serials 1 and 2. When the first run ends late, the entry
    // holds 2, and its progress and token are left alone.
    if (ownsEntry()) {
        _progress.remove(file);
        _tokens.remove(file);
        scheduleRebuild();
    }
}

// In server mode the job entry stays, so that the polling can still report the end; only the
// progress goes at once. On the device both entries go at once, which lets a new start pass the
// guard in _startDownload() before the old run has returned.
void ModelPickerView::_cancelDownload(const EmbeddedGgufModel& model) {
    const QString file = model.filename();
    if (_services->isServerMode()) {
        if (_jobs.contains(file)) {
            // Not awaited: the following poll passes report how the job ended.
            auto services = _services;
            const QString job = _jobs.value(file);
            [](std::shared_ptr<ModelPickerServices> s, QString id) -> QCoro::Task<void> {
                try {
                    co_await s->cancelServerDownload(id);
                } catch (...) {}
            }(services, job);
        }
        _progress.remove(file);
        scheduleRebuild();
        return;
    }
    // Cancelled through the map before the entry is removed, as the map is the view's only way to
    // the token.
    if (_tokens.contains(file)) _tokens[file].token.cancel();
    _progress.remove(file);
    _tokens.remove(file);
    scheduleRebuild();
}

QCoro::Task<void> ModelPickerView::_loadModelIntoApp(EmbeddedGgufModel model) {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    // One load at a time for the whole view, whichever model it is. The mark is set before the
    // first wait and released at the end, after success and failure alike.
    if (_loadingFile) co_return;
    const QString file = model.filename();
    _loadingFile = file;
    _loadProgress = 0;
    scheduleRebuild();
    std::optional<QString> failure;
    try {
        const int layers = co_await services->getGpuLayers(file);
        std::function<void(double)> onProgress = [self](double p) {
            if (!self) return;
            self->_loadProgress = p;
            self->scheduleRebuild();
        };
        co_await services->loadModel(model, layers, onProgress);
        // On the device this needs no note, as isLoadedInApp() asks the services during the
        // rebuild.
        if (self && services->isServerMode()) _serverLoaded = file;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return;
    if (failure && _policy.loadFailureText)
        snack(_policy.loadFailureText(*failure), SnackTone::error, _policy.loadFailureSeconds);
    _loadingFile.reset();
    scheduleRebuild();
}

QCoro::Task<void> ModelPickerView::_unloadModelFromApp() {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    try {
        co_await services->unloadModel();
        // Reached only when the unload went through; after a failure the model still shows as
        // loaded.
        if (self && services->isServerMode()) _serverLoaded.reset();
    } catch (...) {}
    if (self) scheduleRebuild();
}

QCoro::Task<void> ModelPickerView::_setGpuLayers(QString filename, int layers) {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    try {
        co_await services->saveGpuLayers(filename, layers);
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    // Stored first and shown second: if saving fails, the map keeps the value that is really
    // stored.
    _gpuLayers.insert(filename, layers);
    scheduleRebuild();
}

QCoro::Task<void> ModelPickerView::_removeFromList(EmbeddedGgufModel model) {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    try {
        co_await services->removeCustomModel(model.id());
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    // A choice that names the removed entry is cleared through the owner before the list is read
    // again. Compared with the owner's value, since that is the one to be cleared.
    if (_ownerSelected == model.filename()) choose(QString());
    co_await _refresh();
}

QCoro::Task<void> ModelPickerView::_deleteModel(EmbeddedGgufModel model) {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    // Passed as a lookup, not a finished string, so the question can be asked for again in another
    // language. The name and the suffix are captured by value and do not depend on the view.
    const ShownText text([name = model.fields().displayName, suffix = _policy.deleteTextSuffix] {
        return McpPlaygroundLocalizations::text("pickerRemoveModel").arg(name) + suffix();
    });
    auto asking = PickerHost::current().confirm(this, tableText("pickerDeleteModelQuestion"), text, _policy.cancelLabel,
                                                _policy.deleteConfirm);
    const bool yes = co_await std::move(asking);
    // The view may have been deleted while the question was open, so a yes alone is not enough.
    if (!yes || !self) co_return;
    try {
        if (services->isServerMode()) co_await services->deleteServerModelFile(model.filename());
        else co_await services->deleteModel(model.filename());
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    if (_ownerSelected == model.filename()) choose(QString());
    co_await _refresh();
}

QCoro::Task<void> ModelPickerView::_deleteAllModels() {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    auto asking = PickerHost::current().confirm(this, tableText("pickerRemoveAllQuestion"), _policy.removeAllText,
                                                _policy.cancelLabel, _policy.removeAllConfirm);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    if (services->isServerMode()) {
        // A copy, because _downloaded can change during the waits inside the loop. Sorting makes
        // the order of deletion the same each time.
        QStringList files(_downloaded.begin(), _downloaded.end());
        files.sort();
        for (const QString& file : files) {
            std::optional<QString> failure;
            try {
                co_await services->deleteServerModelFile(file);
            } catch (const std::exception& e) {
                failure = mcp_core::messageOf(e);
            }
            if (!self) co_return;
            // Stops at the first failure and names the file. The refresh then shows which files
            // are left, since those before it are already deleted.
            if (failure) {
                snack(McpPlaygroundLocalizations::text("pickerDeleteFailed").arg(file, *failure), SnackTone::error);
                co_await _refresh();
                co_return;
            }
        }
    } else {
        try {
            co_await services->deleteAllModels();
        } catch (...) {
            co_return;
        }
    }
    if (!self) co_return;
    choose(QString());
    co_await _refresh();
}

QCoro::Task<void> ModelPickerView::_openAddGguf() {
    QPointer<ModelPickerView> self(this);
    if (!_policy.openAddUrl) co_return;
    const auto added = co_await _policy.openAddUrl(this);
    // The dialog has stored the entry itself, so the list is read again instead of adding the
    // answer here.
    if (self && added) co_await _refresh();
}

QCoro::Task<void> ModelPickerView::_openDiscover() {
    QPointer<ModelPickerView> self(this);
    if (!_policy.openDiscover) co_return;
    const auto added = co_await _policy.openDiscover(this);
    // An empty list of additions is treated like a cancel: nothing changed, so nothing is read
    // again.
    if (self && added && !added->empty()) co_await _refresh();
}

QCoro::Task<void> ModelPickerView::_openAddFromDisk() {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    std::optional<PickedFile> picked;
    const QStringList extensions{QStringLiteral("gguf")};
    const QString title = McpPlaygroundLocalizations::text("pickerSelectGguf");
    try {
        picked = co_await PickerHost::current().pickFile(this, title, extensions);
    } catch (const std::exception& e) {
        if (self)
            snack(McpPlaygroundLocalizations::text("pickerAddDiskFailed") + mcp_core::messageOf(e), SnackTone::error);
        co_return;
    }
    if (!self || !picked || picked->path.isEmpty()) co_return;
    // Shows the spinner while the entry is stored.
    _loading = true;
    scheduleRebuild();
    try {
        EmbeddedGgufModelFields f;
        // The time in milliseconds makes the id, so the same file added twice gets two entries;
        // _allModels() then lists only the first of them.
        f.id = QStringLiteral("disk_%1").arg(QDateTime::currentMSecsSinceEpoch());
        f.displayName = displayNameOf(picked->name);
        f.filename = picked->name;
        // The file is not copied here: its path becomes the url, by which isAvailable() asks for
        // it.
        f.url = picked->path;
        f.description = _policy.diskDescription();
        f.sizeBytes = _policy.diskSizeFromFile ? fileLengthSync(picked->path) : 0;
        const EmbeddedGgufModel entry(std::move(f));
        co_await services->addCustomModel(entry);
        if (!self) co_return;
        // Refreshed before the choice, so the new entry has its tile when it is chosen. The view
        // is checked again after each wait, as choose() and snack() use its members.
        co_await _refresh();
        if (!self) co_return;
        choose(picked->name);
        snack(McpPlaygroundLocalizations::text("pickerAddedFromDisk").arg(entry.fields().displayName),
              SnackTone::success);
    } catch (const std::exception& e) {
        if (self)
            snack(McpPlaygroundLocalizations::text("pickerAddDiskFailed") + mcp_core::messageOf(e), SnackTone::error);
    }
    if (!self) co_return;
    // After a success _refresh() has already cleared this. A failed addCustomModel() arrives here
    // with the spinner still showing.
    _loading = false;
    scheduleRebuild();
}

// ---------------------------------------------------------------------------
// Server jobs

void ModelPickerView::startRemotePolling() {
    _polling = true;
    armPollTick();
}

void ModelPickerView::stopRemotePolling() {
    _polling = false;
    _pollTimer.cancel();
}

void ModelPickerView::armPollTick() {
    QPointer<ModelPickerView> self(this);
    _pollTimer = mcp_core::Clock::instance().startTimer(kPollInterval, [self] {
        if (!self) return;
        // The next tick is armed before the work, so a stop made during that work cancels it.
        // Armed afterwards, it would undo the stop.
        self->armPollTick();
        self->pollTick();
    });
}

// The timer keeps ticking while no job is followed; such a tick ends here without asking the
// server.
void ModelPickerView::pollTick() {
    // A tick while a pass still waits for its answers does nothing, so slow
    // answers never stack passes.
    if (!_polling || !_services->isServerMode() || _jobs.isEmpty() || _pollPassRunning) return;
    _pollRemoteJobs();
}

QCoro::Task<void> ModelPickerView::_pollRemoteJobs() {
    QPointer<ModelPickerView> self(this);
    auto services = _services;
    // Repeated here because the pass can also be called directly, not just from the tick.
    if (_pollPassRunning) co_return;
    _pollPassRunning = true;
    // Walks a copy, since a cancel, a new download or the pass itself can change _jobs between the
    // waits.
    const QMap<QString, QString> jobs = _jobs;
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        const QString file = it.key();
        const QString id = it.value();
        ServerDownloadJob job;
        try {
            job = co_await services->serverDownloadJob(id);
        } catch (...) {
            if (!self) co_return;
            // A question that failed says nothing about the job, so it stays followed and the next
            // pass asks again.
            continue;
        }
        if (!self) co_return;
        // Each final state is acted on once: only while this job is still followed.
        if (_jobs.value(file) != id) continue;
        if (job.status == QLatin1String("queued") || job.status == QLatin1String("downloading")) {
            // Kept within what a progress bar can show: a reported 1.2 becomes 1.0.
            _progress.insert(file, std::clamp(job.progress, 0.0, 1.0));
            scheduleRebuild();
        } else if (job.status == QLatin1String("completed")) {
            _progress.remove(file);
            _jobs.remove(file);
            // Entered directly, without a refresh, so the next rebuild shows the file as available
            // and the panel does not fall back to the spinner.
            _downloaded.insert(file);
            scheduleRebuild();
            choose(file);
        } else {
            // Any other state ends the following too. Only "failed" and "cancelled" are announced;
            // an unknown one is dropped without a message, so that it is not polled for ever.
            if (job.status == QLatin1String("failed"))
                snack(McpPlaygroundLocalizations::text("pickerDownloadFailedFor")
                          .arg(file, job.error.isEmpty() ? McpPlaygroundLocalizations::text("pickerUnknownError")
                                                         : job.error),
                      SnackTone::error);
            else if (job.status == QLatin1String("cancelled"))
                snack(McpPlaygroundLocalizations::text("pickerDownloadCancelled") + file, SnackTone::warning);
            _progress.remove(file);
            _jobs.remove(file);
            scheduleRebuild();
        }
    }
    // Checked once more because the owner's callback in choose() may have deleted the view.
    // Without the reset, pollTick() would skip each later pass.
    if (self) _pollPassRunning = false;
}

} // namespace mcp_ui_core
