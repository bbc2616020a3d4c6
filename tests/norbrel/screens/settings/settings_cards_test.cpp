// The settings page's cards on their own: the general preferences with the
// colour dialog, the built-in tools catalogue with its exports, and the
// library cards with their tile grid.
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/screens/settings/generic_card.h"
#include "norbrel/screens/settings/inbuilt_tools_card.h"
#include "norbrel/screens/settings/library_cards.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/switch_button.h"
#include "tests/norbrel/screens/settings/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

using namespace norbrel;
using test_support::await;
using Json = mcp_core::Json;

namespace {

// ---- general card ----

class Ui_SettingsGeneral : public settings_test::SettingsFixture {
protected:
    // Gives the test a live card: the window owns it as parent, and the changed signal is wired
    // here to refresh(). The card is the connection's context object, so the connection ends with
    // the card and the lambda never runs on a deleted one.
    GenericCard* showCard() {
        QWidget& w = window(QSize(700, 1000));
        auto* column = new QVBoxLayout(&w);
        card = new GenericCard(prefs(), nullptr, nullptr, &w);
        column->addWidget(card);
        QObject::connect(&prefs_(), &AppPreferencesService::changed, card, [this] { card->refresh(); });
        QCoreApplication::processEvents();
        return card;
    }
    static AppPreferencesService& prefs_() { return AppPreferencesService::instance(); }
    // Hands out shared ownership of the same instance that prefs_() returns by reference.
    // shared_from_this() needs the instance to be held by a shared_ptr already.
    static std::shared_ptr<AppPreferencesService> prefs() { return prefs_().shared_from_this(); }
    // Null until showCard() has run. The window owns the card, so it is not deleted here.
    GenericCard* card = nullptr;
};

// Stops one step before each bound, 2 at the low end and 59 at the high end, so that a single
// click makes the last allowed step. At the bound the button leading further out must be disabled
// while the other one stays usable.
TEST_F(Ui_SettingsGeneral, RetentionStaysWithinOneToSixtyDays) {
    showCard();
    await(prefs_().setOutputRetentionDays(2));
    EXPECT_TRUE(card->minusButton()->isEnabled());
    click(card->minusButton());
    // The label is waited for because the click's effect may arrive through the event loop. Only
    // then is the stored value read.
    ASSERT_TRUE(waitUntil([&] { return card->daysLabel()->text() == "1"; }));
    EXPECT_EQ(prefs_().outputRetentionDays(), 1);
    EXPECT_FALSE(card->minusButton()->isEnabled());
    EXPECT_TRUE(card->plusButton()->isEnabled());
    // Set through the service and not by clicks, so the label also proves that the card follows a
    // change made elsewhere. The wait must come before the click, or the plus button would start
    // from the old value 1.
    await(prefs_().setOutputRetentionDays(59));
    ASSERT_TRUE(waitUntil([&] { return card->daysLabel()->text() == "59"; }));
    click(card->plusButton());
    ASSERT_TRUE(waitUntil([&] { return card->daysLabel()->text() == "60"; }));
    EXPECT_EQ(prefs_().outputRetentionDays(), 60);
    EXPECT_FALSE(card->plusButton()->isEnabled());
    EXPECT_TRUE(card->minusButton()->isEnabled());
}

TEST_F(Ui_SettingsGeneral, ThemeCyclesAndLanguageToggles) {
    await(prefs_().toggleLocale()); // "de" -> "en"
    showCard();
    EXPECT_EQ(card->themeValue(), "System");
    // Three clicks close the circle: System, Light, Dark and System again. Each step is waited
    // for, so the next click starts from the new theme.
    for (const char* next : {"Light", "Dark", "System"}) {
        click(card->themeRow());
        ASSERT_TRUE(waitUntil([&] { return card->themeValue() == next; })) << next;
    }
    EXPECT_EQ(card->languageValue(), "English");
    click(card->languageRow());
    ASSERT_TRUE(waitUntil([&] { return card->languageValue() == "Deutsch"; }));
    EXPECT_EQ(prefs_().locale(), "de");
    // Texts that follow the stored preference switch with it.
    EXPECT_EQ(card->styleBox()->itemText(0), "Klassisch (Original)");
}

TEST_F(Ui_SettingsGeneral, TheDimensionRowShowsOnlyWhileReductionIsOn) {
    // Stored before the card is built, so 1600 must come from the first reading of the preferences
    // and not from a later refresh.
    await(prefs_().setMaxImageDimension(1600));
    showCard();
    EXPECT_TRUE(card->reduceSwitch()->isChecked());
    // isVisibleTo(card) asks whether the row would show if the card did, so the answer depends on
    // the row's own hidden state and not on the window's.
    EXPECT_TRUE(card->dimensionRow()->isVisibleTo(card));
    EXPECT_EQ(card->dimensionBox()->currentData().toInt(), 1600);
    click(card->reduceSwitch());
    ASSERT_TRUE(waitUntil([&] { return !card->dimensionRow()->isVisibleTo(card); }));
    EXPECT_FALSE(prefs_().autoReduceImageSize());
    click(card->reduceSwitch());
    ASSERT_TRUE(waitUntil([&] { return card->dimensionRow()->isVisibleTo(card); }));
    EXPECT_TRUE(prefs_().autoReduceImageSize());
    EXPECT_EQ(card->dimensionBox()->currentData().toInt(), 1600) << "the stored dimension comes back";
    // The image texts follow the stored language ("de" by default), not the active one.
    EXPECT_EQ(card->dimensionBox()->itemText(2), "1280px (Empfohlen)");
}

// Works with two dialogs. The first is presented directly to check how hex field, swatches and
// selection follow each other, and the second goes through the card's own call to check that the
// choice is stored.
TEST_F(Ui_SettingsGeneral, OnlySixHexDigitsChangeTheAccentColour) {
    window(QSize(800, 700));
    auto* dialog = new ColorPickerDialog(QColor::fromRgba(0xFF7C3AEDu));
    AdaptiveDialogFrame::present(_window.get(), dialog);
    QCoreApplication::processEvents();
    // The field holds the colour without its alpha byte: 0xFF7C3AED is shown as "7C3AED", which is
    // also the preset at index 3.
    EXPECT_EQ(dialog->hexField()->text(), "7C3AED");
    EXPECT_EQ(dialog->selectedSwatch(), 3);
    // The digits of the first preset in lower case select it, and the text stays as typed.
    dialog->hexField()->setText("00838f");
    EXPECT_EQ(dialog->selectedSwatch(), 0);
    EXPECT_EQ(dialog->selection(), QColor::fromRgba(0xFF00838Fu));
    EXPECT_EQ(dialog->hexField()->text(), "00838f");
    // Anything but six hexadecimal digits leaves the selection.
    for (const char* text : {"GGGGGG", "0083", "00838", "0x0083", " 0083F", "+00838"}) {
        // "GGGGGG" has the right length but wrong digits, and "0083" and "00838" are too short.
        // The last three are six characters long and contain a prefix, a space or a sign that a
        // number parser for base 16 can accept, so a check by length and conversion alone would
        // let them through.
        dialog->hexField()->setText(text);
        EXPECT_EQ(dialog->selection(), QColor::fromRgba(0xFF00838Fu)) << text;
    }
    // A swatch writes its digits in upper case; "Select" stores the selection.
    click(dialog->swatches()[6]);
    EXPECT_EQ(dialog->hexField()->text(), "E11D48");
    EXPECT_EQ(dialog->selectedSwatch(), 6);
    dialog->hexField()->setText("123abc");
    // -1 means that no preset has this colour. Swatch 6 was selected just before, so its mark has
    // to be cleared.
    EXPECT_EQ(dialog->selectedSwatch(), -1);
    bool stored = false;
    QObject::connect(&prefs_(), &AppPreferencesService::changed, [&] { stored = true; });
    // Not awaited here, because the dialog still has to be answered by the click on its button
    // below. topDialog() on the next line relies on the dialog being up as soon as the call
    // returns.
    auto task = GenericCard::_showColorPickerDialog(_window.get(), prefs());
    auto* second = qobject_cast<ColorPickerDialog*>(topDialog());
    ASSERT_NE(second, nullptr);
    second->hexField()->setText("123abc");
    click(second->selectButton());
    // The click only starts the storing. The changed signal tells when the preference can be read,
    // and the six digits then come back as an opaque colour, "123abc" as 0xFF123ABC.
    ASSERT_TRUE(waitUntil([&] { return stored; }));
    EXPECT_EQ(prefs_().customThemeColor(), QColor::fromRgba(0xFF123ABCu));
    // The first dialog was never answered and is still open, so it is closed by hand.
    dialog->done();
}

// ---- built-in tools ----

class Ui_SettingsTools : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        // The base comes first because it creates the scope that showCard() passes to the card.
        SettingsFixture::SetUp();
        registerStubs({screens::kToolListExportSheet, screens::kFunctionHintsScreen});
    }
    InbuiltToolsCard* showCard() {
        QWidget& w = window(QSize(800, 900));
        auto* column = new QVBoxLayout(&w);
        tools = new InbuiltToolsCard(scope.get(), &w);
        column->addWidget(tools);
        QCoreApplication::processEvents();
        return tools;
    }
    // The first server type that has tools, and its first tool.
    static std::pair<InbuiltToolsCard::ServerEntry, McpToolDescriptor> firstTool() {
        // Reads the catalogue without a card, so a test can store hints for the tool before any
        // card loads them. If no server has tools, the pair is empty and the tool's name with it,
        // which the export test checks first.
        for (const auto& entry : InbuiltToolsCard::readServers())
            if (!entry.tools.empty()) return {entry, entry.tools.front()};
        return {};
    }
    // The sheet receives the tool list as JSON text in its "tools" option, so it is parsed back
    // before its entries are compared.
    Json exported(const settings_test::Opened& o) { return mcp_core::json::parse(o.options.value("tools").toString()); }
    InbuiltToolsCard* tools = nullptr;
};

