// Multi-step prompts: the steps of one prompt run one after the other in the
// same conversation, each with its own user message, optional step prompt,
// tool set and tool budget, seeing only its own messages and the output of
// the step before it.
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/platform/preferences_store.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"

#include <QRegularExpression>

namespace norbrel {

using mcp_core::errorText;
using norbrel_api::ChatRole;
using norbrel_api::Step;

namespace {

// Upper bound on the steps one prompt may run: a list of 60 steps ends after step 50.
constexpr int kMaxSteps = 50;

void logSteps(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

// Looks for the bare words, without brackets and with exact case, so this test is wider than
// placeholderPattern(): a text that says "use the tool_output" counts as a reference although
// there is nothing in it to replace.
bool refersToPreviousOutput(const QString& text) {
    for (const char* word : {"tool_result", "tool_output", "task_result", "task_output"})
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

// The twelve placeholder forms; group 1 is "tool" or "task".
const QRegularExpression& placeholderPattern() {
    // Each bracket style has its own capture group, so the kind sits in group 1, 2 or 3 and the
    // other two are empty. Opening and closing marks must belong together: "${tool_result]" does
    // not match.
    static const QRegularExpression pattern(QStringLiteral(
        R"(\$\{(tool|task)_(?:result|output)\}|\[(tool|task)_(?:result|output)\]|\$\((tool|task)_(?:result|output)\))"));
    return pattern;
}

// Every placeholder whose capture is set replaced in one pass over the step's
// own text: what a capture brings in is never scanned again.
QString fillPlaceholders(const QString& text, const std::optional<QString>& toolCapture,
                         const std::optional<QString>& taskCapture) {
    // With the text "Sum ${task_result} now" and the task capture "42", the loop appends "Sum ",
    // then "42", and moves `at` past the brace; the tail " now" follows after the loop.
    QString out;
    qsizetype at = 0;
    auto it = placeholderPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        QString kind = match.captured(1);
        if (kind.isEmpty()) kind = match.captured(2);
        if (kind.isEmpty()) kind = match.captured(3);
        const auto& capture = kind == QLatin1String("tool") ? toolCapture : taskCapture;
        out += QStringView(text).mid(at, match.capturedStart() - at);
        // A placeholder whose capture is unset stays as written, which is what happens to one in
        // the first step.
        out += capture ? *capture : match.captured(0);
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

// The non-empty step texts of the project prompt.
QStringList projectSections(const std::optional<ProjectPrompts>& prompts) {
    QStringList sections;
    if (!prompts) return sections;
    const QString trimmed = prompts->systemPrompt.trimmed();
    if (trimmed.isEmpty()) return sections;
    // Sections are later matched to steps by position, and empty ones are dropped before that, so
    // the positions count non-empty texts only.
    for (const auto& step : norbrel_api::parseWorkflowSteps(trimmed))
        if (!step.text().isEmpty()) sections << step.text();
    return sections;
}

// The assistant message for an error that ended a step run.
QString stepErrorText(const QString& error) {
    const auto has = [&error](const char* word) { return error.contains(QLatin1String(word)); };
    // The checks are case-sensitive and the first match wins: an error naming both "API key" and
    // "limit" gets the API key message, not the quota one.
    if (has("API key")) {
        const auto mode = PreferencesStore::instance()->getString(QStringLiteral("server_mode"));
        if (mode.value_or(QStringLiteral("local")) == QLatin1String("remote"))
            return QStringLiteral(
                "Please configure your LLM API key in settings (tap the settings gear in the top bar).");
        return QStringLiteral("Please configure your LLM API key in settings (tap the AI icon in the top bar).");
    }
    if (has("model") && has("not found"))
        return QStringLiteral("The selected AI model is not available. Please try a different model in settings.");
    if (has("quota") || has("limit"))
        return QStringLiteral("API quota exceeded. Please check your API usage or try again later.");
    if (has("connection") || has("network"))
        return QStringLiteral("Network connection error. Please check your internet connection and try again.");
    QString rest = error;
    rest.remove(QStringLiteral("Exception:"));
    return QStringLiteral("Sub-prompt error: ") + rest.trimmed();
}

} // namespace

// Keeps everything before the hints header as it is and rebuilds the part after it from the
// matching hint lines alone, so other text below the header is dropped. The "Tool Skills:" header
// is tried only when "Tool Hints:" is absent, and the rebuilt part carries "Tool Hints:" in both
// cases.
QString ChatService::_filterSkillsForStep(const QString& section, const QStringList& toolNames) {
    static const QString hints = QStringLiteral("\n\nTool Hints:");
    static const QString skills = QStringLiteral("\n\nTool Skills:");
    qsizetype at = section.indexOf(hints);
    qsizetype headerLength = hints.size();
    if (at < 0) {
        at = section.indexOf(skills);
        headerLength = skills.size();
    }
    if (at < 0) return section;
    const QString head = section.left(at);
    if (toolNames.isEmpty()) return head;

    // The name runs to the first colon that white space follows: "* a:b: text" gives "a:b". Lines
    // are trimmed before matching, so a bullet with nothing after its colon does not match and is
    // dropped.
    static const QRegularExpression hintLine = mcp_core::ecma::regex(QStringLiteral(R"(^[*•]\s+(\S+?):\s)"));
    QStringList kept;
    for (const QString& raw : section.mid(at + headerLength).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        const auto match = hintLine.match(line);
        if (match.hasMatch() && toolNames.contains(match.captured(1))) kept << line;
    }
    if (kept.isEmpty()) return head;
    return head + QStringLiteral("\n\nTool Hints:\n") + kept.join(QLatin1Char('\n'));
}

// Adds the step's text as a user message, runs the model turn under the step's own tool filter and
// stop flag, then gathers the output from the messages added since.
QCoro::Task<std::optional<QString>> ChatService::_runStep(Step step, QString text, bool autoStop) {
    const auto self = shared_from_this();
    // Marks where this step's messages begin, so the output collected below holds nothing from
    // earlier steps.
    const std::size_t before = _messages.size();
    _addMessage(_newMessage(text, ChatRole::user).withSharedAvailableTools(_toolsForMessage()));
    _toolIterationCount = 0;
    _stepStopAfterToolCall = autoStop || step.stopAfterToolCall();
    _stepToolFilter = step.enabledToolNames();

    // The failure is held until the stop flag and tool filter are reset, then thrown again;
    // otherwise a failed step would leave its tool restriction in force for later turns.
    std::exception_ptr failure;
    try {
        co_await _processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    _stepStopAfterToolCall = false;
    _stepToolFilter.reset();
    if (failure) std::rethrow_exception(failure);

    // Tool results take precedence over the model's own words.
    QStringList texts;
    for (std::size_t i = before; i < _messages.size(); ++i) {
        const auto& m = _messages[i];
        if (m.role() != ChatRole::tool || !m.toolResult()) continue;
        for (const auto& item : m.toolResult()->content())
            if (item.text() && !item.text()->isEmpty()) texts << *item.text();
    }
    if (texts.isEmpty())
        for (std::size_t i = before; i < _messages.size(); ++i) {
            const auto& m = _messages[i];
            if (m.role() == ChatRole::assistant && !m.content().isEmpty()) texts << m.content();
        }
    if (texts.isEmpty()) co_return std::nullopt;
    QString output = texts.join(QStringLiteral("\n\n"));
    // The next step's prompt is bounded like a tool result.
    const std::int64_t limit = _llmService ? _llmService->maxToolOutputSize() : 0;
    // A limit of zero or less, or no gateway, means no cut. With a limit of 1000, an output of
    // 1500 characters keeps its first 1000 and gains the note, so the result is slightly longer
    // than the limit.
    if (limit > 0 && output.size() > limit) {
        output.truncate(static_cast<qsizetype>(limit));
        output += QStringLiteral("\n\n[output cut at %1 characters]").arg(limit);
    }
    co_return output;
}

// Runs the steps in order, handing each step's output to the next through the two captures. A stop
// is noticed before a step starts; a failure ends the run and becomes an assistant message, unless
// the run was stopped or the service disposed.
QCoro::Task<void> ChatService::_processSubPrompts(QList<Step> steps) {
    const auto self = shared_from_this();
    // Must run on each way out except disposal, since a processing type other than none blocks
    // further requests.
    const auto finish = [this] {
        _processingType = ProcessingType::none;
        _stepStopAfterToolCall = false;
        _stepContextStart = -1;
        if (!_isDisposed) notifyListeners();
    };

    // 1.
    _processingType = ProcessingType::llm;
    notifyListeners();
    // 2.
    const QStringList sections = projectSections(getPluginPrompts ? getPluginPrompts() : std::nullopt);
    if (sections.size() > 1 && sections.size() < steps.size())
        logSteps(QStringLiteral("System prompt has %1 sections but there are %2 sub-prompts. Extra steps will reuse "
                                "the last section.")
                     .arg(sections.size())
                     .arg(steps.size()));
    // 3.
    _toolIterationCount = 0;
    _capabilityRefusalRetryCount = 0;
    _stopRequested = false;
    // Cleared once for the whole run, not per step, unlike the tool iteration count, which
    // _runStep sets to zero each time.
    _executedToolSignatures.clear();
    _executedToolCallIds.clear();
    // 4.
    std::optional<QString> taskCapture;
    std::optional<QString> toolCapture;

    std::exception_ptr failure;
    try {
        const int count = std::min<int>(static_cast<int>(steps.size()), kMaxSteps);
        for (int index = 0; index < count; ++index) {
            const int n = index + 1;
            // 6.
            if (_stopRequested || _isDisposed) {
                logSteps(QStringLiteral("Sub-prompt execution cancelled at step %1").arg(n));
                break;
            }
            const Step& step = steps[index];

            // 7.
            QString text = fillPlaceholders(step.text(), toolCapture, taskCapture);
            const auto previous = toolCapture ? toolCapture : taskCapture;
            // The test reads the step's original text, not the filled one, because a filled-in
            // output may itself contain words such as "tool_result".
            if (!refersToPreviousOutput(step.text()) && previous && !previous->trimmed().isEmpty())
                text += QStringLiteral("\n\n[Context from previous step]:\n") + *previous;

            // 8.
            const bool autoStop = index + 1 < steps.size() && refersToPreviousOutput(steps[index + 1].text());
            // 9.
            _stepContextStart = static_cast<int>(std::count_if(
                _messages.begin(), _messages.end(), [](const ChatMessage& m) { return m.role() != ChatRole::system; }));

            // 10.
            if (sections.size() > 1 || step.enabledToolNames()) {
                QString section;
                // Steps beyond the last section reuse it: with 2 sections and 4 steps the indexes
                // are 0, 1, 1, 1.
                if (!sections.isEmpty()) section = sections[std::min<qsizetype>(index, sections.size() - 1)];
                if (step.enabledToolNames()) section = _filterSkillsForStep(section, *step.enabledToolNames());
                // A step's own tool list decides even when it is empty, which means no tools; only
                // without a list does the manager's tool list count.
                const bool withTools =
                    step.enabledToolNames() ? !step.enabledToolNames()->isEmpty() : !_allTools()->empty();
                // The system role matters here: _stepContextStart was counted over non-system
                // messages, so adding this prompt does not shift the start of the step's context.
                _addMessage(_newMessage(_buildStepPrompt(section, withTools), ChatRole::system)
                                .withActionType(QStringLiteral("internal_system_prompt")));
            }

            // 11, 12.
            auto running = _runStep(step, text, autoStop);
            const std::optional<QString> output = co_await std::move(running);
            if (_isDisposed) co_return;

            // 13.
            taskCapture = output;
            // Set only when the next step refers to earlier output, which also made this step stop
            // after its tool calls. If step 2 reads "Summarise ${tool_result}", step 1's output
            // lands in both captures; otherwise only the task capture holds it.
            toolCapture = autoStop ? output : std::nullopt;
            logSteps((autoStop ? QStringLiteral("Captured step output for ${tool_result}/${task_result} (")
                               : QStringLiteral("Captured step output for ${task_result} (")) +
                     QString::number(output ? output->size() : 0) + QStringLiteral(" chars)"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (_isDisposed) co_return;
    if (failure && _stopRequested) {
        // A stopped run says nothing after its cancel note.
        logSteps(QStringLiteral("Sub-prompt execution stopped: ") + errorText(failure));
    } else if (failure) {
        const QString error = errorText(failure);
        logSteps(QStringLiteral("Sub-prompt execution error: ") + error);
        // Keeps the raw error text, while the conversation shows the wording from stepErrorText. A
        // stopped run does not reach this line and leaves the field alone.
        _lastTurnError = ChatTurnError{true, error};
        try {
            _addMessage(_newMessage(stepErrorText(error), ChatRole::assistant));
        } catch (...) {
            // If adding the message throws as well, the state is still reset before the exception
            // goes on to the caller.
            finish();
            throw;
        }
    }
    // 15.
    finish();
}

} // namespace norbrel
