#include "norbrel/screens/tool_registry/manual_install_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/log_view.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
using mcp_ui_core::AsyncAction;

namespace norbrel::tool_registry {

namespace {

// The kind of an output line, by the first rule that applies.
LogKind kindOf(const QString& line) {
    if (line.startsWith(u"✓"_s)) return LogKind::success;
    if (line.startsWith(u">"_s)) return LogKind::system;
    if (line.startsWith(u"⚠"_s)) return LogKind::warning;
    const QString lower = line.toLower();
    if (lower.contains(u"npm error"_s) || lower.contains(u"error:"_s)) return LogKind::error;
    return LogKind::info;
}

} // namespace

ManualInstallDialog::ManualInstallDialog(std::optional<Definition> existing, ModeSource mode, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{false, 560, 0, 0, 360}, parent),
      _existing(std::move(existing)),
      _mode(std::move(mode)) {
    setObjectName(u"manualInstallDialog"_s);
    setMinimumWidth(320);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::wrench, palette().color(QPalette::Highlight), 20).pixmap(20, 20));
    header->addWidget(icon);
    auto* title = new QLabel(this);
    title->setObjectName(u"dialogTitle"_s);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    _closeIcon = new QToolButton(this);
    _closeIcon->setObjectName(u"closeIcon"_s);
    _closeIcon->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    _closeIcon->setFocusPolicy(Qt::NoFocus);
    connect(_closeIcon, &QToolButton::clicked, this, [this] { done(_done); });
    header->addWidget(_closeIcon);
    body()->addLayout(header);
    auto* intro = new QLabel(this);
    intro->setWordWrap(true);
    mcp_ui_core::holdReadableTone(intro, palette().color(QPalette::Mid));
    body()->addWidget(intro);

    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    _name = new QLineEdit(this);
    _name->setObjectName(u"nameField"_s);
    form->addRow(QString(), _name);
    _url = new QLineEdit(this);
    _url->setObjectName(u"urlField"_s);
    form->addRow(QString(), _url);
    _type = new QComboBox(this);
    _type->setObjectName(u"typeField"_s);
    _type->addItem(QString(), u"nodejs"_s);
    _type->addItem(QString(), u"python"_s);
    _method = new QComboBox(this);
    _method->setObjectName(u"methodField"_s);
    auto* choices = new QHBoxLayout;
    auto* typeColumn = new QFormLayout;
    typeColumn->setRowWrapPolicy(QFormLayout::WrapAllRows);
    typeColumn->addRow(QString(), _type);
    auto* methodColumn = new QFormLayout;
    methodColumn->setRowWrapPolicy(QFormLayout::WrapAllRows);
    methodColumn->addRow(QString(), _method);
    choices->addLayout(typeColumn, 1);
    choices->addLayout(methodColumn, 1);
    form->addRow(choices);
    _package = new QLineEdit(this);
    _package->setObjectName(u"packageField"_s);
    form->addRow(QString(), _package);
    _command = new QPlainTextEdit(this);
    _command->setObjectName(u"commandField"_s);
    _command->setReadOnly(true);
    _command->setTabChangesFocus(true);
    _command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _command->setFixedHeight(_command->fontMetrics().lineSpacing() * 4 + 12);
    _regenerate = new QToolButton(this);
    _regenerate->setObjectName(u"regenerateCommand"_s);
    _regenerate->setIcon(glyphIcon(Glyph::reload, palette().color(QPalette::Highlight), 18));
    _regenerate->setFocusPolicy(Qt::StrongFocus);
    connect(_regenerate, &QToolButton::clicked, this, &ManualInstallDialog::regenerateCommand);
    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(_command, 1);
    commandRow->addWidget(_regenerate, 0, Qt::AlignBottom);
    form->addRow(QString(), commandRow);
    body()->addLayout(form);

    _output = new LogView(this);
    _output->setObjectName(u"installOutput"_s);
    _output->setFixedHeight(180);
    body()->addWidget(_output);
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(u"saveError"_s);
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(u"color: %1;"_s.arg(StatusChip::toneColor(ChipTone::error).name()));
    body()->addWidget(_errorLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _close = makeButton(QString(), this, u"text"_s);
    _close->setObjectName(u"closeButton"_s);
    connect(_close, &QPushButton::clicked, this, [this] { done(_done); });
    _cancelRun = makeButton(QString(), this, u"text"_s);
    _cancelRun->setObjectName(u"cancelRun"_s);
    _saveInfo = makeButton(QString(), this, u"outlined"_s);
    _saveInfo->setObjectName(u"saveInfo"_s);
    _saveInfo->setIcon(glyphIcon(Glyph::floppy, palette().color(QPalette::Highlight), 16));
    connect(_saveInfo, &QPushButton::clicked, this, &ManualInstallDialog::saveInfo);
    _execute = makeButton(QString(), this);
    _execute->setObjectName(u"executeSave"_s);
    connect(_execute, &QPushButton::clicked, this, &ManualInstallDialog::execute);
    buttons->addWidget(_close);
    buttons->addWidget(_cancelRun);
    buttons->addWidget(_saveInfo);
    buttons->addWidget(_execute);
    body()->addLayout(buttons);
    setCancelButton(_close);
    setDefaultButton(_execute);

    _running = new AsyncAction(this);
    _running->setCancelButton(_cancelRun);
    connect(_running, &AsyncAction::busyChanged, this, &ManualInstallDialog::refresh);

    if (_existing) {
        _name->setText(_existing->displayName());
        _url->setText(_existing->githubUrl());
        _package->setText(_existing->packageName());
        _runtime = _existing->language() == u"python"_s ? u"python"_s : u"nodejs"_s;
        if (_runtime == u"python"_s) _pythonMethod = _existing->installType() == u"pip"_s ? u"pip"_s : u"uvx"_s;
        else _nodeMethod = _existing->installType() == u"npx"_s ? u"npx"_s : u"npm"_s;
    }
    _type->setCurrentIndex(_runtime == u"python"_s ? 1 : 0);
    fillMethods();
    connect(_type, &QComboBox::activated, this, [this](int index) { setRuntime(_type->itemData(index).toString()); });
    connect(_method, &QComboBox::activated, this,
            [this](int index) { setMethod(_method->itemData(index).toString()); });
    connect(_package, &QLineEdit::textChanged, this, [this] {
        if (!isRunning() && !_done) regenerateCommand();
        refresh();
    });
    connect(_package, &QLineEdit::cursorPositionChanged, this, [this] {
        if (!isRunning() && !_done) regenerateCommand();
    });
    regenerateCommand();
    relabelOnLanguageChange(this, [this, title, intro, form, typeColumn, methodColumn, commandRow] {
        const L& l = L::of(this);
        title->setText(_existing ? l.regEditTitle() : l.regManualTitle());
        _closeIcon->setToolTip(l.cancel());
        _closeIcon->setAccessibleName(l.cancel());
        intro->setText(l.regManualIntro());
        _name->setPlaceholderText(l.regNameHint());
        _url->setPlaceholderText(l.regUrlHint());
        _package->setPlaceholderText(l.regPackageHint());
        _command->setPlaceholderText(l.regCommandsHint());
        _regenerate->setToolTip(l.regRegenerate());
        _regenerate->setAccessibleName(l.regRegenerate());
        _output->copyButton()->setToolTip(l.regCopyOutput());
        const std::pair<QFormLayout*, std::pair<QWidget*, QString>> captions[] = {
            {form, {_name, l.regName()}},       {form, {_url, l.regUrlOptional()}},
            {typeColumn, {_type, l.regType()}}, {methodColumn, {_method, l.regMethod()}},
            {form, {_package, l.regPackage()}},
        };
        for (const auto& [layout, field] : captions)
            if (auto* caption = qobject_cast<QLabel*>(layout->labelForField(field.first)))
                caption->setText(field.second);
        if (auto* caption = qobject_cast<QLabel*>(form->labelForField(commandRow))) caption->setText(l.regCommands());
        _type->setItemText(0, l.regNodeJs());
        _type->setItemText(1, l.regPython());
        _cancelRun->setText(l.cancel());
        _saveInfo->setText(l.regSaveInfo());
        fillMethods();
        refresh();
    });
}

