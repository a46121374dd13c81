/*
 * Turns fatal stops into a report on standard error and an exit code, and ends the process at
 * once, by a recorded signal when one was given.
 */
#include "framework/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace fw {

void fatal_stop(std::string message) { throw FatalStop(std::move(message)); }

void report_fatal(const std::string& message) {
    std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

namespace {
std::atomic<int> g_end_signal{0};
}

void end_by_signal(int signal) {
    int none = 0;
    // Replaces only a zero, so the first signal given stays and later calls change nothing.
    g_end_signal.compare_exchange_strong(none, signal);
}

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    if (int sig = g_end_signal.load()) {
        ::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
    }
    ::_exit(code);
}

int enter_main(const std::function<void()>& routine) {
    try {
        routine();
        return 0;
    } catch (const FatalStop& stop) {
        report_fatal(stop.message());
    } catch (const std::exception& e) {
        report_fatal(e.what());
    }
    return kFatalExitCode;
}

}  // namespace fw
