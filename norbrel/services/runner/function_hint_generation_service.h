#pragma once
// Writes the usage hints of tools with the configured model: at start-up for
// every built-in tool and every tool of the selected remote servers that has
// none yet, for a given list of one server's tools, and for one tool on
// request. Every hint has a full text for capable models and a one-sentence
// text for small ones.
//
// One process-wide instance; all work runs on the UI thread's event loop and
// at most one batch runs at a time.

#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/models/function_hint.h"
#include "norbrel_api/models/mcp_tool_config.h"

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class LLMService;

// The state of the running batch: its number of tools, how many are done,
// the tool in work (empty between tools), and while the batch still gathers
// its tools the remote server it asks for them (its name; empty otherwise).
struct FunctionHintProgress {
    int total = 0;
    int processed = 0;
    QString currentTool;
    QString discovering;

    bool operator==(const FunctionHintProgress&) const = default;
};

class FunctionHintGenerationService : public QObject {
    Q_OBJECT
public:
    static FunctionHintGenerationService& instance();
    static void resetInstance(); // tests

    FunctionHintGenerationService() = default;

    // Token limits of a full and of a compact hint; the prompts ask for a
    // quarter and a third of them in words.
    int maxTokensLlm = 200;
    int maxTokensSlm = 60;

    bool isGenerating() const { return _isGenerating; }
    // The running batch's progress; after a batch its final count until the
    // next batch starts from total 0, processed 0.
    const FunctionHintProgress& progress() const { return _progress; }
    // Grows by one whenever a batch ends, however it ends.
    int completionCount() const { return _completionCount; }

    // Nothing in server mode or while a batch runs. Otherwise hints for every
    // built-in tool and every tool of the selected remote servers whose name
    // has none yet. A failure ends the run and reaches the caller.
    QCoro::Task<void> ensureSkillsForBuiltInTools();
    // Nothing in server mode or while a batch runs. Otherwise a new hint for
    // every tool those servers offer, custom ones included, each written over
    // the tool's old hint as soon as it is made (the id kept, switched on, not
    // custom); once every tool has its new hint, the hints of tools no longer
    // offered go. A cancel or a failure leaves every hint not yet rewritten as
    // it was. A failure reaches the caller.
    QCoro::Task<void> rebuildAllSkills();
    // Whether the user once chose to have hints generated (the home screen's
    // offer, a build on the hints page); kept in the preferences.
    static constexpr const char* kGenerationChosenKey = "function_hints_generation_chosen";
    bool generationChosen() const;
    QCoro::Task<void> markGenerationChosen();
    // The start-up's run. Until the user chose to generate nothing is sent:
    // the home screen asks first, and the tokens are spent only on its
    // answer. Hints already stored (made by an earlier version) count as
    // that choice and keep it. After that, the hints of the tools added
    // since. Never throws.
    QCoro::Task<void> ensureSkillsAtStartup();
    // A new hint for each given tool under `serverKey`; a tool that fails is
    // skipped. Empty while a batch runs or without a model.
    QCoro::Task<std::vector<FunctionHint>> generateSkillsForTools(std::vector<McpToolDescriptor> tools,
                                                                  QString serverKey);
    // One tool, beside any batch; none without a model or on failure.
    QCoro::Task<std::optional<FunctionHint>> regenerateSkillForTool(McpToolDescriptor tool, QString serverKey);
    // The running batch stops. That of ensureSkillsForBuiltInTools or
    // rebuildAllSkills stops at once: its model request or server discovery
    // under way is aborted and the tool in work dropped. That of
    // generateSkillsForTools stops after the tool in work.
    void cancelGeneration();

    QCoro::Task<void> loadTokenSettings();
    // Clamps to 10..2000 and 10..500, keeps and stores both.
    QCoro::Task<void> saveTokenSettings(int llm, int slm);

    // "ext_" and the server URL trimmed, lower-cased, every run of other
    // characters than a-z and 0-9 as one "_", at most 40 characters.
    static QString externalServerKey(const QString& serverUrl);
    // "q (string, required): Search query; maxResults (integer, optional)";
    // empty for a schema that does not read that way.
    static QString _buildParamSummary(const mcp_core::Json& inputSchema);
    QString _fullHintPrompt(const McpToolDescriptor& tool) const;
    QString _compactHintPrompt(const McpToolDescriptor& tool) const;

    // The configured model of LLM 1, or none.
    QCoro::Task<std::shared_ptr<LLMService>> _configureLlmFromSettings();
    // Asks for both texts and stores the hint. A tool that has a hint under
    // the same key gets its hint replaced (same id and enabled flag, or
    // switched on when `switchOn`), so regenerating never leaves an older
    // text in front of the new one. A cancel aborts the request under way and
    // stores nothing.
    QCoro::Task<FunctionHint> _generateAndSave(McpToolDescriptor tool, QString serverKey,
                                               std::shared_ptr<LLMService> llm, mcp_core::CancelToken cancel = {},
                                               bool switchOn = false);
    QCoro::Task<QString> _callLlm(std::shared_ptr<LLMService> llm, QString prompt, int maxTokens,
                                  mcp_core::CancelToken cancel = {});
    // The tools a remote server lists live, within 10 s or until `cancel`;
    // empty on any failure.
    QCoro::Task<std::vector<mcp_core::Json>> _tryDiscoverExternalServerSchemas(norbrel_api::McpToolConfig server,
                                                                               mcp_core::CancelToken cancel = {});

Q_SIGNALS:
    void progressChanged(const norbrel::FunctionHintProgress& progress);
    void completionCountChanged(int count);

private:
    void publish(FunctionHintProgress progress);
    void startBatch();
    void endBatch();
    // The start-up's and the rebuild's batch: the tools without a hint, or
    // every tool when `overwrite`.
    QCoro::Task<void> runToolBatch(bool overwrite);

    bool _isGenerating = false;
    bool _cancelRequested = false;
    mcp_core::CancelToken _batchCancel;
    FunctionHintProgress _progress;
    int _completionCount = 0;
};

} // namespace norbrel
