#pragma once
// The reusable page of the assistant chat: a top bar the host builds from
// the title row and the actions handed to it, the conversation, the agent
// inspector beside it in a wide window, and the input bar with its
// attachments, paste and send.
//
// The view owns no engine: it shows the state of one PlaygroundController,
// which the host creates, keeps and disposes and which must outlive the view.
// The view owns its input text, its attachments and its widgets. Everything
// runs on the UI thread; the controller's notifications are coalesced to one
// update per event-loop turn, and the bubbles are kept by message id (added,
// updated, removed), never rebuilt as a whole. A long conversation that
// arrives at once builds the bubbles of its last screenful first; the others
// are built in idle slices of a few milliseconds, nearest first, or at once
// when they are scrolled into sight.

#include "mcp_ui_core/services/clipboard_content_service.h"

#include "mcp_core/models/chat_message.h"
#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/date_time.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace mcp_ui_core {
class AgentInspector;
class ChatBubble;
class PlaygroundController;
class StreamPacer;
class SubPromptListEditor;
class TextController;
struct ToolGroup;
} // namespace mcp_ui_core

namespace mcp_ui {

class ConversationBubbles;
class ConversationColumn;

// What the view hands to the host's top-bar builder: the title row and the
// action controls in display order. The host places them; the widgets are
// its to parent.
struct McpTopBarActions {
    QWidget* titleRow = nullptr;
    QList<QWidget*> actions;
};

// One named set of tools that the input bar offers.
struct _ToolsetGroup {
    QString name;
    QString description;
    std::vector<mcp_core::MCPTool> tools;
};

class McpPlayground : public QWidget {
    Q_OBJECT
public:
    using TopBarBuilder =
        std::function<QWidget*(QWidget* context, mcp_ui_core::PlaygroundController& controller, McpTopBarActions)>;
    // Returns the dialog's content for the view to frame, or null when the
    // host has opened a dialog of its own.
    using SettingsDialogBuilder = std::function<QWidget*(
        QWidget* context, mcp_ui_core::PlaygroundController& controller, int initialTab, std::function<void()> close)>;
    using InputHeaderBuilder = std::function<QWidget*(QWidget* context, mcp_ui_core::PlaygroundController& controller)>;
    // Reads the clipboard for the paste button and the page-wide shortcut.
    using ClipboardReader = std::function<QCoro::Task<QList<mcp_ui_core::ClipboardPayload>>()>;
    // Makes sure the active on-device model can answer before a send; true
    // when the message may go now.
    using ModelPreparer = std::function<QCoro::Task<bool>(QWidget* context)>;

    McpPlayground(mcp_ui_core::PlaygroundController& controller, mcp_core::McpLocalToolList localTools,
                  TopBarBuilder topBarBuilder, SettingsDialogBuilder settingsDialogBuilder,
                  InputHeaderBuilder inputHeaderBuilder, QWidget* parent = nullptr);
    ~McpPlayground() override;

    // --- Layout rules -------------------------------------------------------
    static constexpr int kWideWidth = 900;
    static constexpr int kNarrowWidth = 600;
    static constexpr int kDividerWidth = 8;
    static constexpr int kMinChatWidth = 300;
    static constexpr int kMinInspectorWidth = 250;
    // The chat column's width in a split view `available` wide.
    static int chatWidthFor(double ratio, int available);
    static double clampRatio(double ratio);

    mcp_ui_core::PlaygroundController& controller() const { return _controller; }
    mcp_ui_core::TextController& inputController() const { return *_inputCtrl; }

Q_SIGNALS:
    // The conversation was drawn anew: after the controller's state reached
    // the bubbles (a moment after the change itself), or a tile opened or closed.
    void conversationRedrawn();

public:
    const std::vector<mcp_core::MessageAttachment>& attachments() const { return _attachments; }
    double splitRatio() const { return _splitRatio; }
    void setSplitRatio(double ratio);
    // A horizontal drag of the divider by `dx` pixels.
    void dragDivider(int dx);
    bool isWide() const { return width() >= kWideWidth; }
    bool isNarrow() const { return width() < kNarrowWidth; }
    // How often the page was brought in line with the controller.
    int updateCount() const { return _updates; }

    // --- Operations -----------------------------------------------------------
    QList<_ToolsetGroup> _getToolsetGroups() const;
    bool _isToolsetEnabled(const _ToolsetGroup& set) const;
    void _resetPlayground();
    void _showSettingsDialog(int initialTab);
    void _showAgentInspectorDialog();
    // Runs what a value of the overflow menu stands for.
    void _onMenuSelected(const QString& value);
    QCoro::Task<void> _pickAttachments();
    QCoro::Task<void> _handleClipboardPaste(std::optional<QList<mcp_ui_core::ClipboardPayload>> items = std::nullopt);
    void _onGlobalCtrlV();
    QCoro::Task<void> _handleSend();
    void clearAttachments();
    void removeAttachment(int index);
    bool isPasting() const { return _pasteInProgress; }

    // Tests and hosts: where pastes come from, and the on-device preparation
    // (none: every send may go at once).
    void setClipboardReader(ClipboardReader reader) { _clipboardReader = std::move(reader); }
    void setModelPreparer(ModelPreparer preparer) { _modelPreparer = std::move(preparer); }

