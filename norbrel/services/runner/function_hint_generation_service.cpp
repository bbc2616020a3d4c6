/*
 * Asks the configured model for two texts per tool, a full and a compact one, and stores them as a
 * hint under the tool's name and its server's key. Both batch methods take the same path:
 * startBatch, _configureLlmFromSettings, one _generateAndSave per tool with publish around it,
 * then endBatch whether the work succeeded or threw. The coroutines share _isGenerating and
 * _cancelRequested as plain members, so a batch must go from checking the first to startBatch
 * without suspending in between. regenerateSkillForTool stands apart and touches neither the flags
 * nor the progress.
 */
#include "norbrel/services/runner/function_hint_generation_service.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/mcp/mcp_client.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::ChatRole;
using norbrel_api::McpToolConfig;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSystemText =
    "You write concise, practical tool function hints and helper guides. "
    "Output plain text only — no markdown, no quotes.";
// The longest the listing of the built-in servers' tools holds the window.
constexpr int kListingSliceMs = 20;
// Renaming either key loses sight of the stored limits: loadTokenSettings would then fall back to
// 200 and 60.
constexpr const char* kLlmTokensKey = "skill_max_tokens_llm";
constexpr const char* kSlmTokensKey = "skill_max_tokens_slm";

// Owns the one instance. A function-local static is built on first use, and handing out the
// pointer by reference lets instance() fill it and resetInstance() empty it.
std::unique_ptr<FunctionHintGenerationService>& slot() {
    static std::unique_ptr<FunctionHintGenerationService> service;
    return service;
}

// Gives an empty text for a missing or non-string field; get<std::string>() would throw on such a
// value, and one odd schema would then end the whole listing.
QString textOf(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Gives connect() a result, so that an empty optional from awaitWithin can mean that the time ran
// out. The client comes as a shared_ptr by value, so this coroutine's frame keeps it alive for as
// long as the connecting lasts.
QCoro::Task<bool> connectClient(std::shared_ptr<MCPClient> client) {
    co_await client->connect();
    co_return true;
}

// Expects an object, since value() throws on other kinds of JSON. A missing or malformed input
// schema becomes {}, for which _buildParamSummary returns an empty text.
McpToolDescriptor descriptorOf(const Json& schema) {
    McpToolDescriptor tool;
    tool.name = textOf(schema.value("name", Json()));
    tool.description = textOf(schema.value("description", Json()));
    const Json input = schema.value("inputSchema", Json());
    tool.inputSchema = input.is_object() ? input : Json::object();
    return tool;
}

} // namespace

FunctionHintGenerationService& FunctionHintGenerationService::instance() {
    if (!slot()) slot() = std::make_unique<FunctionHintGenerationService>();
    return *slot();
}

// References obtained from instance() earlier dangle after this; the next call builds a new
// service with default limits and a completion count of 0.
void FunctionHintGenerationService::resetInstance() { slot().reset(); }

// The cut to 40 characters comes before "ext_" is put in front, so a key can have 44. "My
// Server--01/" becomes "ext_my_server_01_". Stored hints are looked up by this key, so changing
// the derivation would separate them from their server.
QString FunctionHintGenerationService::externalServerKey(const QString& serverUrl) {
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString key = serverUrl.trimmed().toLower();
    key.replace(others, QStringLiteral("_"));
    return QStringLiteral("ext_") + key.left(40);
}

