#pragma once
// A whole row that acts as one button: a click, Space or Enter presses it, it
// takes the keyboard focus and the pointing-hand cursor, and it repaints as
// the pointer enters and leaves so a hover look can follow. Subclasses lay
// out its content and paint its look.

#include <QAbstractButton>

namespace norbrel {

class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace norbrel
