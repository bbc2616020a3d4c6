/*
 * Turns load, unload and completion requests into jobs for one decode worker and brings their
 * outcome back to the calling thread. Each request is a coroutine that owns a settlement, lends
 * the job a weak reference to it, and sleeps until a call posted through CallerLink settles it.
 * The jobs share the model, context and templates, while atomics and a stop flag carry readiness
 * and cancellation between threads. A completion becomes template messages, then a prompt that
 * fits, then sampled tokens, and the gathered text is parsed into the reply.
 */
#include "mcp_ui_embedded/native/llama_engine.h"

#include "mcp_ui_embedded/native/automatic_backend.h"
#include "mcp_ui_embedded/native/caller_link.h"
#include "mcp_ui_embedded/native/decode_worker.h"

#include "mcp_core/utils/error_text.h"

#include "chat.h"

#include <llama.h>

#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcp_ui_embedded {

// What a load creates and the later jobs use. It is held by shared pointer, so a job keeps it
// alive while it runs.
struct LlamaNative {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    common_chat_templates_ptr templates;
    int nCtx = 0;
    // The stop flag of the decode in progress; read by llama.cpp's abort callback.
    std::shared_ptr<std::atomic<bool>> abortFlag;

    // The context is built on the model, so it goes first. Nulling the pointers makes a second
    // call harmless, which the destructor relies on after an explicit free, and lets decode
    // recognise an unloaded model by its null context.
    void free() {
        templates.reset();
        if (ctx) llama_free(ctx);
        if (model) llama_model_free(model);
        ctx = nullptr;
        model = nullptr;
        nCtx = 0;
    }
    ~LlamaNative() { free(); }
};

namespace {

mcp_core::NamedError cancelledError() { return mcp_core::NamedError("CancelledException", "Generation cancelled"); }

// llama.cpp calls this while it computes, so a cancellation can interrupt a long llama_decode
// instead of waiting for it to return. Without a flag the computation goes on.
bool abortRequested(void* data) {
    auto* native = static_cast<LlamaNative*>(data);
    return native->abortFlag && native->abortFlag->load();
}

// ---- conversation to the template's messages ----

const char* roleName(EngineRole role) {
    switch (role) {
    case EngineRole::user: return "user";
    case EngineRole::assistant: return "assistant";
    case EngineRole::system: return "system";
    case EngineRole::tool: return "tool";
    }
    return "user";
}

std::string utf8(const QString& s) { return s.toStdString(); }

// One engine message can stand for several template messages (one per tool result).
std::vector<common_chat_msg> toTemplate(const EngineMessage& m) {
    // Plain content gives exactly one message. Otherwise texts and tool calls gather in one
    // message, while each tool result becomes a message of its own.
    std::vector<common_chat_msg> out;
    common_chat_msg msg;
    msg.role = roleName(m.role);
    if (m.content) {
        msg.content = utf8(*m.content);
        out.push_back(std::move(msg));
        return out;
    }
    std::vector<std::string> texts;
    for (const auto& part : m.parts) {
        switch (part.kind) {
        case EnginePart::Kind::text: texts.push_back(utf8(part.text)); break;
        case EnginePart::Kind::image: break; // no projector is loaded: images are not seen
        case EnginePart::Kind::toolCall: {
            common_chat_tool_call call;
            call.name = utf8(part.toolName);
            call.arguments = part.arguments.dump();
            call.id = utf8(part.callId);
            msg.tool_calls.push_back(std::move(call));
            break;
        }
        case EnginePart::Kind::toolResult: {
            common_chat_msg result;
            result.role = "tool";
            result.content = utf8(part.text);
            result.tool_call_id = utf8(part.callId);
            result.tool_name = utf8(part.toolName);
            out.push_back(std::move(result));
            break;
        }
        }
    }
    for (size_t i = 0; i < texts.size(); ++i) msg.content += (i ? "\n" : "") + texts[i];
    // The gathered message goes ahead of the results. It is left out only for a tool message that
    // has results but no text: results A and B alone give [A, B], and with a text they give [text,
    // A, B]. A message without parts still yields one empty message, so the output is never empty.
    if (m.role != EngineRole::tool || !msg.content.empty() || out.empty()) out.insert(out.begin(), std::move(msg));
    return out;
}

// ---- the decode job ----

struct DecodeJob {
    std::vector<common_chat_msg> system;             // none or one
    std::vector<std::vector<common_chat_msg>> turns; // the history, a user message starting each turn
    std::vector<common_chat_msg> user;               // the new user turn, none in a tool turn
    std::vector<common_chat_tool> tools;
    GenerationSettings settings;
    std::optional<std::uint32_t> seed;
};

struct DecodeOutcome {
    EngineMessage reply;
};

// The longest prefix that does not end inside a UTF-8 sequence.
size_t completeUtf8Prefix(const std::string& s) {
    // Walks back over continuation bytes to the last lead byte and compares the bytes present with
    // the length it announces. For 61 E2 82 the lead E2 needs three bytes and has two, so the
    // result is 1; once AC follows, all four bytes count. After four continuation bytes without a
    // lead the whole string is returned, so malformed output is not held back forever.
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 4) {
        const auto c = static_cast<unsigned char>(s[i - 1]);
        if ((c & 0xC0) != 0x80) {
            size_t need = 1;
            if ((c & 0xE0) == 0xC0) need = 2;
            else if ((c & 0xF0) == 0xE0) need = 3;
            else if ((c & 0xF8) == 0xF0) need = 4;
            return back + 1 >= need ? s.size() : i - 1;
        }
        --i;
        ++back;
    }
    return s.size();
}

