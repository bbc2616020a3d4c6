/*
 * Turns a JSON list of tools into text in one of four formats and shows, copies or saves that
 * text. A format change regenerates the text through the static generator and keeps it in one
 * string, which the view, the clipboard and the file all take, so what is saved is what was last
 * built. Saving is a coroutine: a native chooser gives a path, a worker writes the bytes, and the
 * result comes back to the sheet. The sheet may be closed during either wait, so its members are
 * touched only after a guarded pointer has been checked.
 */
#include "norbrel/widgets/tool_list_export_sheet.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/sheet_drag_handle.h"
#include "norbrel/widgets/snack_bar.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

namespace {

using Json = mcp_core::Json;

// The sheet's height in percent: it opens at 75, and dragging keeps it between 40 and 95.
constexpr int kStartPercent = 75;
constexpr int kMinPercent = 40;
constexpr int kMaxPercent = 95;

// The key is what the menu stores as item data and what generate() compares; the extension is used
// only for the proposed file name.
struct Format {
    const char* key;
    const char* extension;
};
// In the order of the format menu.
const Format kFormats[] = {{"openai", "json"}, {"anthropic", "json"}, {"markdown", "md"}, {"jsonl", "jsonl"}};

// An unknown key gets the OpenAI label, in line with generate(), which falls back to the same
// format.
QString menuLabel(const L& l, const QString& key) {
    if (key == QLatin1String("anthropic")) return l.exportAnthropic();
    if (key == QLatin1String("markdown")) return l.exportMarkdown();
    if (key == QLatin1String("jsonl")) return l.exportJsonl();
    return l.exportOpenAi();
}

DialogOptions sheetOptions() {
    DialogOptions o;
    o.bottomAnchored = true;
    o.heightPercent = kStartPercent;
    o.radius = 16;
    o.maxWidth = 0;
    o.fillBelowWidth = 0;
    o.insets = QMargins(0, 0, 0, 0);
    return o;
}

// Stands in for a missing inputSchema, so both JSON shapes carry a schema for a tool without
// parameters. The static is built on first use, and the returned reference stays valid afterwards.
const Json& defaultSchema() {
    static const Json schema = Json{{"type", "object"}, {"properties", Json::object()}};
    return schema;
}

// A tool map's entry, absent also when the map is no object.
const Json* entry(const Json& tool, const char* key) {
    if (!tool.is_object()) return nullptr;
    const auto it = tool.find(key);
    // An explicit null counts as absent, so optional keys holding null are left out of the output
    // and a null schema gets the default one.
    if (it == tool.end() || it->is_null()) return nullptr;
    // The pointer leads into the caller's map and holds only while that map exists unchanged.
    return &*it;
}

// A tool without a name still gets a "name" key, holding an empty string. A name that is not a
// string is passed through as it is.
Json nameOf(const Json& tool) {
    const Json* name = entry(tool, "name");
    return name ? *name : Json("");
}

// Wraps the tool in a "function" envelope: {"name":"add"} becomes type "function" plus a function
// object with the name "add" and the default schema as "parameters". Description and skill appear
// only when the tool has them. The JSON Lines output uses the same object.
Json openAiObject(const Json& tool) {
    Json function = Json::object();
    function["name"] = nameOf(tool);
    if (const Json* d = entry(tool, "description")) function["description"] = *d;
    const Json* schema = entry(tool, "inputSchema");
    function["parameters"] = schema ? *schema : defaultSchema();
    if (const Json* skill = entry(tool, "skill")) function["skill"] = *skill;
    Json out = Json::object();
    out["type"] = "function";
    out["function"] = std::move(function);
    return out;
}

// The same fields as in openAiObject(), but flat: no envelope, and the schema sits under
// "input_schema".
Json anthropicObject(const Json& tool) {
    Json out = Json::object();
    out["name"] = nameOf(tool);
    if (const Json* d = entry(tool, "description")) out["description"] = *d;
    const Json* schema = entry(tool, "inputSchema");
    out["input_schema"] = schema ? *schema : defaultSchema();
    if (const Json* skill = entry(tool, "skill")) out["skill"] = *skill;
    return out;
}

// Strings come out without JSON quotes; any other value is written as JSON, so the number 5 reads
// "5". A null pointer gives an empty text, which lets callers pass the result of entry() straight
// in.
QString textOf(const Json* value) {
    if (!value) return QString();
    if (value->is_string()) return mcp_core::toQ(value->get<std::string>());
    return mcp_core::json::dump(*value);
}

// Builds one section per tool below a header with the local time and the tool count. Unlike the
// JSON formats it adds no default schema: a tool without inputSchema simply has no schema block.
QString markdown(const QString& title, const Json& tools, const mcp_core::DateTime& now) {
    QString out;
    out += QStringLiteral("# MCP Tool Reference \u2013 ") + title + QStringLiteral("\n\n");
    out += QStringLiteral("Generated: ") + now.toLocal().toIso8601() + QStringLiteral("  |  ") +
           QString::number(tools.size()) + QStringLiteral(" tools\n\n");
    for (const Json& tool : tools) {
        // Entries that are not objects still get a heading, with an empty name, so the number of
        // sections matches the count in the header.
        out += QStringLiteral("### `") + textOf(entry(tool, "name")) + QStringLiteral("`\n");
        const QString description = textOf(entry(tool, "description")).trimmed();
        if (!description.isEmpty()) out += description + u'\n';
        out += u'\n';
        if (const Json* schema = entry(tool, "inputSchema")) {
            out += QStringLiteral("**Input schema:**\n```json\n") + mcp_core::json::dump(*schema, 2) +
                   QStringLiteral("\n```\n\n");
        }
        const Json* skill = entry(tool, "skill");
        // The hint is looked up only in a skill that is an object; a skill of another type adds
        // nothing here, though the JSON formats pass it on.
        if (skill && skill->is_object()) {
            const QString hint = textOf(entry(*skill, "skillText"));
            if (!hint.isEmpty()) out += QStringLiteral("**Function Hint Guide:**\n") + hint + QStringLiteral("\n\n");
        }
    }
    return out;
}

// Writes `bytes` whole or not at all; the error's text, or nothing.
std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so an early
    // return leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // A short write counts as a failure too. The error text is taken before the writing is
    // cancelled.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // The commit can fail even after every byte was accepted, so success is reported only past
    // this point.
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

} // namespace

