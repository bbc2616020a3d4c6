#include "norbrel/services/conversation/chat_answer_text.h"

#include "norbrel/services/conversation/chat_text_scan.h"
#include "norbrel/services/conversation/chat_tool_result_text.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/ecma_regex.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace norbrel {

namespace ecma = mcp_core::ecma;

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;

QString removeAll(const QString& text, const QRegularExpression& re, QStringView what) {
    return ecma::replace(text, re, {}, what);
}

// Removes every bare tool-call object, leftmost first, as if the search began
// again at the start of the text after each removal. Only the braces whose
// objects reach into a removed one can read differently afterwards, so the
// search resumes at the first of them instead of the start; with none (the
// usual case) it just goes on after the removed object.
QString removeBareToolCallObjects(const QString& text) {
    if (!chat::mayClose(text, QLatin1Char('{'), QLatin1Char('}')) || !chat::mayHoldToolCall(text)) return text;
    chat::WorkBudget budget(text.size());
    QString out;
    QString base = text;
    qsizetype offset = 0; // base before offset has been moved to out
    auto extents = std::make_unique<chat::JsonObjectExtents>(base);
    auto marks = std::make_unique<chat::NameMarks>(base);
    // Braces looked at whose object is unclosed or may still reach past the scan.
    std::vector<std::pair<qsizetype, qsizetype>> open;
    const auto stop = [&] {
        _appLog.info(QStringLiteral(
            "[ChatService] Work limit reached while removing JSON tool calls; the rest of the answer is kept"));
        out += QStringView(base).mid(offset);
        return out;
    };
    qsizetype at = base.indexOf(QLatin1Char('{'), offset);
    while (at >= 0) {
        const qsizetype close = extents->closingOf(at);
        bool isCall = false;
        if (close >= 0 && marks->within(at, close)) {
            const QStringView candidate = QStringView(base).mid(at, close - at + 1);
            if (!budget.spend(candidate.size())) return stop();
            const auto object = chat::decode(candidate);
            isCall = object && chat::toolCallOf(*object).has_value();
        }
        if (!isCall) {
            open.emplace_back(at, close);
            at = base.indexOf(QLatin1Char('{'), at + 1);
            continue;
        }
        std::erase_if(open, [&](const auto& entry) { return entry.second >= 0 && entry.second < at; });
        if (open.empty()) {
            out += QStringView(base).mid(offset, at - offset);
            offset = close + 1;
            at = base.indexOf(QLatin1Char('{'), offset);
            continue;
        }
        const qsizetype resume = open.front().first;
        out += QStringView(base).mid(offset, resume - offset);
        base = base.mid(resume, at - resume) + base.mid(close + 1);
        offset = 0;
        open.clear();
        if (!budget.spend(base.size())) return stop();
        extents = std::make_unique<chat::JsonObjectExtents>(base);
        marks = std::make_unique<chat::NameMarks>(base);
        at = base.indexOf(QLatin1Char('{'));
    }
    out += QStringView(base).mid(offset);
    return out;
}

QString removeBoilerplate(QString text) {
    static const std::vector<QRegularExpression> patterns = [] {
        const std::pair<const char*, bool> sources[] = {
            {R"(If you have completed the request,.*?summarize.*?user-friendly way\.?)", true},
            {R"(If you have completed the request, summarize the results in a user-friendly way\.)", false},
            {R"(If the request is fully completed,.*?provide.*?response.*?user\.?)", true},
            {R"(IMPORTANT:.*?Do not add.*?fields\.?)", true},
            {R"(CRITICAL.*?SCHEMA.*?:)", true},
            {R"(Remember:.*?tool assistance\.?)", true},
            {R"(Based on these tool execution results.*?:)", true},
            {R"(Otherwise, provide a concise.*?Final check:.*?comparison of multiple devices\?)", true},
            {R"(DO NOT include any details about tool calls.*?Final check:.*?)", true},
            {R"(Do not include any tool code.*?(?:Do not.*?){5,})", true},
            {R"((?:DO NOT [^.!?]+[.!?]\s*){5,})", false},
            {R"((?:Do not [^.!?]+[.!?]\s*){5,})", false},
            {R"(Final check:.*?(?:If so, you must.*?\.))", true},
        };
        std::vector<QRegularExpression> out;
        for (const auto& [source, dotAll] : sources)
            out.push_back(ecma::regex(QString::fromUtf8(source),
                                      dotAll ? kCaseless | kDotAll : QRegularExpression::PatternOptions(kCaseless)));
        return out;
    }();
    for (const auto& re : patterns) text = removeAll(text, re, u"prompt boilerplate");
    return text;
}

