// The data-source page's state: the rules that turn typed texts into stored
// values, loading from the local settings and from the task server, and
// Save in both modes (the server's PUT body as it goes over the wire).
#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "norbrel/l10n/l.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "tests/support/fake_task_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DataSourcesViewModel;
using norbrel::EmailProvider;
using norbrel::NoticeTone;
using test_support::await;
using test_support::FakeResponse;
using test_support::FakeTaskServer;

namespace {

using VM = DataSourcesViewModel;
using Ui_DataSourcesState = data_sources_test::DataSourcesFixture;

// Checks the page's model without any widgets: first its static rules on plain values, then whole
// loads and saves, where a test opens the model, changes the texts in state(), awaits save() and
// looks at the notice and at what was stored or sent. This helper serves the server tests. It
// copies out the recorded requests whose method and path both match, in the order they arrived.
// The load uses the same path as the Save, so the method has to be compared too; an empty result
// proves that nothing was sent.
std::vector<test_support::RecordedRequest> requestsTo(FakeTaskServer& server, const QByteArray& method,
                                                      const QByteArray& path) {
    std::vector<test_support::RecordedRequest> out;
    for (const auto& r : server.http().requests())
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

// Text that is no number falls back to a default, while a number out of range moves to the nearest
// limit. For the size "abc" gives 1 and "-3" gives 0.1; for the pages "abc" gives 100 and "-7"
// gives 1.
TEST(Ui_DataSourcesStateRules, TypedNumbersClampAndFallBack) {
    // "nan" needs its own row: Qt reads it as a number, yet it compares as neither too small nor
    // too large, so a plain clamp would let it through.
    const std::vector<std::pair<QString, double>> sizes = {{"abc", 1.0}, {"0", 0.1},  {"80", 50.0}, {" 2.5 ", 2.5},
                                                           {"", 1.0},    {"-3", 0.1}, {"nan", 1.0}};
    for (const auto& [text, gb] : sizes) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_DOUBLE_EQ(VM::parseSizeLimit(text), gb);
    }
    // Whole sizes are shown without decimals, so 1.0 comes back to the field as "1" and not "1.0".
    const std::vector<std::pair<double, QString>> shown = {{1.0, "1"}, {2.5, "2.5"}, {50.0, "50"}, {0.1, "0.1"}};
    for (const auto& [gb, text] : shown) EXPECT_EQ(VM::formatSizeLimit(gb), text) << gb;
    const std::vector<std::pair<QString, std::int64_t>> pages = {{"0", 1},     {"5000", 1000}, {"", 100},
                                                                 {"abc", 100}, {" 250 ", 250}, {"-7", 1}};
    for (const auto& [text, n] : pages) EXPECT_EQ(VM::effectiveMaxPages(text), n) << text.toStdString();
}

// Covers the texts derived for display, and the check that turns a typed server path into a stored
// one.
TEST(Ui_DataSourcesStateRules, CronCategoriesAndLabels) {
    const std::vector<std::pair<QString, QString>> crons = {
        {"*/30 * * * *", "hourly"}, {"0 */4 * * *", "hourly"}, {"15 3 * * *", "daily"}, {"0 9 * * 1,3", "weekly"},
        {"0 9 1 * *", "monthly"},   {"0 9 * * *", "daily"},    {"* * * *", ""},         {"", ""},
        {"0 9 1 6 *", "daily"}};
    for (const auto& [cron, category] : crons) EXPECT_EQ(VM::cronCategory(cron), category) << cron.toStdString();

    // The scheme is dropped, and so is a path that is only "/". An address typed without a scheme
    // stays as it is, with its last slash.
    EXPECT_EQ(VM::urlLabel("https://docs.example.com/docs/intro"), "docs.example.com/docs/intro");
    EXPECT_EQ(VM::urlLabel("https://docs.example.com/"), "docs.example.com");
    EXPECT_EQ(VM::urlLabel("docs.example.com/guide/"), "docs.example.com/guide/");
    // The last part that isn't empty is the label, with either kind of slash. If there is no such
    // part the text itself is returned, so the label isn't blank.
    EXPECT_EQ(VM::folderLabel("/home/ann/reports/"), "reports");
    EXPECT_EQ(VM::folderLabel("C:\\data\\scans"), "scans");
    EXPECT_EQ(VM::folderLabel("///"), "///");

    // Spaces around the path and slashes at its end are removed. An empty result means that the
    // text can't be used: a relative path, or slashes with nothing between them.
    const std::vector<std::pair<QString, QString>> paths = {
        {"/a///", "/a"}, {"  /srv/docs/ ", "/srv/docs"}, {"///", ""}, {"docs/x", ""}};
    for (const auto& [typed, stored] : paths) EXPECT_EQ(VM::normaliseServerPath(typed), stored) << typed.toStdString();
}

TEST(Ui_DataSourcesStateRules, LastIndexedReadsAsRelativeTime) {
    // The current time is passed in as a fixed value, so the results don't depend on the clock.
    const DateTime now = *DateTime::fromFields(2026, 3, 5, 9, 0, 0);
    // Units are rounded down: 90 seconds are one minute and 25 hours are one day.
    EXPECT_EQ(VM::formatLastIndexed(now.addSecs(-90), now), "1m ago");
    EXPECT_EQ(VM::formatLastIndexed(now.addSecs(-25 * 3600), now), "1d ago");
    EXPECT_EQ(VM::formatLastIndexed(now.addSecs(-3 * 3600), now), "3h ago");
    // A time 30 seconds ahead, as when two clocks differ a little, must not give a negative age.
    EXPECT_EQ(VM::formatLastIndexed(now.addSecs(30), now), "just now");
    // Ten days back is shown as a date: five days lead from 5 March to 28 February, five more to
    // the 23rd.
    EXPECT_EQ(VM::formatLastIndexed(now.addSecs(-10 * 86400), now), "2026-02-23");
}

// The stored email provider isn't a field of its own in the state but follows from the two
// switches. Both on gives gmail, both off gives none, and a stored imap opens with only the
// sending switch on.
TEST_F(Ui_DataSourcesState, LocalLoadAndSaveFollowTheSwitches) {
    await(service().saveEmail({.provider = EmailProvider::imap, .enabled = true, .imapHost = "imap.peer.test"}));
    await(service().saveDuckDbSettings(2.5));
    auto& vm = open();
    EXPECT_FALSE(vm.state().gmailSwitch) << "an imap set-up opens with Gmail off";
    EXPECT_TRUE(vm.state().emailSendSwitch);
    EXPECT_EQ(vm.state().sizeLimit, "2.5");
    EXPECT_EQ(vm.state().testVia, "imap") << "no Gmail tokens are stored";

    vm.state().gmailSwitch = true;
    // The state keeps the text as typed; Save applies the limits, so "80" is stored as 50 and
    // "5000" as 1000.
    vm.state().sizeLimit = "80";
    vm.state().maxPages = "5000";
    vm.state().websiteUrls = {"https://a.test", "https://b.test"};
    const norbrel::Notice saved = await(vm.save());
    EXPECT_EQ(saved.tone, NoticeTone::success) << saved.text.toStdString();
    EXPECT_TRUE(saved.closePage);
    EXPECT_EQ(service().emailProvider(), EmailProvider::gmail) << "both switches on: gmail";
    EXPECT_TRUE(service().emailEnabled());
    EXPECT_DOUBLE_EQ(service().duckDbIndexSizeLimitGb(), 50.0);
    EXPECT_EQ(service().websiteIndexMaxPages(), 1000);
    EXPECT_EQ(service().websiteIndexUrls(), "https://a.test, https://b.test");

    // Saves a second time with the same model, which stays usable after a save that asked to close
    // the page.
    vm.state().gmailSwitch = false;
    vm.state().emailSendSwitch = false;
    await(vm.save());
    EXPECT_EQ(service().emailProvider(), EmailProvider::none);
    EXPECT_FALSE(service().emailEnabled());
}

// A position counts only as a pair. With one half missing the stored position stays at 48.1, with
// both fields empty it is cleared, and with both filled it is replaced by 52.5.
TEST_F(Ui_DataSourcesState, LocalLocationIsKeptClearedOrStored) {
    await(service().saveLocation(48.1, 11.5));
    auto& vm = open();
    // Coordinates are loaded as text with six decimals.
    EXPECT_EQ(vm.state().latitude, "48.100000");
    struct Case {
        const char* lat;
        const char* lng;
        std::optional<double> storedLat;
    };
    const std::vector<Case> cases = {{"52.5", "", 48.1}, {"", "", std::nullopt}, {"52.5", "13.4", 52.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lat) + "/" + c.lng);
        // The case with empty fields leaves no position behind. Storing one again gives the last
        // case an old value to replace.
        if (!service().locationLat()) await(service().saveLocation(48.1, 11.5));
        vm.state().latitude = c.lat;
        vm.state().longitude = c.lng;
        await(vm.save());
        EXPECT_EQ(service().locationLat(), c.storedLat);
    }
}

