/*
 * Drains a layout from the front, taking index 0 until nothing is left, and empties a nested
 * layout before deleting it.
 */
#include "mcp_ui_core/widgets/layout_rows.h"

#include <QLayout>
#include <QWidget>

namespace mcp_ui_core {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

} // namespace mcp_ui_core
