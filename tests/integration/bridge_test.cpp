// The page bridge on the headless backend: every call is checked before anything runs, failures
// come back with their kind and exact text, and malformed messages are refused without effect.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

// Each case gives the call, the expected error kind and its exact text. Unrelated denied commands,
// a group spelled "Window" with a capital letter and a grant used from the wrong page or window
// all give not_allowed. The unknown "foo" gives not_found instead.
TEST(PageBridge, ChecksEveryCallBeforeItRuns) {
    const std::string remote = "http://127.0.0.1:3579/";
    ts::expect_replies({
        {{.cmd = "plugin:window|set_size"},
         "not_allowed",
         "Command plugin:window|set_size not allowed by ACL"},
        {{.cmd = "plugin:app|app_hide"},
         "not_allowed",
         "Command plugin:app|app_hide not allowed by ACL"},
        {{.cmd = "plugin:shell|stdin_write"},
         "not_allowed",
         "Command plugin:shell|stdin_write not allowed by ACL"},
        {{.cmd = "plugin:Window|close"},
         "not_allowed",
         "Command plugin:Window|close not allowed by ACL"},
        {{.cmd = "foo"}, "not_found", "Command foo not found"},
        // Granted, but only to local pages of the window "main".
        {{.cmd = "plugin:resources|close", .args = {{"rid", 1}}, .page_url = remote},
         "not_allowed",
         "Command plugin:resources|close not allowed by ACL"},
        {{.cmd = "plugin:resources|close",
          .args = {{"rid", 1}},
          .page_url = "http://localhost:3580/"},
         "not_allowed",
         "Command plugin:resources|close not allowed by ACL"},
        {{.cmd = "plugin:resources|close", .args = {{"rid", 1}}, .window = "Main"},
         "not_allowed",
         "Command plugin:resources|close not allowed by ACL"},
        // The channel-data command needs no grant, even from a remote page.
        {{.cmd = "plugin:__channel|fetch", .args = {{"channel", 3}}, .page_url = remote}, "", ""},
    });
}

// The first three calls fail argument checking. The last one passes it and runs, so a missing
// resource comes back as "failed" rather than bad_arguments.
TEST(PageBridge, RefusesBadArgumentsNamingThem) {
    ts::expect_replies({
        {{.cmd = "plugin:resources|close", .args = json::object()},
         "bad_arguments",
         "missing argument \"rid\""},
        {{.cmd = "plugin:resources|close", .args = {{"rid", "one"}}},
         "bad_arguments",
         "invalid argument \"rid\": expected an integer from 0 to 4294967295, found string"},
        {{.cmd = "plugin:resources|close", .args = {{"rid", 1}, {"force", true}}},
         "bad_arguments",
         "unknown argument \"force\""},
        {{.cmd = "plugin:resources|close", .args = {{"rid", 99}}},
         "failed",
         "resource 99 does not exist"},
    });
}

TEST(PageBridge, RefusesMalformedMessages) {
    // A raw case sends the body as written, so malformed messages reach the decoder unchanged.
    auto raw = [](std::string body) {
        return ts::PageCallCase{.cmd = "raw", .raw_body = std::move(body)};
    };
    std::string deep(200, '[');
    // Wraps 200 nested arrays inside "args", beyond the 128-level limit that the expected text
    // names.
    deep = R"({"id":1,"cmd":"foo","args":{"a":)" + deep + std::string(200, ']') + "}}";
    // 17u << 20 is 17,825,792 bytes of 'x' in one string value. As with the non-JSON and invalid
    // UTF-8 bodies, its expected text is left empty.
    std::string huge =
        R"({"id":1,"cmd":"foo","args":{"a":")" + std::string(17u << 20, 'x') + "\"}}";
    ts::expect_replies({
        {raw("not json"), "bad_arguments", ""},
        {raw("[1,2]"), "bad_arguments", "invalid message: expected an object, found array"},
        {raw(R"({"cmd":"foo"})"), "bad_arguments",
         "invalid message: \"id\" must be a non-negative integer"},
        {raw(R"({"id":1,"cmd":7})"), "bad_arguments", "invalid message: \"cmd\" must be a string"},
        {raw(R"({"id":1,"cmd":"foo","args":[]})"), "bad_arguments",
         "invalid message: \"args\" must be an object, found array"},
        {raw(R"({"id":1,"cmd":"foo","extra":1})"), "bad_arguments",
         "invalid message: unknown member \"extra\""},
        {raw("{\"id\":1,\"cmd\":\"plugin:app|name\xff\"}"), "bad_arguments", ""},
        {raw(deep), "bad_arguments", "invalid message: nested deeper than 128 levels"},
        {raw(huge), "bad_arguments", ""},
    });
}

}  // namespace

namespace {

// A call that fails ends the channels it bound, so the page hears that nothing comes on them; a
// channel that an earlier call bound and still uses is not the failing call's to end.
TEST(PageBridge, AFailedCallClosesTheChannelsItBound) {
    // Builds the {"__channel__": id} object through which a call names a channel.
    auto handler = [](std::uint64_t id) { return json{{"__channel__", id}}; };
    struct Case {
        std::string name;
        ts::PageCallCase call;
        std::string kind;
        // The channel fetched after the call, and whether that fetch should find it closed and the
        // page should have been told so.
        std::uint64_t channel;
        bool closed;
    };
    // The first and third cases send the same spawn. The only difference is that channel 9 is
    // already bound by the listener set up at the driver's start.
    const std::vector<Case> cases = {
        {"spawn refused by the scope after its channel was read",
         {.cmd = "plugin:shell|spawn", .args = {{"program", "sh"}, {"onEvent", handler(7)}}},
         "failed",
         7,
         true},
        {"arguments refused after the channel was read",
         {.cmd = "plugin:menu|new",
          .args = {{"handler", handler(8)}, {"items", {{{"kind", "bogus"}}}}}},
         "bad_arguments",
         8,
         true},
        {"a channel that a listener holds, passed to a refused spawn",
         {.cmd = "plugin:shell|spawn", .args = {{"program", "sh"}, {"onEvent", handler(9)}}},
         "failed",
         9,
         false},
    };
    ts::ShellOptions options;
    options.driver = [&cases, &handler] {
        ts::wait_main_shown();
        // Binds channel 9 to an event listener before any case runs, so the third case's failure
        // must leave that channel open.
        ts::call_page(
            {.cmd = "plugin:event|listen", .args = {{"event", "ping"}, {"handler", handler(9)}}});
        for (const auto& c : cases) {
            auto reply = ts::call_page(c.call);
            // Fetching the channel right after the failed call shows whether the failure closed
            // it.
            auto fetched =
                ts::call_page({.cmd = "plugin:__channel|fetch", .args = {{"channel", c.channel}}});
            // "told" carries every message delivered so far to page-1, in which the check below
            // looks for this channel's close notice.
            ts::driver_note(json{{"kind", reply["error"]["kind"]},
                                 {"closed", fetched["value"]["closed"]},
                                 {"told", fw::headless::page_messages("page-1")}}
                                .dump());
        }
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto note = json::parse(notes[i]);
        EXPECT_EQ(note["kind"], cases[i].kind);
        EXPECT_EQ(note["closed"], cases[i].closed);
        // The notice is the {"channel": N} object as text. It must have reached the page exactly
        // when the channel was closed.
        auto notice = json{{"channel", cases[i].channel}}.dump();
        bool told = false;
        for (const auto& m : note["told"]) told = told || m == notice;
        EXPECT_EQ(told, cases[i].closed);
    }
}

}  // namespace
