#include "backend/gtk/gtk_tray.h"

#include <gio/gio.h>

#include <atomic>

#include "backend/gtk/tray_dbusmenu.h"
#include "backend/gtk/tray_sni.h"
#include "backend/gtk/tray_status_icon.h"
#include "framework/log.h"

namespace fw::detail::gtk {

namespace {

constexpr std::string_view kLogTarget = "fw::tray";

std::atomic<unsigned> g_tray_serial{0};

// A tray icon: the StatusNotifierItem while a watcher is on the bus, the status icon while none
// is. Without a session bus only the status icon is left.
class GtkTray : public NativeTray {
  public:
    GtkTray(const TraySpec& spec, std::shared_ptr<TrayCallbacks> callbacks)
        : spec_(spec), callbacks_(std::move(callbacks)) {}

    ~GtkTray() override {
        item_.reset();
        menu_.reset();
        fallback_.reset();
    }

    Result<void> start() {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus) {
            log_warn(kLogTarget, "no session bus for tray icon {}: {}", spec_.id, err->message);
            g_error_free(err);
            show_fallback(true);
            return {};
        }
        std::string path = "/StatusNotifierItem/item" + std::to_string(++g_tray_serial);
        StatusNotifierItem::Options options;
        options.object_path = path;
        if (spec_.menu) {
            options.menu_path = path + "/Menu";
            menu_ = std::make_unique<DbusMenuExport>(
                options.menu_path, *spec_.menu, [callbacks = callbacks_](const std::string& id) {
                    if (callbacks->menu_event) callbacks->menu_event(id);
                });
        }
        options.on_event = [callbacks = callbacks_](const TrayIconEvent& e) {
            if (callbacks->tray_event) callbacks->tray_event(e);
        };
        options.on_watcher = [this](bool present) { show_fallback(!present); };
        item_ = std::make_unique<StatusNotifierItem>(bus, spec_, std::move(options));
        g_object_unref(bus);
        if (!item_->exported())
            return fail("the tray icon could not be exported: " + item_->error());
        return {};
    }

  private:
    void show_fallback(bool show) {
        if (show && !fallback_) {
            StatusIconFallback::Callbacks cb;
            cb.menu_event = [callbacks = callbacks_](const std::string& id) {
                if (callbacks->menu_event) callbacks->menu_event(id);
            };
            cb.tray_event = [callbacks = callbacks_](const TrayIconEvent& e) {
                if (callbacks->tray_event) callbacks->tray_event(e);
            };
            fallback_ = StatusIconFallback::create(spec_, std::move(cb));
        }
        if (fallback_) fallback_->set_visible(show);
    }

    TraySpec spec_;
    std::shared_ptr<TrayCallbacks> callbacks_;
    std::unique_ptr<DbusMenuExport> menu_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<StatusIconFallback> fallback_;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> create_gtk_tray(const TraySpec& spec,
                                                    std::shared_ptr<TrayCallbacks> callbacks) {
    if (!callbacks) callbacks = std::make_shared<TrayCallbacks>();
    auto tray = std::make_unique<GtkTray>(spec, std::move(callbacks));
    if (auto r = tray->start(); !r) return std::unexpected(r.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

}  // namespace fw::detail::gtk
