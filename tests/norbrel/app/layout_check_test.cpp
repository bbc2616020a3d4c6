// Every registered screen, the home screen, the task pages and the dialogs
// the screens open, at three window sizes, in both languages and both
// themes: nothing overlaps, nothing lies outside the window, no text is cut
// and no scroll area scrolls into a screenful of nothing. A fault saves a
// picture of the window (screenshots/Ui_LayoutCheck/) and names the widget.
#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_ui/mcp_playground.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/export_document_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/model_picker_view.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "norbrel/app/app_screens.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/screens/scripts/sample_scripts.h"
#include "norbrel/screens/scripts/script_library_screens.h"
#include "norbrel/screens/skills/skill_gallery_dialog.h"
#include "norbrel/screens/visual_builder/visual_builder_screen.h"
#include "norbrel/screens/workflows/workflow_detail_screen.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/screens/workflows/workflow_list_screen.h"
#include "norbrel/services/scripts/github_mcp_registry_service.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/screen_registry.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/norbrel/screens/workflows/workflow_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/dialogs_to_open.h"
#include "tests/support/layout_check.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTabBar>
#include <QToolButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

using namespace norbrel;
namespace LayoutCheck = test_support::LayoutCheck;

namespace {

// The checker itself, on small trees with one fault planted each, and on the
// same trees without it.
TEST(Ui_LayoutChecker, FindsEachPlantedFaultAndNothingInTheSoundTree) {
    // Each build fills a bare window that has its size but is not shown yet. finding is the start
    // of the one message expected, so the rest of the message need not be spelled out here. The
    // cases with null are the controls: they resemble a faulty tree but must stay silent.
    const struct {
        const char* name;
        std::function<void(QWidget& window)> build;
        const char* finding; // null: none
    } cases[] = {
        {"two buttons in a row",
         [](QWidget& w) {
             auto* row = new QHBoxLayout(&w);
             row->addWidget(new QPushButton(QStringLiteral("One"), &w));
             row->addWidget(new QPushButton(QStringLiteral("Two"), &w));
         },
         nullptr},
        // A widget given the parent but never put in its layout sits at the top left, over the first one.
        {"a child left out of the layout",
         [](QWidget& w) {
             auto* column = new QVBoxLayout(&w);
             column->addWidget(new QPushButton(QStringLiteral("In the layout"), &w));
             column->addStretch();
             // The column places the button just inside its margins at the top, so a label
             // covering x 4 to 84 and y 4 to 24 reaches into it. The expected message opens with
             // the button, not with the stray label.
             auto* stray = new QLabel(QStringLiteral("Stray"), &w);
             stray->setGeometry(4, 4, 80, 20);
         },
         "overlap: QPushButton \"In the layout\""},
        {"a child beyond the window's right edge",
         [](QWidget& w) {
             auto* off = new QPushButton(QStringLiteral("Off"), &w);
             // The window is 400 wide when build runs, so the button spans x 370 to 460 and 60
             // pixels of it lie outside.
             off->setGeometry(w.width() - 30, 10, 90, 30);
         },
         "outside the window: QPushButton \"Off\""},
        {"a grandchild beyond its panel",
         [](QWidget& w) {
             auto* panel = new QWidget(&w);
             // The label ends at y 120 in a panel 100 high, 20 pixels too low. In the window it
             // ends at y 130 of 300, so only the comparison with its parent can find it.
             panel->setGeometry(10, 10, 100, 100);
             (new QLabel(QStringLiteral("Far"), panel))->setGeometry(60, 60, 30, 60);
         },
         "outside its parent: QLabel \"Far\""},
        {"a label narrower than its text",
         [](QWidget& w) {
             auto* label = new QLabel(QStringLiteral("A text that needs much more room than it has"), &w);
             // The height is enough for one line; only the width of 60 is too small. A QLabel
             // without word wrap clips such a text at its edge.
             label->setGeometry(10, 10, 60, 30);
         },
         "cut text: QLabel \"A text that needs much more room"},
        {"a cut label that shows its whole text as tooltip",
         [](QWidget& w) {
             const QString text = QStringLiteral("A text that needs much more room than it has");
             auto* label = new QLabel(QStringLiteral("A text\u2026"), &w);
             // With the whole text in the tooltip the reader can still get at it, so the shortened
             // label must not be reported.
             label->setToolTip(text);
             label->setGeometry(10, 10, 60, 30);
         },
         nullptr},
        {"a button narrower than its text",
         [](QWidget& w) {
             auto* button = new QPushButton(QStringLiteral("Einstellungen öffnen"), &w);
             button->setGeometry(10, 10, 70, 30);
         },
         "cut text: QPushButton \"Einstellungen öffnen\""},
        {"a two-line button as high as one line",
         [](QWidget& w) {
             auto* button =
                 new QPushButton(QStringLiteral("Alle Hinweise überschreiben\nJeden Hinweis neu erzeugen"), &w);
             button->setGeometry(10, 10, 360, button->fontMetrics().height() + 10);
         },
         "cut text: QPushButton \"Alle Hinweise überschreiben"},
        {"a stacked widget's pages",
         [](QWidget& w) {
             auto* stack = new QStackedLayout(&w);
             // StackAll keeps both pages visible on the same rectangle. That is a full overlap,
             // but one the layout intends, so it must not count as one.
             stack->setStackingMode(QStackedLayout::StackAll);
             stack->addWidget(new QLabel(QStringLiteral("One"), &w));
             stack->addWidget(new QLabel(QStringLiteral("Two"), &w));
         },
         nullptr},
        {"a badge stretched to its row's height",
         [](QWidget& w) {
             auto* row = new QHBoxLayout(&w);
             // The four lines of this label set the height of the row, and the row layout gives
             // the badge the same height. Its coloured background then shows as a tall box around
             // one line of text. The stretch at the end takes up the spare width.
             auto* text = new QLabel(QStringLiteral("A long description\nin two\nor three\nlines"), &w);
             auto* badge = new QLabel(QStringLiteral("Nicht initialisiert"), &w);
             badge->setStyleSheet(QStringLiteral("QLabel { background: orange; border-radius: 8px; }"));
             row->addWidget(text);
             row->addWidget(badge);
             row->addStretch(1);
         },
         "stretched box: QLabel \"Nicht initialisiert\""},
        // A canvas of painted items, as the builder draws its graph.
        {"a canvas whose items fit and stand inside",
         [](QWidget& w) {
             auto* view = new QGraphicsView(&w);
             view->setScene(new QGraphicsScene(view));
             // No scene rectangle is set, so the scene is as large as its only item, 120 x 80.
             // That fits the view, which centres a scene smaller than itself.
             view->scene()->addRect(0, 0, 120, 80);
             (new QVBoxLayout(&w))->addWidget(view);
         },
         nullptr},
        {"a canvas whose items would fit but run off its right edge",
         [](QWidget& w) {
             auto* view = new QGraphicsView(&w);
             view->setScene(new QGraphicsScene(view));
             // The scene is far wider than the item on it. The item spans x 300 to 500, and a view
             // scrolled to 0 in a window 400 wide ends before x 400, so it cuts through the item
             // although 200 pixels would easily fit.
             view->scene()->setSceneRect(0, 0, 2000, 300);
             view->scene()->addRect(300, 40, 200, 80);
             view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             (new QVBoxLayout(&w))->addWidget(view);
             view->horizontalScrollBar()->setValue(0);
         },
         "canvas cut across: "},
        {"a canvas item under a floating log window",
         [](QWidget& w) {
             auto* view = new QGraphicsView(&w);
             view->setScene(new QGraphicsScene(view));
             view->scene()->addRect(0, 0, 200, 80);
             (new QVBoxLayout(&w))->addWidget(view);
             // The log window is outside the layout and created after the view, so it lies on top.
             // The view centres the 200 x 80 item, which puts it at about x 100 to 300 and y 110
             // to 190; the log window starts at x 180, y 100 and hides its right part.
             auto* log = new QFrame(&w);
             log->setObjectName(QStringLiteral("builderLogWindow"));
             log->setGeometry(180, 100, 200, 150);
         },
         "covered: "},
        {"a scroll area with screens of nothing between two labels",
         [](QWidget& w) {
             auto* area = new QScrollArea(&w);
             area->setWidgetResizable(true);
             // Created without a parent because setWidget() below takes ownership of it.
             auto* content = new QWidget;
             auto* column = new QVBoxLayout(content);
             column->addWidget(new QLabel(QStringLiteral("Top")));
             // 3000 pixels of spacing in a window 300 high make about ten windowfuls without a
             // widget between the two labels.
             column->addSpacing(3000);
             column->addWidget(new QLabel(QStringLiteral("Bottom")));
             area->setWidget(content);
             (new QVBoxLayout(&w))->addWidget(area);
         },
         "empty space: "},
        {"a scroll area whose content fills it",
         [](QWidget& w) {
             auto* area = new QScrollArea(&w);
             area->setWidgetResizable(true);
             auto* content = new QWidget;
             auto* column = new QVBoxLayout(content);
             // Sixty lines are much higher than the window, so this area scrolls as well. It shows
             // that a long scroll range alone is no finding as long as there is something to see
             // along the way.
             for (int i = 0; i < 60; ++i) column->addWidget(new QLabel(QStringLiteral("Line %1").arg(i)));
             area->setWidget(content);
             (new QVBoxLayout(&w))->addWidget(area);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // The size is set before build runs, because a case may place its widgets by the window's
        // width.
        window.resize(400, 300);
        c.build(window);
        window.show();
        // Layouts are applied while events are handled; without this the check could measure
        // widgets that have not been placed yet.
        QCoreApplication::processEvents();
        const QStringList found = LayoutCheck::check(&window);
        if (!c.finding) {
            EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        } else {
            // Exactly one finding is wanted, so a second message about the same tree fails too. It
            // has to be an ASSERT: first() on an empty list would be invalid. The price is that
            // the cases after a failing one are not run.
            ASSERT_EQ(found.size(), 1) << found.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(found.first().startsWith(QString::fromUtf8(c.finding))) << found.first().toStdString();
        }
    }
}

// The readability rule: a text on what lies under it, and an element one
// style shows that another leaves out.
TEST(Ui_LayoutChecker, FindsFaintAndUndrawnTextsAndMissingElements) {
    // By the usual WCAG formula the grey has a contrast of about 4.8 to 1 on white and must pass,
    // while white on #F8F9FC has about 1.05 to 1. Where text and ground are the same colour there
    // is nothing to see at all, and the checker has a message of its own for that.
    const struct {
        const char* name;
        const char* sheet;   // the label's style sheet
        const char* finding; // null: none
    } cases[] = {
        {"dark text on white", "QLabel { color: #1F2937; background: white; }", nullptr},
        {"grey text on white", "QLabel { color: #6B7280; background: white; }", nullptr},
        {"white text on near-white", "QLabel { color: white; background: #F8F9FC; }",
         "faint text: QLabel \"Gesamt: 2\""},
        {"a text in the colour of its ground", "QLabel { color: #F8F9FC; background: #F8F9FC; }",
         "text not drawn: QLabel \"Gesamt: 2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(400, 300);
        auto* column = new QVBoxLayout(&window);
        // An icon of its own colour beside the text does not lend it contrast.
        auto* button = new QPushButton(QStringLiteral("Neu"), &window);
        // The button is readable in each case, so the one finding allowed below can only concern
        // the label.
        button->setStyleSheet(QStringLiteral("QPushButton { color: #1F2937; background: white; }"));
        column->addWidget(button);
        auto* label = new QLabel(QStringLiteral("Gesamt: 2"), &window);
        label->setStyleSheet(QString::fromLatin1(c.sheet));
        column->addWidget(label);
        window.show();
        QCoreApplication::processEvents();
        const QStringList found = LayoutCheck::checkContrast(&window);
        if (!c.finding) {
            EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(found.size(), 1) << found.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(found.first().startsWith(QString::fromUtf8(c.finding))) << found.first().toStdString();
        }
        EXPECT_EQ(label->text(), QStringLiteral("Gesamt: 2")) << "the check gives back the text it measured without";
    }
    QWidget window;
    window.resize(400, 300);
    auto* column = new QVBoxLayout(&window);
    auto* strip = new QFrame(&window);
    strip->setObjectName(QStringLiteral("statsStrip"));
    auto* total = new QLabel(QStringLiteral("Gesamt: 2"), strip);
    total->setObjectName(QStringLiteral("total"));
    (new QHBoxLayout(strip))->addWidget(total);
    column->addWidget(strip);
    column->addWidget(new QPushButton(QStringLiteral("Neu laden"), &window));
    window.show();
    QCoreApplication::processEvents();
    // The list is taken while the strip is visible. Comparing it with a second list of the
    // unchanged window comes first, to show that the comparison does not report anything by
    // itself.
    const QStringList reference = LayoutCheck::elements(&window);
    EXPECT_TRUE(LayoutCheck::missing(reference, LayoutCheck::elements(&window)).isEmpty());
    strip->hide();
    // Hiding the strip hides its child as well. The strip counts once, by its name; the label
    // counts twice, by its name and by its name with its text. So two hidden widgets give three
    // lines, and the button that stayed visible gives none.
    EXPECT_EQ(LayoutCheck::missing(reference, LayoutCheck::elements(&window)),
              QStringList({QStringLiteral("missing: QFrame#statsStrip"), QStringLiteral("missing: QLabel#total"),
                           QStringLiteral("missing: QLabel#total \"Gesamt: 2\"")}));
}

// Each screen in each design style (the test's parameter): "modern", the
// default, at every size; each other style at the first size, where it must
// also show every element the default style shows, since every style draws
// every element of every screen. Texts must read in each style, theme and
// language.
class Ui_LayoutCheck : public ui_test::UiFixture, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        scope = std::make_unique<AppScope>();
        test_support::await(scope->taskList().reload());
        // The registry is shared by the whole process. Starting from an empty one means that the
        // names walked later are those registered here and not leftovers of another test.
        ScreenRegistry::resetInstance();
        registerAppScreens(ScreenRegistry::instance());
        // The tool server library's catalogue: the remote copy down, the
        // packaged copy empty, as in the language walk.
        QTcpServer probe;
        // Without a port argument the system picks a free one. The address is built from it while
        // the probe still listens; after close() the test has no server there, so a fetch of the
        // catalogue should be refused quickly instead of running into a timeout.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        _catalogueAddress.emplace(ServiceEndpoints::kGithubMcpRegistryEnv,
                                  QStringLiteral("http://127.0.0.1:%1/registry.json").arg(probe.serverPort()));
        probe.close();
        QFile empty(_catalogueDir.filePath(QStringLiteral("catalogue.json")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.write(R"({"servers": []})");
        empty.close();
        // The path is handed over only after close(), when the content is on disk. The file lies
        // in a temporary directory owned by the fixture, so it exists until the test object is
        // destroyed.
        GithubMcpRegistryService::instance()._setBundledCataloguePath(empty.fileName());
        // Loopback addresses for the gallery and the registry keep content from the network out of
        // the screens, since it could differ from run to run and change the layout.
        SkillGalleryDialog::setEndpointForTests(QStringLiteral("http://127.0.0.1:9/skills.json"));
        mcp_core::setMcpRegistryBase([] { return QStringLiteral("http://127.0.0.1:9"); });
        window(kSizes[0]);
    }
    void TearDown() override {
        // The order matters: views go first, because they may still use the controller and the
        // scope. deleteLater() only queues a deletion, so the queue is flushed here while both are
        // alive, and only then are they destroyed.
        rootView.reset();
        _presenting.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (_controller) _controller->dispose();
        _controller.reset();
        test_support::await(scope->taskList().reload());
        scope.reset();
        // From here on process-wide state is put back: the registry, the catalogue service, the
        // two addresses, the environment variable and both languages. Tests that run later in this
        // process would otherwise inherit it.
        ScreenRegistry::resetInstance();
        GithubMcpRegistryService::resetInstance();
        SkillGalleryDialog::setEndpointForTests(QString());
        mcp_core::setMcpRegistryBase({});
        _catalogueAddress.reset();
        mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));
        setLanguage(QStringLiteral("en"));
        UiFixture::TearDown();
        std::cout << "[ layout  ] " << cases << " screen x size x language x theme x style cases" << std::endl;
        RecordProperty("layoutCases", cases);
    }

    // The first entry has a special role: contrast and elements are looked at only at this size,
    // and the styles other than the default are checked at no other. Reordering the list changes
    // what those checks see.
    static constexpr QSize kSizes[] = {QSize(1440, 900), QSize(1024, 700), QSize(800, 600)};

    // Built on first use, so tests without playground widgets do not pay for it. The same
    // controller then serves each opening in the test until TearDown disposes of it. It is handed
    // out once loading has finished, so dialogs do not start on a half-filled state.
    mcp_ui_core::PlaygroundController& controller() {
        if (!_controller) {
            _controller = std::make_unique<mcp_ui_core::PlaygroundController>(
                mcp_core::McpLocalToolList{}, std::nullopt, std::make_shared<test_support::RecordingDelegate>());
            EXPECT_TRUE(waitUntil([this] { return !_controller->isLoading(); }));
        }
        return *_controller;
    }

    // What one case shows: the widget to look over, and how to take it down.
    struct Shown {
        // Null means that nothing could be shown. close is empty in that case and must not be
        // called.
        QWidget* top = nullptr;
        // Has to take the widgets down completely, since the next opening is built on the same
        // window.
        std::function<void()> close;
    };

    static constexpr const char* kDefaultStyle = "modern";
    QString style() const { return QString::fromLatin1(GetParam()); }
    bool isDefaultStyle() const { return style() == QLatin1String(kDefaultStyle); }

    // A screen is looked at once the task list it may show has loaded: while
    // it loads, the list's header leaves its counters out in every style.
    void listLoaded() {
        EXPECT_TRUE(waitUntil([this] { return !scope->taskList().isLoading(); }));
        settle(500);
    }

    // What `open` shows in the default style at the first size.
    QStringList referenceElements(const std::function<Shown()>& open, bool dark) {
        // This leaves the default style switched on, so a caller that wants another style has to
        // set it after this call.
        setTheme(QString::fromLatin1(kDefaultStyle), dark);
        _window->resize(kSizes[0]);
        const Shown shown = open();
        if (!shown.top) return {};
        settle(2000);
        listLoaded();
        // The elements are collected as strings, so the list stays valid after close() has
        // destroyed the widgets it describes.
        QStringList out = LayoutCheck::elements(shown.top);
        shown.close();
        // close() may have deleted the widget _fill points to. checkEach would set the geometry of
        // a dead widget if the pointer were kept.
        _fill = nullptr;
        settle(500);
        return out;
    }

    // `open` in each language and theme, looked over at each size.
    void checkEach(const QString& name, const std::function<Shown()>& open) {
        // Two languages and two themes make four rounds. In the default style each round covers
        // three sizes, so one name adds 12 to cases; in another style it adds 4. There each round
        // opens the screen three times: reference, the style itself, and reference again.
        for (const QString& language : {QStringLiteral("de"), QStringLiteral("en")}) {
            for (const bool dark : {false, true}) {
                // Set before the screen is opened, so that its widgets are built with these texts.
                // The application and the playground library are told separately.
                setLanguage(language);
                mcp_ui_core::McpPlaygroundLocalizations::install(language);
                // What the default style shows, on the openings before and after this style's:
                // an element that only one of them shows came or went with the clock.
                QStringList reference = isDefaultStyle() ? QStringList() : referenceElements(open, dark);
                setTheme(style(), dark);
                // The previous round may have ended at the smallest size.
                _window->resize(kSizes[0]);
                const Shown shown = open();
                if (!shown.top) {
                    ADD_FAILURE() << name.toStdString() << " was not shown";
                    // Gives up on this name altogether: the remaining languages and themes are
                    // skipped, as they would most likely repeat the same failure.
                    return;
                }
                QStringList styled;
                const std::vector<QSize> sizes = isDefaultStyle()
                                                     ? std::vector<QSize>(std::begin(kSizes), std::end(kSizes))
                                                     : std::vector<QSize>{kSizes[0]};
                for (const QSize size : sizes) {
                    _window->resize(size);
                    // Neither widget sits in a layout of the window, so resizing the window does
                    // not resize them. Without these two lines the smaller sizes would be checked
                    // with a view still as large as the first.
                    if (rootView) rootView->setGeometry(QRect(QPoint(0, 0), size));
                    if (_fill) _fill->setGeometry(QRect(QPoint(0, 0), size));
                    settle(2000);
                    ++cases;
                    const QString where =
                        QStringLiteral("%1 %2x%3 %4 %5 %6")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(language, dark ? QStringLiteral("dark") : QStringLiteral("light"), style());
                    // Kept in a member because checkEveryTab names its pictures of single sections
                    // after it.
                    _where = where;
                    QStringList found;
                    // Colours and elements do not change with the size: looked at once.
                    if (size == kSizes[0]) {
                        listLoaded();
                        found << LayoutCheck::checkContrast(shown.top);
                        // Must come before checkEveryTab starts switching pages. The reference is
                        // taken from a freshly opened screen, so this list has to show the same
                        // first page to be comparable.
                        if (!isDefaultStyle()) styled = LayoutCheck::elements(shown.top);
                    }
                    found << checkEveryTab(shown.top);
                    if (found.isEmpty()) continue;
                    const QString picture = LayoutCheck::savePicture(shown.top, where);
                    for (const QString& f : found) failures << where + QStringLiteral(": ") + f;
                    failures << QStringLiteral("  picture: ") + picture;
                }
                const QString where =
                    QStringLiteral("%1 %2 %3 %4")
                        .arg(name, language, dark ? QStringLiteral("dark") : QStringLiteral("light"), style());
                if (!isDefaultStyle()) {
                    // Taken before it is known whether an element is missing, because close() on
                    // the next line destroys what it would show.
                    const QString picture = LayoutCheck::savePicture(shown.top, where + QStringLiteral(" elements"));
                    shown.close();
                    _fill = nullptr;
                    settle(500);
                    const QStringList again = referenceElements(open, dark);
                    // Only elements present in both reference openings count. If the first shows A
                    // and B and the second A and C, then A alone is steady; a style that lacks B
                    // is not blamed, one that lacks A is.
                    QStringList steady;
                    for (const QString& e : reference)
                        if (again.contains(e)) steady << e;
                    const QStringList gone = LayoutCheck::missing(steady, styled);
                    for (const QString& f : gone) failures << where + QStringLiteral(": ") + f;
                    if (!gone.isEmpty()) failures << QStringLiteral("  picture: ") + picture;
                    // This opening has been closed above. Falling through would run close() a
                    // second time, which for a view from filling() means deleting it twice.
                    continue;
                }
                shown.close();
                _fill = nullptr;
                settle(500);
            }
        }
    }

    // `top` with each page of its tab bars (a tab widget's or a page's own,
    // and the task editor's strip of sub-section buttons) shown in turn, not
    // only the pages shown first; then the first again.
    QStringList checkEveryTab(QWidget* top) {
        // The page as it was opened is checked first, and its findings carry no prefix. Findings
        // from other pages are marked with the section or tab they were seen on.
        QStringList found = LayoutCheck::check(top);
        static const QRegularExpression subSection(QStringLiteral("^subSection\\d+$"));
        QList<QToolButton*> strip;
        QToolButton* chosen = nullptr;
        // The buttons are gathered first and clicked afterwards, so they must survive a change of
        // section. Hidden and non-checkable ones are left out. If none is checked, the sections
        // are still walked, but there is no first one to return to.
        for (QToolButton* b : top->findChildren<QToolButton*>(subSection)) {
            if (!b->isVisible() || !b->isCheckable()) continue;
            strip << b;
            if (b->isChecked()) chosen = b;
        }
        for (QToolButton* b : strip) {
            if (b == chosen) continue;
            b->click();
            settle(1000);
            const QStringList faults = LayoutCheck::check(top);
            // The window as it shows this section: the picture of the whole case shows the first.
            if (!faults.isEmpty())
                found << QStringLiteral("  picture: ") +
                             LayoutCheck::savePicture(top, _where + QLatin1Char(' ') + b->objectName());
            for (const QString& f : faults) {
                const QString line = QStringLiteral("section \"%1\": %2").arg(b->text(), f);
                // The prefix makes a line unique to its section. A fault in a part that all
                // sections share, such as a header, therefore appears once without a prefix and
                // once more for each section; only repeats within one section are dropped.
                if (!found.contains(line)) found << line;
            }
        }
        // The section shown at first is restored before the tab bars are walked. Tab bars inside
        // other sections are hidden again by then and skipped below.
        if (chosen && !strip.isEmpty()) {
            chosen->click();
            settle(500);
        }
        for (QTabBar* tabs : top->findChildren<QTabBar*>()) {
            if (!tabs->isVisible()) continue;
            const int first = tabs->currentIndex();
            for (int i = 0; i < tabs->count(); ++i) {
                // The current tab has been checked already, and a disabled one cannot be reached
                // by a user, so its page is not judged.
                if (i == first || !tabs->isTabEnabled(i)) continue;
                tabs->setCurrentIndex(i);
                settle(1000);
                for (const QString& f : LayoutCheck::check(top)) {
                    const QString line = QStringLiteral("tab \"%1\": %2").arg(tabs->tabText(i), f);
                    if (!found.contains(line)) found << line;
                }
            }
            // Going back to the first tab lets the next tab bar, the next size and the picture of
            // the whole case start from the page that was shown at first.
            tabs->setCurrentIndex(first);
            settle(500);
        }
        return found;
    }

    // A page in a navigator that fills the window.
    Shown page(QWidget* made) {
        // rootView owns the navigator, and checkEach finds it there to resize it. Closing resets
        // the pointer and then flushes queued deletions, so that no page of this opening lives on
        // into the next. The cast back is sound because the line above has just created a
        // Navigator.
        rootView = std::make_unique<Navigator>(_window.get());
        auto* navigator = static_cast<Navigator*>(rootView.get());
        navigator->setGeometry(_window->rect());
        navigator->show();
        navigator->setRootPage(made);
        settle(2000);
        return {navigator, [this] {
                    rootView.reset();
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }};
    }

    // A dialog of the kit over an empty navigator.
    Shown dialog(AdaptiveDialogFrame* made) {
        AdaptiveDialogFrame::present(_window.get(), made);
        settle(2000);
        // The frame may be gone before close runs, for instance deleted together with its window.
        // The QPointer is null then and done() is skipped.
        QPointer<AdaptiveDialogFrame> frame(made);
        return {made, [frame] {
                    if (frame) frame->done();
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }};
    }

    // A playground library dialog as the application's kit shows it.
    Shown hosted(QWidget* content) {
        mcp_ui_core::HostDialogShape shape;
        shape.maxWidth = 900;
        // The task is stored instead of awaited: it waits for the dialog's answer, which comes
        // only from close, so awaiting it here would block the test. TearDown drops the stored
        // tasks.
        _presenting.emplace_back(mcp_ui_core::PickerHost::current().present(_window.get(), content, shape));
        settle(2000);
        QWidget* top = content;
        // Climbs through the parents to take in the frame around the content, so that title and
        // buttons are checked too. The outermost frame wins; without one the content itself is
        // looked over.
        for (QWidget* p = content; p; p = p->parentWidget())
            if (qobject_cast<AdaptiveDialogFrame*>(p)) top = p;
        QPointer<QWidget> alive(content);
        return {top, [alive] {
                    // An empty QVariant answers the dialog without a result, which ends it as if
                    // nothing had been chosen.
                    if (alive) mcp_ui_core::PickerHost::current().answer(alive, QVariant());
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }};
    }

    // A widget filling the window, as its opener's dialog gives it the room.
    Shown filling(QWidget* made) {
        // Remembered so that checkEach can resize it with the window. Ownership lies with close,
        // which deletes the widget directly; _fill must be set to null right after that, and the
        // callers of close do so.
        _fill = made;
        made->setGeometry(_window->rect());
        made->show();
        settle(2000);
        return {made, [made] { delete made; }};
    }

    // Faults are collected instead of failing on the spot, so one run lists them for all screens.
    // A test that forgets this call at its end would pass whatever was found.
    void expectNoFailures() {
        EXPECT_TRUE(failures.isEmpty()) << failures.size() << " layout faults:\n"
                                        << failures.join(QLatin1Char('\n')).toStdString();
    }

    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> rootView;
    QStringList failures;
    int cases = 0;

private:
    // Does not own the widget and is null unless a view from filling() is open.
    QWidget* _fill = nullptr;
    QString _where;
    std::unique_ptr<mcp_ui_core::PlaygroundController> _controller;
    std::vector<QCoro::Task<QVariant>> _presenting;
    QTemporaryDir _catalogueDir;
    std::optional<test_support::ScopedEnv> _catalogueAddress;
};

TEST_P(Ui_LayoutCheck, EveryRegisteredScreenLaysOutCleanly) {
    const QStringList names = ScreenRegistry::instance().names();
    // With an empty registry the loop would not run and the test would pass without having looked
    // at anything.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // page() does not fit here, because create() wants the navigator before the page exists.
        // The navigator is therefore made first, and the kind of widget that comes back decides
        // how it is shown.
        checkEach(name, [&]() -> Shown {
            rootView = std::make_unique<Navigator>(_window.get());
            auto* navigator = static_cast<Navigator*>(rootView.get());
            navigator->setGeometry(_window->rect());
            navigator->show();
            QWidget* made = ScreenRegistry::instance().create(name, ScreenArgs{scope.get(), {}}, navigator);
            // An empty result makes checkEach report that this name was not shown.
            if (!made) return {};
            const auto closeAll = [this] {
                rootView.reset();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            };
            // A registered screen can itself be a dialog. It is then presented over the empty
            // navigator, and closing takes down the dialog first and the navigator behind it
            // second.
            if (auto* frame = qobject_cast<AdaptiveDialogFrame*>(made)) {
                Shown shown = dialog(frame);
                return {shown.top, [close = shown.close, closeAll] {
                            close();
                            closeAll();
                        }};
            }
            navigator->setRootPage(made);
            settle(2000);
            return {navigator, closeAll};
        });
    }
    expectNoFailures();
}

