#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/error.h"
#include "framework/plugin.h"

// The process-launching plug-in.
namespace fw::plugins::shell {

std::unique_ptr<Plugin> init();

class ProcessLauncher {
  public:
    explicit ProcessLauncher(std::filesystem::path exe) : exe_(std::move(exe)) {}
    // The running executable's path, or empty when it cannot be determined.
    const std::filesystem::path& executable() const { return exe_; }

  private:
    std::filesystem::path exe_;
};

// The launcher of the registered plug-in; a fatal stop when it was never registered.
const ProcessLauncher& get_process_launcher(const AppHandle& app);

// How a child ended.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool kill_requested = false;  // kill_child had been called before the end
};

struct SpawnOptions {
    // The child leads a process group of its own.
    bool own_process_group = true;
    // A guard process (the program kGuardProgram beside the executable) starts the child and
    // reaps everything the child leaves behind, so that kill_child, and the death of this process
    // (SIGKILL included), end every descendant of the child: also those that moved to a session
    // of their own or were orphaned by a double fork. Without the guard, or when it cannot be
    // found, kill_child ends the child's group, and the child alone gets SIGKILL when the spawning
    // thread ends.
    bool guarded = true;
    // How long the group has between the catchable SIGTERM and SIGKILL.
    std::chrono::milliseconds term_grace{1000};
    // Called once, on a thread of the launcher's, when the child has ended.
    std::function<void(const ExitStatus&)> on_exit;
};

inline constexpr std::string_view kGuardProgram = "fw-group-guard";

// A pending command: the program, its arguments, the caller's environment with the overrides on
// top, the caller's current folder unless another is given, piped standard streams.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // in the order set
    std::filesystem::path cwd;                             // empty: the caller's
    SpawnOptions options;
};

enum class Platform { Windows, Linux };
inline constexpr Platform kHostPlatform = Platform::Linux;

// The sidecar rule: the name resolves against the executable's folder (its parent when that folder
// is named exactly "deps"); on Windows ".exe" is appended unless the extension is exactly "exe".
Result<std::filesystem::path> sidecar_path(const std::filesystem::path& executable,
                                           std::string_view name, Platform platform);

Result<Command> resolve_sidecar(const ProcessLauncher& launcher, std::string_view name);
void set_child_env(Command& command, std::string name, std::string value);

struct CommandEvent {
    enum class Kind { Stdout, Stderr, Terminated };
    Kind kind = Kind::Stdout;
    std::string data;
    std::optional<int> code;
    std::optional<int> signal;
};

namespace detail {
struct ChildProcess;
struct EventQueue;
}  // namespace detail

// Receives what the child writes and its end. Once it is gone, offers fail silently and the
// readers go on draining the pipes.
class EventReceiver {
  public:
    explicit EventReceiver(std::shared_ptr<detail::EventQueue> q);
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) noexcept = default;
    ~EventReceiver();
    // Blocks until an event arrives; none once the child has ended and everything was taken.
    std::optional<CommandEvent> recv();

  private:
    std::shared_ptr<detail::EventQueue> queue_;
};

// A started process. Holds the write end of its standard input.
class Child {
  public:
    explicit Child(std::shared_ptr<detail::ChildProcess> p) : process_(std::move(p)) {}
    pid_t pid() const;
    // The child's process group, or -1 when it shares the caller's.
    pid_t process_group() const;
    const std::shared_ptr<detail::ChildProcess>& process() const { return process_; }

  private:
    std::shared_ptr<detail::ChildProcess> process_;
};

// Starts the process with only its three pipes open, without copying the calling process. It
// ends with the calling process (see SpawnOptions); an unguarded child gets SIGKILL already when
// the spawning thread ends, so spawn from the main thread.
Result<std::pair<EventReceiver, Child>> spawn_child(Command command);

enum class KillOutcome { Killed, AlreadyEnded };

// Ends the child and what it started (see SpawnOptions): SIGTERM, then SIGKILL after the grace,
// and waits briefly until the child has been reaped. AlreadyEnded when nothing of it was left.
Result<KillOutcome> kill_child(Child child);

// A socket listening on a port at an address that "localhost" reaches, and the processes holding
// it, as far as they are visible.
struct PortListener {
    struct Holder {
        pid_t pid = -1;
        pid_t process_group = -1;
        std::string program;
    };
    std::string address;  // "127.0.0.1:8080", "[::1]:8080"
    std::vector<Holder> holders;
};

// The listeners on the loopback and wildcard addresses, IPv4 and IPv6. Holders are looked up in
// the given group first; the rest of the system is searched only for a socket none of it holds.
Result<std::vector<PortListener>> loopback_listeners(std::uint16_t port, pid_t group);

}  // namespace fw::plugins::shell
