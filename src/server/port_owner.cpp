/*
 * Checks which processes listen on the server's port at loopback addresses and succeeds only when
 * the sidecar's process group holds at least one of them and no one else holds any.
 * loopback_listeners supplies each listening address with the processes holding it. describe turns
 * a foreign listener into text for the error.
 */
#include <fmt/format.h>

#include "framework/log.h"
#include "framework/plugins/shell.h"
#include "server/server.h"

namespace orvantine {

namespace {

std::string describe(const fw::plugins::shell::PortListener& listener) {
    // A listener whose holders cannot be seen still counts as foreign, so the check fails rather
    // than assuming it is the sidecar's.
    if (listener.holders.empty())
        return listener.address + " (held by a process that is not visible)";
    std::string text = listener.address + " (held by";
    for (const auto& h : listener.holders) {
        text += fmt::format(" pid {}", h.pid);
        if (!h.program.empty()) text += " " + h.program;
    }
    return text + ")";
}

}  // namespace

fw::Result<void> check_port_owner(pid_t sidecar_group) {
    auto listeners = fw::plugins::shell::loopback_listeners(kServerPort, sidecar_group);
    if (!listeners) return std::unexpected(listeners.error());
    std::string foreign;
    bool any_ours = false;
    for (const auto& listener : *listeners) {
        bool ours = false;
        // One holder in the group is enough, so a socket shared by a sidecar process and another
        // process counts as ours.
        for (const auto& h : listener.holders) ours = ours || h.process_group == sidecar_group;
        any_ours = any_ours || ours;
        if (ours) continue;
        if (!foreign.empty()) foreign += ", ";
        foreign += describe(listener);
    }
    // Foreign listeners are reported first, even when the sidecar also listens.
    if (!foreign.empty())
        return fw::fail("another process listens on the server's port: " + foreign);
    // Whatever answered has gone.
    if (!any_ours) return fw::fail("nothing of the sidecar listens on the server's port");
    return {};
}

}  // namespace orvantine
