#include "launch.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fw::plugins::shell::detail {

namespace {

// Enough for `prepare` and the exec call; the kernel does the rest on its own stack.
constexpr std::size_t kStackSize = 256 * 1024;

struct Start {
    const Launch* launch;
    int error = 0;  // written by the child, read once it has gone on to exec or ended
};

// Not instrumented: it never returns, and redzones that a sanitizer marked for its frame would
// stay marked in the shadow of memory that we unmap and may map again.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* data) {
    auto* start = static_cast<Start*>(data);
    const Launch& l = *start->launch;
    // Every signal is blocked here. A handler of ours must never run in the child, on memory it
    // shares with us, so the handlers go back to their defaults before `prepare` unblocks them.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
    if (l.prepare) {
        if (int e = l.prepare(l.context)) {
            start->error = e;
            ::_exit(127);
        }
    }
    ::execve(l.path, l.argv, l.envp);
    start->error = errno;
    ::_exit(127);
}

std::string os_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

Result<pid_t> launch(const Launch& launch) {
    void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return fail(os_error(errno));
    Start start{&launch};
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStackSize,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStackSize);
    if (pid < 0) return fail(os_error(clone_errno));
    if (start.error) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(os_error(start.error));
    }
    return pid;
}

}  // namespace fw::plugins::shell::detail
