/*
 * Reads the process table under /proc to find a process's parent, its live descendants and the
 * live members of a process group, and ends a group with SIGTERM and then SIGKILL. read_proc_file
 * does the raw reading and read_stat picks state, parent and group out of a stat line.
 * each_process walks /proc and hands each parsed line to a callback, which descendants and
 * group_members filter by liveness. end_group polls group_members until the group is empty or the
 * grace runs out.
 */
#include "process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

namespace fw::plugins::shell::detail {

namespace {

struct StatLine {
    char state = '?';
    pid_t ppid = -1;
    pid_t pgrp = -1;
};

}  // namespace

std::string read_proc_file(const std::string& path) {
    // Plain reads: a stream read of a process that vanishes meanwhile throws.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string content;
    char buf[1024];
    // A read of 0 ends the loop at end of file; any error but EINTR stops it and keeps what was
    // read so far, so a file that cannot be opened yields an empty string.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

namespace {

// /proc/<pid>/stat: "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses.
bool read_stat(pid_t pid, StatLine& out) {
    std::string line = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is used because comm may itself hold ')'; in "42 (a) b) S 1 42" the state is
    // the character two places after it, 'S'.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char* p = line.c_str() + close + 2;
    out.state = *p;
    char* end = nullptr;
    // strtol leaves `end` just past the parent pid, so the group id is parsed from there.
    out.ppid = static_cast<pid_t>(std::strtol(p + 1, &end, 10));
    out.pgrp = static_cast<pid_t>(std::strtol(end, nullptr, 10));
    return true;
}

// 'Z' (zombie) and 'X' (dead) count as gone; the default '?' counts as alive.
bool live(const StatLine& stat) { return stat.state != 'Z' && stat.state != 'X'; }

// Calls `fn` with the pid and stat line of every process /proc lists.
template <class F>
void each_process(F&& fn) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Entries that are not wholly a positive number, such as "self", are skipped.
        if (*end != '\0' || pid <= 0) continue;
        StatLine stat;
        if (read_stat(static_cast<pid_t>(pid), stat)) fn(static_cast<pid_t>(pid), stat);
    }
    ::closedir(dir);
}

}  // namespace

pid_t parent_of(pid_t pid) {
    StatLine stat;
    return read_stat(pid, stat) && live(stat) ? stat.ppid : -1;
}

std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    each_process([&](pid_t pid, const StatLine& stat) {
        if (live(stat)) children.emplace(stat.ppid, pid);
    });
    std::vector<pid_t> found;
    std::vector<pid_t> parents{root};
    // Depth-first walk over one snapshot of parent links; the root itself is not part of the
    // result, and processes started after the scan are missed.
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            found.push_back(it->second);
            parents.push_back(it->second);
        }
    }
    return found;
}

std::vector<pid_t> group_members(pid_t pgid, pid_t except) {
    std::vector<pid_t> members;
    each_process([&](pid_t pid, const StatLine& stat) {
        if (pid != except && stat.pgrp == pgid && live(stat)) members.push_back(pid);
    });
    return members;
}

GroupEnd end_group(pid_t pgid, std::chrono::milliseconds grace, pid_t except) {
    using namespace std::chrono_literals;
    // A pgid of 1 or less is never signalled: kill(-1) would reach every process the caller may
    // signal, and kill(0) the caller's own group.
    if (pgid <= 1 || group_members(pgid, except).empty()) return GroupEnd::NothingAlive;
    if (::kill(-pgid, SIGTERM) < 0) {
        if (errno == ESRCH) return GroupEnd::NothingAlive;
        return GroupEnd::Refused;
    }
    // A stopped member would keep the signal pending until the grace ran out.
    ::kill(-pgid, SIGCONT);
    // With a zero grace the loop does not run and SIGKILL follows at once.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (group_members(pgid, except).empty()) return GroupEnd::Ended;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-pgid, SIGKILL);
    // SIGKILL takes effect at once; the members are gone within moments.
    for (int i = 0; i < 100 && !group_members(pgid, except).empty(); ++i)
        std::this_thread::sleep_for(5ms);
    return GroupEnd::Ended;
}

std::string program_name(pid_t pid) {
    std::string name = read_proc_file("/proc/" + std::to_string(pid) + "/comm");
    // comm ends in a newline, which is cut off.
    if (auto nl = name.find('\n'); nl != std::string::npos) name.resize(nl);
    return name;
}

}  // namespace fw::plugins::shell::detail
