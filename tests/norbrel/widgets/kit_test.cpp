// The widget kit every screen is built from: snack bar queue, dialog frames,
// the navigator's answers and where it puts the keyboard, Esc on a popup,
// the async action's guard and worker, confirm dialogs, the log view and the
// launcher.
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/log_view.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace norbrel;

namespace {

// Nothing is added to the fixture, so the tests live on what they inherit from ui_test::UiFixture:
// window() for the host widget, clock for snack bar time, home for files, and waitUntil(), key(),
// click(), topDialog() and dialogs().
class Ui_Kit : public ui_test::UiFixture {};

TEST_F(Ui_Kit, SnackBarShowsMessagesInOrderForTheirDurations) {
    QWidget& w = window(QSize(900, 600));
    // All three calls come before the clock moves, so the second and third message have to queue
    // behind the first instead of replacing it.
    SnackBar::show(&w, "saved", SnackKind::success, SnackDuration::oneSecond);
    SnackBar::show(&w, "failed", SnackKind::error, SnackDuration::eightSeconds);
    SnackBar::show(&w, "note", SnackKind::neutral, SnackDuration::twoSeconds);
    SnackBar& bar = SnackBar::of(&w);
    struct Step {
        int advanceMs;
        const char* shown;
    };
    // Each message stays exactly its duration, then the next follows.
    const std::vector<Step> steps = {{0, "saved"}, {999, "saved"}, {1, "failed"}, {7999, "failed"},
                                     {1, "note"},  {1999, "note"}, {1, ""}};
    // The steps add up. "saved" runs from 0 to 1000 ms, "failed" from 1000 to 9000 and "note" from
    // 9000 to 11000. Each pair of steps looks 1 ms before a border and then exactly on it, so a
    // message that is one millisecond too long or too short fails.
    for (const Step& s : steps) {
        clock->advance(std::chrono::milliseconds(s.advanceMs));
        EXPECT_EQ(bar.currentText(), QString::fromLatin1(s.shown)) << "after +" << s.advanceMs << " ms";
    }
    EXPECT_FALSE(bar.isShowing());
}

// A notice over the prompt's Send and Stop took their clicks; over a bar
// that marks itself it sits above it, and without one at the window's foot.
TEST_F(Ui_Kit, ASnackSitsAboveABarThatKeepsClearAndAtTheFootWithout) {
    QWidget& w = window(QSize(900, 600));
    auto* bar = new QFrame(&w);
    // The bar covers y 520 to 599 of a 600 high window, right where a snack at the foot lies. The
    // comparisons with its top at 520 below depend on these numbers.
    bar->setGeometry(0, 520, 900, 80);
    bar->show();
    SnackBar::show(&w, "saved", SnackKind::success, SnackDuration::fourSeconds);
    SnackBar& snack = SnackBar::of(&w);
    EXPECT_GT(snack.geometry().bottom(), bar->geometry().top()) << "an unmarked bar changes nothing";
    // Dismissed before the next show, otherwise "saved again" would queue behind a message that
    // still has four seconds to go and the geometry read would be the old one.
    snack.dismiss();

    // The mark is a dynamic property found by its name, so a bar of any widget class can carry it,
    // and a misspelt name fails silently. It is set between two shows, so the placement has to
    // look at it again for the second message.
    bar->setProperty("snackBarKeepsClear", true);
    SnackBar::show(&w, "saved again", SnackKind::success, SnackDuration::fourSeconds);
    EXPECT_TRUE(snack.isShowing());
    EXPECT_LT(snack.geometry().bottom(), bar->geometry().top());
    EXPECT_FALSE(snack.geometry().intersects(bar->geometry()));
    EXPECT_GE(snack.geometry().top(), 0);
    snack.dismiss();

    // The hidden bar keeps both its mark and its geometry, so only its visibility can make the
    // difference here.
    bar->hide();
    SnackBar::show(&w, "hidden bar", SnackKind::success, SnackDuration::fourSeconds);
    EXPECT_GT(snack.geometry().bottom(), 520) << "a hidden bar keeps nothing clear";
}

TEST_F(Ui_Kit, DialogFramesFloatOrFillByTheThresholds) {
    DialogOptions plain;
    DialogOptions activity;
    // No width is below 0, which switches the width rule off. That is why the 400 wide case still
    // floats with these options, while the height rule fills at 699 and no longer at 700.
    activity.fillBelowWidth = 0;
    activity.fillBelowHeight = 700;
    activity.insets = QMargins(16, 48, 16, 48);
    activity.maxWidth = 640;
    activity.heightPercent = 100;
    struct Case {
        QSize window;
        const DialogOptions* options;
        bool fills;
    };
    // Both thresholds are exclusive: a window exactly as wide or as high as the threshold floats.
    // With the default options 599 fills and 600 does not, and a height of 300 alone does not make
    // the dialog fill.
    const std::vector<Case> cases = {
        {{599, 800}, &plain, true},     {{600, 800}, &plain, false},     {{1280, 300}, &plain, false},
        {{1280, 699}, &activity, true}, {{1280, 700}, &activity, false}, {{400, 900}, &activity, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.window.width()).arg(c.window.height()).toStdString());
        EXPECT_EQ(AdaptiveDialogFrame::fillsWindow(c.window, *c.options), c.fills);
        // The second argument is the size the content would like. A filling dialog ignores it and
        // takes the whole window, a floating one may have any place as long as it stays within the
        // window.
        const QRect r = AdaptiveDialogFrame::geometryFor(c.window, QSize(300, 200), *c.options);
        if (c.fills) EXPECT_EQ(r, QRect(QPoint(0, 0), c.window));
        else EXPECT_TRUE(QRect(QPoint(0, 0), c.window).contains(r));
    }
    // Floating, the activity form keeps 16 from the sides and 48 from top and bottom at most.
    const QRect inset = AdaptiveDialogFrame::geometryFor(QSize(500, 700), QSize(300, 200), activity);
    // The width is 500 - 2 * 16 = 468, under the cap of 640, so the insets decide. The height
    // asked for is 100 % of 700, but the insets leave 700 - 2 * 48 = 604.
    EXPECT_EQ(inset, QRect(16, 48, 468, 604));
    // A bottom sheet of 75 % lies on the bottom edge.
    DialogOptions sheet;
    sheet.bottomAnchored = true;
    sheet.heightPercent = 75;
    sheet.insets = QMargins();
    sheet.maxWidth = 720;
    sheet.fillBelowWidth = 0;
    // The width is capped at 720 and centred, (1000 - 720) / 2 = 140. The height is 75 % of 800 =
    // 600, which puts the top at 800 - 600 = 200.
    EXPECT_EQ(AdaptiveDialogFrame::geometryFor(QSize(1000, 800), QSize(100, 100), sheet), QRect(140, 200, 720, 600));
    // A share of the window each way, centred: 95 % leaves 2.5 % on every side.
    DialogOptions share;
    // A maximum of 0 means no cap, so the percentage alone sets the width, 1216 in the case below.
    share.maxWidth = 0;
    share.widthPercent = 95;
    share.heightPercent = 95;
    share.insets = QMargins();
    share.fillBelowWidth = 700;
    // 95 % of 1280 is 1216 and leaves 64, so 32 on the left and right. 95 % of 800 is 760 and
    // leaves 40, so 20 above and below.
    EXPECT_EQ(AdaptiveDialogFrame::geometryFor(QSize(1280, 800), QSize(300, 200), share), QRect(32, 20, 1216, 760));
    EXPECT_TRUE(AdaptiveDialogFrame::fillsWindow(QSize(699, 800), share));
    // The compact rule of the screens.
    EXPECT_TRUE(Breakpoints::isCompact(QSize(799, 900)));
    // One short side is enough: 1200 is wide, but a height of 599 makes the window compact. At
    // exactly 800 by 600 neither rule holds.
    EXPECT_TRUE(Breakpoints::isCompact(QSize(1200, 599)));
    EXPECT_FALSE(Breakpoints::isCompact(QSize(800, 600)));
}