QString ToolListExportSheet::generate(const QString& title, const Json& toolsIn, const QString& format,
                                      const mcp_core::DateTime& now) {
    // Anything but an array is treated as an empty list, so the loops below need no type check of
    // their own.
    const Json tools = toolsIn.is_array() ? toolsIn : Json::array();
    if (format == QLatin1String("markdown")) return markdown(title, tools, now);
    // One object per line, joined by newlines with none after the last; an empty list gives an
    // empty text.
    if (format == QLatin1String("jsonl")) {
        QStringList lines;
        for (const Json& tool : tools) lines << mcp_core::json::dump(openAiObject(tool));
        return lines.join(u'\n');
    }
    Json list = Json::array();
    const bool anthropic = format == QLatin1String("anthropic");
    for (const Json& tool : tools) list.push_back(anthropic ? anthropicObject(tool) : openAiObject(tool));
    return mcp_core::json::dump(list, 2);
}

// Keeps ASCII letters and digits, "_", "-" and blanks. "My Tools (v2)!" as Markdown becomes "My
// Tools v2_tools.md"; a title with no such character gives "tools_tools.json" for the OpenAI
// format. Dots and slashes are dropped, so a title adds neither an extension nor a folder. An
// unknown format keeps the json extension, matching the fallback in generate().
QString ToolListExportSheet::fileNameFor(const QString& title, const QString& format) {
    QString kept;
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (ascii || u == u'_' || u == u'-' || c.isSpace()) kept += c;
    }
    kept = kept.trimmed();
    if (kept.isEmpty()) kept = QStringLiteral("tools");
    QString extension = QStringLiteral("json");
    for (const Format& f : kFormats)
        if (format == QLatin1String(f.key)) extension = QString::fromLatin1(f.extension);
    return kept + QStringLiteral("_tools.") + extension;
}

