#pragma once
// Workflow tasks as skill packages: a "SKILL.md" file (YAML front matter and
// a Markdown body) alone, or inside a ZIP package beside the Python tool
// scripts the workflow uses. The writer emits a single-agent skill; the
// reader turns any such file (and the wider forms other tools write: model
// settings, remote servers, a multi-agent workflow, inline Python tools) into
// a task with at least one agent.
//
// Reading never writes: a read gives the task together with the Python tools
// the file carries, and only the import stores them, with their task. Stored
// tools are inactive and never take an existing tool's place.
//
// Every operation is static and is called on the UI thread; reading,
// unpacking and parsing a file run on a worker, and an import file over the
// package limit is refused before it is read. The flows that ask the
// user (export, import) take the calling screen as their context and ask
// through a WorkflowExportDialogs; they give up quietly once the screen is
// gone, and answer an outcome record instead of throwing.

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_fwd.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel_api/models/workflow_task.h"
#include "norbrel_api/services/server_api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace norbrel {

class ITaskRepository;

class WorkflowExportError : public std::runtime_error {
public:
    explicit WorkflowExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return mcp_core::messageOf(*this); }
};

// A package refused before anything of it is used: too many entries, too
// large unpacked, or an entry that could lead outside its folder.
class UnsafePackageError : public WorkflowExportError {
public:
    UnsafePackageError() : WorkflowExportError(QString::fromLatin1(kMessage)) {}
    static constexpr const char* kMessage = "Package is too large or contains unsafe paths.";
};

// What a skill file or package holds: the task, and the Python tools that
// came with it (inline in the front matter, then the package's scripts).
struct SkillContent {
    norbrel_api::WorkflowTask task;
    std::vector<PyToolDefinition> pythonTools;
};

// The questions the export and import flows ask. The workflow list supplies
// the real dialogs; tests answer them directly. `context` is the calling
// screen (never null once a flow has started).
class WorkflowExportDialogs {
public:
    virtual ~WorkflowExportDialogs() = default;
    // A folder to write into; none when cancelled. May throw when no
    // folder chooser can be shown.
    virtual QCoro::Task<std::optional<QString>> pickExportDirectory(QWidget* context) = 0;
    // The file name as typed (trimmed, never empty); none when cancelled.
    // The title and the question are lookups, so an open dialog follows a
    // language change.
    virtual QCoro::Task<std::optional<QString>> showFilenameDialog(QWidget* context, QString suggestedName,
                                                                   mcp_ui_core::ShownText title) = 0;
    // One file to import; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickImportFile(QWidget* context, QString title,
                                                               QStringList extensions) = 0;
    // Yes: replace the existing workflow.
    virtual QCoro::Task<bool> confirmOverwrite(QWidget* context, mcp_ui_core::ShownText title,
                                               mcp_ui_core::ShownText text) = 0;
};

// Both empty: cancelled.
struct WorkflowExportOutcome {
    std::optional<QString> error;
    std::optional<QString> savedPath;
};

// 0 and no error: cancelled.
struct WorkflowBatchExportOutcome {
    int count = 0;
    std::optional<QString> error;
};

// Both empty: cancelled. `importedTools` are the Python tools stored with the
// imported tasks, as stored (inactive, possibly renamed).
struct WorkflowImportOutcome {
    std::optional<QString> error;
    std::optional<std::vector<norbrel_api::WorkflowTask>> importedTasks;
    std::vector<PyToolDefinition> importedTools;
};

class WorkflowExportService {
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using Client = std::optional<norbrel_api::ServerApiClient>;
    using Dialogs = std::shared_ptr<WorkflowExportDialogs>;

    // Package limits: entries (folders included) and bytes unpacked.
    static constexpr int kMaxPackageEntries = 1000;
    static constexpr qint64 kMaxPackageBytes = 64LL * 1024 * 1024;

