#include "mcp_core/utils/lenient_read.h"

#include <limits>

namespace mcp_core {

bool isTrimWhitespace(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 0x09 && u <= 0x0D) return true;
    if (u >= 0x2000 && u <= 0x200A) return true;
    switch (u) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return false;
    }
}

QString trimWhitespace(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isTrimWhitespace(s.at(begin))) ++begin;
    while (end > begin && isTrimWhitespace(s.at(end - 1))) --end;
    if (begin == 0 && end == s.size()) return s;
    return s.mid(begin, end - begin);
}

namespace json {

QString textForm(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    return dump(v);
}

std::optional<QStringList> optionalTextFormList(const Json& obj, std::string_view key) {
    const Json* list = optionalList(obj, key);
    if (!list) return std::nullopt;
    QStringList out;
    out.reserve(static_cast<qsizetype>(list->size()));
    for (const auto& el : *list) out.push_back(textForm(el));
    return out;
}

std::optional<std::int64_t> parseDecimalInteger(const QString& text) {
    const QString t = trimWhitespace(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == t.size()) return std::nullopt;
    // Accumulate as a negative number so INT64_MIN fits.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c - u'0';
        if (acc < (kMin + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    if (acc == kMin) return std::nullopt;
    return -acc;
}

std::int64_t lenientIntegerOr(const Json& obj, std::initializer_list<std::string_view> keys, std::int64_t def) {
    for (auto key : keys) {
        const Json* v = find(obj, key);
        if (!v) continue;
        if (v->is_number_integer() || v->is_number_unsigned()) {
            try {
                return asInteger(*v, key);
            } catch (const JsonReadError&) {
                return def; // beyond the 64-bit range
            }
        }
        return parseDecimalInteger(textForm(*v)).value_or(def);
    }
    return def;
}

} // namespace json
} // namespace mcp_core
