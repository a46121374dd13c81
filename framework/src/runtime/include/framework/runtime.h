#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "framework/error.h"
#include "framework/task.h"

namespace fw {

namespace detail {
class RuntimeCore;
struct JoinState;
}  // namespace detail

// A handle to a multi-threaded async run time. Cheap to copy; any thread may use it.
class RuntimeHandle {
  public:
    explicit RuntimeHandle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}

    // Runs the function on one of the run time's worker threads.
    void post(std::function<void()> fn) const;
    // Runs the function on a worker thread once the delay has passed.
    void post_after(std::chrono::milliseconds delay, std::function<void()> fn) const;

    bool operator==(const RuntimeHandle& other) const { return core_ == other.core_; }
    const std::shared_ptr<detail::RuntimeCore>& core() const { return core_; }

  private:
    std::shared_ptr<detail::RuntimeCore> core_;
};

// The handle of a spawned task; dropping it (or detach_task) lets the task run on unobserved.
class JoinHandle {
  public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState> state) : state_(std::move(state)) {}

    bool finished() const;
    // Blocks the calling thread until the task has finished.
    void wait() const;
    // Blocks the calling thread until the task has finished or the deadline has passed; true
    // when it finished.
    bool wait_for(std::chrono::milliseconds deadline) const;

  private:
    std::shared_ptr<detail::JoinState> state_;
};

struct RuntimeOptions {
    // 0: one worker per available processor, unless FW_WORKER_THREADS gives another count.
    std::size_t worker_threads = 0;
    const char* thread_name = "fw-worker";
};

class Runtime {
  public:
    explicit Runtime(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
    RuntimeHandle handle() const { return RuntimeHandle(core_); }
    std::size_t worker_count() const;

  private:
    std::shared_ptr<detail::RuntimeCore> core_;
};

// Builds a multi-threaded run time with I/O and timers; its workers start at once and wait.
Result<Runtime> build_async_runtime(RuntimeOptions options = {});

// Runs the task on the calling thread until it finishes. For that whole time the run time is the
// current one on this thread.
void run_to_completion(const Runtime& runtime, Task<void> task);

// The run time current on the calling thread: inside run_to_completion, or a worker thread.
std::optional<RuntimeHandle> current_runtime_handle();

// Spawns on the current run time; a fatal stop when the thread has none.
JoinHandle spawn_task(Task<void> task);
JoinHandle spawn_on_handle(const RuntimeHandle& runtime, Task<void> task);
void detach_task(JoinHandle&& handle);

// A timer that the awaiting task waits for; the worker thread is free meanwhile.
class DelayAwaiter {
  public:
    explicit DelayAwaiter(std::chrono::milliseconds d) : delay_(d) {}
    bool await_ready() const noexcept { return delay_.count() <= 0; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}

  private:
    std::chrono::milliseconds delay_;
};
inline DelayAwaiter await_delay(std::chrono::milliseconds d) { return DelayAwaiter(d); }

namespace detail {
// Resumes the coroutine on the run time current here, or on the framework's own run time.
void resume_later(std::coroutine_handle<> h);
// The run time the framework starts on first use for its own work.
RuntimeHandle framework_runtime();
}  // namespace detail

}  // namespace fw
