#include "gtk_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "framework/log.h"
#include "runtime/startup_trace.h"
#include "web_view.h"
#include "window_menus.h"

namespace fw::detail::gtk {

namespace {

constexpr std::string_view kWindowLogTarget = "fw";

bool valid_size(double v) { return std::isfinite(v) && v >= 1.0 && v <= G_MAXSHORT; }

int to_pixels(double v) { return static_cast<int>(std::lround(v)); }

GdkPixbuf* pixbuf_from(const OwnedImage& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

Result<void> check_settings(const WindowCreateSpec& spec) {
    const auto& s = spec.settings;
    auto bad = [&](const char* what, double v) {
        return fail("window " + s.label + ": invalid " + what + " " + std::to_string(v));
    };
    if (!valid_size(s.width)) return bad("width", s.width);
    if (!valid_size(s.height)) return bad("height", s.height);
    for (auto [what, v] : {std::pair{"minWidth", s.min_width},
                           {"minHeight", s.min_height},
                           {"maxWidth", s.max_width},
                           {"maxHeight", s.max_height}}) {
        if (v && !valid_size(*v)) return bad(what, *v);
    }
    if (spec.icon &&
        spec.icon->rgba.size() != std::size_t{spec.icon->width} * spec.icon->height * 4)
        return fail("window " + s.label + ": the icon's pixels do not match its size");
    return {};
}

class GtkNativeWindow : public NativeWindow {
  public:
    GtkNativeWindow(const WindowCreateSpec& spec, WindowEventSink events, PageSinks pages)
        : label_(spec.settings.label),
          events_(std::move(events)),
          maximizable_(spec.settings.maximizable),
          minimizable_(spec.settings.minimizable),
          always_on_top_(spec.settings.always_on_top) {
        const auto& s = spec.settings;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Our reference keeps the widget valid until the destructor, whatever GTK does first.
        g_object_ref_sink(window_);
        GtkWindow* w = GTK_WINDOW(window_);

        gtk_window_set_title(w, s.title.c_str());
        gtk_window_set_default_size(w, to_pixels(s.width), to_pixels(s.height));
        apply_size_limits(s);
        gtk_window_set_resizable(w, s.resizable);
        gtk_window_set_deletable(w, s.closable);
        gtk_window_set_decorated(w, s.decorations);
        gtk_window_set_keep_above(w, s.always_on_top);
        gtk_window_set_keep_below(w, s.always_on_bottom && !s.always_on_top);
        gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
        gtk_window_set_focus_on_map(w, s.focus);
        gtk_window_set_accept_focus(w, s.focusable);
        if (s.center) {
            gtk_window_set_position(w, GTK_WIN_POS_CENTER);
        } else if (s.x && s.y) {
            gtk_window_move(w, to_pixels(*s.x), to_pixels(*s.y));
        }
        if (spec.icon) {
            GdkPixbuf* icon = pixbuf_from(*spec.icon);
            gtk_window_set_icon(w, icon);
            g_object_unref(icon);
        }
        if (s.maximized) gtk_window_maximize(w);
        if (s.fullscreen) gtk_window_fullscreen(w);

        view_ = create_web_view(spec);
        start_url_ = spec.url;
        admit_ = pages.admit;
        // The window's one web view carries the window's label.
        pages_ = std::make_unique<PageBridge>(view_, label_, label_, std::move(pages));
        // A box, so that a page-made menu bar can go above the web view.
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window_), box);
        gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
        gtk_widget_show(box);
        gtk_widget_show(GTK_WIDGET(view_));
        menus_ = std::make_unique<WindowMenus>(w, GTK_BOX(box), view_);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
        g_signal_connect(window_, "map-event", G_CALLBACK(&GtkNativeWindow::on_map), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed),
                         this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy),
                         this);

