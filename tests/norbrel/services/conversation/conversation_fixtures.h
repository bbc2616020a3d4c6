#pragma once
// Small pieces the conversation suites share: tools with a schema, JSON from
// a literal, tool messages carrying a result; and, for the conversation
// service, a real gateway on a provider path pointed at the scripted
// provider, a tool manager over a plain tool list, and a conversation whose
// tool loop, step sequences and direct actions are recording stand-ins.

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/delivery/file_download_service.h"
#include "norbrel/services/llm/claude_path.h"
#include "norbrel/services/llm/gemini_path.h"
#include "norbrel/services/llm/ollama_path.h"
#include "norbrel/services/llm/request_patch_client.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/norbrel/services/llm/openai_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/spin.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <QString>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace conversation_fixtures {

using mcp_core::Json;

// A streamed OpenAI-style reply of the scripted provider: tool calls, text or both.
inline test_support::FakeResponse calls(std::vector<test_support::openai::ToolCall> toolCalls,
                                        const std::string& content = "") {
    test_support::openai::Reply reply;
    reply.content = content;
    reply.toolCalls = std::move(toolCalls);
    return test_support::openai::streamResponse(test_support::openai::streamChunks(reply));
}

inline test_support::FakeResponse answer(const std::string& content) { return calls({}, content); }
using norbrel_api::MCPTool;

inline Json json(const char* text) { return Json::parse(text); }

inline MCPTool toolWithSchema(const QString& name, const char* schema) {
    return MCPTool(name, QStringLiteral("does ") + name, Json::parse(schema));
}

inline norbrel_api::ChatMessage message(norbrel_api::ChatRole role, const QString& content,
                                        std::optional<norbrel_api::MCPToolResult> result = std::nullopt) {
    return norbrel_api::ChatMessage(QStringLiteral("id-") + content.left(8), content, role, mcp_core::DateTime::now(),
                                    norbrel_api::MessageType::text, std::nullopt, std::move(result));
}

inline norbrel_api::ChatMessage toolMessage(const QString& resultText) {
    return message(norbrel_api::ChatRole::tool, QStringLiteral("Called tool: x"),
                   norbrel_api::MCPToolResult({norbrel_api::MCPContent::textBlock(resultText)}));
}

// ---- the conversation service ----

using norbrel::ChatService;
using norbrel::LLMProvider;
using norbrel::LLMResponse;

// Tools named as given, each with one required text parameter "q".
inline std::vector<MCPTool> toolsNamed(const QStringList& names) {
    std::vector<MCPTool> tools;
    for (const auto& name : names)
        tools.emplace_back(name, QStringLiteral("Tool ") + name,
                           Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})"));
    return tools;
}

inline QStringList numberedNames(int count, const QString& stem = QStringLiteral("tool")) {
    QStringList names;
    for (int i = 0; i < count; ++i) names << stem + QStringLiteral("_%1").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

// Spins the event loop until `done` holds or `timeoutMs` passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    return test_support::spinUntil(done, timeoutMs);
}

// A point a coroutine waits at until the test opens it.
struct Gate {
    bool open = false;
    std::coroutine_handle<> waiter;
    void release() {
        open = true;
        if (waiter) std::exchange(waiter, {}).resume();
    }
    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return gate.open; }
        void await_suspend(std::coroutine_handle<> handle) { gate.waiter = handle; }
        void await_resume() const noexcept {}
    };
};

// What reached the members a request hands over to.
struct Handoffs {
    // Tool calls wait here while it is set (a tool that is still running).
    std::shared_ptr<Gate> holdToolCalls;
    // After the tool calls, run the next model turn as the tool loop does.
    bool nextTurnAfterTools = false;
    std::vector<LLMResponse> toolCalls;
    std::vector<QList<norbrel_api::Step>> stepSequences;
    std::vector<QString> directCalls;
    std::optional<norbrel::DirectAction> directAction; // the next prompt's direct action
};

