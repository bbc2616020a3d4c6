#pragma once
// Draws the rows of the function hints list (HintListModel): a group's
// header, or a hint's tile with its light bulb, tool name, switch, compact
// text (two lines at most), the custom mark and the edit, regenerate and
// remove buttons. A click on the switch or a button, and the keys of the
// current tile (Space: switch, Enter: edit, Delete: remove, F5: regenerate),
// become an action on that hint; the buttons' tooltips come from their rects.
// Every tile has one height, so a list of thousands lays out at once.
//
// Ownership: the view owns the delegate; `context` gives the texts' language.

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace norbrel {

class HintTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Action { toggle, edit, regenerate, remove };
    // Runs after the event that asked for it has been handled (the action
    // may change the list under the view).
    using ActionHandler = std::function<void(Action, const QString& hintId)>;

    HintTileDelegate(QWidget* context, ActionHandler onAction, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a tile's parts lie in its row (tests click them).
    struct TileRects {
        QRect frame, bulb, name, toggle, compact, custom, edit, regenerate, remove;
    };
    static TileRects tileRects(const QRect& row, const QFontMetrics& metrics);

    // The action of a key on the current tile, if the key has one.
    static std::optional<Action> actionOfKey(int key);
    void run(Action action, const QString& hintId);

private:
    QWidget* _context;
    ActionHandler _onAction;
};

} // namespace norbrel
