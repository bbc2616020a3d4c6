#include "norbrel/services/conversation/failed_turn_output.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace norbrel {

namespace {

// The provider's own message when the text ends in its JSON error body.
QString withProviderMessage(const QString& text) {
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace < 0 || !text.trimmed().endsWith(QLatin1Char('}'))) return text;
    const auto body = nlohmann::json::parse(text.mid(brace).toStdString(), nullptr, false);
    if (!body.is_object()) return text;
    const auto error = body.find("error");
    if (error == body.end()) return text;
    std::string message;
    if (error->is_string()) message = error->get<std::string>();
    else if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
        message = (*error)["message"].get<std::string>();
    if (message.empty()) return text;
    return text.left(brace) + QString::fromStdString(message);
}

} // namespace

QString turnErrorWords(const QString& errorText) {
    static const QRegularExpression typeName(QStringLiteral("\\b[A-Z][A-Za-z]*Exception:\\s*"));
    QString rest = errorText;
    rest.remove(typeName);
    rest.remove(QStringLiteral("Exception:"));
    return withProviderMessage(rest.trimmed());
}

QString failedTurnOutput(const QString& errorText) { return QStringLiteral("AI Error: ") + turnErrorWords(errorText); }

} // namespace norbrel
