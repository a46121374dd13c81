#pragma once

// What a child started by `launch` may call before its exec. The child runs on our memory, so it
// asks the kernel directly: a sanitizer's wrapper of a C library call (close, dup2, sigaction,
// prctl, _exit) would update the sanitizer's own books (its descriptor table, its signal
// handlers, its threads) as if this process had made the call, and then report races that never
// happened. Code that runs in the child carries FW_BEFORE_EXEC, so no instrumentation writes to
// our memory from there either. Each call returns 0 or the errno.

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the kernel's signal action layout below is that of x86-64 and arm64"
#endif

#define FW_BEFORE_EXEC __attribute__((no_sanitize("address", "undefined", "thread"), noinline))

namespace fw::plugins::shell::before_exec {

#define FW_BEFORE_EXEC_INLINE \
    inline __attribute__((no_sanitize("address", "undefined", "thread"), always_inline))

FW_BEFORE_EXEC_INLINE int outcome(long r) { return r < 0 ? errno : 0; }

FW_BEFORE_EXEC_INLINE int set_process_group(pid_t pid, pid_t pgid) {
    return outcome(::syscall(SYS_setpgid, pid, pgid));
}

// As dup2: `to` becomes a copy of `from` without the close-at-exec flag.
FW_BEFORE_EXEC_INLINE int duplicate(int from, int to) {
    if (from == to) return outcome(::syscall(SYS_fcntl, to, F_SETFD, 0));
    return outcome(::syscall(SYS_dup3, from, to, 0));
}

// The new descriptor, or minus the errno.
FW_BEFORE_EXEC_INLINE int open_file(const char* path, int flags) {
    long fd = ::syscall(SYS_openat, AT_FDCWD, path, flags, 0);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

FW_BEFORE_EXEC_INLINE void close_file(int fd) { ::syscall(SYS_close, fd); }

// Every descriptor from `first` on is closed at exec, whatever flags the parent's threads gave
// them.
FW_BEFORE_EXEC_INLINE void close_others_at_exec(unsigned first) {
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit limit{};
    long last = 65536;
    if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 &&
        limit.rlim_cur < static_cast<rlim_t>(last))
        last = static_cast<long>(limit.rlim_cur);
    for (long fd = first; fd < last; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
}

FW_BEFORE_EXEC_INLINE int set_parent_death_signal(int sig) {
    return outcome(
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, static_cast<unsigned long>(sig), 0, 0, 0));
}

FW_BEFORE_EXEC_INLINE pid_t parent() { return static_cast<pid_t>(::syscall(SYS_getppid)); }

FW_BEFORE_EXEC_INLINE int change_dir(const char* path) {
    return outcome(::syscall(SYS_chdir, path));
}

// The kernel's own form of a signal action, which the C library translates to and from.
struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
inline constexpr unsigned long kKernelSigsetSize = sizeof(unsigned long);

FW_BEFORE_EXEC_INLINE int set_disposition(int sig, void (*handler)(int)) {
    KernelAction action{};
    action.handler = handler;
    return outcome(::syscall(SYS_rt_sigaction, sig, &action, nullptr, kKernelSigsetSize));
}

// Every signal that has a handler goes back to its default action, so none of ours can run here.
FW_BEFORE_EXEC_INLINE void default_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        KernelAction action{};
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &action, kKernelSigsetSize) != 0) continue;
        if (action.handler == SIG_IGN || action.handler == SIG_DFL) continue;
        set_disposition(sig, SIG_DFL);
    }
}

FW_BEFORE_EXEC_INLINE void unblock_all_signals() {
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
}

// Returns the errno only when the exec failed.
FW_BEFORE_EXEC_INLINE int exec(const char* path, char* const* argv, char* const* envp) {
    return outcome(::syscall(SYS_execve, path, argv, envp));
}

[[noreturn]] FW_BEFORE_EXEC_INLINE void exit_now(int code) {
    for (;;) ::syscall(SYS_exit_group, code);
}

#undef FW_BEFORE_EXEC_INLINE

}  // namespace fw::plugins::shell::before_exec
