#include "norbrel/screens/scripts/ssh_script_editor_dialog.h"
#include "norbrel/screens/scripts/script_editor_parts.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/mcp/servers/ssh_mcp_server.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/code_editor_field.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QBoxLayout>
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

#include <algorithm>

namespace norbrel {

namespace {

constexpr int kTokenLimit = 1024;
constexpr int kMinTimeout = 5;
constexpr int kMaxTimeout = 600;
const QColor kGreen(0x4C, 0xAF, 0x50);
// Above this form width name, description and timeout share one row: the
// timeout 160 pixels, the name a third of what remains after the timeout and
// the two gaps, the description the other two thirds.
constexpr int kIdentityRowWidth = 700;
constexpr int kIdentitySpacing = 12;
constexpr int kTimeoutWidth = 160;
constexpr int kIdentityFixedPart = kTimeoutWidth + 2 * kIdentitySpacing;
// From this card width the request, the switch and the button share one row.
constexpr int kRequestRowWidth = 520;

using script_editor::fieldLabel;
using script_editor::multiLine;

} // namespace

QString _ScriptEditorDialog::defaultSystemPrompt() {
    return QStringLiteral(
        "You are an expert Linux shell scripting assistant. Generate clean, production-quality bash/sh scripts with "
        "correct syntax. Validate the script mentally before output. Output only the script code, no preamble or "
        "explanation.");
}

QString _ScriptEditorDialog::userMessage(const QString& request, bool withComments) {
    const QStringList rules = {
        QStringLiteral("Output ONLY the bash script, starting with #!/bin/bash"),
        withComments ? QStringLiteral("Add brief inline comments for each major step")
                     : QStringLiteral("Do NOT include comments in the script"),
        QStringLiteral("Handle errors with set -e and appropriate error messages"),
        QStringLiteral("Do NOT include any explanation outside the script itself"),
        QStringLiteral("Do NOT wrap the output in markdown code fences"),
    };
    return QStringLiteral("Generate a Linux/Unix bash shell script that does the following:\n\n") + request +
           QStringLiteral("\n\nRules:\n- ") + rules.join(QStringLiteral("\n- "));
}

QString _ScriptEditorDialog::systemMessage(const QString& typed, bool withComments) {
    const QString base = typed.trimmed().isEmpty() ? defaultSystemPrompt() : typed.trimmed();
    return withComments ? base : base + QStringLiteral(" Do not include comments.");
}

_ScriptEditorDialog::_ScriptEditorDialog(std::optional<ShellScript> existing, InsertScriptPrompt onInsertScriptPrompt,
                                         ServerClientLookup serverClient, QWidget* parent)
    : AdaptiveDialogFrame(script_editor::frameOptions(), parent),
      _existing(std::move(existing)),
      _onInsertScriptPrompt(std::move(onInsertScriptPrompt)),
      _serverClient(std::move(serverClient)) {
    setObjectName(QStringLiteral("sshScriptEditorDialog"));
    const QColor text = palette().color(QPalette::WindowText);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::terminal, text, 22).pixmap(22, 22));
    header->addWidget(icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = _title->font();
    titleFont.setBold(true);
    _title->setFont(titleFont);
    header->addWidget(_title, 1);
    _connection = new QToolButton(this);
    _connection->setObjectName(QStringLiteral("sshConnection"));
    _connection->setAutoRaise(true);
    header->addWidget(_connection);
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
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);

    // Name, description and timeout: one row on a wide form, else one above
    // the other (arrangeForWidth).
    _identity = new QBoxLayout(QBoxLayout::TopToBottom);
    _identity->setSpacing(kIdentitySpacing);
    const auto block = [form, this](QLabel*& label) {
        auto* holder = new QWidget(form);
        auto* lines = new QVBoxLayout(holder);
        lines->setContentsMargins(0, 0, 0, 0);
        label = fieldLabel(holder);
        lines->addWidget(label);
        _identity->addWidget(holder);
        return holder;
    };
    _nameBlock = block(_nameLabel);
    _nameCtrl = new QLineEdit(_nameBlock);
    _nameCtrl->setObjectName(QStringLiteral("name"));
    _nameBlock->layout()->addWidget(_nameCtrl);
    _descBlock = block(_descLabel);
    _descCtrl = new QLineEdit(_descBlock);
    _descCtrl->setObjectName(QStringLiteral("description"));
    _descBlock->layout()->addWidget(_descCtrl);
    _timeoutBlock = block(_timeoutLabel);
    column->addLayout(_identity);
    auto* timeoutRow = new QHBoxLayout;
    _timeoutCtrl = new QLineEdit(form);
    _timeoutCtrl->setObjectName(QStringLiteral("timeout"));
    _timeoutCtrl->setAlignment(Qt::AlignCenter);
    _timeoutCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    _timeoutCtrl->setFixedWidth(72);
    timeoutRow->addWidget(_timeoutCtrl);
    _secondsLabel = new QLabel(form);
    timeoutRow->addWidget(_secondsLabel);
    _down = new QToolButton(form);
    _down->setObjectName(QStringLiteral("timeoutDown"));
    _down->setIcon(glyphIcon(Glyph::chevronDown, text, 14));
    _up = new QToolButton(form);
    _up->setObjectName(QStringLiteral("timeoutUp"));
    _up->setIcon(glyphIcon(Glyph::chevronUp, text, 14));
    timeoutRow->addWidget(_down);
    timeoutRow->addWidget(_up);
    timeoutRow->addStretch(1);
    static_cast<QVBoxLayout*>(_timeoutBlock->layout())->addLayout(timeoutRow);

    auto* localRow = new QHBoxLayout;
    _runLocallySwitch = new SwitchButton(form);
    _runLocallySwitch->setObjectName(QStringLiteral("runLocally"));
    localRow->addWidget(_runLocallySwitch);
    auto* localTexts = new QVBoxLayout;
    _runLocallyLabel = new QLabel(form);
    _runLocallySubtitle = new QLabel(form);
    _runLocallySubtitle->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    localTexts->addWidget(_runLocallyLabel);
    localTexts->addWidget(_runLocallySubtitle);
    localRow->addLayout(localTexts, 1);
    column->addLayout(localRow);
    _serverNote = new QLabel(form);
    _serverNote->setWordWrap(true);
    _serverNote->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    column->addWidget(_serverNote);

    auto* card = new QFrame(form);
    card->setObjectName(QStringLiteral("generationCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#generationCard { border-radius: 8px; background: rgba(128,128,128,28); }"));
    auto* cardColumn = new QVBoxLayout(card);
    _cardTitle = fieldLabel(card);
    cardColumn->addWidget(_cardTitle);
    _systemLabel = new QLabel(card);
    cardColumn->addWidget(_systemLabel);
    _systemPromptCtrl = multiLine(card, 2, 4);
    _systemPromptCtrl->setObjectName(QStringLiteral("systemPrompt"));
    cardColumn->addWidget(_systemPromptCtrl);
    auto* modelRow = new QHBoxLayout;
    _generateWithLabel = new QLabel(card);
    modelRow->addWidget(_generateWithLabel);
    _modelChoice = new QComboBox(card);
    _modelChoice->setObjectName(QStringLiteral("modelChoice"));
    _modelChoice->addItem(QString(), script_generation::kLlm1);
    _modelChoice->addItem(QString(), script_generation::kLlm2);
    modelRow->addWidget(_modelChoice);
    modelRow->addStretch(1);
    cardColumn->addLayout(modelRow);
    // The request, the switch and the button: one row on a wide card.
    _requestRow = new QBoxLayout(QBoxLayout::TopToBottom);
    _generatePromptCtrl = multiLine(card, 3, 6);
    _generatePromptCtrl->setObjectName(QStringLiteral("request"));
    _requestRow->addWidget(_generatePromptCtrl, 1);
    auto* generateRow = new QHBoxLayout;
    _commentsSwitch = new SwitchButton(card);
    _commentsSwitch->setObjectName(QStringLiteral("withComments"));
    _commentsSwitch->setChecked(true);
    generateRow->addWidget(_commentsSwitch);
    _commentsLabel = new QLabel(card);
    generateRow->addWidget(_commentsLabel);
    generateRow->addStretch(1);
    _stopGeneration = new QPushButton(card);
    _stopGeneration->setObjectName(QStringLiteral("stopGeneration"));
    _stopGeneration->hide();
    generateRow->addWidget(_stopGeneration);
    _generate = new QPushButton(card);
    _generate->setObjectName(QStringLiteral("generate"));
    _generate->setIcon(glyphIcon(Glyph::sparkle, text, 16));
    generateRow->addWidget(_generate);
    _requestRow->addLayout(generateRow);
    cardColumn->addLayout(_requestRow);
    _noModel = new QLabel(card);
    _noModel->setStyleSheet(QStringLiteral("color: grey;"));
    _noModel->setWordWrap(true);
    cardColumn->addWidget(_noModel);
    column->addWidget(card);

    _codeLabel = fieldLabel(form);
    column->addWidget(_codeLabel);
    _contentCtrl = new mcp_ui_core::TextController(QString(), this);
    _codeField = new CodeEditorField(_contentCtrl, QStringLiteral("bash"), QString(), 20, form);
    column->addWidget(_codeField);
    _insert = new QPushButton(form);
    _insert->setObjectName(QStringLiteral("insertIntoPrompt"));
    _insert->setVisible(static_cast<bool>(_onInsertScriptPrompt));
    column->addWidget(_insert);
    column->addStretch(1);
    scroll->setWidget(form);
    body()->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    footer->addWidget(_cancel);
    _testRunButton = new QPushButton(this);
    _testRunButton->setObjectName(QStringLiteral("testRun"));
    _testRunButton->setIcon(glyphIcon(Glyph::play, text, 16));
    footer->addWidget(_testRunButton);
    _saveButton = new QPushButton(this);
    _saveButton->setObjectName(QStringLiteral("save"));
    _saveButton->setIcon(glyphIcon(Glyph::check, text, 16));
    footer->addWidget(_saveButton);
    body()->addLayout(footer);

    // Start values.
    if (_existing) {
        _nameCtrl->setText(_existing->name());
        _descCtrl->setText(_existing->description());
        _contentCtrl->setText(_existing->content());
        _generatePromptCtrl->setPlainText(_existing->generationPrompt());
        _systemPromptCtrl->setPlainText(_existing->generationSystemPrompt());
        _sshHost = _existing->sshHost();
        _sshPort = static_cast<int>(_existing->sshPort());
        _sshUsername = _existing->sshUsername();
        _sshPassword = _existing->sshPassword();
        _timeoutSeconds =
            static_cast<int>(std::clamp<std::int64_t>(_existing->timeoutSeconds(), kMinTimeout, kMaxTimeout));
        _runLocally = _existing->runLocally() && _canUseLocalShellMode();
    } else {
        _systemPromptCtrl->setPlainText(defaultSystemPrompt());
    }
    _timeoutCtrl->setText(QString::number(_timeoutSeconds));
    _runLocallySwitch->setChecked(_runLocally);
    _opened = snapshot();

    _saveAction = new AsyncAction(this);
    _runAction = new AsyncAction(this);
    _generateAction = new AsyncAction(this);
    _generateAction->setCancelButton(_stopGeneration);
    for (AsyncAction* action : {_saveAction, _runAction, _generateAction})
        connect(action, &AsyncAction::busyChanged, this, [this] { refreshButtons(); });

    connect(_up, &QToolButton::clicked, this, [this] { stepTimeout(5); });
    connect(_down, &QToolButton::clicked, this, [this] { stepTimeout(-5); });
    connect(_timeoutCtrl, &QLineEdit::textEdited, this, [this](const QString& typed) {
        bool ok = false;
        const int value = typed.trimmed().toInt(&ok);
        if (ok && value >= kMinTimeout && value <= kMaxTimeout) _timeoutSeconds = value;
    });
    connect(_runLocallySwitch, &SwitchButton::toggled, this, [this](bool on) {
        _runLocally = on;
        relabel();
    });
    connect(_commentsSwitch, &SwitchButton::toggled, this, [this](bool on) { _withComments = on; });
    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(_testRunButton, &QPushButton::clicked, this, [this] { _testRun(); });
    connect(_generate, &QPushButton::clicked, this, [this] { _generateScript(); });
    connect(_insert, &QPushButton::clicked, this, [this] { insertIntoPrompt(); });
    connect(_connection, &QToolButton::clicked, this, [this] { _openSshConnectionDialog(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { leave(); });
    connect(_closeIcon, &QToolButton::clicked, this, [this] { leave(); });
    connect(_modelChoice, &QComboBox::activated, this, [this](int index) {
        const QString value = _modelChoice->itemData(index).toString();
        setModelChoice(value.isEmpty() ? script_generation::kLlm1 : value);
    });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { _save(); });
    _codeField->editor()->installEventFilter(this);
    _form = form;
    _card = card;
    form->installEventFilter(this);
    card->installEventFilter(this);
    setCancelButton(_cancel);

    // What the dialog shows of the model availability and the server mode
    // follows their changes while it is open.
    _llmListener = LlmSettingsService::instance().addListener([self = QPointer<_ScriptEditorDialog>(this)] {
        if (self) self->relabel();
    });
    if (AppScope* scope = AppScope::current())
        connect(&scope->serverMode(), &ServerModeNotifier::changed, this, [this] { relabel(); });
    connect(&ActiveTaskNotifier::instance(), &ActiveTaskNotifier::changed, this, [this] { relabel(); });
    relabel();
}

