#include "norbrel/services/conversation/chat_intent_heuristics.h"

#include "norbrel/services/conversation/chat_text_scan.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/ecma_regex.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::MCPTool;
namespace ecma = mcp_core::ecma;

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

const QString kAddress = QStringLiteral(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})");

// Month names in the order of the pattern's alternatives, with their numbers.
const std::vector<std::pair<QString, int>>& months() {
    static const std::vector<std::pair<QString, int>> table = {
        {QStringLiteral("january"), 1},  {QStringLiteral("february"), 2},  {QStringLiteral("march"), 3},
        {QStringLiteral("april"), 4},    {QStringLiteral("may"), 5},       {QStringLiteral("june"), 6},
        {QStringLiteral("july"), 7},     {QStringLiteral("august"), 8},    {QStringLiteral("september"), 9},
        {QStringLiteral("october"), 10}, {QStringLiteral("november"), 11}, {QStringLiteral("december"), 12},
        {QStringLiteral("januar"), 1},   {QStringLiteral("februar"), 2},   {QStringLiteral("märz"), 3},
        {QStringLiteral("maerz"), 3},    {QStringLiteral("mai"), 5},       {QStringLiteral("juni"), 6},
        {QStringLiteral("juli"), 7},     {QStringLiteral("oktober"), 10},  {QStringLiteral("dezember"), 12}};
    return table;
}

bool containsAny(const QString& text, const QStringList& words) {
    return std::any_of(words.begin(), words.end(), [&](const QString& w) { return text.contains(w); });
}

