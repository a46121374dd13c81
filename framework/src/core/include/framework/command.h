#pragma once

// Page commands: what a command sees of its call, how it fails, how it talks back to the page, and
// the helpers that declare a command as one table row: an argument struct, the JSON members that
// fill it, where it runs, and the function that runs it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/task.h"

namespace fw {

enum class CommandErrorKind { NotFound, NotAllowed, BadArguments, Failed };

struct CommandError {
    CommandErrorKind kind = CommandErrorKind::Failed;
    std::string message;
};

using CommandResult = std::expected<nlohmann::json, CommandError>;

// "not_found", "not_allowed", "bad_arguments", "failed": the kind as the page reads it.
std::string_view to_string(CommandErrorKind kind);

inline std::unexpected<CommandError> command_failed(std::string message) {
    return std::unexpected(CommandError{CommandErrorKind::Failed, std::move(message)});
}
inline std::unexpected<CommandError> command_failed(const Error& error) {
    return command_failed(error.text());
}
inline std::unexpected<CommandError> bad_arguments(std::string message) {
    return std::unexpected(CommandError{CommandErrorKind::BadArguments, std::move(message)});
}
inline std::unexpected<CommandError> not_supported_here() {
    return command_failed("not supported on this platform");
}

namespace detail {
class ChannelState;

// What one call did to the page's channels, for its end: a call that fails closes the channels it
// bound first, so that nothing waits on them; `refusal` is the page limit that refused a binding.
struct CallRecord {
    std::vector<std::shared_ptr<ChannelState>> bound;
    std::optional<std::string> refusal;
};
}  // namespace detail

// A page's channel, passed inside a command's arguments: the command sends it values, which reach
// the page in the order sent, also after the command has answered. Copies share one channel.
class Channel {
  public:
    Channel() = default;
    explicit Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

    // The page's number for it.
    std::uint64_t id() const;
    // False once the page or the command has dropped the channel (or it has no page).
    bool send(nlohmann::json value) const;
    // Drops it: the page is told that no more values come.
    void close() const;
    bool is_open() const;
    const std::shared_ptr<detail::ChannelState>& state() const { return state_; }

