#pragma once
// A running log on screen: entries of a kind, a time and a text, each with
// optional details shown as its tooltip. The entries live in a list model, so
// appending one costs one row however long the log grows; the view keeps the
// newest entry in sight unless the user scrolled away. "Copy" puts the whole
// log on the clipboard as text.

#include "mcp_core/utils/date_time.h"

#include <QAbstractListModel>
#include <QWidget>

#include <optional>
#include <vector>

class QListView;
class QToolButton;

namespace norbrel {

enum class LogKind { info, success, warning, error };

struct LogEntry {
    LogKind kind = LogKind::info;
    mcp_core::DateTime time;
    QString text;
    std::optional<QString> details;
};

class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(LogEntry entry);
    void clear();
    const std::vector<LogEntry>& entries() const { return _entries; }
    // "HH:mm:ss  text" per entry, details indented on the lines below.
    QString toPlainText() const;

private:
    std::vector<LogEntry> _entries;
};

class LogView : public QWidget {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    LogModel& model() { return *_model; }
    void append(LogEntry entry);
    void copyToClipboard() const;
    QListView* list() const { return _list; }
    QToolButton* copyButton() const { return _copy; }

private:
    LogModel* _model = nullptr;
    QListView* _list = nullptr;
    QToolButton* _copy = nullptr;
};

} // namespace norbrel