TEST_P(Ui_LayoutCheck, TheHomeScreenAndTheTaskPagesLayOutCleanly) {
    using workflow_test::makeTask;
    const auto task = makeTask({.id = QStringLiteral("t1"),
                                .name = QStringLiteral("Wochenbericht"),
                                .cron = QStringLiteral("0 9 * * *"),
                                .prompt = QStringLiteral("Fasse die Woche zusammen.")});
    // A configured user's model profile: a new task's agent starts on it (its
    // summary in the LLM section), an opened one on its own provider's form.
    NamedLlmProfile::Fields profile;
    profile.id = QStringLiteral("p1");
    profile.name = QStringLiteral("Standard");
    profile.provider = LlmProvider::openai;
    profile.model = QStringLiteral("gpt-4o-mini");
    test_support::await(LlmSettingsService::instance().saveAllProfiles({NamedLlmProfile(profile)}));
    // The home screen is checked before the task is saved, so it appears without it; the list
    // screen that follows is the one that has it.
    checkEach(QStringLiteral("HomeScreen"), [this] { return page(new HomeScreen(*scope, nullptr, false)); });
    // The list with its header's counters ("Gesamt: 1 | Geplant: 1 | Nächster: ...").
    test_support::await(TaskDatabaseService::instance().saveTask(task));
    // The save went straight to the database service, so the list is read again before a screen
    // shows it.
    test_support::await(scope->taskList().reload());
    checkEach(QStringLiteral("WorkflowListScreen"), [this] {
        Shown shown = page(new WorkflowListScreen(*scope));
        EXPECT_TRUE(waitUntil([&] { return !scope->taskList().isLoading(); }));
        settle(1000);
        return shown;
    });
    checkEach(QStringLiteral("WorkflowDetailScreen"),
              [this, task] { return page(new WorkflowDetailScreen(task, false, scope.get())); });
    checkEach(QStringLiteral("WorkflowEditScreen/new"),
              [this] { return page(new WorkflowEditScreen(std::nullopt, &scope->taskList())); });
    checkEach(QStringLiteral("WorkflowEditScreen/task"),
              [this, task] { return page(new WorkflowEditScreen(task, &scope->taskList())); });
    expectNoFailures();
}

