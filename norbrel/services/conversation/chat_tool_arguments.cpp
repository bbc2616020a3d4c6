#include "norbrel/services/conversation/chat_tool_arguments.h"

#include "norbrel/services/conversation/chat_intent_heuristics.h"
#include "norbrel/services/conversation/chat_text_scan.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::MCPTool;
namespace ecma = mcp_core::ecma;

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

void logArgs(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

QString textOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Equal values of equal kinds: an integer never equals a real here, so a
// coercion from 5.0 to 5 counts as a change.
bool sameValue(const Json& a, const Json& b) {
    if (a.is_number_integer() != b.is_number_integer() || a.is_number_float() != b.is_number_float()) return false;
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !sameValue(ia.value(), ib.value())) return false;
        return true;
    }
    return a == b;
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json* propertiesOf(const MCPTool& tool) {
    const auto& schema = tool.inputSchema();
    if (!schema) return nullptr;
    const Json* props = member(*schema, "properties");
    return props && props->is_object() ? props : nullptr;
}

QString collapseSpace(const QString& text) {
    static const QRegularExpression space = ecma::regex(QStringLiteral(R"(\s+)"));
    return ecma::replace(text, space, QStringLiteral(" "), u"white space").trimmed();
}

QString quotedList(const QStringList& names) {
    QStringList quoted;
    for (const auto& n : names) quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

QString realText(double v) {
    if (std::isnan(v)) return QStringLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const double magnitude = std::fabs(v);
    if (v == std::trunc(v) && magnitude < 1e21) return QString::number(v, 'f', 0) + QStringLiteral(".0");
    if (magnitude >= 1e-6 && magnitude < 1e21) return QString::number(v, 'f', QLocale::FloatingPointShortest);
    // Exponent form as "1e-7": no plus sign, no leading zeros.
    QString text = QString::number(v, 'e', QLocale::FloatingPointShortest);
    static const QRegularExpression exponent(QStringLiteral(R"(e([+-])0*(\d+)\z)"));
    return text.replace(exponent, QStringLiteral("e\\1\\2"));
}

ValidationError typeError(const QString& path, const QString& why, const QString& fix) {
    return {QStringLiteral("Type validation failed for parameter \"%1\"").arg(path), why, fix};
}

// Enumeration membership: numbers by value (1 equals 1.0), texts by content;
// lists and maps are never members.
bool enumHolds(const Json& options, const Json& value) {
    if (value.is_array() || value.is_object()) return false;
    for (const auto& option : options) {
        if (option.is_array() || option.is_object()) continue;
        if (option.is_number() && value.is_number()) {
            if (option.get<double>() == value.get<double>()) return true;
        } else if (option == value) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Gmail queries --------------------------------------------------------

ToolArguments ChatToolArguments::_normalizeToolArguments(const QString& toolName, const Json& arguments,
                                                         const ToolArgumentContext& context) {
    if (toolName != QLatin1String("search_gmail") || !arguments.is_object()) return {arguments, false};
    const Json* q = member(arguments, "q");
    if (!q || !q->is_string()) return {arguments, false};
    const QString trimmed = textOf(*q).trimmed();
    if (trimmed.isEmpty()) return {arguments, false};

    const QString rewritten = _normalizeGmailMonthYear(_normalizeGmailDateShortcuts(trimmed));
    Json copy = arguments;
    const bool queryChanged = rewritten != trimmed;
    if (queryChanged) {
        copy["q"] = rewritten.toStdString();
        logArgs(
            QStringLiteral("Normalized Gmail query before tool execution: \"%1\" -> \"%2\"").arg(trimmed, rewritten));
    }
    const Json* includeBody = member(arguments, "includeBody");
    if (!(includeBody && includeBody->is_boolean() && includeBody->get<bool>())) {
        static const QStringList kContentWords = {
            QStringLiteral("summar"),     QStringLiteral("zusammenfass"), QStringLiteral("extract"),
            QStringLiteral("extrahier"),  QStringLiteral("read"),         QStringLiteral("lesen"),
            QStringLiteral("content"),    QStringLiteral("inhalt"),       QStringLiteral("text"),
            QStringLiteral("body"),       QStringLiteral("full"),         QStringLiteral("details"),
            QStringLiteral("containing"), QStringLiteral("enthalten"),    QStringLiteral("enthält")};
        const QString user = context.lastUserText.toLower();
        for (const auto& word : kContentWords) {
            if (!user.contains(word)) continue;
            copy["includeBody"] = true;
            return {copy, true};
        }
    }
    if (queryChanged) return {copy, true};
    return {arguments, false};
}

QString ChatToolArguments::_normalizeGmailDateShortcuts(const QString& query) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) return query;
    static const QRegularExpression afterYesterday = ecma::regex(QStringLiteral(R"(\bafter:yesterday\b)"), kCaseless);
    static const QRegularExpression beforeToday = ecma::regex(QStringLiteral(R"(\bbefore:today\b)"), kCaseless);
    static const QRegularExpression afterToday = ecma::regex(QStringLiteral(R"(\bafter:today\b)"), kCaseless);
    static const QRegularExpression beforeYesterday = ecma::regex(QStringLiteral(R"(\bbefore:yesterday\b)"), kCaseless);
    const auto what = u"Gmail date shortcuts";
    if (ecma::contains(afterYesterday, trimmed, what) && ecma::contains(beforeToday, trimmed, what)) {
        QString text = ecma::replace(trimmed, afterYesterday, {}, what);
        text = ecma::replace(text, beforeToday, {}, what);
        return collapseSpace(text + QStringLiteral(" newer_than:2d older_than:1d"));
    }
    QString text = ecma::replace(trimmed, afterToday, QStringLiteral("newer_than:1d"), what);
    text = ecma::replace(text, beforeToday, QStringLiteral("older_than:1d"), what);
    text = ecma::replace(text, afterYesterday, QStringLiteral("newer_than:2d"), what);
    text = ecma::replace(text, beforeYesterday, QStringLiteral("older_than:2d"), what);
    return collapseSpace(text);
}

QString ChatToolArguments::_normalizeGmailMonthYear(const QString& query) {
    return ecma::replaceEach(
        query, ChatIntentHeuristics::_monthYearPattern(),
        [](const QRegularExpressionMatch& m) { return ChatIntentHeuristics::_monthRangeOf(m); }, u"Gmail month names");
}

// ---- Aliases and coercion -------------------------------------------------

ToolArguments ChatToolArguments::_remapPythonKeywordAliases(const Json& arguments, const MCPTool& tool) {
    const Json* props = propertiesOf(tool);
    if (!props || !arguments.is_object()) return {arguments, false};
    Json copy = arguments;
    bool changed = false;
    for (const auto& [key, value] : arguments.items()) {
        if (key.size() < 2 || key.back() != '_') continue;
        const std::string shortened = key.substr(0, key.size() - 1);
        if (!props->contains(shortened) || props->contains(key)) continue;
        copy.erase(key);
        copy[shortened] = value;
        changed = true;
        logArgs(QStringLiteral("Remapped Python alias %1 -> %2 for %3")
                    .arg(QString::fromStdString(key), QString::fromStdString(shortened), tool.name()));
    }
    if (!changed) return {arguments, false};
    return {copy, true};
}

ToolArguments ChatToolArguments::_coerceToolArgumentsToSchema(const QString& toolName, const Json& arguments,
                                                              const MCPTool& tool) {
    const Json* props = propertiesOf(tool);
    if (!props || !arguments.is_object()) return {arguments, false};
    Json copy = arguments;
    bool changed = false;
    for (const auto& [key, value] : arguments.items()) {
        const auto schema = props->find(key);
        if (schema == props->end() || !schema->is_object()) continue;
        Json coerced = _coerceValueToSchema(value, *schema);
        if (sameValue(coerced, value)) continue;
        copy[key] = std::move(coerced);
        changed = true;
    }
    if (!changed) return {arguments, false};
    logArgs(QStringLiteral("Coerced tool arguments to schema for \"%1\"").arg(toolName));
    return {copy, true};
}

Json ChatToolArguments::_coerceValueToSchema(const Json& value, const Json& schema) {
    if (value.is_null()) return value;
    const auto type = _primarySchemaType(schema);
    if (!type) return value;
    std::optional<Json> coerced;
    if (*type == QLatin1String("object")) coerced = _coerceObjectValue(value, schema);
    else if (*type == QLatin1String("array")) coerced = _coerceArrayValue(value, schema);
    else if (*type == QLatin1String("integer")) coerced = _coerceIntegerValue(value);
    else if (*type == QLatin1String("number")) coerced = _coerceNumberValue(value);
    else if (*type == QLatin1String("boolean")) coerced = _coerceBooleanValue(value);
    else if (*type == QLatin1String("string"))
        coerced = value.is_string() ? value : Json(_displayForm(value).toStdString());
    return coerced ? *coerced : value;
}

std::optional<Json> ChatToolArguments::_coerceObjectValue(const Json& value, const Json& schema) {
    Json object;
    if (value.is_object()) {
        object = value;
    } else if (value.is_string()) {
        const QString text = textOf(value).trimmed();
        if (!text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}'))) return std::nullopt;
        auto decoded = chat::decode(text);
        if (!decoded || !decoded->is_object()) return std::nullopt;
        object = std::move(*decoded);
    } else {
        return std::nullopt;
    }
    if (const Json* props = member(schema, "properties"); props && props->is_object()) {
        for (auto& [key, item] : object.items()) {
            const auto ps = props->find(key);
            if (ps != props->end() && ps->is_object()) item = _coerceValueToSchema(item, *ps);
        }
    }
    return object;
}

std::optional<Json> ChatToolArguments::_coerceArrayValue(const Json& value, const Json& schema) {
    Json list;
    if (value.is_array()) {
        list = value;
    } else if (value.is_string()) {
        const QString text = textOf(value).trimmed();
        std::optional<Json> decoded;
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) decoded = chat::decode(text);
        if (decoded && decoded->is_array()) {
            list = std::move(*decoded);
        } else {
            list = Json::array();
            for (const auto& piece : _splitLooseArrayString(text)) list.push_back(piece.toStdString());
        }
    } else {
        return std::nullopt;
    }
    if (const Json* items = member(schema, "items"); items && items->is_object())
        for (auto& element : list) element = _coerceValueToSchema(element, *items);
    return list;
}

