#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/log.h"
#include "framework/plugins/shell.h"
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

    void offer(CommandEvent e) {
        std::lock_guard lk(m);
        if (receiver_gone) return;
        events.push_back(std::move(e));
        cv.notify_all();
    }
};

struct ChildProcess {
    pid_t pid = -1;
    int stdin_fd = -1;
    std::mutex m;
    std::condition_variable cv;
    bool reaped = false;

    ~ChildProcess() {
        if (stdin_fd >= 0) ::close(stdin_fd);
    }
};

}  // namespace detail

namespace {

// Text of an OS error in the form the launcher reports it.
std::string os_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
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
        queue->offer(std::move(e));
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
    {
        std::lock_guard lk(child->m);
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
        child->reaped = true;
        child->cv.notify_all();
    }
    CommandEvent e;
    e.kind = CommandEvent::Kind::Terminated;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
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

    int in[2], out[2], err[2], report[2];
    if (::pipe2(in, O_CLOEXEC) < 0) return fail(os_error(errno));
    if (::pipe2(out, O_CLOEXEC) < 0) {
        int e = errno;
        ::close(in[0]), ::close(in[1]);
        return fail(os_error(e));
    }
    if (::pipe2(err, O_CLOEXEC) < 0) {
        int e = errno;
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return fail(os_error(e));
    }
    if (::pipe2(report, O_CLOEXEC) < 0) {
        int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        return fail(os_error(e));
    }

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0], report[1]})
            ::close(fd);
        return fail(os_error(e));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), envp.data());
        int e = errno;
        ssize_t ignored = ::write(report[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(report[1]);
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n > 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(os_error(exec_errno));
    }

    fw::detail::startup_mark("spawned " + program);
    auto queue = std::make_shared<detail::EventQueue>();
    auto child = std::make_shared<detail::ChildProcess>();
    child->pid = pid;
    child->stdin_fd = in[1];
    std::thread(read_stream, out[0], CommandEvent::Kind::Stdout, queue).detach();
    std::thread(read_stream, err[0], CommandEvent::Kind::Stderr, queue).detach();
    std::thread(wait_child, child, queue).detach();
    return std::pair<EventReceiver, Child>(EventReceiver(queue), Child(child));
}

Result<void> kill_child(Child child) {
    auto process = child.process();
    if (!process) return {};
    std::unique_lock lk(process->m);
    if (!process->reaped && ::kill(process->pid, SIGKILL) < 0 && errno != ESRCH) {
        return fail(os_error(errno));
    }
    // The waiter reaps it; a killed process is gone within moments.
    process->cv.wait_for(lk, std::chrono::seconds(2), [&] { return process->reaped; });
    return {};
}

}  // namespace fw::plugins::shell
