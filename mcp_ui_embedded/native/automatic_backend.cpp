/*
 * Connects the binding to llama.cpp: it loads the device back ends once, routes the library's log,
 * answers device and memory queries, and checks a model file before it is loaded. Creating a back
 * end runs the process-wide setup first, since engines and device queries depend on it. Log texts
 * pass through one handler, which prints warnings and errors and also feeds the capture active on
 * the calling thread. The header check produces a summary, from which the memory check works out
 * whether tensors and key/value cache fit.
 */
#include "mcp_ui_embedded/native/automatic_backend.h"

#include "mcp_ui_embedded/native/llama_engine.h"

#include <ggml-backend.h>
#include <gguf.h>
#include <llama.h>

#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mcp_ui_embedded {

// ---- logging ----

namespace {

// Innermost live capture of this thread, or null. Being per thread, it keeps two loads on
// different workers from mixing their lines.
thread_local LlamaLogCapture* tCapture = nullptr;

void bindingLog(ggml_log_level level, const char* text, void*) {
    if (!text) return;
    appendCapturedLog(static_cast<int>(level), text);
    // Only what needs a person's eyes; llama.cpp's information lines of every
    // load would bury the program's own output.
    static thread_local int lastLevel = GGML_LOG_LEVEL_INFO;
    // A continuation carries no severity of its own, so it takes that of the text before it on
    // this thread: a warning followed by a continuation prints both, an information text followed
    // by one prints neither.
    const int effective = level == GGML_LOG_LEVEL_CONT ? lastLevel : static_cast<int>(level);
    if (level != GGML_LOG_LEVEL_CONT) lastLevel = level;
    if (effective >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

} // namespace

// Joins log fragments into whole lines. For example, a warning "bad " and then a continuation
// "tensor\nnext" store the line "bad tensor" and leave "next" in _partial until a newline or a new
// level arrives.
void appendCapturedLog(int level, const char* text) {
    LlamaLogCapture* c = tCapture;
    if (!c) return;
    if (level != GGML_LOG_LEVEL_CONT) {
        // A new level ends the unfinished line, which must be stored under its old level before
        // _level is overwritten.
        if (!c->_partial.empty() && c->_level >= GGML_LOG_LEVEL_WARN) c->_lines.push_back(c->_partial);
        c->_partial.clear();
        c->_level = level;
    }
    c->_partial += text;
    std::string::size_type nl;
    while ((nl = c->_partial.find('\n')) != std::string::npos) {
        std::string line = c->_partial.substr(0, nl);
        c->_partial.erase(0, nl + 1);
        if (c->_level >= GGML_LOG_LEVEL_WARN && c->_level != GGML_LOG_LEVEL_CONT && !line.empty())
            c->_lines.push_back(line);
    }
}

// Captures nest: the inner one receives the lines while it lives, then the outer one is put back.
// Destroy them on the thread that made them and in reverse order, or tCapture is left pointing at
// the wrong object.
LlamaLogCapture::LlamaLogCapture() : _previous(tCapture) { tCapture = this; }
LlamaLogCapture::~LlamaLogCapture() { tCapture = _previous; }

std::string LlamaLogCapture::withLines(const std::string& message) const {
    std::string text = message;
    std::vector<std::string> all = _lines;
    // An unfinished last line is added to the copy, so the message is complete without changing
    // the capture.
    if (!_partial.empty() && _level >= GGML_LOG_LEVEL_WARN) all.push_back(_partial);
    for (const auto& line : all) text += "\n" + line;
    return text;
}

// ---- the back end ----

namespace {

// The folder the prebuilt llama library was loaded from: its device back ends
// (libggml-cpu-*.so and any GPU ones) lie beside it.
std::string libraryFolder() {
    // Asks the dynamic linker which file holds a known llama function; without an answer or a
    // slash in the path, the current directory is used.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) return path.substr(0, slash);
    }
    return ".";
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler goes in first so that messages from loading the device back ends already
        // pass through it.
        llama_log_set(bindingLog, nullptr);
        ggml_backend_load_all_from_path(libraryFolder().c_str());
        llama_backend_init();
    });
}

// Reads one number from a cgroup file. A missing file, text that is not a number and "max", the
// kernel's word for no limit, all give no value.
std::optional<std::uint64_t> readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return std::nullopt;
    try {
        return std::stoull(text);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

AutomaticBackend::AutomaticBackend() { _threads.store(defaultThreads()); }

std::shared_ptr<AutomaticBackend> AutomaticBackend::create() {
    initialiseOnce();
    // The constructor is private, which rules out make_shared; the object must be owned by a
    // shared_ptr because createEngine calls shared_from_this.
    return std::shared_ptr<AutomaticBackend>(new AutomaticBackend());
}

std::shared_ptr<InferenceEngine> AutomaticBackend::createEngine() {
    return std::make_shared<LlamaEngine>(shared_from_this());
}

bool AutomaticBackend::isGpuSupported() {
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
    }
    return false;
}

