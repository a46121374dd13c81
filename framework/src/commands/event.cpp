// The "event" group: pages listen to named events through a channel and emit them to each other;
// the framework's own window events ("fw://focus", ...) reach the same listeners. Events reach a
// listener in the order emitted, so these run on the main thread, where window events arise too.

#include <cctype>
#include <optional>

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/value_readers.h"

namespace fw::detail {

namespace {

constexpr std::string_view kFrameworkPrefix = "fw://";

Result<std::string> as_event_name(const nlohmann::json& v) {
    auto text = readers::as_text(v);
    if (!text) return text;
    bool valid = !text->empty();
    for (unsigned char c : *text) {
        // isalnum gets an unsigned char, so bytes above 127 are valid input for it; whether they
        // count as letters depends on the C locale.
        valid = valid && (std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
    }
    if (!valid) {
        return fail(
            "event names are not empty and hold only letters, digits, '-', '/', ':' "
            "and '_'");
    }
    return text;
}

struct ListenArgs {
    std::string event;
    std::optional<std::string> target;
    Channel handler;
};

struct UnlistenArgs {
    std::string event;
    std::uint64_t event_id = 0;
};

struct EmitArgs {
    std::string event;
    nlohmann::json payload;
};

struct EmitToArgs {
    std::string target;
    std::string event;
    nlohmann::json payload;
};

CommandResult listen(CommandContext& c, ListenArgs a) {
    // The caller's window, webview and page labels go with the listener. The returned id is the
    // eventId that unlisten later takes.
    auto id = page_events(c.app).listen(std::move(a.event), std::move(a.target),
                                        {c.window_label, c.webview_label, c.page_id},
                                        std::move(a.handler));
    if (!id) return command_failed(id.error());
    return *id;
}

CommandResult unlisten(CommandContext& c, UnlistenArgs a) {
    // The calling page's id is passed along with the event and id to choose which listener is
    // removed.
    page_events(c.app).unlisten(a.event, a.event_id, c.page_id);
    return nullptr;
}

// The framework's names are its own: a page cannot fake a window event.
CommandResult emit_event(CommandContext& c, PageEvent event) {
    if (event.name.starts_with(kFrameworkPrefix)) {
        return command_failed("event names beginning with \"fw://\" are the framework's own");
    }
    page_events(c.app).emit(event);
    return nullptr;
}

CommandResult emit(CommandContext& c, EmitArgs a) {
    // std::nullopt as the target is what sets emit apart from emit_to, which passes its target on.
    return emit_event(c, {std::move(a.event), std::nullopt, std::move(a.payload)});
}

CommandResult emit_to(CommandContext& c, EmitToArgs a) {
    return emit_event(c, {std::move(a.event), std::move(a.target), std::move(a.payload)});
}

}  // namespace

// The emit_to target is any text and is not checked by as_event_name; event names are checked in
// every command.
CommandGroup event_commands() {
    return {
        "event",
        {
            command<EmitArgs>("emit", RunOn::MainThread,
                              {arg("event", &EmitArgs::event, as_event_name),
                               optional_arg("payload", &EmitArgs::payload, readers::as_any)},
                              emit),
            command<EmitToArgs>("emit_to", RunOn::MainThread,
                                {arg("target", &EmitToArgs::target, readers::as_text),
                                 arg("event", &EmitToArgs::event, as_event_name),
                                 optional_arg("payload", &EmitToArgs::payload, readers::as_any)},
                                emit_to),
            command<ListenArgs>("listen", RunOn::MainThread,
                                {arg("event", &ListenArgs::event, as_event_name),
                                 optional_arg("target", &ListenArgs::target, readers::as_text),
                                 arg("handler", &ListenArgs::handler, as_channel)},
                                listen),
            command<UnlistenArgs>("unlisten", RunOn::MainThread,
                                  {arg("event", &UnlistenArgs::event, as_event_name),
                                   arg("eventId", &UnlistenArgs::event_id, readers::as_u64)},
                                  unlisten),
        }};
}

}  // namespace fw::detail