// Fixes the whole body of a server Save, including the groups that nobody touched.
TEST_F(Ui_DataSourcesState, ServerSaveSendsTheGoldenBody) {
    FakeTaskServer server;
    // Only two groups are filled on the server, so the other values in the golden text show what
    // the page sends for settings the server left out.
    server.setSettings(
        "data_sources",
        Json{{"email", {{"provider", "imap"}, {"enabled", true}, {"imap_host", "imap.srv.test"}}},
             {"whatsapp", {{"enabled", true}, {"mode", "callmebot"}, {"callmebot_api_key", "cmb-key"}}}});
    auto& vm = open(norbrel_api::ServerApiClient(server.baseUrl()));
    ASSERT_TRUE(vm.loadError().isEmpty()) << vm.loadError().toStdString();
    EXPECT_EQ(vm.state().whatsAppMode, "callmebot");
    EXPECT_EQ(vm.state().testVia, "imap");
    auto& s = vm.state();
    // These texts can't be stored as typed: the ports fall back to 993 and 22, the pages to 100,
    // and the size rises to 0.1.
    s.imapPort = "x";
    s.sizeLimit = "0";
    s.maxPages = "abc";
    s.latitude = "52.5"; // only a latitude: both go as null
    s.websiteUrls = {"https://a.test", "https://b.test"};
    s.rootPaths = {"/srv/a", "/srv/b"};
    s.sshPort = "abc";
    ASSERT_EQ(await(vm.save()).tone, NoticeTone::success);

    const auto puts = requestsTo(server, "PUT", "/api/v1/settings/data-sources");
    ASSERT_EQ(puts.size(), 1u);
    // The pieces join into one line of JSON without spaces. The website addresses are joined with
    // a comma and a space, the folders with a semicolon.
    const char* golden =
        R"({"email":{"provider":"imap","enabled":true,"gmail_client_id":"","gmail_client_secret":"",)"
        R"("imap_host":"imap.srv.test","imap_port":993,"imap_username":"","imap_password":"","imap_use_ssl":true,)"
        R"("smtp_host":"","smtp_port":587,"smtp_sender":"","notification_email_enabled":false},)"
        R"("web_search":{"provider":"duckduckgo","enabled":false,"api_key":"","engine_id":"","max_results":5,)"
        R"("custom_provider_name":"","custom_endpoint":"","duckdb_index_size_limit_gb":0.1,"output_retention_days":2},)"
        R"("website_index":{"urls":"https://a.test, https://b.test","max_pages":100,"cron":""},)"
        R"("document_index":{"root_paths":"/srv/a;/srv/b","file_types":"pdf,md,docx","cron":""},)"
        R"("cloud_storage":{"google_drive_enabled":false,"one_drive_enabled":false,"one_drive_client_id":"",)"
        R"("one_drive_tenant_id":""},"location":{"lat":null,"lng":null},)"
        R"("ssh":{"host":"","port":22,"username":"","password":"","private_key":""},)"
        R"("slack":{"enabled":false,"webhook_url":"","bot_token":"","default_channel":""},)"
        R"("home_assistant":{"base_url":"","token":""},)"
        R"("whatsapp":{"enabled":true,"mode":"callmebot","phone_number_id":"","access_token":"",)"
        R"("default_recipient":"","callmebot_api_key":"cmb-key"}})";
    // Parsing and dumping the golden text gives both sides the same layout. Comparing the dumps
    // also tells 100 from 100.0, which would be equal as Json values.
    EXPECT_EQ(puts.front().json().dump(), Json::parse(golden).dump());
}

