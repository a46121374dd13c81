// The test interface of the headless backend: what tests read of the in-memory desktop, and the
// events they inject into the running backend's loop.

#include <future>
#include <thread>

#include "headless_world.h"

namespace fw::headless {

using internal::begun_pages;
using internal::loop_events;
using internal::post;
using internal::run_on_loop;
using internal::world;

// A copy is returned, so the caller reads it without holding the lock.
std::vector<std::string> operations() {
    auto& w = world();
    std::lock_guard lk(w.m);
    return w.operations;
}

std::optional<WindowState> window(const std::string& label) {
    auto& w = world();
    std::lock_guard lk(w.m);
    auto it = w.windows.find(label);
    if (it == w.windows.end()) return std::nullopt;
    return it->second;
}

std::vector<TrayState> trays() {
    auto& w = world();
    std::lock_guard lk(w.m);
    return w.trays;
}

// The result of the close request is written on the loop thread. It is meaningful only when this
// returns true.
bool request_close(const std::string& label, bool* prevented) {
    return run_on_loop([label, prevented] {
        bool p = loop_events().window_event(label, WindowEventKind::CloseRequested);
        if (prevented) *prevented = p;
    });
}

bool send_window_event(const std::string& label, WindowEventKind kind) {
    return run_on_loop([label, kind] { loop_events().window_event(label, kind); });
}

bool click_menu_item(const std::string& id) {
    return run_on_loop([id] { loop_events().menu_event(id); });
}

std::optional<MenuView> menu_bar(const std::string& label) {
    auto& w = world();
    std::lock_guard lk(w.m);
    auto it = w.menu_bars.find(label);
    if (it == w.menu_bars.end()) return std::nullopt;
    return it->second.menu;
}

std::optional<MenuView> popup(const std::string& label) {
    auto& w = world();
    std::lock_guard lk(w.m);
    auto it = w.popups.find(label);
    if (it == w.popups.end()) return std::nullopt;
    return it->second.menu;
}

namespace {
// The search is depth-first and returns the first match in order. Separators never match, even
// when their id does.
const MenuItemView* find_item(const std::vector<MenuItemView>& items, const std::string& id) {
    for (const auto& item : items) {
        if (item.id == id && item.kind != MenuItemView::Kind::Separator) return &item;
        if (const auto* found = find_item(item.items, id)) return found;
    }
    return nullptr;
}
}  // namespace

// The click copies the activate function, so it can be delivered after the lock is released.
std::optional<MenuClick> take_menu_click(const std::string& label, const std::string& item_id) {
    auto& w = world();
    std::lock_guard lk(w.m);
    // An open popup is above the bar.
    for (auto* shown : {&w.popups, &w.menu_bars}) {
        auto it = shown->find(label);
        if (it == shown->end()) continue;
        if (const auto* item = find_item(it->second.menu.items, item_id)) {
            MenuClick click{item->key, it->second.activate};
            // Choosing an item closes a popup.
            if (shown == &w.popups) shown->erase(it);
            return click;
        }
    }
    return std::nullopt;
}

std::optional<MenuClick> take_tray_menu_click(const std::string& tray_id,
                                              const std::string& item_id) {
    auto& w = world();
    std::lock_guard lk(w.m);
    auto it = w.tray_menus.find(tray_id);
    // Unlike a window popup, the tray menu stays after a click.
    if (it == w.tray_menus.end()) return std::nullopt;
    const auto* item = find_item(it->second.menu.items, item_id);
    if (!item) return std::nullopt;
    return MenuClick{item->key, it->second.activate};
}

bool deliver_menu_click(const MenuClick& click) {
    if (!click.activate) return false;
    // The item's key is handed to the menu's own activate function, on the loop thread.
    return run_on_loop([click] { click.activate(click.item_key); });
}

bool choose_menu_item(const std::string& label, const std::string& item_id) {
    // Taking and delivering are split, so a test can inspect the world between the two steps.
    auto click = take_menu_click(label, item_id);
    return click && deliver_menu_click(*click);
}

bool send_tray_event(const TrayIconEvent& event) {
    return run_on_loop([event] { loop_events().tray_event(event); });
}

std::optional<std::string> call_from_page(const PageCall& call, std::chrono::milliseconds timeout) {
    auto reply = std::make_shared<std::promise<std::string>>();
    auto future = reply->get_future();
    // The webview defaults to the window label when the call names none.
    detail::PageMessage message{call.window,  call.webview.empty() ? call.window : call.webview,
                                call.page_id, call.page_url,
                                call.body,    call.origin};
    if (!post([message = std::move(message), reply]() mutable {
            // A document first heard of arrived in the window's main frame just now, as the web
            // engine reports its arrival before any of its calls.
            // Tests name a document by its id and address: another address is another document.
            auto& events = loop_events();
            // A new page id, or a known id at another address, counts as a new document. For
            // example, "p1" at A and then at B reports page_began twice. The result of
            // admit_document is discarded.
            if (auto [it, added] = begun_pages().try_emplace(message.page_id);
                added || it->second != message.frame_url) {
                it->second = message.frame_url;
                if (events.admit_document)
                    (void)events.admit_document(message.window_label, message.frame_url, true);
                if (events.page_began)
                    events.page_began(detail::PageDocument{message.window_label, message.page_id,
                                                           message.frame_url, true});
            }
            // The reply callback completes the shared promise that the waiting thread reads.
            events.page_message(std::move(message),
                                [reply](std::string text) { reply->set_value(std::move(text)); });
        }))
        return std::nullopt;
    // Returns nothing when post is refused or no reply arrives within the timeout.
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::vector<std::string> page_messages(const std::string& page_id) {
    auto& w = world();
    std::lock_guard lk(w.m);
    auto it = w.page_messages.find(page_id);
    return it == w.page_messages.end() ? std::vector<std::string>{} : it->second;
}

bool end_page(const std::string& page_id) {
    return run_on_loop([page_id] {
        // Erasing the id makes the next call with it report a newly begun document.
        begun_pages().erase(page_id);
        loop_events().page_gone(page_id);
    });
}

// Polls every 10 ms. With a zero timeout, the predicate is checked once.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void fail_operation(const std::string& op, const std::string& message) {
    auto& w = world();
    std::lock_guard lk(w.m);
    // The failure stays registered until replaced and applies to that op for every subject.
    w.failures[op] = message;
}

void on_loop_ready(std::function<void()> driver) {
    auto& w = world();
    std::lock_guard lk(w.m);
    // run reads the driver once at start, so it must be set before the loop runs.
    w.driver = std::move(driver);
}

}  // namespace fw::headless
