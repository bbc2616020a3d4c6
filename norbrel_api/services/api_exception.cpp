#include "norbrel_api/services/api_exception.h"

namespace norbrel_api {

ApiException::ApiException(int statusCode, QString message)
    : _statusCode(statusCode), _message(std::move(message)), _what(toString().toStdString()) {}

QString ApiException::toString() const {
    return QStringLiteral("ApiException(") + QString::number(_statusCode) + QStringLiteral("): ") + _message;
}

ServerRequestError::ServerRequestError(const QString& text) : std::runtime_error(text.toStdString()) {}

} // namespace norbrel_api
