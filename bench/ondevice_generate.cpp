// 128 tokens from the tiny generated model through the application's path
// (the gateway's on-device back end, which LLMService hands its on-device
// turns to: the adapter, the conversation replay, the binding's template
// rendering, its decode worker and the pieces queued back to the event loop;
// the gateway's own message preparation would add its tool-calling rules to
// the prompt and so change what is decoded), next to a plain llama.cpp C API loop
// decoding the same prompt greedily in the same process; and the time of a
// load through the adapter.
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/llm/llm_service.h"
#include "mcp_ui_embedded/binding/llama_backend.h"

#include "bench_support.h"

#include "chat.h"

#include <llama.h>

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

constexpr int kTokens = 128;
const char* const kSystem = "Answer briefly.";
const char* const kUser = "Write about cats.";

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The same generator the tests' fixture runs.
const QString& modelPath() {
    static const QString path = [] {
        const QString out = folder().path() + "/tiny-llama.gguf";
        const QString src = QStringLiteral(NORBREL_LLAMA_SOURCE_DIR);
        QProcess p;
        p.start("/usr/bin/python3", {QStringLiteral(NORBREL_SOURCE_DIR) + "/tests/support/make_tiny_gguf.py",
                                     src + "/gguf-py", src + "/models/ggml-vocab-llama-spm.gguf",
                                     src + "/models/templates/Qwen-Qwen2.5-7B-Instruct.jinja", out});
        if (!p.waitForFinished(300000) || p.exitCode() != 0 || !QFileInfo::exists(out)) {
            std::fprintf(stderr, "could not make the model: %s\n", p.readAllStandardError().constData());
            std::exit(1);
        }
        return out;
    }();
    return path;
}

// QCoro::waitFor wants a default-constructible result; responses are not.
template <class T>
T wait(QCoro::Task<T>&& task) {
    std::optional<T> out;
    QCoro::waitFor([](QCoro::Task<T> t, std::optional<T>* result) -> QCoro::Task<void> {
        result->emplace(co_await std::move(t));
    }(std::move(task), &out));
    return std::move(*out);
}
void wait(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

std::shared_ptr<mcp_ui_embedded::LlamaBackend> llamaBackend() {
    return std::dynamic_pointer_cast<mcp_ui_embedded::LlamaBackend>(norbrel::EmbeddedLlmAdapter::instance()->backend());
}
int threads() { return llamaBackend()->threads(); }

// The baseline: render, decode the prompt, then always the most likely token.
struct PlainLoop {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    std::vector<llama_token> prompt;
    PlainLoop() {
        const int n = threads(); // also loads llama.cpp's device back ends
        model = llama_model_load_from_file(modelPath().toStdString().c_str(), llama_model_default_params());
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = 4096;
        cp.n_batch = 512;
        cp.n_ubatch = 512;
        cp.n_threads = cp.n_threads_batch = n;
        cp.no_perf = true;
        ctx = llama_init_from_model(model, cp);
        auto templates = common_chat_templates_init(model, "");
        common_chat_templates_inputs inputs;
        common_chat_msg sys, usr;
        sys.role = "system";
        sys.content = kSystem;
        usr.role = "user";
        usr.content = kUser;
        inputs.messages = {sys, usr};
        const std::string text = common_chat_templates_apply(templates.get(), inputs).prompt;
        prompt.resize(text.size() + 8);
        prompt.resize(static_cast<size_t>(llama_tokenize(llama_model_get_vocab(model), text.data(),
                                                         static_cast<int32_t>(text.size()), prompt.data(),
                                                         static_cast<int32_t>(prompt.size()), true, true)));
    }
    ~PlainLoop() {
        llama_free(ctx);
        llama_model_free(model);
    }
    // The number of tokens produced; the text in `out`.
    int run(std::string& out) {
        const llama_vocab* vocab = llama_model_get_vocab(model);
        llama_memory_clear(llama_get_memory(ctx), true);
        llama_decode(ctx, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
        llama_sampler* greedy = llama_sampler_init_greedy();
        int n = 0;
        out.clear();
        for (; n < kTokens; ++n) {
            llama_token t = llama_sampler_sample(greedy, ctx, -1);
            if (llama_vocab_is_eog(vocab, t)) break;
            char buf[256];
            const int len = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, true);
            out.append(buf, static_cast<size_t>(std::max(len, 0)));
            if (n + 1 < kTokens) llama_decode(ctx, llama_batch_get_one(&t, 1));
        }
        llama_sampler_free(greedy);
        return n;
    }
};

std::string& baselineText() {
    static std::string text;
    return text;
}
int& baselineTokens() {
    static int n = 0;
    return n;
}

// The decode threads of both paths: the benchmark's argument.
void BM_PlainCApiGreedyLoop(benchmark::State& state) {
    llamaBackend()->setThreads(static_cast<int>(state.range(0)));
    PlainLoop loop;
    int n = 0;
    for (auto _ : state) {
        // On a thread of its own, as the binding's worker decodes.
        std::thread t([&] { n = loop.run(baselineText()); });
        t.join();
    }
    baselineTokens() = n;
    state.counters["tokens"] = n;
    state.counters["tokens_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ApplicationPathGenerate(benchmark::State& state) {
    llamaBackend()->setThreads(static_cast<int>(state.range(0)));
    auto adapter = norbrel::EmbeddedLlmAdapter::instance();
    norbrel::registerEmbeddedLlmBackend();
    auto gw = std::make_shared<norbrel::LLMService>();
    wait(gw->initializeEmbedded(0, modelPath()));
    const auto backend = norbrel::LlmEmbeddedBackend::current();
    const std::vector<norbrel_api::ChatMessage> messages = {
        norbrel_api::ChatMessage("s", kSystem, norbrel_api::ChatRole::system, mcp_core::DateTime::now()),
        norbrel_api::ChatMessage("u", kUser, norbrel_api::ChatRole::user, mcp_core::DateTime::now())};
    QString answer;
    int pieces = 0;
    for (auto _ : state) {
        pieces = 0;
        answer = wait(backend->generateResponse(messages, std::nullopt, kTokens, 0.0, [&pieces](const QString&) {
                     ++pieces;
                 })).content();
    }
    if (!baselineText().empty() && answer.toStdString() != baselineText()) {
        std::fprintf(stderr, "application: %s\nplain loop:  %s\n", answer.toStdString().c_str(),
                     baselineText().c_str());
        state.SkipWithError("the application's greedy answer differs from the plain loop's");
    }
    // The same greedy sequence as the baseline: as many tokens.
    const int n = baselineTokens() > 0 ? baselineTokens() : kTokens;
    state.counters["tokens"] = n;
    state.counters["pieces"] = pieces;
    state.counters["tokens_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
    wait(adapter->dispose());
}

void BM_LoadThroughTheAdapter(benchmark::State& state) {
    llamaBackend()->setThreads(4);
    auto adapter = norbrel::EmbeddedLlmAdapter::instance();
    for (auto _ : state) {
        wait(adapter->initialize(modelPath(), 4096, 0, {}));
        state.PauseTiming();
        wait(adapter->dispose());
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_PlainCApiGreedyLoop)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ApplicationPathGenerate)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainCApiGreedyLoop)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ApplicationPathGenerate)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadThroughTheAdapter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
