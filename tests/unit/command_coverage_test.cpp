// A page command has two halves: its row in a command table and its line in the permission
// catalogue. A row without a line can never be granted; a granted line without a row answers "not
// found". The check names every command that lacks a half, with the half it lacks.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/access_sources.h"
#include "framework/app.h"
#include "framework/command.h"
#include "framework/plugin.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/updater.h"
#include "orvantine/app_context.h"

namespace {

// Group and command parts of a command key.
struct Key {
    std::string group;
    std::string command;
};

// For "plugin:app|name", start is 7 and bar is 10, giving group "app" and command "name". The
// group is everything after the first ':' up to the first '|'.
Key split(std::string_view key) {
    const auto start = key.find(':') + 1;
    const auto bar = key.find('|');
    return {std::string(key.substr(start, bar - start)), std::string(key.substr(bar + 1))};
}

// A command counts as listed only when its catalogue holds its allow identifier and that
// permission allows exactly this one command.
bool in_catalogue(const fw::PermissionCatalog& catalogue, std::string_view name,
                  const std::string& command) {
    const auto manifest = catalogue.find(name);
    if (manifest == catalogue.end()) return false;
    const auto allow = manifest->second.permissions.find(fw::allow_identifier(command));
    return allow != manifest->second.permissions.end() &&
           allow->second.allowed_commands == std::vector<std::string>{command};
}

// Works in two passes. First come table rows without a catalogue line, in the set's sorted order.
// Then come granted keys without a table row, in the grant table's order. Each message names the
// group, the command and the catalogue that group maps to.
std::vector<std::string> missing_halves(const std::set<std::string>& rows,
                                        const fw::PermissionCatalog& catalogue,
                                        const fw::CommandGrantTable& granted) {
    std::vector<std::string> missing;
    const auto named = [](const Key& k) {
        return "group \"" + k.group + "\", command \"" + k.command + "\": ";
    };
    for (const auto& row : rows) {
        // The page script's own channel reads are let through without a grant.
        if (row == fw::kChannelDataCommand) continue;
        const auto key = split(row);
        // Going by the expected messages below, group "app" maps to catalogue "core:app" and group
        // "extra" to "extra".
        const auto name = fw::group_catalogue(key.group);
        if (!in_catalogue(catalogue, name, key.command)) {
            missing.push_back(named(key) + "has a table row but no line in catalogue \"" +
                              std::string(name) + "\"");
        }
    }
    for (const auto& [granted_key, grants] : granted) {
        if (rows.contains(granted_key)) continue;
        const auto key = split(granted_key);
        missing.push_back(named(key) + "is granted from catalogue \"" +
                          std::string(fw::group_catalogue(key.group)) + "\" but has no table row");
    }
    return missing;
}

std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += text + "\n";
    return out;
}

// "hide" and "extra|run" lack catalogue lines, and "version" is granted without a row. "name" and
// "shell|open" have both halves, so three messages come back, in this order.
TEST(CommandCoverage, NamesEachCommandThatLacksAHalf) {
    auto sources = fw::parse_catalogue_sources(nlohmann::json::parse(R"([
      {"name": "core:app", "commands": ["name", "version"]},
      {"name": "shell", "commands": ["open"]}
    ])"));
    ASSERT_TRUE(sources) << sources.error().text();
    auto catalogue = fw::build_permission_catalog(*sources);
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    // The channel data command is included to show that it is skipped rather than reported.
    const std::set<std::string> rows = {"plugin:app|name", "plugin:app|hide", "plugin:shell|open",
                                        "plugin:extra|run", std::string(fw::kChannelDataCommand)};
    const fw::CommandGrantTable granted = {
        {"plugin:app|name", {}}, {"plugin:app|version", {}}, {"plugin:shell|open", {}}};

    EXPECT_EQ(
        missing_halves(rows, *catalogue, granted),
        (std::vector<std::string>{
            R"(group "app", command "hide": has a table row but no line in catalogue "core:app")",
            R"(group "extra", command "run": has a table row but no line in catalogue "extra")",
            R"(group "app", command "version": is granted from catalogue "core:app" but has no table row)",
        }));
}

// Builds the app with the shell, notification and updater plug-ins and the real context. It then
// checks every registered command key against the context's authority.
TEST(CommandCoverage, EveryCommandHasItsRowAndItsCatalogueLine) {
    // The plug-ins as the shell registers them.
    auto builder = fw::new_app_builder();
    fw::add_plugin(builder, fw::plugins::shell::init());
    fw::add_plugin(builder, fw::plugins::notification::init());
    fw::add_plugin(builder, fw::plugins::updater::Builder().build());
    auto app = fw::build_app(std::move(builder), orvantine::load_app_context(fw::AssetCatalog{}));
    ASSERT_TRUE(app) << app.error().text();
    const auto keys = fw::command_keys(*app);
    const std::set<std::string> rows(keys.begin(), keys.end());
    const auto& authority = fw::app_context(*app).access_authority;

    const auto missing = missing_halves(rows, authority.catalogue(), authority.granted_commands());
    EXPECT_TRUE(missing.empty()) << lines(missing);
    // Guards against the check passing only because no grants were loaded.
    EXPECT_FALSE(authority.granted_commands().empty());
}

}  // namespace
