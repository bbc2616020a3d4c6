// The tool list export sheet: the four formats against files written by
// hand from the format rules, the proposed file names, copy and save, a
// write that fails leaving no file, and the sheet as the settings card opens
// it through the screen registry.
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/tool_list_export_sheet.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace norbrel;
using mcp_core::Json;

namespace {

// A fixture that cannot be opened yields the text "missing fixture" instead of empty bytes, so a
// comparison with generated output fails with a readable cause.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/tool_export/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing fixture");
}

Json tools() { return mcp_core::json::parse(QString::fromUtf8(fixture("tools.json"))); }

class Ui_ToolExport : public ui_test::UiFixture {
protected:
    // The window has to exist first, because topDialog() looks dialogs up through _window and
    // finds none while it is null. The events run before the lookup let the sheet come up. The
    // cast gives null when the top dialog is something else, so callers assert on the result
    // before using it.
    ToolListExportSheet* open(const QString& title, Json list) {
        window(QSize(1000, 800));
        // The lambda takes parameters and captures nothing. By-value parameters are copied into
        // the coroutine's frame, while captures would live in the temporary lambda object, which
        // is gone after this statement even if the coroutine is still suspended on `showing`.
        [](QWidget* context, QString title, Json list) -> QCoro::Task<void> {
            auto showing = ToolListExportSheet::show(context, std::move(title), std::move(list));
            co_await showing;
        }(_window.get(), title, std::move(list));
        QApplication::processEvents();
        return qobject_cast<ToolListExportSheet*>(topDialog());
    }
};

TEST_F(Ui_ToolExport, EachFormatMatchesItsFile) {
    // The last row covers a format name that is not known: it gives the same text as "openai".
    const struct {
        const char* format;
        const char* file;
    } cases[] = {{"openai", "openai.json"},
                 {"anthropic", "anthropic.json"},
                 {"markdown", "tools.md"},
                 {"jsonl", "tools.jsonl"},
                 {"something else", "openai.json"}};
    const Json list = tools();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The time is passed in from the fixture's manual clock, which stands still at 09:07:03,
        // so the Markdown's "Generated" line can match a fixed file.
        const QString text = ToolListExportSheet::generate(QStringLiteral("Web Tools"), list,
                                                           QString::fromLatin1(c.format), clock->now());
        EXPECT_EQ(text.toUtf8().toStdString(), fixture(c.file).toStdString());
    }
    // JSON Lines of three tools: two line feeds, none at the end.
    const QString lines =
        ToolListExportSheet::generate(QStringLiteral("x"), list, QStringLiteral("jsonl"), clock->now());
    EXPECT_EQ(lines.count(u'\n'), 2);
    // No tools: the Markdown's two header lines.
    EXPECT_EQ(
        ToolListExportSheet::generate(QStringLiteral("Empty"), Json::array(), QStringLiteral("markdown"), clock->now()),
        QStringLiteral("# MCP Tool Reference \u2013 Empty\n\nGenerated: 2026-03-05T09:07:03.000  |  0 tools\n\n"));
    EXPECT_EQ(
        ToolListExportSheet::generate(QStringLiteral("Empty"), Json::array(), QStringLiteral("openai"), clock->now()),
        QStringLiteral("[]"));
}

TEST_F(Ui_ToolExport, FileNamesFollowTheTitle) {
    // Characters are dropped, not replaced, and the ends are trimmed. In "  Files & PDF: v2 " the
    // "&" goes but the spaces on both sides of it stay, which gives "Files  PDF v2" with two
    // spaces. "Grüße" loses its two non-ASCII letters and becomes "Gre". When nothing is left, as
    // with "/:" or an empty title, "tools" takes the title's place before "_tools" is added.
    const struct {
        const char* title;
        const char* format;
        const char* name;
    } cases[] = {
        {"Web Search", "openai", "Web Search_tools.json"},
        {"/:", "anthropic", "tools_tools.json"},
        {"  Files & PDF: v2 ", "markdown", "Files  PDF v2_tools.md"},
        {"my-server_1", "jsonl", "my-server_1_tools.jsonl"},
        {"Grüße", "openai", "Gre_tools.json"},
        {"", "openai", "tools_tools.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ToolListExportSheet::fileNameFor(QString::fromUtf8(c.title), QString::fromLatin1(c.format)),
                  QString::fromUtf8(c.name));
    }
}

