/*
 * Shows the script and tool libraries as list pages, with buttons to create, edit, delete and add
 * samples, and registers the five screens. One base page owns the widgets, the loading state and
 * the flow of every action; a subclass supplies its texts and the calls into its storage service.
 * Data goes from the service through storeRows() into _rows and from there, in rebuildRows(), into
 * list items that carry the entry's id. Changes pass two gates: the library must have been read,
 * and no other change may be running (_busy). After a change the rows are taken from the service
 * again, and closing the page reports whether that happened.
 */
#include "norbrel/screens/scripts/script_library_screens.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/mcp/servers/js_bridge_mcp_server.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/screens/scripts/js_tool_editor_dialog.h"
#include "norbrel/screens/scripts/library_script_editor_dialog.h"
#include "norbrel/screens/scripts/py_tool_editor_dialog.h"
#include "norbrel/screens/scripts/sample_scripts.h"
#include "norbrel/screens/scripts/ssh_script_editor_dialog.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/clamped_label.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

namespace {

const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kRed(0xEF, 0x53, 0x50);

// Compares lower-cased names, and the stable sort leaves names that differ only in case in the
// order they came: "b", "A", "a" becomes "A", "a", "b".
template <class T, class NameOf>
void sortByName(std::vector<T>& items, NameOf nameOf) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return nameOf(a).toLower() < nameOf(b).toLower(); });
}

// The subtitle is a single line, so line breaks become spaces and the text after the first one
// still runs on in it.
QString oneLine(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// Only an empty description gives way to the substitute; one made of blanks is kept.
QString pick(const QString& description, const QString& otherwise) {
    return description.isEmpty() ? otherwise : oneLine(description);
}

} // namespace

// ---- the shared page ----------------------------------------------------------------------

ScriptLibraryPage::ScriptLibraryPage(Glyph icon, ServerClientLookup serverClient, InsertPromptCallback onInsert,
                                     QWidget* parent)
    : QWidget(parent), _icon(icon), _serverClient(std::move(serverClient)), _onInsert(std::move(onInsert)) {}

ScriptLibraryPage::~ScriptLibraryPage() = default;

// Each subclass calls this from its own constructor body. It needs the subclass's texts(), and a
// virtual call made from the base constructor would not reach it.
void ScriptLibraryPage::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(QString(), this);
    // The header's leading button leaves with the visit's answer.
    if (QToolButton* leading = _header->leadingButton()) {
        // Removes the header's own click handler first. If it stayed, a click would run both it
        // and closePage(), and only closePage() passes on whether something changed.
        disconnect(leading, &QToolButton::clicked, _header, nullptr);
        connect(leading, &QToolButton::clicked, this, [this] { closePage(); });
    }
    // Actions are taken over just once, here, so addLeadingAction() has an effect only before
    // build().
    for (QAction* action : _leading) _header->addAction(action);
    const Texts t = texts();
    // An empty samplesTip means a library without samples: neither the header action nor the
    // button on the empty page is made, and both pointers are tested wherever they are used.
    if (!t.samplesTip.isEmpty()) {
        _samplesAction =
            new QAction(glyphIcon(Glyph::flask, palette().color(QPalette::WindowText), 18), QString(), this);
        _samplesAction->setObjectName(QStringLiteral("loadSamples"));
        connect(_samplesAction, &QAction::triggered, this, [this] { loadSamples(); });
        _header->addAction(_samplesAction);
    }
    _newAction = new QAction(glyphIcon(Glyph::plus, palette().color(QPalette::WindowText), 18), QString(), this);
    _newAction->setObjectName(QStringLiteral("newEntry"));
    connect(_newAction, &QAction::triggered, this, [this] { openEditor(std::nullopt); });
    _header->addAction(_newAction);
    column->addWidget(_header);

    _stack = new QStackedWidget(this);
    _spinner = new QWidget(_stack);
    auto* spinColumn = new QVBoxLayout(_spinner);
    auto* bar = new QProgressBar(_spinner);
    // A range from 0 to 0 makes Qt draw a busy bar that shows no amount.
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    spinColumn->addWidget(bar, 0, Qt::AlignCenter);
    _stack->addWidget(_spinner);

    _empty = new QWidget(_stack);
    _empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->addStretch(1);
    _emptyIcon = new QLabel(_empty);
    _emptyIcon->setPixmap(glyphIcon(_icon, QColor(0xBD, 0xBD, 0xBD), 64).pixmap(64, 64));
    emptyColumn->addWidget(_emptyIcon, 0, Qt::AlignHCenter);
    _emptyTitle = new QLabel(_empty);
    QFont titleFont = _emptyTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setBold(true);
    _emptyTitle->setFont(titleFont);
    emptyColumn->addWidget(_emptyTitle, 0, Qt::AlignHCenter);
    _emptyHint = new QLabel(_empty);
    mcp_ui_core::holdReadableTone(_emptyHint, QColor(0x808080));
    _emptyHint->setWordWrap(true);
    _emptyHint->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(_emptyHint);
    _createButton = makeButton(QString(), _empty);
    _createButton->setObjectName(QStringLiteral("createButton"));
    connect(_createButton, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    if (!t.samplesTip.isEmpty()) {
        _samplesButton = makeButton(QString(), _empty, QStringLiteral("outlined"));
        _samplesButton->setObjectName(QStringLiteral("samplesButton"));
        connect(_samplesButton, &QPushButton::clicked, this, [this] { loadSamples(); });
    }
    // Either both buttons share a centred row, samples first, or they stand one below the other,
    // create first.
    if (t.samplesBeside && _samplesButton) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(_samplesButton);
        row->addWidget(_createButton);
        row->addStretch(1);
        emptyColumn->addLayout(row);
    } else {
        emptyColumn->addWidget(_createButton, 0, Qt::AlignHCenter);
        if (_samplesButton) emptyColumn->addWidget(_samplesButton, 0, Qt::AlignHCenter);
    }
    emptyColumn->addStretch(2);
    _stack->addWidget(_empty);

    _failed = new QWidget(_stack);
    _failed->setObjectName(QStringLiteral("loadFailed"));
    auto* failedColumn = new QVBoxLayout(_failed);
    failedColumn->addStretch(1);
    _failedText = new QLabel(_failed);
    _failedText->setObjectName(QStringLiteral("loadFailedText"));
    _failedText->setWordWrap(true);
    _failedText->setAlignment(Qt::AlignHCenter);
    failedColumn->addWidget(_failedText);
    _reloadButton = makeButton(QString(), _failed, QStringLiteral("outlined"));
    _reloadButton->setObjectName(QStringLiteral("reloadButton"));
    connect(_reloadButton, &QPushButton::clicked, this, [this] { reload(); });
    failedColumn->addWidget(_reloadButton, 0, Qt::AlignHCenter);
    failedColumn->addStretch(2);
    _stack->addWidget(_failed);

    _list = new QListWidget(_stack);
    _list->setObjectName(QStringLiteral("entries"));
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid palette(mid); }"));
    // Enter and Delete on the list are handled in eventFilter().
    _list->installEventFilter(this);
    // The click opens the entry by the id stored in the item, not by its position, so the order of
    // the rows does not matter.
    connect(_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openEditor(item->data(Qt::UserRole).toString()); });
    _stack->addWidget(_list);
    column->addWidget(_stack, 1);

    relabel();
    updateActions();
    // The page starts on the spinner. The load queued below runs from the event loop, after the
    // subclass constructor has finished, so its virtual storage calls reach the complete object.
    _stack->setCurrentWidget(_spinner);
    // The first load starts with the page; nobody waits for it.
    QMetaObject::invokeMethod(
        this, [this] { load(); }, Qt::QueuedConnection);
}