// The first "..." phrase of the text, trimmed; empty when there is none.
QString firstQuotedPhrase(const QString& text) {
    static const QRegularExpression quoted = ecma::regex(QStringLiteral(R"x("([^"]+)")x"));
    const auto m = ecma::firstMatch(quoted, text, u"quoted phrases");
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QString collapseSpace(const QString& text) {
    static const QRegularExpression space = ecma::regex(QStringLiteral(R"(\s+)"));
    return ecma::replace(text, space, QStringLiteral(" "), u"white space").trimmed();
}

void logIntent(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

} // namespace

const QRegularExpression& ChatIntentHeuristics::_monthYearPattern() {
    static const QRegularExpression pattern = [] {
        QStringList names;
        for (const auto& [name, number] : months()) names << name;
        return ecma::regex(
            QStringLiteral(R"((?:im?\s+)?()") + names.join(QLatin1Char('|')) + QStringLiteral(R"()\s+(\d{4}))"),
            kCaseless);
    }();
    return pattern;
}

QString ChatIntentHeuristics::_monthRangeOf(const QRegularExpressionMatch& match) {
    const QString name = match.captured(1).toLower();
    int month = 1;
    for (const auto& [n, number] : months())
        if (n == name) month = number;
    const int year = match.captured(2).toInt();
    const int nextMonth = month == 12 ? 1 : month + 1;
    const int nextYear = month == 12 ? year + 1 : year;
    return QStringLiteral("after:%1/%2/01 before:%3/%4/01")
        .arg(year)
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(nextYear)
        .arg(nextMonth, 2, 10, QLatin1Char('0'));
}

bool ChatIntentHeuristics::_hasToolNamed(const QString& name, const std::vector<MCPTool>& tools) {
    if (name == QLatin1String("mcp_list_tools") || name == QLatin1String("mcp_call_tool")) return true;
    return std::any_of(tools.begin(), tools.end(), [&](const MCPTool& t) { return t.name() == name; });
}

bool ChatIntentHeuristics::_looksLikeEmailIntent(const QString& userText) {
    static const QStringList kWords = {QStringLiteral("email"), QStringLiteral("emails"), QStringLiteral("gmail"),
                                       QStringLiteral("inbox"), QStringLiteral("mail"),   QStringLiteral("mails")};
    static const QRegularExpression address = ecma::regex(kAddress);
    return containsAny(userText.toLower(), kWords) || ecma::contains(address, userText, u"e-mail addresses");
}

bool ChatIntentHeuristics::_shouldForceGmailSearch(const QString& userText, const QString& answerText,
                                                   const std::vector<MCPTool>& tools) {
    static const QStringList kRefusals = {QStringLiteral("can't access your emails"),
                                          QStringLiteral("cannot access your emails"),
                                          QStringLiteral("can't help you with that"),
                                          QStringLiteral("capabilities are limited"),
                                          QStringLiteral("limited to the tools i have been provided"),
                                          QStringLiteral("i can only"),
                                          QStringLiteral("available tools lack the desired functionality"),
                                          QStringLiteral("tools lack"),
                                          QStringLiteral("cannot fulfill this request"),
                                          QStringLiteral("i cannot fulfill"),
                                          QStringLiteral("i can not search in emails"),
                                          QStringLiteral("i can not search emails"),
                                          QStringLiteral("can not search in emails"),
                                          QStringLiteral("can not search emails"),
                                          QStringLiteral("i am unable to search"),
                                          QStringLiteral("unable to search your emails"),
                                          QStringLiteral("unable to access your emails"),
                                          QStringLiteral("i am sorry, i cannot"),
                                          QStringLiteral("kann keine e-mails suchen"),
                                          QStringLiteral("kann keine mails suchen"),
                                          QStringLiteral("kann keine emails suchen"),
                                          QStringLiteral("kann ich nicht suchen"),
                                          QStringLiteral("werkzeuge fehlen"),
                                          QStringLiteral("keine e-mail-suche")};
    return _hasToolNamed(QStringLiteral("search_gmail"), tools) && _looksLikeEmailIntent(userText) &&
           containsAny(answerText.toLower(), kRefusals);
}

bool ChatIntentHeuristics::_shouldForceGmailListDisplay(const QString& userText, const QString& answerText,
                                                        const std::vector<MCPTool>& tools,
                                                        const std::optional<QString>& lastGmailQuery) {
    static const QStringList kAsks = {QStringLiteral("show them"), QStringLiteral("list them"),
                                      QStringLiteral("show all"), QStringLiteral("display")};
    static const QRegularExpression verb = ecma::regex(QStringLiteral(R"(\b(show|list|open)\b)"));
    if (!_hasToolNamed(QStringLiteral("search_gmail"), tools)) return false;
    if (!lastGmailQuery || lastGmailQuery->trimmed().isEmpty()) return false;
    const QString user = userText.toLower();
    if (!containsAny(user, kAsks) && !ecma::contains(verb, user, u"list requests")) return false;
    return !answerText.toLower().contains(QLatin1String("called tool: search_gmail"));
}

QString ChatIntentHeuristics::_buildGmailQueryFromUserMessage(const QString& userText,
                                                              const std::optional<QString>& previousQuery) {
    static const QRegularExpression sender =
        ecma::regex(QStringLiteral(R"((?:^|\s)(?:von|from)\s+()") + kAddress + QLatin1Char(')'), kCaseless);
    static const QRegularExpression address = ecma::regex(kAddress);
    static const QRegularExpression newerThan = ecma::regex(QStringLiteral(R"(newer\s*:?\s*than\s*(\d+)\s*([hdm]))"));
    static const QRegularExpression content = ecma::regex(
        QStringLiteral(R"((?:containing(?:\s+text)?|contains(?:\s+text)?|mit\s+(?:text|textteil|dem\s+wort|wort)|)"
                       R"(the\s+word|keyword|enthält|enthalten|mit\s+inhalt)\s+([^\s"',.;!?]+))"),
        kCaseless);

    const QString text = userText.trimmed();
    const QString lower = text.toLower();
    QStringList parts;

    if (const auto m = ecma::firstMatch(sender, text, u"Gmail senders"); m.hasMatch())
        parts << QStringLiteral("from:") + m.captured(1);
    else if (const auto a = ecma::firstMatch(address, text, u"e-mail addresses"); a.hasMatch())
        parts << QStringLiteral("from:") + a.captured(0);

    if (const auto m = ecma::firstMatch(newerThan, lower, u"Gmail ages"); m.hasMatch())
        parts << QStringLiteral("newer_than:") + m.captured(1) + m.captured(2);
    else if (const auto y = ecma::firstMatch(_monthYearPattern(), lower, u"Gmail month names"); y.hasMatch())
        parts << _monthRangeOf(y);
    else if (lower.contains(QLatin1String("today"))) parts << QStringLiteral("newer_than:1d");
    else if (lower.contains(QLatin1String("yesterday"))) parts << QStringLiteral("newer_than:2d older_than:1d");
    else if (lower.contains(QLatin1String("last hour"))) parts << QStringLiteral("newer_than:1h");

    if (const auto m = ecma::firstMatch(content, text, u"Gmail content words"); m.hasMatch()) parts << m.captured(1);
    else if (const QString phrase = firstQuotedPhrase(text); !phrase.isEmpty())
        parts << QLatin1Char('"') + phrase + QLatin1Char('"');

    const QString query = parts.join(QLatin1Char(' ')).trimmed();
    if (!query.isEmpty()) return query;
    if (previousQuery && !previousQuery->trimmed().isEmpty()) return previousQuery->trimmed();
    return QStringLiteral("newer_than:1d");
}

bool ChatIntentHeuristics::_looksLikeDocumentIntent(const QString& userText) {
    static const QStringList kWords = {QStringLiteral("document"), QStringLiteral("documents"),
                                       QStringLiteral("dokument"), QStringLiteral("dokumente"),
                                       QStringLiteral("pdf"),      QStringLiteral("docx"),
                                       QStringLiteral("search"),   QStringLiteral("suche")};
    return containsAny(userText.toLower(), kWords);
}

bool ChatIntentHeuristics::_shouldForceDocumentSearch(const QString& userText, const QString& answerText,
                                                      const std::vector<MCPTool>& tools) {
    static const QStringList kRefusals = {QStringLiteral("can't search documents"),
                                          QStringLiteral("cannot search documents"),
                                          QStringLiteral("can't search in documents"),
                                          QStringLiteral("cannot search in documents"),
                                          QStringLiteral("can't perform full-text search"),
                                          QStringLiteral("cannot perform full-text search"),
                                          QStringLiteral("can't create text files"),
                                          QStringLiteral("cannot create text files"),
                                          QStringLiteral("i can only"),
                                          QStringLiteral("capabilities are limited"),
                                          QStringLiteral("limited to the tools i have been provided"),
                                          QStringLiteral("kann keine dokumente durchsuchen"),
                                          QStringLiteral("kann keine volltextsuche"),
                                          QStringLiteral("funktionen sind auf"),
                                          QStringLiteral("available tools lack the desired functionality"),
                                          QStringLiteral("tools lack"),
                                          QStringLiteral("cannot fulfill this request"),
                                          QStringLiteral("i cannot fulfill"),
                                          QStringLiteral("i am unable to"),
                                          QStringLiteral("unable to search"),
                                          QStringLiteral("i am sorry, i cannot")};
    return _hasToolNamed(QStringLiteral("search_documents"), tools) && _looksLikeDocumentIntent(userText) &&
           containsAny(answerText.toLower(), kRefusals);
}

QString ChatIntentHeuristics::_buildDocumentSearchQueryFromUserMessage(const QString& userText) {
    static const QRegularExpression searchWords = ecma::regex(
        QStringLiteral(R"(\b(suche|such|search|find|look for|in documents|in dokumenten|dokumente|documents?)\b)"),
        kCaseless);
    static const QRegularExpression followUp = ecma::regex(
        QStringLiteral(R"(\b(danach|then|anschließend|and then|und dann|erstelle|create)\b.*$)"), kCaseless);
    static const QRegularExpression symbols = ecma::regex(QStringLiteral(R"([^\p{L}\p{N}\s_-])"));

    const QString text = userText.trimmed();
    if (text.isEmpty()) return QStringLiteral("documents");
    if (const QString phrase = firstQuotedPhrase(text); !phrase.isEmpty()) return phrase;

    QString query = ecma::replace(text, searchWords, QStringLiteral(" "), u"document search words");
    query = ecma::replace(query, followUp, QStringLiteral(" "), u"document follow-ups");
    query = ecma::replace(query, symbols, QStringLiteral(" "), u"document query symbols");
    query = collapseSpace(query);
    if (query.isEmpty()) query = text;
    if (query.size() <= 120) return query;
    return query.left(120).trimmed();
}

QString ChatIntentHeuristics::_buildWebSearchQueryFromUserMessage(const QString& userText,
                                                                  const std::optional<QString>& lastQuery) {
    const QString text = userText.trimmed();
    if (!text.isEmpty()) return text;
    if (lastQuery && !lastQuery->trimmed().isEmpty()) return lastQuery->trimmed();
    return {};
}

std::vector<double> ChatIntentHeuristics::_extractNumericSeriesFromRecentToolResults(
    const std::vector<ChatMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role() != ChatRole::tool || !it->toolResult()) continue;
        for (const auto& item : it->toolResult()->content()) {
            const QString text = item.text().value_or(QString()).trimmed();
            if (text.isEmpty() || !text.startsWith(QLatin1Char('{'))) continue;
            const auto value = chat::decode(text);
            if (!value) continue;
            auto series = _extractPreferredNumericSeries(*value);
            if (!series.empty()) return series;
        }
    }
    return {};
}

std::vector<double> ChatIntentHeuristics::_extractPreferredNumericSeries(const Json& value) {
    if (value.is_object()) {
        if (const auto hourly = value.find("hourly"); hourly != value.end() && hourly->is_object()) {
            for (const char* key : {"temperature_2m", "apparent_temperature", "relative_humidity_2m", "wind_speed_10m",
                                    "precipitation", "precipitation_probability"}) {
                const auto member = hourly->find(key);
                if (member == hourly->end()) continue;
                auto series = _toNumericList(*member);
                if (series.size() >= 3) return series;
            }
        }
    }
    auto series = _findFirstNumericList(value);
    if (series.size() >= 3) return series;
    return {};
}

std::vector<double> ChatIntentHeuristics::_findFirstNumericList(const Json& value) {
    if (auto own = _toNumericList(value); !own.empty()) return own;
    if (value.is_object() || value.is_array()) {
        for (const auto& child : value) {
            if (auto found = _findFirstNumericList(child); !found.empty()) return found;
        }
    }
    return {};
}

std::vector<double> ChatIntentHeuristics::_toNumericList(const Json& value) {
    if (!value.is_array() || value.empty()) return {};
    std::vector<double> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number()) return {};
        out.push_back(element.get<double>());
    }
    return out;
}

std::optional<ForcedToolCall> ChatIntentHeuristics::_forcedToolCallFor(const QString& userText,
                                                                       const QString& answerText,
                                                                       const std::vector<MCPTool>& tools,
                                                                       const std::optional<QString>& lastGmailQuery,
                                                                       const LLMUsage& usage) {
    const auto wrap = [&](const QString& name, Json args, std::optional<QString> gmailQuery) {
        return ForcedToolCall{
            LLMResponse(QStringLiteral("Calling tools to retrieve the requested information..."),
                        {LLMToolCall(name, std::move(args))}, usage, QStringLiteral("forced_tool_call")),
            std::move(gmailQuery)};
    };
    const auto gmailCall = [&](const QString& logPrefix) {
        const QString query = _buildGmailQueryFromUserMessage(userText, lastGmailQuery);
        logIntent(logPrefix + query);
        return wrap(QStringLiteral("search_gmail"),
                    Json{{"q", query.toStdString()}, {"includeBody", true}, {"maxResults", 20}}, query);
    };
    if (_shouldForceGmailSearch(userText, answerText, tools))
        return gmailCall(QStringLiteral("Forcing Gmail tool call due to capability-refusal response. Query: "));
    if (_shouldForceGmailListDisplay(userText, answerText, tools, lastGmailQuery))
        return gmailCall(QStringLiteral("Forcing Gmail list display tool call. Query: "));
    if (_shouldForceDocumentSearch(userText, answerText, tools)) {
        const QString query = _buildDocumentSearchQueryFromUserMessage(userText);
        logIntent(QStringLiteral("Forcing document search tool call due to capability-refusal response. Query: ") +
                  query);
        return wrap(QStringLiteral("search_documents"),
                    Json{{"query", query.toStdString()}, {"mode", "semantic"}, {"maxResults", 10}}, std::nullopt);
    }
    return std::nullopt;
}

} // namespace norbrel
