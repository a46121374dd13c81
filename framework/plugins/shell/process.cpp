#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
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

// Set by the thread that reaps the guard.
struct GuardEnd {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
};

struct ChildProcess {
    pid_t pid = -1;
    pid_t pgid = -1;
    int stdin_fd = -1;
    int guard_fd = -1;  // closing it tells the guard to end the group
    pid_t guard_pid = -1;
    std::shared_ptr<GuardEnd> guard_end;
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
    CommandEvent e;
    e.kind = CommandEvent::Kind::Terminated;
    if (WIFEXITED(status)) e.code = end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = end.signal = WTERMSIG(status);
    if (child->on_exit) child->on_exit(end);
    // The end comes after everything the child wrote: the readers may still be draining the pipes.
    std::unique_lock lk(queue->m);
    queue->cv.wait(lk, [&] { return queue->open_streams == 0; });
    if (!queue->receiver_gone) queue->events.push_back(std::move(e));
    queue->closed = true;
    queue->cv.notify_all();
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

constexpr std::string_view kTarget = "fw::plugins::shell";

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

struct GuardStart {
    pid_t pgid;
    int watch;
};

FW_BEFORE_EXEC int prepare_guard(void* data) {
    namespace be = before_exec;
    const auto& g = *static_cast<const GuardStart*>(data);
    if (int e = be::set_process_group(0, g.pgid)) return e;
    if (int e = be::duplicate(g.watch, 3)) return e;
    int null = be::open_file("/dev/null", O_RDWR);
    if (null < 0) return -null;
    be::duplicate(null, STDIN_FILENO), be::duplicate(null, STDOUT_FILENO),
        be::duplicate(null, STDERR_FILENO);
    be::close_others_at_exec(4);
    reset_signals_for_exec();
    be::set_disposition(SIGTERM, SIG_IGN), be::set_disposition(SIGINT, SIG_IGN),
        be::set_disposition(SIGHUP, SIG_IGN);
    return 0;
}

// Starts the guard of the group; it joins the group before it runs, and watches `watch`.
Result<pid_t> start_guard(const std::string& program, pid_t pgid, std::chrono::milliseconds grace,
                          int watch) {
    std::string pgid_text = std::to_string(pgid), grace_text = std::to_string(grace.count());
    std::string arg0 = program;
    char* argv[] = {arg0.data(), pgid_text.data(), grace_text.data(), nullptr};
    GuardStart start{pgid, watch};
    return detail::launch({.path = argv[0],
                           .argv = argv,
                           .envp = environ,
                           .prepare = prepare_guard,
                           .context = &start});
}

struct ChildStart {
    bool own_process_group;
    int parent_death_signal;
    pid_t parent;
    int in, out, err;
    const char* cwd;  // null: the parent's
};

FW_BEFORE_EXEC int prepare_child(void* data) {
    namespace be = before_exec;
    const auto& c = *static_cast<const ChildStart*>(data);
    if (c.own_process_group)
        if (int e = be::set_process_group(0, 0)) return e;
    be::set_parent_death_signal(c.parent_death_signal);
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

}  // namespace

Result<std::pair<EventReceiver, Child>> spawn_child(Command command) {
    fw::detail::startup_mark("spawning " + command.program.string());
    std::vector<std::string> args{command.program.string()};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env = child_environment(command);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = command.program.string();
    const SpawnOptions& options = command.options;
    std::string cwd = command.cwd.string();

    std::string guard;
    if (options.own_process_group && options.guarded) {
        guard = guard_program().string();
        if (guard.empty() || ::access(guard.c_str(), X_OK) != 0) {
            log_warn(kTarget,
                     "the guard program {} is missing: if this process is killed, only {} "
                     "itself ends with it, not what it started",
                     guard.empty() ? std::string(kGuardProgram) : guard, program);
            guard.clear();
        }
    }

    Pipe in, out, err, watch;
    for (Pipe* p : {&in, &out, &err}) {
        if (auto r = p->open(); !r) return std::unexpected(r.error());
    }
    if (!guard.empty()) {
        if (auto r = watch.open(); !r) return std::unexpected(r.error());
    }

    // The child leads its group and runs before its guard does. Until the guard watches, the
    // parent-death signal covers the moment: SIGKILL without a guard, and with one the SIGTERM
    // that the guard would send first, so a server that ends on it gets to.
    ChildStart start{.own_process_group = options.own_process_group,
                     .parent_death_signal = guard.empty() ? SIGKILL : SIGTERM,
                     .parent = ::getpid(),
                     .in = in.fd[0],
                     .out = out.fd[1],
                     .err = err.fd[1],
                     .cwd = cwd.empty() ? nullptr : cwd.c_str()};
    auto launched = detail::launch({.path = program.c_str(),
                                    .argv = argv.data(),
                                    .envp = envp.data(),
                                    .prepare = prepare_child,
                                    .context = &start});
    if (!launched) return std::unexpected(launched.error());
    pid_t pid = *launched;
    pid_t pgid = options.own_process_group ? pid : -1;

    pid_t guard_pid = -1;
    std::shared_ptr<detail::GuardEnd> guard_end;
    if (!guard.empty()) {
        auto started = start_guard(guard, pgid, options.term_grace, watch.fd[0]);
        if (!started) {
            kill_and_reap(pid);
            return std::unexpected(started.error());
        }
        guard_pid = *started;
        watch.close_end(0);
        // The guard is reaped whenever it ends, which kill_child waits for.
        guard_end = std::make_shared<detail::GuardEnd>();
        std::thread([guard_pid, guard_end] {
            while (::waitpid(guard_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard lk(guard_end->m);
            guard_end->ended = true;
            guard_end->cv.notify_all();
        }).detach();
    }
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    fw::detail::startup_mark("spawned " + program);
    auto queue = std::make_shared<detail::EventQueue>();
    auto child = std::make_shared<detail::ChildProcess>();
    child->pid = pid;
    child->pgid = pgid;
    child->stdin_fd = std::exchange(in.fd[1], -1);
    child->guard_fd = std::exchange(watch.fd[1], -1);
    child->guard_pid = guard_pid;
    child->guard_end = std::move(guard_end);
    child->term_grace = options.term_grace;
    child->on_exit = std::move(command.options.on_exit);
    std::thread(read_stream, std::exchange(out.fd[0], -1), CommandEvent::Kind::Stdout, queue)
        .detach();
    std::thread(read_stream, std::exchange(err.fd[0], -1), CommandEvent::Kind::Stderr, queue)
        .detach();
    std::thread(wait_child, child, queue).detach();
    return std::pair<EventReceiver, Child>(EventReceiver(queue), Child(child));
}

Result<KillOutcome> kill_child(Child child) {
    auto process = child.process();
    if (!process) return KillOutcome::AlreadyEnded;
    KillOutcome outcome = KillOutcome::Killed;
    std::unique_lock lk(process->m);
    process->kill_requested = true;
    if (process->pgid > 0) {
        bool leader_alive = !process->reaped;
        // The waiter must be free to reap the leader while the group is ended.
        lk.unlock();
        auto end = detail::end_group(process->pgid, process->term_grace, process->guard_pid);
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
    // Nothing is left for the guard to end: it leaves as soon as its pipe closes. It is a member of
    // the group, so the group is over only once it is gone too.
    if (process->guard_fd >= 0) ::close(std::exchange(process->guard_fd, -1));
    if (auto guard = process->guard_end) {
        std::unique_lock glk(guard->m);
        if (!guard->cv.wait_for(glk, std::chrono::milliseconds(500),
                                [&] { return guard->ended; })) {
            ::kill(process->guard_pid, SIGKILL);
            guard->cv.wait_for(glk, std::chrono::milliseconds(500), [&] { return guard->ended; });
        }
    }
    return outcome;
}

}  // namespace fw::plugins::shell
