#include "norbrel/services/conversation/llm_tool_selector.h"

#include "norbrel/services/conversation/chat_tool_arguments.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>

#include <coroutine>
#include <optional>

namespace norbrel {

using norbrel_api::MCPTool;

namespace {

void logSelector(const QString& message) { _appLog.info(QStringLiteral("🧠 [Stage 2 Tool Selector] ") + message); }

QString cut(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    return text.left(limit - 3) + QStringLiteral("...");
}

// The model's answer or the limit, whichever comes first. The answer's
// coroutine writes only into this record, so a late answer reaches nothing else.
struct Race {
    bool answered = false;
    bool timedOut = false;
    std::optional<QString> answer;
    std::coroutine_handle<> waiter;

    void wake() {
        if (!waiter) return;
        const auto handle = std::exchange(waiter, {});
        // Resumed from the event loop, never on the stack of whoever decided the race.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

struct RaceAwaiter {
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->answered || race->timedOut; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<void> askModel(std::shared_ptr<LLMService> gateway, QString prompt, QString source,
                           mcp_core::CancelToken cancel, std::shared_ptr<Race> race) {
    auto request = gateway->generateFastCompletion(std::move(prompt), std::move(source), std::move(cancel));
    std::optional<QString> answer = co_await std::move(request);
    if (race->timedOut) co_return;
    race->answer = std::move(answer);
    race->answered = true;
    race->wake();
}

QStringList namesOfList(const mcp_core::Json& list) {
    QStringList names;
    for (const auto& element : list) {
        const QString name = ChatToolArguments::_displayForm(element).trimmed();
        if (!name.isEmpty()) names << name;
    }
    return names;
}

} // namespace

QString LLMToolSelector::buildPrompt(const std::vector<MCPTool>& candidates, const QString& prompt) {
    QStringList lines{
        QStringLiteral("You are an expert AI tool selector."),
        QStringLiteral("Given the user prompt and available tools, select the MINIMAL set of tool names necessary to "
                       "fulfill the request."),
        QStringLiteral("Guidelines:"),
        QStringLiteral("1. Select only from the Available Tools listed below."),
        QStringLiteral("2. If the prompt requires searching/retrieving data, select the specific lookup/fetch tool."),
        QStringLiteral("3. If no tools are needed (e.g. general conversation, greetings, calculations, direct "
                       "questions), return an empty array []."),
        QStringLiteral("4. Respond ONLY with a valid JSON array of tool names, e.g. [\"tool_name_1\", "
                       "\"tool_name_2\"]. Do not add explanation or markdown formatting."),
        QString(),
        QStringLiteral("Available Tools:"),
    };
    for (const auto& tool : candidates) {
        const QString description = cut(tool.description().value_or(QString()).trimmed(), 120);
        lines << QStringLiteral("- ") + tool.name() + QStringLiteral(": ") + description;
    }
    lines << QString() << QStringLiteral("User Prompt:") << cut(prompt, 600);
    return lines.join(QLatin1Char('\n'));
}

QStringList LLMToolSelector::_extractToolNames(const QString& answer) {
    const QString text = answer.trimmed();
    try {
        const auto whole = mcp_core::Json::parse(text.toStdString());
        if (whole.is_array()) return namesOfList(whole);
    } catch (const std::exception&) {
        // not JSON as a whole: look for a bracketed part
    }
    static const QRegularExpression bracketed(QStringLiteral(R"(\[(.*?)\])"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const auto match = bracketed.match(text);
    if (!match.hasMatch()) return {};
    const QString inner = match.captured(1);
    if (inner.trimmed().isEmpty()) return {};
    try {
        const auto list = mcp_core::Json::parse((QStringLiteral("[") + inner + QStringLiteral("]")).toStdString());
        return list.is_array() ? namesOfList(list) : QStringList();
    } catch (const std::exception&) {
        // a loose list: names between commas, without quotes or blanks
    }
    static const QRegularExpression dropped(QStringLiteral(R"(["'\s\x{FEFF}])"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList names;
    for (QString piece : inner.split(QLatin1Char(','))) {
        piece.remove(dropped);
        if (!piece.isEmpty()) names << piece;
    }
    return names;
}

QCoro::Task<std::vector<MCPTool>> LLMToolSelector::filterTools(std::vector<MCPTool> candidates,
                                                               std::shared_ptr<LLMService> llmService, QString prompt,
                                                               mcp_core::CancelToken cancel) {
    if (candidates.empty()) co_return candidates;
    const QString source = llmService ? llmService->toolFilteringLlmSource() : QStringLiteral("llm1");
    logSelector(QStringLiteral("Starting LLM tool filtering for %1 candidate tools using %2...")
                    .arg(candidates.size())
                    .arg(source));
    QElapsedTimer elapsed;
    elapsed.start();
    const auto ms = [&elapsed] { return QString::number(elapsed.elapsed()); };
    const auto fallBack = [&](const QString& why) {
        logSelector(
            QStringLiteral("Error or timeout during LLM tool selection (%1), falling back to %2 candidate tools")
                .arg(why)
                .arg(candidates.size()));
        return candidates;
    };
    if (!llmService) co_return fallBack(QStringLiteral("no model"));

    // The limit cancels the request; so does the caller's token.
    auto race = std::make_shared<Race>();
    mcp_core::CancelToken request;
    const auto outer = cancel.onCancel([race, request]() mutable {
        race->timedOut = !race->answered;
        request.cancel();
        race->wake();
    });
    mcp_core::ClockTimer limit = mcp_core::Clock::instance().startTimer(kTimeLimit, [race, request]() mutable {
        if (race->answered) return;
        race->timedOut = true;
        request.cancel();
        race->wake();
    });
    // Runs on by itself; its result lands in the race record only.
    auto pending = askModel(llmService, buildPrompt(candidates, prompt), source, request, race);
    RaceAwaiter wait{race};
    co_await wait;
    limit.cancel();
    if (race->timedOut) co_return fallBack(QStringLiteral("TimeoutException after %1ms").arg(ms()));

    const std::optional<QString> answer = race->answer;
    if (!answer || answer->trimmed().isEmpty()) {
        logSelector(
            QStringLiteral("Empty response from %1 after %2ms, falling back to all candidate tools").arg(source, ms()));
        co_return candidates;
    }
    QString text = answer->trimmed();
    if (const auto end = text.indexOf(QLatin1String("</think>")); end >= 0) {
        text = text.mid(end + 8).trimmed();
    } else if (text.contains(QLatin1String("<think>"))) {
        logSelector(QStringLiteral("Model response cut off while thinking from %1 after %2ms. Falling back to all "
                                   "candidate tools.")
                        .arg(source, ms()));
        co_return candidates;
    }
    static const QRegularExpression emptyList(QStringLiteral(R"(\[[\s\x{FEFF}]*\])"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    const bool explicitEmpty = emptyList.match(text).hasMatch();
    const QStringList names = _extractToolNames(text);
    logSelector(QStringLiteral("Model returned names: %1 (%2ms)").arg(names.join(QStringLiteral(", ")), ms()));
    if (names.isEmpty()) {
        if (explicitEmpty) co_return std::vector<MCPTool>{};
        logSelector(QStringLiteral("Could not parse valid JSON array from response (%1). Falling back to all "
                                   "candidate tools.")
                        .arg(text));
        co_return candidates;
    }
    QHash<QString, std::size_t> byName;
    for (std::size_t i = 0; i < candidates.size(); ++i) byName.insert(candidates[i].name().toLower(), i);
    std::vector<MCPTool> chosen;
    QSet<std::size_t> taken;
    for (const QString& name : names) {
        const auto it = byName.constFind(name.toLower().trimmed());
        if (it == byName.constEnd() || taken.contains(*it)) continue;
        taken.insert(*it);
        chosen.push_back(candidates[*it]);
    }
    if (chosen.empty()) co_return candidates;
    QStringList chosenNames;
    for (const auto& tool : chosen) chosenNames << tool.name();
    logSelector(QStringLiteral("Successfully filtered from %1 to %2 tool(s): %3")
                    .arg(candidates.size())
                    .arg(chosen.size())
                    .arg(chosenNames.join(QStringLiteral(", "))));
    co_return chosen;
}

} // namespace norbrel