std::optional<Json> ChatToolArguments::_coerceIntegerValue(const Json& value) {
    if (value.is_number_integer()) return value;
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Whole and inside the integer range (2^63 itself is not).
        if (std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
            return Json(static_cast<std::int64_t>(v));
        return std::nullopt;
    }
    if (value.is_string()) {
        if (const auto i = chat::readIntegerLiteral(textOf(value).trimmed())) return Json(*i);
    }
    return std::nullopt;
}

std::optional<Json> ChatToolArguments::_coerceNumberValue(const Json& value) {
    if (value.is_number()) return value;
    if (value.is_string()) {
        const QString text = textOf(value).trimmed();
        if (const auto i = chat::readIntegerLiteral(text)) return Json(*i);
        if (const auto r = chat::readRealLiteral(text)) return Json(*r);
    }
    return std::nullopt;
}

std::optional<Json> ChatToolArguments::_coerceBooleanValue(const Json& value) {
    if (value.is_boolean()) return value;
    if (value.is_number()) {
        const double v = value.get<double>();
        if (v == 1) return Json(true);
        if (v == 0) return Json(false);
        return std::nullopt;
    }
    if (value.is_string()) {
        const QString text = textOf(value).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1") ||
            text == QLatin1String("on"))
            return Json(true);
        if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0") ||
            text == QLatin1String("off"))
            return Json(false);
    }
    return std::nullopt;
}

