// The conversation list's column: rows one under the other at the column's
// width, each as tall as it needs; a row that changes after its height was
// kept is laid out at its new height, and the rows below it move.
#include "mcp_ui/conversation_column.h"

#include "tests/support/spin.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using mcp_ui::ConversationColumn;
using test_support::spinUntil;

// A row as the list holds them: a widget with a layout of its own around
// a block of a chosen height.
struct Row {
    QWidget* widget = new QWidget;
    QWidget* block = new QWidget;
    explicit Row(int height) {
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 2, 0, 2);
        block->setFixedHeight(height);
        layout->addWidget(block);
    }
};

class Ui_ConversationColumn : public ::testing::Test {
protected:
    Ui_ConversationColumn() {
        column = new ConversationColumn(&holder);
        column->setContentsMargins(10, 5, 10, 20);
        column->setSpacing(6);
        holder.resize(300, 800);
    }
    // The rows' places once every pending layout has run.
    bool placed(const std::vector<QRect>& expected) {
        return spinUntil(
            [&] {
                for (std::size_t i = 0; i < expected.size(); ++i)
                    if (column->itemAt(static_cast<int>(i))->widget()->geometry() != expected[i]) return false;
                return true;
            },
            5000);
    }
    QWidget holder;
    ConversationColumn* column = nullptr;
};

TEST_F(Ui_ConversationColumn, RowsStackAtTheColumnsWidthAndFollowAChangeOfOne) {
    Row a(40), b(10), c(30);
    column->insertWidget(-1, a.widget);
    column->insertWidget(-1, c.widget);
    column->insertWidget(1, b.widget); // between the two
    holder.show();
    ASSERT_TRUE(placed({{10, 5, 280, 44}, {10, 55, 280, 14}, {10, 75, 280, 34}}));
    EXPECT_EQ(column->heightForWidth(300), 5 + 44 + 6 + 14 + 6 + 34 + 20);

    // The middle row grows after its height was kept: the last one moves down.
    b.block->setFixedHeight(60);
    ASSERT_TRUE(placed({{10, 5, 280, 44}, {10, 55, 280, 64}, {10, 125, 280, 34}}));
    EXPECT_EQ(column->heightForWidth(300), 5 + 44 + 6 + 64 + 6 + 34 + 20);

    // A hidden row takes no room, and has it back when shown.
    b.widget->hide();
    ASSERT_TRUE(placed({{10, 5, 280, 44}, {10, 55, 280, 64}, {10, 55, 280, 34}}));
    b.widget->show();
    ASSERT_TRUE(placed({{10, 5, 280, 44}, {10, 55, 280, 64}, {10, 125, 280, 34}}));

    // A removed row leaves no gap.
    column->removeWidget(a.widget);
    a.widget->hide();
    EXPECT_EQ(column->count(), 2);
    ASSERT_TRUE(placed({{10, 5, 280, 64}, {10, 75, 280, 34}}));
    delete a.widget;
}

TEST_F(Ui_ConversationColumn, AWrappedRowIsAsTallAsItsTextAtEachWidth) {
    auto* label = new QLabel(QString("word ").repeated(60));
    label->setWordWrap(true);
    auto* row = new QWidget;
    (new QVBoxLayout(row))->addWidget(label);
    column->insertWidget(-1, row);
    holder.show();
    const int wide = column->heightForWidth(600);
    const int narrow = column->heightForWidth(200);
    EXPECT_GT(narrow, wide);
    // Asked again at the first width, the first answer, not the last one.
    EXPECT_EQ(column->heightForWidth(600), wide);
    ASSERT_TRUE(spinUntil([&] { return row->height() == column->heightForWidth(300) - 25; }, 5000));
}

} // namespace
