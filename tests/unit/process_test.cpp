// Process launching: the sidecar path rule, the child's environment, draining and killing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/plugins/shell.h"

namespace shell = fw::plugins::shell;
using namespace std::chrono_literals;

namespace {

// One row of sidecar_path: executable is the running program's path, name the sidecar relative to
// its folder, and expected the full result.
struct PathCase {
    const char* executable;
    const char* name;
    shell::Platform platform;
    const char* expected;  // nullptr: resolution fails
};

TEST(SidecarPath, FollowsTheRuleOfEachPlatform) {
    using enum shell::Platform;
    // In /opt/app/deps/orvantine the folder's last part is exactly deps, so it is dropped to give
    // /opt/app; Deps, or a deps higher up, stays. On Windows .exe is appended unless the name
    // already ends in a lowercase .exe, so .EXE gets a second one. An empty path, or a bare name
    // with no folder, gives an error.
    const PathCase cases[] = {
        {"/opt/app/orvantine", "binaries/bun-server", Linux, "/opt/app/binaries/bun-server"},
        {"/opt/app/deps/orvantine", "binaries/bun-server", Linux, "/opt/app/binaries/bun-server"},
        {"/opt/deps/app/orvantine", "binaries/bun-server", Linux,
         "/opt/deps/app/binaries/bun-server"},
        {"/opt/app/Deps/orvantine", "binaries/bun-server", Linux,
         "/opt/app/Deps/binaries/bun-server"},
        {"/opt/app/orvantine", "binaries/bun-server", Windows, "/opt/app/binaries/bun-server.exe"},
        {"/opt/app/deps/orvantine", "binaries/bun-server", Windows,
         "/opt/app/binaries/bun-server.exe"},
        {"/opt/app/orvantine", "binaries/bun-server.exe", Windows,
         "/opt/app/binaries/bun-server.exe"},
        {"/opt/app/orvantine", "binaries/bun-server.EXE", Windows,
         "/opt/app/binaries/bun-server.EXE.exe"},
        {"/opt/app/orvantine", "binaries/bun.server", Windows, "/opt/app/binaries/bun.server.exe"},
        {"", "binaries/bun-server", Linux, nullptr},
        {"orvantine", "binaries/bun-server", Windows, nullptr},
    };
    for (const auto& c : cases) {
        auto r = shell::sidecar_path(c.executable, c.name, c.platform);
        SCOPED_TRACE(std::string(c.executable) + " + " + c.name);
        if (!c.expected) {
            EXPECT_FALSE(r.has_value());
            if (!r) {
                // A failure must carry a message.
                EXPECT_FALSE(r.error().text().empty());
            }
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().text();
            EXPECT_EQ(r->string(), c.expected);
        }
    }
}

// Runs the script through /bin/sh -c so traps, background jobs and redirection work.
shell::Command sh(const std::string& script) {
    shell::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

// Reads events until the Terminated one and returns it, or nullopt if recv ends the stream first.
std::optional<shell::CommandEvent> wait_terminated(shell::EventReceiver& rx) {
    while (auto e = rx.recv()) {
        if (e->kind == shell::CommandEvent::Kind::Terminated) return e;
    }
    return std::nullopt;
}

TEST(SpawnChild, LaterVariablesReplaceInheritedOnesInOrder) {
    ::setenv("SPAWN_TEST_INHERITED", "old", 1);
    ::setenv("SPAWN_TEST_KEPT", "kept", 1);
    // $# counts positional parameters, which is 0 here because only -c and the script are passed.
    auto c =
        sh("echo \"$SPAWN_TEST_INHERITED|$SPAWN_TEST_KEPT|$SPAWN_TEST_NEW|$SPAWN_TEST_EMPTY|$#\"");
    // Replacing an inherited name overrides it, setting a name twice keeps the last value, and an
    // empty value still sets the variable, so the output is new|kept|b||0.
    shell::set_child_env(c, "SPAWN_TEST_INHERITED", "new");
    shell::set_child_env(c, "SPAWN_TEST_NEW", "a");
    shell::set_child_env(c, "SPAWN_TEST_NEW", "b");
    shell::set_child_env(c, "SPAWN_TEST_EMPTY", "");
    auto spawned = shell::spawn_child(std::move(c));
    ASSERT_TRUE(spawned) << spawned.error().text();
    auto& [rx, child] = *spawned;
    std::string out;
    // The loop ends when recv returns nothing, after every event has been delivered.
    while (auto e = rx.recv()) {
        if (e->kind == shell::CommandEvent::Kind::Stdout) out += e->data;
    }
    EXPECT_EQ(out, "new|kept|b||0\n");
}

TEST(SpawnChild, TheEndComesAfterEverythingWrittenToTheStreams) {
    // The child ends at once; what it left behind writes to the inherited streams later.
    auto spawned = shell::spawn_child(sh("(sleep 0.3; echo late; echo err >&2) & exit 4"));
    ASSERT_TRUE(spawned) << spawned.error().text();
    auto& [rx, child] = *spawned;
    std::string out, err;
    std::optional<shell::CommandEvent> last;
    while (auto e = rx.recv()) {
        if (e->kind == shell::CommandEvent::Kind::Stdout) out += e->data;
        if (e->kind == shell::CommandEvent::Kind::Stderr) err += e->data;
        last = std::move(e);
    }
    EXPECT_EQ(out, "late\n");
    EXPECT_EQ(err, "err\n");
    ASSERT_TRUE(last);
    // Terminated must come after the late output, not at the moment the child itself ended.
    EXPECT_EQ(last->kind, shell::CommandEvent::Kind::Terminated);
    EXPECT_EQ(last->code, 4);
}

TEST(SpawnChild, MissingProgramFailsWithTheSystemMessage) {
    shell::Command c;
    c.program = "/nonexistent/binaries/bun-server";
    auto spawned = shell::spawn_child(std::move(c));
    ASSERT_FALSE(spawned);
    // The text is the system's message for a missing file with the os error number appended.
    EXPECT_EQ(spawned.error().text(), "No such file or directory (os error 2)");
}

TEST(SpawnChild, OutputIsDrainedWhenNobodyReadsIt) {
    // 32 MiB on each stream is far more than a pipe holds; unread pipes would stall the child.
    auto spawned = shell::spawn_child(
        sh("head -c 33554432 /dev/zero; head -c 33554432 /dev/zero >&2; exit 3"));
    ASSERT_TRUE(spawned);
    // Moving out of the pair lets the receiver be destroyed below while the child keeps running.
    auto [rx, child] = std::move(*spawned);
    pid_t pid = child.pid();
    { auto dropped = std::move(rx); }
    // The waiter reaps the child once it has written everything and ended.
    bool ended = false;
    // Polls up to 2000 times at 10 ms, about 20 seconds, until signal 0 reports the pid gone.
    for (int i = 0; i < 2000 && !ended; ++i) {
        ended = ::kill(pid, 0) != 0;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
    // kill_child still succeeds on a child the waiter has already reaped.
    EXPECT_TRUE(shell::kill_child(std::move(child)));
}

TEST(KillChild, KillsARunningChildAndReapsIt) {
    auto spawned = shell::spawn_child(sh("sleep 30"));
    ASSERT_TRUE(spawned);
    auto& [rx, child] = *spawned;
    // The pid is saved first because child is moved into kill_child.
    pid_t pid = child.pid();
    auto killed = shell::kill_child(std::move(child));
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, shell::KillOutcome::Killed);
    // Reaped before kill_child returned: the pid no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    auto end = wait_terminated(rx);
    ASSERT_TRUE(end);
    // Asked first with a signal it may catch.
    EXPECT_EQ(end->signal, SIGTERM);
}

TEST(KillChild, AChildThatEndedIsReportedAsEnded) {
    auto spawned = shell::spawn_child(sh("exit 0"));
    ASSERT_TRUE(spawned);
    auto& [rx, child] = *spawned;
    auto end = wait_terminated(rx);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0);
    auto killed = shell::kill_child(std::move(child));
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, shell::KillOutcome::AlreadyEnded);
}

