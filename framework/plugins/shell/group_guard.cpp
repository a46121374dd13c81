// The guard of a started process group: it waits until the process that started the group closes
// the pipe on descriptor 3 (which it also does by dying, SIGKILL included) and then ends the group.
// It is a member of the group itself, so the group's id cannot be reused while it watches.
//
//   fw-group-guard PGID GRACE_MS

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "process_group.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    pid_t pgid = static_cast<pid_t>(std::atol(argv[1]));
    auto grace = std::chrono::milliseconds(std::atol(argv[2]));
    // The group's own SIGTERM must not end the guard before the group is gone.
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    char byte;
    for (ssize_t n; (n = ::read(3, &byte, 1)) != 0;) {
        if (n < 0 && errno != EINTR) break;
    }
    fw::plugins::shell::detail::end_group(pgid, grace, ::getpid());
    return 0;
}
