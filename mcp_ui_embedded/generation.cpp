/*
 * Splits a conversation into what an engine chat needs: a system prompt, a replayed history and
 * the parts of the new user turn. The chat then runs one completion, whose pieces go both into the
 * result's text and to the caller's callback. Tool calls are read back from the last history entry
 * once the completion has finished, so the order of build, await and read matters. The text is
 * searched for a call only if that entry held none.
 */
#include "mcp_ui_embedded/generation.h"

#include <algorithm>
#include <stdexcept>

namespace mcp_ui_embedded {

QCoro::Task<GenerationResult> generateOnEngine(std::shared_ptr<InferenceEngine> engine, GenerationRequest request,
                                               PieceCallback onPiece, mcp_core::CancelToken cancel) {
    if (!engine || !engine->isReady()) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");

    EngineChat chat(engine);
    if (const auto* system =
            lastWhereOrNull(request.messages, [](const ReplayMessage& m) { return m.role == ReplayRole::system; }))
        chat.setSystemPrompt(system->text);

    std::vector<ReplayMessage> conversation;
    for (auto& m : request.messages)
        if (m.role != ReplayRole::system) conversation.push_back(m);
    if (conversation.empty()) throw std::invalid_argument("No user messages in conversation.");

    // After a tool result there is no new user turn: the tool message stays in the history and the
    // completion runs with no user parts.
    const bool toolTurn = conversation.back().role == ReplayRole::tool;
    std::vector<EnginePart> userParts;
    if (!toolTurn) {
        userParts.push_back(EnginePart::textPart(conversation.back().text));
        for (auto& image : request.lastImages) userParts.push_back(EnginePart::imagePart(image));
        conversation.pop_back();
    }
    chat.history() = populateHistory(conversation, request.library);
    // Keeps a replayed tool result and the new user turn from standing next to each other, by a
    // blank assistant message between them.
    if (request.library && !toolTurn && !chat.history().empty() && chat.history().back().role == EngineRole::tool)
        chat.history().push_back(EngineMessage::plain(EngineRole::assistant, QStringLiteral(" ")));

    GenerationResult result;
    // Holds result by reference; that works because result lives in this coroutine's frame until
    // the await below is over.
    auto collect = [&result, onPiece](const QString& piece) {
        if (piece.isEmpty()) return;
        result.text += piece;
        if (onPiece) onPiece(piece);
    };
    // The names are copied now because request.tools is moved into the completion, yet the text
    // check afterwards still needs them.
    std::vector<QString> offered;
    for (const auto& t : request.tools) offered.push_back(t.name);
    auto completion =
        chat.complete(std::move(userParts), request.settings, std::move(request.tools), collect, std::move(cancel));
    co_await std::move(completion);

    if (!chat.history().empty()) {
        for (const auto& part : chat.history().back().parts) {
            if (part.kind != EnginePart::Kind::toolCall) continue;
            QString id = part.callId;
            if (id.isEmpty() && request.library) id = part.toolName;
            result.calls.push_back({id, part.toolName, part.arguments, false});
        }
    }
    if (result.calls.empty() && !result.text.isEmpty() && !offered.empty()) {
        // As the provider paths do: a call in the text counts only when it names an offered tool.
        if (auto call = extractTextToolCall(result.text);
            call && std::find(offered.begin(), offered.end(), call->name) != offered.end()) {
            result.calls.push_back({call->name, call->name, call->arguments, true});
            // The text was the call itself, so it is not also returned as an answer; pieces
            // already streamed stay with the caller.
            result.text.clear();
        }
    }
    co_return result;
}

} // namespace mcp_ui_embedded
