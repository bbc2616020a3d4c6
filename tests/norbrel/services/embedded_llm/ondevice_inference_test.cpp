// A real model in llama.cpp: the tiny random-weight model the test fixture
// writes, loaded and run through the gateway (LLMService) and the gateway's
// on-device back end.
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_embedded/binding/llama_backend.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel_api/models/task_llm_config.h"
#include "norbrel_api/models/workflow_task.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include "chat.h"

#include <llama.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

using norbrel::EmbeddedLlmAdapter;
using norbrel::LLMService;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::WorkflowTask;
using test_support::await;

const QString kModel = QStringLiteral(NORBREL_TINY_GGUF);

ChatMessage message(ChatRole role, const QString& text, const QString& id) {
    return ChatMessage(id, text, role, mcp_core::DateTime::fromMillisSinceEpoch(1700000000000));
}

QString failureOf(QCoro::Task<void>&& task) {
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return mcp_core::errorText(e);
    }
    return {};
}

class OnDevice_Inference : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists(kModel))
            << "the test model is made by the CTest fixture OnDevice_MakeTinyModel: " << kModel.toStdString();
        norbrel::registerEmbeddedLlmBackend();
        adapter = EmbeddedLlmAdapter::instance();
        llama = std::dynamic_pointer_cast<mcp_ui_embedded::LlamaBackend>(adapter->backend());
        ASSERT_TRUE(llama);
        // One thread: a two-layer model gains nothing from more, and on a
        // busy machine their waiting for each other costs a great deal.
        llama->setThreads(1);
    }

    std::shared_ptr<LLMService> gatewayOnTheModel(std::vector<double>* progress = nullptr) {
        auto gw = std::make_shared<LLMService>();
        await(gw->initializeEmbedded(0, kModel, [progress](double f) {
            if (progress) progress->push_back(f);
        }));
        return gw;
    }

    // One turn through the gateway, with the pieces it streamed.
    struct Turn {
        norbrel::LLMResponse response{QString(), {}, {}, QString()};
        QStringList pieces;
    };
    Turn ask(LLMService& gw, const QString& text, double temperature, std::int64_t maxTokens) {
        Turn t;
        norbrel::ChatCompletionOptions options;
        options.temperature = temperature;
        options.maxTokens = maxTokens;
        options.onStreamChunk = [&t](const QString& piece) { t.pieces << piece; };
        t.response = await(gw.generateChatCompletion({message(ChatRole::user, text, "u1")}, options));
        return t;
    }

    test_support::TempHome home;
    std::shared_ptr<EmbeddedLlmAdapter> adapter;
    std::shared_ptr<mcp_ui_embedded::LlamaBackend> llama;
};

TEST_F(OnDevice_Inference, LoadsOnceAndAnswersInPiecesThatJoinToTheAnswer) {
    std::vector<double> progress;
    auto gw = gatewayOnTheModel(&progress);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
    EXPECT_TRUE(adapter->isLoaded());
    EXPECT_EQ(adapter->loadedModelPath(), kModel);

    // Again: nothing is loaded, nothing reported.
    progress.clear();
    await(norbrel::LlmEmbeddedBackend::current()->initialize(kModel, 0, [&](double f) { progress.push_back(f); }));
    EXPECT_TRUE(progress.empty());

    llama->setSamplerSeed(7);
    const Turn first = ask(*gw, "Tell me a story", 0.8, 40);
    const Turn second = ask(*gw, "Tell me a story", 0.8, 40);
    EXPECT_FALSE(first.response.content().isEmpty());
    EXPECT_EQ(first.pieces.join(QString()), first.response.content());
    EXPECT_GT(first.pieces.size(), 1) << "the answer arrives piece by piece";
    EXPECT_EQ(second.response.content(), first.response.content()) << "a fixed seed gives the same text";
    EXPECT_EQ(first.response.finishReason(), "stop");
}

// The same prompt through llama.cpp's C API alone: render, decode, always the most likely token.
QString greedyAnswer(const QString& system, const QString& user, int maxTokens, int threads) {
    llama_model* model = llama_model_load_from_file(kModel.toStdString().c_str(), llama_model_default_params());
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 4096;
    cp.n_batch = 512;
    cp.n_ubatch = 512;
    cp.n_threads = cp.n_threads_batch = threads;
    llama_context* ctx = llama_init_from_model(model, cp);
    const llama_vocab* vocab = llama_model_get_vocab(model);

    auto templates = common_chat_templates_init(model, "");
    common_chat_templates_inputs inputs;
    common_chat_msg sys, usr;
    sys.role = "system";
    sys.content = system.toStdString();
    usr.role = "user";
    usr.content = user.toStdString();
    inputs.messages = {sys, usr};
    const std::string prompt = common_chat_templates_apply(templates.get(), inputs).prompt;

    std::vector<llama_token> tokens(prompt.size() + 8);
    tokens.resize(static_cast<size_t>(llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()),
                                                     tokens.data(), static_cast<int32_t>(tokens.size()), true, true)));
    llama_decode(ctx, llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size())));
    llama_sampler* greedy = llama_sampler_init_greedy();
    std::string text;
    for (int i = 0; i < maxTokens; ++i) {
        llama_token t = llama_sampler_sample(greedy, ctx, -1);
        if (llama_vocab_is_eog(vocab, t)) break;
        char buf[256];
        const int n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, true);
        text.append(buf, static_cast<size_t>(std::max(n, 0)));
        if (i + 1 < maxTokens) llama_decode(ctx, llama_batch_get_one(&t, 1));
    }
    llama_sampler_free(greedy);
    llama_free(ctx);
    llama_model_free(model);
    return QString::fromStdString(text);
}