void ScriptLibraryPage::addLeadingAction(QAction* action) { _leading << action; }

// Returns the server client to work with, or none for the local library. It is asked anew for each
// operation, so a change of server mode counts from the next operation on.
ScriptLibraryPage::Client ScriptLibraryPage::client() const {
    if (!followsServerMode()) return std::nullopt;
    return currentServerClient(_serverClient);
}

// The names as the rows show them; loadSamples() passes them on so that samples already in the
// list are left out.
QStringList ScriptLibraryPage::names() const {
    QStringList out;
    for (const Row& row : _rows) out << row.name;
    return out;
}

QString ScriptLibraryPage::lineCount(const QString& content) {
    // Line breaks plus one: "a\nb" counts as 2, an empty text as 1, and a text that ends in a line
    // break counts the empty last line too.
    return L::of().slLines().arg(content.count(QLatin1Char('\n')) + 1);
}

QString ScriptLibraryPage::updatedText(const mcp_core::DateTime& updatedAt) {
    // Shown in local time, with a blank in place of the T between date and time.
    QString text = updatedAt.toLocal().toIso8601();
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    return L::of().slUpdated().arg(text);
}

void ScriptLibraryPage::showSyncError(const std::optional<QString>& error) {
    // Without an error nothing is shown. Both callers report the finished change first, since this
    // error concerns the server and comes on top of it.
    if (error) SnackBar::show(this, L::of(this).slSyncFailed().arg(shownError(L::of(this), *error)), SnackKind::error);
}

// True once a load has ended without an error, also when the library turned out empty. Opening,
// deleting and adding samples all test it, because keys and row buttons do not go through the
// actions switched off below.
bool ScriptLibraryPage::libraryRead() const { return !_loading && _loadError.isEmpty(); }

void ScriptLibraryPage::updateActions() {
    // Until a read worked there is no list to add to: a change would be
    // stored over, or pushed in place of, a library nobody has seen.
    const bool read = libraryRead();
    _newAction->setEnabled(read);
    _createButton->setEnabled(read);
    if (_samplesAction) _samplesAction->setEnabled(read);
    if (_samplesButton) _samplesButton->setEnabled(read);
}

void ScriptLibraryPage::closePage() {
    // Hands _changed to whoever opened the page; refresh() sets it. Outside a navigator nothing
    // happens.
    if (Navigator* navigator = Navigator::of(this)) navigator->requestPop(QVariant(_changed));
}

QCoro::Task<void> ScriptLibraryPage::load() {
    // Turns null when the page is destroyed during an await. After every await it has to be tested
    // before a member is touched; the same pattern is used in all coroutines of the page.
    QPointer<ScriptLibraryPage> self(this);
    // The client is fixed before the first await, so the whole load works with one and the same.
    const Client c = client();
    try {
        auto loading = storeLoad(c);
        co_await std::move(loading);
    } catch (const std::exception& e) {
        // Logged before the page is tested, so a failure is recorded even when the user has
        // already left.
        log.info(QStringLiteral("[ScriptLibrary] Failed to load: ") + mcp_core::errorText(e));
        if (!self) co_return;
        // An unread library is not an empty one: the page says so and offers Reload.
        _loadError = mcp_core::messageOf(e);
        // _rows keeps its former content here, but it is not shown: rebuildRows() picks the
        // failure view as long as _loadError is set.
        _loading = false;
        rebuildRows();
        co_return;
    }
    if (!self) co_return;
    // All three members are set before rebuildRows(), which reads them to choose the view and to
    // enable the buttons.
    _loadError.clear();
    _rows = storeRows();
    _loading = false;
    rebuildRows();
}

void ScriptLibraryPage::reload() {
    // A press while a load is still running is dropped, so no second load overlaps the first.
    if (_loading) return;
    // Set before rebuildRows(), which then shows the spinner and switches the change buttons off
    // until load() is done.
    _loading = true;
    _loadError.clear();
    rebuildRows();
    auto loading = load();
    Q_UNUSED(loading); // load() catches its failures and shows them on the page
}

void ScriptLibraryPage::showStoreFailure(const QString& text, const QString& cause) {
    // The text carries the placeholder that the translated cause is put into.
    SnackBar::show(this, text.arg(shownError(L::of(this), cause)), SnackKind::error);
}

void ScriptLibraryPage::refresh() {
    // Takes the rows the service now holds, without a new load. Called after a change has gone
    // through.
    _rows = storeRows();
    _changed = true;
    rebuildRows();
}

QCoro::Task<void> ScriptLibraryPage::openEditor(std::optional<QString> id) {
    // _busy stays set for as long as the dialog is open, so a second click, Enter or Delete in the
    // meantime does nothing. Without an id the editor opens for a new entry.
    if (_busy || !libraryRead()) co_return;
    QPointer<ScriptLibraryPage> self(this);
    _busy = true;
    bool saved = false;
    try {
        auto editing = editEntry(id);
        saved = co_await std::move(editing);
    } catch (const std::exception& e) {
        // An error leaves saved false, so the rows stay as they are, while _busy is still cleared
        // below and the page remains usable.
        if (self) SnackBar::show(this, mcp_core::errorText(e), SnackKind::error);
    }
    if (!self) co_return;
    _busy = false;
    if (saved) refresh();
}

