#pragma once
// One thread per engine that runs its jobs (load, decode, unload) one after
// the other, in submission order. llama.cpp's model and context are touched
// only here, so a job that frees them runs only after the job using them has
// returned.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mcp_ui_embedded {

class DecodeWorker {
public:
    DecodeWorker();
    // Runs the jobs already queued, then joins the thread.
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    void submit(std::function<void()> job);

private:
    void run();
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace mcp_ui_embedded
