#include "support/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "framework/headless.h"
#include "main/shell.h"

namespace testing_support {

namespace fs = std::filesystem;

// ORVANTINE_BIN_DIR is supplied by the build.
fs::path bin_dir() { return ORVANTINE_BIN_DIR; }

namespace {

// mkdtemp overwrites the XXXXXX in place, so the pattern string becomes the created folder's path.
fs::path new_temp_folder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A child of a test (the shell, or a body run apart) is the test program run anew on that one
// test, which repeats the test's steps up to the same call and makes it there: forking this
// process, whose threads the thread sanitizer knows, and starting the shell's threads in the copy
// is not something the sanitizer can follow. Calls before that one answer what they answered here,
// and make_temp_folder hands out the folders that it made here, so the test takes the same path.
constexpr const char* kReplayVar = "ORVANTINE_TEST_REPLAY";  // the folder of the outcomes so far
constexpr const char* kCallVar = "ORVANTINE_TEST_CALL";      // the call the child makes

// The process-wide replay state, guarded by m. In the parent it records folders per scope. In a
// child, target is set and folders holds the parent's list, to be handed out in the same order.
struct Replay {
    std::mutex m;
    fs::path dir;
    std::optional<int> target;  // set in a child
    // Kept apart for each test and each suite's set-up, which a child repeats on its own.
    std::map<std::string, std::vector<fs::path>> folders;  // in order (in a child: to hand out)
    // How many of folders[scope] have been handed out so far in a child.
    std::map<std::string, std::size_t> folders_handed;
    // The next call index for each scope.
    std::map<std::string, int> calls;

    // Acts as a child only when both variables are set. Each line of the folders file is
    // "scope<TAB>path".
    Replay() {
        const char* dir_var = std::getenv(kReplayVar);
        const char* call_var = std::getenv(kCallVar);
        if (dir_var && call_var) {
            dir = dir_var;
            target = std::stoi(call_var);
            std::ifstream in(dir / "folders");
            for (std::string line; std::getline(in, line);) {
                auto tab = line.find('\t');
                if (tab != std::string::npos)
                    folders[line.substr(0, tab)].push_back(line.substr(tab + 1));
            }
        }
        // Neither the shell nor what it starts needs to see them.
        ::unsetenv(kReplayVar);
        ::unsetenv(kCallVar);
    }
    // Only the parent removes the shared replay folder, and only if one was made; children leave
    // it for the parent.
    ~Replay() {
        std::error_code ec;
        if (!target && !dir.empty()) fs::remove_all(dir, ec);
    }
};

// Built on first use, so the variables are read and cleared the first time any harness function
// runs.
Replay& replay() {
    static Replay r;
    return r;
}

// The running test ("Suite.Name"), or the suite whose set-up runs ("Suite").
std::string test_scope() {
    auto* unit = ::testing::UnitTest::GetInstance();
    std::string scope;
    if (const auto* suite = unit->current_test_suite()) scope = suite->name();
    if (const auto* test = unit->current_test_info()) scope += std::string(".") + test->name();
    return scope;
}

}  // namespace

bool repeating_for_child() { return replay().target.has_value(); }

// In a child, the first folders of a scope are the parent's, re-created in case the parent removed
// them. Any later folders are new and not recorded. In the parent, each new folder is recorded so
// that later children get it back.
fs::path make_temp_folder(const std::string& prefix) {
    auto& r = replay();
    std::lock_guard lk(r.m);
    auto scope = test_scope();
    auto& handed = r.folders_handed[scope];
    if (r.target && handed < r.folders[scope].size()) {
        auto folder = r.folders[scope][handed++];
        fs::create_directories(folder);
        return folder;
    }
    auto folder = new_temp_folder(prefix);
    if (!r.target) r.folders[scope].push_back(folder);
    return folder;
}

// Reads /proc/<pid>/stat. The name in parentheses may itself hold ')' or spaces, so the state is
// taken two characters after the last ')'. In "12 (a) b) S 1", that is 'S'. A zombie ('Z') or dead
// ('X') process counts as gone.
bool process_alive(pid_t pid) {
    // Plain reads: a stream read of a process that vanishes meanwhile throws.
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    std::string_view content(buf, static_cast<size_t>(n));
    auto close = content.rfind(')');
    // Makes sure content[close + 2] exists before reading it.
    if (close == std::string_view::npos || close + 2 >= content.size()) return false;
    char state = content[close + 2];
    return state != 'Z' && state != 'X';
}

// Scans the numeric /proc entries. A process that vanished meanwhile makes getpgid return -1,
// which does not match the group.
std::vector<pid_t> live_group_members(pid_t pgid) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self" that are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (::getpgid(pid) == pgid && process_alive(pid)) members.push_back(pid);
    }
    return members;
}

