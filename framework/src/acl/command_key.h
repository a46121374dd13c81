#pragma once

#include <cstddef>
#include <string_view>

#include "framework/error.h"

namespace fw::detail {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Longer keys are refused before anything looks at them; the longest real key is far shorter.
inline constexpr std::size_t kMaxCommandKeyBytes = 256;

// "plugin:" + group + "|" + command.
struct CommandKey {
    std::string_view group;
    std::string_view command;
};

bool has_plugin_prefix(std::string_view key);

// Splits a plug-in command key. The error says what is wrong with it.
Result<CommandKey> parse_command_key(std::string_view key);

}  // namespace fw::detail