QCoro::Task<bool> ManualInstallDialog::ask(QWidget* context, std::optional<Definition> existing, ModeSource mode) {
    auto* dialog = new ManualInstallDialog(std::move(existing), std::move(mode), context);
    const QVariant answer = co_await AdaptiveDialogFrame::exec(context, dialog);
    co_return answer.toBool();
}

QString ManualInstallDialog::effectiveInstallType() const {
    return _runtime == u"nodejs"_s ? _nodeMethod : _pythonMethod;
}

ManualFields ManualInstallDialog::fields() const {
    return ManualFields{_name->text(), _url->text(), _runtime, effectiveInstallType(), _package->text()};
}

void ManualInstallDialog::fillMethods() {
    const L& l = L::of(this);
    _method->clear();
    if (_runtime == u"nodejs"_s) {
        _method->addItem(l.regMethodNpm(), u"npm"_s);
        _method->addItem(l.regMethodNpx(), u"npx"_s);
        _method->setCurrentIndex(_nodeMethod == u"npx"_s ? 1 : 0);
    } else {
        _method->addItem(l.regMethodUvx(), u"uvx"_s);
        _method->addItem(l.regMethodPip(), u"pip"_s);
        _method->setCurrentIndex(_pythonMethod == u"pip"_s ? 1 : 0);
    }
}

