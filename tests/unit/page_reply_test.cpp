/*
 * Table test of encode_reply. A success reply carries the id, ok true and the value; an error
 * reply carries the id, ok false and an error object with kind and message. Keys come out sorted,
 * a missing id is written as null, the largest uint64 id keeps every digit, and invalid UTF-8
 * bytes in values or messages are replaced.
 */
#include <gtest/gtest.h>

#include "core/envelope.h"

namespace {

using fw::detail::encode_reply;

TEST(PageReply, IsTheEnvelopeTextWithInvalidUtf8Replaced) {
    struct Case {
        std::optional<std::uint64_t> id;
        fw::CommandResult result;
        std::string expected;
    };
    const Case cases[] = {
        {7, nlohmann::json("0.5.0"), R"({"id":7,"ok":true,"value":"0.5.0"})"},
        {18446744073709551615u, nlohmann::json{{"b", {1, nullptr}}, {"a", "\"q\"\n"}},
         R"({"id":18446744073709551615,"ok":true,"value":{"a":"\"q\"\n","b":[1,null]}})"},
        {0, nlohmann::json(), R"({"id":0,"ok":true,"value":null})"},
        {1, nlohmann::json("bad \xff byte"),
         "{\"id\":1,\"ok\":true,\"value\":\"bad \xef\xbf\xbd byte\"}"},
        {std::nullopt, fw::bad_arguments("invalid message: not JSON"),
         R"({"error":{"kind":"bad_arguments","message":"invalid message: not JSON"},"id":null,"ok":false})"},
        {3, std::unexpected(fw::CommandError{fw::CommandErrorKind::NotAllowed, "no \xc3 \"x\""}),
         "{\"error\":{\"kind\":\"not_allowed\",\"message\":\"no \xef\xbf\xbd \\\"x\\\"\"},\"id\":3,"
         "\"ok\":false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(encode_reply(c.id, c.result), c.expected);
    }
}

}  // namespace
