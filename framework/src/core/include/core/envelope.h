#pragma once

// The page bridge's message format. A page sends one JSON object per call:
//   {"id": <call number>, "cmd": "<command key>", "args": {...}}
// and receives one reply per call:
//   {"id": n, "ok": true, "value": <result>}
//   {"id": n, "ok": false, "error": {"kind": "not_allowed", "message": "..."}}
// A page told {"channel": n} fetches that channel's values with the channel-data command.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "framework/error.h"

namespace fw::detail {

inline constexpr std::size_t kMaxPageMessageBytes = 16u << 20;
inline constexpr int kMaxPageMessageDepth = 128;

struct PageCall {
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args;  // an object or null
};

struct EnvelopeError {
    std::optional<std::uint64_t> id;  // when the message got that far
    std::string message;
};

// Parses and checks one message; nothing in it is evaluated.
std::expected<PageCall, EnvelopeError> parse_page_call(std::string_view body);

// The reply as JSON text; invalid UTF-8 inside is replaced, never passed on. The result is taken
// by value so that a large one moves into the reply instead of being copied.
std::string encode_reply(std::optional<std::uint64_t> id, CommandResult result);

}  // namespace fw::detail
