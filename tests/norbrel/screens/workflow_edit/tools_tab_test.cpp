// The Tools tab offscreen, in English and German: switching cards on and off
// with Undo, bounded parameters, the website input by keyboard, the limit on
// global servers, picked files copied through a fake zenity, and a real
// document index build with progress and Stop.
#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace norbrel;
using mcp_core::Json;
using norbrel_api::McpToolConfig;

namespace {

// Drives a real ToolsTab, mostly through key events, and checks both the widgets it shows and the
// fields it stores. The fixture owns the TaskEditState: the tab writes its internalMcps list, the
// helpers read it back, and a case that needs special parameters replaces an entry there and calls
// reload(). A switch redraws the cards, so widgets are looked up by object name again after an
// action rather than kept. Cases that build an index install a keyring and initialise
// DuckDbService before open().
TaskEditEnvironment editorEnvironment(std::vector<McpToolConfig> globals = {}) {
    TaskEditEnvironment env;
    env.modelForProvider = [](const QString&) { return QString(); };
    env.toolNamesOf = [](const QString&) { return QStringList(); };
    env.globalServers = std::move(globals);
    return env;
}

// The test parameter is a language code. State and prompt belong to the fixture, while the tab and
// the scroll area belong to their Qt parents.
class Ui_ToolsTab : public ui_test::UiFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // Set before a case calls open(), so the tab is built with the same language table that
        // L::of() gives the expectations.
        setLanguage(QString::fromLatin1(GetParam()));
    }

    // `scrolled`: in a scroll area, as the editor's page holds it, so a card
    // wider than the window shows as a horizontal scroll range, not a wider window.
    void open(std::vector<McpToolConfig> globals = {}, QSet<QString> selected = {}, QSize size = QSize(1000, 800),
              bool scrolled = false) {
        // State and prompt come before the tab, which gets a reference to the one and a plain
        // pointer to the other and owns neither.
        state = std::make_unique<TaskEditState>(std::nullopt, editorEnvironment(std::move(globals)));
        // Written before the tab is built, so the global switches are drawn from this selection at
        // once.
        state->fields().selectedGlobalServerUrls = std::move(selected);
        prompt = std::make_unique<mcp_ui_core::TextController>(QString());
        ToolsTabEnvironment env;
        // The offered cards and the servers behind them come from the real registry, so the
        // defaults the cases expect, such as 5000 for fetch, are the servers' own.
        env.servers = InternalMcpRegistry::instance().availableServers();
        env.serverMode = [] { return false; };
        env.createServer = [](const QString& type) { return InternalMcpRegistry::instance().create(type); };
        // Picked files land below the test's home, in one subfolder per entry id; the copying case
        // rebuilds this path.
        env.indexedFilesFolder = home->path() + QStringLiteral("/indexed");
        auto& w = window(size);
        auto* layout = new QVBoxLayout(&w);
        if (scrolled) {
            scroll = new QScrollArea(&w);
            // The tab follows the viewport's width as far as its minimum width allows. A
            // horizontal range therefore appears only when some content needs more room than the
            // viewport has.
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            tab = new ToolsTab(*state, prompt.get(), std::move(env));
            // The tab is created without a parent in this branch because setWidget() takes
            // ownership of it.
            scroll->setWidget(tab);
            layout->addWidget(scroll);
        } else {
            tab = new ToolsTab(*state, prompt.get(), std::move(env), &w);
            layout->addWidget(tab);
        }
        // Lets pending show and layout events run, so a case finds widgets with their real
        // visibility and geometry.
        QCoreApplication::processEvents();
    }

    template <class T = QWidget>
    T* find(const QString& name) const {
        // Searches all levels below the tab. Null means that no such widget exists or that it is
        // not a T; cases use this to prove that a control is not drawn.
        return tab->findChild<T*>(name);
    }
    // Gives the index of the first entry of this type, or -1. It tells whether an entry exists,
    // not whether it is enabled: a stored switched-off entry has a position too. Below zero means
    // "off" only where switching off removed the entry.
    int positionOf(const QString& type) const {
        const auto& list = state->fields().internalMcps;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].mcpType() == type) return int(i);
        return -1;
    }
    Json params(const QString& type) const {
        const int at = positionOf(type);
        // Returns a copy, so a later edit needs a new call. The check keeps -1 from being turned
        // into a huge index.
        return at < 0 ? Json() : state->fields().internalMcps[std::size_t(at)].initParams();
    }
    // Focuses the control and presses Space, as a keyboard user would.
    void press(const QString& name) {
        QWidget* w = find(name);
        // A fatal assertion in a helper ends only the helper: the case goes on after it, with the
        // failure recorded.
        ASSERT_NE(w, nullptr) << name.toStdString();
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Space);
        // The press may have redrawn the cards, so `w` is not used after this point.
        QCoreApplication::processEvents();
    }
    void typeInto(const QString& name, const QString& text, bool clear = true) {
        auto* field = find<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setFocus();
        // The comma puts both steps under the one condition. Clearing by Backspace makes the field
        // pass through an empty text as it does for a user, so the tab's handling of an empty
        // value runs as well.
        if (clear) field->selectAll(), QTest::keyClick(field, Qt::Key_Backspace);
        // Sends one key at a time: "1234" reaches the tab as 1, 12, 123 and 1234, and the last one
        // is what must be stored.
        QTest::keyClicks(field, text);
        QCoreApplication::processEvents();
    }
    // Empty while no message is shown, which the waiting cases rely on.
    QString snack() { return SnackBar::of(tab).currentText(); }

    std::unique_ptr<TaskEditState> state;
    std::unique_ptr<mcp_ui_core::TextController> prompt;
    // Becomes null when the tab is destroyed, as happens in the case that deletes it during a
    // build.
    QPointer<ToolsTab> tab;
    QPointer<QScrollArea> scroll;
};

} // namespace

