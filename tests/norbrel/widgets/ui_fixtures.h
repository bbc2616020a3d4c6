#pragma once
// The screens' tests: a temporary home, the process-wide services at their
// defaults, a manual clock at a fixed time, a language, a theme and one
// window of a chosen size to put widgets in.

#include "mcp_core/utils/clock.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace norbrel {
class AdaptiveDialogFrame;
}

namespace ui_test {

class UiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // `language` "en" or "de"; `dark` and `style` pick the theme.
    void setLanguage(const QString& language);
    void setTheme(const QString& style, bool dark, bool server = false);
    // The test's window, `size` logical pixels, shown.
    QWidget& window(QSize size = QSize(1280, 800));

    // Processes events until `done` holds (false when it did not within 10 s).
    // Returns as soon as `done` holds; the ceiling only bounds a failing wait, so it
    // is wide enough for a loaded machine.
    static bool waitUntil(const std::function<bool()>& done, int ms = 30000);
    // Turns the event loop until it has run quietly for a few turns in a row:
    // the layout passes and paints a new page posts to itself are over (a
    // wrapped label that finds its height asks for another pass, and the paint
    // follows on a later turn), so a stall meter started next measures the
    // work under test, not the page's first picture. Gives up after `ms`.
    static void settle(int ms = 5000);
    // The dialogs open over the test's window, oldest first.
    QList<norbrel::AdaptiveDialogFrame*> dialogs();
    norbrel::AdaptiveDialogFrame* topDialog();
    // A left click in the middle of `widget` (or at `at`, in its coordinates).
    static void click(QWidget* widget, QPoint at = QPoint(-1, -1));
    static void key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    std::unique_ptr<test_support::TempHome> home;
    std::shared_ptr<mcp_core::ManualClock> clock;
    std::unique_ptr<QWidget> _window;
};

} // namespace ui_test
