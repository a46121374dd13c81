// The "app" group: who the application is, how this copy was installed, and application events
// for pages (an exit that has been asked for, so a page can save its work).

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/config_readers.h"
#include "framework/value_readers.h"

#ifndef FW_VERSION
#error "FW_VERSION names the framework's version"
#endif

namespace fw::detail {

namespace {

// The only name as_app_event accepts. Its error message lists the name by hand, so adding an event
// means updating that text too.
constexpr std::array<std::string_view, 1> kAppEvents = {"exitRequested"};

Result<std::string> as_app_event(const nlohmann::json& v) {
    auto text = readers::as_text(v);
    // A non-text value fails with the reader's own error, unchanged.
    if (!text) return text;
    for (auto name : kAppEvents) {
        if (*text == name) return text;
    }
    return fail("expected an application event (\"exitRequested\"), found \"" + *text + "\"");
}

CommandResult name(CommandContext& c) { return app_context(c.app).product_info.display_name; }

CommandResult version(CommandContext& c) {
    // Product info holds the version as a structured value, so to_string turns it into text for
    // the page.
    return to_string(app_context(c.app).product_info.version);
}

CommandResult identifier(CommandContext& c) { return app_context(c.app).settings.identifier; }

CommandResult framework_version(CommandContext&) { return std::string(FW_VERSION); }

// Whether the package manager's file list of some package names the path.
bool listed_by_dpkg(const std::filesystem::path& path) {
    // Passing ec makes a missing or unreadable dpkg directory yield an empty loop, so systems
    // without dpkg answer false.
    std::error_code ec;
    const std::string wanted = path.string();
    for (const auto& entry : std::filesystem::directory_iterator("/var/lib/dpkg/info", ec)) {
        if (entry.path().extension() != ".list") continue;
        std::ifstream list(entry.path());
        for (std::string line; std::getline(list, line);) {
            // Each .list file holds one installed path per line, and only an exact whole-line
            // match counts.
            if (line == wanted) return true;
        }
    }
    return false;
}

// "deb" when the executable was installed from a Debian package; null when it cannot be told
// (a build tree, a copied folder).
CommandResult bundle_type(CommandContext&) {
    std::error_code ec;
    // /proc/self/exe resolves to the running executable. If it cannot be read, the answer is null.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    // Only executables under /usr/ are looked up, which spares the scan of every list file for
    // build trees and copied folders.
    if (exe.string().starts_with("/usr/") && listed_by_dpkg(exe)) return "deb";
    return nullptr;
}

struct RegisterArgs {
    std::string event;
    Channel handler;
};

struct RemoveListenerArgs {
    std::string event;
    std::uint64_t channel_id = 0;
};

CommandResult register_listener(CommandContext& c, RegisterArgs a) {
    // An error from add_app_listener becomes a command failure; success answers null.
    if (auto r = page_events(c.app).add_app_listener(std::move(a.event), std::move(a.handler)); !r)
        return command_failed(r.error());
    return nullptr;
}

CommandResult remove_listener(CommandContext& c, RemoveListenerArgs a) {
    // The calling page's id is passed with the event and channel id to choose which listener goes.
    page_events(c.app).remove_app_listener(a.event, c.page_id, a.channel_id);
    return nullptr;
}

}  // namespace

// bundle_type, which scans files, and the listener commands run on RunOn::Runtime; the plain reads
// of names and versions run Inline.
CommandGroup app_commands() {
    return {"app",
            {
                command("bundle_type", RunOn::Runtime, bundle_type),
                command("framework_version", RunOn::Inline, framework_version),
                command("identifier", RunOn::Inline, identifier),
                command("name", RunOn::Inline, name),
                command<RegisterArgs>("register_listener", RunOn::Runtime,
                                      {arg("event", &RegisterArgs::event, as_app_event),
                                       arg("handler", &RegisterArgs::handler, as_channel)},
                                      register_listener),
                command<RemoveListenerArgs>(
                    "remove_listener", RunOn::Runtime,
                    {arg("event", &RemoveListenerArgs::event, as_app_event),
                     arg("channelId", &RemoveListenerArgs::channel_id, readers::as_u64)},
                    remove_listener),
                command("version", RunOn::Inline, version),
            }};
}

}  // namespace fw::detail
