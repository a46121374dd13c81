#pragma once

// Which programs a page may start: the scope values that the command grants hand over, each
// allowed value one program {"name", "sidecar", "args"}.

#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"
#include "framework/error.h"

namespace fw::plugins::shell {

struct ProgramRequest {
    std::string_view name;
    bool sidecar = false;
    const std::vector<std::string>& args;
};

// Admits the request when an allowed value has its name (compared byte for byte), the same
// sidecar flag and admits its arguments, and no denied value names it. Malformed values admit
// nothing. Without any allowed value nothing is admitted.
Result<void> admit_program(const ScopeValues& command_scope, const ScopeValues& global_scope,
                           const ProgramRequest& request);

}  // namespace fw::plugins::shell