// The Python library as a new user sees it after "add samples": every sample
// is not yet initialised, so each row carries its badge beside a long description.
TEST_P(Ui_LayoutCheck, ThePythonLibraryWithItsSamplesLaysOutCleanly) {
    auto& library = PyToolLibraryService::instance();
    test_support::await(library.load());
    for (const auto& sample : samples::pythonSamples()) {
        PyToolDefinition::Create create;
        create.name = sample.name;
        create.description = sample.description;
        create.code = sample.code;
        create.requirements = sample.requirements;
        create.inputSchema = sample.inputSchema;
        test_support::await(library.save(PyToolDefinition::create(create)));
    }
    checkEach(QStringLiteral("PyToolLibraryScreen/samples"), [this] {
        Shown shown = page(new PyToolLibraryScreen(ServerClientLookup{}, InsertPromptCallback{}));
        auto* list = shown.top->findChild<QListWidget*>();
        // At least as many rows as samples: too few would mean that the rows this test is about
        // are not on the screen.
        EXPECT_TRUE(list && list->count() >= int(samples::pythonSamples().size()));
        if (list) {
            // One line of title and badges and one of description: every row as high as the others.
            std::set<int> heights;
            // The set keeps each height once. Rows of 56, 56 and 72 would leave two entries and
            // fail, and an empty list leaves none and fails as well.
            for (int i = 0; i < list->count(); ++i) heights.insert(list->visualItemRect(list->item(i)).height());
            EXPECT_EQ(heights.size(), 1u) << "row heights differ";
        }
        return shown;
    });
    expectNoFailures();
}

