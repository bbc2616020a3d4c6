#pragma once
// The state behind a step editor: the host's one text (the whole prompt in
// the step text format) split into editable entries, the active step, and
// the rule that keeps both in agreement. After every change that starts in
// an entry the host's controller holds the serialisation of the entries; a
// write by the host that differs from it replaces the entries. The
// self-write flag keeps the host's synchronous notification of the
// editor's own write from parsing that text again.
//
// The model owns the entries and their controllers; the host owns its
// controller and the tool groups. Views listen to entriesChanged() (rebuild)
// and activeIndexChanged(), and detach a field from an entry's document on
// aboutToReplaceEntries(), before the entries' controllers go. UI thread only.

#include "mcp_core/models/sub_prompt_step.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "mcp_ui_core/widgets/tool_group.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui_core {

// One editable step: its own text controller, its tool names (absent: every
// tool; empty: none) and its stop-after-tool-call flag.
class SubPromptEntry {
public:
    explicit SubPromptEntry(const QString& text = {}, std::optional<QStringList> enabledToolNames = std::nullopt,
                            bool stopAfterToolCall = false);
    ~SubPromptEntry();
    SubPromptEntry(const SubPromptEntry&) = delete;
    SubPromptEntry& operator=(const SubPromptEntry&) = delete;

    static std::unique_ptr<SubPromptEntry> fromStep(const mcp_core::SubPromptStep& step);
    mcp_core::SubPromptStep toStep() const;
    // Releases the controller; the entry is not used afterwards.
    void dispose();

    TextController* controller() const { return _controller.get(); }
    std::optional<QStringList> enabledToolNames;
    bool stopAfterToolCall = false;

private:
    std::unique_ptr<TextController> _controller;
};

// What differs between the editors that share the model.
struct StepListPolicy {
    std::function<QList<mcp_core::SubPromptStep>(const QString&)> parse = mcp_core::parseSubPromptSteps;
    std::function<QString(const QList<mcp_core::SubPromptStep>&)> serialize = mcp_core::serializeSubPromptSteps;
    // An empty list of groups means "not known yet": the steps' lists stay as they are.
    bool keepListsWhenGroupsEmpty = false;
    // A group without tools is a server still listing them: until every group
    // has its tools, the steps' lists stay as they are.
    bool keepListsWhileAGroupIsEmpty = false;
    // How Ctrl+V in a step reads the clipboard.
    enum class PasteMode { clipboardItems, plainText };
    PasteMode pasteMode = PasteMode::clipboardItems;
};

class StepListModel : public QObject {
    Q_OBJECT
public:
    StepListModel(TextController* host, bool chatMode, QList<ToolGroup> toolGroups, StepListPolicy policy = {},
                  QObject* parent = nullptr);
    ~StepListModel() override;

    int count() const { return static_cast<int>(_entries.size()); }
    SubPromptEntry* entry(int index) const;
    // The active index, clamped to the entries.
    int activeIndex() const;
    void setActiveIndex(int index);
    bool isSelfWriting() const { return _selfWrite; }
    bool chatMode() const { return _chatMode; }
    const QList<ToolGroup>& toolGroups() const { return _toolGroups; }
    TextController* host() const { return _host; }
    const StepListPolicy& policy() const { return _policy; }

    // The host places the editor again: another controller, chat mode, tool
    // groups, applied in that order.
    void update(TextController* host, bool chatMode, QList<ToolGroup> toolGroups);

    std::vector<std::unique_ptr<SubPromptEntry>> parse(const QString& text) const;
    QString serialize() const;

    void addEntryAfter(int index);
    void removeEntry(int index);
    void setStopAfterToolCall(int index, bool value);
    void setEnabledTools(int index, std::optional<QStringList> names);
    void syncToolGroupsToNewList(const QList<ToolGroup>& groups);
    void rebuildFromController();
    // Writes the serialisation into the host when it differs from the host's text.
    void onEntryChanged();

Q_SIGNALS:
    void aboutToReplaceEntries();
    void entriesChanged();
    void activeIndexChanged(int index);

private:
    void listen(SubPromptEntry& entry);
    void release(std::unique_ptr<SubPromptEntry> entry);
    void listenToHost();
    void onExternalWrite();

    QPointer<TextController> _host;
    QMetaObject::Connection _hostConnection;
    bool _chatMode = false;
    QList<ToolGroup> _toolGroups;
    StepListPolicy _policy;
    std::vector<std::unique_ptr<SubPromptEntry>> _entries;
    int _activeIndex = 0;
    bool _selfWrite = false;
};

} // namespace mcp_ui_core
