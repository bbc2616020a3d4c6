/*
 * Each coroutine here lets the user pick something outside the tab (a folder, documents, a path, a
 * Drive folder or a library screen) and writes the outcome into a parameter, a prompt or a snack
 * bar. They share a pattern: hold the tab in a QPointer, suspend, then test that pointer before
 * touching a member. The entry is found by type, and found again after a wait, because an index
 * taken earlier may no longer fit the list. Folder lists are stored as one text joined with ";"
 * and are read again just before a change, so additions made meanwhile are kept.
 */
#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflow_edit/drive_folder_picker_dialog.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/picked_files.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;

// The arguments are taken by value because a coroutine copies them into its frame; references
// could dangle once the caller has gone on and this one is still waiting.
QCoro::Task<void> ToolsTab::chooseDirectory(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    const int at = positionOf(type);
    if (at < 0) co_return;
    QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(at)].initParams(), key));
    // Tested before the dialog opens, so a user who already has ten folders gets the message at
    // once and not after choosing an eleventh.
    if (paths.size() >= rules::kMaxRootPaths) {
        SnackBar::show(this, L::of(this).ttMaxFolders(), SnackKind::neutral, SnackDuration::twoSeconds);
        co_return;
    }
    std::optional<QString> chosen;
    try {
        auto picking = NativeFileDialogs::pickDirectory(L::of(this).ttChooseDirectory());
        chosen = co_await picking;
    } catch (const std::exception& e) {
        // The tab may be gone by the time the dialog fails, and then there is no widget left to
        // show the error on.
        if (self) SnackBar::show(this, mcp_core::errorText(e), SnackKind::error);
        co_return;
    }
    // A cancelled dialog and a blank path both end quietly, with nothing changed.
    if (!self || !chosen || chosen->trimmed().isEmpty()) co_return;
    const int now = positionOf(type);
    if (now < 0) co_return;
    // The list is parsed afresh, since the copy made before the dialog may be out of date and
    // writing it back would drop a folder added in between.
    paths = rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(now)].initParams(), key));
    if (paths.contains(chosen->trimmed())) co_return;
    // The limit is tested a second time because the list may have filled up while the dialog was
    // open. With nine folders the chosen one becomes the tenth; with ten it is dropped without a
    // message.
    if (paths.size() >= rules::kMaxRootPaths) co_return;
    paths << chosen->trimmed();
    setParam(now, key, mcp_core::json::text(paths.join(QLatin1Char(';'))), true);
    log.info(QStringLiteral("[TaskEdit] Folder added: ") + type);
}

// Copies the picked documents into a folder named by the entry's id, then adds that folder, not
// the single files, to the list under `key`. It suspends twice, for the dialog and for the
// copying, and tests the tab after each.
QCoro::Task<void> ToolsTab::pickFiles(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    const int at = positionOf(type);
    if (at < 0) co_return;
    // Taken as a copy before the first wait, so the folder name still belongs to this entry if the
    // list is changed later.
    const QString entryId = _state.fields().internalMcps[std::size_t(at)].id();
    QStringList files;
    try {
        auto picking = NativeFileDialogs::pickFiles(
            L::of(this).ttPickFiles(), {QStringLiteral("pdf"), QStringLiteral("md"), QStringLiteral("docx")});
        files = co_await picking;
    } catch (const std::exception& e) {
        if (self) SnackBar::show(this, mcp_core::errorText(e), SnackKind::error);
        co_return;
    }
    if (!self || files.isEmpty()) co_return;
    // One folder per entry, so two tasks that pick files of one name keep their own.
    const QString folder = _env.indexedFilesFolder + QLatin1Char('/') + entryId;
    // Picked documents may be large: the window keeps drawing while they are copied.
    auto copying = mcp_core::runOnWorker(
        [files, folder, reasons = pickedFileReasons()] { return copyPickedFiles(files, folder, reasons); });
    const PickedFilesCopy copy = co_await copying;
    if (!self) co_return;
    // Failures do not end the method: the files that were copied still count below. If two of
    // three succeed, the error is shown and the folder is added as well.
    if (!copy.failures.isEmpty()) {
        QStringList names;
        // Keeps what stands before the first ": " of a failure text, so "a.pdf: disk full" gives
        // "a.pdf". The message gets the short names and the full texts separately.
        for (const QString& failure : copy.failures) names << failure.section(QStringLiteral(": "), 0, 0);
        SnackBar::show(this,
                       L::of(this).pickFilesCopyFailed().arg(names.join(QStringLiteral(", ")),
                                                             copy.failures.join(QStringLiteral("; "))),
                       SnackKind::error);
    }
    const int copied = static_cast<int>(copy.placed.size());
    // With nothing copied the folder stays out of the list, so the parameter never gains a folder
    // on account of a pick that failed completely.
    if (copied == 0) co_return;
    const int now = positionOf(type);
    if (now < 0) co_return;
    QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(now)].initParams(), key));
    // The folder is the same for each pick of an entry, so a second pick adds files to it but no
    // second path to the list.
    if (!paths.contains(folder)) paths << folder;
    setParam(now, key, mcp_core::json::text(paths.join(QLatin1Char(';'))), true);
    SnackBar::show(this, L::of(this).ttFilesCopied().arg(copied));
}

