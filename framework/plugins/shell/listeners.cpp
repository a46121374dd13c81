/*
 * Lists the TCP sockets that listen on one port at an address a connection to "localhost" can
 * reach, and the processes that hold each. read_table collects matching sockets from /proc/net/tcp
 * and /proc/net/tcp6, keyed by socket inode. socket_inodes then reads the /proc/<pid>/fd links of
 * a process to tie those inodes to holders. Members of the given group are checked first, and the
 * whole of /proc is scanned only if some socket still has no holder.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "framework/plugins/shell.h"
#include "process_group.h"

namespace fw::plugins::shell {

namespace {

constexpr int kListenState = 0x0A;

// Addresses that a connection to "localhost" may reach: its own and the wildcards.
bool reachable_from_localhost_v4(const in_addr& a) {
    return a.s_addr == htonl(INADDR_LOOPBACK) || a.s_addr == htonl(INADDR_ANY);
}

bool reachable_from_localhost_v6(const in6_addr& a) {
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    // An IPv4-mapped address (::ffff:a.b.c.d) keeps the IPv4 address in its last four bytes, and
    // that address decides under the IPv4 rule.
    if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
    in_addr v4;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return reachable_from_localhost_v4(v4);
}

// The kernel prints each 32-bit word of the address as the hex of its value in memory.
bool parse_words(const std::string& hex, unsigned char* out, std::size_t words) {
    if (hex.size() != words * 8) return false;
    for (std::size_t i = 0; i < words; ++i) {
        auto word =
            static_cast<std::uint32_t>(std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16));
        std::memcpy(out + i * 4, &word, 4);
    }
    return true;
}

// Listening sockets of one table (/proc/net/tcp or tcp6) on the port: inode to address text.
Result<void> read_table(const char* path, bool v6, std::uint16_t port,
                        std::map<unsigned long, std::string>& found) {
    std::string content = detail::read_proc_file(path);
    // A system without IPv6 has no tcp6 table.
    if (content.empty()) return v6 ? Result<void>{} : fail(std::string("cannot read ") + path);
    std::istringstream in(content);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeouts >> inode;
        // A line missing any of the ten fields fails the stream and is skipped. The state and the
        // port are hex: a local "0100007F:1F90" is port 8080.
        if (!fields || std::strtol(state.c_str(), nullptr, 16) != kListenState) continue;
        auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        char text[INET6_ADDRSTRLEN] = {};
        std::string host = local.substr(0, colon);
        if (v6) {
            in6_addr a{};
            if (!parse_words(host, a.s6_addr, 4) || !reachable_from_localhost_v6(a)) continue;
            ::inet_ntop(AF_INET6, &a, text, sizeof text);
            // The bracketed form gives, for example, "[::1]:8080", so the port can be told apart
            // from the colons of the address.
            found[inode] = "[" + std::string(text) + "]:" + std::to_string(port);
        } else {
            in_addr a{};
            if (!parse_words(host, reinterpret_cast<unsigned char*>(&a.s_addr), 1) ||
                !reachable_from_localhost_v4(a))
                continue;
            ::inet_ntop(AF_INET, &a, text, sizeof text);
            found[inode] = std::string(text) + ":" + std::to_string(port);
        }
    }
    return {};
}

// The socket inodes among the process's open files.
std::vector<unsigned long> socket_inodes(pid_t pid) {
    std::vector<unsigned long> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return inodes;
    while (dirent* entry = ::readdir(d)) {
        char target[64];
        std::string link = dir + "/" + entry->d_name;
        // readlink writes no NUL, so one byte is kept free for it. "." and "..", and fd folders of
        // processes that cannot be read, yield no inodes.
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strncmp(target, "socket:[", 8) == 0)
            inodes.push_back(std::strtoul(target + 8, nullptr, 10));
    }
    ::closedir(d);
    return inodes;
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* entry = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are all digits are kept, so "self" and other non-pid entries fail the
        // *end check.
        if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return pids;
}

}  // namespace

Result<std::vector<PortListener>> loopback_listeners(std::uint16_t port, pid_t group) {
    std::map<unsigned long, std::string> sockets;
    if (auto r = read_table("/proc/net/tcp", false, port, sockets); !r)
        return std::unexpected(r.error());
    if (auto r = read_table("/proc/net/tcp6", true, port, sockets); !r)
        return std::unexpected(r.error());
    std::map<unsigned long, PortListener> listeners;
    // Keyed by inode, so each socket yields exactly one PortListener, and the result comes out in
    // inode order.
    for (const auto& [inode, address] : sockets) listeners[inode].address = address;

    auto record = [&](pid_t pid, pid_t pgid) {
        bool held = false;
        for (unsigned long inode : socket_inodes(pid)) {
            auto it = listeners.find(inode);
            if (it == listeners.end()) continue;
            it->second.holders.push_back({pid, pgid, detail::program_name(pid)});
            held = true;
        }
        return held;
    };
    if (group > 0) {
        // Group members are recorded with the group as their pgid, with no getpgid call.
        for (pid_t pid : detail::group_members(group)) record(pid, group);
    }
    bool all_held = true;
    for (const auto& [inode, l] : listeners) all_held = all_held && !l.holders.empty();
    // With no matching sockets, all_held stays true and no full scan is made.
    if (!all_held) {
        for (pid_t pid : all_processes()) {
            pid_t pgid = ::getpgid(pid);
            // Skips group members so they are not listed twice as holders.
            if (group > 0 && pgid == group) continue;
            record(pid, pgid);
        }
    }
    std::vector<PortListener> result;
    for (auto& [inode, l] : listeners) result.push_back(std::move(l));
    return result;
}

}  // namespace fw::plugins::shell
