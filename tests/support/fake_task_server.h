#pragma once
// An in-memory task server on loopback that speaks the task server's REST API
// (/health and /api/v1/...), for tests of everything that works in server mode.
//
//   test_support::FakeTaskServer server;
//   server.requireApiKey("k1");                       // optional: 401 without the right Bearer key
//   server.putTask({{"id", "t1"}, {"name", "Daily"}});
//   server.editState([](auto& s) { s["settings"]["llm"]["provider"] = "openai"; });
//   norbrel_api::ServerApiClient client(server.baseUrl(), "k1");
//   ... server.tasks(), server.state(), server.http().requests() ...
//
// Path segments are percent-decoded before they are used as ids, so an id
// holding "/" arrives whole only when the client sent it as one encoded segment.
// To script one special answer (a delay, an error status, a hung peer), enqueue
// it on http() for the method and the raw (encoded) path: queued answers win
// over the fake's own handling. Handlers run on the server's thread; every
// accessor here is thread-safe.
//
// The state is one JSON document, readable with state() and changeable with
// editState(); its sections (all present from the start):
//   "tasks": [task objects, stored as sent]          "runs": {task id: {"running", "run_ids"}}
//   "outputs": {task id: output object}             "execution_logs": {task id: object}
//   "output_files": {task id: {"files": [...]}}      (bytes: putOutputFile)
//   "sync": {"js_tools": [], "py_tools": [], "ssh_scripts": []}
//   "scheduler_log": [entries]
//   "skills": [hint objects], "skills_build_status": {...}, "skills_build_requests": [bodies]
//   "skill_defs": [skill objects], "subagents": [definitions], "sample_subagents": [definitions]
//   "py_tool_results": {tool id: object answered by run}
//   "mcp_servers": {server id: {"running", "tools", "init_params"}}, "mcp_calls": [{"server","tool","arguments"}]
//   "registry": [server definitions with "id", "env_vars", "is_active", "tools"]
//   "settings": {"llm": {}, "data_sources": {}, "external_tools": {}}
//   "document_index": {"status", "entries", "requests"}, "website_index": {"status", "pages", "requests"}
//   "models": {"files": [{"filename", "size_bytes"}], "custom": [], "downloads": {job id: job}, "gpu", "loaded"}

#include "mcp_core/utils/json_fwd.h"
#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace test_support {

class FakeTaskServer {
public:
    using Json = nlohmann::ordered_json;

    FakeTaskServer();
    ~FakeTaskServer();
    FakeTaskServer(const FakeTaskServer&) = delete;
    FakeTaskServer& operator=(const FakeTaskServer&) = delete;

    QString baseUrl() const;    // "http://127.0.0.1:<port>"
    LoopbackHttpServer& http(); // recorded requests, queued one-shot answers

    // Requests under /api/v1/ must carry "Authorization: Bearer <key>"; an empty key turns the check off.
    void requireApiKey(const QString& key);

    Json state() const;
    void editState(const std::function<void(Json&)>& edit);

    // Shortcuts for the commonest seeds and reads.
    void putTask(const Json& task); // replaces a task with the same id
    std::vector<Json> tasks() const;
    std::optional<Json> task(const QString& id) const;
    void setSettings(const QString& kind, const Json& settings); // "llm", "data_sources", "external_tools"
    Json settings(const QString& kind) const;
    void putOutputFile(const QString& taskId, const QString& runFolder, const QString& path, const QByteArray& bytes);

    struct Impl;

private:
    std::unique_ptr<Impl> _d;
};

} // namespace test_support
