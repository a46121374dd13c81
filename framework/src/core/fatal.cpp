/*
 * Reports fatal errors and ends the process. fatal_stop throws a FatalStop, and enter_main catches
 * it, writes its message to standard error and returns kFatalExitCode.
 */
#include "framework/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace fw {

void fatal_stop(std::string message) { throw FatalStop(std::move(message)); }

void report_fatal(const std::string& message) {
    std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// _exit skips destructors and atexit handlers, so every stream is flushed first.
void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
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