// A conversation whose tool loop, step runner and direct actions record what
// reached them and end the request there. Tests may set the step fields.
class RecordingChat : public ChatService {
public:
    using ChatService::_chooseTools;
    using ChatService::_stepToolFilter;
    using ChatService::_toolIterationCount;
    using ChatService::ChatService;

    std::shared_ptr<Handoffs> handoffs = std::make_shared<Handoffs>();

protected:
    QCoro::Task<void> _handleToolCalls(LLMResponse response) override {
        handoffs->toolCalls.push_back(response);
        if (const auto gate = handoffs->holdToolCalls) {
            Gate::Awaiter wait{*gate};
            co_await wait;
        }
        if (handoffs->nextTurnAfterTools) co_await _processLLMResponse();
    }
    QCoro::Task<void> _processSubPrompts(QList<norbrel_api::Step> steps) override {
        handoffs->stepSequences.push_back(steps);
        co_return;
    }
    std::optional<norbrel::DirectAction> _getDirectActionForPrompt(const QString&) override {
        return std::exchange(handoffs->directAction, std::nullopt);
    }
    QCoro::Task<void> executeDirectToolCall(QString toolName, Json, QString) override {
        handoffs->directCalls.push_back(toolName);
        co_return;
    }
};

// A gateway whose native-tool-call setting a test may switch, as the Ollama
// configuration does.
class ConversationGateway : public llm_test::OpenAIGateway {
public:
    void setNativeToolCall(bool native) { _useNativeToolCall = native; }
};

// One conversation over a real gateway and a tool manager with one source.
// The gateway's provider path points at `provider`; the tool list is set by
// setTools (the source tells the manager, as a real one does).
struct ChatRig {
    std::shared_ptr<ConversationGateway> gateway = std::make_shared<ConversationGateway>();
    std::shared_ptr<norbrel::MultiMCPManager> manager = std::make_shared<norbrel::MultiMCPManager>();
    std::shared_ptr<hub_test::FakeSource> source =
        std::make_shared<hub_test::FakeSource>(QStringLiteral("tools"), std::vector<MCPTool>{});
    std::shared_ptr<norbrel::LocationService> location = std::make_shared<norbrel::LocationService>();
    std::shared_ptr<RecordingChat> chat;

    ChatRig() { manager->registerClient({QStringLiteral("tools"), source, std::nullopt}); }
    ~ChatRig() {
        if (chat) chat->dispose();
        manager->dispose();
    }

    void setTools(std::vector<MCPTool> tools) {
        source->tools = std::move(tools);
        source->notifyListeners();
    }

    // The OpenAI-compatible path to the fake's "/v1", as a configuration installs it.
    void useCompatible(const test_support::FakeLlmProvider& provider,
                       const QString& model = QStringLiteral("qwen2.5")) {
        auto transport = std::make_shared<norbrel::_MistralPatchClient>(
            mcp_core::HttpClient(), std::nullopt, std::nullopt, std::nullopt, false, QUrl(provider.url("/v1")));
        gateway->setCompatibleModel(model);
        gateway->installProviderPath(LLMProvider::openaiCompatible,
                                     std::make_shared<norbrel::OpenAICompatiblePath>(
                                         llm_test::clientFor(provider, transport, QStringLiteral("lk"))),
                                     model);
    }

    // The other providers' real paths, pointed at the fake's base address.
    void useOllama(const test_support::FakeLlmProvider& provider, const QString& model, bool native = true) {
        gateway->setNativeToolCall(native);
        gateway->installProviderPath(LLMProvider::ollama,
                                     std::make_shared<norbrel::OllamaPath>(provider.baseUrl(), std::nullopt), model);
    }
    void useGemini(const test_support::FakeLlmProvider& provider, const QString& model) {
        gateway->installProviderPath(
            LLMProvider::gemini, std::make_shared<norbrel::GeminiPath>(QStringLiteral("AIzaTest"), provider.baseUrl()),
            model);
    }
    void useClaude(const test_support::FakeLlmProvider& provider, const QString& model) {
        gateway->installProviderPath(
            LLMProvider::claude,
            std::make_shared<norbrel::ClaudePath>(QStringLiteral("sk-ant-test"), provider.baseUrl()), model);
    }

