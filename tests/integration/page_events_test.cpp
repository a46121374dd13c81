// Events between pages and from the framework's windows, on the headless backend: who hears what,
// in order, until the listener goes.

#include <gtest/gtest.h>

#include <string>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

// Builds the handler argument that names a page channel. Ids are per page: page-1 and page-2 each
// use channel 1, and their deliveries stay apart.
json channel(int id) { return {{"__channel__", id}}; }

// Wraps a command and its arguments as a call from the named page, so the plug-ins know which
// document made the call and which window holds it.
ts::PageCallCase from(std::string page, std::string cmd, json args) {
    return {.cmd = std::move(cmd), .args = std::move(args), .page_id = std::move(page)};
}

// What the page's channel has received so far.
json fetch(const std::string& page, int id) {
    // The reply's value.values is the array of messages on that channel. The expected notes show a
    // later fetch gives only what arrived after the previous one, and an empty array when nothing
    // did.
    auto reply = ts::call_page(from(page, "plugin:__channel|fetch", {{"channel", id}}));
    return reply["value"]["values"];
}

// One delivery as a listener sees it: the event name, the id its listen call returned, and the
// payload. Expectations can then compare whole objects.
json delivered(const std::string& event, int id, json payload) {
    return {{"event", event}, {"id", id}, {"payload", std::move(payload)}};
}

