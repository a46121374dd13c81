/*
 * Builds and runs the application and routes platform events to its handlers. build_app moves what
 * the AppBuilder collected into a shared AppInner, starts the platform backend, and registers the
 * built-in and plugin command groups and an optional tray. run_app gives the backend callbacks
 * that forward into AppInner, blocks in the event loop, then runs the exit sequence. Handler code
 * runs inside guarded, which turns an exception into a pending fatal message and quits the loop.
 * The window map is shared under windows_mutex between the main thread and callers such as
 * window_op.
 */
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "app_inner.h"
#include "base/page_address.h"
#include "exit_signals.h"
#include "framework/fatal.h"
#include "framework/log.h"
#include "runtime/http_prepare.h"
#include "runtime/spawn_tracking.h"
#include "runtime/startup_trace.h"

namespace fw {

namespace {
constexpr std::string_view kAppLogTarget = "fw";
// How long the exit sequence waits for the tasks that the exit handlers started.
constexpr auto kExitTaskGrace = std::chrono::milliseconds(3000);
}  // namespace

AppBuilder::AppBuilder() : state_(std::make_unique<State>()) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder new_app_builder() { return AppBuilder(); }

void add_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
    builder.state().plugins.push_back(std::move(plugin));
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) {
    builder.state().setup_hook = std::move(hook);
}

void add_window_event_handler(AppBuilder& builder, WindowEventHandler handler) {
    builder.state().window_handlers.push_back(std::move(handler));
}

// Only a CloseRequested event can be marked prevented; for any other kind this does nothing.
void prevent_window_close(WindowEvent& event) {
    if (event.kind_ == WindowEventKind::CloseRequested) event.close_prevented_ = true;
}

