// Building the bubbles of a 200-message conversation (Markdown with tables
// and code, tool calls and results, a 2 MB picture) and building them all
// again, next to the bare baseline: the same texts turned into HTML by
// cmark-gfm and laid out in plain QTextDocuments. The counter rebuild_ms
// is one more pass over all bubbles with the picture already decoded.
// BM_ChatBubbles200 holds the bubbles as the playground does, in a scrolled
// list whose viewport is about the window's size (900 x 700), so what is
// painted is one screenful. BM_ChatBubbles200Unscrolled puts the same
// bubbles in a plain window that grows to their whole height (900 x ~29,000
// px) and is painted whole, twice (once more when the picture's bubble
// grows): no screen of the application does that, and most of its extra
// time is filling that window's backing store.
// The same conversation opened in the playground view: how long until its
// last screenful is drawn (last_screen_ms), until every bubble is built
// (all_built_ms), and the longest the window stalled meanwhile.
#include "widget_bench_main.h"
#include "mcp_ui/mcp_playground.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui_core/widgets/chat_image_cache.h"

#include "tests/support/ui_stall_meter.h"

#include "playground_storage.h"

#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QByteArray noisyPng(int bytes) {
    const int side = static_cast<int>(std::sqrt(bytes / 3.0));
    QImage image(side, side, QImage::Format_RGB888);
    for (int y = 0; y < side; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x) line[x] = static_cast<uchar>(QRandomGenerator::global()->bounded(256));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

