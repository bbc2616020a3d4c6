#pragma once
// The dialog that saves an answer as a document: the format (PDF, Word,
// Markdown), the destination folder and the file name. It writes the file
// itself and closes with its path; a failure keeps it open for another try.

#include <QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {

class ExportDocumentDialog : public QDialog {
    Q_OBJECT
public:
    ExportDocumentDialog(QString title, QString content, QString initialFormat, QString initialDirectory,
                         QWidget* parent = nullptr);

    // The name the file field starts with: the title's slug, "_" and the time
    // stamp (yyyyMMdd_HHmm of `now`); "norbrel_report_" and the stamp for an empty slug.
    static QString initialFileName(const QString& title, const QDateTime& now);
    // "pdf", "docx" or "md"; anything else is "pdf".
    static QString normalizedFormat(const QString& format);

    const QString& title() const { return _title; }
    const QString& format() const { return _format; }
    bool exporting() const { return _exporting; }
    // The written file's path once the dialog closed after writing it.
    const std::optional<QString>& resultPath() const { return _result; }

    // What "Export Document" runs: checks the folder and name, writes the
    // file and closes; awaitable for tests.
    QCoro::Task<void> _doExport();
    QCoro::Task<void> _chooseFolder();

private:
    QToolButton* _buildFormatChoice(const QString& value, const char* label, int icon, const QColor& color);
    void setFormat(const QString& format);
    void setExporting(bool exporting);
    void restyle();

    const QString _title;
    const QString _content;
    QString _format;
    bool _exporting = false;
    std::optional<QString> _result;

    QLineEdit* _dirCtrl = nullptr;
    QLineEdit* _nameCtrl = nullptr;
    QLabel* _suffix = nullptr;
    QList<QToolButton*> _tiles;
    QPushButton* _browse = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _export = nullptr;
    QWidget* _ring = nullptr;
};

} // namespace mcp_ui_core