// Gives up on the whole summary as soon as one part has an unexpected type, instead of listing
// some of the parameters. The prompts leave their parameter part out when the result is empty.
QString FunctionHintGenerationService::_buildParamSummary(const Json& inputSchema) {
    if (!inputSchema.is_object()) return {};
    QStringList required;
    // A schema without "required" is fine and makes its parameters optional; one whose "required"
    // is not a list of texts gives no summary.
    if (inputSchema.contains("required")) {
        const Json& list = inputSchema["required"];
        if (!list.is_array()) return {};
        for (const auto& name : list) {
            if (!name.is_string()) return {};
            required << QString::fromStdString(name.get<std::string>());
        }
    }
    const Json properties = inputSchema.value("properties", Json());
    if (properties.is_object() && !properties.empty()) {
        QStringList entries;
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const Json& property = it.value();
            if (!property.is_object()) return {};
            // A property that names no type reads as "any". One whose type is a list, such as
            // ["string", "null"], empties the whole summary.
            QString type = QStringLiteral("any");
            if (property.contains("type")) {
                if (!property["type"].is_string()) return {};
                type = QString::fromStdString(property["type"].get<std::string>());
            }
            QString description;
            if (property.contains("description")) {
                if (!property["description"].is_string()) return {};
                description = QString::fromStdString(property["description"].get<std::string>());
            }
            const QString name = QString::fromStdString(it.key());
            QString entry = name + QStringLiteral(" (") + type + QStringLiteral(", ") +
                            (required.contains(name) ? QStringLiteral("required") : QStringLiteral("optional")) +
                            QStringLiteral(")");
            if (!description.isEmpty()) entry += QStringLiteral(": ") + description;
            entries << entry;
        }
        return entries.join(QStringLiteral("; "));
    }
    // Reached when the schema describes no properties: "required": ["id"] alone gives "required:
    // id".
    if (!required.isEmpty()) return QStringLiteral("required: ") + required.join(QStringLiteral(", "));
    return {};
}

// The word limit is only a request to the model, while _callLlm passes the token limit itself.
// With the default of 200 tokens the prompt asks for 50 words. The tool name is filled in last, so
// a "%1" inside it stays as it is.
QString FunctionHintGenerationService::_fullHintPrompt(const McpToolDescriptor& tool) const {
    const QString params = _buildParamSummary(tool.inputSchema);
    QStringList lines;
    lines << QStringLiteral("Write a concise tool function hint and usage guide (max %1 words) for the tool `%2`.")
                 .arg(maxTokensLlm / 4)
                 .arg(tool.name);
    // Joined on instead of passed through arg(), so percent signs in a description are not taken
    // for placeholders.
    lines << QStringLiteral("Tool description: ") + tool.description;
    if (!params.isEmpty()) lines << QStringLiteral("Parameters: ") + params;
    lines << QStringLiteral("Include: when to use this tool, key parameters, example usage pattern.");
    lines << QStringLiteral("Plain text only. No code blocks, no markdown headers.");
    return lines.join(QLatin1Char('\n'));
}

// The default of 60 tokens asks for 20 words. Each arg() applies to its own literal before the
// pieces are joined, so neither can reach into the description or the parameter summary.
QString FunctionHintGenerationService::_compactHintPrompt(const McpToolDescriptor& tool) const {
    const QString params = _buildParamSummary(tool.inputSchema);
    QString prompt = QStringLiteral("Write a 1-sentence tool function hint for `%1`: ").arg(tool.name) +
                     tool.description + QStringLiteral(".");
    if (!params.isEmpty()) prompt += QStringLiteral(" Params: ") + params + QStringLiteral(".");
    prompt += QStringLiteral(" Max %1 words. Plain text only.").arg(maxTokensSlm / 3);
    return prompt;
}

// Stores before it signals, so a slot that calls progress() sees the same state it was handed.
void FunctionHintGenerationService::publish(FunctionHintProgress progress) {
    _progress = std::move(progress);
    Q_EMIT progressChanged(_progress);
}

// The caller must have found _isGenerating false without suspending since, and must reach endBatch
// on each path out; a flag left set would turn away later batches. Clearing the cancel flag keeps
// an old request from stopping the new batch.
void FunctionHintGenerationService::startBatch() {
    _isGenerating = true;
    _cancelRequested = false;
    // Until it knows its tools the new batch shows as unknown, not as the last
    // batch's final count (its listing of tools can take seconds).
    publish({});
}

// The flags are cleared before the signal, so a slot connected directly already finds
// isGenerating() false and may start the next batch. The progress stays as the batch left it.
void FunctionHintGenerationService::endBatch() {
    _isGenerating = false;
    _cancelRequested = false;
    ++_completionCount;
    Q_EMIT completionCountChanged(_completionCount);
}

