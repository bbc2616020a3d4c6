// The playground library's strings, the highlighter of code blocks in chat
// answers, and the inspector dialog's two shapes.

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/utils/markdown_style_sheet.h"
#include "mcp_ui_core/utils/mcp_dialog_helpers.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"
#include "mcp_ui_core/widgets/relabel.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/support/coro.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTabWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using mcp_ui_core::McpMarkdownSyntaxHighlighter;
using mcp_ui_core::McpPlaygroundLocalizations;

// A German table answers in German, a French one with the English text, and a key that no table
// knows comes back as itself, so a missing text shows up as its key rather than as a blank.
TEST(Playground_Strings, LookupFallsBackToEnglishThenTheKey) {
    const McpPlaygroundLocalizations de("de_DE");
    const McpPlaygroundLocalizations fr("fr");
    const struct {
        // The rows refer to the tables instead of copying them; de and fr are locals of the test
        // and so outlive the loop.
        const McpPlaygroundLocalizations& table;
        const char* key;
        const char* text;
    } cases[] = {
        {de, "agentInspector", "Agenten-Inspektor"},
        {de, "skillToolsSimilarTo", "ähnlich wie {name}"},
        {fr, "agentInspector", "Agent Inspector"},
        {de, "noSuchKey", "noSuchKey"},
        {McpPlaygroundLocalizations::of(), "agentInspector", "Agent Inspector"},
        {McpPlaygroundLocalizations::of(), "skillLlmNotConfigured",
         "The LLM configured in this skill ({provider} / {model}) is not available. Using the default LLM instead."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.table.get(c.key).toStdString(), c.text);
    }
    // This holds whatever order the tests run in, because those here that install German put
    // English back at their end.
    EXPECT_EQ(McpPlaygroundLocalizations::of().languageCode(), "en");
    // "iw" is the older language code for Hebrew; the table reports the current one, "he".
    EXPECT_EQ(McpPlaygroundLocalizations("iw").languageCode(), "he");
    // Both columns are full: no German text falls back to English unnoticed.
    const QStringList keys = McpPlaygroundLocalizations::keys("en");
    // The lists are compared whole, so the order of the keys has to match as well as their number.
    EXPECT_EQ(McpPlaygroundLocalizations::keys("de"), keys);
    EXPECT_EQ(keys.first(), "ok");
    EXPECT_TRUE(keys.contains("skillToolsOrSimilar"));
    // removeDuplicates changes the list it is called on and returns how many entries it dropped,
    // hence the copy and the zero.
    EXPECT_EQ(QStringList(keys).removeDuplicates(), 0);
}

TEST(Playground_Strings, TheInstalledTableIsTheOneTheLibraryReads) {
    // install replaces the table that of() hands out, and the region is dropped: "de_DE" becomes
    // "de".
    McpPlaygroundLocalizations::install("de_DE");
    EXPECT_EQ(McpPlaygroundLocalizations::of().languageCode(), "de");
    EXPECT_EQ(McpPlaygroundLocalizations::of().get("close"), "Schließen");
    McpPlaygroundLocalizations::install("en");
    EXPECT_EQ(McpPlaygroundLocalizations::of().get("close"), "Close");
}