void ManualInstallDialog::setRuntime(const QString& runtime) {
    _runtime = runtime == u"python"_s ? u"python"_s : u"nodejs"_s;
    _type->setCurrentIndex(_runtime == u"python"_s ? 1 : 0);
    fillMethods();
    regenerateCommand();
}

void ManualInstallDialog::setMethod(const QString& method) {
    if (_runtime == u"nodejs"_s) _nodeMethod = method == u"npx"_s ? u"npx"_s : u"npm"_s;
    else _pythonMethod = method == u"pip"_s ? u"pip"_s : u"uvx"_s;
    fillMethods();
    regenerateCommand();
}

void ManualInstallDialog::regenerateCommand() {
    QString package = _package->text().trimmed();
    if (effectiveInstallType() == u"pip"_s) package = GithubMcpRuntimeService::_normalizeGithubBlobToRaw(package);
    QString text = commandDisplay(effectiveInstallType(), package);
    if (effectiveInstallType() == u"pip"_s && GithubMcpRuntimeService::_looksLikeRequirementsSpec(package) &&
        !package.isEmpty())
        text = u"pip install -r "_s + shellQuoted(package);
    if (_command->toPlainText() != text) _command->setPlainText(text);
}

bool ManualInstallDialog::isRunning() const { return _running->isBusy(); }

QString ManualInstallDialog::errorText() const { return _error; }

void ManualInstallDialog::refresh() {
    const L& l = L::of(this);
    const bool running = isRunning();
    const bool locked = running || _done;
    for (QWidget* w : QList<QWidget*>{_name, _url, _type, _method, _package, _command, _regenerate})
        w->setEnabled(!locked);
    const bool hasPackage = !_package->text().trimmed().isEmpty();
    _closeIcon->setEnabled(!running);
    _close->setText(_done ? l.close() : l.cancel());
    _close->setVisible(!running);
    _saveInfo->setVisible(_existing.has_value() && !running && !_done);
    _saveInfo->setEnabled(hasPackage);
    _execute->setEnabled(!locked && hasPackage);
    _execute->setText(running ? l.regRunning() : _done ? l.regDone() : l.regExecuteSave());
    _execute->setIcon(glyphIcon(running ? Glyph::hourglass : _done ? Glyph::check : Glyph::play, Qt::white, 16));
    _output->setVisible(_output->model().rowCount() > 0);
    const QColor frame = _done               ? StatusChip::toneColor(ChipTone::success)
                         : !_error.isEmpty() ? StatusChip::toneColor(ChipTone::error)
                                             : QColor();
    _output->setStyleSheet(frame.isValid()
                               ? u"#installOutput { border: 1.5px solid %1; border-radius: 6px; }"_s.arg(frame.name())
                               : QString());
    _errorLabel->setText(_error.isEmpty() ? QString() : l.regSaveFailed().arg(shownError(l, _error)));
    _errorLabel->setVisible(!_error.isEmpty());
}

