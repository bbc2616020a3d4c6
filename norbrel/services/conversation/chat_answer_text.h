#pragma once
// What the conversation does with a model answer's text besides finding tool
// calls in it: the cleaning that turns it into the text shown and stored, the
// recognition of tool calls in forms no parser accepts with the correction
// sent back to the model, and the recognition of an answer that claims the
// model cannot do what its tools can.
//
// Stateless: the conversation service hands in what it holds (the gateway's
// think-block setting, the tool that answered last, the model name, the tool
// list).

#include "norbrel_api/models/mcp_models.h"

#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

// What the cleaner needs of the conversation.
struct AnswerCleaningContext {
    // LLMService::hideThinkBlocks.
    bool hideThinkBlocks = true;
    // The tool whose result arrived last (_lastCalledToolName).
    std::optional<QString> lastCalledToolName;
};

class ChatAnswerText {
public:
    // Tool-call text, think blocks (when hidden), echoed prompt boilerplate,
    // thought fragments and embedded file data removed; a bare list of file
    // paths becomes a "filelist://" list.
    static QString _cleanAssistantResponse(const QString& answer, const AnswerCleaningContext& context);

    static bool _containsMalformedToolCall(const QString& answer);
    // "xml_function", "tool_code", "xml_tags" or "unknown".
    static QString _detectToolCallErrorType(const QString& answer);
    // The correction sent to the model for an error kind.
    static QString _getToolCallErrorMessage(const QString& kind, const QString& modelName);

    // The answer refuses for lack of abilities the connected tools have.
    static bool _shouldRetryOnCapabilityRefusal(const QString& userText, const QString& answer,
                                                const std::vector<norbrel_api::MCPTool>& tools);
};

} // namespace norbrel
