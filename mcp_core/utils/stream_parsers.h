#pragma once
// Incremental parsers for streamed answers: bytes go in as they arrive, in
// pieces cut anywhere, and only complete lines come out. Text is decoded per
// complete line, so a multi-byte UTF-8 character split between two pieces is
// joined before it is decoded.

#include "mcp_core/utils/json_read.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace mcp_core {

class LineSplitter {
public:
    // keepLineEnds false: a line ends at LF, CRLF or a lone CR, and the ending is dropped
    // (a CRLF cut between two pieces still counts once).
    // keepLineEnds true: a line ends only at LF and keeps it, with any CR before it, so the
    // lines joined give back the bytes exactly.
    explicit LineSplitter(bool keepLineEnds = false) : _keep(keepLineEnds) {}

    std::vector<QByteArray> feed(QByteArrayView bytes);
    // At the end of the stream: the unterminated rest, if any.
    std::optional<QByteArray> finish();
    // Bytes held back, waiting for their line end.
    qsizetype pending() const { return _partial.size(); }

private:
    bool _keep;
    bool _skipLf = false;
    QByteArray _partial;
};

// One server-sent event. `event` is empty when the stream named none ("message").
struct SseEvent {
    QString event;
    QString data; // the data lines joined by "\n"
    QString id;   // the last event id seen so far in the stream
    std::optional<int> retryMs;

    bool isDone() const { return data == QLatin1String("[DONE]"); } // OpenAI's end marker
    Json json() const; // data parsed; throws a Format HttpError when it is not JSON
};

// The event-stream format: "field: value" lines ("data", "event", "id", "retry"), a
// blank line ends an event, lines starting with ":" are comments, one space after
// the colon is dropped, a leading byte order mark is skipped.
class SseParser {
public:
    std::vector<SseEvent> feed(QByteArrayView bytes);
    // A complete line without its ending (for callers that split or rewrite lines themselves).
    void feedLine(QByteArrayView line, std::vector<SseEvent>& out);
    // End of stream: an unterminated last line is taken as a line, and an event with data
    // that lacks its closing blank line is still delivered.
    std::vector<SseEvent> finish();

    // What the stream has said so far for reconnecting, events without data included:
    // the last event id (empty when none) and the last "retry" value in milliseconds.
    const QString& lastEventId() const { return _lastId; }
    std::optional<int> retryMs() const { return _retry; }

private:
    void dispatch(std::vector<SseEvent>& out);

    LineSplitter _lines;
    bool _started = false;
    QByteArray _bomProbe;
    QByteArray _data;
    bool _hasData = false;
    QByteArray _event;
    QString _lastId;
    std::optional<int> _retry;
};

// Newline-delimited JSON: one value per line, blank lines skipped. Feed bytes, then
// take the values one by one; a line that is not JSON throws a Format HttpError from
// next() at its place in the stream, and the values after it can still be taken.
class NdjsonParser {
public:
    void feed(QByteArrayView bytes);
    void finish(); // end of stream: an unterminated last line counts as a line
    std::optional<Json> next();
    bool hasNext() const { return _pos < _ready.size(); } // a line is waiting (it may be blank)

private:
    LineSplitter _lines;
    std::vector<QByteArray> _ready;
    size_t _pos = 0;
};

} // namespace mcp_core
