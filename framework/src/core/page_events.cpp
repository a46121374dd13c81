#include "core/page_events.h"

#include "bridge/channels.h"

namespace fw::detail {

namespace {

// Listeners of a page that has gone keep a closed channel; they are dropped on the way.
template <class L>
void drop_closed(std::vector<L>& listeners) {
    std::erase_if(listeners, [](const L& l) { return !l.handler.is_open(); });
}

}  // namespace

std::uint64_t PageEvents::listen(std::string event, std::optional<std::string> target,
                                 ListenerHome home, Channel handler) {
    std::lock_guard lk(m_);
    drop_closed(listeners_);
    auto id = next_id_++;
    listeners_.push_back(
        {id, std::move(event), std::move(target), std::move(home), std::move(handler)});
    return id;
}

void PageEvents::unlisten(std::string_view event, std::uint64_t id, const std::string& page_id) {
    std::lock_guard lk(m_);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.id == id && l.event == event && l.home.page_id == page_id;
    });
}

void PageEvents::emit(const PageEvent& event) {
    std::vector<std::pair<std::uint64_t, Channel>> reached;
    {
        std::lock_guard lk(m_);
        drop_closed(listeners_);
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
        channel.send({{"event", event.name}, {"id", id}, {"payload", event.payload}});
    }
}

void PageEvents::add_app_listener(std::string event, Channel handler) {
    std::lock_guard lk(m_);
    drop_closed(app_listeners_);
    app_listeners_.push_back({std::move(event), std::move(handler)});
}

void PageEvents::remove_app_listener(std::string_view event, const std::string& page_id,
                                     std::uint64_t channel_id) {
    std::lock_guard lk(m_);
    std::erase_if(app_listeners_, [&](const AppListener& l) {
        return l.event == event && l.handler.id() == channel_id && l.handler.state() &&
               l.handler.state()->page_id() == page_id;
    });
}

void PageEvents::emit_app(std::string_view event, const nlohmann::json& payload) {
    std::vector<Channel> reached;
    {
        std::lock_guard lk(m_);
        drop_closed(app_listeners_);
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