QCoro::Task<void> ScriptLibraryPage::deleteEntry(QString id) {
    if (_busy || !libraryRead()) co_return;
    const auto it = std::find_if(_rows.begin(), _rows.end(), [&](const Row& r) { return r.id == id; });
    if (it == _rows.end()) co_return;
    // Copied because the iterator points into _rows, and refresh() replaces those before the
    // closing message names the entry.
    const QString name = it->name;
    QPointer<ScriptLibraryPage> self(this);
    // Taken before the question is asked, so the question and the later message are in the same
    // language.
    const Texts t = texts();
    _busy = true;
    ConfirmOptions options;
    options.title = t.confirmTitle;
    options.text = t.confirmText.arg(name);
    options.confirmLabel = lookedUp(&L::slDelete);
    options.destructive = true;
    auto asking = ConfirmDialog::ask(this, options);
    const bool confirmed = co_await std::move(asking);
    if (!self) co_return;
    // Declining must clear _busy as well; otherwise the page would ignore every later edit, delete
    // and sample request.
    if (!confirmed) {
        _busy = false;
        co_return;
    }
    // Storage can fail in two ways. An exception ends the action below; a returned text is a
    // failed sync, which is shown after the list has been refreshed and the deletion reported.
    std::optional<QString> syncError;
    try {
        // The client is asked for only after the confirmation, so the server mode at that moment
        // counts, not the one when the question appeared.
        auto deleting = storeDelete(id, client());
        syncError = co_await std::move(deleting);
    } catch (const std::exception& e) {
        // A failed local write ends the action without a refresh.
        log.info(QStringLiteral("[ScriptLibrary] Delete failed: ") + mcp_core::errorText(e));
        if (self) {
            _busy = false;
            showStoreFailure(L::of(this).userDeleteFailed(), mcp_core::messageOf(e));
        }
        co_return;
    }
    if (!self) co_return;
    _busy = false;
    refresh();
    SnackBar::show(this, t.deleted.arg(name));
    showSyncError(syncError);
}

// The answer of a library without samples: a count of 0 and no sync error.
QCoro::Task<ScriptLibraryPage::SamplesAdded> ScriptLibraryPage::addSamples(QStringList, Client) {
    co_return SamplesAdded{};
}

QCoro::Task<void> ScriptLibraryPage::loadSamples() {
    // The samples are added by name against the list shown: an unread list would add every one twice.
    if (_busy || !libraryRead()) co_return;
    QPointer<ScriptLibraryPage> self(this);
    _busy = true;
    SamplesAdded added;
    try {
        // Names and client are read once at the start. The subclass compares its samples with
        // these names and counts only those it adds.
        auto adding = addSamples(names(), client());
        added = co_await std::move(adding);
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[ScriptLibrary] Adding samples failed: ") + mcp_core::errorText(e));
        if (self) {
            _busy = false;
            showStoreFailure(L::of(this).userStoreFailed(), mcp_core::messageOf(e));
        }
        co_return;
    }
    if (!self) co_return;
    _busy = false;
    refresh();
    const Texts t = texts();
    // A count of 1 takes the singular text, 3 the plural one with the number put in, and 0 says
    // that all samples are there already.
    if (added.count > 0) SnackBar::show(this, (added.count == 1 ? t.samplesOne : t.samplesMany).arg(added.count));
    else SnackBar::show(this, t.allSamplesExist);
    showSyncError(added.syncError);
}