TEST_F(OnDevice_Inference, TemperatureZeroIsTheGreedyDecodeOfTheSamePrompt) {
    gatewayOnTheModel();
    std::vector<ChatMessage> conversation = {message(ChatRole::system, "Answer briefly.", "s1"),
                                             message(ChatRole::user, "What is a cat?", "u1")};
    const auto response =
        await(norbrel::LlmEmbeddedBackend::current()->generateResponse(conversation, std::nullopt, 24, 0.0, {}));
    EXPECT_EQ(response.content(), greedyAnswer("Answer briefly.", "What is a cat?", 24, llama->threads()));
    EXPECT_FALSE(response.content().isEmpty());
}

TEST_F(OnDevice_Inference, CancelStopsTheGenerationAndKeepsWhatWasPassed) {
    gatewayOnTheModel();
    mcp_core::CancelToken cancel;
    QStringList pieces;
    auto generation = norbrel::LlmEmbeddedBackend::current()->generateResponse(
        {message(ChatRole::user, "Go on forever", "u1")}, std::nullopt, 400, 0.7,
        [&](const QString& piece) {
            pieces << piece;
            if (pieces.size() == 3) cancel.cancel();
        },
        cancel);
    EXPECT_EQ(failureOf([](QCoro::Task<norbrel::LLMResponse> t) -> QCoro::Task<void> {
                  co_await std::move(t);
              }(std::move(generation))),
              "CancelledException: Generation cancelled");
    EXPECT_EQ(pieces.size(), 3);

    // The engine is free for the next answer.
    const auto next = await(norbrel::LlmEmbeddedBackend::current()->generateResponse(
        {message(ChatRole::user, "Again", "u2")}, std::nullopt, 8, 0.0, {}));
    EXPECT_TRUE(adapter->isLoaded());
    EXPECT_FALSE(next.content().isEmpty());
}

TEST_F(OnDevice_Inference, TheTurnsCancelThroughTheGatewayEndsDecodingAtOnceAndFreesTheEngine) {
    auto gw = gatewayOnTheModel();
    norbrel::ChatCompletionOptions options;
    options.temperature = 0.7;
    options.maxTokens = 100000; // far more than a stop lets it write
    int pieces = 0;
    QElapsedTimer sinceStop;
    options.onStreamChunk = [&](const QString&) {
        if (++pieces == 3) {
            sinceStop.start();
            options.cancel.cancel();
        }
    };
    const norbrel::ChatCompletionOptions sent = options; // copies share the cancel
    const QString failure = [&] {
        try {
            await(gw->generateChatCompletion({message(ChatRole::user, "Go on forever", "u1")}, sent));
        } catch (const std::exception& e) {
            return mcp_core::errorText(e);
        }
        return QString();
    }();
    EXPECT_TRUE(failure.contains("Generation cancelled")) << failure.toStdString();
    EXPECT_LT(sinceStop.elapsed(), 1000) << "decoding went on after the stop";
    EXPECT_LE(pieces, 4);

    // The next request is answered.
    const Turn next = ask(*gw, "Again", 0.0, 8);
    EXPECT_FALSE(next.response.content().isEmpty());
}

TEST_F(OnDevice_Inference, ARunEndingWhileAConversationUsesTheModelLeavesItLoaded) {
    // The run dialog's conversation is set up on the model.
    auto conversation = gatewayOnTheModel();
    norbrel_api::TaskLlmConfig::Options record;
    record.maxTokens = 8;
    norbrel_api::Agent::Options o;
    o.llmConfig = norbrel_api::TaskLlmConfig(QStringLiteral("embedded"), kModel, record);
    o.memoryScope = QStringLiteral("none");
    WorkflowTask::Options t;
    t.agents = {norbrel_api::Agent(QStringLiteral("a"), QStringLiteral("On device"), QStringLiteral("Hi"), o)};
    const WorkflowTask task(QStringLiteral("t"), QStringLiteral("Nightly"), QStringLiteral("Hi"),
                            norbrel_api::ExecutionPlan(QStringLiteral("@manual")), t);
    const auto runOnce = [&task] {
        norbrel::TaskRunnerService runner(norbrel::TaskRunnerService::Options{.hostLookup = nullptr});
        return await(runner.run(task));
    };

    const auto first = runOnce();
    EXPECT_FALSE(first.message.value_or(QString()).contains("Embedded"))
        << first.message.value_or(QString()).toStdString();
    EXPECT_TRUE(adapter->isLoaded()) << "the run unloaded the model the conversation uses";
    EXPECT_FALSE(ask(*conversation, "Still there?", 0.0, 4).response.content().isEmpty());

    // Once the conversation has let go, the end of the next run unloads it.
    conversation->dispose();
    runOnce();
    EXPECT_FALSE(adapter->isLoaded());
}

