#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/context.h"
#include "framework/error.h"
#include "framework/tray.h"

namespace fw {

namespace detail {
class AppInner;
}
class Plugin;
class App;

// A cloneable, thread-safe handle to the application.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppInner> inner) : inner_(std::move(inner)) {}
    const std::shared_ptr<detail::AppInner>& inner() const { return inner_; }

  private:
    std::shared_ptr<detail::AppInner> inner_;
};

// A window of the application, by label. Operations on it made on the main thread are carried
// out at once; made elsewhere they are queued to the event loop in the order made.
class Window {
  public:
    Window(std::string label, AppHandle app) : label_(std::move(label)), app_(std::move(app)) {}
    const std::string& label() const { return label_; }
    const AppHandle& app() const { return app_; }

  private:
    std::string label_;
    AppHandle app_;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

class WindowEvent {
  public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    bool is_close_requested() const { return kind_ == WindowEventKind::CloseRequested; }
    bool close_prevented() const { return close_prevented_; }

  private:
    friend void prevent_window_close(WindowEvent& event);
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

// Cancels a pending close: the window stays.
void prevent_window_close(WindowEvent& event);

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit, WindowEvent, MenuEvent, TrayIconEvent };
    Kind kind = Kind::Ready;
    std::optional<int> exit_code;       // ExitRequested, Exit
    std::string window_label;           // WindowEvent
    WindowEventKind window_event{};     // WindowEvent
    std::string menu_id;                // MenuEvent
    std::optional<TrayIconEvent> tray;  // TrayIconEvent
};

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;

class AppBuilder {
  public:
    AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;
    ~AppBuilder();

    struct State;
    State& state() { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

// The built application. Its handle is shared with everything that clones it.
class App : public AppHandle {
  public:
    using AppHandle::AppHandle;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    App(App&&) = default;
    App& operator=(App&&) = default;
};

AppBuilder new_app_builder();
void add_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);
void add_window_event_handler(AppBuilder& builder, WindowEventHandler handler);
Result<App> build_app(AppBuilder builder, AppContext context);

// Runs the event loop on the calling thread (the main thread) and never returns: once an exit has
// been requested, the exit events are delivered and the process ends with the requested code.
[[noreturn]] void run_app(App app, RunEventHandler on_run_event);

AppHandle clone_app_handle(const AppHandle& app);

// Asks the event loop for an orderly exit with the code; any thread; returns at once.
void exit_app(const AppHandle& app, int code);

std::optional<Window> get_window_by_label(const AppHandle& app, std::string_view label);
Result<void> show_window(const Window& window);
Result<void> hide_window(const Window& window);
Result<void> focus_window(const Window& window);
Result<void> run_script_in_window(const Window& window, std::string script);

// Whether the server behind the front-end location is the application's own: success, or why not.
using LocalServerCheck = std::function<Result<void>()>;

// Makes pages of the front-end location wait for proof of who serves them: until
// `trust_local_server` hands over the check, no such document counts as local and a window shows
// an empty page in place of whatever its main frame loads.
void require_local_server_proof(AppBuilder& builder);

// From now on a document of the front-end location counts as local only when `check` passes as it
// arrives (asked on the main thread, for each response and commit of such a main-frame document
// and for each such sub-frame document, which needs a local main frame too); a main-frame document
// that fails is not shown. A window that was held back loads its start page again. Any thread;
// queued to the event loop in order with the window operations.
void trust_local_server(const AppHandle& app, LocalServerCheck check);

const AppContext& app_context(const AppHandle& app);
std::optional<RgbaIcon> get_default_window_icon(const AppHandle& app);

namespace detail {
bool store_state(const AppHandle& app, std::type_index type, std::shared_ptr<void> value);
void* find_state(const AppHandle& app, std::type_index type);
}  // namespace detail

// Stores the value under its type, once; a second value of a stored type is dropped. True when
// stored.
template <class T>
bool manage_state(const AppHandle& app, T value) {
    return detail::store_state(app, typeid(T), std::make_shared<T>(std::move(value)));
}

// The stored value of the type, or nullptr. It lives as long as the application.
template <class T>
T* try_get_state(const AppHandle& app) {
    return static_cast<T*>(detail::find_state(app, typeid(T)));
}

}  // namespace fw
