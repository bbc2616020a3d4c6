#pragma once
// What is kept of a child process's output stream when the child may write
// without end: the head of the stream with a note of what was dropped, or
// only its last bytes. The rest is read and dropped, so the child is never
// blocked on a full pipe.

#include <QByteArray>
#include <QString>

#include <algorithm>

namespace mcp_core {

// The first `cap` bytes, and a count of the bytes dropped after them.
class CappedOutput {
public:
    explicit CappedOutput(qint64 cap) : _cap(cap) {}

    void append(const QByteArray& bytes) {
        const qint64 room = _cap - _kept.size();
        if (room >= bytes.size()) {
            _kept += bytes;
            return;
        }
        if (room > 0) _kept += bytes.left(room);
        _dropped += bytes.size() - std::max<qint64>(room, 0);
    }

    const QByteArray& kept() const { return _kept; }
    qint64 dropped() const { return _dropped; }

    // The kept bytes as UTF-8 text, with a closing note when bytes were dropped.
    QString text() const {
        QString out = QString::fromUtf8(_kept);
        if (_dropped > 0)
            out += QStringLiteral("\n[... output cut off after ") + QString::number(_cap) + QStringLiteral(" bytes; ") +
                   QString::number(_dropped) + QStringLiteral(" more bytes dropped ...]");
        return out;
    }

private:
    qint64 _cap;
    QByteArray _kept;
    qint64 _dropped = 0;
};

// The last `cap` bytes.
class OutputTail {
public:
    explicit OutputTail(qint64 cap) : _cap(cap) {}

    void append(const QByteArray& bytes) {
        _kept += bytes;
        if (_kept.size() > _cap) _kept.remove(0, _kept.size() - _cap);
    }

    const QByteArray& bytes() const { return _kept; }

private:
    qint64 _cap;
    QByteArray _kept;
};

} // namespace mcp_core
