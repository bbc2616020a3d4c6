#pragma once
// What OpenAI's chat models accept beyond the common request, for every
// OpenAI-style turn of both gateways: the reasoning models (the o-series and
// the gpt-5 family but for its "-chat" variants) refuse any "temperature" but
// their default, and a model the name rule misses (a deployment under a name
// of its own) is learnt from its first refusal and remembered for the rest of
// the process.

#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/json_read.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>

namespace mcp_core::openai_models {

// False for a model that refuses "temperature": by its name, or because it
// refused it before in this process. The part after the last "/" counts, so
// "openai/o3-mini" is named like "o3-mini".
bool acceptsTemperature(const QString& model);

// A 400 answer whose error names "temperature" as unsupported.
bool isTemperatureRefusal(const HttpError& error);

// Remembers that the model refused "temperature" (until forgetTemperatureRefusals()).
void rememberTemperatureRefused(const QString& model);
// Drops what was learnt; for tests.
void forgetTemperatureRefusals();

// Sends `body` through `send` (a callable taking the body and returning a
// task). When the answer refuses its "temperature", the model is remembered
// and the request is sent once more without it; every other failure, and a
// refusal of a body without "temperature", passes through unchanged.
template <class T, class Send>
QCoro::Task<T> sendWithoutRefusedTemperature(Json body, Send send) {
    std::optional<T> answer;
    bool refused = false;
    try {
        auto first = send(body);
        answer.emplace(co_await std::move(first));
    } catch (const HttpError& e) {
        if (!body.contains("temperature") || !isTemperatureRefusal(e)) throw;
        refused = true;
    }
    if (refused) {
        const auto model = body.find("model");
        if (model != body.end() && model->is_string()) rememberTemperatureRefused(toQ(model->get<std::string>()));
        body.erase("temperature");
        auto second = send(body);
        answer.emplace(co_await std::move(second));
    }
    co_return std::move(*answer);
}

} // namespace mcp_core::openai_models
