/*
 * Checks the AccessAuthority inside the compiled-in app context. Its catalogue and grant tables
 * must equal what the framework resolves from config/acl, with totals pinned so any change to the
 * data files shows here. Further cases send command calls through check and read back each
 * permit's grants and merged scope. A generator case spoils the ACL files and expects references
 * that name nothing to be refused.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "acl_test_data.h"
#include "orvantine/app_context.h"
#include "support/generator_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Pattern texts, so window patterns compare as plain strings.
std::vector<std::string> texts_of(const std::vector<fw::GlobPattern>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns) out.push_back(p.text());
    return out;
}

// The compiled-in tables must be what the framework's resolver makes of the data files.
TEST(ContextAccess, AuthorityHoldsTheCatalogueGrantsAndScopeOfTheDataFiles) {
    const auto ctx = orvantine::build_app_context({});
    const auto& authority = ctx.access_authority;

    const auto& catalogue = authority.catalogue();
    EXPECT_EQ(catalogue, acl_test::program_catalogue());
    // allows grows by one per identifier starting with "allow-", since the bool converts to 0 or
    // 1.
    std::size_t permissions = 0, allows = 0, default_sets = 0, members = 0;
    for (const auto& [name, manifest] : catalogue) {
        permissions += manifest.permissions.size();
        for (const auto& [id, _] : manifest.permissions) allows += id.starts_with("allow-");
        if (manifest.default_set) {
            ++default_sets;
            members += manifest.default_set->members.size();
        }
    }
    // Totals of the current data files: adding or removing a catalogue, permission or default-set
    // member changes one of them.
    EXPECT_EQ(catalogue.size(), 13u);
    EXPECT_EQ(permissions, 368u);
    EXPECT_EQ(allows, 184u);
    EXPECT_EQ(default_sets, 13u);
    EXPECT_EQ(members, 118u);
    // Stored order, not sorted.
    const auto& core_members = catalogue.at("core").default_set->members;
    ASSERT_EQ(core_members.size(), 9u);
    EXPECT_EQ(core_members.front(), "core:path:default");
    EXPECT_EQ(core_members.back(), "core:tray:default");

    const auto& granted = authority.granted_commands();
    // Resolved afresh from the data files, so the compiled-in table is compared with an
    // independent result.
    const auto resolved = acl_test::program_grants(acl_test::program_catalogue());
    EXPECT_EQ(granted, resolved.granted);
    std::size_t grants = 0, with_two = 0, scoped = 0;
    for (const auto& [key, list] : granted) {
        grants += list.size();
        // with_two counts commands granted twice, such as shell spawn below, and scoped counts
        // grants carrying a scope id.
        with_two += list.size() == 2;
        for (const auto& grant : list) {
            // Every grant in the data is for the window "main" only, from local pages, with no
            // webview patterns.
            EXPECT_EQ(texts_of(grant.window_patterns), std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(grant.webview_patterns.empty()) << key;
            EXPECT_TRUE(std::holds_alternative<fw::LocalOrigin>(grant.origin)) << key;
            scoped += grant.scope_id.has_value();
        }
    }
    EXPECT_EQ(granted.size(), 120u);
    EXPECT_EQ(grants, 151u);
    EXPECT_EQ(with_two, 31u);
    EXPECT_EQ(scoped, 1u);
    const auto& spawn = granted.at("plugin:shell|spawn");
    ASSERT_EQ(spawn.size(), 2u);
    EXPECT_FALSE(spawn[0].scope_id);
    EXPECT_EQ(spawn[1].scope_id, 1u);

    // Nothing is refused, there is no global scope and app commands are not checked. The spawn
    // grant's scope is therefore the only scope.
    EXPECT_TRUE(authority.refused_commands().empty());
    EXPECT_TRUE(authority.global_scopes().empty());
    EXPECT_FALSE(authority.check_app_commands());
    const auto& scopes = authority.command_scopes();
    ASSERT_EQ(scopes.size(), 1u);
    ASSERT_TRUE(scopes.contains(1));
    const auto& entry = scopes.at(1);
    ASSERT_EQ(entry.allow.size(), 1u);
    EXPECT_EQ(entry.allow[0],
              json::parse(R"({"args": true, "name": "binaries/bun-server", "sidecar": true})"));
    // The dump pins the stored text as well as the value: keys sorted, no spaces.
    EXPECT_EQ(entry.allow[0].dump(),
              R"({"args":true,"name":"binaries/bun-server","sidecar":true})");
    EXPECT_TRUE(entry.deny.empty());
}

TEST(ContextAccess, TwoBuildsAreEqualInTheirGrants) {
    const auto a = orvantine::build_app_context({});
    const auto b = orvantine::build_app_context({});
    EXPECT_EQ(a.access_authority.catalogue(), b.access_authority.catalogue());
    EXPECT_EQ(a.access_authority.granted_commands(), b.access_authority.granted_commands());
    EXPECT_EQ(a.access_authority.refused_commands(), b.access_authority.refused_commands());
    EXPECT_EQ(a.access_authority.command_scopes(), b.access_authority.command_scopes());
}

TEST(ContextAccess, ChecksThroughTheContextsAuthority) {
    const auto ctx = orvantine::build_app_context({});
    const auto scope_object =
        json::parse(R"({"args": true, "name": "binaries/bun-server", "sidecar": true})");
    struct Case {
        const char* key;
        const char* page;
        const char* window;
        std::size_t grants;  // 0: refused
        std::size_t scope_values;
    };
    const Case cases[] = {
        {"plugin:window|close", "http://localhost:3579/", "main", 1, 0},
        {"plugin:shell|spawn", "http://localhost:3579/index.html", "main", 2, 1},
        {"plugin:shell|execute", "http://localhost:3579/", "main", 1, 0},
        {"plugin:window|close", "http://127.0.0.1:3579/", "main", 0, 0},
        {"plugin:window|close", "http://localhost:3579/", "Main", 0, 0},
        {"plugin:window|close", "http://localhost:3579/", "main2", 0, 0},
        {"plugin:window|set_size", "http://localhost:3579/", "main", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.page + " " + c.window);
        fw::CommandCall call{
            .key = c.key,
            .window_label = c.window,
            .webview_label = c.window,
            .page = fw::classify_page(c.page, ctx.settings.frontend.frontend_location),
            .has_app_command = {},
        };
        auto permit = ctx.access_authority.check(call);
        if (c.grants == 0) {
            ASSERT_FALSE(permit);
            EXPECT_EQ(permit.error().text(),
                      "Command " + std::string(c.key) + " not allowed by ACL");
            continue;
        }
        ASSERT_TRUE(permit) << permit.error().text();
        EXPECT_EQ(permit->grants.size(), c.grants);
        // The spawn permit carries both grants and the allow value of scope 1; the others carry no
        // scope values.
        ASSERT_EQ(permit->command_scope.allow.size(), c.scope_values);
        if (c.scope_values) {
            EXPECT_EQ(permit->command_scope.allow[0], scope_object);
        }
        EXPECT_TRUE(permit->command_scope.deny.empty());
    }
}

using AccessGenerator = GeneratorFixture;

// Each case edits one ACL file and lists texts the refusal must contain: the file's path and the
// unresolved reference. For a default-set member, the catalogue's name must appear too.
TEST_F(AccessGenerator, ReferenceThatNamesNothingFailsNamingItAndTheFile) {
    const std::vector<Spoilt> cases = {
        {"acl/grants.json",
         [](json& j) { j["grants"][0]["permissions"].push_back("shell:allow-fly"); },
         {"config/acl/grants.json", "shell:allow-fly"}},
        {"acl/grants.json",
         [](json& j) {
             j["grants"][0]["permissions"].push_back(
                 json{{"identifier", "nowhere:default"}, {"allow", json::array()}});
         },
         {"config/acl/grants.json", "nowhere:default"}},
        {"acl/catalogues.json",
         [](json& j) { j[1]["default"].push_back("allow-nothing"); },
         {"config/acl/catalogues.json", "core:app", "allow-nothing"}},
    };
    expect_refused(cases);
}

}  // namespace
