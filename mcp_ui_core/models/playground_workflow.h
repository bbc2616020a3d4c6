#pragma once
// A named, saved multi-step playground workflow. Written with snake_case keys;
// files from older versions used camelCase, which is still read.

#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/sub_prompt_step.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_ui_core {

class PlaygroundWorkflow {
public:
    struct Fields {
        QString id;
        QString name;
        QString description;
        QList<mcp_core::SubPromptStep> steps;
        QString systemPrompt;
        QString initialPrompt;
        bool useCustomLlm = false;
        std::optional<mcp_core::LlmConfig> customLlmConfig;
        QStringList enabledToolNames;
        std::optional<QString> activeSkillId;
        std::optional<QString> activeSkillName;
        bool chatMode = false;
        mcp_core::DateTime createdAt = mcp_core::DateTime::now();
        mcp_core::DateTime updatedAt = mcp_core::DateTime::now();
        bool operator==(const Fields&) const = default;
    };

    explicit PlaygroundWorkflow(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }
    const QString& description() const { return _f.description; }
    const QList<mcp_core::SubPromptStep>& steps() const { return _f.steps; }
    const QString& systemPrompt() const { return _f.systemPrompt; }
    const QString& initialPrompt() const { return _f.initialPrompt; }
    bool useCustomLlm() const { return _f.useCustomLlm; }
    const std::optional<mcp_core::LlmConfig>& customLlmConfig() const { return _f.customLlmConfig; }
    const QStringList& enabledToolNames() const { return _f.enabledToolNames; }
    const std::optional<QString>& activeSkillId() const { return _f.activeSkillId; }
    const std::optional<QString>& activeSkillName() const { return _f.activeSkillName; }
    bool chatMode() const { return _f.chatMode; }
    const mcp_core::DateTime& createdAt() const { return _f.createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _f.updatedAt; }

    // The text a load puts into the playground's input: the steps in the step
    // text format (each header with its tool list and stop flag) when a step
    // has text, else the initial prompt. The initial prompt alone would lose
    // the steps' tools and stop flags, as it holds only their texts.
    QString promptForLoad() const;

    // Every key, snake_case, absent values as null; the times in UTC.
    mcp_core::Json toJson() const;
    // Each key in snake_case first, then in camelCase (times only in snake_case).
    // Times are turned into local time; a time that is present but not ISO-8601
    // text fails the read. Throws mcp_core::JsonReadError.
    static PlaygroundWorkflow fromJson(const mcp_core::Json& obj);

    bool operator==(const PlaygroundWorkflow&) const = default;

private:
    Fields _f;
};

} // namespace mcp_ui_core
