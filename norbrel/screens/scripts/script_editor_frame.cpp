/*
 * Builds and runs the form that script editors share: name, description, a card that drafts code
 * with a model, the code itself and the buttons. A ScriptEditorLook says which parts exist and
 * which texts they show, and a subclass adds its own through virtual calls. The order is build(),
 * then filling the fields, then finishBuild(), whose snapshot later decides whether there are
 * edits. Saving, running and drafting each have an AsyncAction, and its busy state controls the
 * matching button. A completed save ends with done(true), an insert with done(false).
 */
#include "norbrel/screens/scripts/script_editor_frame.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/scripts/script_editor_parts.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using script_editor::fieldLabel;
using script_editor::multiLine;

// The texts are pointers to member functions of L, not strings, so relabel can fetch them again in
// a new language. relabel skips a label or hint that is null, but create, describeFirst and
// nameRequired are called without a test, so a look has to set them.
ScriptEditorLook shellScriptLook() {
    ScriptEditorLook look;
    look.lexer = QStringLiteral("bash");
    look.escInCodeLeaves = true;
    look.hintKind = SnackKind::warning;
    look.descLabel = &L::seDescription;
    look.cardTitle = &L::seGenerateWithAi;
    look.systemLabel = &L::seSystemPrompt;
    look.generateWith = &L::seGenerateWith;
    look.llm1 = &L::seLlm1;
    look.llm2 = &L::seLlm2;
    look.generate = &L::seGenerate;
    look.create = &L::seCreateScript;
    look.describeFirst = &L::seDescribeScript;
    look.nameRequired = &L::seNameRequired;
    return look;
}

// An invalid disabled colour means no rule for that state. A valid one is used as given; only fill
// goes through readableTone.
QString filledSaveStyle(const QColor& fill, const QColor& disabled) {
    QString style =
        QStringLiteral("QPushButton { background: %1; color: white; padding: 6px 14px; border-radius: 6px; }")
            // The white text needs a fill deep enough to read on.
            .arg(mcp_ui_core::readableTone(fill, QColor(Qt::white)).name().toUpper());
    if (disabled.isValid())
        style += QStringLiteral("QPushButton:disabled { background: %1; }").arg(disabled.name().toUpper());
    return style;
}

// Creates no widgets. build() is a separate step because it calls virtual methods such as
// addIdentityFields, and from this constructor those calls would not reach the subclass.
ScriptEditorFrame::ScriptEditorFrame(ScriptEditorLook look, bool editing, std::function<void(const QString&)> onInsert,
                                     QWidget* parent)
    : AdaptiveDialogFrame(script_editor::frameOptions(), parent),
      _look(std::move(look)),
      _editing(editing),
      _onInsert(std::move(onInsert)) {
    setObjectName(QLatin1String(_look.objectName));
}

ScriptEditorFrame::~ScriptEditorFrame() = default;

// Closing without a result gives an invalid QVariant, which counts as not saved, just like
// done(false).
QCoro::Task<bool> ScriptEditorFrame::showOver(QWidget* context, ScriptEditorFrame* dialog) {
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    co_return answer.isValid() && answer.toBool();
}

QColor ScriptEditorFrame::tint() const {
    return _look.tint.isValid() ? _look.tint : palette().color(QPalette::WindowText);
}

