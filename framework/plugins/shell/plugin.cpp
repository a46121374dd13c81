#include <filesystem>

#include "framework/fatal.h"
#include "framework/plugins/shell.h"

namespace fw::plugins::shell {

namespace {

struct LauncherState {
    ProcessLauncher launcher;
};

std::filesystem::path current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

class ShellPlugin : public Plugin {
public:
    std::string name() const override { return "shell"; }
    Result<void> setup(App& app, const nlohmann::json& config) override {
        if (!config.is_null() && !config.is_object()) return fail("invalid type: expected a map");
        manage_state(app, LauncherState{ProcessLauncher(current_executable())});
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<ShellPlugin>(); }

const ProcessLauncher& get_process_launcher(const AppHandle& app) {
    auto* state = try_get_state<LauncherState>(app);
    if (!state) fatal_stop("the process-launching plug-in is not registered");
    return state->launcher;
}

}  // namespace fw::plugins::shell
