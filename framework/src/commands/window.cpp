// The "window" group: what a page reads of a window (title, geometry, state, theme, monitors) and
// the few changes it may make (show, hide, close, minimize, maximize, focus, title). Every command
// takes the window's "label", the calling window by default; sizes and positions are physical
// pixels.

#include <algorithm>
#include <optional>

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/value_readers.h"
#include "window_access.h"

namespace fw::detail {

namespace {

// Arguments of the commands that name only a window; an absent label means the calling window,
// which with_window resolves later.
struct LabelArgs {
    std::optional<std::string> label;
};

// Arguments of monitor_from_point: x and y are registered with arg, not optional_arg, in
// window_commands.
struct PointArgs {
    std::optional<std::string> label;
    double x = 0;
    double y = 0;
};

// Arguments of set_title; value is registered as a required text argument, while label stays
// optional.
struct TitleArgs {
    std::optional<std::string> label;
    std::string value;
};

using Read = std::function<nlohmann::json(NativeWindow&)>;
using Change = std::function<Result<void>(NativeWindow&)>;

// Wraps a handler as a main-thread command whose single optional argument is the text label;
// getter, change and most entries in window_commands are built on it.
CommandSpec label_row(std::string name,
                      std::function<CommandResult(CommandContext&, LabelArgs)> fn) {
    return command<LabelArgs>(std::move(name), RunOn::MainThread,
                              {optional_arg("label", &LabelArgs::label, readers::as_text)},
                              std::move(fn));
}

// A command that reads the window and answers with what it read.
CommandSpec getter(std::string name, Read read) {
    // The read function is copied into the outer lambda; the inner lambda may capture it by
    // reference because with_window calls it before returning.
    return label_row(std::move(name), [read](CommandContext& c, LabelArgs a) {
        return with_window(c, a.label, [&](NativeWindow& w) -> CommandResult { return read(w); });
    });
}

// Builds an is_* getter from a pointer to a bool field of WindowFlags, so is_focused reads
// flags().focused afresh on each call.
CommandSpec flag(std::string name, bool WindowFlags::*member) {
    return getter(std::move(name), [member](NativeWindow& w) { return w.flags().*member; });
}

// A command that changes the window and answers null.
CommandSpec change(std::string name, Change op) {
    // A failed Result from the operation becomes a command failure carrying its error, in place of
    // the null answer.
    return label_row(std::move(name), [op](CommandContext& c, LabelArgs a) {
        return with_window(c, a.label, [&](NativeWindow& w) -> CommandResult {
            if (auto r = op(w); !r) return command_failed(r.error());
            return nullptr;
        });
    });
}

// Returns the first monitor whose chosen flag is set, or null when none is set or the list is
// empty; current_monitor and primary_monitor pass the current and primary fields.
nlohmann::json monitor_or_null(const std::vector<MonitorInfo>& monitors, bool MonitorInfo::*which) {
    for (const auto& m : monitors) {
        if (m.*which) return to_json(m);
    }
    return nullptr;
}

CommandResult available_monitors(CommandContext& c, LabelArgs a) {
    return with_window(c, a.label, [](NativeWindow& w) -> CommandResult {
        auto out = nlohmann::json::array();
        for (const auto& m : w.monitors()) out.push_back(to_json(m));
        return out;
    });
}

// Finds the first monitor whose bounds contain the point, or answers null when the point lies on
// no monitor.
CommandResult monitor_from_point(CommandContext& c, PointArgs a) {
    return with_window(c, a.label, [&](NativeWindow& w) -> CommandResult {
        // Numbers are clamped to the int32 range before the cast, so x = 5e9 becomes 2147483647
        // and x = -5e9 becomes -2147483648; fractions are truncated toward zero, so 10.9 becomes
        // 10.
        auto coordinate = [](double v) {
            return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        };
        PixelPoint p{coordinate(a.x), coordinate(a.y)};
        for (const auto& m : w.monitors()) {
            if (m.bounds.contains(p)) return to_json(m);
        }
        return nullptr;
    });
}

// Lists the labels of every window in the app; the label argument is accepted but does not narrow
// the answer.
CommandResult get_all_windows(CommandContext& c, LabelArgs) {
    return nlohmann::json(window_labels(c.app));
}

// Toggles by the current maximized flag: a maximized window is unmaximized, any other is
// maximized.
CommandResult toggle_maximize(CommandContext& c, LabelArgs a) {
    return with_window(c, a.label, [](NativeWindow& w) -> CommandResult {
        auto f = w.flags();
        // A title-bar double click on a window that may not grow does nothing.
        if (!f.resizable || !f.maximizable) return nullptr;
        auto r = f.maximized ? w.unmaximize() : w.maximize();
        if (!r) return command_failed(r.error());
        return nullptr;
    });
}

// A close request like one from the window manager: the application's handlers may prevent it.
CommandResult close(CommandContext& c, LabelArgs a) {
    // The lookup only confirms that the window exists, failing with window not found otherwise;
    // the request itself goes to deliver_window_event under the same label that with_window
    // resolved.
    return with_window(c, a.label, [&](NativeWindow&) -> CommandResult {
        deliver_window_event(c.app, a.label ? *a.label : c.window_label,
                             WindowEventKind::CloseRequested);
        return nullptr;
    });
}

// The new title is required; a failure from the native set_title becomes a command failure.
CommandResult set_title(CommandContext& c, TitleArgs a) {
    return with_window(c, a.label, [&](NativeWindow& w) -> CommandResult {
        if (auto r = w.set_title(a.value); !r) return command_failed(r.error());
        return nullptr;
    });
}

}  // namespace

// Every entry is registered with RunOn::MainThread, directly or through label_row, which
// with_window requires.
CommandGroup window_commands() {
    using F = WindowFlags;
    return {
        "window",
        {
            label_row("available_monitors", available_monitors),
            getter("current_monitor",
                   [](NativeWindow& w) {
                       return monitor_or_null(w.monitors(), &MonitorInfo::current);
                   }),
            getter("cursor_position", [](NativeWindow& w) { return to_json(w.cursor_position()); }),
            label_row("get_all_windows", get_all_windows),
            getter("inner_position",
                   [](NativeWindow& w) { return to_json(w.geometry().inner.position); }),
            getter("inner_size", [](NativeWindow& w) { return to_json(w.geometry().inner.size); }),
            label_row("internal_toggle_maximize", toggle_maximize),
            flag("is_always_on_top", &F::always_on_top),
            flag("is_closable", &F::closable),
            flag("is_decorated", &F::decorated),
            flag("is_enabled", &F::enabled),
            flag("is_focused", &F::focused),
            flag("is_fullscreen", &F::fullscreen),
            flag("is_maximizable", &F::maximizable),
            flag("is_maximized", &F::maximized),
            flag("is_minimizable", &F::minimizable),
            flag("is_minimized", &F::minimized),
            flag("is_resizable", &F::resizable),
            flag("is_visible", &F::visible),
            command<PointArgs>("monitor_from_point", RunOn::MainThread,
                               {optional_arg("label", &PointArgs::label, readers::as_text),
                                arg("x", &PointArgs::x, readers::as_number),
                                arg("y", &PointArgs::y, readers::as_number)},
                               monitor_from_point),
            getter("outer_position",
                   [](NativeWindow& w) { return to_json(w.geometry().outer.position); }),
            getter("outer_size", [](NativeWindow& w) { return to_json(w.geometry().outer.size); }),
            getter("primary_monitor",
                   [](NativeWindow& w) {
                       return monitor_or_null(w.monitors(), &MonitorInfo::primary);
                   }),
            getter("scale_factor", [](NativeWindow& w) { return w.geometry().scale_factor; }),
            getter("theme", [](NativeWindow& w) { return w.theme(); }),
            getter("title", [](NativeWindow& w) { return w.title(); }),

            label_row("close", close),
            change("hide", [](NativeWindow& w) { return w.hide(); }),
            change("maximize", [](NativeWindow& w) { return w.maximize(); }),
            change("minimize", [](NativeWindow& w) { return w.minimize(); }),
            change("set_focus", [](NativeWindow& w) { return w.focus(); }),
            command<TitleArgs>("set_title", RunOn::MainThread,
                               {optional_arg("label", &TitleArgs::label, readers::as_text),
                                arg("value", &TitleArgs::value, readers::as_text)},
                               set_title),
            change("show", [](NativeWindow& w) { return w.show(); }),
            change("unmaximize", [](NativeWindow& w) { return w.unmaximize(); }),
        }};
}

}  // namespace fw::detail
