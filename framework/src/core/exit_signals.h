#pragma once

#include <functional>

namespace fw::detail {

// SIGTERM, SIGINT and SIGHUP no longer end the process at once: each is handed, on a thread of its
// own, to `on_signal`, which asks for an orderly exit; the process then ends by the first of them
// (end_by_signal). Installed once per process.
void catch_exit_signals(std::function<void(int signal)> on_signal);

}  // namespace fw::detail
