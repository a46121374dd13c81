/*
 * Collects the framework's command groups into one list in the fixed order given below, with one
 * entry for each group function called.
 */
#include "commands/groups.h"

namespace fw::detail {

std::vector<CommandGroup> framework_command_groups() {
    std::vector<CommandGroup> groups;
    groups.push_back(app_commands());
    groups.push_back(channel_commands());
    groups.push_back(event_commands());
    groups.push_back(image_commands());
    groups.push_back(path_commands());
    groups.push_back(resources_commands());
    groups.push_back(menu_commands());
    groups.push_back(tray_commands());
    groups.push_back(webview_commands());
    groups.push_back(window_commands());
    return groups;
}

}  // namespace fw::detail
