/*
 * Talks to the desktop notification service over D-Bus through GIO, on a private GMainContext that
 * a thread owned by NotificationBus runs. Each public call posts a closure to that thread with
 * Inner::invoke; there call() gets the connection from with_connection, which connects
 * asynchronously on first use or after a close and queues callers while a connect is pending.
 * Replies, the NotificationClosed and ActionInvoked signals and the loss of the connection are all
 * handled on that thread, and GIO errors become Error text through bus_error. The destructor quits
 * the loop and joins the thread, or detaches it when it runs on that thread.
 */
#include "notification_bus.h"

#include <gio/gio.h>

#include <thread>

#include "framework/log.h"

namespace fw::plugins::notification {

namespace {

constexpr std::string_view kBusLogTarget = "fw::notification";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// kBusTimeout narrowed to the int milliseconds GIO takes; 5000 fits with room to spare.
int timeout_ms() { return static_cast<int>(kBusTimeout.count()); }

// The service's own words, without GDBus's remote-error prefix; a missing service in plain words.
Error bus_error(GError* error) {
    std::string text;
    // The D-Bus error name is read before stripping, because stripping removes it from the
    // message.
    if (g_dbus_error_is_remote_error(error)) {
        char* remote = g_dbus_error_get_remote_error(error);
        std::string name = remote ? remote : "";
        g_free(remote);
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            return Error("no notification service is running on the session bus");
        }
        // Strips GDBus's remote-error prefix in place, so error->message keeps only the service's
        // own text.
        g_dbus_error_strip_remote_error(error);
        text = "the notification service refused: " + std::string(error->message);
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        // Reached when g_dbus_connection_call's kBusTimeout ran out before the service replied.
        text = "the notification service did not answer in time";
    } else {
        text = "the session bus failed: " + std::string(error->message);
    }
    return Error(std::move(text));
}

using ConnectionDone = std::function<void(Result<GDBusConnection*>)>;
using ReplyDone = std::function<void(Result<GVariant*>)>;

}  // namespace

struct NotificationBus::Inner {
    // Set once in the constructor and called from the signal handlers on the bus thread.
    BusSignals signals;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // Runs the loop until the destructor quits it.
    std::thread thread;

    // Bus thread only from here on.
    GDBusConnection* connection = nullptr;
    // The subscription ids and the handler id are kept only so drop_connection can undo them.
    guint closed_subscription = 0;
    guint action_subscription = 0;
    gulong closed_handler = 0;
    // True while an asynchronous connect is in flight; later callers only join `waiting`.
    bool connecting = false;
    // Callers waiting on the connect in flight; finish_connecting hands each one the same result,
    // once.
    std::vector<ConnectionDone> waiting;

