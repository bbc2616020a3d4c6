// The theme tables and the choice of language.
#include "norbrel/config/app_theme.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QPushButton>
#include <QTabBar>
#include <QTest>

using norbrel::AppTheme;
using norbrel::AppThemeData;

namespace {

QColor argb(quint32 v) { return QColor::fromRgba(v); }

TEST(Ui_Themes, FixedStylesGiveTheTableColours) {
    struct Case {
        const char* style;
        bool dark;
        bool server;
        quint32 primary, surface, border, divider;
    };
    const std::vector<Case> cases = {
        {"modern", false, false, 0xFF7C3AED, 0xFFFFFFFF, 0xFFE5E7EB, 0xFFE5E7EB},
        {"modern", false, true, 0xFF00838F, 0xFFFFFFFF, 0xFFB0C4C4, 0xFFCCD8D8},
        {"modern", true, false, 0xFF7C3AED, 0xFF121624, 0xFF222B45, 0xFF222B45},
        {"modern", true, true, 0xFF00838F, 0xFF121624, 0xFF1E3A3E, 0xFF1E3A3E},
        {"classic", false, false, 0xFF0277BD, 0xFFFFFFFF, 0xFFB0C4DE, 0xFFD0D8E8},
        {"classic", false, true, 0xFF00838F, 0xFFFFFFFF, 0xFFB0C4C4, 0xFFCCD8D8},
        {"classic", true, false, 0xFF0277BD, 0xFF112240, 0xFF2A3F5F, 0xFF2A3F5F},
        {"classic", true, true, 0xFF00838F, 0xFF112240, 0xFF1E3A3E, 0xFF1E3A3E},
        // An unknown style (an imported settings file) is modern.
        {"glass", false, false, 0xFF7C3AED, 0xFFFFFFFF, 0xFFE5E7EB, 0xFFE5E7EB},
        {"", true, true, 0xFF00838F, 0xFF121624, 0xFF1E3A3E, 0xFF1E3A3E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.style) + (c.dark ? " dark" : " light") + (c.server ? " server" : ""));
        const AppThemeData t = AppTheme::build(c.style, argb(0xFF00838F), c.dark, c.server);
        EXPECT_EQ(t.primary, argb(c.primary));
        EXPECT_EQ(t.surface, argb(c.surface));
        EXPECT_EQ(t.inputBorder, argb(c.border));
        EXPECT_EQ(t.divider, argb(c.divider));
        EXPECT_EQ(t.dark, c.dark);
        EXPECT_EQ(t.palette().color(QPalette::Window), t.pageBackground);
    }
    // Exact alpha, not a rounded neighbour: white at 65 % and primary at 15 %.
    EXPECT_EQ(AppTheme::build("modern", {}, false, false).cardFill.rgba(), 0xA6FFFFFFu);
    EXPECT_EQ(AppTheme::build("modern", {}, false, false).navigationIndicator.rgba(), 0x267C3AEDu);
    EXPECT_EQ(AppTheme::build("classic", {}, false, false).tabUnselectedLabel.rgba(), 0xCCFFFFFFu);
}

TEST(Ui_Themes, CustomComesFromTheAccentAndIgnoresServerMode) {
    for (bool dark : {false, true}) {
        const AppThemeData local = AppTheme::build("custom", argb(0xFFD81B60), dark, false);
        const AppThemeData server = AppTheme::build("custom", argb(0xFFD81B60), dark, true);
        EXPECT_EQ(local.primary, server.primary);
        EXPECT_EQ(local.styleSheet(), server.styleSheet());
        EXPECT_EQ(local.pageBackground, argb(dark ? 0xFF0A0D14 : 0xFFF8F9FC));
        EXPECT_EQ(local.cardBorder.rgb(), local.primary.rgb());
        EXPECT_EQ(local.cardBorder.alpha(), dark ? 89 : 77); // 35 % and 30 %
        EXPECT_EQ(local.primary.hue(), argb(0xFFD81B60).hue()) << "the seed's hue";
    }
    // Fluent marks server mode by its own palette.
    EXPECT_NE(AppTheme::build("fluent", {}, false, false).primary, AppTheme::build("fluent", {}, false, true).primary);
}

// A keyboard user sees which button has the focus, whatever its kind and the
// theme, and the ring does not make the button wider (the row would jump).
class Ui_ThemeFocus : public ui_test::UiFixture {};

