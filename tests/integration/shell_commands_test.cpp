// The process-launching plug-in's page commands on the headless backend: what the build's scope
// admits and refuses, a page-started stand-in's output and end through its channel, and that such
// children end with the shell however it ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Every refusal case shares this channel; those calls are refused before any event could be sent
// on it.
const json kChannel = {{"__channel__", 1}};

using Expect = ts::ExpectedReply;

TEST(ShellCommands, RefusesWhatTheScopeDoesNotAdmit) {
    // Each case changes one thing in an otherwise admissible spawn of this sidecar, so each
    // message pins down a single check.
    const std::string sidecar = "binaries/bun-server";
    auto spawn = [&](json args) {
        return ts::PageCallCase{.cmd = "plugin:shell|spawn", .args = std::move(args)};
    };
    // Each case gives a call, the reply kind and the exact message. Scope checks report "failed"
    // and argument checks "bad_arguments". The name must match the scope entry exactly, so a ".."
    // path that leads to the same file is refused. An absent sidecar flag counts as false and must
    // equal the entry's true. Environment variables are screened by name. kill accepts only pids
    // this plug-in started for a page and rejects negatives as arguments.
    const std::vector<Expect> cases = {
        {spawn({{"program", "binaries/other"}, {"sidecar", true}, {"onEvent", kChannel}}), "failed",
         "program \"binaries/other\" is not admitted: no scope entry has that name"},
        {spawn({{"program", "binaries/../binaries/bun-server"},
                {"sidecar", true},
                {"onEvent", kChannel}}),
         "failed",
         "program \"binaries/../binaries/bun-server\" is not admitted: no scope entry has that "
         "name"},
        {spawn({{"program", sidecar}, {"sidecar", false}, {"onEvent", kChannel}}), "failed",
         "program \"binaries/bun-server\" is not admitted: the request's sidecar flag (false) "
         "differs from its scope entry's (true)"},
        {spawn({{"program", sidecar}, {"onEvent", kChannel}}), "failed",
         "program \"binaries/bun-server\" is not admitted: the request's sidecar flag (false) "
         "differs from its scope entry's (true)"},
        {spawn({{"program", sidecar}, {"sidecar", true}}), "bad_arguments",
         "missing argument \"onEvent\""},
        {spawn({{"program", sidecar},
                {"sidecar", true},
                {"options", {{"shell", true}}},
                {"onEvent", kChannel}}),
         "bad_arguments", "invalid argument \"options\": unknown member \"shell\""},
        {spawn({{"program", sidecar},
                {"sidecar", true},
                {"options", {{"env", {{"A=B", "x"}}}}},
                {"onEvent", kChannel}}),
         "bad_arguments", "invalid argument \"options\": \"env\": \"A=B\" is not a variable name"},
        {spawn({{"program", sidecar},
                {"sidecar", true},
                {"options", {{"env", {{"LD_PRELOAD", "/tmp/x.so"}}}}},
                {"onEvent", kChannel}}),
         "bad_arguments",
         "invalid argument \"options\": \"env\": \"LD_PRELOAD\" is not allowed: it changes how "
         "the program is loaded"},
        // Variables that would have the admitted program run other code are named in the refusal.
        {spawn({{"program", sidecar},
                {"sidecar", true},
                {"options", {{"env", {{"PORT", "3590"}, {"BUN_BE_BUN", "1"}}}}},
                {"args", {"-e", "1"}},
                {"onEvent", kChannel}}),
         "bad_arguments",
         "invalid argument \"options\": \"env\": \"BUN_BE_BUN\" is not allowed: it makes the "
         "server's runtime load or run other code"},
        {{.cmd = "plugin:shell|execute",
          .args = {{"program", "sh"}, {"options", {{"env", {{"BASH_ENV", "/tmp/x"}}}}}}},
         "bad_arguments",
         "invalid argument \"options\": \"env\": \"BASH_ENV\" is not allowed: it makes a shell "
         "run other code"},
        {spawn({{"program", sidecar},
                {"sidecar", true},
                {"args", {std::string("a\0b", 3)}},
                {"onEvent", kChannel}}),
         "bad_arguments", "invalid argument \"args\": an argument contains NUL"},
        {spawn({{"program", sidecar},
                {"sidecar", true},
                {"options", {{"cwd", "no-such-folder"}}},
                {"onEvent", kChannel}}),
         "failed", "the working folder \"no-such-folder\" is not a folder"},
        {{.cmd = "plugin:shell|execute", .args = {{"program", sidecar}, {"sidecar", true}}},
         "failed",
         "program \"binaries/bun-server\" is not admitted: this command's grants carry no scope"},
        {{.cmd = "plugin:shell|execute", .args = {{"program", "sh"}, {"args", {"-c", "id"}}}},
         "failed",
         "program \"sh\" is not admitted: this command's grants carry no scope"},
        {{.cmd = "plugin:shell|kill", .args = {{"pid", 1}}},
         "failed",
         "process 1 is not a running program that this plug-in started for a page"},
        // Beyond the range of pids: refused as given, never as the pid it would wrap to.
        {{.cmd = "plugin:shell|kill", .args = {{"pid", 4294967295u}}},
         "failed",
         "process 4294967295 is not a running program that this plug-in started for a page"},
        {{.cmd = "plugin:shell|kill", .args = {{"pid", 2147483648u}}},
         "failed",
         "process 2147483648 is not a running program that this plug-in started for a page"},
        // Never a process group or "every process".
        {{.cmd = "plugin:shell|kill", .args = {{"pid", -1}}},
         "bad_arguments",
         "invalid argument \"pid\": expected an integer from 0 to 4294967295, found number"},
        {{.cmd = "plugin:shell|open", .args = {{"path", "https://example.org/"}}},
         "failed",
         "opening is not allowed by the shell plug-in's settings"},
        {{.cmd = "plugin:shell|open", .args = {{"path", "mailto:someone@example.org"}}},
         "failed",
         "opening is not allowed by the shell plug-in's settings"},
    };
    // expect_replies issues every case and compares each reply kind and message against the listed
    // ones.
    ts::expect_replies(cases);
}

