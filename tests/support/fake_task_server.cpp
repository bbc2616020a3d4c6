#include "tests/support/fake_task_server.h"

#include "mcp_core/utils/json_read.h"

#include <QMutex>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <map>

namespace test_support {

namespace {

using Json = nlohmann::ordered_json;

std::string s(const QString& q) { return q.toStdString(); }
QString q(const std::string& v) { return QString::fromStdString(v); }
std::string newId() { return s(QUuid::createUuid().toString(QUuid::WithoutBraces)); }

FakeResponse ok(const Json& body = Json{{"success", true}}, int status = 200) {
    return FakeResponse::json(body, status);
}
FakeResponse fail(int status, const std::string& message) {
    return FakeResponse::json(Json{{"error", message}}, status);
}

Json initialState() {
    Json st = Json::object();
    st["tasks"] = Json::array();
    st["runs"] = Json::object();
    st["outputs"] = Json::object();
    st["execution_logs"] = Json::object();
    st["output_files"] = Json::object();
    st["sync"] = {{"js_tools", Json::array()}, {"py_tools", Json::array()}, {"ssh_scripts", Json::array()}};
    st["scheduler_log"] = Json::array();
    st["skills"] = Json::array();
    st["skills_build_status"] = {{"running", false}, {"total", 0}, {"processed", 0}, {"current_tool", nullptr}};
    st["skills_build_requests"] = Json::array();
    st["skill_defs"] = Json::array();
    st["subagents"] = Json::array();
    st["sample_subagents"] = Json::array({
        Json{{"key", "researcher"}, {"name", "Researcher"}, {"description", "Finds and summarises sources"}},
        Json{{"key", "reviewer"}, {"name", "Reviewer"}, {"description", "Reviews a draft"}},
    });
    st["py_tool_results"] = Json::object();
    st["mcp_servers"] = Json::object();
    st["mcp_calls"] = Json::array();
    st["registry"] = Json::array();
    st["settings"] = {{"llm", Json::object()}, {"data_sources", Json::object()}, {"external_tools", Json::object()}};
    const Json idle{{"running", false},      {"indexed", 0},       {"total", 0},
                    {"lastResult", nullptr}, {"cancelled", false}, {"error", nullptr}};
    st["document_index"] = {{"status", idle}, {"entries", Json::array()}, {"requests", Json::array()}};
    Json webIdle = idle;
    webIdle["indexedPages"] = 0;
    st["website_index"] = {{"status", webIdle}, {"pages", Json::array()}, {"requests", Json::array()}};
    st["models"] = {{"files", Json::array()},
                    {"custom", Json::array()},
                    {"downloads", Json::object()},
                    {"gpu", {{"supported", false}, {"vram_free", 0}, {"vram_total", 0}}},
                    {"loaded", {{"loaded", false}, {"filename", nullptr}}}};
    return st;
}

// Index of the entry whose `key` member is `value`, or -1.
int indexOf(const Json& list, const char* key, const std::string& value) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].is_object() && list[i].value(key, Json()).is_string() && list[i][key] == value)
            return static_cast<int>(i);
    return -1;
}

bool containsText(const Json& entry, const std::string& needle) {
    const QString n = q(needle);
    return q(entry.dump()).contains(n, Qt::CaseInsensitive);
}

struct Ctx {
    const RecordedRequest& req;
    std::vector<std::string> params; // the decoded values of the ":" segments, in order
    Json body;                       // null when there is none or it is not JSON
    bool bodyIsJson = false;
    const std::string& p(size_t i) const { return params.at(i); }
};

using RouteHandler = std::function<FakeResponse(Json& st, const Ctx& c)>;

struct Route {
    QByteArray method;
    QStringList pattern; // segments after /api/v1/; ":x" is a parameter
    RouteHandler handler;
};

} // namespace

