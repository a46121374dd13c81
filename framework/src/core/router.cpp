/*
 * CommandRouter holds a table from "plugin:<group>|<command>" keys to command specs, filled
 * through add_group, which checks each spec as it is added. find returns a pointer into that table
 * and keys lists every key; command_keys exposes that list for an application.
 */
#include "router.h"

#include "app_inner.h"

namespace fw {

namespace detail {

// Specs are added one at a time, so those before a failing spec stay in the table.
Result<void> CommandRouter::add_group(CommandGroup group) {
    for (auto& spec : group.commands) {
        // Example: group "fs" with command "read" gives "plugin:fs|read".
        auto key = "plugin:" + group.name + "|" + spec.name;
        // A spec needs either a plain or a waiting function.
        if (!spec.run && !spec.run_async) return fail("command " + key + " has no function");
        // A waiting function needs some run mode other than MainThread or Inline.
        if (spec.run_async && spec.run_on == RunOn::MainThread) {
            return fail("command " + key + " waits, so it cannot run on the main thread");
        }
        if (spec.run_async && spec.run_on == RunOn::Inline) {
            return fail("command " + key + " waits, so it cannot run inline");
        }
        // emplace never overwrites, so a key already present, even from another group, is refused.
        if (!table_.emplace(key, std::move(spec)).second) {
            return fail("command " + key + " is declared twice");
        }
    }
    return {};
}

// The transparent comparator allows lookup by string_view without a copy; the pointer stays valid
// as long as the entry stays in the map.
const CommandSpec* CommandRouter::find(std::string_view key) const {
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : &it->second;
}

// Keys come out in the map's sorted order.
std::vector<std::string> CommandRouter::keys() const {
    std::vector<std::string> out;
    out.reserve(table_.size());
    for (const auto& [key, _] : table_) out.push_back(key);
    return out;
}

}  // namespace detail

std::vector<std::string> command_keys(const AppHandle& app) { return app.inner()->router.keys(); }

}  // namespace fw
