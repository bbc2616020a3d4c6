// The theme tables and the choice of language.
#include "norbrel/config/app_theme.h"
#include "mcp_ui_core/utils/text_contrast.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "tests/norbrel/widgets/ui_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cmath>

#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>

using norbrel::AppTheme;
using norbrel::AppThemeData;

namespace {

// Checks the colours of the themes, how widgets look when drawn with them, and which language a
// locale code leads to. Some tests compare the values AppTheme::build returns; the focus and tab
// tests set a style through the fixture, render widgets and measure pixels. The switch pair test
// does both: ruleOf and sheetColour read colours out of the generated style sheet, and a picture
// drawn with that sheet is sampled against them. The active locale is process-wide state, so the
// language test that changes it ends by setting German again.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

TEST(Ui_Themes, FixedStylesGiveTheTableColours) {
    // The first three fields go into the build, the others are the expected colours as 0xAARRGGBB.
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
        // The same accent goes in for every row, yet the rows without server mode expect the
        // style's own primary: modern gives 0xFF7C3AED and not 0xFF00838F.
        const AppThemeData t = AppTheme::build(c.style, argb(0xFF00838F), c.dark, c.server);
        EXPECT_EQ(t.primary, argb(c.primary));
        EXPECT_EQ(t.surface, argb(c.surface));
        EXPECT_EQ(t.inputBorder, argb(c.border));
        EXPECT_EQ(t.divider, argb(c.divider));
        EXPECT_EQ(t.dark, c.dark);
        // Widgets paint from the palette while other code reads pageBackground, so the two must
        // agree.
        EXPECT_EQ(t.palette().color(QPalette::Window), t.pageBackground);
    }
    // Exact alpha, not a rounded neighbour: white at 65 % and primary at 15 %.
    EXPECT_EQ(AppTheme::build("modern", {}, false, false).cardFill.rgba(), 0xA6FFFFFFu);
    // 0.15 × 255 = 38.25 gives alpha 38, or 0x26; the white above is 0.65 × 255 = 165.75, rounded
    // to 166, or 0xA6.
    EXPECT_EQ(AppTheme::build("modern", {}, false, false).navigationIndicator.rgba(), 0x267C3AEDu);
    // 0xCC is 204, exactly 80 % of 255.
    EXPECT_EQ(AppTheme::build("classic", {}, false, false).tabUnselectedLabel.rgba(), 0xCCFFFFFFu);
}

TEST(Ui_Themes, CustomComesFromTheAccentAndIgnoresServerMode) {
    for (bool dark : {false, true}) {
        const AppThemeData local = AppTheme::build("custom", argb(0xFFD81B60), dark, false);
        const AppThemeData server = AppTheme::build("custom", argb(0xFFD81B60), dark, true);
        EXPECT_EQ(local.primary, server.primary);
        EXPECT_EQ(local.styleSheet(), server.styleSheet());
        EXPECT_EQ(local.pageBackground, argb(dark ? 0xFF0A0D14 : 0xFFF8F9FC));
        // rgb() leaves the alpha out, so the border may be the primary colour at any transparency
        // here; the next line fixes the alpha.
        EXPECT_EQ(local.cardBorder.rgb(), local.primary.rgb());
        // 0.35 × 255 = 89.25 gives 89, and 0.30 × 255 = 76.5 rounds up to 77.
        EXPECT_EQ(local.cardBorder.alpha(), dark ? 89 : 77); // 35 % and 30 %
        // Only the hue has to survive; the theme may change the accent's lightness or saturation.
        EXPECT_EQ(local.primary.hue(), argb(0xFFD81B60).hue()) << "the seed's hue";
    }
    // Fluent marks server mode by its own palette.
    EXPECT_NE(AppTheme::build("fluent", {}, false, false).primary, AppTheme::build("fluent", {}, false, true).primary);
}

// A keyboard user sees which button has the focus, whatever its kind and the
// theme, and the ring does not make the button wider (the row would jump).
class Ui_ThemeFocus : public ui_test::UiFixture {};

