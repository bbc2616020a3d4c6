// The Tools tab's rules without a widget: the offered cards, the prompt
// insert lines, website addresses and chips, integer bounds, booleans,
// folder lists, registry de-duplication and the step editor's tool groups.
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace norbrel::tools_tab;
using norbrel_api::GithubMcpServerDefinition;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;

namespace {

// Reduces the offered cards to their types, in order, so that contains and count can be used on
// them.
QStringList typesOf(const std::vector<InternalMcpInfo>& infos) {
    QStringList out;
    for (const auto& i : infos) out << i.type;
    return out;
}

InternalMcpInfo info(const QString& type, const QString& name) {
    InternalMcpInfo i;
    i.type = type;
    i.displayName = name;
    return i;
}

} // namespace

TEST(Ui_ToolsTabRules, OfferedServersFollowTheModeOneCardPerTypeUpperCaseFirst) {
    // The real registry and not a made-up list, so a newly added server type is held to these
    // rules too.
    const auto all = InternalMcpRegistry::instance().availableServers();
    const QStringList local = typesOf(offeredServers(all, false));
    const QStringList remote = typesOf(offeredServers(all, true));
    // These five are offered only when tasks run locally; the server mode list has to leave them
    // out.
    for (const char* type : {"chart", "gmail", "google_calendar", "google_drive", "pdf"}) {
        EXPECT_TRUE(local.contains(QLatin1String(type))) << type;
        EXPECT_FALSE(remote.contains(QLatin1String(type))) << type;
    }
    // Together with the loop above this fixes the difference: a sixth type lost in server mode
    // would raise it to 6.
    EXPECT_EQ(local.size() - remote.size(), 5);
    EXPECT_FALSE(local.contains("toolbox"));
    EXPECT_FALSE(local.contains("web_crawl"));
    EXPECT_EQ(local.count("website_search"), 1);

    // Code unit order, a repeated type keeps its first description, registry servers stay out.
    const auto sorted = offeredServers({info("b", "beta"), info("a", "Zed"), info("c", "alpha"), info("b", "again"),
                                        info("gh_mcp_x", "Aaa"), info("toolbox", "Toolbox")},
                                       false);
    // Six go in and three stay. "gh_mcp_x" and "toolbox" are left out, and the second "b" gives
    // way to the first, so "beta" stays and "again" is dropped. "Zed" leads because a capital Z
    // has a lower code than any small letter.
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].displayName, "Zed");
    EXPECT_EQ(sorted[1].displayName, "alpha");
    EXPECT_EQ(sorted[2].displayName, "beta");
}

