#include "norbrel/screens/scripts/code_editor_field.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/shared_library.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/screens/scripts/code_editor_engine.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace norbrel {

namespace {

// Judges by the window background the widget is really drawn with: a lightness under 0.5 counts as
// dark, exactly 0.5 as light.
bool isDarkWidget(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightnessF() < 0.5; }

// One function pointer for each entry of the header's list, under the entry's own name. The names
// double as the symbols to look up, so the list and the library's exports have to agree.
struct CodeEditorApi {
    MCP_CORE_FUNCTION_TABLE(NORBREL_CODE_EDITOR_FUNCTIONS)

    static constexpr const char* library = "libnorbrel_code_editor.so";
};

// Without the editor's library (a broken install) the code still shows and
// can be edited, as plain text in the same monospace size.
QWidget* plainEditor(QWidget* parent, int, bool, int pixelSize) {
    auto* editor = new QPlainTextEdit(parent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt's own text edit honours a size in pixels, so no conversion to points is needed here as it
    // is for Scintilla.
    font.setPixelSize(pixelSize);
    editor->setFont(font);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setFrameStyle(QFrame::NoFrame);
    return editor;
}

// The table is filled at the first call and kept until the program ends. That holds for a failed
// load too: the library is not tried again. As the choice never changes, each editor is always
// handled by the functions that belong to its class, which the unchecked casts depend on.
const CodeEditorApi& codeEditor() {
    static const CodeEditorApi api = [] {
        try {
            return mcp_core::loadFunctionTable<CodeEditorApi>(CodeEditorApi::library);
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[CodeEditor] Code is shown as plain text: ") + mcp_core::messageOf(e));
            // All four entries are replaced together. A mix would cast a QPlainTextEdit to a
            // QsciScintilla or the other way round. The lambdas capture nothing, since only then
            // do they convert to plain function pointers.
            CodeEditorApi plain;
            plain.norbrel_code_editor_make = plainEditor;
            plain.norbrel_code_editor_text = [](const QWidget* editor) {
                return static_cast<const QPlainTextEdit*>(editor)->toPlainText();
            };
            plain.norbrel_code_editor_set_text = [](QWidget* editor, const QString& text) {
                static_cast<QPlainTextEdit*>(editor)->setPlainText(text);
            };
            plain.norbrel_code_editor_on_text_changed = [](QWidget* editor, QObject* context,
                                                           std::function<void()> changed) {
                QObject::connect(static_cast<QPlainTextEdit*>(editor), &QPlainTextEdit::textChanged, context,
                                 std::move(changed));
            };
            return plain;
        }
    }();
    return api;
}

QWidget* makeEditor(QWidget* parent, const QString& languageId, bool dark, int pixelSize) {
    // An id without a grammar becomes -1, the engine's plain text. "py" gives 2, the number of
    // CodeLanguage::python.
    const std::optional<CodeLanguage> language = _languageForId(languageId);
    QWidget* editor =
        codeEditor().norbrel_code_editor_make(parent, language ? static_cast<int>(*language) : -1, dark, pixelSize);
    editor->setObjectName(QStringLiteral("codeEditor"));
    return editor;
}

QString textOf(const QWidget* editor) { return codeEditor().norbrel_code_editor_text(editor); }

void setTextOf(QWidget* editor, const QString& text) { codeEditor().norbrel_code_editor_set_text(editor, text); }

} // namespace

// Finds the grammar for a file ending or a language name. The whole id has to match, whatever its
// case: "YML" is found as "yml", but ".yml" with its dot is not. "html" and "htm" share the XML
// grammar. An unknown or empty id gives nullopt.
std::optional<CodeLanguage> _languageForId(const QString& languageId) {
    static const std::vector<std::pair<QStringList, CodeLanguage>> table = {
        {{QStringLiteral("js"), QStringLiteral("javascript")}, CodeLanguage::javascript},
        {{QStringLiteral("ts"), QStringLiteral("typescript")}, CodeLanguage::typescript},
        {{QStringLiteral("py"), QStringLiteral("python")}, CodeLanguage::python},
        {{QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("shell")}, CodeLanguage::bash},
        {{QStringLiteral("json")}, CodeLanguage::json},
        {{QStringLiteral("yaml"), QStringLiteral("yml")}, CodeLanguage::yaml},
        {{QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xml")}, CodeLanguage::xml},
        {{QStringLiteral("css")}, CodeLanguage::css},
        {{QStringLiteral("md"), QStringLiteral("markdown")}, CodeLanguage::markdown},
        {{QStringLiteral("ps1"), QStringLiteral("powershell")}, CodeLanguage::powershell},
    };
    const QString id = languageId.toLower();
    for (const auto& [ids, language] : table)
        if (ids.contains(id)) return language;
    return std::nullopt;
}

// ---- the inline field -----------------------------------------------------------------

CodeEditorField::CodeEditorField(mcp_ui_core::TextController* controller, QString languageId, QString label, int lines,
                                 QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _languageId(std::move(languageId)),
      _label(std::move(label)),
      _lines(std::max(lines, 1)) {
    setObjectName(QStringLiteral("codeEditorField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("codeEditorBox"));
    // The height follows the number of lines, which was raised to at least 1 above, so zero or a
    // negative count still leaves a usable box.
    _box->setFixedHeight(boxHeight(_lines));
    layout->addWidget(_box);
    const bool dark = isDarkWidget(this);
    // The selector names this one frame. A bare QFrame rule would also reach the editor inside,
    // which is a QFrame itself, and draw a second border around it.
    _box->setStyleSheet(QStringLiteral("QFrame#codeEditorBox { border: 1px solid palette(mid); border-radius: 8px; "
                                       "background: %1; }")
                            .arg(codePaper(dark).name()));
    auto* boxLayout = new QVBoxLayout(_box);
    boxLayout->setContentsMargins(1, 1, 1, 1);

    _editor = makeEditor(_box, _languageId, dark, 13);
    // Filled before the listeners are connected further down, so the first text is not sent back
    // to the controller. Without a controller the box starts empty and just works by itself.
    setTextOf(_editor, _controller ? _controller->text() : QString());
    if (auto* area = qobject_cast<QAbstractScrollArea*>(_editor))
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    boxLayout->addWidget(_editor);
    // Focus given to the field goes on to the editor, so a host can treat the field like any other
    // input.
    setFocusProxy(_editor);

    // The button is a child of the box but in no layout, so it floats over the editor. That is why
    // it is raised above it, and why the box's resize events are watched to keep it in its corner.
    _fullScreen = new QToolButton(_box);
    _fullScreen->setObjectName(QStringLiteral("codeEditorFullScreen"));
    _fullScreen->setIcon(glyphIcon(Glyph::openInNew, dark ? QColor(0xAB, 0xB2, 0xBF) : QColor(0x38, 0x3A, 0x42), 15));
    _fullScreen->setIconSize(QSize(15, 15));
    _fullScreen->setAutoRaise(true);
    _fullScreen->setStyleSheet(QStringLiteral("QToolButton { padding: 5px; border-radius: 6px; background: %1; }")
                                   .arg((dark ? codePaper(dark).lighter(140) : codePaper(dark).darker(110)).name()));
    _fullScreen->setCursor(Qt::PointingHandCursor);
    _fullScreen->raise();
    _box->installEventFilter(this);
    placeButton();

    codeEditor().norbrel_code_editor_on_text_changed(_editor, this, [this] { _onCodeChanged(); });
    if (_controller)
        connect(_controller, &mcp_ui_core::TextController::changed, this, &CodeEditorField::_onExternalChanged);
    // The returned task is dropped; the coroutine runs on by itself until the dialog closes.
    connect(_fullScreen, &QToolButton::clicked, this, [this] { _openFullScreen(); });
    relabel();
}

// The listeners go with the field's connections; the host's controller stays the host's.
CodeEditorField::~CodeEditorField() = default;

// Editor to controller. While the flag is set, the controller's own signal ends at once in
// _onExternalChanged, so one keystroke makes one pass and no loop. The comparison before it spares
// the host a change signal when nothing differs.
void CodeEditorField::_onCodeChanged() {
    if (_syncing || !_controller) return;
    const QString text = textOf(_editor);
    if (_controller->text() == text) return;
    _syncing = true;
    _controller->setText(text);
    _syncing = false;
}

void CodeEditorField::_onExternalChanged() {
    if (_syncing || !_controller) return;
    const QString text = _controller->text();
    // Writing an equal text back would still replace the whole content and could lose the caret
    // position and the undo steps.
    if (textOf(_editor) == text) return;
    _syncing = true;
    setTextOf(_editor, text);
    _syncing = false;
}

QCoro::Task<void> CodeEditorField::_openFullScreen() {
    // The field can be destroyed while the dialog is open, so it is held weakly and no member may
    // be touched after the wait until `self` has been checked.
    QPointer<CodeEditorField> self(this);
    auto showing = _FullScreenCodeEditorDialog::show(this, textOf(_editor), _languageId, _label);
    const std::optional<QString> edited = co_await std::move(showing);
    // A cancelled dialog gives no value and changes nothing. A saved empty text is a value, so it
    // does clear the code.
    if (!self || !edited) co_return;
    // The flag silences both listeners, so the editor's change does not reach the controller by
    // the usual way. The controller is therefore written directly on the line after.
    _syncing = true;
    setTextOf(_editor, *edited);
    if (_controller) _controller->setText(*edited);
    _syncing = false;
}

void CodeEditorField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

// Only watches: the event is passed on to the base class, so the box still handles its own resize.
bool CodeEditorField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _box && event->type() == QEvent::Resize) placeButton();
    return QWidget::eventFilter(watched, event);
}

void CodeEditorField::relabel() { _fullScreen->setToolTip(L::of(this).codeOpenFullScreen()); }

void CodeEditorField::placeButton() {
    _fullScreen->adjustSize();
    // Clear of the vertical scroll bar, which stands at the right edge.
    _fullScreen->move(_box->width() - _fullScreen->width() - 4 - 14, 4);
}

// ---- the full-window editor -------------------------------------------------------------

namespace {
// INT_MAX for both widths is more than any window has, so no width limit takes hold. With no
// radius and no insets the editor reaches the window's edges.
DialogOptions fullWindow() {
    DialogOptions options;
    options.barrierDismissible = false;
    options.fillBelowWidth = INT_MAX;
    options.maxWidth = INT_MAX;
    options.radius = 0;
    options.insets = QMargins();
    return options;
}
} // namespace

_FullScreenCodeEditorDialog::_FullScreenCodeEditorDialog(QString code, QString languageId, QString title,
                                                         QWidget* parent)
    : AdaptiveDialogFrame(fullWindow(), parent) {
    setObjectName(QStringLiteral("fullScreenCodeEditor"));
    auto* bar = new QHBoxLayout;
    _title = new QLabel(title, this);
    QFont titleFont = _title->font();
    titleFont.setPixelSize(15);
    _title->setFont(titleFont);
    bar->addWidget(_title, 1);
    _copy = new QToolButton(this);
    _copy->setObjectName(QStringLiteral("copyAll"));
    _copy->setIcon(glyphIcon(Glyph::copy, palette().color(QPalette::WindowText), 18));
    _copy->setAutoRaise(true);
    bar->addWidget(_copy);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    bar->addWidget(_cancel);
    _save = new QPushButton(this);
    _save->setObjectName(QStringLiteral("save"));
    QFont bold = _save->font();
    bold.setBold(true);
    _save->setFont(bold);
    _save->setStyleSheet(QStringLiteral("QPushButton { color: palette(highlight); }"));
    bar->addWidget(_save);
    body()->addLayout(bar);

    // Unlike the field's member of the same name, this is the editor widget itself. Nothing is
    // tied to the host's controller, so edits stay in the dialog until they are saved.
    _controller = makeEditor(this, languageId, isDarkWidget(this), 14);
    setTextOf(_controller, code);
    body()->addWidget(_controller, 1);

    setCancelButton(_cancel);
    // Closing without a value leaves an invalid QVariant, which show() reads as cancelled. Save
    // passes a QVariant holding a string, and that is valid even when the string is empty.
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_save, &QPushButton::clicked, this, [this] { done(QVariant(textOf(_controller))); });
    connect(_copy, &QToolButton::clicked, this, [this] {
        // Takes the text as it stands in the editor now, with edits that are not yet saved.
        Clipboard::setText(textOf(_controller));
        SnackBar::show(this, L::of(this).codeCopied(), SnackKind::neutral, SnackDuration::oneSecond);
    });
    relabel();
}

// Waits for the dialog and turns its answer into an optional. Validity is tested, not emptiness,
// to keep a cancel apart from a saved empty text.
QCoro::Task<std::optional<QString>> _FullScreenCodeEditorDialog::show(QWidget* context, QString code,
                                                                      QString languageId, QString title) {
    auto* dialog = new _FullScreenCodeEditorDialog(std::move(code), std::move(languageId), std::move(title));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

void _FullScreenCodeEditorDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

// Sets every text that depends on the language, at the end of construction and again on each
// language change. The title is left alone, as it came from the caller.
void _FullScreenCodeEditorDialog::relabel() {
    const L& l = L::of(this);
    _copy->setToolTip(l.codeCopyAll());
    _cancel->setText(l.cancel());
    _save->setText(l.save());
}

} // namespace norbrel
