#include "mcp_core/utils/logging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace mcp_core::logging {

struct LoggerCore::Impl {
    mutable std::mutex mutex;
    std::map<int, Sink> sinks;
    int nextId = 1;
    bool toStderr = false;
};

LoggerCore& LoggerCore::instance() {
    static LoggerCore core;
    return core;
}

LoggerCore::LoggerCore() : _d(new Impl) {
    const char* v = std::getenv("NORBREL_LOG");
    _d->toStderr = v && std::strcmp(v, "stderr") == 0;
}

int LoggerCore::addSink(Sink sink) {
    std::lock_guard lock(_d->mutex);
    int id = _d->nextId++;
    _d->sinks.emplace(id, std::move(sink));
    return id;
}

void LoggerCore::removeSink(int id) {
    std::lock_guard lock(_d->mutex);
    _d->sinks.erase(id);
}

bool LoggerCore::hasOutput() const {
    std::lock_guard lock(_d->mutex);
    return _d->toStderr || !_d->sinks.empty();
}

void LoggerCore::write(Level level, const QString& message) {
    std::map<int, Sink> sinks;
    bool toStderr;
    {
        std::lock_guard lock(_d->mutex);
        sinks = _d->sinks;
        toStderr = _d->toStderr;
    }
    for (auto& [id, sink] : sinks) sink(level, message);
    if (toStderr) std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

} // namespace mcp_core::logging