TEST_F(Ui_Kit, NavigatorHandsThePagesAnswerBack) {
    QWidget& w = window(QSize(900, 600));
    auto* navigator = new Navigator(&w);
    navigator->resize(w.size());
    navigator->show();
    bool menu = false;
    navigator->setMenuHandler([&] { menu = true; });
    auto* root = new QWidget;
    auto* rootHeader = new PageHeader("Home", root);
    navigator->setRootPage(root);

    auto* page = new QWidget;
    auto* header = new PageHeader("Detail", page);
    // The optional tells "still waiting" from "answered", which a plain QVariant could not do, as
    // an invalid QVariant is itself a possible answer.
    std::optional<QVariant> answer;
    // A coroutine made from a lambda reads its captures through the lambda object. It therefore
    // needs a named variable that lives until the wait is over; a temporary would be gone at the
    // first suspension. The same holds for the other named coroutine lambdas in these tests.
    auto opener = [&]() -> QCoro::Task<void> { answer = co_await navigator->push(page); };
    // A QCoro task starts at once, so push() has already been called when this returns, and the
    // coroutine goes on by itself although the task is dropped.
    opener();
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(header->leading(), PageHeader::Leading::back);
    EXPECT_EQ(header->leadingButton()->toolTip(), "Back");
    EXPECT_FALSE(answer.has_value());

    navigator->pop(42);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->toInt(), 42);
    EXPECT_EQ(navigator->topPage(), root);

    // The first page cannot be popped; its header carries the menu button.
    navigator->pop(7);
    // The pop with 7 is ignored: the depth stays at 1 and the root page remains in place.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(rootHeader->leading(), PageHeader::Leading::menu);
    EXPECT_EQ(rootHeader->leadingButton()->toolTip(), "Toggle Menu");
    click(rootHeader->leadingButton());
    EXPECT_TRUE(menu);

    // A page that goes with its navigator answers nothing, and nobody waits for ever.
    std::optional<QVariant> orphaned;
    auto* lost = new QWidget;
    auto second = [&]() -> QCoro::Task<void> { orphaned = co_await navigator->push(lost); };
    second();
    // The coroutine of second() is still inside push() at this point. Deleting the navigator has
    // to resume it with an invalid QVariant, otherwise orphaned would stay empty and the wait
    // below would run out.
    delete navigator;
    ASSERT_TRUE(waitUntil([&] { return orphaned.has_value(); }));
    EXPECT_FALSE(orphaned->isValid());
}

