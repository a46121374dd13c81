#pragma once

// Work handed to the GLib main loop from any thread, run on the main thread in the order posted.

#include <deque>
#include <functional>
#include <mutex>

namespace fw::detail::gtk {

class MainQueue {
  public:
    MainQueue() = default;
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Queues the function; false once the queue has been closed.
    bool post(std::function<void()> fn);
    // From the main thread, with the loop running: queued work may run from now on.
    void open();
    // No more work is accepted; what is still queued is dropped.
    void close();

  private:
    static int dispatch(void* self);
    void schedule_locked();

    std::mutex m_;
    std::deque<std::function<void()>> queue_;
    bool open_ = false;
    bool closed_ = false;
    bool scheduled_ = false;
    unsigned source_id_ = 0;  // the idle source while scheduled_
};

}  // namespace fw::detail::gtk