    // ---- the user's flows ----
    static QCoro::Task<WorkflowExportOutcome> exportWorkflow(QWidget* context, WorkflowTask task, Dialogs dialogs);
    static QCoro::Task<WorkflowBatchExportOutcome> exportAllWorkflows(QWidget* context,
                                                                      std::shared_ptr<ITaskRepository> repository,
                                                                      Dialogs dialogs);
    // `serverClient` only in server mode: tasks that use built-in servers the
    // task server does not run are then stored disabled, and tools go to the
    // server's library.
    static QCoro::Task<WorkflowImportOutcome> importWorkflow(QWidget* context,
                                                             std::shared_ptr<ITaskRepository> repository,
                                                             Client serverClient, Dialogs dialogs);

    // A ".zip" (any letter case) is read as a skill package, a ".md" as a skill
    // file; anything else, a file that is no skill, and text that is not UTF-8
    // throw WorkflowExportError with the message for the user. A front matter
    // that is not valid YAML, a value of the wrong kind, and a refused package
    // throw as well. Nothing is stored; the server client is not needed for
    // reading and is accepted for the callers in server mode.
    static QCoro::Task<SkillContent> parseWorkflowFile(QByteArray bytes, QString fileName, Client serverClient = {});

    // ---- SKILL.md ----
    // Lower case, every run of characters other than a-z and 0-9 one "-",
    // none at either end; "skill" when nothing is left.
    static QString sanitizeSkillName(const QString& name);
    static QString _generateSkillContent(const WorkflowTask& task);
    // YAML text of a mapping (Json object, in its order), a list or one value.
    static QString _toYaml(const mcp_core::Json& value, int indent = 0);
    static QString _escapeYamlValue(const mcp_core::Json& value);

    // The task and inline tools of a SKILL.md text; none when the text has no
    // front matter between two "---" lines or the front matter is no mapping.
    // Throws WorkflowExportError for invalid YAML and values of the wrong kind.
    static std::optional<SkillContent> parseSkillContent(const QString& text);

    // The first line of the text (front matter included) that, trimmed, begins
    // with "# ": the rest of it, trimmed.
    static std::optional<QString> _parseMarkdownH1(const QString& text);

    // The skill document of a file as text: a ".md" file itself, or the
    // SKILL.md (or other markdown file) that parseWorkflowFile reads from a
    // package. Throws as parseWorkflowFile does.
    static QString readSkillDocument(const QByteArray& bytes, const QString& fileName);

    // The text of UTF-8 bytes; malformed bytes throw WorkflowExportError.
    static QString decodeUtf8(const QByteArray& bytes, const QString& what);

    // ---- packages ----
    // The Python tools of the library (as held now) that the task's texts name.
    static std::vector<PyToolDefinition> _getReferencedPythonTools(const WorkflowTask& task);
    static std::vector<PyToolDefinition> _getReferencedPythonTools(const WorkflowTask& task,
                                                                   const std::vector<PyToolDefinition>& library);
    // One folder per task (SKILL.md and its tools' scripts); a later task of
    // the same skill name replaces the earlier one's entries in place.
    static QByteArray buildPackage(const std::vector<std::pair<WorkflowTask, std::vector<PyToolDefinition>>>& skills);

    // ---- names ----
    // Whitespace runs to "_", then only A-Z, a-z, 0-9, "_" and "-" kept.
    static QString sanitizeFilename(const QString& name);
    static QString _twoDigits(int number);
    // "norbrel_skills_export_YYYYMMDD_HHmm.zip" at the clock's local time.
    static QString batchExportName();
    // The suggested name of a single export.
    static QString singleExportName(const WorkflowTask& task, bool asPackage);

    // ---- storing ----
    // Stores the tools in the Python tool library as it is held (the caller
    // loads it), inactive; a
    // tool whose name an existing tool has (trimmed, any case), or whose id is
    // taken or cannot name a folder, gets a fresh id, and a clashing name
    // gains " (imported)". Gives the tools as stored.
    static QCoro::Task<std::vector<PyToolDefinition>> storeImportedTools(std::vector<PyToolDefinition> tools,
                                                                         Client serverClient);
    // The built-in server types the task server does not run.
    static bool isUnsupported(const WorkflowTask& task);
};

} // namespace norbrel