// A pane with a button beside it that comes earlier in the window's Tab
// order than every page (as the home's sidebar pin does): a focus the pages
// let fall would land there.
struct PaneBesideAButton {
    Navigator* navigator = nullptr;
    QToolButton* beside = nullptr;
    // Fills the given window with a row of navigator and button and activates it. Both widgets are
    // children of the window, so the struct only points at them and must not be used once the
    // window is gone. The window must not have a layout yet.
    explicit PaneBesideAButton(QWidget& w) {
        auto* row = new QHBoxLayout(&w);
        navigator = new Navigator(&w);
        beside = new QToolButton(&w);
        beside->setObjectName("beside");
        // A tool button takes the keyboard only by Tab unless told otherwise. The strong policy
        // makes it as ready a target for a stray focus as any other button.
        beside->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(navigator, 1);
        row->addWidget(beside);
        navigator->show();
        beside->show();
        w.show();
        // Focus and shortcuts need the window to be the active one.
        w.activateWindow();
        // An ASSERT returns from its function and does not compile in a constructor, so a window
        // that fails to become active is recorded here and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    }
};

// A page with a header and what `fill` puts below it.
QWidget* pageWith(const std::function<void(QWidget*, QVBoxLayout*)>& fill) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new PageHeader("Page", page));
    auto* button = new QPushButton("Action", page);
    button->setObjectName("action");
    column->addWidget(button);
    fill(page, column);
    return page;
}

// Appends a widget of type T to the column and returns it with its own type, so a case can go on
// to disable or hide it in the same line. The object name is what the tests look it up by.
template <class T>
T* add(QWidget* page, QVBoxLayout* column, const char* name) {
    auto* w = new T(page);
    w->setObjectName(name);
    column->addWidget(w);
    return w;
}

TEST_F(Ui_Kit, EveryPageChangeGivesTheShownPageTheKeyboard) {
    struct Case {
        const char* what;
        std::function<void(QWidget*, QVBoxLayout*)> fill;
        const char* expected; // the object name of the widget that gets the keyboard; "" the page itself
    };
    const std::vector<Case> cases{
        {"its focus proxy",
         [](QWidget* page, QVBoxLayout* c) {
             // Stands ahead of the named field on purpose: a rule that took the first text field
             // would choose it and miss the focus proxy.
             add<QLineEdit>(page, c, "first");
             page->setFocusProxy(add<QLineEdit>(page, c, "named"));
         },
         "named"},
        {"its main list before a search field above it",
         [](QWidget* page, QVBoxLayout* c) {
             add<QLineEdit>(page, c, "search");
             add<QListWidget>(page, c, "list");
         },
         "list"},
        {"the first field that takes text",
         [](QWidget* page, QVBoxLayout* c) {
             // Four widgets that must all be passed over come before "name": a combo box that is
             // not editable, a disabled field, a read-only one and a hidden one.
             add<QComboBox>(page, c, "choice");
             add<QLineEdit>(page, c, "disabled")->setEnabled(false);
             add<QPlainTextEdit>(page, c, "readOnly")->setReadOnly(true);
             add<QLineEdit>(page, c, "hidden")->hide();
             add<QLineEdit>(page, c, "name");
         },
         "name"},
        {"the page itself when it has only buttons", [](QWidget*, QVBoxLayout*) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A widget holds one layout at a time, and PaneBesideAButton sets one on the window. Every
        // case therefore starts from a window of its own, without the row, navigator and button of
        // the case before.
        _window.reset();
        QWidget& w = window(QSize(900, 600));
        PaneBesideAButton pane(w);
        Navigator* navigator = pane.navigator;
        // The root page's list had the keyboard; a pushed page takes it over.
        auto* root = pageWith([](QWidget* page, QVBoxLayout* col) { add<QListWidget>(page, col, "rootList"); });
        navigator->setRootPage(root);
        // The rest of the case shows a handover only if the root's list really has the keyboard
        // first, so this is an ASSERT.
        ASSERT_EQ(QApplication::focusWidget(), root->findChild<QWidget*>("rootList"));

        QWidget* page = pageWith(c.fill);
        // pushPage() is the form for callers that want no answer, so nothing here has to be a
        // coroutine. The focus is checked without processing events first, so it has to move
        // within the call.
        navigator->pushPage(page);
        QWidget* expected = *c.expected ? page->findChild<QWidget*>(c.expected) : page;
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");

        // Back from a page whose button had the keyboard: the page below takes it, not the button beside.
        page->findChild<QWidget*>("action")->setFocus();
        navigator->pop();
        EXPECT_EQ(QApplication::focusWidget(), root->findChild<QWidget*>("rootList"))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        QCoreApplication::processEvents(); // the popped page goes
    }
}

TEST_F(Ui_Kit, APageChangeLeavesTheKeyboardInAnOpenDialog) {
    QWidget& w = window(QSize(900, 600));
    PaneBesideAButton pane(w);
    pane.navigator->setRootPage(pageWith([](QWidget* page, QVBoxLayout* col) { add<QListWidget>(page, col, "list"); }));
    QWidget* opener = pageWith([](QWidget* p, QVBoxLayout* col) { add<QLineEdit>(p, col, "name"); });
    pane.navigator->pushPage(opener);
    QWidget* field = opener->findChild<QWidget*>("name");
    ASSERT_EQ(QApplication::focusWidget(), field);
    ConfirmOptions o;
    o.title = QString("Sure?");
    o.confirmLabel = QString("Yes");
    auto* dialog = new ConfirmDialog(o);
    // The dialog is presented for the field inside the pushed page, not for the window. That makes
    // the field the place the keyboard would normally return to, which matters once its page is
    // popped.
    AdaptiveDialogFrame::present(field, dialog);
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    // This page has a text field that would take the keyboard in any other case, so the check
    // below fails if the navigator moves the focus without regard to the dialog.
    pane.navigator->pushPage(pageWith([](QWidget* p, QVBoxLayout* col) { add<QLineEdit>(p, col, "other"); }));
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << "the dialog still asks";

    // The page that opened it goes while it is open: answered, the keyboard goes to the page shown.
    pane.navigator->pop();
    // The first pop removes the page with "other", the second the page the dialog was opened from,
    // so only the root is left of three pages. The field is then no longer a valid place to return
    // to.
    pane.navigator->pop();
    dialog->done(false);
    EXPECT_EQ(QApplication::focusWidget(), pane.navigator->rootPage()->findChild<QWidget*>("list"))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

TEST_F(Ui_Kit, EscOnAnOpenDropDownClosesItAndNothingBehindIt) {
    QWidget& w = window(QSize(900, 600));
    PaneBesideAButton pane(w);
    auto* root = pageWith([](QWidget* p, QVBoxLayout* col) { add<QListWidget>(p, col, "list"); });
    pane.navigator->setRootPage(root);
    QComboBox* combo = nullptr;
    QWidget* page = pageWith([&](QWidget* p, QVBoxLayout* col) {
        combo = add<QComboBox>(p, col, "choice");
        combo->addItems({"one", "two", "three"});
    });
    int pageEsc = 0;
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    // With this context the shortcut hears Esc whenever the page or one of its children has the
    // keyboard. The combo box is such a child, so an Esc that got past the drop-down would be
    // counted.
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(esc, &QShortcut::activated, page, [&] { ++pageEsc; });
    pane.navigator->pushPage(page);
    combo->setFocus();
    combo->showPopup();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() != nullptr; }));

    // The key goes to the list inside the popup, as that is where a user's key press arrives while
    // the drop-down is open.
    key(combo->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(pageEsc, 0) << "the page heard the Esc that closed the drop-down";
    EXPECT_EQ(pane.navigator->topPage(), page);
    EXPECT_EQ(combo->currentText(), "one");

    // With nothing open, Esc is the page's again.
    key(combo, Qt::Key_Escape);
    // The count going to 1 also proves that the shortcut works at all; without it the 0 above
    // could come from a shortcut that never fires.
    EXPECT_EQ(pageEsc, 1);
}

