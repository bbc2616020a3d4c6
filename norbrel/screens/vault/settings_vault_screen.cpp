/*
 * Builds the page that exports the settings to a password-protected file and restores them from
 * one. Each direction has an AsyncAction running one coroutine, which moves through chooser,
 * dialogs and vault service and holds the screen through a QPointer, since it can be closed during
 * a wait. The _exporting and _importing flags mark the stretches of real work, as opposed to an
 * open dialog; together with the actions' busy state they decide labels, enabled state and cancel
 * buttons. build() runs again on a language change and applies the flags to the new buttons.
 */
#include "norbrel/screens/vault/settings_vault_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/vault/vault_dialogs.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QCoroTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// QColor ignores the alpha byte when built from a plain RGB number, so these are opaque. infoBox
// sets the alpha on its own copies.
const QColor kGreen(0xFF4CAF50);
const QColor kGrey(0xFF9E9E9E);
const QColor kOrange(0xFFFB8C00);

// "/home/me/backup.nbv" gives "backup.nbv", and a name without a slash comes back whole. It
// expects forward slashes, which Qt uses in its paths on every platform.
QString lastPart(const QString& path) { return path.section(u'/', -1); }

// The chooser's error as the user reads it: without the generic prefix.
QString chooserError(const std::exception& e) {
    QString text = mcp_core::errorText(e);
    const int at = text.indexOf(u"Exception: "_s);
    // 11 is the length of "Exception: " with its space. Only the first occurrence is removed, and
    // a text without it is returned unchanged.
    if (at >= 0) text.remove(at, 11);
    return text;
}

QWidget* infoBox(QWidget* parent, const QString& name, Glyph icon, const QColor& color, const QString& title,
                 const QString& text) {
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    QColor tint = color;
    // The background and the border are the same colour at 28 and 110 out of 255, so the box stays
    // a light tint over a light or a dark theme.
    tint.setAlpha(28);
    QColor border = color;
    border.setAlpha(110);
    // HexArgb keeps the alpha in the name: the green background becomes #1c4caf50. The plain
    // name() would drop it and give a solid box. The id selector keeps frame and tint off the
    // labels inside, as QLabel is itself a QFrame.
    box->setStyleSheet(u"QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"_s.arg(
        name, tint.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    auto* glyph = new QLabel(box);
    glyph->setPixmap(glyphIcon(icon, color, 20).pixmap(20, 20));
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* heading = new QLabel(title, box);
    // The names of the children derive from the box's name, so includedBox contains
    // includedBoxTitle and includedBoxText.
    heading->setObjectName(name + u"Title"_s);
    mcp_ui_core::holdReadableTone(heading, color, u"font-weight: 600;"_s);
    auto* body = new QLabel(text, box);
    body->setObjectName(name + u"Text"_s);
    body->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(body);
    row->addLayout(column, 1);
    return box;
}

// An icon in the text's colour, drawn anew when a theme switch changes
// that colour (a restore that turns a dark theme light).
class TextColouredGlyph : public QLabel {
public:
    // _drawnIn starts as an invalid colour, which equals no palette colour, so this first draw
    // always sets a pixmap.
    TextColouredGlyph(Glyph glyph, QWidget* parent) : QLabel(parent), _glyph(glyph) { draw(); }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A style sheet or style change can alter the text colour as well as a palette change, so
        // both are followed.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) draw();
    }

private:
    void draw() {
        const QColor ink = palette().color(QPalette::WindowText);
        // These events also come when the text colour stays the same; the comparison avoids
        // drawing the same icon again.
        if (ink == _drawnIn) return;
        _drawnIn = ink;
        setPixmap(glyphIcon(_glyph, ink, 20).pixmap(20, 20));
    }
    Glyph _glyph;
    QColor _drawnIn;
};

QWidget* sectionHeader(QWidget* parent, Glyph icon, const QString& title) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 8, 0, 0);
    auto* glyph = new TextColouredGlyph(icon, header);
    glyph->setObjectName(u"sectionIcon"_s);
    auto* label = new QLabel(title, header);
    label->setStyleSheet(u"font-weight: 700;"_s);
    row->addWidget(glyph);
    row->addWidget(label, 1);
    return header;
}

} // namespace

