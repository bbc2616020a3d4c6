#include "tests/norbrel/services/runner/run_fixtures.h"

#include "mcp_core/utils/error_text.h"
#include "tests/support/server_everything.h"

#include <stdexcept>

using namespace std::chrono_literals;

namespace run_test {

QCoro::Task<void> StdioRegistryServer::initialize(Json) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NORBREL_TEST_TAG"), _tag);
    process->setProcessEnvironment(env);
    process->setProgram(QStringLiteral("node"));
    process->setArguments({test_support::ServerEverything::entryScript(), QStringLiteral("stdio")});
    mcp_core::useOwnProcessGroup(*process);
    const bool started = co_await mcp_core::startProcess(*process);
    if (!started) throw std::runtime_error("node did not start: " + process->errorString().toStdString());
    _client = norbrel::StdioMcpClient::create(std::move(process));
    const auto client = _client;
    // Node's start is not what a test measures.
    co_await client->request(QStringLiteral("initialize"), norbrel::StdioMcpClient::initializeParams(), 120s);
    co_await client->notify();
    const Json listed = co_await client->request(QStringLiteral("tools/list"), Json::object(), 60s);
    std::vector<norbrel::McpToolDescriptor> tools;
    for (const auto& t : listed.at("result").at("tools"))
        tools.push_back({QString::fromStdString(t.at("name").get<std::string>()),
                         QString::fromStdString(t.value("description", std::string())),
                         t.value("inputSchema", Json::object())});
    _tools = std::move(tools);
}

QCoro::Task<Json> StdioRegistryServer::executeTool(QString toolName, Json arguments) {
    const auto client = _client;
    if (!client) co_return Json{{"error", "not initialised"}};
    Json params = Json::object();
    params["name"] = toolName.toStdString();
    params["arguments"] = arguments.is_object() ? arguments : Json::object();
    const Json answer = co_await client->request(QStringLiteral("tools/call"), params, 60s);
    if (answer.contains("error")) co_return Json{{"error", answer["error"].dump()}};
    // The MCP content items as the adapter's ready-made items.
    Json items = Json::array();
    for (const auto& c : answer.at("result").value("content", Json::array())) {
        Json item = Json::object();
        item["type"] = c.value("type", std::string("text"));
        if (c.contains("text")) item["text"] = c["text"];
        if (c.contains("data")) item["data"] = c["data"];
        if (c.contains("mimeType")) item["mimeType"] = c["mimeType"];
        items.push_back(std::move(item));
    }
    co_return Json{{"content", items}};
}

QCoro::Task<void> StdioRegistryServer::dispose() {
    if (const auto client = std::exchange(_client, nullptr)) co_await client->dispose();
}

void StdioRegistryServer::registerEverything(const QString& tag) {
    norbrel::InternalMcpRegistry::instance().registerServer(QStringLiteral("gh_mcp_everything"), [tag] {
        return std::make_shared<StdioRegistryServer>(QStringLiteral("gh_mcp_everything"), tag);
    });
}

} // namespace run_test