TEST_F(Ui_Kit, AsyncActionKeepsTheWindowTickingAndShowsErrors) {
    QWidget& w = window(QSize(900, 600));
    auto* button = new QPushButton("Run", &w);
    AsyncAction action(&w);
    action.disableWhileBusy(button);
    // The window keeps drawing while the worker blocks.
    test_support::UiStallMeter meter;
    meter.start();
    bool finished = false;
    Qt::HANDLE workerThread = nullptr;
    // The action hands the coroutine a guarded pointer to its owner. It becomes null when the
    // owner is destroyed, so the body has to look at it after every wait before it touches the
    // window.
    ASSERT_TRUE(action.run([&](QPointer<QWidget> owner) -> QCoro::Task<void> {
        auto blocking = AsyncAction::runBlocking([&workerThread] {
            workerThread = QThread::currentThreadId();
            // Long against the 100 ms allowed below, so a call that ran on the window's thread by
            // mistake could not pass as an ordinary delay.
            QThread::msleep(2000); // a library call that blocks
            return 7;
        });
        const int answer = co_await blocking;
        if (!owner) co_return;
        finished = answer == 7;
    }));
    // run() comes back at the coroutine's first wait, while the worker still sleeps, so the busy
    // state can be read here without a race.
    EXPECT_TRUE(action.isBusy());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(action.run([](QPointer<QWidget>) -> QCoro::Task<void> { co_return; })) << "one run at a time";
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000));
    meter.stop();
    EXPECT_NE(workerThread, QThread::currentThreadId());
    // A blocked loop would show the worker's two seconds.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // The wait above ends on finished, which is set inside the coroutine, and not on isBusy(). The
    // action therefore has to leave its busy state before waitUntil() hands control back.
    EXPECT_FALSE(action.isBusy());
    EXPECT_TRUE(button->isEnabled());

    // A failure, in the worker or after it, becomes a red snack bar with its
    // text; the error's type name stays in the action's own text only.
    ASSERT_TRUE(action.run([](QPointer<QWidget>) -> QCoro::Task<void> {
        auto failing = AsyncAction::runBlocking([] { throw std::runtime_error("disk full"); });
        // The exception thrown in the worker comes out of this co_await on the window's thread.
        // The coroutine does not catch it, so it ends up with the action, which turns it into the
        // error text and the snack.
        co_await failing;
    }));
    ASSERT_TRUE(waitUntil([&] { return !action.isBusy(); }));
    EXPECT_EQ(action.lastError(), mcp_core::errorText(std::runtime_error("disk full")));
    EXPECT_EQ(SnackBar::of(&w).currentText(), "disk full");
    EXPECT_EQ(SnackBar::of(&w).currentKind(), SnackKind::error);
}

