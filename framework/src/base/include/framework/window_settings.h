/*
 * Plain data for window settings: the address kinds, overflow margins, effects and the full
 * per-window record with its defaults, each comparable with == member by member.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fw {

// A window's address: an external http(s) URL, a path relative to the front-end location, or a
// URL on another (custom) scheme.
struct WindowUrl {
    // read_window_url sorts them: http(s) URLs are External, any other absolute URL is
    // CustomProtocol, anything that parses as no absolute URL is AppRelative.
    enum class Kind { External, AppRelative, CustomProtocol };
    Kind kind = Kind::AppRelative;
    // The default address, which resolve_page_address returns as the base itself rather than
    // resolving it against the base.
    std::string text = "index.html";
    bool operator==(const WindowUrl&) const = default;
};

// Used as the margin alternative of PreventOverflow; the bool alternative is a plain on or off.
struct OverflowMargin {
    double width = 0;
    double height = 0;
    bool operator==(const OverflowMargin&) const = default;
};
// A flag, or a margin to keep from the monitor's edges.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

// Every part but the list of effects may be absent.
struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<std::array<std::uint8_t, 4>> color;
    bool operator==(const WindowEffects&) const = default;
};

inline constexpr const char* kDefaultWindowTitle = "Application";

// One window's settings, in the order of the option names.
struct WindowSettings {
    std::string label = "main";
    bool create = true;
    WindowUrl url{};
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    // Absent x and y leave the position unset rather than at 0.
    std::optional<double> x;
    std::optional<double> y;
    double width = 800.0;
    double height = 600.0;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = kDefaultWindowTitle;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    // Three states: absent, on or off.
    std::optional<bool> devtools;
    std::optional<std::array<std::uint8_t, 4>> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    // Absent, the window falls under web_data_directory of the identifier, as that function is
    // declared for windows without a folder of their own.
    std::optional<std::string> data_directory;
    // Sixteen raw bytes.
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;

    // Defaulted, so two settings are equal only when every field, the optional and variant ones
    // included, compares equal.
    bool operator==(const WindowSettings&) const = default;
};

}  // namespace fw
