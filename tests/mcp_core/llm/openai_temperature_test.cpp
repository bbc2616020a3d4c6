// OpenAI's reasoning models take no temperature but their default: the
// library's OpenAI-style turns leave it out for them by name, and a model that
// refuses it anyway (a deployment under a name of its own) gets one more try
// without it, which is remembered for later turns.
#include "tests/mcp_core/llm/llm_fixtures.h"

#include "mcp_core/llm/openai_models.h"

#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using namespace llm_test;
using test_support::Chunking;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;
namespace models = mcp_core::openai_models;

namespace {

// The turns in these tests carry this one message, so the exact bodies compared below can differ
// only in the model name and in what the temperature rule adds or leaves out.
const std::vector<ChatMessage> kHello = {msg(ChatRole::user, "hello")};

// What OpenAI answers a reasoning model's temperature.
FakeResponse temperatureRefused() {
    // What marks this as a refusal of the parameter itself is the status 400 with the code
    // unsupported_value. A later case sends the same status and the same param under another code
    // and must not lead to a second try, so keep these fields exact.
    return FakeResponse::json(
        Json::parse(R"({"error":{"message":"Unsupported value: 'temperature' does not support 0.2 with this model. )"
                    R"(Only the default (1) value is supported.","type":"invalid_request_error",)"
                    R"("param":"temperature","code":"unsupported_value"}})"),
        400);
}

// Refusals are remembered outside the test object, for the whole process. They are cleared before
// and after each test, otherwise a model name learned as refusing in one test would change the
// bodies another test expects.
class Llm_OpenAiTemperature : public ::testing::Test {
protected:
    void SetUp() override { models::forgetTemperatureRefusals(); }
    void TearDown() override { models::forgetTemperatureRefusals(); }
    // The temperature is set to 0.2 for each config made here. A body without the field therefore
    // shows that the library dropped it, not that there was nothing to send.
    LlmConfig cfg(LlmProvider provider, const QString& model) const {
        return withFields(config(provider, fake.url("/v1"), model), [](LlmConfig::Fields& f) { f.temperature = 0.2; });
    }

    ConsentGiven consent;
    FakeLlmProvider fake;
};

