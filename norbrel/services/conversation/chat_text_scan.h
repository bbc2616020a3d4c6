#pragma once
// Shared pieces of the conversation's text tool-call parser and its answer
// cleaner: where every balanced object and parenthesis of an answer ends,
// what counts as a tool-call object, and the work budget that keeps a
// pathological answer from costing more than a bounded multiple of its length.

#include "norbrel/services/llm/response.h"

#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel::chat {

// For every "{" of a text, where the balanced object that starts there ends,
// by the walk of ChatTextToolCalls::_extractBalancedJson (a backslash skips the
// next character everywhere, double quotes toggle strings, braces count
// outside strings). All ends are worked out in one pass from the right, so
// asking for each "{" of a long text costs as much as one walk.
class JsonObjectExtents {
public:
    explicit JsonObjectExtents(QStringView text);

    // The position of the "}" closing the object at `start` (which must hold a
    // "{"), or -1 when the text ends first.
    qsizetype closingOf(qsizetype start) const;

private:
    // _out[x]: the first position from x at which a walk that is outside a
    // string at x comes back below its depth at x; _in[x] the same for a walk
    // inside a string. -1: never.
    std::vector<qint32> _out;
    std::vector<qint32> _in;
};

// The same for parentheses, by the walk of ChatTextToolCalls::_extractBalancedParens
// (double and single quotes, a backslash escaping only inside quotes).
class ParenExtents {
public:
    explicit ParenExtents(QStringView text);

    // The position of the ")" matching the "(" at `start`, or -1.
    qsizetype closingOf(qsizetype start) const;

private:
    std::vector<qint32> _none;
    std::vector<qint32> _double;
    std::vector<qint32> _single;
};

// A call the object describes: the object itself or its "tool_call" member
// when that is an object, with a non-empty text "name" and an object
// "arguments" (or "parameters" when `parametersFallback` and "arguments" is
// absent). Nothing when the object is no call.
std::optional<LLMToolCall> toolCallOf(const mcp_core::Json& object, bool parametersFallback = true);

// Whether the text can hold a tool-call object at all: it must spell the key
// "name", either plainly or through a \u escape. Saves decoding the many
// objects of an answer that are data.
bool mayHoldToolCall(QStringView objectText);

// Number literals as models write them: an integer is an optional sign and
// decimal digits, or hexadecimal digits after "0x"; a real is an optional sign,
// digits with an optional fraction and exponent, or "NaN" / "Infinity". Nothing
// when the text is no such literal or does not fit.
std::optional<std::int64_t> readIntegerLiteral(QStringView text);
std::optional<double> readRealLiteral(QStringView text);

// Where a text spells the key "name" (or a \u escape that could spell it), so
// that each balanced object can be tested with mayHoldToolCall's rule without
// scanning it again.
class NameMarks {
public:
    explicit NameMarks(QStringView text);
    // Whether [from, to] (both included) holds a mark entirely.
    bool within(qsizetype from, qsizetype to) const;

private:
    std::vector<qsizetype> _names;
    std::vector<qsizetype> _escapes;
};

// Whether some `open` character of the text has a `close` after it: without
// one, nothing can be balanced and a scan is not worth building.
bool mayClose(QStringView text, QChar open, QChar close);

// A decoded JSON value, or nothing.
std::optional<mcp_core::Json> decode(QStringView text);

// A limit on the characters a helper decodes or copies for one answer: a
// small multiple of its length plus a floor (an answer whose objects nest
// calls four deep is still read whole). Spent once; the caller logs and
// stops when it runs out.
class WorkBudget {
public:
    explicit WorkBudget(qsizetype textLength);
    // False once the budget is spent (and from then on).
    bool spend(qsizetype units);
    bool exhausted() const { return _left < 0; }

private:
    std::int64_t _left;
};

} // namespace norbrel::chat
