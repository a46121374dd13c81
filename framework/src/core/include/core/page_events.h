#pragma once

// Events for pages: listeners that pages registered, each with the channel its events go to, and
// the application events (exit requested) that pages asked for.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"
#include "framework/error.h"

namespace fw::detail {

struct PageEvent {
    std::string name;
    // A window or web-view label: the event concerns that one only. None reaches every listener.
    std::optional<std::string> target;
    nlohmann::json payload;
};

// Where a listener sits: its page's window and web view, and the page.
struct ListenerHome {
    std::string window_label;
    std::string webview_label;
    std::string page_id;
};

class PageEvents {
  public:
    // Returns the listener's id. A listener with a target hears only events for that target (and
    // events for everyone); one without hears the events for its own window or web view. Refused
    // when the page has as many listeners as a page may.
    Result<std::uint64_t> listen(std::string event, std::optional<std::string> target,
                                 ListenerHome home, Channel handler);
    // Only the page that registered a listener removes it; an unknown id is no error.
    void unlisten(std::string_view event, std::uint64_t id, const std::string& page_id);
    // Sends {event, id, payload} to every listener the event reaches.
    void emit(const PageEvent& event);

    Result<void> add_app_listener(std::string event, Channel handler);
    void remove_app_listener(std::string_view event, const std::string& page_id,
                             std::uint64_t channel_id);
    // Sends {event, payload} to the page listeners of the application event.
    void emit_app(std::string_view event, const nlohmann::json& payload);

  private:
    struct Listener {
        std::uint64_t id = 0;
        std::string event;
        std::optional<std::string> target;
        ListenerHome home;
        Channel handler;
    };
    struct AppListener {
        std::string event;
        Channel handler;
    };

    static const std::string& page_of(const Listener& l) { return l.home.page_id; }
    static const std::string& page_of(const AppListener& l);
    // With m_ held: counts a new listener of the page, or refuses it.
    Result<void> count_in(const std::string& page_id);
    // With m_ held: removes the listeners `gone` picks, and their count.
    template <class L, class P>
    void erase_where(std::vector<L>& listeners, P gone);

    std::mutex m_;
    std::uint64_t next_id_ = 1;
    std::vector<Listener> listeners_;
    std::vector<AppListener> app_listeners_;
    std::map<std::string, std::size_t, std::less<>> per_page_;
};

// The framework's names for window events ("fw://focus", ...).
std::string_view window_event_name(WindowEventKind kind);

}  // namespace fw::detail
