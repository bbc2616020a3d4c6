#pragma once
// A small summary of all workflow tasks: how many there are, how many run on
// a schedule, and when the next scheduled run is due (with the task it
// belongs to as a tooltip). From a window width of 1000 it is a strip; below,
// an icon button with a menu of the same lines. It follows the task list and
// takes no space while the list is loading or failed to load.

#include "mcp_core/utils/date_time.h"
#include "norbrel_api/models/task_summary.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace norbrel {

class TaskListNotifier;

class GlobalAgentStatsWidget : public QWidget {
    Q_OBJECT
public:
    // The next fire time of a trimmed schedule text from now; throws when the
    // text cannot be evaluated. The default is nextCronFire.
    using NextFire = std::function<mcp_core::DateTime(const QString& cron)>;

    struct Stats {
        int total = 0;
        int scheduled = 0;
        std::optional<mcp_core::DateTime> nextRun;
        std::optional<int> nextTask; // index into the list
        QString details;             // empty without a next task
    };

    explicit GlobalAgentStatsWidget(TaskListNotifier& tasks, QWidget* parent = nullptr, NextFire nextFire = {});

    static Stats compute(const std::vector<norbrel_api::TaskSummary>& tasks, const NextFire& nextFire);
    // Time of day, "07:05", when `time` falls on the day of `now`; on any other
    // day the date in the interface language's short form comes first
    // ("07.03.26 07:05"), so a run tomorrow does not read as one today.
    static QString _formatDate(const mcp_core::DateTime& time, const mcp_core::DateTime& now);
    static QString _formatDate(const mcp_core::DateTime& time);

    const Stats& stats() const { return _stats; }
    bool isWide() const { return _wide; }
    // The texts as shown: "Total: 3", "Scheduled: 1", "Next: 07:05" (or, in
    // the menu, "Next: Never").
    QStringList lines() const;
    QToolButton* menuButton() const { return _menuButton; }
    // False while the list loads or after it failed.
    bool isShowingStats() const { return _showing; }
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void updateForm();

    TaskListNotifier& _tasks;
    NextFire _nextFire;
    Stats _stats;
    bool _wide = true;
    bool _showing = false;
    QStackedWidget* _forms = nullptr;
    QWidget* _strip = nullptr;
    QLabel* _total = nullptr;
    QLabel* _scheduled = nullptr;
    QWidget* _nextPart = nullptr;
    QLabel* _next = nullptr;
    QToolButton* _menuButton = nullptr;
    QMenu* _menu = nullptr;
    QPointer<QWidget> _window;
};

} // namespace norbrel
