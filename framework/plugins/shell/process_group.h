#pragma once

// Process groups as /proc shows them: shared by the launcher and by the guard program, which ends
// a group when the process that started it is gone.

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

// The whole content of a file under /proc, or empty when it cannot be read (a process that has
// just ended, say).
std::string read_proc_file(const std::string& path);

// The program name that /proc gives for the process, or empty.
std::string program_name(pid_t pid);

}  // namespace fw::plugins::shell::detail
