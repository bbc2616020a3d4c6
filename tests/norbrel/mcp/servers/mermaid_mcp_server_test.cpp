// The Mermaid server against a loopback renderer: what each answer becomes,
// the request it sends, the bounds on the exchange, and where the copy of
// the image goes.
#include "norbrel/mcp/servers/mermaid_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/config/service_endpoints.h"
#include "tests/norbrel/mcp/servers/files_fixtures.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

using files_test::call;
using files_test::Json;
using files_test::payload;
using files_test::text;
using norbrel::MermaidMcpServer;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::ScopedEnv;

namespace {

const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + "IHDR-not-decoded";

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class Files_Mermaid : public ::testing::Test {
protected:
    LoopbackHttpServer renderer;
    QTemporaryDir tmp;
    ScopedEnv tmpDir{"TMPDIR", tmp.path()};
    ScopedEnv endpoint{norbrel::ServiceEndpoints::kMermaidRendererEnv, renderer.baseUrl()};

    QString sharedFolder() const { return tmp.path() + QStringLiteral("/norbrel_mcp_mermaid"); }

    Json render(MermaidMcpServer& server, Json arguments) {
        return call(server, QStringLiteral("create_mermaid_png"), std::move(arguments));
    }
    Json render(Json arguments) {
        MermaidMcpServer server;
        return render(server, std::move(arguments));
    }
};

TEST_F(Files_Mermaid, EachAnswerOfTheRendererBecomesAFileOrAnError) {
    struct Case {
        const char* label;
        FakeResponse response;
        const char* error; // nullptr: a file holding the body
    };
    FakeResponse noReason = FakeResponse::text("", 500);
    noReason.reason = QByteArray();
    const std::vector<Case> cases = {
        {"200 PNG", FakeResponse::text(kPng, 200, "image/png"), nullptr},
        {"200 SVG is kept as the image",
         FakeResponse::text("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 200, "image/svg+xml"), nullptr},
        {"400 with the PNG signature", FakeResponse::text(kPng, 400, "image/png"), nullptr},
        {"200 empty", FakeResponse::text("", 200), "Mermaid renderer returned an empty PNG response."},
        {"400 with only the four signature bytes", FakeResponse::text("\x89PNG", 400),
         "Mermaid rendering failed (400): \xEF\xBF\xBDPNG"},
        {"404 text", FakeResponse::text("Unknown diagram type", 404),
         "Mermaid rendering failed (404): Unknown diagram type"},
        {"500 empty gives the reason", FakeResponse::text("", 500),
         "Mermaid rendering failed (500): Internal Server Error"},
        {"500 empty without a reason", noReason, "Mermaid rendering failed (500): unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        renderer.enqueue("POST", "/mermaid/png", c.response);
        const Json result = render({{"md", "  graph TD; A-->B;\n"}, {"fileName", "flow"}});
        if (c.error) {
            EXPECT_EQ(result, Json({{"error", c.error}}));
            continue;
        }
        ASSERT_TRUE(result.value("success", false)) << result.dump();
        const QString path = sharedFolder() + QStringLiteral("/flow.png");
        EXPECT_EQ(result, Json({{"success", true},
                                {"message", "Mermaid PNG generated successfully."},
                                {"fileName", "flow.png"},
                                {"mimeType", "image/png"},
                                {"encoding", "base64"},
                                {"size", c.response.body.size()},
                                {"content", c.response.body.toBase64().toStdString()},
                                {"path", path.toStdString()}}));
        EXPECT_EQ(readFile(path), c.response.body) << "the copy holds this call's image";
    }

    const auto request = renderer.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Accept"), "image/png");
    EXPECT_EQ(request.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(request.body, "graph TD; A-->B;") << "the trimmed diagram";
}

TEST_F(Files_Mermaid, SettingsNamesAndRefusedInput) {
    MermaidMcpServer server;
    EXPECT_EQ(server.renderUrl(), renderer.baseUrl() + QStringLiteral("/mermaid/png"));

    auto clock = std::make_shared<mcp_core::ManualClock>(mcp_core::DateTime::fromMillisSinceEpoch(1767600000123));
    mcp_core::Clock::setInstance(clock);
    test_support::await(server.initialize({{"renderUrl", "   "}, {"filePrefix", " diagram "}}));
    EXPECT_EQ(server.renderUrl(), renderer.baseUrl() + QStringLiteral("/mermaid/png")) << "a blank URL keeps the last";
    EXPECT_EQ(server.filePrefix(), "diagram");
    renderer.setFallback([](const auto&) { return FakeResponse::text(kPng, 200, "image/png"); });
    EXPECT_EQ(render(server, {{"md", "graph TD; A-->B;"}})["fileName"], "diagram-1767600000123.png");
    mcp_core::Clock::resetInstance();

    EXPECT_EQ(render(server, {{"md", " \n "}}), Json({{"error", "Parameter \"md\" is required."}}));
    EXPECT_EQ(render(server, {{"fileName", 5}}), Json({{"error", "Parameter \"md\" is required."}}));
    EXPECT_THROW(render(server, {{"md", 5}}), mcp_core::JsonReadError);
    EXPECT_THROW(render(server, {{"md", "graph TD;"}, {"fileName", Json::array()}}), mcp_core::JsonReadError);

    const int before = renderer.requestCount();
    for (const char* url : {"ftp://127.0.0.1/mermaid/png", "not a url", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        MermaidMcpServer other;
        test_support::await(other.initialize({{"renderUrl", url}}));
        const Json result = render(other, {{"md", "graph TD; A-->B;"}});
        ASSERT_TRUE(result.contains("error"));
        EXPECT_TRUE(text(result["error"]).startsWith(QStringLiteral("Mermaid rendering failed: "))) << result.dump();
        EXPECT_EQ(result.size(), 1u);
    }
    EXPECT_EQ(renderer.requestCount(), before) << "nothing is sent to a URL that is not http or https";
}

TEST_F(Files_Mermaid, ASilentRendererAndAnOversizedAnswerAreCut) {
    MermaidMcpServer quick(std::chrono::milliseconds(300));
    FakeResponse hung;
    hung.noResponse = true;
    renderer.enqueue("POST", "/mermaid/png", hung);
    Json result = render(quick, {{"md", "graph TD; A-->B;"}});
    EXPECT_TRUE(text(result.value("error", Json(""))).startsWith(QStringLiteral("Mermaid rendering failed: Timeout")))
        << result.dump();

    renderer.enqueue("POST", "/mermaid/png", FakeResponse::stream({{kPng, 0}, {"more", 5000}}, "image/png"));
    result = render(quick, {{"md", "graph TD; A-->B;"}});
    EXPECT_TRUE(text(result.value("error", Json(""))).startsWith(QStringLiteral("Mermaid rendering failed: Timeout")))
        << "silence in the middle of the body: " << result.dump();

    QByteArray huge = kPng;
    huge.resize(MermaidMcpServer::kMaxImageBytes + 1, 'x');
    renderer.enqueue("POST", "/mermaid/png", FakeResponse::text(huge, 200, "image/png"));
    result = render({{"md", "graph TD; A-->B;"}, {"fileName", "huge"}});
    EXPECT_EQ(result,
              Json({{"error", "Mermaid rendering failed: Exception: The renderer's answer is larger than 20 MB"}}));
    EXPECT_FALSE(QFileInfo::exists(sharedFolder() + QStringLiteral("/huge.png")));
}

TEST_F(Files_Mermaid, CopiesGoOnlyWhereNobodyElseCanPlantNames) {
    renderer.setFallback([](const auto&) { return FakeResponse::text(kPng, 200, "image/png"); });

    // A link planted at the copy's name is replaced, not written through.
    const QString victim = tmp.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(writeFile(victim, "keep"));
    ASSERT_TRUE(QDir().mkpath(sharedFolder()));
    ASSERT_TRUE(QFile::link(victim, sharedFolder() + QStringLiteral("/planted.png")));
    Json result = render({{"md", "graph TD; A-->B;"}, {"fileName", "planted.png"}});
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    EXPECT_EQ(readFile(victim), "keep");
    const QFileInfo copy(sharedFolder() + QStringLiteral("/planted.png"));
    EXPECT_FALSE(copy.isSymLink());
    EXPECT_EQ(readFile(copy.filePath()), kPng);
    EXPECT_EQ(QDir(sharedFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("planted.png")})
        << "no part file is left behind";

    // A new folder is made for this user alone.
    QDir(sharedFolder()).removeRecursively();
    result = render({{"md", "graph TD; A-->B;"}, {"fileName", "fresh"}});
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(sharedFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A shared folder that is a link is not used: the copy goes to a private folder.
    QDir(sharedFolder()).removeRecursively();
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, sharedFolder()));
    result = render({{"md", "graph TD; A-->B;"}, {"fileName", "linked"}});
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    const QString path = text(result["path"]);
    EXPECT_FALSE(path.startsWith(sharedFolder() + QLatin1Char('/'))) << path.toStdString();
    EXPECT_EQ(readFile(path), kPng);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}
