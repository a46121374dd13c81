#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/tray.h"

namespace fw::detail::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// One tray icon as a StatusNotifierItem object on the session bus. It registers with the
// StatusNotifierWatcher whenever one appears on the bus (again after a watcher restart), and
// reports the watcher's presence so a fallback can stand in while there is none. The host's
// Activate, ContextMenu and SecondaryActivate calls become icon events, handed to on_event from
// the main context after the call has been answered.
class StatusNotifierItem {
  public:
    struct Options {
        std::string object_path;
        std::string menu_path;  // empty: the icon has no menu
        std::function<void(const TrayIconEvent&)> on_event;
        std::function<void(bool present)> on_watcher;
    };

    StatusNotifierItem(GDBusConnection* connection, const TraySpec& spec, Options options);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // False when the object could not be exported; error() then says why.
    bool exported() const { return registration_id_ != 0; }
    const std::string& error() const { return error_; }

  private:
    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* params,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error,
                                     gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                    gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);

    void register_with_watcher();
    GVariant* pixmap() const;

    GDBusConnection* connection_;
    TraySpec spec_;
    Options options_;
    std::shared_ptr<std::function<void(const TrayIconEvent&)>> on_event_;
    guint registration_id_ = 0;
    guint watch_id_ = 0;
    GCancellable* cancellable_ = nullptr;
    std::string error_;
};

}  // namespace fw::detail::gtk
