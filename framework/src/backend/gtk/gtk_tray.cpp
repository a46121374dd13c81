#include "backend/gtk/gtk_tray.h"

#include <gio/gio.h>

#include "backend/gtk/tray_dbusmenu.h"
#include "backend/gtk/tray_sni.h"
#include "backend/gtk/tray_status_icon.h"
#include "backend/gtk/tray_watcher.h"
#include "framework/log.h"

namespace fw::detail::gtk {

namespace {

constexpr std::string_view kLogTarget = "fw::tray";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

// A bus connection of the icon's own: watchers and hosts tell items apart by bus name, and the
// icon's menu has to sit on the same connection as its item.
GDBusConnection* open_item_connection(std::string& error) {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusConnection* connection = nullptr;
    if (address) {
        connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
    }
    if (!connection) {
        error = err->message;
        g_error_free(err);
    }
    return connection;
}

// One tray icon: its connection, its StatusNotifierItem, its menu's export and its fallback. The
// fallback shows whenever no host shows the item: before a watcher has accepted it, while none
// is on the bus and without a session bus at all.
// The fallback icon's menu for a page-made menu: its items in order, submenus laid out flat,
// each under its key.
void flatten(const std::vector<MenuItemView>& items, std::vector<MenuEntry>& out) {
    for (const auto& v : items) {
        if (v.kind == MenuItemView::Kind::Submenu) {
            flatten(v.items, out);
            continue;
        }
        MenuEntry e;
        e.kind = v.kind == MenuItemView::Kind::Separator ? MenuEntry::Kind::Separator
                                                         : MenuEntry::Kind::Item;
        e.id = std::to_string(v.key);
        e.text = v.text;
        e.enabled = v.enabled;
        out.push_back(std::move(e));
    }
}

class GtkTray : public NativeTray {
  public:
    GtkTray(const TraySpec& spec, std::shared_ptr<TrayCallbacks> callbacks,
            std::optional<MenuRendering> page_menu = std::nullopt)
        : spec_(spec), callbacks_(std::move(callbacks)), page_menu_(std::move(page_menu)) {
        if (page_menu_) {
            std::vector<MenuEntry> entries;
            flatten(page_menu_->menu.items, entries);
            spec_.menu = Menu("page-menu", std::move(entries));
        }
    }

    ~GtkTray() override {
        registration_.reset();
        item_.reset();
        menu_.reset();
        if (connection_) {
            // Replies already queued (a menu click that asked for the exit) still reach the host;
            // closing drops the bus name, so the watcher forgets the item at once.
            g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        fallback_.reset();
    }

    Result<void> start() {
        show_fallback(true);
        std::string error;
        connection_ = open_item_connection(error);
        if (!connection_) {
            log_warn(kLogTarget, "no session bus for tray icon {}: {}", spec_.id, error);
            return {};
        }
        StatusNotifierItem::Options options;
        if (page_menu_) {
            menu_ = std::make_unique<DbusMenuExport>(connection_, kMenuPath, *page_menu_);
            if (!menu_->exported())
                return fail("the tray menu could not be exported: " + menu_->error());
            options.menu_path = kMenuPath;
        } else if (spec_.menu) {
            menu_ =
                std::make_unique<DbusMenuExport>(connection_, kMenuPath, *spec_.menu,
                                                 [callbacks = callbacks_](const std::string& id) {
                                                     if (callbacks->menu_event)
                                                         callbacks->menu_event(id);
                                                 });
            if (!menu_->exported())
                return fail("the tray menu could not be exported: " + menu_->error());
            options.menu_path = kMenuPath;
        }
        options.on_event = [callbacks = callbacks_](const TrayIconEvent& e) {
            if (callbacks->tray_event) callbacks->tray_event(e);
        };
        item_ = std::make_unique<StatusNotifierItem>(connection_, spec_, std::move(options));
        if (!item_->exported())
            return fail("the tray icon could not be exported: " + item_->error());
        registration_ = std::make_unique<WatcherRegistration>(
            connection_, spec_.id, [this](bool shown) { show_fallback(!shown); });
        return {};
    }

    bool uses_fallback() const { return fallback_shown_; }

  private:
    void show_fallback(bool show) {
        fallback_shown_ = show;
        if (show && !fallback_) {
            StatusIconFallback::Callbacks cb;
            if (page_menu_) {
                cb.menu_event = [activate = page_menu_->activate](const std::string& key) {
                    if (activate) activate(std::stoull(key));
                };
            } else {
                cb.menu_event = [callbacks = callbacks_](const std::string& id) {
                    if (callbacks->menu_event) callbacks->menu_event(id);
                };
            }
            cb.tray_event = [callbacks = callbacks_](const TrayIconEvent& e) {
                if (callbacks->tray_event) callbacks->tray_event(e);
            };
            fallback_ = StatusIconFallback::create(spec_, std::move(cb));
        }
        if (fallback_) fallback_->set_visible(show);
    }

    TraySpec spec_;
    std::shared_ptr<TrayCallbacks> callbacks_;
    std::optional<MenuRendering> page_menu_;
    GDBusConnection* connection_ = nullptr;
    std::unique_ptr<DbusMenuExport> menu_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<WatcherRegistration> registration_;
    std::unique_ptr<StatusIconFallback> fallback_;
    bool fallback_shown_ = false;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> create_gtk_tray(const TraySpec& spec,
                                                    std::shared_ptr<TrayCallbacks> callbacks) {
    if (!callbacks) callbacks = std::make_shared<TrayCallbacks>();
    auto tray = std::make_unique<GtkTray>(spec, std::move(callbacks));
    if (auto r = tray->start(); !r) return std::unexpected(r.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

Result<std::unique_ptr<NativeTray>> create_gtk_page_tray(const PageTraySpec& spec,
                                                         std::shared_ptr<TrayCallbacks> callbacks) {
    if (!callbacks) callbacks = std::make_shared<TrayCallbacks>();
    auto tray = std::make_unique<GtkTray>(spec.tray, std::move(callbacks), spec.menu);
    if (auto r = tray->start(); !r) return std::unexpected(r.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

bool gtk_tray_uses_fallback(const NativeTray& tray) {
    auto* gtk_tray = dynamic_cast<const GtkTray*>(&tray);
    return gtk_tray && gtk_tray->uses_fallback();
}

}  // namespace fw::detail::gtk
