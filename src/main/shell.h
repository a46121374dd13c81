#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/task.h"
#include "main/sidecar_state.h"

namespace orvantine {

inline constexpr std::string_view kLogTarget = "orvantine";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSidecarName = "binaries/bun-server";
inline constexpr std::string_view kApiKeyVar = "ORVANTINE_API_KEY";
inline constexpr std::string_view kLogFilterVar = "ORVANTINE_LOG";
inline constexpr std::string_view kLogStyleVar = "ORVANTINE_LOG_STYLE";

// The error notice written into the page when the server never answers.
extern const std::string_view ERROR_PAGE_SCRIPT;

// The access key, taken out of the environment at process start so that no other process started
// by the shell (the web engine's among them) inherits it.
struct ApiKey {
    std::string value;          // empty when unset or not valid UTF-8
    bool invalid_utf8 = false;  // it was set but not valid UTF-8
};
void take_api_key_from_environment();
const ApiKey& taken_api_key();

int process_entry(int argc, char** argv);
void run_main_on_runtime();
fw::Task<void> app_main();

void handle_window_event(fw::Window& window, fw::WindowEvent& event);
fw::Result<void> setup_shell(fw::App& app);
fw::Task<void> run_readiness_task(fw::AppHandle app, pid_t sidecar_group);
void on_run_event(const fw::AppHandle& app, fw::RunEvent event);
fw::Task<void> shutdown_sidecar(SidecarState state);

}  // namespace orvantine