// Calls the static formatter directly, so no card is shown. Each property gives one line "• name
// (type): description", and the lines are joined without a trailing break. A missing description
// still leaves the ": " at the end.
TEST_F(Ui_SettingsTools, ParameterSummaries) {
    struct Case {
        const char* name;
        Json schema;
        QString expected;
    };
    // The order zeta, alpha, count is deliberately not alphabetical: a JSON type or formatter that
    // sorted its keys would put alpha first and fail. In the last case the property's value is the
    // boolean true, which has neither type nor description and so reads "any".
    const std::vector<Case> cases = {
        {"no properties entry", Json{{"type", "object"}}, "None"},
        {"empty properties", Json{{"type", "object"}, {"properties", Json::object()}}, "None"},
        {"not an object", Json::array(), "None"},
        {"in the schema's order, any for a missing type, nothing for a missing description",
         Json::parse(R"({"properties": {"zeta": {"type": "string", "description": "Last letter"},
                                       "alpha": {"description": "No type"},
                                       "count": {"type": "integer"}}})"),
         "• zeta (string): Last letter\n• alpha (any): No type\n• count (integer): "},
        {"a property that is no object", Json{{"properties", {{"flag", true}}}}, "• flag (any): "},
    };
    for (const Case& c : cases) EXPECT_EQ(InbuiltToolsCard::_formatInputSchema(c.schema), c.expected) << c.name;
}

