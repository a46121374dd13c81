/*
 * Keeps two registries under one mutex: page listeners (event name, optional target, home labels,
 * channel, numeric id) and app listeners (event name and channel), with one shared count per page
 * checked against kMaxPageListeners. Every call that adds or emits first prunes listeners whose
 * channel is closed, and every removal goes through erase_where so the per-page counts always
 * match the stored listeners. Emitting picks the reached channels while holding the lock and sends
 * to them after it is released. window_event_name gives the event name used for each window event
 * kind.
 */
#include "core/page_events.h"

#include "core/channels.h"
#include "page_budget.h"

namespace fw::detail {

namespace {

// Listeners of a page that has gone keep a closed channel; they are dropped on the way.
constexpr auto kClosed = [](const auto& l) { return !l.handler.is_open(); };

}  // namespace

// The page is read from the channel's state, and a channel without state yields the empty id. The
// function-local static keeps the returned reference valid after the call.
const std::string& PageEvents::page_of(const AppListener& l) {
    static const std::string kNone;
    return l.handler.state() ? l.handler.state()->page_id() : kNone;
}

// Call with m_ held. operator[] starts an unknown page at zero, so a page's first listener always
// passes; a refused page already has its entry at the limit, so refusal leaves no zero entry
// behind.
Result<void> PageEvents::count_in(const std::string& page_id) {
    auto& count = per_page_[page_id];
    if (count >= kMaxPageListeners) return fail(page_limit_reached(kMaxPageListeners, "listeners"));
    ++count;
    return {};
}

// Call with m_ held. Each removed listener lowers its page's count, and a count reaching zero
// erases the page, so per_page_ only holds pages that still have listeners.
template <class L, class P>
void PageEvents::erase_where(std::vector<L>& listeners, P gone) {
    std::erase_if(listeners, [&](const L& l) {
        if (!gone(l)) return false;
        auto it = per_page_.find(page_of(l));
        if (it != per_page_.end() && --it->second == 0) per_page_.erase(it);
        return true;
    });
}

// Closed listeners are pruned before the limit check so their slots are free again. The id is
// taken only after the count succeeds, so a refused call uses up no id.
Result<std::uint64_t> PageEvents::listen(std::string event, std::optional<std::string> target,
                                         ListenerHome home, Channel handler) {
    std::lock_guard lk(m_);
    erase_where(listeners_, kClosed);
    if (auto counted = count_in(home.page_id); !counted) return std::unexpected(counted.error());
    auto id = next_id_++;
    listeners_.push_back(
        {id, std::move(event), std::move(target), std::move(home), std::move(handler)});
    return id;
}

// All three fields must match, so a page removes only its own listener; an unknown id does
// nothing.
void PageEvents::unlisten(std::string_view event, std::uint64_t id, const std::string& page_id) {
    std::lock_guard lk(m_);
    erase_where(listeners_, [&](const Listener& l) {
        return l.id == id && l.event == event && l.home.page_id == page_id;
    });
}

// An event with no target reaches every listener of its name. A targeted event reaches a listener
// whose own target equals it, or, for a listener without a target, one whose home window or
// webview label equals it. Example: target "main" reaches an untargeted listener living in window
// "main" but not one that targets "settings".
void PageEvents::emit(const PageEvent& event) {
    std::vector<std::pair<std::uint64_t, Channel>> reached;
    {
        std::lock_guard lk(m_);
        erase_where(listeners_, kClosed);
        for (const auto& l : listeners_) {
            if (l.event != event.name) continue;
            bool hears = !event.target || (l.target ? *l.target == *event.target
                                                    : l.home.window_label == *event.target ||
                                                          l.home.webview_label == *event.target);
            if (hears) reached.emplace_back(l.id, l.handler);
        }
    }
    // Sent outside the lock: a send may hand the page its notice at once.
    for (const auto& [id, channel] : reached) {
        // The listener id travels with the payload so the page can tell which of its listeners
        // this notice is for.
        channel.send({{"event", event.name}, {"id", id}, {"payload", event.payload}});
    }
}

// The listener is counted under the page of its channel's state; a channel without state is
// counted under the empty id.
Result<void> PageEvents::add_app_listener(std::string event, Channel handler) {
    std::lock_guard lk(m_);
    erase_where(app_listeners_, kClosed);
    AppListener listener{std::move(event), std::move(handler)};
    if (auto counted = count_in(page_of(listener)); !counted) return counted;
    app_listeners_.push_back(std::move(listener));
    return {};
}

// Only the listener with this event, this channel id and a channel belonging to this page is
// removed; anything else leaves the list unchanged.
void PageEvents::remove_app_listener(std::string_view event, const std::string& page_id,
                                     std::uint64_t channel_id) {
    std::lock_guard lk(m_);
    erase_where(app_listeners_, [&](const AppListener& l) {
        return l.event == event && l.handler.id() == channel_id && l.handler.state() &&
               l.handler.state()->page_id() == page_id;
    });
}

// Same collect-then-send pattern as emit, with no target filtering and no listener id in the
// message.
void PageEvents::emit_app(std::string_view event, const nlohmann::json& payload) {
    std::vector<Channel> reached;
    {
        std::lock_guard lk(m_);
        erase_where(app_listeners_, kClosed);
        for (const auto& l : app_listeners_) {
            if (l.event == event) reached.push_back(l.handler);
        }
    }
    for (const auto& channel : reached) channel.send({{"event", event}, {"payload", payload}});
}

std::string_view window_event_name(WindowEventKind kind) {
    switch (kind) {
        case WindowEventKind::CloseRequested:
            return "fw://close-requested";
        case WindowEventKind::Destroyed:
            return "fw://destroyed";
        case WindowEventKind::Focused:
            return "fw://focus";
        case WindowEventKind::Unfocused:
            return "fw://blur";
        case WindowEventKind::Moved:
            return "fw://move";
        case WindowEventKind::Resized:
            break;
    }
    return "fw://resize";
}

}  // namespace fw::detail
