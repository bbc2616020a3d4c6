#include "mcp_core/tools/tool_arguments.h"

#include <string>

namespace mcp_core::tool_args {

namespace {

// The shared readers word their errors as "\"key\": expected text, found integer".
template <class F>
auto rethrown(F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const ToolArgumentError&) {
        throw;
    } catch (const JsonReadError& e) {
        throw ToolArgumentError(std::string("Argument ") + e.what());
    }
}

} // namespace

bool contains(const Json& args, std::string_view key) { return args.is_object() && args.find(key) != args.end(); }

std::optional<QString> optionalText(const Json& args, std::string_view key) {
    return rethrown([&] { return json::optionalText(args, key); });
}
QString textOr(const Json& args, std::string_view key, const QString& def) {
    return optionalText(args, key).value_or(def);
}

std::optional<std::int64_t> optionalInteger(const Json& args, std::string_view key) {
    return rethrown([&] { return json::optionalInteger(args, key); });
}
std::int64_t integerOr(const Json& args, std::string_view key, std::int64_t def) {
    return optionalInteger(args, key).value_or(def);
}

std::optional<bool> optionalBool(const Json& args, std::string_view key) {
    return rethrown([&] { return json::optionalBool(args, key); });
}
bool boolOr(const Json& args, std::string_view key, bool def) { return optionalBool(args, key).value_or(def); }

const Json* optionalList(const Json& args, std::string_view key) {
    return rethrown([&] { return json::optionalList(args, key); });
}
const Json* optionalObject(const Json& args, std::string_view key) {
    return rethrown([&] { return json::optionalObject(args, key); });
}

QStringList textItems(const Json& list, std::string_view key) {
    QStringList out;
    if (!list.is_array()) {
        throw ToolArgumentError("Argument \"" + std::string(key) + "\": expected list, found " + json::kindName(list));
    }
    const std::string what = std::string(key) + " item";
    for (const auto& item : list) out << rethrown([&] { return json::asText(item, what); });
    return out;
}

} // namespace mcp_core::tool_args
