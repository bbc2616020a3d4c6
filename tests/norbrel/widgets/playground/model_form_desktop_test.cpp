// The playground's model form in a real window under Xvfb, driven only by
// keys: it fetches the names of a fake Ollama at its start, the picker opens
// from the model field, and a typed query with Enter picks a name.

#include "tests/support/desktop_flow.h"
#include "tests/support/loopback_http_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using test_support::DesktopFlow;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

namespace {

TEST(Ui_ModelFormDesktop, FetchFromOllamaAndPickByKeyboard) {
    test_support::LoopbackHttpServer ollama;
    ollama.route("GET", "/api/tags", [](const RecordedRequest&) {
        return FakeResponse::json(
            Json{{"models", Json::array({Json{{"name", "llama3:8b"}}, Json{{"name", "qwen2"}}})}});
    });
    DesktopFlow flow(QStringLiteral(NORBREL_MODEL_FORM_WINDOW_BINARY), QSize(1000, 700));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_TEST_OLLAMA_URL"), ollama.baseUrl() + "/api/");
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Model Form$")).isEmpty());
    EXPECT_TRUE(flow.waitForLog("[UI] Models: 2")) << flow.log().right(2000).toStdString();
    EXPECT_TRUE(flow.waitForLog("[UI] Model: llama3:8b")) << "the first name fills the blank model";
    EXPECT_EQ(ollama.lastRequest().path, "/api/tags");
    flow.shot(QStringLiteral("fetched"));

    ASSERT_TRUE(flow.focusOn(QStringLiteral("modelField"))) << flow.focused().toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Focus: pickerSearch")) << flow.log().right(2000).toStdString();
    flow.type(QStringLiteral("qw"));
    flow.shot(QStringLiteral("picker_open"));
    flow.keys({QStringLiteral("Return")});
    EXPECT_TRUE(flow.waitForLog("[UI] Model: qwen2")) << flow.log().right(2000).toStdString();
    flow.shot(QStringLiteral("picked"));
    flow.stop();
}

} // namespace
