/*
 * Searches the hub for GGUF repositories, shows one expandable card per result and adds chosen
 * files to the model list. HfDiscoverView runs the searches and redraws its body from the current
 * state; a RepoCard draws its files and passes a chosen one back to the view's _addFile. What was
 * added is kept in the view, where the cards read it to mark their rows. Closing copies that list
 * into a result shared with show. Searching, storing and size estimates come in through the
 * policy, which HfDiscoverDialog fills in for the library.
 */
#include "mcp_ui_core/widgets/embedded_llm/hf_discover_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QCoroFuture>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace mcp_ui_core {

namespace {

const QColor kOrange(0xFB, 0x8C, 0x00);

QLabel* smallLabel(const QString& text, QWidget* parent, const QString& color = QString()) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(color.isEmpty() ? QStringLiteral("font-size: 11px;")
                                         : QStringLiteral("font-size: 11px; color: %1;").arg(color));
    return label;
}

} // namespace

// 999 stays "999", 1500 becomes "1.5K" and 2340000 becomes "2.3M".
QString _formatCount(std::int64_t count) {
    if (count >= 1000000) return QString::number(static_cast<double>(count) / 1e6, 'f', 1) + QLatin1Char('M');
    if (count < 1000) return QString::number(count);
    return QString::number(static_cast<double>(count) / 1e3, 'f', 1) + QLatin1Char('K');
}

// A size reported by the hub wins over an estimate from the file name. 0 means unknown, which is
// also the answer without an estimate function.
std::int64_t effectiveSize(const HfGgufFileFields& file, std::int64_t (*estimate)(const QString&)) {
    if (file.sizeBytes > 0) return file.sizeBytes;
    return estimate ? estimate(file.filename) : 0;
}

// Returns positions in results, not copies, because the view finds the matching card by the same
// position. When hiding, a repository stays if it has no files, or at least one that is within
// kCpuSizeLimit or of unknown size. Sizes a card looked up itself play no part here.
std::vector<size_t> visibleRepositories(const std::vector<HfDiscoveryFields>& results, bool hiding,
                                        std::int64_t (*estimate)(const QString&)) {
    std::vector<size_t> out;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& files = results[i].files;
        bool visible = !hiding || files.empty();
        for (const auto& file : files) {
            const std::int64_t size = effectiveSize(file, estimate);
            if (visible || size == 0 || size <= kCpuSizeLimit) {
                visible = true;
                break;
            }
        }
        if (visible) out.push_back(i);
    }
    return out;
}

QString hiddenReposNote(int hidden) {
    return McpPlaygroundLocalizations::text(hidden > 1 ? "pickerHiddenRepos" : "pickerHiddenRepo").arg(hidden);
}

QString hiddenFilesNote(int hidden) {
    return McpPlaygroundLocalizations::text(hidden != 1 ? "pickerHiddenFiles" : "pickerHiddenFile").arg(hidden);
}

// Repository "org/tiny" with file "tiny-q8.gguf" gets the id "hf_org_tiny_tiny-q8.gguf". Since the
// id holds no time, adding the same file again produces the same id.
EmbeddedGgufModel hubEntry(const HfDiscoveryFields& repo, const HfGgufFileFields& file) {
    EmbeddedGgufModelFields f;
    QString repoId = repo.id;
    repoId.replace(QLatin1Char('/'), QLatin1Char('_'));
    f.id = QStringLiteral("hf_") + repoId + QLatin1Char('_') + file.filename;
    f.displayName = repo.name + QStringLiteral(" — ") + file.filename;
    // A file in a sub-folder is stored by its own name; its address keeps the path.
    f.filename = file.filename.section(QLatin1Char('/'), -1);
    f.url = file.downloadUrl;
    // The fallback applies when there is no description at all; an empty one is kept as it is.
    f.description = repo.description.value_or(QStringLiteral("From HuggingFace: ") + repo.id);
    // The size as the hub reported it, without any estimate, so a guess is not stored as a fact.
    f.sizeBytes = file.sizeBytes;
    return EmbeddedGgufModel(std::move(f));
}

// ---------------------------------------------------------------------------
// Repository card

