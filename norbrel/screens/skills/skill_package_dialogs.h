#pragma once
// The real questions of the skill package export and import: the desktop's
// folder and file choosers, the file-name dialog and the overwrite question,
// each drawn over the calling screen's window.

#include "norbrel/services/storage/workflow_export_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/relabel.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace norbrel {

// "Filename": a single-line field filled with the suggested name; "Export"
// with an empty (or blank) field shows "Filename cannot be empty" and stays
// open. Only "Cancel" and "Export" close it.
class FilenameDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    FilenameDialog(ShownText title, const QString& suggestedName, QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QLabel* errorLabel() const { return _error; }
    QPushButton* exportButton() const { return _export; }
    QPushButton* cancelButton() const { return _cancel; }

private:
    void accept();

    QLineEdit* _field = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _export = nullptr;
    QPushButton* _cancel = nullptr;
};

class SkillPackageDialogs : public WorkflowExportDialogs {
public:
    QCoro::Task<std::optional<QString>> pickExportDirectory(QWidget* context) override;
    QCoro::Task<std::optional<QString>> showFilenameDialog(QWidget* context, QString suggestedName,
                                                           ShownText title) override;
    QCoro::Task<std::optional<QString>> pickImportFile(QWidget* context, QString title,
                                                       QStringList extensions) override;
    QCoro::Task<bool> confirmOverwrite(QWidget* context, ShownText title, ShownText text) override;
};

} // namespace norbrel
