/*
 * Flattens the hints that pass the filter into one list of rows, each holding a group key and an
 * index into the model's own copy of the hints, or -1 for a header. show() builds the new rows,
 * compares them with the old ones, then either refreshes them in place or resets the model. The
 * indexes hold only for the copy they were built from, so hints and rows must be replaced
 * together.
 */
#include "norbrel/screens/function_hints/hint_list_model.h"

#include <map>

namespace norbrel {

QString HintListModel::groupTitle(const QString& serverKey) { return serverKey.toUpper().replace(u'_', u' '); }

int HintListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

Qt::ItemFlags HintListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Headers are no stop for the keyboard.
    return hintAt(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QVariant HintListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    const FunctionHint* hint = row.hint < 0 ? nullptr : &_hints[static_cast<std::size_t>(row.hint)];
    switch (role) {
    case IsHeaderRole: return hint == nullptr;
    case ServerKeyRole: return row.key;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return hint ? hint->toolName() : groupTitle(row.key);
    default: break;
    }
    // A header has given all its answers by here. For the remaining roles it returns an invalid
    // QVariant, which toBool() reads as false and toString() as empty.
    if (!hint) return {};
    switch (role) {
    case HintIdRole: return hint->id();
    case EnabledRole: return hint->isEnabled();
    case CustomRole: return hint->isCustom();
    case CompactTextRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: return hint->skillTextSlm();
    default: return {};
    }
}

void HintListModel::show(const std::vector<FunctionHint>& hints, const QString& filter) {
    const QString needle = filter.toLower();
    // Groups by ascending server key, each in the order of the list.
    std::map<QString, std::vector<int>> byKey;
    for (std::size_t i = 0; i < hints.size(); ++i) {
        const FunctionHint& hint = hints[i];
        if (!needle.isEmpty() && !hint.toolName().toLower().contains(needle) &&
            !hint.mcpType().toLower().contains(needle))
            continue;
        // Stores positions in the full list, not among the matches. Hints of web_search, files,
        // web_search give files index 1 and web_search 0 and 2: five rows with the two headers,
        // three hints shown.
        byKey[hint.mcpType()].push_back(static_cast<int>(i));
    }
    std::vector<Row> rows;
    int shown = 0;
    for (const auto& [key, members] : byKey) {
        rows.push_back({key, -1});
        for (const int i : members) rows.push_back({key, i});
        shown += static_cast<int>(members.size());
    }
    // Compares hint ids rather than indexes, because indexes shift when a hint hidden by the
    // filter comes or goes. The old rows point into the old _hints, so this must run before either
    // is replaced.
    bool sameRows = rows.size() == _rows.size();
    for (std::size_t r = 0; sameRows && r < rows.size(); ++r) {
        const Row& now = rows[r];
        const Row& before = _rows[r];
        sameRows = now.key == before.key && (now.hint < 0) == (before.hint < 0) &&
                   (now.hint < 0 || hints[static_cast<std::size_t>(now.hint)].id() ==
                                        _hints[static_cast<std::size_t>(before.hint)].id());
    }
    if (sameRows) {
        _hints = hints;
        _rows = std::move(rows);
        // Without rows the last index would be index(-1), which is invalid. _shownHints can stay,
        // since equal rows hold equally many hints.
        if (!_rows.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    beginResetModel();
    _hints = hints;
    _rows = std::move(rows);
    _shownHints = shown;
    endResetModel();
}

const FunctionHint* HintListModel::hintAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    const Row& r = _rows[static_cast<std::size_t>(row)];
    return r.hint < 0 ? nullptr : &_hints[static_cast<std::size_t>(r.hint)];
}

int HintListModel::rowOf(const QString& hintId) const {
    for (std::size_t r = 0; r < _rows.size(); ++r)
        if (_rows[r].hint >= 0 && _hints[static_cast<std::size_t>(_rows[r].hint)].id() == hintId)
            return static_cast<int>(r);
    return -1;
}

QStringList HintListModel::groupKeys() const {
    QStringList keys;
    for (const Row& r : _rows)
        if (r.hint < 0) keys << r.key;
    return keys;
}

QStringList HintListModel::toolNames() const {
    QStringList names;
    for (const Row& r : _rows)
        if (r.hint >= 0) names << _hints[static_cast<std::size_t>(r.hint)].toolName();
    return names;
}

} // namespace norbrel
