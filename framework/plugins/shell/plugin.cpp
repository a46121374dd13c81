/*
 * Registers the "shell" plug-in. Setup decodes its settings and stores them together with a
 * launcher for the running executable and the table of programs that pages started. When the
 * application exits, that table is emptied by killing those programs. check_open_target allows an
 * "open" target only when the configured pattern matches it. get_process_launcher stops fatally if
 * setup never ran.
 */
#include <filesystem>
#include <regex>

#include "commands.h"
#include "framework/config_readers.h"
#include "framework/fatal.h"
#include "framework/plugin_settings.h"
#include "framework/plugins/shell.h"
#include "framework/value_readers.h"
#include "page_children.h"

namespace fw::plugins::shell {

namespace {

struct LauncherState {
    ProcessLauncher launcher;
};

// What "open": true allows: web addresses, mail and telephone links.
constexpr const char* kDefaultOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

std::filesystem::path current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the launcher gets an empty path.
    return ec ? std::filesystem::path{} : p;
}

// false allows no target, true the default pattern's, and a text is a pattern of its own.
Result<std::optional<std::string>> as_open_pattern(const nlohmann::json& v) {
    // Booleans are checked first, so true and false are never read as a pattern text.
    if (v.is_boolean())
        return v.get<bool>() ? std::optional<std::string>(kDefaultOpenPattern) : std::nullopt;
    auto pattern = readers::as_text(v);
    if (!pattern) return readers::expected("a boolean or a pattern", v);
    try {
        // The pattern is compiled here only so that a bad one fails at setup; check_open_target
        // compiles it again on every call.
        std::regex check(*pattern);
    } catch (const std::regex_error& e) {
        return fail("invalid pattern \"" + *pattern + "\": " + e.what());
    }
    return std::optional<std::string>(std::move(*pattern));
}

const std::vector<record::Key<Settings>>& keys() {
    static const std::vector<record::Key<Settings>> table = {
        {{"open"}, record::set(&Settings::open_pattern, as_open_pattern)},
    };
    return table;
}

class ShellPlugin : public Plugin {
  public:
    std::string name() const override { return "shell"; }
    Result<void> setup(App& app, const nlohmann::json& config) override {
        auto settings = decode_settings(config);
        if (!settings) return std::unexpected(settings.error());
        manage_state(app, std::move(*settings));
        manage_state(app, LauncherState{ProcessLauncher(current_executable())});
        manage_page_children(app);
        return {};
    }
    void on_run_event(const AppHandle& app, const RunEvent& event) override {
        // What pages started ends before the process does.
        if (event.kind == RunEvent::Kind::Exit) page_children(app)->end_all();
    }
    std::vector<CommandSpec> commands() const override { return shell_commands(); }
};

}  // namespace

Result<Settings> decode_settings(const nlohmann::json& entry) {
    Settings settings;
    // A missing or null entry gives the settings' defaults.
    if (entry.is_null()) return settings;
    if (!entry.is_object())
        return fail(std::string("invalid type: ") + entry.type_name() + ", expected a map");
    if (auto r = record::read_known(entry, keys(), settings); !r) return std::unexpected(r.error());
    return settings;
}

Result<void> check_open_target(const Settings& settings, std::string_view target) {
    if (!settings.open_pattern)
        return fail("opening is not allowed by the shell plug-in's settings");
    // regex_search may match anywhere in the target, so only a pattern anchored with ^ fixes where
    // the match starts. With the default pattern, "tel:12" matches, but "tel:1" fails, because .+
    // needs one more character after \w+.
    if (!std::regex_search(target.begin(), target.end(), std::regex(*settings.open_pattern))) {
        return fail("the target \"" + std::string(target) +
                    "\" does not match the allowed pattern");
    }
    return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<ShellPlugin>(); }

const ProcessLauncher& get_process_launcher(const AppHandle& app) {
    auto* state = try_get_state<LauncherState>(app);
    // This fails the same way as page_children when setup never stored the state.
    if (!state) fatal_stop("the process-launching plug-in is not registered");
    return state->launcher;
}

}  // namespace fw::plugins::shell