TEST_P(Ui_ToolsTab, OnShowsTheDefaultsOffThenUndoRestoresTheEditedParameters) {
    open();
    const L& l = L::of();
    press("switch_fetch");
    ASSERT_GE(positionOf("fetch"), 0);
    auto* field = find<QLineEdit>("param_fetch_defaultMaxLength");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "5000");
    EXPECT_NE(find("title_fetch"), nullptr);

    typeInto("param_fetch_defaultMaxLength", "1234");
    EXPECT_EQ(params("fetch")["defaultMaxLength"], 1234);
    // Out of range: a message under the field and nothing stored.
    typeInto("param_fetch_defaultMaxLength", "0");
    auto* error = find<QLabel>("error_fetch_defaultMaxLength");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    // The 0 typed above lies just under the lower bound of the range 1 to 5000.
    EXPECT_EQ(error->text(), l.ttMustBeBetween().arg(1).arg(5000));
    // Neither the emptied field nor the 0 replaced the last valid value.
    EXPECT_EQ(params("fetch")["defaultMaxLength"], 1234);
    // Typed while the length field still shows the refused 0. Undo must later bring back this text
    // together with the stored 1234, not the 0.
    typeInto("param_fetch_userAgent", "Bot/1");

    // Off by the snack's button.
    press("switch_fetch");
    EXPECT_LT(positionOf("fetch"), 0);
    // The card's name in the interface language, not the server's own English one.
    EXPECT_EQ(snack(), l.ttSwitchedOff().arg(l.bsFetch()));
    EXPECT_EQ(SnackBar::of(tab).currentActionLabel(), l.undo());
    SnackBar::of(tab).triggerAction();
    QCoreApplication::processEvents();
    ASSERT_GE(positionOf("fetch"), 0);
    EXPECT_EQ(params("fetch")["defaultMaxLength"], 1234);
    EXPECT_EQ(params("fetch")["userAgent"], "Bot/1");
    // The redrawn field is filled from the restored entry, so the refused 0 is gone from the
    // screen too.
    EXPECT_EQ(find<QLineEdit>("param_fetch_defaultMaxLength")->text(), "1234");

    // Off again and back by Ctrl+Z, with the focus still on the switch.
    press("switch_fetch");
    EXPECT_LT(positionOf("fetch"), 0);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_GE(positionOf("fetch"), 0);
    EXPECT_EQ(params("fetch")["userAgent"], "Bot/1");
    // Only one step back.
    EXPECT_FALSE(tab->undo());

    // Switched off and on again, the defaults return.
    press("switch_fetch");
    press("switch_fetch");
    // Unlike Undo, switching on makes a fresh entry: 5000 again, not the 1234 from before.
    EXPECT_EQ(params("fetch")["defaultMaxLength"], 5000);
}

