/*
 * Tests the two-stage path from JSON to command grants. parse_catalogue_sources and
 * build_permission_catalog turn catalogue data into a PermissionCatalog. parse_grant_groups and
 * resolve_command_grants then turn a grant document into granted and refused tables keyed
 * "plugin:<group>|<command>", plus a numbered scope table. Each stage returns a Result whose error
 * carries a text, and the tests check that the text names the offending item.
 */
#include <gtest/gtest.h>

#include "framework/access_sources.h"

namespace {

using nlohmann::json;

// "core" holds only a default set pointing at "core:path:default", which names "allow-read". So
// "core:default" reaches the read command through two levels of sets.
const json kCatalogues = json::parse(R"([
  {"name": "core", "commands": [], "default": ["core:path:default"]},
  {"name": "core:path", "commands": ["read", "write_all"], "default": ["allow-read"]},
  {"name": "extra", "commands": ["run"], "default": []}
])");

// Builds the catalogue above through both stages, reporting either stage's error text.
fw::PermissionCatalog small_catalogue() {
    auto sources = fw::parse_catalogue_sources(kCatalogues);
    EXPECT_TRUE(sources) << sources.error().text();
    auto catalogue = fw::build_permission_catalog(*sources);
    EXPECT_TRUE(catalogue) << catalogue.error().text();
    return *catalogue;
}

// Wraps a permission list in one grant for the window pattern "main", in the shape
// parse_grant_groups reads.
json grants_of(json permissions) {
    return {{"grants", json::array({{{"windows", {"main"}}, {"permissions", permissions}}})}};
}

// Traced: "core:default" expands to an unscoped read grant, listed first. The object entry for
// "core:path:allow-read" adds a second read grant with scope 1, holding allow {"x":1} and deny 2.
// "allow-write-all" reaches command "write_all". "extra:deny-run" lands in refused, while
// "extra:allow-run" with an empty allow list still gets scope 2, an empty ScopeEntry. Scope ids
// follow the order of object entries, starting at 1.
TEST(AclSources, ResolvesSetsPermissionsDenialsAndScopesInOrder) {
    auto groups = fw::parse_grant_groups(grants_of(json::parse(R"([
      "core:default", "core:path:allow-write-all", "extra:deny-run",
      {"identifier": "core:path:allow-read", "allow": [{"x": 1}], "deny": [2]},
      {"identifier": "extra:allow-run", "allow": []}
    ])")));
    ASSERT_TRUE(groups) << groups.error().text();
    auto resolved = fw::resolve_command_grants(small_catalogue(), *groups);
    ASSERT_TRUE(resolved) << resolved.error().text();

    const auto& read = resolved->granted.at("plugin:path|read");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_FALSE(read[0].scope_id);
    EXPECT_EQ(read[1].scope_id, 1u);
    EXPECT_EQ(resolved->granted.at("plugin:path|write_all").size(), 1u);
    EXPECT_EQ(resolved->granted.at("plugin:extra|run")[0].scope_id, 2u);
    EXPECT_EQ(resolved->refused.at("plugin:extra|run").size(), 1u);
    EXPECT_EQ(resolved->scopes.at(1), (fw::ScopeEntry{{json{{"x", 1}}}, {2}}));
    EXPECT_EQ(resolved->scopes.at(2), fw::ScopeEntry{});
}

// Covers a missing permission, an unknown catalogue, a reference with no catalogue, an undefined
// deny, an empty permission name and an empty catalogue name. The error must quote each reference
// exactly as written.
TEST(AclSources, UnknownReferencesFailNamingThem) {
    const auto catalogue = small_catalogue();
    for (const char* ref : {"core:path:allow-delete", "nowhere:allow-read", "allow-read",
                            "core:path:deny-default", "core:path:", ":allow-read"}) {
        auto groups = fw::parse_grant_groups(grants_of({ref}));
        ASSERT_TRUE(groups) << ref;
        auto resolved = fw::resolve_command_grants(catalogue, *groups);
        ASSERT_FALSE(resolved) << ref;
        EXPECT_NE(resolved.error().text().find("\"" + std::string(ref) + "\""), std::string::npos)
            << resolved.error().text();
    }
}

// Each case names the fault and a text the error must contain. The shared-identifier case shows
// that "x_y" and "x-y" both become "allow-x-y".
TEST(AclSources, CatalogueDataThatCannotBeBuiltIsRefused) {
    struct Case {
        const char* what;
        const char* doc;
        const char* mentions;
    } cases[] = {
        {"member names nothing", R"([{"name": "a", "commands": ["x"], "default": ["allow-y"]}])",
         "allow-y"},
        {"set contains itself", R"([{"name": "a", "commands": [], "default": ["a:default"]}])",
         "contains itself"},
        {"command twice", R"([{"name": "a", "commands": ["x", "x"]}])", "listed twice"},
        {"commands that share an identifier", R"([{"name": "a", "commands": ["x_y", "x-y"]}])",
         "allow-x-y"},
        {"bar in a command", R"([{"name": "a", "commands": ["x|y"]}])", "x|y"},
        {"catalogue twice", R"([{"name": "a"}, {"name": "a"}])", "listed twice"},
        {"unknown field", R"([{"name": "a", "comands": []}])", "comands"},
        {"no name", R"([{"commands": []}])", "name"},
        {"not a list", R"({"name": "a"})", "list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sources = fw::parse_catalogue_sources(json::parse(c.doc));
        // A parse failure is carried forward as the catalogue's error, so one assertion covers
        // whichever stage refuses the data.
        fw::Result<fw::PermissionCatalog> catalogue =
            sources ? fw::build_permission_catalog(*sources)
                    : fw::Result<fw::PermissionCatalog>(std::unexpected(sources.error()));
        ASSERT_FALSE(catalogue);
        EXPECT_NE(catalogue.error().text().find(c.mentions), std::string::npos)
            << catalogue.error().text();
    }
}

// Some documents fail in the parser and others only when resolved against the catalogue. Either
// way they must be refused, and a parser refusal must give a non-empty text.
TEST(AclSources, GrantFilesThatCannotBeReadAreRefused) {
    for (const char* doc : {
             R"([])",
             R"({"grants": [{"windows": "main", "permissions": []}]})",
             R"({"grants": [{"windows": ["[main"], "permissions": ["core:default"]}]})",
             R"({"grants": [{"origin": "remote", "permissions": []}]})",
             R"({"grants": [{"permissions": [{"identifier": "a:b", "scope": []}]}]})",
             R"({"grants": [{"permissions": [{"identifier": "a:b", "allow": {}}]}]})",
             R"({"grants": [{"permission": []}]})",
         }) {
        auto groups = fw::parse_grant_groups(json::parse(doc));
        if (groups) {
            EXPECT_FALSE(fw::resolve_command_grants(small_catalogue(), *groups)) << doc;
        } else {
            EXPECT_FALSE(groups.error().text().empty()) << doc;
        }
    }
}

}  // namespace
