// The guard of a started program: it starts the program as its own child and becomes the reaper
// of everything the program leaves behind, so no descendant can slip away, not even one that
// moved to a session of its own or was orphaned by a double fork. When the process that started
// the guard closes its end of the socket on descriptor 3 (which it also does by dying, SIGKILL
// included), the guard ends every descendant it has, SIGTERM first and SIGKILL after the grace,
// and leaves.
//
//   fw-group-guard GRACE_MS PROGRAM [ARGS...]
//
// The program runs with the guard's standard streams and folder, leading a process group of its
// own that the guard joins, and with the environment that descriptor 4 holds (entries ended by
// NUL): only the program gets it, so what it carries (the server's key, say) shows in no
// environment but the program's. Reports on descriptor 3 are GuardReport records.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process_group.h"

namespace {

namespace detail = fw::plugins::shell::detail;
using detail::GuardReport;
using namespace std::chrono_literals;

constexpr int kSocket = 3;
constexpr int kEnvironment = 4;

// The program's environment, read whole from its descriptor, which is closed afterwards.
std::vector<std::string> read_environment() {
    std::string block;
    char buf[8192];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(kEnvironment, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        block.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    ::close(kEnvironment);
    std::vector<std::string> entries;
    for (std::size_t start = 0; start < block.size();) {
        auto end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

pid_t g_program = -1;
bool g_program_reported = false;

void report(GuardReport::Kind kind, int value) {
    GuardReport r{kind, value};
    // Nobody may listen any more; that changes nothing here.
    while (::send(kSocket, &r, sizeof r, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Reaps every child that has ended (waiting for all of them to end with `block`); true while any
// child is left.
bool reap(bool block = false) {
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) return false;  // ECHILD: nothing left
        if (pid == 0) return true;
        if (pid == g_program && !g_program_reported) {
            g_program_reported = true;
            if (WIFEXITED(status)) report(GuardReport::Kind::Exited, WEXITSTATUS(status));
            if (WIFSIGNALED(status)) report(GuardReport::Kind::Signalled, WTERMSIG(status));
        }
    }
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signals a descendant found by a scan. Through a pidfd, checked again once it is open: a pid
// that was reaped meanwhile and given to another process must not be hit.
void signal_descendant(pid_t pid, int sig, const std::set<pid_t>& tree) {
    int fd = pidfd_open(pid);
    if (fd < 0) {
        if (errno == ENOSYS) ::kill(pid, sig);
        return;
    }
    pid_t parent = detail::parent_of(pid);
    if (parent == ::getpid() || tree.count(parent))
        ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    ::close(fd);
}

// Ends every descendant: SIGTERM (and SIGCONT, for stopped ones) to each, also to those that
// appear meanwhile, up to `grace` for all to end, then SIGKILL until none is left. Returns how
// many processes were alive to be ended.
int end_descendants(std::chrono::milliseconds grace) {
    std::set<pid_t> asked;
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        reap();
        auto tree = detail::descendants(::getpid());
        if (tree.empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::set<pid_t> set(tree.begin(), tree.end());
        for (pid_t pid : tree) {
            if (!asked.insert(pid).second) continue;
            signal_descendant(pid, SIGTERM, set);
            signal_descendant(pid, SIGCONT, set);
        }
        std::this_thread::sleep_for(10ms);
    }
    // Killed processes are gone at once; their orphans come to us and are killed in turn.
    for (int round = 0; round < 1000 && std::chrono::steady_clock::now() >= deadline; ++round) {
        auto tree = detail::descendants(::getpid());
        if (tree.empty()) break;
        std::set<pid_t> set(tree.begin(), tree.end());
        for (pid_t pid : tree) {
            asked.insert(pid);
            signal_descendant(pid, SIGKILL, set);
        }
        reap();
        std::this_thread::sleep_for(2ms);
    }
    // Nothing is left alive; what a scan no longer lists may still wait to be reaped, the
    // program among them.
    reap(true);
    return static_cast<int>(asked.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto grace = std::chrono::milliseconds(std::atol(argv[1]));
    // The group's own SIGTERM, and a terminal's SIGINT or SIGHUP, must not end the guard before
    // what it watches is gone.
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD, inherited, would have the kernel reap the program without its status.
    ::signal(SIGCHLD, SIG_DFL);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) {
        report(GuardReport::Kind::Failed, errno);
        return 1;
    }
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, nullptr);
    int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    int exec_error[2];
    if (sfd < 0 || ::pipe2(exec_error, O_CLOEXEC) < 0) {
        report(GuardReport::Kind::Failed, errno);
        return 1;
    }

    auto environment = read_environment();
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        report(GuardReport::Kind::Failed, errno);
        return 1;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // Should the guard itself be killed outright, the program goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(kSocket);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[2], argv + 2, envp.data());
        int e = errno;
        (void)!::write(exec_error[1], &e, sizeof e);
        ::_exit(127);
    }
    g_program = pid;
    ::setpgid(pid, pid);
    ::setpgid(0, pid);
    ::close(exec_error[1]);
    int e = 0;
    ssize_t n;
    while ((n = ::read(exec_error[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(exec_error[0]);
    if (n == sizeof e) {
        g_program_reported = true;
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        report(GuardReport::Kind::Failed, e);
        return 0;
    }
    // The program's streams are its own: the pipes close when it and what it started are done.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
        ::close(null);
    }
    report(GuardReport::Kind::Started, pid);

    pollfd fds[2] = {{kSocket, POLLIN, 0}, {sfd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            signalfd_siginfo info;
            while (::read(sfd, &info, sizeof info) > 0) {
            }
            // The program and everything it left behind have ended by themselves.
            if (!reap() && g_program_reported) return 0;
        }
        if (fds[0].revents) {
            char byte;
            ssize_t got = ::recv(kSocket, &byte, 1, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // The end of the socket: asked to end, or the process that started us is gone.
            break;
        }
    }
    report(GuardReport::Kind::Ended, end_descendants(grace));
    return 0;
}
