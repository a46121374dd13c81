#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/access.h"
#include "framework/error.h"

namespace fw::detail {

// Calls `visit` with every permission that `reference` names, in order: the permission itself,
// or a set's members resolved the same way. A plain identifier is relative to
// `home_catalogue`; "catalogue:identifier" splits at its last colon. Fails on a reference that
// names nothing, a reference without a catalogue where there is no home catalogue, and on sets
// that contain themselves.
Result<void> expand_permission_reference(
    const PermissionCatalog& catalogue, std::string_view reference, std::string_view home_catalogue,
    const std::function<void(std::string_view catalogue_name, const Permission&)>& visit);

}  // namespace fw::detail