TEST_F(Llm_OpenAiTemperature, SentOnlyToModelsThatTakeIt) {
    struct Case {
        const char* model;
        bool temperature;
    };
    // The near misses matter most: "gpt-50" begins like "gpt-5" and "omni-1" begins with an o, yet
    // both keep the temperature, so a plain prefix test would fail. "gpt-5-chat-latest" is an
    // exception within its family, and "openai/gpt-5-nano" shows that a provider prefix does not
    // hide the name.
    const Case cases[] = {
        {"gpt-5-mini", false},
        {"o3-mini", false},
        {"gpt-5-chat-latest", true},
        {"gpt-4o", true},
        {"gpt-5", false},
        {"gpt-5.1", false},
        {"o1", false},
        {"o4-mini", false},
        {"o1-preview", false},
        {"openai/gpt-5-nano", false},
        {"gpt-4.1-mini", true},
        {"mistral-large", true},
        {"omni-1", true},
        {"gpt-50", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The rule is asked directly and then seen in a real request, so a client that stopped
        // asking it would fail the second check only.
        EXPECT_EQ(models::acceptsTemperature(c.model), c.temperature);
        fake.enqueue(openai::completionResponse({std::string("ok")}));
        (void)test_support::await(LLMService::generate(cfg(LlmProvider::openai, c.model), kHello, {}));
        EXPECT_EQ(fake.lastJson().contains("temperature"), c.temperature);
    }

    // Byte for byte: only the temperature goes.
    fake.enqueue(openai::completionResponse({std::string("ok")}));
    (void)test_support::await(LLMService::generate(cfg(LlmProvider::openai, "gpt-5-mini"), kHello, {}));
    // The comparison is of text, not of parsed values, so the order of the keys counts as well:
    // model, messages, then temperature when it is sent.
    EXPECT_EQ(fake.lastBody().toStdString(),
              R"({"model":"gpt-5-mini","messages":[{"role":"user","content":"hello"}]})");
    fake.enqueue(openai::completionResponse({std::string("ok")}));
    (void)test_support::await(LLMService::generate(cfg(LlmProvider::openai, "gpt-4o"), kHello, {}));
    EXPECT_EQ(fake.lastBody().toStdString(),
              R"({"model":"gpt-4o","messages":[{"role":"user","content":"hello"}],"temperature":0.2})");
}

TEST_F(Llm_OpenAiTemperature, ARefusalIsTriedOnceMoreWithoutItAndRemembered) {
    fake.enqueue(temperatureRefused());
    fake.enqueue(openai::completionResponse({std::string("second try")}));
    // The name says nothing about reasoning, so the first request carries the temperature and only
    // the server's refusal can teach the library to drop it.
    const LlmConfig deployment = cfg(LlmProvider::openaiCompatible, "team-reasoner");
    const auto r = test_support::await(LLMService::generate(deployment, kHello, {}));
    EXPECT_EQ(r.content(), "second try");
    ASSERT_EQ(fake.requestCount(), 2);
    const auto bodies = fake.bodies();
    EXPECT_EQ(bodies[0].toStdString(),
              R"({"model":"team-reasoner","messages":[{"role":"user","content":"hello"}],"temperature":0.2})");
    EXPECT_EQ(bodies[1].toStdString(), R"({"model":"team-reasoner","messages":[{"role":"user","content":"hello"}]})");

    // Later turns of that model, streamed or not, leave it out from the start; other models keep it.
    fake.enqueue(openai::completionResponse({std::string("ok")}));
    (void)test_support::await(LLMService::generate(deployment, kHello, {}));
    EXPECT_FALSE(fake.lastJson().contains("temperature"));
    fake.enqueue(openai::streamResponse(openai::streamChunks({std::string("streamed")})));
    const auto streamed = collectNow(LLMService::generateStream(deployment, kHello, "", {}));
    ASSERT_FALSE(streamed.error) << streamed.error->toStdString();
    EXPECT_FALSE(fake.lastJson().contains("temperature"));
    fake.enqueue(openai::completionResponse({std::string("ok")}));
    (void)test_support::await(LLMService::generate(cfg(LlmProvider::openaiCompatible, "team-writer"), kHello, {}));
    EXPECT_TRUE(fake.lastJson().contains("temperature"));
    // Two requests for the refused turn, then one each for the later whole answer, the stream and
    // the other model: 2 + 1 + 1 + 1 = 5. A forgotten refusal would add a request here.
    EXPECT_EQ(fake.requestCount(), 5);
}

TEST_F(Llm_OpenAiTemperature, AStreamedTurnIsOpenedOnceMoreWithoutIt) {
    // The refusal has another wording than the one above, "Unsupported parameter" instead of
    // "Unsupported value", and must be recognised too.
    fake.enqueue(openai::errorResponse(400, "Unsupported parameter: 'temperature' is not supported with this model."));
    fake.enqueue(openai::streamResponse(openai::streamChunks({std::string("Hi there")}, 3), Chunking::bytes(5)));
    const auto got = collectNow(LLMService::generateStream(cfg(LlmProvider::openai, "lab-model"), kHello, "", {}));
    ASSERT_FALSE(got.error) << got.error->toStdString();
    // The refused opening must not show up in the caller's stream: one end event and no error, as
    // if the second request had been the only one.
    ASSERT_EQ(got.doneCount(), 1);
    EXPECT_EQ(got.fragments(), "Hi there");
    EXPECT_EQ(got.last().response()->content(), "Hi there");
    ASSERT_EQ(fake.requestCount(), 2) << "the stream is opened again, not replaced by a one-shot request";
    EXPECT_TRUE(Json::parse(fake.bodies()[0].toStdString()).contains("temperature"));
    EXPECT_FALSE(Json::parse(fake.bodies()[1].toStdString()).contains("temperature"));
    EXPECT_EQ(fake.lastJson()["stream"], true);
}

TEST_F(Llm_OpenAiTemperature, AnyOtherBadRequestIsNotRepeated) {
    // Each of these lacks one part of a refusal: the first does not name the temperature, the
    // second has another code, and the third has the right words under status 422 instead of 400.
    const FakeResponse others[] = {
        openai::errorResponse(400, "bad model"),
        // The temperature is named, but as out of its range: a setting to fix, not to drop.
        FakeResponse::json(Json::parse(R"({"error":{"message":"Invalid 'temperature': decimal above maximum value.",)"
                                       R"("type":"invalid_request_error","param":"temperature",)"
                                       R"("code":"decimal_above_max_value"}})"),
                           400),
        openai::errorResponse(422, "Unsupported value: 'temperature'"),
    };
    int expected = 0;
    for (const auto& response : others) {
        fake.enqueue(response);
        const auto error = failureOf(LLMService::generate(cfg(LlmProvider::openai, "gpt-4o"), kHello, {}));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->startsWith("HttpException: HTTP 4")) << error->toStdString();
        // The count goes up by exactly one per answer, to 1, 2 and 3. A hidden second try would
        // make it jump by two.
        EXPECT_EQ(fake.requestCount(), ++expected) << error->toStdString();
    }
    EXPECT_TRUE(models::acceptsTemperature("gpt-4o"));

    // A model already sent without temperature is not tried again on a refusal.
    fake.enqueue(temperatureRefused());
    // The name already keeps the temperature out of the first request, so a second one would be
    // the same request again. The refusal goes to the caller, and the count ends at 4.
    EXPECT_TRUE(failureOf(LLMService::generate(cfg(LlmProvider::openai, "o3-mini"), kHello, {})));
    EXPECT_EQ(fake.requestCount(), ++expected);
}

} // namespace
