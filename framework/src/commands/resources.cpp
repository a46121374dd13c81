/*
 * Provides the "resources" group. Its single "close" command runs on the main thread, closes the
 * given resource id in the app's resource table, and answers null on success.
 */
#include "commands/groups.h"
#include "framework/resource_table.h"
#include "framework/value_readers.h"

namespace fw::detail {

namespace {

struct CloseArgs {
    ResourceId rid = 0;
};

CommandResult close_resource(CommandContext& context, CloseArgs args) {
    if (auto r = close_resource(context.app, args.rid); !r) return command_failed(r.error());
    return nullptr;
}

}  // namespace

CommandGroup resources_commands() {
    return {"resources",
            {
                command<CloseArgs>("close", RunOn::MainThread,
                                   {arg("rid", &CloseArgs::rid, readers::as_u32)}, close_resource),
            }};
}

}  // namespace fw::detail
