#pragma once
// The three questions of the settings vault: the export dialog (file name,
// password twice, sections), the import dialog (which of the file's sections
// to restore) and the password prompt. Each closes only through its buttons:
// Esc presses Cancel, Enter the default button, and a tap outside does
// nothing, so a half-typed password is never lost by a stray click.
//
// Passwords are handed over exactly as typed on both sides (no trimming), so
// every vault written opens again with what was typed.
//
// Ownership: each dialog belongs to its window's dialog layer and deletes
// itself once answered.

#include "mcp_core/utils/date_time.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/relabel.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace norbrel {

class L;

// One section of a vault as both dialogs list it.
struct VaultSection {
    const char* key;             // the payload's section key
    bool VaultOptions::*flag;    // its switch in VaultOptions
    QString (L::*title)() const; // its title row
    QString (L::*subtitle)() const;
};
// The six sections in the order the dialogs show them.
const std::vector<VaultSection>& vaultSections();

struct VaultExportRequest {
    QString fileName; // trimmed, without the ".nbv" ending
    QString password;
    VaultOptions options;
};

class VaultExportDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit VaultExportDialog(const QString& proposedName, QWidget* parent = nullptr);

    // Asks over `context`'s window, proposing the name for the clock's present time.
    static QCoro::Task<std::optional<VaultExportRequest>> ask(QWidget* context);

    // "norbrel_vault_YYYYMMDD_HHmm" of `now`'s local fields.
    static QString proposedName(const mcp_core::DateTime& now);
    // The typed name trimmed, with one ".nbv" ending (any case) taken off:
    // the service appends the extension itself.
    static QString baseName(const QString& typed);
    // The first failing check, in the order name, length, match; empty when all pass.
    static QString problem(const QString& typedName, const QString& password, const QString& confirmation, const L& l);

    QLineEdit* nameField() const { return _name; }
    QLineEdit* passwordField() const { return _password; }
    QLineEdit* confirmField() const { return _confirm; }
    QLabel* errorLabel() const { return _error; }
    QCheckBox* sectionBox(const QString& key) const;
    QPushButton* exportButton() const { return _export; }
    QPushButton* cancelButton() const { return _cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tryExport();

    QLineEdit* _name = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _confirm = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _export = nullptr;
    QPushButton* _cancel = nullptr;
};

class VaultImportDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    VaultImportDialog(const QString& fileName, const QStringList& sectionsInFile, QWidget* parent = nullptr);

    static QCoro::Task<std::optional<VaultOptions>> ask(QWidget* context, QString fileName, QStringList sectionsInFile);

    // The sections a payload holds: its "_sections" list, or only
    // "configuration" when it has none.
    static QStringList sectionsOf(const mcp_core::Json& payload);

    QCheckBox* sectionBox(const QString& key) const;
    QLabel* greyedNote() const { return _note; }
    QPushButton* restoreButton() const { return _restore; }
    QPushButton* cancelButton() const { return _cancel; }
    VaultOptions chosen() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* _note = nullptr;
    QPushButton* _restore = nullptr;
    QPushButton* _cancel = nullptr;
};

class VaultPasswordPrompt : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // The title is fixed or a lookup that follows a language change.
    explicit VaultPasswordPrompt(ShownText title, QWidget* parent = nullptr);

    static QCoro::Task<std::optional<QString>> ask(QWidget* context, ShownText title);

    QLineEdit* passwordField() const { return _password; }
    QLabel* errorLabel() const { return _error; }
    QPushButton* okButton() const { return _ok; }
    QPushButton* cancelButton() const { return _cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tryOk();

    QLineEdit* _password = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _ok = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace norbrel