// Disabling the focused button would hand its focus on to the next field as
// if by Tab, with that field's text selected for the next key press to replace.
TEST_F(Ui_Kit, AsyncActionKeepsTheFocusOffTheNextFieldAndGivesItBack) {
    struct Case {
        const char* what;
        bool withCancel;
        bool pressCancel;
        bool userMoves; // clicks into the field during the run
    };
    const std::vector<Case> cases = {
        {"no cancel button", false, false, false},
        {"waits on the cancel button", true, false, false},
        {"cancel pressed", true, true, false},
        {"the user moved on", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget& w = window(QSize(400, 200));
        auto* holder = new QWidget(&w);
        auto* column = new QVBoxLayout(holder);
        auto* button = new QPushButton("Test", holder);
        auto* cancel = new QPushButton("Cancel", holder);
        // This local hides the fixture's key() helper for the rest of the loop body. It stands
        // last in the column, next in line for a focus that a disabled button lets go.
        auto* key = new QLineEdit("sk-secret", holder);
        column->addWidget(button);
        column->addWidget(cancel);
        column->addWidget(key);
        holder->show();
        auto* action = new AsyncAction(holder); // goes with its owner
        action->disableWhileBusy(button);
        if (c.withCancel) action->setCancelButton(cancel);
        else cancel->hide();
        button->setFocus(Qt::TabFocusReason);
        // Asks the window for its own focus child and not the application, so the test does not
        // depend on the window being the active one.
        ASSERT_EQ(w.focusWidget(), button);
        // The timer is not started until the checks during the run are done, which holds the
        // coroutine at its wait for as long as the test needs.
        QTimer release;
        release.setSingleShot(true);
        ASSERT_TRUE(action->run([&](QPointer<QWidget>, mcp_core::CancelToken) -> QCoro::Task<void> {
            co_await qCoro(&release, &QTimer::timeout);
        }));
        EXPECT_NE(w.focusWidget(), key);
        EXPECT_FALSE(key->hasSelectedText());
        if (c.pressCancel) cancel->click();
        // A line edit selects its text when Tab brings the focus, but not for a mouse reason. The
        // check for selected text after the run therefore holds in this case too, unless the
        // action itself moves the focus.
        if (c.userMoves) key->setFocus(Qt::MouseFocusReason);
        release.start(0);
        ASSERT_TRUE(waitUntil([&] { return !action->isBusy(); }));
        // The button gets the keyboard back after a normal end and after a cancel alike. Only a
        // focus the user moved during the run is left where it is.
        EXPECT_EQ(w.focusWidget(), c.userMoves ? static_cast<QWidget*>(key) : button);
        EXPECT_FALSE(key->hasSelectedText());
        // Takes the buttons, the field and the action along, so the next case starts without
        // leftovers in the window.
        delete holder;
    }
}

TEST_F(Ui_Kit, AsyncActionWhoseOwnerWentReportsNothing) {
    QWidget& w = window(QSize(900, 600));
    auto* owner = new QWidget(&w);
    auto* action = new AsyncAction(owner);
    // Keeps the run suspended until complete() is called, which lets the test delete the owner at
    // a known point in the middle of the work.
    AwaitableResult gate;
    bool resumed = false;
    action->run([&](QPointer<QWidget> guard) -> QCoro::Task<void> {
        auto wait = gate.wait();
        co_await wait;
        resumed = true;
        if (!guard) co_return;
        // Reached only if the guard failed to turn null. The error would then have something to
        // report, and the check for an empty snack bar is there to catch it.
        throw std::runtime_error("too late");
    });
    // The action is a child of owner and is destroyed here as well, while its coroutine is still
    // suspended. The coroutine must survive that, since resumed is expected to become true
    // afterwards.
    delete owner; // the screen closes while the work runs
    gate.complete();
    ASSERT_TRUE(waitUntil([&] { return resumed; }));
    // One more round of events gives a report that was posted late the chance to appear before the
    // snack bar is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(SnackBar::of(&w).currentText(), "");
}

TEST_F(Ui_Kit, AsyncActionCancelEndsTheRequestItselfAndShowsNoSnack) {
    QWidget& w = window(QSize(900, 600));
    auto* button = new QPushButton("Run", &w);
    auto* cancel = new QPushButton("Cancel", &w);
    test_support::LoopbackHttpServer server;
    test_support::FakeResponse slow = test_support::FakeResponse::text("late");
    // Longer than the 4000 ms allowed for the cancel below, so a run that ends in time cannot have
    // ended because the answer arrived.
    slow.delayMs = 5000;
    server.enqueue("GET", "/slow", slow);
    AsyncAction action(&w);
    action.disableWhileBusy(button);
    action.setCancelButton(cancel);
    // isVisibleTo() asks whether the button would show if its window did, so the result reflects
    // the action's own hiding.
    EXPECT_FALSE(cancel->isVisibleTo(&w)) << "shown only while busy";
    int cancelledSignals = 0;
    QObject::connect(&action, &AsyncAction::cancelled, [&] { ++cancelledSignals; });
    bool resumed = false;
    ASSERT_TRUE(action.run([&](QPointer<QWidget>, mcp_core::CancelToken token) -> QCoro::Task<void> {
        mcp_core::HttpClient client;
        const auto request = mcp_core::HttpRequest::get(QUrl(server.baseUrl() + "/slow"));
        // The token travels into the request itself. Without it a cancel could only mark the run,
        // and the connection would stay open until the slow answer came.
        auto sending = client.send(request, token);
        co_await sending; // throws once cancelled
        resumed = true;
    }));
    // Waits until the request has reached the server, so the cancel meets a request under way and
    // not one that has yet to be sent.
    ASSERT_TRUE(server.waitForRequests(1, 30000));
    EXPECT_TRUE(cancel->isVisibleTo(&w));
    EXPECT_FALSE(button->isEnabled());
    QElapsedTimer watch;
    watch.start();
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return !action.isBusy(); }, 4000)) << "the wait did not end with the cancel";
    EXPECT_LT(watch.elapsed(), 4000);
    EXPECT_TRUE(server.waitForClosedConnections(1, 4000)) << "the connection itself is closed";
    // The co_await threw, so the line after it was never run. The action treats that exception as
    // a cancel: one signal, no error text and no snack.
    EXPECT_FALSE(resumed);
    EXPECT_EQ(cancelledSignals, 1);
    EXPECT_EQ(action.lastError(), "");
    EXPECT_EQ(SnackBar::of(&w).currentText(), "") << "a cancelled run is no failure";
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(cancel->isVisibleTo(&w));
    action.cancel(); // nothing is running: nothing happens
    EXPECT_EQ(cancelledSignals, 1);
}

