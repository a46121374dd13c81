// A page's call, in order: parse → check → look up → decode → run → reply.

#include "app_inner.h"
#include "core/envelope.h"
#include "framework/log.h"
#include "framework/runtime.h"

namespace fw::detail {

namespace {

constexpr std::string_view kDispatchLogTarget = "fw::bridge";

// A failed call ends the channels it bound; a page limit that refused one is what it failed of.
CommandResult settle(CommandResult result, CallRecord& call) {
    if (result) return result;
    if (call.refusal) result = command_failed(*call.refusal);
    for (const auto& channel : call.bound) channel->close();
    return result;
}

// A std::exception thrown by the command becomes a failed result instead of leaving the handler.
CommandResult run_guarded(const CommandSpec& spec, CommandContext& context,
                          const nlohmann::json& args) {
    CommandResult result;
    try {
        result = spec.run(context, args);
    } catch (const std::exception& e) {
        log_error(kDispatchLogTarget, "command {} failed unexpectedly: {}", spec.name, e.what());
        result = command_failed(std::string("internal error: ") + e.what());
    }
    return settle(std::move(result), *context.call);
}

// Everything is taken by value so that it outlives the coroutine's suspensions. The call record is
// copied before context is moved into the command because settle needs it afterwards. The reply is
// posted to the backend.
Task<void> run_async_and_reply(const CommandSpec* spec, CommandContext context, nlohmann::json args,
                               std::uint64_t id, std::shared_ptr<AppInner> app, PageReply reply) {
    CommandResult result;
    auto call = context.call;
    try {
        result = co_await spec->run_async(std::move(context), std::move(args));
    } catch (const std::exception& e) {
        log_error(kDispatchLogTarget, "command {} failed unexpectedly: {}", spec->name, e.what());
        result = command_failed(std::string("internal error: ") + e.what());
    }
    auto text = encode_reply(id, settle(std::move(result), *call));
    // A page or window that went away meanwhile drops the reply in the platform layer.
    app->backend->post(
        [reply = std::move(reply), text = std::move(text)]() mutable { reply(std::move(text)); });
}

}  // namespace

void AppInner::on_page_message(PageMessage message, PageReply reply) {
    // A malformed message is answered with bad_arguments, carrying its id whenever parsing got far
    // enough to read one.
    auto call = parse_page_call(message.body);
    if (!call) {
        log_debug(kDispatchLogTarget, "page {}: {}", message.page_id, call.error().message);
        reply(encode_reply(call.error().id, bad_arguments(call.error().message)));
        return;
    }

    // Refused before the grants are consulted: the page author must be able to tell the two
    // apart.
    if (auto refusal = standing_refusal(message, call->command)) {
        reply(encode_reply(call->id, std::unexpected(std::move(*refusal))));
        return;
    }
    const auto& frontend = context.settings.frontend.frontend_location;
    // The page is classified from the frame's URL, checked against the frame's origin when the
    // platform reported one.
    CommandContext ctx{handle(),
                       message.window_label,
                       message.webview_label,
                       message.page_id,
                       message.frame_origin
                           ? classify_document(message.frame_url, *message.frame_origin, frontend)
                           : classify_page(message.frame_url, frontend),
                       {},
                       {},
                       std::make_shared<CallRecord>()};
    // The page's origin is lent to the check and taken back, not copied for it.
    CommandCall check{
        call->command, message.window_label, message.webview_label, std::move(ctx.page), {}};
    auto permit = context.access_authority.check(check);
    ctx.page = std::move(check.page);
    if (!permit) {
        // Any refusal other than NotAllowed reaches the page as NotFound.
        auto kind = permit.error().kind == RefusalKind::NotAllowed ? CommandErrorKind::NotAllowed
                                                                   : CommandErrorKind::NotFound;
        reply(encode_reply(call->id, std::unexpected(CommandError{kind, permit.error().text()})));
        return;
    }
    // A command can be permitted and still not be registered, which gives a NotFound of its own.
    const CommandSpec* spec = router.find(call->command);
    if (!spec) {
        reply(encode_reply(
            call->id, std::unexpected(CommandError{CommandErrorKind::NotFound,
                                                   "Command " + call->command + " not found"})));
        return;
    }
    ctx.command_scope = std::move(permit->command_scope);
    ctx.global_scope = std::move(permit->global_scope);

    // MainThread and Inline commands run here, on the thread that delivered the message, and are
    // answered at once.
    if (spec->run_on == RunOn::MainThread || spec->run_on == RunOn::Inline) {
        reply(encode_reply(call->id, run_guarded(*spec, ctx, call->args)));
        return;
    }
    auto self = shared_from_this();
    // Other commands run on the framework runtime, as a detached coroutine when asynchronous and
    // otherwise as a posted task. In both cases the reply is posted back through the backend, and
    // `self` keeps the application alive until then.
    if (spec->run_async) {
        detach_task(spawn_on_handle(framework_runtime(),
                                    run_async_and_reply(spec, std::move(ctx), std::move(call->args),
                                                        call->id, self, std::move(reply))));
        return;
    }
    framework_runtime().post([spec, context = std::move(ctx), args = std::move(call->args),
                              id = call->id, self, reply = std::move(reply)]() mutable {
        auto text = encode_reply(id, run_guarded(*spec, context, args));
        self->backend->post([reply = std::move(reply), text = std::move(text)]() mutable {
            reply(std::move(text));
        });
    });
}

// Forgets the page in every table keyed by its id; its channels are detached, so values sent to
// them later are dropped.
void AppInner::on_page_gone(const std::string& page_id) {
    channels.page_gone(page_id);
    resources.page_gone(page_id);
    page_standings.erase(page_id);
}

}  // namespace fw::detail
