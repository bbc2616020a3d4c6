/*
 * Turns the controller's current state and a typed name into a preset. gatherPromptInfo reads the
 * conversation into steps; the notice, the preview and the save each call it anew, so a save takes
 * the controller as it is then, not as it was at opening. save() passes those steps through
 * buildWorkflow to the controller, and finish() puts the outcome in the shared _result before
 * answering the host, so that show() can return it. The flags _saving, _asking and _closing guard
 * the coroutines against starting twice, and after a wait each checks that the dialog still exists
 * before touching its members.
 */
#include "mcp_ui_core/widgets/workflow_save_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"

#include "mcp_core/models/llm_provider.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// Fills in "{count}": with n = 3, "{count} tools" becomes "3 tools". A text without the
// placeholder comes back unchanged.
QString withCount(const char* key, qsizetype n) {
    return l10n(key).replace(QStringLiteral("{count}"), QString::number(n));
}

// The controller's enabled tools as a list; its set has no order, so sorted.
QStringList enabledList(PlaygroundController& controller) {
    const QSet<QString>& set = controller.enabledTools();
    QStringList names(set.begin(), set.end());
    names.sort();
    return names;
}

// The frame comes back without a parent; the layout it is added to gives it one, and with it an
// owner.
QFrame* box(const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    // The rule is tied to the object name because QLabel is itself a QFrame: a bare QFrame
    // selector would also draw the border and background on the labels inside.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { border-radius: 8px; background: palette(alternate-base); }")
                             .arg(QString::fromLatin1(name)));
    return frame;
}

