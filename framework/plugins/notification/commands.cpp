// The notification plug-in's page commands. Everything that talks to the bus waits on the run
// time, never on the main thread.

#include "commands.h"

#include "framework/value_readers.h"
#include "notifier.h"

namespace fw::plugins::notification {

using nlohmann::json;

namespace {

std::shared_ptr<Notifier> notifier_of(const CommandContext& context) {
    auto* state = try_get_state<NotifierState>(context.app);
    return state ? state->notifier : nullptr;
}

std::unexpected<CommandError> not_set_up() {
    return command_failed("the notification plug-in is not set up");
}

struct NotifyArgs {
    NotificationOptions options;
};

Task<CommandResult> notify(CommandContext context, NotifyArgs args) {
    auto notifier = notifier_of(context);
    if (!notifier) co_return not_set_up();
    auto id = co_await notifier->show(std::move(args.options));
    if (!id) co_return command_failed(id.error());
    co_return json(*id);
}

struct BatchArgs {
    std::vector<NotificationOptions> notifications;
};

// In order; the first failure ends the batch, and those before it stay shown.
Task<CommandResult> batch(CommandContext context, BatchArgs args) {
    auto notifier = notifier_of(context);
    if (!notifier) co_return not_set_up();
    json ids = json::array();
    for (std::size_t i = 0; i < args.notifications.size(); ++i) {
        auto id = co_await notifier->show(std::move(args.notifications[i]));
        if (!id) {
            co_return command_failed("notification " + std::to_string(i) + ": " +
                                     id.error().text());
        }
        ids.push_back(*id);
    }
    co_return ids;
}

struct IdsArgs {
    std::vector<std::uint32_t> notifications;
};

Task<CommandResult> remove_active(CommandContext context, IdsArgs args) {
    auto notifier = notifier_of(context);
    if (!notifier) co_return not_set_up();
    if (auto r = co_await notifier->remove_active(std::move(args.notifications)); !r) {
        co_return command_failed(r.error());
    }
    co_return nullptr;
}

CommandResult cancel(CommandContext& context, IdsArgs args) {
    auto notifier = notifier_of(context);
    if (!notifier) return not_set_up();
    notifier->cancel(args.notifications);
    return nullptr;
}

CommandResult get_active(CommandContext& context) {
    auto notifier = notifier_of(context);
    if (!notifier) return not_set_up();
    return notifier->active();
}

CommandResult get_pending(CommandContext& context) {
    auto notifier = notifier_of(context);
    if (!notifier) return not_set_up();
    return notifier->pending();
}

struct ActionTypesArgs {
    std::vector<ActionType> types;
};

CommandResult register_action_types(CommandContext& context, ActionTypesArgs args) {
    auto notifier = notifier_of(context);
    if (!notifier) return not_set_up();
    notifier->register_action_types(std::move(args.types));
    return nullptr;
}

struct ListenerArgs {
    ListenerEvent event = ListenerEvent::ActionPerformed;
    Channel handler;
};

Result<ListenerEvent> read_event(const json& v) {
    auto name = readers::as_text(v);
    if (!name) return std::unexpected(name.error());
    if (*name == "actionPerformed") return ListenerEvent::ActionPerformed;
    if (*name == "closed") return ListenerEvent::Closed;
    return fail("expected \"actionPerformed\" or \"closed\", found \"" + *name + "\"");
}

CommandResult register_listener(CommandContext& context, ListenerArgs args) {
    auto notifier = notifier_of(context);
    if (!notifier) return not_set_up();
    notifier->add_listener(args.event, std::move(args.handler));
    return nullptr;
}

// Showing needs no consent on this desktop: a service on the bus is the whole of the permission,
// and asking never prompts.
Task<CommandResult> permission_flag(CommandContext context, NoArgs) {
    auto notifier = notifier_of(context);
    if (!notifier) co_return not_set_up();
    bool present = co_await notifier->service_present();
    co_return json(present);
}

Task<CommandResult> permission_state(CommandContext context, NoArgs) {
    auto notifier = notifier_of(context);
    if (!notifier) co_return not_set_up();
    bool present = co_await notifier->service_present();
    co_return json(present ? "granted" : "denied");
}

// Channels group notifications on phones; a desktop service has nothing of the kind.
CommandSpec unsupported(std::string name) {
    return {std::move(name),
            RunOn::Runtime,
            [](CommandContext&, const json&) -> CommandResult { return not_supported_here(); },
            {}};
}

}  // namespace

std::vector<CommandSpec> notification_commands() {
    auto options_arg = [] {
        return std::vector{arg("options", &NotifyArgs::options, read_options)};
    };
    auto id_objects = [](auto reader) {
        return std::vector{arg("notifications", &IdsArgs::notifications, reader)};
    };
    return {
        command<NotifyArgs>("notify", RunOn::Runtime, options_arg(), notify),
        command<NotifyArgs>("show", RunOn::Runtime, options_arg(), notify),
        command<BatchArgs>("batch", RunOn::Runtime,
                           {arg("notifications", &BatchArgs::notifications, read_options_list)},
                           batch),
        command<IdsArgs>("remove_active", RunOn::Runtime, id_objects(read_id_objects),
                         remove_active),
        command<IdsArgs>("cancel", RunOn::Runtime, id_objects(read_id_list), cancel),
        command("get_active", RunOn::Runtime, get_active),
        command("get_pending", RunOn::Runtime, get_pending),
        command<ActionTypesArgs>("register_action_types", RunOn::Runtime,
                                 {arg("types", &ActionTypesArgs::types, read_action_types)},
                                 register_action_types),
        command<ListenerArgs>("register_listener", RunOn::Runtime,
                              {arg("event", &ListenerArgs::event, read_event),
                               arg("handler", &ListenerArgs::handler, as_channel)},
                              register_listener),
        command<NoArgs>("is_permission_granted", RunOn::Runtime, {}, permission_flag),
        command<NoArgs>("permission_state", RunOn::Runtime, {}, permission_state),
        command<NoArgs>("check_permissions", RunOn::Runtime, {}, permission_state),
        command<NoArgs>("request_permission", RunOn::Runtime, {}, permission_state),
        unsupported("create_channel"),
        unsupported("delete_channel"),
        unsupported("list_channels"),
    };
}

}  // namespace fw::plugins::notification
