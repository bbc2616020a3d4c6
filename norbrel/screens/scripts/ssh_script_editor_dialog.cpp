#include "norbrel/screens/scripts/ssh_script_editor_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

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
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QPlainTextEdit>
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

namespace {

ScriptEditorLook sshLook() {
    ScriptEditorLook look = shellScriptLook();
    look.objectName = "sshScriptEditorDialog";
    look.runInFooter = true;
    look.generateAt = ScriptEditorLook::GenerateAt::besideRequest;
    look.insertAlignedLeft = false;
    look.newTitle = &L::sshEdNew;
    look.editTitle = &L::sshEdEdit;
    look.nameLabel = &L::sshEdName;
    look.nameHint = &L::sshEdNameHint;
    look.descHint = &L::sshEdDescHint;
    look.systemHint = &L::sshEdSystemHint;
    look.requestHint = &L::sshEdRequestHint;
    look.codeLabel = &L::sshEdContent;
    look.runText = &L::seTestRun;
    look.insert = &L::sshEdInsert;
    look.inserted = &L::sshEdInserted;
    return look;
}

} // namespace

_ScriptEditorDialog::_ScriptEditorDialog(std::optional<ShellScript> existing, InsertScriptPrompt onInsertScriptPrompt,
                                         ServerClientLookup serverClient, QWidget* parent)
    : ScriptEditorFrame(sshLook(), existing.has_value(), std::move(onInsertScriptPrompt), parent),
      _existing(std::move(existing)),
      _serverClient(std::move(serverClient)) {
    build();

    // Start values.
    if (_existing) {
        startWith(_existing->name(), _existing->description(), _existing->content(), _existing->generationPrompt());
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
    connect(_connection, &QToolButton::clicked, this, [this] { _openSshConnectionDialog(); });

    // What the dialog shows of the model availability and the server mode
    // follows their changes while it is open.
    _llmListener = LlmSettingsService::instance().addListener([self = QPointer<_ScriptEditorDialog>(this)] {
        if (self) self->relabel();
    });
    if (AppScope* scope = AppScope::current())
        connect(&scope->serverMode(), &ServerModeNotifier::changed, this, [this] { relabel(); });
    connect(&ActiveTaskNotifier::instance(), &ActiveTaskNotifier::changed, this, [this] { relabel(); });
    finishBuild();
}

_ScriptEditorDialog::~_ScriptEditorDialog() { LlmSettingsService::instance().removeListener(_llmListener); }

QCoro::Task<bool> _ScriptEditorDialog::show(QWidget* context, std::optional<ShellScript> existing,
                                            InsertScriptPrompt onInsertScriptPrompt, ServerClientLookup serverClient) {
    return showOver(context, new _ScriptEditorDialog(std::move(existing), std::move(onInsertScriptPrompt),
                                                     std::move(serverClient)));
}

void _ScriptEditorDialog::addHeaderButtons(QHBoxLayout* row) {
    _connection = new QToolButton(this);
    _connection->setObjectName(QStringLiteral("sshConnection"));
    _connection->setAutoRaise(true);
    row->addWidget(_connection);
}

void _ScriptEditorDialog::addIdentityFields(QWidget* /*form*/) {
    // Name, description and timeout: one row on a wide form, else one above
    // the other (formResized).
    _identity->setSpacing(kIdentitySpacing);
    const QColor text = palette().color(QPalette::WindowText);
    _timeoutBlock = identityBlock(_timeoutLabel);
    auto* timeoutRow = new QHBoxLayout;
    _timeoutCtrl = new QLineEdit(_timeoutBlock);
    _timeoutCtrl->setObjectName(QStringLiteral("timeout"));
    _timeoutCtrl->setAlignment(Qt::AlignCenter);
    _timeoutCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    _timeoutCtrl->setFixedWidth(72);
    timeoutRow->addWidget(_timeoutCtrl);
    _secondsLabel = new QLabel(_timeoutBlock);
    timeoutRow->addWidget(_secondsLabel);
    _down = new QToolButton(_timeoutBlock);
    _down->setObjectName(QStringLiteral("timeoutDown"));
    _down->setIcon(glyphIcon(Glyph::chevronDown, text, 14));
    _up = new QToolButton(_timeoutBlock);
    _up->setObjectName(QStringLiteral("timeoutUp"));
    _up->setIcon(glyphIcon(Glyph::chevronUp, text, 14));
    timeoutRow->addWidget(_down);
    timeoutRow->addWidget(_up);
    timeoutRow->addStretch(1);
    static_cast<QVBoxLayout*>(_timeoutBlock->layout())->addLayout(timeoutRow);
}

void _ScriptEditorDialog::addFormRows(QVBoxLayout* column, QWidget* form) {
    auto* localRow = new QHBoxLayout;
    _runLocallySwitch = new SwitchButton(form);
    _runLocallySwitch->setObjectName(QStringLiteral("runLocally"));
    localRow->addWidget(_runLocallySwitch);
    auto* localTexts = new QVBoxLayout;
    _runLocallyLabel = new QLabel(form);
    _runLocallySubtitle = new QLabel(form);
    mcp_ui_core::holdReadableTone(_runLocallySubtitle, QColor(0x808080), QStringLiteral("font-size: 11px;"));
    localTexts->addWidget(_runLocallyLabel);
    localTexts->addWidget(_runLocallySubtitle);
    localRow->addLayout(localTexts, 1);
    column->addLayout(localRow);
    _serverNote = new QLabel(form);
    _serverNote->setWordWrap(true);
    mcp_ui_core::holdReadableTone(_serverNote, QColor(0x808080), QStringLiteral("font-size: 11px;"));
    column->addWidget(_serverNote);
}

void _ScriptEditorDialog::addGenerateExtras(QHBoxLayout* row, QWidget* card) {
    _commentsSwitch = new SwitchButton(card);
    _commentsSwitch->setObjectName(QStringLiteral("withComments"));
    _commentsSwitch->setChecked(true);
    row->addWidget(_commentsSwitch);
    _commentsLabel = new QLabel(card);
    row->addWidget(_commentsLabel);
}

void _ScriptEditorDialog::addCardRows(QVBoxLayout* cardColumn, QWidget* card) {
    _noModel = new QLabel(card);
    mcp_ui_core::holdReadableTone(_noModel, QColor(0x808080));
    _noModel->setWordWrap(true);
    cardColumn->addWidget(_noModel);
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

QStringList _ScriptEditorDialog::kindState() const {
    return {_sshHost,     QString::number(_sshPort),        _sshUsername,
            _sshPassword, QString::number(_timeoutSeconds), _runLocally ? QStringLiteral("1") : QStringLiteral("0")};
}

void _ScriptEditorDialog::refreshButtons() {
    const bool generating = _generateAction->isBusy();
    const bool modelReady = script_generation::anyModelConfigured() || script_generation::sessionModel();
    _saveButton->setEnabled(!_saveAction->isBusy());
    _generate->setEnabled(!generating && modelReady);
    _noModel->setVisible(!modelReady);
    _runButton->setEnabled(!generating && !_runAction->isBusy() && _canTestRun());
    const bool local = _canUseLocalShellMode();
    _runLocallySwitch->setVisible(local);
    _runLocallyLabel->setVisible(local);
    _runLocallySubtitle->setVisible(local);
    _serverNote->setVisible(!local);
    _connection->setIcon(
        glyphIcon(Glyph::server, _hasLocalSshConfig() ? kGreen : palette().color(QPalette::WindowText), 18));
}

void _ScriptEditorDialog::formResized() {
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

void _ScriptEditorDialog::relabelKind(const L& l) {
    _connection->setToolTip(_hasLocalSshConfig() ? l.sshEdTooltipOwn().arg(_sshHost) : l.sshEdTooltip());
    _timeoutLabel->setText(l.sshEdTimeout());
    _secondsLabel->setText(l.sshEdSeconds());
    _runLocallyLabel->setText(l.sshEdRunLocally());
    _runLocallySubtitle->setText(_runLocally ? l.sshEdRunsLocal() : l.sshEdRunsSsh());
    _serverNote->setText(l.sshEdServerNote());
    _commentsLabel->setText(l.sshEdWithComments());
    _noModel->setText(l.seNoLlmLong());
}

// ---- actions ----------------------------------------------------------------------------

void _ScriptEditorDialog::_save() {
    const std::optional<QString> typedName = nameOrHint();
    if (!typedName) return;
    // What stands in the fields now is saved, whatever runs meanwhile.
    const QString name = *typedName;
    const QString content = code();
    const QString description = _descCtrl->text().trimmed();
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    const QString system = _systemPromptCtrl->toPlainText().trimmed();
    const std::optional<norbrel_api::ServerApiClient> serverClient = client();
    // The server runs its scripts over SSH: a switch the editor no longer shows is
    // not stored with the script there.
    const bool runLocally = _runLocally && !serverClient;
    saveThrough([=, this]() -> QCoro::Task<void> {
        if (_existing) {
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
            auto updating = ScriptLibraryService::instance().updateScript(_existing->copyWith(values), serverClient);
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
    });
}

void _ScriptEditorDialog::_testRun() {
    const L& l = L::of(this);
    const QString name = _nameCtrl->text().trimmed();
    const QString content = code().trimmed();
    if (content.isEmpty()) {
        hint(l.seNoContentToTest());
        return;
    }
    if (!runsLocally() && !_hasSshForTest()) {
        hint(l.sshEdNotConfigured());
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
    const std::optional<QString> request = requestOrHint();
    if (!request) return;
    const L& l = L::of(this);
    const QString choice = modelChoice();
    ScriptDraft draftOf;
    draftOf.system = systemMessage(_systemPromptCtrl->toPlainText(), _withComments);
    draftOf.user = userMessage(*request, _withComments);
    draftOf.tokens = kTokenLimit;
    draftOf.chooseModel = [choice]() -> QCoro::Task<std::shared_ptr<LLMService>> {
        auto choosing = script_generation::chooseFallbackModel(choice);
        std::shared_ptr<LLMService> llm = co_await std::move(choosing);
        // Neither configured model took: the model of the open chat task
        // writes the script, as the no-model note promises.
        co_return llm ? llm : script_generation::sessionModel();
    };
    draftOf.noModel = l.seNoLlmLong();
    draftOf.failedPrefix = l.seGenerationFailed();
    draftOf.failureLog = QStringLiteral("[ScriptLibrary] LLM generation failed: ");
    draftOf.apply = [this, request = *request](QString answer, std::shared_ptr<LLMService>) -> QCoro::Task<void> {
        takeScriptDraft(answer, request);
        co_return;
    };
    draft(std::move(draftOf));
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

} // namespace norbrel
