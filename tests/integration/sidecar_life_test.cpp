// The sidecar's whole life: its process group ends on every way out of the shell, only our own
// sidecar may answer the health poll, and the key reaches only the sidecar.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "framework/headless.h"
#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The group's members still alive after `limit`.
std::vector<pid_t> group_left_after(pid_t group, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = live_group_members(group);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        left = live_group_members(group);
    }
    return left;
}

// One way to end the shell. A positive signal is sent to the shell's own process from its driver.
struct Way {
    const char* name;
    int signal;  // 0: "Quit" from the tray, -1: the poll gives up
};

// Each of the 2 kinds runs with each of the 6 ways, 12 shells in all, and each run's folder is
// removed at its end.
TEST(SidecarGroup, EndsOnEveryWayOut) {
    const std::pair<const char*, const char*> kinds[] = {
        {"a sidecar with a child", "STANDIN_CHILD"},
        {"a wrapper script", "STANDIN_WRAP"},
    };
    const Way ways[] = {
        {"quit", 0},        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},
        {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}, {"give-up", -1},
    };
    for (const auto& [kind, var] : kinds) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(kind) + ", " + way.name);
            ShellOptions options;
            options.env[var] = "1";
            options.env["STANDIN_TERM_RECORD"] = "term.log";
            options.timeout = 60s;
            // Health checks are answered with 503, so the shell gives up on its own and exits 1
            // with no driver.
            if (way.signal == -1) {
                options.env["STANDIN_MODE"] = "status:503";
            } else {
                int sig = way.signal;
                options.driver = [sig] {
                    wait_main_shown();
                    if (sig == 0)
                        fw::headless::click_menu_item("quit");
                    else
                        ::kill(::getpid(), sig);
                };
            }
            auto run = run_shell(options);
            ASSERT_FALSE(run.timed_out) << run.stderr_text;
            ASSERT_TRUE(run.sidecar_group) << run.stderr_text;
            // The server runs inside the group that the shell started, not as its leader when
            // a wrapper started it.
            if (std::string(var) == "STANDIN_WRAP") {
                EXPECT_NE(*run.sidecar_group, *run.sidecar_pid);
            }
            if (way.signal > 0) {
                EXPECT_EQ(run.end_signal, way.signal) << run.stderr_text;
            } else {
                // Exit code 0 for quit, 1 for give-up.
                EXPECT_EQ(run.exit_code, way.signal == 0 ? 0 : 1) << run.stderr_text;
            }
            if (way.signal == SIGKILL) {
                // The guard acts once the shell is gone: a bounded moment later.
                EXPECT_EQ(group_left_after(*run.sidecar_group, 3s), std::vector<pid_t>{});
            } else {
                // Every way except SIGKILL leaves no group member alive at exit, and the shell
                // logs that it killed the sidecar.
                EXPECT_EQ(run.group_alive_at_exit, std::vector<pid_t>{}) << run.stderr_text;
                EXPECT_TRUE(run.log_has("INFO  orvantine] Sidecar killed successfully"))
                    << run.stderr_text;
            }
            // Asked with a signal it could catch before anything harsher.
            EXPECT_EQ(read_text(run.folder / "term.log"), "term\n");
            EXPECT_FALSE(run.log_has("exited unexpectedly")) << run.stderr_text;
            // Kills survivors of a failed case so they do not hold the port during the next run.
            for (pid_t left : live_group_members(*run.sidecar_group)) ::kill(left, SIGKILL);
            std::filesystem::remove_all(run.folder);
        }
    }
}