QString ScriptLibraryPage::idAt(int index) const {
    // QListWidget returns null for an index outside the list; the id is then empty.
    QListWidgetItem* item = _list->item(index);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

bool ScriptLibraryPage::eventFilter(QObject* watched, QEvent* event) {
    // Returning true consumes the key, so the list does not handle it as well. Without a current
    // row the key goes on to the normal handling.
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int row = _list->currentRow();
        // Qt reports the main Enter key as Key_Return and the one on the number pad as Key_Enter;
        // both open the editor.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && row >= 0) {
            openEditor(idAt(row));
            return true;
        }
        if (key == Qt::Key_Delete && row >= 0) {
            // Nothing is lost by the key alone, since deleteEntry() asks first.
            deleteEntry(idAt(row));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScriptLibraryPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The event can arrive before build() has made the widgets, hence the test of _header. The
    // rows are rebuilt because their button tooltips and accessible names are set only when a row
    // widget is made.
    if (event->type() == QEvent::LanguageChange && _header) {
        relabel();
        rebuildRows();
    }
}

// Sets every fixed text of the page. It relies on all views existing, which is why build() calls
// it after the last one; the sample widgets alone may be null.
void ScriptLibraryPage::relabel() {
    const Texts t = texts();
    _header->setTitle(t.title);
    _newAction->setText(t.newTip);
    _newAction->setToolTip(t.newTip);
    if (_samplesAction) {
        _samplesAction->setText(t.samplesTip);
        _samplesAction->setToolTip(t.samplesTip);
    }
    _emptyTitle->setText(t.emptyTitle);
    _emptyHint->setText(t.emptyHint);
    _createButton->setText(t.createLabel);
    if (_samplesButton) _samplesButton->setText(t.samplesLabel);
    _reloadButton->setText(L::of(this).reload());
    // The failure text joins a translated sentence with a translated cause, so it is put together
    // again from the stored error.
    if (!_loadError.isEmpty())
        _failedText->setText(L::of(this).slLoadFailed().arg(shownError(L::of(this), _loadError)));
}

// Builds the widget for one row. It has no parent yet; rebuildRows() hands it to the list, which
// then owns it.
QWidget* ScriptLibraryPage::rowWidget(const Row& row) {
    const Texts t = texts();
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("row_") + row.id);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(12, 8, 8, 8);
    auto* avatar = new QLabel(widget);
    avatar->setFixedSize(36, 36);
    avatar->setAlignment(Qt::AlignCenter);
    // Without a colour of its own the disc is the icon's colour at alpha 38 of 255, about 15 %:
    // blue gives rgba(33, 150, 243, 38).
    const QColor disc = row.avatarColor.isValid()
                            ? row.avatarColor
                            : QColor(row.iconColor.red(), row.iconColor.green(), row.iconColor.blue(), 38);
    // A radius of 18 is half the fixed side of 36, which makes the square label a circle.
    avatar->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4); border-radius: 18px;")
                              .arg(disc.red())
                              .arg(disc.green())
                              .arg(disc.blue())
                              .arg(disc.alpha()));
    avatar->setPixmap(glyphIcon(_icon, row.iconColor, 20).pixmap(20, 20));
    line->addWidget(avatar);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(row.name, widget);
    title->setObjectName(QStringLiteral("rowTitle"));
    QFont semi = title->font();
    semi.setWeight(QFont::DemiBold);
    title->setFont(semi);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    for (const Badge& badge : row.badges) {
        auto* label = new QLabel(badge.text, widget);
        label->setObjectName(QStringLiteral("badge"));
        // A pill as high as its text: a badge that took the row's spare height drew as a tall box.
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        const QColor c = badge.color;
        // The badge's colour in the shade that reads on its tint over this theme's page.
        const QColor tint(c.red(), c.green(), c.blue(), 38);
        const QColor ink = mcp_ui_core::readableTone(c, mcp_ui_core::over(tint, mcp_ui_core::groundOf(widget)));
        // A badge with plainText leaves out the colour rule and keeps the normal text colour; its
        // background is tinted all the same.
        label->setStyleSheet(QStringLiteral("QLabel { %1 font-size: 11px; background: rgba(%2, %3, %4, 38); "
                                            "border-radius: 8px; padding: 2px 8px; margin-left: 6px; }")
                                 .arg(badge.plainText ? QString() : QStringLiteral("color: %1;").arg(ink.name()))
                                 .arg(c.red())
                                 .arg(c.green())
                                 .arg(c.blue()));
        titleRow->addWidget(label, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    // One line; a longer description ends in an ellipsis and shows whole as tooltip.
    auto* subtitle = new ClampedLabel(row.subtitle, 1, widget);
    subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    mcp_ui_core::holdReadableTone(subtitle, QColor(Qt::gray));
    subtitle->setMinimumWidth(40);
    // One line high from the start: the row's height is taken before the label
    // knows its width, when the whole description would still wrap to several.
    subtitle->setFixedHeight(subtitle->fontMetrics().lineSpacing());
    column->addWidget(subtitle);
    // Rows without a mode text get no third line and stay lower.
    if (!row.modeText.isEmpty()) {
        auto* mode = new QLabel(row.modeText, widget);
        mode->setObjectName(QStringLiteral("rowMode"));
        mode->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(row.modeColor.name()));
        column->addWidget(mode);
    }
    line->addLayout(column, 1);

    const L& l = L::of(this);
    auto* edit = new QToolButton(widget);
    edit->setObjectName(QStringLiteral("editButton"));
    edit->setAutoRaise(true);
    // Neither row button takes the focus, so it stays on the list, where eventFilter() handles
    // Enter and Delete.
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setIcon(glyphIcon(Glyph::edit, palette().color(QPalette::WindowText), 18));
    // The icon button has no text, so the accessible name is set in every library, while the
    // tooltip depends on rowTooltips.
    edit->setAccessibleName(l.slEdit());
    if (t.rowTooltips) edit->setToolTip(l.slEdit());
    // The click handlers keep a copy of the id. The row is a reference into _rows, which the next
    // refresh() or load() replaces.
    const QString id = row.id;
    connect(edit, &QToolButton::clicked, this, [this, id] { openEditor(id); });
    line->addWidget(edit);
    auto* remove = new QToolButton(widget);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setIcon(glyphIcon(Glyph::trash, kRed, 18));
    remove->setAccessibleName(l.slDelete());
    if (t.rowTooltips) remove->setToolTip(l.slDelete());
    connect(remove, &QToolButton::clicked, this, [this, id] { deleteEntry(id); });
    line->addWidget(remove);
    return widget;
}

// Shows one of four views: the spinner while loading, else the load failure, else the empty page
// or the list. The order matters, because _rows may still hold older entries during the first two.
void ScriptLibraryPage::rebuildRows() {
    // Comes before the early returns, so the buttons match the state in the loading and failure
    // views too.
    updateActions();
    if (_loading) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    if (!_loadError.isEmpty()) {
        _failedText->setText(L::of(this).slLoadFailed().arg(shownError(L::of(this), _loadError)));
        _stack->setCurrentWidget(_failed);
        return;
    }
    // The current entry is remembered by id before clear() drops the items. Its position may
    // differ afterwards, since a changed name can move it in a sorted library.
    const QString current = _list->currentRow() >= 0 ? idAt(_list->currentRow()) : QString();
    _list->clear();
    int select = -1;
    for (const Row& row : _rows) {
        // Constructed with the list as parent, the item appends itself, so its index is count() -
        // 1 further down.
        auto* item = new QListWidgetItem(_list);
        item->setData(Qt::UserRole, row.id);
        // The item has no text of its own, because the row widget draws everything; this gives
        // screen readers the name.
        item->setData(Qt::AccessibleTextRole, row.name);
        QWidget* widget = rowWidget(row);
        // An item does not take its height from the widget set on it, so the size is passed on by
        // hand.
        item->setSizeHint(widget->sizeHint());
        _list->setItemWidget(item, widget);
        if (row.id == current) select = _list->count() - 1;
    }
    // If the remembered entry is gone, the first row becomes current: with A, B, C and B deleted,
    // select stays -1 and row 0 is taken. Enter and Delete thus have a row to act on whenever the
    // list is not empty.
    if (_list->count() > 0) _list->setCurrentRow(select >= 0 ? select : 0);
    const bool empty = _rows.empty();
    _stack->setCurrentWidget(empty ? _empty : static_cast<QWidget*>(_list));
    // Reached only when the library has been read; the loading and failure views return earlier.
    rowsChanged();
}

// ---- SSH shell scripts -------------------------------------------------------------------

ScriptLibraryScreen::ScriptLibraryScreen(ServerClientLookup serverClient, InsertPromptCallback onInsertScriptPrompt,
                                         QWidget* parent)
    : ScriptLibraryPage(Glyph::terminal, std::move(serverClient), std::move(onInsertScriptPrompt), parent) {
    setObjectName(QStringLiteral("scriptLibraryScreen"));
    build();
}