std::vector<mcp_core::ChatMessage> conversation() {
    using mcp_core::ChatMessage;
    using mcp_core::ChatRole;
    static const QString table = QStringLiteral(
        "## Results %1\n\n| host | load | state |\n|---|---|---|\n| a | 0.3 | ok |\n| b | 1.2 | ~~busy~~ |\n\n"
        "```python\nfor host in hosts:\n    print(host, load(host))  # check\n```\n\n- [x] done\n- [ ] next\n");
    const QString picture = QStringLiteral("The chart:\n\n![chart](data:image/png;base64,") +
                            QString::fromLatin1(noisyPng(2 * 1024 * 1024).toBase64()) + QStringLiteral(")");
    std::vector<ChatMessage> out;
    const auto now = mcp_core::DateTime::now();
    for (int i = 0; i < 200; ++i) {
        const QString id = QString::number(i);
        switch (i % 4) {
        case 0: out.emplace_back(id, QStringLiteral("Check host %1 please").arg(i), ChatRole::user, now); break;
        case 1:
            out.emplace_back(id, "", ChatRole::assistant, now, mcp_core::MessageType::toolCall, "ssh_exec",
                             mcp_core::Json{{"command", "uptime"}});
            break;
        case 2:
            out.emplace_back(id, "load 0.3", ChatRole::tool, now, mcp_core::MessageType::toolResponse, "ssh_exec",
                             std::nullopt,
                             mcp_core::MCPToolResult::text(QStringLiteral("{\"load\": 0.3, \"i\": %1}").arg(i)));
            break;
        default: out.emplace_back(id, i == 103 ? picture : table.arg(i), ChatRole::assistant, now);
        }
    }
    return out;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void buildChatBubbles(benchmark::State& state, bool scrolled) {
    mcp_ui_core::PlaygroundController controller({}, std::nullopt,
                                                 std::make_shared<bench_support::NoPlaygroundStorage>());
    const auto messages = conversation();
    double rebuildMs = 0;
    for (auto _ : state) {
        mcp_ui_core::ChatImageCache::resetForTesting();
        // Scrolled: the content is the list's widget, which it keeps at the
        // viewport's width; unscrolled: the window itself.
        std::unique_ptr<QWidget> window;
        QWidget* content = nullptr;
        if (scrolled) {
            auto list = std::make_unique<QScrollArea>();
            list->setWidgetResizable(true);
            list->setFrameShape(QFrame::NoFrame);
            list->setWidget(content = new QWidget);
            window = std::move(list);
        } else {
            window = std::make_unique<QWidget>();
            content = window.get();
        }
        auto* column = new QVBoxLayout(content);
        std::vector<mcp_ui_core::ChatBubble*> bubbles;
        for (const auto& m : messages) {
            bubbles.push_back(new mcp_ui_core::ChatBubble(m, controller));
            column->addWidget(bubbles.back());
        }
        window->resize(900, 700);
        window->show();
        while (mcp_ui_core::ChatImageCache::decodeCount() < 1)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settle();
        QElapsedTimer t;
        t.start();
        for (std::size_t i = 0; i < bubbles.size(); ++i)
            bubbles[i]->setMessage(messages[i].withContent(messages[i].content() + QStringLiteral(" ")));
        settle();
        rebuildMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    state.counters["rebuild_ms"] = rebuildMs;
}

void BM_ChatBubbles200(benchmark::State& state) { buildChatBubbles(state, true); }
BENCHMARK(BM_ChatBubbles200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChatBubbles200Unscrolled(benchmark::State& state) { buildChatBubbles(state, false); }
BENCHMARK(BM_ChatBubbles200Unscrolled)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlaygroundOpens200(benchmark::State& state) {
    const auto messages = conversation();
    double lastScreenMs = 0;
    double allBuiltMs = 0;
    double longestStallMs = 0;
    for (auto _ : state) {
        mcp_ui_core::ChatImageCache::resetForTesting();
        mcp_ui_core::PlaygroundController controller({}, std::nullopt,
                                                     std::make_shared<bench_support::NoPlaygroundStorage>());
        while (controller.isLoading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        mcp_ui::McpPlayground view(controller, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
        view.resize(1280, 800);
        view.show();
        settle();
        test_support::UiStallMeter meter;
        meter.start();
        QElapsedTimer t;
        t.start();
        controller.loadMessages(messages);
        while (view.bubbles().size() < messages.size()) QApplication::processEvents();
        // The layout and the paint of what the first update built.
        QApplication::processEvents();
        lastScreenMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        const auto built = [&] {
            for (auto* bubble : view.bubbles())
                if (bubble->buildCount() == 0) return false;
            return true;
        };
        while (!built()) QApplication::processEvents();
        allBuiltMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        meter.stop();
        longestStallMs = std::max(longestStallMs, static_cast<double>(meter.longestStall().count()));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["last_screen_ms"] = lastScreenMs / n;
    state.counters["all_built_ms"] = allBuiltMs / n;
    state.counters["longest_stall_ms"] = longestStallMs;
}
BENCHMARK(BM_PlaygroundOpens200)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: cmark-gfm HTML of the same texts in bare QTextDocuments (the
// picture decoded once, as a bubble does).
void BM_BareCmarkDocuments200(benchmark::State& state) {
    cmark_gfm_core_extensions_ensure_registered();
    const auto messages = conversation();
    for (auto _ : state) {
        std::vector<std::unique_ptr<QTextDocument>> docs;
        for (const auto& m : messages) {
            cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
            for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
                cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
            const QByteArray utf8 = m.content().toUtf8();
            cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
            cmark_node* doc = cmark_parser_finish(parser);
            char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
            auto d = std::make_unique<QTextDocument>();
            d->setHtml(QString::fromUtf8(html));
            d->setTextWidth(800);
            benchmark::DoNotOptimize(d->size());
            docs.push_back(std::move(d));
            std::free(html);
            cmark_node_free(doc);
            cmark_parser_free(parser);
        }
        const QString& picture = messages[103].content();
        const qsizetype start = picture.indexOf(QStringLiteral("base64,")) + 7;
        benchmark::DoNotOptimize(
            QImage::fromData(QByteArray::fromBase64(picture.mid(start, picture.size() - start - 1).toLatin1())));
    }
}
BENCHMARK(BM_BareCmarkDocuments200)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