std::string tokenPiece(const llama_vocab* vocab, llama_token token) {
    std::string piece(64, '\0');
    // A negative result is the size needed, so a piece longer than the first buffer is fetched
    // again at its exact length. Special tokens are rendered as text too, which lets the stop
    // strings and the tool-call parser see them.
    int n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, true);
    if (n < 0) {
        piece.resize(static_cast<size_t>(-n));
        n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, true);
    }
    piece.resize(static_cast<size_t>(std::max(n, 0)));
    return piece;
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
    // The first guess is one token per byte plus a few for those the tokenizer adds. If that is
    // too small, the negative result gives the count for a second try. Special tokens are parsed,
    // so the markers the template wrote become single control tokens instead of ordinary text.
    std::vector<llama_token> tokens(text.size() + 8);
    int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), true, true);
    if (n < 0) {
        tokens.resize(static_cast<size_t>(-n));
        n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), true, true);
    }
    tokens.resize(static_cast<size_t>(std::max(n, 0)));
    return tokens;
}

// The caller frees the returned chain, which owns the samplers added to it. They run in the order
// added: penalties and cuts narrow the candidates, temperature reshapes them, and the last one
// draws the token.
llama_sampler* makeSampler(const llama_vocab* vocab, const GenerationSettings& s, std::optional<std::uint32_t> seed) {
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    // Greedy picking takes the likeliest token, so the seed, the repeat penalty and the cuts play
    // no part at temperature zero or below.
    if (s.temperature <= 0) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
        return chain;
    }
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 64,
                                                                static_cast<float>(s.repeatPenalty), 0.0f, 0.0f));
    // A topK of zero or less leaves this cut out, and topP alone limits the candidates.
    if (s.topK > 0) llama_sampler_chain_add(chain, llama_sampler_init_top_k(s.topK));
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(static_cast<float>(s.topP), 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(static_cast<float>(s.temperature)));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(seed.value_or(LLAMA_DEFAULT_SEED)));
    return chain;
}

