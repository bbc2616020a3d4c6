#pragma once
// activeTaskProvider: the one interactive task context of the user interface
// (its model gateway, tool servers and conversation), prepared for a task and
// discarded when the application changes mode.
//
// setTask ends the previous context, then walks the phases (model, remote
// tool servers, built-in tools) and publishes a new state at each; it
// completes when the state is ready or in error and never throws for a
// set-up failure. The set-up of each phase is the task runner's own (its
// model, tool-server and system-prompt routines), so a task prepared here
// meets the same model and tools as in a scheduled run.
//
// Ownership: the notifier owns the gateway, the tool manager with every
// source registered in it, and the conversation of the current state; a new
// setTask or clearTask disposes them. All calls come from the UI thread.

#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace norbrel {

class ChatService;
class LLMService;
class LocationService;
class MultiMCPManager;

enum class ActiveTaskPhase { configuringLlm, connectingExternalMcp, connectingInternalMcp, ready, error };

// What may replace the task's own settings for one set-up; none keeps the task's.
struct TaskLlmOverrides {
    std::optional<QString> provider, model, apiKey, baseUrl;
    std::optional<int> maxTokens, maxToolOutputSize, tokenWarningThreshold;
    std::optional<QString> systemPrompt;
    std::optional<bool> multimodal;
    std::optional<QString> skillDefinitionId, skillText;
};

struct ActiveTaskState {
    ActiveTaskPhase phase = ActiveTaskPhase::configuringLlm;
    QString statusMessage;
    std::shared_ptr<ChatService> chatService;
    std::shared_ptr<LLMService> llmService;
    std::shared_ptr<MultiMCPManager> mcpManager;
    QString effectiveSystemPrompt; // empty in chat mode
    int toolCount = 0;
    std::optional<QString> error;
};

class ActiveTaskNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNoLlm =
        "No LLM configured. Please set up an LLM provider in Settings or in the task LLM override.";

    static ActiveTaskNotifier& instance();
    static void resetInstance(); // tests

    ~ActiveTaskNotifier() override;

    // Prepares the context for the task's first agent (the task itself when
    // it has none). Of the overrides only the system prompt is applied so far.
    QCoro::Task<void> setTask(norbrel_api::WorkflowTask task, TaskLlmOverrides overrides = {});
    // Releases the current context (its tool clients, tool manager and
    // conversation); the state becomes none. Never fails.
    void clearTask();
    bool hasTask() const { return _hasTask; }
    const std::optional<ActiveTaskState>& state() const { return _state; }

Q_SIGNALS:
    // After every new state (also the none of clearTask).
    void changed();

private:
    void publish(std::optional<ActiveTaskState> state);
    void releaseCurrent();

    bool _hasTask = false;
    std::optional<ActiveTaskState> _state;
    std::shared_ptr<LocationService> _location;
    // Counts set-ups, so a set-up that a newer one overtook stops publishing.
    int _generation = 0;
};

} // namespace norbrel
