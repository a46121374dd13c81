#include "support/harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "framework/headless.h"
#include "main/shell.h"

namespace testing_support {

namespace fs = std::filesystem;

fs::path bin_dir() { return ORVANTINE_BIN_DIR; }

fs::path make_temp_folder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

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
    if (close == std::string_view::npos || close + 2 >= content.size()) return false;
    char state = content[close + 2];
    return state != 'Z' && state != 'X';
}

std::vector<pid_t> live_group_members(pid_t pgid) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (::getpgid(pid) == pgid && process_alive(pid)) members.push_back(pid);
    }
    return members;
}

namespace {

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
    for (const auto& [name, value] : options.env) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    fs::create_directories(folder / "home");
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    if (options.prepare) options.prepare(folder);
    if (options.executable) {
        std::string exe = options.executable->string();
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    }
    if (options.driver) fw::headless::on_loop_ready(options.driver);
    int code = options.entry ? options.entry() : orvantine::process_entry(0, nullptr);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace

ShellRun run_shell(const ShellOptions& options) {
    ShellRun run;
    run.folder = make_temp_folder("orvantine-run");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) run_child(options, run.folder);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    bool signalled = options.signal_when_ready == 0;
    for (;;) {
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) break;
        if (!signalled &&
            read_file(run.folder / "stderr.log").find("Server ready after") != std::string::npos) {
            ::kill(child, options.signal_when_ready);
            signalled = true;
        }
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
    for (std::string line; std::getline(report, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        run.sidecar_env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (auto it = run.sidecar_env.find("pid"); it != run.sidecar_env.end()) {
        run.sidecar_pid = std::stoi(it->second);
        run.sidecar_alive_at_exit = process_alive(*run.sidecar_pid);
    }
    if (auto it = run.sidecar_env.find("pgid"); it != run.sidecar_env.end()) {
        run.sidecar_group = std::stoi(it->second);
        run.group_alive_at_exit = live_group_members(*run.sidecar_group);
    }
    if (auto it = run.sidecar_env.find("child"); it != run.sidecar_env.end())
        run.sidecar_child = std::stoi(it->second);
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (!run.timed_out && WIFSIGNALED(status)) run.end_signal = WTERMSIG(status);
    run.stderr_text = read_file(run.folder / "stderr.log");
    std::istringstream trace(read_file(run.folder / "trace.jsonl"));
    for (std::string line; std::getline(trace, line);) {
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
    return run;
}

ChildResult run_in_child(const std::function<void()>& body, std::chrono::milliseconds timeout) {
    auto folder = make_temp_folder("orvantine-child");
    auto err_path = folder / "stderr.log";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child == 0) {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::close(err);
        body();
        std::fflush(stderr);
        ::_exit(0);
    }
    ChildResult result;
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
    fs::remove_all(folder);
    return result;
}

std::vector<std::string> ShellRun::lines_containing(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream in(stderr_text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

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
    std::ofstream("driver.log", std::ios::app) << line << "\n";
}

std::vector<std::string> ShellRun::driver_notes() const {
    std::ifstream in(folder / "driver.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> ShellRun::operation_names() const {
    std::vector<std::string> names;
    for (const auto& o : operations)
        names.push_back(o.subject.empty() ? o.op : o.op + " " + o.subject);
    return names;
}

StandIn::StandIn(const std::map<std::string, std::string>& env) {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testing_support