// Tool calls are looked for only when tools were offered; otherwise text that merely resembles a
// call stays text. The parser comes from the same rendering that made the prompt, so both agree on
// the call format.
EngineMessage replyOf(const std::string& text, const common_chat_params& chat, bool parseTools) {
    std::string content = text;
    std::vector<common_chat_tool_call> calls;
    if (parseTools) {
        try {
            common_chat_parser_params params(chat);
            // The grammar arrives serialized in the rendered params and has to be loaded before
            // parsing; templates without one leave it empty.
            if (!chat.parser.empty()) params.parser.load(chat.parser);
            const common_chat_msg parsed = common_chat_parse(text, false, params);
            content = parsed.content;
            calls = parsed.tool_calls;
        } catch (...) {
            // Output the template's parser does not accept is plain text.
            content = text;
            calls.clear();
        }
    }
    const QString qcontent = QString::fromStdString(content);
    if (calls.empty()) return EngineMessage::plain(EngineRole::assistant, qcontent);
    std::vector<EnginePart> parts;
    if (!qcontent.isEmpty()) parts.push_back(EnginePart::textPart(qcontent));
    for (const auto& c : calls) {
        // Parsing without exceptions yields a discarded value for malformed JSON. The call then
        // carries an empty object, and the raw argument string is kept beside it.
        auto args = mcp_core::Json::parse(c.arguments, nullptr, false);
        parts.push_back(EnginePart::toolCall(QString::fromStdString(c.id), QString::fromStdString(c.name),
                                             args.is_discarded() ? mcp_core::Json::object() : args,
                                             QString::fromStdString(c.arguments)));
    }
    return EngineMessage::withParts(EngineRole::assistant, std::move(parts));
}

// Renders the prompt, dropping the oldest whole turns until it leaves room to answer.
std::pair<common_chat_params, std::vector<llama_token>> renderFitting(LlamaNative& native, DecodeJob& job) {
    const llama_vocab* vocab = llama_model_get_vocab(native.model);
    // Room kept for the answer: what was asked for, but at most a quarter of the context or 16
    // tokens, whichever is larger. With nCtx 4096 and maxTokens 2000 that is 1024, so prompts up
    // to 3072 tokens pass; with maxTokens 200 only 200 are kept.
    const int reserve = static_cast<int>(
        std::min<std::int64_t>(std::max<std::int64_t>(job.settings.maxTokens, 1), std::max(16, native.nCtx / 4)));
    size_t first = 0;
    for (;;) {
        common_chat_templates_inputs inputs;
        inputs.messages = job.system;
        for (size_t t = first; t < job.turns.size(); ++t)
            inputs.messages.insert(inputs.messages.end(), job.turns[t].begin(), job.turns[t].end());
        inputs.messages.insert(inputs.messages.end(), job.user.begin(), job.user.end());
        inputs.tools = job.tools;
        inputs.parallel_tool_calls = !job.tools.empty();
        inputs.add_generation_prompt = true;
        common_chat_params chat = common_chat_templates_apply(native.templates.get(), inputs);
        std::vector<llama_token> tokens = tokenize(vocab, chat.prompt);
        const int n = static_cast<int>(tokens.size());
        if (n + reserve <= native.nCtx) return {std::move(chat), std::move(tokens)};
        // The system prompt and the new turn stay; in a tool turn the last turn is the new one.
        const size_t keep = job.user.empty() ? 1 : 0;
        // The subtraction cannot wrap, since first grows only while more than keep turns are left.
        if (job.turns.size() - first <= keep) {
            // Nothing more can be dropped, so a prompt that leaves less than the reserve is still
            // taken, at the price of a shorter answer. With nCtx 4096, 3500 tokens pass and 4096
            // throw.
            if (n < native.nCtx) return {std::move(chat), std::move(tokens)};
            throw std::runtime_error("The prompt does not fit the context (" + std::to_string(n) + " tokens, n_ctx " +
                                     std::to_string(native.nCtx) + ")");
        }
        ++first;
    }
}

