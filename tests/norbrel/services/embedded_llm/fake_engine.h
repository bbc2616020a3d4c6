#pragma once
// An inference back end whose engines do what the test scripts: loads that
// fail with a given text or wait for the test to let them finish, and
// completions that stream given pieces and record what they were asked.

#include "mcp_ui_embedded/binding/settlement.h"
#include "mcp_ui_embedded/binding/inference.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ondevice_test {

using mcp_ui_embedded::CompletionRequest;
using mcp_ui_embedded::EngineMessage;
using mcp_ui_embedded::LoadSettings;

struct FakeScript {
    // Decides the outcome of each load: an empty text succeeds.
    std::function<QString(const LoadSettings&)> loadFailure = [](const LoadSettings&) { return QString(); };
    // When set, a load waits until the test resolves the gate it pushes here.
    bool holdLoads = false;
    std::deque<std::shared_ptr<mcp_ui_embedded::Settlement<mcp_ui_embedded::Done>>> heldLoads;

    std::vector<LoadSettings> loads;
    int unloads = 0;
    int enginesMade = 0;

    QStringList pieces; // streamed by every completion
    EngineMessage reply = EngineMessage::plain(mcp_ui_embedded::EngineRole::assistant, QString());
    std::vector<CompletionRequest> requests;

    // Lets the oldest held load go on.
    void releaseLoad() {
        auto gate = heldLoads.front();
        heldLoads.pop_front();
        gate->resolve({});
    }
};

class FakeEngine : public mcp_ui_embedded::InferenceEngine {
public:
    explicit FakeEngine(std::shared_ptr<FakeScript> script) : _script(std::move(script)) {}

    QCoro::Task<void> load(LoadSettings settings) override {
        auto script = _script;
        script->loads.push_back(settings);
        if (script->holdLoads) {
            auto gate = std::make_shared<mcp_ui_embedded::Settlement<mcp_ui_embedded::Done>>();
            script->heldLoads.push_back(gate);
            auto waiter = gate->wait();
            co_await waiter;
        }
        const QString failure = script->loadFailure(settings);
        if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
        _ready = true;
    }
    bool isReady() const override { return _ready; }
    QCoro::Task<void> unload() override {
        ++_script->unloads;
        _ready = false;
        co_return;
    }
    QCoro::Task<EngineMessage> complete(CompletionRequest request, mcp_ui_embedded::PieceCallback onPiece,
                                        mcp_core::CancelToken) override {
        _script->requests.push_back(request);
        for (const auto& p : _script->pieces)
            if (onPiece) onPiece(p);
        co_return _script->reply;
    }

private:
    std::shared_ptr<FakeScript> _script;
    bool _ready = false;
};

class FakeBackend : public mcp_ui_embedded::InferenceBackend {
public:
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::shared_ptr<mcp_ui_embedded::InferenceEngine> createEngine() override {
        ++script->enginesMade;
        return std::make_shared<FakeEngine>(script);
    }
    bool isGpuSupported() override { return false; }
    mcp_ui_embedded::VramInfo vramInfo() override { return {}; }
};

} // namespace ondevice_test