// Raises a flag that the tool loops read before each tool, so the tool in work is still finished
// and stored. Without a running batch there is nothing to stop and the call does nothing.
void FunctionHintGenerationService::cancelGeneration() {
    if (_isGenerating) _cancelRequested = true;
}

// Takes the stored numbers as they are; the range is applied in saveTokenSettings. It has nothing
// to await and runs to its end without suspending.
QCoro::Task<void> FunctionHintGenerationService::loadTokenSettings() {
    auto prefs = PreferencesStore::instance();
    maxTokensLlm = static_cast<int>(prefs->getInt(QString::fromLatin1(kLlmTokensKey)).value_or(200));
    maxTokensSlm = static_cast<int>(prefs->getInt(QString::fromLatin1(kSlmTokensKey)).value_or(60));
    co_return;
}

// Out-of-range input is moved to the nearest limit: 5 and 900 are kept as 10 and 500. The members
// change before the first await, so a prompt built while the values are being stored already uses
// them.
QCoro::Task<void> FunctionHintGenerationService::saveTokenSettings(int llm, int slm) {
    maxTokensLlm = std::clamp(llm, 10, 2000);
    maxTokensSlm = std::clamp(slm, 10, 500);
    auto prefs = PreferencesStore::instance();
    const QString llmKey = QString::fromLatin1(kLlmTokensKey);
    const QString slmKey = QString::fromLatin1(kSlmTokensKey);
    co_await prefs->setInt(llmKey, maxTokensLlm);
    co_await prefs->setInt(slmKey, maxTokensSlm);
}

// Returns null when the settings name no usable model, when configuring throws and when the
// service is still unconfigured afterwards. Callers take null as having no model and generate
// nothing.
QCoro::Task<std::shared_ptr<LLMService>> FunctionHintGenerationService::_configureLlmFromSettings() {
    auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
    if (!settings.isConfigured()) co_return std::shared_ptr<LLMService>();
    auto llm = std::make_shared<LLMService>();
    try {
        // Serves only to apply the settings to `llm`. It lives in the coroutine's frame, so it
        // survives the await and goes at the end of the block.
        TaskRunnerService runner;
        co_await runner.configureLlmFromParams(settings.apiKey(), settings.baseUrl(), llm, settings.model(),
                                               configKey(settings.provider()), settings.useNativeToolCall());
    } catch (...) {
        log.info(QStringLiteral("[Skills] Failed to configure LLM from settings: ") +
                 mcp_core::errorText(std::current_exception()));
        co_return std::shared_ptr<LLMService>();
    }
    if (!llm->isConfigured()) co_return std::shared_ptr<LLMService>();
    // _generateAndSave reads this back to decide which of the two texts to ask for first.
    llm->setUseSimplifiedPrompts(settings.isSlm());
    co_return llm;
}

// Sends the fixed system text and one user prompt, and returns the trimmed answer. Nothing is
// caught here: a failed request reaches the caller, which must not store a hint then.
QCoro::Task<QString> FunctionHintGenerationService::_callLlm(std::shared_ptr<LLMService> llm, QString prompt,
                                                             int maxTokens) {
    const auto now = mcp_core::Clock::instance().now();
    std::vector<ChatMessage> messages{
        ChatMessage(mcp_core::newUuidV4(), QString::fromUtf8(kSystemText), ChatRole::system, now),
        ChatMessage(mcp_core::newUuidV4(), std::move(prompt), ChatRole::user, now)};
    ChatCompletionOptions options;
    options.maxTokens = maxTokens;
    // Only the content of the response is read below, so an answer made of tool calls would leave
    // nothing to store.
    options.forceNoToolCalls = true;
    auto answering = llm->generateChatCompletion(std::move(messages), std::move(options));
    const LLMResponse response = co_await answering;
    co_return response.content().trimmed();
}