TEST_F(OnDevice_Inference, DisposeOrAnotherLoadDuringAnAnswerCancelsIt) {
    const QString copy = home.file("copy.gguf");
    ASSERT_TRUE(QFile::copy(kModel, copy));
    for (const bool loadAnother : {false, true}) {
        gatewayOnTheModel();
        std::optional<QCoro::Task<void>> action;
        bool done = false;
        int pieces = 0;
        auto start = [&]() -> QCoro::Task<void> {
            return [](std::shared_ptr<EmbeddedLlmAdapter> a, QString other, bool* finished) -> QCoro::Task<void> {
                if (other.isEmpty()) {
                    auto dispose = a->dispose();
                    co_await dispose;
                } else {
                    auto load = a->initialize(other);
                    co_await load;
                }
                *finished = true;
            }(adapter, loadAnother ? copy : QString(), &done);
        };
        auto generation = adapter->generateResponse({message(ChatRole::user, "Keep talking", "u1")}, std::nullopt, 400,
                                                    0.7, [&](const QString&) {
                                                        if (++pieces == 1) action.emplace(start());
                                                    });
        EXPECT_EQ(failureOf([](QCoro::Task<norbrel::LLMResponse> t) -> QCoro::Task<void> {
                      co_await std::move(t);
                  }(std::move(generation))),
                  "CancelledException: Generation cancelled")
            << loadAnother;
        ASSERT_TRUE(action);
        await(std::move(*action));
        EXPECT_TRUE(done);
        EXPECT_EQ(adapter->isLoaded(), loadAnother);
        EXPECT_EQ(adapter->currentModelPath(), loadAnother ? std::optional<QString>(copy) : std::nullopt);
    }
    // Usable again.
    const auto answer =
        await(adapter->generateResponse({message(ChatRole::user, "Hi", "u2")}, std::nullopt, 4, 0.0, {}));
    EXPECT_FALSE(answer.content().isEmpty());
}

TEST_F(OnDevice_Inference, AHistoryLongerThanTheContextStillGetsAnAnswer) {
    await(adapter->initialize(kModel, 256, 0, {}));
    std::vector<ChatMessage> conversation = {message(ChatRole::system, "Be helpful.", "s")};
    for (int i = 0; i < 30; ++i) {
        conversation.push_back(message(ChatRole::user, QString("Question %1 about the weather in many places").arg(i),
                                       QString("u%1").arg(i)));
        conversation.push_back(message(ChatRole::assistant, QString("Answer %1 with quite a few words in it").arg(i),
                                       QString("a%1").arg(i)));
    }
    conversation.push_back(message(ChatRole::user, "And now?", "last"));
    const auto response = await(adapter->generateResponse(conversation, std::nullopt, 16, 0.0, {}));
    EXPECT_FALSE(response.content().isEmpty());
}

TEST_F(OnDevice_Inference, FilesThatCannotBeLoadedAreRefusedAndNothingIsLoaded) {
    const QString bad = home.file("bad.gguf");
    const QString half = home.file("half.gguf");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("NOTGGUF").append(QByteArray(4096, '\0')));
        QFile src(kModel);
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        QFile h(half);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        h.write(src.read(src.size() / 2));
    }
    const qint64 full = QFileInfo(kModel).size();
    const qint64 halfSize = QFileInfo(half).size();
    struct Case {
        QString path;
        std::function<std::optional<std::uint64_t>()> probe;
        QString error;
    };
    const std::vector<Case> cases = {
        {bad, {}, "Exception: Not a valid GGUF model file: bad.gguf"},
        {half,
         {},
         QString("Exception: The model file is incomplete (%1 of %2 bytes); download it again.")
             .arg(halfSize)
             .arg(full)},
        {kModel, [] { return std::optional<std::uint64_t>(1024); },
         "Exception: Model needs about 0.02 GB of memory but only 0.00 GB is available."},
    };
    for (const auto& c : cases) {
        llama->setMemoryProbe(c.probe);
        auto gw = std::make_shared<LLMService>();
        EXPECT_EQ(failureOf(gw->initializeEmbedded(0, c.path)), c.error) << c.path.toStdString();
        EXPECT_FALSE(adapter->isLoaded());
        EXPECT_EQ(adapter->loadedModelPath(), "");
    }
    // A model that is loaded is gone after a refused load of another file.
    llama->setMemoryProbe({});
    gatewayOnTheModel();
    auto gw = std::make_shared<LLMService>();
    EXPECT_NE(failureOf(gw->initializeEmbedded(0, bad)), "");
    EXPECT_FALSE(adapter->isLoaded());
}

} // namespace
