#pragma once
// The local inference binding as the on-device adapters see it: a back end
// that creates engines and answers device queries, engines that hold one
// loaded model each, and engine chats (a system prompt and a history of role
// messages) that stream completions. The llama.cpp implementation is opened
// through llama_backend.h; tests put engines of their own in its place.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_read.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui_embedded {

struct VramInfo {
    std::int64_t free = 0;
    std::int64_t total = 0;
    bool operator==(const VramInfo&) const = default;
};

enum class ComputeDevice { automatic, cpu };
enum class GpuSplit { byLayer, none };

struct LoadSettings {
    QString modelPath;
    int contextSize = 4096; // tokens
    int gpuLayers = 0;      // negative: as many as the device takes
    ComputeDevice device = ComputeDevice::automatic;
    GpuSplit split = GpuSplit::byLayer;
};

enum class EngineRole { user, assistant, system, tool };

struct EnginePart {
    enum class Kind { text, image, toolCall, toolResult };
    Kind kind = Kind::text;
    QString text;                                        // text; the result text of a tool result
    QByteArray image;                                    // image bytes
    QString callId;                                      // tool call and tool result
    QString toolName;                                    // tool call and tool result
    mcp_core::Json arguments = mcp_core::Json::object(); // tool call
    QString rawArguments;                                // tool call, as the model wrote it

    static EnginePart textPart(QString t) {
        EnginePart p;
        p.text = std::move(t);
        return p;
    }
    static EnginePart imagePart(QByteArray bytes) {
        EnginePart p;
        p.kind = Kind::image;
        p.image = std::move(bytes);
        return p;
    }
    static EnginePart toolCall(QString id, QString name, mcp_core::Json args, QString raw) {
        EnginePart p;
        p.kind = Kind::toolCall;
        p.callId = std::move(id);
        p.toolName = std::move(name);
        p.arguments = args.is_object() ? std::move(args) : mcp_core::Json::object();
        p.rawArguments = std::move(raw);
        return p;
    }
    static EnginePart toolResult(QString id, QString name, QString result) {
        EnginePart p;
        p.kind = Kind::toolResult;
        p.callId = std::move(id);
        p.toolName = std::move(name);
        p.text = std::move(result);
        return p;
    }
    bool operator==(const EnginePart&) const = default;
};

// Either a plain text content or a list of parts.
struct EngineMessage {
    EngineRole role = EngineRole::user;
    std::optional<QString> content;
    std::vector<EnginePart> parts;

    static EngineMessage plain(EngineRole role, QString text) { return {role, std::move(text), {}}; }
    static EngineMessage withParts(EngineRole role, std::vector<EnginePart> parts) {
        return {role, std::nullopt, std::move(parts)};
    }
    bool operator==(const EngineMessage&) const = default;
};

struct ToolParam {
    enum class Kind { string, integer, number, boolean, array, enumeration };
    QString name;
    std::optional<QString> description;
    bool required = false;
    Kind kind = Kind::string;
    std::vector<QString> enumValues;       // enumeration
    std::shared_ptr<const ToolParam> item; // array

    bool operator==(const ToolParam& o) const {
        return name == o.name && description == o.description && required == o.required && kind == o.kind &&
               enumValues == o.enumValues && ((!item && !o.item) || (item && o.item && *item == *o.item));
    }
};

struct EngineTool {
    QString name;
    QString description;
    std::vector<ToolParam> params;
    bool operator==(const EngineTool&) const = default;
};

struct GenerationSettings {
    std::int64_t maxTokens = 1024;
    double temperature = 0.3; // 0 or less: greedy (the most likely token, no penalties)
    int topK = 40;
    double topP = 0.9;
    double repeatPenalty = 1.15;
};

using PieceCallback = std::function<void(const QString&)>;

class InferenceEngine;

// One conversation on an engine. complete() renders the system prompt, the
// history and the new user parts with the model's chat template and streams
// the reply; when it ends normally the new user turn (if any) and the reply,
// with the tool calls parsed from it, are appended to the history.
class EngineChat {
public:
    EngineChat(std::shared_ptr<InferenceEngine> engine, QString systemPrompt = {})
        : _engine(std::move(engine)), _systemPrompt(std::move(systemPrompt)) {}

    const QString& systemPrompt() const { return _systemPrompt; }
    void setSystemPrompt(QString prompt) { _systemPrompt = std::move(prompt); }
    std::vector<EngineMessage>& history() { return _history; }
    const std::vector<EngineMessage>& history() const { return _history; }

    // Pieces reach `onPiece` on the calling thread, in order, before the
    // result. Fails with "CancelledException: Generation cancelled" when
    // `cancel` fires; the pieces already passed stay passed.
    QCoro::Task<void> complete(std::vector<EnginePart> userParts, GenerationSettings settings,
                               std::vector<EngineTool> tools, PieceCallback onPiece, mcp_core::CancelToken cancel = {});

private:
    std::shared_ptr<InferenceEngine> _engine;
    QString _systemPrompt;
    std::vector<EngineMessage> _history;
};

// What a completion is handed: everything the template renders.
struct CompletionRequest {
    QString systemPrompt;
    std::vector<EngineMessage> history;
    std::vector<EnginePart> userParts; // empty: continue after the history (a tool turn)
    GenerationSettings settings;
    std::vector<EngineTool> tools;
};

class InferenceEngine {
public:
    virtual ~InferenceEngine() = default;
    // Completes when the model is ready; fails with the load's error.
    virtual QCoro::Task<void> load(LoadSettings settings) = 0;
    virtual bool isReady() const = 0;
    // Completes after the model is freed; a running completion is cancelled
    // first and the model freed only after it has left the engine.
    virtual QCoro::Task<void> unload() = 0;
    // The model's reply as the engine recorded it.
    virtual QCoro::Task<EngineMessage> complete(CompletionRequest request, PieceCallback onPiece,
                                                mcp_core::CancelToken cancel) = 0;
};

class InferenceBackend {
public:
    virtual ~InferenceBackend() = default;
    virtual std::shared_ptr<InferenceEngine> createEngine() = 0;
    virtual bool isGpuSupported() = 0;
    virtual VramInfo vramInfo() = 0;
    // Resets llama.cpp's logging to the binding's own: warnings and errors on
    // stderr, no handler of the caller's.
    virtual void applyNativeLogging() {}
};

} // namespace mcp_ui_embedded