// Starts the admitted sidecar from the page with fixed args, a PORT and a report file name. update
// merges extra_options shallowly, so an "env" key given there would replace the whole env object
// rather than add to it.
json spawn_standin(std::uint64_t channel, const std::string& port,
                   json extra_options = json::object()) {
    // The report name is relative, so it lands in the child's working folder; that is why the
    // first test reads child-folder/page-child.env.
    json options = {{"env", {{"PORT", port}, {"STANDIN_REPORT", "page-child.env"}}}};
    options.update(extra_options);
    return ts::call_page({.cmd = "plugin:shell|spawn",
                          .args = {{"program", "binaries/bun-server"},
                                   {"sidecar", true},
                                   {"args", {"--any", "thing"}},
                                   {"options", options},
                                   {"onEvent", {{"__channel__", channel}}}}});
}

// Matches exactly one Stdout event whose payload is the listening line for that port. The tests
// wait on it before they kill or quit.
std::function<bool(const json&)> says_listening(const std::string& port) {
    return [port](const json& v) {
        return v == json{{"event", "Stdout"}, {"payload", "listening on port " + port}};
    };
}

// A missing file gives an empty string: the stream fails and the iterator range is empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Parses the digits after "pid=", and returns -1 when there is none. For "x\npid=4321\n", stoi
// reads 4321 and stops at the newline.
pid_t pid_in(const std::string& report) {
    auto at = report.find("pid=");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + 4));
}

