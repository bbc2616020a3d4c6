// The agent statistics card and the particle backdrop.
#include "mcp_core/utils/clock.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflows/global_agent_stats_widget.h"
#include "norbrel/widgets/particle_background.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"

#include <QLabel>
#include <QPaintEvent>
#include <QMenu>
#include <QToolButton>

using namespace norbrel;
using norbrel_api::WorkflowTask;

namespace {

// Tests the statistics card's counting, date text and layout, and the backdrop's particle
// movement, links, ticking and repainting. Tasks built by task() go through
// GlobalAgentStatsWidget::compute() with fire() as the evaluator, so the expected times come from
// the schedule text alone. The backdrop tests call its static functions with fixed numbers first,
// then step a real widget in a window. Paint regions are collected by a page widget and an event
// filter, which have to be cleared after the first paints and before the step under test.
WorkflowTask task(const char* id, const char* cron, bool enabled = true, std::optional<QString> model = std::nullopt,
                  QString prompt = QStringLiteral("Say hello")) {
    WorkflowTask::Options o;
    o.enabled = enabled;
    // Without a model the task gets no settings at all, while an empty model still creates
    // settings with an empty name. The cases below use both and expect "Inherited" for either.
    if (model) o.llmConfig = norbrel_api::TaskLlmConfig(QStringLiteral("openai"), *model);
    return WorkflowTask(id, QStringLiteral("Task ") + id, prompt, norbrel_api::ExecutionPlan(cron), o);
}

// Fire times by schedule text: "at HH:MM" tomorrow; "bad" cannot be evaluated.
mcp_core::DateTime fire(const QString& cron) {
    if (cron == QLatin1String("bad")) throw std::runtime_error("unreadable");
    // Field 1 is the hour and field 0 the minute: "5 7 * * *" gives 07:05. A field that is no
    // number would read as 0.
    const int h = cron.section(' ', 1, 1).toInt();
    const int m = cron.section(' ', 0, 0).toInt();
    return *mcp_core::DateTime::fromFields(2026, 3, 6, h, m, 0);
}

class Ui_Stats : public ui_test::UiFixture {};

TEST_F(Ui_Stats, CountsAndTheNextRun) {
    // A pair around the limit: 150 characters are shown whole, 151 are cut to 150 with "..."
    // added.
    const QString p150(150, 'a');
    const QString p151 = p150 + 'b';
    struct Case {
        const char* what;
        std::vector<norbrel_api::TaskSummary> tasks;
        // Enabled tasks with a real schedule. A text that cannot be evaluated still counts here.
        int scheduled;
        const char* next; // "" for none
        QString details;
    };
    // The blank and "@manual" rows carry spaces to show that the text is trimmed before it is
    // judged. In the "bad" row the evaluator throws; compute() has to go on to the next task, so
    // the count stays 2 and Task b supplies the next run. In the tie the first task has to win, or
    // the details would name Task b.
    const std::vector<Case> cases = {
        {"no tasks", {}, 0, "", ""},
        {"a disabled task counts only in the total", {task("a", "5 7 * * *", false)}, 0, "", ""},
        {"blank and manual are no schedules", {task("a", "   "), task("b", " @manual ")}, 0, "", ""},
        {"a tie keeps the first",
         {task("a", "30 8 * * *", true, QStringLiteral("gpt-4o")), task("b", "30 8 * * *")},
         2,
         "08:30",
         "Next Agent Scheduled:\nName: Task a\nModel: gpt-4o\nPrompt: Say hello"},
        {"the earlier wins, without own model settings Inherited",
         {task("a", "30 8 * * *"), task("b", "5 7 * * *")},
         2,
         "07:05",
         "Next Agent Scheduled:\nName: Task b\nModel: Inherited\nPrompt: Say hello"},
        {"an unreadable schedule is scheduled but never next",
         {task("a", "bad"), task("b", "0 9 * * *", true, QStringLiteral(""), p150)},
         2,
         "09:00",
         "Next Agent Scheduled:\nName: Task b\nModel: Inherited\nPrompt: " + p150},
        {"a prompt of 151 is cut",
         {task("a", "0 9 * * *", true, std::nullopt, p151)},
         1,
         "09:00",
         "Next Agent Scheduled:\nName: Task a\nModel: Inherited\nPrompt: " + p150 + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = GlobalAgentStatsWidget::compute(c.tasks, fire);
        EXPECT_EQ(s.total, static_cast<int>(c.tasks.size()));
        EXPECT_EQ(s.scheduled, c.scheduled);
        // The day fire() answers with, so the formatted text is the bare time.
        const auto sameDay = *mcp_core::DateTime::fromFields(2026, 3, 6, 6, 0, 0);
        EXPECT_EQ(s.nextRun ? GlobalAgentStatsWidget::_formatDate(*s.nextRun, sameDay) : QString(), c.next);
        EXPECT_EQ(s.details, c.details);
    }
}

// A run on another day than today names its day, in the interface language's
// form; the header shows this text, read from the installed clock.
TEST_F(Ui_Stats, ARunOnAnotherDayNamesTheDay) {
    const auto run = *mcp_core::DateTime::fromFields(2026, 3, 7, 8, 0, 0);
    struct Case {
        const char* language;
        mcp_core::DateTime now;
        const char* shown;
    };
    // The calendar day decides, not the distance: from 23:59 on the 6th to 08:00 on the 7th is
    // about eight hours, yet the date is shown. The last row has the same day and month a year
    // later, so a comparison without the year would drop the date.
    const std::vector<Case> cases = {
        {"de", *mcp_core::DateTime::fromFields(2026, 3, 7, 0, 0, 0), "08:00"},
        {"de", *mcp_core::DateTime::fromFields(2026, 3, 6, 23, 59, 0), "07.03.26 08:00"},
        {"en", *mcp_core::DateTime::fromFields(2026, 3, 6, 23, 59, 0), "3/7/26 08:00"},
        {"en", *mcp_core::DateTime::fromFields(2027, 3, 7, 8, 0, 0), "3/7/26 08:00"}, // same day, other year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.now.toIso8601().toStdString());
        setLanguage(c.language);
        EXPECT_EQ(GlobalAgentStatsWidget::_formatDate(run, c.now), c.shown);
    }

    // The header is not passed a time, so "today" has to come from the installed clock. Here it
    // stands on the 6th, a day before the run.
    auto clock = std::make_shared<mcp_core::ManualClock>(*mcp_core::DateTime::fromFields(2026, 3, 6, 12, 0, 0));
    mcp_core::Clock::setInstance(clock);
    setLanguage("de");
    AppScope scope;
    test_support::await(scope.taskList().reload());
    QWidget& w = window(QSize(1200, 600));
    // This evaluator ignores the schedule text and returns the run on the 7th whatever the task
    // says.
    auto* stats = new GlobalAgentStatsWidget(scope.taskList(), &w, [&](const QString&) { return run; });
    // Saved after the card was built, so the line checked below also shows that the card follows
    // changes of the list.
    test_support::await(scope.taskList().saveTask(task("a", "0 8 * * *")));
    stats->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(stats->lines().value(2), L::of().statsNext() + "07.03.26 08:00");
    // The card hangs in the fixture's window, which outlives the local scope whose task list it
    // uses. Deleting it here takes it away before that list goes.
    delete stats;
    mcp_core::Clock::resetInstance();
}

TEST_F(Ui_Stats, StripFromAThousandPixelsMenuBelow) {
    AppScope scope;
    test_support::await(scope.taskList().reload()); // an empty store
    struct Case {
        int width;
        bool wide;
    };
    // The two widths on either side of the limit: 1000 is the first that gets the strip, 999 the
    // last that gets the menu.
    for (const Case& c : std::vector<Case>{{1000, true}, {999, false}}) {
        SCOPED_TRACE(c.width);
        QWidget& w = window(QSize(c.width, 600));
        auto* stats = new GlobalAgentStatsWidget(scope.taskList(), &w, fire);
        stats->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(stats->isWide(), c.wide);
        EXPECT_EQ(stats->lines(), QStringList({"Total: 0", "Scheduled: 0", "Next: Never"}));
        if (!c.wide) {
            EXPECT_EQ(stats->menuButton()->toolTip(), "Agent Statistics");
            QStringList menuLines;
            // The menu carries its own labels, found by object name. They have to repeat the lines
            // of the strip, in the same order.
            for (auto* l : stats->menuButton()->menu()->findChildren<QLabel*>("statsLine")) menuLines << l->text();
            EXPECT_EQ(menuLines, stats->lines());
        }
        delete stats;
    }
}

TEST_F(Ui_Stats, HiddenWhileTheListLoads) {
    AppScope scope;
    QWidget& w = window(QSize(1200, 600));
    auto* stats = new GlobalAgentStatsWidget(scope.taskList(), &w, fire);
    stats->show();
    QCoreApplication::processEvents();
    // Nothing has loaded the list yet. Showing counts now would present zeros as if they were the
    // result.
    EXPECT_FALSE(stats->isShowingStats()) << "loading";
    EXPECT_EQ(stats->sizeHint().width(), 0) << "takes no space";
    // The card is not touched between the two checks; it appears by itself when the list has
    // loaded.
    test_support::await(scope.taskList().reload());
    EXPECT_TRUE(stats->isShowingStats());
    EXPECT_GT(stats->sizeHint().width(), 0);
}

class Ui_Backdrop : public ui_test::UiFixture {};

TEST_F(Ui_Backdrop, StepWrapsJustOutsideTheEdges) {
    struct Case {
        double x, vx, expected;
    };
    // One step moves by v × 0.002.
    const std::vector<Case> cases = {
        {-0.05, 0.0, -0.05}, // exactly at the edge: kept
        {-0.05, -0.5, 1.05}, // below it: the far side, and not sent back by the upper test
        {1.05, 0.0, 1.05},   // exactly at the upper edge: kept
        {1.05, 0.5, -0.05},  // above it
        {0.5, 0.1, 0.5002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vx);
        // The values are x, y, vx, vy, radius and opacity. With vy at 0, y has to stay at 0.5
        // whatever happens to x.
        std::vector<ParticleBackground::Particle> ps = {{c.x, 0.5, c.vx, 0.0, 1.0, 0.5}};
        ParticleBackground::_updateParticles(ps);
        EXPECT_DOUBLE_EQ(ps[0].x, c.expected);
        EXPECT_DOUBLE_EQ(ps[0].y, 0.5);
    }
}

TEST_F(Ui_Backdrop, ParticlesComeFromTheRandomSourceInOrder) {
    // One draw for each property, in the order x, y, vx, vy, radius, opacity. The speeds run from
    // -0.15 up to 0.15, so a draw of 0.0 gives -0.15 and 0.9999 almost 0.15. The last draw lies
    // just under 1, the top of a random source that does not reach 1, and gives an opacity close
    // to 0.7.
    std::vector<double> values = {0.1, 0.2, 0.0, 0.9999, 0.5, 1.0 - 1e-9};
    size_t next = 0;
    const auto p = ParticleBackground::_generateParticle([&] { return values[next++]; });
    EXPECT_DOUBLE_EQ(p.x, 0.1);
    EXPECT_DOUBLE_EQ(p.y, 0.2);
    EXPECT_DOUBLE_EQ(p.vx, -0.15);
    EXPECT_NEAR(p.vy, 0.15, 1e-4);
    EXPECT_DOUBLE_EQ(p.radius, 2.0);
    EXPECT_NEAR(p.opacity, 0.7, 1e-6);
}

TEST_F(Ui_Backdrop, DotsExactlyALinkApartStayUnjoined) {
    // Positions are fractions of this area, while the link distance is in pixels: 0.1 of 1200 is
    // 120, and 0.05 is 60.
    const QSizeF area(1200, 600);
    const std::vector<ParticleBackground::Particle> ps = {
        {0.0, 0.0, 0, 0, 1, 1},
        {0.1, 0.0, 0, 0, 1, 1}, // 120 apart
        {0.5, 0.5, 0, 0, 1, 1},
        {0.55, 0.5, 0, 0, 1, 1}, // 60 apart
    };
    const auto links = ParticleBackground::links(ps, area);
    ASSERT_EQ(links.size(), 1u);
    // A link names its dots by their index in the list passed in, so it is valid only for that
    // list.
    EXPECT_EQ(links[0].a, 2);
    EXPECT_EQ(links[0].b, 3);
    EXPECT_NEAR(links[0].opacity, 0.125, 1e-12); // (1 - 60 / 120) × 0.25
}

TEST_F(Ui_Backdrop, MovesByItselfOnlyInWindowsWiderThan1200) {
    // The first argument is the animate flag and the second the window width. The flag wins over
    // the width: 400 is enough once it is set.
    EXPECT_FALSE(ParticleBackground::runsFor(false, 1200));
    EXPECT_TRUE(ParticleBackground::runsFor(false, 1201));
    EXPECT_TRUE(ParticleBackground::runsFor(true, 400));

    QWidget& w = window(QSize(1200, 700));
    auto* still = new ParticleBackground(nullptr, false, &w);
    still->resize(w.size());
    still->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(still->isTicking());
    // Only the window gets wider; the backdrop itself is not resized here. The window's width is
    // what starts the movement.
    window(QSize(1201, 700));
    EXPECT_TRUE(still->isTicking());
    // A copy, so the live particles can move away from it.
    const auto before = still->particles();
    ASSERT_TRUE(waitUntil([&] { return still->particles()[0].x != before[0].x; }));
    window(QSize(1200, 700));
    EXPECT_FALSE(still->isTicking());
    // Hidden windows do not tick.
    still->setAnimate(true);
    EXPECT_TRUE(still->isTicking());
    w.hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(still->isTicking());
}

// The page above the backdrop: records what each paint covers.
class PaintRecorder : public QWidget {
public:
    using QWidget::QWidget;
    // The union of the painted regions since a test last cleared it.
    QRegion painted;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        painted += event->region();
        ++paints;
    }
};

TEST_F(Ui_Backdrop, AFrameRepaintsOnlyWhatTheDotsAndLinesCover) {
    QWidget& w = window(QSize(1200, 800));
    std::vector<ParticleBackground::Particle> ps;
    // A ring of dots close enough to be linked, and one lone dot far away.
    for (int i = 0; i < 8; ++i) ps.push_back({0.3 + 0.02 * i, 0.3, 0.15, -0.15, 2.0, 0.5});
    ps.push_back({0.9, 0.9, -0.15, 0.15, 3.0, 0.5});
    auto* page = new PaintRecorder;
    auto* backdrop = new ParticleBackground(page, false, &w);
    backdrop->setParticles(ps);
    backdrop->resize(w.size());
    backdrop->show();
    ASSERT_TRUE(waitUntil([&] { return page->paints > 0; }));
    // Forgets the first full paint, which would otherwise count as part of the frame.
    page->painted = QRegion();

    // One frame by hand. The animate flag is off and the window is not wider than 1200, so no
    // timer adds frames of its own.
    backdrop->step();
    ASSERT_TRUE(waitUntil([&] { return !page->painted.isEmpty(); }));
    // The rectangles of a QRegion do not overlap, so their areas can be added up.
    const auto areaOf = [](const QRegion& r) {
        qint64 a = 0;
        for (const QRect& rect : r) a += qint64(rect.width()) * rect.height();
        return a;
    };
    // The limit is 19200 of 960000 pixels, a fiftieth of the page.
    EXPECT_LT(areaOf(page->painted), qint64(1200) * 800 / 50) << "a frame must not repaint the whole page";
    // Every dot's glow, where it was and where it is, and the lines between them.
    const QSizeF area = backdrop->size();
    using Frame = const std::vector<ParticleBackground::Particle>*;
    // The old positions and the new ones: without repainting the old place, a moved dot would
    // leave its picture behind.
    for (Frame frame : {Frame(&ps), Frame(&backdrop->particles())}) {
        for (const auto& p : *frame) {
            const QPointF centre(p.x * area.width(), p.y * area.height());
            // The glow reaches three radii from the centre, so a dot of radius 2 needs a box 12
            // pixels wide.
            const double reach = p.radius * 3;
            EXPECT_TRUE(page->painted.contains(
                QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach).toAlignedRect()))
                << centre.x() << "," << centre.y();
        }
        const auto links = ParticleBackground::links(*frame, area);
        // Without links the loop below would pass with nothing checked.
        ASSERT_FALSE(links.empty());
        for (const auto& l : links) {
            const auto& a = (*frame)[size_t(l.a)];
            const auto& b = (*frame)[size_t(l.b)];
            const QPointF mid((a.x + b.x) / 2 * area.width(), (a.y + b.y) / 2 * area.height());
            EXPECT_TRUE(page->painted.contains(mid.toPoint()));
        }
    }
}

