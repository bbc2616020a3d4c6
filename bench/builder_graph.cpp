// The visual builder with 200 agents: the tree of the task, the whole scene
// (tree, layout and painted items), and one paint of the view at scale 1 and
// at 0.2, beside the same view over an empty gridded scene of the same size
// (the least any canvas pays); and repainting one card after a state change
// beside rebuilding the scene.
#include "widget_bench_main.h"
#include "norbrel/screens/visual_builder/builder_canvas.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

using namespace norbrel::visual_builder;

// 200 agents: a chain of 100 from the root, then a stop edge, then 100 more.
norbrel_api::WorkflowTask task200() {
    norbrel_api::WorkflowTask::Options o;
    for (int i = 0; i < 200; ++i)
        o.agents.emplace_back(QStringLiteral("n%1").arg(i), QStringLiteral("Agent %1").arg(i),
                              QStringLiteral("Summarise part %1 of the report and hand it on").arg(i));
    o.edges.emplace_back(QStringLiteral("e"), QStringLiteral("n99"), QStringLiteral("task_result"),
                         QStringLiteral("stop"), QString(), QString());
    return norbrel_api::WorkflowTask(QStringLiteral("t"), QStringLiteral("Bench"), QString(),
                                     norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o);
}

class Context : public CardContext {
public:
    norbrel_api::WorkflowTask t = task200();
    QString state;
    const norbrel_api::WorkflowTask& task() const override { return t; }
    QString nodeState(const QString&) const override { return state; }
    bool isExecuting() const override { return false; }
    bool anyRunning() const override { return false; }
    std::pair<QString, QString> llmInfo(const norbrel_api::Agent&) const override { return {"OpenAI", "gpt"}; }
    void cardAction(const QString&, CardAction) override {}
};

// The baseline: a view that draws only the grid over a box of the same size.
class GridOnly : public QGraphicsView {
public:
    explicit GridOnly(QSizeF box) : _box(QPointF(0, 0), box) {
        setScene(new QGraphicsScene(this));
        scene()->setSceneRect(_box);
    }

protected:
    void drawBackground(QPainter* p, const QRectF& rect) override {
        p->fillRect(rect, Qt::white);
        paintBuilderGrid(p, _box.topLeft(), rect, false);
    }

private:
    QRectF _box;
};

void paintView(QGraphicsView& view, qreal scale, benchmark::State& state) {
    view.resize(1280, 800);
    view.setTransform(QTransform::fromScale(scale, scale));
    view.centerOn(view.sceneRect().center());
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        view.render(&p);
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_Graph200(benchmark::State& state) {
    const auto t = task200();
    for (auto _ : state) benchmark::DoNotOptimize(BuilderGraph::of(t).nodes.size());
}
BENCHMARK(BM_Graph200)->Unit(benchmark::kMicrosecond);

void BM_SceneRebuild200(benchmark::State& state) {
    Context c;
    BuilderCanvas canvas(c);
    for (auto _ : state) canvas.rebuild(true);
}
BENCHMARK(BM_SceneRebuild200)->Unit(benchmark::kMicrosecond);

void BM_Paint200(benchmark::State& state) {
    Context c;
    BuilderCanvas canvas(c);
    canvas.rebuild(true);
    paintView(canvas, state.range(0) / 10.0, state);
}
BENCHMARK(BM_Paint200)->Arg(10)->Arg(2)->Unit(benchmark::kMicrosecond);

// Baseline: the empty gridded scene of the same box at the same scales.
void BM_PaintEmptyGrid(benchmark::State& state) {
    Context c;
    const BuilderGraph g = BuilderGraph::of(c.t);
    GridOnly view(BuilderLayout::of(g, c.t, true).boxSize);
    paintView(view, state.range(0) / 10.0, state);
}
BENCHMARK(BM_PaintEmptyGrid)->Arg(10)->Arg(2)->Unit(benchmark::kMicrosecond);

// A state change: one card marked for repaint, the events that follow.
void BM_RepaintOneCard(benchmark::State& state) {
    Context c;
    BuilderCanvas canvas(c);
    canvas.resize(1280, 800);
    canvas.rebuild(true);
    canvas.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        canvas.refreshNode(QStringLiteral("n0"));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RepaintOneCard)->Unit(benchmark::kMicrosecond);

// Beside it: rebuilding the whole scene for the same change.
void BM_RebuildForOneCard(benchmark::State& state) {
    Context c;
    BuilderCanvas canvas(c);
    canvas.resize(1280, 800);
    canvas.rebuild(true);
    canvas.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        canvas.rebuild(true);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RebuildForOneCard)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