namespace detail {

// Once a fatal message is pending, later handler work is skipped entirely. A FatalStop or any
// std::exception becomes the pending message and the loop is asked to quit; exceptions of other
// types are not caught here.
template <class F>
void AppInner::guarded(F&& f) {
    if (pending_fatal) return;
    try {
        f();
    } catch (const FatalStop& stop) {
        pending_fatal = stop.message();
        backend->quit();
    } catch (const std::exception& e) {
        pending_fatal = e.what();
        backend->quit();
    }
}

// Plugins see each run event first, in registration order, then the run handler given to run_app,
// if one was set.
void AppInner::deliver(const RunEvent& event) {
    auto h = handle();
    for (auto& plugin : plugins) plugin->on_run_event(h, event);
    if (run_handler) run_handler(h, event);
}

// Creates each window marked create, then runs the setup hook and delivers Ready; a failure at any
// step stops the rest through guarded.
void AppInner::on_ready() {
    loop_running = true;
    detail::startup_mark("event loop ready");
    guarded([&] {
        for (const auto& settings : context.settings.app.windows) {
            if (!settings.create) continue;
            WindowCreateSpec spec;
            spec.settings = settings;
            spec.url =
                resolve_page_address(settings.url, context.settings.frontend.frontend_location);
            spec.data_directory = settings.data_directory
                                      ? *settings.data_directory
                                      : web_data_directory(context.settings.identifier);
            if (context.default_window_icon)
                spec.icon = OwnedImage::copy_of(*context.default_window_icon);
            spec.app_protocol = kAppProtocol;
            spec.identifier = context.settings.identifier;
            auto native = backend->create_window(spec);
            // A failed window aborts through fatal_stop, which guarded catches, so no later
            // window, setup hook or Ready event follows.
            if (!native) fatal_stop("Failed to setup app: " + native.error().text());
            std::lock_guard lk(windows_mutex);
            window_labels.push_back(settings.label);
            windows[settings.label] = std::move(*native);
            detail::startup_mark("window " + settings.label + " created");
        }
        // The setup hook runs only after every configured window exists, so it can look them up by
        // label.
        App app(shared_from_this());
        if (auto r = setup_hook(app); !r) fatal_stop("Failed to setup app: " + r.error().text());
        detail::startup_mark("set-up step done");
        RunEvent ready;
        ready.kind = RunEvent::Kind::Ready;
        deliver(ready);
    });
}

// Window handlers run first and may prevent a close, then the run handler, then pages are told;
// the close itself happens only after all of them. Returns whether the close was prevented.
bool AppInner::on_window_event(const std::string& label, WindowEventKind kind) {
    WindowEvent event(kind);
    guarded([&] {
        Window window(label, handle());
        for (auto& h : window_handlers) h(window, event);
        RunEvent run;
        run.kind = RunEvent::Kind::WindowEvent;
        run.window_label = label;
        run.window_event = kind;
        deliver(run);
    });
    // Called outside guarded, so pages hear of the event even when a handler failed.
    tell_pages(label, kind);
    if (kind == WindowEventKind::CloseRequested && !event.close_prevented()) {
        // The native window is moved out under the lock and destroyed after the lock is released,
        // so its destructor runs without windows_mutex held.
        std::unique_ptr<NativeWindow> closing;
        bool none_left = false;
        {
            std::lock_guard lk(windows_mutex);
            if (auto it = windows.find(label); it != windows.end()) {
                closing = std::move(it->second);
                windows.erase(it);
            }
            std::erase(window_labels, label);
            none_left = window_labels.empty();
        }
        closing.reset();
        // The application ends with its last window.
        if (none_left) request_exit(0);
    }
    return event.close_prevented();
}

// Moved and Resized carry the inner position or size, e.g. {"width": 800, "height": 600}; other
// kinds, or a window already gone, send a null payload.
void AppInner::tell_pages(const std::string& label, WindowEventKind kind) {
    PageEvent event{std::string(window_event_name(kind)), label, nullptr};
    if (kind == WindowEventKind::Moved || kind == WindowEventKind::Resized) {
        NativeWindow* native = nullptr;
        {
            std::lock_guard lk(windows_mutex);
            if (auto it = windows.find(label); it != windows.end()) native = it->second.get();
        }
        if (native) {
            auto inner = native->geometry().inner;
            event.payload =
                kind == WindowEventKind::Moved
                    ? nlohmann::json{{"x", inner.position.x}, {"y", inner.position.y}}
                    : nlohmann::json{{"width", inner.size.width}, {"height", inner.size.height}};
        }
    }
    page_events.emit(event);
}

void AppInner::on_menu_event(const std::string& id) {
    guarded([&] {
        // Listeners are copied under the lock and called outside it, so listeners_mutex is not
        // held while they run.
        std::vector<MenuEventHandler> listeners;
        {
            std::lock_guard lk(listeners_mutex);
            listeners = menu_listeners;
        }
        auto h = handle();
        MenuEvent event{id};
        for (auto& l : listeners) l(h, event);
        RunEvent run;
        run.kind = RunEvent::Kind::MenuEvent;
        run.menu_id = id;
        deliver(run);
    });
}

void AppInner::on_tray_event(const TrayIconEvent& event) {
    guarded([&] {
        // Only the handler registered for this tray id is called, if there is one; the run event
        // is delivered either way.
        TrayIconEventHandler handler;
        {
            std::lock_guard lk(listeners_mutex);
            if (auto it = tray_handlers.find(event.id); it != tray_handlers.end())
                handler = it->second;
        }
        if (handler) handler(TrayIcon(event.id, shared_from_this()), event);
        RunEvent run;
        run.kind = RunEvent::Kind::TrayIconEvent;
        run.tray = event;
        deliver(run);
    });
}

// Only the first request counts: a later call, even with another code, returns at once.
void AppInner::request_exit(int code) {
    if (exit_code) return;
    // Taken before the handlers run, so that one asking for an exit again is not taken twice.
    exit_code = code;
    guarded([&] {
        RunEvent requested;
        requested.kind = RunEvent::Kind::ExitRequested;
        requested.exit_code = code;
        deliver(requested);
    });
    // Pages and the backend are told even if an exit handler failed, so the loop still ends.
    page_events.emit_app("exitRequested", {{"code", code}});
    backend->quit();
}

// Delivers Exit while recording the tasks spawned meanwhile, then drops channels, resources, trays
// and windows before waiting for those tasks and ending the process.
void AppInner::finish_exit(int code) {
    // Tasks that the exit handlers start get a short grace period before the process ends.
    std::vector<JoinHandle> exit_tasks;
    track_spawns(&exit_tasks);
    guarded([&] {
        RunEvent exit;
        exit.kind = RunEvent::Kind::Exit;
        exit.exit_code = code;
        deliver(exit);
    });
    track_spawns(nullptr);
    channels.clear();
    resources.clear();
    {
        std::lock_guard lk(listeners_mutex);
        trays.clear();
    }
    {
        std::lock_guard lk(windows_mutex);
        windows.clear();
        window_labels.clear();
    }
    // All tasks share one deadline: if the first takes 2500 of the 3000 ms, the rest have 500 ms
    // between them, and waiting stops at the first task that misses it.
    auto deadline = std::chrono::steady_clock::now() + kExitTaskGrace;
    for (auto& task : exit_tasks) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !task.wait_for(left)) {
            log_warn(kAppLogTarget, "exit tasks did not finish in time; ending the process");
            break;
        }
    }
    // A pending fatal message, whether from before or during the exit handlers, overrides the
    // requested code with kFatalExitCode.
    if (pending_fatal) {
        report_fatal(*pending_fatal);
        end_process(kFatalExitCode);
    }
    end_process(code);
}

