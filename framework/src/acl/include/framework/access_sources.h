#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"
#include "framework/error.h"

// The hand-edited form of the permission catalogue and the grants, and their resolution into
// the tables the authority checks against. Run when the context is generated, not at start.
namespace fw {

// One catalogue as written: its command names and its default set's references in stored order.
struct CatalogueSource {
    std::string name;
    std::vector<std::string> commands;
    std::optional<std::vector<std::string>> default_set;
};

// Reads [{"name": ..., "commands": [...], "default": [...]}, ...].
Result<std::vector<CatalogueSource>> parse_catalogue_sources(const nlohmann::json& doc);

// Derives "allow-" and "deny-" permissions for every command and checks that every default set
// member names something that exists.
Result<PermissionCatalog> build_permission_catalog(const std::vector<CatalogueSource>& sources);

// One permission reference of a grant group, with the scope values it hands over, if any.
struct GrantReference {
    std::string reference;  // "catalogue:identifier"
    std::optional<ScopeEntry> scope;
};

// References that apply to the same windows, web views and kind of page.
struct GrantGroup {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    CommandOrigin origin = LocalOrigin{};
    std::vector<GrantReference> permissions;
};

// Reads {"grants": [{"windows": [...], "webviews": [...], "origin": "local" | {"remote": "url
// pattern"}, "permissions": ["catalogue:id", {"identifier": "catalogue:id", "allow": [...],
// "deny": [...]}, ...]}, ...]}.
Result<std::vector<GrantGroup>> parse_grant_groups(const nlohmann::json& doc);

struct ResolvedGrants {
    CommandGrantTable granted;
    CommandGrantTable refused;
    CommandScope scopes;
};

// Every command a referenced permission allows gets one grant, every command it denies one
// refusal; a set contributes what its members do. Scoped references get scope ids 1, 2, ... in
// the order written. An unknown reference fails with a message naming it.
Result<ResolvedGrants> resolve_command_grants(const PermissionCatalog& catalogue,
                                              const std::vector<GrantGroup>& groups);

// The naming rule: "allow-"/"deny-" + the command name with every "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The framework's own command groups and the catalogues that hold their commands; a plug-in's
// group and its catalogue share the plug-in's name. Whatever maps one to the other uses this.
struct GroupCatalogue {
    std::string_view group;
    std::string_view catalogue;
};
inline constexpr GroupCatalogue kFrameworkGroupCatalogues[] = {
    {"app", "core:app"},   {"event", "core:event"},     {"image", "core:image"},
    {"menu", "core:menu"}, {"path", "core:path"},       {"resources", "core:resources"},
    {"tray", "core:tray"}, {"webview", "core:webview"}, {"window", "core:window"},
};

// "core:window" → "window"; "shell" → "shell".
std::string_view command_group(std::string_view catalogue_name);
// "window" → "core:window"; "shell" → "shell".
std::string_view group_catalogue(std::string_view group);

}  // namespace fw
