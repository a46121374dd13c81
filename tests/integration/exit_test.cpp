// Closing the main window, the exit paths and the sidecar's end.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "framework/headless.h"
#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

TEST(Close, CloseRequestForMainHidesItAndTheProcessGoesOn) {
    auto run = run_shell({.driver = [] {
        wait_main_shown();
        bool prevented = false;
        // request_close reports through the flag whether the close was prevented; for main it is
        // prevented and the window only hidden.
        fw::headless::request_close("main", &prevented);
        auto w = fw::headless::window("main");
        driver_note(std::string("prevented=") + (prevented ? "1" : "0"));
        driver_note(std::string("exists=") + (w ? "1" : "0"));
        driver_note(std::string("visible=") + (w && w->visible ? "1" : "0"));
        // The process is still there and answers: bring the window back and quit.
        fw::headless::click_menu_item("open");
        auto again = fw::headless::window("main");
        driver_note(std::string("shown_again=") + (again && again->visible ? "1" : "0"));
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.driver_notes(),
              (std::vector<std::string>{"prevented=1", "exists=1", "visible=0", "shown_again=1"}));
    auto names = run.operation_names();
    // The harness records each backend operation by name. "hide main" shows that the close went
    // through a real hide.
    EXPECT_NE(std::find(names.begin(), names.end(), "hide main"), names.end());
}

TEST(Close, FailedHideIsWarnedAndTheWindowStays) {
    auto run = run_shell({.driver = [] {
        wait_main_shown();
        // Makes the headless backend fail hide operations with this text, so the close handler's
        // failure path runs.
        fw::headless::fail_operation("hide", "the window manager refused");
        bool prevented = false;
        fw::headless::request_close("main", &prevented);
        auto w = fw::headless::window("main");
        std::string note = "prevented=";
        note += prevented ? "1" : "0";
        note += " visible=";
        note += w && w->visible ? "1" : "0";
        driver_note(note);
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // The close is still prevented when the hide fails, leaving the window visible and a warning
    // in the log.
    EXPECT_EQ(run.driver_notes(), std::vector<std::string>{"prevented=1 visible=1"});
    EXPECT_TRUE(run.log_has("WARN  orvantine] Failed to hide window: the window manager refused"))
        << run.stderr_text;
}

TEST(Exit, QuitKillsTheSidecarBeforeTheProcessEnds) {
    auto run = run_shell({.driver = [] {
        wait_main_shown();
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_TRUE(run.sidecar_pid);
    // The harness checks the sidecar at the moment the shell's exit becomes observable; quitting
    // must already have killed it.
    EXPECT_FALSE(run.sidecar_alive_at_exit);
    EXPECT_TRUE(run.log_has("INFO  orvantine::tray] Quit requested from tray"));
    EXPECT_TRUE(run.log_has("INFO  orvantine] Sidecar killed successfully")) << run.stderr_text;
}

TEST(Exit, SidecarIsAlwaysGoneWhenTheExitCodeIsObservable) {
    // Repeats the quit 25 times, and every run must leave no sidecar alive at exit. Each run's
    // folder is removed before the next.
    for (int i = 0; i < 25; ++i) {
        auto run = run_shell({.driver = [] {
            wait_main_shown();
            fw::headless::click_menu_item("quit");
        }});
        ASSERT_EQ(run.exit_code, 0) << "run " << i << "\n" << run.stderr_text;
        ASSERT_TRUE(run.sidecar_pid) << "run " << i;
        ASSERT_FALSE(run.sidecar_alive_at_exit) << "run " << i;
        std::filesystem::remove_all(run.folder);
    }
}

TEST(Exit, SidecarDiesWithAShellThatIsKilledOutright) {
    auto run = run_shell({.driver = [] {
        wait_main_shown();
        ::kill(::getpid(), SIGKILL);
    }});
    // A process ended by a signal has no exit code.
    EXPECT_FALSE(run.exit_code);
    ASSERT_TRUE(run.sidecar_pid);
    bool gone = false;
    // Polls for up to 200 × 10 ms, about 2 s, for the sidecar to disappear.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !process_alive(*run.sidecar_pid);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    // The shell's own kill path never ran, so its success message must be absent.
    EXPECT_FALSE(run.log_has("Sidecar killed"));
}

}  // namespace