// What each paint of a widget covers, seen from outside it.
class PaintWatch : public QObject {
public:
    // The watched widget is the parent, so a watcher created with new goes with it; one on the
    // stack detaches itself when it goes first.
    explicit PaintWatch(QWidget* watched) : QObject(watched) { watched->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        // Lets the event go on to the widget, which still paints as usual.
        return false;
    }
};

// The home screen's moving backdrop lies under a page that stands on a
// backdrop of its own: a frame draws only what is not covered, and the views
// above are not drawn again for the dots beneath them.
TEST_F(Ui_Backdrop, AFrameLeavesWhatAnOpaqueViewAboveCoversUntouched) {
    QWidget& w = window(QSize(1200, 800));
    std::vector<ParticleBackground::Particle> ps;
    // A row of linked dots across the whole width.
    for (int i = 0; i < 12; ++i) ps.push_back({0.04 + 0.08 * i, 0.5, 0.15, -0.15, 2.0, 0.5});
    // Created before the other backdrop, and so beneath it: later siblings lie on top.
    auto* below = new ParticleBackground(nullptr, false, &w);
    below->setParticles(ps);
    below->resize(w.size());
    auto* page = new PaintRecorder;
    auto* above = new ParticleBackground(page, false, &w);
    const QRect right(600, 0, 600, 800);
    above->setGeometry(right);
    below->show();
    above->show();
    ASSERT_TRUE(waitUntil([&] { return page->paints > 0; }));
    // Paints from showing the widgets have to be over before recording starts, or they would be
    // taken for the frame's.
    settle();
    PaintWatch belowPaints(below);
    page->painted = QRegion();

    below->step();
    ASSERT_TRUE(waitUntil([&] { return !belowPaints.painted.isEmpty(); }));
    EXPECT_TRUE(belowPaints.painted.subtracted(QRegion(0, 0, 600, 800)).isEmpty())
        << "drawn under the view above: " << belowPaints.painted.boundingRect().right();
    EXPECT_TRUE(page->painted.isEmpty()) << "the page above was drawn again";

    // Covered whole, a frame draws nothing: a paint of one pixel of the page
    // that follows it comes alone.
    above->setGeometry(w.rect());
    settle();
    belowPaints.painted = QRegion();
    page->painted = QRegion();
    below->step();
    // A paint that must not happen cannot be waited for, so this update serves as a marker. Had
    // the step asked for more, it would show up in one of the two regions by the time the marker
    // arrives.
    page->update(0, 0, 1, 1);
    ASSERT_TRUE(waitUntil([&] { return !page->painted.isEmpty(); }));
    EXPECT_TRUE(belowPaints.painted.isEmpty());
    EXPECT_EQ(page->painted, QRegion(0, 0, 1, 1));
}

} // namespace
