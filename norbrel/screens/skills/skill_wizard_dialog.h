#pragma once
// The dialog in which one skill is written or generated: a name, a goal, the
// skill text (generated from the goal by the configured model, or a built-in
// template when none is usable) and the tools it needs (built-in server
// types, installed registry servers as "gh_mcp_<id>", remote servers by URL,
// and the toolbox). It stores nothing: the result goes to the caller.
//
// Two modes. Save mode (an onSave callback given): "Cancel" and "Save", and
// show() completes with the result after Save. Apply mode: "Export",
// "Import" and "Apply"; show() completes with none and the result reaches
// the caller only through onApply.
//
// Typed text is not dropped silently: closing with edits asks the unsaved-
// changes question first.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed.

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/screens/skills/skill_wizard_result.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace norbrel_api {
class WorkflowTask;
}

namespace norbrel {

class LLMService;

struct SkillWizardOptions {
    QString initialName;
    QString initialGoal;
    QString initialSkillDef;
    QStringList initialMcpTypes;
    QStringList initialExternalServerUrls;
    bool initialToolboxEnabled = true;
    // The initial texts are a draft that was not stored: closing asks before dropping it.
    bool unsavedDraft = false;
    // Shown above the fields when the wizard opens (why the last attempt failed).
    QString initialError;
    std::function<void(const SkillWizardResult&)> onApply;
    // Its presence selects save mode.
    std::function<void(const SkillWizardResult&)> onSave;
    // Called by "Cancel" in save mode (not by the close button).
    std::function<void()> onCancel;
};

class SkillWizardDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit SkillWizardDialog(SkillWizardOptions options, QWidget* parent = nullptr);
    ~SkillWizardDialog() override;

    // Opens the wizard over `context`'s window and waits until it closes: the
    // result after Save in save mode, none otherwise.
    static QCoro::Task<std::optional<SkillWizardResult>> show(QWidget* context, SkillWizardOptions options);
    using QWidget::show;

    bool isSaveMode() const { return static_cast<bool>(_options.onSave); }
    // The result the buttons would hand over now.
    SkillWizardResult currentResult() const;

    // The built-in template, for `name` (or the goal when it is empty) and `goal`.
    static QString _fallbackTemplate(const QString& name, const QString& goal);
    // "\nThe following tools are relevant: a, b. Include these in requires_toolsets." or empty.
    static QString toolsLine(const QStringList& mcpTypes, const QStringList& externalServerUrls);
    // The two messages the model gets.
    static QString systemPrompt();
    static QString userPrompt(const QString& goal, const QString& name, const QString& toolsLine);
    // The model's skill text, trimmed (fences kept).
    static QCoro::Task<QString> _callLlmForSkill(std::shared_ptr<LLMService> llm, QString goal, QString name,
                                                 QString toolsLine);
    // A built-in type's display label ("ssh" → "Terminal", "gh_mcp_<id>" → the registry server's name).
    QString _mcpTypeLabel(const QString& type) const;

    // The actions of the buttons.
    QCoro::Task<void> _doGenerateSkill();
    QCoro::Task<void> _showToolSelector();
    void _onApply();
    void _onSavePressed();
    QCoro::Task<void> _onImport();
    QCoro::Task<void> _onExport();

    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* goalField() const { return _goal; }
    QPlainTextEdit* skillField() const { return _skill; }
    QPushButton* generateButton() const { return _generate; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* applyButton() const { return _apply; }
    QPushButton* selectButton() const { return _select; }
    QLabel* countLabel() const { return _count; }
    QLabel* errorLabel() const { return _error; }
    bool isGenerating() const { return _generating; }
    const QStringList& selectedMcpTypes() const { return _selectedMcpTypes; }
    const QStringList& selectedExternalServerUrls() const { return _selectedExternalServerUrls; }
    bool toolboxEnabled() const { return _toolboxEnabled; }
    void setSelection(QStringList mcpTypes, QStringList externalServerUrls, bool toolboxEnabled);
    // The task Export writes: one agent with the skill text, the chosen
    // servers, and a disabled "toolbox" entry when the toolbox is off.
    norbrel_api::WorkflowTask exportTask() const;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void relabel();
    void refreshButtons();
    void rebuildChips();
    void showSnack(const QString& text, bool isError = false);
    bool isEdited() const;
    QCoro::Task<void> requestClose();
    QCoro::Task<void> loadRegistryServers();

    SkillWizardOptions _options;
    QStringList _selectedMcpTypes;
    QStringList _selectedExternalServerUrls;
    bool _toolboxEnabled = true;
    bool _generating = false;
    bool _serverMode = false;
    struct RegistryServer {
        QString id;
        QString displayName;
        QString description;
    };
    std::vector<RegistryServer> _registryServers;

    QLabel* _titleLabel = nullptr;
    QLabel* _error = nullptr;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _goal = nullptr;
    QPlainTextEdit* _skill = nullptr;
    QLabel* _count = nullptr;
    QWidget* _chips = nullptr;
    QPushButton* _select = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _apply = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _import = nullptr;
    QPushButton* _export = nullptr;
};

} // namespace norbrel