SettingsVaultScreen::SettingsVaultScreen(AppScope* scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QString::fromLatin1(screens::kSettingsVaultScreen));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(L::of(this).settingsVault(), this);
    column->addWidget(_header);
    // Both actions have to exist before build(), which connects the cancel buttons to them and,
    // through setExporting and setImporting, asks whether they are busy.
    _exportAction = new AsyncAction(this);
    _importAction = new AsyncAction(this);
    // Passes the flag back unchanged. The call is only there to work out the button again, since
    // its enabled state also depends on the action's busy state.
    connect(_exportAction, &AsyncAction::busyChanged, this, [this] { setExporting(_exporting); });
    connect(_importAction, &AsyncAction::busyChanged, this, [this] { setImporting(_importing); });
    build();
}

SettingsVaultScreen::~SettingsVaultScreen() = default;

// Creates the whole page below the header anew, so that every text comes from the current
// language. The button members then point to the new widgets; pointers to the old ones must not be
// kept across a call.
void SettingsVaultScreen::build() {
    const L& l = L::of(this);
    // The cast holds because the constructor installs a QVBoxLayout before it calls this.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Position 0 is the header, which stays, and position 1 is the scroll area of an earlier
    // build. On the first call the count is 1 and nothing is taken out.
    if (QLayoutItem* old = column->count() > 1 ? column->takeAt(1) : nullptr) {
        // takeAt hands over the layout item but does not delete its widget, so both need deleting.
        // The widget goes through deleteLater, as this can run while its events are still being
        // handled.
        if (QWidget* w = old->widget()) w->deleteLater();
        delete old;
    }
    _header->setTitle(l.settingsVault());

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"vaultScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    page->setObjectName(u"page"_s);
    auto* list = new QVBoxLayout(page);
    list->setContentsMargins(16, 16, 16, 24);
    list->setSpacing(12);

    auto* intro = new QHBoxLayout;
    auto* lock = new QLabel(page);
    lock->setObjectName(u"lockIcon"_s);
    lock->setFixedSize(48, 48);
    lock->setAlignment(Qt::AlignCenter);
    lock->setStyleSheet(u"background: rgba(33, 150, 243, 40); border-radius: 12px;"_s);
    lock->setPixmap(glyphIcon(Glyph::lock, QColor(0xFF2196F3), 28).pixmap(28, 28));
    auto* introText = new QVBoxLayout;
    auto* title = new QLabel(l.vaultBackupTitle(), page);
    title->setObjectName(u"vaultTitle"_s);
    title->setProperty("role", "titleLarge");
    title->setStyleSheet(u"font-weight: 700;"_s);
    title->setWordWrap(true);
    auto* line = new QLabel(l.vaultBackupLine(), page);
    line->setWordWrap(true);
    introText->addWidget(title);
    introText->addWidget(line);
    intro->addWidget(lock, 0, Qt::AlignTop);
    intro->addLayout(introText, 1);
    list->addLayout(intro);

    const QString included = QStringList{l.vaultIncludedConfiguration(), l.vaultIncludedServers(),
                                         l.vaultIncludedScripts(), l.vaultIncludedTasks(), l.vaultIncludedSkills()}
                                 .join(u'\n');
    list->addWidget(infoBox(page, u"includedBox"_s, Glyph::checkCircle, kGreen, l.vaultIncludedTitle(), included));
    list->addWidget(infoBox(page, u"neverIncludedBox"_s, Glyph::info, kGrey, l.vaultNeverIncludedTitle(),
                            l.vaultNeverIncludedText()));

    list->addWidget(sectionHeader(page, Glyph::download, l.vaultExportHeader()));
    auto* exportLine = new QLabel(l.vaultExportLine(), page);
    exportLine->setWordWrap(true);
    list->addWidget(exportLine);
    // Created without a text; setExporting at the end of build() sets the label that fits the
    // current state.
    _exportButton = makeButton(QString(), page);
    _exportButton->setObjectName(u"exportVaultButton"_s);
    _exportButton->setMinimumHeight(44);
    list->addWidget(_exportButton);
    connect(_exportButton, &QPushButton::clicked, this, &SettingsVaultScreen::startExport);
    _exportCancel = makeButton(l.vaultCancel(), page, u"text"_s);
    _exportCancel->setObjectName(u"exportCancelButton"_s);
    list->addWidget(_exportCancel, 0, Qt::AlignLeft);
    // The click goes straight to the action, whose token doExport passes to the vault service. The
    // coroutine then ends through VaultCancelled.
    connect(_exportCancel, &QPushButton::clicked, _exportAction, &AsyncAction::cancel);

    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    list->addWidget(divider);

    list->addWidget(sectionHeader(page, Glyph::folderOpen, l.vaultImportHeader()));
    auto* importLine = new QLabel(l.vaultImportLine(), page);
    importLine->setWordWrap(true);
    list->addWidget(importLine);
    _importButton = makeButton(QString(), page);
    _importButton->setObjectName(u"importVaultButton"_s);
    _importButton->setMinimumHeight(44);
    // The label is white, so the orange is passed through readableTone against white instead of
    // being used as it is. The disabled and focus states need rules of their own, since the style
    // sheet replaces the native look.
    _importButton->setStyleSheet(
        u"QPushButton { background: %1; color: white; }"
        "QPushButton:disabled { background: #FFCC80; color: #FFFFFF; }"
        "QPushButton:focus { border: 2px solid #FFE0B2; }"_s.arg(
            mcp_ui_core::readableTone(kOrange, QColor(Qt::white)).name()));
    list->addWidget(_importButton);
    connect(_importButton, &QPushButton::clicked, this, &SettingsVaultScreen::startImport);
    _importCancel = makeButton(l.vaultCancel(), page, u"text"_s);
    _importCancel->setObjectName(u"importCancelButton"_s);
    list->addWidget(_importCancel, 0, Qt::AlignLeft);
    connect(_importCancel, &QPushButton::clicked, _importAction, &AsyncAction::cancel);
    list->addStretch(1);

    scroll->setWidget(page);
    column->addWidget(scroll, 1);
    // A rebuild during a running export or import gives new buttons; these calls put them into the
    // state the flags describe. They come last because they touch the buttons made above.
    setExporting(_exporting);
    setImporting(_importing);
}

void SettingsVaultScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The test of _header keeps out an event that arrives before the constructor has created the
    // header, when there is no layout to build into.
    if (event->type() == QEvent::LanguageChange && _header) build();
}

// The flag and the busy state mean different things. While the chooser or a dialog is open, on is
// false but the action is busy: the button keeps its usual label, is disabled, and no cancel
// button shows. During the writing both are true, so the label changes and cancel appears.
void SettingsVaultScreen::setExporting(bool on) {
    _exporting = on;
    setButton(_exportButton, !on && !_exportAction->isBusy(),
              on ? L::of(this).vaultEncrypting() : L::of(this).vaultExportButton());
    _exportCancel->setVisible(on && _exportAction->isBusy());
    _exportCancel->setEnabled(true);
}

void SettingsVaultScreen::setImporting(bool on) {
    _importing = on;
    // _decrypting never outlasts the stretch it was set for. doImport calls this with false after
    // the decryption, so the later restore starts with it cleared.
    if (!on) _decrypting = false;
    setButton(_importButton, !on && !_importAction->isBusy(),
              on ? L::of(this).vaultDecrypting() : L::of(this).vaultImportButton());
    // Cancel is offered only during the decryption. In the restore stage on is true but
    // _decrypting is false, so the button stays hidden.
    _importCancel->setVisible(on && _decrypting && _importAction->isBusy());
    _importCancel->setEnabled(true);
}

