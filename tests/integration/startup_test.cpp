// The shell's start-up on the headless backend against the stand-in server: the readiness poll's
// outcomes, the sidecar's environment and the data folder.

#include <gtest/gtest.h>

#include <fstream>

#include "framework/headless.h"
#include "main/shell.h"
#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Waits in the child until the window "main" has been shown, then requests the exit.
void quit_once_shown() {
    // Waits for focus as well as visibility, for up to 20 seconds, so the quit does not race the
    // show-then-focus pair that PollOutcome checks.
    fw::headless::wait_for(
        [] {
            // Empty until a window named "main" exists, so the check short-circuits before reading
            // its flags.
            auto w = fw::headless::window("main");
            return w && w->visible && w->focused;
        },
        20s);
    fw::headless::click_menu_item("quit");
}

struct PollCase {
    std::string mode;
    int served;              // health requests the server answers up to the success; 0: not fixed
    std::string debug_line;  // written for the first answered failure, if any
};

// The relative name given as STANDIN_REQUEST_LOG is read from the run folder, which is the shell
// child's working folder. Only exact "GET /api/health" lines count.
size_t count_health_requests(const ShellRun& run) {
    std::ifstream in(run.folder / "requests.log");
    size_t n = 0;
    // The bool adds 0 or 1. A missing file leaves n at 0, because the first getline fails.
    for (std::string line; std::getline(in, line);) n += line == "GET /api/health";
    return n;
}

