#include <gtest/gtest.h>

#include <set>

#include "acl_test_data.h"

namespace {

using fw::PermissionCatalog;

std::size_t count_permissions(const PermissionCatalog& catalogue) {
    std::size_t n = 0;
    for (const auto& [name, manifest] : catalogue) n += manifest.permissions.size();
    return n;
}

TEST(AclCatalogue, HoldsThirteenCataloguesOfDerivedPermissionsOnly) {
    const auto catalogue = acl_test::program_catalogue();
    std::vector<std::string> names;
    std::size_t commands = 0;
    std::size_t members = 0;
    for (const auto& [name, manifest] : catalogue) {
        names.push_back(name);
        ASSERT_TRUE(manifest.default_set) << name;
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.scope_schema);
        EXPECT_FALSE(manifest.permissions.contains("default")) << name;
        members += manifest.default_set->members.size();
        for (const auto& [id, permission] : manifest.permissions) {
            EXPECT_EQ(id, permission.identifier);
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-")) << name << " " << id;
            const auto& named = allow ? permission.allowed_commands : permission.denied_commands;
            const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
            ASSERT_EQ(named.size(), 1u) << id;
            EXPECT_TRUE(other.empty()) << id;
            EXPECT_EQ(id, allow ? fw::allow_identifier(named[0]) : fw::deny_identifier(named[0]));
            if (allow) {
                EXPECT_TRUE(manifest.permissions.contains(fw::deny_identifier(named[0]))) << id;
            }
            EXPECT_FALSE(permission.description || permission.scope_allow ||
                         permission.scope_deny || permission.platforms || permission.version);
            if (allow) ++commands;
        }
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                        "core:path", "core:resources", "core:tray", "core:webview",
                                        "core:window", "notification", "shell", "updater"}));
    // An allow and a deny permission for every command, and nothing else; whether the commands
    // are the ones the command tables hold is checked against the tables themselves.
    EXPECT_EQ(count_permissions(catalogue), 2 * commands);
    EXPECT_EQ(members, 118u);
    EXPECT_TRUE(catalogue.at("core").permissions.empty());
}

TEST(AclCatalogue, NamingRuleTurnsEveryUnderscoreIntoAHyphen) {
    struct Case {
        const char* catalogue;
        const char* command;
        const char* allow;
        const char* deny;
    } cases[] = {
        {"core:window", "set_visible_on_all_workspaces", "allow-set-visible-on-all-workspaces",
         "deny-set-visible-on-all-workspaces"},
        {"core:menu", "set_as_windows_menu_for_nsapp", "allow-set-as-windows-menu-for-nsapp",
         "deny-set-as-windows-menu-for-nsapp"},
        {"core:tray", "set_show_menu_on_left_click", "allow-set-show-menu-on-left-click",
         "deny-set-show-menu-on-left-click"},
        {"updater", "download_and_install", "allow-download-and-install",
         "deny-download-and-install"},
        {"shell", "stdin_write", "allow-stdin-write", "deny-stdin-write"},
        {"core:image", "new", "allow-new", "deny-new"},
        {"core:app", "framework_version", "allow-framework-version", "deny-framework-version"},
    };
    const auto catalogue = acl_test::program_catalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto& permissions = catalogue.at(c.catalogue).permissions;
        ASSERT_TRUE(permissions.contains(c.allow));
        ASSERT_TRUE(permissions.contains(c.deny));
        EXPECT_EQ(permissions.at(c.allow).allowed_commands, std::vector<std::string>{c.command});
        EXPECT_EQ(permissions.at(c.deny).denied_commands, std::vector<std::string>{c.command});
    }
}

