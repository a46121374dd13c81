#pragma once

// What the window and web-view commands share: the native window a call names, and the JSON
// forms of positions, sizes and monitors.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/backend.h"
#include "framework/command.h"

namespace fw::detail {

// Runs `fn` on the native window with the label, or the calling window when none is given. Main
// thread only, where windows are created and destroyed.
CommandResult with_window(const CommandContext& context, const std::optional<std::string>& label,
                          const std::function<CommandResult(NativeWindow&)>& fn);

// {"x", "y"}, {"width", "height"}.
nlohmann::json to_json(const PixelPoint& p);
nlohmann::json to_json(const PixelSize& s);
// {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}.
nlohmann::json to_json(const MonitorInfo& m);

}  // namespace fw::detail