QStringList ChatToolArguments::_splitLooseArrayString(const QString& text) {
    if (text.isEmpty()) return {};
    static const QRegularExpression separator = ecma::regex(QStringLiteral(R"(\s*(?:,|\||;|\n)\s*)"));
    QStringList pieces;
    for (const QString& piece : ecma::split(text, separator, u"list separators")) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) pieces << trimmed;
    }
    if (pieces.size() >= 2) return pieces;
    return {text.trimmed()};
}

// ---- Repairs --------------------------------------------------------------

ToolArguments ChatToolArguments::_repairMissingRequiredToolArgs(const QString& toolName, const Json& arguments,
                                                                const ToolArgumentContext& context) {
    if (!arguments.is_object()) return {arguments, false};
    if (toolName == QLatin1String("matplotlib_statistical_summary")) {
        const Json* data = member(arguments, "data");
        if (data && data->is_array() && !data->empty()) return {arguments, false};
        const auto series = context.messages
                                ? ChatIntentHeuristics::_extractNumericSeriesFromRecentToolResults(*context.messages)
                                : std::vector<double>{};
        if (series.empty()) return {arguments, false};
        Json copy = arguments;
        copy["data"] = series;
        logArgs(QStringLiteral("Repaired empty matplotlib_statistical_summary.data from recent tool result (%1 values)")
                    .arg(series.size()));
        return {copy, true};
    }
    if (toolName == QLatin1String("web_search")) {
        const Json* query = member(arguments, "query");
        if (query && !_displayForm(*query).trimmed().isEmpty()) return {arguments, false};
        const QString built =
            ChatIntentHeuristics::_buildWebSearchQueryFromUserMessage(context.lastUserText, context.lastWebSearchQuery);
        if (built.isEmpty()) return {arguments, false};
        Json copy = arguments;
        copy["query"] = built.toStdString();
        logArgs(QStringLiteral("Repaired missing web_search.query from user context: \"%1\"").arg(built));
        return {copy, true};
    }
    return {arguments, false};
}

