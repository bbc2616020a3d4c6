// The About dialog, the background activity dialog and the example picker.
#include "norbrel/config/app_version.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/home/about_dialog.h"
#include "norbrel/screens/home/example_picker_dialog.h"
#include "norbrel/screens/home/scheduler_activity_dialog.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"

#include "mcp_core/utils/json_read.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace norbrel;

namespace {

class Ui_About : public ui_test::UiFixture {};

// One table drives both languages. Each pass sets the language before it opens the dialog, since
// the texts are read straight after opening, and closes the dialog again so that the next pass
// finds its own one on top.
TEST_F(Ui_About, TextsAndGuideAddressFollowTheLanguage) {
    setAppVersion(versionText("1.4.2", ""));
    struct Case {
        const char* language;
        const char* guide;
        const char* privacy;
        const char* activity;
        const char* close;
        const char* guideUrl;
    };
    const std::vector<Case> cases = {
        {"en", "User Guide", "Privacy Policy", "Background Activity", "Close",
         "https://norbrel.github.io/norbrel/guide/"},
        {"de", "Benutzerhandbuch", "Datenschutzerklärung", "Hintergrundaktivität", "Schließen",
         "https://norbrel.github.io/norbrel/guide/de/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        setLanguage(c.language);
        QWidget& w = window(QSize(1000, 800));
        _showAboutDialog(&w);
        auto* about = qobject_cast<AboutDialog*>(topDialog());
        // ASSERT, not EXPECT: the lines below dereference the pointer, so a null has to end the
        // test here.
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->findChild<QLabel*>("aboutVersion")->text(), "Version 1.0.0") << "no build number: 1.0.0";
        // Turns the C string into a QString first, because == between two char pointers would
        // compare addresses and not text.
        const bool german = QString::fromLatin1(c.language) == QLatin1String("de");
        EXPECT_EQ(about->button("readme")->text(), german ? "Liesmich" : "Readme");
        EXPECT_EQ(about->button("releaseNotes")->text(), german ? "Versionshinweise" : "Release Notes");
        EXPECT_EQ(about->button("userGuide")->text(), c.guide);
        EXPECT_EQ(about->button("privacyPolicy")->text(), c.privacy);
        EXPECT_EQ(about->button("backgroundActivity")->text(), c.activity);
        EXPECT_EQ(about->button("closeButton")->text(), c.close);
        // The address is read from the button's "url" property, so no link has to be opened. The
        // guide address changes with the language, while the two addresses below are expected to
        // be the same in both passes.
        EXPECT_EQ(about->button("userGuide")->property("url").toUrl(), QUrl(c.guideUrl));
        EXPECT_EQ(about->button("releaseNotes")->property("url").toUrl(),
                  QUrl("https://norbrel.github.io/norbrel/release_notes.md"));
        EXPECT_EQ(about->button("privacyPolicy")->property("url").toUrl(), QUrl("https://norbrel.github.io/norbrel/"));
        click(about->button("closeButton"));
        // Closing is waited for and not assumed. A leftover dialog would otherwise still count in
        // dialogs() during the next language.
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    }
}

TEST_F(Ui_About, BackgroundActivityClosesAboutFirst) {
    QWidget& w = window(QSize(1000, 800));
    _showAboutDialog(&w);
    auto* about = qobject_cast<AboutDialog*>(topDialog());
    ASSERT_NE(about, nullptr);
    // A QPointer turns null when its object is destroyed, so it can tell that About is really
    // deleted and not just hidden. The raw pointer would dangle from then on and must not be used
    // after the click.
    QPointer<AboutDialog> aboutGone(about);
    click(about->button("backgroundActivity"));
    ASSERT_TRUE(waitUntil([&] { return !aboutGone; }));
    // Exactly one dialog: About has gone and the activity dialog has taken its place, with no
    // second one stacked below it.
    ASSERT_EQ(dialogs().size(), 1);
    auto* activity = qobject_cast<SchedulerActivityDialog*>(topDialog());
    ASSERT_NE(activity, nullptr);
    click(activity->findChild<QToolButton*>("activityClose"));
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); })) << "nothing of About is left behind";
}

