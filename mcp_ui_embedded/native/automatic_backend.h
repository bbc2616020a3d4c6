#pragma once
// llama.cpp's automatic native back end, the one the library's entry point
// hands out (entry.cpp): the device code is picked at run time from the
// prebuilt libraries' folder (the CPU back end is one of the libggml-cpu-*
// variants). Everything in native/ is the code of libnorbrel_llama.so, the
// only code that calls llama.cpp.

#include "mcp_ui_embedded/binding/llama_backend.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mcp_ui_embedded {

class AutomaticBackend final : public LlamaBackend, public std::enable_shared_from_this<AutomaticBackend> {
public:
    // Loads the device back ends once per process.
    static std::shared_ptr<AutomaticBackend> create();

    std::shared_ptr<InferenceEngine> createEngine() override;
    bool isGpuSupported() override;
    VramInfo vramInfo() override;
    void applyNativeLogging() override;

    void setSamplerSeed(std::optional<std::uint32_t> seed) override;
    std::optional<std::uint32_t> samplerSeed() const override;
    void setMemoryProbe(MemoryProbe probe) override;
    std::optional<std::uint64_t> availableMemory() const override;
    int threads() const override { return _threads.load(); }
    void setThreads(int threads) override { _threads.store(std::max(threads, 1)); }

    // MemAvailable of /proc/meminfo, capped by the cgroup's limit.
    static std::optional<std::uint64_t> systemAvailableMemory();

private:
    AutomaticBackend();
    mutable std::mutex _mutex;
    std::optional<std::uint32_t> _seed;
    MemoryProbe _probe;
    std::atomic<int> _threads{1};
};

// What the file's header says, read without loading any tensor.
struct GgufSummary {
    std::uint64_t fileBytes = 0;
    std::uint64_t requiredBytes = 0; // header plus tensor data, as the header places it
    std::uint64_t tensorBytes = 0;
    std::uint64_t kvBytesPerToken = 0; // f16 keys and values of every layer
    std::int64_t trainedContext = 0;
};

// Fails with "Not a valid GGUF model file: <name>" when the header does not
// read, or "The model file is incomplete (X of Y bytes); download it again."
// when tensor data lies past the end of the file.
GgufSummary checkGgufFile(const QString& path);

// Fails with "Model needs about A GB of memory but only B GB is available."
// when tensors plus the key/value cache of `contextSize` tokens exceed
// `available`.
void checkMemoryFits(const GgufSummary& summary, int contextSize, std::optional<std::uint64_t> available);

// Receives every llama.cpp log text (the binding's log handler).
void appendCapturedLog(int level, const char* text);

// The llama.cpp log lines of warning and error level written on this thread
// while a capture is alive (a load on its worker).
class LlamaLogCapture {
public:
    LlamaLogCapture();
    ~LlamaLogCapture();
    LlamaLogCapture(const LlamaLogCapture&) = delete;
    LlamaLogCapture& operator=(const LlamaLogCapture&) = delete;
    const std::vector<std::string>& lines() const { return _lines; }
    // The message, then the captured lines, one per line.
    std::string withLines(const std::string& message) const;

private:
    friend void appendCapturedLog(int level, const char* text);
    std::vector<std::string> _lines;
    std::string _partial;
    int _level = 0;
    LlamaLogCapture* _previous = nullptr;
};

} // namespace mcp_ui_embedded
