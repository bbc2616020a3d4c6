#include "mcp_core/context/context_compressor.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/uuid.h"

#include <QRegularExpression>

#include <stdexcept>

namespace mcp_core {

std::chrono::milliseconds ContextCompressor::summaryTimeout{45000};

const QString ContextCompressor::kSummarizerPrompt =
    QStringLiteral("You are a conversation summarizer. Distill history into dense, factual bullet points.");
const QString ContextCompressor::kSummaryInstruction = QStringLiteral(
    "Summarize the following conversation history concisely in bullet points. Retain all key facts, user goals, "
    "decisions, constraints, and tool results. Do not add commentary, output only the bulleted summary:");

ContextCompressor::ContextCompressor(std::shared_ptr<EpisodicMemoryStore> memoryStore, int maxTokens, int keepRecent)
    : _store(std::move(memoryStore)), _maxTokens(maxTokens), _keepRecent(keepRecent) {
    if (!_store) throw std::invalid_argument("ContextCompressor needs a memory store");
    // A negative count would put the split behind the end of the conversation.
    if (_keepRecent < 0) throw std::invalid_argument("ContextCompressor needs a keepRecent of 0 or more");
}

int ContextCompressor::estimateTokens(const std::vector<ChatMessage>& messages) {
    qint64 chars = 0;
    for (const auto& m : messages) {
        chars += m.content().size();
        if (m.toolName()) chars += m.toolName()->size() + 10;
        if (m.toolResult()) chars += m.toolResult()->text().size();
    }
    return static_cast<int>((chars + 3) / 4);
}

bool ContextCompressor::shouldCompress(const std::vector<ChatMessage>& messages) const {
    return static_cast<int>(messages.size()) > _keepRecent && estimateTokens(messages) >= _maxTokens;
}

QString ContextCompressor::transcript(const std::vector<ChatMessage>& archived) {
    constexpr qsizetype kResultCut = 400;
    QString out;
    for (const auto& m : archived) {
        out +=
            QLatin1Char('[') + roleLabel(m.role()).toUpper() + QStringLiteral("]: ") + m.content() + QLatin1Char('\n');
        if (m.toolName()) out += QStringLiteral("[TOOL CALLED: ") + *m.toolName() + QStringLiteral("]\n");
        if (m.toolResult()) {
            QString result = m.toolResult()->text();
            if (result.size() > kResultCut) result = result.left(kResultCut) + QStringLiteral("...[truncated]");
            out += QStringLiteral("[TOOL RESULT]: ") + result + QLatin1Char('\n');
        }
    }
    return out;
}

QString ContextCompressor::fallbackSummary(const std::vector<ChatMessage>& archived) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    constexpr qsizetype kCut = 80;
    QStringList lines;
    for (const auto& m : archived) {
        if (m.content().isEmpty()) continue;
        QString text = m.content().size() > kCut ? m.content().left(kCut) + QStringLiteral("...") : m.content();
        text.replace(lineBreak, QStringLiteral(" "));
        lines << QStringLiteral("- ") + roleLabel(m.role()) + QStringLiteral(": ") + text;
        if (lines.size() == 5) break;
    }
    return lines.join(QLatin1Char('\n'));
}

ContextCompressor::Split ContextCompressor::split(const std::vector<ChatMessage>& messages) const {
    const int n = static_cast<int>(messages.size());
    int lastUser = -1;
    for (int i = n - 1; i >= 0; --i)
        if (messages[i].role() == ChatRole::user) {
            lastUser = i;
            break;
        }
    if (lastUser > 0) return {false, false, 0, lastUser};

    // One long agentic turn: keep its first message and the recent tail, and do not let
    // the tail begin inside a run of tool results or the tool calls they answer.
    int b = n - _keepRecent;
    while (b > 1 && b < n && messages[b].role() == ChatRole::tool) --b;
    while (b > 1 && b < n && messages[b].role() == ChatRole::assistant && messages[b].type() == MessageType::toolCall)
        --b;
    if (b <= 3) return {true, false, 0, 0};
    return {false, true, 1, b};
}

QCoro::Task<CompressionResult> ContextCompressor::compress(LlmConfig config, std::vector<ChatMessage> messages) {
    // Everything used after a suspension is held by the frame: the compressor may go away meanwhile.
    const std::shared_ptr<EpisodicMemoryStore> store = _store;
    const Split cut = split(messages);
    if (cut.unchanged) {
        CompressionResult unchanged;
        unchanged.messages = messages;
        co_return unchanged;
    }
    std::optional<ChatMessage> head;
    if (cut.keepsHead) head = messages[0];
    const std::vector<ChatMessage> archived(messages.begin() + cut.archivedBegin, messages.begin() + cut.archivedEnd);
    const std::vector<ChatMessage> kept(messages.begin() + cut.archivedEnd, messages.end());

    const ChatMessage request(newUuidV4(), kSummaryInstruction + QStringLiteral("\n\n") + transcript(archived),
                              ChatRole::user, DateTime::now(), MessageType::text);
    std::optional<QString> summary;
    CancelToken cancel;
    try {
        std::vector<ChatMessage> requestMessages;
        requestMessages.push_back(request);
        QCoro::Task<LLMResponse> call =
            LLMService::generate(config, std::move(requestMessages), std::vector<MCPTool>(), kSummarizerPrompt, cancel);
        std::optional<LLMResponse> response = co_await awaitWithin(std::move(call), summaryTimeout);
        if (response) summary = response->content().trimmed();
    } catch (const std::exception&) {}
    if (!summary) {
        cancel.cancel(); // a request still in flight is aborted; its answer would be dropped anyway
        summary = fallbackSummary(archived);
    }

    const QString archiveId = EpisodicMemoryEntry::newArchiveId();
    const int archivedCount = static_cast<int>(archived.size());
    store->append(EpisodicMemoryEntry(archiveId, 0, archivedCount, DateTime::now(), archived, *summary));

    const QString content =
        QStringLiteral("[Prior Conversation Summary] (Archive ID: ") + archiveId + QStringLiteral("):\n") + *summary +
        QStringLiteral(
            "\n\n(Tip: If verbatim details, code snippets, or parameters from earlier turns are needed, "
            "use retrieve_memory tool with archiveId: \"") +
        archiveId + QStringLiteral("\" or a search query.)");
    CompressionResult result;
    result.messages.emplace_back(newUuidV4(), content, ChatRole::system, DateTime::now(), MessageType::log);
    if (head) result.messages.push_back(*head);
    result.messages.insert(result.messages.end(), kept.begin(), kept.end());
    co_return result;
}

} // namespace mcp_core