class Ui_Activity : public ui_test::UiFixture {
protected:
    // Builds a log entry on the fixed day 5 March 2026. The name doubles as task id, so names
    // should differ within a test that tells rows apart. The time fields must form a valid time,
    // as the result is dereferenced unchecked.
    static SchedulerLogEntry entry(SchedulerEventType type, const QString& name, int hour, int minute, int second,
                                   std::optional<QString> detail = std::nullopt) {
        SchedulerLogEntry e;
        e.timestamp = *mcp_core::DateTime::fromFields(2026, 3, 5, hour, minute, second);
        e.taskId = name;
        e.taskName = name;
        e.event = type;
        e.detail = detail;
        return e;
    }
    static SchedulerActivityDialog::Reader answer(std::vector<SchedulerLogEntry> entries) {
        // The list is captured by value so that it outlives the call to answer(). There is nothing
        // to wait for inside, so the task is finished as soon as it has been called.
        return [entries]() -> QCoro::Task<std::vector<SchedulerLogEntry>> { co_return entries; };
    }
    // Reads the names from the rows' "taskName" property in the order findChildren gives them, so
    // comparing the result checks the order as well as the selection.
    QStringList rowNames(SchedulerActivityDialog* d) {
        QStringList names;
        for (QWidget* row : d->findChildren<QWidget*>("activityRow")) names << row->property("taskName").toString();
        return names;
    }
};

// Eight entries go in and five rows come out: scheduled, fired and started are left out, and the
// rest keep the order of the answer.
TEST_F(Ui_Activity, ListsOnlyFinishedFailedSkippedAndAlarmEntries) {
    QWidget& w = window(QSize(1000, 800));
    using T = SchedulerEventType;
    auto* d = new SchedulerActivityDialog(answer({
        entry(T::completed, "done", 9, 7, 3),
        entry(T::scheduled, "planned", 9, 6, 0),
        entry(T::fired, "fired", 9, 5, 0),
        entry(T::failed, "broken", 9, 4, 0),
        entry(T::started, "running", 9, 3, 0),
        entry(T::skipped, "skipped", 9, 2, 0),
        entry(T::alarm, "wake", 9, 1, 0, QStringLiteral("website index due")),
        entry(T::alarm, "bare alarm", 9, 0, 0),
    }));
    AdaptiveDialogFrame::present(&w, d);
    // entries() stays empty until the reader has answered, so rows are looked up only after this
    // wait.
    ASSERT_TRUE(waitUntil([&] { return d->entries().has_value(); }));
    EXPECT_EQ(rowNames(d), QStringList({"done", "broken", "skipped", "wake", "bare alarm"}));
    const auto rows = d->findChildren<QWidget*>("activityRow");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("rowTime")->text(), "05.03. 09:07:03");
    // Row indexes count the shown rows, not the entries passed in: index 3 is "wake", which was
    // the seventh entry.
    EXPECT_EQ(rows[3]->findChild<QLabel*>("rowDetail")->toolTip(), "website index due");
    EXPECT_EQ(rows[4]->findChild<QLabel*>("rowDetail"), nullptr) << "an alarm without detail ends after its name";
    EXPECT_EQ(d->findChild<QLabel*>("activityTitle")->text(), "Background Activity · Last 48 h");
}

// Covers the padding of single digits (9:07:03 on 5 March gives "05.03. 09:07:03"), the last
// second of a year, and the shift to local time. The last of these needs the process to run in the
// Berlin time zone.
TEST_F(Ui_Activity, TimeTextAndEmptyList) {
    EXPECT_EQ(SchedulerActivityDialog::_formatTime(*mcp_core::DateTime::fromFields(2026, 3, 5, 9, 7, 3)),
              "05.03. 09:07:03");
    EXPECT_EQ(SchedulerActivityDialog::_formatTime(*mcp_core::DateTime::fromFields(2026, 12, 31, 23, 59, 59)),
              "31.12. 23:59:59");
    // Stored in UTC, shown in local time (Berlin, winter: +1 h).
    EXPECT_EQ(
        SchedulerActivityDialog::_formatTime(*mcp_core::DateTime::fromFields(2026, 1, 2, 8, 0, 0, 0, /*utc=*/true)),
        "02.01. 09:00:00");

    setLanguage("de");
    QWidget& w = window(QSize(1000, 800));
    using T = SchedulerEventType;
    // The answer holds three entries, but all are of kinds that get no row. The empty text must
    // therefore depend on what is left to show and not on the size of the answer.
    auto* d = new SchedulerActivityDialog(
        answer({entry(T::scheduled, "a", 9, 0, 0), entry(T::fired, "b", 9, 0, 0), entry(T::started, "c", 9, 0, 0)}));
    AdaptiveDialogFrame::present(&w, d);
    ASSERT_TRUE(waitUntil([&] { return d->entries().has_value(); }));
    EXPECT_TRUE(d->findChild<QLabel*>("activityEmpty")->isVisible());
    EXPECT_EQ(d->findChild<QLabel*>("activityEmpty")->text(), "Keine Planer-Ereignisse aufgezeichnet");
    EXPECT_EQ(d->findChild<QLabel*>("activityTitle")->text(), "Hintergrundaktivität · Letzte 48 Std.");
}

