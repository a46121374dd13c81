// Feeds arbitrary bytes to the page bridge's message decoder and its reply encoder. Any crash,
// sanitizer report or broken invariant below is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/envelope.h"

namespace {

using nlohmann::json;

void require(bool ok) {
    if (!ok) std::abort();
}

// A reply is always valid UTF-8 JSON of the envelope's shape, whatever went into it.
json check_reply(std::optional<std::uint64_t> id, const fw::CommandResult& result) {
    const auto text = fw::detail::encode_reply(id, result);
    require(fw::detail::is_valid_utf8(text));
    auto reply = json::parse(text, nullptr, false);
    require(reply.is_object() && reply.size() == 3);
    require(id ? reply["id"] == *id : reply["id"].is_null());
    require(reply["ok"].is_boolean() && reply["ok"].get<bool>() == result.has_value());
    if (!result) {
        require(reply["error"]["kind"] == std::string(fw::to_string(result.error().kind)));
        require(reply["error"]["message"].is_string());
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    auto call = fw::detail::parse_page_call(data);
    if (!call) {
        require(call.error().message.starts_with("invalid message: "));
        check_reply(call.error().id, fw::bad_arguments(call.error().message));
    } else {
        require(call->args.is_object() || call->args.is_null());
        // What was read is what a page writing it afresh would send.
        json again{{"id", call->id}, {"cmd", call->command}, {"args", call->args}};
        auto reread = fw::detail::parse_page_call(again.dump());
        require(reread && reread->id == call->id && reread->command == call->command &&
                reread->args == call->args);
        auto reply = check_reply(call->id, fw::CommandResult(call->args));
        require(reply["value"] == call->args);
    }

    // Any bytes as a failure text, and as a text value, still make a readable reply.
    check_reply(std::nullopt, fw::command_failed(std::string(data)));
    check_reply(7, fw::CommandResult(json(std::string(data))));
    return 0;
}
