/*
 * Drives the process from main to the running app. It first removes the API key from the
 * environment. It then enters the framework's main and builds a run time. On that run time it runs
 * app_main, which sets up logging, plugins, hooks and the app context before running the app.
 * Building the run time or the app fails with a fatal stop.
 */
#include "framework/fatal.h"
#include "framework/log.h"
#include "framework/plugin.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/updater.h"
#include "framework/runtime.h"
#include "main/shell.h"
#include "orvantine/app_context.h"

namespace orvantine {

int process_entry(int /*argc*/, char** /*argv*/) {
    // Before any thread, window or web engine process exists.
    take_api_key_from_environment();
    // From here, control passes to run_main_on_runtime.
    return fw::enter_main(run_main_on_runtime);
}

void run_main_on_runtime() {
    auto runtime = fw::build_async_runtime();
    if (!runtime) fw::fatal_stop("Failed building the Runtime: " + runtime.error().text());
    // Blocks until app_main has completed.
    fw::run_to_completion(*runtime, app_main());
}

fw::Task<void> app_main() {
    // The filter and style come from the app's own environment variables, with "info" as the
    // fallback filter.
    fw::init_logger({.filter_var = std::string(kLogFilterVar),
                     .default_filter = "info",
                     .style_var = std::string(kLogStyleVar)});
    auto builder = fw::new_app_builder();
    fw::add_plugin(builder, fw::plugins::shell::init());
    fw::add_plugin(builder, fw::plugins::notification::init());
    fw::add_plugin(builder, fw::plugins::updater::Builder().build());
    // setup_shell runs while the app is being set up; it starts the tray and the sidecar.
    fw::set_setup_hook(builder, setup_shell);
    fw::add_window_event_handler(builder, handle_window_event);
    // A page on our port gets the grants only once our own sidecar is known to serve it.
    fw::require_local_server_proof(builder);
    auto context = load_app_context(fw::AssetCatalog{});
    auto app = fw::build_app(std::move(builder), std::move(context));
    if (!app) fw::fatal_stop("error while building the application: " + app.error().text());
    // The run handler on_run_event is what shuts the sidecar down at exit.
    fw::run_app(std::move(*app), on_run_event);
    co_return;
}

void handle_window_event(fw::Window& window, fw::WindowEvent& event) {
    // Only a close request on the main window is handled; other windows close normally.
    if (!event.is_close_requested() || window.label() != kMainWindow) return;
    // The main window is hidden instead of closed.
    fw::prevent_window_close(event);
    if (auto r = fw::hide_window(window); !r) {
        fw::log_warn(kLogTarget, "Failed to hide window: {}", r.error().text());
    }
}

}  // namespace orvantine
