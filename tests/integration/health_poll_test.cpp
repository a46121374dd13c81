// The health poll in-process against a stand-in server that is already listening.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/log.h"
#include "framework/runtime.h"
#include "server/server.h"
#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Holds whether wait_for_server reported the server ready, plus everything written to stderr
// during the poll.
struct PollResult {
    bool ready = false;
    std::string log;
};

// The server module's logging is raised to debug, so that lines for each failed attempt appear.
// wait_for_server then runs with the given pause in milliseconds and attempt count, and this
// process's group id is passed as its third argument.
PollResult poll(std::uint64_t interval_ms, std::uint32_t attempts) {
    ::setenv("TEST_POLL_FILTER", "orvantine::server=debug", 1);
    // The filter is read from TEST_POLL_FILTER, set just above, and falls back to "info" when that
    // variable is empty or unset.
    fw::init_logger({.filter_var = "TEST_POLL_FILTER", .default_filter = "info", .style_var = ""});
    auto runtime = fw::build_async_runtime({.worker_threads = 2});
    EXPECT_TRUE(runtime.has_value());
    PollResult result;
    // Capture starts before the runtime runs, so every log line of the poll is caught;
    // GetCapturedStderr then ends the capture.
    testing::internal::CaptureStderr();
    fw::run_to_completion(*runtime,
                          [](PollResult& r, std::uint64_t i, std::uint32_t a) -> fw::Task<void> {
                              // result is taken by reference and is written before
                              // run_to_completion returns, so it is read here only after the poll
                              // has finished.
                              r.ready = co_await orvantine::wait_for_server(i, a, ::getpgrp());
                          }(result, interval_ms, attempts));
    result.log = testing::internal::GetCapturedStderr();
    return result;
}

// The pause is 500 ms, yet only one attempt is logged. The absent "Health check attempt" line
// shows that such lines are written only for attempts that fail.
TEST(HealthPoll, FirstAttemptSucceedsWithoutPause) {
    StandIn server(std::map<std::string, std::string>{{"STANDIN_MODE", "ready"}});
    ASSERT_TRUE(server.wait_listening(5s));
    auto r = poll(500, 30);
    EXPECT_TRUE(r.ready);
    EXPECT_NE(r.log.find("INFO  orvantine::server] Server ready after 1 attempt(s)"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("Health check attempt"), std::string::npos) << r.log;
}

// With exactly 3 attempts allowed, a server that first answers on the third attempt still counts
// as ready and no give-up error is logged.
TEST(HealthPoll, SuccessOnTheLastAttemptIsReady) {
    StandIn server(std::map<std::string, std::string>{{"STANDIN_MODE", "after:3"}});
    ASSERT_TRUE(server.wait_listening(5s));
    auto r = poll(10, 3);
    EXPECT_TRUE(r.ready);
    EXPECT_NE(r.log.find("Server ready after 3 attempt(s)"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("did not become ready"), std::string::npos) << r.log;
}

// Each of the 2 attempts must log a timeout. The search for "timed out" starts at that attempt's
// own line.
TEST(HealthPoll, ServerThatNeverAnswersTimesOutEachAttempt) {
    StandIn server(std::map<std::string, std::string>{{"STANDIN_MODE", "hang"}});
    ASSERT_TRUE(server.wait_listening(5s));
    auto r = poll(10, 2);
    EXPECT_FALSE(r.ready);
    for (const char* attempt : {"Health check attempt 1: ", "Health check attempt 2: "}) {
        auto at = r.log.find(attempt);
        ASSERT_NE(at, std::string::npos) << r.log;
        EXPECT_NE(r.log.find("timed out", at), std::string::npos) << r.log;
    }
    EXPECT_NE(r.log.find("ERROR orvantine::server] Server did not become ready after 2 attempts"),
              std::string::npos)
        << r.log;
}

TEST(HealthPoll, RefusedConnectionsGiveUpAfterTheLastPause) {
    auto r = poll(10, 3);
    EXPECT_FALSE(r.ready);
    EXPECT_NE(r.log.find("Health check attempt 3: "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Server did not become ready after 3 attempts"), std::string::npos)
        << r.log;
}

// With one attempt, a chain of 1 or 10 redirects still ends ready. An eleventh redirect makes the
// attempt fail with the redirect-limit message.
TEST(HealthPoll, RedirectsAreFollowedUpToTen) {
    struct Case {
        const char* mode;
        bool ready;
        const char* logged;
    };
    const Case cases[] = {
        {"redirect:1", true, "Server ready after 1 attempt(s)"},
        {"redirect:10", true, "Server ready after 1 attempt(s)"},
        {"redirect:11", false, "Maximum (10) redirects followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StandIn server(std::map<std::string, std::string>{{"STANDIN_MODE", c.mode}});
        ASSERT_TRUE(server.wait_listening(5s));
        auto r = poll(10, 1);
        EXPECT_EQ(r.ready, c.ready);
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
    }
}

// Every proxy variable points at a port with no listener. no_proxy names an unrelated host, so
// loopback is not excluded by it, and a ready result means the request went straight to the
// server.
TEST(HealthPoll, LoopbackIsNeverAskedThroughAProxy) {
    StandIn server(std::map<std::string, std::string>{{"STANDIN_MODE", "ready"}});
    ASSERT_TRUE(server.wait_listening(5s));
    // Nothing listens on port 9: a request sent to the proxy fails.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::setenv("no_proxy", "example.invalid", 1);
    auto r = poll(10, 1);
    // The variables are cleared before the check, so they stay unset for later tests even when the
    // expectation fails.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        ::unsetenv(name);
    EXPECT_TRUE(r.ready) << r.log;
}

}  // namespace
