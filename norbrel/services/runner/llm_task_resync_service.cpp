/*
 * Brings the language model settings stored in tasks back in line with the application's settings.
 * Both passes load the settings if needed, read the stored tasks, work out new values task by task
 * and save a changed copy through TaskDatabaseService. The first judges the models of a task and
 * its agents against a ModelRules value filled once before the loop; the second refreshes the
 * copied values in tasks that point at the second model. A task that can't be saved is logged and
 * not counted, and the loop goes on. The last method hooks the second pass to saves of the second
 * model.
 */
#include "norbrel/services/runner/llm_task_resync_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/second_model_saves.h"
#include "norbrel/utils/app_logger.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;

namespace {

// The models a stored configuration may keep, gathered once per pass. An empty primary or
// secondary means that model is not set; it can't match by accident, because an empty stored model
// is ruled out before the comparison.
struct ModelRules {
    QString fallback;
    QStringList profileModels;
    QString primary;
    QString secondary;

    // The model to use instead of `config`'s, or none when it stands.
    std::optional<QString> replacementFor(const TaskLlmConfig& config) const {
        const QString& provider = config.provider();
        // These words name no model of their own: the settings they point at decide.
        if (provider.isEmpty() || provider.compare(QLatin1String("llm2"), Qt::CaseInsensitive) == 0 ||
            provider == QLatin1String("none"))
            return std::nullopt;
        // An empty list means there are no fixed models to check against; the branch further down
        // then keeps any model that is not blank.
        const QStringList& builtIn = builtInProviderModels(llmProviderFromConfigKey(provider));
        const QString& model = config.model();
        // A built-in model stands only under its own provider. The same name stored with another
        // provider has to pass one of the next two tests instead.
        if (!builtIn.isEmpty() && builtIn.contains(model)) return std::nullopt;
        // An empty model is no model a profile or the settings could "use".
        if (!model.isEmpty() && profileModels.contains(model)) return std::nullopt;
        if (!model.isEmpty() && (model == primary || model == secondary)) return std::nullopt;
        if (builtIn.isEmpty()) {
            if (!model.trimmed().isEmpty()) return std::nullopt;
            // A local provider without a model takes its own default (the
            // gateway's, the server's or the on-device model of LLM 1); a hosted
            // model's name would only break it.
            const LlmProvider local = llmProviderFromConfigKey(provider);
            if (local == LlmProvider::ollama || local == LlmProvider::openaiCompatible ||
                local == LlmProvider::embedded)
                return std::nullopt;
            // Left here are providers without a built-in list that are not local either, and whose
            // stored model is blank.
            return fallback;
        }
        // The provider is kept, so the replacement comes from its own list and not from
        // `fallback`. With a list of A and B, an unknown C turns into A.
        return builtIn.front();
    }
};

// Provider and options are carried over, so a stored key, base URL or temperature survives the
// change of model.
TaskLlmConfig withModel(const TaskLlmConfig& config, const QString& model) {
    return TaskLlmConfig(config.provider(), model, config.options());
}

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

} // namespace

