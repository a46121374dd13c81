#include "launch.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "before_exec.h"

// The C library's own entry. The thread sanitizer takes `clone` for a fork and runs its fork
// bookkeeping in the child, which here is our own memory.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace fw::plugins::shell::detail {

namespace {

// Enough for `prepare` and the exec call; the kernel does the rest on its own stack.
constexpr std::size_t kStackSize = 256 * 1024;

struct Start {
    const Launch* launch;
    int error = 0;  // written by the child, read once it has gone on to exec or ended
};

// Not instrumented (see before_exec.h); nor for the address sanitizer, since it never returns, and
// redzones marked for its frame would stay marked in the shadow of memory that we unmap and may
// map again.
FW_BEFORE_EXEC int child_main(void* data) {
    auto* start = static_cast<Start*>(data);
    const Launch& l = *start->launch;
    // Every signal is blocked here. A handler of ours must never run in the child, on memory it
    // shares with us, so the handlers go back to their defaults before `prepare` unblocks them.
    before_exec::default_handlers();
    if (l.prepare) {
        if (int e = l.prepare(l.context)) {
            start->error = e;
            before_exec::exit_now(127);
        }
    }
    start->error = before_exec::exec(l.path, l.argv, l.envp);
    before_exec::exit_now(127);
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
    pid_t pid = __clone(child_main, static_cast<char*>(stack) + kStackSize,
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
