// The shell's tray menu and icon handlers, driven through the headless backend in a forked shell
// that runs against the stand-in server.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/headless.h"
#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Hides the window the way a close request does, so each step starts from a hidden window.
void hide_main() { fw::headless::request_close("main"); }

// What one injected event did: the window operations it caused and the window's state after.
std::string outcome_of(const std::function<void()>& inject) {
    // Counts the operations the headless backend already holds, so the text lists only the
    // operations this one event added and none from earlier steps.
    auto before = fw::headless::operations().size();
    inject();
    auto ops = fw::headless::operations();
    std::string text;
    // Joins the new operations with commas and no spaces, e.g. "show main,focus main". With no new
    // operation the text stays empty, so the result starts with " visible=".
    for (auto i = before; i < ops.size(); ++i) text += (text.empty() ? "" : ",") + ops[i];
    // A missing window reads as neither visible nor focused.
    auto w = fw::headless::window("main");
    text += std::string(" visible=") + (w && w->visible ? "1" : "0");
    text += std::string(" focused=") + (w && w->focused ? "1" : "0");
    // The window's last script is added only when the final recorded operation is an eval on main,
    // so a script left by an earlier case never shows up in a later outcome.
    if (w && !w->scripts.empty() && ops.back() == "eval main")
        text += " script=" + w->scripts.back();
    return text;
}

// The lines of standard error that end with the text.
std::size_t lines_ending_with(const ShellRun& run, const std::string& text) {
    std::istringstream in(run.stderr_text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        // Checks the length first so the start offset given to compare cannot wrap. The text must
        // be the very end of the line, so a log record only counts when nothing follows the
        // matched text.
        if (line.size() >= text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0)
            ++n;
    }
    return n;
}

// One menu click: the id sent, whether main is hidden before the click, and the exact text
// outcome_of must return for it.
struct MenuCase {
    std::string id;
    bool hidden_first;
    std::string outcome;
};

// Main is shown and then focused, in that order, and ends visible and focused.
const std::string kShown = "show main,focus main visible=1 focused=1";
// No operation at all, hence the leading space, and the window stays hidden. Every case expecting
// this hides the window first.
const std::string kUnchanged = " visible=0 focused=0";

// The notes are matched to these cases by index, so the order of this table is the order of the
// clicks.
const MenuCase kMenuCases[] = {
    {"open", true, kShown},
    {"open", false, kShown},  // a visible window gets the focus again
    {"new_session", true,
     // The 47-byte script, with no line feed.
     "show main,focus main,eval main visible=1 focused=1 "
     "script=window.location.href = 'http://localhost:3579';"},
    // Ids are compared byte for byte.
    {"Quit", true, kUnchanged},
    {"open ", true, kUnchanged},
    {"OPEN", true, kUnchanged},
    {"new-session", true, kUnchanged},
    {"", true, kUnchanged},
};

TEST(TrayMenu, EachIdActsOnTheMainWindowAndQuitEndsTheProcess) {
    auto run = run_shell({.driver = [] {
        // A lone note makes the size assertion fail instead of leaving the run waiting.
        if (!wait_main_shown()) return driver_note("never shown");
        for (const auto& c : kMenuCases) {
            if (c.hidden_first) hide_main();
            driver_note(outcome_of([&] { fw::headless::click_menu_item(c.id); }));
        }
        // Quit comes last, after every case has written its note. It also ends the process, so no
        // note follows it.
        hide_main();
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), std::size(kMenuCases)) << run.stderr_text;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i], kMenuCases[i].outcome) << "id \"" << kMenuCases[i].id << "\"";
    }
    // Each id that changed nothing must give exactly one warning ending with that id. For the
    // empty id, this is the line that ends right after the colon and space.
    for (const auto& c : kMenuCases) {
        if (c.outcome != kUnchanged) continue;
        EXPECT_EQ(lines_ending_with(run, "WARN  orvantine::tray] Unknown tray menu event: " + c.id),
                  1u)
            << "id \"" << c.id << "\"\n"
            << run.stderr_text;
    }
    // Five ids in the table expect no change. Exactly five such lines means "quit" itself was
    // never reported as unknown.
    EXPECT_EQ(run.lines_containing("Unknown tray menu event").size(), 5u);
    EXPECT_EQ(lines_ending_with(run, "INFO  orvantine::tray] Quit requested from tray"), 1u);
    // Quit must also stop the sidecar the shell started: its pid was recorded, and the process is
    // gone by the time the shell exits.
    ASSERT_TRUE(run.sidecar_pid);
    EXPECT_FALSE(run.sidecar_alive_at_exit);
    EXPECT_TRUE(run.log_has("Sidecar killed successfully")) << run.stderr_text;
}