namespace {

// The whole file as bytes. A missing file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

[[noreturn]] void run_child(const ShellOptions& options, const fs::path& folder) {
    int err = ::open((folder / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::setenv("FW_HEADLESS_TRACE", (folder / "trace.jsonl").c_str(), 1);
    ::setenv("STANDIN_REPORT", (folder / "sidecar.env").c_str(), 1);
    ::unsetenv("ORVANTINE_LOG");
    ::unsetenv("ORVANTINE_API_KEY");
    // A value of nullopt unsets the variable.
    for (const auto& [name, value] : options.env) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    fs::create_directories(folder / "home");
    // The working folder is the run folder from here on, which relative paths such as driver.log
    // rely on. Exit code 120 marks a failed chdir.
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    if (options.prepare) options.prepare(folder);
    // An explicit executable replaces this process; 127 means the exec failed.
    if (options.executable) {
        std::string exe = options.executable->string();
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    }
    // The driver is registered before the entry runs, so it starts once the shell's loop is ready.
    if (options.driver) fw::headless::on_loop_ready(options.driver);
    // _exit skips the stdio flush, hence the explicit flush of stderr.
    int code = options.entry ? options.entry() : orvantine::process_entry(0, nullptr);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace

namespace {

// The call's index within its test scope.
struct ChildCall {
    int index;
    // This process is the child made for the call: make it, and never return.
    bool here;
};

// A test's second run_shell gets index 1. A child started for it has target 1, so it answers call
// 0 from the saved outcome and makes call 1 itself.
ChildCall next_call() {
    auto& r = replay();
    std::lock_guard lk(r.m);
    int index = r.calls[test_scope()]++;
    return {index, r.target && *r.target == index};
}

// A file of the call's in the test's own name, since one program may run several tests.
fs::path call_file(int index, const char* kind) {
    // Hashing the scope keeps the file name free of test-name characters, giving names such as
    // "<hash>-0.msgpack".
    auto scope = std::hash<std::string>{}(test_scope());
    return replay().dir / (std::to_string(scope) + "-" + std::to_string(index) + kind);
}

fs::path outcome_file(int index) { return call_file(index, ".msgpack"); }

// Without a replay folder, as on the fork path outside a test, nothing is saved.
void save_outcome(int index, const nlohmann::json& outcome) {
    if (replay().dir.empty()) return;
    // Binary, so that text that is not UTF-8 comes back byte for byte.
    auto bytes = nlohmann::json::to_msgpack(outcome);
    std::ofstream(outcome_file(index), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Read by a child for the calls before its own.
nlohmann::json load_outcome(int index) {
    std::ifstream in(outcome_file(index), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return nlohmann::json::from_msgpack(bytes);
}

// The test program, on the running test only; its own output goes to `log`. Outside a test (a
// benchmark's own program, never built with the thread sanitizer) a copy of this process runs
// `here`, which does not return.
pid_t start_child(int index, const fs::path& log, const std::function<void()>& here) {
    // Without a current test, the fork path runs here directly in the copy.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fflush(stdout);
    std::fflush(stderr);
    if (!test) {
        pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) here();
        return child;
    }
    auto& r = replay();
    // /proc/self/exe runs this same test program again.
    std::vector<std::string> args{"/proc/self/exe"};
    std::vector<std::string> env;
    {
        std::lock_guard lk(r.m);
        // The folders file is rewritten with every folder so far, so this child can hand back each
        // one made before its call.
        if (r.dir.empty()) r.dir = new_temp_folder("orvantine-replay");
        std::ofstream out(r.dir / "folders");
        for (const auto& [scope, list] : r.folders)
            for (const auto& f : list) out << scope << "\t" << f.string() << "\n";
    }
    // Filtered to the running test. Disabled tests are allowed so that a test run explicitly still
    // runs in the child.
    args.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    args.push_back("--gtest_also_run_disabled_tests");
    // The environment is copied without GTEST_OUTPUT and the two replay variables, which are then
    // set afresh.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // Its own report must not take the place of ours.
        if (entry.starts_with("GTEST_OUTPUT=") || entry.starts_with(kReplayVar) ||
            entry.starts_with(kCallVar))
            continue;
        env.emplace_back(entry);
    }
    env.push_back(std::string(kReplayVar) + "=" + r.dir.string());
    env.push_back(std::string(kCallVar) + "=" + std::to_string(index));
    // argv and envp are built before fork, so the child only opens, dups and execs.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string log_path = log.string();
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child's stdout and stderr both go to the log. The dup2 copies do not keep O_CLOEXEC,
        // so they survive the exec.
        int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) ::dup2(out, STDOUT_FILENO), ::dup2(out, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

// After the child's end: true when it came to the call; a test failure otherwise.
bool child_reached(int index, const fs::path& log) {
    // Without a replay folder there was no re-run, so the call counts as reached. Otherwise the
    // child's .reached marker is required.
    if (replay().dir.empty() || fs::exists(call_file(index, ".reached"))) return true;
    ADD_FAILURE() << "the test, run again for its child, did not come back to call " << index
                  << " (its steps before the call must not depend on what changes between runs); "
                  << "its output:\n"
                  << read_file(log);
    return false;
}

// Written by the child just before it makes its call.
void mark_reached(int index) { std::ofstream(call_file(index, ".reached")).put('\n'); }

// Operations become [op, subject, data] triples, and empty optionals become null.
nlohmann::json to_json(const ShellRun& run) {
    nlohmann::json ops = nlohmann::json::array();
    for (const auto& o : run.operations) ops.push_back({o.op, o.subject, o.data});
    auto opt = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    return {{"folder", run.folder.string()},
            {"exit_code", opt(run.exit_code)},
            {"end_signal", opt(run.end_signal)},
            {"timed_out", run.timed_out},
            {"stderr", run.stderr_text},
            {"operations", ops},
            {"sidecar_env", run.sidecar_env},
            {"sidecar_pid", opt(run.sidecar_pid)},
            {"sidecar_alive_at_exit", run.sidecar_alive_at_exit},
            {"sidecar_group", opt(run.sidecar_group)},
            {"sidecar_child", opt(run.sidecar_child)},
            {"group_alive_at_exit", run.group_alive_at_exit}};
}

// The inverse of to_json. opt assigns only non-null values, read as the optional's value type.
ShellRun shell_run_from(const nlohmann::json& j) {
    ShellRun run;
    auto opt = [&](const char* key, auto& field) {
        if (!j[key].is_null())
            field = j[key].get<typename std::decay_t<decltype(field)>::value_type>();
    };
    run.folder = j["folder"].get<std::string>();
    opt("exit_code", run.exit_code);
    opt("end_signal", run.end_signal);
    run.timed_out = j["timed_out"];
    run.stderr_text = j["stderr"];
    for (const auto& o : j["operations"]) run.operations.push_back({o[0], o[1], o[2]});
    run.sidecar_env = j["sidecar_env"].get<std::map<std::string, std::string>>();
    opt("sidecar_pid", run.sidecar_pid);
    run.sidecar_alive_at_exit = j["sidecar_alive_at_exit"];
    opt("sidecar_group", run.sidecar_group);
    opt("sidecar_child", run.sidecar_child);
    run.group_alive_at_exit = j["group_alive_at_exit"].get<std::vector<pid_t>>();
    return run;
}

}  // namespace

// Each call of run_shell takes a new folder and the next call index before anything else, so a
// re-run child sees the same sequence of folders and indices.
ShellRun run_shell(const ShellOptions& options) {
    ShellRun run;
    run.folder = make_temp_folder("orvantine-run");
    auto call = next_call();
    // Captures run.folder by reference. run_child never returns.
    auto here = [&] { run_child(options, run.folder); };
    // In the child made for this call: mark it reached, then become the shell.
    if (call.here) {
        mark_reached(call.index);
        here();
    }
    // A child repeating the calls before its own returns the parent's recorded outcome and starts
    // nothing.
    if (repeating_for_child()) return shell_run_from(load_outcome(call.index));
    pid_t child = start_child(call.index, run.folder / "child.log", here);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    // A signal of 0 means none is sent.
    bool signalled = options.signal_when_ready == 0;
    for (;;) {
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) break;
        // stderr.log is re-read on each 5 ms tick. The first time "Server ready after" appears,
        // the signal is sent once.
        if (!signalled &&
            read_file(run.folder / "stderr.log").find("Server ready after") != std::string::npos) {
            ::kill(child, options.signal_when_ready);
            signalled = true;
        }
        // On timeout the child is killed and reaped. exit_code and end_signal stay empty.
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timed_out = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read the stand-in's report at once, to see whether it outlived the shell.
    std::ifstream report(run.folder / "sidecar.env");
    // The report holds key=value lines. Lines without '=' are skipped. The pid, pgid and child
    // keys are used below; the rest is the sidecar's environment.
    for (std::string line; std::getline(report, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        run.sidecar_env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (auto it = run.sidecar_env.find("pid"); it != run.sidecar_env.end()) {
        run.sidecar_pid = std::stoi(it->second);
        // Checked right after the shell ended, before the waiting below.
        run.sidecar_alive_at_exit = process_alive(*run.sidecar_pid);
    }
    if (auto it = run.sidecar_env.find("pgid"); it != run.sidecar_env.end()) {
        run.sidecar_group = std::stoi(it->second);
        run.group_alive_at_exit = live_group_members(*run.sidecar_group);
    }
    if (auto it = run.sidecar_env.find("child"); it != run.sidecar_env.end())
        run.sidecar_child = std::stoi(it->second);
    // A normal exit gives exit_code and a signal gives end_signal. A timed-out run gets neither.
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (!run.timed_out && WIFSIGNALED(status)) run.end_signal = WTERMSIG(status);
    run.stderr_text = read_file(run.folder / "stderr.log");
    std::istringstream trace(read_file(run.folder / "trace.jsonl"));
    for (std::string line; std::getline(trace, line);) {
        // Parsed without exceptions, so a malformed line is skipped.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        run.operations.push_back({j.value("op", ""), j.value("subject", ""), j.value("data", "")});
    }
    // A stand-in left behind by a failed run must not hold the port for the next test. A shell
    // that was killed outright leaves the end to its guard, which gets a moment first.
    for (int i = 0; i < 300 && run.sidecar_pid && process_alive(*run.sidecar_pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (run.sidecar_pid && process_alive(*run.sidecar_pid)) ::kill(*run.sidecar_pid, SIGKILL);
    if (run.sidecar_child && process_alive(*run.sidecar_child)) ::kill(*run.sidecar_child, SIGKILL);
    // A child that never reached the call leaves no exit code, so assertions on it fail as well.
    if (!child_reached(call.index, run.folder / "child.log")) run.exit_code.reset();
    // Saved so that children made for later calls in this test can answer this one.
    save_outcome(call.index, to_json(run));
    return run;
}

// Runs body in a child with the same replay scheme. Its stderr goes to the folder's stderr.log and
// it exits 0 once body returns; a timeout or a signal leaves exit_code empty.
ChildResult run_in_child(const std::function<void()>& body, std::chrono::milliseconds timeout) {
    auto folder = make_temp_folder("orvantine-child");
    auto err_path = folder / "stderr.log";
    auto call = next_call();
    auto here = [&] {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::close(err);
        body();
        std::fflush(stderr);
        ::_exit(0);
    };
    if (call.here) {
        mark_reached(call.index);
        here();
    }
    ChildResult result;
    if (repeating_for_child()) {
        auto j = load_outcome(call.index);
        // A null saved code stays an empty optional.
        if (!j["exit_code"].is_null()) result.exit_code = j["exit_code"].get<int>();
        result.stderr_text = j["stderr"];
        return result;
    }
    auto log = folder / "child.log";
    pid_t child = start_child(call.index, log, here);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.stderr_text = read_file(err_path);
    if (!child_reached(call.index, log)) result.exit_code.reset();
    save_outcome(call.index, {{"exit_code", result.exit_code ? nlohmann::json(*result.exit_code)
                                                             : nlohmann::json()},
                              {"stderr", result.stderr_text}});
    // The folder is removed afterwards. A later child re-creates it through make_temp_folder.
    fs::remove_all(folder);
    return result;
}

// Splits stderr_text on newlines and keeps every line that contains text.
std::vector<std::string> ShellRun::lines_containing(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream in(stderr_text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Checks visibility only, not focus, and waits up to 20 seconds.
bool wait_main_shown() {
    return fw::headless::wait_for(
        [] {
            auto w = fw::headless::window("main");
            return w && w->visible;
        },
        std::chrono::seconds(20));
}

// The driver runs in the child, whose current folder is the run's folder.
void driver_note(const std::string& line) {
    // Append mode lets several notes from the driver add up in order.
    std::ofstream("driver.log", std::ios::app) << line << "\n";
}

// Reads the notes the driver appended in the child, one per line; a missing file gives none.
std::vector<std::string> ShellRun::driver_notes() const {
    std::ifstream in(folder / "driver.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "show main" for an op with a subject, the bare op otherwise.
std::vector<std::string> ShellRun::operation_names() const {
    std::vector<std::string> names;
    for (const auto& o : operations)
        names.push_back(o.subject.empty() ? o.op : o.op + " " + o.subject);
    return names;
}

StandIn::StandIn(const std::map<std::string, std::string>& env) {
    if (repeating_for_child()) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::unsetenv("STANDIN_REPORT");
        std::string program = (bin_dir() / "binaries" / "bun-server").string();
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
}

StandIn::~StandIn() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool StandIn::wait_listening(std::chrono::milliseconds timeout) const {
    if (repeating_for_child()) return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Either family will do: a stand-in may listen on one only.
        int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3579);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(v4);
        int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(3579);
        a6.sin6_addr = in6addr_loopback;
        ok = ::connect(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 || ok;
        ::close(v6);
        if (ok) return true;
        // 10 ms between rounds until the deadline, then false.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testing_support
