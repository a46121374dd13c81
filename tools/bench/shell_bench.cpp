// Measures, over repeated runs of the shell on the headless backend with the stand-in server ready
// at once: (a) process entry to "window shown", (b) exit request to "sidecar gone", and the exit
// request to the shell's own end. The shell runs in a forked child from process_entry on, so the
// figures leave out exec and dynamic loading.
//
//   shell_bench [runs]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "framework/headless.h"
#include "main/shell.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Parent and forked child read the same monotonic clock, so their readings compare across the two
// processes.
long long now_ns() { return std::chrono::nanoseconds(Clock::now().time_since_epoch()).count(); }

// A missing file gives an empty string, which the polling loop treats as "not written yet".
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Sample {
    double shown_ms = 0, sidecar_gone_ms = 0, shell_gone_ms = 0;
};

// Each run gets a fresh folder for the shell's stderr, home, data, trace and report, so runs share
// no state. t0 is taken before fork, so shown_ms includes the fork itself. Inside the child, the
// loop-ready callback waits up to 30 s for a visible main window, stamps quit.t and then asks to
// quit.
bool run_once(Sample& out) {
    char pattern[] = "/tmp/orvantine-bench-XXXXXX";
    fs::path folder = ::mkdtemp(pattern);
    long long t0 = now_ns();
    pid_t child = ::fork();
    if (child == 0) {
        int err = ::open((folder / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("FW_HEADLESS_TRACE", (folder / "trace.jsonl").c_str(), 1);
        ::setenv("STANDIN_REPORT", (folder / "sidecar.env").c_str(), 1);
        // If chdir fails, the child exits with 120 without writing quit.t. The parent then reads
        // t_quit as 0, and the run fails.
        if (::chdir(folder.c_str()) != 0) ::_exit(120);
        fw::headless::on_loop_ready([folder] {
            fw::headless::wait_for(
                [] {
                    auto w = fw::headless::window("main");
                    return w && w->visible;
                },
                std::chrono::seconds(30));
            // The stamp is written before the click, so both end figures are measured from just
            // before the exit request.
            std::ofstream(folder / "quit.t") << now_ns();
            fw::headless::click_menu_item("quit");
        });
        ::_exit(orvantine::process_entry(0, nullptr));
    }
    // Polls every 200 µs for up to 30 s. Each pass learns the sidecar's pid from its report and
    // reaps the shell without blocking. It records the sidecar as gone only once quit.t exists, so
    // an early exit is not taken as the end.
    pid_t sidecar = -1;
    long long t_sidecar_gone = 0, t_shell_gone = 0;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && (!t_shell_gone || !t_sidecar_gone)) {
        if (sidecar < 0) {
            auto env = slurp(folder / "sidecar.env");
            // "pid=" is four characters long, so +4 points at the digits.
            if (auto at = env.find("pid="); at != std::string::npos)
                sidecar = std::atoi(env.c_str() + at + 4);
        }
        if (!t_shell_gone && ::waitpid(child, nullptr, WNOHANG) == child) t_shell_gone = now_ns();
        if (sidecar > 0 && !t_sidecar_gone && fs::exists(folder / "quit.t") &&
            !testing_support::process_alive(sidecar))
            t_sidecar_gone = now_ns();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // If the shell has not ended in time, it is killed and reaped, and the run counts as failed.
    if (!t_shell_gone) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return false;
    }
    long long t_quit = std::atoll(slurp(folder / "quit.t").c_str());
    long long t_shown = 0;
    std::ifstream trace(folder / "trace.jsonl");
    // The first trace line with op "show" gives the shown time. Lines that are not JSON are
    // discarded, because exceptions are off for this parse, and skipped.
    for (std::string line; std::getline(trace, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j["op"] == "show") {
            t_shown = j["t_ns"].get<long long>();
            break;
        }
    }
    fs::remove_all(folder);
    // A missing milestone fails the run. For example, if the sidecar's pid was never read,
    // t_sidecar_gone stays 0.
    if (!t_shown || !t_quit || !t_sidecar_gone) return false;
    // For example, 412,345,678 ns after t0 gives 412.35 ms.
    out.shown_ms = (t_shown - t0) / 1e6;
    out.sidecar_gone_ms = (t_sidecar_gone - t_quit) / 1e6;
    out.shell_gone_ms = (t_shell_gone - t_quit) / 1e6;
    return true;
}

// Uses the same truncated-index quantiles. It needs a non-empty vector; main makes sure of that,
// because the three vectors always grow together and shown is checked first.
void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))]; };
    std::printf("%-34s median %8.2f ms   min %8.2f   p90 %8.2f   max %8.2f   (n=%zu)\n", what,
                at(0.5), v.front(), at(0.9), v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<double> shown, sidecar, shell;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        if (!run_once(s)) {
            ++failed;
            continue;
        }
        shown.push_back(s.shown_ms);
        sidecar.push_back(s.sidecar_gone_ms);
        shell.push_back(s.shell_gone_ms);
    }
    // The program exits 1 only when every run failed; partial failure is printed but still exits
    // 0.
    if (shown.empty()) {
        std::fprintf(stderr, "every run failed\n");
        return 1;
    }
    report("process entry -> window shown", shown);
    report("exit request -> sidecar gone", sidecar);
    report("exit request -> shell ended", shell);
    if (failed) std::printf("%d run(s) failed\n", failed);
    return 0;
}