// Reads the lines the child writes until it has written `count` of them.
std::vector<std::string> read_lines(shell::EventReceiver& rx, std::size_t count) {
    std::string out;
    std::vector<std::string> lines;
    // Can return more than count lines when one chunk holds several.
    while (lines.size() < count) {
        auto e = rx.recv();
        // If the stream ends early, fewer than count lines come back.
        if (!e) break;
        if (e->kind != shell::CommandEvent::Kind::Stdout) continue;
        out += e->data;
        // Splits every complete line out of the buffer; a partial line waits in out for the next
        // chunk.
        for (auto nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n')) {
            lines.push_back(out.substr(0, nl));
            out.erase(0, nl + 1);
        }
    }
    return lines;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone. Plain reads: a stream
// read of a process that vanishes meanwhile throws.
char process_state(pid_t pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    std::string_view line(buf, static_cast<std::size_t>(n));
    // The command name in parentheses may itself contain spaces or ')', so the last ')' is used;
    // the state letter sits two characters after it, past a space.
    auto close = line.rfind(')');
    // 0 also covers a stat line cut short before the state letter.
    return close == std::string_view::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// With a zero limit this checks once: if the process is still there, the deadline has already
// passed and it returns false.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A zombie waiting for its reaper is gone as far as anyone can tell.
        char state = process_state(pid);
        if (state == 0 || state == 'Z') return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

TEST(KillChild, EndsEverythingTheChildStartedEvenWhatLeftItsGroupOrParent) {
    // The child leads its own group. What it starts stays in that group unless it moves to a
    // session of its own, and stays its descendant unless a double fork orphans it: all of them
    // end with it.
    auto spawned = shell::spawn_child(
        sh("sleep 30 & echo $!; setsid sleep 30 & echo $!; (setsid sleep 30 & echo $!); "
           "echo $$ $(ps -o pgid= -p $$); wait"));
    ASSERT_TRUE(spawned) << spawned.error().text();
    auto& [rx, child] = *spawned;
    auto lines = read_lines(rx, 4);
    ASSERT_EQ(lines.size(), 4u);
    pid_t grandchild = std::stoi(lines[0]), detached = std::stoi(lines[1]),
          orphan = std::stoi(lines[2]);
    // The child leads its own process group, so its group id equals its pid.
    EXPECT_EQ(child.process_group(), child.pid());
    std::istringstream leader(lines[3]);
    pid_t sh_pid = 0, sh_group = 0;
    leader >> sh_pid >> sh_group;
    EXPECT_EQ(sh_group, sh_pid);
    EXPECT_EQ(sh_pid, child.pid());
    auto killed = shell::kill_child(std::move(child));
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, shell::KillOutcome::Killed);
    // Gone before kill_child returned.
    for (pid_t pid : {grandchild, detached, orphan}) {
        // 0ms makes this a single check: each process must already be gone when kill_child
        // returns.
        EXPECT_TRUE(gone_within(pid, 0ms)) << pid;
        // Anything left is killed so a failing run leaves no 30-second sleeps behind.
        if (!gone_within(pid, 0ms)) ::kill(pid, SIGKILL);
    }
}

TEST(KillChild, SignalsInTurn) {
    struct Case {
        const char* script;
        std::optional<int> code, signal;
    };
    const Case cases[] = {
        // A handler for SIGTERM runs and the program ends as it chooses.
        {"trap 'echo term; exit 7' TERM; echo up; while :; do sleep 0.05; done", 7, std::nullopt},
        // One that ignores SIGTERM gets SIGKILL after the grace.
        {"trap '' TERM; echo up; while :; do sleep 0.05; done", std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto command = sh(c.script);
        // Shortens the wait between SIGTERM and SIGKILL to 300 ms so the ignoring case ends
        // quickly.
        command.options.term_grace = 300ms;
        auto spawned = shell::spawn_child(std::move(command));
        ASSERT_TRUE(spawned);
        auto& [rx, child] = *spawned;
        // Waiting for "up" makes sure the trap is set before the kill; otherwise SIGTERM could end
        // the shell before its handler exists.
        ASSERT_EQ(read_lines(rx, 1), std::vector<std::string>{"up"});
        ASSERT_TRUE(shell::kill_child(std::move(child)));
        auto end = wait_terminated(rx);
        ASSERT_TRUE(end);
        // A trapped exit reports code 7 and no signal; a forced end reports SIGKILL and no code.
        EXPECT_EQ(end->code, c.code);
        EXPECT_EQ(end->signal, c.signal);
    }
}

TEST(SpawnChild, TheChildGetsItsThreePipesAndNothingElse) {
    // Left open without close-on-exec, as a library might.
    int stray = ::dup(STDIN_FILENO);
    auto spawned = shell::spawn_child(sh("exec ls /proc/self/fd"));
    ::close(stray);
    ASSERT_TRUE(spawned);
    auto& [rx, child] = *spawned;
    // ls itself holds the folder it lists as 3.
    EXPECT_EQ(read_lines(rx, 4), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_TRUE(wait_terminated(rx));
}

TEST(SpawnChild, TheEndIsReportedWithWhetherAKillWasAsked) {
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::optional<shell::ExitStatus> status;
    };
    // Runs once with a child that exits with 5 and once with one that is killed, and checks the
    // status handed to on_exit.
    for (bool kill : {false, true}) {
        // Shared with the callback so the state stays alive whenever on_exit runs.
        auto seen = std::make_shared<Seen>();
        auto command = sh(kill ? "sleep 30" : "exit 5");
        command.options.on_exit = [seen](const shell::ExitStatus& s) {
            std::lock_guard lk(seen->m);
            seen->status = s;
            seen->cv.notify_all();
        };
        auto spawned = shell::spawn_child(std::move(command));
        ASSERT_TRUE(spawned);
        auto& [rx, child] = *spawned;
        if (kill) {
            ASSERT_TRUE(shell::kill_child(std::move(child)));
        }
        std::unique_lock lk(seen->m);
        ASSERT_TRUE(seen->cv.wait_for(lk, 5s, [&] { return seen->status.has_value(); }));
        EXPECT_EQ(seen->status->kill_requested, kill);
        EXPECT_EQ(seen->status->code, kill ? std::nullopt : std::optional<int>(5));
        // A killed child is reported with SIGTERM and kill_requested set; a normal end has code 5
        // and no signal.
        EXPECT_EQ(seen->status->signal, kill ? std::optional<int>(SIGTERM) : std::nullopt);
    }
}

}  // namespace
