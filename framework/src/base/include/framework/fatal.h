#pragma once

#include <exception>
#include <functional>
#include <string>

namespace fw {

// Exit code of every fatal stop.
inline constexpr int kFatalExitCode = 101;

// Thrown by fatal_stop. Handlers called from the event loop may raise it; the framework carries it
// out of the loop once the handler has returned and ends the process with kFatalExitCode.
class FatalStop : public std::exception {
  public:
    explicit FatalStop(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

// Stops the program: nothing is left to run. The message goes to standard error (not through the
// logger) and the process ends with kFatalExitCode.
[[noreturn]] void fatal_stop(std::string message);

// Writes the message of a fatal stop to standard error.
void report_fatal(const std::string& message);

// Flushes standard streams and the logger, then ends the process at once with the code (or by the
// signal given to end_by_signal). Worker threads are not joined.
[[noreturn]] void end_process(int code);

// From then on end_process ends the process by this signal, with its default action, so that the
// parent sees what ended it. The first signal given stays.
void end_by_signal(int signal);

// Runs the routine on the calling thread and turns its outcome into an exit code: 0 when it
// returns, kFatalExitCode when a fatal stop (or any other exception) leaves it.
int enter_main(const std::function<void()>& routine);

}  // namespace fw
