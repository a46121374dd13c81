#pragma once

#include <vector>

#include "framework/command.h"

// The framework's own command groups; each file under commands/ ends in one of these tables.
namespace fw::detail {

CommandGroup app_commands();
CommandGroup channel_commands();
CommandGroup event_commands();
CommandGroup image_commands();
CommandGroup path_commands();
CommandGroup resources_commands();
CommandGroup menu_commands();
CommandGroup tray_commands();
CommandGroup webview_commands();
CommandGroup window_commands();

// Every framework group, in the order they are registered.
std::vector<CommandGroup> framework_command_groups();

}  // namespace fw::detail