        // The native window exists from now on, mapped or not.
        gtk_widget_realize(window_);
        // GTK sizes a window when it is first mapped; until then the native window should
        // already have its inner size.
        if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk && !s.maximized && !s.fullscreen) {
            int width = to_pixels(s.width), height = to_pixels(s.height);
            if (s.min_width) width = std::max(width, to_pixels(*s.min_width));
            if (s.min_height) height = std::max(height, to_pixels(*s.min_height));
            if (s.max_width) width = std::min(width, to_pixels(*s.max_width));
            if (s.max_height) height = std::min(height, to_pixels(*s.max_height));
            gdk_window_resize(gdk, width, height);
        }
        apply_window_functions(s);
        watch_window_events();
        webkit_web_view_load_uri(view_, spec.url.c_str());
        if (s.visible) gtk_widget_show(window_);
    }

    ~GtkNativeWindow() override {
        menus_.reset();
        pages_.reset();
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    Result<void> show() override {
        startup_mark("window " + label_ + ": show requested");
        // The page starts loading when the window is created, which may be before its server
        // listens; a window whose page last failed to load tries again whenever it is shown (a
        // show during the wait for the server must not use up the try for when it answers).
        if (failed_uri_) {
            std::string uri = std::move(*failed_uri_);
            failed_uri_.reset();
            webkit_web_view_load_uri(view_, uri.c_str());
        }
        gtk_widget_show(window_);
        return {};
    }

    Result<void> hide() override {
        gtk_widget_hide(window_);
        return {};
    }

    Result<void> focus() override {
        gtk_window_present(GTK_WINDOW(window_));
        if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
        return {};
    }

    Result<void> eval(const std::string& script) override {
        // The script writes into what the page shows now; loading again would wipe that.
        failed_uri_.reset();
        // While the empty page is on its way, the script is for it, not for what it replaces.
        if (empty_page_pending_) {
            scripts_for_empty_page_.push_back(script);
            return {};
        }
        run_script(script);
        return {};
    }

    void resume_page() override {
        if (!held_) return;
        held_ = false;
        failed_uri_.reset();
        webkit_web_view_load_uri(view_, start_url_.c_str());
    }

    Result<void> set_menu_bar(std::optional<MenuRendering> menu) override {
        return menus_->set_menu_bar(std::move(menu));
    }
    Result<void> popup_menu(MenuRendering menu, std::optional<MenuAnchor> at) override {
        return menus_->popup(std::move(menu), at);
    }
    void refresh_menu(const MenuRendering& menu) override { menus_->refresh(menu); }
    void drop_menu(std::uint64_t menu_key) override { menus_->drop(menu_key); }
    Result<void> run_menu_action(const std::string& action, const AboutInfo& about) override {
        return menus_->run_action(action, about);
    }

    void send_to_page(const std::string& page_id, const std::string& message) override {
        pages_->send_to_page(page_id, message);
    }

    std::string title() override {
        const char* t = gtk_window_get_title(GTK_WINDOW(window_));
        return t ? t : "";
    }

    Result<void> set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return {};
    }

    WindowGeometry geometry() override {
        WindowGeometry g;
        g.scale_factor = gtk_widget_get_scale_factor(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (!gdk) return g;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        g.inner =
            physical({x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)}, g.scale_factor);
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        g.outer = physical(frame, g.scale_factor);
        return g;
    }

    WindowFlags flags() override {
        GtkWindow* w = GTK_WINDOW(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
        return {.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
                .minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                .maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                .focused = gtk_window_is_active(w) != FALSE,
                .decorated = gtk_window_get_decorated(w) != FALSE,
                .resizable = gtk_window_get_resizable(w) != FALSE,
                .maximizable = maximizable_,
                .minimizable = minimizable_,
                .closable = gtk_window_get_deletable(w) != FALSE,
                .visible = gtk_widget_get_visible(window_) != FALSE,
                .enabled = gtk_widget_get_sensitive(window_) != FALSE,
                .always_on_top = always_on_top_ || (state & GDK_WINDOW_STATE_ABOVE) != 0};
    }

    std::string theme() override {
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                     "gtk-theme-name", &name, nullptr);
        std::string theme_name = name ? name : "";
        g_free(name);
        std::ranges::transform(theme_name, theme_name.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        // Dark variants of a theme are named "<theme>-dark" or "<theme>:dark".
        bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
        return dark ? "dark" : "light";
    }

    Result<void> minimize() override {
        gtk_window_iconify(GTK_WINDOW(window_));
        return {};
    }

    Result<void> maximize() override {
        gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    }

    Result<void> unmaximize() override {
        gtk_window_unmaximize(GTK_WINDOW(window_));
        return {};
    }

    std::vector<MonitorInfo> monitors() override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        std::vector<MonitorInfo> out;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            double scale = gdk_monitor_get_scale_factor(m);
            GdkRectangle bounds{}, work{};
            gdk_monitor_get_geometry(m, &bounds);
            gdk_monitor_get_workarea(m, &work);
            const char* model = gdk_monitor_get_model(m);
            out.push_back({.name = model ? model : "monitor " + std::to_string(i + 1),
                           .bounds = physical(bounds, scale),
                           .work_area = physical(work, scale),
                           .scale_factor = scale,
                           .primary = gdk_monitor_is_primary(m) != FALSE,
                           .current = m == current});
        }
        return out;
    }

    PixelPoint cursor_position() override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        int scale = gtk_widget_get_scale_factor(window_);
        return {x * scale, y * scale};
    }

    PixelRect webview_bounds() override {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
        return physical(a, gtk_widget_get_scale_factor(window_));
    }

    Result<void> toggle_devtools() override {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
        // The inspector has a web view of its own only while it is open.
        if (webkit_web_inspector_get_web_view(inspector)) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        return {};
    }

  private:
    static PixelRect physical(const GdkRectangle& r, double scale) {
        auto size = [scale](int v) {
            return static_cast<std::uint32_t>(std::max(0L, std::lround(v * scale)));
        };
        return {{static_cast<std::int32_t>(std::lround(r.x * scale)),
                 static_cast<std::int32_t>(std::lround(r.y * scale))},
                {size(r.width), size(r.height)}};
    }

    // Focus changes, moves and resizes reach the core as window events; a move or resize is told
    // against the place the window was created with.
    void watch_window_events() {
        if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
            gdk_window_get_origin(gdk, &last_configure_.x, &last_configure_.y);
            last_configure_.width = gdk_window_get_width(gdk);
            last_configure_.height = gdk_window_get_height(gdk);
        }
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus_in),
                         this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus_out),
                         this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure),
                         this);
    }

    void send_event(WindowEventKind kind) {
        // Copies, as for a close request.
        WindowEventSink sink = events_;
        std::string label = label_;
        if (sink) sink(label, kind);
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<GtkNativeWindow*>(data)->send_event(WindowEventKind::Focused);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<GtkNativeWindow*>(data)->send_event(WindowEventKind::Unfocused);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        GdkRectangle now{event->x, event->y, event->width, event->height};
        GdkRectangle before = self->last_configure_;
        self->last_configure_ = now;
        bool moved = now.x != before.x || now.y != before.y;
        bool resized = now.width != before.width || now.height != before.height;
        if (moved) self->send_event(WindowEventKind::Moved);
        if (resized) self->send_event(WindowEventKind::Resized);
        return FALSE;
    }

    void apply_size_limits(const WindowSettings& s) {
        GdkGeometry geometry{};
        int hints = 0;
        if (s.min_width || s.min_height) {
            geometry.min_width = s.min_width ? to_pixels(*s.min_width) : 1;
            geometry.min_height = s.min_height ? to_pixels(*s.min_height) : 1;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (s.max_width || s.max_height) {
            geometry.max_width = s.max_width ? to_pixels(*s.max_width) : G_MAXSHORT;
            geometry.max_height = s.max_height ? to_pixels(*s.max_height) : G_MAXSHORT;
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints) {
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                          static_cast<GdkWindowHints>(hints));
        }
    }

    // GTK has no switch for maximize and minimize; the window manager is told through the
    // window's allowed functions, which need the native window.
    void apply_window_functions(const WindowSettings& s) {
        int disabled = 0;
        if (!s.maximizable) disabled |= GDK_FUNC_MAXIMIZE;
        if (!s.minimizable) disabled |= GDK_FUNC_MINIMIZE;
        if (!disabled) return;
        if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
            // With GDK_FUNC_ALL set, the other bits name the functions to take away.
            gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | disabled));
        }
    }

    // Start-up milestones, at debug level, for measuring.
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        startup_mark("window " + self->label_ + " mapped");
        log_debug(kWindowLogTarget, "window {} shown", self->label_);
        return FALSE;
    }

    void run_script(const std::string& script) {
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Shows an empty page in place of a document the window may not show (yet).
    void show_empty_page(PageAdmission admission) {
        if (admission == PageAdmission::Hold) held_ = true;
        empty_page_pending_ = true;
        empty_page_started_ = false;
        webkit_web_view_load_html(view_, "<!doctype html><html><head></head><body></body></html>",
                                  nullptr);
    }

    PageAdmission admit(const char* uri, bool main_frame) {
        return admit_ ? admit_(uri ? uri : "", main_frame) : PageAdmission::Show;
    }

    // A document's response has arrived; nothing of it is shown yet.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        bool main_frame =
            webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
        WebKitURIResponse* response =
            webkit_response_policy_decision_get_response(response_decision);
        auto admission = self->admit(webkit_uri_response_get_uri(response), main_frame);
        if (admission == PageAdmission::Show) return FALSE;
        webkit_policy_decision_ignore(decision);
        if (main_frame) self->show_empty_page(admission);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_STARTED) {
            // After a failure the engine loads its error page in the failed page's place.
            self->error_page_ = std::exchange(self->error_page_next_, false);
            self->load_failed_ = false;
            if (self->empty_page_pending_ && g_strcmp0(uri, "about:blank") == 0)
                self->empty_page_started_ = true;
            startup_mark("window " + self->label_ + ": page load started");
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            startup_mark("window " + self->label_ + ": page load committed");
            // Asked again as the document commits: what serves the page may have changed since
            // its response was admitted, and the engine's error pages have no response.
            if (!self->empty_page_started_) {
                if (auto admission = self->admit(uri, true); admission != PageAdmission::Show) {
                    webkit_web_view_stop_loading(view);
                    self->show_empty_page(admission);
                    return;
                }
            }
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (self->empty_page_started_) {
            self->empty_page_started_ = false;
            self->empty_page_pending_ = false;
            for (const auto& script : std::exchange(self->scripts_for_empty_page_, {}))
                self->run_script(script);
            // A stand-in, not a page load.
            return;
        }
        // A failed load finishes too, and so does the engine's error page.
        if (self->load_failed_ || self->error_page_) return;
        startup_mark("window " + self->label_ + ": page load finished");
        log_debug(kWindowLogTarget, "window {}: page load finished: {}", self->label_,
                  uri ? uri : "");
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->load_failed_ = true;
        startup_mark("window " + self->label_ + ": page load failed");
        log_debug(kWindowLogTarget, "window {}: page load failed: {}: {}", self->label_,
                  uri ? uri : "", error ? error->message : "");
        // A cancelled load was replaced by another one.
        bool cancelled =
            g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
        if (!cancelled && uri) self->failed_uri_ = uri;
        // The failures after which the engine loads no error page of its own.
        self->error_page_next_ =
            !cancelled &&
            !g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
            !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        // When the close goes ahead the core drops this window, which destroys the widget; GTK
        // must not destroy it a second time, so the event is always marked handled.
        // Copies, since the call may destroy this object.
        WindowEventSink sink = self->events_;
        std::string label = self->label_;
        if (sink) sink(label, WindowEventKind::CloseRequested);
        return TRUE;
    }

    std::string label_;
    WindowEventSink events_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<PageBridge> pages_;
    bool load_failed_ = false;      // the load under way has failed
    bool error_page_next_ = false;  // the next load is the engine's error page for a failure
    bool error_page_ = false;       // the load under way is the engine's error page
    std::unique_ptr<WindowMenus> menus_;
    std::optional<std::string> failed_uri_;  // the page's last load failed
    std::string start_url_;
    std::function<PageAdmission(const std::string& url, bool main_frame)> admit_;
    bool held_ = false;                // the page was held back: the start page loads on resume
    bool empty_page_pending_ = false;  // the empty page is on its way
    bool empty_page_started_ = false;  // the load under way is the empty page
    std::vector<std::string> scripts_for_empty_page_;
    // GTK keeps no such switches; the settings' values stand.
    bool maximizable_ = true;
    bool minimizable_ = true;
    bool always_on_top_ = false;
    GdkRectangle last_configure_{};
};

}  // namespace

Result<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowCreateSpec& spec,
                                                        WindowEventSink events, PageSinks pages) {
    if (auto r = check_settings(spec); !r) return std::unexpected(r.error());
    std::error_code ec;
    std::filesystem::create_directories(spec.data_directory, ec);
    if (ec) {
        return fail("the web engine's data folder " + spec.data_directory +
                    " could not be created: " + ec.message());
    }
    return std::unique_ptr<NativeWindow>(
        std::make_unique<GtkNativeWindow>(spec, std::move(events), std::move(pages)));
}

}  // namespace fw::detail::gtk
