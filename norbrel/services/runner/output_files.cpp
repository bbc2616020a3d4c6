// What a run's delivery makes of its steps: the files tools returned, the HTML
// of an answer and its file name, and the Markdown logs. All of it is pure
// text work on copies; none of it fails towards the caller.
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <QByteArray>

namespace norbrel {

using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;

namespace {

const QString kSeparator = QString(64, QLatin1Char('='));
const QString kFence = QStringLiteral("```");
// Compared with whole messages: an assistant message that is exactly this text adds nothing to a
// log and is left out. It also contains "calling tools", so callsTools recognises it.
const QString kCallingToolsPlaceholder = QStringLiteral("Calling tools to retrieve the requested information...");

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// The text of a JSON value: a string as it stands, anything else as JSON.
QString textOf(const mcp_core::Json& value) {
    // A string comes without its JSON quotes, while a number such as 42 becomes the text "42".
    if (value.is_string()) return mcp_core::toQ(value.get<std::string>());
    return mcp_core::json::dump(value);
}

// Treats a missing key and a null value alike. The pointer leads into `map` and is good only as
// long as that object lives unchanged.
const mcp_core::Json* presentValue(const mcp_core::Json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

QString timestampText(const mcp_core::DateTime& time) {
    // The logs show local time, with each part after the year padded to two digits so that the
    // columns line up.
    const auto f = time.toLocal().fields();
    return QString::number(f.year) + QLatin1Char('-') + TaskRunnerService::_pad(f.month) + QLatin1Char('-') +
           TaskRunnerService::_pad(f.day) + QLatin1Char(' ') + TaskRunnerService::_pad(f.hour) + QLatin1Char(':') +
           TaskRunnerService::_pad(f.minute) + QLatin1Char(':') + TaskRunnerService::_pad(f.second);
}

// The first `limit` characters and "..." when the text is longer.
QString cutWithDots(const QString& text, qsizetype limit) {
    // The dots come on top of the limit, so a text cut at 128 ends up 131 long.
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

bool callsTools(const ChatMessage& message) {
    // Either sign is enough: a list of tools on the message, or the words in its text in any case.
    // The logs use this to tell an intermediate answer from a final one.
    return message.availableTools().has_value() || message.content().toLower().contains(QLatin1String("calling tools"));
}

bool hasName(const std::optional<QString>& name) { return name && !name->isEmpty(); }

} // namespace

// Pads to two digits with a zero: 7 gives "07", while 12 and longer numbers stay as they are.
QString TaskRunnerService::_pad(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Case and outer spaces don't matter, so " On_Success " works. An empty or unknown condition means
// no notification.
bool TaskRunnerService::_shouldSendPush(const QString& condition, bool success) {
    const QString c = condition.trimmed().toLower();
    if (c == QLatin1String("always")) return true;
    if (c == QLatin1String("on_success")) return success;
    if (c == QLatin1String("on_failure") || c == QLatin1String("on_error")) return !success;
    return false;
}

// Looks for a known word anywhere in the type and takes the first hit in table order:
// "image/svg+xml" gives svg and "application/vnd.ms-excel" gives xlsx. A type without such a word,
// like "text/plain", gives bin.
QString TaskRunnerService::_extensionForMime(const QString& mimeType) {
    const QString m = mimeType.toLower();
    static const std::pair<const char*, const char*> kTable[] = {
        {"pdf", "pdf"},   {"png", "png"}, {"jpeg", "jpg"},  {"jpg", "jpg"}, {"gif", "gif"},    {"svg", "svg"},
        {"html", "html"}, {"csv", "csv"}, {"json", "json"}, {"zip", "zip"}, {"excel", "xlsx"}, {"spreadsheet", "xlsx"},
    };
    for (const auto& [needle, extension] : kTable)
        if (m.contains(QLatin1String(needle))) return QLatin1String(extension);
    return QStringLiteral("bin");
}

// Accepts an object only when name, type, encoding and content are all present; otherwise nothing
// is added and nothing is reported.
void TaskRunnerService::_tryAddFromJsonMap(const mcp_core::Json& map, const AddFile& add) {
    if (!map.is_object()) return;
    const auto* fileName = presentValue(map, "fileName");
    const auto* mimeType = presentValue(map, "mimeType");
    const auto* encoding = presentValue(map, "encoding");
    const auto* content = presentValue(map, "content");
    // "data" is looked at only when "content" is missing or null, so "content" wins if both are
    // there.
    if (!content) content = presentValue(map, "data");
    // The test for a string must come before the read, as reading another JSON type as a string
    // would throw. The match is exact: "BASE64" is not accepted.
    if (!fileName || !mimeType || !content || !encoding || !encoding->is_string() ||
        encoding->get<std::string>() != "base64")
        return;
    add(textOf(*fileName), textOf(*mimeType), textOf(*content));
}

// Collects the files that tools returned, either as JSON text with base64 content or as a binary
// item. It goes from the newest message backwards and stops at the first tool message that yields
// a file, so files of earlier calls are not picked up again.
std::vector<EmailAttachmentPayload> TaskRunnerService::_extractEmailAttachments(
    const std::vector<ChatMessage>& messages) {
    std::vector<EmailAttachmentPayload> files;
    // Names are made safe here, once, so every channel sees the same file.
    const AddFile add = [&files](const QString& name, const QString& mime, const QString& base64) {
        const QString n = name.trimmed();
        const QString m = mime.trimmed();
        const QString b = base64.trimmed();
        if (n.isEmpty() || m.isEmpty() || b.isEmpty()) return;
        for (QChar c : b)
            if (c.unicode() > 0x7f) return;
        // With this option one wrong character makes decoding fail. Without it Qt would skip the
        // character and produce damaged bytes.
        auto decoded = QByteArray::fromBase64Encoding(b.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return;
        files.push_back({safeOutputFileName(n, _extensionForMime(m)), m, std::move(*decoded)});
    };
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role() != ChatRole::tool || !it->toolResult()) continue;
        // A tool may send the name first and the bytes in the next item. After
        // {"fileName":"a.png"} this holds "a.png" until a binary item uses it. It starts empty for
        // each message, so a name can't pass to another tool's file.
        std::optional<QString> pending;
        for (const auto& item : it->toolResult()->content()) {
            if (item.text() && !isBlank(*item.text())) {
                const auto parsed = mcp_core::json::tryParse(item.text()->toStdString());
                if (!parsed || !parsed->is_object()) continue;
                // With an "encoding" the object describes a whole file and is handled below; only
                // a name without one is kept for a later item. A null name clears what was kept.
                if (parsed->contains("fileName") && !parsed->contains("encoding")) {
                    const auto& value = (*parsed)["fileName"];
                    pending = value.is_null() ? std::nullopt : std::optional<QString>(textOf(value));
                }
                _tryAddFromJsonMap(*parsed, add);
                const auto data = parsed->find("data");
                // Some results wrap the file one level deeper, as in {"data":{"fileName":...}}, so
                // the inner object is tried as well.
                if (data != parsed->end() && data->is_object()) _tryAddFromJsonMap(*data, add);
                // An item with text is finished here and is not looked at for binary data.
                continue;
            }
            if (item.data() && !item.data()->isEmpty()) {
                const QString mime = item.mimeType().value_or(QStringLiteral("application/octet-stream"));
                // Without a kept name one is made from the clock and the type, so "image/png"
                // gives a name that starts with "output_" and ends in ".png".
                const QString name =
                    pending && !pending->isEmpty()
                        ? *pending
                        : QStringLiteral("output_%1.%2")
                              .arg(QString::number(mcp_core::Clock::instance().now().millisSinceEpoch()),
                                   _extensionForMime(mime));
                add(name, mime, *item.data());
                // A name serves one item only; a second binary item gets a made-up name.
                pending.reset();
            }
        }
        if (!files.empty()) break;
    }
    return files;
}

// Tries three forms in order: a fenced html block, a text with a block element, a full document.
// The patterns are static, so they are compiled once, on the first call.
std::optional<QString> TaskRunnerService::_extractHtmlFromOutput(const QString& output) {
    static const auto kFenced = mcp_core::ecma::regex(QStringLiteral("```html\\s*\\n([\\s\\S]*?)\\n?```"),
                                                      QRegularExpression::CaseInsensitiveOption);
    static const auto kBlockElement = mcp_core::ecma::regex(
        QStringLiteral("<(div|span|table|p|h1|h2|h3|ul|ol|li|body)[\\s>]"), QRegularExpression::CaseInsensitiveOption);
    static const auto kDocument =
        mcp_core::ecma::regex(QStringLiteral("(?:<!doctype\\s+html[^>]*>\\s*)?<html[\\s\\S]*?</html>"),
                              QRegularExpression::CaseInsensitiveOption);

    const auto fenced = mcp_core::ecma::firstMatch(kFenced, output, u"fenced html block");
    // A fenced block with only white space does not count, and the search goes on with the whole
    // text.
    if (fenced.hasMatch() && !isBlank(fenced.captured(1))) return fenced.captured(1);
    const QString trimmed = output.trimmed();
    const QString lower = trimmed.toLower();
    if (!lower.contains(QLatin1String("<!doctype html")) && !lower.contains(QLatin1String("<html"))) {
        // The pattern wants a space or ">" after the tag name, so "<p>" counts but "<pre>" does
        // not. A hit returns the whole text, with any prose around the tag.
        if (mcp_core::ecma::contains(kBlockElement, trimmed, u"html element")) return trimmed;
        return std::nullopt;
    }
    const auto document = mcp_core::ecma::firstMatch(kDocument, trimmed, u"html document");
    // The text before and after the document is cut off here. Without a closing tag the pattern
    // finds nothing, and the last line returns the whole text.
    if (document.hasMatch()) return document.captured(0).trimmed();
    return trimmed;
}

// Looks for a file name that the answer itself mentions: "saved as `report.html`" gives
// "report.html". The result is empty if there is none, and the caller then falls back to
// "output.html".
std::optional<QString> TaskRunnerService::_extractHtmlFileName(const QString& text) {
    static const auto kNamed = mcp_core::ecma::regex(
        QStringLiteral("(?:file\\s+at|saved\\s+as|file\\s+is|named?|called?|output\\s+(?:file|is)|the\\s+file)"
                       "[^\\n`\"]*?[`\"]?([\\w][\\w.\\-]*\\.html)[`\"\\s]?"),
        QRegularExpression::CaseInsensitiveOption);
    static const auto kQuoted =
        mcp_core::ecma::regex(QStringLiteral("`([\\w][\\w.\\-]*\\.html)`"), QRegularExpression::CaseInsensitiveOption);
    auto accept = [](const QRegularExpressionMatch& match) -> std::optional<QString> {
        if (!match.hasMatch()) return std::nullopt;
        const QString name = output::replaceForbiddenFileNameCharacters(match.captured(1).trimmed());
        // The default name counts as no find, which gives the second pattern its turn.
        if (name.isEmpty() || name == QLatin1String("output.html")) return std::nullopt;
        return name;
    };
    if (auto name = accept(mcp_core::ecma::firstMatch(kNamed, text, u"html file name"))) return name;
    // A bare name in backticks is weaker evidence than one after "saved as", so it is tried second
    // and only in the first 400 characters.
    return accept(mcp_core::ecma::firstMatch(kQuoted, text.left(400), u"quoted html file name"));
}

// Indents JSON written on a single line. Text that already has line breaks is taken as formatted,
// and text such as "[draft] notes" fails to parse; both come back exactly as given, outer spaces
// included.
QString TaskRunnerService::_prettyPrintIfJson(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!(trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) ||
        trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char('\r')))
        return text;
    const auto parsed = mcp_core::json::tryParse(trimmed.toStdString());
    if (!parsed) return text;
    return mcp_core::json::dump(*parsed, 2);
}

// Joins the answers of all steps under their agents' names. The delivery uses the result as the
// output.md file, and after a successful run also as the message and push text.
QString TaskRunnerService::_buildCombinedOutputLog(const WorkflowTask& task,
                                                   const std::vector<ExecutorOutput>& outputs) {
    QStringList lines{QStringLiteral("# Combined Task Output: ") + task.name(), QString()};
    for (const auto& step : outputs) {
        lines << kSeparator << QStringLiteral("## Agent: ") + step.executor.name() << kSeparator << QString()
              << step.assistantText.trimmed() << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

QString TaskRunnerService::_buildCombinedExecutionLog(const WorkflowTask& task,
                                                      const std::vector<ExecutorOutput>& outputs) {
    QStringList lines{QStringLiteral("# Combined Task Execution Log: ") + task.name(), QString()};
    for (const auto& step : outputs) {
        lines << kSeparator << QStringLiteral("## Agent: ") + step.executor.name() << kSeparator;
        lines << QStringLiteral("**Timestamp:** ") + timestampText(step.startTime);
        lines << QStringLiteral("**Provider:** ") + step.provider + QStringLiteral(" | **Model:** ") + step.model;
        lines << QString() << QStringLiteral("### Prompt") << kFence << step.executor.prompt().trimmed() << kFence
              << QString() << QStringLiteral("### LLM Interactions");
        // Kept per step, so that a tool response without a name of its own can show the call
        // before it. A name from one agent does not reach the next.
        QString lastFunction;
        for (const auto& message : step.messages) {
            const QString content = message.content().trimmed();
            switch (message.role()) {
            case ChatRole::user:
                if (!content.isEmpty())
                    lines << QString() << QStringLiteral("**User/System Message:**") << content << QString();
                break;
            // System messages are left out, although the heading for user messages names both.
            case ChatRole::system: break;
            case ChatRole::assistant:
                // An assistant message without text is skipped whole, so a tool name it carries is
                // not remembered.
                if (content.isEmpty()) break;
                if (callsTools(message)) {
                    lines << QString() << QStringLiteral("**Initial LLM Response:**");
                    if (content != kCallingToolsPlaceholder) lines << QString() << content;
                    if (hasName(message.lastCalledToolName())) {
                        lines << QStringLiteral("Function Calls:")
                              << QStringLiteral("- `") + *message.lastCalledToolName() + QLatin1Char('`');
                        lastFunction = *message.lastCalledToolName();
                    }
                } else {
                    lines << QString() << QStringLiteral("**Final Response:**") << QString() << content;
                }
                break;
            case ChatRole::tool: {
                // The message's own name comes first, then the last call seen in this step, then
                // the plain word "tool".
                const QString name = hasName(message.lastCalledToolName()) ? *message.lastCalledToolName()
                                     : !lastFunction.isEmpty()             ? lastFunction
                                                                           : QStringLiteral("tool");
                QString body = content;
                // The message text is preferred, and the result's items are joined only when it is
                // empty. _buildRawOutput does it the other way round and reads the result first.
                if (body.isEmpty() && message.toolResult()) {
                    QStringList texts;
                    for (const auto& item : message.toolResult()->content())
                        if (item.text() && !item.text()->isEmpty()) texts << item.text()->trimmed();
                    body = texts.join(QLatin1Char('\n'));
                }
                lines << QString() << QStringLiteral("**Tool Response (`") + name + QStringLiteral("`):**") << QString()
                      << kFence << cutWithDots(body, 128) << kFence << QString();
                break;
            }
            }
        }
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

// Writes the log of a single step. It does not throw standard exceptions to its caller: on an
// error it returns an empty text, and deliverExecutorOutput then leaves the log file out.
QString TaskRunnerService::_buildRawOutput(const LLMService& llm, const std::vector<ChatMessage>& messages,
                                           const mcp_core::DateTime& startedAt, const WorkflowTask& task) {
    try {
        const auto& config = task.llmConfig();
        // Provider and model are decided separately, so a configuration with a provider but no
        // model shows its own provider next to the service's model.
        const QString provider =
            config && !config->provider().isEmpty() ? config->provider() : llmProviderName(llm.provider());
        const QString model = config && !config->model().isEmpty() ? config->model() : llm.model();
        QStringList lines{QStringLiteral("## Step 1 of 1"), QString()};
        lines << QStringLiteral("**Timestamp:** ") + timestampText(startedAt)
              << QStringLiteral("**Provider:** ") + provider << QStringLiteral("**Model:** ") + model << QString();
        lines << QStringLiteral("### Prompt") << QString() << kFence << task.prompt().trimmed() << kFence << QString()
              << QStringLiteral("### LLM Interactions");
        // The tool name from the latest announced call, waiting for its result. Unlike in the
        // combined log, it goes before the name on the tool message.
        std::optional<QString> pending;
        int iteration = 0;
        for (const auto& message : messages) {
            // User and system messages and blank assistant messages match neither branch and do
            // not appear.
            if (message.role() == ChatRole::assistant && !isBlank(message.content())) {
                const QString& content = message.content();
                if (!callsTools(message)) {
                    lines << QString() << QStringLiteral("**Final Response:**") << QString() << content;
                    continue;
                }
                lines << QString() << QStringLiteral("**Initial LLM Response:**");
                if (content != kCallingToolsPlaceholder) lines << QString() << content;
                if (hasName(message.lastCalledToolName())) {
                    lines << QStringLiteral("Function Calls:")
                          << QStringLiteral("- `") + *message.lastCalledToolName() + QLatin1Char('`');
                    pending = message.lastCalledToolName();
                }
            } else if (message.role() == ChatRole::tool) {
                if (!hasName(pending)) pending = message.lastCalledToolName();
                QString excerpt;
                if (message.toolResult()) {
                    QStringList texts;
                    // An item without text adds an empty line, which the filter below removes.
                    for (const auto& item : message.toolResult()->content()) texts << item.text().value_or(QString());
                    excerpt = texts.join(QLatin1Char('\n'));
                } else {
                    excerpt = message.content();
                }
                QStringList kept;
                // Formatting comes before the split: JSON on one line would otherwise count as a
                // single line. The first 8 lines that are not blank are kept, and the result is
                // then cut to 128 characters, so either limit may be the one that applies.
                for (const QString& line : _prettyPrintIfJson(excerpt.trimmed()).split(QLatin1Char('\n')))
                    if (!isBlank(line) && kept.size() < 8) kept << line;
                excerpt = kept.join(QLatin1Char('\n'));
                if (excerpt.isEmpty()) excerpt = QStringLiteral("(empty)");
                // Tool results are numbered from 0 in the order they come.
                lines << QString()
                      << QStringLiteral("**Function Result (Iteration %1):** `").arg(iteration) +
                             (hasName(pending) ? *pending : QStringLiteral("tool")) + QLatin1Char('`')
                      << QString() << kFence << cutWithDots(excerpt, 128) << kFence;
                // The name is used up, so a second result after the same call falls back to its
                // own name or to "tool".
                pending.reset();
                ++iteration;
            }
        }
        return lines.join(QLatin1Char('\n')).trimmed();
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[TaskRunner] Execution log failed: ") + mcp_core::errorText(e));
        return {};
    }
}

} // namespace norbrel