TEST_F(Ui_SettingsTools, ExportsOfOneServerAndOfAllCarryTheHints) {
    const auto [entry, tool] = firstTool();
    ASSERT_FALSE(tool.name.isEmpty());
    // The id and the time of generation are not given here, so further down they are compared with
    // the stored hint and not with fixed texts.
    FunctionHint hint = FunctionHint::create({tool.name, entry.info.type, "Use it well.", "Short."});
    await(FunctionHintDatabaseService::instance().save(hint));
    // A hint of another server under the same tool name is not this tool's.
    await(FunctionHintDatabaseService::instance().save(FunctionHint::create({tool.name, "other_type", "No.", ""})));
    showCard();
    // The hints load asynchronously. An export made before loading ends could lack the "skill"
    // entry checked below.
    ASSERT_TRUE(waitUntil([&] { return !tools->isLoading(); }));

    tools->_exportSingleTool(entry.info.type);
    // The stub for this sheet records the call and returns no widget, so the count rises although
    // nothing appears on screen.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].screen, screens::kToolListExportSheet);
    EXPECT_EQ(opened[0].options.value("title").toString(), entry.info.displayName);
    const Json one = exported(opened[0]);
    ASSERT_EQ(one.size(), entry.tools.size());
    // Entry 0 is the tool from firstTool(), because the export keeps the order of the server's own
    // tool list.
    EXPECT_EQ(one[0]["name"], mcp_core::toStd(tool.name));
    EXPECT_EQ(one[0]["description"], mcp_core::toStd(tool.description));
    EXPECT_EQ(one[0]["inputSchema"], tool.inputSchema);
    ASSERT_TRUE(one[0].contains("skill"));
    EXPECT_EQ(one[0]["skill"]["skillText"], "Use it well.");
    EXPECT_EQ(one[0]["skill"]["skillTextSlm"], "Short.");
    EXPECT_EQ(one[0]["skill"]["isEnabled"], true);
    ASSERT_FALSE(tools->hints().empty());
    // A hint is looked up by server type and tool name together. The name alone would also fit the
    // hint saved for "other_type".
    const FunctionHint* stored = InbuiltToolsCard::hintFor(tools->hints(), entry.info.type, tool.name);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(one[0]["skill"]["id"], mcp_core::toStd(stored->id()));
    EXPECT_EQ(one[0]["skill"]["generatedAt"], mcp_core::toStd(stored->generatedAt().toIso8601()));
    // The other tools must lack the key altogether. A "skill" set to null would still count as
    // contained and fail here.
    for (std::size_t i = 1; i < one.size(); ++i) EXPECT_FALSE(one[i].contains("skill")) << one[i]["name"];

    click(tools->exportAllButton());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].options.value("title").toString(), "All Inbuilt Tools");
    const Json all = exported(opened[1]);
    // The full export is one flat list, so its length is the sum over the servers. A server
    // without tools adds 0.
    std::size_t expectedCount = 0;
    for (const auto& e : tools->servers()) expectedCount += e.tools.size();
    ASSERT_EQ(all.size(), expectedCount);
    // Each description after its server's name; the hinted tool keeps its hint.
    int hinted = 0;
    // The loop only looks for the separator in each description. The exact form, display name, ":
    // " and description, is compared for the first entry below.
    for (const Json& map : all) {
        EXPECT_NE(mcp_core::toQ(map["description"].get<std::string>()).indexOf(": "), -1);
        if (map.contains("skill")) ++hinted;
    }
    // Two hints are stored, but the one for "other_type" must not be attached to any tool, which
    // leaves exactly one.
    EXPECT_EQ(hinted, 1);
    EXPECT_EQ(all[0]["description"].get<std::string>(),
              mcp_core::toStd(entry.info.displayName + ": " + tool.description))
        << "the first server with tools leads";
}

