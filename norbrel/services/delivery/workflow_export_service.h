#pragma once
// Reading skill packages (".zip") and skill markdown files (".md") into a
// workflow task.
//
// This holds the reader that the skill store's file import calls. The task it
// gives carries the name, description, system prompt, prompt, chat flags and
// the required built-in tool servers (as the task's own enabled entries) of
// the skill file. Agents, edges, model settings and remote servers of a
// `workflow` section, the inline Python tools of a front matter and the
// scripts of a package are not read here yet: they come with the workflow
// export and import of skill packages.

#include "mcp_core/utils/error_text.h"
#include "norbrel_api/models/workflow_task.h"
#include "norbrel_api/services/server_api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace norbrel {

class WorkflowExportError : public std::runtime_error {
public:
    explicit WorkflowExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return mcp_core::messageOf(*this); }
};

class WorkflowExportService {
public:
    using WorkflowTask = norbrel_api::WorkflowTask;

    // A ".zip" (any letter case) is read as a skill package, a ".md" as a skill
    // file; anything else, a file that is no skill, and text that is not UTF-8
    // throw WorkflowExportError with the message for the user. A front matter
    // that is not valid YAML, or a `metadata` that is no mapping, throws as well.
    static QCoro::Task<WorkflowTask> parseWorkflowFile(QByteArray bytes, QString fileName,
                                                       std::optional<norbrel_api::ServerApiClient> serverClient = {});

    // The task a SKILL.md text describes; none when the text has no front
    // matter between two "---" lines or the front matter is no mapping.
    static std::optional<WorkflowTask> parseSkillContent(const QString& text);

    // The first line of the text (front matter included) that, trimmed, begins
    // with "# ": the rest of it, trimmed.
    static std::optional<QString> _parseMarkdownH1(const QString& text);

    // The skill document of a file as text: a ".md" file itself, or the
    // SKILL.md (or other markdown file) that parseWorkflowFile reads from a
    // package. Throws as parseWorkflowFile does.
    static QString readSkillDocument(const QByteArray& bytes, const QString& fileName);

    // The text of UTF-8 bytes; malformed bytes throw WorkflowExportError.
    static QString decodeUtf8(const QByteArray& bytes, const QString& what);
};

} // namespace norbrel
