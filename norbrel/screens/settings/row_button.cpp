/*
 * Gives a whole row the behaviour of a button, with focus, cursor and keys, and repaints it when
 * the pointer crosses its edge.
 */
#include "norbrel/screens/settings/row_button.h"

#include <QKeyEvent>

namespace norbrel {

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void RowButton::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void RowButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key press is used up here and does not reach the parent.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace norbrel
