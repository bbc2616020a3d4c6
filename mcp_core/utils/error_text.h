#pragma once
// The text form of a caught error, as it is embedded in tool results, log lines
// and other messages: "Exception: " and the message for a plain error, or the
// error's own type name and the message for an error that names itself; and
// the bare message. Code never turns e.what() into a QString itself.

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace mcp_core {

// An error whose text form starts with its own type name ("LocalMcpException: ...")
// instead of the generic "Exception: ".
class NamedError : public std::runtime_error {
public:
    NamedError(std::string typeName, const std::string& message)
        : std::runtime_error(message), _typeName(std::move(typeName)) {}
    const std::string& typeName() const noexcept { return _typeName; }

private:
    std::string _typeName;
};

// An error whose what() already is its whole text form ("TimeoutException after
// 10s: ..."), embedded as it stands.
class SelfDescribedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message alone (what(), read as UTF-8), with nothing in front: for texts
// that quote the error without naming its kind.
QString messageOf(const std::exception& e);

// "Exception: <message>", "<typeName>: <message>" for a NamedError, or the text
// of a SelfDescribedError as it stands.
QString errorText(const std::exception& e);
// The same for whatever was caught; an error that is no std::exception reads
// "Exception: unknown error".
QString errorText(const std::exception_ptr& e);

} // namespace mcp_core