    std::shared_ptr<RecordingChat> start(norbrel::ChatServiceOptions options = {}) {
        chat = ChatService::create<RecordingChat>(gateway, location, manager, std::move(options));
        return chat;
    }

    // The messages of one role, in order.
    std::vector<norbrel_api::ChatMessage> ofRole(norbrel_api::ChatRole role) const {
        std::vector<norbrel_api::ChatMessage> found;
        for (const auto& m : chat->messages())
            if (m.role() == role) found.push_back(m);
        return found;
    }
    QStringList contents() const {
        QStringList all;
        for (const auto& m : chat->messages()) all << m.content();
        return all;
    }
};

// ---- the tool loop with real members ----

// A conversation with every member real; tests reach the protected ones.
class LoopChat : public ChatService {
public:
    using ChatService::_executeChunkedDownload;
    using ChatService::_getDirectActionForPrompt;
    using ChatService::_handleSftpDownloadResult;
    using ChatService::_lastCalledToolName;
    using ChatService::_stepToolFilter;
    using ChatService::_toolIterationCount;
    using ChatService::ChatService;
    using ChatService::executeDirectToolCall;
};

// A tool source whose answers a test writes.
class ScriptedTools : public hub_test::FakeSource {
public:
    using Answer = std::function<norbrel_api::MCPToolResult(const QString&, const Json&)>;
    ScriptedTools() : hub_test::FakeSource(QStringLiteral("scripted"), {}) {}
    QCoro::Task<norbrel_api::MCPToolResult> callTool(QString toolName, Json arguments) override {
        calls.push_back({toolName, arguments});
        if (answer) co_return answer(toolName, arguments);
        co_return norbrel_api::MCPToolResult({norbrel_api::MCPContent::textBlock(toolName + QStringLiteral(" ok"))});
    }
    QStringList calledNames() const {
        QStringList names;
        for (const auto& call : calls) names << call.tool;
        return names;
    }
    Answer answer;
};

inline norbrel_api::MCPToolResult textResult(const QString& text, bool isError = false) {
    return norbrel_api::MCPToolResult({norbrel_api::MCPContent::textBlock(text)}, isError);
}

// Stands in for the file download service until it is built in, following
// its interface: content through the manager's read_file, the dialog as a
// scripted choice, the default output folder when unattended.
class StandInDownloads : public norbrel::FileDownloadService {
public:
    explicit StandInDownloads(std::shared_ptr<norbrel::MultiMCPManager> manager) : _manager(std::move(manager)) {}

    std::optional<QString> dialogChoice; // nothing: the user cancels
    int dialogsShown = 0;

    QCoro::Task<void> downloadFile(bool asBase64, QString filePath, QString fileName, norbrel::SaveTarget target,
                                   ProgressSink onProgress, mcp_core::CancelToken) override {
        const auto manager = _manager;
        auto reading = manager->callTool(QStringLiteral("read_file"), Json{{"path", filePath.toStdString()}});
        const auto read = co_await std::move(reading);
        if (read.content().empty()) throw std::runtime_error("Could not read file: " + filePath.toStdString());
        const QString text = read.content().front().text().value_or(QString());
        const QByteArray bytes = asBase64 ? QByteArray::fromBase64(text.toLatin1()) : text.toUtf8();
        norbrel::DownloadProgress first{filePath + QStringLiteral("_1"), filePath, fileName, bytes.size(), 0};
        onProgress(first);
        auto half = first;
        half.bytesDone = bytes.size();
        onProgress(half);
        std::optional<QString> saved;
        try {
            auto saving = save(bytes, fileName, target);
            saved = co_await std::move(saving);
        } catch (const std::exception& e) {
            auto failed = first;
            failed.error = mcp_core::errorText(e);
            onProgress(failed);
            co_return;
        }
        if (!saved) {
            auto cancelled = first;
            cancelled.error = QStringLiteral("Exception: ") + QLatin1String(kUserCancelledSave);
            onProgress(cancelled);
            co_return;
        }
        auto done = half;
        done.complete = true;
        done.savedPath = saved;
        onProgress(done);
    }

