/*
 * Adds a sink to the shared logger for the object's lifetime and keeps each message, without its
 * level, in a list guarded by a mutex, so threads may log while a test reads or clears it.
 */
#include "tests/support/log_capture.h"

namespace test_support {

LogCapture::LogCapture() {
    _id = mcp_core::logging::LoggerCore::instance().addSink([this](mcp_core::logging::Level, const QString& m) {
        QMutexLocker l(&_mutex);
        _lines.push_back(m);
    });
}
LogCapture::~LogCapture() { mcp_core::logging::LoggerCore::instance().removeSink(_id); }
QStringList LogCapture::lines() const {
    QMutexLocker l(&_mutex);
    return _lines;
}
bool LogCapture::contains(const QString& fragment) const {
    QMutexLocker l(&_mutex);
    for (const auto& line : _lines)
        if (line.contains(fragment)) return true;
    return false;
}
void LogCapture::clear() {
    QMutexLocker l(&_mutex);
    _lines.clear();
}

} // namespace test_support
