/*
 * Reads the grant file's JSON into grant groups, rejecting unknown fields and wrongly typed values
 * with a message. It then resolves each group's permission references against the catalogue into
 * tables of grants and refusals keyed by "plugin:group|command". A remote origin pattern compiles
 * while parsing, whereas window and web view patterns stay texts until resolution compiles them
 * once per grant. Scoped references get increasing ids whose values are stored in the resolved
 * scope map. Every step stops at the first error and returns it.
 */
#include "framework/access_sources.h"
#include "permission_refs.h"

namespace fw {

namespace {

// A missing field yields an empty list rather than an error, so a group may omit "windows" or
// "webviews".
Result<std::vector<std::string>> text_list(const nlohmann::json& group, const char* field) {
    std::vector<std::string> out;
    if (!group.contains(field)) return out;
    const auto& value = group[field];
    const auto bad = [&] {
        return fail(std::string("grant group: \"") + field + "\" must be a list of texts");
    };
    if (!value.is_array()) return bad();
    for (const auto& item : value) {
        if (!item.is_string()) return bad();
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Items are kept as whatever JSON they are; only the list itself is checked.
Result<std::vector<nlohmann::json>> value_list(const nlohmann::json& entry, const char* field) {
    std::vector<nlohmann::json> out;
    if (!entry.contains(field)) return out;
    if (!entry[field].is_array()) {
        return fail(std::string("grant reference: \"") + field + "\" must be a list");
    }
    for (const auto& item : entry[field]) out.push_back(item);
    return out;
}

Result<CommandOrigin> origin_of(const nlohmann::json& group) {
    // An absent origin, or the text "local", means the application's own page.
    if (!group.contains("origin") || group["origin"] == "local") return LocalOrigin{};
    const auto& origin = group["origin"];
    // A remote origin must be an object with exactly one key, "remote", holding a text; its
    // pattern's compile error is passed on unchanged.
    if (origin.is_object() && origin.size() == 1 && origin.contains("remote") &&
        origin["remote"].is_string()) {
        auto url = GlobPattern::compile(origin["remote"].get<std::string>());
        if (!url) return std::unexpected(url.error());
        return RemoteOrigin{std::move(*url)};
    }
    return fail("grant group: \"origin\" must be \"local\" or {\"remote\": \"url pattern\"}");
}

Result<GrantReference> reference_of(const nlohmann::json& entry) {
    if (entry.is_string()) return GrantReference{entry.get<std::string>(), std::nullopt};
    if (!entry.is_object() || !entry.contains("identifier") || !entry["identifier"].is_string()) {
        return fail("grant reference must be a text or an object with an \"identifier\" text");
    }
    for (const auto& [key, value] : entry.items()) {
        if (key != "identifier" && key != "allow" && key != "deny") {
            return fail("grant reference: unknown field \"" + key + "\"");
        }
    }
    GrantReference ref{entry["identifier"].get<std::string>(), std::nullopt};
    // Either list alone creates a scope, so {"identifier": "x", "allow": []} carries a scope with
    // two empty lists, while a plain text carries none.
    if (entry.contains("allow") || entry.contains("deny")) {
        auto allow = value_list(entry, "allow");
        if (!allow) return std::unexpected(allow.error());
        auto deny = value_list(entry, "deny");
        if (!deny) return std::unexpected(deny.error());
        ref.scope = ScopeEntry{std::move(*allow), std::move(*deny)};
    }
    return ref;
}

// Stops at the first pattern that fails to compile.
Result<std::vector<GlobPattern>> compiled(const std::vector<std::string>& texts) {
    std::vector<GlobPattern> patterns;
    for (const auto& text : texts) {
        auto p = GlobPattern::compile(text);
        if (!p) return std::unexpected(p.error());
        patterns.push_back(std::move(*p));
    }
    return patterns;
}

}  // namespace

Result<std::vector<GrantGroup>> parse_grant_groups(const nlohmann::json& doc) {
    if (!doc.is_object() || !doc.contains("grants") || !doc["grants"].is_array()) {
        return fail("the grant file must hold an object with a \"grants\" list");
    }
    std::vector<GrantGroup> groups;
    for (const auto& entry : doc["grants"]) {
        if (!entry.is_object()) return fail("every grant group must be an object");
        for (const auto& [key, value] : entry.items()) {
            if (key != "windows" && key != "webviews" && key != "origin" && key != "permissions") {
                return fail("grant group: unknown field \"" + key + "\"");
            }
        }
        GrantGroup group;
        auto windows = text_list(entry, "windows");
        if (!windows) return std::unexpected(windows.error());
        group.windows = std::move(*windows);
        auto webviews = text_list(entry, "webviews");
        if (!webviews) return std::unexpected(webviews.error());
        group.webviews = std::move(*webviews);
        auto origin = origin_of(entry);
        if (!origin) return std::unexpected(origin.error());
        group.origin = std::move(*origin);
        // Unlike the window and web view lists, "permissions" is required.
        if (!entry.contains("permissions") || !entry["permissions"].is_array()) {
            return fail("grant group: \"permissions\" must be a list");
        }
        for (const auto& item : entry["permissions"]) {
            auto ref = reference_of(item);
            if (!ref) return std::unexpected(ref.error());
            group.permissions.push_back(std::move(*ref));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

Result<ResolvedGrants> resolve_command_grants(const PermissionCatalog& catalogue,
                                              const std::vector<GrantGroup>& groups) {
    ResolvedGrants resolved;
    std::uint64_t next_scope_id = 1;
    for (const auto& group : groups) {
        for (const auto& ref : group.permissions) {
            // References in a grant file stand outside every catalogue, so they must name one.
            if (ref.reference.find(':') == std::string::npos) {
                return fail("permission reference \"" + ref.reference + "\" names no catalogue");
            }
            std::optional<std::uint64_t> scope_id;
            if (ref.scope) {
                // One id serves every grant and refusal this reference expands to, so they all
                // share a single scope entry.
                scope_id = next_scope_id++;
                resolved.scopes.emplace(*scope_id, *ref.scope);
            }
            // The expansion callback cannot return an error, so the first pattern failure is kept
            // here. Later calls compile the same group patterns and record the same error.
            std::optional<Error> failure;
            const auto add = [&](CommandGrantTable& table, std::string_view catalogue_name,
                                 const std::string& command) {
                // Each grant compiles its own patterns.
                auto windows = compiled(group.windows);
                auto webviews = compiled(group.webviews);
                if (!windows || !webviews) {
                    failure = windows ? webviews.error() : windows.error();
                    return;
                }
                // For catalogue "core:window" and command "close", this gives
                // "plugin:window|close".
                std::string key =
                    "plugin:" + std::string(command_group(catalogue_name)) + "|" + command;
                // Grants for a key accumulate in the order groups and references are written;
                // `operator[]` creates the list on first use.
                table[std::move(key)].push_back(CommandGrant{scope_id, std::move(*windows),
                                                             std::move(*webviews), group.origin});
            };
            auto expanded = detail::expand_permission_reference(
                catalogue, ref.reference, "",
                [&](std::string_view catalogue_name, const Permission& permission) {
                    for (const auto& c : permission.allowed_commands) {
                        add(resolved.granted, catalogue_name, c);
                    }
                    for (const auto& c : permission.denied_commands) {
                        add(resolved.refused, catalogue_name, c);
                    }
                });
            // An expansion error is reported ahead of a pattern error recorded during the same
            // expansion.
            if (!expanded) return std::unexpected(expanded.error());
            if (failure) return std::unexpected(*failure);
        }
    }
    return resolved;
}

}  // namespace fw