// Has to run before the methods that touch a field. Creation order matters, since it is Qt's
// default tab order. Optional parts stay null when the look leaves them out, and later code tests
// for that.
void ScriptEditorFrame::build() {
    const QColor accent = tint();
    const QColor text = palette().color(QPalette::WindowText);

    auto* header = new QHBoxLayout;
    _icon = new QLabel(this);
    _icon->setPixmap(glyphIcon(_look.glyph, accent, 22).pixmap(22, 22));
    header->addWidget(_icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    header->addWidget(_title, 1);
    addHeaderButtons(header);
    _closeIcon = new QToolButton(this);
    _closeIcon->setObjectName(QStringLiteral("closeIcon"));
    _closeIcon->setIcon(glyphIcon(Glyph::close, text, 18));
    _closeIcon->setAutoRaise(true);
    _closeIcon->setFocusPolicy(Qt::NoFocus);
    header->addWidget(_closeIcon);
    body()->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _form = new QWidget(scroll);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 8, 0);

    _identity = new QBoxLayout(QBoxLayout::TopToBottom);
    _nameBlock = identityBlock(_nameLabel);
    _nameCtrl = new QLineEdit(_nameBlock);
    _nameCtrl->setObjectName(QStringLiteral("name"));
    _nameBlock->layout()->addWidget(_nameCtrl);
    _descBlock = identityBlock(_descLabel);
    _descCtrl = new QLineEdit(_descBlock);
    _descCtrl->setObjectName(QStringLiteral("description"));
    _descBlock->layout()->addWidget(_descCtrl);
    addIdentityFields(_form);
    column->addLayout(_identity);

    // _enabled exists only together with a switch label; relabel relies on this when it calls
    // switchLabel without a test.
    if (_look.switchLabel) {
        auto* switchRow = new QHBoxLayout;
        auto* switchText = new QVBoxLayout;
        _enabledLabel = new QLabel(_form);
        switchText->addWidget(_enabledLabel);
        _enabledNote = new QLabel(_form);
        mcp_ui_core::holdReadableTone(_enabledNote, QColor(0x808080), QStringLiteral("font-size: 11px;"));
        _enabledNote->setWordWrap(true);
        switchText->addWidget(_enabledNote);
        switchRow->addLayout(switchText, 1);
        _enabled = new SwitchButton(_form);
        _enabled->setObjectName(QStringLiteral("enabled"));
        switchRow->addWidget(_enabled);
        column->addLayout(switchRow);
    }
    addFormRows(column, _form);

    auto* card = new QFrame(_form);
    _card = card;
    card->setObjectName(QStringLiteral("generationCard"));
    // Without a tint the card is washed in grey, not in the text colour that tint() gives. An
    // alpha of 28 out of 255 is about 11 percent.
    const QColor wash = _look.tint.isValid() ? _look.tint : QColor(128, 128, 128);
    // The selector names the card because QLabel is itself a QFrame: a plain QFrame rule would
    // paint the labels inside the card as well.
    card->setStyleSheet(
        QStringLiteral("QFrame#generationCard { border-radius: 8px; background: rgba(%1, %2, %3, 28); }")
            .arg(wash.red())
            .arg(wash.green())
            .arg(wash.blue()));
    auto* cardColumn = new QVBoxLayout(card);
    _cardTitle = fieldLabel(card);
    cardColumn->addWidget(_cardTitle);
    if (_look.systemLabel) {
        _systemLabel = new QLabel(card);
        cardColumn->addWidget(_systemLabel);
        _systemPromptCtrl = multiLine(card, 2, 4);
        _systemPromptCtrl->setObjectName(QStringLiteral("systemPrompt"));
        cardColumn->addWidget(_systemPromptCtrl);
    }
    // These are lambdas because the placements create the request box, Generate and Stop at
    // different points, and the moment of creation sets the tab order.
    const auto makeRequest = [this, card] {
        _generatePromptCtrl = multiLine(card, 3, 6);
        _generatePromptCtrl->setObjectName(QStringLiteral("request"));
    };
    const auto makeGenerate = [this, card, accent] {
        _generate = new QPushButton(card);
        _generate->setObjectName(QStringLiteral("generate"));
        _generate->setIcon(glyphIcon(Glyph::sparkle, accent, 16));
    };
    const auto makeStop = [this, card] {
        _stopGeneration = new QPushButton(card);
        _stopGeneration->setObjectName(QStringLiteral("stopGeneration"));
        _stopGeneration->hide();
    };
    const bool besideRequest = _look.generateAt == ScriptEditorLook::GenerateAt::besideRequest;
    if (!besideRequest) {
        if (_look.requestLabel) {
            _requestLabel = new QLabel(card);
            cardColumn->addWidget(_requestLabel);
        }
        makeRequest();
        cardColumn->addWidget(_generatePromptCtrl);
    }
    auto* modelRow = new QHBoxLayout;
    _generateWithLabel = new QLabel(card);
    modelRow->addWidget(_generateWithLabel);
    _modelChoice = new QComboBox(card);
    _modelChoice->setObjectName(QStringLiteral("modelChoice"));
    // The texts stay empty until relabel fills them by index, 0 for kLlm1 and 1 for kLlm2, so
    // these two lines must keep their order.
    _modelChoice->addItem(QString(), script_generation::kLlm1);
    _modelChoice->addItem(QString(), script_generation::kLlm2);
    modelRow->addWidget(_modelChoice);
    modelRow->addStretch(1);
    // One of the placements has to create _generate and _stopGeneration, because the connections
    // and relabel use them without a null test. A new GenerateAt value needs its own branch. This
    // placement does not call addGenerateExtras.
    if (_look.generateAt == ScriptEditorLook::GenerateAt::modelRow) {
        makeStop();
        modelRow->addWidget(_stopGeneration);
        makeGenerate();
        modelRow->addWidget(_generate);
    }
    cardColumn->addLayout(modelRow);
    if (_look.generateAt == ScriptEditorLook::GenerateAt::ownRow) {
        auto* generateRow = new QHBoxLayout;
        makeGenerate();
        generateRow->addWidget(_generate);
        makeStop();
        generateRow->addWidget(_stopGeneration);
        addGenerateExtras(generateRow, card);
        generateRow->addStretch(1);
        cardColumn->addLayout(generateRow);
    } else if (besideRequest) {
        _requestRow = new QBoxLayout(QBoxLayout::TopToBottom);
        makeRequest();
        _requestRow->addWidget(_generatePromptCtrl, 1);
        auto* generateRow = new QHBoxLayout;
        addGenerateExtras(generateRow, card);
        generateRow->addStretch(1);
        makeStop();
        generateRow->addWidget(_stopGeneration);
        makeGenerate();
        generateRow->addWidget(_generate);
        _requestRow->addLayout(generateRow);
        cardColumn->addLayout(_requestRow);
    }
    addCardRows(cardColumn, card);
    column->addWidget(card);

    if (_look.codeLabel) {
        _codeLabel = fieldLabel(_form);
        column->addWidget(_codeLabel);
    }
    // Either _codeBox is set or the pair _codeCtrl and _codeField, never both; code() and
    // setCode() choose by _codeBox.
    if (_look.lexer.isEmpty()) {
        _codeBox = script_editor::monoBox(_form, _look.codeLines);
        _codeBox->setObjectName(QStringLiteral("code"));
        column->addWidget(_codeBox);
    } else {
        _codeCtrl = new mcp_ui_core::TextController(QString(), this);
        _codeField = new CodeEditorField(_codeCtrl, _look.lexer, QString(), _look.codeLines, _form);
        column->addWidget(_codeField);
    }
    // A subclass may call makeRunButton in here. If neither it nor the footer does, _runButton
    // stays null, hence the tests below.
    addRunPanel(column, _form);
    if (_look.insert) {
        _insert = new QPushButton(_form);
        _insert->setObjectName(QStringLiteral("insertIntoPrompt"));
        _insert->setVisible(bool(_onInsert));
        if (_look.insertAlignedLeft) column->addWidget(_insert, 0, Qt::AlignLeft);
        else column->addWidget(_insert);
    }
    column->addStretch(1);
    scroll->setWidget(_form);
    body()->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    footer->addWidget(_cancel);
    if (_look.runInFooter) footer->addWidget(makeRunButton(this));
    _saveButton = new QPushButton(this);
    _saveButton->setObjectName(QStringLiteral("save"));
    _saveButton->setIcon(glyphIcon(_look.saveGlyph, _look.saveStyle.isEmpty() ? text : QColor(Qt::white), 16));
    if (!_look.saveStyle.isEmpty()) _saveButton->setStyleSheet(_look.saveStyle);
    footer->addWidget(_saveButton);
    body()->addLayout(footer);

    _saveAction = new AsyncAction(this);
    _runAction = new AsyncAction(this);
    _generateAction = new AsyncAction(this);
    _generateAction->setCancelButton(_stopGeneration);
    for (AsyncAction* action : {_saveAction, _runAction, _generateAction})
        connect(action, &AsyncAction::busyChanged, this, [this] { refreshButtons(); });

    connect(_saveButton, &QPushButton::clicked, this, [this] { saveNow(); });
    if (_runButton) connect(_runButton, &QPushButton::clicked, this, [this] { runNow(); });
    connect(_generate, &QPushButton::clicked, this, [this] { generateNow(); });
    if (_insert) connect(_insert, &QPushButton::clicked, this, [this] { insertIntoPrompt(); });
    // Nobody awaits the task that leave() returns; a QCoro task starts at once and runs on after
    // its Task object is dropped.
    connect(_cancel, &QPushButton::clicked, this, [this] { leave(); });
    connect(_closeIcon, &QToolButton::clicked, this, [this] { leave(); });
    // activated comes only from a choice by the user, so the setCurrentIndex in setModelChoice
    // does not lead back here.
    connect(_modelChoice, &QComboBox::activated, this, [this](int index) {
        const QString value = _modelChoice->itemData(index).toString();
        setModelChoice(value.isEmpty() ? script_generation::kLlm1 : value);
    });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // Limits the save key to times when the focus is in this frame or one of its children, not
    // elsewhere in the window.
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { saveNow(); });
    if (_look.escInCodeLeaves && _codeField) _codeField->editor()->installEventFilter(this);
    _form->installEventFilter(this);
    _card->installEventFilter(this);
    setCancelButton(_cancel);
}