// The builder's canvas with a short and a long chain of agents, alone and
// with the run log window open beside it (as a run opens it).
TEST_P(Ui_LayoutCheck, TheBuilderWithTwoAndTenAgentsLaysOutCleanly) {
    for (const int count : {2, 10}) {
        norbrel_api::WorkflowTask::Options o;
        for (int i = 1; i <= count; ++i)
            o.agents.emplace_back(QStringLiteral("a%1").arg(i), QStringLiteral("Rechercheur %1").arg(i),
                                  QStringLiteral("Fasse Teil %1 der Woche zusammen.").arg(i));
        const norbrel_api::WorkflowTask task(QStringLiteral("t1"), QStringLiteral("Wochenbericht"), QString(),
                                             norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o);
        for (const bool withLog : {false, true}) {
            const QString name = QStringLiteral("VisualBuilderScreen/%1 agents%2")
                                     .arg(count)
                                     .arg(withLog ? QStringLiteral(" with log") : QString());
            SCOPED_TRACE(name.toStdString());
            // The task is captured by value, and each opening gets a new builder, since close
            // destroys the previous one.
            checkEach(name, [this, task, withLog] {
                auto* builder = new VisualBuilderScreen(*scope, task);
                Shown shown = page(builder);
                if (withLog) {
                    builder->_showLogWindow();
                    settle(1000);
                    // Without this check a log window that failed to open would let the case pass
                    // as a repeat of the one without it.
                    EXPECT_TRUE(builder->isLogWindowVisible());
                }
                return shown;
            });
        }
    }
    expectNoFailures();
}

