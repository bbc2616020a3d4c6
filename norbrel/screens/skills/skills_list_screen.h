#pragma once
// The user's skills: a table (at least 700 px wide) or cards, with add and
// edit through the skill wizard, delete, export as a Markdown file, and import
// from a file, an address, the example skills or the online gallery. As a page
// it manages the skills; as a picker (showPicker) it also offers "Apply skill"
// on every row and completes with the chosen skill.
//
// Every change goes to the skill store and the list is then read again from
// it; a change of the window's size only switches between table and cards.
// A store that fails says "Could not save: <cause>" and loses nothing: the
// wizard opens again on what the user wrote. An export is written beside its
// target on a worker and renamed over it.
// Imports go only through SkillDefDatabaseService::importFromFile, whose
// refusals are shown as "Import failed: <message>" next to the route that
// caused them. Long steps (imports, samples) run in an AsyncAction with a
// busy row and Cancel.
//
// The toolbox flag of the wizard is kept as the server type "toolbox" among
// the skill's tool names.
//
// Ownership: a page in a Navigator, or the content of the picker's dialog.

#include "norbrel/models/skill_def.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class AppScope;
class PageHeader;
class ScreenRegistry;
struct SkillWizardOptions;
struct SkillWizardResult;

class SkillsListScreen : public QWidget {
    Q_OBJECT
public:
    SkillsListScreen(AppScope* scope, bool pickerMode = false, bool isCodingMode = false, QWidget* parent = nullptr);
    ~SkillsListScreen() override;

    // A full-window dialog with the screen in picker mode: the skill whose
    // "Apply skill" was pressed, or none when it was closed.
    static QCoro::Task<std::optional<SkillDef>> showPicker(QWidget* context, bool isCodingMode = false);
    static void registerScreen(ScreenRegistry& registry);

    static constexpr int kTableMinWidth = 700;

    bool pickerMode() const { return _pickerMode; }
    bool _isCodingModeActive() const { return _codingMode; }
    const std::vector<SkillDef>& skills() const { return _skills; }
    bool isLoading() const { return _loading; }
    bool showsTable() const;
    bool isBusy() const;

    // The pure rules of the list.
    static QString _extractDescription(const SkillDef& skill);
    // Server types (built-in and registry) and remote server URLs, each in first order without repeats.
    static std::pair<QStringList, QStringList> _partitionTools(const QStringList& toolNames,
                                                               const QStringList& selectedServerUrls);
    static QString exportFileName(const QString& name);
    static QString dateText(const SkillDef& skill);
    // The tool names stored for a wizard result.
    static QStringList toolNamesOf(const QStringList& mcpTypes, const QStringList& urls, bool toolboxEnabled);

    // The operations (the buttons start them; tests await them).
    QCoro::Task<void> _loadSkills();
    QCoro::Task<void> _addNewSkill();
    QCoro::Task<void> _editSkill(SkillDef skill);
    QCoro::Task<void> _deleteSkill(SkillDef skill);
    QCoro::Task<void> _exportSkill(SkillDef skill);
    void _applySkill(const SkillDef& skill);
    QCoro::Task<void> _showImportDialog();
    QCoro::Task<void> _importFromFile();
    QCoro::Task<void> _importFromWeb();
    QCoro::Task<void> _importFromGallery();
    QCoro::Task<void> _generateSampleCodingSkills();
    // Imports one file and reports it in a snack bar; the stored skill, or none after a refusal.
    QCoro::Task<std::optional<SkillDef>> importBytes(QByteArray bytes, QString fileName, QString failurePrefix);

    QTableWidget* table() const { return _table; }
    QWidget* cardList() const { return _cards; }

Q_SIGNALS:
    // Picker mode: "Apply skill" on this skill.
    void skillApplied(const norbrel::SkillDef& skill);
    // Picker mode: the close button.
    void closeRequested();
    // After every load of the list.
    void loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void relabel();
    void rebuildBody();
    QWidget* actionsOf(const SkillDef& skill, QWidget* parent);
    QWidget* cardOf(const SkillDef& skill, QWidget* parent);
    void startAsync(std::function<QCoro::Task<void>()> work);
    void snack(const QString& text, bool error = false);
    // Opens the wizard and stores its answer; a failed store says so and opens the wizard again on the draft.
    QCoro::Task<void> storeThroughWizard(SkillWizardOptions options,
                                         std::function<SkillDef(const SkillWizardResult&)> recordOf);

    QPointer<AppScope> _scope;
    bool _pickerMode = false;
    bool _codingMode = false;
    std::vector<SkillDef> _skills;
    bool _loading = true;
    bool _tableShown = true;
    mcp_ui_core::AsyncAction* _action = nullptr;
    PageHeader* _header = nullptr;
    QAction* _samplesAction = nullptr;
    QAction* _refreshAction = nullptr;
    QAction* _addAction = nullptr;
    QAction* _importAction = nullptr;
    QToolButton* _closeButton = nullptr;
    QWidget* _busyRow = nullptr;
    QLabel* _busyText = nullptr;
    QPushButton* _busyCancel = nullptr;
    QStackedWidget* _body = nullptr;
    QWidget* _empty = nullptr;
    QLabel* _emptyTitle = nullptr;
    QLabel* _emptyText = nullptr;
    QPushButton* _emptySamples = nullptr;
    QTableWidget* _table = nullptr;
    QWidget* _cards = nullptr;
    QVBoxLayout* _cardColumn = nullptr;
};

} // namespace norbrel