QCoro::Task<int> LlmTaskResyncService::migrateInvalidModels() {
    std::vector<WorkflowTask> tasks;
    try {
        // One pass at start: what it decodes is not kept for later reads.
        tasks = co_await TaskDatabaseService::instance().getAllTasks(TaskDatabaseService::KeepDecoded::no);
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[LlmMigration] Failed to load tasks: ") + mcp_core::errorText(e));
        co_return 0;
    }

    auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
    ModelRules rules;
    rules.primary = settings.model();
    rules.secondary = settings.model2();
    // The configured model goes first. Taking the first Gemini model otherwise relies on that
    // built-in list not being empty.
    rules.fallback = !rules.primary.isEmpty() ? rules.primary : builtInProviderModels(LlmProvider::gemini).front();
    for (const auto& profile : settings.profiles()) rules.profileModels << profile.model();

    int saved = 0;
    for (const WorkflowTask& task : tasks) {
        bool changed = false;
        WorkflowTask::Changes changes;

        if (const auto& own = task.llmConfig()) {
            if (const auto model = rules.replacementFor(*own)) {
                log.debug(QStringLiteral("[LlmMigration] Migrating task ") + quoted(task.name()) +
                          QStringLiteral(" model ") + quoted(own->model()) + QStringLiteral(" -> ") + quoted(*model));
                changes.llmConfig = withModel(*own, *model);
                changed = true;
            }
        }

        // The complete list is rebuilt in the old order, unchanged agents included, because it is
        // handed over as the task's whole agent list. It is used only if at least one agent
        // changed.
        std::vector<Agent> agents;
        bool agentChanged = false;
        for (const Agent& agent : task.agents()) {
            const auto& own = agent.llmConfig();
            const auto model = own ? rules.replacementFor(*own) : std::nullopt;
            if (!model) {
                agents.push_back(agent);
                continue;
            }
            log.debug(QStringLiteral("[LlmMigration] Migrating executor ") + quoted(agent.name()) +
                      QStringLiteral(" in task ") + quoted(task.name()) + QStringLiteral(" model ") +
                      quoted(own->model()) + QStringLiteral(" -> ") + quoted(*model));
            Agent::Changes agentChanges;
            agentChanges.llmConfig = withModel(*own, *model);
            agents.push_back(agent.copyWith(agentChanges));
            agentChanged = true;
        }
        if (agentChanged) {
            changes.agents = std::move(agents);
            changed = true;
        }
        if (!changed) continue;

        // Guarded per task: a failed save costs only this task, and the count goes up only after
        // the save has returned.
        try {
            co_await TaskDatabaseService::instance().saveTask(task.copyWith(changes));
            ++saved;
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[LlmMigration] Failed to save migrated task ") + quoted(task.name()) +
                      QStringLiteral(": ") + mcp_core::errorText(e));
        }
    }
    if (saved > 0)
        log.debug(
            QStringLiteral("[LlmMigration] Migrated %1 task(s) with invalid models to default models").arg(saved));
    co_return saved;
}

QCoro::Task<int> LlmTaskResyncService::resyncLlm2Tasks() {
    auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
    // With no second model configured the stored copies stay as they are; copying now could blank
    // them.
    if (!settings.isConfigured2()) co_return 0;

    std::vector<WorkflowTask> tasks;
    try {
        tasks = co_await TaskDatabaseService::instance().getAllTasks(TaskDatabaseService::KeepDecoded::no);
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[LlmResync] Failed to load tasks: ") + mcp_core::errorText(e));
        co_return 0;
    }

    const LlmSet second = settings.llm2();
    int saved = 0;
    for (const WorkflowTask& task : tasks) {
        const auto& own = task.llmConfig();
        if (!own || own->provider() != QLatin1String("llm2")) continue;
        // Starts empty, so a base URL or key that is no longer set leaves no old value behind. Of
        // the task's old configuration only the extra parameters are taken over.
        TaskLlmConfig::Options options;
        if (!second.baseUrl.isEmpty()) options.baseUrl = second.baseUrl;
        if (!second.apiKey.isEmpty()) options.apiKey = second.apiKey;
        options.temperature = second.temperature;
        options.maxTokens = second.maxTokens;
        options.extraParams = own->extraParams();
        WorkflowTask::Changes changes;
        changes.llmConfig = TaskLlmConfig(QStringLiteral("llm2"), second.model, options);
        const QString who = quoted(task.name()) + QStringLiteral(" (") + task.id() + QLatin1Char(')');
        try {
            co_await TaskDatabaseService::instance().saveTask(task.copyWith(changes));
            ++saved;
            log.debug(QStringLiteral("[LlmResync] Updated LLM 2 config for task ") + who);
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[LlmResync] Failed to save task ") + who + QStringLiteral(": ") +
                      mcp_core::errorText(e));
        }
    }
    if (saved > 0)
        log.debug(QStringLiteral("[LlmResync] Done \u2014 %1 task(s) updated with current LLM 2 settings (%2 / %3)")
                      .arg(saved)
                      .arg(configKey(second.provider), second.model));
    co_return saved;
}

void LlmTaskResyncService::resyncAfterSecondModelSaves() {
    // The callback captures nothing, so it stays valid however long it is kept.
    setOnSecondModelSaved([] {
        // Runs on by itself; the task frees itself when it ends.
        auto resyncing = resyncLlm2Tasks();
        Q_UNUSED(resyncing);
    });
}

} // namespace norbrel
