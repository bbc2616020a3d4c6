#pragma once
// What the scheduler did in the last 48 hours: finished, failed and skipped
// runs and alarm events, newest first. The log is read once per opening; an
// answer that arrives after the dialog has closed is dropped.

#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/screens/home/loading_list.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace norbrel {

class SchedulerActivityDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    using Reader = std::function<QCoro::Task<std::vector<SchedulerLogEntry>>()>;

    // `reader` defaults to SchedulerLogService::readRecent48h.
    explicit SchedulerActivityDialog(Reader reader = {});

    static DialogOptions frameOptions();
    // Only completed, failed, skipped and alarm entries are listed.
    static bool isShown(SchedulerEventType type);
    struct Look {
        Glyph glyph;
        QColor color;
    };
    static Look _iconFor(SchedulerEventType type);
    // "05.03. 09:07:03": day, month, time of day, local.
    static QString _formatTime(const mcp_core::DateTime& time);

    // Absent until the log has been read.
    const std::optional<std::vector<SchedulerLogEntry>>& entries() const { return _entries; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QCoro::Task<void> load(Reader reader);
    void showEntries(std::vector<SchedulerLogEntry> entries);
    QWidget* _buildEntry(const SchedulerLogEntry& entry, QWidget* parent) const;
    void retranslate();

    std::optional<std::vector<SchedulerLogEntry>> _entries;
    QLabel* _title = nullptr;
    LoadingList* _body = nullptr;
};

} // namespace norbrel