// Runs on the worker. Pieces go to `emit` as they gather; returns the reply.
EngineMessage decode(LlamaNative& native, DecodeJob& job, const std::shared_ptr<std::atomic<bool>>& stop,
                     const std::function<void(std::string)>& emit) {
    // Readiness was checked when the request came in, but an unload queued ahead of this job may
    // have freed the context since.
    if (!native.ctx) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");
    auto [chat, tokens] = renderFitting(native, job);
    if (stop->load()) throw cancelledError();

    llama_context* ctx = native.ctx;
    const llama_vocab* vocab = llama_model_get_vocab(native.model);
    // Set before the first llama_decode, so the abort callback watches this job's flag and not an
    // earlier one's.
    native.abortFlag = stop;
    // Every completion decodes its whole prompt from an empty memory; leftovers of the previous
    // conversation would take up cells and shift the positions.
    llama_memory_clear(llama_get_memory(ctx), true);

    const int batch = static_cast<int>(llama_n_batch(ctx));
    // llama_decode takes at most one batch per call. With a batch of 512, a prompt of 1200 tokens
    // goes in as 512, 512 and 176, and the last call leaves the logits the first sample reads.
    for (size_t i = 0; i < tokens.size(); i += static_cast<size_t>(batch)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(batch), tokens.size() - i));
        const int rc = llama_decode(ctx, llama_batch_get_one(tokens.data() + i, n));
        // Code 2 is llama.cpp's answer to an abort. The flag is checked as well, so a stop that
        // arrives just as a batch completes also counts as a cancellation.
        if (rc == 2 || stop->load()) throw cancelledError();
        if (rc != 0) throw std::runtime_error("Decoding the prompt failed (code " + std::to_string(rc) + ")");
    }

    std::unique_ptr<llama_sampler, void (*)(llama_sampler*)> sampler(makeSampler(vocab, job.settings, job.seed),
                                                                     llama_sampler_free);
    std::string text;
    std::string pending;
    int pendingTokens = 0;
    bool emitted = false;
    // Emits what has gathered but holds back an unfinished UTF-8 sequence, because emit converts
    // each piece to a QString on its own and a split character would be garbled. Only the final
    // call, with all set, sends such a tail.
    auto flush = [&](bool all) {
        const size_t n = all ? pending.size() : completeUtf8Prefix(pending);
        if (n == 0) return;
        emit(pending.substr(0, n));
        pending.erase(0, n);
        pendingTokens = 0;
        emitted = true;
    };

    // Counts the tokens held in the context, the prompt included. With maxTokens zero or below the
    // loop does not run and the reply is empty.
    int past = static_cast<int>(tokens.size());
    for (std::int64_t i = 0; i < job.settings.maxTokens; ++i) {
        if (stop->load()) throw cancelledError();
        // Sampling also records the token in the chain, which is what the repeat penalty looks
        // back on. Prompt tokens are not fed to it, so only generated text is penalized.
        llama_token token = llama_sampler_sample(sampler.get(), ctx, -1);
        if (llama_vocab_is_eog(vocab, token)) break;
        const std::string piece = tokenPiece(vocab, token);
        text += piece;
        pending += piece;
        ++pendingTokens;

        bool stopped = false;
        for (const auto& s : chat.additional_stops) {
            if (s.empty()) continue;
            // A stop string can span several pieces, so the search starts far enough back to catch
            // one that ends in the new piece. With 20 bytes of text, a 3-byte piece and a 5-byte
            // stop it starts at 12, without rescanning the whole answer.
            const auto at =
                text.find(s, text.size() > piece.size() + s.size() ? text.size() - piece.size() - s.size() : 0);
            if (at == std::string::npos) continue;
            // The stop string and whatever follows it leave the reply, and the same number of
            // bytes leaves the end of pending, down to nothing. "Hi<end>" with the stop "<end>"
            // has at 2 and cut 5, which leaves "Hi".
            const size_t cut = text.size() - at;
            text.resize(at);
            pending.resize(pending.size() > cut ? pending.size() - cut : 0);
            stopped = true;
            break;
        }
        if (stopped) break;
        // The first piece goes out at once, so the answer shows as soon as it
        // starts; later ones gather to spare the event loop.
        if (!emitted || pendingTokens >= LlamaEngine::kPieceTokens ||
            pending.size() >= static_cast<size_t>(LlamaEngine::kPieceBytes))
            flush(false);
        // Decoding only prepares the next sample, so it is skipped after the last allowed token
        // and when no cell is free. With nCtx 4096 and a prompt of 4000, 96 tokens are decoded and
        // a 97th is sampled before this ends the loop.
        if (i + 1 == job.settings.maxTokens || past + 1 > native.nCtx) break;
        const int rc = llama_decode(ctx, llama_batch_get_one(&token, 1));
        if (rc == 2 || stop->load()) throw cancelledError();
        if (rc != 0) throw std::runtime_error("Decoding failed (code " + std::to_string(rc) + ")");
        ++past;
    }
    flush(true);
    native.abortFlag.reset();
    return replyOf(text, chat, !job.tools.empty());
}

} // namespace

