/*
 * Gathers what a skill export or import needs from the user: a folder, a file name, a file to
 * read, or leave to overwrite. Each function is a coroutine that awaits a picker or a dialog and
 * reduces the outcome to an optional or a bool. FilenameDialog is the one dialog built here; it
 * closes with the trimmed name as its answer, or with none when cancelled, and showFilenameDialog
 * translates that for the caller.
 */
#include "norbrel/screens/skills/skill_package_dialogs.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
DialogOptions filenameFrame() {
    DialogOptions options;
    options.barrierDismissible = false;
    options.maxWidth = 460;
    return options;
}
} // namespace

FilenameDialog::FilenameDialog(ShownText title, const QString& suggestedName, QWidget* parent)
    : AdaptiveDialogFrame(filenameFrame(), parent) {
    setObjectName(QStringLiteral("dialogFrame"));
    auto* heading = mcp_ui_core::labelled(new QLabel(this), std::move(title));
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", "headlineMedium");
    heading->setWordWrap(true);
    body()->addWidget(heading);
    auto* label = labelled(new QLabel(this), &L::skillFilename);
    body()->addWidget(label);
    _field = new QLineEdit(suggestedName, this);
    _field->setObjectName(QStringLiteral("filenameField"));
    label->setBuddy(_field);
    body()->addWidget(_field);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("filenameError"));
    _error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    _error->hide();
    body()->addWidget(_error);
    // The two texts are left empty here because labelled() supplies them below.
    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), QStringLiteral("exportButton"));
    _cancel = answers.cancel;
    _export = answers.action;
    labelled(_cancel, &L::cancel);
    labelled(_export, &L::skillExportButton);
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_export, &QPushButton::clicked, this, &FilenameDialog::accept);
    connect(_field, &QLineEdit::returnPressed, this, &FilenameDialog::accept);
    // textEdited reports the user's typing and not changes made by code, so the error goes away as
    // soon as the name is being corrected.
    connect(_field, &QLineEdit::textEdited, this, [this] { _error->hide(); });
    // Giving focus to the dialog puts the cursor in the name field.
    setFocusProxy(_field);
}

// Serves both the button and Enter. " skill.md " is answered as "skill.md", while a name of blanks
// alone shows the error and keeps the dialog open.
void FilenameDialog::accept() {
    const QString name = _field->text().trimmed();
    if (name.isEmpty()) {
        _error->setText(L::of().skillFilenameEmpty());
        _error->show();
        _field->setFocus();
        return;
    }
    done(name);
}

QCoro::Task<std::optional<QString>> SkillPackageDialogs::pickExportDirectory(QWidget* /*context*/) {
    auto picking = SettingsVaultService::instance().pickExportDirectory();
    co_return co_await picking;
}

QCoro::Task<std::optional<QString>> SkillPackageDialogs::showFilenameDialog(QWidget* context, QString suggestedName,
                                                                            ShownText title) {
    auto* dialog = new FilenameDialog(std::move(title), suggestedName);
    auto showing = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await showing;
    // Cancel calls done() without a value, which arrives as an invalid QVariant. A name from
    // accept() is never empty, so callers can tell the two apart by the optional alone.
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

QCoro::Task<std::optional<QString>> SkillPackageDialogs::pickImportFile(QWidget* /*context*/, QString title,
                                                                        QStringList extensions) {
    auto picking = NativeFileDialogs::pickFile(title, extensions);
    std::optional<QString> chosen = co_await picking;
    // An empty path counts as no choice, so a returned value always holds some text.
    if (!chosen || chosen->isEmpty()) co_return std::nullopt;
    co_return chosen;
}

// The caller supplies title and text; only the button labels are fixed here.
QCoro::Task<bool> SkillPackageDialogs::confirmOverwrite(QWidget* context, ShownText title, ShownText text) {
    ConfirmOptions options;
    options.title = title;
    options.text = text;
    options.confirmLabel = lookedUp(&L::skillOverwrite);
    options.cancelLabel = lookedUp(&L::cancel);
    options.barrierDismissible = false;
    auto asking = ConfirmDialog::ask(context, options);
    co_return co_await asking;
}

} // namespace norbrel