  private:
    std::shared_ptr<detail::ChannelState> state_;
};

// Who called and with what permit. `page_id` names the calling document; it changes when the frame
// loads another page, and everything the page owned (channels, listeners, resources) goes then.
struct CommandContext {
    AppHandle app;
    std::string window_label;
    std::string webview_label;
    std::string page_id;
    PageOrigin page;
    ScopeValues command_scope;
    ScopeValues global_scope;
    std::shared_ptr<detail::CallRecord> call;
};

// Where a command runs: anything that touches a window, tray or menu on the main thread; the rest
// on the framework's own run time, so a slow command never blocks the event loop. A command that
// neither waits nor touches the platform (it reads a value the application already holds) runs
// Inline, on the thread that received the call, and spares the call two thread hops.
enum class RunOn { MainThread, Runtime, Inline };

// One command of a group: its name, where it runs, and its decode-and-run function. `run` is set
// for commands that answer at once; `run_async` for those that wait on something (Runtime only),
// called on a worker thread.
struct CommandSpec {
    std::string name;
    RunOn run_on = RunOn::Runtime;
    std::function<CommandResult(CommandContext&, const nlohmann::json& args)> run;
    std::function<Task<CommandResult>(CommandContext, nlohmann::json args)> run_async;
};

// The command keys of a group are "plugin:<group>|<name>".
struct CommandGroup {
    std::string name;
    std::vector<CommandSpec> commands;
};

namespace detail {

// Binds a channel that the page passed (as {"__channel__": id}) to the calling page.
Result<Channel> bind_channel(const CommandContext& context, const nlohmann::json& value);

template <class Args>
struct ArgRow {
    std::string name;
    bool required = true;
    std::function<Result<void>(Args&, const nlohmann::json&, const CommandContext&)> read;
};

template <class R, class V>
auto call_reader(R& reader, const nlohmann::json& v, const CommandContext& context) {
    if constexpr (std::is_invocable_v<R&, const nlohmann::json&, const CommandContext&>) {
        return reader(v, context);
    } else {
        (void)context;
        return reader(v);
    }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {};

template <class Args>
Result<Args> decode_args(const std::vector<ArgRow<Args>>& rows, const nlohmann::json& args,
                         const CommandContext& context) {
    Args out{};
    if (args.is_null()) {
        for (const auto& row : rows) {
            if (row.required) return fail("missing argument \"" + row.name + "\"");
        }
        return out;
    }
    if (!args.is_object()) {
        return fail(std::string("the arguments must be an object, found ") + args.type_name());
    }
    for (const auto& [name, _] : args.items()) {
        bool known = false;
        for (const auto& row : rows) known = known || row.name == name;
        if (!known) return fail("unknown argument \"" + name + "\"");
    }
    for (const auto& row : rows) {
        auto it = args.find(row.name);
        if (it == args.end() || (it->is_null() && !row.required)) {
            if (row.required) return fail("missing argument \"" + row.name + "\"");
            continue;
        }
        if (auto r = row.read(out, *it, context); !r) {
            return fail("invalid argument \"" + row.name + "\": " + r.error().text());
        }
    }
    return out;
}

}  // namespace detail

// A required argument: the member `name` of the call's arguments, read by `reader` into `field`.
// A reader takes the JSON value (and, if it wants, the call's context) and returns a Result.
template <class Args, class T, class R>
detail::ArgRow<Args> arg(std::string name, T Args::*field, R reader) {
    return {std::move(name), true,
            [field, reader](Args& a, const nlohmann::json& v,
                            const CommandContext& c) mutable -> Result<void> {
                auto r = detail::call_reader<R, T>(reader, v, c);
                if (!r) return std::unexpected(r.error());
                if constexpr (detail::is_optional<T>::value) {
                    a.*field = typename T::value_type(std::move(*r));
                } else {
                    a.*field = std::move(*r);
                }
                return {};
            }};
}

// An argument that may be absent or null; the field then keeps its default.
template <class Args, class T, class R>
detail::ArgRow<Args> optional_arg(std::string name, T Args::*field, R reader) {
    auto row = arg(std::move(name), field, std::move(reader));
    row.required = false;
    return row;
}

// Reads a channel argument.
inline Result<Channel> as_channel(const nlohmann::json& v, const CommandContext& context) {
    return detail::bind_channel(context, v);
}

struct NoArgs {};

// One table row. `fn` is either `CommandResult(CommandContext&, Args)` or, for a command that waits
// on something, `Task<CommandResult>(CommandContext, Args)` (Runtime rows only).
template <class Args, class F>
CommandSpec command(std::string name, RunOn run_on, std::vector<detail::ArgRow<Args>> rows, F fn) {
    using Ret = std::invoke_result_t<F&, CommandContext&, Args>;
    CommandSpec spec;
    spec.name = std::move(name);
    spec.run_on = run_on;
    if constexpr (detail::is_task<Ret>::value) {
        spec.run_async = [rows = std::move(rows), fn = std::move(fn)](
                             CommandContext context, nlohmann::json args) -> Task<CommandResult> {
            auto decoded = detail::decode_args(rows, args, context);
            if (!decoded) co_return bad_arguments(decoded.error().text());
            co_return co_await fn(context, std::move(*decoded));
        };
    } else {
        spec.run = [rows = std::move(rows), fn = std::move(fn)](
                       CommandContext& context, const nlohmann::json& args) -> CommandResult {
            auto decoded = detail::decode_args(rows, args, context);
            if (!decoded) return bad_arguments(decoded.error().text());
            return fn(context, std::move(*decoded));
        };
    }
    return spec;
}

// A command without arguments.
template <class F>
CommandSpec command(std::string name, RunOn run_on, F fn) {
    return command<NoArgs>(std::move(name), run_on, {},
                           [fn = std::move(fn)](CommandContext& c, NoArgs) { return fn(c); });
}

// Every command key the application answers, in byte order.
std::vector<std::string> command_keys(const AppHandle& app);

}  // namespace fw
