/*
 * Tracks which page-made menu shows where: one application menu bar, per-window overrides of it,
 * and popups by window. Each snapshot handed to a native window carries an activate callback
 * holding only weak pointers, so a click after the application or menu is gone does nothing. Every
 * change of placement ends in apply_bars; changed also refreshes open popups and then runs the
 * listeners. A click toggles a check item, sends the item's channel an event, and then raises the
 * application's menu event.
 */
#include "core/menu_hub.h"

#include <utility>

#include "app_inner.h"
#include "framework/log.h"

namespace fw::detail {

namespace {

constexpr std::string_view kMenuHubLogTarget = "fw::menu";

// Null when no window has the label.
NativeWindow* native_window(AppInner& app, const std::string& label) {
    std::lock_guard lk(app.windows_mutex);
    auto it = app.windows.find(label);
    return it == app.windows.end() ? nullptr : it->second.get();
}

// Returns a copy, so apply_bars iterates without holding the lock that native_window takes again
// for each label.
std::vector<std::string> window_labels(AppInner& app) {
    std::lock_guard lk(app.windows_mutex);
    return app.window_labels;
}

}  // namespace

// A null menu removes the override, and the window falls back to the application menu; the
// previous override, or null, is returned to the caller.
Result<std::shared_ptr<MenuNode>> MenuHub::set_window_menu(AppInner& app, const std::string& label,
                                                           std::shared_ptr<MenuNode> menu) {
    if (!native_window(app, label)) return fail("window not found: " + label);
    std::shared_ptr<MenuNode> previous;
    if (auto it = window_menus_.find(label); it != window_menus_.end()) {
        previous = std::move(it->second);
        window_menus_.erase(it);
    }
    if (menu) window_menus_[label] = std::move(menu);
    apply_bars(app);
    return previous;
}

Result<std::shared_ptr<MenuNode>> MenuHub::set_app_menu(AppInner& app,
                                                        std::shared_ptr<MenuNode> menu) {
    auto previous = std::exchange(app_menu_, std::move(menu));
    apply_bars(app);
    return previous;
}

Result<void> MenuHub::popup(AppInner& app, const std::string& label, std::shared_ptr<MenuNode> menu,
                            std::optional<MenuAnchor> at) {
    NativeWindow* window = native_window(app, label);
    if (!window) return fail("window not found: " + label);
    // The popup is recorded only when the platform showed it, so changed refreshes only popups
    // that exist.
    auto r = window->popup_menu(rendering(app, menu, label), at);
    if (r) popups_[label] = std::move(menu);
    return r;
}

void MenuHub::changed(AppInner& app) {
    apply_bars(app);
    // Popups whose window has gone are skipped but stay recorded.
    for (const auto& [label, menu] : popups_) {
        if (NativeWindow* window = native_window(app, label))
            window->refresh_menu(rendering(app, menu, label));
    }
    for (auto& listener : listeners_) listener(app);
}

void MenuHub::close_menu(AppInner& app, const std::shared_ptr<MenuNode>& menu) {
    // Snapshots already handed out keep their callbacks; the flag makes activate ignore them.
    menu->closed = true;
    std::erase_if(window_menus_, [&](const auto& e) { return e.second == menu; });
    if (app_menu_ == menu) app_menu_.reset();
    for (auto it = popups_.begin(); it != popups_.end();) {
        if (it->second != menu) {
            ++it;
            continue;
        }
        if (NativeWindow* window = native_window(app, it->first)) window->drop_menu(menu->key);
        it = popups_.erase(it);
    }
    // Re-applying the bars lets windows that showed this menu fall back to the application menu or
    // lose their bar.
    changed(app);
}

void MenuHub::on_change(std::function<void(AppInner&)> listener) {
    listeners_.push_back(std::move(listener));
}

MenuRendering MenuHub::rendering(AppInner& app, const std::shared_ptr<MenuNode>& menu,
                                 const std::string& label) {
    MenuRendering r;
    r.menu = view_of(*menu);
    // The window label is captured so predefined actions act on the window the click came from.
    r.activate = [weak_app = app.weak_from_this(), weak_menu = std::weak_ptr<MenuNode>(menu),
                  label](std::uint64_t item_key) {
        if (auto a = weak_app.lock()) a->menus.activate(*a, weak_menu, item_key, label);
    };
    return r;
}

void MenuHub::activate(AppInner& app, const std::weak_ptr<MenuNode>& weak_menu,
                       std::uint64_t item_key, const std::string& label) {
    auto menu = weak_menu.lock();
    if (!menu || menu->closed) return;
    auto item = find_by_key(*menu, item_key);
    // Unknown keys and disabled items ignore the click.
    if (!item || !item->enabled) return;
    switch (item->kind) {
        case MenuNode::Kind::Predefined:
            run_predefined(app, *item, label);
            return;
        case MenuNode::Kind::Separator:
        case MenuNode::Kind::Submenu:
        case MenuNode::Kind::Menu:
            return;
        case MenuNode::Kind::Check:
            // Toggled before the event is built, so "checked" carries the new state, and changed
            // redraws the mark.
            item->checked = !item->checked;
            changed(app);
            break;
        case MenuNode::Kind::Item:
        case MenuNode::Kind::Icon:
            break;
    }
    nlohmann::json event{{"id", item->id}};
    if (item->kind == MenuNode::Kind::Check) event["checked"] = item->checked;
    // With the channel closed, only the application's menu event is raised.
    if (item->handler.is_open()) item->handler.send(std::move(event));
    // Copied: a listener may change the menu.
    std::string id = item->id;
    app.on_menu_event(id);
}

void MenuHub::run_predefined(AppInner& app, const MenuNode& item, const std::string& label) {
    const std::string& action = item.predefined;
    // Quit needs no window; every other action below needs the window's label and is skipped when
    // it is empty.
    if (action == "quit") {
        exit_app(app.handle(), 0);
        return;
    }
    if (label.empty()) return;
    if (action == "close_window") {
        // Raised as a close request through the window event path rather than closing the window
        // directly.
        app.on_window_event(label, WindowEventKind::CloseRequested);
        return;
    }
    NativeWindow* window = native_window(app, label);
    if (!window) return;
    Result<void> r;
    if (action == "hide") {
        r = window->hide();
    } else {
        // Other platform actions receive the product name and version, empty when unset.
        AboutInfo about{app.context.settings.product_name.value_or(""),
                        app.context.settings.version.value_or("")};
        r = window->run_menu_action(action, about);
    }
    // A click has no caller to answer, so failures are only logged.
    if (!r) log_warn(kMenuHubLogTarget, "menu item {}: {}", action, r.error().text());
}

void MenuHub::apply_bars(AppInner& app) {
    for (const auto& label : window_labels(app)) {
        NativeWindow* window = native_window(app, label);
        if (!window) continue;
        std::shared_ptr<MenuNode> menu = app_menu_;
        // A per-window override wins over the application menu.
        if (auto it = window_menus_.find(label); it != window_menus_.end()) menu = it->second;
        Result<void> r;
        if (menu) {
            r = window->set_menu_bar(rendering(app, menu, label));
            // bars_shown_ records windows given a bar, so only those get a clearing call: after
            // the application menu is reset to null, each such window is cleared once and leaves
            // the set, and later passes skip it.
            bars_shown_.insert(label);
        } else if (bars_shown_.erase(label)) {
            r = window->set_menu_bar(std::nullopt);
        }
        if (!r) log_warn(kMenuHubLogTarget, "window {}: menu bar: {}", label, r.error().text());
    }
}

}  // namespace fw::detail