TEST(TrayMenu, QuitIsRequestedEvenWhenItsRecordIsFilteredOut) {
    // At log level error the info record of the quit is filtered out, yet the quit must still end
    // the process and the sidecar.
    auto run = run_shell({.env = {{"ORVANTINE_LOG", "error"}}, .driver = [] {
                              // The result of the wait is ignored: quit is sent either way.
                              wait_main_shown();
                              fw::headless::click_menu_item("quit");
                          }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_FALSE(run.log_has("Quit requested from tray"));
    EXPECT_FALSE(run.sidecar_alive_at_exit);
}

TEST(TrayMenu, FailedWindowStepsAreWarnedAndTheNextStepStillRuns) {
    auto run = run_shell({.driver = [] {
        if (!wait_main_shown()) return driver_note("never shown");
        hide_main();
        // Each named operation is set to fail with the given message. The outcome below still
        // lists all three, so a failed show does not stop focus or eval.
        fw::headless::fail_operation("show", "no screen");
        fw::headless::fail_operation("focus", "not allowed");
        fw::headless::fail_operation("eval", "page gone");
        driver_note(outcome_of([] { fw::headless::click_menu_item("new_session"); }));
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.driver_notes(),
              std::vector<std::string>{"show main,focus main,eval main visible=0 focused=0"});
    auto warns = run.lines_containing("WARN  orvantine::tray]");
    // One warning per failed step, in step order, each naming the step and its error text.
    ASSERT_EQ(warns.size(), 3u) << run.stderr_text;
    EXPECT_NE(warns[0].find("] show: no screen"), std::string::npos) << warns[0];
    EXPECT_NE(warns[1].find("] focus: not allowed"), std::string::npos) << warns[1];
    EXPECT_NE(warns[2].find("] eval: page gone"), std::string::npos) << warns[2];
}

// One event sent to a tray icon, and whether it should bring up main.
struct IconCase {
    const char* name;
    fw::TrayIconEvent::Kind kind;
    fw::MouseButton button;
    fw::ButtonState state;
    bool other_icon;  // sent for an icon other than the shell's
    bool shows;
};

using Kind = fw::TrayIconEvent::Kind;
using fw::ButtonState;
using fw::MouseButton;

// Each case differs from the first in one field: the button, the state, the kind or the icon id.
// Kinds other than Click reuse left and released, so only the kind changes.
const IconCase kIconCases[] = {
    {"left released", Kind::Click, MouseButton::Left, ButtonState::Released, false, true},
    {"left pressed", Kind::Click, MouseButton::Left, ButtonState::Pressed, false, false},
    {"right pressed", Kind::Click, MouseButton::Right, ButtonState::Pressed, false, false},
    {"right released", Kind::Click, MouseButton::Right, ButtonState::Released, false, false},
    {"middle released", Kind::Click, MouseButton::Middle, ButtonState::Released, false, false},
    {"left double click", Kind::DoubleClick, MouseButton::Left, ButtonState::Released, false,
     false},
    {"enter", Kind::Enter, MouseButton::Left, ButtonState::Released, false, false},
    {"move", Kind::Move, MouseButton::Left, ButtonState::Released, false, false},
    {"leave", Kind::Leave, MouseButton::Left, ButtonState::Released, false, false},
    {"left released on another icon", Kind::Click, MouseButton::Left, ButtonState::Released, true,
     false},
};

TEST(TrayIcon, OnlyALeftReleaseOnTheShellsIconShowsTheWindow) {
    auto run = run_shell({.driver = [] {
        if (!wait_main_shown()) return driver_note("never shown");
        // The shell's icon is taken to be the tray whose spec has a menu. If several do, the last
        // one wins; if none does, the id stays empty.
        std::string shell_icon;
        for (const auto& t : fw::headless::trays())
            if (t.spec.menu) shell_icon = t.spec.id;
        for (const auto& c : kIconCases) {
            // Main is hidden before every event, so a show is visible in that event's outcome.
            hide_main();
            fw::TrayIconEvent e;
            e.kind = c.kind;
            e.button = c.button;
            e.state = c.state;
            // The other-icon case sends its left release under the id "main" instead of the
            // shell's icon id.
            e.id = c.other_icon ? "main" : shell_icon;
            driver_note(outcome_of([&] { fw::headless::send_tray_event(e); }));
        }
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), std::size(kIconCases)) << run.stderr_text;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i], kIconCases[i].shows ? kShown : kUnchanged) << kIconCases[i].name;
    }
    // No tray record starting with "show" was logged, which is the form a failed show step takes
    // in the failed-steps test.
    EXPECT_FALSE(run.log_has("orvantine::tray] show")) << run.stderr_text;
}

}  // namespace