// Takes two pictures of each button, one with the focus on a second button and one with the focus
// on itself, and compares how many ring-coloured pixels they hold. Text or borders that happen to
// have the ring's colour are in both pictures and cancel out.
TEST_F(Ui_ThemeFocus, EveryButtonKindShowsARingWhenFocusedAndKeepsItsWidth) {
    QWidget& w = window(QSize(600, 200));
    w.activateWindow();
    // A widget gets the keyboard focus only in an active window, so hasFocus() further down
    // depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Pixels of `ring` colour, give or take the antialiasing.
    const auto ringPixels = [](const QImage& image, const QColor& ring) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The comparison adds 1 or 0. For the light themes' ring (31, 41, 55), a pixel of
                // (40, 50, 60) differs by 9 + 9 + 5 = 23 and counts, while (60, 60, 60) differs by
                // 53 and does not.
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
                // Puts the focus elsewhere first, so the plain picture cannot already show the
                // ring.
                other->setFocus();
                // Lets the pending show, polish and focus events run before the size and the
                // picture are taken.
                QCoreApplication::processEvents();
                const QSize plainSize = button->sizeHint();
                const QImage plain = button->grab().toImage();
                // The Tab reason stands for a keyboard user; a style may treat focus from a click
                // differently.
                button->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                ASSERT_TRUE(button->hasFocus());
                const QImage focused = button->grab().toImage();
                EXPECT_EQ(button->sizeHint(), plainSize);
                // A one-pixel line along one edge adds at most the button's width, so the gain has
                // to be larger than that for a ring.
                EXPECT_GT(ringPixels(focused, ring) - ringPixels(plain, ring), button->width())
                    << "a ring around the button";
                // The next variant goes to the same spot in the same window, so this pair has to
                // be gone first.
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
        // Turns an sRGB channel from 0 to 1 into linear light, with a straight piece for the
        // darkest values and a power curve above it.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        // The lighter colour goes on top, so the order of the arguments does not matter and the
        // result is at least 1. White on black gives 1.05 / 0.05 = 21; the 0.05 also keeps black
        // from dividing by zero.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QWidget& w = window(QSize(600, 200));
    for (const char* style : {"modern", "classic", "fluent", "custom"})
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(style) + (dark ? " dark" : " light"));
            setTheme(style, dark);
            auto* tabs = new QTabBar(&w);
            // The bar's base line could otherwise be drawn into the measured area and pass for
            // label text.
            tabs->setDrawBase(false);
            tabs->addTab(QStringLiteral("Prompts"));
            tabs->addTab(QStringLiteral("Tools"));
            tabs->move(20, 20);
            tabs->show();
            QCoreApplication::processEvents();
            const QColor page = w.palette().color(QPalette::Window);
            // The first tab added becomes the current one, so 0 measures the chosen label and 1
            // the other.
            for (int i = 0; i < 2; ++i) {
                // The label alone, without the chosen tab's line under it.
                const QRect r =
                    QRect(tabs->mapTo(&w, tabs->tabRect(i).topLeft()), tabs->tabRect(i).size()).adjusted(0, 0, 0, -4);
                // Grabbed from the window and not from the bar, so the label is seen on the ground
                // it stands on.
                const QImage image = w.grab(r).toImage();
                // Starts at the lowest contrast there is. Antialiasing blends the edges of the
                // letters with the ground, so the strongest pixel is the one closest to the
                // label's own colour.
                double best = 1;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        best = std::max(best, contrast(image.pixelColor(x, y), page));
                EXPECT_GE(best, 3.0) << "tab " << i;
            }
            delete tabs;
        }
}

// The declarations of the first rule of `sheet` whose selector is exactly
// `selector` ("property" -> "value").
std::map<QString, QString> ruleOf(const QString& sheet, const QString& selector) {
    // Goes through the sheet block by block and relies on braces not being nested. An empty map
    // means that no rule matched.
    std::map<QString, QString> out;
    qsizetype from = 0;
    while (from < sheet.size()) {
        const qsizetype open = sheet.indexOf(QLatin1Char('{'), from);
        // If no opening brace is left, this search starts from -1 and its result means nothing,
        // but the check below stops on open < 0 first.
        const qsizetype close = sheet.indexOf(QLatin1Char('}'), open);
        if (open < 0 || close < 0) break;
        const QString head = sheet.mid(from, open - from).trimmed();
        // Whole selectors are compared, so a search for QPushButton does not stop at
        // QPushButton[variant="segment"].
        if (head.split(QLatin1Char(',')).contains(selector) || head == selector) {
            for (const QString& decl : sheet.mid(open + 1, close - open - 1).split(QLatin1Char(';'))) {
                const qsizetype colon = decl.indexOf(QLatin1Char(':'));
                // Drops the blank piece after the last semicolon. Only the first colon splits, so
                // a value may contain colons itself.
                if (colon > 0) out[decl.left(colon).trimmed()] = decl.mid(colon + 1).trimmed();
            }
            return out;
        }
        from = close + 1;
    }
    return out;
}

