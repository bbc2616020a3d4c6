#include "mcp_core/llm/openai_models.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

namespace mcp_core::openai_models {

namespace {

struct Refusals {
    QMutex mutex;
    QSet<QString> models;
};

Refusals& refusals() {
    static Refusals r;
    return r;
}

bool refusesTemperatureByName(const QString& model) {
    // o1, o3, o4 and their suffixed releases; gpt-5 and its sizes and point
    // releases, whose "-chat" variants are the ones that take a temperature.
    // Case-sensitive, as OpenAI writes its model names and as the choice of
    // "max_completion_tokens" reads them.
    static const QRegularExpression oSeries(QStringLiteral("^o[134](?:$|-)"));
    static const QRegularExpression gpt5(QStringLiteral("^gpt-5(?:$|[-.])"));
    const QString name = model.trimmed().section(u'/', -1);
    if (oSeries.match(name).hasMatch()) return true;
    return gpt5.match(name).hasMatch() && !name.contains(QLatin1String("-chat"));
}

} // namespace

bool acceptsTemperature(const QString& model) {
    if (refusesTemperatureByName(model)) return false;
    Refusals& r = refusals();
    const QMutexLocker lock(&r.mutex);
    return !r.models.contains(model);
}

bool isTemperatureRefusal(const HttpError& error) {
    if (error.kind() != HttpErrorKind::Status || error.status() != 400) return false;
    // OpenAI names the parameter and the kind of refusal in "error"; other
    // servers often only in a message. A temperature out of its range is a
    // different refusal and is not repeated.
    QString text = QString::fromUtf8(error.body());
    if (const auto decoded = json::tryParse(error.body().toStdString()); decoded && decoded->is_object()) {
        if (const Json* err = json::find(*decoded, "error"); err && err->is_object()) {
            auto textOf = [&](const char* key) {
                const Json* v = json::find(*err, key);
                return v && v->is_string() ? toQ(v->get<std::string>()) : QString();
            };
            const QString code = textOf("code");
            if (textOf("param") == QLatin1String("temperature") &&
                (code == QLatin1String("unsupported_value") || code == QLatin1String("unsupported_parameter")))
                return true;
            if (const QString message = textOf("message"); !message.isEmpty()) text = message;
        }
    }
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("temperature")) &&
           (lower.contains(QLatin1String("unsupported")) || lower.contains(QLatin1String("not supported")));
}

void rememberTemperatureRefused(const QString& model) {
    Refusals& r = refusals();
    const QMutexLocker lock(&r.mutex);
    r.models.insert(model);
}

void forgetTemperatureRefusals() {
    Refusals& r = refusals();
    const QMutexLocker lock(&r.mutex);
    r.models.clear();
}

} // namespace mcp_core::openai_models