// A bare list of local file paths becomes "filelist://" and the paths.
QString markFileList(const QString& text, const std::optional<QString>& lastCalledToolName) {
    static const QStringList kFinalAfter = {// Content search: their results stay search results.
                                            QStringLiteral("search_documents"), QStringLiteral("search_gmail"),
                                            QStringLiteral("web_search"), QStringLiteral("search_websites"),
                                            // Remote files: their paths are on another machine.
                                            QStringLiteral("list_directory"), QStringLiteral("execute_command"),
                                            QStringLiteral("run_script"), QStringLiteral("read_file"),
                                            QStringLiteral("download_file"), QStringLiteral("upload_file"),
                                            QStringLiteral("list_scripts")};
    if (text.contains(QLatin1String("filelist://"))) return text;
    if (lastCalledToolName && kFinalAfter.contains(*lastCalledToolName)) return text;
    static const QRegularExpression bullet = ecma::regex(QStringLiteral(R"(^\*\s*)"));
    static const QRegularExpression extension =
        ecma::regex(QStringLiteral(R"(\.(docx?|xlsx?|pptx?|pdf|txt|json|xml|csv|log|md)$)"), kCaseless);
    QStringList paths;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Bold markers go before the bullet: "**/a.pdf**" must not keep a star.
        QString line = raw.trimmed();
        line.remove(QStringLiteral("**"));
        line = ecma::replace(line, bullet, {}, u"list bullets");
        line.remove(QLatin1Char('`'));
        line = line.trimmed();
        if (line.isEmpty()) continue;
        const bool hasSeparator = line.contains(QLatin1Char('/')) || line.contains(QLatin1Char('\\'));
        if (hasSeparator && ecma::contains(extension, line, u"file extensions")) paths << line;
        else if (!hasSeparator && line.size() > 20) return text;
    }
    if (paths.size() < 2) return text;
    return QStringLiteral("filelist://\n") + paths.join(QLatin1Char('\n'));
}

} // namespace

