/*
 * Puts each widget test into a known state and drives its window. SetUp installs a manual clock as
 * the process-wide one, then sets English and the light "modern" theme; TearDown takes things down
 * from the window back to the temporary home. A test calls window() before it looks for dialogs,
 * since they are found through that window and the list is empty without it. waitUntil() and
 * settle() run the event loop, one until a condition holds, the other until the loop is quiet.
 */
#include "tests/norbrel/widgets/ui_fixtures.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/app_theme.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "tests/support/coro.h"
#include "tests/support/process_wide_services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace ui_test {

void UiFixture::SetUp() {
    home = std::make_unique<test_support::TempHome>();
    test_support::resetProcessWideServices();
    // Thursday, 5 March 2026, 09:07:03 local time.
    clock = std::make_shared<mcp_core::ManualClock>(mcp_core::DateTime::fromFields(2026, 3, 5, 9, 7, 3));
    mcp_core::Clock::setInstance(clock);
    setLanguage(QStringLiteral("en"));
    setTheme(QStringLiteral("modern"), false);
}

void UiFixture::TearDown() {
    // The window goes first, and the events left over from it run while the services, the clock
    // and the home still exist.
    _window.reset();
    QCoreApplication::processEvents();
    test_support::resetProcessWideServices();
    clock.reset();
    home.reset();
}

void UiFixture::setLanguage(const QString& language) {
    norbrel::L::setActiveLocale(language);
    QLocale::setDefault(QLocale(language));
}

void UiFixture::setTheme(const QString& style, bool dark, bool server) {
    // Screens that differ by style read it from the preferences, as the
    // root view's theme does.
    auto& prefs = norbrel::AppPreferencesService::instance();
    // The preference is written only when it changes, and the write is awaited so that the theme
    // is applied after it.
    if (prefs.uiStyle() != style) test_support::await(prefs.setUiStyle(style));
    norbrel::AppTheme::build(style, QColor::fromRgba(0xFF00838Fu), dark, server)
        .apply(*static_cast<QApplication*>(QCoreApplication::instance()));
}

QWidget& UiFixture::window(QSize size) {
    // Later calls resize the same window, so references from earlier calls stay valid.
    if (!_window) {
        _window = std::make_unique<QWidget>();
        _window->setObjectName(QStringLiteral("page"));
    }
    _window->resize(size);
    _window->show();
    QCoreApplication::processEvents();
    return *_window;
}

bool UiFixture::waitUntil(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

void UiFixture::settle(int ms) {
    // Quiet: a 16 ms timer keeps its pace. Pending layouts and paints hold it
    // back for tens of milliseconds in the sanitizer build.
    constexpr int kInterval = 16;
    constexpr int kQuietTurns = 5;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kInterval);
    QElapsedTimer since, overall;
    int quiet = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // A tick counts as quiet when it comes less than 24 ms after the last one. One at 20 ms
        // adds to the count, one at 30 ms sets it back to 0, and five in a row, about 80 ms, end
        // the loop.
        quiet = since.restart() < kInterval + kInterval / 2 ? quiet + 1 : 0;
        if (quiet >= kQuietTurns || overall.hasExpired(ms)) loop.quit();
    });
    since.start();
    overall.start();
    tick.start();
    loop.exec();
}

QList<norbrel::AdaptiveDialogFrame*> UiFixture::dialogs() {
    if (!_window) return {};
    return norbrel::DialogLayer::of(_window.get()).dialogs();
}

norbrel::AdaptiveDialogFrame* UiFixture::topDialog() {
    const auto list = dialogs();
    return list.isEmpty() ? nullptr : list.last();
}

void UiFixture::click(QWidget* widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.x() < 0 ? widget->rect().center() : at);
}

void UiFixture::key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(widget, static_cast<Qt::Key>(key), modifiers);
}

} // namespace ui_test
