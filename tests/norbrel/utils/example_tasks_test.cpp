// The example tasks: how one entry reads, that one malformed entry fails the
// whole list, and that every shipped example reads and names built-in tool
// servers this program has.

#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/utils/example_tasks_service.h"
#include "tests/support/coro.h"

#include "mcp_core/utils/json_read.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::ExampleTask;
using norbrel::ExampleTasksService;

TEST(Runner_ExampleTasks, OneEntryReads) {
    struct Case {
        const char* json;
        const char* lang;
        const char* title;
        QStringList tools;
        std::optional<QString> systemPrompt;
        std::optional<QString> note;
    };
    const std::vector<Case> cases = {
        {R"({"key":"k","tools":"web_search, fetch,,","prompt":"p"})", "en", "k", {"web_search", "fetch"}, {}, {}},
        {R"({"title":"T","key":"k","lang":"de","tools":["a"," b ",3],"system_prompt":"s","note":"n"})",
         "de",
         "T",
         {"a", "b"},
         "s",
         "n"},
        {R"({"tools":{"a":1},"note":null,"requiresConfig":[1]})", "en", "", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const ExampleTask e = ExampleTask::fromJson(Json::parse(c.json));
        EXPECT_EQ(e.lang, c.lang);
        EXPECT_EQ(e.title, c.title);
        EXPECT_EQ(e.tools, c.tools);
        EXPECT_EQ(e.systemPrompt, c.systemPrompt);
        EXPECT_EQ(e.note, c.note);
    }
}

TEST(Runner_ExampleTasks, OneMalformedEntryFailsTheWholeList) {
    for (const char* list : {R"([{"title":"ok"},{"title":"bad","note":5}])", R"([{"title":"ok"},"text"])",
                             R"([{"key":7}])", R"([{"lang":["en"]}])", R"([{"prompt":true}])",
                             R"([{"system_prompt":{}}])", R"([{"title":1.5}])", R"({"title":"no list"})", "[1,"}) {
        SCOPED_TRACE(list);
        EXPECT_THROW(ExampleTasksService::decode(list), std::runtime_error);
    }
    EXPECT_EQ(ExampleTasksService::decode("[]").size(), 0u);
}

TEST(Runner_ExampleTasks, ShippedExamplesReadAndNameRegisteredServers) {
    const auto examples = test_support::await(ExampleTasksService::load());
    ASSERT_GE(examples.size(), 5u);
    const QStringList registered = norbrel::InternalMcpRegistry::instance().availableTypes();
    QSet<QString> titles;
    int english = 0;
    for (const ExampleTask& e : examples) {
        SCOPED_TRACE(e.title.toStdString());
        EXPECT_FALSE(e.title.isEmpty());
        EXPECT_FALSE(e.prompt.isEmpty());
        EXPECT_FALSE(e.tools.isEmpty());
        for (const QString& tool : e.tools) EXPECT_TRUE(registered.contains(tool)) << tool.toStdString();
        EXPECT_FALSE(titles.contains(e.title));
        titles.insert(e.title);
        if (e.lang == "en") ++english;
    }
    EXPECT_GE(english, 5);
}

} // namespace