RepoCard::RepoCard(HfDiscoveryFields repo, HfDiscoverView* dialog, std::int64_t sizeLimit, bool hiding, QWidget* parent)
    : QFrame(parent), _repo(std::move(repo)), _dialog(dialog), _limit(sizeLimit), _hiding(hiding) {
    setObjectName(QStringLiteral("repoCard"));
    // The selector names the card itself. Labels are QFrames too and would otherwise get the
    // border as well.
    setStyleSheet(QStringLiteral("QFrame#repoCard { border: 1px solid palette(mid); border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    _header = new QPushButton(this);
    _header->setObjectName(QStringLiteral("repoHeader"));
    _header->setFlat(true);
    _header->setStyleSheet(
        QStringLiteral("QPushButton#repoHeader { text-align: left; padding: 4px; border: none; "
                       "background: transparent; color: palette(text); }"));
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _header->setCursor(Qt::PointingHandCursor);
    connect(_header, &QPushButton::clicked, this, [this] { toggle(); });
    layout->addWidget(_header);
    // The rows live in a container of their own, which lets redraw empty it without touching the
    // header.
    _files = new QWidget(this);
    new QVBoxLayout(_files);
    _files->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_files);
    redraw();
}

// Size lookups wait until a card is opened, so a long result list causes no requests by itself.
// Opening again repeats just the lookups that brought no size.
void RepoCard::toggle() {
    _expanded = !_expanded;
    if (_expanded) _fetchUnknownSizes();
    redraw();
}

// Called by the view for each card it is about to show. A limit of 0 or hiding set to false means
// no file is filtered out.
void RepoCard::setSizeLimit(std::int64_t limit, bool hiding) {
    _limit = limit;
    _hiding = hiding;
    redraw();
}

// Takes the first that is known: the reported size, the size this card looked up, the estimate,
// and finally 0 for unknown.
std::int64_t RepoCard::_getEffectiveSize(const HfGgufFileFields& file) const {
    if (file.sizeBytes >= 1) return file.sizeBytes;
    if (_looked.contains(file.downloadUrl)) return _looked.value(file.downloadUrl);
    std::int64_t (*estimate)(const QString&) = _dialog ? _dialog->policy().estimate : nullptr;
    return estimate ? estimate(file.filename) : 0;
}

// The library copy shows a size or nothing. The other copy also tells a running lookup from an
// unknown size, and puts "~" before a size that rests on the estimate alone.
QString RepoCard::_getSizeLabel(const HfGgufFileFields& file) const {
    if (_dialog && _dialog->policy().copy == PickerCopy::library) {
        const std::int64_t size = effectiveSize(file, _dialog->policy().estimate);
        return size > 0 ? modelSizeText(size) : QString();
    }
    if (_fetching.contains(file.downloadUrl)) return McpPlaygroundLocalizations::text("pickerFetchingSize");
    const std::int64_t size = _getEffectiveSize(file);
    if (size < 1) return McpPlaygroundLocalizations::text("pickerUnknownSize");
    const bool estimated = file.sizeBytes < 1 && !_looked.contains(file.downloadUrl);
    return (estimated ? QStringLiteral("~") : QString()) + modelSizeText(size);
}

// Does nothing when the policy has no lookupSize; HfDiscoverDialog::show sets none.
void RepoCard::_fetchUnknownSizes() {
    if (!_dialog || !_dialog->policy().lookupSize) return;
    for (const auto& file : _repo.files) {
        const QString& url = file.downloadUrl;
        if (file.sizeBytes >= 1 || _looked.contains(url) || _fetching.contains(url)) continue;
        // Set on queueing, not on starting: waiting files already read as being fetched, and
        // opening the card again does not queue them twice.
        _fetching.insert(url);
        _queued.push_back(url);
    }
    startNextLookups();
    redraw();
}

// Keeps at most kMaxSizeLookups requests running. The counter goes up before lookup is called
// because lookup may finish without suspending and count down again at once.
void RepoCard::startNextLookups() {
    while (_running < kMaxSizeLookups && !_queued.empty()) {
        const QString url = _queued.front();
        _queued.pop_front();
        ++_running;
        lookup(url);
    }
}

// Takes the address by value, since the caller's variable is gone by the time the answer arrives.
QCoro::Task<void> RepoCard::lookup(QString url) {
    QPointer<RepoCard> self(this);
    // A copy of the function in the frame stays valid if the dialog is destroyed during the
    // request.
    auto fetch = _dialog->policy().lookupSize;
    std::optional<std::int64_t> size;
    try {
        size = co_await fetch(url);
    } catch (...) {
        // A failed lookup is treated like one without an answer: the file falls back to its
        // estimate or to an unknown size.
        size.reset();
    }
    // A new search replaces the cards, so an answer may arrive for a card that no longer exists.
    if (!self) co_return;
    --_running;
    _fetching.remove(url);
    if (size && *size > 0) _looked.insert(url, *size);
    startNextLookups();
    redraw();
}

// A file exactly at the limit is shown, as is one of unknown size. Because looked-up sizes count
// here, a row can disappear once its real size has arrived.
QStringList RepoCard::shownFiles() const {
    QStringList out;
    for (const auto& file : _repo.files) {
        const std::int64_t size = _getEffectiveSize(file);
        if (_limit > 0 && _hiding && size != 0 && size > _limit) continue;
        out << file.filename;
    }
    return out;
}

// Ignores a file that is already added or on its way. The key, repository id plus "/" plus file
// name, must be built the same way here, in redraw and in the view's _addFile, or the row would
// not change to its check mark.
void RepoCard::addFile(const HfGgufFileFields& file) {
    if (!_dialog) return;
    const QString key = _repo.id + QLatin1Char('/') + file.filename;
    if (_adding.contains(key) || _dialog->addedKeys().contains(key)) return;
    _adding.insert(key);
    redraw();
    QPointer<RepoCard> self(this);
    // Everything the coroutine needs is passed as a parameter, which is copied into its frame.
    // Captures would belong to the lambda, and that is destroyed when addFile returns.
    auto run = [](QPointer<RepoCard> card, QPointer<HfDiscoverView> dialog, HfDiscoveryFields repo, HfGgufFileFields f,
                  QString k) -> QCoro::Task<void> {
        if (dialog) co_await dialog->_addFile(std::move(repo), std::move(f));
        if (!card) co_return;
        // Removed after success and failure alike. After success the view has already recorded the
        // key, so the row shows the check mark; after a failure the add button comes back.
        card->_adding.remove(k);
        card->redraw();
    };
    run(self, _dialog, _repo, file, key);
}

// Rebuilds the header text and the rows from the card's state. Any change to that state has to be
// followed by a call to this.
void RepoCard::redraw() {
    const QString arrow = _expanded ? QStringLiteral("▲") : QStringLiteral("▼");
    QString head = _repo.name;
    if (_repo.description && !_repo.description->isEmpty()) {
        QString d = *_repo.description;
        // Up to 140 characters are shown whole; a description of 150 is cut to 137 plus the
        // ellipsis.
        if (d.size() > 140) d = d.left(137) + QStringLiteral("…");
        head += QLatin1Char('\n') + d;
    }
    _header->setText(QStringLiteral("%1\n⬇ %2   ♡ %3   %4")
                         .arg(head, _formatCount(_repo.downloads), _formatCount(_repo.likes), arrow));
    QFont hf = _header->font();
    hf.setWeight(QFont::DemiBold);
    _header->setFont(hf);

    // Rows are made anew; the card's own state stays.
    while (QLayoutItem* item = _files->layout()->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->setObjectName(QString()); // no longer one of the card's rows
            w->hide();
            // Deletion has to wait: redraw can run inside the click of a button in this very row,
            // and addFile still reads the file held by that button's connection afterwards.
            w->deleteLater();
        }
        delete item;
    }
    _files->setVisible(_expanded);
    _hiddenNote.clear();
    if (!_expanded) return;
    auto* layout = static_cast<QVBoxLayout*>(_files->layout());
    if (_repo.files.empty()) {
        layout->addWidget(smallLabel(_dialog && _dialog->policy().copy == PickerCopy::library
                                         ? McpPlaygroundLocalizations::text("pickerNoCompatibleGguf")
                                         : McpPlaygroundLocalizations::text("pickerNoGgufFiles"),
                                     _files));
        return;
    }
    const QStringList shown = shownFiles();
    for (const auto& file : _repo.files) {
        if (!shown.contains(file.filename)) continue;
        const QString key = _repo.id + QLatin1Char('/') + file.filename;
        auto* row = new QWidget(_files);
        row->setObjectName(QStringLiteral("fileRow"));
        row->setProperty("filename", file.filename);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 2, 4, 2);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(file.filename, row);
        name->setObjectName(QStringLiteral("fileName"));
        name->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
        auto* size = smallLabel(_getSizeLabel(file), row);
        size->setObjectName(QStringLiteral("fileSize"));
        texts->addWidget(name);
        texts->addWidget(size);
        h->addLayout(texts, 1);
        // Tested before _adding, because the view redraws the cards while the finished file is
        // still in that set.
        if (_dialog && _dialog->addedKeys().contains(key)) {
            auto* done = new QLabel(row);
            done->setObjectName(QStringLiteral("added"));
            done->setPixmap(
                PickerHost::iconOrNone(PickerIcon::checkCircle, QColor(0x2E, 0x7D, 0x32), 18).pixmap(18, 18));
            h->addWidget(done);
        } else if (_adding.contains(key)) {
            auto* busy = new QProgressBar(row);
            busy->setObjectName(QStringLiteral("adding"));
            // An empty range turns the bar into a busy indicator without a percentage.
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            busy->setFixedSize(24, 6);
            h->addWidget(busy);
        } else {
            auto* add = new QToolButton(row);
            add->setObjectName(QStringLiteral("addFile"));
            add->setIcon(PickerHost::iconOrNone(PickerIcon::plusCircle, palette().color(QPalette::Highlight), 18));
            tooltipped(add, "pickerAddToList");
            add->setAutoRaise(true);
            // The connection keeps its own copy of the file, independent of the loop and of _repo.
            connect(add, &QToolButton::clicked, this, [this, file] { addFile(file); });
            h->addWidget(add);
        }
        layout->addWidget(row);
    }
    // With five files of which three are shown, the note speaks of two hidden ones.
    const int hidden = static_cast<int>(_repo.files.size()) - static_cast<int>(shown.size());
    if (hidden > 0) {
        _hiddenNote = hiddenFilesNote(hidden);
        auto* note = smallLabel(_hiddenNote, _files, kOrange.name());
        note->setObjectName(QStringLiteral("hiddenFiles"));
        layout->addWidget(note);
    }
}

