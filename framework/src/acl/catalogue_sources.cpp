/*
 * Turns the catalogue file, a JSON list of objects with "name", "commands" and "default", into
 * CatalogueSource records, and then into a PermissionCatalog. Each command gets an allow- and a
 * deny- permission whose identifier is the command with underscores made hyphens. Default-set
 * members are resolved only after every catalogue is built, so a member may refer to a catalogue
 * listed later. command_group and group_catalogue translate between catalogue and group names
 * through kFrameworkGroupCatalogues and give back their input when no row matches.
 */
#include <algorithm>
#include <set>

#include "framework/access_sources.h"
#include "permission_refs.h"

namespace fw {

namespace {

std::string hyphenated(std::string_view command) {
    std::string name(command);
    std::ranges::replace(name, '_', '-');
    return name;
}

Result<std::vector<std::string>> string_list(const nlohmann::json& value, std::string_view what) {
    if (!value.is_array()) return fail(std::string(what) + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) return fail(std::string(what) + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// For example, "get_version" becomes "allow-get-version", and deny_identifier gives
// "deny-get-version".
std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

// The first matching row wins; an unlisted name is its own group.
std::string_view command_group(std::string_view catalogue_name) {
    for (const auto& row : kFrameworkGroupCatalogues) {
        if (row.catalogue == catalogue_name) return row.group;
    }
    return catalogue_name;
}

std::string_view group_catalogue(std::string_view group) {
    for (const auto& row : kFrameworkGroupCatalogues) {
        if (row.group == group) return row.catalogue;
    }
    return group;
}

Result<std::vector<CatalogueSource>> parse_catalogue_sources(const nlohmann::json& doc) {
    if (!doc.is_array()) return fail("the catalogue file must hold a list of catalogues");
    std::vector<CatalogueSource> sources;
    for (const auto& entry : doc) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
            return fail("every catalogue needs a \"name\" text");
        }
        CatalogueSource source;
        source.name = entry["name"].get<std::string>();
        const std::string where = "catalogue \"" + source.name + "\": ";
        // Only "name", "commands" and "default" are accepted; any other field fails the whole
        // file.
        for (const auto& [key, value] : entry.items()) {
            if (key != "name" && key != "commands" && key != "default") {
                return fail(where + "unknown field \"" + key + "\"");
            }
        }
        // An absent "commands" gives an empty list. An absent "default" leaves default_set unset,
        // while "default": [] gives an empty set.
        auto commands =
            string_list(entry.value("commands", nlohmann::json::array()), where + "\"commands\"");
        if (!commands) return std::unexpected(commands.error());
        source.commands = std::move(*commands);
        if (entry.contains("default")) {
            auto members = string_list(entry["default"], where + "\"default\"");
            if (!members) return std::unexpected(members.error());
            source.default_set = std::move(*members);
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

Result<PermissionCatalog> build_permission_catalog(const std::vector<CatalogueSource>& sources) {
    PermissionCatalog catalogue;
    for (const auto& source : sources) {
        const std::string where = "catalogue \"" + source.name + "\": ";
        // "|" separates group from command in a command key, so a catalogue name may not contain
        // it.
        if (source.name.empty() || source.name.ends_with(':') ||
            source.name.find('|') != std::string::npos) {
            return fail("catalogue name \"" + source.name + "\" is not a valid name");
        }
        if (catalogue.contains(source.name)) return fail(where + "listed twice");
        PermissionManifest manifest;
        std::set<std::string, std::less<>> commands;
        for (const auto& command : source.commands) {
            // Command names may not contain "|" or ":".
            if (command.empty() || command.find_first_of("|:") != std::string::npos) {
                return fail(where + "command name \"" + command + "\" is not a valid name");
            }
            // The set catches exact repeats; names that collide only after hyphenation are caught
            // in the next loop.
            if (!commands.insert(command).second) {
                return fail(where + "command \"" + command + "\" listed twice");
            }
        }
        // Two commands that differ only in "_" against "-" would share an identifier.
        for (const auto& command : source.commands) {
            Permission allow;
            allow.identifier = allow_identifier(command);
            allow.allowed_commands = {command};
            Permission deny;
            deny.identifier = deny_identifier(command);
            deny.denied_commands = {command};
            // The identifier is copied first because allow is moved into the map within the same
            // condition.
            const std::string id = allow.identifier;
            if (!manifest.permissions.emplace(allow.identifier, std::move(allow)).second ||
                !manifest.permissions.emplace(deny.identifier, std::move(deny)).second) {
                return fail(where + "two commands give the permission \"" + id + "\"");
            }
        }
        if (source.default_set) {
            manifest.default_set = PermissionSet{"default", "", *source.default_set};
        }
        catalogue.emplace(source.name, std::move(manifest));
    }
    // Every set member must name something, without cycles.
    for (const auto& [name, manifest] : catalogue) {
        if (!manifest.default_set) continue;
        for (const auto& member : manifest.default_set->members) {
            auto r = detail::expand_permission_reference(
                catalogue, member, name, [](std::string_view, const Permission&) {});
            if (!r) return fail("catalogue \"" + name + "\": default set: " + r.error().text());
        }
    }
    return catalogue;
}

}  // namespace fw
