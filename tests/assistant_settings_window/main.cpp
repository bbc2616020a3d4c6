// A window with the assistant settings dialog over a real playground
// controller and the application's window kit, for the desktop flow under
// Xvfb until the Assistant page opens it. The dialog opens at once on the
// tab NORBREL_TEST_ASSISTANT_TAB names, in the language NORBREL_TEST_LANGUAGE
// names (English when unset). It logs to stderr what a flow driven
// from outside follows: the keyboard focus, the current tab and the session
// model the controller runs on (never its key). F8 narrows the window to
// 650 logical pixels, F9 widens it again. NORBREL_TEST_WEBSITE_URL, when set,
// becomes the one seed URL of the website index before the dialog opens, and
// the dialog's index runs log their progress and their end.
// NORBREL_TEST_MCP_SERVER names the address of a remote server the playground
// starts with; the registry of the server catalogue is the application's
// setting (NORBREL_MCP_REGISTRY_URL).

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/agent_tools_cards.h"
#include "norbrel/widgets/assistant_mcp_servers_tab.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/norbrel_assistant_settings_dialog.h"
#include "tests/mcp_ui_core/playground_fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    norbrel::installPickerHost();
    mcp_core::setMcpRegistryBase(&norbrel::ServiceEndpoints::mcpRegistry);
    const QString language = qEnvironmentVariableIsEmpty("NORBREL_TEST_LANGUAGE")
                                 ? QStringLiteral("en")
                                 : qEnvironmentVariable("NORBREL_TEST_LANGUAGE");
    norbrel::L::setActiveLocale(language);
    QLocale::setDefault(QLocale(language));
    mcp_ui_core::McpPlaygroundLocalizations::install(language);

    mcp_core::McpLocalToolList tools;
    for (const char* n : {"get_weather", "fs_read_file", "terminal_exec", "loose_tool"})
        tools.push_back(std::make_shared<test_support::NamedTool>(QString::fromLatin1(n)));
    auto delegate = std::make_shared<test_support::RecordingDelegate>();
    mcp_ui_core::PlaygroundController controller(tools, std::nullopt, delegate);
    controller.addListener([&controller] {
        static QString last;
        const auto& custom = controller.customLlmConfig();
        const QString now = custom ? mcp_core::configKey(custom->provider()) + QLatin1Char(' ') + custom->model() +
                                         QLatin1Char(' ') + custom->baseUrl()
                                   : QString();
        if (now == last) return;
        last = now;
        if (!now.isEmpty()) say(QStringLiteral("[UI] Session model: ") + now);
    });
    controller.addListener([&controller] {
        static QStringList last;
        QStringList now;
        for (const auto& s : controller.servers())
            now << s.name() + QStringLiteral(": ") +
                       (s.isOnline() ? (*s.isOnline() ? QStringLiteral("online") : QStringLiteral("offline"))
                                     : QStringLiteral("unknown"));
        if (now == last) return;
        last = now;
        for (const QString& line : now) say(QStringLiteral("[UI] Server ") + line);
    });

    QWidget window;
    window.setWindowTitle(QStringLiteral("Assistant Settings Window"));
    window.resize(1200, 780);
    auto* narrow = new QShortcut(QKeySequence(Qt::Key_F8), &window);
    narrow->setContext(Qt::ApplicationShortcut);
    QObject::connect(narrow, &QShortcut::activated, &window, [&window] {
        window.resize(650, window.height());
        say(QStringLiteral("[UI] Width: 650"));
    });
    auto* wide = new QShortcut(QKeySequence(Qt::Key_F9), &window);
    wide->setContext(Qt::ApplicationShortcut);
    QObject::connect(wide, &QShortcut::activated, &window, [&window] {
        window.resize(1200, window.height());
        say(QStringLiteral("[UI] Width: 1200"));
    });
    QObject::connect(&app, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
        if (!now) return;
        QString name =
            now->objectName().isEmpty() ? QString::fromLatin1(now->metaObject()->className()) : now->objectName();
        // Every group has one: named by its group.
        if (name == QLatin1String("groupExpand") && now->parentWidget())
            name += QLatin1Char(':') + now->parentWidget()->objectName();
        say(QStringLiteral("[UI] Focus: ") + name);
    });
    window.show();

    const int tab = qEnvironmentVariableIntValue("NORBREL_TEST_ASSISTANT_TAB");
    QTimer::singleShot(0, &window, [&] {
        norbrel::LlmSettingsService& settings = norbrel::LlmSettingsService::instance();
        [](norbrel::LlmSettingsService* s, QWidget* w, mcp_ui_core::PlaygroundController* c,
           int first) -> QCoro::Task<void> {
            co_await s->load();
            if (const QString url = qEnvironmentVariable("NORBREL_TEST_WEBSITE_URL"); !url.isEmpty()) {
                norbrel::DataSourcesSettingsService& sources = norbrel::DataSourcesSettingsService::instance();
                co_await sources.load();
                auto saving = sources.saveWebsiteIndex(QString(), 20, url);
                co_await saving;
            }
            if (const QString url = qEnvironmentVariable("NORBREL_TEST_MCP_SERVER"); !url.isEmpty()) {
                mcp_core::McpServerConfig::Fields f;
                f.id = QStringLiteral("everything");
                f.name = QStringLiteral("Everything");
                f.url = url;
                f.description = QStringLiteral("The MCP reference server");
                const mcp_core::McpServerConfig server(f);
                auto adding = c->addServer(server);
                co_await std::move(adding);
            }
            auto* dialog = norbrel::NorbrelAssistantSettingsDialog::show(
                w, *c, first, [] { say(QStringLiteral("[UI] Window close requested")); }, {});
            QObject::connect(dialog->tabs(), &QTabWidget::currentChanged, dialog,
                             [](int index) { say(QStringLiteral("[UI] Tab: %1").arg(index)); });
            norbrel::AgentIndexRuns& runs = norbrel::AgentIndexRuns::of(*dialog);
            QObject::connect(&runs, &norbrel::AgentIndexRuns::changed, dialog, [&runs] {
                static int last = -1;
                if (!runs.website().crawling || runs.website().done == last) return;
                last = runs.website().done;
                say(QStringLiteral("[UI] Crawl: %1 / %2").arg(last).arg(runs.website().total));
            });
            QObject::connect(&runs, &norbrel::AgentIndexRuns::runEnded, dialog,
                             [] { say(QStringLiteral("[UI] Index run ended")); });
            if (auto* mcp = dialog->mcpServersTab())
                QObject::connect(mcp, &norbrel::AssistantMcpServersTab::operationEnded, mcp,
                                 [] { say(QStringLiteral("[UI] MCP operation ended")); });
            say(QStringLiteral("[UI] Dialog shown: assistantSettings"));
            // With a seed URL: the website group opens and a crawl starts, as a click would.
            if (!qEnvironmentVariable("NORBREL_TEST_WEBSITE_URL").isEmpty()) {
                QPointer<norbrel::NorbrelAssistantSettingsDialog> guard(dialog);
                QTimer::singleShot(300, dialog, [guard] {
                    auto* tile = guard->findChild<QWidget*>(QStringLiteral("group_tile_website_search"));
                    if (auto* expand =
                            tile ? tile->findChild<QAbstractButton*>(QStringLiteral("groupExpand")) : nullptr)
                        expand->click();
                    QTimer::singleShot(300, guard, [guard] {
                        if (guard) norbrel::AgentIndexRuns::of(*guard).reindexWebsites();
                    });
                });
            }
        }(&settings, &window, &controller, tab);
    });
    const int code = app.exec();
    controller.dispose();
    return code;
}
