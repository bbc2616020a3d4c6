#pragma once
// The frame every script editor opens in: the title row, the name and
// description fields, the card that drafts the code with a chosen model, the
// code field, the test-run button, the insert into a task's prompt and the
// Save/Cancel row with its question before edits are dropped. A kind of
// script (a Python tool, a JavaScript tool, a local or PowerShell script, an
// SSH script) describes what differs in a ScriptEditorLook and adds its own
// fields, its runner and its save through the hooks below.
//
// A kind builds in two steps from its own constructor: build() lays out the
// frame, calling the layout hooks on the way; finishBuild(), after the start
// values are set, takes the snapshot that later edits are compared with and
// sets the texts. Every change after an await is made only while the editor
// still exists.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; it owns its fields, its text controller and its actions.

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/snack_bar.h"

#include <QColor>
#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

using AsyncAction = mcp_ui_core::AsyncAction;
class CodeEditorField;
class LLMService;
class SwitchButton;

// What one kind of script editor shows differently. A text left null is set
// by the kind itself (relabelKind) or, for an optional part, leaves the part out.
struct ScriptEditorLook {
    // Where the Generate and Stop buttons stand in the drafting card.
    enum class GenerateAt {
        modelRow,     // after the model choice, at the row's end
        ownRow,       // in a row of their own below it, at the start
        besideRequest // beside the request on a wide card, below it on a narrow one
    };

    const char* objectName = "";
    Glyph glyph = Glyph::terminal;
    QColor tint; // invalid: the window's text colour, and a grey card
    // The code field's language; empty: a plain monospace box.
    QString lexer;
    int codeLines = 20;
    const char* runObjectName = "testRun";
    bool runInFooter = false;
    GenerateAt generateAt = GenerateAt::modelRow;
    // The Save button's glyph and look; an empty style leaves it plain.
    Glyph saveGlyph = Glyph::check;
    QString saveStyle;
    bool insertAlignedLeft = true;
    // A code editor keeps Esc for itself; here it may leave the dialog as elsewhere.
    bool escInCodeLeaves = false;
    // How a missing name or request is pointed out.
    SnackKind hintKind = SnackKind::neutral;

    LText newTitle = nullptr;
    LText editTitle = nullptr;
    LText nameLabel = nullptr;
    LText nameHint = nullptr;
    LText descLabel = nullptr;
    LText descHint = nullptr;
    // The "offered" switch below the fields; without a label there is none.
    LText switchLabel = nullptr;
    LText switchNote = nullptr;
    LText cardTitle = nullptr;
    // A system prompt field in the card; without a label there is none.
    LText systemLabel = nullptr;
    LText systemHint = nullptr;
    LText requestLabel = nullptr;
    LText requestHint = nullptr;
    LText generateWith = nullptr;
    LText llm1 = nullptr;
    LText llm2 = nullptr;
    LText generate = nullptr;
    LText codeLabel = nullptr;
    LText runText = nullptr;
    LText insert = nullptr;
    LText inserted = nullptr;
    LText create = nullptr;
    LText describeFirst = nullptr;
    LText nameRequired = nullptr;
};

// What the shell script editors (local, PowerShell, SSH) show alike: the
// shared texts, a system prompt, Esc leaving the code and warnings as hints.
ScriptEditorLook shellScriptLook();

// A Save button filled with `fill`, and with `disabled` while it is off.
QString filledSaveStyle(const QColor& fill, const QColor& disabled = QColor());

// One request for a draft by a model, and what the kind does with the answer.
struct ScriptDraft {
    QString system;
    QString user;
    int tokens = 1024;
    // The model that writes the draft; none: noModel is shown and nothing is sent.
    std::function<QCoro::Task<std::shared_ptr<LLMService>>()> chooseModel;
    QString noModel;
    SnackDuration noModelFor = SnackDuration::fourSeconds;
    QString failedPrefix;
    SnackDuration failedFor = SnackDuration::fourSeconds;
    // The log line's start for a failure; empty: not logged.
    QString failureLog;
    // Runs only when the editor still exists and the draft was neither cancelled nor failed.
    std::function<QCoro::Task<void>(QString answer, std::shared_ptr<LLMService> llm)> apply;
};

class ScriptEditorFrame : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    ~ScriptEditorFrame() override;

    // Cancel, the close icon and Esc: asks first when something was edited.
    QCoro::Task<void> leave();
    // Hands the name to the task's prompt and closes without saving.
    void insertIntoPrompt();
    bool hasEdits() const;
    QString modelChoice() const;
    void setModelChoice(const QString& choice);

    QLineEdit* nameField() const { return _nameCtrl; }
    QLineEdit* descriptionField() const { return _descCtrl; }
    SwitchButton* enabledSwitch() const { return _enabled; }
    QPlainTextEdit* requestField() const { return _generatePromptCtrl; }
    QPlainTextEdit* systemPromptField() const { return _systemPromptCtrl; }
    QComboBox* modelBox() const { return _modelChoice; }
    QPushButton* generateButton() const { return _generate; }
    QPushButton* stopGenerationButton() const { return _stopGeneration; }
    QPushButton* insertButton() const { return _insert; }
    QPushButton* saveButton() const { return _saveButton; }
    QPushButton* cancelButtonWidget() const { return _cancel; }
    QToolButton* closeIcon() const { return _closeIcon; }
    AsyncAction* saving() const { return _saveAction; }
    AsyncAction* testing() const { return _runAction; }
    AsyncAction* generation() const { return _generateAction; }