// A switched-off entry (as the agent editor keeps them) is an off card here;
// switching it on takes that entry back with its settings, and the others stay
// as they were stored.
TEST_P(Ui_ToolsTab, AStoredSwitchedOffEntryIsOffAndComesBackWithItsSettings) {
    open();
    norbrel_api::InternalMcpEntryOptions fetch;
    fetch.enabled = false;
    fetch.initParams = Json{{"defaultMaxLength", 777}};
    norbrel_api::InternalMcpEntryOptions weather;
    weather.enabled = false;
    // Written straight into the state, behind the tab's back; the cards show it only after the
    // reload() below.
    state->fields().internalMcps = {norbrel_api::InternalMcpEntry("f1", "fetch", fetch),
                                    norbrel_api::InternalMcpEntry("w1", "weather", weather)};
    tab->reload();
    QCoreApplication::processEvents();
    auto* sw = find<QAbstractButton>("switch_fetch");
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(sw->isChecked());
    // The entry exists, yet an off card draws no parameter fields.
    EXPECT_EQ(find("param_fetch_defaultMaxLength"), nullptr);

    press("switch_fetch");
    const auto& list = state->fields().internalMcps;
    // Still two entries: switching on enabled the stored one instead of adding a second fetch
    // beside it.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id(), "f1");
    EXPECT_TRUE(list[0].enabled());
    EXPECT_EQ(list[0].initParams()["defaultMaxLength"], 777);
    EXPECT_EQ(find<QLineEdit>("param_fetch_defaultMaxLength")->text(), "777");
    EXPECT_EQ(list[1].id(), "w1");
    EXPECT_FALSE(list[1].enabled());
    EXPECT_FALSE(find<QAbstractButton>("switch_weather")->isChecked());
}

// The cards are drawn anew on a switch; the keyboard user's focus must stay on
// the switch, not pass through the next control of the window on the way.
TEST_P(Ui_ToolsTab, ASwitchPressedByKeyboardKeepsTheFocusInsideTheTab) {
    open();
    // A focusable field right behind the tab is where Qt would move the focus if the focused
    // switch vanished during the redraw.
    auto* after = new QLineEdit(tab->parentWidget());
    after->setObjectName(QStringLiteral("fieldAfterTheTab"));
    tab->parentWidget()->layout()->addWidget(after);
    after->show();
    QStringList outside;
    // The tab as context object ends the connection with the tab, so the lambda cannot run on a
    // dead one. A moment with no focus at all is allowed; only a widget outside the tab is
    // recorded.
    QObject::connect(qApp, &QApplication::focusChanged, tab, [&](QWidget*, QWidget* now) {
        if (now && !tab->isAncestorOf(now)) outside << now->objectName();
    });
    // The first round switches the card on and the second switches it off, so both redraws are
    // covered.
    for (int round = 0; round < 2; ++round) {
        press("switch_document");
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "switch_document");
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(QLatin1Char(' ')).toStdString();
}

// Under 280 px of title area a card that is on puts its name above the tool
// count and the export button; every name, on or off, shows whole and clear of
// the switch, and no card reaches past the window's edge.
TEST_P(Ui_ToolsTab, UnderTwoHundredEightyPixelsEveryTitleShowsWholeAndClearOfItsSwitch) {
    // The export button shows only while its sheet is there.
    ScreenRegistry::instance().registerScreen(QString::fromLatin1(screens::kToolListExportSheet),
                                              [](const ScreenArgs&, QWidget*) -> QWidget* { return nullptr; });
    open({}, {}, QSize(340, 900), true);
    // Only these four are switched on; the other offered cards stay off, so the loop below meets
    // both card shapes.
    for (const char* type : {"document", "website_search", "web_search", "google_calendar"})
        press(QStringLiteral("switch_") + QLatin1String(type));
    const QString language = QString::fromLatin1(GetParam());
    test_support::Screenshot::save(tab->window(), QStringLiteral("narrow_cards_") + language, QSize(340, 900));
    QCoreApplication::processEvents();

    // A maximum of 0 means there is nothing to scroll sideways.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "a card is wider than the window";
    for (const InternalMcpInfo& info : tab->offered()) {
        SCOPED_TRACE(info.type.toStdString());
        auto* title = find<QLabel>(QStringLiteral("title_") + info.type);
        auto* sw = find<QAbstractButton>(QStringLiteral("switch_") + info.type);
        ASSERT_TRUE(title && sw);
        QWidget* card = sw->parentWidget();
        // geometry() is relative to the parent, so the rectangles below can be compared only if
        // title and switch share one card.
        ASSERT_EQ(title->parentWidget(), card);
        const QRect name = title->geometry();
        const QRect knob = sw->geometry();
        // Guards the case itself: with 280 px or more between name and switch, the stacked layout
        // would not be under test.
        ASSERT_LT(knob.left() - name.left(), 280) << "the title area is not narrow";
        EXPECT_LT(name.right(), knob.left()) << "the name runs under the switch";
        EXPECT_LE(knob.right(), card->width()) << "the switch is cut";
        // Whole: one line as wide as the text, or wrapped lines all within the label.
        if (title->wordWrap()) EXPECT_GE(name.height(), title->heightForWidth(name.width()));
        else EXPECT_GE(name.width(), title->fontMetrics().horizontalAdvance(title->text()));
        QList<QWidget*> beside;
        // Direct children only, so a chip deeper inside the card, in its settings, is not counted
        // as the tool count.
        for (QLabel* c : card->findChildren<QLabel*>(QStringLiteral("chip"), Qt::FindDirectChildrenOnly)) beside << c;
        if (auto* exported = card->findChild<QWidget*>(QStringLiteral("export_") + info.type)) beside << exported;
        if (positionOf(info.type) < 0) {
            EXPECT_TRUE(beside.isEmpty()) << "an off card shows only its name";
            continue;
        }
        ASSERT_EQ(beside.size(), 2) << "the tool count and the export button";
        for (QWidget* w : beside) {
            EXPECT_GT(w->geometry().top(), name.bottom()) << w->objectName().toStdString() << " is not under the name";
            EXPECT_FALSE(w->geometry().intersects(knob)) << w->objectName().toStdString();
        }
    }
}

