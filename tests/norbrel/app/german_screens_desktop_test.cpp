// The built program in German on a real X server, by keyboard, where a
// service fails: the SSH test against a closed port, the tool server
// catalogues with no network. The failure reaches the screen as the German
// sentence of what failed (the log keeps the English original); the pictures
// under build/test/screenshots/Ui_GermanScreensDesktop/ are for a person to read.
#include "norbrel/l10n/l.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/screens/scripts/sample_scripts.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"

#include <gtest/gtest.h>

#include <QTcpServer>

namespace {

using test_support::DesktopFlow;

// A loopback port nobody listens on.
quint16 closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 2;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class Ui_GermanScreensDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
        // The services an earlier test used still point at its home.
        test_support::resetProcessWideServices();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }
    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    // What was just drawn is on the picture.
    void drawn() {
        flow->waitUntil([] { return false; }, 800);
    }

    // The text of the last log line that begins with `prefix`, the prefix left out.
    QString lastLine(const QByteArray& prefix) const {
        const QByteArray all = flow->log();
        const qsizetype at = all.lastIndexOf(prefix);
        if (at < 0) return {};
        const qsizetype end = all.indexOf('\n', at);
        return QString::fromUtf8(all.mid(at + prefix.size(), end < 0 ? -1 : end - at - prefix.size())).trimmed();
    }

    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_GermanScreensDesktop, TheSshTestAgainstAClosedPort) {
    app_test::saveLanguage(QStringLiteral("de"));
    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Tab"});
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "stepButton"; })) << flow->focused().toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: DataSourcesSettingsScreen"));

    const quint16 port = closedPort();
    ASSERT_TRUE(flow->focusOn("sshHost", "Tab", 150)) << flow->focused().toStdString();
    flow->type(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(flow->focusOn("sshPort")) << flow->focused().toStdString();
    flow->keys({"ctrl+a"});
    flow->type(QString::number(port));
    ASSERT_TRUE(flow->focusOn("sshUsername")) << flow->focused().toStdString();
    flow->type(QStringLiteral("ann"));
    ASSERT_TRUE(flow->focusOn("sshPassword")) << flow->focused().toStdString();
    flow->type(QStringLiteral("secret"));
    ASSERT_TRUE(flow->focusOn("testSshButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    // The log keeps the English original.
    ASSERT_TRUE(logs(
        "[DataSources] SSH test failed: Exception: Could not connect to 127.0.0.1:" + QByteArray::number(port) + ": "));
    drawn();
    flow->shot("ssh_closed_port");
    EXPECT_EQ(flow->stop(), 0);
}

// Every catalogue of the tool server library at a loopback port nobody
// listens on, as with no network: the curated list falls back to the copy the
// program brings, the directories that show it offer to browse again, and the
// one that has nothing else to show says in German what failed.
TEST_F(Ui_GermanScreensDesktop, TheToolServerCataloguesWithNoNetwork) {
    app_test::saveLanguage(QStringLiteral("de"));
    const quint16 port = closedPort();
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ASSERT_TRUE(app_test::saveDefaultProfile(nowhere + QStringLiteral("/v1")));
    auto& env = flow->environment();
    env.insert("NORBREL_GITHUB_MCP_REGISTRY_URL", nowhere + "/registry.json");
    env.insert("NORBREL_MCP_REGISTRY_URL", nowhere);
    env.insert("NORBREL_SMITHERY_REGISTRY_URL", nowhere + "/smithery");
    env.insert("NORBREL_SMITHERY_SERVER_URL", nowhere + "/hosted");
    env.insert("NORBREL_GLAMA_CATALOG_URL", nowhere + "/api/mcp/v1");

    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(flow->answerHintOfferLater()) << flow->focused().toStdString();
    ASSERT_TRUE(flow->openSettings()) << flow->log().right(4000).toStdString();
    // The desktop features card's registry tile follows the scripts card's
    // three tiles and the Python tools tile.
    ASSERT_TRUE(flow->focusOn("featureTile", "Tab", 200)) << flow->focused().toStdString();
    for (int tile = 0; tile < 4; ++tile) {
        const int before = flow->countInLog("[UI] Focus: featureTile");
        flow->keys({"Tab"});
        ASSERT_TRUE(flow->waitUntil([&] { return flow->countInLog("[UI] Focus: featureTile") > before; }));
    }
    for (int attempt = 0; attempt < 3 && flow->countInLog("[UI] Page shown: githubMcpRegistryScreen") == 0; ++attempt) {
        flow->keys({"Return"});
        if (flow->waitForLog("[UI] Page shown: githubMcpRegistryScreen", 1, 5000)) break;
        flow->keys({"Tab"});
        ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "featureTile"; }));
        ASSERT_TRUE(flow->focusOn("featureTile", "Tab", 200)) << flow->focused().toStdString();
    }
    ASSERT_TRUE(logs("[UI] Page shown: githubMcpRegistryScreen"));

    // Ctrl+Tab walks the sources: My Servers, the curated list, Glama, the registry, Smithery.
    ASSERT_TRUE(flow->focusOn("source_manual", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"ctrl+Tab"});
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "source_norbrel"; })) << flow->focused().toStdString();
    drawn();
    flow->shot("curated_no_network");
    const struct {
        const char* source;
        const char* step;
    } directories[] = {{"glama", "glama_no_network"}, {"pulsemcp", "registry_no_network"}};
    for (const auto& [source, step] : directories) {
        SCOPED_TRACE(source);
        flow->keys({"ctrl+Tab"});
        ASSERT_TRUE(logs("[MCP Registry] Catalogue page failed: " + QByteArray(source) + ": "));
        ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "source_" + QString::fromLatin1(source); }))
            << flow->focused().toStdString();
        drawn();
        flow->shot(QString::fromLatin1(step));
    }

    flow->keys({"ctrl+Tab"});
    ASSERT_TRUE(logs("[MCP Registry] Catalogue page failed: smithery: "));
    ASSERT_TRUE(logs("[UI] Error shown: catalogue_smithery: "));
    drawn();
    flow->shot("smithery_no_network");
    const QString shown = lastLine("[UI] Error shown: catalogue_smithery: ");
    EXPECT_EQ(shown, norbrel::LDe().catSmitheryFailed() + " | " +
                         QStringLiteral("Verbindung abgelehnt (127.0.0.1:%1)").arg(port));
    for (const char* foreign : {"Exception", "Socket", "QNetworkReply", "Connection", "refused", "Failed"})
        EXPECT_FALSE(shown.contains(QLatin1String(foreign))) << foreign << " in " << shown.toStdString();
    // The log keeps the English original.
    EXPECT_TRUE(flow->log().contains("Catalogue page failed: smithery: SocketException: Connection refused"));
    flow->stop();
}

