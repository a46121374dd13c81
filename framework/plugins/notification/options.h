#pragma once

// The notification values a page sends and gets back, and their readers in the command helpers'
// style (a table of members per object, unknown members refused naming them).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"

namespace fw::plugins::notification {

struct NotificationOptions {
    // The page's id for it; one is given when absent.
    std::optional<std::uint32_t> id;
    std::string title;
    std::optional<std::string> body;
    // An icon name of the desktop's theme, or a file path.
    std::optional<std::string> icon;
    std::optional<std::string> action_type_id;
    // When to show it, in milliseconds since the epoch; now when absent.
    std::optional<std::int64_t> at_ms;
    // Handed back as it came, with the notification's events.
    std::optional<nlohmann::json> extra;
};

struct Action {
    std::string id;
    std::string title;
};

struct ActionType {
    std::string id;
    std::vector<Action> actions;
};

// Scheduling further ahead is refused: a pending notification lives only as long as the process.
inline constexpr std::int64_t kMaxDelayMs = 30ll * 24 * 3600 * 1000;

std::int64_t now_ms();

Result<NotificationOptions> read_options(const nlohmann::json& v, const CommandContext& context);
Result<std::vector<NotificationOptions>> read_options_list(const nlohmann::json& v,
                                                           const CommandContext& context);
Result<std::vector<ActionType>> read_action_types(const nlohmann::json& v,
                                                  const CommandContext& context);
// [{id}, ...]: the objects get_active returns may be passed back as they are.
Result<std::vector<std::uint32_t>> read_id_objects(const nlohmann::json& v);
// [id, ...]
Result<std::vector<std::uint32_t>> read_id_list(const nlohmann::json& v);

// The page's view of a notification; `with_schedule` adds {"schedule": {"at": ms}}.
nlohmann::json to_json(const NotificationOptions& options, bool with_schedule = false);

}  // namespace fw::plugins::notification
