#pragma once
// The foreground heartbeat: while the window is in the foreground the
// preference `app_is_foreground` holds the time of the last beat (ms since
// the epoch), written at once and then every 30 s; the key is removed when
// the window leaves the foreground. Writes and removals are handed to the
// preferences store in the order they are issued and never awaited; a failure
// is dropped without a log line.
//
// One timer at most, on the program's clock (mcp_core::Clock).

#include "mcp_core/utils/clock.h"

#include <chrono>

namespace norbrel {

// The application's lifecycle as the root view follows it.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class ForegroundHeartbeat {
public:
    static constexpr const char* kKey = "app_is_foreground";
    static constexpr std::chrono::seconds kPeriod{30};

    ForegroundHeartbeat() = default;
    ~ForegroundHeartbeat() = default;
    ForegroundHeartbeat(const ForegroundHeartbeat&) = delete;
    ForegroundHeartbeat& operator=(const ForegroundHeartbeat&) = delete;

    // One beat now; then the 30 s timer unless it already runs.
    void _startPing();
    // Sets the key to the clock's time.
    void _writePing();
    // Stops the timer and removes the key.
    void _stopPing();

    bool isRunning() const { return _timer.isActive(); }

private:
    void arm();

    mcp_core::ClockTimer _timer;
};

} // namespace norbrel
