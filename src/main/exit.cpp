/*
 * Handles the app's exit event by starting a detached task that kills the sidecar child. The task
 * takes the child out of the shared state under its async mutex. A second shutdown therefore finds
 * nothing to do.
 */
#include "framework/log.h"
#include "framework/runtime.h"
#include "main/shell.h"

namespace orvantine {

void on_run_event(const fw::AppHandle& app, fw::RunEvent event) {
    if (event.kind != fw::RunEvent::Kind::Exit) return;
    auto* stored = fw::try_get_state<SidecarState>(app);
    if (!stored) return;
    // Copying the state copies the shared_ptr, so the task keeps the mutex alive after the app's
    // state is gone.
    SidecarState state = *stored;
    auto runtime = fw::current_runtime_handle();
    if (!runtime) {
        fw::log_warn(kLogTarget, "No async runtime available for graceful sidecar shutdown");
        return;
    }
    // The exit handler does not wait; the task runs on the current run time.
    fw::detach_task(fw::spawn_on_handle(*runtime, shutdown_sidecar(std::move(state))));
}

fw::Task<void> shutdown_sidecar(SidecarState state) {
    auto guard = co_await fw::lock_async_mutex(*state.child);
    // Leaves nullopt behind, so a second run takes the early return below.
    auto child = std::exchange(*guard, std::nullopt);
    if (!child) co_return;
    namespace shell = fw::plugins::shell;
    if (auto r = shell::kill_child(std::move(*child)); r) {
        if (*r == shell::KillOutcome::Killed)
            fw::log_info(kLogTarget, "Sidecar killed successfully");
        else
            fw::log_info(kLogTarget, "Sidecar had already exited; nothing to kill");
    } else {
        fw::log_warn(kLogTarget, "Failed to kill sidecar on exit: {}", r.error().text());
    }
}

}  // namespace orvantine
