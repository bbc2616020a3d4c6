#pragma once
// A look over a shown widget tree for what a person sees as a broken layout:
// two visible siblings drawn over each other, a child that lies (partly)
// outside its parent and so outside the window, a label or button whose text
// does not fit (unless it elides on purpose and shows its whole text as
// tooltip), a one-line badge or chip stretched to more than twice its
// height, a scroll area with more than one screenful of nothing in it, and
// a canvas of painted items (a graphics view) whose items run off its view
// though they would fit, leave an empty side while cut on the other, or lie
// under a window that floats over the page.
//
// What stacks or floats on purpose is left out: a stacked widget's pages, the
// parts of Qt's own composite widgets (a scroll area's viewport and bars, a
// combo box's field), the window's dialog layer and snack bar, and the few
// floating widgets named in layout_check.cpp.

#include <QString>
#include <QStringList>

class QWidget;

namespace test_support::LayoutCheck {

// One line per fault found in `top` and everything below it, each naming the
// widget (class, object name, text) and where it sits in the window.
QStringList check(QWidget* top);

// One line per shown text in `top` that a person cannot read: drawn at a
// contrast below 3:1 to what lies under it (white on near-white is about
// 1.1:1), or not drawn at all. The text is measured against the same spot
// drawn without it, so icons, borders and gradients beside it do not count.
QStringList checkContrast(QWidget* top);

// What a person sees in `top`: each shown widget with a name of its own
// ("QFrame#statsStrip", and with its text "QLabel#total \"Gesamt: 2\""),
// sorted; a loading bar and what belongs to it come and go, and are left out.
QStringList elements(QWidget* top);
// One line for each of `reference`'s elements that `shown` lacks.
QStringList missing(const QStringList& reference, const QStringList& shown);

// "Class#objectName "text"" and its place in its window, for a message.
QString describe(const QWidget* widget);

// A picture of `widget`'s window as it is, saved as <name>.png in the running
// suite's screenshots folder; the file written (empty when it could not be).
QString savePicture(QWidget* widget, const QString& name);

} // namespace test_support::LayoutCheck