TEST_F(Ui_Kit, SnackActionThroughTheWindowHostRunsOnce) {
    QWidget& w = window(QSize(900, 600));
    int runs = 0;
    KitPickerHost host;
    host.showSnack(&w, "Memory cleared", mcp_ui_core::SnackTone::neutral, 8,
                   mcp_ui_core::SnackAction{"Undo", [&] { ++runs; }});
    SnackBar& bar = SnackBar::of(&w);
    EXPECT_EQ(bar.currentText(), "Memory cleared");
    ASSERT_EQ(bar.currentActionLabel(), "Undo");
    bar.triggerAction();
    // The first call runs the action and closes the bar, so the second finds nothing left to
    // trigger and the count stays at 1.
    bar.triggerAction();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(bar.isShowing());
}

TEST_F(Ui_Kit, ConfirmDialogCountsEscAndATapOutsideAsCancel) {
    QWidget& w = window(QSize(900, 600));
    struct Case {
        const char* how;
        bool dismissible;
        std::optional<bool> answer; // none: still open
    };
    const std::vector<Case> cases = {
        {"confirm", true, true},
        {"cancel", true, false},
        {"escape", true, false},
        // Esc is the cancel button even where a tap outside is not enough.
        {"outside", true, false},
        {"escape", false, false},
        {"outside", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.dismissible ? " dismissible" : " must answer"));
        ConfirmOptions o;
        o.title = QString("Delete task?");
        o.text = QString("It cannot be restored.");
        o.confirmLabel = QString("Delete");
        o.destructive = true;
        o.barrierDismissible = c.dismissible;
        std::optional<bool> answer;
        auto ask = [&]() -> QCoro::Task<void> { answer = co_await ConfirmDialog::ask(&w, o); };
        ask();
        QCoreApplication::processEvents();
        // Null if the topmost dialog is of another class or there is none, so the ASSERT below
        // stops before the buttons are used.
        auto* dialog = qobject_cast<ConfirmDialog*>(topDialog());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->cancelButton()->text(), "Cancel");
        // As a std::string the comparisons below look at the text; two const char pointers would
        // be compared by address.
        const std::string how = c.how;
        // Esc is sent to the confirm button, so it must cancel even when the keyboard is on
        // "Delete". The tap outside goes to the dialog layer at (5, 5), the corner of a 900 by 600
        // window that a small floating dialog leaves free.
        if (how == "confirm") key(dialog->confirmButton(), Qt::Key_Return);
        else if (how == "cancel") key(dialog->cancelButton(), Qt::Key_Space);
        else if (how == "escape") key(dialog->confirmButton(), Qt::Key_Escape);
        else click(&DialogLayer::of(&w), QPoint(5, 5));
        if (c.answer) {
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
            EXPECT_EQ(*answer, *c.answer);
        } else {
            QCoreApplication::processEvents();
            EXPECT_FALSE(answer.has_value());
            EXPECT_EQ(topDialog(), dialog);
            // Closes the dialog that was right to stay open. The coroutine writes to answer by
            // reference, so it has to finish before the loop body ends and that variable goes.
            dialog->done(false);
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        }
        // The answer can arrive before the dialog has left the list, and a leftover would be
        // picked up by topDialog() in the next case.
        ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    }
}

