// What the tool server library computes from its state: the curated list
// under filters and search, labels, the My Servers order, a hand-added
// server's name and displayed command, environment fields and example prompts.
#include "norbrel/screens/tool_registry/registry_model.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <nlohmann/json.hpp>

using mcp_core::Json;
using norbrel::L;
using namespace norbrel::tool_registry;

namespace {

// The id fills the first two constructor arguments, so an installed record with an id of its own
// can still share the second argument and the package with its catalogue entry.
Definition entry(const QString& id, const QString& display, const QString& package, const QString& category,
                 const QString& type, const QString& description = {}) {
    norbrel_api::GithubMcpServerDefinitionOptions o;
    o.category = category;
    o.installType = type;
    o.description = description;
    return Definition(id, id, display, package, mcp_core::DateTime::now(), o);
}

// Keeps the list's order, so a comparison with the result checks the sequence as well as the
// members.
QStringList ids(const std::vector<Definition>& list) {
    QStringList out;
    for (const auto& d : list) out << d.id();
    return out;
}

// The filter cases expect their results in this order, and the filter test takes Git by its index
// 2. Moving or inserting an entry changes both.
const std::vector<Definition> kCatalogue{
    entry("pup", "Puppeteer", "puppeteer-mcp-server", "web", "npm", "Browser automation"),
    entry("fs", "Filesystem", "mcp-server-filesystem", "files", "npm", "Read and write files"),
    entry("git", "Git", "mcp-server-git", "files", "pip", "Repositories"),
    entry("pg", "Postgres", "mcp-postgres", "databases", "uvx", "SQL queries"),
};

} // namespace

// One row of the filter table: the three filter values as the user would set them, and the ids
// that must remain, in catalogue order.
struct FilterCase {
    const char* name;
    const char* category;
    const char* type;
    const char* search;
    QStringList expected;
};

class Ui_ToolServerLibraryFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Ui_ToolServerLibraryFilter, KeepsTheEntriesTheFiltersAllow) {
    const FilterCase& c = GetParam();
    InstalledMaps installed;
    // Installed as uvx although the catalogue says pip: the installed definition decides.
    norbrel_api::GithubMcpServerDefinitionOptions o = kCatalogue[2].options();
    // The options are a copy of the catalogue's, so the category stays "files" and the "category"
    // case still finds the entry. Only the install type and the installed flag differ.
    o.installType = "uvx";
    o.isInstalled = true;
    // The id "git-local" makes visible which definition came out: the results must hold it in the
    // place of "git", not beside it.
    installed.put(Definition("git-local", "git", "Git (mine)", "mcp-server-git", mcp_core::DateTime::now(), o));
    const auto result = filterCurated(kCatalogue, installed, CuratedFilter{c.category, c.type, c.search});
    EXPECT_EQ(ids(result), c.expected);
}

