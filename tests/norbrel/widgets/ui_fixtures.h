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
