/*
 * Turns termination signals into calls on a background thread through a pipe. The handler records
 * the signal and writes its number as one byte, and a detached thread reads each byte and passes
 * it to the callback.
 */
#include "exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "framework/fatal.h"

namespace fw::detail {

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the thread below does the rest.
void on_exit_signal(int sig) {
    int saved = errno;
    end_by_signal(sig);
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void catch_exit_signals(std::function<void(int)> on_signal) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // If the pipe cannot be made, no handler is installed and the signals keep their default
        // action.
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) < 0) return;
        // The reading end blocks; only the handler's end must never wait.
        ::fcntl(g_pipe[0], F_SETFL, 0);
        std::thread([on_signal = std::move(on_signal)] {
            for (;;) {
                unsigned char byte;
                ssize_t n = ::read(g_pipe[0], &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                // End of file or a read error ends the thread.
                if (n <= 0) return;
                on_signal(byte);
            }
        }).detach();
        struct sigaction action {};
        action.sa_handler = on_exit_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls that these signals interrupt resume.
        action.sa_flags = SA_RESTART;
        for (int sig : kExitSignals) ::sigaction(sig, &action, nullptr);
    });
}

}  // namespace fw::detail
