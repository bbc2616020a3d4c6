/*
 * Cuts byte streams that arrive in arbitrary pieces into lines, and builds server-sent events and
 * JSON values from them. LineSplitter carries an unfinished line from one call to the next.
 * SseParser collects fields line by line until an empty line dispatches the event, while
 * NdjsonParser queues lines and parses each only when next asks for it. Call finish after the last
 * piece, or an unterminated last line stays behind.
 */
#include "mcp_core/utils/stream_parsers.h"

#include "mcp_core/utils/http_error.h"

namespace mcp_core {

std::vector<QByteArray> LineSplitter::feed(QByteArrayView bytes) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        // In this mode a line keeps its LF and a CR is ordinary content: "a\r\nb" yields "a\r\n"
        // and holds back "b".
        if (_keep) {
            if (c != '\n') continue;
            _partial.append(bytes.sliced(start, i + 1 - start));
            lines.push_back(std::move(_partial));
            _partial.clear();
            start = i + 1;
            continue;
        }
        if (c == '\n' && _skipLf) {
            // The LF of a CRLF whose CR ended the previous line (possibly in the previous piece).
            _skipLf = false;
            start = i + 1;
            continue;
        }
        _skipLf = false;
        if (c != '\n' && c != '\r') continue;
        _partial.append(bytes.sliced(start, i - start));
        lines.push_back(std::move(_partial));
        _partial.clear();
        start = i + 1;
        // The line is handed out at the CR without waiting for a possible LF. For "a\r" followed
        // by "\nb", the flag stops that LF from producing an extra empty line, which would end an
        // SSE event early.
        if (c == '\r') _skipLf = true;
    }
    if (start < n) _partial.append(bytes.sliced(start));
    return lines;
}

std::optional<QByteArray> LineSplitter::finish() {
    _skipLf = false;
    if (_partial.isEmpty()) return std::nullopt;
    QByteArray rest = std::move(_partial);
    _partial.clear();
    return rest;
}

Json SseEvent::json() const {
    auto parsed = json::tryParse(data.toStdString());
    if (!parsed) throw HttpError::format(QStringLiteral("Event data is not JSON: ") + data.left(200));
    return *parsed;
}

std::vector<SseEvent> SseParser::feed(QByteArrayView bytes) {
    std::vector<SseEvent> out;
    if (!_started) {
        // A byte order mark may only open the stream; wait until three bytes tell.
        static const QByteArray bom("\xEF\xBB\xBF");
        _bomProbe.append(bytes);
        // A lone EF byte is held back, whereas a first piece "d" cannot begin the mark and is
        // parsed at once.
        if (_bomProbe.size() < 3 && bom.startsWith(_bomProbe)) return out;
        _started = true;
        QByteArray first = std::move(_bomProbe);
        _bomProbe.clear();
        if (first.startsWith(bom)) first.remove(0, 3);
        for (const QByteArray& line : _lines.feed(first)) feedLine(line, out);
        return out;
    }
    for (const QByteArray& line : _lines.feed(bytes)) feedLine(line, out);
    return out;
}

void SseParser::feedLine(QByteArrayView line, std::vector<SseEvent>& out) {
    if (line.isEmpty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':') return; // a comment, often a keep-alive
    QByteArrayView field = line;
    QByteArrayView value;
    const qsizetype colon = line.indexOf(':');
    if (colon >= 0) {
        field = line.first(colon);
        value = line.sliced(colon + 1);
        // Only one space is removed, so "data:  x" keeps the second.
        if (value.startsWith(' ')) value = value.sliced(1);
    }
    if (field == "data") {
        // Several data lines join with LF: "a" and "b" give "a\nb". _hasData, not the length of
        // _data, decides, so a bare "data" line still makes an event.
        if (_hasData) _data.append('\n');
        _data.append(value);
        _hasData = true;
    } else if (field == "event") {
        _event = value.toByteArray();
    } else if (field == "id") {
        if (!value.contains('\0')) _lastId = QString::fromUtf8(value);
    } else if (field == "retry") {
        bool ok = !value.isEmpty();
        for (char c : value) ok = ok && c >= '0' && c <= '9';
        if (ok) _retry = value.toInt();
    }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
    // An event name without data is dropped, so it cannot attach to the next event. The last id
    // and retry are not reset and carry over to later events.
    if (!_hasData) {
        _event.clear();
        return;
    }
    SseEvent e;
    e.event = QString::fromUtf8(_event);
    e.data = QString::fromUtf8(_data);
    e.id = _lastId;
    e.retryMs = _retry;
    out.push_back(std::move(e));
    _data.clear();
    _hasData = false;
    _event.clear();
}

std::vector<SseEvent> SseParser::finish() {
    std::vector<SseEvent> out;
    // The stream ended while at most two bytes were held for the mark; they are parsed as ordinary
    // text.
    if (!_started) {
        _started = true;
        QByteArray first = std::move(_bomProbe);
        _bomProbe.clear();
        for (const QByteArray& line : _lines.feed(first)) feedLine(line, out);
    }
    if (auto rest = _lines.finish()) feedLine(*rest, out);
    // Emits an event that no empty line closed; after a closed one there is no data and nothing is
    // added.
    dispatch(out);
    return out;
}

void NdjsonParser::feed(QByteArrayView bytes) {
    for (QByteArray& line : _lines.feed(bytes)) _ready.push_back(std::move(line));
}

void NdjsonParser::finish() {
    if (auto rest = _lines.finish()) _ready.push_back(std::move(*rest));
}

std::optional<Json> NdjsonParser::next() {
    while (_pos < _ready.size()) {
        // The line leaves the queue before it is parsed, so after a throw the next call goes on
        // with the following line.
        QByteArray line = std::move(_ready[_pos++]);
        if (_pos == _ready.size()) {
            _ready.clear();
            _pos = 0;
        }
        if (line.trimmed().isEmpty()) continue;
        auto parsed = json::tryParse(line.toStdString());
        if (!parsed)
            throw HttpError::format(QStringLiteral("Stream line is not JSON: ") + QString::fromUtf8(line.left(200)));
        return parsed;
    }
    return std::nullopt;
}

} // namespace mcp_core