// Sums free and total memory over discrete and integrated GPUs, so the figures may be spread over
// several devices.
VramInfo AutomaticBackend::vramInfo() {
    VramInfo info;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        const auto type = ggml_backend_dev_type(dev);
        if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
        size_t free = 0, total = 0;
        ggml_backend_dev_memory(dev, &free, &total);
        info.free += static_cast<std::int64_t>(free);
        info.total += static_cast<std::int64_t>(total);
    }
    return info;
}

// The llama.cpp log handler is one per process; this installs ours again if something else has
// replaced it.
void AutomaticBackend::applyNativeLogging() { llama_log_set(bindingLog, nullptr); }

void AutomaticBackend::setSamplerSeed(std::optional<std::uint32_t> seed) {
    std::lock_guard lock(_mutex);
    _seed = seed;
}

std::optional<std::uint32_t> AutomaticBackend::samplerSeed() const {
    std::lock_guard lock(_mutex);
    return _seed;
}

void AutomaticBackend::setMemoryProbe(MemoryProbe probe) {
    std::lock_guard lock(_mutex);
    _probe = std::move(probe);
}

std::optional<std::uint64_t> AutomaticBackend::availableMemory() const {
    MemoryProbe probe;
    {
        std::lock_guard lock(_mutex);
        // The probe is copied under the lock and called outside it, so a slow probe blocks nobody
        // and one that calls back into this object does not deadlock.
        probe = _probe;
    }
    return probe ? probe() : systemAvailableMemory();
}

std::optional<std::uint64_t> AutomaticBackend::systemAvailableMemory() {
    std::optional<std::uint64_t> available;
    {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        std::uint64_t kb = 0;
        std::string unit;
        while (meminfo >> key >> kb) {
            // Consumes the rest of the line, which may be empty as some entries have no unit; the
            // next read then starts at a key.
            std::getline(meminfo, unit);
            if (key == "MemAvailable:") {
                available = kb * 1024;
                break;
            }
        }
    }
    // cgroup v2: the group of this process, from /proc/self/cgroup ("0::/path").
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        // The path follows the three-character prefix: "0::/a/b" gives /sys/fs/cgroup/a/b.
        const std::string dir = "/sys/fs/cgroup" + line.substr(3);
        const auto limit = readNumber(dir + "/memory.max");
        const auto used = readNumber(dir + "/memory.current");
        if (limit && used) {
            // Usage can exceed a limit that was lowered later; the test keeps the unsigned
            // subtraction from wrapping to a huge number. With 8 GB available and 2 GB of room,
            // the result is 2 GB.
            const std::uint64_t room = *limit > *used ? *limit - *used : 0;
            available = available ? std::min(*available, room) : room;
        }
    }
    return available;
}

// ---- the header check ----

namespace {

std::string fileNameOf(const QString& path) { return QFileInfo(path).fileName().toStdString(); }

// Reads an integer of whatever width the file's writer chose. The type is checked first because
// gguf's getters abort the process on a mismatch; an absent key or an unsuitable type gives the
// fallback.
std::int64_t intValue(const gguf_context* ctx, const std::string& key, std::int64_t fallback) {
    const auto id = gguf_find_key(ctx, key.c_str());
    if (id < 0) return fallback;
    switch (gguf_get_kv_type(ctx, id)) {
    case GGUF_TYPE_UINT8: return gguf_get_val_u8(ctx, id);
    case GGUF_TYPE_INT8: return gguf_get_val_i8(ctx, id);
    case GGUF_TYPE_UINT16: return gguf_get_val_u16(ctx, id);
    case GGUF_TYPE_INT16: return gguf_get_val_i16(ctx, id);
    case GGUF_TYPE_UINT32: return gguf_get_val_u32(ctx, id);
    case GGUF_TYPE_INT32: return gguf_get_val_i32(ctx, id);
    case GGUF_TYPE_UINT64: return static_cast<std::int64_t>(gguf_get_val_u64(ctx, id));
    case GGUF_TYPE_INT64: return gguf_get_val_i64(ctx, id);
    case GGUF_TYPE_ARRAY: {
        // Per-layer counts: the largest one.
        if (gguf_get_arr_n(ctx, id) == 0) return fallback;
        const auto type = gguf_get_arr_type(ctx, id);
        const void* data = gguf_get_arr_data(ctx, id);
        std::int64_t best = 0;
        for (size_t i = 0; i < gguf_get_arr_n(ctx, id); ++i) {
            if (type == GGUF_TYPE_UINT32) best = std::max<std::int64_t>(best, static_cast<const uint32_t*>(data)[i]);
            else if (type == GGUF_TYPE_INT32) best = std::max<std::int64_t>(best, static_cast<const int32_t*>(data)[i]);
            else return fallback;
        }
        return best;
    }
    default: return fallback;
    }
}

std::string gigabytes(std::uint64_t bytes) {
    // Two decimals below 1 GB, so a small model does not read as "0.0".
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    // Units are of 1024: 512 MiB reads "0.50" and 1536 MiB reads "1.5".
    char text[32];
    std::snprintf(text, sizeof text, gb >= 1.0 ? "%.1f" : "%.2f", gb);
    return text;
}

} // namespace

