// The table check of page-call tests; apart from page_calls.cpp, which programs without
// GoogleTest also use.

#include <gtest/gtest.h>

#include "support/page_calls.h"

namespace testing_support {

// Makes all cases' calls in one shell run, so later calls see the resources that earlier ones
// made.
void expect_replies(const std::vector<ExpectedReply>& cases) {
    std::vector<PageCallCase> calls;
    for (const auto& c : cases) calls.push_back(c.call);
    auto out = run_page_calls(calls);
    // Stops before reading any reply when the run failed, showing the child's standard error.
    ASSERT_EQ(out.run.exit_code, 0) << out.run.stderr_text;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& reply = out.replies[i];
        SCOPED_TRACE(cases[i].call.cmd + " " + cases[i].call.args.dump() + " from " +
                     cases[i].call.page_url);
        // A null reply means none came, and the check of the remaining cases stops here.
        ASSERT_TRUE(reply.is_object()) << "no reply";
        if (cases[i].kind.empty()) {
            EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
            continue;
        }
        ASSERT_FALSE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(reply["error"]["kind"], cases[i].kind);
        auto message = reply["error"]["message"].get<std::string>();
        if (cases[i].message.empty()) {
            // With a kind but no message, any text with this prefix passes, e.g. "invalid message:
            // ..." with any rest.
            EXPECT_TRUE(message.starts_with("invalid message: ")) << message;
        } else {
            EXPECT_EQ(message, cases[i].message);
        }
    }
}

}  // namespace testing_support