// Has to follow the filling of the fields: with an earlier snapshot, loaded text would already
// count as an edit.
void ScriptEditorFrame::finishBuild() {
    _opened = snapshot();
    relabel();
}

QWidget* ScriptEditorFrame::identityBlock(QLabel*& label) {
    auto* holder = new QWidget(_form);
    auto* lines = new QVBoxLayout(holder);
    lines->setContentsMargins(0, 0, 0, 0);
    label = fieldLabel(holder);
    lines->addWidget(label);
    _identity->addWidget(holder);
    return holder;
}

QPushButton* ScriptEditorFrame::makeRunButton(QWidget* parent) {
    _runButton = new QPushButton(parent);
    _runButton->setObjectName(QLatin1String(_look.runObjectName));
    _runButton->setIcon(glyphIcon(Glyph::play, tint(), 16));
    return _runButton;
}

// Links neighbours in pairs: for a, b, c it sets b after a and then c after b. An empty chain or a
// single widget changes nothing.
void ScriptEditorFrame::setTabChain(std::initializer_list<QWidget*> chain) {
    QWidget* before = nullptr;
    for (QWidget* next : chain) {
        if (before) setTabOrder(before, next);
        before = next;
    }
}

void ScriptEditorFrame::startWith(const QString& name, const QString& description, const QString& code,
                                  const QString& request) {
    _nameCtrl->setText(name);
    _descCtrl->setText(description);
    setCode(code);
    _generatePromptCtrl->setPlainText(request);
}