GgufSummary checkGgufFile(const QString& path) {
    const std::string name = fileNameOf(path);
    const std::string native = QFileInfo(path).absoluteFilePath().toStdString();
    if (!QFileInfo(path).isFile()) throw std::runtime_error("Model file not found: " + path.toStdString());

    gguf_init_params params{};
    // With no_alloc set and no ggml context requested, the reader parses the metadata and leaves
    // the tensor data on disk.
    params.no_alloc = true;
    params.ctx = nullptr;
    gguf_context* ctx = nullptr;
    {
        // The reader's complaints about a broken header are the error below.
        LlamaLogCapture quiet;
        ctx = gguf_init_from_file(native.c_str(), params);
    }
    if (!ctx) throw std::runtime_error("Not a valid GGUF model file: " + name);
    // Frees the header on every way out, including the throw for an incomplete file.
    std::unique_ptr<gguf_context, void (*)(gguf_context*)> guard(ctx, gguf_free);

    GgufSummary s;
    s.fileBytes = static_cast<std::uint64_t>(QFileInfo(path).size());
    const std::uint64_t base = gguf_get_data_offset(ctx);
    std::uint64_t end = base;
    for (std::int64_t i = 0; i < gguf_get_n_tensors(ctx); ++i) {
        const std::uint64_t size = gguf_get_tensor_size(ctx, i);
        s.tensorBytes += size;
        // Takes the furthest tensor end rather than the sum, since padding may lie between
        // tensors. With data at 1024, 500 bytes at offset 0 and 300 at offset 512, the file needs
        // 1836 bytes while tensorBytes is 800.
        end = std::max<std::uint64_t>(end, base + gguf_get_tensor_offset(ctx, i) + size);
    }
    s.requiredBytes = end;
    if (s.fileBytes < s.requiredBytes)
        throw std::runtime_error("The model file is incomplete (" + std::to_string(s.fileBytes) + " of " +
                                 std::to_string(s.requiredBytes) + " bytes); download it again.");

    std::string arch;
    if (const auto id = gguf_find_key(ctx, "general.architecture");
        id >= 0 && gguf_get_kv_type(ctx, id) == GGUF_TYPE_STRING)
        arch = gguf_get_val_str(ctx, id);
    const std::int64_t layers = intValue(ctx, arch + ".block_count", 0);
    const std::int64_t embd = intValue(ctx, arch + ".embedding_length", 0);
    const std::int64_t heads = intValue(ctx, arch + ".attention.head_count", 0);
    // Models that share key/value heads name a smaller count here; without the key, each attention
    // head has its own.
    const std::int64_t kvHeads = intValue(ctx, arch + ".attention.head_count_kv", heads);
    const std::int64_t headDim = heads > 0 ? embd / heads : 0;
    const std::int64_t keyLen = intValue(ctx, arch + ".attention.key_length", headDim);
    const std::int64_t valueLen = intValue(ctx, arch + ".attention.value_length", headDim);
    // Two bytes per f16 value: 32 layers, 8 key/value heads and lengths of 128 each give 32 * 8 *
    // 256 * 2 = 131072 bytes per token. A negative product becomes 0 before the unsigned cast.
    s.kvBytesPerToken =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, layers * kvHeads * (keyLen + valueLen) * 2));
    s.trainedContext = intValue(ctx, arch + ".context_length", 0);
    return s;
}

// Passes when the available memory is unknown, and a need exactly equal to it still fits. At
// 131072 bytes per token, 4096 tokens add 512 MiB to the tensors.
void checkMemoryFits(const GgufSummary& summary, int contextSize, std::optional<std::uint64_t> available) {
    if (!available) return;
    // A context size of 0 or less stands for the length the model was trained with, so the cache
    // is estimated for that.
    const std::int64_t ctx = contextSize > 0 ? contextSize : summary.trainedContext;
    const std::uint64_t need = summary.tensorBytes + summary.kvBytesPerToken * static_cast<std::uint64_t>(ctx);
    if (need > *available)
        throw std::runtime_error("Model needs about " + gigabytes(need) + " GB of memory but only " +
                                 gigabytes(*available) + " GB is available.");
}

} // namespace mcp_ui_embedded
