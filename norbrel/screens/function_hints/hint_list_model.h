#pragma once
// The rows of the function hints list: the hints the filter lets through,
// grouped by server key (groups in ascending key order, each in the order of
// the hint list), a header row before each group. A list of thousands of
// hints is a few thousand small rows, never a widget per hint; a new list or
// filter is one pass over the hints.
//
// Ownership: the screen owns the model; the model holds its own copy of the
// hints (their texts are shared, not copied).

#include "norbrel/models/function_hint.h"

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

namespace norbrel {

class HintListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1, // bool: a group's header row
        HintIdRole,                      // the hint's id (hint rows)
        ServerKeyRole,                   // the group's server key (both kinds)
        EnabledRole,                     // bool: the hint is switched on
        CustomRole,                      // bool: the hint was edited by hand
        CompactTextRole,                 // the hint's compact text
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows these hints through this filter (a tool name or server key that
    // contains it, in any letter case; empty: all). When the rows stay the
    // same hints in the same order (a hint switched or edited), they are
    // updated in place, so the view keeps its scroll position and current row.
    void show(const std::vector<FunctionHint>& hints, const QString& filter);

    // The hint of a row (null for a header row or a row out of range).
    const FunctionHint* hintAt(int row) const;
    // The row of a hint, -1 when the filter hides it or it is not listed.
    int rowOf(const QString& hintId) const;
    int shownHintCount() const { return _shownHints; }
    // A header's text: "WEB SEARCH" for "web_search".
    static QString groupTitle(const QString& serverKey);
    // The groups and the hints' tool names, in the order shown.
    QStringList groupKeys() const;
    QStringList toolNames() const;

private:
    struct Row {
        QString key;   // the group's server key
        int hint = -1; // index into _hints; -1: the group's header
    };
    std::vector<FunctionHint> _hints;
    std::vector<Row> _rows;
    int _shownHints = 0;
};

} // namespace norbrel