TEST_F(Ui_SettingsTools, AnExpandedServerShowsItsToolsAndHints) {
    const auto [entry, tool] = firstTool();
    // Two conditions in one hint: isEnabled = false has to bring up the badge, and the empty text
    // has to bring up its placeholder. copyWith changes only the field that is named.
    FunctionHint disabled = FunctionHint::create({tool.name, entry.info.type, "", ""}).copyWith({.isEnabled = false});
    await(FunctionHintDatabaseService::instance().save(disabled));
    showCard();
    click(tools->headerRow());
    // Needs both conditions, since toggleServer() and serverPanel() work on rows that must exist
    // first.
    ASSERT_TRUE(waitUntil([&] { return !tools->isLoading() && tools->serverRow(entry.info.type); }));
    tools->toggleServer(entry.info.type);
    QWidget* panel = tools->serverPanel(entry.info.type);
    ASSERT_NE(panel, nullptr);
    // Found by object name at any depth below the panel. The checks then rely on the boxes coming
    // in the order of entry.tools, so boxes.front() belongs to the hinted tool.
    QList<QFrame*> boxes = panel->findChildren<QFrame*>("toolBox");
    ASSERT_EQ(boxes.size(), static_cast<qsizetype>(entry.tools.size()));
    QFrame* first = boxes.front();
    EXPECT_EQ(first->property("toolName").toString(), tool.name);
    EXPECT_EQ(first->findChild<QLabel*>("hintBadge")->text(), "Hint Disabled");
    EXPECT_EQ(first->findChild<QLabel*>("hintText")->text(), "Empty skill text.");
    // A server may have just one tool, and then there is no second box to look at. A tool without
    // a hint has no badge at all, not an empty one.
    if (boxes.size() > 1) {
        EXPECT_EQ(boxes[1]->findChild<QLabel*>("hintBadge"), nullptr);
        EXPECT_EQ(boxes[1]->findChild<QLabel*>("hintText")->text(), "No function hint generated for this tool yet.");
    }
    // The hints screen opens filtered to this server.
    click(panel->findChild<QPushButton*>("manageHintsButton"));
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().screen, screens::kFunctionHintsScreen);
    EXPECT_EQ(opened.back().options.value("filter").toString(), entry.info.type);
    // toBool() is false for an absent option as well, so this holds whether autoRebuild is left
    // out or passed as false.
    EXPECT_FALSE(opened.back().options.value("autoRebuild").toBool());
}