// Stores nothing until both texts have arrived, so a failed model call leaves an existing hint as
// it was. The arguments are taken by value because they are needed after several suspensions.
QCoro::Task<FunctionHint> FunctionHintGenerationService::_generateAndSave(McpToolDescriptor tool, QString serverKey,
                                                                          std::shared_ptr<LLMService> llm) {
    const QString fullPrompt = _fullHintPrompt(tool);
    const QString compactPrompt = _compactHintPrompt(tool);
    QString full;
    QString compact;
    // Both texts are made in either case and only the order differs: a model on simplified prompts
    // writes the compact one first.
    if (llm->useSimplifiedPrompts()) {
        compact = co_await _callLlm(llm, compactPrompt, maxTokensSlm);
        full = co_await _callLlm(llm, fullPrompt, maxTokensLlm);
    } else {
        full = co_await _callLlm(llm, fullPrompt, maxTokensLlm);
        compact = co_await _callLlm(llm, compactPrompt, maxTokensSlm);
    }

    auto& store = FunctionHintDatabaseService::instance();
    std::optional<FunctionHint> hint;
    // Read after the model has answered, not before, so that the copy below starts from the hint
    // as it is now and keeps a change made while the requests ran.
    auto reading = store.getAll(serverKey);
    for (const auto& existing : co_await reading)
        if (existing.toolName() == tool.name) {
            // Both texts are replaced, so the hint no longer counts as custom. What is not named
            // in the changes is carried over from the stored hint.
            FunctionHint::Changes changes;
            changes.skillText = full;
            changes.skillTextSlm = compact;
            changes.isCustom = false;
            hint = existing.copyWith(changes);
            break;
        }
    // Only a tool without a hint under this server key gets a new one; creating one regardless
    // would leave two for the same tool.
    if (!hint) hint = FunctionHint::create({tool.name, serverKey, full, compact});
    co_await store.save(*hint);
    log.info(QStringLiteral("[Skills] Saved skill for ") + tool.name);
    co_return *hint;
}

// Connects, then copies the tools the client lists into JSON objects with the three fields that
// descriptorOf reads. The 10 s limit covers the connecting.
QCoro::Task<std::vector<Json>> FunctionHintGenerationService::_tryDiscoverExternalServerSchemas(McpToolConfig server) {
    std::vector<Json> schemas;
    const auto key = server.apiKey();
    // A key that is set but empty is passed on as no key.
    auto client =
        std::make_shared<MCPClient>(server.serverUrl(), key && !key->isEmpty() ? key : std::optional<QString>());
    try {
        auto connecting = connectClient(client);
        const auto connected = co_await mcp_core::awaitWithin(std::move(connecting), 10s);
        // Thrown inside the try so that a timeout ends like a refused connection: logged, the list
        // cleared, the client disposed.
        if (!connected) throw std::runtime_error("timed out after 10 s");
        for (const auto& tool : client->availableTools())
            schemas.push_back(Json{{"name", tool.name().toStdString()},
                                   {"description", tool.description().value_or(QString()).toStdString()},
                                   {"inputSchema", tool.inputSchema().value_or(Json::object())}});
    } catch (...) {
        // Keys ride in server addresses; the error may repeat the address.
        log.info(ExternalToolsSettingsService::redactApiKey(
            QStringLiteral("[Skills] Live discovery for %1 failed: %2")
                .arg(server.serverUrl(), mcp_core::errorText(std::current_exception()))));
        // An exception in the middle of the copying would leave some tools in the list, and the
        // caller would store them as everything the server has.
        schemas.clear();
    }
    client->dispose();
    co_return schemas;
}

bool FunctionHintGenerationService::generationChosen() const {
    try {
        return PreferencesStore::instance()->getBool(QString::fromLatin1(kGenerationChosenKey)).value_or(false);
    } catch (const std::exception&) {
        return false; // stored as something else: not a choice
    }
}

// Writes once; later calls find the choice stored and return without touching the preferences.
QCoro::Task<void> FunctionHintGenerationService::markGenerationChosen() {
    if (generationChosen()) co_return;
    auto prefs = PreferencesStore::instance();
    auto storing = prefs->setBool(QString::fromLatin1(kGenerationChosenKey), true);
    co_await storing;
}

