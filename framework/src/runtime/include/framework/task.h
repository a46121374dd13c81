/*
 * Defines a lazy coroutine task whose result, or error, is handed to the coroutine that awaits it.
 * The task's frame does not run until it is awaited. Awaiting it records the awaiting coroutine in
 * the promise and transfers control straight into the task. When the body ends, the final awaiter
 * transfers back to that recorded coroutine. The frame then stays suspended so that await_resume
 * can rethrow the stored exception or move out the value. The Task object owns the frame and
 * destroys it on reset, move-assignment or destruction.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace fw {

template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
    // Set by Task::await_suspend. It stays null when the frame is resumed without being awaited,
    // and the final awaiter then hands control to noop_coroutine.
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    // The body does not start at creation; it waits for its first resume, which is what makes the
    // task lazy.
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        // Always suspends at the end, so the frame and its value or error survive until the owning
        // Task destroys it.
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto next = h.promise().continuation;
            // Symmetric transfer resumes the awaiting coroutine without growing the stack. With no
            // continuation, control returns to whoever last resumed the task.
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    // Kept here and rethrown in the awaiter's await_resume rather than escaping the coroutine.
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
    // Empty until co_return, so T does not need a default constructor.
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
};

}  // namespace detail

// A lazy coroutine: it starts when it is awaited or spawned on a run time, and the awaiting
// coroutine resumes when it finishes. Move-only; destroying an unstarted task destroys its frame.
template <class T>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    // The self-check matters: without it, reset() would destroy the frame this task is about to
    // keep.
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return static_cast<bool>(handle_); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        // The continuation must be stored before the task runs, because the final awaiter reads it
        // when the body ends.
        handle_.promise().continuation = awaiting;
        // Returning the task's handle gives it its first resume through symmetric transfer.
        return handle_;
    }
    T await_resume() {
        auto& p = handle_.promise();
        if (p.error) std::rethrow_exception(p.error);
        // The value is moved out, so the result can be taken only once.
        if constexpr (!std::is_void_v<T>) return std::move(*p.value);
    }

  private:
    void reset() {
        // Destroys the frame whether it is suspended at its start or at its end.
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    // Hands the new frame to the Task, which from then on owns its lifetime.
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace fw
