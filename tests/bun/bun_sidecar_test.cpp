// The real server runtime as the sidecar: whatever a page passes to a spawn of it, no code of the
// page's choosing runs, and nothing that it or a page child starts outlives the application.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Compiles the server into binaries/bun-server beside this program, once for each change of its
// source, and puts the guard program beside it as the build does beside the application. An
// empty text when that worked, else why not.
std::string prepare_sidecar() {
    std::string bun = ORVANTINE_BUN_PROGRAM;
    if (bun.empty() || ::access(bun.c_str(), X_OK) != 0)
        return "Bun is not installed (scripts/install-deps installs it from the npm registry)";
    auto folder = own_folder();
    std::error_code ec;
    fs::copy_file(ts::bin_dir() / "fw-group-guard", folder / "fw-group-guard",
                  fs::copy_options::update_existing, ec);
    if (ec) return "cannot copy the guard program: " + ec.message();
    auto server = folder / "binaries" / "bun-server";
    if (fs::exists(server) && fs::last_write_time(server) >= fs::last_write_time(BUN_SERVER_SOURCE))
        return "";
    fs::create_directories(server.parent_path());
    std::string command = "'" + bun + "' build --compile '" + BUN_SERVER_SOURCE + "' --outfile '" +
                          server.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) return "bun build --compile failed: " + command;
    return "";
}

// CI must run these tests; a developer's machine without Bun (no network for the first install)
// skips them and says why.
#define REQUIRE_BUN_SIDECAR()                                 \
    do {                                                      \
        auto why = prepare_sidecar();                         \
        if (!why.empty()) {                                   \
            if (std::getenv("CI")) FAIL() << why;             \
            GTEST_SKIP() << why << "; CI fails here instead"; \
        }                                                     \
    } while (false)

json spawn_server(std::uint64_t channel, json env, const std::vector<std::string>& args) {
    return ts::call_page({.cmd = "plugin:shell|spawn",
                          .args = {{"program", "binaries/bun-server"},
                                   {"sidecar", true},
                                   {"args", args},
                                   {"options", {{"env", std::move(env)}}},
                                   {"onEvent", {{"__channel__", channel}}}}});
}

TEST(BunSidecar, NoEnvOrArgsOfAPageRunCodeOfItsChoosing) {
    REQUIRE_BUN_SIDECAR();
    ts::ShellOptions options;
    options.timeout = 90s;
    options.driver = [] {
        ts::wait_main_shown();
        auto marker = (fs::current_path() / "page-code-ran").string();
        auto preload = (fs::current_path() / "preload.js").string();
        std::string code = "require('fs').writeFileSync('" + marker + "', 'ran')";
        std::ofstream(preload) << code << "\n";
        struct Row {
            const char* what;
            json env;
            std::vector<std::string> args;
        };
        const Row rows[] = {
            {"BUN_BE_BUN with -e", {{"BUN_BE_BUN", "1"}}, {"-e", code}},
            {"BUN_OPTIONS with --preload", {{"BUN_OPTIONS", "--preload=" + preload}}, {}},
            {"NODE_OPTIONS with --require", {{"NODE_OPTIONS", "--require=" + preload}}, {}},
            {"-e without the variable", json::object(), {"-e", code}},
            {"--preload without the variable", json::object(), {"--preload", preload}},
            {"a harmless variable", {{"ORV_HARMLESS", "kept"}}, {}},
        };
        json out = json::array();
        std::uint64_t channel = 0;
        for (const auto& row : rows) {
            ++channel;
            json env = row.env;
            env["PORT"] = std::to_string(3590 + channel);
            json entry = {{"what", row.what}};
            fs::remove(marker);
            entry["spawn"] = spawn_server(channel, env, row.args);
            if (entry["spawn"].value("ok", false)) {
                entry["events"] = ts::fetch_until(
                    channel,
                    [](const json& v) {
                        return ts::is_end(v) || v.value("payload", "").starts_with("harmless=");
                    },
                    20s);
                ts::call_page(
                    {.cmd = "plugin:shell|kill", .args = {{"pid", entry["spawn"]["value"]}}});
                ts::fetch_until(channel, ts::is_end, 20s);
            }
            entry["marker"] = fs::exists(marker);
            out.push_back(entry);
        }
        ts::driver_note(out.dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 1u) << run.stderr_text;
    auto out = json::parse(notes[0]);
    struct Expected {
        const char* refused;   // the variable the refusal names, or null when admitted
        const char* harmless;  // the line the admitted server writes back
    };
    const Expected expected[] = {
        {"BUN_BE_BUN", nullptr}, {"BUN_OPTIONS", nullptr}, {"NODE_OPTIONS", nullptr},
        {nullptr, "harmless="},  {nullptr, "harmless="},   {nullptr, "harmless=kept"},
    };
    ASSERT_EQ(out.size(), std::size(expected));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& row = out[i];
        SCOPED_TRACE(row["what"].get<std::string>());
        EXPECT_FALSE(row["marker"].get<bool>()) << row.dump();
        if (expected[i].refused) {
            EXPECT_EQ(
                ts::reply_error(row["spawn"]),
                std::string("invalid argument \"options\": \"env\": \"") + expected[i].refused +
                    "\" is not allowed: it makes " +
                    (std::string(expected[i].refused) == "NODE_OPTIONS" ? "an interpreter"
                                                                        : "the server's runtime") +
                    " load or run other code");
            continue;
        }
        ASSERT_TRUE(row["spawn"].value("ok", false)) << row.dump();
        // The server ran its own code, as a sidecar started with any arguments does.
        ASSERT_FALSE(row["events"].empty()) << row.dump();
        EXPECT_EQ(row["events"].back(),
                  (json{{"event", "Stdout"}, {"payload", expected[i].harmless}}))
            << row.dump();
    }
}

