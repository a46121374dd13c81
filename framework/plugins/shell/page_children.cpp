#include "page_children.h"

#include <limits>
#include <thread>
#include <vector>

#include "framework/fatal.h"
#include "framework/log.h"

namespace fw::plugins::shell {

namespace {

constexpr std::string_view kPageChildrenLogTarget = "fw::plugins::shell";

struct Table {
    std::shared_ptr<PageChildren> children = std::make_shared<PageChildren>();
};

}  // namespace

Result<pid_t> PageChildren::start(Command command, ChildEvents events) {
    std::unique_lock lk(m_);
    if (ended_) return fail("the application is exiting");
    auto spawned = spawn_child(std::move(command));
    if (!spawned) return std::unexpected(spawned.error());
    auto& [receiver, child] = *spawned;
    pid_t pid = child.pid();
    children_.insert_or_assign(pid, child);
    lk.unlock();
    // The entry goes before the end is told, so a page that reacts to the end cannot kill the
    // pid any more; kill_child never signals a child that has been reaped.
    std::thread([self = shared_from_this(), receiver = std::move(receiver), child,
                 events = std::move(events)]() mutable {
        bool ended = false;
        while (auto event = receiver.recv()) {
            ended = ended || event->kind == CommandEvent::Kind::Terminated;
            if (ended) self->forget(child);
            events(std::move(*event));
        }
        self->forget(child);
        // Whoever listens is always told of an end, even one the launcher could not report.
        if (!ended) {
            CommandEvent end;
            end.kind = CommandEvent::Kind::Terminated;
            events(std::move(end));
        }
    }).detach();
    return pid;
}

Result<void> PageChildren::kill(std::uint32_t pid) {
    std::optional<Child> child;
    if (pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        std::lock_guard lk(m_);
        if (auto it = children_.find(static_cast<pid_t>(pid)); it != children_.end())
            child = it->second;
    }
    if (!child) {
        return fail("process " + std::to_string(pid) +
                    " is not a running program that this plug-in started for a page");
    }
    if (auto r = kill_child(std::move(*child)); !r) return std::unexpected(r.error());
    return {};
}

void PageChildren::end_all() {
    std::map<pid_t, Child> all;
    {
        std::lock_guard lk(m_);
        ended_ = true;
        all.swap(children_);
    }
    // Side by side, so the exit waits for the slowest kill rather than for their sum.
    std::vector<std::thread> kills;
    for (auto& [pid, child] : all) {
        kills.emplace_back([pid, child = std::move(child)]() mutable {
            if (auto r = kill_child(std::move(child)); !r)
                log_warn(kPageChildrenLogTarget, "Failed to kill process {} on exit: {}", pid,
                         r.error().text());
        });
    }
    for (auto& t : kills) t.join();
    if (!all.empty())
        log_info(kPageChildrenLogTarget, "Ended {} program(s) that pages started", all.size());
}

void PageChildren::forget(const Child& child) {
    std::lock_guard lk(m_);
    // The pid may already belong to a later child.
    if (auto it = children_.find(child.pid());
        it != children_.end() && it->second.process() == child.process())
        children_.erase(it);
}

void manage_page_children(const AppHandle& app) { manage_state(app, Table{}); }

const std::shared_ptr<PageChildren>& page_children(const AppHandle& app) {
    auto* table = try_get_state<Table>(app);
    if (!table) fatal_stop("the process-launching plug-in is not registered");
    return table->children;
}

}  // namespace fw::plugins::shell
