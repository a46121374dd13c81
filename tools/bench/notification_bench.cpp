// Measures the notification round trip: a page's "notify" call on the headless backend until its
// reply, which carries the daemon's id for the shown notification (the daemon has it), and the
// "remove_active" call that closes it again. Run under a private session bus and a display, with
// dunst as the daemon (tools/bench/run does that).
//
//   notification_bench [rounds]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/headless.h"
#include "support/harness.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// For example, 1.5 ms elapsed gives 1500.0.
double micros_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Takes the samples by value, so sorting leaves the caller's vector alone. A quantile is taken by
// truncating q*(n-1) to an index: with n=200 the median is index 99 and p90 is index 179 (0.9*199
// = 179.1).
void report(const char* what, std::vector<double> us) {
    if (us.empty()) {
        std::printf("%-28s no samples\n", what);
        return;
    }
    std::ranges::sort(us);
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
    std::printf("%-28s n=%zu  min %.0f us  median %.0f us  p90 %.0f us  max %.0f us\n", what,
                us.size(), us.front(), at(0.5), at(0.9), us.back());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    // The daemon runs in a forked child. If exec fails, that child exits with 127. The parent
    // sleeps half a second so the daemon can come up, but it never checks that the daemon did.
    pid_t dunst = ::fork();
    if (dunst == 0) {
        ::execlp("dunst", "dunst", "-conf", NOTIFICATION_BENCH_DUNSTRC, nullptr);
        ::_exit(127);
    }
    ::usleep(500000);

    ts::ShellOptions options;
    options.timeout = std::chrono::minutes(5);
    // The warm-up uses id 1, and round i uses id 100+i, so no round reuses the warm-up's
    // notification.
    options.driver = [rounds] {
        auto call = [](const std::string& cmd, json args) {
            return ts::call_page({.cmd = "plugin:notification|" + cmd, .args = std::move(args)});
        };
        // The first call also connects to the bus: measured apart.
        auto t0 = Clock::now();
        auto first = call("notify", {{"options", {{"id", 1}, {"title", "warm-up"}}}});
        ts::driver_note(json{{"connect", micros_since(t0)}, {"reply", first}}.dump());
        // Closes the warm-up notification before the timed rounds begin.
        call("remove_active", {{"notifications", {{{"id", 1}}}}});
        for (int i = 0; i < rounds; ++i) {
            auto id = 100 + i;
            t0 = Clock::now();
            auto shown = call(
                "notify",
                {{"options", {{"id", id}, {"title", "Round trip"}, {"body", std::to_string(i)}}}});
            double show_us = micros_since(t0);
            t0 = Clock::now();
            call("remove_active", {{"notifications", {{{"id", id}}}}});
            double remove_us = micros_since(t0);
            // A failed notify is noted as show -1 while its remove time is still sent; main drops
            // both samples.
            bool ok = shown.value("ok", false);
            ts::driver_note(json{{"show", ok ? show_us : -1}, {"remove", remove_us}}.dump());
        }
        fw::headless::click_menu_item("quit");
    };
    // After the shell returns, the daemon is sent SIGTERM and reaped so it does not outlive the
    // benchmark.
    auto run = ts::run_shell(options);
    ::kill(dunst, SIGTERM);
    ::waitpid(dunst, nullptr, 0);

    std::vector<double> show, remove;
    int failed = 0;
    for (const auto& line : run.driver_notes()) {
        auto note = json::parse(line);
        // The warm-up note is printed on its own and kept out of the samples.
        if (note.contains("connect")) {
            std::printf("first notify (connects to the bus): %.0f us, reply %s\n",
                        note["connect"].get<double>(), note["reply"].dump().c_str());
            continue;
        }
        // A failed round is skipped for both lists, so show and remove keep the same count.
        if (note["show"].get<double>() < 0) {
            ++failed;
            continue;
        }
        show.push_back(note["show"].get<double>());
        remove.push_back(note["remove"].get<double>());
    }
    report("notify -> daemon's id", show);
    report("remove_active -> closed", remove);
    if (failed) std::printf("%d notify calls failed\n", failed);
    // Success needs a zero shell exit, no failed notify and at least one sample, so a rounds value
    // of 0 exits 1.
    return run.exit_code == 0 && failed == 0 && !show.empty() ? 0 : 1;
}
