#pragma once
// What a caller hands a script run besides its text and arguments: a place
// for the output as it arrives and a token that stops the run. Both are
// optional; an empty hook set runs the script exactly as before.
//
// The runners call onOutput on the thread that awaits the run, one piece at a
// time and in the order the script wrote it (each stream decoded as UTF-8 on
// its own, a sequence split between two reads joined first). A cancel ends
// the run the way its time-out does and marks the result map with
// "cancelled": true, its other keys left as they are.

#include "mcp_core/utils/cancel_token.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <functional>

namespace norbrel {

struct ScriptRunHooks {
    enum class Stream { standardOutput, standardError };

    std::function<void(Stream stream, const QString& text)> onOutput;
    mcp_core::CancelToken cancel;

    void emitOutput(Stream stream, const QString& text) const {
        if (onOutput && !text.isEmpty()) onOutput(stream, text);
    }
};

// Turns a run's raw reads into onOutput calls: each stream has its own
// decoder, so a UTF-8 sequence split between two reads arrives whole, and
// at most `capBytes` of each stream are handed on (the runners keep the same
// amount for the result).
class ScriptOutputRelay {
public:
    ScriptOutputRelay(const ScriptRunHooks& hooks, qint64 capBytes) : _hooks(hooks), _cap(capBytes) {}

    void bytes(ScriptRunHooks::Stream stream, const QByteArray& bytes) {
        if (!_hooks.onOutput || bytes.isEmpty()) return;
        const bool isOut = stream == ScriptRunHooks::Stream::standardOutput;
        qint64& sent = isOut ? _sentOut : _sentErr;
        const qint64 room = _cap - sent;
        if (room <= 0) return;
        const QByteArray piece = bytes.size() > room ? bytes.left(room) : bytes;
        sent += piece.size();
        QStringDecoder& decoder = isOut ? _out : _err;
        _hooks.emitOutput(stream, decoder.decode(piece));
    }

private:
    const ScriptRunHooks& _hooks;
    qint64 _cap;
    qint64 _sentOut = 0;
    qint64 _sentErr = 0;
    QStringDecoder _out{QStringDecoder::Utf8};
    QStringDecoder _err{QStringDecoder::Utf8};
};

} // namespace norbrel
