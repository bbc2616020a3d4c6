#pragma once
// The page that saves all settings and credentials into one password-
// protected vault file and restores them from one. It is only the dialogue
// around SettingsVaultService, which owns the format, the cipher and the
// sections: the page picks the folder or the file, asks for the name, the
// password and the sections, hands them over and reports the outcome in a
// snack bar. In server mode it hands the service the task server's client,
// read when an export or a restore starts.
//
// Export and import each run in their own AsyncAction, so the two buttons are
// independent and a second press of one is ignored while its flow runs. Once
// the password is given, each shows a Cancel: the export's ends it before the
// file is written, the import's ends the decryption before anything is
// restored. The restore itself, once its sections are chosen, runs to its end. A
// wrong password or a damaged file is refused by the decryption before any
// section is touched. The restore of the configuration starts the task
// resync itself.
//
// Ownership: a page in a Navigator; the dialogs belong to its window.

#include "norbrel/widgets/async_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace norbrel {

class AppScope;
class PageHeader;
class ScreenRegistry;

class SettingsVaultScreen : public QWidget {
    Q_OBJECT
public:
    // `scope`: where the server mode is read (null: the current scope, if any).
    explicit SettingsVaultScreen(AppScope* scope, QWidget* parent = nullptr);
    ~SettingsVaultScreen() override;

    // Pushes the page from `context`'s navigator and completes when it is closed.
    static QCoro::Task<void> show(QWidget* context);
    using QWidget::show;
    static void registerScreen(ScreenRegistry& registry);

    // The two flows as the buttons start them; false when one is already running.
    bool startExport();
    bool startImport();
    // The flows themselves (tests await them).
    QCoro::Task<void> doExport(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> doImport(mcp_core::CancelToken cancel = {});

    QPushButton* exportButton() const { return _exportButton; }
    QPushButton* importButton() const { return _importButton; }
    QPushButton* exportCancelButton() const { return _exportCancel; }
    QPushButton* importCancelButton() const { return _importCancel; }
    bool isExporting() const { return _exporting; }
    bool isImporting() const { return _importing; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void setExporting(bool on);
    void setImporting(bool on);
    void setButton(QPushButton* button, bool enabled, QString label);
    void showError(const QString& message);
    void showSuccess(const QString& message);

    QPointer<AppScope> _scope;
    PageHeader* _header = nullptr;
    QPushButton* _exportButton = nullptr;
    QPushButton* _importButton = nullptr;
    QPushButton* _exportCancel = nullptr;
    QPushButton* _importCancel = nullptr;
    bool _decrypting = false; // the import's Cancel is offered only then
    AsyncAction* _exportAction = nullptr;
    AsyncAction* _importAction = nullptr;
    bool _exporting = false;
    bool _importing = false;
    // The button that gave its focus to the page while it was disabled.
    QPointer<QPushButton> _focusBack;
};

} // namespace norbrel
