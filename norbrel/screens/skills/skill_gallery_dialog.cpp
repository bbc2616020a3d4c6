/*
 * Shows a dialog that loads a list of skills from an endpoint, lets the user search and tick
 * entries, and hands the chosen files to a callback. The answer is parsed as JSON, reduced to its
 * items by itemsOf and brought to one form by entriesOf. The entries, selection, search text, busy
 * flags and error are kept as members, and rebuild draws the dialog from them, so code that
 * changes them has to call it afterwards. Fetch and import are coroutines that can outlive the
 * dialog, so they test a QPointer after waiting, before they touch its members again.
 */
#include "norbrel/screens/skills/skill_gallery_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/skills/skill_fetch.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;

namespace {

// Empty means the default endpoint. The constructor reads it once, so a test has to set it before
// it creates the dialog.
QString g_endpoint;
const QColor kGreen(0xFF4CAF50);
const QColor kGrey(0xFF9E9E9E);
const QColor kAmber(0xFFFFC107);

// A value as text: a number as its digits, a text as it is; anything else empty.
QString textOf(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
    if (value.is_number_float()) return QString::number(value.get<double>());
    // Booleans become text too; objects, arrays and null end in the empty string below.
    if (value.is_boolean()) return value.get<bool>() ? u"true"_s : u"false"_s;
    return {};
}

// The first present (non-null) member of `keys`, as text; none when none is present.
std::optional<QString> firstOf(const Json& item, std::initializer_list<const char*> keys) {
    // The first non-null member decides, even if its text is empty. For {"name": "", "title": "A"}
    // with the keys name and title the result is an empty text, not "A"; a null name would let the
    // title through.
    for (const char* key : keys)
        if (item.contains(key) && !item.at(key).is_null()) return textOf(item.at(key));
    return std::nullopt;
}

DialogOptions galleryFrame() {
    DialogOptions options;
    options.maxWidth = 600;
    options.heightPercent = 70;
    options.fillBelowWidth = 600;
    return options;
}

} // namespace

QString SkillGalleryDialog::defaultEndpoint() { return u"https://skills.sh/api/skills"_s; }

void SkillGalleryDialog::setEndpointForTests(const QString& endpoint) { g_endpoint = endpoint; }

// Accepts a bare array, or an object that wraps the array in one of four members. {"skills": null,
// "data": [a, b]} gives a and b. {"skills": {}, "data": [a]} gives the whole object as a single
// item, because skills is present but is no array. An answer that is neither array nor object
// gives no items.
std::vector<Json> SkillGalleryDialog::itemsOf(const Json& answer) {
    if (answer.is_array()) return std::vector<Json>(answer.begin(), answer.end());
    if (!answer.is_object()) return {};
    for (const char* key : {"skills", "data", "items", "results"}) {
        if (!answer.contains(key) || answer.at(key).is_null()) continue;
        const Json& member = answer.at(key);
        if (member.is_array()) return std::vector<Json>(member.begin(), member.end());
        break; // the first present member decides
    }
    return {answer};
}

std::vector<SkillGalleryDialog::Entry> SkillGalleryDialog::entriesOf(const std::vector<Json>& items) {
    std::vector<Entry> entries;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        // Counts the entries kept so far, not the position in the answer. In [{"name": "A"}, 5,
        // {}] the 5 is skipped, so the last item gets index 1, the key "skill_1" and the number 2
        // in its shown name.
        const int index = static_cast<int>(entries.size());
        Entry entry;
        const QString name = firstOf(item, {"name"}).value_or(firstOf(item, {"title"}).value_or(QString()));
        // The key links a tile to the selection. Entries with the same name share a key, so they
        // are ticked, cleared and imported together.
        entry.key = name.isEmpty() ? u"skill_"_s + QString::number(index) : name;
        entry.name = name.isEmpty() ? L::of().skgUnnamed().arg(index + 1) : name;
        entry.description = firstOf(item, {"description"}).value_or(firstOf(item, {"desc"}).value_or(QString()));
        const QString id = firstOf(item, {"id"}).value_or(firstOf(item, {"skillId"}).value_or(QString()));
        if (!id.isEmpty()) entry.skillId = id;
        // The first non-null address wins, even an empty one: {"download_url": "", "url": "x"}
        // leaves the address empty, and without inline content the import then turns to the skill
        // id.
        for (const char* key : {"download_url", "downloadUrl", "url", "file_url", "raw_url"}) {
            if (auto value = firstOf(item, {key})) {
                entry.url = *value;
                break;
            }
        }
        // Content that comes with the list saves the download at import.
        for (const char* key : {"content", "skill_content", "file_content", "body"}) {
            if (auto value = firstOf(item, {key})) {
                entry.rawContent = *value;
                break;
            }
        }
        entries.push_back(std::move(entry));
    }
    // Upper case sorts before lower case, so "Zeta" comes before "alpha". The sort is stable, so
    // entries with equal names stay in the order of the answer.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    return entries;
}