// Looked up anew on each call, so relabel() gets the current language. The same holds for the
// texts() of the other screens.
ScriptLibraryPage::Texts ScriptLibraryScreen::texts() const {
    const L& l = L::of(this);
    Texts t;
    t.title = l.slSshTitle();
    t.newTip = l.slSshNew();
    t.samplesTip = l.slLoadSampleScripts();
    t.emptyTitle = l.slSshEmptyTitle();
    t.emptyHint = l.slSshEmptyHint();
    t.createLabel = l.slSshCreate();
    t.samplesLabel = l.slLoadSampleScripts();
    t.confirmTitle = l.slSshConfirmTitle();
    t.confirmText = l.slSshConfirmText();
    t.deleted = l.slSshDeleted();
    t.samplesOne = l.slSshSampleAdded();
    t.samplesMany = l.slSshSamplesAdded();
    t.allSamplesExist = l.slAllSampleScriptsExist();
    return t;
}

QCoro::Task<void> ScriptLibraryScreen::storeLoad(Client client) {
    auto loading = ScriptLibraryService::instance().load(client);
    co_await std::move(loading);
    // The service keeps a load failure in lastLoadError(). It is thrown here because the page's
    // load() learns of failures through exceptions; without this a failed read would show as a
    // list.
    if (const auto& failure = ScriptLibraryService::instance().lastLoadError())
        throw std::runtime_error(failure->toStdString());
}

std::vector<ScriptLibraryPage::Row> ScriptLibraryScreen::storeRows() const {
    const L& l = L::of(this);
    std::vector<Row> rows;
    for (const ShellScript& script : ScriptLibraryService::instance().scripts()) {
        Row row;
        row.id = script.id();
        row.name = script.name();
        // A script without a description shows its number of lines instead.
        row.subtitle = pick(script.description(), lineCount(script.content()));
        // Only this library fills the mode line: local scripts in green, those run over SSH in
        // grey.
        row.modeText = l.slModeLabel() + (script.runLocally() ? l.slModeLocal() : l.slModeSsh());
        row.modeColor = script.runLocally() ? kGreen : kGrey;
        row.iconColor = kBlue;
        rows.push_back(std::move(row));
    }
    return rows;
}

QCoro::Task<bool> ScriptLibraryScreen::editEntry(std::optional<QString> id) {
    std::optional<ShellScript> existing;
    // Without an id existing stays empty, and the dialog gets no record to edit.
    if (id) existing = ScriptLibraryService::instance().findById(*id);
    // The dialog has its own callback type. An unset callback is passed on as an unset one of that
    // type, so the dialog can still tell that there is no prompt to insert into.
    const InsertPromptCallback insert = onInsert();
    auto editing = _ScriptEditorDialog::show(
        this, existing,
        insert ? _ScriptEditorDialog::InsertScriptPrompt(insert) : _ScriptEditorDialog::InsertScriptPrompt(),
        serverLookup());
    co_return co_await std::move(editing);
}

QCoro::Task<std::optional<QString>> ScriptLibraryScreen::storeDelete(QString id, Client client) {
    auto deleting = ScriptLibraryService::instance().deleteScript(id, client);
    const ScriptChangeOutcome outcome = co_await std::move(deleting);
    // A failed sync is returned rather than thrown, so the page still refreshes and reports the
    // deletion.
    co_return outcome.syncError;
}

QCoro::Task<ScriptLibraryPage::SamplesAdded> ScriptLibraryScreen::addSamples(QStringList shown, Client client) {
    SamplesAdded added;
    for (const samples::SampleScript& sample : samples::sshShellSamples()) {
        // The comparison is exact, including case: a sample the user has renamed counts as missing
        // and is added again.
        if (shown.contains(sample.name)) continue;
        AddScriptArgs args;
        args.content = sample.content;
        args.description = sample.description;
        args.name = sample.name;
        // Each sample is awaited before the next, so they are stored one at a time and in the
        // order of the sample list.
        auto adding = ScriptLibraryService::instance().addScript(args, client);
        const ScriptAdded result = co_await std::move(adding);
        // A failed sync does not stop the loop. The last one is kept for the message, and a later
        // success does not clear it.
        if (result.syncError) added.syncError = result.syncError;
        ++added.count;
    }
    co_return added;
}

// ---- Python tools ------------------------------------------------------------------------

PyToolLibraryScreen::PyToolLibraryScreen(ServerClientLookup serverClient, InsertPromptCallback onInsertToolPrompt,
                                         QWidget* parent)
    : ScriptLibraryPage(Glyph::terminal, std::move(serverClient), std::move(onInsertToolPrompt), parent) {
    setObjectName(QStringLiteral("pyToolLibraryScreen"));
    build();
}

ScriptLibraryPage::Texts PyToolLibraryScreen::texts() const {
    const L& l = L::of(this);
    Texts t;
    t.title = l.slPyTitle();
    t.newTip = l.slPyNew();
    t.samplesTip = l.slLoadSampleTools();
    t.emptyTitle = l.slPyEmptyTitle();
    t.emptyHint = l.slPyEmptyHint();
    t.createLabel = l.slPyCreate();
    t.samplesLabel = l.slPyLoadSamples();
    t.samplesBeside = true;
    t.rowTooltips = false;
    t.confirmTitle = l.slPyConfirmTitle();
    t.confirmText = l.slPyConfirmText();
    t.deleted = l.slPyDeleted();
    t.samplesOne = l.slPySampleAdded();
    t.samplesMany = l.slPySamplesAdded();
    t.allSamplesExist = l.slPyAllSamplesExist();
    return t;
}

QCoro::Task<void> PyToolLibraryScreen::storeLoad(Client client) {
    auto loading = PyToolLibraryService::instance().load(client);
    co_await std::move(loading);
    // A recorded failure is thrown, as in the SSH library, so that the page offers Reload.
    if (const auto& failure = PyToolLibraryService::instance().lastLoadError())
        throw std::runtime_error(failure->toStdString());
}