// The processes whose environment carries the mark, found through /proc.
std::vector<pid_t> marked_processes(const std::string& mark) {
    std::vector<pid_t> found;
    std::string needle = "ORV_TREE_MARK=" + mark;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(in)), {});
        pid_t pid = std::stoi(name);
        if (env.find(needle + '\0') != std::string::npos && ts::process_alive(pid))
            found.push_back(pid);
    }
    return found;
}

TEST(BunSidecar, NothingItOrAPageChildStartedOutlivesTheApplication) {
    REQUIRE_BUN_SIDECAR();
    struct Way {
        const char* name;
        int signal;  // 0: "Quit" from the tray
    };
    const Way ways[] = {{"quit", 0}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    // Every step before a shell run must repeat as it was for the run's child, so the mark is
    // the name of a folder the harness hands out again, and folders go only after the last run.
    std::vector<fs::path> folders;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        folders.push_back(ts::make_temp_folder("orv-tree-mark-"));
        std::string mark = folders.back().filename().string();
        ts::ShellOptions options;
        options.timeout = 60s;
        // The sidecar and everything started after it inherit both.
        options.env["ORV_TREE"] = "sidecar";
        options.env["ORV_TREE_MARK"] = mark;
        int sig = way.signal;
        options.driver = [sig, mark] {
            ts::wait_main_shown();
            auto reply = spawn_server(1, {{"PORT", "3591"}, {"ORV_TREE", "page"}}, {});
            const char* ready[] = {"sidecar-detached.ready", "sidecar-daemon.ready",
                                   "page-detached.ready", "page-daemon.ready"};
            auto all_ready = [&] {
                for (const char* f : ready) {
                    if (!fs::exists(f)) return false;
                }
                return true;
            };
            for (int i = 0; i < 2000 && !all_ready(); ++i) std::this_thread::sleep_for(10ms);
            ts::driver_note(reply.dump());
            ts::driver_note(all_ready() ? "ready" : "not ready");
            ts::driver_note(std::to_string(marked_processes(mark).size()));
            if (sig == 0)
                fw::headless::click_menu_item("quit");
            else
                ::kill(::getpid(), sig);
        };
        auto run = ts::run_shell(options);
        ASSERT_FALSE(run.timed_out) << run.stderr_text;
        if (sig == 0) {
            EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        } else {
            EXPECT_EQ(run.end_signal, sig) << run.stderr_text;
        }
        auto notes = run.driver_notes();
        ASSERT_EQ(notes.size(), 3u) << run.stderr_text;
        EXPECT_TRUE(json::parse(notes[0]).value("ok", false)) << notes[0];
        EXPECT_EQ(notes[1], "ready") << run.stderr_text;
        // Each server, its guard, its detached worker and its daemon.
        EXPECT_GE(std::stoi(notes[2]), 8) << notes[2];
        auto left = marked_processes(mark);
        for (int i = 0; i < 200 && !left.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            left = marked_processes(mark);
        }
        EXPECT_EQ(left, std::vector<pid_t>{}) << "alive 2 s after the application ended";
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        folders.push_back(run.folder);
    }
    for (const auto& folder : folders) fs::remove_all(folder);
}

}  // namespace