// Cuts the path /api/skills off the end, and nowhere else. An address with a slash or a query
// after it stays whole, and filesUrl then appends its path to that.
QString SkillGalleryDialog::baseOf(const QString& endpoint) {
    QString base = endpoint.trimmed();
    base.remove(QRegularExpression(u"/api/skills\\z"_s));
    return base;
}

// An id of "a/b" gives base/api/skills/a%2Fb/files, so the slash does not start a new path
// segment.
QString SkillGalleryDialog::filesUrl(const QString& base, const QString& skillId) {
    // The id is one path segment, whatever it holds.
    return base + u"/api/skills/"_s + QString::fromLatin1(QUrl::toPercentEncoding(skillId)) + u"/files"_s;
}

// The action is created before the widgets, because the button handlers and the loading page refer
// to it. The search row, page stack and import button have to exist before rebuild runs, since it
// uses them without a null check.
SkillGalleryDialog::SkillGalleryDialog(OnImport onImport, QWidget* parent)
    : AdaptiveDialogFrame(galleryFrame(), parent), _onImport(std::move(onImport)) {
    setObjectName(u"skillGalleryDialog"_s);
    _action = new mcp_ui_core::AsyncAction(this);
    _endpoint = g_endpoint.isEmpty() ? defaultEndpoint() : g_endpoint;

    auto* header = new QHBoxLayout;
    auto* title = labelled(new QLabel(this), &L::skgTitle);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "headlineMedium");
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(u"closeButton"_s);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    close->setFocusPolicy(Qt::StrongFocus);
    header->addWidget(close);
    body()->addLayout(header);
    // Closing ends a list request or an import under way: nothing is handed over.
    connect(close, &QToolButton::clicked, this, [this] {
        _action->cancel();
        done();
    });

    auto* endpointRow = new QHBoxLayout;
    _endpointField = new QLineEdit(_endpoint, this);
    _endpointField->setObjectName(u"endpointField"_s);
    // The user cannot edit the address, yet both coroutines read it from this field and not from
    // _endpoint.
    _endpointField->setReadOnly(true);
    _endpointField->setPlaceholderText(_endpoint);
    _endpointField->addAction(glyphIcon(Glyph::cloud, kGrey, 16), QLineEdit::LeadingPosition);
    endpointRow->addWidget(_endpointField, 1);
    _fetchButton = makeButton(QString(), this);
    labelled(_fetchButton, &L::skgFetch);
    _fetchButton->setObjectName(u"fetchButton"_s);
    _fetchButton->setIcon(glyphIcon(Glyph::search, Qt::white, 16));
    endpointRow->addWidget(_fetchButton);
    body()->addLayout(endpointRow);
    connect(_fetchButton, &QPushButton::clicked, this, [this] {
        // Fetch and import run through the same action, so the cancel calls of the close and
        // cancel buttons and of the destructor cover both.
        _action->run([this](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            auto fetching = _fetchSkills(cancel);
            co_await fetching;
        });
    });

    _searchRow = new QWidget(this);
    auto* searchColumn = new QVBoxLayout(_searchRow);
    searchColumn->setContentsMargins(0, 0, 0, 0);
    _searchField = new QLineEdit(_searchRow);
    _searchField->setObjectName(u"searchField"_s);
    _searchField->addAction(glyphIcon(Glyph::search, kGrey, 16), QLineEdit::LeadingPosition);
    _searchField->setClearButtonEnabled(true);
    searchColumn->addWidget(_searchField);
    // textChanged also fires for setText, so setSearchText filters the list the same way as typing
    // does. The text is stored in lower case because _filtered compares it with lower-case names
    // and descriptions.
    connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        _search = text.trimmed().toLower();
        rebuild();
    });
    _selectAll = new QCheckBox(_searchRow);
    _selectAll->setObjectName(u"selectAll"_s);
    searchColumn->addWidget(_selectAll);
    // clicked reports the user's action alone. rebuild sets this box with setChecked, which would
    // emit toggled, and a handler on that signal would change the selection during a redraw.
    connect(_selectAll, &QCheckBox::clicked, this, [this](bool checked) { _toggleAll(checked); });
    body()->addWidget(_searchRow);

    // rebuild picks the pages by index, so the order in which they are added matters: 0 idle, 1
    // loading, 2 error, 3 list.
    _main = new QStackedWidget(this);
    auto* idle = new QWidget(_main);
    auto* idleColumn = new QVBoxLayout(idle);
    idleColumn->addStretch(1);
    auto* sparkle = new QLabel(idle);
    sparkle->setPixmap(glyphIcon(Glyph::sparkle, kAmber, 40).pixmap(40, 40));
    idleColumn->addWidget(sparkle, 0, Qt::AlignHCenter);
    auto* tapFetch = labelled(new QLabel(idle), &L::skgTapFetch);
    tapFetch->setObjectName(u"idleText"_s);
    idleColumn->addWidget(tapFetch, 0, Qt::AlignHCenter);
    idleColumn->addStretch(1);
    _main->addWidget(idle);
    auto* loading = new QWidget(_main);
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setObjectName(u"loadingSpinner"_s);
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _busyCancel = makeButton(QString(), loading, u"text"_s);
    labelled(_busyCancel, &L::cancel);
    _busyCancel->setObjectName(u"fetchCancelButton"_s);
    loadingColumn->addWidget(_busyCancel, 0, Qt::AlignCenter);
    _action->setCancelButton(_busyCancel);
    _main->addWidget(loading);
    auto* errorPage = new QWidget(_main);
    auto* errorColumn = new QVBoxLayout(errorPage);
    _error = new QLabel(errorPage);
    _error->setObjectName(u"errorText"_s);
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mcp_ui_core::holdReadableTone(_error, QColor(0x9E9E9E), u"font-size: 12px;"_s);
    errorColumn->addWidget(_error);
    auto* retry = makeButton(QString(), errorPage, u"outlined"_s);
    labelled(retry, &L::skgRetry);
    retry->setObjectName(u"retryButton"_s);
    retry->setIcon(glyphIcon(Glyph::reload, palette().color(QPalette::Highlight), 16));
    errorColumn->addWidget(retry, 0, Qt::AlignLeft);
    errorColumn->addStretch(1);
    // Retry presses the fetch button, so a second attempt takes the same path through the action
    // and gets its own run.
    connect(retry, &QPushButton::clicked, _fetchButton, &QPushButton::click);
    _main->addWidget(errorPage);
    auto* scroll = new QScrollArea(_main);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _listPage = new QWidget(scroll);
    _listColumn = new QVBoxLayout(_listPage);
    scroll->setWidget(_listPage);
    _main->addWidget(scroll);
    body()->addWidget(_main, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = makeButton(QString(), this, u"text"_s);
    labelled(cancel, &L::cancel);
    cancel->setObjectName(u"cancelButton"_s);
    footer->addWidget(cancel);
    _importButton = makeButton(QString(), this);
    _importButton->setObjectName(u"importButton"_s);
    footer->addWidget(_importButton);
    body()->addLayout(footer);
    setCancelButton(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] {
        _action->cancel();
        done();
    });
    connect(_importButton, &QPushButton::clicked, this, [this] {
        _action->run([this](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            auto importing = _importSelected(cancel);
            co_await importing;
        });
    });
    // Texts set through labelled are not repeated here. This covers tooltips, accessible names and
    // placeholders, and rebuild renews the texts that carry a count. The names made up for unnamed
    // skills stay in the language of the fetch, because entriesOf stored them as text.
    relabelOnLanguageChange(this, [this, close] {
        const L& l = L::of(this);
        close->setToolTip(l.close());
        close->setAccessibleName(l.close());
        _endpointField->setAccessibleName(l.skgEndpoint());
        _endpointField->setToolTip(l.skgEndpoint());
        _searchField->setPlaceholderText(l.skgSearchHint());
        _searchField->setAccessibleName(l.skgSearchHint());
        rebuild();
    });
}