std::vector<ScriptLibraryPage::Row> PyToolLibraryScreen::storeRows() const {
    const L& l = L::of(this);
    // A copy, so sorting for display leaves the service's own list in its order.
    std::vector<PyToolDefinition> tools = PyToolLibraryService::instance().tools();
    sortByName(tools, [](const PyToolDefinition& t) { return t.name(); });
    std::vector<Row> rows;
    for (const PyToolDefinition& tool : tools) {
        Row row;
        row.id = tool.id();
        row.name = tool.name();
        // The description passes through shownSeededText() with the current language first; if the
        // result is empty, the time of the last update stands in.
        row.subtitle = pick(shownSeededText(l, tool.description()), updatedText(tool.updatedAt()));
        // The two badges are independent, and a tool can carry both. The icon colour follows
        // venvReady() alone, so a disabled tool that is ready stays green.
        if (!tool.isActive()) row.badges.push_back({l.slBadgeDisabled(), kGrey});
        if (!tool.venvReady()) row.badges.push_back({l.slBadgeNotInit(), kOrange});
        row.iconColor = tool.venvReady() ? kGreen : kOrange;
        // A fixed pale disc for every row, in place of the one rowWidget() would derive from the
        // icon's colour.
        row.avatarColor = QColor(0xE8, 0xF5, 0xE9);
        rows.push_back(std::move(row));
    }
    return rows;
}

QCoro::Task<bool> PyToolLibraryScreen::editEntry(std::optional<QString> id) {
    std::optional<PyToolDefinition> existing;
    if (id) existing = PyToolLibraryService::instance().getById(*id);
    auto editing = PyToolEditorDialog::show(this, existing, onInsert(), serverLookup());
    co_return co_await std::move(editing);
}

QCoro::Task<std::optional<QString>> PyToolLibraryScreen::storeDelete(QString id, Client client) {
    auto deleting = PyToolLibraryService::instance().deleteTool(id, client);
    co_await std::move(deleting);
    // deleteTool() is not asked for an outcome; the service's last sync error is read instead, and
    // only when a client was used.
    co_return client ? PyToolLibraryService::instance().lastSyncError() : std::nullopt;
}

QCoro::Task<ScriptLibraryPage::SamplesAdded> PyToolLibraryScreen::addSamples(QStringList shown, Client client) {
    SamplesAdded added;
    for (const samples::SamplePyTool& sample : samples::pythonSamples()) {
        if (shown.contains(sample.name)) continue;
        PyToolDefinition::Create create;
        create.code = sample.code;
        create.description = sample.description;
        create.inputSchema = sample.inputSchema;
        create.name = sample.name;
        create.requirements = sample.requirements;
        // Each sample becomes a new tool definition and is stored through the same save() for
        // every entry of the loop.
        auto saving = PyToolLibraryService::instance().save(PyToolDefinition::create(create), client);
        co_await std::move(saving);
        // Read straight after each save, while the service's last error still belongs to it. The
        // newest failure is the one kept.
        if (client && PyToolLibraryService::instance().lastSyncError())
            added.syncError = PyToolLibraryService::instance().lastSyncError();
        ++added.count;
    }
    co_return added;
}

// ---- JavaScript tools --------------------------------------------------------------------

JsToolLibraryScreen::JsToolLibraryScreen(ServerClientLookup serverClient, InsertPromptCallback onInsertToolPrompt,
                                         QWidget* parent)
    : ScriptLibraryPage(Glyph::javascript, std::move(serverClient), std::move(onInsertToolPrompt), parent) {
    setObjectName(QStringLiteral("jsToolLibraryScreen"));
    _hintsAction = new QAction(glyphIcon(Glyph::lightbulb, palette().color(QPalette::WindowText), 18), QString(), this);
    _hintsAction->setObjectName(QStringLiteral("generateHints"));
    // Off until rowsChanged() finds at least one tool, so no hints can be asked for while the
    // first load runs.
    _hintsAction->setEnabled(false);
    connect(_hintsAction, &QAction::triggered, this, [this] { generateHints(); });
    // Has to come before build(), which puts the leading actions into the header ahead of the
    // samples and new ones.
    addLeadingAction(_hintsAction);
    build();
    // The base page's relabel() does not know this action, so its text is set here and again in
    // changeEvent().
    _hintsAction->setText(L::of(this).slJsHintsTip());
    _hintsAction->setToolTip(L::of(this).slJsHintsTip());
}

void JsToolLibraryScreen::changeEvent(QEvent* event) {
    ScriptLibraryPage::changeEvent(event);
    // The action is tested because a language change may arrive before the constructor body has
    // made it.
    if (event->type() == QEvent::LanguageChange && _hintsAction) {
        _hintsAction->setText(L::of(this).slJsHintsTip());
        _hintsAction->setToolTip(L::of(this).slJsHintsTip());
    }
}

// Follows the number of rows after every successful rebuild: deleting the last tool switches the
// action off, adding one switches it on.
void JsToolLibraryScreen::rowsChanged() { _hintsAction->setEnabled(!rows().empty()); }

ScriptLibraryPage::Texts JsToolLibraryScreen::texts() const {
    const L& l = L::of(this);
    Texts t;
    t.title = l.slJsTitle();
    t.newTip = l.slJsNew();
    t.samplesTip = l.slLoadSampleTools();
    t.emptyTitle = l.slJsEmptyTitle();
    t.emptyHint = l.slJsEmptyHint();
    t.createLabel = l.slJsCreate();
    t.samplesLabel = l.slLoadSampleTools();
    t.rowTooltips = false;
    t.confirmTitle = l.slJsConfirmTitle();
    t.confirmText = l.slJsConfirmText();
    t.deleted = l.slJsDeleted();
    t.samplesOne = l.slJsSampleAdded();
    t.samplesMany = l.slJsSamplesAdded();
    t.allSamplesExist = l.slJsAllSamplesExist();
    return t;
}

QCoro::Task<void> JsToolLibraryScreen::storeLoad(Client client) {
    auto loading = JsToolLibraryService::instance().load(client);
    co_await std::move(loading);
    if (const auto& failure = JsToolLibraryService::instance().lastLoadError())
        throw std::runtime_error(failure->toStdString());
}

std::vector<ScriptLibraryPage::Row> JsToolLibraryScreen::storeRows() const {
    const L& l = L::of(this);
    std::vector<Row> rows;
    for (const JsToolDefinition& tool : JsToolLibraryService::instance().tools()) {
        const auto& f = tool.fields();
        Row row;
        row.id = f.id;
        row.name = f.name;
        row.subtitle = pick(f.description, updatedText(f.updatedAt));
        // The third value asks for plain text, so this badge keeps the normal text colour on its
        // grey tint.
        if (!f.isActive) row.badges.push_back({l.slBadgeDisabled(), kGrey, true});
        row.iconColor = kBlue;
        rows.push_back(std::move(row));
    }
    return rows;
}