// Pins both sides of the limit: at 699 the dialog covers the whole window from (0, 0), at 700 it
// floats with its top edge at 48.
TEST_F(Ui_Activity, FillsAWindowLowerThanSevenHundred) {
    for (const auto& [height, fills] : std::vector<std::pair<int, bool>>{{699, true}, {700, false}}) {
        SCOPED_TRACE(height);
        QWidget& w = window(QSize(1000, height));
        auto* d = new SchedulerActivityDialog(answer({}));
        AdaptiveDialogFrame::present(&w, d);
        QCoreApplication::processEvents();
        EXPECT_EQ(d->isFilling(), fills);
        if (fills) EXPECT_EQ(d->geometry(), QRect(0, 0, 1000, height));
        else EXPECT_EQ(d->geometry().top(), 48);
        d->done();
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    }
}

// The order is the point here: open, close, wait for the deletion, and only then let the reader
// answer. The late entry must neither reach the deleted dialog nor bring up a new one.
TEST_F(Ui_Activity, AnAnswerAfterClosingIsDropped) {
    QWidget& w = window(QSize(1000, 800));
    AwaitableResult gate;
    bool answered = false;
    // The reader stops at the gate until complete() is called. It sets answered through the
    // closure's captures, so the closure has to stay alive until the coroutine ends, which is
    // later than the dialog's own end.
    auto* d = new SchedulerActivityDialog([&]() -> QCoro::Task<std::vector<SchedulerLogEntry>> {
        auto wait = gate.wait();
        co_await wait;
        answered = true;
        co_return std::vector<SchedulerLogEntry>{entry(SchedulerEventType::completed, "late", 9, 0, 0)};
    });
    QPointer<SchedulerActivityDialog> alive(d);
    AdaptiveDialogFrame::present(&w, d);
    EXPECT_NE(d->findChild<QWidget*>("activitySpinner"), nullptr);
    d->findChild<QToolButton*>("activityClose")->click();
    ASSERT_TRUE(waitUntil([&] { return !alive; }));
    gate.complete();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    // answered is set before the co_return, so the flag alone does not show that whoever awaits
    // the reader has carried on. This round of events lets queued work run before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs().isEmpty());
}

class Ui_Examples : public ui_test::UiFixture {
protected:
    static ExampleTask example(const char* lang, const char* title, QStringList tools = {}) {
        ExampleTask t;
        t.lang = lang;
        t.title = title;
        t.tools = std::move(tools);
        t.prompt = QStringLiteral("Prompt of ") + title;
        return t;
    }
    static QStringList titles(const std::vector<ExampleTask>& list) {
        QStringList out;
        for (const auto& t : list) out << t.title;
        return out;
    }
};

