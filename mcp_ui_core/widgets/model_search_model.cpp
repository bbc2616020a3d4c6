/*
 * Holds the offered names and shows a filtered selection of them to a view as rows. Changing the
 * names or the query recomputes a list of indexes into the names inside a model reset. When the
 * custom entry shows, it takes row 0 and shifts the listed names down by one, an offset that
 * rowCount, rowOf and data must all apply alike. Decorations are fetched on demand and cached by
 * name.
 */
#include "mcp_ui_core/widgets/model_search_model.h"

namespace mcp_ui_core {

ModelSearchModel::ModelSearchModel(QObject* parent) : QAbstractListModel(parent) {}

void ModelSearchModel::setNames(const QStringList& names) {
    _names = names;
    // _lowerNames must stay index for index with _names, because refilter tests one and lists the
    // other.
    _lowerNames.clear();
    _lowerNames.reserve(names.size());
    _lowerSet.clear();
    for (const QString& name : names) {
        _lowerNames.append(name.toLower());
        _lowerSet.insert(_lowerNames.last());
    }
    refilter();
}

void ModelSearchModel::setQuery(const QString& query) {
    if (query == _query) return;
    _query = query;
    refilter();
}

void ModelSearchModel::setCurrent(const QString& current) {
    if (current == _current) return;
    _current = current;
    // Both the old and the new current row change, so the whole range is announced; the guard
    // avoids an invalid index(-1).
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void ModelSearchModel::refilter() {
    beginResetModel();
    _decorations.clear();
    _listed.clear();
    const QString needle = _query.toLower();
    const auto count = static_cast<int>(_names.size());
    _listed.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (needle.isEmpty() || _lowerNames[i].contains(needle)) _listed.push_back(i);
    const QString trimmed = _query.trimmed();
    // With "llama-3" and "qwen" offered, the query "llama" lists index 0 and also sets the custom
    // entry, giving two rows.
    _custom = !trimmed.isEmpty() && !_lowerSet.contains(trimmed.toLower());
    endResetModel();
}

QStringList ModelSearchModel::listedNames() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(_listed.size()));
    for (int i : _listed) out.append(_names[i]);
    return out;
}

int ModelSearchModel::rowOf(const QString& name) const {
    for (size_t r = 0; r < _listed.size(); ++r)
        if (_names[_listed[r]] == name) return static_cast<int>(r) + (_custom ? 1 : 0);
    return -1;
}

void ModelSearchModel::redecorate() {
    _decorations.clear();
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

const ModelRowDecoration& ModelSearchModel::decorationOf(const QString& name) const {
    auto held = _decorations.find(name);
    if (held == _decorations.end())
        held = _decorations.insert(name, _decorate ? _decorate(name) : ModelRowDecoration{});
    // The reference points into the hash, so use it before another name is inserted.
    return *held;
}

int ModelSearchModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(_listed.size()) + (_custom ? 1 : 0);
}

QVariant ModelSearchModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const bool custom = _custom && index.row() == 0;
    if (custom) {
        switch (role) {
        case Qt::DisplayRole:
        case NameRole: return trimmedQuery();
        case CustomRole: return true;
        case CurrentRole:
        case MultimodalRole: return false;
        default: return {};
        }
    }
    // With the custom entry shown, row 1 reads _listed[0].
    const QString& name = _names[_listed[static_cast<size_t>(index.row() - (_custom ? 1 : 0))]];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return name;
    case CustomRole: return false;
    case CurrentRole: return name == _current;
    case BadgeRole: return decorationOf(name).badge;
    case SubtitleRole: return decorationOf(name).subtitle;
    case MultimodalRole: return decorationOf(name).multimodal;
    default: return {};
    }
}

} // namespace mcp_ui_core
