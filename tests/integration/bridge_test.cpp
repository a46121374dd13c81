// The page bridge on the headless backend: every call is checked before anything runs, failures
// come back with their kind and exact text, and malformed messages are refused without effect.

#include <gtest/gtest.h>

#include <string>

#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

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
    auto raw = [](std::string body) {
        return ts::PageCallCase{.cmd = "raw", .raw_body = std::move(body)};
    };
    std::string deep(200, '[');
    deep = R"({"id":1,"cmd":"foo","args":{"a":)" + deep + std::string(200, ']') + "}}";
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
