/*
 * Implements the helpers shared by the window and web-view commands: resolving a label to a native
 * window, and converting positions, sizes and monitors to JSON objects.
 */
#include "window_access.h"

#include "core/app_state.h"

namespace fw::detail {

CommandResult with_window(const CommandContext& context, const std::optional<std::string>& label,
                          const std::function<CommandResult(NativeWindow&)>& fn) {
    // Binds a reference, not a copy, to the given label or the caller's own; an unknown name fails
    // without calling fn.
    const std::string& name = label ? *label : context.window_label;
    NativeWindow* native = find_window(context.app, name);
    if (!native) return command_failed("window not found: " + name);
    return fn(*native);
}

nlohmann::json to_json(const PixelPoint& p) { return {{"x", p.x}, {"y", p.y}}; }

nlohmann::json to_json(const PixelSize& s) { return {{"width", s.width}, {"height", s.height}}; }

nlohmann::json to_json(const MonitorInfo& m) {
    return {{"name", m.name},
            {"position", to_json(m.bounds.position)},
            {"size", to_json(m.bounds.size)},
            {"workArea",
             {{"position", to_json(m.work_area.position)}, {"size", to_json(m.work_area.size)}}},
            {"scaleFactor", m.scale_factor}};
}

}  // namespace fw::detail