// On the main thread the operation runs at once and its result is returned. From other threads it
// is posted to the loop: the call succeeds once queued, and a later failure is only logged at
// debug level.
Result<void> AppInner::window_op(const std::string& label,
                                 std::function<Result<void>(NativeWindow&)> op) {
    if (loop_ended) return fail("the event loop has ended");
    if (backend->on_main_thread()) {
        // Windows are destroyed on the main thread only, so the pointer stays valid here.
        NativeWindow* native = nullptr;
        {
            std::lock_guard lk(windows_mutex);
            if (auto it = windows.find(label); it != windows.end()) native = it->second.get();
        }
        if (!native) return fail("window not found: " + label);
        return op(*native);
    }
    auto self = shared_from_this();
    // The task holds a shared pointer to AppInner, so it stays alive until the task runs; a window
    // closed before then is skipped silently.
    bool queued = backend->post([self, label, op = std::move(op)] {
        NativeWindow* native = nullptr;
        {
            std::lock_guard lk(self->windows_mutex);
            if (auto it = self->windows.find(label); it != self->windows.end())
                native = it->second.get();
        }
        if (!native) return;
        if (auto r = op(*native); !r)
            log_debug(kAppLogTarget, "window request failed: {}", r.error().text());
    });
    if (!queued) return fail("the event loop has ended");
    return {};
}

}  // namespace detail

// Moves the builder's parts into a new AppInner, then starts the backend. Assets, built-in groups
// and plugins are set up before any window exists, since windows are created only in on_ready.
Result<App> build_app(AppBuilder builder, AppContext context) {
    detail::startup_mark("building the application");
    detail::prepare_http_client();
    auto inner = std::make_shared<detail::AppInner>();
    auto& st = builder.state();
    inner->context = std::move(context);
    inner->plugins = std::move(st.plugins);
    inner->setup_hook = std::move(st.setup_hook);
    inner->local_server_proof = st.local_server_proof;
    inner->window_handlers = std::move(st.window_handlers);
    try {
        inner->backend = detail::make_platform_backend();
    } catch (const std::exception& e) {
        return fail(std::string("the platform layer could not start: ") + e.what());
    }
    if (!inner->backend) return fail("the platform layer could not start");
    detail::startup_mark("platform layer started");

    App app(inner);
    inner->context.assets.setup(app);
    for (auto& group : detail::builtin_command_groups()) {
        if (auto r = inner->router.add_group(std::move(group)); !r)
            return std::unexpected(r.error());
    }
    // Plugins are set up in registration order, each with its entry under plugins in the settings,
    // or a null JSON value when it has none.
    for (auto& plugin : inner->plugins) {
        auto name = plugin->name();
        const auto& entries = inner->context.settings.plugins;
        auto it = entries.find(name);
        nlohmann::json config = it == entries.end() ? nlohmann::json() : it->second;
        // A plugin setup failure goes through fatal_stop, while a command group the router rejects
        // is returned as an error.
        if (auto r = plugin->setup(app, config); !r) {
            fatal_stop("error deserializing 'plugins." + name +
                       "' within your configuration: " + r.error().text());
        }
        if (auto r = inner->router.add_group({name, plugin->commands()}); !r) {
            return std::unexpected(r.error());
        }
    }

    if (const auto& entry = inner->context.settings.app.tray_entry) {
        TraySpec spec;
        spec.id = entry->id.value_or("main");
        if (inner->context.tray_image) spec.image = OwnedImage::copy_of(*inner->context.tray_image);
        spec.tooltip = entry->tooltip;
        spec.title = entry->title;
        spec.icon_as_template = entry->icon_as_template;
        spec.show_menu_on_left_click = entry->show_menu_on_left_click;
        auto tray = inner->backend->create_tray(spec);
        if (!tray) return fail("the tray icon could not be created: " + tray.error().text());
        inner->trays.push_back(std::move(*tray));
    }
    detail::startup_mark("application built");
    return app;
}