TEST(Ui_ToolsTabRules, CallLinesGoOnTheirOwnLineTrimmed) {
    struct Case {
        QString prompt;
        CallKind kind;
        QString name;
        std::optional<QString> expected;
    };
    // Blank lines at the end of the prompt are cut before the call goes on a new line, and an
    // empty prompt gets no leading line break. The name is trimmed, so "  fmt  " becomes "fmt". A
    // name of blanks alone gives nullopt, which is distinct from an unchanged prompt.
    const Case cases[] = {
        {"Do it\n\n  \n", CallKind::script, "backup", "Do it\nexecute script \"backup\""},
        {"", CallKind::script, "backup", "execute script \"backup\""},
        {"x", CallKind::jsTool, "  fmt  ", "x\nrun JS tool \"fmt\" with args {}"},
        {"x", CallKind::pyTool, "calc", "x\nrun Python tool \"calc\" with args {}"},
        {"x", CallKind::script, "   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(promptWithCall(c.prompt, c.kind, c.name), c.expected) << c.prompt.toStdString();
}

TEST(Ui_ToolsTabRules, WebsiteAddressesAndTheirChips) {
    // An address without a scheme gets https, while a given http is kept. The part after # is
    // dropped and outer blanks are trimmed. Another scheme, a scheme without a host and blank text
    // all give nullopt.
    const std::pair<QString, std::optional<QString>> urls[] = {
        {"docs.example.com/guide#intro", "https://docs.example.com/guide"},
        {"  http://example.org  ", "http://example.org"},
        {"ftp://example.org", std::nullopt},
        {"https://", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [text, expected] : urls) EXPECT_EQ(normalizeWebsiteUrl(text), expected) << text.toStdString();

    // The chip leaves out the scheme and the slash that stands alone after the host, but keeps a
    // real path. An address without a scheme passes through as it is.
    const std::pair<QString, QString> chips[] = {
        {"https://example.org/", "example.org"},
        {"https://example.org", "example.org"},
        {"https://example.org/docs/api", "example.org/docs/api"},
        {"example.org/a", "example.org/a"},
    };
    for (const auto& [url, label] : chips) EXPECT_EQ(websiteChipLabel(url), label) << url.toStdString();
    // Split at commas; parts are trimmed and the blank one in the middle is dropped.
    EXPECT_EQ(splitWebsites(" a.org, ,b.org "), QStringList({"a.org", "b.org"}));
}

TEST(Ui_ToolsTabRules, IntegerBoundsComeFromTheSchemaOrKeepTheDefault) {
    const auto fetch = InternalMcpRegistry::instance().create("fetch");
    const auto site = InternalMcpRegistry::instance().create("website_search");
    // Both servers are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(fetch && site);
    const IntBounds fetchBounds = integerBounds(fetch->initParamSchema()["properties"]["defaultMaxLength"],
                                                fetch->defaultInitParams()["defaultMaxLength"]);
    const IntBounds pageBounds =
        integerBounds(site->initParamSchema()["properties"]["maxPages"], site->defaultInitParams()["maxPages"]);
    // With both bounds given in the schema, the default of 7 has no effect on them: 4 is refused
    // and 9 accepted.
    const IntBounds explicitBounds = integerBounds(Json{{"min", 5}, {"max", 9}}, Json(7));
    using K = IntReading::Kind;
    struct Case {
        IntBounds bounds;
        QString text;
        K kind;
    };
    // Both ends belong to the range: 1 and 1000 are values, 0 and 1001 are not. Text that is not
    // wholly a number, such as "12a" or an empty field, is told apart from a number outside the
    // range. Outer blanks do not matter, so " 9 " reads as 9.
    const Case cases[] = {
        {pageBounds, "0", K::outOfRange},    {pageBounds, "1", K::value},     {pageBounds, "1000", K::value},
        {pageBounds, "1001", K::outOfRange}, {fetchBounds, "5000", K::value}, {fetchBounds, "5001", K::outOfRange},
        {pageBounds, "12a", K::notNumber},   {pageBounds, "", K::notNumber},  {explicitBounds, "4", K::outOfRange},
        {explicitBounds, " 9 ", K::value},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readInteger(c.text, c.bounds).kind, c.kind)
            << c.text.toStdString() << " in " << c.bounds.min << ".." << c.bounds.max;
}

TEST(Ui_ToolsTabRules, BooleansFoldersAndRegistryRepeats) {
    EXPECT_EQ(readBoolean(Json(true)), true);
    EXPECT_EQ(readBoolean(Json("false")), false);
    EXPECT_EQ(readBoolean(Json(" TRUE ")), true);
    // Neither "yes" nor the number 1 is read as a boolean. The result is nullopt and not false, so
    // a caller can tell an unreadable value from one that was switched off.
    EXPECT_EQ(readBoolean(Json("yes")), std::nullopt);
    EXPECT_EQ(readBoolean(Json(1)), std::nullopt);

    // Folders are trimmed, blank parts dropped and repeats removed, with the order of first
    // appearance kept: the second "/a" adds nothing.
    EXPECT_EQ(splitRootPaths(" /a ; /b;;/a; "), QStringList({"/a", "/b"}));
    QStringList ten;
    // Builds exactly as many different folders as the limit allows, so all of them must come back.
    for (int i = 0; i < kMaxRootPaths; ++i) ten << QStringLiteral("/d%1").arg(i);
    EXPECT_EQ(splitRootPaths(ten.join(';')).size(), kMaxRootPaths);

    const auto def = [](const QString& id, const QString& name, const QString& package) {
        return GithubMcpServerDefinition(id, name, name, package, mcp_core::DateTime::now());
    };
    // Packages are compared without regard to case, so "2" repeats "1". Where the package is empty
    // the name takes its place, also without regard to case, so "4" repeats "3". The first of each
    // pair is kept, in the given order.
    const auto kept = dedupeGithubMcpServers({def("1", "one", "@x/Server"), def("2", "two", "@X/server"),
                                              def("3", "Solo", ""), def("4", "solo", ""), def("5", "five", "p5")});
    QStringList ids;
    for (const auto& d : kept) ids << d.id();
    EXPECT_EQ(ids, QStringList({"1", "3", "5"}));
}

namespace {

ToolGroupSources sources() {
    ToolGroupSources s;
    s.builtIn = [](const QString& type) -> std::optional<std::pair<QString, QStringList>> {
        if (type == "toolbox") return std::make_pair(QString("Toolbox"), QStringList{"get_time"});
        if (type == "fetch") return std::make_pair(QString("Fetch"), QStringList{"fetch"});
        if (type == "notools") return std::make_pair(QString("None"), QStringList{});
        return std::nullopt;
    };
    return s;
}

// The name is optional here because some tests are about the label that is chosen when it is
// blank.
McpToolConfig server(const QString& url, std::optional<QString> name, QStringList discovered = {}) {
    McpToolConfig::Options o;
    o.name = std::move(name);
    o.discoveredTools = std::move(discovered);
    return McpToolConfig(url, o);
}

QStringList labels(const QList<mcp_ui_core::ToolGroup>& groups) {
    QStringList out;
    for (const auto& g : groups) out << g.label;
    return out;
}

} // namespace

TEST(Ui_ToolsTabRules, ToolGroupsForSteps) {
    // Toolbox off and nothing chosen: no groups.
    {
        ToolGroupSources s = sources();
        // The toolbox is on unless a test turns it off, as the next block shows by expecting its
        // group without asking for it.
        s.toolboxEnabled = false;
        EXPECT_TRUE(availableToolGroupsForSteps(s).isEmpty());
    }
    // A disabled entry gives none; an unknown type is skipped and logged; a server without tools is skipped.
    {
        test_support::LogCapture logs;
        ToolGroupSources s = sources();
        // Four entries, one group: the first has tools and its own label replaces "Fetch"; the
        // second is switched off, the third unknown and the fourth without tools. The Toolbox
        // group stands in front of it.
        s.internalMcps = {InternalMcpEntry("1", "fetch", {.label = "My fetch"}),
                          InternalMcpEntry("2", "fetch", {.enabled = false}), InternalMcpEntry("3", "nosuch"),
                          InternalMcpEntry("4", "notools")};
        const auto groups = availableToolGroupsForSteps(s);
        EXPECT_EQ(labels(groups), QStringList({"Toolbox", "My fetch"}));
        EXPECT_TRUE(logs.contains("[MCP Registry] Unknown MCP type: nosuch"));
    }
    // A registry server never discovered still has a group, labelled by library name, then label, then id.
    {
        ToolGroupSources s = sources();
        s.toolboxEnabled = false;
        // An empty string means that the library has no name for the id. "lab" then falls back to
        // the entry's label, and the third entry, without either, to the id left after "gh_mcp_".
        s.registryName = [](const QString& id) { return id == "known" ? QString("Known Server") : QString(); };
        s.internalMcps = {InternalMcpEntry("1", "gh_mcp_known"), InternalMcpEntry("2", "gh_mcp_lab", {.label = "Lab"}),
                          InternalMcpEntry("3", "gh_mcp_bare")};
        const auto groups = availableToolGroupsForSteps(s);
        EXPECT_EQ(labels(groups), QStringList({"Known Server", "Lab", "bare"}));
        for (const auto& g : groups) EXPECT_TRUE(g.toolNames.isEmpty());
    }
    // A global URL also among the agent's own servers gives one group, under the global one.
    {
        ToolGroupSources s = sources();
        s.toolboxEnabled = false;
        // A global server takes part only if its address is selected here; being listed in
        // globalServers is not enough to show that the agent uses it.
        s.selectedGlobalServerUrls = {"https://g.example/mcp"};
        s.globalServers = {server("https://g.example/mcp", "Global", {"a"})};
        // The first server shares its address with the selected global one, so neither its label
        // "Own" nor its tool "b" may appear. The second has no names of its own and gets "found"
        // from the discovered map, which is keyed by address.
        s.mcpServers = {server("https://g.example/mcp", "Own", {"b"}), server("https://o.example/mcp", " ", {})};
        s.discovered = {{"https://o.example/mcp", {"found"}}};
        const auto groups = availableToolGroupsForSteps(s);
        // An assertion that ends the test, since the lines below index into the list.
        ASSERT_EQ(groups.size(), 2);
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments.
        EXPECT_EQ(groups[0], (mcp_ui_core::ToolGroup{"Global", {"a"}}));
        // A blank name gives the URL as label.
        EXPECT_EQ(groups[1], (mcp_ui_core::ToolGroup{"https://o.example/mcp", {"found"}}));
    }
    // A blank global name with no other name is labelled with its URL.
    {
        ToolGroupSources s = sources();
        s.toolboxEnabled = false;
        s.selectedGlobalServerUrls = {"https://g.example/mcp"};
        s.globalServers = {server("https://g.example/mcp", "  ")};
        EXPECT_EQ(labels(availableToolGroupsForSteps(s)), QStringList({"https://g.example/mcp"}));
    }
    // Live names win over longer discovered ones.
    {
        ToolGroupSources s = sources();
        s.toolboxEnabled = false;
        s.internalMcps = {InternalMcpEntry("1", "gh_mcp_r", {.label = "R"})};
        // The two sources use different keys for the same server: discovered names are kept under
        // the bare id "r", live ones are asked for as "internal_gh_mcp_r".
        s.discovered = {{"r", {"x", "y", "z"}}};
        s.liveTools = [](const QString& id) { return id == "internal_gh_mcp_r" ? QStringList{"live"} : QStringList{}; };
        // One live name beats three discovered ones; the lists are not merged and length plays no
        // part. value(0) gives an empty group when there is none, so a missing group fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(availableToolGroupsForSteps(s).value(0).toolNames, QStringList({"live"}));
        // An empty function must count as having no live names, and the discovered ones are used
        // again.
        s.liveTools = {};
        EXPECT_EQ(availableToolGroupsForSteps(s).value(0).toolNames, QStringList({"x", "y", "z"}));
    }
}

TEST(Ui_ToolsTabRules, ListedToolNamesAreTrimmedUniqueAndSorted) {
    // A listing may mix objects and plain values. " b " and "b" become one name, the number 7
    // becomes the text "7" and sorts before the letters, and an empty name or an object without
    // one is dropped.
    const Json tools = Json::array({Json{{"name", " b "}}, "a", Json{{"name", ""}}, Json::object(), "b", 7});
    EXPECT_EQ(toolNamesFromListing(tools), QStringList({"7", "a", "b"}));
    // User, password, path and query are all left out, and only the host and the port remain.
    EXPECT_EQ(hostAndPort("https://user:pw@h.example:8443/mcp?key=secret"), "h.example:8443");
}
