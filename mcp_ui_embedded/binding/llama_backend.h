#pragma once
// llama.cpp's automatic native back end as the program sees it. The code that
// calls llama.cpp is a library of its own, libnorbrel_llama.so (native/),
// which createAutomatic() opens when a back end is first needed: linked into
// the program, llama.cpp's libraries would be loaded and relocated at every
// start, though most sessions never run an on-device model. Every engine of
// one back end shares its settings (sampler seed, memory probe, threads).

#include "mcp_ui_embedded/binding/inference.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace mcp_ui_embedded {

// Bytes of memory a model may take now; none when unknown (nothing is checked).
using MemoryProbe = std::function<std::optional<std::uint64_t>()>;

class LlamaBackend : public InferenceBackend {
public:
    // Opens the library (the loader keeps it open until the process ends),
    // which loads the device back ends once per process. Fails with
    // LlamaLibraryError when the library cannot be opened, else with the
    // back end's own error.
    static std::shared_ptr<LlamaBackend> createAutomatic();

    // None (the default): a random seed for every completion.
    virtual void setSamplerSeed(std::optional<std::uint32_t> seed) = 0;
    virtual std::optional<std::uint32_t> samplerSeed() const = 0;
    // Replaces the system probe; an empty function restores it.
    virtual void setMemoryProbe(MemoryProbe probe) = 0;
    virtual std::optional<std::uint64_t> availableMemory() const = 0;
    // Threads of one decode (at least 1; by default the cores, at most 4),
    // taken by engines at their next load.
    virtual int threads() const = 0;
    virtual void setThreads(int threads) = 0;

    // More threads than this rarely speed up one decode and cost much when
    // the cores are busy with other work.
    static int defaultThreads() {
        const unsigned hw = std::thread::hardware_concurrency();
        return static_cast<int>(std::clamp(hw == 0 ? 1u : hw, 1u, 4u));
    }
};

// The library cannot be opened (not installed, or one of llama.cpp's own
// libraries missing), so no on-device model can run. The playground's copy
// shows the text of its own table instead.
class LlamaLibraryError : public std::runtime_error {
public:
    LlamaLibraryError(QString library, QString reason)
        : std::runtime_error(
              (QStringLiteral("On-device models cannot run: the program's inference library could not be opened (") +
               reason + QStringLiteral(")"))
                  .toStdString()),
          _library(std::move(library)),
          _reason(std::move(reason)) {}
    const QString& library() const { return _library; }
    // The loader's words.
    const QString& reason() const { return _reason; }

private:
    QString _library;
    QString _reason;
};

// The library's one exported function, found by name: fills `backend`, or
// on failure leaves it empty and puts the error's text in `error`.
using CreateLlamaBackend = void (*)(std::shared_ptr<LlamaBackend>* backend, std::string* error) noexcept;
inline constexpr const char* kLlamaLibrary = "libnorbrel_llama.so";
inline constexpr const char* kCreateLlamaBackend = "norbrel_llama_create_backend";

} // namespace mcp_ui_embedded