// The rows and an open panel are built again after a language change, from
// the event loop: they show the new language and the panel stays open.
TEST_F(Ui_SettingsTools, AnOpenServerFollowsALanguageChange) {
    const auto [entry, tool] = firstTool();
    const QString type = entry.info.type;
    showCard();
    click(tools->headerRow());
    ASSERT_TRUE(waitUntil([&] { return !tools->isLoading() && tools->serverRow(type); }));
    tools->toggleServer(type);
    ASSERT_NE(tools->serverPanel(type), nullptr);
    const QString before = L::activeLanguage();
    // Takes whichever of the two languages is not active, so the switch is a real change no matter
    // which one the test starts with.
    const QString other = before == QStringLiteral("de") ? QStringLiteral("en") : QStringLiteral("de");
    // Puts the language back when the test ends, also when an ASSERT returns early. The active
    // language is shared by the whole process, so later tests would otherwise see the switched
    // one.
    struct Restore {
        QString language;
        ~Restore() { L::setActiveLocale(language); }
    } restore{before};
    L::setActiveLocale(other);
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers at once, and QWidget passes a language change on to its children, so
    // sending it to the window reaches the card.
    QCoreApplication::sendEvent(tools->window(), &change);
    QCoreApplication::processEvents();
    // processEvents() runs the queued rebuild but does not by itself carry out deleteLater()
    // requests made at this loop level. They are flushed explicitly, or findChildren() below could
    // still count the old rows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Fetched again because the rebuild replaces the panel. The pointer from before the change may
    // belong to a deleted widget.
    QWidget* panel = tools->serverPanel(type);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisibleTo(tools));
    EXPECT_EQ(panel->findChild<QLabel*>("hintText")->text(), L::of().toolsNoHint());
    auto* exportOne = tools->serverRow(type)->findChild<QToolButton*>("exportServerButton");
    ASSERT_NE(exportOne, nullptr);
    EXPECT_EQ(exportOne->accessibleName(), L::of().toolsExportOneTooltip().arg(entry.info.displayName));
    // The old rows are gone: one row per server.
    EXPECT_EQ(tools->findChildren<QWidget*>("serverRow").size(), static_cast<qsizetype>(tools->servers().size()));
}