struct FakeTaskServer::Impl {
    mutable QMutex mutex;
    Json st = initialState();
    QString apiKey;
    std::map<std::string, QByteArray> fileBytes; // "<task>\n<run>\n<path>"
    std::vector<Route> routes;
    // Last, so it is destroyed first: its destructor lets the request in
    // flight finish before the routes and the state it answers from go.
    LoopbackHttpServer http;

    void add(const char* method, const char* pattern, RouteHandler h) {
        routes.push_back({method, QString::fromLatin1(pattern).split('/'), std::move(h)});
    }

    FakeResponse handle(const RecordedRequest& req);
    void buildRoutes();
};

FakeResponse FakeTaskServer::Impl::handle(const RecordedRequest& req) {
    const QString rawPath = QString::fromLatin1(req.path);
    if (rawPath == "/health") {
        if (req.method != "GET") return fail(405, "Method not allowed");
        return ok(Json{{"status", "ok"}});
    }
    const QString prefix = QStringLiteral("/api/v1/");
    if (!rawPath.startsWith(prefix))
        return fail(404, "Not found: " + req.method.toStdString() + " " + req.path.toStdString());

    {
        QMutexLocker l(&mutex);
        if (!apiKey.isEmpty() && req.header("Authorization") != "Bearer " + apiKey.toUtf8())
            return fail(401, "Unauthorized");
    }

    // Split on the raw "/" first, then decode each segment: "%2F" stays inside its segment.
    const QStringList raw = rawPath.mid(prefix.size()).split('/');
    QStringList segments;
    for (const QString& r : raw) segments << QUrl::fromPercentEncoding(r.toLatin1());

    Ctx c{req, {}, Json(), false};
    if (!req.body.isEmpty()) {
        c.body = Json::parse(req.body.toStdString(), nullptr, false);
        c.bodyIsJson = !c.body.is_discarded();
        if (!c.bodyIsJson) c.body = Json();
    }

    for (const Route& r : routes) {
        if (r.method != req.method || r.pattern.size() != segments.size()) continue;
        std::vector<std::string> params;
        bool match = true;
        for (int i = 0; i < r.pattern.size() && match; ++i) {
            if (r.pattern[i].startsWith(':')) {
                if (raw[i].isEmpty()) match = false;
                else params.push_back(s(segments[i]));
            } else if (r.pattern[i] != raw[i]) {
                match = false;
            }
        }
        if (!match) continue;
        c.params = std::move(params);
        QMutexLocker l(&mutex);
        try {
            return r.handler(st, c);
        } catch (const std::exception& e) {
            // A fault of the fake itself must not take the server thread down.
            return fail(500, std::string("fake task server fault: ") + e.what());
        }
    }
    return fail(404, "Not found: " + req.method.toStdString() + " " + req.path.toStdString());
}

