#pragma once
// Collects the log lines written while it lives.

#include "mcp_core/utils/logging.h"

#include <QMutex>
#include <QString>
#include <QStringList>

namespace test_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    int _id;
    mutable QMutex _mutex;
    QStringList _lines;
};

} // namespace test_support