// Each search word occurs in one field of one entry: "sql" only in the description of Postgres,
// "server-file" only in the package of Filesystem, "mine" only in the installed name "Git (mine)".
// The pip case is empty because the one pip entry counts as uvx once installed. The case names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Ui_ToolServerLibraryFilter,
                         ::testing::Values(FilterCase{"everything", "all", "all", "", {"pup", "fs", "git-local", "pg"}},
                                           FilterCase{"trimmedUpperSearch", "all", "all", " PUPPET ", {"pup"}},
                                           FilterCase{"searchInDescription", "all", "all", "sql", {"pg"}},
                                           FilterCase{"searchInPackage", "all", "all", "server-file", {"fs"}},
                                           FilterCase{"category", "files", "all", "", {"fs", "git-local"}},
                                           FilterCase{"installedTypeCounts", "all", "uvx", "", {"git-local", "pg"}},
                                           FilterCase{"catalogueTypeReplaced", "all", "pip", "", {}},
                                           FilterCase{"searchOnInstalledName", "all", "all", "mine", {"git-local"}},
                                           FilterCase{"nothingMatches", "web", "uvx", "", {}}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(Ui_ToolServerLibraryModel, LabelsAndChipsFollowTheRules) {
    const L& l = L::of();
    EXPECT_EQ(categoryLabel("all"), l.regCatAll());
    EXPECT_EQ(categoryLabel("web"), l.regCatWeb());
    EXPECT_EQ(categoryLabel("tools"), "Tools");
    // Only the first letter is raised and the rest stays as written: "tools" gives "Tools" and
    // "aI" gives "AI".
    EXPECT_EQ(categoryLabel("aI"), "AI");
    EXPECT_EQ(categoryLabel(""), l.regCatOther());
    // The width limit is inclusive: at 600 the "all" chip is gone, at 599 it is still there.
    EXPECT_EQ(installTypeChips(600), QStringList({"uvx", "pip", "npm"}));
    EXPECT_EQ(installTypeChips(599), QStringList({"all", "uvx", "pip", "npm"}));
}

// The catalogue the program brings is its own text: on a German screen none
// of its categories is left under its English name.
TEST(Ui_ToolServerLibraryModel, TheBundledCataloguesCategoriesHaveGermanLabels) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/norbrel/resources/assets/github_mcp_registry.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto catalogue = nlohmann::json::parse(f.readAll().toStdString());
    QSet<QString> categories;
    // The set folds repeated categories into one. An entry without a category counts as the empty
    // string, which has a label of its own and is therefore left out of the English comparison
    // below.
    for (const auto& server : catalogue.at("servers"))
        categories.insert(QString::fromStdString(server.value("category", std::string())));
    ASSERT_FALSE(categories.isEmpty());
    // Words that are the same in both languages.
    const QSet<QString> alike = {QStringLiteral("web")};
    // The locale is set through a static call and outlives this test unless it is set back. The
    // checks in the loop are EXPECT, which do not leave the function, so a wrong label still lets
    // the reset below run.
    L::setActiveLocale(QStringLiteral("de"));
    for (const QString& category : categories) {
        // This is the form a category without a translation falls back to, as "tools" becomes
        // "Tools". A German label equal to it means the word was not translated.
        const QString asNamed = category.left(1).toUpper() + category.mid(1);
        if (!alike.contains(category)) {
            EXPECT_NE(categoryLabel(category), asNamed) << category.toStdString();
        }
    }
    L::setActiveLocale(QStringLiteral("en"));
    // In English they read as the catalogue names them.
    for (const QString& category : categories) {
        if (!category.isEmpty()) {
            EXPECT_EQ(categoryLabel(category), category.left(1).toUpper() + category.mid(1));
        }
    }
}

TEST(Ui_ToolServerLibraryModel, MyServersAreTheManualOnesNewestFirst) {
    // Without an install time the field stays unset, so that the order has to fall back on the
    // creation time.
    auto make = [](const QString& id, bool manual, qint64 createdMs, std::optional<qint64> installedMs) {
        norbrel_api::GithubMcpServerDefinitionOptions o;
        o.isManual = manual;
        if (installedMs) o.installedAt = mcp_core::DateTime::fromMillisSinceEpoch(*installedMs);
        return Definition(id, id, id, id, mcp_core::DateTime::fromMillisSinceEpoch(createdMs), o);
    };
    // The order goes by install time, or by creation time where there is none: "new" 5000,
    // "neverInstalled" 3000, "old" 2000. Creation time alone would tie "new" and "old" at 1000.
    // "catalogue" has the latest times of all and is dropped because it is not manual.
    const auto list = myServers({make("old", true, 1000, 2000), make("catalogue", false, 9000, 9000),
                                 make("new", true, 1000, 5000), make("neverInstalled", true, 3000, std::nullopt)});
    EXPECT_EQ(ids(list), QStringList({"new", "neverInstalled", "old"}));
}