TEST_F(Ui_Examples, FilterPrefersTheLanguageAndHidesJavaScriptExamples) {
    const auto en1 = example("en", "Weather", {"weather"});
    const auto en2 = example("en", "Digest", {"web_search", "pdf"});
    const auto js = example("en", "Script", {"file", "js_bridge"});
    const auto de = example("de", "Wetter", {"weather"});
    const auto deJs = example("de", "Skript", {"js_bridge"});
    struct Case {
        const char* what;
        std::vector<ExampleTask> all;
        const char* language;
        QStringList expected;
    };
    // js_bridge examples drop out first and the language is matched afterwards. In the third case
    // this leaves no German example, so the English ones appear instead of an empty list. The
    // fallback is every remaining example, not just English: "fr" gets both "Wetter" and
    // "Weather".
    const std::vector<Case> cases = {
        {"German with only English examples", {en1, js, en2}, "de", {"Weather", "Digest"}},
        {"one German example", {en1, de, en2}, "de", {"Wetter"}},
        {"the only German one needs js_bridge", {en1, deJs, en2}, "de", {"Weather", "Digest"}},
        {"English", {en1, de, js, en2}, "en", {"Weather", "Digest"}},
        {"a language without examples", {de, en1}, "fr", {"Wetter", "Weather"}},
        {"nothing loaded", {}, "de", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(titles(ExamplePickerDialog::_filtered(c.all, c.language)), c.expected);
    }
}

TEST_F(Ui_Examples, EntriesReadLeniently) {
    struct Case {
        const char* json;
        const char* lang;
        const char* title;
        QStringList tools;
        bool hasNote;
    };
    // A missing lang becomes "en", and key stands in only when title is absent. Tools may be a
    // list or a comma-separated string: " web_search , ,pdf " is trimmed and its blank part
    // dropped, leaving two ids. A number such as 7 counts as no tools.
    const std::vector<Case> cases = {
        {R"({"title":"T","tools":["a","b"],"prompt":"p","note":"n"})", "en", "T", {"a", "b"}, true},
        {R"({"lang":"de","key":"k","tools":" web_search , ,pdf "})", "de", "k", {"web_search", "pdf"}, false},
        {R"({"title":"T","key":"k","tools":7})", "en", "T", {}, false},
        {R"({})", "en", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const ExampleTask t = ExampleTask::fromJson(mcp_core::Json::parse(c.json));
        EXPECT_EQ(t.lang, c.lang);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.tools, c.tools);
        EXPECT_EQ(t.note.has_value(), c.hasNote);
    }
    // Single entries are read leniently, the list as a whole is not: valid JSON that isn't an
    // array throws, and so does text that breaks off.
    EXPECT_THROW(ExampleTasksService::decode("{\"not\":\"a list\"}"), std::runtime_error);
    EXPECT_THROW(ExampleTasksService::decode("[1,"), std::runtime_error);
    // The examples that come with the program read.
    const auto shipped = test_support::await(ExampleTasksService::load());
    EXPECT_FALSE(shipped.empty());
}

TEST_F(Ui_Examples, ToolChipsIconsAndLabels) {
    // English keeps the picker's own words; German shows the built-in
    // server's name as the task editor's Tools tab does.
    const norbrel::LEn en;
    const norbrel::LDe de;
    const struct {
        const char* id;
        const char* english;
        const char* german;
    } cases[] = {
        {"js_bridge", "JavaScript Tools", "JavaScript-Brücke"},
        {"website_search", "Website Search", "Website-Crawl"},
        {"web_search", "Web Search", "Websuche"},
        {"document", "Document Search", "Dokumentsuche"},
        {"file", "File Output", "Dateiausgabe"},
        {"weather", "Weather", "Wetter"},
        {"chart", "Chart Generator", "Diagrammgenerator"},
        {"onedrive", "OneDrive", "OneDrive"}, // no built-in server of that name
        {"my_tool", "my_tool", "my_tool"},
    };
    // An id without a known label is shown as it is, so "my_tool" reads the same in both
    // languages.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ExamplePickerDialog::_toolLabel(c.id, en), QString::fromUtf8(c.english));
        // fromUtf8 matters for names such as "JavaScript-Brücke", whose ü takes two bytes in
        // UTF-8.
        EXPECT_EQ(ExamplePickerDialog::_toolLabel(c.id, de), QString::fromUtf8(c.german));
    }
    // The puzzle piece is the icon for an id the picker doesn't know.
    EXPECT_EQ(ExamplePickerDialog::_toolIcon("my_tool"), Glyph::puzzle);
    EXPECT_EQ(ExamplePickerDialog::_toolIcon("google_drive"), Glyph::cloud);
    EXPECT_EQ(ExamplePickerDialog::_toolIcon("onedrive"), Glyph::cloud);
    EXPECT_EQ(ExamplePickerDialog::_toolIcon("weather"), Glyph::sun);
}