SkillGalleryDialog::~SkillGalleryDialog() {
    // However it went, the work under way ends with the dialog.
    _action->cancel();
}

// Looks at the name and the description, not at the id, address or content. An empty search
// returns the full list. The result is a copy, so callers can change the selection while they walk
// through it.
std::vector<SkillGalleryDialog::Entry> SkillGalleryDialog::_filtered() const {
    if (_search.isEmpty()) return _entries;
    std::vector<Entry> kept;
    for (const Entry& entry : _entries)
        if (entry.name.toLower().contains(_search) || entry.description.toLower().contains(_search))
            kept.push_back(entry);
    return kept;
}

void SkillGalleryDialog::setSearchText(const QString& text) { _searchField->setText(text); }

void SkillGalleryDialog::setSelected(const QString& key, bool selected) {
    if (selected) {
        _selected.insert(key);
    } else {
        _selected.remove(key);
    }
    rebuild();
}

// Acts on the entries that pass the search and leaves hidden ones as they were. With five ticked
// and two of these shown, clearing the box leaves three ticked.
void SkillGalleryDialog::_toggleAll(bool checked) {
    for (const Entry& entry : _filtered()) {
        if (checked) {
            _selected.insert(entry.key);
        } else {
            _selected.remove(entry.key);
        }
    }
    rebuild();
}

