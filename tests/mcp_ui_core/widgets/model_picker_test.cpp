// Both model search pickers, the playground library's and the application's,
// over one table: the filter, the custom entry, the empty and failing
// reloads and the keys; then each copy's own decoration of a row.

#include "mcp_ui_core/widgets/model_search_picker.h"
#include "norbrel/services/settings/model_pricing.h"
#include "norbrel/widgets/model_search_picker.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/widgets/model_form_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/screenshot.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include <QCoroTimer>

#include <stdexcept>

using mcp_ui_core::ModelSearchModel;
using mcp_ui_core::ModelSearchPickerView;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

namespace {

using Reload = std::function<QCoro::Task<QStringList>()>;

// Pairs a label for the failure traces with a factory. The factory returns the shared base class,
// so one test body drives both pickers although their constructors take different arguments.
struct Copy {
    const char* name;
    std::function<ModelSearchPickerView*(QStringList, QString, std::function<void(const QString&)>, Reload,
                                         std::function<void()>)>
        make;
};

// The order counts: the test of the application's rows takes kCopies[1], so a new entry belongs at
// the end.
const Copy kCopies[] = {
    {"library",
     [](QStringList models, QString current, std::function<void(const QString&)> onSelected, Reload onReload,
        std::function<void()> onClose) -> ModelSearchPickerView* {
         // This copy takes its data and callbacks bundled in an options struct, with the close
         // callback apart. The other takes them one by one, with a provider besides.
         mcp_ui_core::ModelSearchPickerOptions o;
         o.models = std::move(models);
         o.currentModel = std::move(current);
         o.onSelected = std::move(onSelected);
         o.onReload = std::move(onReload);
         return new mcp_ui_core::_ModelSearchPickerContent(std::move(o), std::move(onClose));
     }},
    {"application",
     [](QStringList models, QString current, std::function<void(const QString&)> onSelected, Reload onReload,
        std::function<void()> onClose) -> ModelSearchPickerView* {
         return new norbrel::_ModelSearchPickerContent(std::move(models), std::move(current), std::move(onSelected),
                                                       std::move(onReload), norbrel::LlmProvider::openai,
                                                       std::move(onClose));
     }},
};

class Ui_ModelFormPicker : public model_form_test::ModelFormFixture {
protected:
    // Puts a fresh picker into the window and resets the record of choices and closings, so a test
    // can loop over both copies and begin with empty counts for each.
    ModelSearchPickerView* open(const Copy& copy, QStringList models, QString current = {}, Reload onReload = {}) {
        QWidget& w = shownWindow(QSize(900, 700));
        // On the first call the pointer is null and delete does nothing. Later it removes the
        // previous copy's picker, so that the window does not hold two with the same object names.
        delete picker;
        chosen.clear();
        closed = 0;
        // A test that does not care about reloading gets a task that yields no names. Calling an
        // empty std::function would throw std::bad_function_call instead.
        if (!onReload) onReload = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
        picker = copy.make(
            std::move(models), std::move(current), [this](const QString& n) { chosen << n; }, std::move(onReload),
            [this] { ++closed; });
        // setParent() hides a widget, so show() has to come after it. The events are then
        // processed so that the tests read a picker that has been shown and laid out.
        picker->setParent(&w);
        picker->resize(700, 600);
        picker->show();
        QCoreApplication::processEvents();
        return picker;
    }
    QLineEdit* search() const { return picker->findChild<QLineEdit*>("pickerSearch"); }
    // An empty result means that no message is on display. The label may still hold an old text
    // while hidden, so its visibility inside the picker is asked first.
    QString message() const {
        auto* title = picker->findChild<QLabel*>("pickerMessageTitle");
        return title->isVisibleTo(picker) ? title->text() : QString();
    }
    QString title() const { return picker->findChild<QLabel*>("pickerTitle")->text(); }

