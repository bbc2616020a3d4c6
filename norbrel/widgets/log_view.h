#pragma once
// A running log on screen: entries of a kind, a time and a text, each with
// optional details (the whole prompt or tool result behind a shortened entry),
// marked by an open-in-full icon and opened with a click on it, Enter or a
// double click. The entries live in a list model, so appending one costs one
// row however long the log grows: each row's line is written once at the
// append, its height is measured once per width (a line that fits is known
// from its characters' advances, without laying it out), and the view
// follows the newest entry once per turn of the event loop, however many
// entries the turn appended, unless the user scrolled away. "Copy" puts the
// whole log on the clipboard.
//
// Each row is "[HH:mm:ss] text" after a small icon by kind; the copy is the
// same lines joined with line breaks, each followed by its details on the
// next line when it has any. A page with its own clipboard form sets a copy
// format; a copy whose text is empty then leaves the clipboard as it was and
// reports nothingToCopy instead.

#include "mcp_core/utils/date_time.h"

#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QListView;
class QToolButton;

namespace norbrel {

enum class LogKind { info, success, warning, error, system, assistant, tool };

struct LogEntry {
    LogKind kind = LogKind::info;
    mcp_core::DateTime time;
    QString text;
    std::optional<QString> details;
};

class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // True for a row with details (data role).
    static constexpr int HasDetailsRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void append(LogEntry entry);
    void clear();
    const std::vector<LogEntry>& entries() const { return _entries; }
    // lineOf() of a row, as written at its append.
    const QString& lineAt(int row) const { return _lines[static_cast<std::size_t>(row)]; }
    QString toPlainText() const;

    // "[HH:mm:ss] text" in local time.
    static QString lineOf(const LogEntry& entry);

private:
    std::vector<LogEntry> _entries;
    // Every paint and every measure of a row asks for its line.
    std::vector<QString> _lines;
};

class LogView : public QWidget {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    LogModel& model() { return *_model; }
    void append(LogEntry entry);
    void copyToClipboard() const;
    // The clipboard text of a list of entries; none: LogModel::toPlainText.
    using CopyFormat = std::function<QString(const std::vector<LogEntry>&)>;
    void setCopyFormat(CopyFormat format) { _copyFormat = std::move(format); }
    QListView* list() const { return _list; }
    QToolButton* copyButton() const { return _copy; }

Q_SIGNALS:
    // The user asked for the details of this row.
    void detailsRequested(int row);
    // After a copy through the copy format: whether anything was copied.
    void copied(bool anything) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followNewest();

    LogModel* _model = nullptr;
    QListView* _list = nullptr;
    bool _followPending = false;
    // Entries came through append() while the view was hidden and its
    // reader followed the end: the newest is brought into sight on show.
    bool _followOnShow = false;
    QToolButton* _copy = nullptr;
    CopyFormat _copyFormat;
};

} // namespace norbrel
