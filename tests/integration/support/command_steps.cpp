/*
 * Turns a table of steps into page calls and checks each reply. run_steps puts the group prefix on
 * bare names and runs every call, in order, in one shell through run_page_calls. For each step it
 * then either matches the value loosely with matches or compares the failure text, and the kind
 * when one is given.
 */
#include "support/command_steps.h"

#include <gtest/gtest.h>

namespace testing_support {

using nlohmann::json;

// Recursive subset match. Expected {"a":1} matches {"a":1,"b":2} but not {"a":"1"}, and [1] does
// not match [1,2]. A Step's default value is null, which compares equal only to a null value.
bool matches(const json& actual, const json& expected) {
    if (expected.is_object()) {
        if (!actual.is_object()) return false;
        for (const auto& [k, v] : expected.items()) {
            // contains is checked first, so actual[k] is read only for a key that exists.
            if (!actual.contains(k) || !matches(actual[k], v)) return false;
        }
        return true;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!matches(actual[i], expected[i])) return false;
        }
        return true;
    }
    return actual == expected;
}

void run_steps(const std::string& group, const std::vector<Step>& steps) {
    std::vector<PageCallCase> calls;
    for (const auto& s : steps) {
        // With group "fs", the step "read" becomes "plugin:fs|read"; a cmd that already starts
        // with "plugin:" is kept as written.
        calls.push_back(
            {.cmd = s.cmd.starts_with("plugin:") ? s.cmd : "plugin:" + group + "|" + s.cmd,
             .args = s.args});
    }
    auto out = run_page_calls(calls);
    ASSERT_EQ(out.run.exit_code, 0) << out.run.stderr_text;
    // One reply per step, in the same order, is required before any pairing by index.
    ASSERT_EQ(out.replies.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        const auto& reply = out.replies[i];
        // Labels every failure below with the step's index, command and arguments.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.cmd + " " + s.args.dump());
        ASSERT_TRUE(reply.is_object()) << "no reply";
        // An empty error text means the step expects success.
        if (s.error.empty()) {
            ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
            EXPECT_TRUE(matches(reply["value"], s.value)) << reply["value"].dump();
        } else {
            ASSERT_FALSE(reply["ok"].get<bool>()) << reply.dump();
            EXPECT_EQ(reply["error"]["message"], s.error);
            // The kind is compared only when the step sets one.
            if (!s.kind.empty()) {
                EXPECT_EQ(reply["error"]["kind"], s.kind);
            }
        }
    }
}

}  // namespace testing_support