TEST_P(Ui_LayoutCheck, TheHomeTaskAndVaultDialogsLayOutCleanly) {
    using workflow_test::makeTask;
    const auto task = makeTask({.id = QStringLiteral("t1"),
                                .name = QStringLiteral("Wochenbericht"),
                                .cron = QStringLiteral("0 9 * * *"),
                                .prompt = QStringLiteral("Fasse die Woche zusammen.")});
    const test_support::DialogContext context{.window = _window.get(), .scope = scope.get(), .task = task};
    for (const auto& [name, make] : test_support::homeTaskAndVaultDialogs(context)) {
        SCOPED_TRACE(name.toStdString());
        // make is called for each opening, 4 times in the default style and 12 times in another,
        // and each dialog is taken down after its look. It must therefore return a new dialog on
        // each call.
        checkEach(name, [this, make = make] { return dialog(make()); });
    }
    expectNoFailures();
}

TEST_P(Ui_LayoutCheck, TheScriptSkillAndToolServerDialogsLayOutCleanly) {
    const test_support::DialogContext context{.window = _window.get(), .controller = &controller()};
    for (const auto& [name, make] : test_support::scriptSkillAndToolServerDialogs(context)) {
        SCOPED_TRACE(name.toStdString());
        checkEach(name, [this, make = make] { return dialog(make()); });
    }
    expectNoFailures();
}

