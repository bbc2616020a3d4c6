#pragma once
// Typed readers for the arguments map of a local tool call. A missing key and a
// JSON null are both absent; a present value of another JSON kind is never
// converted but raises ToolArgumentError, which the caller of execute turns into
// an error result of its own.

#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>

namespace mcp_core {

class ToolArgumentError : public JsonReadError {
public:
    using JsonReadError::JsonReadError;
};

namespace tool_args {

// True when the map has the key at all, also when its value is null.
bool contains(const Json& args, std::string_view key);

std::optional<QString> optionalText(const Json& args, std::string_view key);
QString textOr(const Json& args, std::string_view key, const QString& def = {});

// A whole number; 3.0 and "3" raise.
std::optional<std::int64_t> optionalInteger(const Json& args, std::string_view key);
std::int64_t integerOr(const Json& args, std::string_view key, std::int64_t def);

std::optional<bool> optionalBool(const Json& args, std::string_view key);
bool boolOr(const Json& args, std::string_view key, bool def);

// The JSON array itself (nullptr when absent); anything else raises.
const Json* optionalList(const Json& args, std::string_view key);
// The JSON object itself (nullptr when absent); anything else raises.
const Json* optionalObject(const Json& args, std::string_view key);

// The items of a list taken as texts; an item that is not text raises.
// `key` only names the list in the error.
QStringList textItems(const Json& list, std::string_view key);

} // namespace tool_args
} // namespace mcp_core