// Nothing is read from the entry before the question is answered, so a single look-up after the
// wait is enough here.
QCoro::Task<void> ToolsTab::addServerPath(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    auto asking = askServerPath(this);
    const std::optional<QString> path = co_await asking;
    if (!self || !path) co_return;
    const int at = positionOf(type);
    if (at < 0) co_return;
    QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(at)].initParams(), key));
    if (paths.contains(*path)) co_return;
    paths << *path;
    setParam(at, key, mcp_core::json::text(paths.join(QLatin1Char(';'))), true);
}

// Holds one value and not a list: the choice replaces the current text, which is handed to the
// dialog first. A returned text is stored as it is, even an empty one; only a dialog that returns
// no value leaves the parameter alone.
QCoro::Task<void> ToolsTab::pickDriveFolder(QString type, QString key) {
    QPointer<ToolsTab> self(this);
    const int at = positionOf(type);
    if (at < 0) co_return;
    const QString current = rules::paramText(_state.fields().internalMcps[std::size_t(at)].initParams(), key);
    auto picking = DriveFolderPickerDialog::pick(this, current, _env.listDriveFolders);
    const std::optional<QString> chosen = co_await picking;
    if (!self || !chosen) co_return;
    const int now = positionOf(type);
    if (now < 0) co_return;
    setParam(now, key, mcp_core::json::text(*chosen), true);
}

// Maps the server type to its library screen and the text shown after a change. The last branch
// takes every type not named above it, so a new type with a library of its own needs its branch
// before that one.
QCoro::Task<void> ToolsTab::openLibrary(QString type) {
    QPointer<ToolsTab> self(this);
    const L& l = L::of(this);
    QString screen;
    QString snack;
    // Stays empty for the PowerShell and local shell libraries, and their screens then get no
    // insert callback.
    std::optional<rules::CallKind> kind;
    if (type == QLatin1String("ssh")) {
        screen = QString::fromLatin1(screens::kScriptLibraryScreen);
        snack = l.ttLibSshUpdated();
        kind = rules::CallKind::script;
    } else if (type == QLatin1String("js_bridge")) {
        screen = QString::fromLatin1(screens::kJsToolLibraryScreen);
        snack = l.ttLibJsUpdated();
        kind = rules::CallKind::jsTool;
    } else if (type == QLatin1String("py_bridge")) {
        screen = QString::fromLatin1(screens::kPyToolLibraryScreen);
        snack = l.ttLibPyUpdated();
        kind = rules::CallKind::pyTool;
    } else if (type == QLatin1String("ps_bridge")) {
        screen = QString::fromLatin1(screens::kPowershellToolLibraryScreen);
        snack = l.ttLibPsUpdated();
    } else {
        screen = QString::fromLatin1(screens::kLocalShellToolLibraryScreen);
        snack = l.ttLibLocalShellUpdated();
    }
    ScreenArgs args;
    args.scope = AppScope::current();
    if (kind) {
        const rules::CallKind k = *kind;
        args.options.insert(QStringLiteral("onInsertPrompt"),
                            QVariant::fromValue(InsertPromptCallback([self, k](const QString& name) {
                                // The library screen calls this at a time of its own choosing,
                                // possibly after the tab is destroyed, so the guarded pointer is
                                // tested on every call.
                                if (!self) return;
                                switch (k) {
                                case rules::CallKind::script: self->_insertScriptCallIntoPrompt(name); break;
                                case rules::CallKind::jsTool: self->_insertJsToolCallIntoPrompt(name); break;
                                case rules::CallKind::pyTool: self->_insertPyToolCallIntoPrompt(name); break;
                                }
                            })));
    }
    auto opening = openRegisteredScreen(this, screen, args);
    const QVariant answer = co_await opening;
    if (!self) co_return;
    // Only an answer that converts to true brings the message; a screen closed without an answer
    // gives an invalid QVariant and stays silent.
    if (answer.isValid() && answer.toBool()) SnackBar::show(this, snack);
}

// Shared by the three insert methods. A missing controller or a blank name leaves the prompt
// untouched.
static void insertInto(mcp_ui_core::TextController* prompt, rules::CallKind kind, const QString& name) {
    if (!prompt) return;
    const auto next = rules::promptWithCall(prompt->text(), kind, name);
    if (!next) return;
    prompt->setText(*next);
    // Both ends lie at the text's length, so nothing is selected and the caret stands behind the
    // appended call.
    prompt->setSelection({int(next->size()), int(next->size())});
}

void ToolsTab::_insertScriptCallIntoPrompt(const QString& name) { insertInto(_prompt, rules::CallKind::script, name); }
void ToolsTab::_insertJsToolCallIntoPrompt(const QString& name) { insertInto(_prompt, rules::CallKind::jsTool, name); }
void ToolsTab::_insertPyToolCallIntoPrompt(const QString& name) { insertInto(_prompt, rules::CallKind::pyTool, name); }

} // namespace norbrel
