/*
 * Sets up the tray and starts the sidecar server during app setup. It resolves the database path
 * and takes the API key. It resolves the sidecar command, passes it DB_PATH, PORT, API_KEY and
 * NODE_ENV, and spawns it. The child goes into an async-mutex state for the exit handler. A
 * detached readiness task then watches the sidecar's process group.
 */
#include <fmt/format.h>
#include <string.h>

#include "framework/fatal.h"
#include "framework/log.h"
#include "framework/platform.h"
#include "framework/plugins/shell.h"
#include "framework/runtime.h"
#include "main/shell.h"
#include "server/server.h"
#include "tray/tray.h"

namespace orvantine {

namespace shell = fw::plugins::shell;

namespace {

// The shell never restarts the sidecar, but an end that nobody asked for is worth a warning.
void log_unexpected_exit(const shell::ExitStatus& status) {
    // A kill the shell asked for is expected and not logged.
    if (status.kill_requested) return;
    if (status.signal) {
        // sigabbrev_np returns null for a number with no name, which prints as "?".
        const char* name = ::sigabbrev_np(*status.signal);
        fw::log_warn(kLogTarget, "Sidecar exited unexpectedly by signal {} (SIG{})", *status.signal,
                     name ? name : "?");
    } else {
        // The code is -1 when the status carries neither a signal nor a code.
        fw::log_warn(kLogTarget, "Sidecar exited unexpectedly with code {}",
                     status.code.value_or(-1));
    }
}

}  // namespace

fw::Result<void> setup_shell(fw::App& app) {
    // A tray failure ends setup before any sidecar is started.
    if (auto r = create_tray(app); !r) return r;

    auto db_path = resolve_db_path();
    auto db_path_text = fw::path_to_utf8(db_path);
    if (!db_path_text) fw::fatal_stop("DB path must be valid UTF-8");

    // The key goes to the sidecar only; it is never logged.
    const ApiKey& key = taken_api_key();
    std::string api_key = key.value;
    // In this case key.value is empty, so the sidecar gets an empty API_KEY.
    if (key.invalid_utf8) {
        fw::log_warn(kLogTarget, "{} is not valid UTF-8; the sidecar gets an empty API_KEY",
                     kApiKeyVar);
    }

    fw::log_info(kLogTarget, "DB path: {}", *db_path_text);

    const auto& launcher = shell::get_process_launcher(app);
    auto command = shell::resolve_sidecar(launcher, kSidecarName);
    if (!command) {
        auto error = fw::fail(fmt::format("{}: {}", kSidecarName, command.error().text()));
        fw::log_error(kLogTarget, "Failed to resolve sidecar: {}", error.error().text());
        return error;
    }
    std::string program = command->program.string();
    // Runs when the child ends and logs only ends that were not requested.
    command->options.on_exit = log_unexpected_exit;
    shell::set_child_env(*command, "DB_PATH", *db_path_text);
    // Must match the port in the error page and the one the health check polls.
    shell::set_child_env(*command, "PORT", "3579");
    shell::set_child_env(*command, "API_KEY", api_key);
    shell::set_child_env(*command, "NODE_ENV", "production");

    auto spawned = shell::spawn_child(std::move(*command));
    if (!spawned) {
        auto error = fw::fail(fmt::format("{}: {}", program, spawned.error().text()));
        fw::log_error(kLogTarget, "Failed to spawn sidecar: {}", error.error().text());
        return error;
    }
    auto& [events, child] = *spawned;
    // The process group is read before the child is moved into the state.
    pid_t group = child.process_group();

    // Shared between the app's state and the shutdown task through the shared_ptr.
    SidecarState state{fw::new_async_mutex(std::optional<shell::Child>(std::move(child)))};
    fw::manage_state(app, state);

    // Not awaited, so setup returns while the readiness task runs.
    fw::detach_task(fw::spawn_task(run_readiness_task(fw::clone_app_handle(app), group)));
    return {};
}

}  // namespace orvantine
