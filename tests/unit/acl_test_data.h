/*
 * Builds the program's real catalogue, grants and AccessAuthority from the files under config/acl,
 * through the framework's parse, build and resolve calls. Tests then compare the compiled-in
 * tables with these results.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/access.h"
#include "framework/access_sources.h"

// The program's own catalogue and grants, read from the data files the context is generated
// from.
namespace acl_test {

// Paths are relative to the directory named by ORVANTINE_SOURCE_DIR. A file that does not open is
// reported, and nlohmann's parser then throws on the empty stream.
inline nlohmann::json read_json(const std::string& relative) {
    std::ifstream in(std::string(ORVANTINE_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in) << relative;
    return nlohmann::json::parse(in);
}

inline fw::PermissionCatalog program_catalogue() {
    auto sources = fw::parse_catalogue_sources(read_json("config/acl/catalogues.json"));
    EXPECT_TRUE(sources) << sources.error().text();
    auto catalogue = fw::build_permission_catalog(*sources);
    EXPECT_TRUE(catalogue) << catalogue.error().text();
    return *catalogue;
}

inline fw::ResolvedGrants program_grants(const fw::PermissionCatalog& catalogue) {
    auto groups = fw::parse_grant_groups(read_json("config/acl/grants.json"));
    EXPECT_TRUE(groups) << groups.error().text();
    auto resolved = fw::resolve_command_grants(catalogue, *groups);
    EXPECT_TRUE(resolved) << resolved.error().text();
    return *resolved;
}

// Grants are resolved against the catalogue before it is moved into the authority, so
// program_grants must run first. The resolved grants are split into their granted, refused and
// scope tables.
inline fw::AccessAuthority program_authority() {
    auto catalogue = program_catalogue();
    auto grants = program_grants(catalogue);
    auto authority =
        fw::build_access_authority(std::move(catalogue), std::move(grants.granted),
                                   std::move(grants.refused), std::move(grants.scopes), {}, false);
    EXPECT_TRUE(authority) << authority.error().text();
    return std::move(*authority);
}

}  // namespace acl_test
