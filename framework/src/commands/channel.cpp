// The framework's internal channel-data command: a page told that a channel has values fetches
// them here. The command check never refuses it for want of a grant.

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/value_readers.h"

namespace fw::detail {

namespace {

struct FetchArgs {
    std::uint64_t channel = 0;
    bool drop = false;
};

CommandResult fetch(CommandContext& context, FetchArgs args) {
    auto r = channels(context.app).fetch(context.page_id, args.channel, args.drop);
    if (!r) return command_failed(r.error());
    return std::move(*r);
}

}  // namespace

CommandGroup channel_commands() {
    return {"__channel",
            {
                command<FetchArgs>("fetch", RunOn::MainThread,
                                   {arg("channel", &FetchArgs::channel, readers::as_u64),
                                    optional_arg("drop", &FetchArgs::drop, readers::as_flag)},
                                   fetch),
            }};
}

}  // namespace fw::detail