QString ScriptEditorFrame::code() const { return _codeBox ? _codeBox->toPlainText() : _codeCtrl->text(); }

void ScriptEditorFrame::setCode(const QString& text) {
    if (_codeBox) _codeBox->setPlainText(text);
    else _codeCtrl->setText(text);
}

// Contents are compared, not keystrokes, so a letter typed and deleted again is no edit. The
// chosen model is not in this part of the list, so switching it does not count here. A new input
// field has to be added here or in kindState, or its changes are lost without a question.
QStringList ScriptEditorFrame::snapshot() const {
    QStringList state{_nameCtrl->text(), _descCtrl->text(), code(), _generatePromptCtrl->toPlainText()};
    if (_systemPromptCtrl) state << _systemPromptCtrl->toPlainText();
    if (_enabled) state << (_enabled->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    return state + kindState();
}

bool ScriptEditorFrame::hasEdits() const { return snapshot() != _opened; }

QString ScriptEditorFrame::modelChoice() const { return _modelChoice->currentData().toString(); }

// Anything but kLlm2 is read as kLlm1, so findData finds an entry for an empty or unknown choice
// too.
void ScriptEditorFrame::setModelChoice(const QString& choice) {
    _modelChoice->setCurrentIndex(
        _modelChoice->findData(choice == script_generation::kLlm2 ? choice : script_generation::kLlm1));
}

// Derives the state from the actions on each call instead of storing it. A busy action disables
// just its own button, so Save stays usable while a draft runs.
void ScriptEditorFrame::refreshButtons() {
    _saveButton->setEnabled(!_saveAction->isBusy());
    _generate->setEnabled(!_generateAction->isBusy());
    if (_runButton) _runButton->setEnabled(!_runAction->isBusy());
}

void ScriptEditorFrame::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

// A Resize is only noted and still goes to the base class. Escape in the code editor is consumed
// by returning true, so the editor does not act on it as well.
bool ScriptEditorFrame::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _form || watched == _card) && event->type() == QEvent::Resize) formResized();
    if (_codeField && watched == _codeField->editor() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        leave();
        return true;
    }
    return AdaptiveDialogFrame::eventFilter(watched, event);
}

