#pragma once
// Errors of the task server client.
//
// ApiException is the server's own "no": an answer arrived with a status
// outside 200..299. The other two are failures below HTTP, where no answer
// arrived at all; their texts carry the words that callers match on
// ("TimeoutException", "SocketException", "Connection", "Failed host lookup").
// No error text ever carries the Bearer key: the key travels only in a header.

#include <QString>

#include <stdexcept>
#include <string>

namespace norbrel_api {

class ApiException : public std::exception {
public:
    ApiException(int statusCode, QString message);

    int statusCode() const { return _statusCode; }
    const QString& message() const { return _message; }

    // "ApiException(404): Task not found: t1"
    QString toString() const;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    int _statusCode;
    QString _message;
    std::string _what;
};

// No usable answer arrived: the base of the time-out and the transport error.
class ServerRequestError : public std::runtime_error {
public:
    explicit ServerRequestError(const QString& text);
    QString text() const { return QString::fromUtf8(what()); }
};

// The answer did not arrive within the operation's time-out. The text begins
// "TimeoutException after <n>s: ".
class ServerTimeoutError : public ServerRequestError {
public:
    ServerTimeoutError(const QString& text, int timeoutSeconds)
        : ServerRequestError(text), _timeoutSeconds(timeoutSeconds) {}
    int timeoutSeconds() const { return _timeoutSeconds; }

private:
    int _timeoutSeconds;
};

// The connection failed: refused, reset, host not found, TLS, malformed URL.
class ServerTransportError : public ServerRequestError {
public:
    enum class Kind { ConnectionRefused, ConnectionClosed, HostNotFound, Tls, InvalidUrl, Other };
    ServerTransportError(Kind kind, const QString& text) : ServerRequestError(text), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

} // namespace norbrel_api
