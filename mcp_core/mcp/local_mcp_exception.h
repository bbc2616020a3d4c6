#pragma once
// The error of the stdio MCP client and of its launch checks; its text form is
// "LocalMcpException: " followed by the message.

#include "mcp_core/utils/error_text.h"

#include <QString>

namespace mcp_core {

class LocalMcpException : public NamedError {
public:
    explicit LocalMcpException(const QString& message) : NamedError("LocalMcpException", message.toStdString()) {}
    QString message() const { return messageOf(*this); }
};

} // namespace mcp_core