QString ChatAnswerText::_cleanAssistantResponse(const QString& answer, const AnswerCleaningContext& context) {
    static const QRegularExpression taggedCall =
        ecma::regex(QStringLiteral(R"(<tool_call>\s*[\s\S]*?\s*</tool_call>)"), kCaseless);
    static const QRegularExpression strayCallTag = ecma::regex(QStringLiteral(R"(</?tool_call>)"), kCaseless);
    static const QRegularExpression think = ecma::regex(QStringLiteral(R"(<think>.*?</think>)"), kCaseless | kDotAll);
    static const QRegularExpression strayThink = ecma::regex(QStringLiteral(R"(</?think>)"), kCaseless);
    static const QRegularExpression signatureLine =
        ecma::regex(QStringLiteral(R"(thought_signature:\s*\S+)"), kCaseless);
    static const QRegularExpression signatureKey =
        ecma::regex(QStringLiteral(R"("?thought_signature"?\s*:\s*"[^"]*")"), kCaseless);
    static const QRegularExpression thoughtChannel = ecma::regex(
        QStringLiteral(R"(<\|channel\|>\s*thought[\s\S]*?(?=<\|channel\|>\s*(?:assistant|final)|$))"), kCaseless);
    static const QRegularExpression thoughtMarker =
        ecma::regex(QStringLiteral(R"(<\|channel\|>\s*thought)"), kCaseless);
    static const QRegularExpression blankRun = ecma::regex(QStringLiteral(R"(\n\s*\n\s*\n)"));

    QString text = removeAll(answer, taggedCall, u"tagged tool calls");
    text = removeAll(text, strayCallTag, u"tool-call tags").trimmed();
    text = removeBareToolCallObjects(text).trimmed();
    if (context.hideThinkBlocks) {
        text = removeAll(text, think, u"think blocks");
        text = removeAll(text, strayThink, u"think tags").trimmed();
    }
    text = removeBoilerplate(text).trimmed();
    text = removeAll(text, signatureLine, u"thought signatures");
    text = removeAll(text, signatureKey, u"thought signatures").trimmed();
    text = removeAll(text, thoughtChannel, u"thought channels");
    text = removeAll(text, thoughtMarker, u"thought channels").trimmed();
    text = ChatToolResultText::_stripEmbeddedBase64(text).trimmed();
    text = ecma::replace(text, blankRun, QStringLiteral("\n\n"), u"blank lines").trimmed();
    return markFileList(text, context.lastCalledToolName);
}

namespace {

const QRegularExpression& xmlFunctionPattern() {
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(<function\s*=\s*\w+>)"), kCaseless);
    return re;
}
const QRegularExpression& toolCodePattern() {
    static const QRegularExpression re = ecma::regex(QStringLiteral(R"(["']tool_code["']\s*:\s*["'])"), kCaseless);
    return re;
}
const QRegularExpression& xmlTagsPattern() {
    static const QRegularExpression re =
        ecma::regex(QStringLiteral(R"(<tool>\w+</tool>|<function>\w+</function>)"), kCaseless);
    return re;
}
const QRegularExpression& anyTagPattern() {
    static const QRegularExpression re =
        ecma::regex(QStringLiteral(R"(<tool>\w+</tool>|<function>\w+</function>|\[TOOL:\w+\])"), kCaseless);
    return re;
}

} // namespace

bool ChatAnswerText::_containsMalformedToolCall(const QString& answer) {
    return ecma::contains(xmlFunctionPattern(), answer, u"malformed tool calls") ||
           ecma::contains(toolCodePattern(), answer, u"malformed tool calls") ||
           ecma::contains(anyTagPattern(), answer, u"malformed tool calls");
}

QString ChatAnswerText::_detectToolCallErrorType(const QString& answer) {
    if (ecma::contains(xmlFunctionPattern(), answer, u"malformed tool calls")) return QStringLiteral("xml_function");
    if (ecma::contains(toolCodePattern(), answer, u"malformed tool calls")) return QStringLiteral("tool_code");
    if (ecma::contains(xmlTagsPattern(), answer, u"malformed tool calls")) return QStringLiteral("xml_tags");
    return QStringLiteral("unknown");
}

QString ChatAnswerText::_getToolCallErrorMessage(const QString& kind, const QString& modelName) {
    QStringList lines;
    lines << QStringLiteral(" CRITICAL ERROR: Your model does not properly support native function calling!")
          << QString();
    if (kind == QLatin1String("xml_function")) {
        lines << QStringLiteral(
                     R"(You are outputting XML-style function calls like: <function=read_files>{"args"}<function>)")
              << QStringLiteral("This format is NOT supported by the native tool calling API.");
    } else if (kind == QLatin1String("tool_code")) {
        lines << QStringLiteral(R"x(You are using the format: {"tool_code": "print(...)"} which does NOT work.)x");
    } else if (kind == QLatin1String("xml_tags")) {
        lines << QStringLiteral("You are using XML tags like <tool>name</tool> which are NOT supported.");
    } else {
        lines << QStringLiteral("You are using an unsupported tool calling format.");
    }
    lines << QString()
          << QStringLiteral("WARNING: YOUR CURRENT MODEL (") + modelName +
                 QStringLiteral(") IS NOT SUITABLE FOR TOOL CALLING.")
          << QString() << QStringLiteral(" SOLUTION: Switch to a model specifically trained for function calling:")
          << QString() << QStringLiteral("Recommended Ollama models:")
          << QStringLiteral("  - llama3.1:70b-instruct-fp16 (NOT llama3.2)")
          << QStringLiteral("  - mistral:latest or mixtral:latest")
          << QStringLiteral("  - qwen2.5:latest (excellent function calling)")
          << QStringLiteral("  - command-r:latest (designed for tool use)") << QString()
          << QStringLiteral("For OpenAI Compatible providers (DeepInfra, etc.):")
          << QStringLiteral("  - meta-llama/Meta-Llama-3.1-70B-Instruct")
          << QStringLiteral("  - mistralai/Mixtral-8x7B-Instruct-v0.1") << QString()
          << QStringLiteral("To change models: Open Settings -> LLM Configuration -> Select a function-calling model")
          << QString()
          << QStringLiteral(
                 "NOTE: Llama 3.2 was NOT trained for function calling and will produce malformed tool calls.");
    QString out;
    for (const QString& line : lines) out += line + QLatin1Char('\n');
    return out;
}

bool ChatAnswerText::_shouldRetryOnCapabilityRefusal(const QString& userText, const QString& answer,
                                                     const std::vector<norbrel_api::MCPTool>& tools) {
    static const QStringList kAsks = {
        QStringLiteral("forecast"),    QStringLiteral("weather"), QStringLiteral("run"),   QStringLiteral("script"),
        QStringLiteral("search"),      QStringLiteral("near me"), QStringLiteral("email"), QStringLiteral("plot"),
        QStringLiteral("statistical"), QStringLiteral("tool")};
    static const QStringList kRefusals = {QStringLiteral("can't access"),
                                          QStringLiteral("cannot access"),
                                          QStringLiteral("can't retrieve"),
                                          QStringLiteral("cannot retrieve"),
                                          QStringLiteral("without access to real-time data"),
                                          QStringLiteral("without external tools"),
                                          QStringLiteral("i can only"),
                                          QStringLiteral("capabilities are limited"),
                                          QStringLiteral("limited to the tools i have been provided"),
                                          QStringLiteral("tools lack"),
                                          QStringLiteral("cannot fulfill this request"),
                                          QStringLiteral("i cannot fulfill"),
                                          QStringLiteral("i am unable to"),
                                          QStringLiteral("unable to"),
                                          QStringLiteral("i am sorry, i cannot"),
                                          QStringLiteral("ich kann nicht"),
                                          QStringLiteral("kein zugriff"),
                                          QStringLiteral("ohne externe tools"),
                                          QStringLiteral("nicht moeglich"),
                                          QStringLiteral("nicht möglich")};
    if (tools.empty()) return false;
    const QString user = userText.toLower();
    if (std::none_of(kAsks.begin(), kAsks.end(), [&](const QString& w) { return user.contains(w); })) return false;
    const QString said = answer.toLower();
    return std::any_of(kRefusals.begin(), kRefusals.end(), [&](const QString& p) { return said.contains(p); });
}

} // namespace norbrel
