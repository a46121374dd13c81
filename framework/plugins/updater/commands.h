#pragma once

#include <vector>

#include "framework/command.h"

namespace fw::plugins::updater {

// "check", "download", "install" and "download_and_install".
std::vector<CommandSpec> updater_commands();

}  // namespace fw::plugins::updater
