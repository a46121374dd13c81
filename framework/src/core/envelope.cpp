/*
 * Reads a page's call envelope and writes the reply. parse_page_call first bounds the message's
 * size and nesting. It then requires an object with an unsigned id, a string cmd, an optional
 * object-or-null args and no other members. Once the id is known it goes into each error, so the
 * page can match the error to its call. encode_reply writes the reply text directly.
 */
#include "core/envelope.h"

namespace fw {

std::string_view to_string(CommandErrorKind kind) {
    switch (kind) {
        case CommandErrorKind::NotFound:
            return "not_found";
        case CommandErrorKind::NotAllowed:
            return "not_allowed";
        case CommandErrorKind::BadArguments:
            return "bad_arguments";
        case CommandErrorKind::Failed:
            // Failed, and any value outside the enum, falls through to "failed".
            break;
    }
    return "failed";
}

namespace detail {

namespace {

using json = nlohmann::json;

std::unexpected<EnvelopeError> refuse(std::optional<std::uint64_t> id, std::string message) {
    return std::unexpected(EnvelopeError{id, "invalid message: " + std::move(message)});
}

}  // namespace

std::expected<PageCall, EnvelopeError> parse_page_call(std::string_view body) {
    // The size is checked before parsing, so an oversized body is never parsed.
    if (body.size() > kMaxPageMessageBytes) {
        return refuse(std::nullopt, "it is " + std::to_string(body.size()) +
                                        " bytes long; the limit is " +
                                        std::to_string(kMaxPageMessageBytes) + " bytes");
    }
    bool too_deep = false;
    json message;
    try {
        // The callback stops the parse at the first event past the depth limit. The flag is
        // checked both in the catch and after a normal return, so that stop is reported as depth
        // rather than as bad JSON.
        message = json::parse(
            body,
            [&](int depth, json::parse_event_t, json&) {
                if (depth > kMaxPageMessageDepth) too_deep = true;
                return !too_deep;
            },
            true);
    } catch (const json::exception& e) {
        if (too_deep) {
            return refuse(std::nullopt,
                          "nested deeper than " + std::to_string(kMaxPageMessageDepth) + " levels");
        }
        return refuse(std::nullopt, std::string("not JSON: ") + e.what());
    }
    if (too_deep) {
        return refuse(std::nullopt,
                      "nested deeper than " + std::to_string(kMaxPageMessageDepth) + " levels");
    }
    if (!message.is_object()) {
        return refuse(std::nullopt,
                      std::string("expected an object, found ") + message.type_name());
    }
    std::optional<std::uint64_t> id;
    if (auto it = message.find("id"); it != message.end() && it->is_number_unsigned()) {
        id = it->get<std::uint64_t>();
    } else {
        // Without a valid id the error carries none, and the reply's id is written as null.
        return refuse(std::nullopt, "\"id\" must be a non-negative integer");
    }
    // For example, {"id":3,"cmd":"x","extra":1} is refused, and the error carries id 3.
    for (const auto& [name, _] : message.items()) {
        if (name != "id" && name != "cmd" && name != "args") {
            return refuse(id, "unknown member \"" + name + "\"");
        }
    }
    PageCall call;
    call.id = *id;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return refuse(id, "\"cmd\" must be a string");
    call.command = cmd->get<std::string>();
    if (auto args = message.find("args"); args != message.end()) {
        // A missing args leaves call.args at its default, and an explicit null is accepted too.
        if (!args->is_object() && !args->is_null()) {
            return refuse(id,
                          std::string("\"args\" must be an object, found ") + args->type_name());
        }
        call.args = std::move(*args);
    }
    return call;
}

// For example, success with id 5 and value 1 gives {"id":5,"ok":true,"value":1}, and a NotFound
// failure gives {"error":{"kind":"not_found","message":…},"id":5,"ok":false}.
std::string encode_reply(std::optional<std::uint64_t> id, CommandResult result) {
    // Written member by member, in the order a JSON object of these members dumps in, which
    // spares building an object for every reply.
    const auto dump = [](const json& value) {
        // Invalid UTF-8 is replaced instead of throwing, so encoding never fails on it.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    std::string reply = result ? "{\"id\":" : "{\"error\":{\"kind\":";
    if (!result) {
        reply += dump(to_string(result.error().kind));
        reply += ",\"message\":";
        reply += dump(result.error().message);
        reply += "},\"id\":";
    }
    reply += id ? std::to_string(*id) : "null";
    if (!result) return reply + ",\"ok\":false}";
    reply += ",\"ok\":true,\"value\":";
    reply += dump(*result);
    reply += '}';
    return reply;
}

}  // namespace detail
}  // namespace fw
