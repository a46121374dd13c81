/*
 * Reads the page's notification JSON into NotificationOptions, action type lists and id lists, and
 * writes a notification back as JSON. Each object reader hands decode_args a table of member rows,
 * and lists go through read_list, which stops at the first bad item. A schedule, given as an
 * absolute time or as a delay, becomes one absolute millisecond time from the wall clock of
 * now_ms, capped at kMaxDelayMs ahead.
 */
#include "options.h"

#include <chrono>

#include "framework/value_readers.h"

namespace fw::plugins::notification {

using nlohmann::json;

namespace {

struct ScheduleArgs {
    std::optional<std::int64_t> at;
    std::optional<std::int64_t> in;
};

// {"at": ms since the epoch} or {"in": ms from now}, exactly one of them.
Result<std::int64_t> read_schedule(const json& v, const CommandContext& context) {
    auto s =
        detail::decode_args<ScheduleArgs>({optional_arg("at", &ScheduleArgs::at, readers::as_i64),
                                           optional_arg("in", &ScheduleArgs::in, readers::as_i64)},
                                          v, context);
    if (!s) return std::unexpected(s.error());
    // Both present and both absent make the two flags equal, so this one test refuses both cases.
    if (s->at.has_value() == s->in.has_value())
        return fail("give exactly one of \"at\" and \"in\"");
    auto now = now_ms();
    // Only a negative "in" is refused; an "at" in the past passes, since at - now is then negative
    // and below the cap.
    if (s->in && *s->in < 0) return fail("\"in\" must not be negative");
    auto at = s->at ? *s->at : now + *s->in;
    // Worked example: {"in": 86400000} gives at = now + 86400000, a difference of one day, well
    // under kMaxDelayMs of 2592000000 (30 days).
    if (at - now > kMaxDelayMs) return fail("more than 30 days ahead");
    return at;
}

template <class T, class Reader>
Result<std::vector<T>> read_list(const json& v, Reader item) {
    if (!v.is_array()) return readers::expected("an array", v);
    std::vector<T> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto r = item(v[i]);
        // The index is zero-based, so a bad third item reports "item 2: " followed by the item
        // reader's own message.
        if (!r) return fail("item " + std::to_string(i) + ": " + r.error().text());
        out.push_back(std::move(*r));
    }
    return out;
}

Result<Action> read_action(const json& v, const CommandContext& context) {
    return detail::decode_args<Action>(
        {arg("id", &Action::id, readers::as_text), arg("title", &Action::title, readers::as_text)},
        v, context);
}

Result<ActionType> read_action_type(const json& v, const CommandContext& context) {
    return detail::decode_args<ActionType>(
        {arg("id", &ActionType::id, readers::as_text),
         arg("actions", &ActionType::actions,
             [&context](const json& list) {
                 return read_list<Action>(list,
                                          [&](const json& a) { return read_action(a, context); });
             })},
        v, context);
}

}  // namespace

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<NotificationOptions> read_options(const json& v, const CommandContext& context) {
    using O = NotificationOptions;
    return detail::decode_args<O>(
        {optional_arg("id", &O::id, readers::as_u32), arg("title", &O::title, readers::as_text),
         optional_arg("body", &O::body, readers::as_text),
         optional_arg("icon", &O::icon, readers::as_text),
         optional_arg("actionTypeId", &O::action_type_id, readers::as_text),
         optional_arg("schedule", &O::at_ms, read_schedule),
         optional_arg("extra", &O::extra, readers::as_any)},
        v, context);
}

Result<std::vector<NotificationOptions>> read_options_list(const json& v,
                                                           const CommandContext& context) {
    return read_list<NotificationOptions>(v,
                                          [&](const json& o) { return read_options(o, context); });
}

Result<std::vector<ActionType>> read_action_types(const json& v, const CommandContext& context) {
    return read_list<ActionType>(v, [&](const json& t) { return read_action_type(t, context); });
}

Result<std::vector<std::uint32_t>> read_id_objects(const json& v) {
    // Only "id" is read and other members are ignored, so whole notification objects can be passed
    // back as they came.
    return read_list<std::uint32_t>(v, [](const json& o) -> Result<std::uint32_t> {
        if (!o.is_object()) return readers::expected("an object", o);
        auto it = o.find("id");
        if (it == o.end()) return fail("missing member \"id\"");
        auto id = readers::as_u32(*it);
        if (!id) return fail("\"id\": " + id.error().text());
        return *id;
    });
}

Result<std::vector<std::uint32_t>> read_id_list(const json& v) {
    return read_list<std::uint32_t>(v, readers::as_u32);
}

json to_json(const NotificationOptions& o, bool with_schedule) {
    // An absent id is written as 0.
    json out{{"id", o.id.value_or(0)}, {"title", o.title}};
    if (o.body) out["body"] = *o.body;
    if (o.icon) out["icon"] = *o.icon;
    if (o.action_type_id) out["actionTypeId"] = *o.action_type_id;
    if (o.extra) out["extra"] = *o.extra;
    // The time always goes out as "at", even when it was read as "in", because read_schedule
    // already turned it into an absolute time.
    if (with_schedule && o.at_ms) out["schedule"] = {{"at", *o.at_ms}};
    return out;
}

}  // namespace fw::plugins::notification
