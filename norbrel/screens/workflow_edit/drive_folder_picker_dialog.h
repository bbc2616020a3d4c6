#pragma once
// The task editor's Google Drive folder picker: browses the user's Drive
// folders one level at a time from a starting path and answers with the
// chosen path (folder names joined by "/", empty for the root), or with no
// answer when cancelled. The other small dialog of the Tools tab asks for a
// path on the task server.
//
// Ownership: an AdaptiveDialogFrame; it deletes itself once answered.

#include "mcp_core/utils/json_read.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QStackedWidget;
class QListWidget;

namespace norbrel {

class DriveFolderPickerDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // {"folders": names} or {"error": text} for a path (none: the root).
    using Lister = std::function<QCoro::Task<mcp_core::Json>(std::optional<QString> path)>;

    // `lister` empty: the Google Drive server's own listing.
    explicit DriveFolderPickerDialog(QString initialPath, Lister lister = {}, QWidget* parent = nullptr);

    // The chosen path, or nothing when cancelled.
    static QCoro::Task<std::optional<QString>> pick(QWidget* context, QString initialPath, Lister lister = {});

    const QString& currentPath() const { return _currentPath; }
    const QStringList& folders() const { return _folders; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<void> _loadFolders();
    void _navigateInto(const QString& folder);
    void _navigateUp();

private:
    void redraw();

    Lister _lister;
    QString _currentPath;
    QStringList _folders;
    bool _loading = true;
    std::optional<QString> _error;
    int _request = 0;

    QToolButton* _back = nullptr;
    QLabel* _path = nullptr;
    QStackedWidget* _area = nullptr;
    QLabel* _message = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _select = nullptr;
};

// "Add Folder or File": the trimmed path typed, or nothing for an empty one or Cancel.
QCoro::Task<std::optional<QString>> askServerPath(QWidget* context);

} // namespace norbrel