TEST_P(Ui_ToolsTab, AWebsiteTypedAndEnteredByKeyboardShowsItsThreeStatusTexts) {
    open();
    const L& l = L::of();
    press("switch_website_search");
    // Looked up on each call because adding a website redraws the card and replaces the label.
    auto status = [&] { return find<QLabel>("websiteStatus"); };
    typeInto("websiteUrlField", "ftp://example.org");
    EXPECT_EQ(status()->text(), l.ttInvalidWebsiteUrl());
    EXPECT_FALSE(find<QPushButton>("addWebsite")->isEnabled());
    typeInto("websiteUrlField", "docs.example.com/guide#intro");
    EXPECT_EQ(status()->text(), l.ttReadyToAdd());
    QTest::keyClick(find<QLineEdit>("websiteUrlField"), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(params("website_search")["websiteUrls"], "https://docs.example.com/guide");
    ASSERT_NE(find<QLineEdit>("websiteUrlField"), nullptr);
    EXPECT_TRUE(find<QLineEdit>("websiteUrlField")->text().isEmpty());
    // The emptied field keeps the focus, so the next address can be typed without leaving the
    // keyboard.
    EXPECT_TRUE(find<QLineEdit>("websiteUrlField")->hasFocus());
    typeInto("websiteUrlField", "docs.example.com/guide");
    // Typed without a scheme, yet recognised: the duplicate check compares normal forms, not the
    // typed text.
    EXPECT_EQ(status()->text(), l.ttUrlAlreadyAdded());
    typeInto("websiteUrlField", "b.example.org");
    QTest::keyClick(find<QLineEdit>("websiteUrlField"), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(params("website_search")["websiteUrls"], "https://docs.example.com/guide, https://b.example.org");

    // Removing a chip can be taken back.
    press("removeWebsite_0");
    EXPECT_EQ(params("website_search")["websiteUrls"], "https://b.example.org");
    EXPECT_TRUE(tab->undo());
    // The address returns to its old place at the front, not to the end of the list.
    EXPECT_EQ(params("website_search")["websiteUrls"], "https://docs.example.com/guide, https://b.example.org");
}

TEST_P(Ui_ToolsTab, AHundredAndFirstGlobalServerIsRefusedWhileSwitchingOffStillWorks) {
    std::vector<McpToolConfig> globals;
    QSet<QString> selected;
    // Servers 0 to 99 are selected, which fills the limit of 100; s100 is the one left over.
    for (int i = 0; i < 101; ++i) {
        const QString url = QStringLiteral("https://s%1.example/mcp").arg(i);
        globals.emplace_back(url);
        if (i < 100) selected.insert(url);
    }
    open(globals, selected);
    press("globalSwitch_100");
    EXPECT_EQ(state->fields().selectedGlobalServerUrls.size(), 100);
    EXPECT_FALSE(state->fields().selectedGlobalServerUrls.contains("https://s100.example/mcp"));
    EXPECT_EQ(snack(), L::of().ttGlobalLimitReached());
    // The refused switch must fall back to off, or it would show a selection that the state does
    // not hold.
    EXPECT_FALSE(find<QAbstractButton>("globalSwitch_100")->isChecked());
    // At the limit only adding is refused: 100 goes down to 99.
    press("globalSwitch_3");
    EXPECT_EQ(state->fields().selectedGlobalServerUrls.size(), 99);
    EXPECT_FALSE(state->fields().selectedGlobalServerUrls.contains("https://s3.example/mcp"));
}

TEST_P(Ui_ToolsTab, PickedFilesAreCopiedPerEntryAndAnUnreadableOneIsSkipped) {
    test_support::FakeZenity zenity;
    // The fake's folder comes first on PATH, so its zenity is found before an installed one, while
    // other programs stay reachable.
    test_support::ScopedEnv path("PATH", zenity.folder() + ":" + qEnvironmentVariable("PATH"));
    QTemporaryDir source;
    QStringList picked;
    for (const char* name : {"a.md", "b.pdf", "locked.docx"}) {
        QFile f(source.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
        picked << f.fileName();
    }
    QFile::setPermissions(picked[2], QFileDevice::Permissions());
    // A user who reads mode 000 files (root) gets a file that cannot be opened another way.
    if (QFile(picked[2]).open(QIODevice::ReadOnly)) {
        QFile::remove(picked[2]);
        // A link to a file that does not exist cannot be opened by root either.
        ASSERT_TRUE(QFile::link(source.filePath("gone.docx"), picked[2]));
    }
    zenity.choose(picked.join('\n'));
    open();
    press("switch_document");
    press("pickFiles");
    // The file that could not be read is named first; the copied ones follow.
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(tab).currentKind(), SnackKind::error);
    // The reason is left empty in the expected text, so only the part up to the file's name is
    // compared and not the system's wording.
    EXPECT_TRUE(snack().startsWith(L::of().pickFilesCopyFailed().arg("locked.docx", ""))) << snack().toStdString();
    // The two messages are queued: dismissing the error brings up the count of copied files, 2 of
    // the 3 picked.
    SnackBar::of(tab).dismiss();
    EXPECT_EQ(snack(), L::of().ttFilesCopied().arg(2));
    EXPECT_TRUE(zenity.arguments().contains("--multiple"));
    const QString folder = home->path() + "/indexed/" + state->fields().internalMcps[0].id();
    EXPECT_EQ(params("document")["rootPath"], folder.toStdString());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"a.md", "b.pdf"}));
    QFile::setPermissions(picked[2], QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_P(Ui_ToolsTab, ADocumentBuildShowsProgressAndStopsWithoutStallingTheWindow) {
    auto keyring = std::make_shared<website_test::MemoryKeyring>();
    SecureStorage::setInstance(keyring);
    test_support::await(DuckDbService::instance().init());
    QTemporaryDir docs;
    // 200 files of 200 lines give the build 40,000 lines to read, so that it is still running when
    // the case presses Stop.
    for (int i = 0; i < 200; ++i) {
        QFile f(docs.filePath(QStringLiteral("doc%1.md").arg(i, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int line = 0; line < 200; ++line)
            f.write(QStringLiteral("# Note %1 line %2 about indexing\n").arg(i).arg(line).toUtf8());
    }
    open();
    press("switch_document");
    const int at = positionOf("document");
    // Points the entry at the temporary folder without going through the file dialog; the tab
    // learns of it through reload().
    state->fields().internalMcps[std::size_t(at)] = state->fields().internalMcps[std::size_t(at)].copyWith(
        {.initParams = Json{{"rootPath", docs.path().toStdString()}, {"fileTypes", "md"}, {"maxDocuments", 1000}}});
    tab->reload();
    press("indexButton_document");
    ASSERT_TRUE(tab->isIndexing());
    // While the build runs (the tab's redraws at its start and end aside), the window keeps turning.
    test_support::UiStallMeter meter;
    meter.start();
    // A maximum of 0 is Qt's busy bar without a total, so this waits for a known total as well as
    // for the first files.
    ASSERT_TRUE(waitUntil([&] {
        auto* bar = find<QProgressBar>("indexProgress");
        return bar && bar->maximum() > 0 && bar->value() >= 5;
    }));
    const int seen = find<QProgressBar>("indexProgress")->value();
    ASSERT_TRUE(waitUntil([&] { return find<QProgressBar>("indexProgress")->value() > seen; })) << "progress moves";
    // Stopped before the button is pressed, so the redraw at the end of the build is not measured.
    meter.stop();
    EXPECT_EQ(find<QPushButton>("indexButton_document")->text(), L::of().ttStop());
    press("indexButton_document");
    // Stop is a request: the build ends at a later check, so the state is waited for, not read at
    // once.
    ASSERT_TRUE(waitUntil([&] { return !tab->isIndexing(); }));
    const QString text = snack();
    // Takes the text before the first placeholder, so the check does not depend on how many files
    // were done when the build stopped.
    const QString prefix = L::of().ttIndexingCancelled().section(QStringLiteral("%1"), 0, 0);
    EXPECT_TRUE(text.startsWith(prefix)) << text.toStdString();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(find<QPushButton>("indexButton_document")->text(), L::of().ttStartIndexing());
}

TEST_P(Ui_ToolsTab, ClosingTheEditorMidBuildEndsIt) {
    auto keyring = std::make_shared<website_test::MemoryKeyring>();
    SecureStorage::setInstance(keyring);
    test_support::await(DuckDbService::instance().init());
    QTemporaryDir docs;
    for (int i = 0; i < 200; ++i) {
        QFile f(docs.filePath(QStringLiteral("doc%1.md").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int line = 0; line < 200; ++line) f.write("text about indexing and more\n");
    }
    open();
    press("switch_document");
    // Index 0 is the document entry, the only one switched on in this case.
    state->fields().internalMcps[0] = state->fields().internalMcps[0].copyWith(
        {.initParams = Json{{"rootPath", docs.path().toStdString()}, {"fileTypes", "md"}}});
    tab->reload();
    press("indexButton_document");
    ASSERT_TRUE(waitUntil([&] {
        auto* bar = find<QProgressBar>("indexProgress");
        return bar && bar->value() >= 2;
    }));
    // Destroys the tab while its build is still running. `tab` is null from here on, so the rest
    // of the case asks the database and no longer the widgets.
    delete tab.data();
    // The build stops at its next check: the row count settles below the total.
    const auto rows = [] {
        const DbRows result =
            test_support::await(DuckDbService::instance().query(QStringLiteral("SELECT COUNT(*) FROM document_index")));
        // The query's single cell holds the count; -1 stands for a result without rows.
        return result.empty() ? qint64(-1) : qint64(result[0][0].toInteger());
    };
    QTest::qWait(500);
    const qint64 first = rows();
    QTest::qWait(500);
    // Two equal counts half a second apart show that nothing is writing any more.
    EXPECT_EQ(rows(), first);
    // Fewer rows than the 200 files show that the build was cut short and did not simply finish.
    EXPECT_LT(first, 200);
}

TEST_P(Ui_ToolsTab, ALanguageSwitchDuringABuildWritesItsOutcomeInTheNewLanguage) {
    auto keyring = std::make_shared<website_test::MemoryKeyring>();
    SecureStorage::setInstance(keyring);
    test_support::await(DuckDbService::instance().init());
    QTemporaryDir docs;
    for (int i = 0; i < 200; ++i) {
        QFile f(docs.filePath(QStringLiteral("doc%1.md").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int line = 0; line < 200; ++line) f.write("text about indexing and more\n");
    }
    open();
    press("switch_document");
    state->fields().internalMcps[0] = state->fields().internalMcps[0].copyWith(
        {.initParams = Json{{"rootPath", docs.path().toStdString()}, {"fileTypes", "md"}}});
    tab->reload();
    press("indexButton_document");
    ASSERT_TRUE(waitUntil([&] {
        auto* bar = find<QProgressBar>("indexProgress");
        return bar && bar->value() >= 2;
    }));
    // The table the build started with is freed here; what the build writes after its wait reads the new one.
    const QString other = QString::fromLatin1(GetParam()) == u"en" ? QStringLiteral("de") : QStringLiteral("en");
    setLanguage(other);
    // Called directly instead of through the button, since this case is about the outcome's
    // language and not about the control.
    tab->stopIndexing();
    ASSERT_TRUE(waitUntil([&] { return !tab->isIndexing(); }));
    // L::of() is asked after the switch, so this prefix is in the new language; a message in the
    // old one would not match.
    const QString prefix = L::of().ttIndexingCancelled().section(QStringLiteral("%1"), 0, 0);
    EXPECT_TRUE(snack().startsWith(prefix)) << snack().toStdString();
}

// Runs each case above once in English and once in German.
INSTANTIATE_TEST_SUITE_P(Languages, Ui_ToolsTab, ::testing::Values("en", "de"));
