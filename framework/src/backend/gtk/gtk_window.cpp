#include "backend/gtk/gtk_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "backend/gtk/page_menu.h"
#include "backend/gtk/web_view.h"
#include "framework/log.h"

namespace fw::detail::gtk {

namespace {

constexpr std::string_view kTarget = "fw";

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
    GtkNativeWindow(const WindowCreateSpec& spec, WindowEventSink events)
        : label_(spec.settings.label), events_(std::move(events)) {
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
        webkit_web_view_load_uri(view_, spec.url.c_str());
        if (s.visible) {
            shown_ = true;
            gtk_widget_show(window_);
        }
    }

    ~GtkNativeWindow() override {
        menus_.reset();
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    Result<void> show() override {
        // The page starts loading when the window is created, which may be before its server
        // listens; a hidden window whose page could not load tries once more when first shown.
        if (!shown_ && failed_uri_) {
            std::string uri = std::move(*failed_uri_);
            failed_uri_.reset();
            webkit_web_view_load_uri(view_, uri.c_str());
        }
        shown_ = true;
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
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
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

  private:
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
        log_debug(kTarget, "window {} shown", static_cast<GtkNativeWindow*>(data)->label_);
        return FALSE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        const char* uri = webkit_web_view_get_uri(view);
        log_debug(kTarget, "window {}: page load finished: {}",
                  static_cast<GtkNativeWindow*>(data)->label_, uri ? uri : "");
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
        if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && uri) {
            static_cast<GtkNativeWindow*>(data)->failed_uri_ = uri;
        }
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
    std::unique_ptr<WindowMenus> menus_;
    bool shown_ = false;
    std::optional<std::string> failed_uri_;  // the page's last load failed
};

}  // namespace

Result<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowCreateSpec& spec,
                                                        WindowEventSink events) {
    if (auto r = check_settings(spec); !r) return std::unexpected(r.error());
    std::error_code ec;
    std::filesystem::create_directories(spec.data_directory, ec);
    if (ec) {
        return fail("the web engine's data folder " + spec.data_directory +
                    " could not be created: " + ec.message());
    }
    return std::unique_ptr<NativeWindow>(
        std::make_unique<GtkNativeWindow>(spec, std::move(events)));
}

}  // namespace fw::detail::gtk
