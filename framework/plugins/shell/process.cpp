#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "before_exec.h"
#include "framework/log.h"
#include "framework/plugins/shell.h"
#include "launch.h"
#include "process_group.h"
#include "runtime/startup_trace.h"

extern char** environ;

namespace fw::plugins::shell {

namespace detail {

struct EventQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<CommandEvent> events;
    bool receiver_gone = false;
    bool closed = false;
    int open_streams = 2;  // output and error, until each reader has met the end of its pipe

    // False once the receiver is gone.
    bool offer(CommandEvent e) {
        std::lock_guard lk(m);
        if (receiver_gone) return false;
        events.push_back(std::move(e));
        cv.notify_all();
        return true;
    }
};

struct ChildProcess {
    pid_t pid = -1;
    pid_t pgid = -1;
    int stdin_fd = -1;
    // With a guard: its socket, whose write side is shut to ask for the end (closing it does too),
    // and what the guard reported. The guard reaps the program, so its pid is never signalled here.
    int guard_fd = -1;
    pid_t guard_pid = -1;
    bool parent_guard = false;
    std::optional<int> code, signal;
    bool guard_done = false;  // the guard has been reaped, after its last report
    int guard_ended = 0;      // how many processes the guard found alive to end
    std::chrono::milliseconds term_grace{0};
    std::function<void(const ExitStatus&)> on_exit;
    std::mutex m;
    std::condition_variable cv;
    bool reaped = false;
    bool kill_requested = false;

    ~ChildProcess() {
        if (stdin_fd >= 0) ::close(stdin_fd);
        if (guard_fd >= 0) ::close(guard_fd);
    }
};

}  // namespace detail

namespace {

// Text of an OS error in the form the launcher reports it.
std::string os_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Moves what is left in the pipe to /dev/null inside the kernel; false when splice cannot serve.
bool discard_stream(int fd) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return false;
    // A larger pipe halves the cost per byte: fewer, larger moves.
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    ssize_t n;
    do {
        n = ::splice(fd, nullptr, null, nullptr, 1 << 20, SPLICE_F_MOVE);
    } while (n > 0 || (n < 0 && errno == EINTR));
    bool served = !(n < 0 && errno == EINVAL);
    ::close(null);
    return served;
}

void read_stream(int fd, CommandEvent::Kind kind, std::shared_ptr<detail::EventQueue> queue) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        CommandEvent e;
        e.kind = kind;
        e.data.assign(buf, static_cast<size_t>(n));
        // Nobody reads any more: drain without copying, so a chatty child costs no core.
        if (!queue->offer(std::move(e)) && discard_stream(fd)) break;
    }
    ::close(fd);
    std::lock_guard lk(queue->m);
    --queue->open_streams;
    queue->cv.notify_all();
}

// Offers the end to whoever listens, after everything the child wrote.
void tell_end(detail::ChildProcess& child, detail::EventQueue& queue, const ExitStatus& end) {
    CommandEvent e;
    e.kind = CommandEvent::Kind::Terminated;
    e.code = end.code;
    e.signal = end.signal;
    if (child.on_exit) child.on_exit(end);
    // The end comes after everything the child wrote: the readers may still be draining the pipes.
    std::unique_lock lk(queue.m);
    queue.cv.wait(lk, [&] { return queue.open_streams == 0; });
    if (!queue.receiver_gone) queue.events.push_back(std::move(e));
    queue.closed = true;
    queue.cv.notify_all();
}

void wait_child(std::shared_ptr<detail::ChildProcess> child,
                std::shared_ptr<detail::EventQueue> queue) {
    // Wait without reaping first, so the pid cannot be reused while a kill may still target it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    int status = 0;
    ExitStatus end;
    {
        std::lock_guard lk(child->m);
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
        child->reaped = true;
        end.kill_requested = child->kill_requested;
        child->cv.notify_all();
    }
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    tell_end(*child, *queue, end);
}