TEST(ShellCommands, SpawnedStandInReportsThroughItsChannel) {
    ts::ShellOptions options;
    // The driver gathers every reply into one JSON object and notes it once, so all assertions run
    // after the shell has ended.
    options.driver = [] {
        json out;
        ts::wait_main_shown();
        // Relative paths in the driver resolve in the run's folder; the assertions later read
        // sidecar.env under run.folder and find the same file.
        std::filesystem::create_directory("child-folder");
        auto first = spawn_standin(1, "3581", {{"cwd", "child-folder"}});
        out["spawn"] = first;
        // Without a successful spawn the rest is skipped, and the assertion on spawn.ok prints the
        // reply.
        if (first.value("ok", false)) {
            auto pid = first["value"].get<pid_t>();
            // Waiting for the listening line first means the kill hits a running server, not one
            // still starting.
            out["started"] = ts::fetch_until(1, says_listening("3581"));
            // The shell's own sidecar is not the page's to kill.
            out["kill_sidecar"] = ts::call_page(
                {.cmd = "plugin:shell|kill", .args = {{"pid", pid_in(read_file("sidecar.env"))}}});
            // The kill ends the child by SIGTERM, seen below as Terminated with a null code. Once
            // it has ended, the same pid is refused because it is no longer a running program of
            // this plug-in.
            out["kill"] = ts::call_page({.cmd = "plugin:shell|kill", .args = {{"pid", pid}}});
            out["ended"] = ts::fetch_until(1, ts::is_end);
            out["kill_again"] = ts::call_page({.cmd = "plugin:shell|kill", .args = {{"pid", pid}}});
            // Read only after the end event has been fetched.
            out["report"] = read_file("child-folder/page-child.env");
        }
        // The shell's sidecar holds 3579: this one says so and ends by itself.
        auto second = spawn_standin(2, "3579");
        out["second"] = second;
        // Port 3579 is already held, so the events expected are one Stderr line and then
        // Terminated with code 1.
        out["second_events"] = ts::fetch_until(2, ts::is_end);
        ts::driver_note(out.dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    // Exactly one note is expected: the driver ends after its single driver_note.
    ASSERT_EQ(notes.size(), 1u) << run.stderr_text;
    auto out = json::parse(notes[0]);
    ASSERT_TRUE(out["spawn"]["ok"].get<bool>()) << out.dump();
    auto pid = out["spawn"]["value"].get<pid_t>();

    ASSERT_FALSE(out["started"].empty());
    EXPECT_EQ(out["started"].back(),
              (json{{"event", "Stdout"}, {"payload", "listening on port 3581"}}));
    // The sidecar's pid comes from the same report file the driver read, so the message is matched
    // against the number that was refused.
    EXPECT_EQ(out["kill_sidecar"]["error"]["message"],
              "process " +
                  std::to_string(pid_in(read_file((run.folder / "sidecar.env").string()))) +
                  " is not a running program that this plug-in started for a page");
    ASSERT_NE(run.sidecar_pid, std::nullopt);
    EXPECT_TRUE(out["kill"]["ok"].get<bool>()) << out["kill"].dump();
    EXPECT_EQ(out["ended"],
              (json::array({{{"event", "Terminated"},
                             {"payload", {{"code", nullptr}, {"signal", SIGTERM}}}}})));
    EXPECT_EQ(out["kill_again"]["error"]["message"],
              "process " + std::to_string(pid) +
                  " is not a running program that this plug-in started for a page");
    // It ran in the folder given, with the variables given on top of the shell's.
    auto report = out["report"].get<std::string>();
    // The surrounding newlines stop a longer value such as 35810 from matching, and require a line
    // before PORT in the report.
    EXPECT_NE(report.find("\nPORT=3581\n"), std::string::npos) << report;
    // The pid the page was given is the one the child itself reported.
    EXPECT_EQ(pid_in(report), pid);

    ASSERT_TRUE(out["second"]["ok"].get<bool>()) << out["second"].dump();
    EXPECT_EQ(out["second_events"],
              (json::array(
                  {{{"event", "Stderr"},
                    {"payload", "stand-in sidecar: cannot listen: Address already in use"}},
                   {{"event", "Terminated"}, {"payload", {{"code", 1}, {"signal", nullptr}}}}})));
}

// Runs the shell, starts a stand-in from the page and ends the shell with `end` once the stand-in
// listens; returns the stand-in's pid as the page was told it.
std::optional<pid_t> page_child_of_run(const std::function<void()>& end, ts::ShellRun& run) {
    ts::ShellOptions options;
    options.driver = [end] {
        ts::wait_main_shown();
        auto reply = spawn_standin(1, "3582");
        // On a failed spawn the single note is the reply object rather than a pid, and the shell
        // is quit so the run still ends.
        if (!reply.value("ok", false)) {
            ts::driver_note(reply.dump());
            fw::headless::click_menu_item("quit");
            return;
        }
        ts::fetch_until(1, says_listening("3582"));
        // The pid is noted only once the child listens, so end() always runs with the child up.
        ts::driver_note(reply["value"].dump());
        end();
    };
    // run is an out-parameter so the caller can check exit code, logs and the pid after the shell
    // is gone.
    run = ts::run_shell(options);
    auto notes = run.driver_notes();
    // A number tells a pid note apart from a failed spawn's reply, which is an object.
    if (notes.size() != 1 || !json::parse(notes[0]).is_number()) {
        ADD_FAILURE() << (notes.empty() ? "no note" : notes[0]) << "\n" << run.stderr_text;
        return std::nullopt;
    }
    return json::parse(notes[0]).get<pid_t>();
}

TEST(ShellCommands, PageChildrenEndWithTheShell) {
    {
        SCOPED_TRACE("Quit");
        ts::ShellRun run;
        auto pid = page_child_of_run([] { fw::headless::click_menu_item("quit"); }, run);
        ASSERT_TRUE(pid);
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        // Killed by the exit hook, not only by the parent-death signal at the very end.
        EXPECT_TRUE(run.log_has("Ended 1 program(s) that pages started")) << run.stderr_text;
        // Checked right after run_shell returns, so the child must already be gone by the time the
        // shell exits.
        EXPECT_FALSE(ts::process_alive(*pid));
        // Kills a survivor so it does not hold port 3582 when the next scope starts another child.
        if (ts::process_alive(*pid)) ::kill(*pid, SIGKILL);
    }
    {
        SCOPED_TRACE("SIGKILL");
        ts::ShellRun run;
        // SIGKILL to the shell's own process skips every exit hook; exit_code is nullopt because
        // the process ended by signal.
        auto pid = page_child_of_run([] { ::kill(::getpid(), SIGKILL); }, run);
        ASSERT_TRUE(pid);
        EXPECT_EQ(run.exit_code, std::nullopt);
        // The child's end comes after the shell's death, not with it, so this polls every 10 ms
        // for up to 5 s.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (ts::process_alive(*pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(ts::process_alive(*pid));
        if (ts::process_alive(*pid)) ::kill(*pid, SIGKILL);
    }
}

}  // namespace
