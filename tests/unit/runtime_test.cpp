/*
 * Checks the async runtime from three sides: which threads report it as current, whether runtimes
 * built and dropped at once leave later ones usable, and whether the async mutex admits one holder
 * at a time across suspensions. Each test builds its own four-worker runtime through make_runtime.
 * Work either runs to completion on the calling thread or is spawned on the runtime's handle and
 * joined with a timeout.
 */
#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/async_mutex.h"

using namespace std::chrono_literals;

namespace {

// Gives each test its own four-worker runtime, moved out of the build result after the result is
// checked.
fw::Runtime make_runtime() {
    auto rt = fw::build_async_runtime({.worker_threads = 4});
    EXPECT_TRUE(rt);
    return std::move(*rt);
}

TEST(Runtime, IsCurrentInsideRunToCompletionAndOnWorkers) {
    auto rt = make_runtime();
    // Before run_to_completion the test thread has no current runtime, so the later check shows
    // that run_to_completion leaves nothing behind.
    EXPECT_FALSE(fw::current_runtime_handle());
    bool on_main = false, on_worker = false;
    // The runtime and flags are coroutine parameters rather than captures, because a lambda
    // coroutine's captures live in the lambda object, which here is a temporary.
    fw::run_to_completion(rt, [](const fw::Runtime& r, bool& main, bool& worker) -> fw::Task<void> {
        main = fw::current_runtime_handle() == r.handle();
        co_await fw::await_delay(1ms);  // resumes on a worker thread
        worker = fw::current_runtime_handle() == r.handle();
    }(rt, on_main, on_worker));
    EXPECT_TRUE(on_main);
    EXPECT_TRUE(on_worker);
    EXPECT_FALSE(fw::current_runtime_handle());
    // A fresh thread that never entered the runtime must also see no current handle.
    std::thread([] { EXPECT_FALSE(fw::current_runtime_handle()); }).join();
}

// Builds and drops twenty two-worker runtimes in a row, then checks that a new runtime still
// completes a 50ms delay.
TEST(Runtime, RunTimeDroppedAtOnceLeavesSoundWorkers) {
    // The workers may start after the caller has let go of the run time.
    for (int i = 0; i < 20; ++i) {
        auto dropped = fw::build_async_runtime({.worker_threads = 2});
        ASSERT_TRUE(dropped);
    }
    auto rt = make_runtime();
    fw::run_to_completion(rt, []() -> fw::Task<void> { co_await fw::await_delay(50ms); }());
}

TEST(AsyncMutex, OneHolderAtATimeAndNoUpdateLost) {
    auto rt = make_runtime();
    auto mutex = fw::new_async_mutex(0);
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<fw::JoinHandle> tasks;
    // 200 tasks each add one to the guarded counter; inside counts concurrent holders and overlaps
    // records any moment with more than one.
    for (int i = 0; i < 200; ++i) {
        tasks.push_back(fw::spawn_on_handle(
            rt.handle(), [](auto m, std::atomic<int>& in, std::atomic<int>& ov) -> fw::Task<void> {
                auto guard = co_await fw::lock_async_mutex(*m);
                if (++in > 1) ++ov;
                int v = *guard;
                // Odd values sleep 1ms and even ones 0ms, so some holders suspend while holding
                // the guard and others do not.
                co_await fw::await_delay(
                    std::chrono::milliseconds(v % 2));  // hold across a suspension
                *guard = v + 1;
                --in;
            }(mutex, inside, overlaps)));
    }
    // Each task must finish within 10s; ASSERT stops the test at the first one that does not.
    for (auto& t : tasks) ASSERT_TRUE(t.wait_for(10s));
    EXPECT_EQ(overlaps, 0);
    // The final value is read under the lock too; 200 means no increment was lost.
    fw::run_to_completion(rt, [](auto m) -> fw::Task<void> {
        auto guard = co_await fw::lock_async_mutex(*m);
        EXPECT_EQ(*guard, 200);
    }(mutex));
}

}  // namespace
