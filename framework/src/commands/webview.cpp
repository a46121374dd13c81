// The "webview" group. Each window holds one web view, labelled like its window, so a web view's
// label names its window; the commands take the web view's "label", the calling one by default.

#include <optional>

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/value_readers.h"
#include "window_access.h"

namespace fw::detail {

namespace {

struct WebviewLabelArgs {
    std::optional<std::string> label;
};

CommandResult get_all_webviews(CommandContext& c) {
    auto out = nlohmann::json::array();
    for (const auto& label : window_labels(c.app))
        out.push_back({{"label", label}, {"windowLabel", label}});
    return out;
}

CommandResult webview_position(CommandContext& c, WebviewLabelArgs a) {
    return with_window(c, a.label, [](NativeWindow& w) -> CommandResult {
        return to_json(w.webview_bounds().position);
    });
}

CommandResult webview_size(CommandContext& c, WebviewLabelArgs a) {
    return with_window(c, a.label, [](NativeWindow& w) -> CommandResult {
        return to_json(w.webview_bounds().size);
    });
}

CommandResult toggle_devtools(CommandContext& c, WebviewLabelArgs a) {
    return with_window(c, a.label, [](NativeWindow& w) -> CommandResult {
        if (auto r = w.toggle_devtools(); !r) return command_failed(r.error());
        return nullptr;
    });
}

CommandSpec label_row(std::string name, CommandResult (*fn)(CommandContext&, WebviewLabelArgs)) {
    return command<WebviewLabelArgs>(
        std::move(name), RunOn::MainThread,
        {optional_arg("label", &WebviewLabelArgs::label, readers::as_text)}, fn);
}

}  // namespace

CommandGroup webview_commands() {
    return {"webview",
            {
                command("get_all_webviews", RunOn::MainThread, get_all_webviews),
                label_row("internal_toggle_devtools", toggle_devtools),
                label_row("webview_position", webview_position),
                label_row("webview_size", webview_size),
            }};
}

}  // namespace fw::detail
