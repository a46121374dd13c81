#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/runtime.h"

namespace fw {

template <class T>
class AsyncMutex;

// Holds the lock of an AsyncMutex until it is released or destroyed.
template <class T>
class AsyncGuard {
  public:
    AsyncGuard() = default;
    explicit AsyncGuard(AsyncMutex<T>* m) : mutex_(m) {}
    AsyncGuard(AsyncGuard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    AsyncGuard& operator=(AsyncGuard&& o) noexcept {
        if (this != &o) {
            release();
            mutex_ = std::exchange(o.mutex_, nullptr);
        }
        return *this;
    }
    ~AsyncGuard() { release(); }

    T& operator*() const { return mutex_->value_; }
    T* operator->() const { return &mutex_->value_; }
    void release() {
        if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

  private:
    AsyncMutex<T>* mutex_ = nullptr;
};

// A mutex for tasks: one holder at a time; a task that waits for it is suspended and resumed on a
// run-time worker when the lock passes to it, so no thread is blocked.
template <class T>
class AsyncMutex {
  public:
    explicit AsyncMutex(T value) : value_(std::move(value)) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    class LockAwaiter {
      public:
        explicit LockAwaiter(AsyncMutex* m) : mutex_(m) {}
        bool await_ready() { return mutex_->try_acquire(); }
        bool await_suspend(std::coroutine_handle<> h) { return mutex_->enqueue(h); }
        AsyncGuard<T> await_resume() { return AsyncGuard<T>(mutex_); }

      private:
        AsyncMutex* mutex_;
    };

    LockAwaiter lock() { return LockAwaiter(this); }

  private:
    friend class AsyncGuard<T>;

    bool try_acquire() {
        std::lock_guard lk(m_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }
    // False when the lock came free meanwhile: the awaiting task then goes on at once, holding it.
    bool enqueue(std::coroutine_handle<> h) {
        std::lock_guard lk(m_);
        if (!locked_) {
            locked_ = true;
            return false;
        }
        waiters_.push_back(h);
        return true;
    }
    void unlock() {
        std::coroutine_handle<> next;
        {
            std::lock_guard lk(m_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = waiters_.front();
            waiters_.pop_front();
        }
        // The lock passes straight to the next waiter.
        detail::resume_later(next);
    }

    std::mutex m_;
    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
    T value_;
};

template <class T>
std::shared_ptr<AsyncMutex<T>> new_async_mutex(T value) {
    return std::make_shared<AsyncMutex<T>>(std::move(value));
}

template <class T>
typename AsyncMutex<T>::LockAwaiter lock_async_mutex(AsyncMutex<T>& m) {
    return m.lock();
}

}  // namespace fw