// Each note is checked against expected by position, so adding or dropping a note call shifts
// every later step.
TEST(PageEvents, ListenersHearWhatIsMeantForThem) {
    ts::ShellOptions options;
    options.driver = [] {
        ts::wait_main_shown();
        auto note = [](const json& v) { ts::driver_note(v.dump()); };
        auto call = [](const ts::PageCallCase& c) { return ts::call_page(c); };
        // page-1 and page-2 are two documents in the window "main".
        note(call(from("page-1", "plugin:event|listen",
                       {{"event", "greeting"}, {"handler", channel(1)}}))["value"]);
        note(call(from("page-1", "plugin:event|listen",
                       {{"event", "fw://focus"}, {"handler", channel(2)}}))["value"]);
        note(call(from("page-1", "plugin:event|listen",
                       {{"event", "fw://resize"}, {"handler", channel(3)}}))["value"]);
        // Listen ids run 1 to 4 in call order, which gives the first four notes. page-2's listener
        // targets "side", so emit_to "main" from page-2 misses it but emit_to "side" reaches it.
        // page-1 has no target and hears the global emit and "main", but not "side".
        note(call(
            from("page-2", "plugin:event|listen",
                 {{"event", "greeting"}, {"target", "side"}, {"handler", channel(1)}}))["value"]);
        call(from("page-2", "plugin:event|emit", {{"event", "greeting"}, {"payload", {{"n", 1}}}}));
        call(from("page-2", "plugin:event|emit_to",
                  {{"target", "main"}, {"event", "greeting"}, {"payload", 2}}));
        call(from("page-1", "plugin:event|emit_to",
                  {{"target", "side"}, {"event", "greeting"}, {"payload", 3}}));
        fw::headless::send_window_event("main", fw::WindowEventKind::Focused);
        fw::headless::send_window_event("main", fw::WindowEventKind::Resized);
        note(fetch("page-1", 1));
        note(fetch("page-2", 1));
        note(fetch("page-1", 2));
        note(fetch("page-1", 3));
        // Only the page that listens can stop listening.
        call(from("page-1", "plugin:event|unlisten", {{"event", "greeting"}, {"eventId", 1}}));
        // Id 2 is page-1's focus listener, so page-2 cannot remove it. The later focus fetch still
        // holds a delivery, while page-1's own unlisten of id 1 leaves its greeting fetch empty.
        call(from("page-2", "plugin:event|unlisten", {{"event", "fw://focus"}, {"eventId", 2}}));
        call(from("page-2", "plugin:event|emit", {{"event", "greeting"}, {"payload", 4}}));
        fw::headless::send_window_event("main", fw::WindowEventKind::Unfocused);
        fw::headless::send_window_event("main", fw::WindowEventKind::Focused);
        note(fetch("page-1", 1));
        note(fetch("page-1", 2));
        // A gone page's listeners go; emitting to them harms nothing.
        fw::headless::end_page("page-2");
        // This emit has no payload and page-2's listeners are gone, yet the reply's ok is still
        // true.
        note(call(from("page-1", "plugin:event|emit", {{"event", "greeting"}}))["ok"]);
        // Quitting lets run_shell return exit code 0, which the assertion needs before any note is
        // compared.
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    std::vector<json> notes;
    // Notes arrive as JSON text and are parsed back, so the comparison is structural and ignores
    // formatting.
    for (const auto& line : run.driver_notes()) notes.push_back(json::parse(line));
    const std::vector<json> expected = {
        1,
        2,
        3,
        4,
        {delivered("greeting", 1, {{"n", 1}}), delivered("greeting", 1, 2)},
        {delivered("greeting", 4, {{"n", 1}}), delivered("greeting", 4, 3)},
        {delivered("fw://focus", 2, nullptr)},
        {delivered("fw://resize", 3, {{"width", 1280}, {"height", 800}})},
        json::array(),
        {delivered("fw://focus", 2, nullptr)},
        true,
    };
    // Comparing sizes first turns a missing or extra note into one clear failure instead of an
    // index past the end.
    ASSERT_EQ(notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(notes[i], expected[i]) << "step " << i;
}

TEST(PageEvents, RefusesBadNamesAndTheFrameworksOwn) {
    auto out = ts::run_page_calls({
        {.cmd = "plugin:event|emit", .args = {{"event", "bad name"}}},
        {.cmd = "plugin:event|listen", .args = {{"event", ""}, {"handler", channel(1)}}},
        {.cmd = "plugin:event|emit", .args = {{"event", "fw://focus"}}},
        {.cmd = "plugin:event|emit_to",
         .args = {{"target", "main"}, {"event", "fw://close-requested"}}},
        {.cmd = "plugin:event|listen", .args = {{"event", "a-b/c:d_e"}}},
        {.cmd = "plugin:event|emit", .args = {{"event", "a-b/c:d_e"}, {"payload", {1, 2}}}},
    });
    const std::string bad_name =
        "invalid argument \"event\": event names are not empty and hold only letters, digits, "
        "'-', '/', ':' and '_'";
    EXPECT_EQ(ts::reply_error(out.replies[0]), bad_name);
    EXPECT_EQ(ts::reply_error(out.replies[1]), bad_name);
    EXPECT_EQ(ts::reply_error(out.replies[2]),
              "event names beginning with \"fw://\" are the framework's own");
    EXPECT_EQ(ts::reply_error(out.replies[3]),
              "event names beginning with \"fw://\" are the framework's own");
    EXPECT_EQ(ts::reply_error(out.replies[4]), "missing argument \"handler\"");
    EXPECT_EQ(ts::reply_error(out.replies[5]), "");
}

// The exit comes right after; what reaches the page is the channel's notice.
TEST(PageEvents, AnExitRequestReachesTheAppListeners) {
    ts::ShellOptions options;
    options.driver = [] {
        ts::wait_main_shown();
        // Both pages register on channel 1. page-2 then removes its own, so at quit only page-1 is
        // told.
        ts::call_page(from("page-1", "plugin:app|register_listener",
                           {{"event", "exitRequested"}, {"handler", channel(1)}}));
        ts::call_page(from("page-2", "plugin:app|register_listener",
                           {{"event", "exitRequested"}, {"handler", channel(1)}}));
        ts::call_page(from("page-2", "plugin:app|remove_listener",
                           {{"event", "exitRequested"}, {"channelId", 1}}));
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    std::vector<std::string> told;
    // Operations of kind "page" record each message sent to a page, with the page as subject and
    // the message as data.
    for (const auto& op : run.operations) {
        if (op.op == "page") told.push_back(op.subject + " " + op.data);
    }
    EXPECT_EQ(told, std::vector<std::string>{"page-1 {\"channel\":1}"});
}

}  // namespace
