#pragma once

#include <vector>

#include "framework/command.h"

namespace fw::plugins::shell {

// The plug-in's page commands: "spawn", "execute", "kill" and "open".
std::vector<CommandSpec> shell_commands();

}  // namespace fw::plugins::shell