    // Runs the function on the bus thread.
    void invoke(std::function<void()> fn) {
        // GLib takes a bare pointer, so the function moves to the heap; the destroy callback
        // deletes it after it has run, or if it is dropped unrun.
        auto* heap = new std::function<void()>(std::move(fn));
        // Runs at once when the calling thread already owns the context, otherwise queues it
        // there; either way fn runs on the bus thread.
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // A one-shot source: removed after its single run.
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void drop_connection() {
        // Does nothing without a connection, so both the loss handler and the thread's exit can
        // call it.
        if (!connection) return;
        g_dbus_connection_signal_unsubscribe(connection, closed_subscription);
        g_dbus_connection_signal_unsubscribe(connection, action_subscription);
        g_signal_handler_disconnect(connection, closed_handler);
        // Drops the reference taken over from the connect result, after the subscriptions were
        // removed while the connection still existed.
        g_object_unref(connection);
        connection = nullptr;
    }

    void finish_connecting(Result<GDBusConnection*> result) {
        connecting = false;
        // The queue is moved out before any callback runs, so a callback that calls
        // with_connection again starts a fresh queue (connecting is already false) instead of
        // growing the one being walked.
        auto callers = std::move(waiting);
        waiting.clear();
        for (auto& done : callers) done(result);
    }

    // Takes over the new connection's reference and hooks three handlers with `this` as user data;
    // drop_connection undoes all three before the reference goes.
    void adopt(GDBusConnection* made) {
        connection = made;
        closed_handler = g_signal_connect(
            connection, "closed",
            G_CALLBACK(+[](GDBusConnection* lost, gboolean, GError*, gpointer self) {
                log_warn(kBusLogTarget, "the session bus connection was lost");
                // Not from inside the connection's own signal: the next call connects again.
                auto* inner = static_cast<Inner*>(self);
                inner->invoke([inner, lost] {
                    // Compared with the lost pointer so a late loss report never drops a newer
                    // connection made in the meantime.
                    if (inner->connection == lost) inner->drop_connection();
                });
            }),
            this);
        closed_subscription = g_dbus_connection_signal_subscribe(
            connection, kService, kInterface, "NotificationClosed", kPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer self) {
                // Arguments of any other shape are ignored, since g_variant_get needs the exact
                // type.
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
                guint32 id = 0, reason = 0;
                g_variant_get(params, "(uu)", &id, &reason);
                auto& s = static_cast<Inner*>(self)->signals;
                // Ids here are the service's ids, for any client of the service; the receiver
                // matches them to its own.
                if (s.closed) s.closed(id, reason);
            },
            this, nullptr);
        action_subscription = g_dbus_connection_signal_subscribe(
            connection, kService, kInterface, "ActionInvoked", kPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer self) {
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
                guint32 id = 0;
                const gchar* key = nullptr;
                // "&s" borrows the string from params; it stays valid only for this callback and
                // is copied into a std::string for action_invoked.
                g_variant_get(params, "(u&s)", &id, &key);
                auto& s = static_cast<Inner*>(self)->signals;
                if (s.action_invoked) s.action_invoked(id, key);
            },
            this, nullptr);
    }

    // The connection, made now if there is none. Bus thread.
    void with_connection(ConnectionDone done) {
        // An open connection is handed over at once; a closed one the loss handler has not dropped
        // yet is dropped here.
        if (connection && !g_dbus_connection_is_closed(connection)) {
            done(connection);
            return;
        }
        drop_connection();
        // The first caller is queued too, so finish_connecting answers it just like callers that
        // arrive while connecting.
        waiting.push_back(std::move(done));
        if (connecting) return;
        connecting = true;

        GError* error = nullptr;
        // Finding the session bus address is synchronous; on failure every queued caller is
        // answered at once.
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            auto text = std::string("no session bus: ") + error->message;
            g_error_free(error);
            finish_connecting(fail(std::move(text)));
            return;
        }
        // The cancellable ends an attempt that outlasts kBusTimeout; the timer holds its own
        // reference, so it stays valid after the unref at the end.
        GCancellable* cancel = g_cancellable_new();
        // Gives up on a bus that accepts the socket but never completes the handshake.
        GSource* timer = g_timeout_source_new(timeout_ms());
        g_source_set_callback(
            timer,
            [](gpointer c) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(c));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(cancel), g_object_unref);
        // Attached to the bus thread's context, so the cancel and the completion run on the same
        // thread.
        g_source_attach(timer, context);
        // Carries the timer to the completion, which destroys it so it cannot fire after the
        // attempt has ended.
        struct Attempt {
            Inner* self;
            GSource* timer;
        };
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel,
            [](GObject*, GAsyncResult* res, gpointer data) {
                auto* attempt = static_cast<Attempt*>(data);
                Inner* self = attempt->self;
                // Destroyed on success and failure alike; the unref drops the reference from
                // g_timeout_source_new.
                g_source_destroy(attempt->timer);
                g_source_unref(attempt->timer);
                delete attempt;
                GError* error = nullptr;
                GDBusConnection* made = g_dbus_connection_new_for_address_finish(res, &error);
                if (!made) {
                    // A cancelled attempt means the timer fired, so it is reported as a time-out,
                    // not as a missing bus.
                    auto text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                                    ? std::string("the session bus did not answer in time")
                                    : std::string("no session bus: ") + error->message;
                    g_error_free(error);
                    self->finish_connecting(fail(std::move(text)));
                    return;
                }
                self->adopt(made);
                // Callers get the raw pointer to borrow; the reference stays with `connection`.
                self->finish_connecting(made);
            },
            new Attempt{this, timer});
        // Only this function's reference is dropped; the timer and the pending operation keep
        // theirs.
        g_object_unref(cancel);
        g_free(address);
    }

    // Calls a method; `params` is floating or null. Bus thread.
    void call(const char* destination, const char* path, const char* interface, const char* method,
              GVariant* params, const char* reply_type, ReplyDone done) {
        // Sinks a floating params into a full reference so it outlives the wait for a connection;
        // that reference is released on both paths below.
        if (params) g_variant_ref_sink(params);
        with_connection([=, done = std::move(done)](Result<GDBusConnection*> c) mutable {
            if (!c) {
                if (params) g_variant_unref(params);
                done(std::unexpected(c.error()));
                return;
            }
            g_dbus_connection_call(
                *c, destination, path, interface, method, params, G_VARIANT_TYPE(reply_type),
                G_DBUS_CALL_FLAGS_NONE, timeout_ms(), nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    // The heap ReplyDone is owned here and deleted once the reply has been
                    // handled.
                    std::unique_ptr<ReplyDone> done(static_cast<ReplyDone*>(data));
                    GError* error = nullptr;
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                    if (!reply) {
                        auto e = bus_error(error);
                        g_error_free(error);
                        (*done)(std::unexpected(std::move(e)));
                        return;
                    }
                    (*done)(reply);
                    // The reply is only lent to done, which must read it before returning.
                    g_variant_unref(reply);
                },
                new ReplyDone(std::move(done)));
            if (params) g_variant_unref(params);
        });
    }
};