// The callbacks hold a raw pointer to AppInner; the local inner shared pointer keeps it alive
// until run returns.
void run_app(App app, RunEventHandler on_run_event) {
    auto inner = app.inner();
    inner->run_handler = std::move(on_run_event);
    detail::BackendEvents events;
    events.ready = [raw = inner.get()] { raw->on_ready(); };
    events.window_event = [raw = inner.get()](const std::string& label, WindowEventKind kind) {
        return raw->on_window_event(label, kind);
    };
    events.menu_event = [raw = inner.get()](const std::string& id) { raw->on_menu_event(id); };
    events.tray_event = [raw = inner.get()](const TrayIconEvent& e) { raw->on_tray_event(e); };
    events.page_message = [raw = inner.get()](detail::PageMessage m, detail::PageReply r) {
        raw->on_page_message(std::move(m), std::move(r));
    };
    events.page_gone = [raw = inner.get()](const std::string& page_id) {
        raw->on_page_gone(page_id);
    };
    events.admit_document = [raw = inner.get()](const std::string& window, const std::string& url,
                                                bool main_frame) {
        return raw->admit_document(window, url, main_frame);
    };
    events.page_began = [raw = inner.get()](const detail::PageDocument& document) {
        raw->on_page_began(document);
    };
    // A termination signal takes the orderly way out, exit handlers included; the process then
    // ends by that signal. Once the loop has ended the exit is already under way.
    detail::catch_exit_signals([weak = std::weak_ptr<detail::AppInner>(inner)](int sig) {
        // The code follows the shell convention of 128 plus the signal number, e.g. 143 for
        // SIGTERM (15). The weak pointer makes the handler do nothing once the app is gone.
        if (auto app = weak.lock())
            app->backend->post([app, sig] { app->request_exit(128 + sig); });
    });
    inner->backend->run(std::move(events));
    inner->loop_ended = true;
    inner->loop_running = false;
    // A fatal error with no exit request ends the process at once, without delivering Exit;
    // otherwise the exit sequence runs and reports the error at its end.
    if (inner->pending_fatal && !inner->exit_code) {
        report_fatal(*inner->pending_fatal);
        end_process(kFatalExitCode);
    }
    inner->finish_exit(inner->exit_code.value_or(0));
}

AppHandle clone_app_handle(const AppHandle& app) { return app; }

// On the main thread with the loop running, the exit is requested directly; otherwise it is posted
// to the loop. Only when the loop has ended or the post fails does the process end here, without
// exit handlers.
void exit_app(const AppHandle& app, int code) {
    auto inner = app.inner();
    if (!inner->loop_ended) {
        if (inner->backend->on_main_thread() && inner->loop_running) {
            inner->request_exit(code);
            return;
        }
        if (inner->backend->post([inner, code] { inner->request_exit(code); })) return;
    }
    log_error(kAppLogTarget, "exit requested after the event loop ended; exiting with code {}",
              code);
    end_process(code);
}

std::optional<Window> get_window_by_label(const AppHandle& app, std::string_view label) {
    auto& inner = *app.inner();
    std::lock_guard lk(inner.windows_mutex);
    for (const auto& l : inner.window_labels) {
        if (l == label) return Window(l, app);
    }
    return std::nullopt;
}

Result<void> show_window(const Window& w) {
    return w.app().inner()->window_op(w.label(), [](detail::NativeWindow& n) { return n.show(); });
}
Result<void> hide_window(const Window& w) {
    return w.app().inner()->window_op(w.label(), [](detail::NativeWindow& n) { return n.hide(); });
}
Result<void> focus_window(const Window& w) {
    return w.app().inner()->window_op(w.label(), [](detail::NativeWindow& n) { return n.focus(); });
}
Result<void> run_script_in_window(const Window& w, std::string script) {
    return w.app().inner()->window_op(
        w.label(),
        [script = std::move(script)](detail::NativeWindow& n) { return n.eval(script); });
}

const AppContext& app_context(const AppHandle& app) { return app.inner()->context; }

std::optional<RgbaIcon> get_default_window_icon(const AppHandle& app) {
    return app.inner()->context.default_window_icon;
}

namespace detail {
// The first value stored for a type stays; a second store for it leaves the map unchanged and
// returns false.
bool store_state(const AppHandle& app, std::type_index type, std::shared_ptr<void> value) {
    auto& inner = *app.inner();
    std::lock_guard lk(inner.state_mutex);
    return inner.state.try_emplace(type, std::move(value)).second;
}
void* find_state(const AppHandle& app, std::type_index type) {
    auto& inner = *app.inner();
    std::lock_guard lk(inner.state_mutex);
    auto it = inner.state.find(type);
    return it == inner.state.end() ? nullptr : it->second.get();
}
}  // namespace detail

}  // namespace fw