QCoro::Task<bool> JsToolLibraryScreen::editEntry(std::optional<QString> id) {
    std::optional<JsToolDefinition> existing;
    if (id) existing = JsToolLibraryService::instance().findById(*id);
    auto editing = JsToolEditorDialog::show(this, existing, onInsert(), serverLookup());
    co_return co_await std::move(editing);
}

QCoro::Task<std::optional<QString>> JsToolLibraryScreen::storeDelete(QString id, Client client) {
    auto deleting = JsToolLibraryService::instance().deleteTool(id, client);
    co_await std::move(deleting);
    // As with the Python tools, the last sync error is looked at only when the deletion went
    // through a client.
    co_return client ? JsToolLibraryService::instance().lastSyncError() : std::nullopt;
}

QCoro::Task<ScriptLibraryPage::SamplesAdded> JsToolLibraryScreen::addSamples(QStringList shown, Client client) {
    SamplesAdded added;
    for (const samples::SampleJsTool& sample : samples::javascriptSamples()) {
        if (shown.contains(sample.name)) continue;
        auto adding = JsToolLibraryService::instance().addTool(sample.name, sample.description, sample.inputSchema,
                                                               sample.code, {}, {}, {}, true, client);
        co_await std::move(adding);
        // Checked per tool inside the loop, so an error from an early sample is still reported
        // after later ones succeed.
        if (client && JsToolLibraryService::instance().lastSyncError())
            added.syncError = JsToolLibraryService::instance().lastSyncError();
        ++added.count;
    }
    co_return added;
}

QCoro::Task<void> JsToolLibraryScreen::generateHints() {
    QPointer<JsToolLibraryScreen> self(this);
    // Fixed before the long generation, so the hints are saved to the server that was in use at
    // the start.
    const Client c = client();
    // The per-tool tools the js_bridge server publishes for the library as loaded.
    JsBridgeMcpServer bridge;
    bridge._rebuildDynamicTools();
    std::vector<McpToolDescriptor> tools;
    // The two general tools that list and run scripts are left out; hints are made for the
    // individual tools only.
    for (const McpToolDescriptor& tool : bridge.tools())
        if (tool.name != QLatin1String("list_js_tools") && tool.name != QLatin1String("run_js_tool"))
            tools.push_back(tool);
    // Nothing to generate for: the user gets a message, and neither the progress value nor the
    // dialog is created.
    if (tools.empty()) {
        SnackBar::show(this, L::of(this).slJsNoActive());
        co_return;
    }
    auto& service = FunctionHintGenerationService::instance();
    // The value lives as long as the page; the dialog only reads it.
    auto* value = FunctionHintProgressValue::following(service, this);
    // Held through a QPointer because the dialog may be gone before the generation ends. The
    // cancel callback reaches the service by itself and captures nothing of the page.
    const QPointer<FunctionHintBuildProgressDialog> progress = FunctionHintBuildProgressDialog::open(
        this, value, [] { FunctionHintGenerationService::instance().cancelGeneration(); });
    try {
        auto generating = service.generateSkillsForTools(tools, QStringLiteral("js_bridge"));
        const std::vector<FunctionHint> hints = co_await std::move(generating);
        // Saving does not depend on the page: if it is closed meanwhile, the finished hints are
        // still sent one by one. Without a client nothing is sent from here.
        if (c) {
            for (const FunctionHint& hint : hints) {
                auto saving = c->saveSkill(hint.toJson());
                co_await std::move(saving);
            }
        }
        // The result is reported only while the page exists, with the singular text for exactly
        // one hint.
        if (self) {
            const int n = int(hints.size());
            SnackBar::show(this, (n == 1 ? L::of(this).slJsHintGenerated() : L::of(this).slJsHintsGenerated()).arg(n));
        }
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[JsToolLibrary] Function hint generation failed: ") + mcp_core::errorText(e));
    }
    // Placed after the catch block so that the dialog closes on success and on failure alike.
    FunctionHintBuildProgressDialog::close(progress);
    // The value is a child of the page and is deleted with it, so it may be touched only while the
    // page still exists.
    if (self) value->deleteLater();
}

// ---- PowerShell scripts ------------------------------------------------------------------

PowershellToolLibraryScreen::PowershellToolLibraryScreen(QWidget* parent)
    : ScriptLibraryPage(Glyph::terminal, {}, {}, parent) {
    setObjectName(QStringLiteral("powershellToolLibraryScreen"));
    build();
}

ScriptLibraryPage::Texts PowershellToolLibraryScreen::texts() const {
    const L& l = L::of(this);
    Texts t;
    t.title = l.slPsTitle();
    t.newTip = l.slPsNew();
    t.samplesTip = l.slPsLoadSamples();
    t.emptyTitle = l.slPsEmptyTitle();
    t.emptyHint = l.slPsEmptyHint();
    t.createLabel = l.slPsCreate();
    t.samplesLabel = l.slPsLoadSamples();
    t.samplesBeside = true;
    t.confirmTitle = l.slPsConfirmTitle();
    t.confirmText = l.slPsConfirmText();
    t.deleted = l.slPsDeleted();
    t.samplesOne = l.slPsSamplesAdded();
    // Both counts use the same text here, so one added script reads like several.
    t.samplesMany = l.slPsSamplesAdded();
    t.allSamplesExist = l.slAllSampleScriptsExist();
    return t;
}

// The client is left unused throughout this screen, which is constructed without a server lookup
// or an insert callback. A load failure reaches the page as an exception from load().
QCoro::Task<void> PowershellToolLibraryScreen::storeLoad(Client) {
    auto loading = PowershellScriptService::instance().load();
    co_await std::move(loading);
}

namespace {
// Shared by the PowerShell and the local shell screen, whose rows differ only in the icon colour.
std::vector<ScriptLibraryPage::Row> scriptRows(const std::vector<LocalShellScript>& scripts, QColor icon) {
    std::vector<ScriptLibraryPage::Row> rows;
    for (const LocalShellScript& script : scripts) {
        ScriptLibraryPage::Row row;
        row.id = script.id();
        row.name = script.name();
        row.subtitle = pick(script.description(), ScriptLibraryPage::lineCount(script.content()));
        row.iconColor = icon;
        rows.push_back(std::move(row));
    }
    return rows;
}
} // namespace