// ---------------------------------------------------------------------------
// The page

struct HfDiscoverView::AddLane {
    // The lane lets one add at a time use the store. Adds hold it by shared pointer, so those
    // still waiting can finish after the view is gone. The flag stays true while the lane passes
    // from one add to the next.
    bool running = false;
    // One promise per waiting add, in order of arrival; finishing a promise wakes its add.
    std::deque<std::shared_ptr<QPromise<void>>> waiting;
};

// Builds the page and starts the first search with an empty field. The search comes last because
// it redraws at once and needs the field, the filter, the refresh button and the body to exist.
HfDiscoverView::HfDiscoverView(HubDialogPolicy policy, Result result, QWidget* parent)
    : QWidget(parent), _policy(std::move(policy)), _result(std::move(result)), _lane(std::make_shared<AddLane>()) {
    setObjectName(QStringLiteral("hfDiscover"));
    const bool library = _policy.copy == PickerCopy::library;
    const QColor text = palette().color(QPalette::Text);
    auto* outer = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("close"));
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, text, 18));
    tooltipped(close, "pickerClose");
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { closeWithResult(); });
    auto* title = labelled(new QLabel(this), "pickerDiscoverTitle");
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    title->setFont(tf);
    bar->addWidget(close);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto* row = new QHBoxLayout;
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("search"));
    _field->setPlaceholderText(library ? McpPlaygroundLocalizations::text("pickerSearchLibrary")
                                       : McpPlaygroundLocalizations::text("pickerSearch"));
    _field->addAction(PickerHost::iconOrNone(PickerIcon::search, text, 14), QLineEdit::LeadingPosition);
    auto* clear = _field->addAction(PickerHost::iconOrNone(PickerIcon::close, text, 14), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearSearch"));
    clear->setVisible(false);
    connect(_field, &QLineEdit::textChanged, this, [clear](const QString& t) { clear->setVisible(!t.isEmpty()); });
    connect(clear, &QAction::triggered, this, [this] {
        _field->clear();
        _search();
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] { _search(); });
    row->addWidget(_field, 1);
    _sortButton = new QToolButton(this);
    _sortButton->setObjectName(QStringLiteral("sort"));
    _sortButton->setIcon(PickerHost::iconOrNone(PickerIcon::sort, text, 16));
    tooltipped(_sortButton, "pickerSortBy");
    _sortButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(_sortButton);
    const std::pair<const char*, const char*> sorts[] = {{"Most downloaded", "downloads"},
                                                         {"Trending", "trending"},
                                                         {"Most liked", "likes"},
                                                         {"Recently updated", "lastModified"}};
    for (const auto& [label, key] : sorts) {
        QAction* a = menu->addAction(QString::fromLatin1(label));
        a->setCheckable(true);
        a->setData(QString::fromLatin1(key));
        connect(a, &QAction::triggered, this, [this, k = QString::fromLatin1(key)] { setSortKey(k); });
    }
    // Triggering a checkable action toggles its mark, so the marks are set from _sort each time
    // the menu opens. That leaves exactly the current order checked.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* a : menu->actions()) a->setChecked(a->data().toString() == _sort);
    });
    _sortButton->setMenu(menu);
    row->addWidget(_sortButton);
    _refresh = new QToolButton(this);
    _refresh->setObjectName(QStringLiteral("refresh"));
    _refresh->setIcon(PickerHost::iconOrNone(PickerIcon::refresh, text, 16));
    tooltipped(_refresh, "pickerRefresh");
    connect(_refresh, &QToolButton::clicked, this, [this] { _search(); });
    row->addWidget(_refresh);
    outer->addLayout(row);

    outer->addWidget(smallLabel(QStringLiteral("Results from HuggingFace. Tap a file to add it to your model list. You "
                                               "can download it from the model picker afterwards."),
                                this));
    _filter = new QToolButton(this);
    _filter->setObjectName(QStringLiteral("hideTooLarge"));
    _filter->setCheckable(true);
    _filter->setText(library ? McpPlaygroundLocalizations::text("pickerHideLargeLibrary")
                             : McpPlaygroundLocalizations::text("pickerHideLarge"));
    _filter->setIcon(PickerHost::iconOrNone(PickerIcon::filter, kOrange, 14));
    _filter->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(_filter, &QToolButton::toggled, this, [this](bool on) { setHiding(on); });
    outer->addWidget(_filter, 0, Qt::AlignLeft);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _body = new QWidget(scroll);
    _bodyLayout = new QVBoxLayout(_body);
    scroll->setWidget(_body);
    outer->addWidget(scroll, 1);
    redraw();
    _search();
}

