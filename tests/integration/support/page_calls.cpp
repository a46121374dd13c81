/*
 * Builds page calls for the headless backend and reads back their JSON replies. call_page wraps a
 * command and its arguments in a message with a fresh id and hands it over as a page would.
 * reply_value and reply_error split a reply into its value or its error message, and fetch_until
 * polls a channel with repeated fetch calls. run_page_calls runs the whole shell with a driver
 * that makes each call and notes each reply as one line, then parses those lines back in order.
 */
#include "support/page_calls.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "framework/headless.h"

namespace testing_support {

nlohmann::json call_page(const PageCallCase& call) {
    // Shared by every call in the process and starting at 1, so each built message gets its own
    // id; atomic because drivers run on a thread of their own.
    static std::atomic<std::uint64_t> next_id{1};
    fw::headless::PageCall page;
    page.window = call.window;
    page.page_url = call.page_url;
    page.page_id = call.page_id;
    page.body =
        call.raw_body
            ? *call.raw_body
            : nlohmann::json{{"id", next_id++}, {"cmd", call.cmd}, {"args", call.args}}.dump();
    auto reply = fw::headless::call_from_page(page);
    // No reply from the backend becomes JSON null, which reply_value rejects and reply_error
    // reports as "no reply".
    if (!reply) return nullptr;
    return nlohmann::json::parse(*reply);
}

nlohmann::json reply_value(const nlohmann::json& reply) {
    if (!reply.is_object()) throw std::runtime_error("no reply");
    // A reply object without an "ok" field counts as failed.
    if (!reply.value("ok", false)) {
        throw std::runtime_error("call failed: " + reply["error"]["message"].get<std::string>());
    }
    return reply["value"];
}

std::string reply_error(const nlohmann::json& reply) {
    if (!reply.is_object()) return "no reply";
    if (reply.value("ok", false)) return "";
    return reply["error"]["message"].get<std::string>();
}

nlohmann::json fetch_until(std::uint64_t channel,
                           const std::function<bool(const nlohmann::json&)>& done,
                           std::chrono::milliseconds patience) {
    auto values = nlohmann::json::array();
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto reply = call_page({.cmd = "plugin:__channel|fetch", .args = {{"channel", channel}}});
        // A failed fetch or a non-object reply ends the polling; the values gathered so far are
        // still returned.
        if (!reply.is_object() || !reply.value("ok", false)) break;
        for (const auto& v : reply["value"]["values"]) {
            values.push_back(v);
            // Stops at the first value for which done holds, so later values in the same batch are
            // left out.
            if (done(v)) return values;
        }
        if (reply["value"]["closed"].get<bool>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return values;
}

bool is_end(const nlohmann::json& value) { return value.value("event", "") == "Terminated"; }

PageCallRun run_page_calls(const std::vector<PageCallCase>& calls, ShellOptions options) {
    // The calls are captured by value, since the driver runs later, in the child's own thread.
    options.driver = [calls] {
        // Pages of the sidecar count as local only once it is proven ready.
        wait_main_shown();
        for (const auto& call : calls) driver_note(call_page(call).dump());
        // Quitting through the tray menu ends the shell, so run_shell returns instead of waiting
        // for the timeout.
        fw::headless::click_menu_item("quit");
    };
    PageCallRun out;
    out.run = run_shell(options);
    for (const auto& line : out.run.driver_notes())
        out.replies.push_back(nlohmann::json::parse(line));
    // Pads with null when fewer notes came than calls, or cuts extra ones, so replies[i] always
    // belongs to calls[i].
    out.replies.resize(calls.size());
    return out;
}

}  // namespace testing_support
