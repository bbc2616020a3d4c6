/*
 * Checks the ordered key-value store that workflow steps share: keys keep the order in which they
 * were first set, and values copied in or out are detached from the store.
 */
#include "mcp_core/memory/workflow_memory_store.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::WorkflowMemoryStore;

namespace {

TEST(Agent_WorkflowMemoryStore, ReplacedKeyKeepsFirstPositionAndNullIsPresent) {
    WorkflowMemoryStore store;
    store.set("b", 1);
    store.set("a", "x");
    store.set("n", nullptr);
    // Replacing "b" changes its value but not its place, so it stays ahead of "a".
    store.set("b", Json::parse(R"({"z":1,"y":2})"));

    EXPECT_EQ(store.listKeys(), (QStringList{"b", "a", "n"}));
    EXPECT_EQ(*store.get("b"), Json::parse(R"({"z":1,"y":2})"));
    EXPECT_TRUE(store.has("n"));
    ASSERT_TRUE(store.get("n").has_value());
    // A stored null is a present value; a missing key gives an empty optional instead.
    EXPECT_TRUE(store.get("n")->is_null());
    EXPECT_FALSE(store.has("B"));
    EXPECT_EQ(store.get("missing"), std::nullopt);
    EXPECT_EQ(store.toJson().dump(), R"({"b":{"z":1,"y":2},"a":"x","n":null})");
}

TEST(Agent_WorkflowMemoryStore, SnapshotsAreIndependentOfTheStore) {
    Json initial = Json::parse(R"({"k2":2,"k1":1})");
    WorkflowMemoryStore store(initial);
    // Changes to the source object after construction must not reach the store, so "k1" stays 1.
    initial["k3"] = 3;
    initial["k1"] = 100;
    EXPECT_EQ(store.listKeys(), (QStringList{"k2", "k1"}));
    EXPECT_EQ(*store.get("k1"), 1);

    const QStringList keys = store.listKeys();
    Json saved = store.toJson();
    store.set("k4", 4);
    saved["k2"] = 0;
    EXPECT_EQ(keys.size(), 2);
    EXPECT_EQ(*store.get("k2"), 2);

    // An initial value that is not an object, here an empty array, yields an empty store.
    EXPECT_TRUE(WorkflowMemoryStore(Json::array()).isEmpty());
}

} // namespace
