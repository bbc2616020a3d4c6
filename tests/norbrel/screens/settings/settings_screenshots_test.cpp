// Pictures of the settings page for a person to look at, in
// build/test/screenshots/Ui_SettingsShots/: the first-run page, the settings
// page in the modern and classic looks, light and dark, its cards opened,
// and the Mistral set-up and accent-colour dialogs.
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/screens/settings/generic_card.h"
#include "norbrel/screens/settings/inbuilt_tools_card.h"
#include "norbrel/screens/settings/quick_mistral_dialog.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "tests/norbrel/screens/settings/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/screenshot.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace norbrel;

namespace {

class Ui_SettingsShots : public settings_test::SettingsFixture {
protected:
    void expectPicture(const QString& path) {
        ASSERT_FALSE(path.isEmpty());
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != first;
        EXPECT_TRUE(varied) << path.toStdString();
    }
    void shoot(const QString& name, QSize size) {
        expectPicture(test_support::Screenshot::save(&window(), name, size));
    }
};

TEST_F(Ui_SettingsShots, FirstRunAndSettingsInEveryLook) {
    registerAllStubs();
    const QSize size(1000, 900);
    showPage(size, true);
    shoot("first_run_modern_light", size);

    configureModel();
    struct Case {
        const char* style;
        bool dark;
    };
    for (const Case c : {Case{"modern", false}, Case{"modern", true}, Case{"classic", false}, Case{"classic", true}}) {
        const QString name = QStringLiteral("settings_%1_%2").arg(c.style, c.dark ? "dark" : "light");
        SCOPED_TRACE(name.toStdString());
        test_support::await(AppPreferencesService::instance().setUiStyle(c.style));
        setTheme(c.style, c.dark);
        showPage(size, true);
        shoot(name, size);
        // Further down: the tools and library cards, then the general card.
        page->inbuiltToolsCard()->setCardExpanded(true);
        ASSERT_TRUE(waitUntil([&] { return !page->inbuiltToolsCard()->isLoading(); }));
        if (!page->inbuiltToolsCard()->servers().empty())
            page->inbuiltToolsCard()->toggleServer(page->inbuiltToolsCard()->servers().front().info.type);
        QCoreApplication::processEvents();
        page->scrollArea()->ensureWidgetVisible(page->inbuiltToolsCard(), 0, 0);
        shoot(name + "_tools", size);
        page->scrollArea()->verticalScrollBar()->setValue(page->scrollArea()->verticalScrollBar()->maximum());
        shoot(name + "_general", size);
    }
}

TEST_F(Ui_SettingsShots, MistralAndColourDialogs) {
    const QSize size(1000, 800);
    showPage(size, true);
    click(page->quickMistralButton());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QuickMistralDialog*>(topDialog()) != nullptr; }));
    auto* mistral = qobject_cast<QuickMistralDialog*>(topDialog());
    mistral->apiKeyField()->setText("0123456789abcdef");
    shoot("quick_mistral", size);
    mistral->baseUrlField()->setText("ftp://api.mistral.ai/v1");
    click(mistral->saveButton());
    shoot("quick_mistral_bad_url", size);
    mistral->done();
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));

    auto* colours = new ColorPickerDialog(QColor::fromRgba(0xFF00838Fu));
    AdaptiveDialogFrame::present(page, colours);
    QCoreApplication::processEvents();
    shoot("accent_colour", size);
    colours->done();
}

} // namespace