_ScriptEditorDialog::~_ScriptEditorDialog() { LlmSettingsService::instance().removeListener(_llmListener); }

QCoro::Task<bool> _ScriptEditorDialog::show(QWidget* context, std::optional<ShellScript> existing,
                                            InsertScriptPrompt onInsertScriptPrompt, ServerClientLookup serverClient) {
    auto* dialog =
        new _ScriptEditorDialog(std::move(existing), std::move(onInsertScriptPrompt), std::move(serverClient));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    co_return answer.isValid() && answer.toBool();
}

std::optional<norbrel_api::ServerApiClient> _ScriptEditorDialog::client() const {
    return currentServerClient(_serverClient);
}

bool _ScriptEditorDialog::_hasLocalSshConfig() const { return !_sshHost.isEmpty() && !_sshUsername.isEmpty(); }

bool _ScriptEditorDialog::_hasSshForTest() const {
    const auto& globals = DataSourcesSettingsService::instance();
    return _hasLocalSshConfig() || (!globals.sshHost().isEmpty() && !globals.sshUsername().isEmpty());
}

bool _ScriptEditorDialog::_canTestRun() const { return runsLocally() || _hasSshForTest(); }

bool _ScriptEditorDialog::runsLocally() const { return _runLocally; }

bool _ScriptEditorDialog::_canUseLocalShellMode() const { return !client().has_value(); }