TEST(SidecarGroup, AnEndThatNobodyAskedForIsWarnedWithItsCodeOrSignal) {
    // Kills the sidecar behind the shell's back, by the pid in its report file. It then waits up
    // to 500 steps of 10 ms for the shell to log the exit before quitting, so quit finds the
    // sidecar already gone.
    auto run = run_shell({.driver = [] {
        wait_main_shown();
        std::ifstream report("sidecar.env");
        for (std::string line; std::getline(report, line);) {
            // rfind at position 0 checks only for a "pid=" prefix.
            if (line.rfind("pid=", 0) == 0) ::kill(std::stoi(line.substr(4)), SIGKILL);
        }
        // The shell's own log (standard error goes to the run's folder) tells when it noticed.
        for (int i = 0;
             i < 500 && read_text("stderr.log").find("exited unexpectedly") == std::string::npos;
             ++i)
            std::this_thread::sleep_for(10ms);
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(run.log_has("WARN  orvantine] Sidecar exited unexpectedly by signal 9 (SIGKILL)"))
        << run.stderr_text;
    EXPECT_TRUE(run.log_has("INFO  orvantine] Sidecar had already exited; nothing to kill"))
        << run.stderr_text;
    EXPECT_FALSE(run.log_has("Sidecar killed successfully"));
}

// An impostor that already holds the port on either family, or on both, keeps our sidecar from
// being ready even when ours listens on both. Without one, every family of ours is ready.
TEST(PortOwner, OnlyOurOwnSidecarIsReady) {
    struct Case {
        const char* impostor;  // family the impostor listens on: "4", "6", "both"; "" for none
        const char* ours;      // family our sidecar listens on
        bool ready;
    };
    const Case cases[] = {
        {"", "4", true},      {"", "6", true},      {"", "both", true},
        {"6", "both", false}, {"4", "both", false}, {"both", "both", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("impostor ") + c.impostor + ", ours " + c.ours);
        std::optional<StandIn> impostor;
        if (*c.impostor) {
            std::map<std::string, std::string> env{{"STANDIN_MODE", "ready"}};
            // "both" leaves STANDIN_FAMILY unset; the table uses that setting for listening on
            // both families.
            if (std::string(c.impostor) != "both") env["STANDIN_FAMILY"] = c.impostor;
            impostor.emplace(env);
            // Waits up to 5 s so the impostor holds the port before the shell starts.
            ASSERT_TRUE(impostor->wait_listening(5s));
        }
        ShellOptions options;
        if (std::string(c.ours) != "both") options.env["STANDIN_FAMILY"] = c.ours;
        options.timeout = 60s;
        // The give-up path shows the window too: only a ready run is ended by "Quit".
        if (c.ready) {
            options.driver = [] {
                wait_main_shown();
                fw::headless::click_menu_item("quit");
            };
        }
        auto run = run_shell(options);
        if (c.ready) {
            EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
            EXPECT_TRUE(run.log_has("Server ready after")) << run.stderr_text;
        } else {
            EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
            EXPECT_FALSE(run.log_has("Server ready")) << run.stderr_text;
            // The warning names what holds the port.
            auto warned = run.lines_containing("WARN  orvantine::server] Health check attempt 1: ");
            ASSERT_FALSE(warned.empty()) << run.stderr_text;
            // Every not-ready case starts an impostor, so its pid is there to look for in the
            // first warning.
            EXPECT_NE(warned[0].find("pid " + std::to_string(impostor->pid()) + " bun-server"),
                      std::string::npos)
                << warned[0];
            auto names = run.operation_names();
            // On the give-up path the main window also runs a script, recorded as the operation
            // "eval main".
            EXPECT_NE(std::find(names.begin(), names.end(), "eval main"), names.end());
        }
        std::filesystem::remove_all(run.folder);
    }
}

TEST(ApiKey, IsTakenOutOfTheShellsEnvironmentAndHandedOnlyToTheSidecar) {
    struct Case {
        const char* key;
        const char* api_key;
        bool warned;
    };
    // A valid key reaches the sidecar unchanged as API_KEY. Invalid UTF-8 gives an empty API_KEY
    // and a warning.
    const Case cases[] = {
        {"k3y-9a8b", "k3y-9a8b", false},
        {"bad-\xff-utf8", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api_key);
        auto run = run_shell({.env = {{"ORVANTINE_API_KEY", c.key}}, .driver = [] {
                                  wait_main_shown();
                                  // The driver runs inside the shell, so this reads the shell's
                                  // environment after startup has removed the key.
                                  driver_note(std::getenv("ORVANTINE_API_KEY") ? "set" : "unset");
                                  fw::headless::click_menu_item("quit");
                              }});
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        EXPECT_EQ(run.driver_notes(), std::vector<std::string>{"unset"});
        EXPECT_EQ(run.sidecar_env["API_KEY"], c.api_key);
        EXPECT_FALSE(run.sidecar_env.count("ORVANTINE_API_KEY"));
        EXPECT_EQ(run.log_has("WARN  orvantine] ORVANTINE_API_KEY is not valid UTF-8; the sidecar "
                              "gets an empty API_KEY"),
                  c.warned)
            << run.stderr_text;
        // The raw key must not appear in the shell's standard error in either case.
        EXPECT_EQ(run.stderr_text.find(c.key), std::string::npos);
        std::filesystem::remove_all(run.folder);
    }
}

}  // namespace
