/*
 * Builds an AccessAuthority from its catalogue, grant and refusal tables, and scope maps. Before
 * moving them in, it refuses any grant in either table whose scope id has no entry in
 * command_scopes.
 */
#include "framework/access.h"

namespace fw {

Result<AccessAuthority> build_access_authority(PermissionCatalog catalogue,
                                               CommandGrantTable granted_commands,
                                               CommandGrantTable refused_commands,
                                               CommandScope command_scopes,
                                               GlobalScopes global_scopes,
                                               bool check_app_commands) {
    for (const auto* table : {&granted_commands, &refused_commands}) {
        for (const auto& [key, grants] : *table) {
            for (const auto& grant : grants) {
                // A grant without a scope id needs no entry. One naming scope id 7 when
                // command_scopes has no 7 fails, and the message names the grant's key.
                if (grant.scope_id && !command_scopes.contains(*grant.scope_id)) {
                    return fail("grant of " + key + " names scope id " +
                                std::to_string(*grant.scope_id) + ", which has no entry");
                }
            }
        }
    }
    AccessAuthority authority;
    authority.catalogue_ = std::move(catalogue);
    authority.granted_ = std::move(granted_commands);
    authority.refused_ = std::move(refused_commands);
    authority.command_scopes_ = std::move(command_scopes);
    authority.global_scopes_ = std::move(global_scopes);
    authority.check_app_commands_ = check_app_commands;
    return authority;
}

}  // namespace fw
