/*
 * Builds the texts of the two errors of the task server client; one helper words ApiException for
 * both what() and toString(), so the two cannot drift apart.
 */
#include "norbrel_api/services/api_exception.h"

namespace norbrel_api {

namespace {
QString textForm(int status, const QString& message) {
    return QStringLiteral("ApiException(") + QString::number(status) + QStringLiteral("): ") + message;
}
} // namespace

// The base class is initialised before the members, so the text is made before message is moved
// away.
ApiException::ApiException(int statusCode, QString message)
    : mcp_core::SelfDescribedError(textForm(statusCode, message).toStdString()),
      _statusCode(statusCode),
      _message(std::move(message)) {}

QString ApiException::toString() const { return textForm(_statusCode, _message); }

SecretsRefusedError::SecretsRefusedError(QString baseUrl)
    : mcp_core::SelfDescribedError(
          "Not sent: keys, passwords and tokens go to a task server only over https or on this computer"),
      _baseUrl(std::move(baseUrl)) {}

} // namespace norbrel_api
