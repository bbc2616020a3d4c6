// The code editor field: the language table, the lexers' styles at real
// positions of real code, the two-controller sync, the fixed box with its
// scrolling, and the full-window editor's Save, Cancel and Copy all.

#include "norbrel/screens/scripts/code_editor_field.h"

#include "norbrel/platform/clipboard.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/screenshot.h"

#include "norbrel/screens/scripts/qsci_includes.h"

#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

using norbrel::_FullScreenCodeEditorDialog;
using norbrel::_languageForId;
using norbrel::CodeEditorField;
using norbrel::CodeLanguage;

class Ui_ScriptEditorsField : public ui_test::UiFixture {
protected:
    // The field's editor, made by the editor's own library.
    static QsciScintilla* sci(QWidget* editor) {
        auto* scintilla = qobject_cast<QsciScintilla*>(editor);
        if (!scintilla) throw std::runtime_error("the code box holds no QsciScintilla");
        return scintilla;
    }
    CodeEditorField* field(mcp_ui_core::TextController& controller, const QString& languageId, int lines = 20) {
        auto* f = new CodeEditorField(&controller, languageId, QStringLiteral("Script content"), lines, &window());
        if (!window().layout()) new QVBoxLayout(&window());
        window().layout()->addWidget(f);
        f->show();
        return f;
    }
    static int styleAt(QsciScintilla* editor, int position) {
        editor->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
        return static_cast<int>(editor->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, position));
    }
    static QColor foregroundOf(QsciScintilla* editor, int style) {
        const long bgr = editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETFORE, style);
        return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    }
    _FullScreenCodeEditorDialog* fullScreen() { return qobject_cast<_FullScreenCodeEditorDialog*>(topDialog()); }
};

TEST_F(Ui_ScriptEditorsField, LanguageIdsAreMatchedWithoutCase) {
    const struct {
        const char* id;
        std::optional<CodeLanguage> language;
    } cases[] = {
        {"BASH", CodeLanguage::bash},      {"shell", CodeLanguage::bash},
        {"ps1", CodeLanguage::powershell}, {"PowerShell", CodeLanguage::powershell},
        {"ts", CodeLanguage::typescript},  {"Yml", CodeLanguage::yaml},
        {"htm", CodeLanguage::xml},        {"md", CodeLanguage::markdown},
        {"cobol", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(_languageForId(QString::fromLatin1(c.id)), c.language);
    }
    mcp_ui_core::TextController controller(QStringLiteral("# plain"));
    CodeEditorField* plain = field(controller, QStringLiteral("cobol"));
    EXPECT_EQ(sci(plain->editor())->lexer(), nullptr);
}

TEST_F(Ui_ScriptEditorsField, CodeGetsItsLexersStylesAndThemeColours) {
    setTheme(QStringLiteral("modern"), true);
    const struct {
        const char* id;
        const char* code;
        const char* at; // the text whose first character is checked
        int style;
        const char* colour; // Atom One Dark
    } cases[] = {
        {"python", "x = 1  # a comment\n", "# a", QsciLexerPython::Comment, "#5c6370"},
        {"js", "const s = \"hello\";\n", "\"hello", QsciLexerJavaScript::DoubleQuotedString, "#98c379"},
        {"ps1", "$name = Get-Date\nWrite-Host $name\n", "name =", 5 /* variable */, "#e06c75"},
        {"ps1", "# note\n", "# note", 1 /* comment */, "#5c6370"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + ": " + c.code);
        mcp_ui_core::TextController controller(QString::fromUtf8(c.code));
        CodeEditorField* f = field(controller, QString::fromLatin1(c.id));
        const int position = QString::fromUtf8(c.code).indexOf(QString::fromUtf8(c.at));
        const int style = styleAt(sci(f->editor()), position);
        EXPECT_EQ(style, c.style);
        EXPECT_EQ(foregroundOf(sci(f->editor()), style).name(), QString::fromLatin1(c.colour));
        delete f;
    }
}

TEST_F(Ui_ScriptEditorsField, TheTwoControllersStayEqualWithoutEcho) {
    mcp_ui_core::TextController controller(QStringLiteral("echo one\n"));
    CodeEditorField* f = field(controller, QStringLiteral("bash"));
    EXPECT_EQ(sci(f->editor())->text(), QStringLiteral("echo one\n"));
    int editorChanges = 0;
    int hostChanges = 0;
    QObject::connect(sci(f->editor()), &QsciScintilla::textChanged, [&] { ++editorChanges; });
    QObject::connect(&controller, &mcp_ui_core::TextController::changed, [&] { ++hostChanges; });

    // The host setting its own text touches nothing.
    controller.setText(QStringLiteral("echo one\n"));
    EXPECT_EQ(editorChanges, 0);
    EXPECT_EQ(hostChanges, 0);

    // The host's new text arrives once and is not echoed back.
    sci(f->editor())->setFocus();
    controller.setText(QStringLiteral("echo two\n"));
    EXPECT_EQ(sci(f->editor())->text(), QStringLiteral("echo two\n"));
    EXPECT_EQ(hostChanges, 1);

    // Typing in the editor reaches the host.
    sci(f->editor())->setCursorPosition(1, 0);
    sci(f->editor())->insert(QStringLiteral("exit 0"));
    EXPECT_EQ(controller.text(), QStringLiteral("echo two\nexit 0"));
    // Moving the cursor copies nothing.
    const int before = hostChanges;
    sci(f->editor())->setCursorPosition(0, 2);
    EXPECT_EQ(hostChanges, before);
}

TEST_F(Ui_ScriptEditorsField, TheBoxKeepsItsHeightAndLongCodeScrollsInside) {
    QStringList lines;
    for (int i = 1; i <= 200; ++i) lines << QStringLiteral("echo line %1").arg(i);
    mcp_ui_core::TextController controller(lines.join(QLatin1Char('\n')));
    CodeEditorField* f = field(controller, QStringLiteral("bash"), 20);
    window().resize(900, 900);
    ASSERT_TRUE(waitUntil([&] { return f->box()->height() == 424; }));
    EXPECT_EQ(CodeEditorField::boxHeight(20), 424);
    // A host's layout gives the field the box's height.
    EXPECT_EQ(f->minimumSizeHint().height(), 424);
    EXPECT_GT(sci(f->editor())->verticalScrollBar()->maximum(), 0);
    const long onScreen = sci(f->editor())->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
    // 13 px text: a line is 15-20 px high, so the box shows some twenty lines,
    // not a hundred lines of text a few pixels high.
    EXPECT_GE(onScreen, 18);
    EXPECT_LE(onScreen, 28);
    EXPECT_GE(sci(f->editor())->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0), 15);
    test_support::Screenshot::save(&window(), QStringLiteral("code_editor_field"), QSize(900, 520));
}