    // The widgets a test or a host looks at.
    QWidget* topBar() const { return _topBar; }
    QWidget* conversationColumn() const { return _conversation; }
    mcp_ui_core::AgentInspector* inspector() const { return _inspector; }
    mcp_ui_core::SubPromptListEditor* editor() const { return _editor; }
    QToolButton* sendButton() const { return _send; }
    QToolButton* attachButton() const { return _attach; }
    QToolButton* pasteButton() const { return _paste; }
    std::vector<mcp_ui_core::ChatBubble*> bubbles() const;
    // Scrolls the list to its end (animated) when it is on screen.
    void _scrollToBottom();
    // The list follows its end: the reader has not scrolled away from it.
    bool followsEnd() const { return _followEnd; }
    // A scroll to the end is pending or under way.
    bool isScrolling() const;
    // The host's top bar and input header are built again on the next
    // update: the host's own state they show has changed.
    void refreshHostParts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSkeleton();
    void onStateChange();
    void scheduleUpdate();
    void applyState();
    void rebuildTopBar();
    void showMemoryCount();
    QWidget* buildTitleRow();
    QList<QWidget*> buildAppBarActions();
    void syncConversation();
    // The bubbles not built yet: those filling the list's last screenful
    // now, the rest a slice at a time; those in sight at once.
    void buildLastScreenful();
    void buildLaterSlice();
    void buildInSight();
    void syncApprovalCard();
    void syncWelcome();
    void syncStatusAndError();
    void syncInputBar();
    void rebuildAttachmentPreviews();
    QWidget* buildAttachmentCard(int index, const mcp_core::MessageAttachment& attachment);
    QWidget* buildPendingPartCard(int index, const mcp_core::ChatContentPart& part);
    QWidget* buildFallbackAttachmentContent(const QString& icon, const QString& name);
    void layoutBody();
    // Moves the list without taking it for the reader's scroll.
    void setListPosition(int value);
    void flashMessage(const QString& text, int seconds, const char* tone);
    QList<mcp_ui_core::ToolGroup> enabledToolGroups() const;

    mcp_ui_core::PlaygroundController& _controller;
    TopBarBuilder _topBarBuilder;
    SettingsDialogBuilder _settingsDialogBuilder;
    InputHeaderBuilder _inputHeaderBuilder;
    ClipboardReader _clipboardReader;
    ModelPreparer _modelPreparer;
    mcp_core::McpChangeNotifier::Listener _listener;
    mcp_ui_core::TextController* _inputCtrl = nullptr;
    bool _ownsInputCtrl = true;

    std::vector<mcp_core::MessageAttachment> _attachments;
    double _splitRatio = 0.7;
    bool _pasteInProgress = false;
    std::optional<mcp_core::DateTime> _lastPasteAt;
    // While a reply streams, the page follows its chunks a batch at a time.
    mcp_ui_core::StreamPacer* _pacer = nullptr;
    bool _pickInProgress = false;
    int _updates = 0;
    int _widthClass = -1; // 0 narrow, 1 medium, 2 wide: as last laid out

    QVBoxLayout* _root = nullptr;
    QWidget* _topBar = nullptr;
    QString _topBarSignature;
    // The menu's archive entry, which counts the archived memories.
    QPointer<QAction> _memoryAction;
    int _memoryShown = -1;
    QWidget* _body = nullptr;
    QWidget* _conversation = nullptr;
    QWidget* _divider = nullptr;
    mcp_ui_core::AgentInspector* _inspector = nullptr;
    QToolButton* _inspectorTab = nullptr;
    QStackedWidget* _main = nullptr;
    QScrollArea* _list = nullptr;
    ConversationColumn* _listLayout = nullptr;
    std::unique_ptr<ConversationBubbles> _bubbles;
    bool _buildLaterPending = false; // a slice of building is queued
    bool _pinToEnd = false;   // the end kept in sight since an opened conversation, until a scroll or a new message
    bool _followEnd = true;   // the reader has not scrolled away from the end
    bool _movingList = false; // the view itself moves the list: not the reader
    QWidget* _approvalCard = nullptr;
    QString _approvalId;
    QWidget* _welcome = nullptr;
    QString _welcomeSignature;
    QWidget* _statusRow = nullptr;
    QLabel* _statusText = nullptr;
    QLabel* _errorStrip = nullptr;
    QLabel* _flash = nullptr;
    QWidget* _inputBar = nullptr;
    QVBoxLayout* _inputLayout = nullptr;
    QWidget* _inputHeader = nullptr;
    QString _headerSignature;
    QWidget* _previews = nullptr;
    QString _previewSignature;
    mcp_ui_core::SubPromptListEditor* _editor = nullptr;
    QToolButton* _attach = nullptr;
    QToolButton* _paste = nullptr;
    QToolButton* _send = nullptr;
    // The send button's look as last applied: restyled only when it changes,
    // not on every update of a streaming answer.
    QString _sendLook;
    // A stop acted on at the press: the click that follows sends nothing.
    bool _stopPressed = false;
    QVariantAnimation* _scrollAnimation = nullptr;
    mcp_core::ClockTimer _scrollTimer;
    std::optional<int> _dragStartX;
    double _dragStartRatio = 0.7;
    int _dragStartChat = 0;
};

} // namespace mcp_ui