    // The window owns the picker as its child. QPointer turns null when the picker is destroyed,
    // so a later delete in open() cannot hit a dead object.
    QPointer<ModelSearchPickerView> picker;
    QStringList chosen;
    int closed = 0;
};

TEST_F(Ui_ModelFormPicker, FilterAndCustomEntryInBothCopies) {
    // Names are matched without regard to case but against the query as typed, blanks included: "
    // o3 " lists nothing. The custom entry works on the trimmed query and is missing when that is
    // empty or equals a name in any case, so "GPT" offers one and "gpt-5-MINI" does not. The
    // message needs both an empty list and no custom entry.
    struct Case {
        QString query;
        QStringList listed;
        bool custom;
        QString message;
    };
    const Case cases[] = {
        // clang-format off
        {"", {"gpt-5", "gpt-5-mini", "o3", "Claude-X"}, false, ""},
        {"GPT", {"gpt-5", "gpt-5-mini"}, true, ""},
        {"gpt-5-MINI", {"gpt-5-mini"}, false, ""},
        {"   ", {}, false, "No models found matching \"\""},
        {"CLAUDE-x", {"Claude-X"}, false, ""},
        {" o3 ", {}, false, "No models found matching \"o3\""},
        {"llama", {}, true, ""},
        // clang-format on
    };
    for (const Copy& copy : kCopies) {
        open(copy, {"gpt-5", "gpt-5-mini", "o3", "Claude-X"});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(copy.name) + " \"" + c.query.toStdString() + "\"");
            // keyClicks() appends to what the field holds, so without clearing, the second case
            // would type onto the first.
            search()->clear();
            QTest::keyClicks(search(), c.query);
            EXPECT_EQ(picker->model().listedNames(), c.listed);
            EXPECT_EQ(picker->model().showsCustomEntry(), c.custom);
            EXPECT_EQ(message(), c.message);
            EXPECT_EQ(title(), "Select Model (4 available)") << "the title counts every name";
        }
        // The custom entry hands over the trimmed query.
        search()->clear();
        QTest::keyClicks(search(), "  my-model ");
        ASSERT_TRUE(picker->model().showsCustomEntry());
        QTest::keyClick(search(), Qt::Key_Return);
        // Exactly one choice is expected: typing the queries of the table must not have chosen
        // anything before Return was pressed.
        EXPECT_EQ(chosen, QStringList({"my-model"}));
    }
}

TEST_F(Ui_ModelFormPicker, AnEmptyOfferReloadsOnceAfterTheFirstFrame) {
    for (const Copy& copy : kCopies) {
        SCOPED_TRACE(copy.name);
        // The counter is shared because the callback is moved into the picker while the test goes
        // on reading it. It is raised before the first suspension, where the lambda's captures are
        // still certain to exist.
        auto calls = std::make_shared<int>(0);
        open(copy, {}, {}, [calls]() -> QCoro::Task<QStringList> {
            ++*calls;
            // The pause keeps the loading state up for about 100 ms, long enough for the polling
            // below to see it and read its title and message.
            auto waiting = QCoro::sleepFor(std::chrono::milliseconds(100));
            co_await waiting;
            co_return QStringList({"a", "b"});
        });
        ASSERT_TRUE(waitUntil([&] { return picker->isLoading(); }));
        EXPECT_EQ(title(), "Select Model (Loading...)");
        EXPECT_EQ(message(), "Loading available models...");
        ASSERT_TRUE(waitUntil([&] { return !picker->isLoading(); }));
        // Leaves time for a second reload to begin. Without the wait a count of 1 could just mean
        // that the next call had not come yet.
        QTest::qWait(50);
        EXPECT_EQ(*calls, 1);
        EXPECT_EQ(picker->currentModels(), QStringList({"a", "b"}));
        EXPECT_EQ(title(), "Select Model (2 available)");
    }
}