TEST(AclCatalogue, SharedIdentifiersAreSeparateEntriesForTheirOwnGroup) {
    const auto catalogue = acl_test::program_catalogue();
    for (const char* name : {"core:image", "core:menu", "core:tray"}) {
        EXPECT_EQ(catalogue.at(name).permissions.at("allow-new").allowed_commands,
                  std::vector<std::string>{"new"});
    }
    const auto grants = acl_test::program_grants(catalogue);
    // Each "allow-close" and "allow-show" lands under its own group's key.
    EXPECT_EQ(grants.granted.at("plugin:resources|close").size(), 1u);
    EXPECT_EQ(grants.granted.at("plugin:window|close").size(), 1u);
    EXPECT_EQ(grants.granted.at("plugin:notification|show").size(), 1u);
    EXPECT_EQ(grants.granted.at("plugin:window|show").size(), 1u);
}

TEST(AclCatalogue, DefaultSetsKeepTheirStoredOrder) {
    const auto catalogue = acl_test::program_catalogue();
    const auto members = [&](const char* name) { return catalogue.at(name).default_set->members; };
    EXPECT_EQ(members("core").front(), "core:path:default");
    EXPECT_EQ(members("core:menu").front(), "allow-new");
    EXPECT_EQ(members("core:path").front(), "allow-resolve-directory");
    EXPECT_EQ(members("core:window").front(), "allow-get-all-windows");
    EXPECT_EQ(members("core:window").back(), "allow-internal-toggle-maximize");
    EXPECT_EQ(members("notification").front(), "allow-is-permission-granted");
    EXPECT_EQ(members("notification").back(), "allow-permission-state");
    EXPECT_EQ(members("updater"),
              (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                        "allow-download-and-install"}));
    EXPECT_EQ(members("core:app"),
              (std::vector<std::string>{"allow-version", "allow-name", "allow-framework-version",
                                        "allow-identifier", "allow-bundle-type",
                                        "allow-register-listener", "allow-remove-listener"}));
    EXPECT_EQ(members("shell"), std::vector<std::string>{"allow-open"});
}

TEST(AclGrants, ResolveIntoTheGrantTableAndTheOneScopeEntry) {
    const auto grants = acl_test::program_grants(acl_test::program_catalogue());
    std::size_t total = 0;
    std::size_t with_two = 0;
    std::map<std::string, std::size_t> keys_per_group;
    for (const auto& [key, list] : grants.granted) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        ASSERT_TRUE(list.size() == 1 || list.size() == 2) << key;
        total += list.size();
        if (list.size() == 2) ++with_two;
        ++keys_per_group[key.substr(7, key.find('|') - 7)];
        for (const auto& grant : list) {
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_TRUE(std::holds_alternative<fw::LocalOrigin>(grant.origin));
            EXPECT_EQ(grant.scope_id.has_value(), key == "plugin:shell|spawn" && &grant == &list[1])
                << key;
        }
    }
    EXPECT_EQ(grants.granted.size(), 120u);
    EXPECT_EQ(total, 151u);
    EXPECT_EQ(with_two, 31u);
    EXPECT_TRUE(grants.refused.empty());
    EXPECT_EQ(keys_per_group, (std::map<std::string, std::size_t>{{"app", 7},
                                                                  {"event", 4},
                                                                  {"image", 5},
                                                                  {"menu", 22},
                                                                  {"notification", 16},
                                                                  {"path", 8},
                                                                  {"resources", 1},
                                                                  {"shell", 4},
                                                                  {"tray", 11},
                                                                  {"updater", 4},
                                                                  {"webview", 4},
                                                                  {"window", 34}}));
    EXPECT_EQ(grants.granted.at("plugin:shell|spawn")[1].scope_id, 1u);
    EXPECT_TRUE(grants.granted.contains("plugin:app|framework_version"));
    for (const char* absent : {"plugin:window|toggle_maximize", "plugin:window|set_size",
                               "plugin:shell|stdin_write", "plugin:app|app_hide"}) {
        EXPECT_FALSE(grants.granted.contains(absent)) << absent;
    }

    ASSERT_EQ(grants.scopes.size(), 1u);
    const auto& entry = grants.scopes.at(1);
    ASSERT_EQ(entry.allow.size(), 1u);
    EXPECT_TRUE(entry.deny.empty());
    EXPECT_EQ(entry.allow[0].dump(),
              R"({"args":true,"name":"binaries/bun-server","sidecar":true})");
}

}  // namespace