void SkillGalleryDialog::refreshImportButton() {
    const L& l = L::of(this);
    const bool narrow = isFilling();
    if (_importing) {
        _importButton->setText(l.skgImporting());
        _importButton->setIcon(QIcon());
    } else {
        // Counts the whole selection, including entries the search hides: with five ticked and two
        // shown the button says five, and those are what the import looks up.
        const int count = static_cast<int>(_selected.size());
        _importButton->setText(narrow ? l.skgImportCount().arg(count) : l.skgImportSelected().arg(count));
        _importButton->setIcon(glyphIcon(Glyph::download, Qt::white, 16));
    }
    // Disabled during an import so that a second click cannot start another one.
    _importButton->setEnabled(!_selected.isEmpty() && !_importing);
}

// Draws the dialog from its members. Loading comes before an error, an error before the empty
// state, and the list last. The first three return early and leave the old tiles in place on their
// hidden page; they are replaced when the list is next shown.
void SkillGalleryDialog::rebuild() {
    const L& l = L::of(this);
    const std::vector<Entry> shown = _filtered();
    // Hidden just in the idle state, when there are no entries, no request and no error.
    _searchRow->setVisible(!_entries.empty() || _loading || _errorText.has_value());
    _selectAll->setText(l.skgSelectAll().arg(shown.size()));
    // all_of is true for an empty range, so without the first test a search that finds nothing
    // would show the box as ticked.
    const bool all = !shown.empty() && std::all_of(shown.begin(), shown.end(),
                                                   [this](const Entry& e) { return _selected.contains(e.key); });
    _selectAll->setChecked(all);
    refreshImportButton();
    if (_loading) {
        _main->setCurrentIndex(1);
        return;
    }
    if (_errorText) {
        _error->setText(shownError(l, *_errorText));
        _main->setCurrentIndex(2);
        return;
    }
    if (_entries.empty()) {
        _main->setCurrentIndex(0);
        return;
    }
    while (QLayoutItem* item = _listColumn->takeAt(0)) {
        // A click on a tile reaches this line through setSelected while that tile is still
        // emitting its signal. Deleting it at once would destroy the sender under its own call, so
        // deletion waits for the event loop. The stretch at the end of the column has no widget,
        // hence the test.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const Entry& entry : shown) {
        auto* tile = new QCheckBox(_listPage);
        tile->setObjectName(u"entryTile"_s);
        tile->setProperty("entryKey", entry.key);
        const bool selected = _selected.contains(entry.key);
        tile->setChecked(selected);
        tile->setIcon(glyphIcon(selected ? Glyph::checkCircle : Glyph::emptyCircle, selected ? kGreen : kGrey, 18));
        QString text = entry.name;
        // Shows at most the first two lines of the description; the tooltip holds the full text.
        if (!entry.description.isEmpty()) text += u'\n' + entry.description.section(u'\n', 0, 1);
        tile->setText(text);
        tile->setAccessibleName(entry.name);
        tile->setToolTip(entry.description);
        // Copied for the handler, because entry belongs to a local list that is gone by the time
        // of a click.
        const QString key = entry.key;
        connect(tile, &QCheckBox::clicked, this, [this, key](bool checked) { setSelected(key, checked); });
        _listColumn->addWidget(tile);
    }
    _listColumn->addStretch(1);
    _main->setCurrentIndex(3);
}