void _ScriptEditorDialog::stepTimeout(int delta) {
    _timeoutSeconds = std::clamp(_timeoutSeconds + delta, kMinTimeout, kMaxTimeout);
    _timeoutCtrl->setText(QString::number(_timeoutSeconds));
}

QStringList _ScriptEditorDialog::snapshot() const {
    return {_nameCtrl->text(),
            _descCtrl->text(),
            _contentCtrl->text(),
            _generatePromptCtrl->toPlainText(),
            _systemPromptCtrl->toPlainText(),
            _sshHost,
            QString::number(_sshPort),
            _sshUsername,
            _sshPassword,
            QString::number(_timeoutSeconds),
            _runLocally ? QStringLiteral("1") : QStringLiteral("0")};
}

bool _ScriptEditorDialog::hasEdits() const { return snapshot() != _opened; }

void _ScriptEditorDialog::setModelChoice(const QString& choice) {
    _modelChoice->setCurrentIndex(
        _modelChoice->findData(choice == script_generation::kLlm2 ? choice : script_generation::kLlm1));
}

void _ScriptEditorDialog::warn(const QString& text) { SnackBar::show(this, text, SnackKind::warning); }

void _ScriptEditorDialog::refreshButtons() {
    const bool generating = _generateAction->isBusy();
    const bool modelReady = script_generation::anyModelConfigured() || script_generation::sessionModel();
    _saveButton->setEnabled(!_saveAction->isBusy());
    _generate->setEnabled(!generating && modelReady);
    _noModel->setVisible(!modelReady);
    _testRunButton->setEnabled(!generating && !_runAction->isBusy() && _canTestRun());
    const bool local = _canUseLocalShellMode();
    _runLocallySwitch->setVisible(local);
    _runLocallyLabel->setVisible(local);
    _runLocallySubtitle->setVisible(local);
    _serverNote->setVisible(!local);
    _connection->setIcon(
        glyphIcon(Glyph::server, _hasLocalSshConfig() ? kGreen : palette().color(QPalette::WindowText), 18));
}