// A page that never got the server's values must not save, or its empty fields would overwrite
// what the server holds.
TEST_F(Ui_DataSourcesState, FailedServerFetchShowsTheErrorAndNeverSaves) {
    // Gives the local settings a host that would show up in the state if a failed load fell back
    // on them.
    await(service().saveSsh("local.host", 22, "me", "pw", ""));
    FakeTaskServer server;
    // Queued once, so the reload further down is answered normally.
    server.http().enqueue("GET", "/api/v1/settings/data-sources", FakeResponse::json(Json{{"error", "down"}}, 503));
    auto& vm = open(norbrel_api::ServerApiClient(server.baseUrl()));
    EXPECT_FALSE(vm.loadError().isEmpty());
    EXPECT_FALSE(vm.canSave());
    EXPECT_TRUE(vm.state().sshHost.isEmpty()) << "local values are not shown as the server's";
    // A Save that isn't allowed returns an empty notice, with neither success nor error, and sends
    // no request.
    EXPECT_TRUE(await(vm.save()).isEmpty());
    EXPECT_TRUE(requestsTo(server, "PUT", "/api/v1/settings/data-sources").empty());

    // Reload once the server answers: the page can save again.
    await(vm.initFromService());
    EXPECT_TRUE(vm.loadError().isEmpty());
    EXPECT_TRUE(vm.canSave());
    EXPECT_EQ(await(vm.save()).tone, NoticeTone::success);
    // The count covers the whole test, so a single PUT also proves that the refused Save sent
    // none.
    EXPECT_EQ(requestsTo(server, "PUT", "/api/v1/settings/data-sources").size(), 1u);
}