void FakeTaskServer::Impl::buildRoutes() {
    auto needObject = [](const Ctx& c) { return c.bodyIsJson && c.body.is_object(); };

    // --- Tasks and runs ---
    add("GET", "tasks", [](Json& st, const Ctx&) { return ok(Json{{"tasks", st["tasks"]}}); });
    add("POST", "tasks", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        Json task = c.body;
        if (!task.value("id", Json()).is_string()) task["id"] = newId();
        const std::string id = task["id"];
        if (indexOf(st["tasks"], "id", id) >= 0) return fail(409, "Task already exists: " + id);
        st["tasks"].push_back(task);
        return ok(Json{{"success", true}, {"id", id}}, 201);
    });
    add("GET", "tasks/:id", [](Json& st, const Ctx& c) {
        int i = indexOf(st["tasks"], "id", c.p(0));
        if (i < 0) return fail(404, "Task not found: " + c.p(0));
        return ok(st["tasks"][i]);
    });
    add("PUT", "tasks/:id", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        int i = indexOf(st["tasks"], "id", c.p(0));
        if (i < 0) return fail(404, "Task not found: " + c.p(0));
        // A partial body (the enabled toggle) changes only its members.
        st["tasks"][i].update(c.body);
        st["tasks"][i]["id"] = c.p(0);
        return ok(Json{{"success", true}, {"id", c.p(0)}});
    });
    add("DELETE", "tasks/:id", [](Json& st, const Ctx& c) {
        int i = indexOf(st["tasks"], "id", c.p(0));
        if (i < 0) return fail(404, "Task not found: " + c.p(0));
        st["tasks"].erase(st["tasks"].begin() + i);
        return ok();
    });
    auto knownTask = [](Json& st, const std::string& id) { return indexOf(st["tasks"], "id", id) >= 0; };
    add("POST", "tasks/:id/run", [knownTask](Json& st, const Ctx& c) {
        if (!knownTask(st, c.p(0))) return fail(404, "Task not found: " + c.p(0));
        Json& run = st["runs"][c.p(0)];
        const std::string runId = newId();
        run["running"] = true;
        run["run_ids"].push_back(runId);
        return ok(Json{{"run_id", runId}, {"status", "started"}});
    });
    add("GET", "tasks/:id/run-status", [knownTask](Json& st, const Ctx& c) {
        if (!knownTask(st, c.p(0))) return fail(404, "Task not found: " + c.p(0));
        const Json run = st["runs"].value(c.p(0), Json::object());
        return ok(Json{{"running", run.value("running", false)}});
    });
    add("POST", "tasks/:id/cancel", [knownTask](Json& st, const Ctx& c) {
        if (!knownTask(st, c.p(0))) return fail(404, "Task not found: " + c.p(0));
        st["runs"][c.p(0)]["running"] = false;
        return ok();
    });
    add("GET", "tasks/:id/output", [](Json& st, const Ctx& c) {
        if (!st["outputs"].contains(c.p(0))) return fail(404, "No output for task: " + c.p(0));
        return ok(st["outputs"][c.p(0)]);
    });
    add("GET", "tasks/:id/execution-logs", [knownTask](Json& st, const Ctx& c) {
        if (!knownTask(st, c.p(0))) return fail(404, "Task not found: " + c.p(0));
        if (st["execution_logs"].contains(c.p(0))) return ok(st["execution_logs"][c.p(0)]);
        return ok(Json{{"live_logs", Json::array()}, {"execution_history", Json::array()}});
    });
    add("GET", "tasks/:id/output-files", [knownTask](Json& st, const Ctx& c) {
        if (!knownTask(st, c.p(0))) return fail(404, "Task not found: " + c.p(0));
        if (st["output_files"].contains(c.p(0))) return ok(st["output_files"][c.p(0)]);
        return ok(Json{{"files", Json::array()}});
    });
    add("GET", "tasks/:id/output/:run/:path", [this](Json&, const Ctx& c) {
        const QString path = q(c.p(2));
        if (path.startsWith('/') || path.split('/').contains(QStringLiteral("..")))
            return fail(400, "Invalid filename");
        auto it = fileBytes.find(c.p(0) + "\n" + c.p(1) + "\n" + c.p(2));
        if (it == fileBytes.end()) return fail(404, "File not found");
        return FakeResponse::text(it->second, 200, "application/octet-stream");
    });

    // --- Synchronised libraries ---
    for (const char* lib : {"js_tools", "py_tools", "ssh_scripts"}) {
        const std::string name = lib;
        const std::string member = name == "ssh_scripts" ? "scripts" : "tools";
        add("GET", (std::string("sync/") + lib).c_str(), [name, member](Json& st, const Ctx&) {
            return ok(Json{{member, st["sync"][name]}});
        });
        add("POST", (std::string("sync/") + lib).c_str(), [name, member, needObject](Json& st, const Ctx& c) {
            if (!needObject(c) || !c.body.value(member, Json()).is_array())
                return fail(400, "Expected a list under " + member);
            st["sync"][name] = c.body[member];
            return ok(Json{{"success", true}, {"count", c.body[member].size()}});
        });
    }
    add("POST", "sync/tasks", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("tasks", Json()).is_array())
            return fail(400, "Expected a list under tasks");
        st["tasks"] = c.body["tasks"];
        return ok(Json{{"success", true}, {"count", c.body["tasks"].size()}});
    });

    // --- Scheduler log ---
    add("GET", "scheduler/log", [](Json& st, const Ctx& c) {
        const int limit = c.req.queryValue("limit").isEmpty() ? 100 : c.req.queryValue("limit").toInt();
        const int offset = c.req.queryValue("offset").toInt();
        const Json& all = st["scheduler_log"];
        Json page = Json::array();
        for (int i = offset; i < static_cast<int>(all.size()) && i < offset + limit; ++i) page.push_back(all[i]);
        return ok(Json{{"entries", page}, {"total", all.size()}, {"limit", limit}, {"offset", offset}});
    });

    // --- Skills: usage hints ---
    add("GET", "skills", [](Json& st, const Ctx&) { return ok(Json{{"skills", st["skills"]}}); });
    add("PUT", "skills", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("id", Json()).is_string()) return fail(400, "A hint needs an id");
        int i = indexOf(st["skills"], "id", c.body["id"]);
        if (i >= 0) st["skills"][i] = c.body;
        else st["skills"].push_back(c.body);
        return ok();
    });
    add("DELETE", "skills/:id", [](Json& st, const Ctx& c) {
        int i = indexOf(st["skills"], "id", c.p(0));
        if (i < 0) return fail(404, "Skill not found: " + c.p(0));
        st["skills"].erase(st["skills"].begin() + i);
        return ok();
    });
    add("POST", "skills/build", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        st["skills_build_requests"].push_back(c.body);
        return ok(Json{{"started", true}});
    });
    add("GET", "skills/build/status", [](Json& st, const Ctx&) { return ok(st["skills_build_status"]); });

    // --- Skill definitions ---
    add("GET", "skill-defs", [](Json& st, const Ctx&) { return ok(st["skill_defs"]); });
    add("POST", "skill-defs", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        Json skill = c.body;
        if (!skill.value("id", Json()).is_string()) skill["id"] = newId();
        st["skill_defs"].push_back(skill);
        return ok(Json{{"success", true}, {"id", skill["id"]}}, 201);
    });
    add("GET", "skill-defs/:id", [](Json& st, const Ctx& c) {
        int i = indexOf(st["skill_defs"], "id", c.p(0));
        if (i < 0) return fail(404, "Skill not found: " + c.p(0));
        return ok(st["skill_defs"][i]);
    });
    add("PUT", "skill-defs/:id", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        Json skill = c.body;
        skill["id"] = c.p(0);
        int i = indexOf(st["skill_defs"], "id", c.p(0));
        if (i >= 0) st["skill_defs"][i] = skill;
        else st["skill_defs"].push_back(skill);
        return ok();
    });
    add("DELETE", "skill-defs/:id", [](Json& st, const Ctx& c) {
        int i = indexOf(st["skill_defs"], "id", c.p(0));
        if (i < 0) return fail(404, "Skill not found: " + c.p(0));
        st["skill_defs"].erase(st["skill_defs"].begin() + i);
        return ok();
    });

    // --- Sub-agent definitions ---
    add("GET", "subagents", [](Json& st, const Ctx&) { return ok(Json{{"subagents", st["subagents"]}}); });
    add("POST", "subagents", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("key", Json()).is_string()) return fail(400, "A sub-agent needs a key");
        int i = indexOf(st["subagents"], "key", c.body["key"]);
        if (i >= 0) st["subagents"][i] = c.body;
        else st["subagents"].push_back(c.body);
        return ok();
    });
    add("DELETE", "subagents/:key", [](Json& st, const Ctx& c) {
        int i = indexOf(st["subagents"], "key", c.p(0));
        if (i < 0) return fail(404, "Sub-agent not found: " + c.p(0));
        st["subagents"].erase(st["subagents"].begin() + i);
        return ok();
    });
    add("POST", "subagents/sample", [](Json& st, const Ctx&) {
        int added = 0;
        for (const Json& sample : st["sample_subagents"]) {
            if (indexOf(st["subagents"], "key", sample.value("key", "")) >= 0) continue;
            st["subagents"].push_back(sample);
            ++added;
        }
        return ok(Json{{"added", added}});
    });

    // --- Python tools run on the server ---
    add("POST", "py_tools/:id/run", [](Json& st, const Ctx& c) {
        if (st["py_tool_results"].contains(c.p(0))) return ok(st["py_tool_results"][c.p(0)]);
        if (indexOf(st["sync"]["py_tools"], "id", c.p(0)) < 0)
            return FakeResponse::json(Json{{"success", false}, {"error", "Python tool not found: " + c.p(0)}}, 404);
        return ok(Json{{"success", true}, {"output", c.body.value("args", Json::object()).dump()}, {"error", nullptr}});
    });
    add("POST", "py_tools/:id/init", [](Json& st, const Ctx& c) {
        if (indexOf(st["sync"]["py_tools"], "id", c.p(0)) < 0)
            return FakeResponse::json(Json{{"success", false},
                                           {"message", nullptr},
                                           {"error", "Python tool not found: " + c.p(0)},
                                           {"log", ""}},
                                      404);
        return ok(Json{{"success", true}, {"message", "Environment ready"}, {"error", nullptr}, {"log", ""}});
    });

    // --- Tool servers running on the server ---
    add("POST", "mcp/servers/:id/start", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        Json& server = st["mcp_servers"][c.p(0)];
        if (!server.is_object()) server = Json::object();
        if (server.value("running", false)) return fail(409, "Server already running: " + c.p(0));
        server["running"] = true;
        server["init_params"] = c.body.value("initParams", Json::object());
        if (!server.contains("tools")) server["tools"] = Json::array();
        return ok(Json{{"success", true}, {"id", c.p(0)}, {"tools", server["tools"]}});
    });
    add("POST", "mcp/servers/:id/stop", [](Json& st, const Ctx& c) {
        if (!st["mcp_servers"].contains(c.p(0))) return fail(404, "Server not found: " + c.p(0));
        st["mcp_servers"][c.p(0)]["running"] = false;
        return ok();
    });
    add("GET", "mcp/servers/:id/tools", [](Json& st, const Ctx& c) {
        if (!st["mcp_servers"].contains(c.p(0))) return fail(404, "Server not found: " + c.p(0));
        return ok(Json{{"tools", st["mcp_servers"][c.p(0)].value("tools", Json::array())}});
    });
    add("POST", "mcp/servers/:id/tools/:tool/call", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        if (!st["mcp_servers"].contains(c.p(0))) return fail(404, "Server not found: " + c.p(0));
        const Json tools = st["mcp_servers"][c.p(0)].value("tools", Json::array());
        if (indexOf(tools, "name", c.p(1)) < 0) return fail(404, "Tool not found: " + c.p(1));
        const Json args = c.body.value("arguments", Json::object());
        st["mcp_calls"].push_back(Json{{"server", c.p(0)}, {"tool", c.p(1)}, {"arguments", args}});
        return ok(Json{{"content", Json::array({Json{{"type", "text"}, {"text", c.p(1) + " " + args.dump()}}})},
                       {"isError", false}});
    });

    // --- Tool-server registry ---
    add("GET", "mcp/registry", [](Json& st, const Ctx&) { return ok(Json{{"servers", st["registry"]}}); });
    add("POST", "mcp/registry", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("id", Json()).is_string())
            return FakeResponse::json(Json{{"success", false}, {"error", "A server definition needs an id"}}, 400);
        const std::string id = c.body["id"];
        if (indexOf(st["registry"], "id", id) >= 0)
            return FakeResponse::json(Json{{"success", false}, {"error", "Already installed: " + id}}, 409);
        Json server = c.body;
        if (!server.contains("env_vars")) server["env_vars"] = Json::object();
        if (!server.contains("is_active")) server["is_active"] = true;
        st["registry"].push_back(server);
        return ok(Json{{"success", true}, {"server", server}, {"logs", Json::array({"installed " + id})}});
    });
    add("PUT", "mcp/registry/:id", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c)) return fail(400, "Invalid JSON body");
        int i = indexOf(st["registry"], "id", c.p(0));
        if (i < 0) return fail(404, "Server not found: " + c.p(0));
        if (c.body.contains("env_vars")) st["registry"][i]["env_vars"] = c.body["env_vars"];
        if (c.body.contains("is_active")) st["registry"][i]["is_active"] = c.body["is_active"];
        return ok(Json{{"success", true}, {"server", st["registry"][i]}});
    });
    add("DELETE", "mcp/registry/:id", [](Json& st, const Ctx& c) {
        int i = indexOf(st["registry"], "id", c.p(0));
        if (i < 0) return fail(404, "Server not found: " + c.p(0));
        st["registry"].erase(st["registry"].begin() + i);
        return ok();
    });
    add("POST", "mcp/registry/:id/test", [](Json& st, const Ctx& c) {
        int i = indexOf(st["registry"], "id", c.p(0));
        if (i < 0) return fail(404, "Server not found: " + c.p(0));
        return ok(
            Json{{"success", true}, {"tools", st["registry"][i].value("tools", Json::array())}, {"error", nullptr}});
    });

    // --- Settings ---
    const std::vector<std::pair<const char*, std::string>> settings{
        {"llm", "llm"}, {"data-sources", "data_sources"}, {"external-tools", "external_tools"}};
    for (const auto& [path, kind] : settings) {
        const std::string k = kind;
        add("GET", (std::string("settings/") + path).c_str(),
            [k](Json& st, const Ctx&) { return ok(st["settings"][k]); });
        add("PUT", (std::string("settings/") + path).c_str(), [k, needObject](Json& st, const Ctx& c) {
            if (!needObject(c)) return fail(400, "Invalid JSON body");
            // The external tool settings are sent member by member; the others whole.
            if (k == "external_tools") st["settings"][k].update(c.body);
            else st["settings"][k] = c.body;
            return ok();
        });
    }

    // --- Document and website index ---
    struct IndexKind {
        const char* path;
        std::string section;
        std::string listMember;  // "entries" / "pages"
        std::string filterQuery; // "file_type" / "domain"
        std::string keyQuery;    // "file_path" / "url"
        const char* listPath;    // "list" / "pages"
        const char* onePath;     // "entry" / "page"
    };
    const std::vector<IndexKind> kinds{
        {"document", "document_index", "entries", "file_type", "file_path", "list", "entry"},
        {"website", "website_index", "pages", "domain", "url", "pages", "page"}};
    for (const IndexKind& kind : kinds) {
        const std::string base = std::string("index/") + kind.path + "/";
        add("POST", (base + "start").c_str(), [kind, needObject](Json& st, const Ctx& c) {
            if (!needObject(c)) return fail(400, "Invalid JSON body");
            Json& idx = st[kind.section];
            idx["requests"].push_back(Json{{"start", c.body}});
            const auto n = idx[kind.listMember].size();
            idx["status"]["indexed"] = n;
            idx["status"]["total"] = n;
            idx["status"]["lastResult"] = "Indexed " + std::to_string(n);
            idx["status"]["cancelled"] = false;
            if (kind.section == "website_index") {
                idx["status"]["indexedPages"] = n;
                return ok(Json{{"success", true}, {"indexedPages", n}});
            }
            return ok(Json{{"success", true}, {"documentsIndexed", n}, {"error", nullptr}});
        });
        add("POST", (base + "stop").c_str(), [kind](Json& st, const Ctx&) {
            st[kind.section]["status"]["running"] = false;
            st[kind.section]["status"]["cancelled"] = true;
            return ok();
        });
        add("GET", (base + "status").c_str(), [kind](Json& st, const Ctx&) { return ok(st[kind.section]["status"]); });
        add("GET", (base + kind.listPath).c_str(), [kind](Json& st, const Ctx& c) {
            const QString filter = c.req.queryValue(q(kind.filterQuery));
            const int limit = c.req.queryValue("limit").isEmpty() ? 100 : c.req.queryValue("limit").toInt();
            Json out = Json::array();
            for (const Json& e : st[kind.section][kind.listMember]) {
                if (!filter.isEmpty() && e.value(kind.filterQuery, "") != s(filter)) continue;
                if (static_cast<int>(out.size()) >= limit) break;
                out.push_back(e);
            }
            return ok(Json{{kind.listMember, out}, {"total", out.size()}});
        });
        add("GET", (base + kind.onePath).c_str(), [kind](Json& st, const Ctx& c) {
            const std::string key = s(c.req.queryValue(q(kind.keyQuery)));
            int i = indexOf(st[kind.section][kind.listMember], kind.keyQuery.c_str(), key);
            if (i < 0) return fail(404, "Not indexed: " + key);
            return ok(Json{{kind.onePath, st[kind.section][kind.listMember][i]}});
        });
        add("POST", (base + "search").c_str(), [kind, needObject](Json& st, const Ctx& c) {
            if (!needObject(c)) return fail(400, "Invalid JSON body");
            st[kind.section]["requests"].push_back(Json{{"search", c.body}});
            const std::string query = c.body.value("query", "");
            const std::string filter = c.body.value(kind.filterQuery, "");
            const int limit = c.body.value("limit", 10);
            Json out = Json::array();
            for (const Json& e : st[kind.section][kind.listMember]) {
                if (!filter.empty() && e.value(kind.filterQuery, "") != filter) continue;
                if (!containsText(e, query)) continue;
                if (static_cast<int>(out.size()) >= limit) break;
                out.push_back(e);
            }
            return ok(Json{{"results", out}, {"query", query}});
        });
        add("POST", (base + "purge-stale").c_str(), [](Json&, const Ctx&) { return ok(Json{{"removed", 0}}); });
    }

    // --- On-device models ---
    add("GET", "models/files", [](Json& st, const Ctx&) { return ok(Json{{"files", st["models"]["files"]}}); });
    add("DELETE", "models/files/:name", [](Json& st, const Ctx& c) {
        int i = indexOf(st["models"]["files"], "filename", c.p(0));
        if (i < 0) return fail(404, "Model file not found: " + c.p(0));
        st["models"]["files"].erase(st["models"]["files"].begin() + i);
        return ok();
    });
    add("GET", "models/custom", [](Json& st, const Ctx&) { return ok(Json{{"models", st["models"]["custom"]}}); });
    add("POST", "models/custom", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("models", Json()).is_array())
            return fail(400, "Expected a list under models");
        st["models"]["custom"] = c.body["models"];
        return ok();
    });
    add("POST", "models/downloads", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("url", Json()).is_string() || !c.body.value("filename", Json()).is_string())
            return fail(400, "A download needs url and filename");
        const std::string id = newId();
        Json job{{"job_id", id}, {"status", "queued"}, {"progress", 0.0}, {"error", nullptr}, {"request", c.body}};
        st["models"]["downloads"][id] = job;
        return ok(job);
    });
    add("GET", "models/downloads/:job", [](Json& st, const Ctx& c) {
        if (!st["models"]["downloads"].contains(c.p(0))) return fail(404, "Download job not found: " + c.p(0));
        return ok(st["models"]["downloads"][c.p(0)]);
    });
    add("POST", "models/downloads/:job/cancel", [](Json& st, const Ctx& c) {
        if (!st["models"]["downloads"].contains(c.p(0))) return fail(404, "Download job not found: " + c.p(0));
        st["models"]["downloads"][c.p(0)]["status"] = "cancelled";
        return ok(st["models"]["downloads"][c.p(0)]);
    });
    add("GET", "models/gpu", [](Json& st, const Ctx&) { return ok(st["models"]["gpu"]); });
    add("GET", "models/loaded", [](Json& st, const Ctx&) { return ok(st["models"]["loaded"]); });
    add("POST", "models/load", [needObject](Json& st, const Ctx& c) {
        if (!needObject(c) || !c.body.value("filename", Json()).is_string())
            return fail(400, "A load needs a filename");
        const std::string file = c.body["filename"];
        if (indexOf(st["models"]["files"], "filename", file) < 0)
            return FakeResponse::json(Json{{"success", false}, {"error", "Model file not found: " + file}}, 404);
        st["models"]["loaded"] =
            Json{{"loaded", true}, {"filename", file}, {"gpuLayers", c.body.value("gpuLayers", 0)}};
        return ok(Json{{"success", true}, {"loaded", true}, {"filename", file}});
    });
    add("POST", "models/unload", [](Json& st, const Ctx&) {
        st["models"]["loaded"] = Json{{"loaded", false}, {"filename", nullptr}};
        return ok(Json{{"success", true}, {"loaded", false}});
    });
}

