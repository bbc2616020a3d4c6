#pragma once
// The script editors' "Generate with AI": which model writes the draft, the
// one request of a system and a user message, and the clean-up of the answer.
// The editors run it inside their AsyncAction, so a cancel aborts the
// request and leaves the code field as it was.

#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace norbrel {

class LLMService;

namespace script_generation {

// The model choices of the "Generate with:" drop-down.
inline const QString kLlm1 = QStringLiteral("llm1");
inline const QString kLlm2 = QStringLiteral("llm2");

// A new gateway for `choice` after the fallback order: the second model when
// it is chosen and configured; else the first model when it is configured
// (set up from its own stored settings, never from whatever provider was
// initialised last), without trying the second after it; else the second
// model when it is configured. Null when none of them took. The settings are
// loaded first when they are not yet; errors of the provider set-up raise.
QCoro::Task<std::shared_ptr<LLMService>> chooseFallbackModel(QString choice);

// The chosen model only ("llm2" the second, anything else the first), with
// no fall-back to the other; null when it is not configured or its provider
// stays none.
QCoro::Task<std::shared_ptr<LLMService>> chooseStrictModel(QString choice);

// True when either model is configured (what enables Generate).
bool anyModelConfigured();

// The gateway of the active task session when there is one and its provider
// is not none; else null. It is the session's own, shared with its chat.
std::shared_ptr<LLMService> sessionModel();

// One turn without tools: the system and the user message, `maxTokens`, and
// the answer's text trimmed. Raises the gateway's errors; a cancel aborts the
// request.
QCoro::Task<QString> complete(std::shared_ptr<LLMService> llm, QString system, QString user, int maxTokens,
                              mcp_core::CancelToken cancel = {});

// A text that begins with "```" loses its first line and every further line
// that begins with "```", and is trimmed again; any other text is returned
// as it is.
QString stripCodeFences(const QString& answer);
// The request's first line, cut to 37 characters and "..." when longer than 40.
QString nameFromRequest(const QString& request);
// The request, cut to 117 characters and "..." when longer than 120.
QString descriptionFromRequest(const QString& request);

} // namespace script_generation
} // namespace norbrel
