/*
 * Names the agent states, supplies the hooks' do-nothing defaults and turns an agent's record into
 * JSON. The JSON is put together from the nested records' own toJson, with each list kept in its
 * order.
 */
#include "mcp_core/agents/agent.h"

namespace mcp_core {

QString toString(AgentStatus status) {
    switch (status) {
    case AgentStatus::running: return QStringLiteral("AgentStatus.running");
    case AgentStatus::finished: return QStringLiteral("AgentStatus.finished");
    case AgentStatus::error: return QStringLiteral("AgentStatus.error");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

// co_return makes each empty body a coroutine, so the step loop can await a hook that was not
// overridden.
QCoro::Task<void> AgentHook::beforeModelRequest(QString, std::vector<ChatMessage>) { co_return; }
QCoro::Task<void> AgentHook::afterModelResponse(QString, LLMResponse) { co_return; }
QCoro::Task<void> AgentHook::beforeToolExecution(QString, QString, Json&, std::vector<ChatMessage>) { co_return; }
QCoro::Task<void> AgentHook::afterToolExecution(QString, QString, MCPToolResult) { co_return; }

Json Agent::toJson() const {
    Json j = Json::object();
    j["key"] = json::text(_f.key);
    j["name"] = json::text(_f.name);
    j["llmConfig"] = _f.llmConfig.toJson();
    j["systemPrompt"] = json::text(_f.systemPrompt);
    Json prompts = Json::array();
    for (const auto& p : _f.prompts) prompts.push_back(p.toJson());
    j["prompts"] = std::move(prompts);
    Json remote = Json::array();
    for (const auto& s : _f.remoteServers) remote.push_back(s.toJson());
    j["remoteServers"] = std::move(remote);
    Json local = Json::array();
    for (const auto& s : _f.localServers) local.push_back(s.toJson());
    j["localServers"] = std::move(local);
    Json initial = Json::array();
    for (const auto& m : _f.initialMessages) initial.push_back(m.toJson());
    j["initialMessages"] = std::move(initial);
    // Written only when they differ from the defaults, so a reader takes a missing key as false or
    // 0.
    if (_f.isSubAgent) j["isSubAgent"] = true;
    if (_f.delegationDepth > 0) j["delegationDepth"] = _f.delegationDepth;
    return j;
}

} // namespace mcp_core