static std::vector<common_chat_tool> templateTools(const std::vector<EngineTool>& tools) {
    std::vector<common_chat_tool> out;
    for (const auto& t : tools) {
        common_chat_tool tool;
        tool.name = utf8(t.name);
        tool.description = utf8(t.description);
        tool.parameters = toolParametersSchema(t.params).dump();
        out.push_back(std::move(tool));
    }
    return out;
}

// Renders a one-message conversation only to obtain the parser the template yields for these
// tools; the rendered prompt is not used. Because replyOf does the rest, the result follows the
// same path as a real completion.
EngineMessage parseReplyWithTemplate(const std::string& templateSource, const std::vector<EngineTool>& tools,
                                     const std::string& output) {
    common_chat_templates_ptr templates = common_chat_templates_init(nullptr, templateSource, "<s>", "</s>");
    common_chat_templates_inputs inputs;
    common_chat_msg user;
    user.role = "user";
    user.content = "hello";
    inputs.messages = {user};
    inputs.tools = templateTools(tools);
    inputs.parallel_tool_calls = !tools.empty();
    const common_chat_params chat = common_chat_templates_apply(templates.get(), inputs);
    return replyOf(output, chat, !tools.empty());
}

// ---- tools ----

namespace {

mcp_core::Json paramSchema(const ToolParam& p) {
    mcp_core::Json s = mcp_core::Json::object();
    switch (p.kind) {
    case ToolParam::Kind::string: s["type"] = "string"; break;
    case ToolParam::Kind::integer: s["type"] = "integer"; break;
    case ToolParam::Kind::number: s["type"] = "number"; break;
    case ToolParam::Kind::boolean: s["type"] = "boolean"; break;
    case ToolParam::Kind::array:
        s["type"] = "array";
        // Recurses for nested arrays. An array with no declared item type is described as an array
        // of strings.
        s["items"] = p.item ? paramSchema(*p.item) : mcp_core::Json{{"type", "string"}};
        break;
    case ToolParam::Kind::enumeration: {
        s["type"] = "string";
        auto values = mcp_core::Json::array();
        for (const auto& v : p.enumValues) values.push_back(v.toStdString());
        s["enum"] = std::move(values);
        break;
    }
    }
    if (p.description) s["description"] = p.description->toStdString();
    return s;
}

} // namespace