void _ScriptEditorDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

void _ScriptEditorDialog::arrangeForWidth() {
    const QMargins margins = _form->layout()->contentsMargins();
    const int width = _form->width() - margins.left() - margins.right();
    const bool wide = width > kIdentityRowWidth;
    _identity->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Maximum widths only: a minimum would hold the form wide in the scroll
    // area once the window narrows, and the row would never stack again.
    const int third = wide ? (width - kIdentityFixedPart) / 3 : QWIDGETSIZE_MAX;
    _nameBlock->setMaximumWidth(third);
    _descBlock->setMaximumWidth(wide ? 2 * third : QWIDGETSIZE_MAX);
    _timeoutBlock->setMaximumWidth(wide ? kTimeoutWidth : QWIDGETSIZE_MAX);
    _timeoutBlock->setMinimumWidth(wide ? kTimeoutWidth : 0);
    _requestRow->setDirection(_card->width() >= kRequestRowWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

bool _ScriptEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _form || watched == _card) && event->type() == QEvent::Resize) arrangeForWidth();
    if (watched == _codeField->editor() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        leave();
        return true;
    }
    return AdaptiveDialogFrame::eventFilter(watched, event);
}

void _ScriptEditorDialog::relabel() {
    const L& l = L::of(this);
    _title->setText(_existing ? l.sshEdEdit() : l.sshEdNew());
    _connection->setToolTip(_hasLocalSshConfig() ? l.sshEdTooltipOwn().arg(_sshHost) : l.sshEdTooltip());
    _nameLabel->setText(l.sshEdName());
    _nameCtrl->setPlaceholderText(l.sshEdNameHint());
    _descLabel->setText(l.seDescription());
    _descCtrl->setPlaceholderText(l.sshEdDescHint());
    _timeoutLabel->setText(l.sshEdTimeout());
    _secondsLabel->setText(l.sshEdSeconds());
    _runLocallyLabel->setText(l.sshEdRunLocally());
    _runLocallySubtitle->setText(_runLocally ? l.sshEdRunsLocal() : l.sshEdRunsSsh());
    _serverNote->setText(l.sshEdServerNote());
    _cardTitle->setText(l.seGenerateWithAi());
    _systemLabel->setText(l.seSystemPrompt());
    _systemPromptCtrl->setPlaceholderText(l.sshEdSystemHint());
    _generateWithLabel->setText(l.seGenerateWith());
    _modelChoice->setItemText(0, l.seLlm1());
    _modelChoice->setItemText(1, l.seLlm2());
    _generatePromptCtrl->setPlaceholderText(l.sshEdRequestHint());
    _commentsLabel->setText(l.sshEdWithComments());
    _generate->setText(l.seGenerate());
    _stopGeneration->setText(l.cancel());
    _noModel->setText(l.seNoLlmLong());
    _codeLabel->setText(l.sshEdContent());
    _insert->setText(l.sshEdInsert());
    _cancel->setText(l.cancel());
    _testRunButton->setText(l.seTestRun());
    _saveButton->setText(_existing ? l.save() : l.seCreateScript());
    refreshButtons();
}

