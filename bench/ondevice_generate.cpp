// Greedy generation through the application's path (the gateway's on-device
// back end, which LLMService hands its on-device turns to: the adapter, the
// conversation replay, the binding's template rendering, its decode worker and
// the pieces queued back to the event loop; the gateway's own message
// preparation would add its tool-calling rules to the prompt and so change
// what is decoded), next to the plainest loop over the same llama.cpp C API
// in the same process: the same prompt with the chat template applied, the
// same threads, batch and context, greedy sampling, prompt evaluation
// included. Both report the time to the first piece, prompt tokens per second
// up to it and decoded tokens per second after it.
//
// Two model classes, both made at bench time by the tests' generator: the
// tiny one (a few kilobytes of weights: the fixed costs of a turn), and one in
// the shape of a real 0.5 B model with random weights, quantised by llama.cpp
// to Q8_0 and Q4_0, so the decode speed is that of a model of that size.
// And the time of a load through the adapter.
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/llm/llm_service.h"
#include "mcp_ui_embedded/binding/llama_backend.h"

#include "bench_support.h"

#include "chat.h"

#include <llama.h>

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <thread>

namespace {

constexpr int kTokens = 128;
constexpr int kLargeTokens = 64;
const char* const kSystem = "Answer briefly.";
const char* const kUser = "Write about cats.";

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The same generator the tests' fixture runs; `size` is its model class.
QString generated(const QString& size, const QString& name) {
    const QString out = folder().path() + "/" + name;
    const QString src = QStringLiteral(NORBREL_LLAMA_SOURCE_DIR);
    QProcess p;
    p.start("/usr/bin/python3", {QStringLiteral(NORBREL_SOURCE_DIR) + "/tests/support/make_tiny_gguf.py",
                                 src + "/gguf-py", src + "/models/ggml-vocab-llama-spm.gguf",
                                 src + "/models/templates/Qwen-Qwen2.5-7B-Instruct.jinja", out, size});
    if (!p.waitForFinished(600000) || p.exitCode() != 0 || !QFileInfo::exists(out)) {
        std::fprintf(stderr, "could not make the model: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return out;
}

enum class Model { tiny, q8_0, q4_0 };

// The random 0.5 B model in F16, quantised by llama.cpp's own call to both
// types at once; the F16 file (0.8 GB) is removed then.
void quantise(const QString& f16, llama_ftype type, const QString& out) {
    llama_model_quantize_params params = llama_model_quantize_default_params();
    params.ftype = type;
    params.nthread = 4;
    if (llama_model_quantize(f16.toStdString().c_str(), out.toStdString().c_str(), &params) != 0) {
        std::fprintf(stderr, "could not quantise the model to %s\n", out.toStdString().c_str());
        std::exit(1);
    }
}
const std::pair<QString, QString>& largeModels() {
    static const std::pair<QString, QString> paths = [] {
        const QString f16 = generated(QStringLiteral("0.5b"), QStringLiteral("random-0.5b-f16.gguf"));
        std::pair<QString, QString> out{folder().path() + "/random-0.5b-q8_0.gguf",
                                        folder().path() + "/random-0.5b-q4_0.gguf"};
        quantise(f16, LLAMA_FTYPE_MOSTLY_Q8_0, out.first);
        quantise(f16, LLAMA_FTYPE_MOSTLY_Q4_0, out.second);
        QFile::remove(f16);
        return out;
    }();
    return paths;
}

const QString& modelPath(Model m) {
    static const QString tiny = generated(QStringLiteral("tiny"), QStringLiteral("tiny-llama.gguf"));
    switch (m) {
    case Model::tiny: return tiny;
    case Model::q8_0: return largeModels().first;
    case Model::q4_0: return largeModels().second;
    }
    return tiny;
}
int tokensOf(Model m) { return m == Model::tiny ? kTokens : kLargeTokens; }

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

// One generation's times, both paths measured alike: the first piece is the
// first decoded text handed on, the rest is decoding.
struct Timing {
    double firstPieceMs = 0;
    double totalMs = 0;
};

// What both paths report, averaged over the iterations.
void report(benchmark::State& state, const std::vector<Timing>& runs, int promptTokens, int tokens) {
    double first = 0, total = 0;
    for (const Timing& t : runs) {
        first += t.firstPieceMs;
        total += t.totalMs;
    }
    first /= double(runs.size());
    total /= double(runs.size());
    state.counters["tokens"] = tokens;
    state.counters["prompt_tokens"] = promptTokens;
    state.counters["first_piece_ms"] = first;
    state.counters["prefill_tok_s"] = first > 0 ? promptTokens / (first / 1000.0) : 0;
    state.counters["decode_tok_s"] = total > first && tokens > 1 ? (tokens - 1) / ((total - first) / 1000.0) : 0;
}

// The baseline: render with the model's template, decode the prompt, then
// always the most likely token, each piece handed on at once.
struct PlainLoop {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    common_chat_templates_ptr templates;
    int promptTokens = 0;
    explicit PlainLoop(Model m) {
        const int n = threads(); // also loads llama.cpp's device back ends
        model = llama_model_load_from_file(modelPath(m).toStdString().c_str(), llama_model_default_params());
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = 4096;
        cp.n_batch = 512;
        cp.n_ubatch = 512;
        cp.n_seq_max = 1;
        cp.n_threads = cp.n_threads_batch = n;
        cp.no_perf = true;
        ctx = llama_init_from_model(model, cp);
        templates = common_chat_templates_init(model, "");
    }
    ~PlainLoop() {
        templates.reset();
        llama_free(ctx);
        llama_model_free(model);
    }
    // The number of tokens produced; the text in `out`.
    int run(std::string& out, int maxTokens, Timing& timing) {
        const auto started = std::chrono::steady_clock::now();
        const auto msSince = [&started] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        };
        const llama_vocab* vocab = llama_model_get_vocab(model);
        common_chat_templates_inputs inputs;
        common_chat_msg sys, usr;
        sys.role = "system";
        sys.content = kSystem;
        usr.role = "user";
        usr.content = kUser;
        inputs.messages = {sys, usr};
        const std::string text = common_chat_templates_apply(templates.get(), inputs).prompt;
        std::vector<llama_token> prompt(text.size() + 8);
        prompt.resize(
            static_cast<size_t>(llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), prompt.data(),
                                               static_cast<int32_t>(prompt.size()), true, true)));
        promptTokens = static_cast<int>(prompt.size());
        llama_memory_clear(llama_get_memory(ctx), true);
        llama_decode(ctx, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
        llama_sampler* greedy = llama_sampler_init_greedy();
        int n = 0;
        out.clear();
        for (; n < maxTokens; ++n) {
            llama_token t = llama_sampler_sample(greedy, ctx, -1);
            if (llama_vocab_is_eog(vocab, t)) break;
            char buf[256];
            const int len = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, true);
            out.append(buf, static_cast<size_t>(std::max(len, 0)));
            if (n == 0) timing.firstPieceMs = msSince();
            if (n + 1 < maxTokens) llama_decode(ctx, llama_batch_get_one(&t, 1));
        }
        llama_sampler_free(greedy);
        timing.totalMs = msSince();
        return n;
    }
};