// Builds the widgets without their texts, then lets relabel() fill in the labels and rebuild() the
// output. A list that is not an array is replaced by an empty one, so the size and the loops
// elsewhere can rely on an array.
ToolListExportSheet::ToolListExportSheet(QString title, Json tools, QWidget* parent)
    : AdaptiveDialogFrame(sheetOptions(), parent),
      _title(std::move(title)),
      _tools(std::make_unique<Json>(tools.is_array() ? std::move(tools) : Json::array())) {
    setObjectName(QStringLiteral("toolListExportSheet"));
    // Created before the buttons because the Save button is tied to it below and is disabled while
    // a save runs.
    _saving = new mcp_ui_core::AsyncAction(this);
    QVBoxLayout* root = body();
    root->setContentsMargins(16, 0, 16, 12);
    root->setSpacing(8);
    root->addWidget(new SheetDragHandle(
        QSize(40, 4), [this](int p) { setSheetHeightPercent(p); }, this));

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::wrench, palette().color(QPalette::Highlight), 20).pixmap(20, 20));
    header->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    _heading = new QLabel(this);
    _heading->setObjectName(QStringLiteral("exportHeading"));
    QFont hf = _heading->font();
    hf.setBold(true);
    _heading->setFont(hf);
    // The ignored width keeps a long title from widening the sheet; the full heading is available
    // as its tooltip.
    _heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_heading);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("exportCount"));
    texts->addWidget(_count);
    header->addLayout(texts, 1);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("exportSaveError"));
    _error->setWordWrap(true);
    _error->setMaximumWidth(320);
    QPalette ep = _error->palette();
    ep.setColor(QPalette::WindowText, QColor(0xEF, 0x53, 0x50));
    _error->setPalette(ep);
    _error->hide();
    header->addWidget(_error);
    const auto iconButton = [this](Glyph glyph, const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setIconSize(QSize(20, 20));
        b->setIcon(glyphIcon(glyph, palette().color(QPalette::WindowText), 20));
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    };
    _save = iconButton(Glyph::floppy, "exportSave");
    _copy = iconButton(Glyph::copy, "exportCopy");
    connect(_save, &QToolButton::clicked, this, &ToolListExportSheet::saveToFile);
    connect(_copy, &QToolButton::clicked, this, &ToolListExportSheet::copyToClipboard);
    _saving->disableWhileBusy(_save);
    header->addWidget(_save);
    header->addWidget(_copy);
    root->addLayout(header);

    auto* formatRow = new QHBoxLayout;
    _formatLabel = new QLabel(this);
    formatRow->addWidget(_formatLabel);
    _menu = new QComboBox(this);
    _menu->setObjectName(QStringLiteral("exportFormat"));
    // Items start without a label, and relabel() finds each one's text from the key in its data.
    // The first format must stay equal to the initial _fmt, since the menu starts on index 0
    // without calling setFormat().
    for (const Format& f : kFormats) _menu->addItem(QString(), QString::fromLatin1(f.key));
    connect(_menu, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) setFormat(_menu->itemData(index).toString());
    });
    formatRow->addWidget(_menu);
    formatRow->addStretch(1);
    root->addLayout(formatRow);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    root->addWidget(line);

    _output = new QPlainTextEdit(this);
    _output->setObjectName(QStringLiteral("exportOutput"));
    _output->setReadOnly(true);
    _output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines scroll sideways instead of wrapping, so the shown lines are the lines of the
    // exported text.
    _output->setLineWrapMode(QPlainTextEdit::NoWrap);
    _output->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    _output->setFont(mono);
    root->addWidget(_output, 1);
    relabel();
    rebuild();
}

// Defined here because the unique_ptr needs the complete Json type to delete it, and the header
// only has a forward declaration.
ToolListExportSheet::~ToolListExportSheet() = default;

// Sets every translated text, at construction and again on a language change. The generated output
// is not rebuilt, as its wording does not depend on the language.
void ToolListExportSheet::relabel() {
    const L& l = L::of(this);
    _heading->setText(l.exportTitle().arg(_title));
    _heading->setToolTip(_heading->text());
    _count->setText(counted(l.exportToolCount(), static_cast<qsizetype>(_tools->size())));
    _formatLabel->setText(l.exportFormat());
    for (int i = 0; i < _menu->count(); ++i) _menu->setItemText(i, menuLabel(l, _menu->itemData(i).toString()));
    _save->setToolTip(l.exportSaveToFile());
    _save->setAccessibleName(l.exportSaveToFile());
    _copy->setToolTip(l.exportCopy());
    _copy->setAccessibleName(l.exportCopy());
}

QString ToolListExportSheet::_generate() const {
    return generate(_title, *_tools, _fmt, mcp_core::Clock::instance().now());
}

// The only place that sets _text. The time stamp in the Markdown is therefore that of the last
// build, not of the copy or the save.
void ToolListExportSheet::rebuild() {
    _text = _generate();
    _output->setPlainText(_text);
}

void ToolListExportSheet::setFormat(const QString& format) {
    // Also ends the round trip through the menu: setCurrentIndex() below signals back into this
    // method, where _fmt already equals the format, so the text is built once.
    if (format == _fmt) return;
    _fmt = format;
    for (int i = 0; i < _menu->count(); ++i)
        if (_menu->itemData(i).toString() == format && _menu->currentIndex() != i) _menu->setCurrentIndex(i);
    rebuild();
}

