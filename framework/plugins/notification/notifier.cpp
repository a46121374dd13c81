/*
 * Keeps the plug-in's view of notifications under one mutex m_: scheduled ones in waiting_, ones
 * on screen in shown_ keyed by the plug-in's id with the service's id beside it, registered action
 * types and listener channels. show either schedules a timer on the runtime, guarded by a token,
 * or awaits show_now, which sends the request through a BusAwaiter and records the service id on
 * the bus thread. The bus, made lazily by bus(), calls back through weak pointers into on_closed
 * and on_action, which map service ids back to plug-in ids and hand events to listeners through
 * emit. shared_from_this and weak_from_this require a Notifier owned by a shared_ptr.
 */
#include "notifier.h"

#include <algorithm>

#include "bus_await.h"
#include "framework/log.h"
#include "framework/runtime.h"

namespace fw::plugins::notification {

using nlohmann::json;

namespace {

constexpr std::string_view kNotifierLogTarget = "fw::notification";

// The service's reasons for a close, as the page reads them.
std::string_view close_reason(std::uint32_t reason) {
    // Codes from the freedesktop notification specification; 4 and any unknown code read as
    // "undefined".
    switch (reason) {
        case 1:
            return "expired";
        case 2:
            return "dismissed";
        case 3:
            return "closed";
        default:
            return "undefined";
    }
}

}  // namespace

Notifier::~Notifier() = default;

NotificationBus& Notifier::bus() {
    // Made on first use under m_; the callbacks hold weak pointers, so the bus thread never keeps
    // the Notifier alive and signals after it is gone are dropped.
    std::lock_guard lk(m_);
    if (!bus_) {
        std::weak_ptr<Notifier> weak = weak_from_this();
        bus_ = std::make_unique<NotificationBus>(BusSignals{
            .closed =
                [weak](std::uint32_t id, std::uint32_t reason) {
                    if (auto self = weak.lock()) self->on_closed(id, reason);
                },
            .action_invoked =
                [weak](std::uint32_t id, const std::string& key) {
                    if (auto self = weak.lock()) self->on_action(id, key);
                },
        });
    }
    return *bus_;
}

// Called with m_ held. A wanted id is used as is, even when taken, so the page can replace its own
// notification. Otherwise the counter skips 0 and ids in use: with next_id_ 1 and id 1 shown, it
// returns 2 and leaves 3.
std::uint32_t Notifier::take_id(std::optional<std::uint32_t> wanted) {
    if (wanted) return *wanted;
    while (next_id_ == 0 || shown_.contains(next_id_) || waiting_.contains(next_id_)) ++next_id_;
    return next_id_++;
}

Task<Result<std::uint32_t>> Notifier::show(NotificationOptions options) {
    std::uint32_t id = 0;
    std::uint64_t token = 0;
    std::int64_t delay = 0;
    {
        std::lock_guard lk(m_);
        // Checked up front so a scheduled notification with an unknown type fails now; show_now
        // looks the type up again when it shows.
        if (options.action_type_id && !action_types_.contains(*options.action_type_id)) {
            co_return fail("unknown action type \"" + *options.action_type_id + "\"");
        }
        id = take_id(options.id);
        options.id = id;
        // The newest request for an id wins over one still waiting.
        waiting_.erase(id);
        // Only a time still in the future schedules; a past or absent time shows at once.
        if (options.at_ms && *options.at_ms > now_ms()) {
            // Counted after this id's old entry was erased, so rescheduling an id never reaches
            // the cap.
            if (waiting_.size() >= kMaxPending) {
                co_return fail("too many scheduled notifications (at most " +
                               std::to_string(kMaxPending) + ")");
            }
            // The token tells this schedule apart from a later one for the same id; it is also
            // tested below to choose the scheduled path.
            token = next_token_++;
            // For example at_ms 5000 ms ahead of now gives a delay of about 5000 ms.
            delay = *options.at_ms - now_ms();
            waiting_[id] = Waiting{options, token};
        }
    }
    // Scheduled: the page gets the id now; when the timer fires show_when_due runs detached, and
    // its failures are only logged.
    if (token) {
        fw::detail::framework_runtime().post_after(
            std::chrono::milliseconds(delay), [weak = weak_from_this(), id, token] {
                if (auto self = weak.lock()) {
                    detach_task(spawn_on_handle(fw::detail::framework_runtime(),
                                                self->show_when_due(id, token)));
                }
            });
        co_return id;
    }
    co_return co_await show_now(std::move(options));
}

Task<Result<std::uint32_t>> Notifier::show_now(NotificationOptions options) {
    NotifyRequest request;
    request.app_name = app_name_;
    request.summary = options.title;
    request.body = options.body.value_or("");
    request.icon = options.icon.value_or("");
    {
        std::lock_guard lk(m_);
        if (options.action_type_id) {
            auto type = action_types_.find(*options.action_type_id);
            if (type == action_types_.end()) {
                co_return fail("unknown action type \"" + *options.action_type_id + "\"");
            }
            for (const auto& a : type->second) request.actions.emplace_back(a.id, a.title);
        }
        // Showing an id that is on screen replaces it there.
        if (auto it = shown_.find(*options.id); it != shown_.end()) {
            request.replaces_id = it->second.service_id;
        }
    }
    auto self = shared_from_this();
    std::uint32_t id = *options.id;
    // Each awaiter is a named local: g++ 12 garbles a lambda's captures when the lambda becomes a
    // std::function inside the co_await operand itself.
    BusAwaiter<std::uint32_t> notified([self, request = std::move(request),
                                        options = std::move(options)](
                                           BusAwaiter<std::uint32_t>::Done done) mutable {
        // The reply arrives on the bus thread, and shown_ is written there before done, so a later
        // close or action signal for it finds the entry.
        self->bus().notify(std::move(request), [self, options = std::move(options),
                                                done = std::move(done)](Result<std::uint32_t> r) {
            // Recorded on the bus thread before any later signal about it is handled.
            if (r) {
                std::lock_guard lk(self->m_);
                self->shown_[*options.id] = Shown{*r, options};
            }
            done(std::move(r));
        });
    });
    auto shown = co_await notified;
    if (!shown) co_return fail("the notification could not be shown: " + shown.error().text());
    // The page gets the plug-in's id, never the service's.
    co_return id;
}

Task<void> Notifier::show_when_due(std::uint32_t id, std::uint64_t token) {
    NotificationOptions options;
    {
        std::lock_guard lk(m_);
        auto it = waiting_.find(id);
        // A missing entry or another token means this schedule was cancelled or replaced, so the
        // timer has nothing to do.
        if (it == waiting_.end() || it->second.token != token) co_return;
        options = std::move(it->second.options);
        waiting_.erase(it);
    }
    if (auto r = co_await show_now(std::move(options)); !r) {
        log_warn(kNotifierLogTarget, "scheduled notification {}: {}", id, r.error().text());
    }
}

// Ids are closed one after another, each awaited; ids not on screen are skipped without error.
Task<Result<void>> Notifier::remove_active(std::vector<std::uint32_t> ids) {
    auto self = shared_from_this();
    std::optional<Error> first_error;
    for (auto id : ids) {
        std::uint32_t service_id = 0;
        {
            std::lock_guard lk(m_);
            auto it = shown_.find(id);
            if (it == shown_.end()) continue;
            service_id = it->second.service_id;
        }
        BusAwaiter<void> closed([self, service_id](BusAwaiter<void>::Done done) {
            self->bus().close(service_id,
                              [self, service_id, done = std::move(done)](Result<void> r) {
                                  // The service may answer before or after its own close
                                  // signal: whichever comes first ends the notification, once.
                                  if (r) self->on_closed(service_id, 3);
                                  // on_closed runs before done, so the Closed event is sent before
                                  // this loop goes on; a later close signal finds no entry and is
                                  // dropped.
                                  done(std::move(r));
                              });
        });
        auto r = co_await closed;
        // Only the first failure is kept; the remaining ids are still closed.
        if (!r && !first_error) {
            first_error = Error("notification " + std::to_string(id) +
                                " could not be closed: " + r.error().text());
        }
    }
    if (first_error) co_return std::unexpected(*first_error);
    co_return Result<void>{};
}

void Notifier::cancel(const std::vector<std::uint32_t>& ids) {
    std::lock_guard lk(m_);
    // Affects scheduled entries only; their timers still fire but find no entry.
    for (auto id : ids) waiting_.erase(id);
}

json Notifier::active() {
    std::lock_guard lk(m_);
    json out = json::array();
    for (const auto& [_, s] : shown_) out.push_back(to_json(s.options));
    return out;
}

json Notifier::pending() {
    std::lock_guard lk(m_);
    json out = json::array();
    for (const auto& [_, w] : waiting_) out.push_back(to_json(w.options, true));
    return out;
}

void Notifier::register_action_types(std::vector<ActionType> types) {
    std::lock_guard lk(m_);
    // Registering an id again replaces its actions.
    for (auto& t : types) action_types_[t.id] = std::move(t.actions);
}

void Notifier::add_listener(ListenerEvent event, Channel channel) {
    std::lock_guard lk(m_);
    // Closed channels are pruned on each add, so dead listeners do not pile up.
    std::erase_if(listeners_, [](const Listener& l) { return !l.channel.is_open(); });
    listeners_.push_back({event, std::move(channel)});
}

Task<bool> Notifier::service_present() {
    auto self = shared_from_this();
    BusAwaiter<bool> asked(
        [self](BusAwaiter<bool>::Done done) { self->bus().service_present(std::move(done)); });
    auto r = co_await asked;
    if (!r) log_debug(kNotifierLogTarget, "no notification service: {}", r.error().text());
    // A bus error has already been logged and reads as false.
    co_return r&&* r;
}

// Linear scan over shown_; callers hold m_.
std::optional<std::uint32_t> Notifier::by_service_id(std::uint32_t service_id) const {
    for (const auto& [id, s] : shown_) {
        if (s.service_id == service_id) return id;
    }
    return std::nullopt;
}

void Notifier::on_closed(std::uint32_t service_id, std::uint32_t reason) {
    json event;
    {
        std::lock_guard lk(m_);
        auto id = by_service_id(service_id);
        if (!id) return;
        // Built before the erase, since it needs the stored options.
        event = {{"notification", to_json(shown_[*id].options)}, {"reason", close_reason(reason)}};
        shown_.erase(*id);
    }
    // emit takes m_ itself, so it runs after the lock is released.
    emit(ListenerEvent::Closed, event);
}

void Notifier::on_action(std::uint32_t service_id, const std::string& key) {
    json event;
    {
        std::lock_guard lk(m_);
        auto id = by_service_id(service_id);
        if (!id) return;
        // An action leaves the entry in place; only a close removes it.
        event = {{"actionId", key}, {"notification", to_json(shown_[*id].options)}};
    }
    emit(ListenerEvent::ActionPerformed, event);
}

void Notifier::emit(ListenerEvent event, const json& value) {
    // Channels are copied under the lock and sent to outside it, so no send runs with m_ held.
    std::vector<Channel> targets;
    {
        std::lock_guard lk(m_);
        for (const auto& l : listeners_) {
            if (l.event == event) targets.push_back(l.channel);
        }
    }
    bool dropped = false;
    // send comes first in the expression, so every target is sent to even after one fails.
    for (const auto& c : targets) dropped = !c.send(value) || dropped;
    if (dropped) {
        std::lock_guard lk(m_);
        // Removes every closed channel, not only those that just failed.
        std::erase_if(listeners_, [](const Listener& l) { return !l.channel.is_open(); });
    }
}

}  // namespace fw::plugins::notification
