#pragma once

// Awaiting a bus callback from a command's coroutine: the coroutine resumes on the run time when
// the callback runs, or with an error once a deadline has passed, whichever comes first, so no
// command waits on the bus for ever.

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/error.h"
#include "framework/runtime.h"
#include "notification_bus.h"

namespace fw::plugins::notification {

// Past the bus's own time-outs: only a bus thread that has stopped answering reaches it.
inline constexpr std::chrono::milliseconds kAwaitDeadline = kBusTimeout + std::chrono::seconds(2);

template <class T>
class BusAwaiter {
  public:
    using Done = std::function<void(Result<T>)>;
    using Start = std::function<void(Done)>;

    explicit BusAwaiter(Start start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> h) {
        auto shared = shared_;
        auto start = std::move(start_);
        shared->handle = h;
        // The coroutine may resume on another thread once `start` runs: nothing of `this` after.
        fw::detail::framework_runtime().post_after(kAwaitDeadline, [shared] {
            shared->complete(fail("the notification service did not answer in time"));
        });
        start([shared](Result<T> r) { shared->complete(std::move(r)); });
    }

    Result<T> await_resume() { return std::move(*shared_->value); }

  private:
    struct Shared {
        std::mutex m;
        std::optional<Result<T>> value;
        std::coroutine_handle<> handle;

        void complete(Result<T> r) {
            {
                std::lock_guard lk(m);
                if (value) return;
                value.emplace(std::move(r));
            }
            fw::detail::resume_later(handle);
        }
    };

    Start start_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace fw::plugins::notification