FakeTaskServer::FakeTaskServer() : _d(std::make_unique<Impl>()) {
    _d->buildRoutes();
    Impl* d = _d.get();
    _d->http.setFallback([d](const RecordedRequest& req) { return d->handle(req); });
}

FakeTaskServer::~FakeTaskServer() = default;

QString FakeTaskServer::baseUrl() const { return _d->http.baseUrl(); }
LoopbackHttpServer& FakeTaskServer::http() { return _d->http; }

void FakeTaskServer::requireApiKey(const QString& key) {
    QMutexLocker l(&_d->mutex);
    _d->apiKey = key;
}

FakeTaskServer::Json FakeTaskServer::state() const {
    QMutexLocker l(&_d->mutex);
    return _d->st;
}

void FakeTaskServer::editState(const std::function<void(Json&)>& edit) {
    QMutexLocker l(&_d->mutex);
    edit(_d->st);
}

void FakeTaskServer::putTask(const Json& task) {
    QMutexLocker l(&_d->mutex);
    Json& list = _d->st["tasks"];
    int i = indexOf(list, "id", task.value("id", ""));
    if (i >= 0) list[i] = task;
    else list.push_back(task);
}

std::vector<FakeTaskServer::Json> FakeTaskServer::tasks() const {
    QMutexLocker l(&_d->mutex);
    return std::vector<Json>(_d->st["tasks"].begin(), _d->st["tasks"].end());
}

std::optional<FakeTaskServer::Json> FakeTaskServer::task(const QString& id) const {
    QMutexLocker l(&_d->mutex);
    int i = indexOf(_d->st["tasks"], "id", s(id));
    if (i < 0) return std::nullopt;
    return _d->st["tasks"][i];
}

void FakeTaskServer::setSettings(const QString& kind, const Json& settings) {
    QMutexLocker l(&_d->mutex);
    _d->st["settings"][s(kind)] = settings;
}

FakeTaskServer::Json FakeTaskServer::settings(const QString& kind) const {
    QMutexLocker l(&_d->mutex);
    return _d->st["settings"].value(s(kind), Json::object());
}

void FakeTaskServer::putOutputFile(const QString& taskId, const QString& runFolder, const QString& path,
                                   const QByteArray& bytes) {
    QMutexLocker l(&_d->mutex);
    _d->fileBytes[s(taskId) + "\n" + s(runFolder) + "\n" + s(path)] = bytes;
    Json& files = _d->st["output_files"][s(taskId)]["files"];
    files.push_back(
        Json{{"name", s(path)}, {"run_folder", s(runFolder)}, {"size", bytes.size()}, {"timestamp", s(runFolder)}});
}

} // namespace test_support
