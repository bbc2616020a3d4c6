#pragma once
// Keeps a long conversation within the model's context: the older part is
// replaced by one summary message written by the model, and the replaced
// messages go word for word into the episodic memory archive, where
// retrieve_memory finds them again. The compressor keeps no state of its own.

#include "mcp_core/memory/episodic_memory.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/llm_config.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <vector>

namespace mcp_core {

struct CompressionResult {
    std::vector<ChatMessage> messages;
};

class ContextCompressor {
public:
    // How long the summary request may take before the fall-back summary is used
    // (45 s; tests shorten it).
    static std::chrono::milliseconds summaryTimeout;

    // A null store throws std::invalid_argument.
    explicit ContextCompressor(std::shared_ptr<EpisodicMemoryStore> memoryStore, int maxTokens = 4000,
                               int keepRecent = 4);

    int maxTokens() const { return _maxTokens; }
    int keepRecent() const { return _keepRecent; }
    const std::shared_ptr<EpisodicMemoryStore>& memoryStore() const { return _store; }

    // A quarter of the characters of contents, tool names (+10 each) and result texts, rounded up.
    static int estimateTokens(const std::vector<ChatMessage>& messages);
    bool shouldCompress(const std::vector<ChatMessage>& messages) const;

    // Which messages a compression replaces: [archivedBegin, archivedEnd), the
    // first message kept in front of the summary when `keepsHead`. `unchanged`
    // when there is too little to archive.
    struct Split {
        bool unchanged = false;
        bool keepsHead = false;
        int archivedBegin = 0;
        int archivedEnd = 0;
    };
    Split split(const std::vector<ChatMessage>& messages) const;
    // Never fails; a failed or slow summary request gives the fall-back summary.
    // Appends one archive entry when something was archived.
    QCoro::Task<CompressionResult> compress(LlmConfig config, std::vector<ChatMessage> messages);

    // The transcript handed to the summarizer.
    static QString transcript(const std::vector<ChatMessage>& archived);
    // Up to five "- role: text" lines of the archived messages with content.
    static QString fallbackSummary(const std::vector<ChatMessage>& archived);

    static const QString kSummarizerPrompt;
    static const QString kSummaryInstruction;

private:
    std::shared_ptr<EpisodicMemoryStore> _store;
    int _maxTokens;
    int _keepRecent;
};

} // namespace mcp_core