void SettingsVaultScreen::setButton(QPushButton* button, bool enabled, QString label) {
    // A disabled button hands its focus to the next widget of the window,
    // which is the home's menu rail; the page holds it instead, and gives it
    // back to the button once the button can be pressed again.
    if (!enabled && button->hasFocus()) {
        _focusBack = button;
        // Has to come before setEnabled below: once the button is disabled, Qt has already moved
        // the focus on and hasFocus() would be false.
        setFocus(Qt::OtherFocusReason);
    }
    button->setEnabled(enabled);
    // Export and import share this method, so only the button that gave up the focus gets it back.
    // Enabling the other one leaves _focusBack alone.
    if (enabled && _focusBack == button) {
        _focusBack.clear();
        // If the user has moved the focus elsewhere in the meantime, the page no longer has it and
        // it is not pulled back.
        if (hasFocus()) button->setFocus(Qt::OtherFocusReason);
    }
    // A button reads "&" as the mark of its shortcut letter; the labels show it as written.
    button->setText(label.replace(u'&', u"&&"_s));
}

void SettingsVaultScreen::showError(const QString& message) {
    SnackBar::show(this, message, SnackKind::error, SnackDuration::fourSeconds, QColor(0xFFEF5350));
}

void SettingsVaultScreen::showSuccess(const QString& message) {
    SnackBar::show(this, message, SnackKind::success, SnackDuration::fourSeconds, QColor(0xFF4CAF50));
}

// Starts the export on its action and returns what run() reports about the start, not about the
// outcome, which the user gets as a message.
bool SettingsVaultScreen::startExport() {
    QPointer<SettingsVaultScreen> self(this);
    const bool started =
        _exportAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            if (!self) co_return;
            auto running = self->doExport(cancel);
            co_await running;
            // Covers the early ends of doExport, such as a closed chooser. The action is still
            // busy here, so the button stays off until busyChanged calls setExporting again.
            if (self) self->setExporting(false);
        });
    return started;
}

bool SettingsVaultScreen::startImport() {
    QPointer<SettingsVaultScreen> self(this);
    const bool started =
        _importAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            if (!self) co_return;
            auto running = self->doImport(cancel);
            co_await running;
            if (self) self->setImporting(false);
        });
    return started;
}

namespace {
std::optional<norbrel_api::ServerApiClient> serverClient(AppScope* scope) {
    // The scope given to the screen comes first, then the current one. Without either there is no
    // client, and the vault service is called with an empty optional.
    AppScope* from = scope ? scope : AppScope::current();
    if (!from) return std::nullopt;
    return from->serverMode().serverApiClient();
}
} // namespace

