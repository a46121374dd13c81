#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/tray.h"

namespace fw::detail::gtk {

// Where an item lives on its connection; a watcher given only the bus name looks here.
inline constexpr const char* kItemPath = "/StatusNotifierItem";

// One tray icon as a StatusNotifierItem object at kItemPath on a connection of its own, so that
// every icon has a bus name of its own. The host's Activate, ContextMenu and SecondaryActivate
// calls become icon events, handed to on_event from the main context after the call has been
// answered.
class StatusNotifierItem {
  public:
    struct Options {
        std::string menu_path;  // empty: the icon has no menu
        std::function<void(const TrayIconEvent&)> on_event;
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

    GVariant* pixmap() const;

    GDBusConnection* connection_;
    TraySpec spec_;
    Options options_;
    std::shared_ptr<std::function<void(const TrayIconEvent&)>> on_event_;
    guint registration_id_ = 0;
    std::string error_;
};

}  // namespace fw::detail::gtk
