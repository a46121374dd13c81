// The notification commands against a real notification daemon (dunst) on the test's private
// session bus: what the page shows is what the daemon has, the daemon's action clicks and closes
// reach the page's listeners, and without a daemon or a bus every call answers at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct CommandOutput {
    // Stays -1 when popen fails; otherwise it holds pclose's wait status, which is 0 only when the
    // command exited with 0.
    int status = -1;
    std::string text;
};

CommandOutput run_command(const std::string& command) {
    CommandOutput out;
    // Stderr is discarded, so text holds only what the command printed on stdout, such as the
    // number from dunstctl count.
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.text.append(buf.data(), n);
    out.status = ::pclose(p);
    return out;
}

int displayed() {
    auto out = run_command("dunstctl count displayed");
    // -1 when dunstctl fails, for example while no daemon owns the bus name yet; std::stoi reads
    // the leading number and ignores the trailing newline.
    return out.status == 0 ? std::stoi(out.text) : -1;
}

// Summary and body of every notification in the daemon's history.
std::vector<std::pair<std::string, std::string>> history() {
    std::vector<std::pair<std::string, std::string>> out;
    // With exceptions turned off, text that is not JSON yields a discarded value, and the history
    // is reported as empty.
    auto parsed = json::parse(run_command("dunstctl history").text, nullptr, false);
    if (parsed.is_discarded()) return out;
    // dunstctl's history nests its list in the first element of "data", and wraps each field in an
    // object with its own "data".
    for (const auto& n : parsed["data"][0]) {
        out.emplace_back(n["summary"]["data"].get<std::string>(),
                         n["body"]["data"].get<std::string>());
    }
    return out;
}

