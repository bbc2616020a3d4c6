/*
 * Shows one script or tool run in a dialog, and asks for the arguments of a run in a second,
 * smaller one. run() opens the dialog, hands hooks() to the caller's start function and passes the
 * JSON result to finish(). While the run lasts, output flows through the hooks into append();
 * afterwards finish() sorts the result into an outcome kind and builds the boxes, with tool
 * results going on to finishTool(). Building and wording are split: the finish methods create
 * labels and set the kind, then call relabel(), which words the title and those labels and runs
 * again on a language change.
 */
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/glyph_icon.h"

#include <nlohmann/json.hpp>

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

namespace norbrel {

namespace {

using mcp_core::Json;

// addBox() repeats this red as the literal #EF5350 in its style sheet, so the two have to change
// together.
const QColor kRed(0xEF, 0x53, 0x50);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);

// Script styles take the first set of sizes; the two tool styles then overwrite width, height and
// insets but keep the barrier setting and fillBelowWidth.
DialogOptions frame(ScriptRunDialog::Style style) {
    DialogOptions options;
    options.barrierDismissible = false;
    options.maxWidth = 600 + 48;
    options.maxHeight = 640;
    options.fillBelowWidth = 600;
    if (style == ScriptRunDialog::Style::pyTool || style == ScriptRunDialog::Style::jsTool) {
        options.maxWidth = 680;
        options.maxHeight = 0;
        options.insets = QMargins(24, 32, 24, 32);
    }
    return options;
}

// The style hint steers Qt towards another monospaced family should the system's fixed font not be
// matched, so columns in the output stay aligned.
QFont monospace(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

// A missing key and a value that is not a string both give an empty string. A caller that must
// tell "absent" from "empty" has to look the key up itself, as finish() does for "error".
QString textOf(const Json& map, const char* key) {
    const Json* value = mcp_core::json::find(map, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

} // namespace

// The name is trimmed so that a blank one counts as empty and relabel() picks the title without a
// name.
ScriptRunDialog::ScriptRunDialog(Style style, QString toolName, QWidget* parent)
    : AdaptiveDialogFrame(frame(style), parent), _style(style), _toolName(std::move(toolName).trimmed()) {
    setObjectName(QStringLiteral("scriptRunDialog"));
    auto* header = new QHBoxLayout;
    _icon = new QLabel(this);
    _icon->setFixedSize(20, 20);
    header->addWidget(_icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setProperty("role", "headlineSmall");
    header->addWidget(_title, 1);
    body()->addLayout(header);

    _live = new QPlainTextEdit(this);
    _live->setObjectName(QStringLiteral("liveOutput"));
    _live->setReadOnly(true);
    _live->setFont(monospace(12));
    _live->setMinimumHeight(240);
    _live->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body()->addWidget(_live, 1);

    // Stays empty during the run; the finish methods fill it below the live output, which is
    // hidden for every outcome but a stopped one.
    _outcome = new QVBoxLayout;
    body()->addLayout(_outcome, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _stop = new QPushButton(this);
    _stop->setObjectName(QStringLiteral("stop"));
    _stop->setIcon(glyphIcon(Glyph::pause, kRed, 16));
    buttons->addWidget(_stop);
    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("close"));
    buttons->addWidget(_close);
    body()->addLayout(buttons);

    setCancelButton(_close);
    // Stop only asks for the end: the dialog stays open and the button stays disabled until the
    // result arrives and finish() hides it.
    connect(_stop, &QPushButton::clicked, this, [this] {
        _stop->setEnabled(false);
        _cancel.cancel();
    });
    connect(_close, &QPushButton::clicked, this, [this] {
        // Leaving during the run stops it; the run's end is still awaited by run().
        if (_running) _cancel.cancel();
        done();
    });
    // Has to come last: relabel() uses the title, icon and both buttons without a null check, and
    // none of them has a text before this call.
    relabel();
}

// The hooks may outlive the dialog, because the user can close it while the run is still ending.
// The guarded pointer then drops late output instead of writing to a deleted widget. onOutput has
// to be called on the GUI thread, since append() changes widgets directly.
ScriptRunHooks ScriptRunDialog::hooks() {
    ScriptRunHooks hooks;
    hooks.cancel = _cancel;
    QPointer<ScriptRunDialog> self(this);
    hooks.onOutput = [self](ScriptRunHooks::Stream stream, const QString& text) {
        if (self) self->append(stream, text);
    };
    return hooks;
}

void ScriptRunDialog::append(ScriptRunHooks::Stream stream, const QString& text) {
    QScrollBar* bar = _live->verticalScrollBar();
    // Read before the insert, which can raise the maximum. With value and maximum both 40 and a
    // new maximum of 45, the view follows to 45; a reader who scrolled up to 30 stays there.
    const bool atEnd = bar->value() == bar->maximum();
    // A cursor of its own leaves the view's caret and the user's selection alone. Text goes in
    // exactly as it came, without an added line break, so a chunk may end in the middle of a line
    // and the next one continues it.
    QTextCursor cursor(_live->document());
    cursor.movePosition(QTextCursor::End);
    // Each chunk brings its own colour, so the red of an error chunk does not carry over to normal
    // output that follows.
    QTextCharFormat format;
    if (stream == ScriptRunHooks::Stream::standardError) format.setForeground(kRed);
    else format.setForeground(_live->palette().color(QPalette::Text));
    cursor.insertText(text, format);
    if (atEnd) bar->setValue(bar->maximum());
}

QPlainTextEdit* ScriptRunDialog::addBox(const QString& text, bool isError) {
    auto* box = new QPlainTextEdit(text, this);
    box->setReadOnly(true);
    box->setFont(monospace(12));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Alpha 102 of 255 makes the error border 40% opaque. The style sheet needs the HexArgb form,
    // here #66ef5350, because the plain colour name would lose the alpha.
    const QColor border = isError ? QColor(kRed.red(), kRed.green(), kRed.blue(), 102) : palette().color(QPalette::Mid);
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; %2 }")
                           .arg(border.name(QColor::HexArgb), isError ? QStringLiteral("color: #EF5350;") : QString()));
    // Height follows the line breaks, held between 2 and 14 lines; wrapped lines are not counted.
    // "a\nb\nc" has two breaks, so 3 lines: at a line spacing of 15 that is 3 * 15 + 16 = 61
    // pixels. A text of 30 lines asks for 14 lines, 226 pixels, as its minimum.
    const int lines = std::clamp(static_cast<int>(text.count(QLatin1Char('\n'))) + 1, 2, 14);
    box->setMinimumHeight(QFontMetrics(box->font()).lineSpacing() * lines + 16);
    _outcome->addWidget(box);
    return box;
}

// The label is returned without text. The caller has to keep it in a member that relabel() words,
// or the heading stays blank.
QLabel* ScriptRunDialog::addHeading(bool isError) {
    auto* label = new QLabel(this);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    if (isError) label->setStyleSheet(QStringLiteral("color: %1;").arg(kRed.name()));
    _outcome->addWidget(label);
    return label;
}

// Expects finish() to have hidden Stop and dealt with a stopped run. "success" alone decides here
// and replaces the kind finish() chose, so a tool ends as succeeded or failed, never as nonZero. A
// missing "success", or one that is not a boolean, counts as failed.
void ScriptRunDialog::finishTool(const Json& result) {
    const Json* success = mcp_core::json::find(result, "success");
    const bool ok = success && success->is_boolean() && success->get<bool>();
    _kind = ok ? Outcome::succeeded : Outcome::failed;
    const Json* duration = mcp_core::json::find(result, "durationMs");
    _durationMs = duration && duration->is_number_integer() ? duration->get<qint64>() : 0;
    _live->hide();
    if (ok) {
        _outputLabel = addHeading(false);
        // Without a "result" the box is still added, empty. The replace handler matters for text
        // that is not valid UTF-8: dump() puts a replacement character there, where its default
        // would throw.
        const Json* value = mcp_core::json::find(result, "result");
        QString text;
        // A JavaScript tool's text is shown as it came; any other value as indented JSON.
        if (value && value->is_string() && _style == Style::jsTool)
            text = QString::fromStdString(value->get<std::string>());
        else if (value) text = QString::fromStdString(value->dump(2, ' ', false, Json::error_handler_t::replace));
        _outputBox = addBox(text, false);
    } else {
        _errorLabel = addHeading(true);
        _errorBox = addBox(shownError(L::of(this), textOf(result, "error")), true);
    }
    // Console lines and standard error are shown for failed tools as well as successful ones. A
    // log entry that is not a string appears as compact JSON on its line.
    const Json* logs = mcp_core::json::find(result, "logs");
    if (logs && logs->is_array() && !logs->empty()) {
        QStringList lines;
        for (const Json& line : *logs)
            lines << (line.is_string() ? QString::fromStdString(line.get<std::string>())
                                       : QString::fromStdString(line.dump()));
        _consoleLabel = addHeading(false);
        _consoleBox = addBox(lines.join(QLatin1Char('\n')), false);
    }
    const QString err = textOf(result, "stderr").trimmed();
    if (!err.isEmpty()) {
        _stderrLabel = addHeading(false);
        _stderrBox = addBox(err, true);
    }
    // The stretch goes in after the last box. relabel() has to follow the creation of the
    // headings, as it gives them their texts.
    _outcome->addStretch(1);
    relabel();
    _close->setFocus();
}

void ScriptRunDialog::finish(const Json& result) {
    _running = false;
    _stop->hide();
    const QString error = textOf(result, "error");
    const QString out = textOf(result, "stdout").trimmed();
    const QString err = textOf(result, "stderr").trimmed();
    const Json* cancelled = mcp_core::json::find(result, "cancelled");
    const Json* success = mcp_core::json::find(result, "success");
    const Json* exitCode = mcp_core::json::find(result, "exitCode");
    // Presence of the key counts, not its text: an "error" that is not a string still makes the
    // run failed, with an empty cause passed on.
    const bool hasError = mcp_core::json::find(result, "error") != nullptr;
    const L& l = L::of(this);

    // The order settles results that carry several keys. {"cancelled": true, "error": "x"} is
    // stopped, and {"error": "x", "success": true} is failed for a script. What is left, such as
    // {"success": false, "exitCode": 3}, is nonZero.
    if (cancelled && cancelled->is_boolean() && cancelled->get<bool>()) _kind = Outcome::stopped;
    else if (hasError) _kind = Outcome::failed;
    else if (success && success->is_boolean() && success->get<bool>()) _kind = Outcome::succeeded;
    else _kind = Outcome::nonZero;

    // Handled before the tool branch, so a stopped tool run keeps its live output too and
    // finishTool() never sees it.
    if (_kind == Outcome::stopped) {
        // What the script wrote before the Stop stays in view.
        const Json* mayFinish = mcp_core::json::find(result, "serverMayFinish");
        if (mayFinish && mayFinish->is_boolean() && mayFinish->get<bool>()) {
            _stoppedNote = new QLabel(this);
            _stoppedNote->setObjectName(QStringLiteral("serverMayFinish"));
            _stoppedNote->setWordWrap(true);
            _stoppedNote->setStyleSheet(QStringLiteral("color: %1;").arg(kOrange.name()));
            _outcome->insertWidget(0, _stoppedNote);
        }
        relabel();
        _close->setFocus();
        return;
    }
    if (isTool()) {
        finishTool(result);
        return;
    }
    _live->hide();
    if (hasError) {
        _errorLabel = new QLabel(this);
        QFont bold = _errorLabel->font();
        bold.setBold(true);
        _errorLabel->setFont(bold);
        _outcome->addWidget(_errorLabel);
        _errorBox = addBox(shownError(l, error), true);
    } else {
        // -1 stands for a missing or non-integer exit code and is shown as such. relabel() reads
        // this member for the SSH title and the exit code line, so it is set before that call.
        _exitCodeValue = exitCode && exitCode->is_number_integer() ? exitCode->get<int>() : -1;
    }
    // Only the local shell style gets a separate line for the exit code; the SSH style carries the
    // code in its title.
    if (!hasError && _style == Style::localShell) {
        _exitCode = new QLabel(this);
        _exitCode->setObjectName(QStringLiteral("exitCode"));
        const bool ok = _kind == Outcome::succeeded;
        _exitCode->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg((ok ? kGreen : kOrange).name()));
        _outcome->addWidget(_exitCode);
    }
    if (!hasError) {
        if (!out.isEmpty()) {
            auto* label = new QLabel(l.seStdout(), this);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            _outcome->addWidget(label);
            _stdoutBox = addBox(out, false);
        }
        if (!err.isEmpty()) {
            auto* label = new QLabel(l.seStderr(), this);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            _outcome->addWidget(label);
            _stderrBox = addBox(err, true);
        }
        // Both texts were trimmed above, so output made of nothing but whitespace counts as none
        // and gets the note.
        if (out.isEmpty() && err.isEmpty()) {
            _noOutput = new QLabel(this);
            _noOutput->setObjectName(QStringLiteral("noOutput"));
            mcp_ui_core::holdReadableTone(_noOutput, QColor(0x808080), QStringLiteral("font-style: italic;"));
            _outcome->addWidget(_noOutput);
        }
    }
    _outcome->addStretch(1);
    relabel();
    _close->setFocus();
}

// Completes once the run has ended and the dialog has closed, in either order. start is taken by
// value and so lives in this coroutine's frame; a lambda coroutine passed in keeps its captures
// until the run is over.
QCoro::Task<void> ScriptRunDialog::run(QWidget* context, Start start, Style style, QString toolName) {
    QPointer<ScriptRunDialog> dialog(new ScriptRunDialog(style, std::move(toolName)));
    // QCoro tasks begin when called, so exec() is under way before start() can deliver its first
    // output. Its task is kept and awaited last; awaiting it here would hold back the run until
    // the dialog closed.
    auto closing = AdaptiveDialogFrame::exec(context, dialog.data());
    auto running = start(dialog->hooks());
    const Json result = co_await std::move(running);
    // The dialog may have been closed and deleted during the wait; the result is then dropped.
    if (dialog) dialog->finish(result);
    co_await std::move(closing);
}

void ScriptRunDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

// Works from the stored kind, style, name and numbers alone, so it can run again at any time.
// Labels that belong to one outcome are null until that outcome creates them, hence the checks at
// the end.
void ScriptRunDialog::relabel() {
    const L& l = L::of(this);
    _stop->setText(l.seStop());
    _close->setText(l.close());
    QString title;
    QString toolTitle;
    if (_style == Style::pyTool) toolTitle = _toolName.isEmpty() ? l.peTestRun() : l.peTestRunNamed().arg(_toolName);
    if (_style == Style::jsTool)
        toolTitle = _toolName.isEmpty() ? l.jeSandboxTest() : l.jeSandboxTestNamed().arg(_toolName);
    Glyph glyph = Glyph::hourglass;
    QColor colour = palette().color(QPalette::WindowText);
    switch (_kind) {
    case Outcome::running: title = l.seRunning(); break;
    case Outcome::failed:
        if (isTool()) title = toolTitle + l.toolRunFailed();
        else title = _style == Style::ssh ? l.seSshRunFailed() : l.seRunFailed();
        glyph = Glyph::errorCircle;
        colour = kRed;
        break;
    // arg() binds before the +, so the duration goes into the suffix alone and a tool name that
    // contains "%1" is left as it is.
    case Outcome::succeeded:
        if (_style == Style::pyTool) title = toolTitle + l.toolRunSucceeded();
        else if (_style == Style::jsTool) title = toolTitle + l.toolRunSucceededIn().arg(_durationMs);
        else title = _style == Style::ssh ? l.seSshTestOutput().arg(_exitCodeValue) : l.seRunSucceeded();
        glyph = Glyph::checkCircle;
        colour = kGreen;
        break;
    // SSH shows the same title as for success, with the exit code in it; the warning glyph and the
    // red mark the difference. Tools do not get here, since finishTool() settles them as succeeded
    // or failed.
    case Outcome::nonZero:
        title = _style == Style::ssh ? l.seSshTestOutput().arg(_exitCodeValue) : l.seRunNonZero();
        glyph = _style == Style::ssh ? Glyph::warning : Glyph::close;
        colour = _style == Style::ssh ? kRed : kOrange;
        break;
    case Outcome::stopped:
        title = l.seRunStopped();
        glyph = Glyph::pause;
        colour = kOrange;
        break;
    }
    _title->setText(title);
    _icon->setPixmap(glyphIcon(glyph, colour, 20).pixmap(20, 20));
    if (_errorLabel) _errorLabel->setText(l.seErrorLabel());
    if (_exitCode) _exitCode->setText(l.seExitCode() + QString::number(_exitCodeValue));
    if (_noOutput) _noOutput->setText(l.seNoOutput());
    if (_stoppedNote) _stoppedNote->setText(l.peServerTestStopped());
    if (_outputLabel) _outputLabel->setText(l.toolRunOutput());
    if (_consoleLabel) _consoleLabel->setText(l.jeConsoleLogs());
    if (_stderrLabel) _stderrLabel->setText(l.seStderr());
}

ScriptArgumentsDialog::ScriptArgumentsDialog(ShownText title, ShownText label, ShownText hint, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{}, parent) {
    setObjectName(QStringLiteral("testRunArguments"));
    auto* heading = mcp_ui_core::labelled(new QLabel(this), std::move(title));
    heading->setProperty("role", "headlineSmall");
    body()->addWidget(heading);
    body()->addWidget(mcp_ui_core::labelled(new QLabel(this), std::move(label)));
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("arguments"));
    // The hint is copied into the lambda, not moved out or read once, because it is called again
    // for each language change.
    relabelOnLanguageChange(_field, [this, hint] { _field->setPlaceholderText(hint()); });
    body()->addWidget(_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(this);
    labelled(cancel, &L::cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* run = new QPushButton(this);
    labelled(run, &L::seRun);
    run->setObjectName(QStringLiteral("run"));
    buttons->addWidget(cancel);
    buttons->addWidget(run);
    body()->addLayout(buttons);
    setCancelButton(cancel);
    setDefaultButton(run);
    connect(cancel, &QPushButton::clicked, this, [this] { done(); });
    // An empty field still answers with a valid QVariant holding an empty string, which keeps "run
    // without arguments" apart from Cancel, whose done() passes no value.
    connect(run, &QPushButton::clicked, this, [this] { done(QVariant(_field->text().trimmed())); });
    _field->setFocus();
}

// Gives nullopt when the dialog closes without a value and otherwise the trimmed text, possibly
// empty. Callers have to test for nullopt, not for an empty string, to notice a cancel.
QCoro::Task<std::optional<QString>> ScriptArgumentsDialog::ask(QWidget* context, ShownText title, ShownText label,
                                                               ShownText hint) {
    auto* dialog = new ScriptArgumentsDialog(std::move(title), std::move(label), std::move(hint));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    // From here on the answer alone is used; the raw dialog pointer is not touched after the wait.
    const QVariant answer = co_await std::move(waiting);
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

} // namespace norbrel