TEST_F(Ui_ScriptEditorsField, FullWindowEditorSavesCancelsAndCopiesAll) {
    QStringList lines;
    for (int i = 1; i <= 200; ++i) lines << QStringLiteral("print(%1)").arg(i);
    const QString code = lines.join(QLatin1Char('\n'));
    mcp_ui_core::TextController controller(code);
    CodeEditorField* f = field(controller, QStringLiteral("py"));
    EXPECT_EQ(f->fullScreenButton()->toolTip(), QStringLiteral("Open fullscreen editor"));

    // Cancel after an edit changes nothing.
    click(f->fullScreenButton());
    ASSERT_TRUE(waitUntil([&] { return fullScreen() != nullptr; }));
    sci(fullScreen()->editor())->setText(QStringLiteral("changed"));
    click(fullScreen()->cancelButtonWidget());
    ASSERT_TRUE(waitUntil([&] { return fullScreen() == nullptr; }));
    EXPECT_EQ(controller.text(), code);
    EXPECT_EQ(sci(f->editor())->text(), code);

    // Copy all takes the whole text, not only what is in view.
    click(f->fullScreenButton());
    ASSERT_TRUE(waitUntil([&] { return fullScreen() != nullptr; }));
    click(fullScreen()->copyButton());
    EXPECT_EQ(norbrel::Clipboard::text(), code);
    test_support::Screenshot::save(&window(), QStringLiteral("full_window_editor"), QSize(1000, 700));

    // Save writes both controllers.
    sci(fullScreen()->editor())->setText(QStringLiteral("print('saved')"));
    click(fullScreen()->saveButton());
    ASSERT_TRUE(waitUntil([&] { return controller.text() == QStringLiteral("print('saved')"); }));
    EXPECT_EQ(sci(f->editor())->text(), QStringLiteral("print('saved')"));

    // A Save after the field has gone changes nothing and raises nothing.
    click(f->fullScreenButton());
    ASSERT_TRUE(waitUntil([&] { return fullScreen() != nullptr; }));
    delete f;
    sci(fullScreen()->editor())->setText(QStringLiteral("late"));
    click(fullScreen()->saveButton());
    ASSERT_TRUE(waitUntil([&] { return fullScreen() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.text(), QStringLiteral("print('saved')"));
}

} // namespace