QCoro::Task<void> SkillGalleryDialog::_fetchSkills(mcp_core::CancelToken cancel) {
    // The dialog can be destroyed while the download waits, and the coroutine then resumes without
    // it. self turns null in that case, which a plain this would not show.
    QPointer<SkillGalleryDialog> self(this);
    const QString address = _endpointField->text().trimmed();
    if (address.isEmpty()) {
        _errorText = L::of(this).skgNeedEndpoint();
        rebuild();
        co_return;
    }
    _loading = true;
    _errorText.reset();
    // The selection is kept, so an entry that comes back with the same key is still ticked after a
    // new fetch.
    _entries.clear();
    rebuild();
    log.debug(u"[SkillGallery] Fetching: "_s + address);
    try {
        auto getting = skill_fetch::get(address, cancel);
        const skill_fetch::Fetched answer = co_await getting;
        const QString text = skill_fetch::decodeBody(answer.body, answer.contentType);
        // Any status but 200 is an error, and the body is put into the message. The address and
        // the body are filled in by one arg call, so a percent sign with a digit in the address is
        // not taken for a placeholder.
        if (answer.status != 200)
            throw std::runtime_error(u"HTTP %1\nURL: %2\n%3"_s.arg(answer.status).arg(address, text).toStdString());
        const Json parsed = Json::parse(text.toStdString());
        const std::vector<Json> items = itemsOf(parsed);
        if (!items.empty()) {
            // Tests the first item alone. [5, {}] is reported as an error, while in [{}, 5]
            // entriesOf skips the 5 without a word.
            if (!items.front().is_object()) throw std::runtime_error("The first item is not an object.");
            QStringList keys;
            for (auto it = items.front().begin(); it != items.front().end(); ++it)
                keys << QString::fromStdString(it.key());
            log.debug(u"[SkillGallery] First item keys: "_s + keys.join(u", "_s));
            log.debug(u"[SkillGallery] First item: "_s + QString::fromStdString(items.front().dump()));
        }
        std::vector<Entry> entries = entriesOf(items);
        // The entries were built in a local list, so the dialog's members are written after this
        // test and change in one go.
        if (!self) co_return;
        _entries = std::move(entries);
        _loading = false;
        rebuild();
    } catch (const std::exception& e) {
        // Network failures, a bad status and invalid JSON all arrive here and end on the error
        // page with their message.
        const QString message = mcp_core::messageOf(e);
        log.debug(u"[SkillGallery] Error: "_s + message);
        if (!self) co_return;
        // A cancelled list is no error: the dialog is back where it was.
        if (!cancel.isCancelled()) _errorText = message;
        _loading = false;
        rebuild();
    }
}

