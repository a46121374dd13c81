/*
 * Keeps a tray item registered with the StatusNotifierWatcher and reports whether a host shows it.
 * Watching the watcher's bus name drives everything: each appearance or vanishing resets state and
 * cancels calls in flight. On appearance the item registers its connection's unique name and
 * retries with growing delays when that fails; after a successful registration it asks whether a
 * host is registered. Signals from the watcher re-ask on host changes and re-register when the
 * watcher drops this item. update() combines watcher_, registered_ and host_, and calls on_shown
 * once for the first decision and then only on changes.
 */
#include "tray_watcher.h"

#include <algorithm>

#include "framework/log.h"
#include "tray_sni.h"

namespace fw::detail::gtk {

namespace {

constexpr std::string_view kWatcherLogTarget = "fw::tray";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Each call to the watcher gives up after this many milliseconds and then counts as failed.
constexpr int kCallTimeoutMs = 5000;
// Retries after a failed registration: 100 ms, doubling up to 2 s, at most 8 of them (about 9 s
// in all) for each appearance of a watcher.
constexpr unsigned kFirstRetryMs = 100;
constexpr unsigned kLongestRetryMs = 2000;
// The delays run 100, 200, 400, 800, 1600, 2000, 2000 and 2000 ms, 9100 ms in all.
constexpr unsigned kMaxRetries = 8;

// What an asynchronous call needs to find its registration again, unless it was cancelled.
struct Pending {
    // Not a reference: it is used only when the cancellable shows the call still matters.
    WatcherRegistration* self;
    GCancellable* cancellable;
};

Pending* pending(WatcherRegistration* self, GCancellable* cancellable) {
    // The Pending keeps its own reference to the cancellable, so the check in finish still works
    // after reset() has replaced cancellable_.
    return new Pending{self, G_CANCELLABLE(g_object_ref(cancellable))};
}

// The call's reply, or null with *error set; null with no error when the call no longer matters.
GVariant* finish(GObject* source, GAsyncResult* result, Pending* p, GError** error,
                 WatcherRegistration** self) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
    // A cancelled call belongs to an earlier watcher or to a destroyed registration; its self
    // pointer may then be stale, so callers must not touch it when both the result and the error
    // are null.
    bool stale = g_cancellable_is_cancelled(p->cancellable);
    *self = p->self;
    g_object_unref(p->cancellable);
    delete p;
    if (stale) {
        if (reply) g_variant_unref(reply);
        g_clear_error(error);
        return nullptr;
    }
    return reply;
}

}  // namespace

// service_ is the connection's unique name, or empty when the connection has none; an empty name
// is never registered.
WatcherRegistration::WatcherRegistration(GDBusConnection* connection, std::string item_id,
                                         std::function<void(bool)> on_shown)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      item_id_(std::move(item_id)),
      service_(g_dbus_connection_get_unique_name(connection_)
                   ? g_dbus_connection_get_unique_name(connection_)
                   : ""),
      on_shown_(std::move(on_shown)),
      cancellable_(g_cancellable_new()) {
    // Subscribes to every signal the watcher's name sends on the watcher's interface and path;
    // on_signal filters them by name.
    signal_id_ = g_dbus_connection_signal_subscribe(
        connection_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    // on_appeared and on_vanished drive registration from the watcher's presence on the bus.
    watch_id_ =
        g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_appeared, on_vanished, this, nullptr);
}

WatcherRegistration::~WatcherRegistration() {
    // Cleared first, so update() reports nothing more while the object is torn down.
    on_shown_ = nullptr;
    g_bus_unwatch_name(watch_id_);
    g_dbus_connection_signal_unsubscribe(connection_, signal_id_);
    // A pending retry timer would otherwise call register_now on a freed object.
    if (retry_id_) g_source_remove(retry_id_);
    // Cancelling makes finish discard any reply still on its way, so its callback never uses this
    // object.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_object_unref(connection_);
}

// Drops everything tied to the previous watcher: in-flight calls are cancelled through a fresh
// cancellable, and a pending retry is removed. settled_ and decided_ stay as they are.
void WatcherRegistration::reset() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    cancellable_ = g_cancellable_new();
    if (retry_id_) g_source_remove(retry_id_);
    retry_id_ = 0;
    attempts_ = 0;
    registered_ = false;
    host_ = false;
}

void WatcherRegistration::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<WatcherRegistration*>(data);
    self->reset();
    self->watcher_ = true;
    // On a first appearance this reports nothing until a registration attempt settles; after the
    // first decision it reports a change only.
    self->update();
    self->register_now();
}