// Context and loop exist before the thread starts, because the thread uses them at once.
NotificationBus::NotificationBus(BusSignals signals) : inner_(std::make_unique<Inner>()) {
    inner_->signals = std::move(signals);
    inner_->context = g_main_context_new();
    inner_->loop = g_main_loop_new(inner_->context, FALSE);
    inner_->thread = std::thread([inner = inner_.get()] {
        // Made thread-default so GIO's asynchronous operations started on this thread deliver
        // their callbacks to this context.
        g_main_context_push_thread_default(inner->context);
        g_main_loop_run(inner->loop);
        // After the loop ends, the connection is dropped on the thread that owns it.
        inner->drop_connection();
        g_main_context_pop_thread_default(inner->context);
    });
}

NotificationBus::~NotificationBus() {
    // Posted through invoke, so calls queued before it still run before the loop quits.
    inner_->invoke([inner = inner_.get()] { g_main_loop_quit(inner->loop); });
    // Joining from the bus thread itself would wait on its own end; the thread is detached and
    // Inner released instead, because the thread's closing steps still use it.
    if (inner_->thread.get_id() == std::this_thread::get_id()) {
        // Dropped from one of its own callbacks: the thread ends by itself.
        inner_->thread.detach();
        (void)inner_.release();
        return;
    }
    // Joined before the unrefs, because the thread uses loop and context until it ends.
    inner_->thread.join();
    g_main_loop_unref(inner_->loop);
    g_main_context_unref(inner_->context);
}

void NotificationBus::notify(NotifyRequest request,
                             std::function<void(Result<std::uint32_t>)> done) {
    // Even the GVariants are built on the bus thread.
    inner_->invoke([inner = inner_.get(), request = std::move(request),
                    done = std::move(done)]() mutable {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Flattened into one string array, e.g. ("ok","OK"), ("no","Cancel") becomes
        // ["ok","OK","no","Cancel"].
        for (const auto& [key, label] : request.actions) {
            g_variant_builder_add(&actions, "s", key.c_str());
            g_variant_builder_add(&actions, "s", label.c_str());
        }
        GVariantBuilder hints;
        // The hints dictionary is always empty.
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // -1: the service's own display time.
        GVariant* params = g_variant_new(
            "(susssasa{sv}i)", request.app_name.c_str(), request.replaces_id, request.icon.c_str(),
            request.summary.c_str(), request.body.c_str(), &actions, &hints, -1);
        inner->call(kService, kPath, kInterface, "Notify", params, "(u)",
                    [done = std::move(done)](Result<GVariant*> reply) {
                        if (!reply) return done(std::unexpected(reply.error()));
                        guint32 id = 0;
                        // GIO has already checked the reply against "(u)", so the read cannot
                        // mismatch.
                        g_variant_get(*reply, "(u)", &id);
                        done(id);
                    });
    });
}

// The id must be the service's id, not the plug-in's.
void NotificationBus::close(std::uint32_t id, std::function<void(Result<void>)> done) {
    inner_->invoke([inner = inner_.get(), id, done = std::move(done)]() mutable {
        inner->call(kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                    "()", [done = std::move(done)](Result<GVariant*> reply) {
                        if (!reply) return done(std::unexpected(reply.error()));
                        // An empty Result<void> means success.
                        done({});
                    });
    });
}

void NotificationBus::service_present(std::function<void(Result<bool>)> done) {
    inner_->invoke([inner = inner_.get(), done = std::move(done)]() mutable {
        // Asks the bus daemon itself whether the service's well-known name has an owner.
        inner->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", kService), "(b)",
                    [inner, done = std::move(done)](Result<GVariant*> reply) mutable {
                        if (!reply) return done(std::unexpected(reply.error()));
                        gboolean owned = FALSE;
                        g_variant_get(*reply, "(b)", &owned);
                        if (owned) return done(true);
                        // Many desktops start their service only when the first notification comes.
                        inner->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "ListActivatableNames", nullptr, "(as)",
                                    [done = std::move(done)](Result<GVariant*> names) {
                                        if (!names) return done(std::unexpected(names.error()));
                                        GVariantIter* iter = nullptr;
                                        const gchar* name = nullptr;
                                        bool found = false;
                                        g_variant_get(*names, "(as)", &iter);
                                        // Each step frees the previous item; "&s" borrows, and the
                                        // loop runs to the end so the iterator is fully walked
                                        // before it is freed.
                                        while (g_variant_iter_loop(iter, "&s", &name)) {
                                            found = found || std::string_view(name) == kService;
                                        }
                                        g_variant_iter_free(iter);
                                        done(found);
                                    });
                    });
    });
}

}  // namespace fw::plugins::notification