// A colour as the theme's sheet writes it: "rgba(r, g, b, a)", "#rrggbb" or a name.
QColor sheetColour(const QString& value) {
    static const QRegularExpression rgba(QStringLiteral(R"(rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\))"));
    // The sheet writes alpha as a fraction and QColor wants 0 to 255: 0.15 becomes 38.
    if (const auto m = rgba.match(value); m.hasMatch())
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                      static_cast<int>(std::lround(m.captured(4).toDouble() * 255)));
    // QColor reads "#rrggbb" and names, "transparent" with alpha 0 among them; other text gives an
    // invalid colour without an error.
    return QColor(value);
}

// A switch pair (two exclusive choices, the "segment" variant) shows its
// active side filled and the other outlined, and both texts read on what
// they are drawn on; so do the filled buttons. In every theme, the
// Assistant page's own among them; the colours are those of the sheet the
// theme makes, and the picture shows them drawn.
TEST_F(Ui_ThemeFocus, SwitchPairsShowTheActiveSideFilledAndEveryButtonTextReads) {
    struct Case {
        std::string name;
        AppThemeData theme;
    };
    // Four styles by two brightnesses by two modes make 16 cases, two accents by two brightnesses
    // add 4, and the assistant page makes 21.
    std::vector<Case> cases;
    for (const char* style : {"modern", "classic", "fluent", "custom"})
        for (const bool dark : {false, true})
            for (const bool server : {false, true})
                cases.push_back({std::string(style) + (dark ? " dark" : " light") + (server ? " server" : ""),
                                 AppTheme::build(style, argb(0xFF00838F), dark, server)});
    // A pale and a deep accent of the user's own.
    for (const quint32 accent : {0xFFFFEB3Bu, 0xFF1A237Eu})
        for (const bool dark : {false, true})
            cases.push_back({"custom accent " + QColor::fromRgba(accent).name().toStdString() + (dark ? " dark" : ""),
                             AppTheme::build("custom", argb(accent), dark, false)});
    cases.push_back({"assistant page", AppTheme::assistantPageTheme()});

    QWidget& w = window(QSize(480, 120));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sheet = c.theme.styleSheet();
        const QColor page = c.theme.pageBackground;
        const auto filled = ruleOf(sheet, QStringLiteral("QPushButton"));
        // at() throws if the sheet lacks the property, so a missing colour fails the test and is
        // not taken for an empty one.
        EXPECT_GE(mcp_ui_core::contrastRatio(sheetColour(filled.at("color")), sheetColour(filled.at("background"))),
                  4.5)
            << "a filled button's text";
        const auto off = ruleOf(sheet, QStringLiteral("QPushButton[variant=\"segment\"]"));
        const auto on = ruleOf(sheet, QStringLiteral("QPushButton[variant=\"segment\"]:checked"));
        // Stops with a plain message if a segment rule is missing, before at() would throw on the
        // empty map.
        ASSERT_FALSE(off.empty());
        ASSERT_FALSE(on.empty());
        EXPECT_EQ(off.at("background"), "transparent") << "the other side is outlined";
        EXPECT_NE(off.at("border"), "none");
        const QColor fill = sheetColour(on.at("background"));
        // The contrast and pixel checks below take the fill as the colour seen, which holds only
        // if no page shines through.
        EXPECT_EQ(fill.alpha(), 255) << "the active side is filled";
        EXPECT_GE(mcp_ui_core::contrastRatio(sheetColour(on.at("color")), fill), 4.5) << "the active side's text";
        // This side is transparent, so its text is measured against the page and not against a
        // fill of its own.
        EXPECT_GE(mcp_ui_core::contrastRatio(sheetColour(off.at("color")), page), 4.5) << "the other side's text";

        // Drawn: the active side's ground is the fill, the other's the page.
        w.setPalette(c.theme.palette());
        w.setStyleSheet(sheet);
        auto* active = new QPushButton(QStringLiteral("Agentenmodus"), &w);
        auto* other = new QPushButton(QStringLiteral("Direkter Chat"), &w);
        for (QPushButton* b : {active, other}) {
            // Set before the button is first shown, because a style sheet's property selectors are
            // evaluated when the widget is polished and not again when the property changes.
            b->setProperty("variant", QStringLiteral("segment"));
            b->setCheckable(true);
            // Keeps the focus ring out of the picture, whichever button would have received the
            // focus.
            b->setFocusPolicy(Qt::NoFocus);
        }
        active->setChecked(true);
        active->setGeometry(10, 10, 200, 40);
        other->setGeometry(220, 10, 200, 40);
        active->show();
        other->show();
        QCoreApplication::processEvents();
        const QImage picture = w.grab().toImage();
        const auto near = [](const QColor& a, const QColor& b) {
            // The three differences together must stay under 24: 7 in each channel makes 21 and
            // passes, 8 in each makes 24 and does not.
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
        };
        // Beside the text, inside the border.
        const QColor activeGround = picture.pixelColor(active->geometry().left() + 12, active->geometry().center().y());
        // The samples lie at x = 10 + 12 = 22 for the active side and x = 220 + 12 = 232 for this
        // one, both at half height.
        const QColor otherGround = picture.pixelColor(other->geometry().left() + 12, other->geometry().center().y());
        EXPECT_TRUE(near(activeGround, fill))
            << activeGround.name().toStdString() << " vs " << fill.name().toStdString();
        EXPECT_TRUE(near(otherGround, page)) << otherGround.name().toStdString() << " vs " << page.name().toStdString();
        delete active;
        delete other;
        // The window is shared by all the cases, so this case's sheet is taken off before the next
        // one sets its palette.
        w.setStyleSheet(QString());
    }
}