void ScriptEditorFrame::relabel() {
    const L& l = L::of(this);
    // Skips a widget that was not made and a text that the look does not set, so the calls below
    // need no tests. It is generic because labels and buttons share no base class with setText.
    const auto set = [&l](auto* widget, LText text) {
        if (widget && text) widget->setText((l.*text)());
    };
    const auto hintOf = [&l](auto* field, LText text) {
        if (field && text) field->setPlaceholderText((l.*text)());
    };
    set(_title, _editing ? _look.editTitle : _look.newTitle);
    set(_nameLabel, _look.nameLabel);
    hintOf(_nameCtrl, _look.nameHint);
    set(_descLabel, _look.descLabel);
    hintOf(_descCtrl, _look.descHint);
    set(_enabledLabel, _look.switchLabel);
    set(_enabledNote, _look.switchNote);
    if (_enabled) _enabled->setAccessibleName((l.*_look.switchLabel)());
    set(_cardTitle, _look.cardTitle);
    set(_systemLabel, _look.systemLabel);
    hintOf(_systemPromptCtrl, _look.systemHint);
    set(_requestLabel, _look.requestLabel);
    hintOf(_generatePromptCtrl, _look.requestHint);
    set(_generateWithLabel, _look.generateWith);
    if (_look.llm1) _modelChoice->setItemText(0, (l.*_look.llm1)());
    if (_look.llm2) _modelChoice->setItemText(1, (l.*_look.llm2)());
    set(_generate, _look.generate);
    _stopGeneration->setText(l.cancel());
    set(_codeLabel, _look.codeLabel);
    set(_runButton, _look.runText);
    set(_insert, _look.insert);
    _cancel->setText(l.cancel());
    _saveButton->setText(_editing ? l.save() : (l.*_look.create)());
    relabelKind(l);
    refreshButtons();
}

void ScriptEditorFrame::hint(const QString& text) { SnackBar::show(this, text, _look.hintKind); }

// A request of blanks only counts as empty. The hint is shown here, so on nullopt the caller can
// simply stop.
std::optional<QString> ScriptEditorFrame::requestOrHint() {
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    if (!request.isEmpty()) return request;
    hint((L::of(this).*_look.describeFirst)());
    return std::nullopt;
}

