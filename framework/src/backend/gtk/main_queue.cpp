#include "main_queue.h"

#include <glib.h>

#include <exception>

#include "framework/log.h"

namespace fw::detail::gtk {

MainQueue::~MainQueue() {
    // The idle source points at this queue: it must not be left in the main context, where a
    // later turn of the loop would run it on freed memory.
    std::lock_guard lk(m_);
    if (scheduled_) g_source_remove(source_id_);
}

bool MainQueue::post(std::function<void()> fn) {
    std::lock_guard lk(m_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
    if (open_) schedule_locked();
    return true;
}

void MainQueue::open() {
    std::lock_guard lk(m_);
    open_ = true;
    if (!queue_.empty()) schedule_locked();
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lk(m_);
    closed_ = true;
    dropped.swap(queue_);
}

// One idle source drains the whole queue, so order never depends on how GLib orders sources.
void MainQueue::schedule_locked() {
    if (scheduled_ || closed_) return;
    scheduled_ = true;
    source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, this, nullptr);
}

int MainQueue::dispatch(void* data) {
    auto* self = static_cast<MainQueue*>(data);
    // Only what was queued before this turn runs now, so steady posting cannot starve the loop.
    std::size_t budget;
    {
        std::lock_guard lk(self->m_);
        budget = self->queue_.size();
    }
    for (;; --budget) {
        std::function<void()> fn;
        {
            std::lock_guard lk(self->m_);
            if (self->closed_ || self->queue_.empty()) {
                self->scheduled_ = false;
                self->source_id_ = 0;
                return G_SOURCE_REMOVE;
            }
            if (budget == 0) return G_SOURCE_CONTINUE;
            fn = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        try {
            fn();
        } catch (const std::exception& e) {
            log_error("fw", "queued main-thread work failed: {}", e.what());
        }
    }
}

}  // namespace fw::detail::gtk
