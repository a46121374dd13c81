#pragma once

// Process groups and trees as /proc shows them, and what the guard program reports: shared by the
// launcher and by the guard, which ends what a program started once the process that started the
// guard is gone.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace fw::plugins::shell::detail {

// The live (not zombie) members of the group, leaving out one pid (the caller's guard, say).
std::vector<pid_t> group_members(pid_t pgid, pid_t except = -1);

enum class GroupEnd { NothingAlive, Ended, Refused };

// SIGTERM (and SIGCONT, for stopped members) to the whole group, up to `grace` for it to empty,
// then SIGKILL. Refused, with errno set, when the system would not deliver the SIGTERM.
GroupEnd end_group(pid_t pgid, std::chrono::milliseconds grace, pid_t except = -1);

// The parent of a live process, or -1.
pid_t parent_of(pid_t pid);

// Every live (not zombie) descendant of `root`, at the moment of the scan.
std::vector<pid_t> descendants(pid_t root);

// One record of the guard on its socket, in the order: Started (the program's pid) or Failed (an
// errno: the program could not be started); then Exited (a code) or Signalled (a signal) once the
// program has ended; then, when it was asked to end or lost the process that started it, Ended
// (how many processes were alive to be ended) right before it leaves.
struct GuardReport {
    enum class Kind : int { Started = 1, Failed, Exited, Signalled, Ended };
    Kind kind;
    int value;
};

// The whole content of a file under /proc, or empty when it cannot be read (a process that has
// just ended, say).
std::string read_proc_file(const std::string& path);

// The program name that /proc gives for the process, or empty.
std::string program_name(pid_t pid);

}  // namespace fw::plugins::shell::detail
