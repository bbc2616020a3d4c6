/*
 * Runs queued jobs on one thread: submit appends under the lock and wakes run, which takes them
 * from the front until the destructor stops it.
 */
#include "mcp_ui_embedded/native/decode_worker.h"

namespace mcp_ui_embedded {

DecodeWorker::DecodeWorker() : _thread([this] { run(); }) {}

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

void DecodeWorker::submit(std::function<void()> job) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

void DecodeWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            // An empty queue here means stopping, so everything queued before the stop has run.
            if (_jobs.empty()) return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job();
    }
}

} // namespace mcp_ui_embedded