// The daemon of one test, on the bus that the test runs under.
class Dunst {
  public:
    Dunst() {
        // The test's first run started it for the child to talk to.
        ready_ = ts::repeating_for_child();
        // In the repeated child run nothing is forked, so pid_ stays -1 and the destructor does
        // nothing.
        if (ready_) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("dunst", "dunst", "-conf", NOTIFICATION_TEST_DUNSTRC, nullptr);
            ::_exit(127);
        }
        // A count of zero shows that a daemon answers on the bus and shows nothing yet; while none
        // answers, displayed() stays -1, and after 10 s ready_ is false.
        ready_ = fw::headless::wait_for([] { return displayed() == 0; }, 10s);
    }
    ~Dunst() {
        // Only the process that started the daemon stops it and reaps it.
        if (pid_ < 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

json call(const std::string& cmd, json args = json::object()) {
    return ts::call_page({.cmd = "plugin:notification|" + cmd, .args = std::move(args)});
}

// A handler object that the plugin sends values to; channel_values reads them back by the same id.
json channel(std::uint64_t id) { return json{{"__channel__", id}}; }

// Waits for `count` values of the page's channel.
json channel_values(std::uint64_t id, std::size_t count, std::chrono::milliseconds timeout = 10s) {
    json got = json::array();
    // Values are gathered across several fetches until count have arrived. On timeout the result
    // of wait_for is ignored, and the caller gets fewer values and fails its comparison.
    fw::headless::wait_for(
        [&] {
            auto r = ts::call_page({.cmd = "plugin:__channel|fetch", .args = {{"channel", id}}});
            // A failed fetch adds nothing, and the next round tries again.
            if (r.value("ok", false)) {
                for (auto& v : r["value"]["values"]) got.push_back(v);
            }
            return got.size() >= count;
        },
        timeout);
    return got;
}

// Runs the shell with a driver that records named observations; returns them by name.
std::map<std::string, json> observe(
    std::function<void(std::function<void(std::string, json)>)> steps,
    ts::ShellOptions options = {}) {
    // The driver waits for the main window, runs the steps, then clicks quit so that the shell
    // exits and run_shell returns.
    options.driver = [steps] {
        ts::wait_main_shown();
        steps([](std::string name, json value) {
            // Each observation is one JSON line holding its name and value, read back below from
            // the driver's notes.
            ts::driver_note(json{{"name", std::move(name)}, {"value", std::move(value)}}.dump());
        });
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    // A non-zero exit prints the shell's stderr to explain the failure.
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    std::map<std::string, json> out;
    for (const auto& line : run.driver_notes()) {
        auto note = json::parse(line);
        // A name noted twice keeps its last value.
        out[note["name"]] = note["value"];
    }
    return out;
}

TEST(NotificationDaemon, ShowsActsAndClosesThroughTheDaemon) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    auto seen = observe([](auto note) {
        note("permission", call("permission_state"));
        note("granted", call("is_permission_granted"));
        call("register_action_types",
             {{"types", {{{"id", "build"}, {"actions", {{{"id", "open"}, {"title", "Open"}}}}}}}});
        call("register_listener", {{"event", "actionPerformed"}, {"handler", channel(1)}});
        call("register_listener", {{"event", "closed"}, {"handler", channel(2)}});

        // An explicit id is kept, so the reply is 7, and the same options come back from
        // get_active.
        note("notify", call("notify", {{"options",
                                        {{"id", 7},
                                         {"title", "Build done"},
                                         {"body", "All 12 tests passed"},
                                         {"actionTypeId", "build"},
                                         {"extra", {{"run", 3}}}}}}));
        note("active", call("get_active"));
        note("displayed", displayed());
        // The daemon's invocation of the action is what must reach channel 1 as actionId "open",
        // carrying the full notification.
        note("action_cmd", run_command("dunstctl action 0").status);
        note("action", channel_values(1, 1));
        // The daemon keeps it on screen after the action.
        note("active_after_action", call("get_active"));

        // No id given, so the plugin generates one; it is the first generated id and is expected
        // to be 1.
        auto shown = call("show", {{"options", {{"title", "Second"}, {"body", "to remove"}}}});
        note("show", shown);
        note("displayed_before_remove", displayed());
        // As get_active gave them.
        note("remove", call("remove_active", {{"notifications", call("get_active")["value"]}}));
        note("active_after_remove", call("get_active"));
        note("displayed_after_remove", displayed());
        // Each removed notification produces one closed value with reason "closed".
        note("closed_by_remove", channel_values(2, 2));

        note("batch", call("batch", {{"notifications",
                                      {{{"title", "One"}, {"body", "first"}},
                                       {{"title", "Two"}, {"body", "second"}}}}}));
        note("displayed_batch", displayed());
        // Closing in the daemon counts as a dismissal, not a removal by the page, so these closes
        // carry reason "dismissed".
        run_command("dunstctl close-all");
        fw::headless::wait_for([] { return displayed() == 0; }, 5s);
        note("history", history());
        note("closed_by_dismiss", channel_values(2, 2));
        // get_active can lag the daemon's close signals, so the test waits until it is empty.
        fw::headless::wait_for([] { return call("get_active")["value"].empty(); }, 5s);
        note("active_after_dismiss", call("get_active"));
    });

    // With a daemon on the bus, permission reads as granted.
    EXPECT_EQ(seen["permission"]["value"], "granted");
    EXPECT_EQ(seen["granted"]["value"], true);
    EXPECT_EQ(seen["notify"]["value"], 7) << seen["notify"];
    json seven = {{"id", 7},
                  {"title", "Build done"},
                  {"body", "All 12 tests passed"},
                  {"actionTypeId", "build"},
                  {"extra", {{"run", 3}}}};
    EXPECT_EQ(seen["active"]["value"], json::array({seven}));
    EXPECT_EQ(seen["displayed"], 1);
    EXPECT_EQ(seen["action_cmd"], 0);
    EXPECT_EQ(seen["action"], json::array({{{"actionId", "open"}, {"notification", seven}}}));
    EXPECT_EQ(seen["active_after_action"]["value"], json::array({seven}));

    auto second = seen["show"]["value"];
    ASSERT_TRUE(second.is_number_unsigned()) << seen["show"];
    EXPECT_EQ(second, 1);
    EXPECT_EQ(seen["displayed_before_remove"], 2);
    EXPECT_TRUE(seen["remove"]["ok"].get<bool>()) << seen["remove"];
    EXPECT_EQ(seen["active_after_remove"]["value"], json::array());
    EXPECT_EQ(seen["displayed_after_remove"], 0);
    // Closed in the order given, get_active's id order: the generated id 1 before 7.
    EXPECT_EQ(seen["closed_by_remove"],
              (json::array(
                  {{{"notification", {{"id", second}, {"title", "Second"}, {"body", "to remove"}}},
                    {"reason", "closed"}},
                   {{"notification", seven}, {"reason", "closed"}}})));

    EXPECT_EQ(seen["batch"]["value"].size(), 2u) << seen["batch"];
    EXPECT_EQ(seen["displayed_batch"], 2);
    // Batch entries are looked up without regard to order, since the history order is not checked.
    auto hist = seen["history"].get<std::vector<std::pair<std::string, std::string>>>();
    EXPECT_NE(std::ranges::find(hist, std::pair<std::string, std::string>{"One", "first"}),
              hist.end());
    EXPECT_NE(std::ranges::find(hist, std::pair<std::string, std::string>{"Two", "second"}),
              hist.end());
    ASSERT_EQ(seen["closed_by_dismiss"].size(), 2u) << seen["closed_by_dismiss"];
    for (const auto& closed : seen["closed_by_dismiss"]) EXPECT_EQ(closed["reason"], "dismissed");
    EXPECT_EQ(seen["active_after_dismiss"]["value"], json::array());
}

// The 500 ms notification must appear on its own, while the 60 s one is cancelled before it is
// due.
TEST(NotificationDaemon, ShowsScheduledNotificationsWhenDue) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    auto seen = observe([](auto note) {
        note("later",
             call("notify",
                  {{"options", {{"id", 30}, {"title", "Later"}, {"schedule", {{"in", 500}}}}}}));
        note("never",
             call("notify",
                  {{"options", {{"id", 31}, {"title", "Never"}, {"schedule", {{"in", 60000}}}}}}));
        note("pending", call("get_pending"));
        note("displayed_early", displayed());
        // Cancelling 31 leaves 30 as the only notification that ever shows, so get_pending
        // afterwards is empty.
        call("cancel", {{"notifications", {31}}});
        // Waits up to 10 s for the 500 ms schedule to fire.
        fw::headless::wait_for([] { return !call("get_active")["value"].empty(); }, 10s);
        note("active", call("get_active"));
        note("pending_after", call("get_pending"));
        note("displayed", displayed());
    });
    EXPECT_EQ(seen["later"]["value"], 30);
    EXPECT_EQ(seen["never"]["value"], 31);
    auto pending = seen["pending"]["value"];
    ASSERT_EQ(pending.size(), 2u) << pending;
    EXPECT_EQ(pending[0]["id"], 30);
    // The relative "in" schedule comes back from get_pending as an integer "at".
    EXPECT_TRUE(pending[0]["schedule"]["at"].is_number_integer()) << pending;
    EXPECT_EQ(seen["displayed_early"], 0);
    // Once shown, the notification is listed without its schedule.
    EXPECT_EQ(seen["active"]["value"], (json::array({{{"id", 30}, {"title", "Later"}}})));
    EXPECT_EQ(seen["pending_after"]["value"], json::array());
    EXPECT_EQ(seen["displayed"], 1);
}

TEST(NotificationDaemon, WithoutADaemonOrABusEveryCallAnswersAtOnce) {
    const std::string no_service =
        "the notification could not be shown: no notification service is running on the session "
        "bus";
    struct Case {
        std::map<std::string, std::optional<std::string>> env;
        std::string show_error_prefix;
    };
    // The first case keeps the test's bus but starts no Dunst, so no service owns the name; the
    // second points the bus address at a path that does not exist.
    for (const auto& c : std::vector<Case>{
             {{}, no_service},
             {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
              "the notification could not be shown: no session bus: "},
         }) {
        SCOPED_TRACE(c.show_error_prefix);
        auto seen = observe(
            [](auto note) {
                for (auto cmd : {"permission_state", "check_permissions", "request_permission",
                                 "is_permission_granted"}) {
                    // The same commands are sent in both cases; every reply must come back rather
                    // than hang, or the driver never reaches quit.
                    note(cmd, call(cmd));
                }
                note("notify", call("notify", {{"options", {{"title", "Nobody"}}}}));
                note("batch", call("batch", {{"notifications", {{{"title", "Nobody"}}}}}));
                note("active", call("get_active"));
                note("remove", call("remove_active", {{"notifications", {{{"id", 1}}}}}));
            },
            {.env = c.env});
        for (auto cmd : {"permission_state", "check_permissions", "request_permission"}) {
            // Without a service, every permission query reads as denied.
            EXPECT_EQ(seen[cmd]["value"], "denied") << cmd;
        }
        EXPECT_EQ(seen["is_permission_granted"]["value"], false);
        EXPECT_TRUE(ts::reply_error(seen["notify"]).starts_with(c.show_error_prefix))
            << seen["notify"];
        EXPECT_TRUE(
            ts::reply_error(seen["batch"]).starts_with("notification 0: " + c.show_error_prefix))
            << seen["batch"];
        EXPECT_EQ(seen["active"]["value"], json::array());
        // Removing with no service running still succeeds.
        EXPECT_TRUE(seen["remove"]["ok"].get<bool>()) << seen["remove"];
    }
}

}  // namespace
