#pragma once
// The one interactive task context of the user interface: a model gateway,
// a tool manager with the task's remote and built-in servers, the effective
// system prompt and a conversation over them, prepared for one (one-agent)
// task at a time. The screens watch the published state; preparing a new
// task first disposes the old context.
//
// Everything runs on the UI thread's event loop.

#include "norbrel/services/server_mode/server_mode_state.h"
#include "norbrel_api/models/workflow_task.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace norbrel_api {
class ServerApiClient;
}

namespace norbrel {

class ChatService;
class LLMService;
class MultiMCPManager;

enum class ActiveTaskPhase { configuringLlm, connectingExternalMcp, connectingInternalMcp, ready, error };
// "ActiveTaskPhase." and the member name.
QString toString(ActiveTaskPhase phase);

// What the prompt test overrides of the edited agent; none overrides nothing.
struct TaskLlmOverrides {
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> apiKey;
    std::optional<QString> baseUrl;
    std::optional<std::int64_t> maxTokens;
    std::optional<std::int64_t> maxToolOutputSize;
    std::optional<std::int64_t> tokenWarningThreshold;
    std::optional<QString> systemPrompt;
    std::optional<bool> isMultiModal;
    std::optional<QString> skillDefId;
    std::optional<QString> wizardSkillText;
};

struct ActiveTaskStateChanges {
    std::optional<ActiveTaskPhase> phase;
    std::optional<QString> statusMessage;
    std::optional<QString> error; // none clears the old error
    std::optional<int> toolCount;
    std::optional<std::shared_ptr<MultiMCPManager>> mcpManager;
    std::optional<std::shared_ptr<ChatService>> chatService;
    std::optional<std::shared_ptr<LLMService>> llmService;
    std::optional<QString> effectiveSystemPrompt;
    std::optional<double> loadingProgress;
    bool clearLoadingProgress = false;
};

// The published state of a preparation.
struct ActiveTaskState {
    using Changes = ActiveTaskStateChanges;

    norbrel_api::WorkflowTask task;
    ActiveTaskPhase phase = ActiveTaskPhase::configuringLlm;
    QString statusMessage;
    std::optional<QString> error;
    int toolCount = 0;
    std::shared_ptr<MultiMCPManager> mcpManager;
    std::shared_ptr<ChatService> chatService;
    std::shared_ptr<LLMService> llmService;
    std::optional<QString> effectiveSystemPrompt;
    std::optional<double> loadingProgress;

    // The task is carried over; every update without an error clears the
    // error; clearLoadingProgress wins over a given progress.
    ActiveTaskState copyWith(const Changes& changes) const;
};

class ActiveTaskNotifier : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds remoteConnectLimit{90000};
        std::chrono::milliseconds serverInitLimit{10000};
        std::chrono::milliseconds serverConnectLimit{5000};
        // The server-mode state; by default the application's.
        std::function<ServerModeState()> serverMode;
    };

    static ActiveTaskNotifier& instance();
    static void resetInstance(); // tests

    ActiveTaskNotifier();
    explicit ActiveTaskNotifier(Options options);
    ~ActiveTaskNotifier() override;

    // Null when there is no task.
    const std::optional<ActiveTaskState>& state() const { return _state; }
    bool hasTask() const { return _state.has_value(); }
    const std::optional<TaskLlmOverrides>& overrides() const { return _overrides; }

    // Disposes the current context and prepares one for `task`; returns in
    // phase ready or error (errors never reach the caller). A newer setTask
    // or clearTask supersedes a preparation still under way: it is disposed
    // and publishes nothing more.
    QCoro::Task<void> setTask(norbrel_api::WorkflowTask task, std::optional<TaskLlmOverrides> overrides = std::nullopt);
    // Releases the current context (its tool clients, tool manager, gateway
    // and conversation); the state becomes none. Never fails.
    void clearTask();

    // ---- pieces of the preparation ----
    struct Preparation;
    using PreparationPtr = std::shared_ptr<Preparation>;

    QCoro::Task<void> _configureLlm(std::shared_ptr<LLMService> llm, norbrel_api::WorkflowTask task,
                                    PreparationPtr preparation = nullptr);
    static QCoro::Task<QString> _resolveRemoteEmbeddedModel(norbrel_api::ServerApiClient client, QString name);
    static QString _normalizeModelToken(const QString& text);

    QCoro::Task<void> _connectExternalMcps(std::shared_ptr<MultiMCPManager> manager, norbrel_api::WorkflowTask task,
                                           PreparationPtr preparation = nullptr);
    QCoro::Task<void> _connectInternalMcps(std::shared_ptr<MultiMCPManager> manager, norbrel_api::WorkflowTask task,
                                           PreparationPtr preparation = nullptr);

    static QString _stripGeneratedCapabilitiesBlock(const QString& text);
    static QString _stripToolSkillsSection(const QString& text);
    static QString _withFormatInstruction(const QString& text);
    // The prompt before any server is connected, and the same prompt with the
    // hints of the remote servers' tools once they are.
    QCoro::Task<QString> _buildEffectiveSystemPrompt(norbrel_api::WorkflowTask task, bool compact);
    QCoro::Task<std::optional<QString>> _withRemoteToolHints(std::optional<QString> prompt,
                                                             std::shared_ptr<MultiMCPManager> manager,
                                                             norbrel_api::WorkflowTask task, bool compact);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _initialize(norbrel_api::WorkflowTask task, PreparationPtr preparation);
    void _disposeCurrentState();
    // Applies the update when `preparation` is still the current one.
    bool _update(const PreparationPtr& preparation, const ActiveTaskState::Changes& changes);
    ServerModeState _serverMode() const;

    Options _options;
    std::optional<ActiveTaskState> _state;
    std::optional<TaskLlmOverrides> _overrides;
    PreparationPtr _preparation;
};

} // namespace norbrel