TEST(Ui_ToolServerLibraryModel, ManualNamesAndTheDisplayedCommand) {
    // Letters are lowered, a slash or a space turns into a hyphen, and an underscore stays.
    EXPECT_EQ(manualServerName("acme/Server X"), "acme-server-x");
    EXPECT_EQ(manualServerName("My_Server 1"), "my_server-1");
    EXPECT_EQ(commandDisplay("uvx", "mcp-server-git"), "uv tool install 'mcp-server-git'");
    EXPECT_EQ(commandDisplay("pip", " mcp-weather "), "pip install 'mcp-weather'");
    // Inside single quotes a shell neither ends the command at the semicolon nor expands $T, so
    // the whole text remains one argument.
    EXPECT_EQ(commandDisplay("npm", "x; touch $T/pwned"), "npm install -g 'x; touch $T/pwned'");
    // After C++ unescaping the expected text is 'it'\''s': the quote is closed, an escaped quote
    // is added, and the quote is opened again, because a single-quoted shell string cannot contain
    // a single quote.
    EXPECT_EQ(commandDisplay("npm", "it's"), "npm install -g 'it'\\''s'");
    EXPECT_TRUE(commandDisplay("npx", "pkg").split('\n').size() == 3);
    // For npx there is nothing to install, so the text is three shell comment lines, which do
    // nothing when pasted into a terminal.
    for (const QString& line : commandDisplay("npx", "pkg").split('\n')) EXPECT_TRUE(line.startsWith('#'));
    EXPECT_EQ(commandDisplay("npm", "  "), "");
}

TEST(Ui_ToolServerLibraryModel, EnvironmentFieldsRequiredFirstThenPlaceholders) {
    norbrel_api::GithubMcpServerDefinitionOptions o;
    o.requiredEnvVars = {"API_KEY"};
    // API_KEY is both required and a placeholder, and ROOT_DIR occurs twice, once inside an
    // argument and once as a whole one. Each must yield a single field, the required one first.
    o.launchArgs = {"--root={{ROOT_DIR}}", "--key={{API_KEY}}", "{{ROOT_DIR}}"};
    o.envVars = {{"API_KEY", "sk-1"}};
    const Definition d("d", "d", "D", "p", mcp_core::DateTime::now(), o);
    EXPECT_EQ(envFieldNames(d), QStringList({"API_KEY", "ROOT_DIR"}));
    EXPECT_EQ(envValue(d, "API_KEY"), "sk-1");
    EXPECT_EQ(envValue(d, "ROOT_DIR"), "");
    // The names mix upper, lower and camel case, so the match must ignore case and find the word
    // inside a longer name.
    EXPECT_TRUE(isSecretVariable("API_KEY"));
    EXPECT_TRUE(isSecretVariable("github_token"));
    EXPECT_TRUE(isSecretVariable("DbPassword"));
    EXPECT_TRUE(isSecretVariable("CLIENT_SECRET"));
    EXPECT_FALSE(isSecretVariable("ROOT_DIR"));
    EXPECT_TRUE(envFieldNames(Definition("e", "e", "E", "p", mcp_core::DateTime::now())).isEmpty());
}

TEST(Ui_ToolServerLibraryModel, ExamplePromptsAndToolLists) {
    const Json required = mcp_core::json::parse(
        std::string(R"({"properties": {"query": {}, "limit": {}, "page": {}}, "required": ["query", "limit"]})"));
    // With a "required" list only those parameters are named, so "page" is left out.
    EXPECT_EQ(examplePrompt("search", required), R"(Call search with query="<value>", limit="<value>")");
    const Json three = mcp_core::json::parse(std::string(R"({"properties": {"a": {}, "b": {}, "c": {}}})"));
    // Without a "required" list the first two properties stand in and "c" is dropped.
    EXPECT_EQ(examplePrompt("t", three), R"(Call t with a="<value>", b="<value>")");
    EXPECT_EQ(examplePrompt("bare", Json::object()), "Call bare");

    const Json list = mcp_core::json::parse(std::string(
        R"([{"name": "bare"}, 7, {"description": "no name"}, {"name": "full", "description": "d", "inputSchema": {"type": "object", "properties": {"x": {}}}}])"));
    const auto tools = toolsFromList(list);
    // Of four elements two remain: the number 7 is no object and the third has no name. The size
    // is asserted because the lines below index into the list.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "bare");
    EXPECT_EQ(tools[0].description, "");
    // A tool without a schema gets an empty object schema, so callers need not handle a missing
    // one. The comparison is on text and therefore depends on the key order.
    EXPECT_EQ(mcp_core::json::dump(tools[0].inputSchema), R"({"type":"object","properties":{}})");
    EXPECT_EQ(examplePrompt(tools[0].name, tools[0].inputSchema), "Call bare");
    EXPECT_EQ(tools[1].description, "d");
}