void ManualInstallDialog::append(const QString& line, std::optional<LogKind> kind) {
    if (line.trimmed().isEmpty()) return;
    _output->append(LogEntry{kind.value_or(kindOf(line)), mcp_core::DateTime::now(), line, std::nullopt});
    _output->setVisible(true);
}

void ManualInstallDialog::finishDone(const QString& line) {
    _done = true;
    append(line);
    refresh();
    QPointer<ManualInstallDialog> self(this);
    mcp_core::Clock::instance().singleShot(std::chrono::seconds(2), this, [self] {
        if (self) self->done(true);
    });
}

void ManualInstallDialog::execute() {
    const ManualFields input = fields();
    if (input.package.trimmed().isEmpty() || isRunning() || _done) return;
    _error.clear();
    _output->model().clear();
    const Definition definition = buildManualDefinition(input, _existing);
    const ModeSource mode = _mode;
    const QString command = _command->toPlainText();
    QPointer<ManualInstallDialog> self(this);
    _running->run(
        [self, definition, mode, input, command](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            const L& l = L::of(self);
            const RegistryMode current = mode();
            if (current.remote) {
                self->append(l.regSendingRemote());
                try {
                    if (!current.client) throw std::runtime_error(l.regNoServerClient().toStdString());
                    const mcp_core::Json answer = co_await current.client->installRegistryServer(definition.toJson());
                    if (!self) co_return;
                    if (const mcp_core::Json* logs = mcp_core::json::find(answer, "logs"); logs && logs->is_array())
                        for (const auto& line : *logs)
                            if (line.is_string()) self->append(QString::fromStdString(line.get<std::string>()));
                    if (mcp_core::json::boolOr(answer, "success", false)) {
                        self->finishDone(L::of().regServerInstalledRemote().arg(definition.displayName()));
                    } else {
                        self->_error = mcp_core::json::textOr(answer, "error", L::of().regInstallFailedServer());
                        if (self->_error.isEmpty()) self->_error = L::of().regInstallFailedServer();
                    }
                } catch (const std::exception& e) {
                    if (self) self->_error = mcp_core::errorText(e);
                }
                if (self) self->refresh();
                co_return;
            }

            if (auto refused = refusedManualPackage(input)) {
                self->append(L::of().regErrorText().arg(*refused), LogKind::error);
                co_return;
            }
            if (input.installType == u"npx"_s) {
                self->append(L::of().regNoInstallCommands());
            } else {
                for (const QString& line : command.split(QLatin1Char('\n')))
                    if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1Char('#')))
                        self->append(u"> "_s + line.trimmed());
            }
            auto onProgress = [self](const GhMcpInstallProgress& progress) {
                if (self) self->append(shownError(L::of(self), progress.message));
            };
            const std::optional<QString> error =
                co_await GithubMcpRuntimeService::instance().install(definition, onProgress, cancel);
            if (!self || error) co_return;
            self->append(L::of().regInstallSucceeded());
            try {
                co_await storeInstalledManual(definition);
            } catch (const std::exception& e) {
                if (self) {
                    self->_error = mcp_core::errorText(e);
                    self->refresh();
                }
                co_return;
            }
            if (self) self->finishDone(L::of().regServerRegistered().arg(definition.displayName()));
        });
    refresh();
}

void ManualInstallDialog::saveInfo() {
    if (_package->text().trimmed().isEmpty() || isRunning() || _done) return;
    const Definition definition = buildManualDefinition(fields(), _existing);
    QPointer<ManualInstallDialog> self(this);
    _running->run([self, definition](QPointer<QWidget>) -> QCoro::Task<void> {
        try {
            co_await saveInfoOnly(definition);
        } catch (const std::exception& e) {
            if (self) {
                self->_error = mcp_core::errorText(e);
                self->refresh();
            }
            co_return;
        }
        if (self) self->finishDone(L::of(self).regServerSavedInfo().arg(definition.displayName()));
    });
    refresh();
}

void ManualInstallDialog::cancelRun() { _running->cancel(); }

} // namespace norbrel::tool_registry