TEST_F(Ui_ToolExport, CopyAndSaveThroughTheChooser) {
    // Locals are destroyed in reverse order, so the fake chooser outlives the PATH entry that
    // names its folder.
    test_support::FakeZenity zenity;
    test_support::ScopedEnv path{"PATH", zenity.folder()};
    test_support::ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    ToolListExportSheet* sheet = open(QStringLiteral("Web Search"), tools());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("exportHeading"))->text(), QStringLiteral("Export: Web Search"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("exportCount"))->text(), QStringLiteral("3 tools"));
    // A new sheet starts on the "openai" format, the starting point for the key presses below.
    EXPECT_EQ(sheet->output()->toPlainText(), QString::fromUtf8(fixture("openai.json")));

    // The format by keyboard: Markdown is the third entry.
    sheet->formatMenu()->setFocus();
    // Each Down moves a closed combo box by one entry, so two presses lead from the first entry to
    // the third.
    QTest::keyClick(sheet->formatMenu(), Qt::Key_Down);
    QTest::keyClick(sheet->formatMenu(), Qt::Key_Down);
    EXPECT_EQ(sheet->format(), QStringLiteral("markdown"));
    EXPECT_TRUE(sheet->text().startsWith(QStringLiteral("# MCP Tool Reference \u2013 Web Search\n")));

    click(sheet->copyButton());
    EXPECT_EQ(Clipboard::text(), sheet->text());
    SnackBar& snack = SnackBar::of(_window.get());
    EXPECT_EQ(snack.currentText(), QStringLiteral("Copied to clipboard"));
    // The copy message lasts 2000 ms of the manual clock: still there at 1999, gone one
    // millisecond later. No real time is waited for.
    clock->advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(snack.isShowing());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(snack.isShowing());

    const QString target = home->file(QStringLiteral("Web Search_tools.md"));
    // The answer is a shell command that prints the chosen path. The single quotes keep "Web
    // Search_tools.md" in one piece despite its space.
    zenity.answer("echo '" + target.toUtf8() + "'");
    click(sheet->saveButton());
    // Saving finishes on a later turn of the event loop. The wait is meaningful only because the
    // copy message was seen to be gone; a message still showing would end it at once.
    ASSERT_TRUE(waitUntil([&] { return snack.isShowing(); }));
    // The name proposed to the chooser follows the format picked above, so it ends in ".md" and
    // not ".json".
    EXPECT_TRUE(zenity.arguments().join(u' ').contains(QStringLiteral("Web Search_tools.md")))
        << zenity.arguments().join(u' ').toStdString();
    EXPECT_TRUE(zenity.arguments().join(u' ').contains(QStringLiteral("Save tool list")));
    EXPECT_EQ(snack.currentText(), QStringLiteral("Saved to ") + target);
    EXPECT_EQ(snack.currentKind(), SnackKind::success);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), sheet->text());
    // A save message stays for 4000 ms, twice as long as the copy message.
    clock->advance(std::chrono::milliseconds(3999));
    EXPECT_TRUE(snack.isShowing());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(snack.isShowing());

    // A cancelled chooser does nothing.
    zenity.cancel();
    click(sheet->saveButton());
    // A cancel shows nothing that could be waited for, so the wait is for the sheet's save action
    // to be idle.
    ASSERT_TRUE(waitUntil([&] { return !sheet->saving().isBusy(); }));
    EXPECT_FALSE(snack.isShowing());
    EXPECT_TRUE(sheet->saveError()->isHidden());
    test_support::Screenshot::save(_window.get(), QStringLiteral("tool_export_markdown"), QSize(1000, 800));
}