std::vector<ScriptLibraryPage::Row> PowershellToolLibraryScreen::storeRows() const {
    return scriptRows(PowershellScriptService::instance().scripts(), kBlue);
}

QCoro::Task<bool> PowershellToolLibraryScreen::editEntry(std::optional<QString> id) {
    std::optional<PowershellScript> existing;
    if (id) {
        // Looks through the loaded scripts for the id; when none matches, existing stays empty and
        // the dialog gets no record.
        for (const PowershellScript& script : PowershellScriptService::instance().scripts())
            if (script.id() == *id) existing = script;
    }
    auto editing = _PowershellEditorDialog::show(this, existing);
    co_return co_await std::move(editing);
}

QCoro::Task<std::optional<QString>> PowershellToolLibraryScreen::storeDelete(QString id, Client) {
    auto deleting = PowershellScriptService::instance().deleteScript(id);
    co_await std::move(deleting);
    // There is no server to sync with, so there is never a sync error; a failed deletion arrives
    // as an exception.
    co_return std::nullopt;
}

QCoro::Task<ScriptLibraryPage::SamplesAdded> PowershellToolLibraryScreen::addSamples(QStringList shown, Client) {
    SamplesAdded added;
    for (const samples::SampleScript& sample : samples::powershellSamples()) {
        if (shown.contains(sample.name)) continue;
        // The values are given by position: content, description, name.
        auto adding = PowershellScriptService::instance().addScript({sample.content, sample.description, sample.name});
        co_await std::move(adding);
        ++added.count;
    }
    co_return added;
}

// ---- local shell scripts -----------------------------------------------------------------

LocalShellToolLibraryScreen::LocalShellToolLibraryScreen(QWidget* parent)
    : ScriptLibraryPage(Glyph::terminal, {}, {}, parent) {
    setObjectName(QStringLiteral("localShellToolLibraryScreen"));
    build();
}

ScriptLibraryPage::Texts LocalShellToolLibraryScreen::texts() const {
    const L& l = L::of(this);
    Texts t;
    t.title = l.slLocalTitle();
    t.newTip = l.slLocalNew();
    // The samples texts are left unset on purpose for build(): with samplesTip empty, no sample
    // action or button is made, and the base addSamples() is enough.
    t.emptyTitle = l.slLocalEmptyTitle();
    t.emptyHint = l.slLocalEmptyHint();
    t.createLabel = l.slLocalCreate();
    t.confirmTitle = l.slLocalConfirmTitle();
    t.confirmText = l.slLocalConfirmText();
    t.deleted = l.slLocalDeleted();
    return t;
}

QCoro::Task<void> LocalShellToolLibraryScreen::storeLoad(Client) {
    auto loading = LocalShellScriptService::instance().load();
    co_await std::move(loading);
}

std::vector<ScriptLibraryPage::Row> LocalShellToolLibraryScreen::storeRows() const {
    // Rows appear in the order the service keeps them; only the Python library is sorted by name
    // here.
    return scriptRows(LocalShellScriptService::instance().scripts(), kGreen);
}

QCoro::Task<bool> LocalShellToolLibraryScreen::editEntry(std::optional<QString> id) {
    std::optional<LocalShellScript> existing;
    if (id) existing = LocalShellScriptService::instance().findById(*id);
    auto editing = _LocalShellEditorDialog::show(this, existing);
    co_return co_await std::move(editing);
}

QCoro::Task<std::optional<QString>> LocalShellToolLibraryScreen::storeDelete(QString id, Client) {
    auto deleting = LocalShellScriptService::instance().deleteScript(id);
    co_await std::move(deleting);
    // None, as in the PowerShell library, since nothing is sent to a server.
    co_return std::nullopt;
}

// ---- registration ------------------------------------------------------------------------

void registerScriptLibraryScreens(ScreenRegistry& registry) {
    // Builds the function a page asks for its server client. Being a function and not a client, it
    // answers with the mode of the moment at each call.
    const auto lookupOf = [](const ScreenArgs& args) -> ServerClientLookup {
        QPointer<ServerModeNotifier> notifier;
        // The notifier is held through a QPointer, so a page that outlives it gets a null pointer
        // and falls back to the local library. A missing scope has the same effect.
        if (args.scope) notifier = &args.scope->serverMode();
        return [notifier]() -> std::optional<norbrel_api::ServerApiClient> {
            if (!notifier || !notifier->isRemote()) return std::nullopt;
            return notifier->serverApiClient();
        };
    };
    // The callback travels in the options as a QVariant. When the entry is missing or of another
    // type, the conversion test fails and the page gets an empty callback.
    const auto insertOf = [](const ScreenArgs& args) -> InsertPromptCallback {
        const QVariant value = args.options.value(QStringLiteral("onInsertPrompt"));
        return value.canConvert<InsertPromptCallback>() ? value.value<InsertPromptCallback>() : InsertPromptCallback();
    };
    // The factory runs long after this function has returned, so it captures the two helper
    // lambdas by copy, not by reference.
    registry.registerScreen(QString::fromLatin1(screens::kScriptLibraryScreen),
                            [=](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                return new ScriptLibraryScreen(lookupOf(args), insertOf(args), parent);
                            });
    registry.registerScreen(QString::fromLatin1(screens::kPyToolLibraryScreen),
                            [=](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                return new PyToolLibraryScreen(lookupOf(args), insertOf(args), parent);
                            });
    registry.registerScreen(QString::fromLatin1(screens::kJsToolLibraryScreen),
                            [=](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                return new JsToolLibraryScreen(lookupOf(args), insertOf(args), parent);
                            });
    // The last two libraries are local only: their factories ignore the arguments and pass on just
    // the parent.
    registry.registerScreen(
        QString::fromLatin1(screens::kPowershellToolLibraryScreen),
        [](const ScreenArgs&, QWidget* parent) -> QWidget* { return new PowershellToolLibraryScreen(parent); });
    registry.registerScreen(
        QString::fromLatin1(screens::kLocalShellToolLibraryScreen),
        [](const ScreenArgs&, QWidget* parent) -> QWidget* { return new LocalShellToolLibraryScreen(parent); });
}

} // namespace norbrel
