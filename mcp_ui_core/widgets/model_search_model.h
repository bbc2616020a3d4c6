#pragma once
// The rows of a model search picker: the offered names filtered by the
// query, led by a "use custom" entry when the query names no offered model.
// Both pickers (the playground library's and the application's) use it; what
// each shows beside a name (a price badge, a price subtitle) comes from the
// copy's own decoration callback, asked only for the rows a view draws.
//
// The filter is the query as typed, blanks included, against each name in
// lower case; the custom entry and its name are the trimmed query, which must
// equal no offered name ignoring case.

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace mcp_ui_core {

// What a picker shows beside one name.
struct ModelRowDecoration {
    QString badge;    // short orange text at the row's end (the library's price badge)
    QString subtitle; // small monospace line under the name (the application's price line)
    bool multimodal = false;
};

class ModelSearchModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1, // what choosing the row hands over: the name, or the trimmed query
        CustomRole,                  // the "use custom" entry
        CurrentRole,                 // the name equals the current model exactly
        BadgeRole,
        SubtitleRole,
        MultimodalRole,
    };
    using Decorate = std::function<ModelRowDecoration(const QString& name)>;

    explicit ModelSearchModel(QObject* parent = nullptr);

    void setDecorate(Decorate decorate) { _decorate = std::move(decorate); }
    void setNames(const QStringList& names);
    void setQuery(const QString& query);
    void setCurrent(const QString& current);

    const QStringList& names() const { return _names; }
    QString query() const { return _query; }
    QString trimmedQuery() const { return _query.trimmed(); }
    bool showsCustomEntry() const { return _custom; }
    // The names the query lists, in their order.
    QStringList listedNames() const;
    int listedCount() const { return static_cast<int>(_listed.size()); }
    // The row of `name` among the rows (custom entry included), or -1.
    int rowOf(const QString& name) const;
    // Asks the decoration of every drawn row again (a price arrived).
    void redecorate();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void refilter();
    const ModelRowDecoration& decorationOf(const QString& name) const;

    Decorate _decorate;
    QStringList _names;
    QStringList _lowerNames;
    QSet<QString> _lowerSet;
    std::vector<int> _listed; // indexes into _names
    QString _query;
    QString _current;
    bool _custom = false;
    // Asked once per drawn name until the list changes or redecorate().
    mutable QHash<QString, ModelRowDecoration> _decorations;
};

} // namespace mcp_ui_core
