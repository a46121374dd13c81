#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace fw::detail::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Keeps the item at kItemPath of a connection registered with the StatusNotifierWatcher, under
// the connection's unique name. It registers whenever a watcher appears (again after a restart),
// retries a failed registration with a short bounded back-off while the watcher stays, since a
// watcher may own its name before it serves its object, and reports whether a host shows the
// item, so that a fallback stands in whenever none does.
class WatcherRegistration {
  public:
    // on_shown is called from the main context with the first answer and whenever it changes.
    // The first answer waits for a watcher that is there to accept or refuse the item.
    WatcherRegistration(GDBusConnection* connection, std::string item_id,
                        std::function<void(bool shown)> on_shown);
    ~WatcherRegistration();
    WatcherRegistration(const WatcherRegistration&) = delete;
    WatcherRegistration& operator=(const WatcherRegistration&) = delete;

    // Registered with a watcher that has a host.
    bool shown() const { return reported_; }

  private:
    static void on_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
    static void on_vanished(GDBusConnection*, const gchar* name, gpointer self);
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* signal, GVariant* params,
                          gpointer self);

    // Drops whatever was under way with the previous watcher.
    void reset();
    void register_now();
    void registration_failed(const GError* error);
    void ask_for_host();
    void update();

    GDBusConnection* connection_;
    std::string item_id_;
    std::string service_;
    std::function<void(bool)> on_shown_;
    guint watch_id_ = 0;
    guint signal_id_ = 0;
    guint retry_id_ = 0;
    // Cancelled and replaced on every change of watcher: late replies from an old one are dropped.
    GCancellable* cancellable_ = nullptr;
    unsigned attempts_ = 0;
    bool watcher_ = false;
    bool registered_ = false;
    bool host_ = false;
    // A first registration has been answered, or could not be made.
    bool settled_ = false;
    bool decided_ = false;
    bool reported_ = false;
};

}  // namespace fw::detail::gtk
