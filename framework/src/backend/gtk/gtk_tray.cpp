#include "gtk_tray.h"

#include <gio/gio.h>

#include "framework/log.h"
#include "runtime/startup_trace.h"
#include "tray_dbusmenu.h"
#include "tray_sni.h"
#include "tray_status_icon.h"
#include "tray_watcher.h"

namespace fw::detail::gtk {

namespace {

constexpr std::string_view kTrayLogTarget = "fw::tray";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

constexpr auto kConnectionFlags = GDBusConnectionFlags(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// One tray icon: its connection, its StatusNotifierItem, its menu's export and its fallback. The
// fallback shows whenever no host is known to show the item: while no watcher is on the bus, when
// the watcher refuses it or has no host, and without a session bus at all. Until the bus has
// answered, neither shows: building the fallback costs the main thread time that the first
// window's mapping needs, and a host usually takes the item moments later.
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
        // A connection still being opened is dropped when it arrives.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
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
        if (fallback_idle_) g_source_remove(fallback_idle_);
        fallback_.reset();
    }

    // A bus connection of the icon's own: watchers and hosts tell items apart by bus name, and
    // the icon's menu has to sit on the same connection as its item. It is opened without
    // waiting, since the handshake with the bus takes round trips that the main thread should
    // not sit through at start-up.
    Result<void> start() {
        GError* err = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!address) {
            log_warn(kTrayLogTarget, "no session bus for tray icon {}: {}", spec_.id, err->message);
            g_error_free(err);
            show_fallback(true);
            return {};
        }
        auto* pending = new Pending{this, G_CANCELLABLE(g_object_ref(cancellable_))};
        g_dbus_connection_new_for_address(address, kConnectionFlags, nullptr, cancellable_,
                                          &GtkTray::on_connected, pending);
        g_free(address);
        return {};
    }

    bool uses_fallback() const { return fallback_shown_; }

  private:
    struct Pending {
        GtkTray* self;
        GCancellable* cancellable;
    };

    static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* err = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &err);
        bool stale = g_cancellable_is_cancelled(pending->cancellable);
        GtkTray* self = pending->self;
        g_object_unref(pending->cancellable);
        delete pending;
        if (stale) {
            if (connection) {
                g_dbus_connection_close_sync(connection, nullptr, nullptr);
                g_object_unref(connection);
            }
            g_clear_error(&err);
            return;
        }
        if (!connection) {
            log_warn(kTrayLogTarget, "no session bus for tray icon {}: {}", self->spec_.id,
                     err->message);
            g_error_free(err);
            self->show_fallback(true);
            return;
        }
        self->connection_ = connection;
        startup_mark("tray icon " + self->spec_.id + ": bus connection opened");
        if (auto r = self->export_item(); !r) {
            log_warn(kTrayLogTarget, "tray icon {} stays on its fallback: {}", self->spec_.id,
                     r.error().text());
            self->show_fallback(true);
        }
    }

    Result<void> export_item() {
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
        registration_ =
            std::make_unique<WatcherRegistration>(connection_, spec_.id, [this](bool shown) {
                show_fallback(!shown);
                startup_mark("tray icon " + spec_.id +
                             (shown ? ": shown by the host" : ": on its fallback"));
            });
        return {};
    }

    void show_fallback(bool show) {
        fallback_shown_ = show;
        if (show && !fallback_) {
            // Built once the loop has nothing more urgent: a window waiting to be shown goes
            // first.
            if (!fallback_idle_)
                fallback_idle_ =
                    g_idle_add_full(G_PRIORITY_LOW, &GtkTray::build_fallback, this, nullptr);
            return;
        }
        if (fallback_) fallback_->set_visible(show);
    }

    static gboolean build_fallback(gpointer data) {
        auto* self = static_cast<GtkTray*>(data);
        self->fallback_idle_ = 0;
        if (self->fallback_shown_ && !self->fallback_) self->make_fallback();
        return G_SOURCE_REMOVE;
    }

    void make_fallback() {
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
        if (fallback_) fallback_->set_visible(true);
    }

    TraySpec spec_;
    std::shared_ptr<TrayCallbacks> callbacks_;
    GCancellable* cancellable_ = g_cancellable_new();
    std::optional<MenuRendering> page_menu_;
    GDBusConnection* connection_ = nullptr;
    std::unique_ptr<DbusMenuExport> menu_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<WatcherRegistration> registration_;
    std::unique_ptr<StatusIconFallback> fallback_;
    bool fallback_shown_ = false;
    guint fallback_idle_ = 0;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> create_gtk_tray(const TraySpec& spec,
                                                    std::shared_ptr<TrayCallbacks> callbacks) {
    if (!callbacks) callbacks = std::make_shared<TrayCallbacks>();
    auto tray = std::make_unique<GtkTray>(spec, std::move(callbacks));
    startup_mark("tray icon " + spec.id + ": building");
    if (auto r = tray->start(); !r) return std::unexpected(r.error());
    startup_mark("tray icon " + spec.id + ": built");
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