TEST_F(Ui_SettingsTools, ServerHintsAreReadOneByOneAndAFailureStillListsTheTools) {
    emptyKeyring();
    const auto [entry, tool] = firstTool();
    test_support::FakeTaskServer server;
    server.setSettings("llm", {{"provider", "ollama"}, {"model", "llama3"}});
    const FunctionHint good = FunctionHint::create({tool.name, entry.info.type, "From the server.", ""});
    // The readable row stands between two unreadable ones. So a bad row must neither stop the
    // reading of those after it nor discard those already read.
    server.editState([&](Json& st) {
        st["skills"] = Json::array({Json{{"id", 7}}, good.toJson(), Json{{"tool_name", 3}}});
    });
    loadMode(server.baseUrl(), true);
    // Without a client the card would have no server to read from, and the hint checks below would
    // say nothing about server mode.
    ASSERT_TRUE(scope->serverMode().serverApiClient().has_value());

    showCard();
    ASSERT_TRUE(waitUntil([&] { return !tools->isLoading(); }));
    ASSERT_EQ(tools->hints().size(), 1u) << "the unreadable rows are skipped, the good one kept";
    EXPECT_EQ(tools->hints()[0].skillText(), "From the server.");

    // The server fails: the indicator clears and the tools are there without hints.
    server.http().enqueue("GET", "/api/v1/skills", test_support::FakeResponse::json({{"error", "boom"}}, 500));
    QWidget& w = window();
    auto* second = new InbuiltToolsCard(scope.get(), &w);
    second->setCardExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return !second->isLoading(); }));
    EXPECT_TRUE(second->hints().empty());
    second->toggleServer(entry.info.type);
    ASSERT_NE(second->serverPanel(entry.info.type), nullptr);
    EXPECT_EQ(second->serverPanel(entry.info.type)->findChild<QLabel*>("hintText")->text(),
              "No function hint generated for this tool yet.");
    // Deleted by hand while the local fake server still exists. As a child of the window it would
    // otherwise live on after this function has ended.
    delete second;
}

// The processes whose parent is this test program.
int childProcessCount() {
    // Counts through /proc, as Linux provides it. Where there is no such directory the listing is
    // empty and the count is 0.
    int count = 0;
    const QString self = QString::number(getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        // Skips directories that are not processes and have no stat file, and processes that ended
        // between the listing and this line.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (comm) state ppid ...: read after the last ')' in case the name holds one.
        const QStringList fields = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        // For "42 (a) b) S 17 1" the part after the last ") " splits into "S", "17" and "1", so
        // index 1 is the parent's pid. The size check covers a line that came back empty or cut
        // short.
        if (fields.size() > 1 && fields[1] == self) ++count;
    }
    return count;
}

