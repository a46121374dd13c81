/*
 * Builds Boost.Asio run times whose detached worker threads each run the same io_context, and
 * drives Task coroutines on them. Each spawned task is wrapped in a self-destroying root coroutine
 * that awaits it and signals a JoinState that JoinHandle waits on. Failures escaping the task end
 * the process through report_fatal and end_process. A thread-local pointer tells code which run
 * time it runs on. Resumptions made off any run time go to a lazily built two-worker framework run
 * time.
 */
#include "framework/runtime.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/fatal.h"
#include "runtime/spawn_tracking.h"

namespace fw {

namespace detail {

class RuntimeCore : public std::enable_shared_from_this<RuntimeCore> {
  public:
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        boost::asio::make_work_guard(io)};
    std::vector<std::thread> workers;
};

struct JoinState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    void finish() {
        std::lock_guard lk(m);
        done = true;
        cv.notify_all();
    }
};

namespace {

// Set in each worker and during run_to_completion; current_runtime_handle reads it.
thread_local std::shared_ptr<RuntimeCore> t_current;
thread_local std::vector<JoinHandle>* t_tracker = nullptr;

struct RootTask {
    struct promise_type {
        RootTask get_return_object() {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        // Created suspended so the spawner can choose where the first resume happens.
        std::suspend_always initial_suspend() noexcept { return {}; }
        // Not suspended at the end, so the frame frees itself; RootTask never destroys its handle.
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Only exceptions not derived from std::exception reach here, since run_root catches the
        // rest.
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

RootTask run_root(Task<void> task, std::shared_ptr<JoinState> state) {
    try {
        co_await std::move(task);
    } catch (const FatalStop& stop) {
        report_fatal(stop.message());
        end_process(kFatalExitCode);
    } catch (const std::exception& e) {
        report_fatal(std::string("a task failed: ") + e.what());
        end_process(kFatalExitCode);
    }
    // Reached after the task returns normally; waiters are woken.
    state->finish();
}

std::size_t default_worker_count() {
    if (const char* v = std::getenv("FW_WORKER_THREADS")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        // The whole value must be digits and greater than zero: "8" gives 8, while "8x" or "0"
        // fall through to the hardware count.
        if (end && *end == '\0' && n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when unknown, so at least one worker is used.
    return n == 0 ? 1 : n;
}

}  // namespace

void track_spawns(std::vector<JoinHandle>* tracker) { t_tracker = tracker; }

void resume_later(std::coroutine_handle<> h) {
    // Uses the current thread's run time, otherwise the framework's own.
    auto rt = current_runtime_handle();
    (rt ? *rt : framework_runtime()).post([h] { h.resume(); });
}

RuntimeHandle framework_runtime() {
    // Built once on first call. Static initialisation makes concurrent first calls wait for the
    // same build.
    static RuntimeHandle handle = [] {
        auto rt = build_async_runtime({.worker_threads = 2, .thread_name = "fw-plugins"});
        if (!rt) fatal_stop("building the framework's run time failed: " + rt.error().text());
        return rt->handle();
    }();
    return handle;
}

}  // namespace detail

void RuntimeHandle::post(std::function<void()> fn) const {
    boost::asio::post(core_->io, std::move(fn));
}

void RuntimeHandle::post_after(std::chrono::milliseconds delay, std::function<void()> fn) const {
    auto timer = std::make_shared<boost::asio::steady_timer>(core_->io, delay);
    // The handler holds the timer so it lives until it fires. The error code is ignored, so fn
    // runs even if the wait ends early.
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code&) { fn(); });
}

bool JoinHandle::finished() const {
    // A handle without state counts as finished.
    if (!state_) return true;
    std::lock_guard lk(state_->m);
    return state_->done;
}

void JoinHandle::wait() const {
    if (!state_) return;
    std::unique_lock lk(state_->m);
    state_->cv.wait(lk, [&] { return state_->done; });
}

bool JoinHandle::wait_for(std::chrono::milliseconds deadline) const {
    if (!state_) return true;
    std::unique_lock lk(state_->m);
    // Returns false when the deadline passes first.
    return state_->cv.wait_for(lk, deadline, [&] { return state_->done; });
}

std::size_t Runtime::worker_count() const { return core_->workers.size(); }

Result<Runtime> build_async_runtime(RuntimeOptions options) {
    auto core = std::make_shared<detail::RuntimeCore>();
    std::size_t n =
        options.worker_threads ? options.worker_threads : detail::default_worker_count();
    try {
        for (std::size_t i = 0; i < n; ++i) {
            // Each worker owns the core: the caller may drop the run time before a worker starts.
            core->workers.emplace_back([core, name = std::string(options.thread_name)] {
                // Linux thread names hold at most 15 characters plus the terminator, so the name
                // is cut to fit.
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                detail::t_current = core;
                core->io.run();
            });
        }
    } catch (const std::system_error& e) {
        // A failed thread creation becomes an error result instead of an exception.
        return fail(e.what());
    }
    // Workers live as long as the process; the run time is never shut down.
    for (auto& w : core->workers) w.detach();
    return Runtime(std::move(core));
}

void run_to_completion(const Runtime& runtime, Task<void> task) {
    auto previous = detail::t_current;
    // Makes spawn_task inside the task find this run time. The previous value is restored on both
    // the normal and the exception path.
    detail::t_current = runtime.handle().core();
    auto state = std::make_shared<detail::JoinState>();
    auto root = detail::run_root(std::move(task), state);
    try {
        // Runs the task on the calling thread up to its first suspension; later parts may resume
        // on worker threads.
        root.handle.resume();
    } catch (...) {
        detail::t_current = previous;
        throw;
    }
    // Blocks the caller until the root has finished.
    JoinHandle(state).wait();
    detail::t_current = previous;
}

std::optional<RuntimeHandle> current_runtime_handle() {
    if (!detail::t_current) return std::nullopt;
    return RuntimeHandle(detail::t_current);
}

JoinHandle spawn_on_handle(const RuntimeHandle& runtime, Task<void> task) {
    auto state = std::make_shared<detail::JoinState>();
    auto root = detail::run_root(std::move(task), state);
    JoinHandle handle(state);
    // Recorded before the first resume is posted, so the tracker holds it even if the task ends at
    // once.
    if (detail::t_tracker) detail::t_tracker->push_back(handle);
    // The task starts on a worker thread, never inline in the caller.
    runtime.post([h = root.handle] { h.resume(); });
    return handle;
}

JoinHandle spawn_task(Task<void> task) {
    auto rt = current_runtime_handle();
    if (!rt) fatal_stop("spawn_task called outside of an async run time");
    return spawn_on_handle(*rt, std::move(task));
}

// The moved-into local is dropped at once. The root frame frees itself, so the task runs on
// unaffected.
void detach_task(JoinHandle&& handle) { JoinHandle released = std::move(handle); }

void DelayAwaiter::await_suspend(std::coroutine_handle<> h) {
    auto rt = current_runtime_handle();
    (rt ? *rt : detail::framework_runtime()).post_after(delay_, [h] { h.resume(); });
}

}  // namespace fw