struct Baseline {
    std::string text;
    int tokens = 0;
    int promptTokens = 0;
};
Baseline& baseline(Model m) {
    static Baseline b[3];
    return b[static_cast<int>(m)];
}

// The decode threads of both paths: the benchmark's argument.
void BM_PlainCApiGreedyLoop(benchmark::State& state, Model m) {
    llamaBackend()->setThreads(static_cast<int>(state.range(0)));
    PlainLoop loop(m);
    Baseline& b = baseline(m);
    std::vector<Timing> runs;
    for (auto _ : state) {
        Timing t;
        // On a thread of its own, as the binding's worker decodes.
        std::thread worker([&] { b.tokens = loop.run(b.text, tokensOf(m), t); });
        worker.join();
        runs.push_back(t);
    }
    b.promptTokens = loop.promptTokens;
    report(state, runs, b.promptTokens, b.tokens);
}

void BM_ApplicationPathGenerate(benchmark::State& state, Model m) {
    llamaBackend()->setThreads(static_cast<int>(state.range(0)));
    auto adapter = norbrel::EmbeddedLlmAdapter::instance();
    norbrel::registerEmbeddedLlmBackend();
    auto gw = std::make_shared<norbrel::LLMService>();
    wait(gw->initializeEmbedded(0, modelPath(m)));
    const auto backend = norbrel::LlmEmbeddedBackend::current();
    const std::vector<norbrel_api::ChatMessage> messages = {
        norbrel_api::ChatMessage("s", kSystem, norbrel_api::ChatRole::system, mcp_core::DateTime::now()),
        norbrel_api::ChatMessage("u", kUser, norbrel_api::ChatRole::user, mcp_core::DateTime::now())};
    QString answer;
    int pieces = 0;
    std::vector<Timing> runs;
    for (auto _ : state) {
        pieces = 0;
        Timing t;
        QElapsedTimer clock;
        clock.start();
        answer = wait(backend->generateResponse(messages, std::nullopt, tokensOf(m), 0.0,
                                                [&pieces, &t, &clock](const QString&) {
                                                    if (pieces++ == 0) t.firstPieceMs = clock.nsecsElapsed() / 1e6;
                                                }))
                     .content();
        t.totalMs = clock.nsecsElapsed() / 1e6;
        runs.push_back(t);
    }
    const Baseline& b = baseline(m);
    // Compared as text: a token that is a lone piece of a UTF-8 sequence reads
    // as U+FFFD in the application's answer.
    if (!b.text.empty() && answer != QString::fromUtf8(b.text.data(), static_cast<qsizetype>(b.text.size()))) {
        std::fprintf(stderr, "application: %s\nplain loop:  %s\n", answer.toStdString().c_str(), b.text.c_str());
        state.SkipWithError("the application's greedy answer differs from the plain loop's");
    }
    // The same greedy sequence from the same prompt as the baseline: as many tokens.
    report(state, runs, b.promptTokens, b.tokens > 0 ? b.tokens : tokensOf(m));
    state.counters["pieces"] = pieces;
    wait(adapter->dispose());
}

void BM_LoadThroughTheAdapter(benchmark::State& state, Model m) {
    llamaBackend()->setThreads(4);
    auto adapter = norbrel::EmbeddedLlmAdapter::instance();
    for (auto _ : state) {
        wait(adapter->initialize(modelPath(m), 4096, 0, {}));
        state.PauseTiming();
        wait(adapter->dispose());
        state.ResumeTiming();
    }
}

} // namespace

// Each application run right after its baseline, on the same model and threads.
BENCHMARK_CAPTURE(BM_PlainCApiGreedyLoop, tiny, Model::tiny)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ApplicationPathGenerate, tiny, Model::tiny)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainCApiGreedyLoop, tiny, Model::tiny)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ApplicationPathGenerate, tiny, Model::tiny)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainCApiGreedyLoop, random_0_5b_q8_0, Model::q8_0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ApplicationPathGenerate, random_0_5b_q8_0, Model::q8_0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainCApiGreedyLoop, random_0_5b_q4_0, Model::q4_0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ApplicationPathGenerate, random_0_5b_q4_0, Model::q4_0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadThroughTheAdapter, tiny, Model::tiny)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadThroughTheAdapter, random_0_5b_q4_0, Model::q4_0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
