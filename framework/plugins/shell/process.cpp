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

#include "framework/log.h"
#include "framework/plugins/shell.h"
#include "process_group.h"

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

// In a forked child: every descriptor from `first` on is closed at exec, whatever flags the
// parent's threads gave them.
void close_others_at_exec(unsigned first) {
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = static_cast<int>(first); fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::filesystem::path guard_program() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path() / std::string(kGuardProgram);
}

void reset_signals_for_exec() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
}

// Starts the guard of the group; it joins the group before it runs, and watches `watch`.
Result<pid_t> start_guard(const std::string& program, pid_t pgid, std::chrono::milliseconds grace,
                          int watch) {
    std::string pgid_text = std::to_string(pgid), grace_text = std::to_string(grace.count());
    std::string arg0 = program;
    char* argv[] = {arg0.data(), pgid_text.data(), grace_text.data(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0) return fail(os_error(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (::setpgid(0, pgid) < 0) ::_exit(127);
        if (::dup2(watch, 3) < 0) ::_exit(127);
        if (watch == 3) ::fcntl(3, F_SETFD, 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(127);
        ::dup2(null, STDIN_FILENO), ::dup2(null, STDOUT_FILENO), ::dup2(null, STDERR_FILENO);
        close_others_at_exec(4);
        reset_signals_for_exec();
        ::signal(SIGTERM, SIG_IGN), ::signal(SIGINT, SIG_IGN), ::signal(SIGHUP, SIG_IGN);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    return pid;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<std::pair<EventReceiver, Child>> spawn_child(Command command) {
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

    Pipe in, out, err, report, go, watch;
    for (Pipe* p : {&in, &out, &err, &report}) {
        if (auto r = p->open(); !r) return std::unexpected(r.error());
    }
    if (!guard.empty()) {
        if (auto r = go.open(); !r) return std::unexpected(r.error());
        if (auto r = watch.open(); !r) return std::unexpected(r.error());
    }

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return fail(os_error(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (options.own_process_group) ::setpgid(0, 0);
        if (guard.empty()) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
        } else {
            // Nothing runs before the guard watches; a parent that dies first closes the pipe.
            char byte;
            ssize_t n;
            while ((n = ::read(go.fd[0], &byte, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1) ::_exit(127);
        }
        ::dup2(in.fd[0], STDIN_FILENO);
        ::dup2(out.fd[1], STDOUT_FILENO);
        ::dup2(err.fd[1], STDERR_FILENO);
        // The child gets its three pipes and nothing else of ours.
        close_others_at_exec(3);
        reset_signals_for_exec();
        ::execve(program.c_str(), argv.data(), envp.data());
        int e = errno;
        ssize_t ignored = ::write(report.fd[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    // Set on both sides, so the group exists whichever runs first.
    if (options.own_process_group) ::setpgid(pid, pid);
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
        char byte = 1;
        while (::write(go.fd[1], &byte, 1) < 0 && errno == EINTR) {
        }
        go.close_end(1);
    }
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    report.close_end(1);
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report.fd[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // The guard sees its pipe close and leaves.
        return fail(os_error(exec_errno));
    }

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
