// The GTK window's side of the page's window commands, under Xvfb without a window manager, so
// that moves and resizes take effect as asked.

#include "backend/gtk/gtk_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fw::detail::gtk {
namespace {

// Turns the main loop until the condition holds or two seconds have passed.
bool spin_until(const std::function<bool()>& done) {
    // The deadline is checked only after done() has failed, so a condition that already holds
    // returns true at once without turning the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Passing FALSE makes each iteration non-blocking, so this drains every ready event
        // (including the window-event callback) and then falls through to the next check of
        // done().
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // A 5 ms pause between drains stops the loop from spinning while the X server and the web
        // process catch up; two seconds allow roughly 400 rounds.
        g_usleep(5000);
    }
    return true;
}

// Each test gets a new window at 100,50 sized 640×480, with its own home and cache folders, and
// collects only its move and resize events as text in events_.
class GtkWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // gtk_init_check returns false instead of aborting when no display can be opened, so a
        // missing Xvfb fails the test with "no display".
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        // The folder is named after the process id so that concurrent runs do not share it; HOME
        // and XDG_CACHE_HOME point inside it, so what is written there is removed in TearDown.
        folder_ = std::filesystem::temp_directory_path() /
                  ("gtk-window-test-" + std::to_string(::getpid()));
        ::setenv("HOME", folder_.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        WindowCreateSpec spec;
        spec.settings.label = "main";
        spec.settings.title = "First";
        spec.settings.width = 640;
        spec.settings.height = 480;
        spec.settings.center = false;
        spec.settings.x = 100;
        spec.settings.y = 50;
        spec.settings.visible = true;
        // This is the only flag turned off here, and ReadsWhatTheWindowIs expects exactly it back
        // as false.
        spec.settings.maximizable = false;
        spec.url = "about:blank";
        spec.data_directory = (folder_ / "web").string();
        // Events are stored as the label, a space and the integer value of the kind, the same
        // strings MovesAndResizesBecomeWindowEvents builds to compare with.
        auto w = create_gtk_window(spec, [this](const std::string& label, WindowEventKind kind) {
            // Focus comes and goes as the X server pleases; moves and resizes are what was asked.
            if (kind == WindowEventKind::Moved || kind == WindowEventKind::Resized)
                events_.push_back(label + " " + std::to_string(static_cast<int>(kind)));
            return false;
        });
        ASSERT_TRUE(w) << w.error().text();
        window_ = std::move(*w);
        // Tests start only once the window reports its requested width; if it does not within two
        // seconds, SetUp fails.
        ASSERT_TRUE(spin_until([&] { return window_->geometry().inner.size.width == 640; }));
    }

    void TearDown() override {
        // The window is destroyed before its folder, which holds its web data directory.
        window_.reset();
        std::error_code ec;
        // The error_code overload does not throw, so a folder that cannot be removed is left in
        // place without failing the test.
        std::filesystem::remove_all(folder_, ec);
    }

    std::filesystem::path folder_;
    std::unique_ptr<NativeWindow> window_;
    std::vector<std::string> events_;
};

TEST_F(GtkWindowTest, ReadsWhatTheWindowIs) {
    auto& w = *window_;
    EXPECT_EQ(w.title(), "First");
    ASSERT_TRUE(w.set_title("Second"));
    EXPECT_EQ(w.title(), "Second");

    auto g = w.geometry();
    // With a scale factor of 1, pixel values equal the sizes and positions given in the spec, so
    // they compare directly.
    EXPECT_EQ(g.scale_factor, 1.0);
    EXPECT_EQ(g.inner.size, (PixelSize{640, 480}));
    EXPECT_EQ(g.inner.position, (PixelPoint{100, 50}));
    // No window manager, so no frame.
    EXPECT_EQ(g.outer, g.inner);
    // No menu bar is set, so the web view covers the whole inner area from 0,0.
    EXPECT_EQ(w.webview_bounds(), (PixelRect{{0, 0}, {640, 480}}));

    auto f = w.flags();
    EXPECT_TRUE(f.visible);
    EXPECT_TRUE(f.decorated);
    EXPECT_TRUE(f.resizable);
    EXPECT_FALSE(f.maximizable);
    EXPECT_TRUE(f.minimizable);
    EXPECT_TRUE(f.closable);
    EXPECT_TRUE(f.enabled);
    EXPECT_FALSE(f.maximized);
    EXPECT_FALSE(f.fullscreen);

    auto monitors = w.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    // Expects the X server's single screen to be 1920×1080; a differently sized screen fails this
    // check.
    EXPECT_EQ(monitors[0].bounds, (PixelRect{{0, 0}, {1920, 1080}}));
    EXPECT_TRUE(monitors[0].current);
    EXPECT_TRUE(monitors[0].bounds.contains(w.cursor_position()));
    // The theme comes from the desktop settings, so either value is accepted.
    EXPECT_TRUE(w.theme() == "light" || w.theme() == "dark") << w.theme();

    ASSERT_TRUE(w.hide());
    EXPECT_FALSE(w.flags().visible);
}

TEST_F(GtkWindowTest, MovesAndResizesBecomeWindowEvents) {
    events_.clear();
    GtkWidget* toplevel = nullptr;
    // g_list_delete_link frees each node as the loop advances, which frees the whole list; if more
    // than one toplevel is visible, the last one is used.
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) toplevel = GTK_WIDGET(l->data);
    }
    ASSERT_NE(toplevel, nullptr);
    const std::string moved = "main " + std::to_string(static_cast<int>(WindowEventKind::Moved));
    const std::string resized =
        "main " + std::to_string(static_cast<int>(WindowEventKind::Resized));

    // The move goes to GTK directly, not through the window's commands, so the event must come
    // from the window's own notice of the change.
    gtk_window_move(GTK_WINDOW(toplevel), 300, 200);
    ASSERT_TRUE(spin_until([&] { return window_->geometry().inner.position.x == 300; }));
    // The event can arrive in a later iteration than the geometry change, hence a second wait.
    ASSERT_TRUE(spin_until([&] { return !events_.empty(); }));
    // Exactly one Moved event and no Resized one, since the size did not change.
    EXPECT_EQ(events_, std::vector<std::string>{moved});

    events_.clear();
    gtk_window_resize(GTK_WINDOW(toplevel), 700, 500);
    ASSERT_TRUE(spin_until([&] { return !events_.empty(); }));
    EXPECT_EQ(events_, std::vector<std::string>{resized});
    // Read after the event, so the geometry must already reflect the new size.
    EXPECT_EQ(window_->geometry().inner.size, (PixelSize{700, 500}));
}

TEST_F(GtkWindowTest, TogglesTheInspector) {
    // The web view sits in a box under the window, below where a menu bar would go.
    WebKitWebView* view = nullptr;
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
        // Only the toplevel's child container and its direct children are searched for the web
        // view.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (!child || !GTK_IS_CONTAINER(child)) continue;
        GList* inner = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = inner; i; i = i->next) {
            if (WEBKIT_IS_WEB_VIEW(i->data)) view = WEBKIT_WEB_VIEW(i->data);
        }
        g_list_free(inner);
    }
    ASSERT_NE(view, nullptr);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The first toggle enables developer extras and opens the inspector, whose own web view
    // appears asynchronously.
    ASSERT_TRUE(window_->toggle_devtools());
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
    EXPECT_TRUE(
        spin_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
    // The second toggle closes the inspector, after which it has no web view.
    ASSERT_TRUE(window_->toggle_devtools());
    EXPECT_TRUE(
        spin_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
}

}  // namespace
}  // namespace fw::detail::gtk