TEST_F(Ui_ModelFormPicker, AFailingReloadKeepsTheListAndSaysWhy) {
    for (const Copy& copy : kCopies) {
        SCOPED_TRACE(copy.name);
        // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and appears when that is awaited, and does not
        // escape from the call itself.
        open(copy, {"a"}, {}, []() -> QCoro::Task<QStringList> {
            throw std::runtime_error("endpoint down");
            co_return QStringList();
        });
        QTest::keyClicks(search(), "zz");
        QTest::mouseClick(picker->findChild<QToolButton*>("pickerReload"), Qt::LeftButton);
        // The reload fails without suspending, so the loading state may be over before the test
        // can look. That is why its end is awaited and its start is not asserted.
        ASSERT_TRUE(waitUntil([&] { return !picker->isLoading(); }));
        EXPECT_EQ(picker->currentModels(), QStringList({"a"}));
        EXPECT_EQ(search()->text(), "zz") << "the query survives a reload";
        EXPECT_TRUE(norbrel::SnackBar::of(window.get()).currentText().contains("endpoint down"));
    }
}

TEST_F(Ui_ModelFormPicker, KeysMoveChooseAndLeave) {
    for (const Copy& copy : kCopies) {
        SCOPED_TRACE(copy.name);
        // Starts on row 1 of 3. Two Downs give row 2 and stay there, so Return chooses "c"; three
        // Ups give rows 1, 0 and 0, so Enter chooses "a". All keys go to the search field, which
        // has to pass them on to the list.
        open(copy, {"a", "b", "c"}, "b");
        auto* list = picker->findChild<QListView*>("pickerList");
        EXPECT_EQ(list->currentIndex().row(), 1) << "the current model is highlighted first";
        QTest::keyClick(search(), Qt::Key_Down);
        QTest::keyClick(search(), Qt::Key_Down);
        QTest::keyClick(search(), Qt::Key_Return);
        EXPECT_EQ(chosen, QStringList({"c"})) << "the highlight stops at the last row";
        QTest::keyClick(search(), Qt::Key_Up);
        QTest::keyClick(search(), Qt::Key_Up);
        QTest::keyClick(search(), Qt::Key_Up);
        QTest::keyClick(search(), Qt::Key_Enter);
        EXPECT_EQ(chosen, QStringList({"c", "a"}));
        QTest::keyClick(search(), Qt::Key_Escape);
        // The count covers the two choices too: the picker's content reports a choice without
        // running onClose, which here belongs to Escape.
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(chosen.size(), 2) << "Escape chooses nothing";
    }
}

TEST_F(Ui_ModelFormPicker, TheDialogKeepsWithinItsBounds) {
    struct Case {
        QSize window;
        QSize most;
    };
    // The expected sizes match three quarters of the window held between 520 and 850 wide and 480
    // and 750 high. A width of 1000 gives 750, 600 gives 450 and is raised to 520, 1600 gives 1200
    // and is cut to 850.
    const Case cases[] = {
        {QSize(600, 500), QSize(520, 480)},
        {QSize(1000, 800), QSize(750, 600)},
        {QSize(1600, 1200), QSize(850, 750)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width());
        EXPECT_EQ(mcp_ui_core::modelPickerMaxSize(c.window), c.most);
    }
    QWidget& w = shownWindow(QSize(1000, 800));
    mcp_ui_core::ModelSearchPickerOptions o;
    o.models = {"gpt-4o", "pixtral-large-latest", "o1"};
    o.currentModel = "o1";
    QString picked;
    o.onSelected = [&](const QString& n) { picked = n; };
    mcp_ui_core::_ModelSearchPickerDialog::open(&w, o);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_LE(topDialog()->width(), 750);
    test_support::Screenshot::save(&w, "library_picker", w.size());
    auto* searchField = topDialog()->findChild<QLineEdit*>("pickerSearch");
    // "pix" leaves one of the three names, and it is not the current model "o1". Return must
    // therefore choose the row that the filter left and not the model highlighted at the start.
    QTest::keyClicks(searchField, "pix");
    QTest::keyClick(searchField, Qt::Key_Return);
    EXPECT_EQ(picked, "pixtral-large-latest");
    EXPECT_TRUE(waitUntil([&] { return topDialog() == nullptr; })) << "a choice closes the dialog";
}

