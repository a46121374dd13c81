#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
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

// A pending command: the program, its arguments, the caller's environment with the overrides on
// top, the caller's current folder unless another is given, piped standard streams.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // in the order set
    std::filesystem::path cwd;                             // empty: the caller's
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
    const std::shared_ptr<detail::ChildProcess>& process() const { return process_; }

  private:
    std::shared_ptr<detail::ChildProcess> process_;
};

// Starts the process. It dies with the calling thread's process: on Linux it gets SIGKILL when
// the spawning thread ends, so spawn from the main thread.
Result<std::pair<EventReceiver, Child>> spawn_child(Command command);

// Terminates the child at once and waits briefly until it has been reaped. Success when it had
// already ended.
Result<void> kill_child(Child child);

}  // namespace fw::plugins::shell