// An open dialog takes the new table's texts when the language changes; what
// the opener gave as a fixed value stays as it was.
TEST(Playground_Strings, AnOpenDialogFollowsALanguageChange) {
    McpPlaygroundLocalizations::install("en");
    // One inbuilt tool and an empty second list, so that the dialog also shows its text for a
    // server without tools.
    mcp_ui_core::RegisteredToolsDialog dialog({mcp_core::MCPTool("t1")}, {});
    QLabel given;
    mcp_ui_core::labelled(&given, QStringLiteral("1.2"));
    QLabel looked;
    const QString name = "a1";
    // A function is passed here instead of a string, so the text can be worked out again in the
    // new language. The name is captured by value and put in afresh each time.
    mcp_ui_core::labelled(
        &looked, [name] { return McpPlaygroundLocalizations::text("skillToolsSimilarTo").replace("{name}", name); });
    const auto title = [&] { return dialog.findChild<QLabel*>("registeredToolsTitle")->text(); };
    auto* tabs = dialog.findChild<QTabWidget*>("registeredToolsTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(title(), "Registered Tools");
    EXPECT_EQ(tabs->tabText(0), "Inbuilt Tools");
    EXPECT_EQ(looked.text(), "similar to a1");
    McpPlaygroundLocalizations::install("de");
    // The event is sent by hand, to the two parentless labels as well as to the dialog. sendEvent
    // delivers before it returns, so the new texts can be checked right after the loop.
    QEvent change(QEvent::LanguageChange);
    for (QWidget* w : std::initializer_list<QWidget*>{&dialog, &given, &looked})
        QCoreApplication::sendEvent(w, &change);
    EXPECT_EQ(title(), "Registrierte Werkzeuge");
    EXPECT_EQ(tabs->tabText(0), "Eingebaute Werkzeuge");
    EXPECT_EQ(dialog.findChild<QLabel*>("emptyText")->text(), McpPlaygroundLocalizations("de").get("noServerTools"));
    EXPECT_EQ(looked.text(), "ähnlich wie a1");
    EXPECT_EQ(given.text(), "1.2");
    // The table is shared by the whole program, so English is put back for the tests that run
    // later.
    McpPlaygroundLocalizations::install("en");
}

namespace {

// "group:text" for each piece that is not base text, "text" otherwise.
QStringList pieces(const QString& source, bool dark = false) {
    QStringList out;
    for (const auto& span : McpMarkdownSyntaxHighlighter(dark).format(source).children)
        out << (span.group.isEmpty() ? span.text : span.group + ":" + span.text);
    return out;
}

} // namespace

TEST(Playground_Highlighter, TokenTable) {
    // The rows settle what wins where patterns overlap. A comment runs to the line break and
    // swallows quotes, an apostrophe without a partner stays base text so that the 5 after it
    // still counts as a number, digits glued to a letter ("v2") are no number, and "inside" is not
    // taken for the keyword "in".
    const struct {
        const char* source;
        QStringList pieces;
    } cases[] = {
        {"x = 1 -- note 'q'\ny", {"x = ", "number:1", " ", "comment:-- note 'q'", "\ny"}},
        {"a // b", {"a ", "comment:// b"}},
        {"#include <x>", {"comment:#include <x>"}},
        {"say \"it's\" 'a\\'b'", {"say ", "string:\"it's\"", " ", "string:'a\\'b'"}},
        {"it's 5", {"it's ", "number:5"}},
        {"pi 3.14 v2 x95", {"pi ", "number:3.14", " v2 x95"}},
        {"select *\nfrom t order  by id",
         {"keyword:select", " *\n", "keyword:from", " t ", "keyword:order  by", " id"}},
        {"RETURN None", {"keyword:RETURN", " ", "keyword:None"}},
        {"inside", {"inside"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(pieces(c.source), c.pieces) << pieces(c.source).join("|").toStdString();
    }
}

TEST(Playground_Highlighter, ColoursFollowTheTheme) {
    // The sample yields eight pieces: comment, base, string, base, keyword, base, number, base.
    // The colour lists below follow that order.
    const auto light = McpMarkdownSyntaxHighlighter(false).format("// c\n'' if 1 x");
    const auto dark = McpMarkdownSyntaxHighlighter(true).format("// c\n'' if 1 x");
    EXPECT_EQ(light.style.color, QColor(0x0F172A));
    EXPECT_EQ(dark.style.color, QColor(0xF1F5F9));
    EXPECT_EQ(light.style.fontSize, 13);
    EXPECT_EQ(light.style.fontFamily, "monospace");
    const QList<QColor> lightColours = {0x64748B, 0x0F172A, 0x15803D, 0x0F172A, 0x1D4ED8, 0x0F172A, 0xB45309, 0x0F172A};
    const QList<QColor> darkColours = {0x94A3B8, 0xF1F5F9, 0x86EFAC, 0xF1F5F9, 0x93C5FD, 0xF1F5F9, 0xFDE047, 0xF1F5F9};
    // The loop indexes the pieces by position, so a different count has to end the test here.
    ASSERT_EQ(light.children.size(), lightColours.size());
    for (qsizetype i = 0; i < lightColours.size(); ++i) {
        EXPECT_EQ(light.children[i].style.color, lightColours[i]) << i;
        EXPECT_EQ(dark.children[i].style.color, darkColours[i]) << i;
    }
    EXPECT_TRUE(light.children[0].style.italic);
    EXPECT_EQ(light.children[4].style.fontWeight, 600);
}

namespace {

// The chat screen's inspector stands in as a panel with a close button.
QWidget* standInInspector(mcp_ui_core::PlaygroundController& controller, std::function<void()> onClose) {
    auto* panel = new QWidget;
    // The address travels as a plain pointer, so the test can tell that the dialog passed on the
    // very controller it was given.
    panel->setProperty("controller", QVariant::fromValue(static_cast<void*>(&controller)));
    auto* layout = new QVBoxLayout(panel);
    auto* close = new QPushButton("Close", panel);
    close->setObjectName("inspectorClose");
    // The panel is the context of the connection, so the connection ends with it; the lambda keeps
    // its own copy of onClose.
    QObject::connect(close, &QPushButton::clicked, panel, [onClose] { onClose(); });
    layout->addWidget(close);
    return panel;
}

} // namespace

class Playground_InspectorDialog : public test_support::PlaygroundControllerTest {};

TEST_F(Playground_InspectorDialog, ShapeFollowsTheWindowWidthAndCloseEndsIt) {
    const auto controller = loaded();
    // The two widths lie on either side of the limit: 899 fills the window, 900 gets a smaller
    // dialog.
    for (const int width : {899, 900}) {
        SCOPED_TRACE(width);
        QWidget window;
        window.resize(width, 700);
        window.show();
        bool done = false;
        // The coroutine reads its captures through the lambda object, so the lambda is kept in a
        // named variable until the coroutine has ended.
        auto show = [&]() -> QCoro::Task<void> {
            co_await mcp_ui_core::showMcpInspectorDialog(&window, *controller, standInInspector);
            done = true;
        };
        auto running = show();
        QDialog* dialog = nullptr;
        // The condition also stores the dialog it finds, which the lines below use.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = window.findChild<QDialog*>("mcpInspectorDialog")) && dialog->isVisible(); }, 30000));
        const auto* panel = dialog->findChild<QPushButton*>("inspectorClose")->parentWidget();
        EXPECT_EQ(panel->property("controller").value<void*>(), controller.get());
        const bool fullScreen = dialog->property("fillsWindow").toBool();
        EXPECT_EQ(fullScreen, width < 900);
        // At 900 by 700 the dialog measures 765 by 595, which is 85 percent with the fraction cut
        // off.
        if (fullScreen) EXPECT_EQ(dialog->size(), window.size());
        else EXPECT_EQ(dialog->size(), QSize(width * 85 / 100, 700 * 85 / 100));
        dialog->findChild<QPushButton*>("inspectorClose")->click();
        // The coroutine writes to done and uses the window, both locals of this pass, so it has to
        // finish before they go.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    }
}