TEST_F(Ui_Kit, DialogKeepsTabInsideAndGivesFocusBack) {
    QWidget& w = window(QSize(900, 600));
    auto* before = new QPushButton("Behind", &w);
    before->show();
    before->setFocus();
    QCoreApplication::processEvents();
    ConfirmOptions o;
    o.title = QString("Switch?");
    o.confirmLabel = QString("Switch");
    auto* dialog = new ConfirmDialog(o);
    AdaptiveDialogFrame::present(&w, dialog);
    QCoreApplication::processEvents();
    QSet<QWidget*> seen;
    // Six presses are more than the dialog's two buttons need, so the focus has to go round past
    // the last one. That is the moment when it would escape to the button behind.
    for (int i = 0; i < 6; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(dialog->isAncestorOf(focus)) << "focus left the dialog";
        seen.insert(focus);
        key(focus, Qt::Key_Tab);
    }
    EXPECT_TRUE(seen.contains(dialog->cancelButton()));
    EXPECT_TRUE(seen.contains(dialog->confirmButton()));
    key(dialog->cancelButton(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    // The button had the keyboard when the dialog was presented, and closing by Esc has to hand it
    // back there.
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST_F(Ui_Kit, LogViewAppendsRowsAndCopiesTheWholeLog) {
    QWidget& w = window(QSize(900, 600));
    auto* log = new LogView(&w);
    log->resize(600, 300);
    log->show();
    // fromFields() gives an optional, which is dereferenced unchecked, so the fields passed here
    // must form a valid date and time.
    const auto at = [](int h, int m, int s) { return *mcp_core::DateTime::fromFields(2026, 3, 5, h, m, s); };
    log->append({LogKind::info, at(9, 7, 3), "Run started", std::nullopt});
    log->append({LogKind::error, at(9, 7, 5), "Step 2 failed", QStringLiteral("HTTP 500\nretry later")});
    // Together with the two rows above this makes 2002 rows, and the numbering from 0 makes "tick
    // 1999" the last.
    for (int i = 0; i < 2000; ++i) log->append({LogKind::success, at(9, 8, 0), QStringLiteral("tick %1").arg(i), {}});
    EXPECT_EQ(log->model().rowCount(), 2002);
    EXPECT_EQ(log->model().index(1).data(Qt::ToolTipRole).toString(), "HTTP 500\nretry later");
    EXPECT_TRUE(log->model().index(1).data(LogModel::HasDetailsRole).toBool());
    EXPECT_FALSE(log->model().index(0).data(LogModel::HasDetailsRole).toBool());
    click(log->copyButton());
    const QStringList lines = Clipboard::text().split('\n');
    // The lines are read by index below, so the test has to stop here if the clipboard holds too
    // few.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "[09:07:03] Run started");
    EXPECT_EQ(lines[1], "[09:07:05] Step 2 failed");
    // Details follow their row line by line and without a time stamp, so the second row takes up
    // three lines of the copy. The last line is the newest row, which means the text ends without
    // a line break.
    EXPECT_EQ(lines[2], "HTTP 500");
    EXPECT_EQ(lines[3], "retry later");
    EXPECT_EQ(lines.last(), "[09:08:00] tick 1999");
}

// Rows keep the height their text needs at the view's width: a second line
// or a line that wraps makes a row taller, a wider view makes the wrapped row
// one line again. The newest row comes into sight once the turn's appends are
// drawn; a reader who scrolled away stays where he is. The details icon at a
// row's end asks for the details, the rest of the row does not.
TEST_F(Ui_Kit, LogViewRowsTakeTheirTextsHeightFollowTheNewestAndOpenDetails) {
    QWidget& w = window(QSize(900, 600));
    auto* log = new LogView(&w);
    log->resize(320, 300);
    log->show();
    const auto at = mcp_core::DateTime::fromFields(2026, 3, 5, 9, 7, 3).value();
    const QString longWords = QStringLiteral(
        "[Writer] Tool get_weather → the forecast for Bonn says rain until noon, "
        "then sun with a light wind from the west and twelve degrees");
    // 85 characters without a blank. Wrapping only between words would leave this on one line and
    // cut it off, so the row must also break inside a word.
    const QString longJson = QStringLiteral("{\"city\":\"Bonn\",\"days\":[") + QString(60, u'7') + QStringLiteral("]}");
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> details;
        bool taller;
    };
    // The rows are appended in this order to an empty log, so an index into the table is also the
    // row in the model. The rows 0 to 3 used by number further down rely on that order.
    const Case cases[] = {
        {"one line", "Run started", std::nullopt, false},
        {"one line with details", "Step 2 failed", QStringLiteral("HTTP 500"), false},
        {"two lines", "Sending prompt\nwith a second line", std::nullopt, true},
        {"wrapped words", longWords, std::nullopt, true},
        {"wrapped without blanks", longJson, std::nullopt, true},
        {"joined script", QStringLiteral("مرحبا بالعالم ") + longWords, std::nullopt, true},
    };
    for (const Case& c : cases) log->append({LogKind::info, at, c.text, c.details});
    QListView* list = log->list();
    const auto heightOf = [&](int row) { return list->visualRect(log->model().index(row)).height(); };
    // The rectangle of a row is empty until the list has been laid out, and a height of 0 would
    // make every comparison below meaningless.
    ASSERT_TRUE(waitUntil([&] { return heightOf(0) > 0; }));
    const int one = heightOf(0);
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        SCOPED_TRACE(cases[row].name);
        if (cases[row].taller) {
            // Half a line more than a single row is enough to count as taller, which leaves room
            // for padding that does not double with the text. With a single row of 20 the limit is
            // 30.
            EXPECT_GT(heightOf(row), one * 3 / 2);
        } else {
            EXPECT_EQ(heightOf(row), one);
        }
    }
    log->resize(1600, 300);
    ASSERT_TRUE(waitUntil([&] { return heightOf(3) == one; })) << "the wrapped row kept its narrow height";
    // Row 2 has a line break of its own, so no width can bring it down to one line. This rules out
    // a view that just gives every row the same height after a resize.
    EXPECT_GT(heightOf(2), one * 3 / 2);

    // The details icon at the end of the row with details, and its text.
    int asked = -1;
    QObject::connect(log, &LogView::detailsRequested, log, [&](int row) { asked = row; });
    const QRect withDetails = list->visualRect(log->model().index(1));
    // Lands on the text, 60 from the left end of the row. The value -1 can be no row, so finding
    // it unchanged proves that no signal came. The second click, 10 from the right end, hits the
    // icon.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(withDetails.left() + 60, withDetails.center().y()));
    EXPECT_EQ(asked, -1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(withDetails.right() - 10, withDetails.center().y()));
    EXPECT_EQ(asked, 1);

    log->resize(320, 300);
    // The whole rectangle has to be inside the viewport, so a newest row that is only half visible
    // does not count.
    const auto newestInSight = [&] {
        const QRect newest = list->visualRect(log->model().index(log->model().rowCount() - 1));
        return list->viewport()->rect().contains(newest);
    };
    for (int i = 0; i < 300; ++i) log->append({LogKind::info, at, QStringLiteral("tick %1").arg(i), {}});
    EXPECT_TRUE(waitUntil(newestInSight));
    // Plays the reader who scrolled up to old rows. The 50 appends that follow must leave the
    // scroll bar at 0.
    list->verticalScrollBar()->setValue(0);
    for (int i = 0; i < 50; ++i) log->append({LogKind::info, at, QStringLiteral("more %1").arg(i), {}});
    // Following the newest row happens after the appends, not within them. Two rounds of events
    // let a scroll run that the first round has only just posted, so a wrong jump shows before the
    // check.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(newestInSight());
    test_support::Screenshot::save(&w, QStringLiteral("log_view_rows"), w.size());
}

TEST_F(Ui_Kit, LauncherHandsTheAddressOnAsOneArgumentAndReportsFailures) {
    QWidget& w = window(QSize(900, 600));
    // A stand-in for xdg-open that records its arguments and then fails.
    const QString script = home->file("fake-open");
    const QString record = home->file("args");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes the number of its arguments and the first of them to the record, one per
    // line, then complains on stderr and exits with 3. Only %1 is a place for arg(); the %s of
    // printf is left alone.
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '%1'\necho 'no browser found' >&2\nexit 3\n")
                .arg(record)
                .toUtf8());
    // Closed before it is run: the text must be on disk, and Linux refuses to execute a file that
    // is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Launcher::setProgram(script);

    // The blank, the semicolon and the $(...) all mean something to a shell. They show whether the
    // address reaches the program as a single argument or passes through a command line on the
    // way.
    const QUrl url("https://example.org/a?b=1;touch /tmp/x&c=$(id)");
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await Launcher::openOrReport(&w, url);
        done = true;
    };
    run();
    ASSERT_TRUE(waitUntil([&] { return done; }, 60000));
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList got = QString::fromUtf8(args.readAll()).trimmed().split('\n');
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], "1");
    // Compared as addresses and not as text, since the same address can be written with its blank
    // encoded or not.
    EXPECT_EQ(QUrl(got[1]), url);
    // The opener's own words, quoted after what failed.
    EXPECT_EQ(SnackBar::of(&w).currentText(), url.toString() + " could not be opened: “no browser found”");
    EXPECT_EQ(SnackBar::of(&w).currentKind(), SnackKind::error);

    // Addresses of other schemes are not handed on at all.
    std::optional<std::optional<QString>> refused;
    // The outer optional says that the coroutine has ended, the inner one is the result of open(),
    // which holds a text when the address was refused. Both must have a value for the test to
    // pass.
    auto other = [&]() -> QCoro::Task<void> {
        const QUrl script("javascript:alert(1)");
        refused = co_await Launcher::open(script);
    };
    other();
    ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }));
    EXPECT_TRUE(refused->has_value());
}

} // namespace