QCoro::Task<void> FunctionHintGenerationService::ensureSkillsAtStartup() {
    if (!generationChosen()) {
        log.info(QStringLiteral("[Skills] start-up: no hints are generated until the user chooses to"));
        co_return;
    }
    if (_isGenerating) co_return; // a build of the hints page runs already
    try {
        auto ensuring = ensureSkillsForBuiltInTools();
        co_await ensuring;
        // endBatch leaves the progress in place, so the count of the finished batch can still be
        // read here.
        log.info(QStringLiteral("[Skills] start-up: hints for %1 new tools").arg(_progress.processed));
    } catch (const std::exception&) {
        // Logged by the run; the start-up does not look at its outcome.
    }
}

QCoro::Task<void> FunctionHintGenerationService::ensureSkillsForBuiltInTools() {
    auto& store = FunctionHintDatabaseService::instance();
    auto checking = store.isServerMode();
    const bool serverMode = co_await checking;
    // The flag is checked after the await because another batch may have started while the mode
    // was being read. No suspension may come between this check and startBatch.
    if (serverMode || _isGenerating) co_return;
    startBatch();
    std::exception_ptr failure;
    try {
        auto configuring = _configureLlmFromSettings();
        const auto llm = co_await configuring;
        // The start-up run never asks a provider the user has not agreed to.
        if (llm && llm->hasAiDataSharingConsent()) {
            auto names = store.getExistingToolNames();
            // Matched by tool name across servers. The set is not extended below, so a new name
            // offered by two servers is queued twice, once under each server's key.
            const QSet<QString> existing = co_await names;
            std::vector<std::pair<McpToolDescriptor, QString>> items;

            // Each built-in server is made once to list its tools. Some take a
            // while to make (their catalogues, their settings), so the window
            // gets a turn of its event loop between them.
            auto& registry = InternalMcpRegistry::instance();
            QSet<QString> listed;
            QElapsedTimer slice;
            slice.start();
            for (const QString& id : registry.availableTypes()) {
                // If one server takes 12 ms to list and the next 9 ms, 21 ms have passed and the
                // loop yields before making a third. A sleep of 0 ms resumes from the event loop,
                // which lets pending window events run first.
                if (slice.elapsed() >= kListingSliceMs) {
                    co_await QCoro::sleepFor(0ms);
                    slice.restart();
                }
                InternalMcpServerPtr server;
                try {
                    server = registry.create(id);
                } catch (...) {
                    log.info(QStringLiteral("[Skills] could not make the server %1: %2")
                                 .arg(id, mcp_core::errorText(std::current_exception())));
                }
                // Null when the creation failed or gave no server. Duplicates are judged by the
                // server's own type, not by the id asked for, so two ids that lead to the same
                // type list its tools once.
                if (!server || listed.contains(server->type())) continue;
                const QString type = server->type();
                listed.insert(type);
                for (const auto& tool : server->tools())
                    if (!existing.contains(tool.name)) items.emplace_back(tool, type);
            }

            auto& external = ExternalToolsSettingsService::instance();
            if (!external.isLoaded()) co_await external.load();
            for (const auto& entry : external.selectedServers()) {
                const QString key = externalServerKey(entry.serverUrl());
                // Captures `key` by reference, so it must be used within this turn of the loop.
                auto addSchemas = [&](const std::vector<Json>& schemas) {
                    for (const auto& schema : schemas) {
                        const auto tool = descriptorOf(schema);
                        if (!tool.name.isEmpty() && !existing.contains(tool.name)) items.emplace_back(tool, key);
                    }
                };
                // Known schemas are used without contacting the server; live discovery is left for
                // entries that have none.
                if (!entry.discoveredToolSchemas().empty()) {
                    addSchemas(entry.discoveredToolSchemas());
                    continue;
                }
                auto discovering = _tryDiscoverExternalServerSchemas(entry);
                const auto schemas = co_await discovering;
                if (!schemas.empty()) {
                    QStringList toolNames;
                    for (const auto& schema : schemas) {
                        const QString name = textOf(schema.value("name", Json()));
                        if (!name.isEmpty()) toolNames << name;
                    }
                    // Written back to the settings entry, so that a later run can take the schemas
                    // from there instead of connecting again.
                    McpToolConfig::Changes changes;
                    changes.discoveredTools = toolNames;
                    changes.discoveredToolSchemas = schemas;
                    co_await external.upsertSelectedServer(entry.copyWith(changes));
                    addSchemas(schemas);
                    continue;
                }
                // The last resort when discovery found nothing: the hint is written from the bare
                // name, with an empty description and no parameters in the prompts.
                for (const auto& name : entry.discoveredTools())
                    if (!name.isEmpty() && !existing.contains(name)) {
                        McpToolDescriptor tool;
                        tool.name = name;
                        items.emplace_back(tool, key);
                    }
            }

            const int total = static_cast<int>(items.size());
            publish({total, 0, {}});
            for (int i = 0; i < total; ++i) {
                // Breaking here leaves the progress at the number of tools finished so far.
                if (_cancelRequested) break;
                publish({total, i, items[i].first.name});
                // A failure leaves the loop, but hints saved before it stay. The next run finds
                // their names in the store and goes on with the rest.
                auto generating = _generateAndSave(items[i].first, items[i].second, llm);
                co_await generating;
                publish({total, i + 1, {}});
            }
        }
    } catch (...) {
        failure = std::current_exception();
        log.info(ExternalToolsSettingsService::redactApiKey(
            QStringLiteral("[Skills] ensureSkillsForBuiltInTools error: ") + mcp_core::errorText(failure)));
    }
    // Must come before the rethrow; otherwise _isGenerating would stay set after a failure and no
    // further batch could start.
    endBatch();
    if (failure) std::rethrow_exception(failure);
}

