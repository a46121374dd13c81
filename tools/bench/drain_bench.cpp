// What a child's unread output costs the process that started it: a child writes to both streams
// as fast as it can, nobody reads them, and the launcher's own CPU time is measured.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/plugins/shell.h"

namespace shell = fw::plugins::shell;

namespace {

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main() {
    shell::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "cat /dev/zero & exec cat /dev/zero >&2"};
    auto spawned = shell::spawn_child(std::move(command));
    if (!spawned) {
        std::fprintf(stderr, "spawn: %s\n", spawned.error().text().c_str());
        return 1;
    }
    auto [events, child] = std::move(*spawned);
    { auto dropped = std::move(events); }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("unread output of a flooding child: %.2f cores of the launcher\n", cpu / wall);
    (void)shell::kill_child(std::move(child));
    return 0;
}
