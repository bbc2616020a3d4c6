#pragma once
// One answer of a loaded engine to a conversation, as both on-device adapters
// give it: the conversation replayed into a fresh engine chat, the answer
// streamed, native tool calls taken from the chat's reply, else one call
// written in the text when it names an offered tool.

#include "mcp_ui_embedded/binding/inference.h"
#include "mcp_ui_embedded/conversation_text.h"

#include <QByteArray>
#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui_embedded {

struct GenerationRequest {
    std::vector<ReplayMessage> messages; // the whole conversation, system messages included
    std::vector<QByteArray> lastImages;  // the image attachments of the last message, in order
    std::vector<EngineTool> tools;       // converted; empty: none offered
    GenerationSettings settings;
    bool library = false;
};

struct GeneratedCall {
    QString id; // empty when the engine gave none
    QString name;
    mcp_core::Json arguments = mcp_core::Json::object();
    bool fromText = false;
};

struct GenerationResult {
    QString text;
    std::vector<GeneratedCall> calls;
};

QCoro::Task<GenerationResult> generateOnEngine(std::shared_ptr<InferenceEngine> engine, GenerationRequest request,
                                               PieceCallback onPiece, mcp_core::CancelToken cancel);

} // namespace mcp_ui_embedded