TEST_F(Ui_ToolExport, AFailedWriteShowsItsErrorAndLeavesNoFile) {
    ToolListExportSheet* sheet = open(QStringLiteral("Web Search"), tools());
    ASSERT_NE(sheet, nullptr);
    // A folder nobody may write to (the superuser may write anywhere on a normal disk).
    QString folder = home->file(QStringLiteral("locked"));
    QDir().mkpath(folder);
    // The owner may list and enter the folder but not create files in it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Permission bits do not stop the superuser, so the target moves to /proc, where no ordinary
    // file can be created.
    if (geteuid() == 0) folder = QStringLiteral("/proc");
    const QString target = folder + QStringLiteral("/Web Search_tools.json");
    bool done = false;
    // saveTo() is called directly, so no chooser takes part. `done` is a reference to the test's
    // local and is set once the save has ended, whether or not it succeeded; the wait below
    // depends on it.
    [](ToolListExportSheet* sheet, QString target, bool& done) -> QCoro::Task<void> {
        auto saving = sheet->saveTo(target);
        co_await saving;
        done = true;
    }(sheet, target, done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(sheet->saveError()->isHidden());
    EXPECT_TRUE(sheet->saveError()->text().startsWith(QStringLiteral("Could not save: ")));
    EXPECT_FALSE(QFile::exists(target));
    // A failed write is reported in the sheet's own error label and not in the snack bar.
    EXPECT_FALSE(SnackBar::of(_window.get()).isShowing());

    // A folder in the file's place: refused before anything is written; nothing is left behind.
    const QString blocked = home->file(QStringLiteral("out/blocked.json"));
    QDir().mkpath(blocked);
    // Without this reset the second wait would end at once on the first save's result.
    done = false;
    [](ToolListExportSheet* sheet, QString target, bool& done) -> QCoro::Task<void> {
        auto saving = sheet->saveTo(target);
        co_await saving;
        done = true;
    }(sheet, blocked, done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(sheet->saveError()->isHidden());
    // The filter lists files, hidden ones included, but no folders. The folder blocked.json
    // therefore does not count, while a partly written file beside it would.
    EXPECT_EQ(QDir(home->file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The path is built again because `folder` may name /proc by now, while the locked folder had
    // its permissions changed in either case.
    QFile::setPermissions(home->file(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(Ui_ToolExport, TheRegisteredSheetShowsWhatShowShows) {
    // The registry is shared by the whole process. It is emptied here and again at the end, so
    // this registration does not reach other tests.
    ScreenRegistry::resetInstance();
    ToolListExportSheet::registerScreen(ScreenRegistry::instance());
    const Json list = tools();
    ScreenArgs args;
    // Options carry text, so the tool list travels as dumped JSON and has to be parsed again when
    // the sheet is made.
    args.options = {{QStringLiteral("title"), QStringLiteral("All Inbuilt Tools")},
                    {QStringLiteral("tools"), mcp_core::json::dump(list)}};
    QWidget& w = window(QSize(1000, 800));
    QWidget* made = ScreenRegistry::instance().create(QString::fromLatin1(screens::kToolListExportSheet), args, &w);
    auto* registered = qobject_cast<ToolListExportSheet*>(made);
    ASSERT_NE(registered, nullptr);
    ToolListExportSheet direct(QStringLiteral("All Inbuilt Tools"), list);
    EXPECT_EQ(registered->text(), direct.text());
    EXPECT_EQ(registered->text(), QString::fromUtf8(fixture("openai.json")));
    // Deleting a child takes it out of its parent's list, so the window does not delete it a
    // second time.
    delete made;

    // Options that are no list of tools: an empty list, not a crash.
    args.options[QStringLiteral("tools")] = QStringLiteral("{not json");
    made = ScreenRegistry::instance().create(QString::fromLatin1(screens::kToolListExportSheet), args, &w);
    ASSERT_NE(qobject_cast<ToolListExportSheet*>(made), nullptr);
    EXPECT_EQ(qobject_cast<ToolListExportSheet*>(made)->text(), QStringLiteral("[]"));
    delete made;
    ScreenRegistry::resetInstance();
}

} // namespace
