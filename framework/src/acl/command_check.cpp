/*
 * Decides whether a page may call a command. check parses plug-in keys, refuses the call if any
 * refusal grant applies, and lets the channel data command through. When app checking is off, app
 * commands only need to exist. Otherwise at least one grant must apply. The permit then carries
 * those grants, the allow and deny values of their command scopes and, for plug-in commands, the
 * global scope of the plug-in's group. A grant applies when its origin fits the page and its
 * webview or window patterns match the call's labels.
 */
#include <algorithm>

#include "base/utf8.h"
#include "command_key.h"
#include "framework/access.h"

namespace fw {

namespace {

// The key goes back to the page inside a text, which must stay valid UTF-8 and short.
std::string shown_key(std::string_view key) {
    // Keys longer than the key limit, or not valid UTF-8, are cut down to something that can be
    // shown.
    return detail::displayable_utf8(key, detail::kMaxCommandKeyBytes);
}

Refusal not_allowed(std::string_view key) {
    return Refusal(RefusalKind::NotAllowed, "Command " + shown_key(key) + " not allowed by ACL");
}

Refusal not_found(std::string_view key) {
    return Refusal(RefusalKind::NotFound, "Command " + shown_key(key) + " not found");
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(label); });
}

// A local origin matches only local pages. A URL origin matches only non-local pages whose address
// fits its pattern.
bool applies(const CommandGrant& grant, const CommandCall& call) {
    const bool origin_ok = std::visit(
        [&](const auto& origin) {
            using T = std::decay_t<decltype(origin)>;
            if constexpr (std::is_same_v<T, LocalOrigin>) {
                return call.page.local;
            } else {
                return !call.page.local && origin.url.matches(call.page.address);
            }
        },
        grant.origin);
    if (!origin_ok) return false;
    // A match on either the webview label or the window label is enough.
    return any_matches(grant.webview_patterns, call.webview_label) ||
           any_matches(grant.window_patterns, call.window_label);
}

std::vector<const CommandGrant*> applying(const CommandGrantTable& table, const CommandCall& call) {
    std::vector<const CommandGrant*> kept;
    // Grants are found by the exact key; no pattern on the key is involved.
    const auto it = table.find(call.key);
    if (it == table.end()) return kept;
    for (const auto& grant : it->second) {
        if (applies(grant, call)) kept.push_back(&grant);
    }
    return kept;
}

void append(ScopeValues& into, const ScopeEntry& entry) {
    into.allow.insert(into.allow.end(), entry.allow.begin(), entry.allow.end());
    into.deny.insert(into.deny.end(), entry.deny.begin(), entry.deny.end());
}

}  // namespace

CheckResult AccessAuthority::check(const CommandCall& call) const {
    const bool plugin_command = detail::has_plugin_prefix(call.key);
    std::string_view plugin;
    if (plugin_command) {
        auto parsed = detail::parse_command_key(call.key);
        // A malformed plug-in key is reported as not allowed, and the parse error's text is
        // dropped.
        if (!parsed) return std::unexpected(not_allowed(call.key));
        plugin = parsed->group;
    }

    // Refusals are checked first, so a matching refusal blocks even the channel data command and
    // any grant.
    if (!applying(refused_, call).empty()) return std::unexpected(not_allowed(call.key));

    const auto app_command_known = [&] {
        return call.has_app_command && call.has_app_command(call.key);
    };

    CommandPermit permit;
    // The channel data command passes with an empty permit: no grants and no scopes.
    if (call.key == kChannelDataCommand) return permit;
    if (!plugin_command && !check_app_commands_) {
        if (!app_command_known()) return std::unexpected(not_found(call.key));
        // checked is false to mark that the call passed without any grant being consulted.
        permit.checked = false;
        return permit;
    }

    permit.grants = applying(granted_, call);
    if (permit.grants.empty()) return std::unexpected(not_allowed(call.key));
    // The grant check comes before the existence check, so an unknown app command with no grant
    // reports "not allowed", not "not found".
    if (!plugin_command && !app_command_known()) return std::unexpected(not_found(call.key));

    // Each scope entry is handed over once, however many kept grants name it.
    std::vector<std::uint64_t> seen;
    for (const CommandGrant* grant : permit.grants) {
        // Grants without a scope id add nothing. A scope id named by two kept grants is appended
        // only once.
        if (!grant->scope_id || std::ranges::find(seen, *grant->scope_id) != seen.end()) continue;
        seen.push_back(*grant->scope_id);
        if (const auto it = command_scopes_.find(*grant->scope_id); it != command_scopes_.end()) {
            append(permit.command_scope, it->second);
        }
    }
    if (plugin_command) {
        // The global scope is keyed by the group part of the key, so "plugin:updater|check" looks
        // up "updater".
        if (const auto it = global_scopes_.find(plugin); it != global_scopes_.end()) {
            append(permit.global_scope, it->second);
        }
    }
    return permit;
}

}  // namespace fw
