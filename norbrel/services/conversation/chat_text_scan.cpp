#include "norbrel/services/conversation/chat_text_scan.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace norbrel::chat {

using mcp_core::Json;

// Both walks run over raw arrays: they touch every character of long answers,
// also in the unoptimised sanitizer build.
JsonObjectExtents::JsonObjectExtents(QStringView text) {
    const qsizetype n = text.size();
    _out.assign(static_cast<std::size_t>(n) + 2, -1);
    _in.assign(static_cast<std::size_t>(n) + 2, -1);
    const char16_t* c = text.utf16();
    qint32* out = _out.data();
    qint32* in = _in.data();
    for (qsizetype x = n - 1; x >= 0; --x) {
        switch (c[x]) {
        case u'\\':
            out[x] = out[x + 2];
            in[x] = in[x + 2];
            break;
        case u'"':
            out[x] = in[x + 1];
            in[x] = out[x + 1];
            break;
        case u'{':
            in[x] = in[x + 1];
            out[x] = out[x + 1] < 0 ? -1 : out[out[x + 1] + 1];
            break;
        case u'}':
            in[x] = in[x + 1];
            out[x] = static_cast<qint32>(x);
            break;
        default: in[x] = in[x + 1]; out[x] = out[x + 1];
        }
    }
}

qsizetype JsonObjectExtents::closingOf(qsizetype start) const { return _out[static_cast<std::size_t>(start) + 1]; }

ParenExtents::ParenExtents(QStringView text) {
    const qsizetype n = text.size();
    _none.assign(static_cast<std::size_t>(n) + 2, -1);
    _double.assign(static_cast<std::size_t>(n) + 2, -1);
    _single.assign(static_cast<std::size_t>(n) + 2, -1);
    const char16_t* c = text.utf16();
    qint32* none = _none.data();
    qint32* dq = _double.data();
    qint32* sq = _single.data();
    for (qsizetype x = n - 1; x >= 0; --x) {
        // Inside quotes a backslash skips the next character.
        switch (c[x]) {
        case u'\\':
            dq[x] = dq[x + 2];
            sq[x] = sq[x + 2];
            none[x] = none[x + 1];
            break;
        case u'"':
            dq[x] = none[x + 1];
            sq[x] = sq[x + 1];
            none[x] = dq[x + 1];
            break;
        case u'\'':
            dq[x] = dq[x + 1];
            sq[x] = none[x + 1];
            none[x] = sq[x + 1];
            break;
        case u'(':
            dq[x] = dq[x + 1];
            sq[x] = sq[x + 1];
            none[x] = none[x + 1] < 0 ? -1 : none[none[x + 1] + 1];
            break;
        case u')':
            dq[x] = dq[x + 1];
            sq[x] = sq[x + 1];
            none[x] = static_cast<qint32>(x);
            break;
        default:
            dq[x] = dq[x + 1];
            sq[x] = sq[x + 1];
            none[x] = none[x + 1];
        }
    }
}

qsizetype ParenExtents::closingOf(qsizetype start) const { return _none[static_cast<std::size_t>(start) + 1]; }

std::optional<LLMToolCall> toolCallOf(const Json& object, bool parametersFallback) {
    if (!object.is_object()) return std::nullopt;
    const Json* call = &object;
    if (const auto inner = object.find("tool_call"); inner != object.end() && inner->is_object()) call = &*inner;
    const auto name = call->find("name");
    if (name == call->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
    auto args = call->find("arguments");
    if ((args == call->end() || args->is_null()) && parametersFallback) args = call->find("parameters");
    if (args == call->end() || !args->is_object()) return std::nullopt;
    return LLMToolCall(QString::fromStdString(name->get<std::string>()), *args);
}

bool mayHoldToolCall(QStringView objectText) {
    return objectText.contains(QLatin1String("\"name\"")) || objectText.contains(QLatin1String("\\u"));
}

std::optional<std::int64_t> readIntegerLiteral(QStringView text) {
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?[0-9]+\z)"));
    static const QRegularExpression hex(QStringLiteral(R"(^([+-]?)0[xX]([0-9a-fA-F]+)\z)"));
    bool ok = false;
    if (decimal.match(text).hasMatch()) {
        const qlonglong v = text.toLongLong(&ok, 10);
        if (ok) return static_cast<std::int64_t>(v);
        return std::nullopt;
    }
    if (const auto m = hex.match(text); m.hasMatch()) {
        const qlonglong v = m.capturedView(2).toLongLong(&ok, 16);
        if (!ok) return std::nullopt;
        return static_cast<std::int64_t>(m.capturedView(1) == QLatin1String("-") ? -v : v);
    }
    return std::nullopt;
}

std::optional<double> readRealLiteral(QStringView text) {
    static const QRegularExpression real(QStringLiteral(R"(^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    if (real.match(text).hasMatch()) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok) return v;
        return std::nullopt;
    }
    if (text == QLatin1String("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("Infinity") || text == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity")) return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

bool mayClose(QStringView text, QChar open, QChar close) {
    const qsizetype first = text.indexOf(open);
    return first >= 0 && text.lastIndexOf(close) > first;
}

std::optional<Json> decode(QStringView text) { return mcp_core::json::tryParse(text.toUtf8().toStdString()); }

NameMarks::NameMarks(QStringView text) {
    for (qsizetype at = text.indexOf(QLatin1String("\"name\"")); at >= 0;
         at = text.indexOf(QLatin1String("\"name\""), at + 1))
        _names.push_back(at);
    for (qsizetype at = text.indexOf(QLatin1String("\\u")); at >= 0; at = text.indexOf(QLatin1String("\\u"), at + 1))
        _escapes.push_back(at);
}

bool NameMarks::within(qsizetype from, qsizetype to) const {
    const auto holds = [&](const std::vector<qsizetype>& marks, qsizetype length) {
        const auto it = std::lower_bound(marks.begin(), marks.end(), from);
        return it != marks.end() && *it + length - 1 <= to;
    };
    return holds(_names, 6) || holds(_escapes, 2);
}

WorkBudget::WorkBudget(qsizetype textLength) : _left(4 * static_cast<std::int64_t>(textLength) + (1 << 16)) {}

bool WorkBudget::spend(qsizetype units) {
    if (_left < 0) return false;
    _left -= units;
    return _left >= 0;
}

} // namespace norbrel::chat