TEST_F(Ui_DataSourcesState, RejectedServerSaveShowsTheFailureAndChangesNothingLocally) {
    FakeTaskServer server;
    auto& vm = open(norbrel_api::ServerApiClient(server.baseUrl()));
    // The refusal is queued for a PUT, so it meets the Save and not a load.
    server.http().enqueue("PUT", "/api/v1/settings/data-sources", FakeResponse::json(Json{{"error", "no"}}, 400));
    vm.state().sshHost = "typed.host";
    const norbrel::Notice failed = await(vm.save());
    EXPECT_EQ(failed.tone, NoticeTone::error);
    EXPECT_TRUE(failed.text.startsWith(norbrel::L::of().saveFailedPrefix())) << failed.text.toStdString();
    EXPECT_FALSE(failed.closePage);
    // In server mode a typed host goes only to the server; after the rejection the local settings
    // are still empty.
    EXPECT_TRUE(service().sshHost().isEmpty());
    EXPECT_TRUE(vm.canSave()) << "the page stays open and can try again";
}

// Passwords, keys and tokens go to a task server only over https or on this
// computer. To a plain-http address elsewhere the Save sends nothing and says
// why: the refusal comes before any connection, so the test reaches no host.
TEST_F(Ui_DataSourcesState, SecretsGoToAPlainHttpServerOnlyOnThisComputer) {
    const Json answer = {{"ssh", {{"host", "srv"}, {"password", "ssh-secret"}}}};
    const std::pair<const char*, bool> rules[] = {{"http://203.0.113.5:8000", false}, {"http://tasks.example", false},
                                                  {"ftp://127.0.0.1", false},         {"https://tasks.example", true},
                                                  {"https://203.0.113.5:8443", true}, {"http://127.0.0.1:8000", true},
                                                  {"http://localhost:8000", true},    {"http://[::1]:8000", true}};
    for (const auto& [url, goes] : rules) EXPECT_EQ(norbrel_api::ServerApiClient::secretsMayGoTo(url), goes) << url;

    // Built directly and given its answer by hand, because open() would load from the address and
    // so try to connect to it.
    norbrel::DataSourcesViewModel remote(shared(), norbrel_api::ServerApiClient("http://203.0.113.5:8000", "k"));
    remote._openedOn(answer);
    // Makes sure that the refusal below comes from the rule about secrets and not from a page that
    // couldn't save anyway.
    ASSERT_TRUE(remote.canSave());
    remote.state().imapPassword = "imap-secret";
    const norbrel::Notice refused = await(remote.save());
    EXPECT_EQ(refused.tone, NoticeTone::error);
    EXPECT_EQ(refused.text, norbrel::L::of().serverSecretsRefused());
    EXPECT_FALSE(refused.closePage);
    EXPECT_TRUE(remote.canSave()) << "the page stays open with what was typed";
    EXPECT_EQ(remote.state().imapPassword, "imap-secret");

    // The same Save to a task server on this computer goes.
    FakeTaskServer server;
    // Gives the server the same settings, so the address is what differs between the two saves.
    server.setSettings("data_sources", answer);
    auto& local = open(norbrel_api::ServerApiClient(server.baseUrl()));
    local.state().imapPassword = "imap-secret";
    EXPECT_EQ(await(local.save()).tone, NoticeTone::success);
    const auto puts = requestsTo(server, "PUT", "/api/v1/settings/data-sources");
    ASSERT_EQ(puts.size(), 1u);
    // The password is in the body that arrived, so the rule lets secrets through unchanged and
    // doesn't strip them.
    EXPECT_EQ(puts.front().json()["email"]["imap_password"], "imap-secret");
}

} // namespace
