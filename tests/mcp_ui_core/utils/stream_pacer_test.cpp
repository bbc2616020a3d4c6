// A source that notifies in bursts is followed once per batch: the many
// notifications of one operation run once, after it; a burst of chunks that
// come faster than a frame runs in a few batches, not once a chunk, and its
// last change is followed once the burst stops.
#include "mcp_ui_core/utils/stream_pacer.h"

#include "tests/support/spin.h"

#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace {

using mcp_ui_core::StreamPacer;

// What a pacer ran: how often, and the latest change each run saw.
struct Follower {
    int runs = 0;
    int seen = 0;
    int latest = 0;
    std::function<void()> run() {
        return [this] {
            ++runs;
            seen = latest;
        };
    }
};

TEST(Ui_StreamPacer, ABurstRunsInBatchesAndItsEndRunsWhenItPauses) {
    QObject owner;
    Follower f;
    StreamPacer pacer(f.run(), &owner);

    // Many notifications within one operation of the source: one run, after it.
    for (f.latest = 1; f.latest <= 5; ++f.latest) pacer.changed(false);
    --f.latest;
    EXPECT_EQ(f.runs, 0);
    ASSERT_TRUE(test_support::spinUntil([&] { return !pacer.isPending(); }, 5000));
    EXPECT_EQ(f.runs, 1);
    EXPECT_EQ(f.seen, 5);

    // A burst: 60 changes two milliseconds apart, the loop turning between
    // them as it does for a stream's reads. The spacing is wide enough that
    // a busy machine's hiccups seldom read as the burst's end.
    f.runs = 0;
    for (int i = 0; i < 60; ++i) {
        f.latest = 100 + i;
        pacer.changed(true);
        QThread::usleep(2000);
        QCoreApplication::processEvents();
    }
    // Once a frame (120 ms: about eight), and far fewer runs than changes.
    EXPECT_LT(f.runs, 30);
    // The pause after the burst runs its end.
    ASSERT_TRUE(test_support::spinUntil([&] { return !pacer.isPending(); }, 5000));
    EXPECT_EQ(f.seen, 159);

    // Nothing pending runs again.
    const int before = f.runs;
    pacer.flush();
    test_support::spinFor(30);
    EXPECT_EQ(f.runs, before);
}

// A panel beside the stream follows it a few times a second: a pause in the
// burst does not run it early, the frame's end does, and the source saying
// the burst is over runs it at once.
TEST(Ui_StreamPacer, ALongerPaceRunsOnceAFrameAndAtTheBurstsEnd) {
    QObject owner;
    Follower f;
    StreamPacer pacer(f.run(), &owner, StreamPacer::Pace{1000, false});

    // The first change after a quiet frame is not held.
    f.latest = 1;
    pacer.changed(true);
    ASSERT_TRUE(test_support::spinUntil([&] { return f.runs == 1; }, 5000));

    // A change, then a pause much longer than the spacing: still held.
    f.latest = 2;
    pacer.changed(true);
    test_support::spinFor(30);
    EXPECT_EQ(f.runs, 1);
    EXPECT_TRUE(pacer.isPending());
    // The frame's end runs it.
    ASSERT_TRUE(test_support::spinUntil([&] { return !pacer.isPending(); }, 5000));
    EXPECT_EQ(f.runs, 2);
    EXPECT_EQ(f.seen, 2);

    // Within the next frame the burst ends: its last change runs now.
    f.latest = 3;
    pacer.changed(true);
    f.latest = 4;
    pacer.changed(false);
    ASSERT_TRUE(test_support::spinUntil([&] { return !pacer.isPending(); }, 500));
    EXPECT_EQ(f.runs, 3);
    EXPECT_EQ(f.seen, 4);
}

} // namespace
