#pragma once
// The column of the conversation list: its rows (the bubbles and the
// approval card) one under the other, as wide as the column, each as tall as
// it needs for that width, the extra space left below the last.
//
// A row's height for a width is kept until the row lays itself out anew (its
// own layout asks for it, or it is shown or hidden): a change of one bubble
// (a streamed chunk) costs that bubble's height, not the conversation's, and
// the list asking at several widths (with and without its scroll bar) finds
// every other row's answer kept.

#include "mcp_core/models/chat_message.h"

#include <QLayout>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <vector>

namespace mcp_ui_core {
class ChatBubble;
}

namespace mcp_ui {

class ConversationColumn : public QLayout {
public:
    explicit ConversationColumn(QWidget* parent = nullptr);
    ~ConversationColumn() override;

    // `index` past the end (or negative) appends.
    void insertWidget(int index, QWidget* widget);
    // Makes `leading` the first rows, in this order: a widget not in the
    // column yet moves in, one of an earlier `leading` that is left out now
    // leaves at once (not only once it is deleted), and the other rows (the
    // approval card) follow them as they were.
    void arrange(const std::vector<QWidget*>& leading);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_rows.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QLayoutItem* item = nullptr;
        // The last widths asked for and their heights (-1: none).
        mutable std::array<int, 3> widths{-1, -1, -1};
        mutable std::array<int, 3> heights{0, 0, 0};
        mutable int next = 0;
        void forget() const { widths = {-1, -1, -1}; }
    };
    int rowHeight(const Row& row, int width) const;
    int innerWidth(int width) const;
    void watch(QLayoutItem* item);

    QList<Row> _rows;
    QSet<QWidget*> _leading;   // the widgets the last arrange() put first
    mutable QSize _last{0, 0}; // the width last laid out and its height
};

// The bubbles of a conversation in a ConversationColumn: one per message id,
// made when its message comes, updated in place when it changes, gone with
// it, and standing in the order of the messages. A tool's answer (a message
// that repeats its call's id) is folded into the call's bubble. A streamed
// reply that ends as a new message in its place keeps the bubble it streamed in.
class ConversationBubbles {
public:
    // Makes the bubble of a new message; `buildNow` false: it builds itself later (ensureBuilt).
    using Make = std::function<mcp_ui_core::ChatBubble*(const mcp_core::ChatMessage&, bool buildNow)>;
    // More new messages than this in one update (a conversation opened) are built later.
    static constexpr qsizetype kBuiltAtOnce = 20;

    ConversationBubbles(ConversationColumn& column, Make make);

    struct Synced {
        qsizetype fresh = 0; // messages that got a bubble, a taken-over reply counted
        bool later = false;  // so many that their bubbles are not built yet
    };
    // Brings the bubbles in line with `messages`.
    Synced sync(const std::vector<mcp_core::ChatMessage>& messages);

    // The bubbles in the order of the messages.
    const std::vector<mcp_ui_core::ChatBubble*>& inOrder() const { return _inOrder; }
    bool isEmpty() const { return _order.isEmpty(); }

private:
    ConversationColumn& _column;
    Make _make;
    std::map<QString, mcp_ui_core::ChatBubble*> _byId;
    QStringList _order;
    std::vector<mcp_ui_core::ChatBubble*> _inOrder;
    bool _anyFolded = false; // some bubble shows a tool's answer folded in
};

} // namespace mcp_ui
