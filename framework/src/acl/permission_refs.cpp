/*
 * Resolves a permission reference against a catalogue of manifests and calls the visitor for each
 * permission it reaches, depth first and in member order. A reference names either a permission or
 * a permission set. Sets are expanded by recursing into each member, with the set's own catalogue
 * as the home of unqualified members. A stack of the set names being expanded catches a set that
 * reaches itself.
 */
#include "permission_refs.h"

#include <algorithm>
#include <vector>

namespace fw::detail {

namespace {

using Visit = std::function<void(std::string_view, const Permission&)>;

// Borrows the catalogue and the visitor, so an Expansion must not outlive either.
struct Expansion {
    const PermissionCatalog& catalogue;
    const Visit& visit;
    std::vector<std::string> open_sets;  // the chain of sets being expanded, for cycles

    Result<void> expand(std::string_view reference, std::string_view home) {
        std::string_view catalogue_name = home;
        std::string_view identifier = reference;
        // Splitting at the last colon means "a:b:c" names catalogue "a:b" and identifier "c".
        if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
            catalogue_name = reference.substr(0, colon);
            identifier = reference.substr(colon + 1);
        }
        // An unqualified reference with an empty home fails here, and so do "x:" and ":y".
        if (catalogue_name.empty() || identifier.empty()) {
            return fail("permission reference \"" + std::string(reference) +
                        "\" names no catalogue and identifier");
        }
        const auto manifest_it = catalogue.find(catalogue_name);
        if (manifest_it == catalogue.end()) {
            return fail("permission reference \"" + std::string(reference) +
                        "\" names an unknown catalogue \"" + std::string(catalogue_name) + "\"");
        }
        const PermissionManifest& manifest = manifest_it->second;
        const PermissionSet* set = nullptr;
        // Sets are tried before permissions, so a set shadows a permission of the same name; while
        // a default set exists, "default" means it, even over a set named "default".
        if (identifier == "default" && manifest.default_set) {
            set = &*manifest.default_set;
        } else if (const auto it = manifest.permission_sets.find(identifier);
                   it != manifest.permission_sets.end()) {
            set = &it->second;
        }
        if (!set) {
            const auto it = manifest.permissions.find(identifier);
            if (it == manifest.permissions.end()) {
                return fail("permission reference \"" + std::string(reference) +
                            "\" names nothing in catalogue \"" + std::string(catalogue_name) +
                            "\"");
            }
            // The map's own key is passed on, since it lives as long as the catalogue, not as long
            // as the reference text.
            visit(manifest_it->first, it->second);
            return {};
        }
        std::string set_name = std::string(catalogue_name) + ":" + std::string(identifier);
        // Only sets on the current path are checked, so a set reached through two branches is
        // expanded, and its permissions visited, twice. For A containing B and B containing A, the
        // error reads "A contains itself".
        if (std::ranges::find(open_sets, set_name) != open_sets.end()) {
            return fail("permission set \"" + set_name + "\" contains itself");
        }
        open_sets.push_back(set_name);
        for (const auto& member : set->members) {
            // The first failing member ends the expansion; members before it have already been
            // visited.
            if (auto r = expand(member, manifest_it->first); !r) return r;
        }
        open_sets.pop_back();
        return {};
    }
};

}  // namespace

Result<void> expand_permission_reference(const PermissionCatalog& catalogue,
                                         std::string_view reference,
                                         std::string_view home_catalogue, const Visit& visit) {
    // A fresh Expansion for each call, so the cycle stack starts empty.
    Expansion expansion{catalogue, visit, {}};
    return expansion.expand(reference, home_catalogue);
}

}  // namespace fw::detail
