// The page's process commands. A program is started only when the scope values of the call admit
// it; every child a page starts is recorded, so only those can be killed from a page and all of
// them end with the application.

#include "commands.h"

#include <unistd.h>

#include <coroutine>
#include <cstdlib>
#include <mutex>

#include "child_env.h"
#include "core/app_state.h"
#include "framework/plugin_settings.h"
#include "framework/plugins/shell.h"
#include "framework/runtime.h"
#include "framework/value_readers.h"
#include "output_lines.h"
#include "page_children.h"
#include "scope.h"

namespace fw::plugins::shell {

namespace {

using json = nlohmann::json;

// What `execute` keeps of each stream; a program that writes more fails the call.
constexpr std::size_t kMaxCollected = 16u << 20;

// The parsed "options" member; each variable in env has already passed refused_page_variable and
// is kept in the order the object yields it.
struct ProcessOptions {
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> env;
};

// Quotes text as a JSON string for error messages; invalid UTF-8 is replaced instead of throwing,
// so any name a page sends can be shown.
std::string in_quotes(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Texts handed to the C library end at a NUL byte, so one inside would change what runs.
Result<void> no_nul(std::string_view what, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(std::string(what) + " contains NUL");
    return {};
}

// Every argument must be text without NUL; the first bad one fails the whole list.
Result<std::vector<std::string>> read_args(const json& v) {
    auto args = readers::as_text_list(v);
    if (!args) return args;
    for (const auto& a : *args) {
        if (auto r = no_nul("an argument", a); !r) return std::unexpected(r.error());
    }
    return args;
}

// {"cwd"?: text, "env"?: {name: text}}; unknown members are refused.
Result<ProcessOptions> read_options(const json& v) {
    if (!v.is_object()) return readers::expected("an object", v);
    ProcessOptions out;
    for (const auto& [key, value] : v.items()) {
        // A null member counts as absent, so {"cwd": null} is the same as leaving it out.
        if (value.is_null()) continue;
        if (key == "cwd") {
            auto cwd = readers::as_text(value);
            if (!cwd) return fail("\"cwd\": " + cwd.error().text());
            if (auto r = no_nul("\"cwd\"", *cwd); !r) return std::unexpected(r.error());
            out.cwd = std::move(*cwd);
        } else if (key == "env") {
            if (!value.is_object())
                return fail("\"env\": " + readers::expected("an object", value).error().text());
            for (const auto& [name, text] : value.items()) {
                // Checks run in this order: the name's form, then the refusal list, then the
                // value's type and NUL bytes; the first failure ends the call.
                if (name.empty() || name.find('=') != std::string::npos ||
                    name.find('\0') != std::string::npos) {
                    return fail("\"env\": " + in_quotes(name) + " is not a variable name");
                }
                // A refused name fails the whole call instead of being dropped, e.g. {"env":
                // {"PATH": "/tmp"}} fails with the search-path reason.
                if (auto why = refused_page_variable(name))
                    return fail("\"env\": " + in_quotes(name) + " is not allowed: " + *why);
                if (!text.is_string()) {
                    return fail("\"env\": " + in_quotes(name) + ": " +
                                readers::expected("a string", text).error().text());
                }
                if (auto r = no_nul("\"env\": " + in_quotes(name), text.get<std::string>()); !r)
                    return std::unexpected(r.error());
                out.env.emplace_back(name, text.get<std::string>());
            }
        } else {
            return fail("unknown member " + in_quotes(key));
        }
    }
    return out;
}

// A program named without a folder is looked up on the search path, as a shell would.
Result<std::filesystem::path> find_program(const std::string& name) {
    // A name with any slash, relative or absolute, is used as given; whether it exists is not
    // checked here.
    if (name.find('/') != std::string::npos) return std::filesystem::path(name);
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to this fixed list.
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        auto end = dirs.find(':');
        auto dir = dirs.substr(0, end);
        // An empty entry means the current folder: "/usr/bin::/bin" tries "/usr/bin", "." and
        // "/bin" in turn.
        auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        // The error code keeps is_regular_file from throwing on an unreadable folder; a folder or
        // a file without execute permission is skipped and the search goes on.
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos) break;
        dirs.remove_prefix(end + 1);
    }
    return fail("program " + in_quotes(name) + " was not found on the search path");
}

struct ProgramArgs {
    std::string program;
    std::vector<std::string> args;
    ProcessOptions options;
    bool sidecar = false;
};

struct SpawnArgs {
    std::string program;
    std::vector<std::string> args;
    ProcessOptions options;
    bool sidecar = false;
    Channel on_event;
};

// The admitted program as a command, or the refusal.
template <class Args>
Result<Command> admitted_command(const CommandContext& context, const Args& args) {
    // Admission is decided on the name exactly as the page gave it, before any lookup, so it never
    // depends on what the search path finds.
    ProgramRequest request{args.program, args.sidecar, args.args};
    if (auto admitted = admit_program(context.command_scope, context.global_scope, request);
        !admitted)
        return std::unexpected(admitted.error());
    Command command;
    // A sidecar is resolved by the process launcher; any other program goes through find_program.
    if (args.sidecar) {
        auto resolved = resolve_sidecar(get_process_launcher(context.app), args.program);
        if (!resolved) return std::unexpected(resolved.error());
        command = std::move(*resolved);
    } else {
        auto found = find_program(args.program);
        if (!found) return std::unexpected(found.error());
        command.program = std::move(*found);
    }
    command.args = args.args;
    for (const auto& [name, value] : args.options.env) set_child_env(command, name, value);
    if (args.options.cwd) {
        std::error_code ec;
        // The error code turns a missing or unreadable path into this refusal instead of an
        // exception.
        if (!std::filesystem::is_directory(*args.options.cwd, ec))
            return fail("the working folder " + in_quotes(*args.options.cwd) + " is not a folder");
        command.cwd = *args.options.cwd;
    }
    return command;
}

json end_payload(const CommandEvent& end) {
    // Both keys are always present, each null when the event lacks it.
    return {{"code", end.code ? json(*end.code) : json(nullptr)},
            {"signal", end.signal ? json(*end.signal) : json(nullptr)}};
}

// A spawned child's output, line by line, and then its end reach the page's channel in order.
ChildEvents channel_events(Channel channel) {
    // The two splitters sit behind a shared_ptr, so every copy of the returned callable feeds the
    // same buffers and a partial line carries over to the next chunk.
    struct Lines {
        OutputLines out, err;
    };
    auto lines = std::make_shared<Lines>();
    return [channel = std::move(channel), lines](CommandEvent event) {
        // Builds a sender for one stream; it captures channel by reference from the current
        // invocation.
        auto send = [&](const char* kind) {
            return [&channel, kind](std::string line) {
                channel.send(json{{"event", kind}, {"payload", std::move(line)}});
            };
        };
        switch (event.kind) {
            case CommandEvent::Kind::Stdout:
                lines->out.feed(event.data, send("Stdout"));
                break;
            case CommandEvent::Kind::Stderr:
                lines->err.feed(event.data, send("Stderr"));
                break;
            // Unfinished last lines are flushed before Terminated, so the page gets all output
            // before the end; closing the channel then ends its events.
            case CommandEvent::Kind::Terminated:
                lines->out.finish(send("Stdout"));
                lines->err.finish(send("Stderr"));
                channel.send(json{{"event", "Terminated"}, {"payload", end_payload(event)}});
                channel.close();
                break;
        }
    };
}

// Runs `fn` on the main thread, where children must be started, and resumes the awaiting task on
// the framework's run time.
template <class T>
class OnMainThread {
  public:
    OnMainThread(const AppHandle& app, std::function<Result<T>()> fn)
        : app_(app), fn_(std::move(fn)) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
        // Capturing this is sound because the awaiter lives in the suspended coroutine's frame
        // until h resumes.
        bool posted = fw::detail::post_to_main_thread(app_, [this, h] {
            result_ = fn_();
            // result_ is filled before the resumption is posted, so await_resume always finds a
            // value.
            fw::detail::framework_runtime().post([h] { h.resume(); });
        });
        // Returning false resumes the coroutine at once, and await_resume then yields this
        // failure.
        if (!posted) result_ = fail("the event loop has ended");
        return posted;
    }
    Result<T> await_resume() { return std::move(*result_); }

