// The GTK backend's main-thread queue on the default main context, without a display.

#include "backend/gtk/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fw::detail::gtk {
namespace {

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainQueueTest, RunsInOrderOnlyWhileOpen) {
    MainQueue queue;
    std::vector<std::string> ran;
    EXPECT_TRUE(queue.post([&] { ran.push_back("a"); }));
    drain();
    EXPECT_TRUE(ran.empty()) << "work ran before the queue was opened";

    queue.open();
    EXPECT_TRUE(queue.post([&] { ran.push_back("b"); }));
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

    queue.close();
    EXPECT_FALSE(queue.post([&] { ran.push_back("c"); }));
    drain();
    EXPECT_EQ(ran.size(), 2u);
}

// A loop that ends with work still queued leaves the queue's idle source behind; once the queue
// is gone nothing of it may be left for a later turn of the main context to run.
TEST(MainQueueTest, LeavesNoSourceBehindWhenDestroyedWithWorkQueued) {
    drain();
    bool ran = false;
    auto queue = std::make_unique<MainQueue>();
    queue->open();
    queue->post([&] { ran = true; });
    queue->close();
    queue.reset();
    EXPECT_FALSE(g_main_context_pending(nullptr));
    drain();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace fw::detail::gtk