QLabel* wrapped(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // Preset names and error texts pass through here, and plain text keeps a "<" in them from
    // being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// A pending prompt that is not blank wins over the conversation; otherwise the last non-blank user
// turn is taken. omittedTurns counts the user turns left out: with three turns it is 3 beside a
// pending prompt and 2 without one. The result holds at least one step, which may have an empty
// text.
WorkflowPromptInfo WorkflowSaveDialog::gatherPromptInfo(PlaygroundController& controller,
                                                        const std::optional<QString>& pendingPrompt) {
    QStringList turns;
    for (const auto& m : controller.messages())
        if (m.role() == mcp_core::ChatRole::user && !m.content().trimmed().isEmpty()) turns << m.content();
    WorkflowPromptInfo info;
    QString prompt;
    if (pendingPrompt && !pendingPrompt->trimmed().isEmpty()) {
        prompt = pendingPrompt->trimmed();
        info.fromPendingPrompt = true;
        info.omittedTurns = static_cast<int>(turns.size());
    } else if (!turns.isEmpty()) {
        prompt = turns.last().trimmed();
        info.omittedTurns = static_cast<int>(turns.size()) - 1;
    }
    const QStringList enabled = enabledList(controller);
    // With no tool enabled the steps get no list at all rather than an empty one. A list that a
    // step brings itself takes precedence over this one, even when it is empty.
    const std::optional<QStringList> sessionTools =
        enabled.isEmpty() ? std::nullopt : std::optional<QStringList>(enabled);
    if (!prompt.isEmpty()) {
        for (const auto& step : mcp_core::parseSubPromptSteps(prompt)) {
            // Blank steps are dropped, but a step that is kept retains its text untrimmed.
            if (step.text().trimmed().isEmpty()) continue;
            info.steps << mcp_core::SubPromptStep(step.text(),
                                                  step.enabledToolNames() ? step.enabledToolNames() : sessionTools,
                                                  step.stopAfterToolCall());
        }
    }
    // Reached without a prompt and also when each parsed step was blank. The empty step still
    // carries the session's tools, and the preview shows it as an empty prompt.
    if (info.steps.isEmpty()) info.steps << mcp_core::SubPromptStep(QString(), sessionTools, false);
    return info;
}

// Only composes the preset; storing it is left to save(). From `overwritten` it takes the id and
// the creation time, while the other fields come from the arguments and the controller's present
// state.
PlaygroundWorkflow WorkflowSaveDialog::buildWorkflow(PlaygroundController& controller, const WorkflowPromptInfo& info,
                                                     const QString& name, const QString& description,
                                                     const std::optional<PlaygroundWorkflow>& overwritten,
                                                     const mcp_core::DateTime& now) {
    PlaygroundWorkflow::Fields f;
    f.id = overwritten ? overwritten->id() : mcp_core::newUuidV4();
    f.name = name.trimmed();
    f.description = description.trimmed();
    f.steps = info.steps;
    f.systemPrompt = controller.systemPrompt();
    // Steps without text are left out so that they add no separator: "A", "" and "B" give "A", the
    // separator line, "B". The steps' tool lists and stop flags are kept in f.steps alone.
    QStringList texts;
    for (const auto& s : info.steps)
        if (!s.text().isEmpty()) texts << s.text();
    // Only the texts: older readers of the preset take this field as the prompt.
    f.initialPrompt = texts.join(QStringLiteral("\n++#++\n"));
    f.useCustomLlm = controller.customLlmConfig().has_value();
    f.customLlmConfig = controller.customLlmConfig();
    f.enabledToolNames = enabledList(controller);
    if (controller.activeSkill()) {
        f.activeSkillId = controller.activeSkill()->id();
        f.activeSkillName = controller.activeSkill()->name();
    }
    f.chatMode = controller.chatMode();
    f.createdAt = overwritten ? overwritten->createdAt() : now;
    f.updatedAt = now;
    return PlaygroundWorkflow(std::move(f));
}

WorkflowSaveDialog::WorkflowSaveDialog(PlaygroundController& controller, std::optional<QString> pendingPrompt,
                                       bool fullWindow, QWidget* parent)
    : QWidget(parent), _controller(controller), _pending(std::move(pendingPrompt)), _fullWindow(fullWindow) {
    setObjectName(QStringLiteral("workflowSave"));
    // Made first, so the name is where the dialog's focus starts.
    _name = new QLineEdit;
    const QColor ink = palette().color(QPalette::WindowText);
    // The loaded preset is copied, so later changes to the controller's list do not reach the
    // dialog. If the id matches nothing in the list, _loaded stays empty and the dialog can only
    // create a new preset.
    if (const auto& id = _controller.loadedWorkflowId()) {
        for (const auto& w : _controller.workflows()) {
            if (w.id() == *id) {
                _loaded = w;
                break;
            }
        }
    }
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(fullWindow ? 16 : 20, 12, fullWindow ? 16 : 20, 12);

    // Made before either layout needs it: the full-window form puts it in the top row, the other
    // form in the bottom row beside Cancel.
    _save = new QPushButton;
    _save->setObjectName(QStringLiteral("workflowSaveButton"));
    _save->setDefault(true);
    // The returned task is dropped on purpose here and in the other handlers: a QCoro task starts
    // at once and runs on without its Task object.
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    auto* top = new QHBoxLayout;
    auto* title = labelled(new QLabel, "saveWorkflowPreset");
    title->setObjectName(QStringLiteral("workflowSaveTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    if (fullWindow) {
        auto* close = new QToolButton;
        close->setObjectName(QStringLiteral("workflowSaveClose"));
        close->setIcon(PickerHost::iconOrNone(PickerIcon::close, ink, 18));
        tooltipped(close, "close", true);
        connect(close, &QToolButton::clicked, this, [this] { requestClose(); });
        top->addWidget(close);
        top->addWidget(title, 1);
        top->addWidget(_save);
    } else {
        auto* route = new QLabel;
        route->setPixmap(
            PickerHost::iconOrNone(PickerIcon::link, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        top->addWidget(route);
        top->addWidget(title, 1);
    }
    root->addLayout(top);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* col = new QVBoxLayout(form);
    col->setSpacing(8);
    _error = wrapped(QString(), "workflowSaveError");
    _error->setStyleSheet(QStringLiteral("color: #B3261E;"));
    _error->setVisible(false);
    col->addWidget(_error);

    // The notice is built once from this reading; unlike the preview, it is not gathered again
    // later.
    const WorkflowPromptInfo info = gatherPromptInfo(_controller, _pending);
    if (info.omittedTurns > 0) {
        auto* frame = box("workflowSaveInfo");
        auto* l = new QHBoxLayout(frame);
        auto* icon = new QLabel;
        icon->setPixmap(PickerHost::iconOrNone(PickerIcon::info, ink, 16).pixmap(16, 16));
        l->addWidget(icon, 0, Qt::AlignTop);
        // The key and the count are captured by value, so the function does not depend on `info`,
        // which ends with the constructor.
        l->addWidget(labelled(wrapped(QString(), "workflowSaveInfoText"),
                              [key = info.fromPendingPrompt ? "uncommittedPromptInfo" : "recentPromptInfo",
                               n = info.omittedTurns] { return withCount(key, n); }),
                     1);
        col->addWidget(frame);
    }
    // Without a loaded preset there is nothing to overwrite, so both radio buttons stay null;
    // setSaveAsCopy returns early on the same condition and does not reach them.
    if (_loaded) {
        auto* frame = box("workflowSaveLoaded");
        auto* l = new QVBoxLayout(frame);
        l->addWidget(labelled(wrapped(QString(), "workflowSaveLoadedName"), [name = _loaded->name()] {
            return l10n("currentlyLoadedNamed").replace(QStringLiteral("{name}"), name);
        }));
        _overwrite = labelled(new QRadioButton, "overwriteExistingWorkflow");
        _overwrite->setObjectName(QStringLiteral("workflowOverwrite"));
        _copy = labelled(new QRadioButton, "saveAsNewWorkflowCopy");
        _copy->setObjectName(QStringLiteral("workflowSaveCopy"));
        auto* group = new QButtonGroup(frame);
        group->addButton(_overwrite);
        group->addButton(_copy);
        l->addWidget(_overwrite);
        l->addWidget(_copy);
        col->addWidget(frame);
        col->addSpacing(8);
        // `clicked` is emitted for the user's action but not by setChecked, so setSaveAsCopy can
        // check the button without calling itself again.
        connect(_overwrite, &QRadioButton::clicked, this, [this] { setSaveAsCopy(false); });
        connect(_copy, &QRadioButton::clicked, this, [this] { setSaveAsCopy(true); });
    }

    col->addWidget(labelled(new QLabel, "workflowNameLabel"));
    _name->setObjectName(QStringLiteral("workflowName"));
    placeheld(_name, "workflowNameHint");
    connect(_name, &QLineEdit::returnPressed, this, [this] { save(); });
    col->addWidget(_name);
    col->addWidget(labelled(new QLabel, "descriptionOptional"));
    _description = new QPlainTextEdit;
    _description->setObjectName(QStringLiteral("workflowDescription"));
    placeheld(_description, "workflowDescriptionHint");
    _description->setTabChangesFocus(true);
    // Room for two lines of text, the frame on both sides and 8 pixels to spare: a line spacing of
    // 16 and a frame width of 1 give 32 + 2 + 8 = 42.
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 2 + 2 * _description->frameWidth() + 8);
    col->addWidget(_description);

    auto* previewHost = new QWidget;
    previewHost->setObjectName(QStringLiteral("workflowPreview"));
    _preview = new QVBoxLayout(previewHost);
    _preview->setContentsMargins(0, 8, 0, 0);
    col->addWidget(previewHost);
    col->addStretch(1);
    scroll->setWidget(form);
    root->addWidget(scroll, 1);

    if (!fullWindow) {
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* cancel = labelled(new QPushButton, "cancel");
        cancel->setObjectName(QStringLiteral("workflowSaveCancel"));
        connect(cancel, &QPushButton::clicked, this, [this] { requestClose(); });
        actions->addWidget(cancel);
        actions->addWidget(_save);
        root->addLayout(actions);
    }

    // _saveAsCopy starts out true, which suits a new preset; only a loaded one switches the dialog
    // to overwriting.
    if (_loaded) {
        _name->setText(_loaded->name());
        _description->setPlainText(_loaded->description());
        _saveAsCopy = false;
        _overwrite->setChecked(true);
    }
    // Taken after the fields are filled from the loaded preset; taken earlier, an untouched dialog
    // would count as edited and ask before closing.
    _initialName = _name->text();
    _initialDescription = _description->toPlainText();
    // The button and the preview's headings are composed again in the new language.
    relabelOnLanguageChange(this, [this] {
        refreshSaveButton();
        refreshPreview();
    });
    if (!fullWindow) setFixedWidth(500);
}

// An empty text hides the label, which is how save() clears an earlier error.
void WorkflowSaveDialog::setError(const QString& text) {
    _errorText = text;
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// Compares contents rather than tracking keystrokes, so typing something and removing it again
// leaves the dialog unedited. A name changed by choosing the copy counts as an edit.
bool WorkflowSaveDialog::isEdited() const {
    return _name->text() != _initialName || _description->toPlainText() != _initialDescription;
}

// Either choice replaces the name field's text. The description is put back only when returning to
// overwriting, so one typed earlier carries over into the copy.
void WorkflowSaveDialog::setSaveAsCopy(bool copy) {
    if (!_loaded) return;
    _saveAsCopy = copy;
    if (copy) {
        _name->setText(_loaded->name() + l10n("workflowCopySuffix"));
    } else {
        _name->setText(_loaded->name());
        _description->setPlainText(_loaded->description());
    }
    (copy ? _copy : _overwrite)->setChecked(true);
    refreshSaveButton();
    refreshPreview();
}

// Reads _saving, _saveAsCopy and _loaded, so it has to be called again after a change to any of
// them.
void WorkflowSaveDialog::refreshSaveButton() {
    const bool creates = _saveAsCopy || !_loaded;
    _save->setText(_fullWindow ? l10n(creates ? "save" : "update") : l10n(creates ? "saveWorkflow" : "updateWorkflow"));
    _save->setEnabled(!_saving);
    _save->setIcon(PickerHost::iconOrNone(_saving ? PickerIcon::hourglass : PickerIcon::check,
                                          palette().color(QPalette::ButtonText), 16));
}

// Throws away the old rows and builds new ones, so nothing outside may hold on to a widget of the
// preview.
void WorkflowSaveDialog::refreshPreview() {
    clearLayout(_preview);
    const WorkflowPromptInfo info = gatherPromptInfo(_controller, _pending);
    // Counted apart from steps.size(), since a session without a prompt still has one empty step:
    // the summary then reports 0, not 1.
    qsizetype withText = 0;
    for (const auto& s : info.steps)
        if (!s.text().isEmpty()) ++withText;
    auto* head = new QHBoxLayout;
    auto* heading = labelled(new QLabel, "promptToSave");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    head->addWidget(heading);
    if (withText > 1) {
        auto* badge = new QLabel(withCount("subpromptsCount", withText));
        badge->setObjectName(QStringLiteral("workflowStepsBadge"));
        badge->setStyleSheet(
            QStringLiteral("background: palette(highlight); color: palette(highlighted-text); border-radius: 8px; "
                           "padding: 1px 8px;"));
        head->addWidget(badge);
    }
    head->addStretch(1);
    _preview->addLayout(head);
    int number = 0;
    for (const auto& step : info.steps) {
        ++number;
        if (info.steps.size() > 1) {
            auto* label =
                new QLabel(l10n("subpromptNumber").replace(QStringLiteral("{number}"), QString::number(number)));
            label->setObjectName(QStringLiteral("workflowStepLabel"));
            _preview->addWidget(label);
        }
        auto* text = new QLabel;
        text->setObjectName(QStringLiteral("workflowStepText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        if (step.text().isEmpty()) {
            text->setText(l10n("emptyPrompt"));
            QFont italic = text->font();
            italic.setItalic(true);
            text->setFont(italic);
            text->setEnabled(false); // fainter
        } else {
            // At most three lines, the rest cut off with an ellipsis.
            QStringList lines = step.text().split(QLatin1Char('\n'));
            // Only line breaks are counted here, and each kept line is then shortened by its own
            // width. A text of five lines shows three followed by "…", while the tooltip holds all
            // of it.
            const bool cut = lines.size() > 3;
            lines = lines.mid(0, 3);
            const QFontMetrics fm(text->font());
            for (QString& l : lines) l = fm.elidedText(l, Qt::ElideRight, 440);
            text->setText(lines.join(QLatin1Char('\n')) + (cut ? QStringLiteral("…") : QString()));
            text->setToolTip(step.text());
        }
        _preview->addWidget(text);
    }

    auto* summary = box("workflowSummary");
    auto* s = new QVBoxLayout(summary);
    auto* includes = labelled(new QLabel, "includesHeading");
    includes->setFont(bold);
    s->addWidget(includes);
    QStringList lines;
    lines << withCount("includesPromptSteps", withText);
    lines << withCount("includesEnabledTools", _controller.enabledTools().size());
    // A system prompt of nothing but whitespace is listed as the default one.
    lines << l10n(_controller.systemPrompt().trimmed().isEmpty() ? "includesSystemPromptDefault"
                                                                 : "includesSystemPromptCustom");
    if (_controller.activeSkill())
        lines << l10n("includesActiveSkill").replace(QStringLiteral("{name}"), _controller.activeSkill()->name());
    // The session's own model is named, its key never: the delegate stores the key encrypted.
    if (const auto& custom = _controller.customLlmConfig())
        lines << l10n("includesCustomModel")
                     .replace(QStringLiteral("{provider}"), mcp_core::displayName(custom->provider()))
                     .replace(QStringLiteral("{model}"), custom->model());
    auto* body = wrapped(lines.join(QLatin1Char('\n')), "workflowSummaryLines");
    s->addWidget(body);
    _preview->addWidget(summary);
}

// On failure the dialog stays open with its fields intact and the error shown, so the user can try
// again; only a successful save reaches finish().
QCoro::Task<void> WorkflowSaveDialog::save() {
    if (_saving) co_return;
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        setError(l10n("workflowNameEmpty"));
        co_return;
    }
    // Set before the first wait, so a second click or Enter during the save returns at the top,
    // and requestClose() does nothing meanwhile.
    _saving = true;
    setError({});
    refreshSaveButton();
    // Read once, so that a new preset gets the same creation and update time.
    const mcp_core::DateTime now = mcp_core::Clock::instance().now();
    const bool overwrites = _loaded && !_saveAsCopy;
    // Built before the wait: typing while the save runs changes neither what is stored nor what
    // finish() returns.
    const PlaygroundWorkflow workflow =
        buildWorkflow(_controller, gatherPromptInfo(_controller, _pending), name, _description->toPlainText(),
                      overwrites ? _loaded : std::nullopt, now);
    // The dialog can be destroyed during the wait. The coroutine's locals live on in its frame,
    // but members may be used only after `self` has been checked.
    QPointer<WorkflowSaveDialog> self(this);
    // The failure is kept until after that check, because showing it touches the dialog's widgets.
    std::optional<QString> failure;
    try {
        auto saving = _controller.saveWorkflow(workflow);
        co_await saving;
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    if (!self) co_return;
    _saving = false;
    refreshSaveButton();
    if (failure) {
        setError(l10n("failedToSaveWorkflow").replace(QStringLiteral("{error}"), PickerHost::errorShown(*failure)));
        co_return;
    }
    // Fetched before finish(), whose answer to the host may end the dialog. From there on only
    // locals are used, and the window itself is checked again because it may have gone too.
    QPointer<QWidget> window = this->window();
    finish(workflow);
    if (window && PickerHost::isInstalled())
        PickerHost::current().showSnack(
            window,
            l10n(overwrites ? "updatedWorkflowNamed" : "savedNewWorkflowNamed").replace(QStringLiteral("{name}"), name),
            SnackTone::success, 4);
}

// The result must be stored before the host is answered, because show() reads it once the
// presentation ends. The answer itself is an empty value; the preset travels only through _result.
void WorkflowSaveDialog::finish(std::optional<PlaygroundWorkflow> result) {
    *_result = std::move(result);
    _closing = true;
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
}

// Does nothing while a save is running or once the dialog is closing. Without a host no question
// can be put, so the dialog then finishes with no result even if it was edited.
QCoro::Task<void> WorkflowSaveDialog::requestClose() {
    if (_closing || _saving) co_return;
    if (!isEdited() || !PickerHost::isInstalled()) {
        finish(std::nullopt);
        co_return;
    }
    if (_asking) co_return; // one question at a time
    QPointer<WorkflowSaveDialog> self(this);
    _asking = true;
    auto asking = PickerHost::current().askUnsavedChanges(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return;
    _asking = false;
    switch (choice) {
    case UnsavedChoice::save: {
        // If the name is empty or the save fails, save() returns without finishing, and the dialog
        // stays open showing the error.
        auto saving = save();
        co_await saving;
        break;
    }
    case UnsavedChoice::discard: finish(std::nullopt); break;
    case UnsavedChoice::keepEditing: break;
    }
}

void WorkflowSaveDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        // Accepted so that Esc is not passed on to the parent widget; closing is left to
        // requestClose(), which may ask first.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Gives no preset when there is no context or host, and likewise when the dialog closes without a
// save, since _result starts out empty.
QCoro::Task<std::optional<PlaygroundWorkflow>> WorkflowSaveDialog::show(QWidget* context,
                                                                        PlaygroundController& controller,
                                                                        std::optional<QString> pendingPrompt) {
    if (!context || !PickerHost::isInstalled()) co_return std::nullopt;
    // One test decides both the form's layout and the host's full-screen shape, so the two agree:
    // a window 599 pixels wide gets the full-window form, one of 600 the fixed-width form.
    const bool narrow = context->window()->width() < 600;
    auto* content = new WorkflowSaveDialog(controller, std::move(pendingPrompt), narrow);
    // A second owner of the result: the dialog may be deleted by the time the presentation ends,
    // so `content` is not used after the wait.
    const auto result = content->_result;
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.barrierDismissible = false; // Esc asks first when something was typed
    shape.maxWidth = 560;
    shape.heightPercent = 85;
    auto presenting = PickerHost::current().present(context, content, shape);
    // Placed between starting the presentation and waiting for it, while the dialog is still there
    // to take the focus.
    content->_name->setFocus();
    co_await presenting;
    co_return *result;
}

} // namespace mcp_ui_core