TEST_F(Ui_Examples, PickerHandsTheChosenExampleBackOrNothing) {
    QWidget& w = window(QSize(1000, 800));
    auto withNote = example("en", "Weather", {"weather", "my_tool"});
    withNote.note = QStringLiteral("Needs a location.");
    // 54 characters repeated twelve times give 648, meant to be too long for the card, so that the
    // shortened text and the full prompt can be told apart further down.
    withNote.prompt = QString("Look up the weather and write a long report about it. ").repeated(12);
    const std::vector<ExampleTask> list = {withNote, example("en", "Plain")};
    const auto loader = [list]() -> QCoro::Task<std::vector<ExampleTask>> { co_return list; };

    // The outer optional says whether show() has returned, the inner one whether an example was
    // chosen. A cancelled picker thus gives a set outer value with an empty inner one.
    std::optional<std::optional<ExampleTask>> result;
    // Kept in a named variable because the coroutine reaches result, w and loader through the
    // closure while it is suspended. A temporary lambda would be gone by then.
    auto open = [&]() -> QCoro::Task<void> { result = co_await ExamplePickerDialog::show(&w, loader); };
    open();
    ASSERT_TRUE(waitUntil([&] { return !w.findChildren<QWidget*>("exampleCard").isEmpty(); }));
    auto* sheet = qobject_cast<ExamplePickerDialog*>(topDialog());
    ASSERT_NE(sheet, nullptr);
    // bottom() is top + height - 1, so the lowest row of an 800 high window is 799.
    EXPECT_EQ(sheet->geometry().bottom(), 799) << "a sheet on the bottom edge";
    EXPECT_EQ(sheet->geometry().height(), 600) << "75 % of the height";
    // Values out of range are clamped, not refused: 99 becomes 95 % (760 of 800), and 10 becomes
    // 40 % (320).
    sheet->setSheetHeightPercent(99);
    EXPECT_EQ(sheet->geometry().height(), 760) << "at most 95 %";
    sheet->setSheetHeightPercent(10);
    EXPECT_EQ(sheet->geometry().height(), 320) << "at least 40 %";
    const auto cards = sheet->findChildren<QWidget*>("exampleCard");
    ASSERT_EQ(cards.size(), 2);
    QStringList chips;
    for (auto* chip : cards[0]->findChildren<QLabel*>("toolChip")) chips << chip->property("toolId").toString();
    EXPECT_EQ(chips, QStringList({"weather", "my_tool"}));
    EXPECT_NE(cards[0]->findChild<QLabel*>("exampleNote"), nullptr);
    EXPECT_EQ(cards[1]->findChild<QWidget*>("toolChips"), nullptr) << "no tools, no chip row";
    EXPECT_EQ(cards[1]->findChild<QLabel*>("exampleNote"), nullptr);
    const QString shownPrompt = cards[0]->findChild<QLabel*>("examplePrompt")->text();
    // Three lines hold at most two line breaks.
    EXPECT_LE(shownPrompt.count('\n'), 2) << "three lines at most";
    EXPECT_TRUE(shownPrompt.endsWith(QChar(0x2026))) << shownPrompt.toStdString();

    key(cards[0], Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->title, "Weather");
    EXPECT_EQ((*result)->prompt, withNote.prompt) << "the whole prompt goes to the caller";

    // Esc closes it with nothing.
    result.reset();
    // result was cleared first. With the old choice still in it, the wait after the Esc key would
    // end at once and check the previous answer.
    open();
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    key(topDialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
}

TEST_F(Ui_Examples, AListThatCannotBeReadShowsNoExamples) {
    QWidget& w = window(QSize(1000, 800));
    // The co_return after the throw is never reached but has to stay: it makes the lambda a
    // coroutine, so that the exception travels in the task and surfaces at the co_await. Without
    // it, the call itself would throw.
    auto* sheet = new ExamplePickerDialog("js_bridge", []() -> QCoro::Task<std::vector<ExampleTask>> {
        throw std::runtime_error("missing");
        co_return std::vector<ExampleTask>{};
    });
    AdaptiveDialogFrame::present(&w, sheet);
    // examples() gets a value even though the loader failed, so a failed load ends the waiting
    // state and shows the same kind of message as a list with nothing in it.
    ASSERT_TRUE(waitUntil([&] { return sheet->examples().has_value(); }));
    EXPECT_TRUE(sheet->findChild<QLabel*>("pickerEmpty")->isVisible());
    EXPECT_EQ(sheet->findChild<QLabel*>("pickerEmpty")->text(), "No examples available.");
}

} // namespace