void ToolListExportSheet::copyToClipboard() {
    Clipboard::setText(_text);
    log.info(QStringLiteral("[ToolExport] Copied the %1 text of %2 tools (%3 characters)")
                 .arg(_fmt)
                 .arg(_tools->size())
                 .arg(_text.size()));
    SnackBar::show(this, L::of(this).exportCopied(), SnackKind::neutral, SnackDuration::twoSeconds);
}

// Picks a path, then hands over to saveTo(). The coroutine gets the sheet as a guarded pointer and
// checks it after the chooser, because the sheet can be deleted while the chooser is open.
void ToolListExportSheet::saveToFile() {
    // No captures: the coroutine may outlive the lambda object that started it.
    _saving->run([](QPointer<QWidget> owner) -> QCoro::Task<void> {
        auto* self = qobject_cast<ToolListExportSheet*>(owner.data());
        if (!self) co_return;
        const QString name = fileNameFor(self->_title, self->_fmt);
        self->_error->hide();
        std::optional<QString> path;
        // Covers the chooser only; a failed write comes back from the worker as text and is shown
        // by saveTo().
        try {
            auto picking = NativeFileDialogs::pickSaveFile(L::of(self).exportSaveDialogTitle(), name);
            path = co_await picking;
        } catch (const std::exception& e) {
            // Must come before any use of self, a plain pointer that dangles once the sheet is
            // gone.
            if (!owner) co_return;
            self->_error->setText(L::of(self).exportSaveFailed().arg(mcp_core::errorText(e)));
            self->_error->show();
            co_return;
        }
        if (!owner || !path) co_return; // a cancelled chooser does nothing
        auto writing = self->saveTo(*path);
        co_await writing;
    });
}

// The path is taken by value so that it lives in the coroutine across the wait.
QCoro::Task<void> ToolListExportSheet::saveTo(QString path) {
    QPointer<ToolListExportSheet> self(this);
    // A copy made before the wait: the worker gets only the path and these bytes and never touches
    // the sheet, so a format change during the write does not affect the file.
    const QByteArray bytes = _text.toUtf8();
    _error->hide();
    // The write is short, but a slow disk must not hold the window: it runs on a worker.
    auto writing = mcp_ui_core::AsyncAction::runBlocking([path, bytes] { return writeWhole(path, bytes); });
    const std::optional<QString> failure = co_await writing;
    // The pointer is tested first, since a deleted sheet cannot be asked for its visibility. A
    // sheet that is closed but not yet deleted shows no message either; the write itself has
    // finished by then.
    if (!self || !self->isVisible()) co_return;
    if (failure) {
        log.warning(QStringLiteral("[ToolExport] Save failed: ") + *failure);
        _error->setText(L::of(this).exportSaveFailed().arg(*failure));
        _error->show();
        co_return;
    }
    SnackBar::show(this, L::of(this).exportSaved().arg(path), SnackKind::success, SnackDuration::fourSeconds);
}

// Called while the handle is dragged. The value is clamped, so 20 becomes 40 and 99 becomes 95;
// without a parent there is nothing to lay out against, and the height is only stored.
void ToolListExportSheet::setSheetHeightPercent(int percent) {
    mutableOptions().heightPercent = std::clamp(percent, kMinPercent, kMaxPercent);
    if (parentWidget()) relayout(parentWidget()->size());
}

void ToolListExportSheet::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    // The heading is null until the constructor has made it, and relabel() would dereference it.
    if (event->type() == QEvent::LanguageChange && _heading) relabel();
}

QCoro::Task<void> ToolListExportSheet::show(QWidget* context, QString title, Json tools) {
    // Without a context the task completes at once and no sheet is created.
    if (!context) co_return;
    auto* sheet = new ToolListExportSheet(std::move(title), std::move(tools));
    co_await AdaptiveDialogFrame::exec(context, sheet);
}

void ToolListExportSheet::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kToolListExportSheet),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                const QString title = args.options.value(QStringLiteral("title")).toString();
                                const QString text = args.options.value(QStringLiteral("tools")).toString();
                                Json tools = Json::array();
                                // Missing text quietly gives an empty list, while text that does
                                // not parse to an array is logged and then also gives an empty
                                // list, so the screen opens in both cases.
                                if (!text.isEmpty()) {
                                    const auto parsed = mcp_core::json::tryParse(mcp_core::toStd(text));
                                    if (parsed && parsed->is_array()) tools = *parsed;
                                    else log.warning(QStringLiteral("[ToolExport] The tool list is not a JSON list"));
                                }
                                return new ToolListExportSheet(title, std::move(tools), parent);
                            });
}

} // namespace norbrel
