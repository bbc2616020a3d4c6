#pragma once
// An on/off switch: a rounded track with a knob, in the theme's primary
// colour when on. A checkable button, so a click, Space and Enter flip it.

#include <QAbstractButton>

namespace norbrel {

class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 24}; }
    // Draws a switch into `rect` (44 x 24 looks as the button does); list
    // delegates draw theirs with it.
    static void paintSwitch(QPainter& p, const QRect& rect, const QPalette& palette, bool checked, bool focused,
                            bool enabled = true);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace norbrel