TEST_F(Ui_ThemeFocus, EveryButtonKindShowsARingWhenFocusedAndKeepsItsWidth) {
    QWidget& w = window(QSize(600, 200));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Pixels of `ring` colour, give or take the antialiasing.
    const auto ringPixels = [](const QImage& image, const QColor& ring) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) +
                         std::abs(c.blue() - ring.blue()) <
                     40;
            }
        return n;
    };
    for (const char* style : {"modern", "classic", "fluent", "custom"})
        for (const bool dark : {false, true}) {
            setTheme(style, dark);
            const QColor ring = dark ? QColor(Qt::white) : QColor(0x1F, 0x29, 0x37);
            for (const char* variant : {"", "outlined", "text"}) {
                SCOPED_TRACE(std::string(style) + (dark ? " dark " : " light ") + variant);
                QPushButton* button = norbrel::makeButton(QStringLiteral("Manage Function Hints"), &w, variant);
                QPushButton* other = norbrel::makeButton(QStringLiteral("Other"), &w);
                button->move(20, 20);
                other->move(20, 120);
                button->show();
                other->show();
                other->setFocus();
                QCoreApplication::processEvents();
                const QSize plainSize = button->sizeHint();
                const QImage plain = button->grab().toImage();
                button->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                ASSERT_TRUE(button->hasFocus());
                const QImage focused = button->grab().toImage();
                EXPECT_EQ(button->sizeHint(), plainSize);
                EXPECT_GT(ringPixels(focused, ring) - ringPixels(plain, ring), button->width())
                    << "a ring around the button";
                delete button;
                delete other;
            }
        }
}

// Every tab bar stands on the page: its labels, chosen or not, must read on
// the page's background in every theme (classic's tab colours are white, for
// a top bar filled with the primary colour).
TEST_F(Ui_ThemeFocus, TabLabelsReadOnThePageInEveryTheme) {
    // The WCAG contrast of two colours.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QWidget& w = window(QSize(600, 200));
    for (const char* style : {"modern", "classic", "fluent", "custom"})
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(style) + (dark ? " dark" : " light"));
            setTheme(style, dark);
            auto* tabs = new QTabBar(&w);
            tabs->setDrawBase(false);
            tabs->addTab(QStringLiteral("Prompts"));
            tabs->addTab(QStringLiteral("Tools"));
            tabs->move(20, 20);
            tabs->show();
            QCoreApplication::processEvents();
            const QColor page = w.palette().color(QPalette::Window);
            for (int i = 0; i < 2; ++i) {
                // The label alone, without the chosen tab's line under it.
                const QRect r =
                    QRect(tabs->mapTo(&w, tabs->tabRect(i).topLeft()), tabs->tabRect(i).size()).adjusted(0, 0, 0, -4);
                const QImage image = w.grab(r).toImage();
                double best = 1;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        best = std::max(best, contrast(image.pixelColor(x, y), page));
                EXPECT_GE(best, 3.0) << "tab " << i;
            }
            delete tabs;
        }
}

TEST(Ui_Language, LocalesResolveToGermanOrEnglish) {
    struct Case {
        const char* locale;
        bool supported;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"de", true, "de"},  {"en", true, "en"},  {"de_AT", true, "de"}, {"en-GB", true, "en"},
        {"iw", false, "de"}, {"xx", false, "de"}, {"", false, "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(norbrel::LDelegate::isSupported(c.locale), c.supported);
        EXPECT_EQ(norbrel::LDelegate::resolve(c.locale), c.shown);
    }
    EXPECT_EQ(norbrel::canonicalLanguageCode("iw_IL"), "he");
    EXPECT_EQ(norbrel::canonicalLanguageCode("in"), "id");
    EXPECT_EQ(norbrel::canonicalLanguageCode("mo"), "ro");
    EXPECT_THROW(norbrel::lookupL("xx"), norbrel::UnsupportedLocaleError);

    norbrel::L::setActiveLocale("en");
    EXPECT_EQ(norbrel::L::of().save(), "Save");
    EXPECT_TRUE(norbrel::L::of().isEnglish());
    norbrel::L::setActiveLocale("xx");
    EXPECT_EQ(norbrel::L::of().save(), "Speichern");
    norbrel::L::setActiveLocale("de");
}

TEST(Ui_Language, TheTwoTablesDifferWhereTheyShould) {
    const norbrel::LEn en;
    const norbrel::LDe de;
    EXPECT_EQ(en.apiKey(), "API Key");
    EXPECT_EQ(de.apiKey(), "API-Schlüssel");
    EXPECT_EQ(en.na(), "N/A");
    EXPECT_EQ(de.na(), "k. A.");
    for (auto key : {&norbrel::L::apiKeyHint, &norbrel::L::customProviderEndpointHint, &norbrel::L::duckdbSizeLimitHint,
                     &norbrel::L::googleDrive, &norbrel::L::imapPort, &norbrel::L::oauthClientIdHint,
                     &norbrel::L::oauthClientSecretHint, &norbrel::L::serperProvider})
        EXPECT_EQ((en.*key)(), (de.*key)());
    EXPECT_EQ(en.oauthTokenStatusReady(en.configured(), en.na()),
              "OAuth connected for configured, token expires at N/A");
    EXPECT_EQ(de.oauthTokenStatusReady(de.configured(), de.na()),
              "OAuth verbunden für konfiguriert, Token läuft ab um k. A.");
}

} // namespace