// Takes the chosen entries one after another and collects their files, which go to the callback
// together at the end. For each entry inline content comes first, then its address, then its skill
// id. An entry that fails is noted by name and the loop goes on.
QCoro::Task<void> SkillGalleryDialog::_importSelected(mcp_core::CancelToken cancel) {
    QPointer<SkillGalleryDialog> self(this);
    // Copies the entries, so the loop does not depend on _entries while it waits for downloads.
    std::vector<Entry> chosen;
    for (const Entry& entry : _entries)
        if (_selected.contains(entry.key)) chosen.push_back(entry);
    if (chosen.empty()) co_return;
    _importing = true;
    rebuild();
    const QString base = baseOf(_endpointField->text());
    std::vector<PreparedSkillFile> prepared;
    QStringList notDownloaded;
    for (const Entry& entry : chosen) {
        if (cancel.isCancelled()) break;
        // What the user is told when this entry fails: its file, else its name.
        const QString shownName = entry.url.isEmpty() ? entry.name : entry.url.section(u'/', -1);
        const auto failedHere = [&notDownloaded, &shownName] { notDownloaded << shownName; };
        const QString quoted = u"\""_s + entry.name + u"\""_s;
        log.debug(u"[SkillGallery] Importing skill %1, url=\"%2\", hasContent=%3, skillId=%4"_s.arg(
            quoted, entry.url, entry.rawContent ? u"true"_s : u"false"_s, entry.skillId.value_or(u"null"_s)));
        try {
            // Empty inline content counts as none and lets the address or the id have its turn.
            // The file name is built from the entry's name, so "Helper" is handed over as
            // "Helper.md".
            if (entry.rawContent && !entry.rawContent->isEmpty()) {
                prepared.push_back({entry.rawContent->toUtf8(), entry.name + u".md"_s});
            } else if (!entry.url.isEmpty()) {
                auto getting = skill_fetch::get(entry.url, cancel);
                const skill_fetch::Fetched file = co_await getting;
                if (file.status == 200) {
                    // The bytes are passed on as received, without decodeBody, and the file is
                    // named after the last part of the address.
                    prepared.push_back({file.body, entry.url.section(u'/', -1)});
                } else {
                    log.debug(u"[SkillGallery] Failed to download skill from %1, HTTP status %2"_s.arg(entry.url).arg(
                        file.status));
                    failedHere();
                }
            } else if (entry.skillId) {
                const QString address = filesUrl(base, *entry.skillId);
                log.debug(u"[SkillGallery] Fetching files from: "_s + address);
                auto getting = skill_fetch::get(address, cancel);
                const skill_fetch::Fetched answer = co_await getting;
                if (answer.status == 200) {
                    const Json parsed =
                        Json::parse(skill_fetch::decodeBody(answer.body, answer.contentType).toStdString());
                    // An answer without a files member is treated as an empty list, which ends
                    // below as no Markdown file found.
                    const Json files =
                        parsed.is_object() && parsed.contains("files") ? parsed.at("files") : Json::array();
                    // One pass notes the first match of each kind, and the choice is made
                    // afterwards, so the order of the files does not matter between kinds:
                    // guide.md, README.md, SKILL.md gives SKILL.md, and without that one
                    // README.md.
                    std::optional<std::pair<QString, QString>> first;
                    std::optional<std::pair<QString, QString>> skillFile;
                    std::optional<std::pair<QString, QString>> readme;
                    if (files.is_array()) {
                        for (const Json& f : files) {
                            if (!f.is_object()) continue;
                            const QString name =
                                firstOf(f, {"name"}).value_or(firstOf(f, {"path"}).value_or(QString()));
                            const QString content = f.contains("content") ? textOf(f.at("content")) : QString();
                            // A Markdown file with empty content is passed over, so it cannot win
                            // against a later one that has text.
                            if (!name.toLower().endsWith(".md"_L1) || content.isEmpty()) continue;
                            const QString lower = name.toLower();
                            if (!first) first = {name, content};
                            // Compares the whole name, which may be a path. "docs/SKILL.md" does
                            // not match and counts just as an ordinary Markdown file.
                            if (!skillFile && (lower == "skill.md"_L1 || lower == "skills.md"_L1))
                                skillFile = {name, content};
                            if (!readme && lower == "readme.md"_L1) readme = {name, content};
                        }
                    }
                    // SKILL.md first, then README.md, then the first Markdown file.
                    const auto pick = skillFile ? skillFile : (readme ? readme : first);
                    if (!pick) {
                        log.debug(u"[SkillGallery] No .md file found for skill "_s + quoted);
                        failedHere();
                    } else {
                        prepared.push_back({pick->second.toUtf8(), pick->first});
                    }
                } else {
                    log.debug(
                        u"[SkillGallery] Failed to fetch files for %1 from %2, HTTP status %3"_s.arg(quoted, address)
                            .arg(answer.status));
                    failedHere();
                }
            } else {
                log.debug(u"[SkillGallery] Skill %1 has neither rawContent, url, nor skillId"_s.arg(quoted));
                failedHere();
            }
        } catch (const std::exception& e) {
            // Caught inside the loop, so one bad download or one invalid answer does not stop the
            // remaining entries.
            log.debug(u"[SkillGallery] Error importing %1: %2"_s.arg(quoted, mcp_core::messageOf(e)));
            // A download ended by the user's cancel is not listed as failed.
            if (!cancel.isCancelled()) failedHere();
        }
        // The round worked on local copies, so one test here, before the next entry or any member
        // is used, is enough.
        if (!self) co_return;
    }
    if (cancel.isCancelled()) {
        // Nothing is handed over: the import the user stopped stores nothing.
        log.debug(u"[SkillGallery] Import cancelled."_s);
        _importing = false;
        rebuild();
        co_return;
    }
    if (prepared.empty())
        log.debug(u"[SkillGallery] Warning: No skills were successfully downloaded/prepared for import."_s);
    if (!self) co_return;
    // Reset before the callback runs, so the dialog is out of its importing state while the caller
    // handles the files.
    _importing = false;
    rebuild();
    // Also called when no file could be prepared, so that the caller still receives the names of
    // the entries that failed.
    if (_onImport) _onImport(std::move(prepared), std::move(notDownloaded));
    // The callback may have destroyed the dialog, so self is tested once more before done is
    // called on it.
    if (self) done(true);
}

} // namespace norbrel