// The Python library as a new user finds it after adding the samples: the
// rows one height, each "Nicht initialisiert" badge a pill beside its name.
TEST_F(Ui_GermanScreensDesktop, ThePythonLibraryWithItsSamples) {
    app_test::saveLanguage(QStringLiteral("de"));
    {
        auto& library = norbrel::PyToolLibraryService::instance();
        test_support::await(library.load());
        for (const auto& sample : norbrel::samples::pythonSamples()) {
            norbrel::PyToolDefinition::Create create;
            create.name = sample.name;
            create.description = sample.description;
            create.code = sample.code;
            create.requirements = sample.requirements;
            create.inputSchema = sample.inputSchema;
            test_support::await(library.save(norbrel::PyToolDefinition::create(create)));
        }
        test_support::resetProcessWideServices();
    }
    // A configured model, so the first start offers the hints and then shows the home screen.
    ASSERT_TRUE(app_test::saveDefaultProfile(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())));
    ASSERT_TRUE(flow->start());
    ASSERT_FALSE(flow->waitForWindow().isEmpty());
    ASSERT_TRUE(flow->answerHintOfferLater()) << flow->focused().toStdString();
    ASSERT_TRUE(flow->openSettings()) << flow->log().right(4000).toStdString();
    // The Python tools tile follows the scripts card's three tiles.
    ASSERT_TRUE(flow->focusOn("featureTile", "Tab", 200)) << flow->focused().toStdString();
    for (int tile = 0; tile < 3; ++tile) {
        const int before = flow->countInLog("[UI] Focus: featureTile");
        flow->keys({"Tab"});
        ASSERT_TRUE(flow->waitUntil([&] { return flow->countInLog("[UI] Focus: featureTile") > before; }));
    }
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: pyToolLibraryScreen"));
    drawn();
    flow->shot("python_library_samples");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
