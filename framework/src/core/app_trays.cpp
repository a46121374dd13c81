/*
 * Builds menus and tray icons. Menu items and separators are plain entries, copied into a menu
 * that gets a process-wide numbered id, and a tray builder gets its id from the process id and a
 * counter. build_tray then has the backend create the native tray, which it allows only on the
 * main thread. It registers the tray and its handlers with the application under the listeners
 * mutex.
 */
#include <unistd.h>

#include <atomic>
#include <string>

#include "app_inner.h"
#include "framework/tray.h"

namespace fw {

namespace {
std::atomic<unsigned long> g_tray_count{0};
std::atomic<unsigned long> g_menu_count{0};
}  // namespace

TrayIcon::TrayIcon(std::string id, std::shared_ptr<void> app_inner)
    : id_(std::move(id)), app_inner_(std::move(app_inner)) {}

AppHandle TrayIcon::app_handle() const {
    return AppHandle(std::static_pointer_cast<detail::AppInner>(app_inner_));
}

Result<MenuItem> new_menu_item(const AppHandle&, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Item;
    e.id = std::move(id);
    e.text = std::move(text);
    e.enabled = enabled;
    e.accelerator = std::move(accelerator);
    return MenuItem(std::move(e));
}

Result<MenuItem> new_menu_separator(const AppHandle&) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Separator;
    return MenuItem(std::move(e));
}

Result<Menu> new_menu(const AppHandle&, std::vector<MenuItem> items) {
    std::vector<MenuEntry> entries;
    entries.reserve(items.size());
    for (auto& i : items) entries.push_back(i.entry());
    // Ids run menu-1, menu-2 and so on within the process, and the atomic increment keeps them
    // distinct across threads.
    return Menu("menu-" + std::to_string(++g_menu_count), std::move(entries));
}

TrayBuilder new_tray_builder() {
    // For example, the third builder of process 4242 gets "4242-3".
    return TrayBuilder(std::to_string(::getpid()) + "-" + std::to_string(++g_tray_count));
}

Result<TrayIcon> build_tray(TrayBuilder builder, const AppHandle& app) {
    auto& inner = *app.inner();
    if (!inner.backend->on_main_thread()) return fail("tray icons are created on the main thread");
    auto native = inner.backend->create_tray(builder.spec());
    if (!native) return std::unexpected(native.error());
    std::lock_guard lk(inner.listeners_mutex);
    inner.trays.push_back(std::move(*native));
    // Menu handlers join one shared list, while the icon handler is keyed by tray id, so a later
    // tray with the same id replaces the earlier one's icon handler.
    if (builder.menu_handler()) inner.menu_listeners.push_back(std::move(builder.menu_handler()));
    if (builder.icon_handler())
        inner.tray_handlers[builder.spec().id] = std::move(builder.icon_handler());
    return TrayIcon(builder.spec().id, app.inner());
}

}  // namespace fw