// Compares with a count taken before the card exists, so children that were already running do not
// matter. Every server is opened and everything exported, since these are the steps that read the
// tool lists.
TEST_F(Ui_SettingsTools, ShowingAndExportingStartNoProcess) {
    const int before = childProcessCount();
    showCard();
    click(tools->headerRow());
    ASSERT_TRUE(waitUntil([&] { return !tools->isLoading(); }));
    for (const auto& entry : tools->servers()) tools->toggleServer(entry.info.type);
    click(tools->exportAllButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(childProcessCount(), before);
}

// ---- library cards ----

class Ui_SettingsLibraries : public settings_test::SettingsFixture {};

TEST_F(Ui_SettingsLibraries, TwoColumnsFrom480WithAnOddLastTileOnTheLeft) {
    QWidget& w = window(QSize(900, 600));
    auto* card = new LibraryCard(LibraryCard::Kind::scripts, nullptr, &w);
    card->show();
    ButtonGrid* grid = card->grid();
    const QList<QWidget*> tiles = grid->tiles();
    ASSERT_EQ(tiles.size(), 3);
    struct Case {
        int width;
        int columns;
    };
    // 479 and 480 lie on either side of the switch to two columns. Going from 700 down to 300 at
    // the end shows that the grid also returns to one column.
    for (const Case c : {Case{479, 1}, Case{480, 2}, Case{700, 2}, Case{300, 1}}) {
        SCOPED_TRACE(c.width);
        grid->resize(c.width, 600);
        // Applies the layout at once. Without it the positions read below could still be those of
        // the previous width.
        grid->layout()->activate();
        EXPECT_EQ(grid->columns(), c.columns);
        if (c.columns == 1) {
            EXPECT_LT(tiles[0]->y(), tiles[1]->y());
            EXPECT_LT(tiles[1]->y(), tiles[2]->y());
            EXPECT_EQ(tiles[0]->width(), c.width);
        } else {
            EXPECT_EQ(tiles[0]->y(), tiles[1]->y()) << "the first two share a row";
            // 12 is the gap between the columns. At 480 each tile gets (480 - 12) / 2 = 234, so
            // the second starts at 246 or later. At 700 the tiles are 344 wide.
            EXPECT_GE(tiles[1]->x(), tiles[0]->x() + tiles[0]->width() + 12);
            EXPECT_GT(tiles[2]->y(), tiles[0]->y());
            EXPECT_EQ(tiles[2]->x(), tiles[0]->x()) << "the odd last one on the left";
            EXPECT_EQ(tiles[2]->width(), tiles[0]->width()) << "in the left half only";
            EXPECT_NEAR(tiles[0]->width(), (c.width - 12) / 2, 1);
        }
    }
}

TEST_F(Ui_SettingsLibraries, RegisteredScreensOpenAndMissingOnesAreDisabled) {
    // The title finds the button within its card, because one card can hold several, and the
    // screen is the name the click has to open.
    struct Row {
        LibraryCard::Kind kind;
        const char* title;
        const char* screen;
    };
    const std::vector<Row> rows = {
        {LibraryCard::Kind::scripts, "SSH Shell Scripts", screens::kScriptLibraryScreen},
        {LibraryCard::Kind::scripts, "JavaScript Tools", screens::kJsToolLibraryScreen},
        {LibraryCard::Kind::scripts, "Local Shell Scripts", screens::kLocalShellToolLibraryScreen},
        {LibraryCard::Kind::desktopFeatures, "Python MCP Tool Generator", screens::kPyToolLibraryScreen},
        {LibraryCard::Kind::desktopFeatures, "MCP Server Registry", screens::kGithubMcpRegistryScreen},
        {LibraryCard::Kind::functionHints, "Manage Function Hints", screens::kFunctionHintsScreen},
        {LibraryCard::Kind::skills, "Manage Skills", screens::kSkillsListScreen},
    };
    // Nothing registered: every control disabled, with the reason.
    showPage();
    for (const Row& row : rows) {
        for (QAbstractButton* b : page->libraryCard(row.kind)->actions()) {
            EXPECT_FALSE(b->isEnabled()) << row.title;
            EXPECT_EQ(b->toolTip(), ScreenRegistry::kNotAvailable) << row.title;
        }
    }
    // The page is built anew after registering, so its controls are created with the screens
    // known.
    registerAllStubs();
    showPage();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : page->libraryCard(row.kind)->actions())
            if (b->text() == row.title) button = b;
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        // Emptied for each row, so that front() is the opening caused by this click and not one
        // left from the row before.
        opened.clear();
        button->click();
        ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
        EXPECT_EQ(opened.front().screen, row.screen);
        EXPECT_TRUE(opened.front().options.isEmpty()) << "no filter, no rebuild, no picker, no prompt callback";
        EXPECT_EQ(navigator->topPage()->objectName(), row.screen) << "pushed as a page";
        // Returns to the settings page, so the next row starts from the same place and pushes its
        // screen onto the same stack.
        navigator->pop();
        QCoreApplication::processEvents();
    }
}

} // namespace
