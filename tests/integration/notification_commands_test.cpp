// The notification commands' refusals that come before any bus is reached: malformed options,
// schedules and listeners, unknown action types, and the channel commands this desktop lacks.
// Nothing here talks to a session bus.

#include <gtest/gtest.h>

#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

// One call the notification plugin must refuse: the command name without its
// "plugin:notification|" prefix, its arguments, and the exact error kind and message the reply
// must carry.
struct Case {
    std::string cmd;
    json args;
    std::string kind;
    std::string message;
};

// All cases go out in one run and replies are matched to cases by index, so the reply order must
// follow the order of `cases`.
TEST(NotificationCommands, RefuseWhatCannotBeShown) {
    // Wraps an object under "options", the shape that notify and show take.
    auto options = [](json o) { return json{{"options", std::move(o)}}; };
    // Kinds split by cause: malformed arguments answer "bad_arguments", while a well-formed call
    // the plugin still cannot serve (an unregistered action type id, a channel command) answers
    // "failed". The 31-day schedule is 31*24*3600*1000 = 2678400000 ms, just past the 30-day bound
    // of 2592000000 ms; the `ll` keeps that product from overflowing a 32-bit int. Item indexes
    // count from 0, so "item 1" in the batch case is the second notification, the one with no
    // title.
    const std::vector<Case> cases = {
        {"notify", options({{"body", "x"}}), "bad_arguments",
         "invalid argument \"options\": missing argument \"title\""},
        {"show", options({{"title", "t"}, {"sound", "bell"}}), "bad_arguments",
         "invalid argument \"options\": unknown argument \"sound\""},
        {"notify", options({{"title", "t"}, {"id", -1}}), "bad_arguments",
         "invalid argument \"options\": invalid argument \"id\": expected an integer from 0 to "
         "4294967295, found number"},
        {"notify", options({{"title", "t"}, {"schedule", {{"at", 1}, {"in", 1}}}}), "bad_arguments",
         "invalid argument \"options\": invalid argument \"schedule\": give exactly one of "
         "\"at\" and \"in\""},
        {"notify", options({{"title", "t"}, {"schedule", json::object()}}), "bad_arguments",
         "invalid argument \"options\": invalid argument \"schedule\": give exactly one of "
         "\"at\" and \"in\""},
        {"notify", options({{"title", "t"}, {"schedule", {{"in", -5}}}}), "bad_arguments",
         "invalid argument \"options\": invalid argument \"schedule\": \"in\" must not be "
         "negative"},
        {"notify", options({{"title", "t"}, {"schedule", {{"in", 31ll * 24 * 3600 * 1000}}}}),
         "bad_arguments",
         "invalid argument \"options\": invalid argument \"schedule\": more than 30 days ahead"},
        {"notify", options({{"title", "t"}, {"actionTypeId", "nope"}}), "failed",
         "unknown action type \"nope\""},
        {"batch",
         {{"notifications", {{{"title", "a"}}, {{"body", "b"}}}}},
         "bad_arguments",
         "invalid argument \"notifications\": item 1: missing argument \"title\""},
        {"register_action_types",
         {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}}}}}}}},
         "bad_arguments",
         "invalid argument \"types\": item 0: invalid argument \"actions\": item 0: missing "
         "argument \"title\""},
        {"register_listener",
         {{"event", "clicked"}, {"handler", {{"__channel__", 1}}}},
         "bad_arguments",
         "invalid argument \"event\": expected \"actionPerformed\" or \"closed\", found "
         "\"clicked\""},
        {"register_listener",
         {{"event", "closed"}, {"handler", 1}},
         "bad_arguments",
         "invalid argument \"handler\": expected a channel, found number"},
        {"remove_active",
         {{"notifications", {7}}},
         "bad_arguments",
         "invalid argument \"notifications\": item 0: expected an object, found number"},
        {"cancel",
         {{"notifications", {{{"id", 7}}}}},
         "bad_arguments",
         "invalid argument \"notifications\": item 0: expected an integer from 0 to 4294967295, "
         "found object"},
        {"create_channel",
         {{"id", "c"}, {"name", "C"}},
         "failed",
         "not supported on this platform"},
        {"delete_channel", {{"id", "c"}}, "failed", "not supported on this platform"},
        {"list_channels", json::object(), "failed", "not supported on this platform"},
    };
    // Each case becomes a page call under the notification plugin's prefix, in the same order as
    // `cases`.
    std::vector<ts::PageCallCase> calls;
    for (const auto& c : cases)
        calls.push_back({.cmd = "plugin:notification|" + c.cmd, .args = c.args});
    auto out = ts::run_page_calls(calls);
    // A nonzero exit makes the per-reply checks meaningless, so this stops the test first and
    // shows stderr.
    ASSERT_EQ(out.run.exit_code, 0) << out.run.stderr_text;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Names the command and its arguments, so a failing reply points to its case.
        SCOPED_TRACE(cases[i].cmd + " " + cases[i].args.dump());
        const auto& reply = out.replies[i];
        // A call that got no answer shows up here as a reply that is not an object.
        ASSERT_TRUE(reply.is_object()) << "no reply";
        // Every case here is a refusal, so "ok" must be false.
        ASSERT_FALSE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(reply["error"]["kind"], cases[i].kind);
        EXPECT_EQ(reply["error"]["message"], cases[i].message);
    }
}

