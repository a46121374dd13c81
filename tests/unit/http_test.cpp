// The HTTP client's engine: its own thread and multi handle, stopped when the last client goes.

#include <gtest/gtest.h>

#include "framework/http.h"

namespace {

TEST(HttpClient, ClientsDroppedRightAfterTheyWereBuiltStopCleanly) {
    // Each drop races the engine thread's first turn: the thread frees its multi handle as soon
    // as it sees the stop, so the wake-up must not come after that.
    for (int i = 0; i < 200; ++i) {
        auto client = fw::build_http_client({});
        ASSERT_TRUE(client) << client.error().text();
    }
}

}  // namespace
