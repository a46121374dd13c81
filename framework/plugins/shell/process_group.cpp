#include "process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace fw::plugins::shell::detail {

namespace {

struct StatLine {
    char state = '?';
    pid_t pgrp = -1;
};

}  // namespace

std::string read_proc_file(const std::string& path) {
    // Plain reads: a stream read of a process that vanishes meanwhile throws.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string content;
    char buf[1024];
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
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char* p = line.c_str() + close + 2;
    out.state = *p;
    char* end = nullptr;
    std::strtol(p + 1, &end, 10);  // ppid
    out.pgrp = static_cast<pid_t>(std::strtol(end, nullptr, 10));
    return true;
}

}  // namespace

std::vector<pid_t> group_members(pid_t pgid, pid_t except) {
    std::vector<pid_t> members;
    DIR* dir = ::opendir("/proc");
    if (!dir) return members;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == except) continue;
        StatLine stat;
        if (read_stat(static_cast<pid_t>(pid), stat) && stat.pgrp == pgid && stat.state != 'Z' &&
            stat.state != 'X') {
            members.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    return members;
}

GroupEnd end_group(pid_t pgid, std::chrono::milliseconds grace, pid_t except) {
    using namespace std::chrono_literals;
    if (pgid <= 1 || group_members(pgid, except).empty()) return GroupEnd::NothingAlive;
    if (::kill(-pgid, SIGTERM) < 0) {
        if (errno == ESRCH) return GroupEnd::NothingAlive;
        return GroupEnd::Refused;
    }
    // A stopped member would keep the signal pending until the grace ran out.
    ::kill(-pgid, SIGCONT);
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
    if (auto nl = name.find('\n'); nl != std::string::npos) name.resize(nl);
    return name;
}

}  // namespace fw::plugins::shell::detail
