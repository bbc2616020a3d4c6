#pragma once
// An engine over llama.cpp: one model and one context, touched only by the
// engine's decode worker. Completions render the conversation with the
// model's own chat template (llama.cpp's common/chat), drop the oldest whole
// turns when the prompt would not fit the context, sample on the worker and
// stream the text back in pieces.

#include "mcp_ui_embedded/binding/inference.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mcp_ui_embedded {

// The reply a completion would record for `output` under the chat template
// `templateSource` with `tools` offered: the template's own tool-call parser
// at work, without a model.
EngineMessage parseReplyWithTemplate(const std::string& templateSource, const std::vector<EngineTool>& tools,
                                     const std::string& output);

// The JSON schema a chat template is given for a tool's parameters.
mcp_core::Json toolParametersSchema(const std::vector<ToolParam>& params);

class LlamaBackend;
class DecodeWorker;
struct LlamaNative;

class LlamaEngine : public InferenceEngine, public std::enable_shared_from_this<LlamaEngine> {
public:
    explicit LlamaEngine(std::shared_ptr<LlamaBackend> backend);
    // Cancels a running completion and frees the model after the worker left it.
    ~LlamaEngine() override;

    QCoro::Task<void> load(LoadSettings settings) override;
    bool isReady() const override { return _ready.load(); }
    QCoro::Task<void> unload() override;
    QCoro::Task<EngineMessage> complete(CompletionRequest request, PieceCallback onPiece,
                                        mcp_core::CancelToken cancel) override;

    // The context size of the loaded model; 0 when none.
    int contextSize() const { return _contextSize.load(); }

    // A piece is passed on once this many tokens or bytes have gathered; the
    // first one as soon as it is whole.
    static constexpr int kPieceTokens = 8;
    static constexpr int kPieceBytes = 512;

private:
    void cancelRunning();

    std::shared_ptr<LlamaBackend> _backend;
    std::shared_ptr<LlamaNative> _native; // used on the worker only
    std::atomic<bool> _ready{false};
    std::atomic<int> _contextSize{0};
    std::mutex _runningMutex;
    std::shared_ptr<std::atomic<bool>> _running; // the running completion's stop flag
    std::unique_ptr<DecodeWorker> _worker;
};

} // namespace mcp_ui_embedded
