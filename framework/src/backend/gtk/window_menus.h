#pragma once

// Page-made menus in a GTK window: the menu bar above the web view and the window's popup, built
// from the menu's snapshot and built again when it changes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/backend.h"

namespace fw::detail::gtk {

class WindowMenus {
  public:
    // `box` is the window's vertical box whose last child is the web view.
    WindowMenus(GtkWindow* window, GtkBox* box, WebKitWebView* view);
    ~WindowMenus();
    WindowMenus(const WindowMenus&) = delete;
    WindowMenus& operator=(const WindowMenus&) = delete;

    Result<void> set_menu_bar(std::optional<MenuRendering> menu);
    Result<void> popup(MenuRendering menu, std::optional<MenuAnchor> at);
    void refresh(const MenuRendering& menu);
    void drop(std::uint64_t menu_key);
    Result<void> run_action(const std::string& action, const AboutInfo& about);

  private:
    using Activate = std::shared_ptr<std::function<void(std::uint64_t)>>;
    struct Shown {
        GtkWidget* shell = nullptr;  // the GtkMenuBar or GtkMenu, referenced
        GtkAccelGroup* accels = nullptr;
        std::uint64_t key = 0;
        Activate activate;
    };
    void fill(Shown& shown, const MenuRendering& menu);
    static void clear(Shown& shown);

    GtkWindow* window_;
    GtkBox* box_;
    WebKitWebView* view_;
    Shown bar_;
    Shown popup_;
};

// "Ctrl+Shift+S" → the GDK key and modifiers; false when GDK has no such key.
bool gdk_accelerator(const std::string& canonical, guint* key, GdkModifierType* mods);

}  // namespace fw::detail::gtk