std::optional<QString> ScriptEditorFrame::nameOrHint() {
    const QString name = _nameCtrl->text().trimmed();
    if (!name.isEmpty()) return name;
    hint((L::of(this).*_look.nameRequired)());
    return std::nullopt;
}

// Chooses a model, asks it and hands the answer to request.apply. owner turns null when the dialog
// is destroyed, and from then on this must not be used either, so owner and cancel are tested
// after the awaits and before a field changes.
void ScriptEditorFrame::draft(ScriptDraft request) {
    _generateAction->run([this, request = std::move(request)](QPointer<QWidget> owner,
                                                              mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        std::shared_ptr<LLMService> llm;
        QString answer;
        QString failure;
        try {
            auto choosing = request.chooseModel();
            llm = co_await std::move(choosing);
            if (!owner || cancel.isCancelled()) co_return;
            if (!llm) {
                SnackBar::show(owner, request.noModel, SnackKind::warning, request.noModelFor);
                co_return;
            }
            auto asking = script_generation::complete(llm, request.system, request.user, request.tokens, cancel);
            answer = co_await std::move(asking);
        } catch (const std::exception& e) {
            // Only the text leaves the try block, so a cancelled request can be dropped below
            // before its error is shown.
            failure = mcp_core::errorText(e);
        }
        // A cancelled or abandoned request leaves every field as it was.
        if (cancel.isCancelled()) co_return;
        if (!failure.isNull()) {
            // Comes before the owner test, so a failure is logged even if the dialog is gone.
            if (!request.failureLog.isEmpty()) log.info(request.failureLog + failure);
            if (owner) SnackBar::show(owner, request.failedPrefix + failure, SnackKind::error, request.failedFor);
            co_return;
        }
        if (!owner) co_return;
        auto applying = request.apply(answer, llm);
        co_await std::move(applying);
    });
}

// store reports failure only by throwing; a normal return counts as saved and closes the dialog.
// After an exception the dialog stays open with its fields, ready for another try.
void ScriptEditorFrame::saveThrough(std::function<QCoro::Task<void>()> store) {
    _saveAction->run([this, store = std::move(store)](QPointer<QWidget> owner) -> QCoro::Task<void> {
        // Fetched before the await, while the dialog still exists.
        const QString failedPrefix = L::of(this).seSaveFailed();
        QString failure;
        try {
            auto storing = store();
            co_await std::move(storing);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (!owner) co_return;
        if (!failure.isNull()) {
            SnackBar::show(owner, failedPrefix + failure, SnackKind::error);
            co_return;
        }
        done(QVariant(true));
    });
}

// The code is replaced each time. Name and description depend on the name alone: if it is empty
// both are derived from the request, and if it holds backup both stay.
void ScriptEditorFrame::takeScriptDraft(const QString& answer, const QString& request) {
    setCode(script_generation::stripCodeFences(answer));
    if (_nameCtrl->text().isEmpty()) {
        _nameCtrl->setText(script_generation::nameFromRequest(request));
        _descCtrl->setText(script_generation::descriptionFromRequest(request));
    }
}

// Passes on the trimmed name and closes with false, because nothing was saved.
void ScriptEditorFrame::insertIntoPrompt() {
    const std::optional<QString> name = nameOrHint();
    if (!name) return;
    if (_onInsert) _onInsert(*name);
    // Shown before done(), which closes the frame that serves as its context.
    SnackBar::show(this, (L::of(this).*_look.inserted)());
    done(QVariant(false));
}

// hasEdits() is read at the moment of leaving. Saving from here takes the same saveNow path as the
// button and the save key, with the same checks.
QCoro::Task<void> ScriptEditorFrame::leave() {
    auto leaving = UnsavedChangesDialog::leaveEditor(this, _leaving, hasEdits(), [this] { saveNow(); });
    co_await std::move(leaving);
}

} // namespace norbrel
