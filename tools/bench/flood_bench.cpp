// What a page that floods the bridge costs the application in resident memory. Each flood runs in
// a fresh shell on the headless backend, from one page document of the window "main":
//   events:  100 channels that the page never reads, each listening to one event, then 3,000
//            emits of a 10 KB payload;
//   images:  100,000 one-pixel images;
//   menus:   100,000 empty menus.
// For each: the resident memory before and after, its peak, and how the calls ended.
//
//   flood_bench [events|images|menus ...]

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/headless.h"
#include "support/harness.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

// VmRSS and VmHWM of this process, in KiB.
std::map<std::string, long> memory_kib() {
    // Reads the status file line by line and keeps two keys. A line such as "VmRSS:   123456 kB"
    // gives 123456, because stol skips the spaces after the colon and stops at " kB". A key that
    // never appears is left out of the map, so a later operator[] on it reads 0.
    std::map<std::string, long> out;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* key : {"VmRSS", "VmHWM"}) {
            if (line.starts_with(key)) out[key] = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return out;
}

// Counts replies by outcome. A reply counts as ok only when it is an object with "ok" true.
// Failures are grouped by "kind: message", so 3,000 identical errors become one entry with count
// 3000. A reply that is not an object counts under "no reply".
struct Tally {
    long ok = 0;
    std::map<std::string, long> errors;  // "kind: message" -> count
    void add(const json& reply) {
        if (!reply.is_object()) {
            ++errors["no reply"];
        } else if (reply.value("ok", false)) {
            ++ok;
        } else {
            // A failed object reply is expected to carry error.kind and error.message as strings;
            // get<std::string> throws on any other type.
            ++errors[reply["error"]["kind"].get<std::string>() + ": " +
                     reply["error"]["message"].get<std::string>()];
        }
    }
    json to_json() const { return {{"ok", ok}, {"errors", errors}}; }
};

// Every call goes out from the same page id, "flood", and returns the raw reply for Tally::add to
// sort.
json call(const std::string& cmd, json args) {
    ts::PageCallCase c;
    c.cmd = cmd;
    c.args = std::move(args);
    c.page_id = "flood";
    return ts::call_page(c);
}

// Any name other than "events" or "images" runs the menus flood, so main checks the names before
// calling. Only the events flood fills setup: 100 listen calls on channels 1 to 100, followed by
// the emits counted in calls.
json flood(const std::string& which) {
    Tally setup, calls;
    if (which == "events") {
        for (std::uint64_t id = 1; id <= 100; ++id)
            setup.add(call("plugin:event|listen",
                           {{"event", "flood"}, {"handler", {{"__channel__", id}}}}));
        // 10 * 1000 = 10,000 bytes per emit, so the 3,000 emits carry 30,000,000 bytes of payload
        // in all.
        const std::string payload(10 * 1000, 'x');
        for (int i = 0; i < 3000; ++i)
            calls.add(call("plugin:event|emit", {{"event", "flood"}, {"payload", payload}}));
    } else if (which == "images") {
        for (int i = 0; i < 100000; ++i)
            calls.add(
                call("plugin:image|new", {{"rgba", {0, 0, 0, 255}}, {"width", 1}, {"height", 1}}));
    } else {
        for (int i = 0; i < 100000; ++i) calls.add(call("plugin:menu|new", json::object()));
    }
    // For images and menus, setup stays at ok 0 with no errors; run_flood uses that to skip
    // printing it.
    return {{"setup", setup.to_json()}, {"calls", calls.to_json()}};
}

// The driver waits for the main window, then measures memory around the flood. It sends the
// outcome back as one JSON driver note and quits through the menu. The function returns false when
// no note arrives.
bool run_flood(const std::string& which) {
    ts::ShellOptions options;
    options.timeout = std::chrono::minutes(10);
    options.driver = [which] {
        ts::wait_main_shown();
        auto before = memory_kib();
        auto outcome = flood(which);
        auto after = memory_kib();
        outcome["before_kib"] = before["VmRSS"];
        outcome["after_kib"] = after["VmRSS"];
        // VmHWM is the highest resident size since the process began, so this peak also covers
        // whatever came before the flood.
        outcome["peak_kib"] = after["VmHWM"];
        ts::driver_note(outcome.dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    auto notes = run.driver_notes();
    // No note means the driver never finished, for example after a timeout. value_or(-1) prints -1
    // when no exit code was recorded.
    if (notes.empty()) {
        std::fprintf(stderr, "%s: no outcome (exit %d)\n%s\n", which.c_str(),
                     run.exit_code.value_or(-1), run.stderr_text.c_str());
        return false;
    }
    auto o = json::parse(notes.front());
    // For example, 204,800 KiB becomes 200.0 MiB.
    auto mib = [](long kib) { return kib / 1024.0; };
    std::printf("%-7s resident %7.1f MiB -> %7.1f MiB (growth %7.1f MiB, peak %7.1f MiB)\n",
                which.c_str(), mib(o["before_kib"]), mib(o["after_kib"]),
                mib(o["after_kib"].get<long>() - o["before_kib"].get<long>()), mib(o["peak_kib"]));
    std::printf("        calls: %s\n", o["calls"].dump().c_str());
    // Prints setup only when it recorded something, which in practice means the events flood.
    if (o["setup"]["ok"].get<long>() > 0 || !o["setup"]["errors"].empty())
        std::printf("        setup: %s\n", o["setup"].dump().c_str());
    // Counts the run's lines that contain "closed", and shows the first one.
    auto closed = run.lines_containing("closed");
    std::printf("        warnings about closed channels: %zu\n", closed.size());
    if (!closed.empty()) std::printf("        first: %s\n", closed.front().c_str());
    return true;
}

}  // namespace

// An unknown name ends the program with code 2 when the loop reaches it, after any earlier floods
// have already run.
int main(int argc, char** argv) {
    std::vector<std::string> floods;
    for (int i = 1; i < argc; ++i) floods.emplace_back(argv[i]);
    if (floods.empty()) floods = {"events", "images", "menus"};
    bool all = true;
    for (const auto& f : floods) {
        if (f != "events" && f != "images" && f != "menus") {
            std::fprintf(stderr, "unknown flood %s (events, images or menus)\n", f.c_str());
            return 2;
        }
        // run_flood comes first in the expression, so it is always called. Written as all &&
        // run_flood(f), short-circuiting would skip every flood after the first failure.
        all = run_flood(f) && all;
    }
    return all ? 0 : 1;
}