TEST_P(Ui_LayoutCheck, ThePlaygroundLibraryDialogsAndTheModelPickersLayOutCleanly) {
    const test_support::DialogContext context{.window = _window.get(), .controller = &controller()};
    for (const auto& [name, make] : test_support::playgroundLibraryDialogs(context)) {
        SCOPED_TRACE(name.toStdString());
        checkEach(name, [this, make = make] { return hosted(make()); });
    }
    const auto pickers = test_support::modelPickers(context);
    for (const auto& [name, make] : pickers) {
        SCOPED_TRACE(name.toStdString());
        checkEach(name, [this, make = make] {
            Shown shown = filling(make());
            // Only the pickers of this type are waited for; for the others the cast gives null.
            // Checked while still loading, the picker might not show its models yet.
            if (auto* onDevice = qobject_cast<mcp_ui_core::ModelPickerView*>(shown.top)) {
                EXPECT_TRUE(waitUntil([onDevice] { return !onDevice->isLoading(); }));
            }
            return shown;
        });
    }
    expectNoFailures();
}

// The inspector as narrow as the divider lets it be, with the longest
// provider name ("Eigener OpenAI-kompatibler Anbieter") and a long model name.
TEST_P(Ui_LayoutCheck, TheAgentInspectorAtItsNarrowestLaysOutCleanly) {
    mcp_ui_core::PlaygroundController& c = controller();
    // The configuration is stored before the view is created, so the inspector is laid out with
    // the long names from the start.
    test_support::await(c.updateLlmConfig(mcp_core::LlmConfig(
        mcp_core::LlmProvider::openaiCompatible, QStringLiteral("qwen2.5-coder-32b-instruct-q4_k_m"),
        QStringLiteral("key"), QStringLiteral("http://127.0.0.1:9/v1"))));
    c.setIsInspectorVisible(true);
    checkEach(QStringLiteral("AgentInspector"), [&]() -> Shown {
        auto* view =
            new mcp_ui::McpPlayground(c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr, _window.get());
        view->setSplitRatio(1.0); // the most the chat may take: the inspector at its least
        return filling(view);
    });
    expectNoFailures();
}

} // namespace

