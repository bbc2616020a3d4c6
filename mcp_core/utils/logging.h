#pragma once
// The logger core behind every component's log lines. In the delivered
// configuration nothing passes the filter: a log call forms its text and it is
// dropped. A sink (tests) or NORBREL_LOG=stderr (a developer) lets lines through.

#include <QString>

#include <functional>

namespace mcp_core::logging {

enum class Level { Debug, Info, Warning, Error };

using Sink = std::function<void(Level, const QString&)>;

class LoggerCore {
public:
    static LoggerCore& instance();

    // Returns an id for removeSink. Sinks are called on the logging thread.
    int addSink(Sink sink);
    void removeSink(int id);
    bool hasOutput() const;
    void write(Level level, const QString& message);

private:
    LoggerCore();
    struct Impl;
    Impl* _d;
};

// Holds no state; its filter decides which messages reach the core.
class FilteredLog {
public:
    void debug(const QString& m) const { post(Level::Debug, m); }
    void info(const QString& m) const { post(Level::Info, m); }
    void warning(const QString& m) const { post(Level::Warning, m); }
    void error(const QString& m) const { post(Level::Error, m); }
    bool enabled() const { return LoggerCore::instance().hasOutput(); }

private:
    void post(Level level, const QString& m) const {
        auto& core = LoggerCore::instance();
        if (core.hasOutput()) core.write(level, m);
    }
};

} // namespace mcp_core::logging
