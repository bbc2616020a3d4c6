#pragma once
// One stored task, read-only: a status banner, its configuration section by
// section (for the agent chosen among its chips), the statistics and the raw
// output of its newest run, and the sections loaded from outside the task
// record (output files, scheduler log), which Reload reads again. Shown in a
// dialog from a window width of 800, else as a page.
//
// The model key is never shown: "••••••••" or "Not set".
//
// Ownership: a child of its dialog frame or of the navigator it is pushed on;
// the scope outlives it.

#include "norbrel/screens/workflows/run_log_parser.h"
#include "norbrel/screens/workflows/run_output_files.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel_api/models/task_summary.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace norbrel {

class AppScope;
class L;
class SectionCard;

class WorkflowDetailScreen : public QWidget {
    Q_OBJECT
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using Field = std::pair<QString, QString>; // label, value

    WorkflowDetailScreen(WorkflowTask task, bool isDialog, AppScope* scope, QWidget* parent = nullptr);

    const WorkflowTask& task() const { return _task; }
    bool isDialog() const { return _isDialog; }
    int selectedAgentIndex() const { return _selectedAgentIndex; }
    void selectAgent(int index);
    // Loads the output files and the scheduler log again and rebuilds the
    // sections that show them (and only those).
    void reload();
    // The outcome of the current loads; none while pending.
    const std::optional<std::vector<_OutputRunDir>>& outputRunDirs() const { return _runDirs; }
    const std::optional<std::vector<SchedulerLogEntry>>& schedulerEntries() const { return _schedulerEntries; }
    // The steps "Output User" shows (empty when it shows a result, an error or the note).
    const std::vector<_ConvStep>& conversationSteps() const { return _convSteps; }

    // Opens a local output file; a missing one, or a failure, shows a red snack bar.
    QCoro::Task<void> _openPath(QString path);
    // Fetches a server output file: text in a preview dialog, anything else
    // written to a private file and opened.
    QCoro::Task<void> _openRemoteOutputFile(_OutputRunDir dir, QString reference);
    int reloadCount() const { return _reloads; }
    // The section titles in order, as shown.
    QStringList sectionTitles() const;
    // A section's fields as label/value pairs (tests).
    std::vector<Field> sectionFields(const QString& title) const;

    struct Banner {
        QString text;
        QColor color;
    };
    static Banner _statusBanner(const WorkflowTask& task, const L& l);
    static QString formatDuration(std::optional<std::int64_t> ms);
    static QString formatCount(std::optional<std::int64_t> count);
    static QString formatPrice(std::optional<double> usd);
    static QString _formatDate(const mcp_core::DateTime& time);
    // "—" for a null or blank id, the first task's name with the id, else the id.
    static QString resolveTaskName(const std::optional<QString>& id,
                                   const std::vector<norbrel_api::TaskSummary>& tasks);
    // The rows of "LLM Override"; provider "llm2" takes the second model's values for defaults.
    static std::vector<Field> llmFields(const norbrel_api::TaskLlmConfig& config, const LlmSet& llm2, const L& l);

Q_SIGNALS:
    void closeRequested();
    // Both loads have finished and their sections are shown.
    void loadsFinished();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    SectionCard* section(const QString& title, int glyph, bool expanded = true);
    void addField(SectionCard* card, const QString& label, const QString& value, bool mono = false);
    void buildLoadedSections();
    void startLoads();
    QCoro::Task<void> runLoads(int generation);
    void buildOutputUser(SectionCard* card);
    void buildOutputFiles(SectionCard* card);
    void buildSchedulerLog(SectionCard* card);
    std::optional<norbrel_api::ServerApiClient> serverClient() const;
    void failure(const QString& text);
    const norbrel_api::Agent* selectedAgent() const;
    std::vector<norbrel_api::TaskSummary> currentTasks() const;

    WorkflowTask _task;
    bool _isDialog;
    AppScope* _scope;
    int _selectedAgentIndex = 0;
    int _reloads = 0;
    QScrollArea* _scroll = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    QWidget* _loadedSections = nullptr;
    std::vector<std::pair<QString, SectionCard*>> _sections;
    std::vector<std::pair<QString, std::vector<Field>>> _fields;
    int _loadGeneration = 0;
    std::optional<std::vector<_OutputRunDir>> _runDirs;
    std::optional<std::vector<SchedulerLogEntry>> _schedulerEntries;
    std::vector<_ConvStep> _convSteps;
};

} // namespace norbrel
