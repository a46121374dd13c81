// Fatal stops: the message on standard error and exit code 101, wherever they are raised.

#include "framework/fatal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/log.h"
#include "framework/runtime.h"
#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every test here closes windows by label, so the label passed in must be the one the test closes
// later, as "other" is below. The window is created hidden.
fw::AppContext one_window_context(const std::string& label = "main") {
    fw::AppContext ctx;
    ctx.settings.identifier = "org.example.test";
    fw::WindowSettings w;
    w.label = label;
    w.visible = false;
    ctx.settings.app.windows.push_back(w);
    return ctx;
}

// Builds and runs an application on the headless backend inside run_to_completion, as a process's
// main routine would.
[[noreturn]] void run_app_with(fw::AppBuilder builder, fw::AppContext ctx,
                               fw::RunEventHandler on_event = {}) {
    // The code that enter_main returns is handed to end_process, so this function never returns to
    // the caller. Tests therefore call it only inside run_in_child.
    int code = fw::enter_main([&] {
        auto rt = fw::build_async_runtime({.worker_threads = 2});
        fw::run_to_completion(
            *rt,
            [](fw::AppBuilder& b, fw::AppContext& c, fw::RunEventHandler& h) -> fw::Task<void> {
                // The coroutine's parameters refer to run_app_with's own builder, ctx and
                // on_event, which stay alive while run_to_completion runs. They are moved from
                // here into build_app and run_app.
                auto app = fw::build_app(std::move(b), std::move(c));
                // A failed build ends the process through fatal_stop with the error's text, so the
                // child exits 101 like every other fatal stop here.
                if (!app) fw::fatal_stop(app.error().text());
                fw::run_app(std::move(*app), std::move(h));
                co_return;
            }(builder, ctx, on_event));
    });
    // This runs only if the coroutine returned normally; the process ends with enter_main's code.
    fw::end_process(code);
}

// The real shell binary is run from a fresh folder, so the sidecar it looks for under that
// folder's binaries/ is absent. The start must end with 101 and report the missing path twice.
TEST(FatalStop, MissingSidecarEndsTheStartWith101) {
    // The shell on its own, in a folder with no binaries/ beside it.
    auto folder = make_temp_folder("orvantine-nosidecar");
    // overwrite_existing keeps copy_file from throwing if the file is already there.
    fs::copy_file(bin_dir() / "orvantine-headless", folder / "orvantine-headless",
                  fs::copy_options::overwrite_existing);
    // With the default replace option this sets exactly read, write and execute for the owner and
    // clears every other bit, so execl can run the copy.
    fs::permissions(folder / "orvantine-headless", fs::perms::owner_all);
    // The data folder and the trace file point inside the temp folder. execl returns only on
    // failure, and then _exit(127) ends the child without running the parent's exit handlers or
    // test teardown.
    auto r = run_in_child([&] {
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("FW_HEADLESS_TRACE", (folder / "trace.jsonl").c_str(), 1);
        // exe is kept in a named string so that its c_str stays valid for the execl call.
        std::string exe = (folder / "orvantine-headless").string();
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    });
    EXPECT_EQ(r.exit_code, 101) << r.stderr_text;
    // The message names the path it tried.
    const std::string error =
        (folder / "binaries" / "bun-server").string() + ": No such file or directory (os error 2)";
    // The same path and OS text appear in the spawn error and in the set-up failure, so the spawn
    // error is carried up word for word.
    EXPECT_NE(r.stderr_text.find("ERROR orvantine] Failed to spawn sidecar: " + error),
              std::string::npos)
        << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Failed to setup app: " + error), std::string::npos)
        << r.stderr_text;
    // The whole trace file is read into one string. A "create" operation shows the window was
    // made, and the missing "show" shows the start stopped before it was displayed.
    std::ifstream trace(folder / "trace.jsonl");
    std::string ops((std::istreambuf_iterator<char>(trace)), {});
    EXPECT_NE(ops.find("\"create\""), std::string::npos);
    EXPECT_EQ(ops.find("\"show\""), std::string::npos);
    fs::remove_all(folder);
}

// The window "create" operation is made to fail before the shell starts. The report uses the same
// "Failed to setup app:" prefix as a failing set-up hook.
TEST(FatalStop, WindowThatCannotBeCreatedStopsBeforeTheSetUp) {
    auto run = run_shell(
        {.prepare = [](const fs::path&) { fw::headless::fail_operation("create", "no display"); }});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.stderr_text.find("Failed to setup app: no display"), std::string::npos)
        << run.stderr_text;
    EXPECT_FALSE(run.log_has("DB path"));  // the set-up never ran
    EXPECT_TRUE(run.sidecar_env.empty());  // so no sidecar was started
}

TEST(FatalStop, DatabasePathThatIsNotUtf8) {
    // The byte 0xff cannot occur in valid UTF-8, so a database path built under this folder fails
    // the check before any sidecar is started.
    auto run = run_shell({.env = {{"XDG_DATA_HOME", "/tmp/orvantine-\xff-data"}}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.stderr_text.find("DB path must be valid UTF-8"), std::string::npos)
        << run.stderr_text;
    EXPECT_TRUE(run.sidecar_env.empty());
    // Removes the folder in case the run created it.
    fs::remove_all("/tmp/orvantine-\xff-data");
}

// The hook raises a fatal stop instead of returning an error. The child still exits 101, and the
// hook's own message reaches stderr.
TEST(FatalStop, RaisedInTheSetUpHook) {
    auto r = run_in_child([] {
        auto b = fw::new_app_builder();
        fw::set_setup_hook(b,
                           [](fw::App&) -> fw::Result<void> { fw::fatal_stop("set-up gave up"); });
        run_app_with(std::move(b), one_window_context());
    });
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.stderr_text.find("set-up gave up"), std::string::npos) << r.stderr_text;
}

