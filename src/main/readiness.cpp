/*
 * Waits for the sidecar's server and then either reveals the main window or reports failure and
 * quits. On success it tells the framework to trust the local server for as long as the port owner
 * check passes. On failure it writes an error notice into the main window, shows it, waits five
 * seconds and exits with code 1.
 */
#include <chrono>

#include "framework/app.h"
#include "framework/log.h"
#include "framework/runtime.h"
#include "main/shell.h"
#include "server/server.h"

namespace orvantine {

// Replaces the page body with a red notice naming port 3579, the port setup_shell gives the
// sidecar.
const std::string_view ERROR_PAGE_SCRIPT =
    "document.body.innerHTML =\n"
    "                                '<div "
    "style=\"font-family:sans-serif;padding:40px;color:#ff6b6b\">\\\n"
    "                                  <h2>Orvantine failed to start</h2>\\\n"
    "                                  <p>The background server did not respond. \\\n"
    "                                     Check that no other process is using port 3579.</p>\\\n"
    "                                </div>';";

fw::Task<void> run_readiness_task(fw::AppHandle app, pid_t sidecar_group) {
    // Up to 30 health checks, 500 ms apart, each accepted only when the sidecar's process group
    // owns the port.
    bool ready = co_await wait_for_server(500, 30, sidecar_group);
    if (ready) {
        // From now on each page of the port counts as ours only while nothing but our sidecar
        // listens there; what the window loaded before this proof loads again.
        fw::trust_local_server(app, [sidecar_group] { return check_port_owner(sidecar_group); });
        auto window = fw::get_window_by_label(app, kMainWindow);
        // With no main window there is nothing to show.
        if (!window) co_return;
        if (auto r = fw::show_window(*window); !r)
            fw::log_warn(kLogTarget, "Failed to show window: {}", r.error().text());
        if (auto r = fw::focus_window(*window); !r)
            fw::log_warn(kLogTarget, "Failed to focus window: {}", r.error().text());
        co_return;
    }
    fw::log_error(kLogTarget, "Bun server failed to start \u2014 showing error and quitting");
    if (auto window = fw::get_window_by_label(app, kMainWindow)) {
        (void)fw::run_script_in_window(*window, std::string(ERROR_PAGE_SCRIPT));
        (void)fw::show_window(*window);
    }
    // Gives the user five seconds to read the notice before the app exits with code 1.
    co_await fw::await_delay(std::chrono::seconds(5));
    fw::exit_app(app, 1);
}

}  // namespace orvantine