namespace {

// The export of an answer is a window of its own, over the main window as
// the export opens it; the library's yes/no question is the kit's, asked
// through the host the application installs.
TEST_P(Ui_LayoutCheck, TheAnswerExportWindowAndTheLibrarysQuestionLayOutCleanly) {
    checkEach(QStringLiteral("ExportDocumentDialog"), [this]() -> Shown {
        QPointer<mcp_ui_core::ExportDocumentDialog> exporting = new mcp_ui_core::ExportDocumentDialog(
            QStringLiteral("Wochenbericht"), QStringLiteral("# Wochenbericht\n\nAlles im Plan."), QStringLiteral("pdf"),
            QDir::tempPath(), _window.get());
        // show() returns at once, whereas exec() would hold the test until someone closed the
        // window.
        exporting->show();
        settle(2000);
        return {exporting, [exporting] {
                    if (!exporting) return;
                    // reject() closes the window as a cancel would. The pointer is read again
                    // afterwards: if the window is gone by then it is null, and deleting null does
                    // nothing.
                    exporting->reject();
                    delete exporting.data();
                }};
    });
    // Lives outside the lambda because each opening adds a task that is still waiting for its
    // answer when the lambda returns.
    std::vector<QCoro::Task<bool>> asking;
    checkEach(QStringLiteral("PickerHost::confirm"), [this, &asking]() -> Shown {
        const mcp_ui_core::ShownText question([] {
            return mcp_ui_core::McpPlaygroundLocalizations::text("deleteNamedConfirm")
                .replace(QStringLiteral("{name}"), QStringLiteral("Rechnungen"));
        });
        asking.push_back(mcp_ui_core::PickerHost::current().confirm(
            _window.get(), mcp_ui_core::tableText("deleteSkill"), question, mcp_ui_core::tableText("cancel"),
            mcp_ui_core::tableText("delete")));
        settle(2000);
        ConfirmDialog* shown = nullptr;
        // confirm() hands back only the task, not the dialog, so the dialog has to be found among
        // all widgets of the application. Testing for visibility keeps out a dialog that an
        // earlier opening has closed but that is not deleted yet.
        for (QWidget* w : QApplication::allWidgets())
            if (auto* found = qobject_cast<ConfirmDialog*>(w); found && found->isVisible()) shown = found;
        if (!shown) return {};
        QPointer<ConfirmDialog> frame(shown);
        return {shown, [frame] {
                    if (frame) frame->done();
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }};
    });
    expectNoFailures();
}

// The value is both the style and the end of the test's name, as in
// EveryRegisteredScreenLaysOutCleanly/modern, so it must be unique and made of letters, digits or
// underscores. "modern" has to stay in the list and match kDefaultStyle, as the two smaller sizes
// are checked in that style alone.
INSTANTIATE_TEST_SUITE_P(Ui_Styles, Ui_LayoutCheck, testing::Values("modern", "classic", "fluent", "custom"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
