#pragma once
// Pictures of widgets for a person to look at: Screenshot::save renders a
// widget at a given size into build/test/screenshots/<suite>/<name>.png,
// with DejaVu fonts so the picture is the same on every machine. The caller
// sets the locale and the clock the picture should show.

#include <QSize>
#include <QString>

class QWidget;

namespace test_support::Screenshot {

// The file written (empty when it could not be written). <suite> is the
// running GoogleTest suite.
QString save(QWidget* widget, const QString& name, QSize size);
// The folder of the running suite's pictures.
QString folder();

} // namespace test_support::Screenshot