// When the hook returns an error instead of stopping, the text gains the "Failed to setup app: "
// prefix and the exit code is still 101.
TEST(FatalStop, SetUpErrorIsReportedAsFailedSetup) {
    auto r = run_in_child([] {
        auto b = fw::new_app_builder();
        fw::set_setup_hook(b,
                           [](fw::App&) -> fw::Result<void> { return fw::fail("tray refused"); });
        run_app_with(std::move(b), one_window_context());
    });
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.stderr_text.find("Failed to setup app: tray refused"), std::string::npos)
        << r.stderr_text;
}

// The close request, queued until the loop is ready, sends a close event for window "main" to the
// handler. A fatal stop raised from inside a window event handler still ends the process with 101.
TEST(FatalStop, RaisedInAWindowHandlerAfterItReturns) {
    auto r = run_in_child([] {
        auto b = fw::new_app_builder();
        fw::add_window_event_handler(b, [](fw::Window&, fw::WindowEvent& e) {
            fw::prevent_window_close(e);
            fw::fatal_stop("handler failed");
        });
        fw::headless::on_loop_ready([] { fw::headless::request_close("main"); });
        run_app_with(std::move(b), one_window_context());
    });
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.stderr_text.find("handler failed"), std::string::npos) << r.stderr_text;
}

// Set-up asks to exit with 3. The Exit run event then starts a task asking for 7. The expected
// code 7 shows that a request made after the loop has ended ends the process at once with its own
// code, replacing the 3.
TEST(ExitSequence, ExitAfterTheLoopEndedEndsAtOnceWithItsCode) {
    auto r = run_in_child([] {
        auto b = fw::new_app_builder();
        fw::headless::on_loop_ready([] { fw::headless::click_menu_item("anything"); });
        fw::set_setup_hook(b, [](fw::App& app) -> fw::Result<void> {
            fw::exit_app(app, 3);
            return {};
        });
        run_app_with(std::move(b), one_window_context(),
                     [](const fw::AppHandle& app, fw::RunEvent e) {
                         // Every other run event kind is ignored, so only the final Exit event
                         // spawns the late request.
                         if (e.kind != fw::RunEvent::Kind::Exit) return;
                         // Too late: the loop has ended.
                         fw::detach_task(fw::spawn_task([](fw::AppHandle a) -> fw::Task<void> {
                             fw::exit_app(a, 7);
                             co_return;
                         }(app)));
                     });
    });
    EXPECT_EQ(r.exit_code, 7) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("exit requested after the event loop ended"), std::string::npos)
        << r.stderr_text;
}

// The handler asks for exit 9 while the ExitRequested event for 3 is still being handled. The
// expected code 3, and a single line, show the second request is dropped without raising another
// ExitRequested.
TEST(ExitSequence, ExitAskedAgainWhileTheFirstIsDeliveredIsTakenOnce) {
    auto r = run_in_child([] {
        auto b = fw::new_app_builder();
        fw::set_setup_hook(b, [](fw::App& app) -> fw::Result<void> {
            fw::exit_app(app, 3);
            return {};
        });
        run_app_with(std::move(b), one_window_context(),
                     [](const fw::AppHandle& app, fw::RunEvent e) {
                         if (e.kind == fw::RunEvent::Kind::ExitRequested) {
                             // exit_code is dereferenced without a check. In this run the event
                             // comes from exit_app(app, 3), which supplies it.
                             std::fprintf(stderr, "exit requested %d\n", *e.exit_code);
                             fw::exit_app(app, 9);  // on the main thread, inside the loop
                         }
                     });
    });
    EXPECT_EQ(r.exit_code, 3) << r.stderr_text;
    // This is exact equality, so nothing else was written to stderr, including anything about the
    // dropped request for 9.
    EXPECT_EQ(r.stderr_text, "exit requested 3\n");
}

// Closing the only window, "other", ends the app with code 0. The expected text fixes the
// run-event order as ready, window, exit-requested, exit.
TEST(ExitSequence, RunEventsArriveInOrderAndTheLastWindowClosedEndsTheApp) {
    auto r = run_in_child([] {
        auto b = fw::new_app_builder();
        fw::headless::on_loop_ready([] { fw::headless::request_close("other"); });
        run_app_with(
            std::move(b), one_window_context("other"), [](const fw::AppHandle&, fw::RunEvent e) {
                // names is indexed by the integer value of e.kind, so its order has to follow the
                // order of Kind's enumerators.
                const char* names[] = {"ready", "exit-requested", "exit", "window", "menu", "tray"};
                std::fprintf(stderr, "event %s\n", names[static_cast<int>(e.kind)]);
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    // Exactly four events arrive: the close produces one window event and no menu or tray events.
    EXPECT_EQ(r.stderr_text, "event ready\nevent window\nevent exit-requested\nevent exit\n");
}

}  // namespace