TEST(Ui_Language, LocalesResolveToGermanOrEnglish) {
    // Support and the language shown are separate expectations, because an unsupported locale
    // still has to show something.
    struct Case {
        const char* locale;
        bool supported;
        const char* shown;
    };
    // The region is dropped after an underscore or a hyphen alike: "de_AT" gives "de" and "en-GB"
    // gives "en". Unsupported and empty codes are shown in German.
    const std::vector<Case> cases = {
        {"de", true, "de"},  {"en", true, "en"},  {"de_AT", true, "de"}, {"en-GB", true, "en"},
        {"iw", false, "de"}, {"xx", false, "de"}, {"", false, "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(norbrel::LDelegate::isSupported(c.locale), c.supported);
        EXPECT_EQ(norbrel::LDelegate::resolve(c.locale), c.shown);
    }
    // "iw", "in" and "mo" are outdated codes for Hebrew, Indonesian and Romanian; they become
    // today's codes, and the region goes too.
    EXPECT_EQ(norbrel::canonicalLanguageCode("iw_IL"), "he");
    EXPECT_EQ(norbrel::canonicalLanguageCode("in"), "id");
    EXPECT_EQ(norbrel::canonicalLanguageCode("mo"), "ro");
    // The direct lookup throws for an unknown code, whereas resolve above falls back to German.
    EXPECT_THROW(norbrel::lookupL("xx"), norbrel::UnsupportedLocaleError);

    norbrel::L::setActiveLocale("en");
    EXPECT_EQ(norbrel::L::of().save(), "Save");
    EXPECT_TRUE(norbrel::L::of().isEnglish());
    // English is active at this point, so the German text below proves a fallback to German and
    // not that the last locale was kept.
    norbrel::L::setActiveLocale("xx");
    EXPECT_EQ(norbrel::L::of().save(), "Speichern");
    // Later tests in the same process would otherwise depend on which locale this one left behind.
    norbrel::L::setActiveLocale("de");
}

TEST(Ui_Language, TheTwoTablesDifferWhereTheyShould) {
    const norbrel::LEn en;
    const norbrel::LDe de;
    EXPECT_EQ(en.apiKey(), "API Key");
    EXPECT_EQ(de.apiKey(), "API-Schlüssel");
    EXPECT_EQ(en.na(), "N/A");
    EXPECT_EQ(de.na(), "k. A.");
    // These texts are meant to be the same in both languages. Each pointer is to a method of the
    // base class, and the call on en or de picks that table's own version.
    for (auto key : {&norbrel::L::apiKeyHint, &norbrel::L::customProviderEndpointHint, &norbrel::L::duckdbSizeLimitHint,
                     &norbrel::L::googleDrive, &norbrel::L::imapPort, &norbrel::L::oauthClientIdHint,
                     &norbrel::L::oauthClientSecretHint, &norbrel::L::serperProvider})
        EXPECT_EQ((en.*key)(), (de.*key)());
    // The status and the expiry are put into the sentence as given, so each table is handed its
    // own words to avoid mixing languages.
    EXPECT_EQ(en.oauthTokenStatusReady(en.configured(), en.na()),
              "OAuth connected for configured, token expires at N/A");
    EXPECT_EQ(de.oauthTokenStatusReady(de.configured(), de.na()),
              "OAuth verbunden für konfiguriert, Token läuft ab um k. A.");
}

} // namespace
