#pragma once

// Runs the whole shell in a child process on the headless backend, against the stand-in server,
// and reports what could be observed from outside: exit code, standard error, the window and tray
// operations in order, and what the stand-in server saw of its environment.
//
// The child is the test program started anew on the running test, which repeats the test's steps
// up to the same call and makes the call there (see repeating_for_child): so the closures of
// ShellOptions run in it as written, and the child starts its threads in a fresh process.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Operation {
    std::string op;       // "create", "show", "focus", "hide", "eval", "tray"
    std::string subject;  // window label or tray id
    std::string data;     // the script of an "eval"
};

struct ShellOptions {
    // Variables to set (a value) or remove (nullopt) in the child, on top of the test's own
    // environment. HOME, XDG_DATA_HOME and XDG_CACHE_HOME point into the run's folder unless set.
    std::map<std::string, std::optional<std::string>> env;
    // Runs on a thread of its own in the child once the event loop is ready.
    std::function<void()> driver;
    // The child is killed when it has not ended by then.
    std::chrono::milliseconds timeout{30000};
    // Called in the child before the shell starts, e.g. to block the data folder.
    std::function<void(const std::filesystem::path& folder)> prepare;
    // Runs in place of the shell's own process entry, e.g. with other plug-in settings.
    std::function<int()> entry;
    // Runs this program (a copy of the headless shell) instead of the shell in-process; the
    // driver is then not used.
    std::optional<std::filesystem::path> executable;
    // Sent to the shell from outside once its log says that the server is ready.
    int signal_when_ready = 0;
};

struct ShellRun {
    std::filesystem::path folder;   // the run's temporary folder
    std::optional<int> exit_code;   // none when the child was killed or died by a signal
    std::optional<int> end_signal;  // the signal that ended the child
    bool timed_out = false;
    std::string stderr_text;
    std::vector<Operation> operations;
    std::map<std::string, std::string> sidecar_env;  // empty when the stand-in never started
    std::optional<pid_t> sidecar_pid;
    bool sidecar_alive_at_exit = false;      // checked as soon as the child's end was observed
    std::optional<pid_t> sidecar_group;      // the process group the stand-in reported
    std::optional<pid_t> sidecar_child;      // the stand-in's own child (STANDIN_CHILD)
    std::vector<pid_t> group_alive_at_exit;  // members of the sidecar's group alive at that moment

    std::vector<std::string> lines_containing(const std::string& text) const;
    bool log_has(const std::string& text) const { return !lines_containing(text).empty(); }
    // The names of the operations, "show main" and so on.
    std::vector<std::string> operation_names() const;
    // The lines the child's driver wrote with driver_note, in order.
    std::vector<std::string> driver_notes() const;
};

ShellRun run_shell(const ShellOptions& options);

// True in a test program started anew to make one call of run_shell or run_in_child. Its steps
// before that call are answered from the first run; what they start outside the process (a
// server, a daemon) the first run has started already, so it is found, not started again.
bool repeating_for_child();

// In the child's driver: waits until the window "main" is visible; false after 20 s.
bool wait_main_shown();
// In the child's driver: a line for the test to read back through ShellRun::driver_notes.
void driver_note(const std::string& line);

struct ChildResult {
    std::optional<int> exit_code;
    std::string stderr_text;
};

// Runs the body in a child process (as run_shell makes it) with standard error captured; the
// child's exit code is the outcome (0 when the body returns).
ChildResult run_in_child(const std::function<void()>& body,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Starts the stand-in server directly (not through the shell) and stops it on destruction.
class StandIn {
  public:
    explicit StandIn(const std::map<std::string, std::string>& env);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    pid_t pid() const { return pid_; }
    // Waits until the server accepts connections.
    bool wait_listening(std::chrono::milliseconds timeout) const;

  private:
    pid_t pid_ = -1;
};

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);
// The live members of a process group.
std::vector<pid_t> live_group_members(pid_t pgid);

std::filesystem::path bin_dir();
std::filesystem::path make_temp_folder(const std::string& prefix);

}  // namespace testing_support