// ---- actions ----------------------------------------------------------------------------

void _ScriptEditorDialog::_save() {
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        warn(L::of(this).seNameRequired());
        return;
    }
    // What stands in the fields now is saved, whatever runs meanwhile.
    const QString content = _contentCtrl->text();
    const QString description = _descCtrl->text().trimmed();
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    const QString system = _systemPromptCtrl->toPlainText().trimmed();
    const std::optional<norbrel_api::ServerApiClient> serverClient = client();
    // The server runs its scripts over SSH: a switch the editor no longer shows is
    // not stored with the script there.
    const bool runLocally = _runLocally && !serverClient;
    _saveAction->run([=, this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const QString failedPrefix = L::of(this).seSaveFailed();
        const std::optional<ShellScript> existing = _existing;
        QString failure;
        try {
            if (existing) {
                ShellScriptValues values;
                values.name = name;
                values.description = description;
                values.content = content;
                values.generationSystemPrompt = system;
                if (!request.isEmpty()) values.generationPrompt = request;
                values.sshHost = _sshHost;
                values.sshPort = _sshPort;
                values.sshUsername = _sshUsername;
                values.sshPassword = _sshPassword;
                values.timeoutSeconds = _timeoutSeconds;
                values.runLocally = runLocally;
                auto updating = ScriptLibraryService::instance().updateScript(existing->copyWith(values), serverClient);
                co_await std::move(updating);
            } else {
                AddScriptArgs args;
                args.content = content;
                args.description = description;
                args.name = name;
                args.generationPrompt = request;
                args.generationSystemPrompt = system;
                args.runLocally = runLocally;
                args.sshHost = _sshHost;
                args.sshPassword = _sshPassword;
                args.sshPort = _sshPort;
                args.sshUsername = _sshUsername;
                args.timeoutSeconds = _timeoutSeconds;
                auto adding = ScriptLibraryService::instance().addScript(args, serverClient);
                co_await std::move(adding);
            }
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

void _ScriptEditorDialog::_testRun() {
    const L& l = L::of(this);
    const QString name = _nameCtrl->text().trimmed();
    const QString content = _contentCtrl->text().trimmed();
    if (content.isEmpty()) {
        warn(l.seNoContentToTest());
        return;
    }
    if (!runsLocally() && !_hasSshForTest()) {
        warn(l.sshEdNotConfigured());
        return;
    }
    const ShownText title(
        [name] { return name.isEmpty() ? L::of().seTestRun() : L::of().seTestRun() + QStringLiteral(": ") + name; });
    _runAction->run([=, this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        auto asking = ScriptArgumentsDialog::ask(this, title, lookedUp(&L::sshEdParams), lookedUp(&L::sshEdParamsHint));
        const std::optional<QString> args = co_await std::move(asking);
        if (!owner || !args) co_return;
        // The run takes the values as they stand when it starts.
        const bool local = runsLocally();
        const SshConnectionValues ssh = sshValues();
        auto running = ScriptRunDialog::run(
            this,
            [content, argsText = *args, local, ssh](ScriptRunHooks hooks) -> QCoro::Task<mcp_core::Json> {
                try {
                    auto testing = SshMcpServer::runContentForTest(content, argsText, local, ssh.host, ssh.password,
                                                                   ssh.port, ssh.username, hooks);
                    co_return co_await std::move(testing);
                } catch (const std::exception& e) {
                    co_return mcp_core::Json{{"error", mcp_core::errorText(e).toStdString()}};
                }
            },
            ScriptRunDialog::Style::ssh);
        co_await std::move(running);
    });
}

void _ScriptEditorDialog::_generateScript() {
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    if (request.isEmpty()) {
        warn(L::of(this).seDescribeScript());
        return;
    }
    const QString system = systemMessage(_systemPromptCtrl->toPlainText(), _withComments);
    const QString user = userMessage(request, _withComments);
    const QString choice = _modelChoice->currentData().toString();
    _generateAction->run([=, this](QPointer<QWidget> owner, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString failedPrefix = l.seGenerationFailed();
        const QString noModel = l.seNoLlmLong();
        QString failure;
        std::optional<QString> text;
        try {
            auto choosing = script_generation::chooseFallbackModel(choice);
            std::shared_ptr<LLMService> llm = co_await std::move(choosing);
            if (!owner || cancel.isCancelled()) co_return;
            // Neither configured model took: the model of the open chat task
            // writes the script, as the no-model note promises.
            if (!llm) llm = script_generation::sessionModel();
            if (!llm) {
                SnackBar::show(owner, noModel, SnackKind::warning);
                co_return;
            }
            auto asking = script_generation::complete(llm, system, user, kTokenLimit, cancel);
            const QString answer = co_await std::move(asking);
            text = script_generation::stripCodeFences(answer);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (cancel.isCancelled()) co_return;
        if (!failure.isNull()) {
            log.info(QStringLiteral("[ScriptLibrary] LLM generation failed: ") + failure);
            if (owner) SnackBar::show(owner, failedPrefix + failure, SnackKind::error);
            co_return;
        }
        if (!owner || !text) co_return;
        _contentCtrl->setText(*text);
        if (_nameCtrl->text().isEmpty()) {
            _nameCtrl->setText(script_generation::nameFromRequest(request));
            _descCtrl->setText(script_generation::descriptionFromRequest(request));
        }
    });
}

QCoro::Task<void> _ScriptEditorDialog::_openSshConnectionDialog() {
    QPointer<_ScriptEditorDialog> self(this);
    auto filling = _SshConnectionDialog::prefilled(sshValues());
    const SshConnectionValues start = co_await std::move(filling);
    if (!self) co_return;
    auto asking = _SshConnectionDialog::show(this, start);
    const std::optional<SshConnectionValues> answer = co_await std::move(asking);
    if (!self || !answer) co_return;
    _sshHost = answer->host;
    _sshPort = answer->port > 0 ? answer->port : 22;
    _sshUsername = answer->username;
    _sshPassword = answer->password;
    relabel();
}

void _ScriptEditorDialog::insertIntoPrompt() {
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        warn(L::of(this).seNameRequired());
        return;
    }
    if (_onInsertScriptPrompt) _onInsertScriptPrompt(name);
    SnackBar::show(this, L::of(this).sshEdInserted());
    done(QVariant(false));
}

QCoro::Task<void> _ScriptEditorDialog::leave() {
    auto leaving = UnsavedChangesDialog::leaveEditor(this, _leaving, hasEdits(), [this] { _save(); });
    co_await std::move(leaving);
}

} // namespace norbrel