protected:
    ScriptEditorFrame(ScriptEditorLook look, bool editing, std::function<void(const QString&)> onInsert,
                      QWidget* parent);

    // Shows `dialog` over `context`'s window: true after a save.
    static QCoro::Task<bool> showOver(QWidget* context, ScriptEditorFrame* dialog);

    void build();
    void finishBuild();

    // Layout hooks, called by build() in this order.
    virtual void addHeaderButtons(QHBoxLayout* /*row*/) {}
    virtual void addIdentityFields(QWidget* /*form*/) {}
    virtual void addFormRows(QVBoxLayout* /*column*/, QWidget* /*form*/) {}
    virtual void addGenerateExtras(QHBoxLayout* /*row*/, QWidget* /*card*/) {}
    virtual void addCardRows(QVBoxLayout* /*cardColumn*/, QWidget* /*card*/) {}
    virtual void addRunPanel(QVBoxLayout* /*column*/, QWidget* /*form*/) {}

    // The kind's actions behind the frame's buttons.
    virtual void saveNow() = 0;
    virtual void runNow() = 0;
    virtual void generateNow() = 0;

    // The kind's own texts, after the frame's.
    virtual void relabelKind(const L& /*l*/) {}
    // The enabled state of the buttons; the frame's: each is off while its action runs.
    virtual void refreshButtons();
    // What the kind's own fields hold, for the comparison with the opened state.
    virtual QStringList kindState() const { return {}; }
    // Watches the form and the card for resizes.
    virtual void formResized() {}

    void relabel();
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // A block of a label above a field in the name and description row; the
    // kind adds its field to the block's layout.
    QWidget* identityBlock(QLabel*& label);
    // The test-run button, made where the kind lays it out.
    QPushButton* makeRunButton(QWidget* parent);
    void setTabChain(std::initializer_list<QWidget*> chain);

    // The fields of a stored record.
    void startWith(const QString& name, const QString& description, const QString& code, const QString& request);
    QString code() const;
    void setCode(const QString& text);
    QColor tint() const;
    bool editing() const { return _editing; }
    // The typed request, or none after pointing out that one is needed.
    std::optional<QString> requestOrHint();
    // The typed name, or none after pointing out that one is needed.
    std::optional<QString> nameOrHint();
    void hint(const QString& text);
    void draft(ScriptDraft request);
    // Runs `store` as the save; closes with true once it is done, or shows why it failed.
    void saveThrough(std::function<QCoro::Task<void>()> store);
    // A drafted script replaces the code; an unnamed script takes its name
    // and description from the request.
    void takeScriptDraft(const QString& answer, const QString& request);

    ScriptEditorLook _look;
    bool _editing;
    std::function<void(const QString&)> _onInsert;

    QWidget* _form = nullptr;
    QWidget* _card = nullptr;
    QBoxLayout* _identity = nullptr;
    QWidget* _nameBlock = nullptr;
    QWidget* _descBlock = nullptr;
    QBoxLayout* _requestRow = nullptr;
    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _closeIcon = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _nameCtrl = nullptr;
    QLabel* _descLabel = nullptr;
    QLineEdit* _descCtrl = nullptr;
    SwitchButton* _enabled = nullptr;
    QLabel* _enabledLabel = nullptr;
    QLabel* _enabledNote = nullptr;
    QLabel* _cardTitle = nullptr;
    QLabel* _systemLabel = nullptr;
    QPlainTextEdit* _systemPromptCtrl = nullptr;
    QLabel* _requestLabel = nullptr;
    QPlainTextEdit* _generatePromptCtrl = nullptr;
    QLabel* _generateWithLabel = nullptr;
    QComboBox* _modelChoice = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _stopGeneration = nullptr;
    QLabel* _codeLabel = nullptr;
    mcp_ui_core::TextController* _codeCtrl = nullptr;
    CodeEditorField* _codeField = nullptr;
    QPlainTextEdit* _codeBox = nullptr;
    QPushButton* _runButton = nullptr;
    QPushButton* _insert = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _saveButton = nullptr;

    AsyncAction* _saveAction = nullptr;
    AsyncAction* _runAction = nullptr;
    AsyncAction* _generateAction = nullptr;

private:
    QStringList snapshot() const;

    QStringList _opened;
    bool _leaving = false;
};

} // namespace norbrel
