#pragma once
// The live panel beside the playground conversation: the model that
// answers, the tokens used against its context window, the cost, the tool
// calls and characters sent, and the log of the conversation's events.
// Every figure comes from InspectorModel, recomputed at most once per
// event-loop turn after the controller notified. The panel keeps only the
// log's order and the time of its last "Clear logs".
//
// The controller outlives the panel (or is replaced through setController).

#include "mcp_ui_core/utils/inspector_model.h"

#include "mcp_core/mcp/mcp_change_notifier.h"

#include <QFrame>

#include <array>
#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QToolButton;

namespace mcp_ui_core {

class PlaygroundController;
class InspectorLogDelegate;
class StreamPacer;

class AgentInspector : public QFrame {
    Q_OBJECT
public:
    AgentInspector(PlaygroundController& controller, std::function<void()> onClose, QWidget* parent = nullptr);
    ~AgentInspector() override;

    // Moves the listener to `controller` and asks its price when it has none.
    void setController(PlaygroundController& controller);
    PlaygroundController& controller() const { return *_controller; }

    const InspectorModel& model() const { return _model; }
    bool ascending() const { return _ascending; }
    void toggleOrder();
    void clearLogs();
    // The details dialog of log row `row` (in the order shown); nothing for a row without details.
    void openDetails(int row);
    int refreshCount() const { return _refreshes; }
    // The log keeps its newest rows in sight: the reader has not scrolled away.
    bool followsLogs() const { return _followLogs; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitCounters();
    void schedule();
    void refresh();
    // Brings the log rows on screen (`shown`) to the model's: a row whose
    // message only changed its text is updated in place, others are added or taken.
    void syncLogRows(const std::vector<InspectorLogEntry>& shown);
    void insertLogRow(int row, const InspectorLogEntry& entry);
    void fillLogRow(QListWidgetItem* item, const InspectorLogEntry& entry);
    void requestPrice();
    void listen();

    PlaygroundController* _controller;
    std::function<void()> _onClose;
    mcp_core::McpChangeNotifier::Listener _listener;
    bool _ascending = true;
    std::optional<mcp_core::DateTime> _clearTime;
    // While a turn runs the panel follows a batch of changes at a time, a
    // few times a second.
    StreamPacer* _pacer = nullptr;
    int _refreshes = 0;
    InspectorModel _model;
    QString _rowsLanguage;    // of the log rows shown
    bool _followLogs = true;  // the log keeps its newest rows in sight
    bool _movingLogs = false; // the panel itself scrolls the log

    QLabel* _status = nullptr;
    QLabel* _statusDot = nullptr;
    QLabel* _modelName = nullptr;
    QLabel* _provider = nullptr;
    QLabel* _tokens = nullptr;
    QProgressBar* _usage = nullptr;
    QLabel* _priceLine = nullptr;
    QLabel* _priceBadge = nullptr;
    QLabel* _cost = nullptr;
    QLabel* _toolCalls = nullptr;
    QLabel* _sentChars = nullptr;
    QBoxLayout* _counters = nullptr;
    std::array<QWidget*, 2> _counterCards{};
    QToolButton* _order = nullptr;
    QListWidget* _logs = nullptr;
    InspectorLogDelegate* _logDelegate = nullptr;
    QLabel* _emptyLogs = nullptr;
};

} // namespace mcp_ui_core
