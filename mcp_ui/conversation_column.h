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

#include <QLayout>
#include <QList>

#include <array>

namespace mcp_ui {

class ConversationColumn : public QLayout {
public:
    explicit ConversationColumn(QWidget* parent = nullptr);
    ~ConversationColumn() override;

    // `index` past the end (or negative) appends.
    void insertWidget(int index, QWidget* widget);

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
    mutable QSize _last{0, 0}; // the width last laid out and its height
};

} // namespace mcp_ui