// Sorting is done by the search function, not on the results at hand, so a new order needs a new
// search.
void HfDiscoverView::setSortKey(const QString& key) {
    _sort = key;
    _search();
}

// Works from the button and from code. Checking the button calls this again through toggled; that
// second call ends at the first line because _hiding is already set. No search is needed, since
// the filter works on the results already held.
void HfDiscoverView::setHiding(bool hiding) {
    if (_hiding == hiding) return;
    _hiding = hiding;
    if (_filter->isChecked() != hiding) _filter->setChecked(hiding);
    redraw();
}

// Goes by the mark redraw sets, not by isVisible, so it also answers before the page is on screen.
QList<RepoCard*> HfDiscoverView::cards() const {
    QList<RepoCard*> out;
    for (const auto& c : _cards)
        if (c && c->property("shown").toBool()) out.append(c.data());
    return out;
}

QString HfDiscoverView::hiddenReposText() const { return _hiddenRepos ? _hiddenRepos->text() : QString(); }

// Shows the busy state at once, awaits the policy's search and redraws with the outcome. It may be
// called while another search runs.
QCoro::Task<void> HfDiscoverView::_search() {
    QPointer<HfDiscoverView> self(this);
    // Only the newest search's answer is shown, whichever comes back last.
    const quint64 serial = ++_searchSerial;
    _loading = true;
    _error.reset();
    redraw();
    const QString text = _field->text().trimmed();
    // An empty or blank field searches without a term rather than for an empty one.
    const std::optional<QString> search = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    // Copied into the frame, so that the running function survives the view.
    auto run = _policy.search;
    std::optional<std::vector<HfDiscoveryFields>> found;
    std::optional<QString> failure;
    try {
        found = co_await run(search, _sort);
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    // An outdated search leaves _loading alone as well: if search 2 starts while 1 is running, the
    // spinner belongs to 2 until that one ends.
    if (!self || serial != _searchSerial) co_return;
    if (found) {
        _results = std::move(*found);
        // Cards match _results by position, so the old ones must go along with the old results.
        // redraw makes new cards once the list is empty. After a failure both are kept, hidden
        // behind the error panel.
        for (const auto& c : _cards)
            if (c) c->deleteLater();
        _cards.clear();
    }
    _error = failure;
    _loading = false;
    redraw();
}

void HfDiscoverView::redraw() {
    // The body's transient parts are made anew; the cards stay while the results do.
    for (QObject* child : _body->children()) {
        // deleteLater leaves the child list unchanged while the loop walks over it. The body's
        // layout is a child too, but not a widget, and the cast skips it.
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !qobject_cast<RepoCard*>(w)) {
            w->hide();
            w->deleteLater();
        }
    }
    while (QLayoutItem* item = _bodyLayout->takeAt(0)) delete item;
    // The label was among the widgets just given up for deletion; hiddenReposText must not read it
    // any more.
    _hiddenRepos = nullptr;
    _refresh->setEnabled(!_loading);
    _filter->setVisible(_policy.copy == PickerCopy::library || !_results.empty());
    for (const auto& c : _cards)
        if (c) {
            // Cards are hidden, not deleted, so their expanded state and the sizes they looked up
            // survive a change of the filter.
            c->hide();
            c->setProperty("shown", false);
        }

    // One state is shown at a time, in this order: searching, failed, nothing found, results. A
    // failure therefore takes precedence over results from an earlier search.
    if (_loading) {
        auto* spinner = new QProgressBar(_body);
        spinner->setObjectName(QStringLiteral("searching"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumWidth(160);
        _bodyLayout->addStretch(1);
        _bodyLayout->addWidget(spinner, 0, Qt::AlignCenter);
        _bodyLayout->addStretch(1);
    } else if (_error) {
        auto* panel = new QWidget(_body);
        panel->setObjectName(QStringLiteral("errorPanel"));
        auto* v = new QVBoxLayout(panel);
        auto* icon = new QLabel(panel);
        icon->setPixmap(PickerHost::iconOrNone(PickerIcon::errorCircle, QColor(0xD3, 0x2F, 0x2F), 40).pixmap(40, 40));
        v->addWidget(icon, 0, Qt::AlignCenter);
        auto* title = labelled(new QLabel(panel), "pickerLoadFailed");
        v->addWidget(title, 0, Qt::AlignCenter);
        auto* text = smallLabel(*_error, panel);
        text->setObjectName(QStringLiteral("errorText"));
        text->setAlignment(Qt::AlignCenter);
        v->addWidget(text);
        auto* retry =
            new QPushButton(PickerHost::iconOrNone(PickerIcon::refresh, palette().color(QPalette::ButtonText), 14),
                            McpPlaygroundLocalizations::text("pickerRetry"), panel);
        retry->setObjectName(QStringLiteral("retry"));
        retry->setProperty("variant", QStringLiteral("outlined"));
        connect(retry, &QPushButton::clicked, this, [this] { _search(); });
        v->addWidget(retry, 0, Qt::AlignCenter);
        _bodyLayout->addStretch(1);
        _bodyLayout->addWidget(panel);
        _bodyLayout->addStretch(1);
    } else if (_results.empty()) {
        auto* none = labelled(new QLabel(_body), "pickerNoneFound");
        none->setObjectName(QStringLiteral("noResults"));
        _bodyLayout->addStretch(1);
        _bodyLayout->addWidget(none, 0, Qt::AlignCenter);
        _bodyLayout->addStretch(1);
    } else {
        // Made once per set of results, one for each repository including the filtered ones, so
        // positions keep matching. The limit given here is replaced by setSizeLimit before a card
        // is shown.
        if (_cards.isEmpty())
            for (const auto& repo : _results) _cards.append(new RepoCard(repo, this, 0, false, _body));
        const auto visible = visibleRepositories(_results, _hiding, _policy.estimate);
        const std::int64_t limit = _hiding ? kCpuSizeLimit : 0;
        for (size_t i : visible) {
            RepoCard* card = _cards.value(static_cast<int>(i));
            if (!card) continue;
            card->setSizeLimit(limit, _hiding);
            _bodyLayout->addWidget(card);
            card->show();
            card->setProperty("shown", true);
        }
        const int hidden = static_cast<int>(_results.size() - visible.size());
        if (hidden > 0) {
            _hiddenRepos = smallLabel(hiddenReposNote(hidden), _body, kOrange.name());
            _hiddenRepos->setObjectName(QStringLiteral("hiddenRepos"));
            _bodyLayout->addWidget(_hiddenRepos);
        }
        _bodyLayout->addStretch(1);
    }
    // Sent after the body is complete, so a listener sees the finished state.
    Q_EMIT redrawn();
}

// Completes with whether the entry was stored. The arguments are taken by value because the add
// may wait a while for its turn.
QCoro::Task<bool> HfDiscoverView::_addFile(HfDiscoveryFields repo, HfGgufFileFields file) {
    QPointer<HfDiscoverView> self(this);
    auto lane = _lane;
    // With the lane and the store function held locally, an add that has begun runs to its end
    // even if the view is closed.
    auto store = _policy.store;
    // Each add rewrites the whole list, so they run one after the other: a
    // waiting add gets the lane handed over when the one before it ends.
    if (lane->running) {
        auto turn = std::make_shared<QPromise<void>>();
        turn->start();
        lane->waiting.push_back(turn);
        QFuture<void> ready = turn->future();
        // With adds A, B and C started together, B and C wait here. A wakes B when it ends, B
        // wakes C, and C finds nobody waiting and frees the lane.
        co_await ready;
    } else {
        lane->running = true;
    }
    const EmbeddedGgufModel entry = hubEntry(repo, file);
    bool stored = false;
    try {
        co_await store(entry, file.sha256);
        stored = true;
    } catch (...) {
        // Any failure is caught, since the code below has to pass the lane on; otherwise the adds
        // behind this one would wait forever.
        stored = false;
    }
    if (!lane->waiting.empty()) {
        auto next = lane->waiting.front();
        lane->waiting.pop_front();
        next->finish();
    } else {
        lane->running = false;
    }
    // Without the view there is nothing to mark or report, but the caller still learns whether the
    // entry was stored.
    if (!stored || !self) co_return stored;
    _addedKeys.insert(repo.id + QLatin1Char('/') + file.filename);
    _added.push_back(entry);
    // Each card reads the added keys while redrawing, so the check mark appears through this call.
    for (const auto& c : _cards)
        if (c) c->redraw();
    PickerHost::current().showSnack(this, QStringLiteral("Added \"%1\"").arg(entry.fields().displayName),
                                    SnackTone::success, 4);
    co_return true;
}

// Sets the result even when nothing was added: an empty list means the page was closed by its
// button, while no list means it ended another way. It is written before the answer, since show
// reads it right after.
void HfDiscoverView::closeWithResult() {
    *_result = _added;
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant(true));
}

// Holds its own reference to the result, so reading it does not depend on the view still existing.
QCoro::Task<std::optional<std::vector<EmbeddedGgufModel>>> HfDiscoverView::show(QWidget* context,
                                                                                HubDialogPolicy policy) {
    auto result = std::make_shared<std::optional<std::vector<EmbeddedGgufModel>>>();
    auto* view = new HfDiscoverView(std::move(policy), result, context);
    HostDialogShape shape;
    shape.fullScreen = true;
    co_await PickerHost::current().present(context, view, shape);
    co_return *result;
}

// Leaves lookupSize unset, so sizes come from the hub or from the estimate by file name.
QCoro::Task<std::optional<std::vector<EmbeddedGgufModel>>> HfDiscoverDialog::show(QWidget* context) {
    HubDialogPolicy policy;
    policy.copy = PickerCopy::library;
    policy.estimate = &hub::librarySizeEstimate;
    policy.search = [](std::optional<QString> search, QString sort) -> QCoro::Task<std::vector<HfDiscoveryFields>> {
        co_return co_await EmbeddedModelManager::instance().core().searchHub(std::move(search), std::move(sort));
    };
    policy.store = [](EmbeddedGgufModel entry, QString sha256) -> QCoro::Task<void> {
        auto& store = EmbeddedModelManager::instance();
        // Taken before the entry is moved away on the next line; the checksum is saved under this
        // name.
        const QString file = entry.filename();
        co_await store.addCustomModel(std::move(entry));
        // The checksum follows a successful add: if storing the entry throws, none is saved. A
        // file without one is added all the same.
        if (!sha256.isEmpty()) co_await store.core().saveExpectedSha256(file, sha256);
    };
    co_return co_await HfDiscoverView::show(context, std::move(policy));
}

} // namespace mcp_ui_core
