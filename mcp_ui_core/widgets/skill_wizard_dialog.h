#pragma once
// Creates or edits one playground skill: its name, its goal, the tools it
// needs and its text in the skills markdown format, which the user edits
// freely, has the playground's model write from the goal, imports from and
// exports to a markdown file. Apply checks the text and hands the skill back;
// the wizard stores nothing, its opener saves what it returns.
//
// The dialog holds a reference to the controller, which outlives it. A
// generation still running when the dialog closes is cancelled with it.

#include "mcp_ui_core/models/skill_def.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace mcp_ui_core {

class AsyncAction;
class PlaygroundController;

class SkillWizardDialog : public QWidget {
    Q_OBJECT
public:
    SkillWizardDialog(PlaygroundController& controller, std::optional<SkillDef> skill, bool fullWindow,
                      QWidget* parent = nullptr);
    ~SkillWizardDialog() override;

    // Shows the wizard over `context`'s window; the skill Apply built, or none.
    static QCoro::Task<std::optional<SkillDef>> show(QWidget* context, PlaygroundController& controller,
                                                     std::optional<SkillDef> skill = std::nullopt);

    // The name of the skill format's site, in the template, the headings and the prompts.
    static QString siteName();
    // The skill text written from a name, a goal and the selected tools.
    static QString templateText(const QString& name, const QString& goal, const QStringList& tools);
    // The model's request for a skill text.
    static QString generationPrompt(const QString& name, const QString& goal, const QStringList& tools);
    // A reply without the code fence a model puts around it against its instructions.
    static QString cleanGeneratedText(const QString& reply);
    // The name of an imported file: its "name:" line, else the file name without ".md"/".markdown".
    static QString importedName(const QString& fileName, const QString& content);
    // The file name an export proposes: the trimmed name, lower-cased, spaces as "_", ".md".
    static QString exportFileName(const QString& name);

    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* goalField() const { return _goal; }
    QPlainTextEdit* skillField() const { return _skill; }
    const QStringList& selectedTools() const { return _tools; }
    // The banner's text; empty while none is shown.
    QString errorText() const { return _errorText; }
    AsyncAction& generation() const { return *_generation; }
    // The names the tool selector offers, in its order.
    QStringList availableTools() const;
    // Any field differs from what the dialog opened with.
    bool isEdited() const;

    void generate();
    QCoro::Task<void> importFile();
    QCoro::Task<void> exportFile();
    // True when the checks passed and the dialog closed with the skill.
    bool apply();
    void toggleTool(const QString& name, bool selected);
    void showToolsSelector();
    // The close button, Cancel and Esc: asks first when something was edited.
    QCoro::Task<void> requestClose();
    // The unsaved-changes question is open (a second close request waits for it).
    bool isAskingToClose() const { return _asking; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setError(const QString& text);
    void rebuildChips();
    void finish(std::optional<SkillDef> result);

    PlaygroundController& _controller;
    std::optional<SkillDef> _edited;
    std::shared_ptr<std::optional<SkillDef>> _result = std::make_shared<std::optional<SkillDef>>();
    QStringList _tools;
    QString _errorText;
    QString _initialName, _initialGoal, _initialSkill;
    QStringList _initialTools;
    bool _closing = false;
    bool _asking = false;

    QLabel* _banner = nullptr;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _goal = nullptr;
    QPlainTextEdit* _skill = nullptr;
    QLabel* _count = nullptr;
    QPushButton* _select = nullptr;
    QWidget* _chips = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _cancelGenerate = nullptr;
    AsyncAction* _generation = nullptr;
};

} // namespace mcp_ui_core
