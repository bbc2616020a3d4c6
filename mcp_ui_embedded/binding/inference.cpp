/*
 * Runs one turn of a conversation and extends the history only once the reply has arrived, so a
 * failed or cancelled completion leaves the history as it was.
 */
#include "mcp_ui_embedded/binding/inference.h"

namespace mcp_ui_embedded {

QCoro::Task<void> EngineChat::complete(std::vector<EnginePart> userParts, GenerationSettings settings,
                                       std::vector<EngineTool> tools, PieceCallback onPiece,
                                       mcp_core::CancelToken cancel) {
    auto engine = _engine;
    if (!engine) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");
    // userParts is copied here, not moved, because the same parts go into the history after the
    // wait.
    CompletionRequest request{_systemPrompt, _history, userParts, settings, std::move(tools)};
    auto completion = engine->complete(std::move(request), std::move(onPiece), std::move(cancel));
    EngineMessage reply = co_await std::move(completion);
    if (!userParts.empty()) _history.push_back(EngineMessage::withParts(EngineRole::user, std::move(userParts)));
    _history.push_back(std::move(reply));
}

} // namespace mcp_ui_embedded
