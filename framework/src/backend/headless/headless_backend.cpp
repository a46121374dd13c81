/*
 * An in-memory desktop backend for tests. Windows, trays and menus keep their state in the shared
 * world, guarded by its mutex, and most operations are logged there and optionally traced to a
 * file. An operation fails with a message when a test has registered a failure under its name.
 * HeadlessBackend runs a single-threaded loop that drains a queue of posted functions until quit,
 * and it starts a test driver stored in the world on a detached thread once the loop is ready.
 * HeadlessWindow and HeadlessTray are handles keyed by label or id, so their state outlives
 * nothing but the handle. The internal post and loop helpers reach the loop only through the
 * pointer that make_platform_backend sets.
 */
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "commands/groups.h"
#include "headless_world.h"

namespace fw::headless {

namespace {

using internal::world;

// With FW_HEADLESS_TRACE naming a file, every operation is also appended there as a JSON line, so
// that a test can read them after the process has ended.
void trace(const std::string& op, const std::string& subject, const std::string& data) {
    // The file is opened once, on the first trace. Append mode puts each line at the end. When the
    // variable is unset, fd stays -1 and every later trace returns at once.
    static const int fd = [] {
        const char* path = std::getenv("FW_HEADLESS_TRACE");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    // The steady clock gives monotonic nanoseconds, which order the lines but are not wall time.
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    std::string line = nlohmann::json{{"op", op},
                                      {"subject", subject},
                                      {"data", data},
                                      {"t_ns", std::chrono::nanoseconds(t).count()}}
                           .dump() +
                       "\n";
    // A failed or short write is dropped, so that trace line is lost without any error.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
}

// Records the operation; returns the failure set for it, if any.
std::optional<std::string> record(const std::string& op, const std::string& subject,
                                  const std::string& data = {}) {
    // The world lock is held across both the trace and the push, so the trace file and the
    // operations list keep the same order. Each entry is the op followed by the subject, for
    // example "show main", or just the op when the subject is empty. Failures are looked up by op
    // alone, so one registered for "show" fails it for every window. The operation is logged even
    // when it then fails.
    auto& w = world();
    std::lock_guard lk(w.m);
    trace(op, subject, data);
    w.operations.push_back(subject.empty() ? op : op + " " + subject);
    if (auto it = w.failures.find(op); it != w.failures.end()) return it->second;
    return std::nullopt;
}

// A window handle holds only its label; every read and change goes through the world under its
// lock.
class HeadlessWindow : public detail::NativeWindow {
    // Reads the window's state; a window already gone reads as a default one.
    template <class F>
    auto read(F&& f) {
        // The lambda sees a copy of the state, or a default-built state if the label was already
        // erased, so reads never fail.
        auto& w = world();
        std::lock_guard lk(w.m);
        auto it = w.windows.find(label_);
        return f(it == w.windows.end() ? WindowState{} : it->second);
    }

  public:
    explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
    // Destroying the handle erases the window, its menu bar and its popup. Nothing is recorded in
    // operations.
    ~HeadlessWindow() override {
        auto& w = world();
        std::lock_guard lk(w.m);
        w.windows.erase(label_);
        w.menu_bars.erase(label_);
        w.popups.erase(label_);
    }
    Result<void> show() override {
        return apply("show", [](WindowState& s) { s.visible = true; });
    }
    Result<void> hide() override {
        return apply("hide", [](WindowState& s) {
            s.visible = false;
            s.focused = false;
        });
    }
    Result<void> focus() override {
        return apply("focus", [](WindowState& s) {
            s.focused = true;
            s.minimized = false;
        });
    }
    // The script is passed as trace data, so the trace file shows what was evaluated.
    Result<void> eval(const std::string& script) override {
        return apply(
            "eval", [&](WindowState& s) { s.scripts.push_back(script); }, script);
    }
    // This is neither recorded in operations nor checked for failures. It is only traced, under op
    // "page" with the page id as subject, and queued per page id for page_messages.
    void send_to_page(const std::string& page_id, const std::string& message) override {
        auto& w = world();
        std::lock_guard lk(w.m);
        trace("page", page_id, message);
        w.page_messages[page_id].push_back(message);
    }
    Result<void> set_menu_bar(std::optional<detail::MenuRendering> menu) override {
        // The op name depends on whether a menu is given. A registered failure returns before any
        // change, so the previous bar stays.
        if (auto failure = record(menu ? "menu_bar" : "menu_bar_removed", label_))
            return fail(*failure);
        auto& w = world();
        std::lock_guard lk(w.m);
        if (menu) {
            w.menu_bars[label_] = std::move(*menu);
        } else {
            w.menu_bars.erase(label_);
        }
        return {};
    }
    Result<void> popup_menu(detail::MenuRendering menu,
                            std::optional<detail::MenuAnchor> at) override {
        // An anchor at x=5, y=7 is traced as "5,7"; without an anchor the data is "pointer".
        std::string where = at ? std::to_string(at->x) + "," + std::to_string(at->y) : "pointer";
        if (auto failure = record("popup", label_, where)) return fail(*failure);
        auto& w = world();
        std::lock_guard lk(w.m);
        // Any popup already shown for this window is replaced.
        w.popups[label_] = std::move(menu);
        return {};
    }
    void refresh_menu(const detail::MenuRendering& menu) override {
        auto& w = world();
        std::lock_guard lk(w.m);
        // Only an open popup whose menu key matches is replaced. Menu bars are not touched here.
        if (auto it = w.popups.find(label_);
            it != w.popups.end() && it->second.menu.key == menu.menu.key)
            it->second = menu;
    }
    // Only the popup is dropped, and only when its key matches; a stored menu bar stays.
    void drop_menu(std::uint64_t menu_key) override {
        auto& w = world();
        std::lock_guard lk(w.m);
        if (auto it = w.popups.find(label_);
            it != w.popups.end() && it->second.menu.key == menu_key)
            w.popups.erase(it);
    }
    // This is recorded and may fail, but it changes no state.
    Result<void> run_menu_action(const std::string& action, const detail::AboutInfo&) override {
        if (auto failure = record("menu_action", label_, action)) return fail(*failure);
        return {};
    }

    std::string title() override {
        return read([](const WindowState& s) { return s.title; });
    }
    Result<void> set_title(const std::string& title) override {
        return apply(
            "title", [&](WindowState& s) { s.title = title; }, title);
    }
    detail::WindowGeometry geometry() override {
        return read([](const WindowState& s) {
            // The outer and inner rectangles are the same, at scale 1.0.
            detail::PixelRect r{{s.x, s.y}, {s.width, s.height}};
            return detail::WindowGeometry{r, r, 1.0};
        });
    }
    detail::WindowFlags flags() override {
        return read([](const WindowState& s) {
            const auto& c = s.settings;
            return detail::WindowFlags{.fullscreen = s.fullscreen,
                                       .minimized = s.minimized,
                                       .maximized = s.maximized,
                                       .focused = s.focused,
                                       .decorated = c.decorations,
                                       .resizable = c.resizable,
                                       .maximizable = c.maximizable,
                                       .minimizable = c.minimizable,
                                       .closable = c.closable,
                                       .visible = s.visible,
                                       .enabled = true,
                                       .always_on_top = c.always_on_top};
        });
    }
    std::string theme() override { return "light"; }
    Result<void> minimize() override {
        return apply("minimize", [](WindowState& s) {
            s.minimized = true;
            s.focused = false;
        });
    }
    Result<void> maximize() override {
        return apply("maximize", [](WindowState& s) { s.maximized = true; });
    }
    Result<void> unmaximize() override {
        return apply("unmaximize", [](WindowState& s) { s.maximized = false; });
    }
    std::vector<detail::MonitorInfo> monitors() override {
        auto g = geometry();
        // For a window at (100,50) sized 800×600, the centre is (500,350).
        detail::PixelPoint centre{g.outer.position.x + static_cast<int>(g.outer.size.width / 2),
                                  g.outer.position.y + static_cast<int>(g.outer.size.height / 2)};
        std::vector<detail::MonitorInfo> out;
        // Two monitors sit side by side, the second starting at x = kMonitorWidth. Each work area
        // is 40 pixels shorter than its bounds. A monitor is current when the window's centre
        // falls inside it.
        for (int i = 0; i < 2; ++i) {
            detail::PixelRect bounds{{i * static_cast<int>(kMonitorWidth), 0},
                                     {kMonitorWidth, kMonitorHeight}};
            detail::PixelRect work = bounds;
            work.size.height -= 40;
            out.push_back({.name = "HEADLESS-" + std::to_string(i + 1),
                           .bounds = bounds,
                           .work_area = work,
                           .scale_factor = 1.0,
                           .primary = i == 0,
                           .current = bounds.contains(centre)});
        }
        return out;
    }
    detail::PixelPoint cursor_position() override { return {10, 20}; }
    detail::PixelRect webview_bounds() override {
        return read([](const WindowState& s) {
            return detail::PixelRect{{0, 0}, {s.width, s.height}};
        });
    }
    Result<void> toggle_devtools() override {
        return apply("devtools", [](WindowState& s) { s.devtools_open = !s.devtools_open; });
    }

  private:
    // The change runs only after record reports no failure. If the window is gone, the operation
    // is still recorded and success is returned.
    template <class F>
    Result<void> apply(const std::string& op, F&& f, const std::string& data = {}) {
        if (auto failure = record(op, label_, data)) return fail(*failure);
        auto& w = world();
        std::lock_guard lk(w.m);
        if (auto it = w.windows.find(label_); it != w.windows.end()) f(it->second);
        return {};
    }
    std::string label_;
};

class HeadlessTray : public detail::NativeTray {
  public:
    explicit HeadlessTray(std::string id = {}) : id_(std::move(id)) {}
    // Trays from create_tray have an empty id, so they record nothing and leave their TrayState
    // untouched when destroyed.
    ~HeadlessTray() override {
        if (id_.empty()) return;
        record("tray_removed", id_);
        auto& w = world();
        std::lock_guard lk(w.m);
        for (auto& t : w.trays) {
            // Trays are marked removed rather than erased, so trays() still lists them after
            // removal.
            if (t.spec.id == id_ && !t.removed) t.removed = true;
        }
        w.tray_menus.erase(id_);
    }
    Result<void> update(const detail::PageTraySpec& spec) override {
        if (auto failure = record("tray_update", id_)) return fail(*failure);
        store(spec);
        return {};
    }
    // Keeps the page-made icon's state for the test interface.
    void store(const detail::PageTraySpec& spec) {
        auto& w = world();
        std::lock_guard lk(w.m);
        // This finds the last live state with this id; only when none exists is a new one
        // appended. The tray menu entry is cleared first, so a spec without a menu removes the old
        // one.
        TrayState* state = nullptr;
        for (auto& t : w.trays) {
            if (t.spec.id == id_ && !t.removed) state = &t;
        }
        if (!state) state = &w.trays.emplace_back();
        state->spec = spec.tray;
        state->temp_dir = spec.temp_dir;
        state->page_menu.reset();
        w.tray_menus.erase(id_);
        if (spec.menu) {
            state->page_menu = spec.menu->menu;
            w.tray_menus[id_] = *spec.menu;
        }
    }

  private:
    std::string id_;
};

class HeadlessBackend : public detail::Backend {
  public:
    HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

    // ready runs before the driver starts. If quit is called during ready, the driver is never
    // started. main_thread_ is the constructing thread, not necessarily the one calling run.
    void run(detail::BackendEvents events) override {
        events_ = std::move(events);
        events_.ready();
        std::function<void()> driver;
        {
            auto& w = world();
            std::lock_guard lk(w.m);
            driver = w.driver;
        }
        if (driver && !quit_) std::thread(driver).detach();
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return quit_ || !queue_.empty(); });
                // quit is checked before the queue, so functions still queued at quit are dropped.
                // ended_ then makes every later post return false.
                if (quit_) {
                    ended_ = true;
                    break;
                }
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    void quit() override {
        std::lock_guard lk(m_);
        quit_ = true;
        cv_.notify_all();
    }

    bool post(std::function<void()> fn) override {
        std::lock_guard lk(m_);
        // After quit, functions are refused rather than queued, so callers learn they will never
        // run.
        if (ended_ || quit_) return false;
        queue_.push_back(std::move(fn));
        cv_.notify_all();
        return true;
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Result<std::unique_ptr<detail::NativeWindow>> create_window(
        const detail::WindowCreateSpec& spec) override {
        const auto& label = spec.settings.label;
        // A failure returns before any window state is stored.
        if (auto failure = record("create", label)) return fail(*failure);
        WindowState state;
        state.settings = spec.settings;
        state.url = spec.url;
        state.data_directory = spec.data_directory;
        state.visible = spec.settings.visible;
        state.has_icon = spec.icon.has_value();
        const auto& s = spec.settings;
        state.title = s.title;
        state.width = static_cast<unsigned>(s.width);
        state.height = static_cast<unsigned>(s.height);
        // An explicit position is used only when both x and y are given and center is off.
        // Otherwise the window is centred on the first monitor by half the leftover space, which
        // goes negative when the window is larger than the monitor.
        if (s.x && s.y && !s.center) {
            state.x = static_cast<int>(*s.x);
            state.y = static_cast<int>(*s.y);
        } else {
            state.x = (static_cast<int>(kMonitorWidth) - static_cast<int>(state.width)) / 2;
            state.y = (static_cast<int>(kMonitorHeight) - static_cast<int>(state.height)) / 2;
        }
        state.maximized = s.maximized;
        state.fullscreen = s.fullscreen;
        {
            auto& w = world();
            std::lock_guard lk(w.m);
            // Any existing state under the same label is overwritten.
            w.windows[label] = std::move(state);
        }
        return std::unique_ptr<detail::NativeWindow>(std::make_unique<HeadlessWindow>(label));
    }

    Result<std::unique_ptr<detail::NativeTray>> create_tray(const TraySpec& spec) override {
        if (auto failure = record("tray", spec.id)) return fail(*failure);
        auto& w = world();
        std::lock_guard lk(w.m);
        TrayState state;
        state.spec = spec;
        w.trays.push_back(std::move(state));
        // This handle has an empty id, so update records "tray_update" without a subject.
        return std::unique_ptr<detail::NativeTray>(std::make_unique<HeadlessTray>());
    }

    Result<std::unique_ptr<detail::NativeTray>> create_page_tray(
        const detail::PageTraySpec& spec) override {
        if (auto failure = record("tray", spec.tray.id)) return fail(*failure);
        // Page trays are recorded as "tray" like plain ones, but their state is kept through store
        // under the spec's id.
        auto tray = std::make_unique<HeadlessTray>(spec.tray.id);
        tray->store(spec);
        return std::unique_ptr<detail::NativeTray>(std::move(tray));
    }

    // Runs the function on the loop and waits for it.
    bool run_on_loop(std::function<void()> fn) {
        // The promise is shared, so the posted function can still complete it after this call has
        // given up. This returns false when post is refused or the function has not finished
        // within 10 s. Called on the loop thread, it cannot see its own function run and waits out
        // the full timeout.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        if (!post([fn = std::move(fn), done] {
                fn();
                done->set_value();
            }))
            return false;
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    // Public so the internal accessors below can reach the events; they are used on the loop only.
    detail::BackendEvents events_;
    // Documents whose arrival was reported, with their address; loop only.
    std::map<std::string, std::string> begun_pages_;

  private:
    std::thread::id main_thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    bool ended_ = false;
};

// Set by make_platform_backend; the internal helpers below go through it.
HeadlessBackend* g_backend = nullptr;

}  // namespace

namespace internal {

World& world() {
    // The world is allocated once and never deleted, so no destructor of it runs at exit.
    static auto* w = new World();
    return *w;
}

// Returns false when no backend has been made or the loop refuses the function.
bool post(std::function<void()> fn) { return g_backend && g_backend->post(std::move(fn)); }

bool run_on_loop(std::function<void()> fn) {
    return g_backend && g_backend->run_on_loop(std::move(fn));
}

// Requires make_platform_backend to have run, since g_backend is dereferenced without a check.
detail::BackendEvents& loop_events() { return g_backend->events_; }

std::map<std::string, std::string>& begun_pages() { return g_backend->begun_pages_; }

}  // namespace internal

}  // namespace fw::headless

namespace fw::detail {
std::unique_ptr<Backend> make_platform_backend() {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    headless::g_backend = backend.get();
    return backend;
}

std::vector<CommandGroup> builtin_command_groups() { return framework_command_groups(); }
}  // namespace fw::detail