class PollOutcome : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollOutcome, ShowsAndFocusesOnceTheServerAnswersSuccess) {
    const auto& c = GetParam();
    // The debug level is what makes the per-attempt "Health check attempt" lines appear. At the
    // default level they are dropped, as DebugRecordsAreDroppedAtTheDefaultFilter shows.
    auto run = run_shell({.env = {{"STANDIN_MODE", c.mode},
                                  {"ORVANTINE_LOG", "debug"},
                                  {"STANDIN_REQUEST_LOG", "requests.log"}},
                          .driver = quit_once_shown});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // Attempts made before the server listens are refused; every failed attempt is recorded, and
    // the success names the attempt after them.
    auto failed = run.lines_containing("Health check attempt").size();
    // With sequence:503,200, one attempt line is logged, so the expected text is "Server ready
    // after 2 attempt(s)".
    EXPECT_TRUE(run.log_has("Server ready after " + std::to_string(failed + 1) + " attempt(s)"))
        << run.stderr_text;
    if (c.served > 0) {
        EXPECT_EQ(count_health_requests(run), static_cast<size_t>(c.served));
    } else {
        EXPECT_GT(failed, 0u) << run.stderr_text;
    }
    // Each debug_line is the end of the failed attempt's log line, for example ": HTTP 503 Service
    // Unavailable".
    if (!c.debug_line.empty()) {
        EXPECT_TRUE(run.log_has(c.debug_line)) << run.stderr_text;
    }
    // The window was created hidden before the set-up ran, then shown, then focused.
    auto names = run.operation_names();
    // operation_names joins op and subject with a space, so these look for the main window's own
    // create and show.
    auto create = std::find(names.begin(), names.end(), "create main");
    auto show = std::find(names.begin(), names.end(), "show main");
    ASSERT_NE(create, names.end());
    ASSERT_NE(show, names.end());
    // Both iterators point into the same vector, so comparing them compares positions.
    EXPECT_LT(create, show);
    // Guards the dereference below. The focus must be the very next operation after the show.
    ASSERT_NE(show + 1, names.end());
    EXPECT_EQ(*(show + 1), "focus main");
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PollOutcome,
    ::testing::Values(PollCase{"ready", 1, ""}, PollCase{"status:299", 1, ""},
                      PollCase{"sequence:503,200", 2, ": HTTP 503 Service Unavailable"},
                      PollCase{"sequence:404,200", 2, ": HTTP 404 Not Found"},
                      PollCase{"sequence:300,200", 2, ": HTTP 300 Multiple Choices"},
                      // An informational status is no answer at all; the attempt fails.
                      PollCase{"sequence:199,200", 0, ""},
                      PollCase{"after:3", 3, ": HTTP 503 Service Unavailable"}),
    [](const auto& info) {
        // Test names allow only letters, digits and underscores, so "sequence:503,200" becomes
        // "sequence_503_200".
        std::string name = info.param.mode;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// run_child clears ORVANTINE_LOG, so this run uses the shell's default filter. The readiness line
// at INFO appears, but the failed 503 attempt leaves no debug line.
TEST(Startup, DebugRecordsAreDroppedAtTheDefaultFilter) {
    auto run =
        run_shell({.env = {{"STANDIN_MODE", "sequence:503,200"}}, .driver = quit_once_shown});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(run.log_has("INFO  orvantine::server] Server ready after "));
    EXPECT_FALSE(run.log_has("Health check attempt"));
    EXPECT_FALSE(run.log_has("DEBUG"));
}

// There is no driver, so the shell has to end by itself. The longer timeout leaves room for all 30
// attempts.
TEST(Startup, GivingUpWritesTheNoticeShowsItAndExitsWithOne) {
    // The stand-in exits at once, so every attempt is refused.
    auto run = run_shell({.env = {{"STANDIN_MODE", "exit"}}, .timeout = 60s});
    ASSERT_EQ(run.exit_code, 1) << run.stderr_text;
    // Exactly two ERROR lines, in order: first the poll giving up, then the shell's own start
    // failure.
    std::vector<std::string> errors = run.lines_containing("ERROR");
    ASSERT_EQ(errors.size(), 2u) << run.stderr_text;
    EXPECT_NE(
        errors[0].find("ERROR orvantine::server] Server did not become ready after 30 attempts"),
        std::string::npos);
    EXPECT_NE(errors[1].find(
                  "ERROR orvantine] Bun server failed to start \u2014 showing error and quitting"),
              std::string::npos);

    // The notice is written, then the window is shown, never focused.
    std::vector<Operation> after_create;
    // Leaves out the window creations and the tray. What remains must be exactly the notice's eval
    // followed by a show, with no focus.
    for (const auto& o : run.operations)
        if (o.op != "create" && o.op != "tray") after_create.push_back(o);
    ASSERT_EQ(after_create.size(), 2u);
    EXPECT_EQ(after_create[0].op, "eval");
    // The evaluated data must equal the script byte for byte.
    EXPECT_EQ(after_create[0].data, std::string(orvantine::ERROR_PAGE_SCRIPT));
    EXPECT_EQ(after_create[1].op, "show");
    // A sidecar that ended by itself is warned about and not reported as killed.
    EXPECT_TRUE(run.log_has("WARN  orvantine] Sidecar exited unexpectedly with code 0"))
        << run.stderr_text;
    // The sidecar's own exit is detected, so at shutdown nothing is killed and no kill success is
    // logged.
    EXPECT_TRUE(run.log_has("INFO  orvantine] Sidecar had already exited; nothing to kill"))
        << run.stderr_text;
    EXPECT_FALSE(run.log_has("Sidecar killed successfully")) << run.stderr_text;
}

// Pins the notice script's exact size, its line count and each line's length. The lengths sum to
// 397, which with five newlines gives 402.
TEST(Startup, ErrorNoticeIsTheExactScript) {
    const std::string_view s = orvantine::ERROR_PAGE_SCRIPT;
    EXPECT_EQ(s.size(), 402u);
    std::vector<std::string> lines;
    std::string text(s);
    // Each pass takes the text up to the next newline. The piece after the last newline is taken
    // whole, so six lines means five newlines.
    for (size_t pos = 0;;) {
        auto nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 6u);
    const size_t lengths[] = {25, 97, 69, 77, 89, 40};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
    // A final ';' also means no trailing newline, so the last piece is not empty.
    EXPECT_EQ(s.back(), ';');
}

// The inherited PORT, DB_PATH, API_KEY and NODE_ENV must all be replaced in the sidecar's
// environment. Even at trace level, the key must not appear anywhere in stderr.
TEST(Startup, SidecarGetsItsEnvironmentAndTheKeyIsNeverLogged) {
    const std::string key = "k3y-7f1c2b9e-never-logged";
    auto run = run_shell({.env = {{"ORVANTINE_API_KEY", key},
                                  {"ORVANTINE_LOG", "trace"},
                                  {"PORT", "1"},
                                  {"DB_PATH", "/inherited"},
                                  {"API_KEY", "inherited"},
                                  {"NODE_ENV", "development"}},
                          .driver = quit_once_shown});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // run_child sets XDG_DATA_HOME to folder/data, so the database path is built under it.
    auto db = (run.folder / "data" / "Orvantine" / "orvantine.db").string();
    EXPECT_EQ(run.sidecar_env["DB_PATH"], db);
    EXPECT_EQ(run.sidecar_env["PORT"], "3579");
    EXPECT_EQ(run.sidecar_env["API_KEY"], key);
    EXPECT_EQ(run.sidecar_env["NODE_ENV"], "production");
    // Taken out of the shell's environment: API_KEY is the only copy the sidecar gets.
    EXPECT_FALSE(run.sidecar_env.count("ORVANTINE_API_KEY"));
    EXPECT_TRUE(run.log_has("INFO  orvantine] DB path: " + db));
    // Searches the whole stderr text, not only matching lines.
    EXPECT_EQ(run.stderr_text.find(key), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(run.folder / "data" / "Orvantine"));
}

// run_child unsets ORVANTINE_API_KEY and this run passes none, yet API_KEY must still reach the
// sidecar, empty.
TEST(Startup, UnsetKeyGivesAnEmptyApiKey) {
    auto run = run_shell({.driver = quit_once_shown});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // Presence is asserted first because a std::map's operator[] would insert an empty value and
    // pass the next check by itself.
    ASSERT_TRUE(run.sidecar_env.count("API_KEY"));
    EXPECT_EQ(run.sidecar_env["API_KEY"], "");
}

// A regular file at data/Orvantine makes creating the folder fail. The shell warns and still hands
// out the path beneath it.
TEST(Startup, BlockedDataFolderIsWarnedAndTheSidecarStillStarts) {
    auto run = run_shell({.driver = quit_once_shown, .prepare = [](const std::filesystem::path& f) {
                              std::filesystem::create_directories(f / "data");
                              // The temporary stream writes and closes at the end of the
                              // statement, before the shell starts.
                              std::ofstream(f / "data" / "Orvantine") << "in the way";
                          }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(run.log_has("WARN  orvantine::server] Failed to create Orvantine data dir: "))
        << run.stderr_text;
    EXPECT_EQ(run.sidecar_env["DB_PATH"],
              (run.folder / "data" / "Orvantine" / "orvantine.db").string());
}

// Without XDG_DATA_HOME or HOME, the path is relative, and the folder is created in the shell's
// working folder, the run folder.
TEST(Startup, WithoutADataHomeThePathIsRelative) {
    auto run = run_shell({.env = {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
                          .driver = quit_once_shown});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(run.log_has("DB path: ./Orvantine/orvantine.db")) << run.stderr_text;
    EXPECT_EQ(run.sidecar_env["DB_PATH"], "./Orvantine/orvantine.db");
    EXPECT_TRUE(std::filesystem::is_directory(run.folder / "Orvantine"));
}

// A folder that already exists must produce no WARN line of any kind.
TEST(Startup, ExistingDataFolderIsNoError) {
    auto run = run_shell({.driver = quit_once_shown, .prepare = [](const std::filesystem::path& f) {
                              std::filesystem::create_directories(f / "data" / "Orvantine");
                          }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_FALSE(run.log_has("WARN")) << run.stderr_text;
}

TEST(Startup, FloodingSidecarNeverStallsTheShell) {
    auto run = run_shell({.env = {{"STANDIN_MODE", "flood"}}, .driver = [] { quit_once_shown(); }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(run.log_has("Sidecar killed successfully"));
}

}  // namespace
