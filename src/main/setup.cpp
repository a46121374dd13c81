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

fw::Result<void> setup_shell(fw::App& app) {
    if (auto r = create_tray(app); !r) return r;

    auto db_path = resolve_db_path();
    auto db_path_text = fw::path_to_utf8(db_path);
    if (!db_path_text) fw::fatal_stop("DB path must be valid UTF-8");

    // The key goes to the sidecar only; it is never logged.
    std::string api_key = fw::read_env_var(std::string(kApiKeyVar)).value_or("");

    fw::log_info(kLogTarget, "DB path: {}", *db_path_text);

    const auto& launcher = shell::get_process_launcher(app);
    auto command = shell::resolve_sidecar(launcher, kSidecarName);
    if (!command) {
        fw::log_error(kLogTarget, "Failed to resolve sidecar: {}", command.error().text());
        return std::unexpected(command.error());
    }
    shell::set_child_env(*command, "DB_PATH", *db_path_text);
    shell::set_child_env(*command, "PORT", "3579");
    shell::set_child_env(*command, "API_KEY", api_key);
    shell::set_child_env(*command, "NODE_ENV", "production");

    auto spawned = shell::spawn_child(std::move(*command));
    if (!spawned) {
        fw::log_error(kLogTarget, "Failed to spawn sidecar: {}", spawned.error().text());
        return std::unexpected(spawned.error());
    }
    auto& [events, child] = *spawned;

    SidecarState state{fw::new_async_mutex(std::optional<shell::Child>(std::move(child)))};
    fw::manage_state(app, state);

    fw::detach_task(fw::spawn_task(run_readiness_task(fw::clone_app_handle(app))));
    return {};
}

}  // namespace orvantine