// Scheduling far enough ahead that nothing is shown during the test keeps the bus out of it.
TEST(NotificationCommands, KeepsScheduledNotificationsUntilCancelled) {
    // Builds an absolute "at" schedule from a time in milliseconds.
    auto at = [](std::int64_t ms) { return json{{"at", ms}}; };
    const std::int64_t far = 4102444800000;  // a date decades ahead: refused as too far
    auto out = ts::run_page_calls({
        {.cmd = "plugin:notification|notify",
         .args = {{"options", {{"id", 4}, {"title", "Later"}, {"schedule", {{"in", 3600000}}}}}}},
        {.cmd = "plugin:notification|notify",
         .args = {{"options",
                   {{"title", "Auto id"}, {"body", "b"}, {"schedule", {{"in", 7200000}}}}}}},
        {.cmd = "plugin:notification|notify",
         .args = {{"options", {{"title", "Too far"}, {"schedule", at(far)}}}}},
        {.cmd = "plugin:notification|get_pending"},
        {.cmd = "plugin:notification|cancel", .args = {{"notifications", {4, 99}}}},
        {.cmd = "plugin:notification|get_pending"},
        {.cmd = "plugin:notification|get_active"},
    });
    ASSERT_EQ(out.run.exit_code, 0) << out.run.stderr_text;
    // An explicit id comes back unchanged as the notify result.
    EXPECT_EQ(ts::reply_value(out.replies[0]), 4);
    // The id chosen when none is given is not pinned down, only that it differs from the one
    // already taken.
    auto auto_id = ts::reply_value(out.replies[1]);
    EXPECT_NE(auto_id, 4);
    // The refused notification must not show up among the pending ones below.
    EXPECT_EQ(ts::reply_error(out.replies[2]),
              "invalid argument \"options\": invalid argument \"schedule\": more than 30 days "
              "ahead");
    // In id order.
    auto pending = ts::reply_value(out.replies[3]);
    // Only the two accepted notifications are pending. The auto id sorts first, so in id order it
    // is below 4.
    ASSERT_EQ(pending.size(), 2u) << pending;
    EXPECT_EQ(pending[0]["id"], auto_id);
    EXPECT_EQ(pending[0]["body"], "b");
    EXPECT_EQ(pending[1]["id"], 4);
    EXPECT_EQ(pending[1]["title"], "Later");
    // A schedule given as "in" is reported back as an absolute "at" integer.
    EXPECT_TRUE(pending[1]["schedule"]["at"].is_number_integer());
    // Cancelling answers null even though id 99 was never scheduled, so an unknown id is passed
    // over, not refused.
    EXPECT_EQ(ts::reply_value(out.replies[4]), nullptr);
    auto after = ts::reply_value(out.replies[5]);
    // Only the auto-id notification is left once 4 is cancelled.
    ASSERT_EQ(after.size(), 1u) << after;
    EXPECT_EQ(after[0]["id"], auto_id);
    // Both schedules lie one and two hours ahead, so nothing is active yet.
    EXPECT_EQ(ts::reply_value(out.replies[6]), json::array());
}

}  // namespace
