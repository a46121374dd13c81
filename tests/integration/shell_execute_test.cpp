// `execute` under a scope that admits a program (the build's grants give it none): the program
// runs to its end and the call answers its code and both streams.

#include <gtest/gtest.h>

#include <optional>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/plugin.h"
#include "framework/plugins/shell.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

// The loop-ready callback is registered before the app exists, so it reaches the app through this
// global. It is filled after build_app and read only once the loop runs.
std::optional<fw::AppHandle> g_app;

// Grants plugin:shell|execute to windows matching "main" under scope 1. That scope's one entry
// admits the program named sh with any args.
fw::AppContext context_admitting_sh() {
    fw::AppContext context;
    context.settings.identifier = "org.example.shelltest";
    context.settings.frontend.frontend_location = ts::kLocalPage;
    context.settings.app.windows.push_back(fw::WindowSettings{});
    fw::CommandGrant grant;
    grant.scope_id = 1;
    grant.window_patterns.push_back(*fw::GlobPattern::compile("main"));
    fw::CommandGrantTable grants;
    grants["plugin:shell|execute"] = {grant};
    fw::CommandScope scope;
    scope[1] = fw::ScopeEntry{{json{{"name", "sh"}, {"args", true}}}, {}};
    context.access_authority =
        *fw::build_access_authority({}, std::move(grants), {}, std::move(scope), {}, false);
    return context;
}

TEST(ShellExecute, RunsAnAdmittedProgramToItsEnd) {
    // Runs in a child process so the app's loop and exit do not end the test. Results come back as
    // one "REPLIES" line on standard error.
    auto child = ts::run_in_child([] {
        fw::headless::on_loop_ready([] {
            auto run = [](const char* script) {
                return ts::call_page({.cmd = "plugin:shell|execute",
                                      .args = {{"program", "sh"}, {"args", {"-c", script}}}});
            };
            // Three calls: exit 4 after writing to both streams; a shell that kills itself (null
            // code, signal 9, empty streams); and bash, which the scope's only entry does not
            // name.
            json out = {run("printf 'a\\nb'; echo err >&2; exit 4"), run("kill -9 $$"),
                        ts::call_page({.cmd = "plugin:shell|execute",
                                       .args = {{"program", "bash"}, {"args", {"-c", "id"}}}})};
            std::fprintf(stderr, "REPLIES %s\n", out.dump().c_str());
            fw::exit_app(*g_app, 0);
        });
        auto builder = fw::new_app_builder();
        fw::add_plugin(builder, fw::plugins::shell::init());
        auto app = fw::build_app(std::move(builder), context_admitting_sh());
        // Exit code 3 marks a failed build, which the assertion on code 0 then reports.
        if (!app) std::_Exit(3);
        g_app = fw::clone_app_handle(*app);
        fw::run_app(std::move(*app), [](const fw::AppHandle&, fw::RunEvent) {});
    });
    ASSERT_EQ(child.exit_code, 0) << child.stderr_text;
    auto at = child.stderr_text.find("REPLIES ");
    ASSERT_NE(at, std::string::npos) << child.stderr_text;
    // Skips the 8 characters of "REPLIES " and parses up to the end of that line.
    auto line = child.stderr_text.substr(at + 8);
    auto replies = json::parse(line.substr(0, line.find('\n')));
    EXPECT_EQ(ts::reply_value(replies[0]),
              (json{{"code", 4}, {"signal", nullptr}, {"stdout", "a\nb"}, {"stderr", "err\n"}}));
    EXPECT_EQ(ts::reply_value(replies[1]),
              (json{{"code", nullptr}, {"signal", 9}, {"stdout", ""}, {"stderr", ""}}));
    EXPECT_EQ(ts::reply_error(replies[2]),
              "program \"bash\" is not admitted: no scope entry has that name");
}

}  // namespace