// Returns the hints that were made, in the order of `tools`. Failed tools leave no gap, so an
// index into the result need not match one into the input. Unlike ensureSkillsForBuiltInTools it
// logs errors and does not pass them on.
QCoro::Task<std::vector<FunctionHint>> FunctionHintGenerationService::generateSkillsForTools(
    std::vector<McpToolDescriptor> tools, QString serverKey) {
    std::vector<FunctionHint> made;
    if (_isGenerating) co_return made;
    startBatch();
    try {
        auto configuring = _configureLlmFromSettings();
        const auto llm = co_await configuring;
        if (llm) {
            const int total = static_cast<int>(tools.size());
            publish({total, 0, {}});
            for (int i = 0; i < total; ++i) {
                if (_cancelRequested) break;
                publish({total, i, tools[i].name});
                try {
                    auto generating = _generateAndSave(tools[i], serverKey, llm);
                    made.push_back(co_await generating);
                } catch (...) {
                    log.info(QStringLiteral("[Skills] generateSkillsForTools: failed for %1: %2")
                                 .arg(tools[i].name, mcp_core::errorText(std::current_exception())));
                }
                // Also reached after a failure, so progress counts tools tried: three tools of
                // which one fails end at 3 of 3 with two hints returned.
                publish({total, i + 1, {}});
            }
            log.info(QStringLiteral("[Skills] generateSkillsForTools: %1/%2 skills for %3")
                         .arg(made.size())
                         .arg(tools.size())
                         .arg(serverKey));
        }
    } catch (...) {
        log.info(QStringLiteral("[Skills] generateSkillsForTools error: ") +
                 mcp_core::errorText(std::current_exception()));
    }
    endBatch();
    co_return made;
}

// Neither checks nor sets _isGenerating, so it can run while a batch does, and the batch's
// progress and completion count do not move.
QCoro::Task<std::optional<FunctionHint>> FunctionHintGenerationService::regenerateSkillForTool(McpToolDescriptor tool,
                                                                                               QString serverKey) {
    try {
        auto configuring = _configureLlmFromSettings();
        const auto llm = co_await configuring;
        if (!llm) co_return std::nullopt;
        auto generating = _generateAndSave(tool, serverKey, llm);
        // Awaiting here instead of handing the task on keeps a failure inside this try, where it
        // turns into an empty result.
        co_return co_await generating;
    } catch (...) {
        log.info(QStringLiteral("[Skills] regenerateSkillForTool %1: %2")
                     .arg(tool.name, mcp_core::errorText(std::current_exception())));
    }
    co_return std::nullopt;
}

} // namespace norbrel