  private:
    AppHandle app_;
    std::function<Result<T>()> fn_;
    std::optional<Result<T>> result_;
};

// What `execute` gathers of a child until its end.
class Collected {
  public:
    // The waiter is taken under the lock but resumed only after it is released, by posting to the
    // framework runtime.
    void add(CommandEvent event) {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lk(m_);
            if (event.kind == CommandEvent::Kind::Terminated) {
                end_ = std::move(event);
                waiter = std::exchange(waiter_, {});
            } else {
                auto& into = event.kind == CommandEvent::Kind::Stdout ? out_ : err_;
                // A chunk that would pass the cap is dropped whole: with out_ 10 bytes short of 16
                // MiB, a 20-byte chunk is discarded and the call later fails.
                if (into.size() + event.data.size() > kMaxCollected)
                    overflow_ = true;
                else
                    into += event.data;
            }
        }
        if (waiter) fw::detail::framework_runtime().post([waiter] { waiter.resume(); });
    }

    // Awaits the child's end.
    auto ended() {
        struct Awaiter {
            Collected& c;
            // end_ is checked under the lock here and again in await_suspend, so a Terminated
            // event arriving between the two makes await_suspend return false instead of leaving
            // the coroutine waiting.
            bool await_ready() {
                std::lock_guard lk(c.m_);
                return c.end_.has_value();
            }
            bool await_suspend(std::coroutine_handle<> h) {
                std::lock_guard lk(c.m_);
                if (c.end_) return false;
                c.waiter_ = h;
                return true;
            }
            void await_resume() {}
        };
        return Awaiter{*this};
    }

    CommandResult outcome() {
        std::lock_guard lk(m_);
        // Overflow takes precedence over the exit status; no partial output is returned.
        if (overflow_) {
            return command_failed("the program wrote more than " +
                                  std::to_string(kMaxCollected >> 20) + " MiB to a stream");
        }
        // end_ is set only by Terminated, so outcome must be called only after ended has
        // completed.
        auto result = end_payload(*end_);
        result["stdout"] = std::move(out_);
        result["stderr"] = std::move(err_);
        return result;
    }

  private:
    std::mutex m_;
    std::string out_, err_;
    bool overflow_ = false;
    std::optional<CommandEvent> end_;
    std::coroutine_handle<> waiter_;
};