// The program's end as its guard reported it (none when the guard itself was killed), once the
// guard has reaped it.
void wait_program(std::shared_ptr<detail::ChildProcess> child,
                  std::shared_ptr<detail::EventQueue> queue) {
    ExitStatus end;
    {
        std::unique_lock lk(child->m);
        child->cv.wait(lk, [&] { return child->reaped; });
        end.code = child->code;
        end.signal = child->signal;
        end.kill_requested = child->kill_requested;
    }
    tell_end(*child, *queue, end);
}

// Reads the guard's reports until it leaves, then reaps it.
void watch_guard(std::shared_ptr<detail::ChildProcess> child) {
    for (;;) {
        detail::GuardReport r;
        ssize_t n = ::recv(child->guard_fd, &r, sizeof r, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        std::lock_guard lk(child->m);
        using Kind = detail::GuardReport::Kind;
        if (r.kind == Kind::Exited) child->code = r.value;
        if (r.kind == Kind::Signalled) child->signal = r.value;
        if (r.kind == Kind::Exited || r.kind == Kind::Signalled) child->reaped = true;
        if (r.kind == Kind::Ended) child->guard_ended = r.value;
        child->cv.notify_all();
    }
    // Wait without reaping first, so kill_child may still signal the guard's pid meanwhile.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->guard_pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    std::lock_guard lk(child->m);
    while (::waitpid(child->guard_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child->guard_done = true;
    child->reaped = true;
    child->cv.notify_all();
}

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : command.env) {
        std::erase_if(env, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        env.push_back(name + "=" + value);
    }
    return env;
}

}  // namespace

Result<std::filesystem::path> sidecar_path(const std::filesystem::path& executable,
                                           std::string_view name, Platform platform) {
    if (executable.empty()) return fail("the path of the running executable is unknown");
    auto dir = executable.parent_path();
    if (dir.empty()) return fail("the running executable has no parent folder");
    if (dir.filename() == "deps") dir = dir.parent_path();
    auto path = dir / std::filesystem::path(std::string(name));
    if (platform == Platform::Windows && path.extension() != ".exe") path += ".exe";
    return path;
}

Result<Command> resolve_sidecar(const ProcessLauncher& launcher, std::string_view name) {
    auto path = sidecar_path(launcher.executable(), name, kHostPlatform);
    if (!path) return std::unexpected(path.error());
    log_debug("fw::plugins::shell", "Creating sidecar {}", path->string());
    Command command;
    command.program = std::move(*path);
    return command;
}

void set_child_env(Command& command, std::string name, std::string value) {
    command.env.emplace_back(std::move(name), std::move(value));
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventQueue> q) : queue_(std::move(q)) {}

EventReceiver::~EventReceiver() {
    if (!queue_) return;
    std::lock_guard lk(queue_->m);
    queue_->receiver_gone = true;
    queue_->events.clear();
}

std::optional<CommandEvent> EventReceiver::recv() {
    std::unique_lock lk(queue_->m);
    queue_->cv.wait(lk, [&] { return !queue_->events.empty() || queue_->closed; });
    if (queue_->events.empty()) return std::nullopt;
    auto e = std::move(queue_->events.front());
    queue_->events.pop_front();
    return e;
}

pid_t Child::pid() const { return process_ ? process_->pid : -1; }
pid_t Child::process_group() const { return process_ ? process_->pgid : -1; }

namespace {

constexpr std::string_view kProcessLogTarget = "fw::plugins::shell";

struct Pipe {
    int fd[2] = {-1, -1};
    Result<void> open() {
        if (::pipe2(fd, O_CLOEXEC) < 0) return fail(os_error(errno));
        return {};
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() { close_end(0), close_end(1); }
};

std::filesystem::path guard_program() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path() / std::string(kGuardProgram);
}

// In a child before its exec: no signal blocked, and a broken pipe ends the program as usual.
FW_BEFORE_EXEC void reset_signals_for_exec() {
    before_exec::unblock_all_signals();
    before_exec::set_disposition(SIGPIPE, SIG_DFL);
}

struct GuardedStart {
    int in, out, err, socket, environment;
    const char* cwd;  // null: the parent's
};

// The guard gets the program's pipes and folder, its socket as descriptor 3 and the program's
// environment as descriptor 4.
FW_BEFORE_EXEC int prepare_guarded(void* data) {
    namespace be = before_exec;
    const auto& c = *static_cast<const GuardedStart*>(data);
    if (int e = be::duplicate(c.in, STDIN_FILENO)) return e;
    if (int e = be::duplicate(c.out, STDOUT_FILENO)) return e;
    if (int e = be::duplicate(c.err, STDERR_FILENO)) return e;
    if (int e = be::duplicate(c.socket, 3)) return e;
    if (int e = be::duplicate(c.environment, 4)) return e;
    if (c.cwd)
        if (int e = be::change_dir(c.cwd)) return e;
    be::close_others_at_exec(5);
    reset_signals_for_exec();
    be::set_disposition(SIGTERM, SIG_IGN), be::set_disposition(SIGINT, SIG_IGN),
        be::set_disposition(SIGHUP, SIG_IGN);
    return 0;
}

struct ChildStart {
    bool own_process_group;
    pid_t parent;
    int in, out, err;
    const char* cwd;  // null: the parent's
};

FW_BEFORE_EXEC int prepare_child(void* data) {
    namespace be = before_exec;
    const auto& c = *static_cast<const ChildStart*>(data);
    if (c.own_process_group)
        if (int e = be::set_process_group(0, 0)) return e;
    be::set_parent_death_signal(SIGKILL);
    if (be::parent() != c.parent) return ESRCH;  // the parent died before the signal was armed
    if (int e = be::duplicate(c.in, STDIN_FILENO)) return e;
    if (int e = be::duplicate(c.out, STDOUT_FILENO)) return e;
    if (int e = be::duplicate(c.err, STDERR_FILENO)) return e;
    if (c.cwd)
        if (int e = be::change_dir(c.cwd)) return e;
    // The child gets its three pipes and nothing else of ours.
    be::close_others_at_exec(3);
    reset_signals_for_exec();
    return 0;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The guard to start in front of the program, or empty when the program runs on its own.
std::string find_guard(const SpawnOptions& options, const std::string& program) {
    if (!options.own_process_group || !options.guarded) return {};
    std::string guard = guard_program().string();
    if (guard.empty() || ::access(guard.c_str(), X_OK) != 0) {
        log_warn(kProcessLogTarget,
                 "the guard program {} is missing: if this process is killed, only {} "
                 "itself ends with it, not what it started",
                 guard.empty() ? std::string(kGuardProgram) : guard, program);
        return {};
    }
    return guard;
}

// With the guard, it is the one started here, and it starts the program:
// GUARD GRACE_MS PROGRAM ARGS...
std::vector<std::string> launch_args(const Command& command, const std::string& program,
                                     const std::string& guard) {
    std::vector<std::string> args;
    if (!guard.empty()) args = {guard, std::to_string(command.options.term_grace.count())};
    args.push_back(program);
    args.insert(args.end(), command.args.begin(), command.args.end());
    return args;
}

// A null-terminated list of pointers into the strings, which must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// What the guard talks to us through: its socket, and the program's environment as a file of its
// own (not as the guard's environment).
struct GuardLink {
    int socket[2] = {-1, -1};
    int environment = -1;
};

Result<GuardLink> open_guard_link(const std::vector<std::string>& env) {
    GuardLink link;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link.socket) < 0)
        return fail(os_error(errno));
    link.environment = ::memfd_create("environment", MFD_CLOEXEC);
    std::string block;
    for (const auto& e : env) block.append(e).push_back('\0');
    bool written = link.environment >= 0;
    for (std::size_t at = 0; written && at < block.size();) {
        ssize_t n = ::write(link.environment, block.data() + at, block.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
    if (!written) {
        int e = errno;
        if (link.environment >= 0) ::close(link.environment);
        ::close(link.socket[0]), ::close(link.socket[1]);
        return fail(os_error(e));
    }
    return link;
}

// The ends of the three pipes the started process gets, and the folder it starts in.
struct ChildSide {
    int in, out, err;
    const char* cwd;  // null: the parent's
};

// Without a guard the parent-death signal is all there is: the child dies with the thread that
// started it.
Result<pid_t> start_unguarded(const SpawnOptions& options, const std::string& program, char** argv,
                              char** envp, const ChildSide& side) {
    ChildStart start{.own_process_group = options.own_process_group,
                     .parent = ::getpid(),
                     .in = side.in,
                     .out = side.out,
                     .err = side.err,
                     .cwd = side.cwd};
    return detail::launch({.path = program.c_str(),
                           .argv = argv,
                           .envp = envp,
                           .prepare = prepare_child,
                           .context = &start});
}

struct GuardedPids {
    pid_t program = -1;
    pid_t guard = -1;
};

// Starts the guard, which starts the program and says first whether it runs. The guard's ends of
// the link are closed here; ours (link.socket[0]) is closed too on failure.
Result<GuardedPids> start_guarded(const std::string& guard, const std::string& program, char** argv,
                                  const ChildSide& side, const GuardLink& link) {
    GuardedStart start{.in = side.in,
                       .out = side.out,
                       .err = side.err,
                       .socket = link.socket[1],
                       .environment = link.environment,
                       .cwd = side.cwd};
    auto launched = detail::launch({.path = guard.c_str(),
                                    .argv = argv,
                                    .envp = environ,
                                    .prepare = prepare_guarded,
                                    .context = &start});
    ::close(link.socket[1]);
    ::close(link.environment);
    if (!launched) {
        ::close(link.socket[0]);
        return std::unexpected(launched.error());
    }
    pid_t guard_pid = *launched;
    detail::GuardReport first{};
    ssize_t n;
    while ((n = ::recv(link.socket[0], &first, sizeof first, 0)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof first) ||
        first.kind != detail::GuardReport::Kind::Started) {
        ::close(link.socket[0]);
        kill_and_reap(guard_pid);
        if (n == static_cast<ssize_t>(sizeof first) &&
            first.kind == detail::GuardReport::Kind::Failed)
            return fail(os_error(first.value));
        return fail("the guard program " + guard + " ended before it started " + program);
    }
    return GuardedPids{.program = first.value, .guard = guard_pid};
}

// Readers of the two output pipes, and the waiter for the end (the guard's, with one).
void watch_child(const std::shared_ptr<detail::ChildProcess>& child,
                 const std::shared_ptr<detail::EventQueue>& queue, int out_fd, int err_fd) {
    std::thread(read_stream, out_fd, CommandEvent::Kind::Stdout, queue).detach();
    std::thread(read_stream, err_fd, CommandEvent::Kind::Stderr, queue).detach();
    if (child->parent_guard) {
        std::thread(watch_guard, child).detach();
        std::thread(wait_program, child, queue).detach();
    } else {
        std::thread(wait_child, child, queue).detach();
    }
}

}  // namespace

Result<std::pair<EventReceiver, Child>> spawn_child(Command command) {
    fw::detail::startup_mark("spawning " + command.program.string());
    std::string program = command.program.string();
    const SpawnOptions& options = command.options;
    std::string cwd = command.cwd.string();
    std::string guard = find_guard(options, program);

    std::vector<std::string> args = launch_args(command, program, guard);
    std::vector<std::string> env = child_environment(command);
    std::vector<char*> argv = c_strings(args), envp = c_strings(env);

    Pipe in, out, err;
    for (Pipe* p : {&in, &out, &err}) {
        if (auto r = p->open(); !r) return std::unexpected(r.error());
    }
    ChildSide side{.in = in.fd[0],
                   .out = out.fd[1],
                   .err = err.fd[1],
                   .cwd = cwd.empty() ? nullptr : cwd.c_str()};
    GuardedPids pids;
    int guard_fd = -1;
    if (guard.empty()) {
        auto pid = start_unguarded(options, program, argv.data(), envp.data(), side);
        if (!pid) return std::unexpected(pid.error());
        pids.program = *pid;
    } else {
        auto link = open_guard_link(env);
        if (!link) return std::unexpected(link.error());
        auto started = start_guarded(guard, program, argv.data(), side, *link);
        if (!started) return std::unexpected(started.error());
        pids = *started;
        guard_fd = link->socket[0];
    }
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    fw::detail::startup_mark("spawned " + program);
    auto queue = std::make_shared<detail::EventQueue>();
    auto child = std::make_shared<detail::ChildProcess>();
    child->pid = pids.program;
    child->pgid = options.own_process_group ? pids.program : -1;
    child->stdin_fd = std::exchange(in.fd[1], -1);
    child->guard_fd = guard_fd;
    child->guard_pid = pids.guard;
    child->parent_guard = pids.guard > 0;
    child->term_grace = options.term_grace;
    child->on_exit = std::move(command.options.on_exit);
    watch_child(child, queue, std::exchange(out.fd[0], -1), std::exchange(err.fd[0], -1));
    return std::pair<EventReceiver, Child>(EventReceiver(queue), Child(child));
}

namespace {

// The guard ends the program and every descendant it has: asked by closing our side of its
// socket, it sends SIGTERM, SIGKILL after the grace, reports and leaves.
Result<KillOutcome> end_through_guard(detail::ChildProcess& process) {
    using namespace std::chrono_literals;
    std::unique_lock lk(process.m);
    process.kill_requested = true;
    if (!process.guard_done) {
        ::shutdown(process.guard_fd, SHUT_WR);
        if (!process.cv.wait_for(lk, process.term_grace + 2s, [&] { return process.guard_done; })) {
            // A guard that does not finish is killed, and the group is ended from here.
            ::kill(process.guard_pid, SIGKILL);
            lk.unlock();
            detail::end_group(process.pgid, 0ms);
            lk.lock();
            process.cv.wait_for(lk, 1s, [&] { return process.guard_done; });
        }
    }
    return process.guard_ended > 0 ? KillOutcome::Killed : KillOutcome::AlreadyEnded;
}

}  // namespace

Result<KillOutcome> kill_child(Child child) {
    auto process = child.process();
    if (!process) return KillOutcome::AlreadyEnded;
    if (process->parent_guard) return end_through_guard(*process);
    KillOutcome outcome = KillOutcome::Killed;
    std::unique_lock lk(process->m);
    process->kill_requested = true;
    if (process->pgid > 0) {
        bool leader_alive = !process->reaped;
        // The waiter must be free to reap the leader while the group is ended.
        lk.unlock();
        auto end = detail::end_group(process->pgid, process->term_grace);
        if (end == detail::GroupEnd::Refused) return fail(os_error(errno));
        if (end == detail::GroupEnd::NothingAlive && !leader_alive)
            outcome = KillOutcome::AlreadyEnded;
        lk.lock();
    } else if (process->reaped) {
        outcome = KillOutcome::AlreadyEnded;
    } else {
        if (::kill(process->pid, SIGTERM) < 0 && errno != ESRCH) return fail(os_error(errno));
        if (!process->cv.wait_for(lk, process->term_grace, [&] { return process->reaped; }))
            ::kill(process->pid, SIGKILL);
    }
    // The waiter reaps it; a killed process is gone within moments.
    process->cv.wait_for(lk, std::chrono::seconds(1), [&] { return process->reaped; });
    return outcome;
}

}  // namespace fw::plugins::shell
