// The Assistant page's actions beyond the chat itself: coding agent mode and
// its workspace, coding sessions, and the chat set-up saved as a workflow
// task and loaded from one.
#include "norbrel/screens/playground/playground_screen.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui/mcp_playground.h"
#include "mcp_ui_core/playground_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/task_delete.h"
#include "norbrel/screens/playground/coding_mode.h"
#include "norbrel/screens/playground/load_workflow_dialog.h"
#include "norbrel/screens/playground/playground_workflow.h"
#include "norbrel/screens/playground/save_workflow_dialog.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QDateTime>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

namespace {

const QColor kGreen = QColor::fromRgba(0xFF2E7D32u);
const QColor kRed = QColor::fromRgba(0xFFC62828u);

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The activation question: the workspace with "Change", Cancel and "Activate Coding Agent".
class CodingActivationDialog : public AdaptiveDialogFrame {
public:
    // The narrow flag comes from the caller and picks one of two layouts: a close button on top
    // and a full-width Activate button below a stretch, or an icon, a width cap and an answer row.
    // Both layouts end in the same two results, done(false) for leaving and done(true) for
    // activating, which the caller reads as a bool.
    CodingActivationDialog(PlaygroundScreen& page, bool narrow) : AdaptiveDialogFrame(options(narrow)), _page(&page) {
        setObjectName(QStringLiteral("codingActivationDialog"));
        const L& l = L::of();
        auto* header = new QHBoxLayout;
        if (narrow) {
            auto* close = makeCloseButton(this);
            connect(close, &QToolButton::clicked, this, [this] { done(false); });
            header->addWidget(close);
        } else {
            auto* icon = new QLabel(this);
            icon->setPixmap(glyphIcon(Glyph::code, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
            header->addWidget(icon);
        }
        auto* title = new QLabel(narrow ? l.aspActivateCodingAgent() : l.aspCodingOffTooltip(), this);
        title->setObjectName(QStringLiteral("dialogTitle"));
        title->setProperty("role", "headlineMedium");
        header->addWidget(title, 1);
        body()->addLayout(header);

        auto* content = new QWidget(this);
        if (!narrow) content->setMaximumWidth(460);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(l.aspActivateText(), content);
        text->setWordWrap(true);
        column->addWidget(text);
        column->addSpacing(8);
        column->addWidget(new QLabel(l.aspActiveWorkspace(), content));
        auto* box = new QFrame(content);
        box->setObjectName(QStringLiteral("workspaceBox"));
        box->setStyleSheet(
            QStringLiteral("QFrame#workspaceBox { border: 1px solid rgba(148,163,184,90); "
                           "border-radius: 8px; }"));
        auto* row = new QHBoxLayout(box);
        auto* folder = new QLabel(box);
        folder->setPixmap(glyphIcon(Glyph::folderOpen, palette().color(QPalette::Highlight), 18).pixmap(18, 18));
        row->addWidget(folder);
        _path = new QLabel(box);
        _path->setObjectName(QStringLiteral("workspacePath"));
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        _path->setFont(mono);
        // With an Ignored horizontal policy the label's text does not count towards the width the
        // layout asks for, so a long path cannot push the dialog wider. The minimum width below
        // keeps the label from shrinking to nothing.
        _path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _path->setMinimumWidth(80);
        // The label shows a shortened path, so the whole one is offered as a tooltip.
        _path->setToolTip(page.workspaceDirectory());
        // Elision starts from this full copy each time. Starting from the label's own text would
        // shorten an already shortened path, and it could not grow back when the dialog gets
        // wider.
        _full = page.workspaceDirectory();
        row->addWidget(_path, 1);
        auto* change = makeButton(l.aspChange(), box, QStringLiteral("text"));
        change->setObjectName(QStringLiteral("changeWorkspace"));
        connect(change, &QPushButton::clicked, this, [this] { changeFolder(); });
        row->addWidget(change);
        column->addWidget(box);
        body()->addWidget(content);
        if (narrow) {
            body()->addStretch(1);
            auto* activate = makeButton(l.aspActivateCodingAgent(), this);
            activate->setObjectName(QStringLiteral("activateCoding"));
            connect(activate, &QPushButton::clicked, this, [this] { done(true); });
            body()->addWidget(activate);
            setDefaultButton(activate);
        } else {
            const AnswerButtons answers =
                addAnswerRow(this, l.cancel(), l.aspActivateCodingAgent(), QStringLiteral("activateCoding"));
            connect(answers.cancel, &QPushButton::clicked, this, [this] { done(false); });
            connect(answers.action, &QPushButton::clicked, this, [this] { done(true); });
        }
    }

protected:
    // The constructor gives the path label no text; it is filled here and in showEvent, because
    // the elision depends on the width the layout has given the label. Cutting in the middle keeps
    // both the root and the last folder readable. The width is floored at 40 pixels, so a label 25
    // wide is still elided as if it had 40.
    void resizeEvent(QResizeEvent* event) override {
        AdaptiveDialogFrame::resizeEvent(event);
        _path->setText(_path->fontMetrics().elidedText(_full, Qt::ElideMiddle, std::max(40, _path->width())));
    }
    // Repeats the elision at show time, so that the path appears even if no resize follows the
    // final layout.
    void showEvent(QShowEvent* event) override {
        AdaptiveDialogFrame::showEvent(event);
        _path->setText(_path->fontMetrics().elidedText(_full, Qt::ElideMiddle, std::max(40, _path->width())));
    }

private:
    static DialogOptions options(bool narrow) {
        DialogOptions o;
        o.maxWidth = 520;
        // The page has already decided between narrow and wide, and the constructor has built its
        // widgets accordingly. The threshold is therefore set to an extreme, so that the frame
        // follows that decision: ordinary window widths lie below 100000, and no width lies below
        // 0.
        o.fillBelowWidth = narrow ? 100000 : 0;
        return o;
    }
    QCoro::Task<void> changeFolder() {
        // Both the dialog and the page can be destroyed while the folder picker is open, so the
        // coroutine holds guarded pointers and tests them after the await.
        QPointer<CodingActivationDialog> self(this);
        QPointer<PlaygroundScreen> page(_page);
        QCoro::Task<std::optional<QString>> picking = page->pickFolder();
        const std::optional<QString> folder = co_await picking;
        if (!self || !page || !folder || folder->isEmpty()) co_return;
        // A refused folder keeps the dialog open on the old workspace.
        if (!page->setWorkspace(*folder)) co_return;
        // A folder the page accepts also counts as the answer to the activation question: the
        // dialog closes with true, and the user does not have to press Activate as well.
        self->done(true);
    }

    QPointer<PlaygroundScreen> _page;
    QLabel* _path = nullptr;
    QString _full;
};

} // namespace

// ---- workspace -----------------------------------------------------------------

QCoro::Task<std::optional<QString>> PlaygroundScreen::pickFolder() {
    // An installed picker replaces the native dialog entirely, and its result is passed on
    // unchanged.
    if (_folderPicker) {
        QCoro::Task<std::optional<QString>> picking = _folderPicker();
        std::optional<QString> chosen = co_await picking;
        co_return chosen;
    }
    // Needed by the catch block: the page may be gone by the time the dialog fails, and then there
    // is nothing to show the message on.
    const QPointer<PlaygroundScreen> self(this);
    try {
        QCoro::Task<std::optional<QString>> picking =
            NativeFileDialogs::pickDirectory(L::of().aspChooseWorkspace(), _workspaceDirectory);
        std::optional<QString> chosen = co_await picking;
        co_return chosen;
    } catch (const std::exception& e) {
        if (self) SnackBar::show(self, mcp_core::messageOf(e), SnackKind::error);
        // A failure has been reported by now, so it is returned as "no folder", the same value a
        // cancelled pick gives. Callers need one test for both.
        co_return std::nullopt;
    }
}

// Makes a folder the workspace and returns true, or returns false and leaves _workspaceDirectory
// as it was. The controller is asked first because it may refuse the folder; the page's own copy
// changes after it has agreed, so the two do not drift apart on a refusal.
bool PlaygroundScreen::setWorkspace(const QString& folder) {
    if (_disposed) return false;
    // The process's current directory is never changed: the workspace is a
    // value the controller hands to its coding tools.
    if (!_controller->setWorkspaceDirectory(folder)) {
        SnackBar::show(this, L::of().aspRootRefused(), SnackKind::warning);
        return false;
    }
    _workspaceDirectory = folder;
    _refreshTools();
    _controller->setWorkspaceDirectory(_workspaceDirectory);
    refreshChrome();
    return true;
}

// The menu action around pickFolder and setWorkspace. As long as the page object exists, each way
// out emits operationEnded, including a cancelled pick and a refused folder.
QCoro::Task<void> PlaygroundScreen::_chooseWorkspace() {
    const QPointer<PlaygroundScreen> self(this);
    QCoro::Task<std::optional<QString>> picking = pickFolder();
    const std::optional<QString> folder = co_await picking;
    if (!self || self->_disposed || !folder || folder->isEmpty()) {
        if (self) Q_EMIT self->operationEnded();
        co_return;
    }
    // The sub-mode's system prompt is built from the workspace path, so accepting a new folder
    // means applying the sub-mode again. Without this the prompt would go on naming the old
    // folder.
    if (self->setWorkspace(*folder)) self->_applyCodingSubMode(self->_codingSubMode);
    Q_EMIT self->operationEnded();
}

// ---- coding agent mode -----------------------------------------------------------

void PlaygroundScreen::_applyCodingSubMode(const QString& mode) {
    // Pushes a sub-mode into the controller: its name, the workspace, the tool switches and the
    // system prompt. It does not store the mode in _codingSubMode; callers pass that field or set
    // it beforehand.
    mcp_ui_core::PlaygroundController& c = *_controller;
    c.setCodingSubMode(mode);
    c.setWorkspaceDirectory(_workspaceDirectory);
    const coding_mode::SubMode& row = coding_mode::subModeFor(mode);
    // The off list goes first, so a tool named in both lists ends up enabled.
    for (const QString& name : row.off) c.toggleToolEnabled(name, false);
    for (const QString& name : row.on) c.toggleToolEnabled(name, true);
    // This replaces the whole system prompt. _toggleCodingAgentMode therefore has to take its copy
    // of the user's prompt before it calls this method.
    c.setSystemPrompt(coding_mode::promptFor(row.value, _workspaceDirectory));
    c.notifyListeners();
}

// The requested name is looked up in the sub-mode table and the row's own value is stored, so
// _codingSubMode holds a value from the table whatever string came in.
void PlaygroundScreen::selectCodingSubMode(const QString& mode) {
    _codingSubMode = coding_mode::subModeFor(mode).value;
    refreshChrome();
    _applyCodingSubMode(_codingSubMode);
}

// Turns coding mode off at once, or on after a question. Activation keeps the earlier system
// prompt and enabled tools in _preCodingSystemPrompt and _preCodingEnabledTools, and switching off
// works from those two.
QCoro::Task<void> PlaygroundScreen::_toggleCodingAgentMode() {
    const QPointer<PlaygroundScreen> self(this);
    const L& l = L::of();
    mcp_ui_core::PlaygroundController& c = *_controller;
    if (_codingAgentMode) {
        // Saved while coding mode still asks for it.
        flushAutoSave();
        if (_preCodingSystemPrompt) c.setSystemPrompt(*_preCodingSystemPrompt);
        // The pass covers coding tools alone and switches off those that were not enabled before
        // activation. With coding tools a and b and a snapshot holding a, b is switched off and a
        // is not touched.
        if (_preCodingEnabledTools)
            for (const QString& name : coding_mode::codingToolNames())
                if (!_preCodingEnabledTools->contains(name)) c.toggleToolEnabled(name, false);
        c.toggleToolEnabled(QStringLiteral("fetch"), false);
        c.toggleToolEnabled(QStringLiteral("fetch_web"), false);
        _codingAgentMode = false;
        refreshChrome();
        SnackBar::show(this, QStringLiteral("💻 ") + l.aspCodingDisabled(), SnackKind::neutral,
                       SnackDuration::twoSeconds);
        Q_EMIT operationEnded();
        co_return;
    }
    // The layout is chosen once, from the page's width at this moment; resizing the page later
    // does not rebuild the dialog.
    auto* dialog = new CodingActivationDialog(*this, width() < kDialogNarrowBelow);
    QCoro::Task<QVariant> asking = AdaptiveDialogFrame::exec(this, dialog);
    const QVariant answer = co_await asking;
    // A dialog closed without an answer gives an invalid QVariant, whose toBool() is false, so it
    // counts as a refusal.
    if (!self || self->_disposed || !answer.toBool()) {
        if (self) Q_EMIT self->operationEnded();
        co_return;
    }
    mcp_ui_core::PlaygroundController& controller = *self->_controller;
    // Both copies must be taken before the tool loop and _applyCodingSubMode below. Taken later,
    // they would hold the coding prompt and tools, and leaving the mode would restore those
    // instead of the user's own set-up.
    self->_preCodingSystemPrompt = controller.systemPrompt();
    self->_preCodingEnabledTools = controller.enabledTools();
    // First all coding tools go on, then the sub-mode switches off the ones it excludes. In the
    // opposite order this loop would turn the excluded tools on again.
    for (const QString& name : coding_mode::codingToolNames()) controller.toggleToolEnabled(name, true);
    self->_applyCodingSubMode(self->_codingSubMode);
    // A coding session of its own: an earlier one's file stays as it was.
    SessionService::instance().startNewConversation();
    // Has to be set before the offer below, since _checkPromptContinueLastSession returns straight
    // away when the mode is off.
    self->_codingAgentMode = true;
    self->refreshChrome();
    SnackBar::show(self, QStringLiteral("💻 ") + L::of().aspCodingActivated(), SnackKind::neutral,
                   SnackDuration::twoSeconds);
    if (!self->_continueOffered) {
        // Set before the await rather than after it, so that switching the mode off and on while
        // the question is still open does not bring up a second one.
        self->_continueOffered = true;
        QCoro::Task<void> offering = self->_checkPromptContinueLastSession();
        co_await offering;
    }
    // The page may have been destroyed during the offer, so the pointer is tested again before the
    // signal.
    if (self) Q_EMIT self->operationEnded();
}

// ---- sessions --------------------------------------------------------------------

QCoro::Task<void> PlaygroundScreen::_checkPromptContinueLastSession() {
    // Offers to reopen the workspace's last session. It stays silent unless the setting asks for
    // the offer, the chat is empty and a session file is found; in the other cases it returns
    // without a message.
    const QPointer<PlaygroundScreen> self(this);
    SessionService& sessions = SessionService::instance();
    QCoro::Task<void> starting = sessions.init();
    co_await starting;
    // Initialising the session service suspends, and the user can leave coding mode meanwhile,
    // which makes the offer pointless.
    if (!self || self->_disposed || !self->_codingAgentMode) co_return;
    // Loading a session replaces the conversation, so the offer is limited to a chat with no
    // messages in it.
    if (!sessions.promptContinueLast() || !self->_controller->messages().empty()) co_return;
    const std::optional<QString> file = sessions.findLastSessionFile(self->_workspaceDirectory);
    if (!file) co_return;
    const L& l = L::of();
    const QFileInfo info(*file);
    ConfirmOptions question;
    question.title = lookedUp(&L::aspContinueTitle);
    question.text = l.aspContinueFound() + QLatin1Char('\n') + info.fileName() + QLatin1Char('\n') +
                    l.aspLastUpdated() + info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    question.confirmLabel = lookedUp(&L::aspContinueButton);
    question.cancelLabel = lookedUp(&L::aspStartNew);
    // Its own name, so whoever watches the log can tell it from other questions.
    auto* dialog = new ConfirmDialog(question);
    dialog->setObjectName(QStringLiteral("continueLastSession"));
    auto asking = AdaptiveDialogFrame::exec(self, dialog);
    const QVariant answer = co_await std::move(asking);
    // Closing the question without choosing is treated like "start new": the empty chat stays.
    const bool again = answer.isValid() && answer.toBool();
    if (!self || self->_disposed || !again) co_return;
    // No path is handed over; the method called here finds the last session file itself, because
    // it also has to work when there is none.
    QCoro::Task<void> continuing = self->_continueLastSession();
    co_await continuing;
}

QCoro::Task<void> PlaygroundScreen::_continueLastSession() {
    const QPointer<PlaygroundScreen> self(this);
    const L& l = L::of();
    SessionService& sessions = SessionService::instance();
    const std::optional<QString> file = sessions.findLastSessionFile(_workspaceDirectory);
    // Having no earlier session is an ordinary outcome and gets a plain notice, not an error.
    if (!file) {
        SnackBar::show(this, l.aspNoPreviousSession());
        Q_EMIT operationEnded();
        co_return;
    }
    // The catch block just records the text. The message is shown after the lifetime check below,
    // because the page may have gone while the file was being read.
    QString failure;
    std::optional<SessionData> loaded;
    try {
        QCoro::Task<SessionData> loading = sessions.loadSession(*file);
        loaded = co_await loading;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self || self->_disposed) co_return;
    // Success is judged by whether data arrived, not by the failure text, so an exception with an
    // empty message is still reported as a failure.
    if (!loaded) {
        SnackBar::show(self, L::of().aspContinueFailed() + failure, SnackKind::error);
    } else {
        self->startLoadedConversation(loaded->messages());
        // The two placeholders are filled in order: first the file name without its folder, then
        // the number of messages loaded.
        SnackBar::show(self,
                       L::of()
                           .aspContinuedFrom()
                           .arg(QFileInfo(*file).fileName())
                           .arg(static_cast<int>(loaded->messages().size())),
                       SnackKind::success);
    }
    Q_EMIT self->operationEnded();
}

// The shared last step of both ways to load a session. The order matters: pending changes are
// saved while the old conversation is still current, then the session service starts a new one,
// and then the messages are replaced. Swapping the first two steps would write the old chat under
// the new conversation.
void PlaygroundScreen::startLoadedConversation(std::vector<mcp_core::ChatMessage> messages) {
    // The conversation that ends keeps its file with all it said; the loaded
    // one goes to a new file once it changes, and the file it came from
    // stays as it was.
    flushAutoSave();
    SessionService::instance().startNewConversation();
    _controller->loadMessages(std::move(messages));
    // Marks the loaded state as already saved. Loading messages is not an edit by the user, and
    // without this line auto-save would take the new revision for unsaved work and write a copy at
    // once.
    _autoSavedRevision = _controller->conversationRevision();
}

// Builds a saveable record from the current chat without changing the page. The id comes from the
// clock in milliseconds, so two calls on the same conversation normally give different ids.
SessionData PlaygroundScreen::sessionRecord() const {
    const mcp_ui_core::PlaygroundController& c = *_controller;
    const auto messages = c.messages();
    SessionData::Fields f;
    f.version = QStringLiteral("1.0");
    f.id = QString::number(QDateTime::currentMSecsSinceEpoch());
    // The title is the last folder of the workspace path. "/home/me/app/" splits into home, me and
    // app and gives "app", as empty parts are dropped. "/" leaves no parts, so the path itself is
    // used, and an empty workspace gives the fixed title.
    const QStringList parts = _workspaceDirectory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    f.title = _workspaceDirectory.isEmpty() ? QStringLiteral("Norbrel Coder")
                                            : (parts.isEmpty() ? _workspaceDirectory : parts.last());
    f.mode = QStringLiteral("code");
    // The creation time is that of the first message. An empty chat has none, and the field keeps
    // its default.
    if (!messages.empty()) f.createdAt = messages.front().timestamp();
    f.updatedAt = mcp_core::DateTime::now();
    const mcp_core::LlmConfig& model = c.llmConfig();
    // A config without a model name is shown under its provider's display name; llmModel below
    // stays empty in that case.
    f.llmName = model.model().isEmpty() ? mcp_core::displayName(model.provider()) : model.model();
    f.llmProvider = mcp_core::memberName(model.provider());
    f.llmModel = model.model();
    f.messages = messages;
    return SessionData(f);
}

QCoro::Task<void> PlaygroundScreen::_saveSessionDialog() {
    const QPointer<PlaygroundScreen> self(this);
    const L& l = L::of();
    // An empty chat is turned away here, before a path is worked out or a file written.
    if (_controller->messages().empty()) {
        SnackBar::show(this, l.aspNoMessages());
        Q_EMIT operationEnded();
        co_return;
    }
    SessionService& sessions = SessionService::instance();
    // The record is complete before the save suspends, so messages that arrive during the write
    // are not part of this file.
    const SessionData record = sessionRecord();
    // The folder follows from the workspace and the file name is generated, so the user is not
    // asked where to save.
    const QString path =
        QDir(sessions.resolveSessionsDirectory(_workspaceDirectory)).filePath(sessions.generateFilename());
    QString saved;
    QString failure;
    try {
        QCoro::Task<QString> saving = sessions.saveSession(record, path);
        saved = co_await saving;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self || self->_disposed) co_return;
    if (failure.isEmpty()) SnackBar::show(self, L::of().aspSessionSaved() + saved, SnackKind::success);
    else SnackBar::show(self, L::of().aspSessionSaveFailed() + failure, SnackKind::error);
    Q_EMIT self->operationEnded();
}

QCoro::Task<void> PlaygroundScreen::_loadSessionDialog() {
    const QPointer<PlaygroundScreen> self(this);
    std::optional<QString> file;
    try {
        // As in pickFolder, an installed picker takes the place of the native dialog.
        if (_sessionFilePicker) {
            QCoro::Task<std::optional<QString>> picking = _sessionFilePicker();
            file = co_await picking;
        } else {
            QCoro::Task<std::optional<QString>> picking =
                NativeFileDialogs::pickFile(L::of().aspSelectSession(), {QStringLiteral("json"), QStringLiteral("md")});
            file = co_await picking;
        }
    } catch (const std::exception& e) {
        // After a failed pick the file stays unset, so control falls into the same exit as a
        // cancelled one, which ends the operation.
        if (self) SnackBar::show(self, mcp_core::messageOf(e), SnackKind::error);
    }
    if (!self || self->_disposed || !file || file->isEmpty()) {
        if (self) Q_EMIT self->operationEnded();
        co_return;
    }
    std::optional<SessionData> loaded;
    QString failure;
    try {
        QCoro::Task<SessionData> loading = SessionService::instance().loadSession(*file);
        loaded = co_await loading;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self || self->_disposed) co_return;
    if (loaded) {
        self->startLoadedConversation(loaded->messages());
        SnackBar::show(self, L::of().aspRestoredSession().arg(static_cast<int>(loaded->messages().size())),
                       SnackKind::success);
    } else {
        SnackBar::show(self, L::of().aspSessionLoadFailed() + failure, SnackKind::error);
    }
    Q_EMIT self->operationEnded();
}

// ---- save as workflow ------------------------------------------------------------

QString PlaygroundScreen::initialSavePrompt() const {
    // Chooses the text the save dialog starts with: what is typed in the input box, otherwise the
    // newest user message that is not blank, otherwise nothing. With an empty box and the user
    // messages "Sum up" and then " ", the walk from the end skips the blank one and returns "Sum
    // up".
    const QString typed = _controller->inputPrompt().trimmed();
    if (!typed.isEmpty()) return typed;
    const auto messages = _controller->messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role() == mcp_core::ChatRole::user && !it->content().trimmed().isEmpty())
            return it->content().trimmed();
    return {};
}

bool PlaygroundScreen::isRemote() const {
    // Where the task list reads and writes now.
    if (!_scope) return false;
    // A server mode that is not Ready yet counts as local, even if its remote flag is set.
    const ServerModeSnapshot& mode = _scope->repositories().serverMode();
    return mode.status == ServerModeSnapshot::Status::Ready && mode.remote;
}

QCoro::Task<void> PlaygroundScreen::_showSaveWorkflowDialog() {
    const QPointer<PlaygroundScreen> self(this);
    // Read once, so the dialog and the closing message speak of the same place.
    const bool remote = isRemote();
    QCoro::Task<std::optional<SavedWorkflowText>> asking = SaveWorkflowDialog::ask(
        this, L::of().aswNewWorkflow(), initialSavePrompt(), width() < kDialogNarrowBelow, remote);
    const std::optional<SavedWorkflowText> texts = co_await asking;
    // A workflow needs both a name and a prompt; if either is empty, it is handled as a cancelled
    // dialog.
    if (!self || self->_disposed || !texts || texts->name.isEmpty() || texts->prompt.isEmpty()) {
        if (self) Q_EMIT self->operationEnded();
        co_return;
    }
    // Gathering the set-up, building the task and writing it share one try block, so an error in
    // any of these steps ends in the same "save failed" message.
    QString failure;
    try {
        mcp_ui_core::PlaygroundController& c = *self->_controller;
        playground_workflow::ChatSetup chat;
        chat.enabledTools = c.enabledTools();
        if (c.activeSkill()) chat.activeSkillId = c.activeSkill()->id();
        chat.systemPrompt = c.systemPrompt();
        chat.chatMode = c.chatMode();
        chat.stopAfterToolCall = c.stopAfterToolCall();
        chat.codingAgentMode = self->_codingAgentMode;
        chat.workspace = self->_workspaceDirectory;
        chat.servers = c.servers();
        chat.model = c.effectiveLlmConfig();
        for (const auto& client : c.mcpManager().clients()) {
            // Tool names from connected clients are kept under the client's id, while the cached
            // names further down go under the server's id. buildTask gets both, so a server
            // without a live connection can still be described from the cache.
            QStringList names;
            for (const auto& tool : client->availableTools()) names << tool.name();
            chat.liveTools[client->id] = names;
        }
        playground_workflow::SaveContext app;
        InternalMcpRegistry& registry = InternalMcpRegistry::instance();
        // Registration comes before the catalogue is read, so that the list can include these
        // servers.
        registry.registerGithubMcpServers();
        app.catalogue = registry.availableServers();
        app.installedName = [](const QString& id) -> std::optional<QString> {
            if (auto d = GithubMcpLibraryService::instance().findById(id)) return d->displayName();
            return std::nullopt;
        };
        app.selectedRemote = ExternalToolsSettingsService::instance().selectedServers();
        for (const auto& server : chat.servers) {
            QCoro::Task<std::vector<mcp_core::MCPTool>> reading =
                self->_storageDelegate->loadCachedServerTools(server.id());
            const std::vector<mcp_core::MCPTool> cached = co_await reading;
            // The next round reads the storage delegate through the page, so the page must still
            // exist after each await.
            if (!self) co_return;
            QStringList names;
            for (const auto& tool : cached) names << tool.name();
            app.cachedTools[server.id()] = names;
        }
        const DataSourcesSettingsService& ds = DataSourcesSettingsService::instance();
        app.documentRootPaths = ds.documentRootPaths();
        app.websiteUrls = ds.websiteIndexUrls();
        app.websiteMaxPages = ds.websiteIndexMaxPages();
        // Mail settings go into the task just when an account is configured; otherwise app.email
        // stays unset.
        if (ds.isEmailConfigured()) {
            mcp_core::Json auth = mcp_core::Json::object();
            auth["client_id"] = mcp_core::json::text(ds.gmailClientId());
            auth["client_secret"] = mcp_core::json::text(ds.gmailClientSecret());
            auth["access_token"] = mcp_core::json::text(ds.gmailAccessToken());
            auth["refresh_token"] = mcp_core::json::text(ds.gmailRefreshToken());
            // The expiry and the account address are optional. Their keys are left out when there
            // is no value, so a reader can tell "unknown" from an empty string.
            if (const auto expiry = ds.gmailTokenExpiry())
                auth["expires_at"] = mcp_core::json::text(expiry->toIso8601());
            if (!ds.gmailAccountEmail().isEmpty()) auth["email"] = mcp_core::json::text(ds.gmailAccountEmail());
            app.email = norbrel_api::EmailProviderConfig(QStringLiteral("google"), norbrel_api::EmailAuthData(auth));
        }
        if (ds.isWebSearchConfigured()) {
            norbrel_api::WebSearchConfig::Options o;
            // An empty key is left unset in the options instead of being passed on as an empty
            // string.
            if (!ds.webSearchApiKey().isEmpty()) o.apiKey = ds.webSearchApiKey();
            o.maxResults = ds.webSearchMaxResults();
            app.webSearch =
                norbrel_api::WebSearchConfig(playground_workflow::webSearchType(configKey(ds.webSearchProvider())), o);
        }
        app.profiles = self->_settings->profiles();
        const norbrel_api::WorkflowTask task = playground_workflow::buildTask(texts->name, texts->prompt, chat, app);
        QCoro::Task<void> saving = self->saveTask(task);
        co_await saving;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self || self->_disposed) co_return;
    const L& l = L::of();
    if (failure.isEmpty())
        SnackBar::show(
            self, QStringLiteral("✔ ") + (remote ? l.aswSavedRemote() : l.aswSavedLocal()).arg(quoted(texts->name)),
            SnackKind::success);
    else SnackBar::show(self, l.aswSaveFailed() + failure, SnackKind::error);
    Q_EMIT self->operationEnded();
}

// Writes through the installed writer if there is one, else through the app's task list. Errors
// are not caught here: having no scope throws, and _showSaveWorkflowDialog turns the exception
// into its failure message.
QCoro::Task<void> PlaygroundScreen::saveTask(norbrel_api::WorkflowTask task) {
    if (_taskWriter) {
        QCoro::Task<void> writing = _taskWriter(std::move(task));
        co_await writing;
        co_return;
    }
    if (!_scope) throw std::runtime_error("no task list");
    QCoro::Task<void> writing = _scope->taskList().saveTask(std::move(task));
    co_await writing;
}

// ---- load a workflow -------------------------------------------------------------

QCoro::Task<void> PlaygroundScreen::_showLoadWorkflowDialog() {
    const QPointer<PlaygroundScreen> self(this);
    const bool remote = isRemote();
    std::vector<norbrel_api::WorkflowTask> tasks;
    QString failure;
    try {
        // Thrown inside the try on purpose of sharing the path below: a page without a scope and a
        // failed read are reported in the same way.
        if (!_scope) throw std::runtime_error("no task list");
        // The shared pointer keeps the repository alive across the await, even if the scope moves
        // to another one meanwhile.
        std::shared_ptr<ITaskRepository> repository = _scope->repositories().repository();
        QCoro::Task<std::vector<norbrel_api::WorkflowTask>> reading = repository->getAllTasks();
        tasks = co_await reading;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self || self->_disposed) co_return;
    if (!failure.isEmpty()) {
        SnackBar::show(self, L::of().alwListFailed() + failure, SnackKind::error);
        Q_EMIT self->operationEnded();
        co_return;
    }
    // With nothing to choose from, the dialog is not opened; a notice says whether the local or
    // the remote list is empty.
    if (tasks.empty()) {
        SnackBar::show(self, remote ? L::of().alwNoneRemote() : L::of().alwNoneLocal());
        Q_EMIT self->operationEnded();
        co_return;
    }
    // The delete callback captures the scope and not the page, so a deletion does not depend on
    // the page's lifetime. The scope itself has to outlive the dialog.
    AppScope* scope = self->_scope;
    QCoro::Task<std::optional<norbrel_api::WorkflowTask>> choosing = LoadWorkflowDialog::choose(
        self, std::move(tasks), self->width() < kDialogNarrowBelow, remote,
        [scope](norbrel_api::WorkflowTask task) { return deleteWorkflowTask(*scope, task.id()); });
    const std::optional<norbrel_api::WorkflowTask> chosen = co_await choosing;
    if (!self || self->_disposed || !chosen) {
        if (self) Q_EMIT self->operationEnded();
        co_return;
    }
    try {
        QCoro::Task<void> applying = self->_applyWorkflowTask(*chosen);
        co_await applying;
    } catch (const std::exception& e) {
        // The variable can be used again here, because a failed read has already returned and left
        // it empty for the rest of the method.
        failure = mcp_core::messageOf(e);
    }
    if (!self || self->_disposed) co_return;
    if (failure.isEmpty())
        SnackBar::show(self, QStringLiteral("✔ ") + L::of().alwLoaded() + quoted(chosen->name()), SnackKind::success);
    else SnackBar::show(self, L::of().alwApplyFailed() + failure, SnackKind::error);
    Q_EMIT self->operationEnded();
}

// Applies a task to the running chat in steps: prompt and options, model, built-in tools, remote
// servers with their tools, then the skill. The controller is changed as it goes, so an exception
// leaves the earlier steps in place. The task is taken by value because the coroutine still needs
// its name after many suspensions.
QCoro::Task<void> PlaygroundScreen::_applyWorkflowTask(norbrel_api::WorkflowTask task) {
    const QPointer<PlaygroundScreen> self(this);
    InternalMcpRegistry& registry = InternalMcpRegistry::instance();
    registry.registerGithubMcpServers();
    const playground_workflow::LoadPlan plan =
        playground_workflow::planLoad(task, registry.availableServers(), _settings->profiles());
    mcp_ui_core::PlaygroundController& c = *_controller;
    c.setSystemPrompt(plan.systemPrompt);
    c.setChatMode(plan.chatMode);
    c.setStopAfterToolCall(plan.stopAfterToolCall);
    // A task without a prompt leaves whatever is typed in the input box.
    if (!plan.prompt.isEmpty()) c.setInputPrompt(plan.prompt);
    if (plan.model) {
        _sessionLlmOverride = true;
        // A named profile clears the custom config and becomes the current model; a model without
        // one is set both as custom and as current. The plan must carry a session config whenever
        // the profile is missing, since it is dereferenced without a test.
        if (plan.model->profile) {
            c.setCustomLlmConfig(std::nullopt);
            QCoro::Task<void> updating =
                c.updateLlmConfig(NorbrelDatabaseStorageDelegate::fromNamedProfile(*plan.model->profile));
            co_await updating;
        } else {
            c.setCustomLlmConfig(*plan.model->session);
            QCoro::Task<void> updating = c.updateLlmConfig(*plan.model->session);
            co_await updating;
        }
        if (!self || self->_disposed) co_return;
    }
    QSet<QString> enabled = plan.builtInTools;
    // Replaces the whole enabled set, which drops tools left over from the earlier chat. It has to
    // run before the remote servers are handled, because they add their tools to this set.
    c.updateEnabledTools(enabled);

    // The remote servers the task names, and no others.
    QSet<QString> urls;
    // Servers are matched by URL, not by id, as an existing server may be registered under another
    // id. With A and B enabled here and a task naming B and C, A is switched off, B is left alone
    // and C is added below.
    for (const auto& entry : plan.remote) urls.insert(entry.serverUrl());
    for (const auto& server : c.servers())
        if (server.enabled() && !urls.contains(server.url())) {
            QCoro::Task<void> off = c.toggleServer(server.id(), false);
            co_await off;
            if (!self || self->_disposed) co_return;
        }
    for (const auto& entry : plan.remote) {
        // The URL doubles as the id of a server added below. For a server that exists already it
        // is replaced by that server's id, which the cache and client lookups further down rely
        // on.
        QString id = entry.serverUrl();
        std::optional<mcp_core::McpServerConfig> existing;
        for (const auto& server : c.servers())
            if (server.url() == entry.serverUrl()) {
                // Copied, so the entry stays valid while the awaits below may change the
                // controller's list.
                existing = server;
                break;
            }
        if (existing) {
            id = existing->id();
            if (!existing->enabled()) {
                QCoro::Task<void> on = c.toggleServer(id, true);
                co_await on;
                if (!self || self->_disposed) co_return;
            }
        } else {
            mcp_core::McpServerConfig::Fields f;
            f.id = entry.serverUrl();
            f.url = entry.serverUrl();
            f.name = entry.name() && !entry.name()->isEmpty() ? *entry.name() : entry.serverUrl();
            f.mcpEndpoint = entry.mcpEndpoint();
            f.apiKey = entry.apiKey();
            f.apiPassword = entry.apiPassword();
            f.description = entry.description();
            f.isOnline = entry.isOnline();
            f.enabled = true;
            QCoro::Task<void> adding = c.addServer(mcp_core::McpServerConfig(f));
            co_await adding;
            if (!self || self->_disposed) co_return;
        }
        // A missing or empty list of enabled tools means no restriction: all tools the task has
        // recorded for this server are added. With a and b recorded, an empty list enables both,
        // while a list holding just a enables a and disables b in the loop further down.
        if (!entry.enabledTools() || entry.enabledTools()->isEmpty()) {
            QSet<QString> now = c.enabledTools();
            for (const QString& n : entry.discoveredTools()) now.insert(n);
            c.updateEnabledTools(now);
            continue;
        }
        // Collects the server's tool names from three sources without duplicates: the task's own
        // record, the cache and the live client. Tools the server gained after the task was saved
        // are thus known too, and the loop at the end can switch them off.
        QStringList known = entry.discoveredTools();
        QCoro::Task<std::vector<mcp_core::MCPTool>> reading = self->_storageDelegate->loadCachedServerTools(id);
        const std::vector<mcp_core::MCPTool> cached = co_await reading;
        if (!self || self->_disposed) co_return;
        for (const auto& tool : cached)
            if (!known.contains(tool.name())) known << tool.name();
        for (const auto& client : c.mcpManager().clients())
            if (client->id == id)
                for (const auto& tool : client->availableTools())
                    if (!known.contains(tool.name())) known << tool.name();
        // Each known name is set explicitly, on or off. A name that the task enables but none of
        // the three sources knows is not toggled.
        for (const QString& n : known) c.toggleToolEnabled(n, entry.enabledTools()->contains(n));
    }

    std::optional<mcp_ui_core::SkillDef> skill;
    if (plan.skillId) {
        for (const auto& s : c.skills())
            if (s.id() == *plan.skillId) skill = s;
        // The controller's list may lack the skill, so the database is asked as well. Its record
        // has a different type and is converted field by field.
        if (!skill) {
            QCoro::Task<std::optional<SkillDef>> reading = SkillDefDatabaseService::instance().getSkill(*plan.skillId);
            const std::optional<SkillDef> stored = co_await reading;
            if (!self || self->_disposed) co_return;
            if (stored)
                skill = mcp_ui_core::SkillDef(stored->id(), stored->name(), stored->goal(), stored->description(),
                                              stored->skillDef(), stored->toolNames(), stored->createdAt(),
                                              stored->updatedAt());
        }
    }
    // Last resort when the task has no skill id or the id was not found: a skill with the task's
    // name, ignoring case and outer spaces. A task called " Daily Report" picks the skill "daily
    // report", and the first match wins.
    if (!skill) {
        const QString wanted = task.name().trimmed().toLower();
        for (const auto& s : c.skills())
            if (s.name().trimmed().toLower() == wanted) {
                skill = s;
                break;
            }
    }
    // Runs even when no skill was found, in which case an empty optional is passed.
    c.setActiveSkill(skill);
}

} // namespace norbrel