QCoro::Task<void> SettingsVaultScreen::doExport(mcp_core::CancelToken cancel) {
    // After the first wait this may be dangling, so the rest of the coroutine goes through self
    // and tests it again after a wait before using the screen. The vault service is a singleton
    // and can be held by reference.
    QPointer<SettingsVaultScreen> self(this);
    SettingsVaultService& vault = SettingsVaultService::instance();

    std::optional<QString> folder;
    try {
        auto picking = vault.pickExportDirectory();
        folder = co_await picking;
    } catch (const std::exception& e) {
        // A chooser that fails is reported, while one that is closed without a choice yields no
        // folder and ends the export silently below.
        if (self) self->showError(chooserError(e));
        co_return;
    }
    if (!self || !folder) co_return;

    // One turn of the event loop, so that the chooser has gone before the dialog comes.
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await pause;
    if (!self) co_return;

    auto asking = VaultExportDialog::ask(self);
    const std::optional<VaultExportRequest> request = co_await asking;
    if (!self || !request) co_return;

    // For the folder /home/me and the name backup this is /home/me/backup.nbv. The service gets
    // the folder and the bare name instead, so the suffix used here has to match the one it
    // writes, or the question about replacing would look at the wrong file.
    const QString target = QDir(*folder).filePath(request->fileName + u".nbv"_s);
    if (QFileInfo::exists(target)) {
        ConfirmOptions replace;
        // The title is a function holding its own copy of the name, so it can be looked up again
        // without the request.
        replace.title = ShownText(
            [value = QString(request->fileName + u".nbv"_s)] { return L::of().vaultReplaceTitle().arg(value); });
        replace.text = lookedUp(&L::vaultReplaceText);
        replace.confirmLabel = lookedUp(&L::vaultReplace);
        replace.barrierDismissible = false;
        auto confirming = ConfirmDialog::ask(self, replace);
        const bool confirmed = co_await confirming;
        // Declining ends the whole export; the name dialog does not come back.
        if (!self || !confirmed) co_return;
    }

    // Set only now, with all questions answered, so the encrypting label and the cancel button
    // cover the writing alone.
    self->setExporting(true);
    // The client is fetched after the dialogs, so it reflects the server mode at the moment of
    // writing and not at the click.
    const std::optional<norbrel_api::ServerApiClient> client = serverClient(self->_scope);
    QString outcome;
    bool failed = false;
    try {
        auto writing =
            vault.exportToDirectory(*folder, request->fileName, request->password, request->options, client, cancel);
        const QString path = co_await writing;
        // The whole path: a name alone leaves the user guessing which folder the picker was in.
        if (self) outcome = L::of(self).vaultSaved().arg(QDir::toNativeSeparators(path));
    } catch (const VaultCancelled&) {
        // This handler stands first so that a cancel is told apart from a failure whatever
        // VaultCancelled derives from. It gets a neutral message, not the red one.
        log.info(u"[Vault] Export cancelled before the file was written"_s);
        if (self) {
            SnackBar::show(self, L::of(self).vaultExportCancelled(), SnackKind::neutral, SnackDuration::fourSeconds);
            // This path returns before the common end of the method, so it resets the flag itself.
            self->setExporting(false);
        }
        co_return;
    } catch (const VaultException& e) {
        failed = true;
        // A VaultException carries a message meant to be shown as it is; other exceptions get a
        // translated introduction in front.
        outcome = e.message();
    } catch (const std::exception& e) {
        failed = true;
        // When the screen has gone there is no widget to take the language from, so only the bare
        // message is kept, for the log line.
        outcome = (self ? L::of(self).vaultExportFailed() : QString()) + mcp_core::messageOf(e);
    }
    // The outcome's text names a file or the error, never a value of the vault.
    log.info(u"[Vault] Export "_s + (failed ? u"failed: "_s : u"done: "_s) + outcome);
    if (!self) co_return;
    if (failed) self->showError(outcome);
    else self->showSuccess(outcome);
    self->setExporting(false);
}

