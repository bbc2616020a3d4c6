#include "tests/support/screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace test_support::Screenshot {

QString folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString suite = info ? QString::fromLatin1(info->test_suite_name()) : QStringLiteral("misc");
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + suite);
}

QString save(QWidget* widget, const QString& name, QSize size) {
    const QFont before = QApplication::font();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    QWidget* window = widget->window();
    window->resize(size);
    if (!window->isVisible()) window->show();
    // Two turns of the loop: layouts settle, then queued relayouts of dialogs.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QPixmap picture = widget->grab();
    QApplication::setFont(before);
    QDir().mkpath(folder());
    const QString path = folder() + QLatin1Char('/') + name + QStringLiteral(".png");
    return picture.save(path, "PNG") ? path : QString();
}

} // namespace test_support::Screenshot