// ---- Validation -----------------------------------------------------------

std::optional<QString> ChatToolArguments::_validateToolParameters(const QString& toolName, const Json& arguments,
                                                                  const MCPTool& tool, bool autoRecovery) {
    const auto failure = [&](const ValidationError& e) {
        return QStringList{autoRecovery ? QStringLiteral("[RECOVERABLE]") : QStringLiteral("[UNRECOVERABLE]"),
                           QStringLiteral("### Tool Call Validation Failure"),
                           QStringLiteral("- **What failed**: ") + e.what,
                           QStringLiteral("- **Why it failed**: ") + e.why,
                           QStringLiteral("- **How to fix it**: ") + e.fix,
                           QString()}
            .join(QLatin1Char('\n'));
    };
    try {
        const auto& schema = tool.inputSchema();
        if (!schema || !schema->is_object()) return std::nullopt;
        const Json* props = member(*schema, "properties");
        if (!props) return std::nullopt;
        if (!props->is_object()) throw std::runtime_error("\"properties\" is not a map");
        const Json args = arguments.is_object() ? arguments : Json::object();

        QStringList unknown;
        for (const auto& [key, value] : args.items())
            if (!props->contains(key)) unknown << QString::fromStdString(key);
        if (!unknown.isEmpty()) {
            QStringList all;
            for (const auto& [key, value] : props->items()) all << QString::fromStdString(key);
            return failure(
                {QStringLiteral("Invalid parameter names used for tool \"%1\"").arg(toolName),
                 QStringLiteral("The parameter(s) %1 do not exist in the tool's schema.").arg(quotedList(unknown)),
                 QStringLiteral("Remove these invalid parameters and only use parameters defined in the "
                                "schema: %1.")
                     .arg(quotedList(all))});
        }

        QStringList missing;
        if (const Json* required = member(*schema, "required")) {
            if (!required->is_array()) throw std::runtime_error("\"required\" is not a list");
            for (const auto& name : *required) {
                if (!name.is_string()) throw std::runtime_error("\"required\" holds a value that is not a text");
                if (!args.contains(name.get<std::string>())) missing << textOf(name);
            }
        }
        if (!missing.isEmpty())
            return failure(
                {QStringLiteral("Missing required parameters for tool \"%1\"").arg(toolName),
                 QStringLiteral("The following required parameter(s) were not supplied: %1.").arg(quotedList(missing)),
                 QStringLiteral(
                     "Add the missing required parameters with valid values to your request and try again.")});

        for (const auto& [key, value] : args.items()) {
            const auto ps = props->find(key);
            if (ps == props->end() || !ps->is_object()) continue;
            if (auto error = _validateValueAgainstSchema(QString::fromStdString(key), value, *ps))
                return failure(*error);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        logArgs(QStringLiteral("Error validating parameters for %1: %2").arg(toolName, mcp_core::errorText(e)));
        return std::nullopt;
    }
}

std::optional<ValidationError> ChatToolArguments::_validateValueAgainstSchema(const QString& path, const Json& value,
                                                                              const Json& schema) {
    if (value.is_null()) return std::nullopt;
    const auto type = _primarySchemaType(schema);
    const QString kind = _describeValueType(value);
    const QString shown = _displayForm(value);
    if (type == QLatin1String("object")) {
        if (!value.is_object())
            return typeError(
                path, QStringLiteral("Expected an object, but got %1").arg(kind),
                QStringLiteral("Please provide a valid JSON object map for \"%1\" and try again.").arg(path));
        if (const Json* props = member(schema, "properties"); props && props->is_object()) {
            for (const auto& [key, item] : value.items()) {
                const auto ps = props->find(key);
                if (ps == props->end() || !ps->is_object()) continue;
                if (auto error =
                        _validateValueAgainstSchema(path + QLatin1Char('.') + QString::fromStdString(key), item, *ps))
                    return error;
            }
        }
    } else if (type == QLatin1String("array")) {
        if (!value.is_array())
            return typeError(
                path, QStringLiteral("Expected an array, but got %1").arg(kind),
                QStringLiteral("Please wrap the items in a JSON array list for \"%1\" and try again.").arg(path));
        if (const Json* items = member(schema, "items"); items && items->is_object()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto error = _validateValueAgainstSchema(path + QStringLiteral("[%1]").arg(i), value[i], *items))
                    return error;
        }
    } else if (type == QLatin1String("integer")) {
        if (!value.is_number_integer())
            return typeError(path, QStringLiteral("Expected an integer, but got %1 (value: \"%2\")").arg(kind, shown),
                             QStringLiteral("Convert the value of \"%1\" to a whole number integer (e.g. 42) and try "
                                            "again.")
                                 .arg(path));
    } else if (type == QLatin1String("number")) {
        if (!value.is_number())
            return typeError(
                path, QStringLiteral("Expected a number/float, but got %1 (value: \"%2\")").arg(kind, shown),
                QStringLiteral("Provide a valid numeric value for \"%1\" (e.g. 3.14) and try again.").arg(path));
    } else if (type == QLatin1String("boolean")) {
        if (!value.is_boolean())
            return typeError(
                path, QStringLiteral("Expected a boolean, but got %1 (value: \"%2\")").arg(kind, shown),
                QStringLiteral("Provide either true or false (without quotes) for \"%1\" and try again.").arg(path));
    } else if (type == QLatin1String("string")) {
        if (!value.is_string())
            return typeError(
                path, QStringLiteral("Expected a string, but got %1 (value: \"%2\")").arg(kind, shown),
                QStringLiteral("Provide a valid text string (e.g. \"example\") for \"%1\" and try again.").arg(path));
    }
    if (const Json* options = member(schema, "enum");
        options && options->is_array() && !options->empty() && !enumHolds(*options, value)) {
        QStringList shownOptions;
        for (const auto& option : *options) shownOptions << _displayForm(option);
        return ValidationError{
            QStringLiteral("Constraint validation failed for parameter \"%1\"").arg(path),
            QStringLiteral("Received value \"%1\" which is not in the allowed list of options.").arg(shown),
            QStringLiteral("Choose one of the following valid options for \"%1\": %2")
                .arg(path, shownOptions.join(QStringLiteral(", ")))};
    }
    return std::nullopt;
}