void WatcherRegistration::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<WatcherRegistration*>(data);
    self->reset();
    self->watcher_ = false;
    self->update();
}

void WatcherRegistration::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant* params, gpointer data) {
    auto* self = static_cast<WatcherRegistration*>(data);
    std::string name = signal;
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
        // A host coming or going changes what this item shows only once it is registered.
        if (self->registered_) self->ask_for_host();
    } else if (name == "StatusNotifierItemUnregistered" &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const gchar* item = nullptr;
        g_variant_get(params, "(&s)", &item);
        std::string text = item;
        // The watcher may name the item by bus name alone or as bus name plus path. With a service
        // of :1.7, for example, both ":1.7" and ":1.7/StatusNotifierItem" match, but ":1.70" does
        // not.
        bool ours = text == self->service_ || text.rfind(self->service_ + "/", 0) == 0;
        if (!ours || !self->registered_) return;
        // Dropped by a watcher that is still there: stand in and ask again.
        self->registered_ = false;
        self->update();
        self->register_now();
    }
}

void WatcherRegistration::register_now() {
    // Cleared first: when a retry timer calls this, the source removes itself, and its id must not
    // be removed again later.
    retry_id_ = 0;
    if (!watcher_) return;
    if (service_.empty()) {
        // Without a unique name nothing can be registered, so the state settles as not shown and
        // the fallback stays.
        settled_ = true;
        update();
        return;
    }
    g_dbus_connection_call(
        connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* err = nullptr;
            WatcherRegistration* self = nullptr;
            GVariant* reply = finish(source, result, static_cast<Pending*>(data), &err, &self);
            if (reply) {
                g_variant_unref(reply);
                // Success restarts the retry count, so a later drop gets the full series of
                // retries again.
                self->attempts_ = 0;
                self->registered_ = true;
                self->ask_for_host();
            } else if (err) {
                // Neither branch runs for a cancelled call, whose self may already be gone.
                self->registration_failed(err);
                g_error_free(err);
            }
        },
        pending(this, cancellable_));
}

void WatcherRegistration::registration_failed(const GError* error) {
    // The first failure settles the first decision as not shown, rather than waiting through every
    // retry.
    if (!settled_) {
        settled_ = true;
        update();
    }
    if (attempts_ >= kMaxRetries) {
        log_warn(kWatcherLogTarget, "tray icon {} could not register, the fallback stays: {}",
                 item_id_, error->message);
        return;
    }
    // Doubling by shift: attempts 0, 1 and 4 give 100, 200 and 1600 ms, and from attempt 5 on the
    // cap of 2000 ms applies.
    unsigned delay = std::min(kFirstRetryMs << attempts_, kLongestRetryMs);
    ++attempts_;
    log_debug(kWatcherLogTarget, "tray icon {} could not register, retrying in {} ms: {}", item_id_,
              delay, error->message);
    // The timer's id is kept so that reset() and the destructor can remove it.
    retry_id_ = g_timeout_add(
        delay,
        [](gpointer data) -> gboolean {
            static_cast<WatcherRegistration*>(data)->register_now();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WatcherRegistration::ask_for_host() {
    g_dbus_connection_call(
        connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* err = nullptr;
            WatcherRegistration* self = nullptr;
            GVariant* reply = finish(source, result, static_cast<Pending*>(data), &err, &self);
            if (!reply && !err) return;
            // A watcher that cannot tell is taken at its word that it shows the item.
            bool host = true;
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                // A reply whose value is not a boolean also leaves host true.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    host = g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(reply);
            } else {
                g_error_free(err);
            }
            self->host_ = host;
            // A reply, or a failure, settles the first decision.
            self->settled_ = true;
            self->update();
        },
        pending(this, cancellable_));
}

void WatcherRegistration::update() {
    // Shown needs all three: a watcher on the bus, this item registered with it, and a host that
    // shows it.
    bool shown = watcher_ && registered_ && host_;
    if (!decided_) {
        // The first report waits while a watcher exists but nothing has settled; with no watcher
        // it is made at once as not shown.
        if (watcher_ && !settled_) return;
        decided_ = true;
    } else if (shown == reported_) {
        // After the first report, only a change is reported.
        return;
    }
    reported_ = shown;
    log_debug(kWatcherLogTarget, "tray icon {} {}", item_id_,
              shown ? "is shown by the tray host" : "stands in with its fallback");
    if (on_shown_) on_shown_(shown);
}

}  // namespace fw::detail::gtk
