// Process launching: the sidecar path rule, the child's environment, draining and killing.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "framework/plugins/shell.h"

namespace shell = fw::plugins::shell;
using namespace std::chrono_literals;

namespace {

struct PathCase {
    const char* executable;
    const char* name;
    shell::Platform platform;
    const char* expected;  // nullptr: resolution fails
};

TEST(SidecarPath, FollowsTheRuleOfEachPlatform) {
    using enum shell::Platform;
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
                EXPECT_FALSE(r.error().text().empty());
            }
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().text();
            EXPECT_EQ(r->string(), c.expected);
        }
    }
}

shell::Command sh(const std::string& script) {
    shell::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

std::optional<shell::CommandEvent> wait_terminated(shell::EventReceiver& rx) {
    while (auto e = rx.recv()) {
        if (e->kind == shell::CommandEvent::Kind::Terminated) return e;
    }
    return std::nullopt;
}

TEST(SpawnChild, LaterVariablesReplaceInheritedOnesInOrder) {
    ::setenv("SPAWN_TEST_INHERITED", "old", 1);
    ::setenv("SPAWN_TEST_KEPT", "kept", 1);
    auto c =
        sh("echo \"$SPAWN_TEST_INHERITED|$SPAWN_TEST_KEPT|$SPAWN_TEST_NEW|$SPAWN_TEST_EMPTY|$#\"");
    shell::set_child_env(c, "SPAWN_TEST_INHERITED", "new");
    shell::set_child_env(c, "SPAWN_TEST_NEW", "a");
    shell::set_child_env(c, "SPAWN_TEST_NEW", "b");
    shell::set_child_env(c, "SPAWN_TEST_EMPTY", "");
    auto spawned = shell::spawn_child(std::move(c));
    ASSERT_TRUE(spawned) << spawned.error().text();
    auto& [rx, child] = *spawned;
    std::string out;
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
    EXPECT_EQ(last->kind, shell::CommandEvent::Kind::Terminated);
    EXPECT_EQ(last->code, 4);
}

TEST(SpawnChild, MissingProgramFailsWithTheSystemMessage) {
    shell::Command c;
    c.program = "/nonexistent/binaries/bun-server";
    auto spawned = shell::spawn_child(std::move(c));
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().text(), "No such file or directory (os error 2)");
}

TEST(SpawnChild, OutputIsDrainedWhenNobodyReadsIt) {
    // 32 MiB on each stream is far more than a pipe holds; unread pipes would stall the child.
    auto spawned = shell::spawn_child(
        sh("head -c 33554432 /dev/zero; head -c 33554432 /dev/zero >&2; exit 3"));
    ASSERT_TRUE(spawned);
    auto [rx, child] = std::move(*spawned);
    pid_t pid = child.pid();
    { auto dropped = std::move(rx); }
    // The waiter reaps the child once it has written everything and ended.
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        ended = ::kill(pid, 0) != 0;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(shell::kill_child(std::move(child)));
}

TEST(KillChild, KillsARunningChildAndReapsIt) {
    auto spawned = shell::spawn_child(sh("sleep 30"));
    ASSERT_TRUE(spawned);
    auto& [rx, child] = *spawned;
    pid_t pid = child.pid();
    ASSERT_TRUE(shell::kill_child(std::move(child)));
    // Reaped before kill_child returned: the pid no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    auto end = wait_terminated(rx);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGKILL);
}

TEST(KillChild, AChildThatEndedCountsAsKilled) {
    auto spawned = shell::spawn_child(sh("exit 0"));
    ASSERT_TRUE(spawned);
    auto& [rx, child] = *spawned;
    auto end = wait_terminated(rx);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0);
    EXPECT_TRUE(shell::kill_child(std::move(child)));
}

}  // namespace