    QCoro::Task<std::optional<QString>> saveRemoteFile(QByteArray bytes, QString fileName, norbrel::SaveTarget target,
                                                       mcp_core::CancelToken) override {
        auto saving = save(std::move(bytes), std::move(fileName), target);
        co_return co_await std::move(saving);
    }

private:
    QCoro::Task<std::optional<QString>> save(QByteArray bytes, QString fileName, norbrel::SaveTarget target) {
        QString path;
        if (target == norbrel::SaveTarget::dialog) {
            ++dialogsShown;
            if (!dialogChoice) co_return std::nullopt;
            path = *dialogChoice;
        } else {
            const QString folder = norbrel::AppPreferencesService::instance().defaultOutputPath();
            if (folder.isEmpty()) throw norbrel::NoSaveLocationError();
            path = QDir(folder).filePath(fileName);
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("Could not write " + path.toStdString());
        co_return path;
    }

    std::shared_ptr<norbrel::MultiMCPManager> _manager;
};

// One conversation with real members over a real gateway (the compatible
// path to the scripted provider) and a tool manager holding the scripted
// tools first; tests register real sources beside them.
struct LoopRig {
    std::shared_ptr<ConversationGateway> gateway = std::make_shared<ConversationGateway>();
    std::shared_ptr<norbrel::MultiMCPManager> manager = std::make_shared<norbrel::MultiMCPManager>();
    std::shared_ptr<ScriptedTools> tools = std::make_shared<ScriptedTools>();
    std::shared_ptr<norbrel::LocationService> location = std::make_shared<norbrel::LocationService>();
    std::shared_ptr<StandInDownloads> downloads = std::make_shared<StandInDownloads>(manager);
    std::shared_ptr<LoopChat> chat;

    LoopRig() { manager->registerClient({QStringLiteral("scripted"), tools, std::nullopt}); }
    ~LoopRig() {
        if (chat) chat->dispose();
        manager->dispose();
    }
    void setTools(std::vector<MCPTool> list) {
        tools->tools = std::move(list);
        tools->notifyListeners();
    }
    std::shared_ptr<LoopChat> start(const test_support::FakeLlmProvider& provider,
                                    norbrel::ChatServiceOptions options = {}) {
        auto transport = std::make_shared<norbrel::_MistralPatchClient>(
            mcp_core::HttpClient(), std::nullopt, std::nullopt, std::nullopt, false, QUrl(provider.url("/v1")));
        gateway->setCompatibleModel(QStringLiteral("qwen2.5"));
        gateway->installProviderPath(LLMProvider::openaiCompatible,
                                     std::make_shared<norbrel::OpenAICompatiblePath>(
                                         llm_test::clientFor(provider, transport, QStringLiteral("lk"))),
                                     QStringLiteral("qwen2.5"));
        // No model-made preselection: every scripted answer goes to the conversation.
        gateway->setEnable2ndStageToolFiltering(false);
        if (!options.fileDownloadService) options.fileDownloadService = downloads;
        chat = ChatService::create<LoopChat>(gateway, location, manager, std::move(options));
        return chat;
    }
    std::vector<norbrel_api::ChatMessage> ofRole(norbrel_api::ChatRole role) const {
        std::vector<norbrel_api::ChatMessage> found;
        for (const auto& m : chat->messages())
            if (m.role() == role) found.push_back(m);
        return found;
    }
};

} // namespace conversation_fixtures