TEST_F(Ui_ModelFormPicker, TheFormsPickerWritesTheChoiceAndCloseLeavesTheField) {
    model.setText("gpt-4o");
    makeForm(mcp_core::LlmProvider::openai);
    QTest::mouseClick(child<QPushButton>("modelField"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    QTest::mouseClick(topDialog()->findChild<QToolButton*>("pickerClose"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_EQ(model.text(), "gpt-4o");

    QTest::mouseClick(child<QToolButton>("modelDropDown"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    // The list is looked up in the second dialog, since the first one has been closed. The row
    // count is asserted before rows 4 and 2 are addressed by number.
    auto* list = topDialog()->findChild<QListView*>("pickerList");
    ASSERT_EQ(list->model()->rowCount(), 5) << "openai's suggestions";
    const QModelIndex o1 = list->model()->index(4, 0);
    EXPECT_EQ(o1.data(ModelSearchModel::NameRole).toString(), "o1");
    EXPECT_EQ(list->model()->index(2, 0).data(ModelSearchModel::MultimodalRole).toBool(), true) << "gpt-4o";
    EXPECT_EQ(list->model()->index(2, 0).data(ModelSearchModel::CurrentRole).toBool(), true);
    // An item view takes mouse events on its viewport, and visualRect() is in the viewport's
    // coordinates, so the click has to go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(o1).center());
    EXPECT_EQ(model.text(), "o1");
    EXPECT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
}

TEST_F(Ui_ModelFormPicker, TheApplicationsRowsReadTheCacheAndAskNothing) {
    // Prices arrive per token and are shown per million: 0.000003 becomes $3.00 and 0.000015
    // becomes $15.00. The context length is divided by 1000, so 131072 reads 131k.
    prices.route("GET", "/api/v1/models", [](const RecordedRequest&) {
        return FakeResponse::json(
            Json{{"data", Json::array({Json{{"id", "openai/gpt-5"},
                                            {"name", "GPT-5"},
                                            {"pricing", {{"prompt", "0.000003"}, {"completion", "0.000015"}}},
                                            {"context_length", 131072}}})}});
    });
    norbrel::setModelPricingSources(norbrel::ModelPricingSources{prices.baseUrl(), prices.baseUrl()});
    // Fills the price cache before the picker exists. The record of requests is then cleared, so
    // that the count of 0 further down speaks of the picker alone.
    auto refreshing = norbrel::refreshModelTokenPrice("gpt-5", "openai");
    ASSERT_TRUE(test_support::await(std::move(refreshing)));
    prices.clearRequests();

    open(kCopies[1], {"gpt-5", "gpt-4o", "o3"}, "gpt-5");
    QTest::keyClicks(search(), "g");
    // A lookup started by drawing or filtering the rows would need a moment to reach the server.
    // The wait lets it arrive before the requests are counted.
    QTest::qWait(100);
    const ModelSearchModel& rows = picker->model();
    const QModelIndex gpt5 = rows.index(rows.rowOf("gpt-5"));
    EXPECT_EQ(gpt5.data(ModelSearchModel::SubtitleRole).toString(),
              QString::fromUtf8("131k ctx • in $3.00 / out $15.00"));
    EXPECT_EQ(rows.index(rows.rowOf("gpt-4o")).data(ModelSearchModel::SubtitleRole).toString(), "")
        << "no cached price, no subtitle";
    EXPECT_EQ(gpt5.data(ModelSearchModel::BadgeRole).toString(), "") << "the application shows no badge";
    EXPECT_EQ(prices.requestCount(), 0) << "the picker starts no price lookup";
    test_support::Screenshot::save(window.get(), "application_picker", window->size());
    // The sources are set for the whole process and point at this test's own server, so they are
    // taken back before that server goes.
    norbrel::setModelPricingSources(std::nullopt);
}

} // namespace
