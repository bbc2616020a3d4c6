// How a decode worker hands results back to the thread that started the
// work: in order, on that thread, and not at all once that thread has gone,
// as the window's thread has while the program exits with a job still running.
#include "mcp_ui_embedded/native/caller_link.h"

#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>
#include <thread>
#include <vector>

namespace {

using mcp_ui_embedded::CallerLink;

TEST(OnDevice_CallerLink, PostsFromAWorkerRunOnTheCallersThreadInPostingOrder) {
    CallerLink link;
    std::vector<int> seen;
    bool elsewhere = false;
    const auto caller = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            link.post([&, i] {
                seen.push_back(i);
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
            });
    });
    worker.join();
    ASSERT_TRUE(test_support::spinUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(elsewhere);
}

TEST(OnDevice_CallerLink, APostAfterTheCallersThreadEndedRunsNothing) {
    std::optional<CallerLink> link;
    std::thread caller([&] { link.emplace(); });
    caller.join();
    bool ran = false;
    link->post([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
