#pragma once

// Page commands from a document of the shell's window, on the headless backend: a call as the web
// engine would hand it over, and a run of the whole shell that makes a list of calls and reports
// each reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace testing_support {

inline constexpr const char* kLocalPage = "http://localhost:3579/";

struct PageCallCase {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    std::string page_url = kLocalPage;
    std::string window = "main";
    std::string page_id = "page-1";
    // Sent as it stands in place of the message built from cmd and args.
    std::optional<std::string> raw_body;
};

// In the child's driver: sends the call and returns the reply, or null when none came.
nlohmann::json call_page(const PageCallCase& call);

// The reply's value, or throws with the reply's error message.
nlohmann::json reply_value(const nlohmann::json& reply);
// The reply's error message, or "" when it succeeded.
std::string reply_error(const nlohmann::json& reply);

// In the child's driver: the channel's values until `done` holds for one of them, the channel ends
// or `patience` has passed.
nlohmann::json fetch_until(std::uint64_t channel,
                           const std::function<bool(const nlohmann::json&)>& done,
                           std::chrono::milliseconds patience = std::chrono::seconds(10));
// A process-launching channel's last value: the program ended.
bool is_end(const nlohmann::json& value);

// Runs the shell, makes the calls in order once its loop is ready, then quits from the tray.
// Returns one reply per call (null where none came) and the run.
struct PageCallRun {
    std::vector<nlohmann::json> replies;
    ShellRun run;
};
PageCallRun run_page_calls(const std::vector<PageCallCase>& calls, ShellOptions options = {});

// One call and the outcome it must have: an empty kind for success; an empty message with a kind
// for any "invalid message: ..." refusal.
struct ExpectedReply {
    PageCallCase call;
    std::string kind;
    std::string message;
};

// Makes the calls in one run of the shell and checks each reply (GoogleTest assertions).
void expect_replies(const std::vector<ExpectedReply>& cases);

}  // namespace testing_support