std::optional<QString> ChatToolArguments::_primarySchemaType(const Json& schema) {
    if (!schema.is_object()) return std::nullopt;
    if (const Json* type = member(schema, "type")) {
        if (type->is_string() && !type->get_ref<const std::string&>().empty()) return textOf(*type);
        if (type->is_array()) {
            for (const auto& t : *type)
                if (t.is_string() && !t.get_ref<const std::string&>().empty() &&
                    t.get_ref<const std::string&>() != "null")
                    return textOf(t);
        }
    }
    if (const Json* props = member(schema, "properties"); props && props->is_object()) return QStringLiteral("object");
    if (const Json* items = member(schema, "items"); items && items->is_object()) return QStringLiteral("array");
    return std::nullopt;
}

QString ChatToolArguments::_describeValueType(const Json& value) {
    if (value.is_boolean()) return QStringLiteral("boolean");
    if (value.is_number_integer()) return QStringLiteral("integer");
    if (value.is_number_float()) return QStringLiteral("number");
    if (value.is_string()) return QStringLiteral("string");
    if (value.is_array()) return QStringLiteral("array");
    if (value.is_object()) return QStringLiteral("object");
    return QStringLiteral("Null");
}

QString ChatToolArguments::_displayForm(const Json& value) {
    if (value.is_string()) return textOf(value);
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_unsigned()) return QString::number(value.get<std::uint64_t>());
    if (value.is_number_integer()) return QString::number(value.get<std::int64_t>());
    if (value.is_number_float()) return realText(value.get<double>());
    if (value.is_array()) {
        QStringList parts;
        for (const auto& element : value) parts << _displayForm(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.is_object()) {
        QStringList parts;
        for (const auto& [key, item] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + _displayForm(item);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return QStringLiteral("null");
}

} // namespace norbrel
