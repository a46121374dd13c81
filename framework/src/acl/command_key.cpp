/*
 * Recognises and splits plug-in command keys; "plugin:updater|check" gives group "updater" and
 * command "check".
 */
#include "command_key.h"

#include "base/utf8.h"

namespace fw::detail {

bool has_plugin_prefix(std::string_view key) { return key.starts_with(kPluginPrefix); }

Result<CommandKey> parse_command_key(std::string_view key) {
    // Length is checked first, so the UTF-8 scan and the searches never run over more than 256
    // bytes.
    if (key.size() > kMaxCommandKeyBytes) return fail("command key is too long");
    if (!has_plugin_prefix(key)) return fail("command key does not begin with \"plugin:\"");
    if (!is_valid_utf8(key)) return fail("command key is not valid UTF-8");
    const std::string_view rest = key.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return fail("command key has no \"|\"");
    // Exactly one bar is allowed: "plugin:a|b|c" fails.
    if (rest.find('|', bar + 1) != std::string_view::npos) {
        return fail("command key has more than one \"|\"");
    }
    // Both parts view into key, which must outlive the result.
    CommandKey parsed{rest.substr(0, bar), rest.substr(bar + 1)};
    if (parsed.group.empty()) return fail("command key names no group");
    if (parsed.command.empty()) return fail("command key names no command");
    return parsed;
}

}  // namespace fw::detail
