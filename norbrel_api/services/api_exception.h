#pragma once
// The task server's own "no": an answer arrived with a status outside 200..299.
// Failures where no answer arrived (time-out, refused or closed connection,
// host lookup, TLS) are the HTTP layer's mcp_core::HttpError and reach callers
// unchanged. No error text carries the Bearer key: the key travels only in a
// header, and a server that echoes it gets it blanked out of the message.

#include "mcp_core/utils/error_text.h"

#include <QString>

namespace norbrel_api {

class ApiException : public mcp_core::SelfDescribedError {
public:
    ApiException(int statusCode, QString message);

    int statusCode() const { return _statusCode; }
    const QString& message() const { return _message; }

    // "ApiException(404): Task not found: t1" (also what() and mcp_core::errorText).
    QString toString() const;

private:
    int _statusCode;
    QString _message;
};

// Stored secrets (keys, passwords, tokens) were about to go to a task server
// reached over plain http on another computer, where anyone on the way reads
// them; the request was never made. Callers tell it apart by its type.
class SecretsRefusedError : public mcp_core::SelfDescribedError {
public:
    explicit SecretsRefusedError(QString baseUrl);
    const QString& baseUrl() const { return _baseUrl; }

private:
    QString _baseUrl;
};

} // namespace norbrel_api