// Parameters that are not required appear only under properties. A required city and an optional
// days give required ["city"]; when none is required the key is left out altogether.
mcp_core::Json toolParametersSchema(const std::vector<ToolParam>& params) {
    mcp_core::Json props = mcp_core::Json::object();
    mcp_core::Json required = mcp_core::Json::array();
    for (const auto& p : params) {
        props[p.name.toStdString()] = paramSchema(p);
        if (p.required) required.push_back(p.name.toStdString());
    }
    mcp_core::Json schema = {{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

// ---- the engine ----

LlamaEngine::LlamaEngine(std::shared_ptr<LlamaBackend> backend)
    : _backend(std::move(backend)),
      _native(std::make_shared<LlamaNative>()),
      _worker(std::make_unique<DecodeWorker>()) {}

// The order matters: the flag cuts a running decode short, resetting the worker waits for its
// thread, and only then can this thread free the model without a job still using it.
LlamaEngine::~LlamaEngine() {
    cancelRunning();
    _worker.reset(); // every queued job has run and the thread has ended
    _native->free();
}

// Only raises the flag and returns at once. The decode ends later, at its next check or through
// the abort callback, so whoever needs it gone must still wait for the worker.
void LlamaEngine::cancelRunning() {
    std::lock_guard lock(_runningMutex);
    if (_running) _running->store(true);
}

QCoro::Task<void> LlamaEngine::load(LoadSettings settings) {
    // Keeps the engine alive while the coroutine is suspended, even if the caller lets go of its
    // own reference.
    auto self = shared_from_this();
    if (settings.modelPath.isEmpty()) throw std::invalid_argument("Path must not be empty.");
    if (_ready.load()) co_await unload();

    auto done = std::make_shared<Settlement<Done>>();
    // The coroutine holds the only lasting reference to the settlement. If it is destroyed while
    // waiting, the posted call finds nothing to settle.
    std::weak_ptr<Settlement<Done>> weak = done;
    CallerLink link;
    auto native = _native;
    auto backend = _backend;
    // The job may use this without owning the engine, because the destructor joins the worker
    // before any member goes. An owning reference could make the worker drop the last one and then
    // try to join itself.
    _worker->submit([native, backend, settings, weak, link, this] {
        try {
            LlamaLogCapture capture;
            // A former model goes first, so the memory check below can count what it occupied.
            native->free();
            const GgufSummary summary = checkGgufFile(settings.modelPath);
            checkMemoryFits(summary, settings.contextSize, backend->availableMemory());

            // llama.cpp reads a null-terminated device list, and a null pointer means its default
            // choice. A list holding just the terminator therefore keeps the model off every GPU
            // device.
            static ggml_backend_dev_t noDevices[] = {nullptr};
            llama_model_params mp = llama_model_default_params();
            mp.n_gpu_layers = settings.gpuLayers;
            mp.split_mode = settings.split == GpuSplit::byLayer ? LLAMA_SPLIT_MODE_LAYER : LLAMA_SPLIT_MODE_NONE;
            if (settings.device == ComputeDevice::cpu) {
                mp.devices = noDevices;
                mp.n_gpu_layers = 0;
            }
            const std::string path = QFileInfo(settings.modelPath).absoluteFilePath().toStdString();
            native->model = llama_model_load_from_file(path.c_str(), mp);
            if (!native->model)
                throw std::runtime_error(capture.withLines("Failed to load model " +
                                                           QFileInfo(settings.modelPath).fileName().toStdString()));

            llama_context_params cp = llama_context_default_params();
            // Zero, to which negative sizes are raised, makes llama.cpp take the size from the
            // model. The real size is read back from the context below, since it can differ from
            // the one requested.
            cp.n_ctx = static_cast<uint32_t>(std::max(settings.contextSize, 0));
            cp.n_batch = 512;
            cp.n_ubatch = 512;
            cp.n_seq_max = 1;
            cp.n_threads = backend->threads();
            cp.n_threads_batch = backend->threads();
            cp.no_perf = true;
            native->ctx = llama_init_from_model(native->model, cp);
            if (!native->ctx) {
                native->free();
                throw std::runtime_error(capture.withLines("Failed to create context (n_ctx " +
                                                           std::to_string(std::max(settings.contextSize, 0)) + ")"));
            }
            native->nCtx = static_cast<int>(llama_n_ctx(native->ctx));
            llama_set_abort_callback(native->ctx, abortRequested, native.get());
            // The empty string selects the template stored in the model. If it cannot be read, the
            // model and context are freed at once, so a failed load does not leave them occupying
            // memory.
            try {
                native->templates = common_chat_templates_init(native->model, "");
            } catch (const std::exception& e) {
                native->free();
                throw std::runtime_error(std::string("The model's chat template cannot be read: ") + e.what());
            }
            // The size is stored before readiness, so a thread that sees the engine ready also
            // sees the size. Both precede the post, so they hold when the awaiting caller resumes.
            _contextSize.store(native->nCtx);
            _ready.store(true);
            link.post([weak] {
                if (auto d = weak.lock()) d->resolve(Done{});
            });
        } catch (...) {
            link.post([weak, error = std::current_exception()] {
                if (auto d = weak.lock()) d->fail(error);
            });
        }
    });
    auto waiter = done->wait();
    co_await waiter;
}

QCoro::Task<void> LlamaEngine::unload() {
    auto self = shared_from_this();
    // Readiness is withdrawn first, so new completions are refused while the worker finishes.
    // Cancelling then shortens the wait, because the freeing job is queued behind the running
    // decode.
    _ready.store(false);
    _contextSize.store(0);
    cancelRunning();
    auto done = std::make_shared<Settlement<Done>>();
    std::weak_ptr<Settlement<Done>> weak = done;
    CallerLink link;
    auto native = _native;
    _worker->submit([native, weak, link] {
        native->free();
        link.post([weak] {
            if (auto d = weak.lock()) d->resolve(Done{});
        });
    });
    auto waiter = done->wait();
    co_await waiter;
}

QCoro::Task<EngineMessage> LlamaEngine::complete(CompletionRequest request, PieceCallback onPiece,
                                                 mcp_core::CancelToken cancel) {
    auto self = shared_from_this();
    if (!_ready.load()) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");
    if (cancel.isCancelled()) throw cancelledError();

    DecodeJob job;
    job.settings = request.settings;
    job.seed = _backend->samplerSeed();
    if (!request.systemPrompt.isEmpty()) {
        common_chat_msg sys;
        sys.role = "system";
        sys.content = utf8(request.systemPrompt);
        job.system.push_back(std::move(sys));
    }
    for (const auto& m : request.history) {
        // A user message opens a turn and what follows joins it: user, assistant, tool, assistant,
        // user, assistant makes turns of four and two. History that starts with another role still
        // gets a first turn to go into.
        if (m.role == EngineRole::user || job.turns.empty()) job.turns.emplace_back();
        auto msgs = toTemplate(m);
        job.turns.back().insert(job.turns.back().end(), msgs.begin(), msgs.end());
    }
    // Without user parts this is a tool turn: job.user stays empty, and renderFitting protects the
    // last history turn instead.
    if (!request.userParts.empty())
        job.user = toTemplate(EngineMessage::withParts(EngineRole::user, request.userParts));
    job.tools = templateTools(request.tools);

    // State the posted calls reach on the calling thread. Only the coroutine owns it, so
    // abandoning the completion silences pieces and result alike; the worker shares just the stop
    // flag.
    struct Sink {
        PieceCallback onPiece;
        mcp_core::CancelToken cancel;
        std::shared_ptr<std::atomic<bool>> stop;
        Settlement<EngineMessage> result;
    };
    auto sink = std::make_shared<Sink>();
    sink->onPiece = std::move(onPiece);
    sink->cancel = cancel;
    sink->stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = sink->stop;
    {
        std::lock_guard lock(_runningMutex);
        _running = stop;
    }
    auto registration = cancel.onCancel([stop] { stop->store(true); });

    std::weak_ptr<Sink> weak = sink;
    CallerLink link;
    auto native = _native;
    _worker->submit([native, job = std::move(job), stop, weak, link]() mutable {
        auto emit = [&](std::string bytes) {
            link.post([weak, piece = QString::fromStdString(bytes)] {
                auto s = weak.lock();
                if (!s || s->result.isDone() || s->cancel.isCancelled()) return;
                if (!s->onPiece) return;
                try {
                    s->onPiece(piece);
                } catch (...) {
                    // An exception from the callback ends the completion: the flag stops the
                    // worker, and the error goes to the awaiting caller instead of escaping into
                    // the event loop.
                    s->stop->store(true);
                    s->result.fail(std::current_exception());
                }
            });
        };
        try {
            EngineMessage reply = decode(*native, job, stop, emit);
            // Posted after the last piece on the same link, so the caller has received all pieces
            // before the reply settles.
            link.post([weak, reply = std::move(reply)]() mutable {
                if (auto s = weak.lock()) s->result.resolve(std::move(reply));
            });
        } catch (...) {
            // decode clears the flag itself only when it returns normally.
            native->abortFlag.reset();
            link.post([weak, error = std::current_exception()] {
                if (auto s = weak.lock()) s->result.fail(error);
            });
        }
    });

    // The failure is kept rather than thrown on, so that the running flag is cleared on both
    // paths.
    std::exception_ptr failure;
    std::optional<EngineMessage> reply;
    try {
        auto waiter = sink->result.wait();
        reply.emplace(co_await waiter);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(_runningMutex);
        // A later completion may have put its own flag here by now, and that one must stay
        // cancellable.
        if (_running == stop) _running.reset();
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*reply);
}

} // namespace mcp_ui_embedded