CommandResult spawn_program(CommandContext& context, SpawnArgs args) {
    auto command = admitted_command(context, args);
    if (!command) return command_failed(command.error());
    // The callback goes to the page_children registry, which records the child; the pid returns at
    // once and output reaches the channel later.
    auto pid =
        page_children(context.app)->start(std::move(*command), channel_events(args.on_event));
    if (!pid) return command_failed(pid.error());
    return *pid;
}

// context and args are taken by value because the coroutine outlives the caller's frame.
Task<CommandResult> execute_program(CommandContext context, ProgramArgs args) {
    auto command = admitted_command(context, args);
    if (!command) co_return command_failed(command.error());
    // Shared by the event callback and this coroutine, so it stays alive for whichever of them
    // finishes last.
    auto collected = std::make_shared<Collected>();
    auto children = page_children(context.app);
    // Named awaiters: temporaries inside a co_await expression are mishandled by some compilers.
    OnMainThread<pid_t> start(context.app, [&children, &command, collected]() -> Result<pid_t> {
        // children and command are captured by reference; the function runs while the coroutine is
        // suspended at the co_await below, so these frame locals are still alive.
        return children->start(std::move(*command),
                               [collected](CommandEvent e) { collected->add(std::move(e)); });
    });
    auto started = co_await start;
    if (!started) co_return command_failed(started.error());
    auto ended = collected->ended();
    co_await ended;
    co_return collected->outcome();
}

struct KillArgs {
    std::uint32_t pid = 0;
};

CommandResult kill_program(CommandContext& context, KillArgs args) {
    if (auto r = page_children(context.app)->kill(args.pid); !r) return command_failed(r.error());
    return nullptr;
}

struct OpenArgs {
    std::string path;
    std::optional<std::string> with;
};

CommandResult open_target(CommandContext& context, OpenArgs args) {
    // Without stored settings the target is checked against default Settings.
    const auto* settings = try_get_state<Settings>(context.app);
    if (auto allowed = check_open_target(settings ? *settings : Settings{}, args.path); !allowed)
        return command_failed(allowed.error());
    // The target check runs first, so a refused path is reported even when "with" is also given.
    if (args.with) return command_failed("opening with a chosen program is not supported");
    if (auto r = no_nul("the target", args.path); !r) return command_failed(r.error());
    // The opener is looked up on the server's own PATH; the page only supplies its argument.
    auto opener = find_program("xdg-open");
    if (!opener) return command_failed(opener.error());
    Command command;
    command.program = std::move(*opener);
    command.args = {args.path};
    // Nobody reads the opener's output or waits for it; the launcher drains and reaps it.
    auto spawned = spawn_child(std::move(command));
    if (!spawned) return command_failed(spawned.error());
    return nullptr;
}

// The member rows shared by spawn and execute; both argument structs name the same members, so one
// template serves both.
template <class Args>
std::vector<fw::detail::ArgRow<Args>> program_rows() {
    return {arg("program", &Args::program, readers::as_text),
            optional_arg("args", &Args::args, read_args),
            optional_arg("options", &Args::options, read_options),
            optional_arg("sidecar", &Args::sidecar, readers::as_flag)};
}

}  // namespace

std::vector<CommandSpec> shell_commands() {
    auto spawn_rows = program_rows<SpawnArgs>();
    // Only spawn takes a channel; execute returns everything gathered in its result instead.
    spawn_rows.push_back(arg("onEvent", &SpawnArgs::on_event, as_channel));
    return {
        // The child dies with the thread that started it: the main thread lives as long as the
        // application.
        command<SpawnArgs>("spawn", RunOn::MainThread, std::move(spawn_rows), spawn_program),
        command<ProgramArgs>("execute", RunOn::Runtime, program_rows<ProgramArgs>(),
                             execute_program),
        command<KillArgs>("kill", RunOn::Runtime, {arg("pid", &KillArgs::pid, readers::as_u32)},
                          kill_program),
        command<OpenArgs>("open", RunOn::MainThread,
                          {arg("path", &OpenArgs::path, readers::as_text),
                           optional_arg("with", &OpenArgs::with, readers::as_text)},
                          open_target),
    };
}

}  // namespace fw::plugins::shell