// Runs in two working stretches with a dialog between them: first read and decrypt, then restore
// what the user picked. Nothing is restored before that choice, so a wrong password or a closed
// dialog leaves the settings as they were.
QCoro::Task<void> SettingsVaultScreen::doImport(mcp_core::CancelToken cancel) {
    QPointer<SettingsVaultScreen> self(this);
    SettingsVaultService& vault = SettingsVaultService::instance();

    std::optional<QString> file;
    try {
        auto picking = vault.pickImportFile();
        file = co_await picking;
    } catch (const std::exception& e) {
        if (self) self->showError(chooserError(e));
        co_return;
    }
    if (!self || !file) co_return;
    // Measured before the password is asked for: a file of any size may be picked.
    const auto tooLarge = [](const QString& name) {
        // The limit is in bytes and is shown in units of 1024 * 1024, so 8388608 would read as 8.
        // The text comes from L::of() without a widget, so the lambda also works after the screen
        // has gone.
        return L::of().vaultFileTooLarge().arg(name).arg(SettingsVaultService::kImportFileLimit / (1024 * 1024));
    };
    // A file that no longer exists has size 0 here and passes; the read below then reports it.
    if (QFileInfo(*file).size() > SettingsVaultService::kImportFileLimit) {
        self->showError(tooLarge(lastPart(*file)));
        co_return;
    }

    auto asking = VaultPasswordPrompt::ask(self, lookedUp(&L::vaultEnterPassword));
    const std::optional<QString> password = co_await asking;
    if (!self || !password) co_return;

    const QString fileName = lastPart(*file);
    mcp_core::Json payload;
    QString problem;
    try {
        // Set before setImporting(true), which reads it to decide whether the cancel button shows.
        self->_decrypting = true;
        self->setImporting(true);
        // The limit is enforced again while reading, as the file can have grown or been replaced
        // while the password prompt was open.
        auto reading = mcp_ui_core::readLocalFileCapped(*file, SettingsVaultService::kImportFileLimit);
        const mcp_ui_core::CappedFileRead read = co_await reading;
        // Both throws land in the std::exception handler of this same try block, so their texts
        // are shown after the general import-failed introduction.
        if (read.tooLarge) throw std::runtime_error(mcp_core::toStd(tooLarge(fileName)));
        if (!read.bytes) throw std::runtime_error(mcp_core::toStd(L::of().vaultFileUnreadable()));
        auto decrypting = vault.decryptPayload(*read.bytes, *password, cancel);
        payload = co_await decrypting;
    } catch (const VaultCancelled&) {
        log.info(u"[Vault] Import cancelled during the decryption"_s);
        if (self) {
            SnackBar::show(self, L::of(self).vaultImportCancelled(), SnackKind::neutral, SnackDuration::fourSeconds);
            self->setImporting(false);
        }
        co_return;
    } catch (const VaultException& e) {
        problem = e.message();
    } catch (const std::exception& e) {
        problem = (self ? L::of(self).vaultImportFailed() : QString()) + mcp_core::messageOf(e);
    }
    if (!problem.isEmpty()) log.info(u"[Vault] Import refused: "_s + problem);
    if (!self) co_return;
    // Ends the first stretch before the next dialog opens: the label returns to normal, and
    // _decrypting is cleared for the restore.
    self->setImporting(false);
    if (!problem.isEmpty()) {
        self->showError(problem);
        co_return;
    }

    // The dialog gets the sections found in the decrypted payload, so the choice is based on what
    // this file holds.
    auto choosing = VaultImportDialog::ask(self, fileName, VaultImportDialog::sectionsOf(payload));
    const std::optional<VaultOptions> options = co_await choosing;
    if (!self || !options) co_return;

    // The button shows the busy label again, this time without a cancel button, because
    // _decrypting is false by now.
    self->setImporting(true);
    const std::optional<norbrel_api::ServerApiClient> client = serverClient(self->_scope);
    QString outcome;
    bool failed = false;
    try {
        // The payload and the options are locals of the coroutine and stay alive until the restore
        // has finished, so they can be passed by reference.
        auto restoring = vault.restoreFromPayload(payload, *options, client, cancel);
        co_await restoring;
        if (self) outcome = L::of(self).vaultRestored().arg(fileName);
    } catch (const VaultCancelled&) {
        if (self) {
            SnackBar::show(self, L::of(self).vaultImportCancelled(), SnackKind::neutral, SnackDuration::fourSeconds);
            self->setImporting(false);
        }
        co_return;
    } catch (const VaultException& e) {
        failed = true;
        outcome = e.message();
    } catch (const norbrel_api::SecretsRefusedError&) {
        // Nothing was sent or changed; the note says why, in the interface language.
        failed = true;
        if (self) outcome = L::of(self).vaultImportFailed() + L::of(self).serverSecretsRefused();
    } catch (const std::exception& e) {
        failed = true;
        outcome = (self ? L::of(self).vaultImportFailed() : QString()) + mcp_core::messageOf(e);
    }
    // Logged before the screen is checked, so the result of a restore is on record even if the
    // user has left the page.
    log.info(u"[Vault] Restore "_s + (failed ? u"failed: "_s : u"done: "_s) + outcome);
    if (!self) co_return;
    if (failed) self->showError(outcome);
    else self->showSuccess(outcome);
    self->setImporting(false);
}

QCoro::Task<void> SettingsVaultScreen::show(QWidget* context) {
    ScreenArgs args;
    // The current scope travels in the arguments to the function given to registerScreen, which
    // hands it to the constructor. If there is none, serverClient looks for one again when an
    // export or import runs.
    args.scope = AppScope::current();
    auto opening = openRegisteredScreen(context, QString::fromLatin1(screens::kSettingsVaultScreen), args);
    co_await opening;
}

void SettingsVaultScreen::registerScreen(ScreenRegistry& registry) {
    // Registered under the same identifier that show() opens, so this has to have run before
    // show() can find the screen.
    registry.registerScreen(QString::fromLatin1(screens::kSettingsVaultScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                // The new screen belongs to its Qt parent, which deletes it; the
                                // caller need not.
                                return new SettingsVaultScreen(args.scope, parent);
                            });
}

} // namespace norbrel
