/*
 * Turns the model's menu renderings into GTK menus for one window: a menu bar at the top of the
 * window's box, and a popup placed at a point in the web view. Items are built recursively from
 * the rendering's views. Accelerators are parsed from canonical text such as "Ctrl+S" into GDK
 * keys. Each item carries its key and the menu's shared activation handler, which runs from an
 * idle callback. Clearing a menu empties that handler, so clicks still queued do nothing. Named
 * actions run editing commands in the web view or act on the window.
 */
#include "window_menus.h"

#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace fw::detail::gtk {

namespace {

constexpr int kIconSize = 16;

// Maps canonical key names to GDK keysym names. Longer names that are not listed go to GDK as they
// stand, so "F5" works unchanged.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kGdkKeyNames{{
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Enter", "Return"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Plus", "plus"},
    {"Minus", "minus"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"BracketLeft", "bracketleft"},
    {"Equal", "equal"},
}};

// One binding per item, owned by its signal connection. Every item of one shown menu shares the
// activate handler, so emptying it silences them all.
struct ItemBinding {
    std::uint64_t key;
    std::shared_ptr<std::function<void(std::uint64_t)>> activate;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<ItemBinding*>(data);
    // The model may rebuild this very menu; that waits until GTK has finished with the event.
    auto* pending = new ItemBinding(*binding);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* b = static_cast<ItemBinding*>(p);
            if (*b->activate) (*b->activate)(b->key);
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer p) { delete static_cast<ItemBinding*>(p); });
}

GtkWidget* icon_image(const OwnedImage& icon) {
    // The pixels are read as rows of width × 4 bytes with no padding: a 32×32 icon is 4096 bytes
    // with a stride of 128, then scaled to 16×16.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(bytes);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
    g_object_unref(scaled);
    return image;
}

GtkWidget* labelled_item(const MenuItemView& view) {
    GtkWidget* item =
        view.kind == MenuItemView::Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // Bound to the item, the accel label shows the item's accelerator beside its text.
    GtkWidget* label = gtk_accel_label_new(view.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    if (view.icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_container_add(GTK_CONTAINER(box), icon_image(*view.icon));
        gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), label);
    }
    if (view.kind == MenuItemView::Kind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), view.checked);
    return item;
}

void add_items(GtkMenuShell* shell, const std::vector<MenuItemView>& items, GtkAccelGroup* accels,
               const std::shared_ptr<std::function<void(std::uint64_t)>>& activate) {
    for (const auto& view : items) {
        GtkWidget* item = nullptr;
        if (view.kind == MenuItemView::Kind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = labelled_item(view);
            gtk_widget_set_sensitive(item, view.enabled);
            if (view.kind == MenuItemView::Kind::Submenu) {
                GtkWidget* submenu = gtk_menu_new();
                gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
                add_items(GTK_MENU_SHELL(submenu), view.items, accels, activate);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            } else {
                // An accelerator that does not parse is left off; the item still responds to
                // clicks.
                guint key = 0;
                GdkModifierType mods{};
                if (!view.accelerator.empty() && gdk_accelerator(view.accelerator, &key, &mods))
                    gtk_widget_add_accelerator(item, "activate", accels, key, mods,
                                               GTK_ACCEL_VISIBLE);
                g_signal_connect_data(
                    item, "activate", G_CALLBACK(on_item_activate),
                    new ItemBinding{view.key, activate},
                    [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
                    GConnectFlags(0));
            }
        }
        gtk_widget_show_all(item);
        gtk_menu_shell_append(shell, item);
    }
}

}  // namespace

// Modifier prefixes are stripped in the fixed order Ctrl, Alt, Shift, Super, each at most once.
// "Shift+Ctrl+A" leaves "Ctrl+A" as the key name, which GDK does not know. A single character is
// lowercased and mapped by code point ("Ctrl+S" gives Control and s). Outputs are untouched when
// false is returned.
bool gdk_accelerator(const std::string& canonical, guint* key, GdkModifierType* mods) {
    unsigned m = 0;
    std::string_view rest = canonical;
    for (auto [prefix, bit] : {std::pair<std::string_view, unsigned>{"Ctrl+", GDK_CONTROL_MASK},
                               {"Alt+", GDK_MOD1_MASK},
                               {"Shift+", GDK_SHIFT_MASK},
                               {"Super+", GDK_SUPER_MASK}}) {
        if (rest.starts_with(prefix)) {
            m |= bit;
            rest.remove_prefix(prefix.size());
        }
    }
    guint k = 0;
    if (rest.size() == 1) {
        k = gdk_unicode_to_keyval(
            static_cast<guint32>(std::tolower(static_cast<unsigned char>(rest[0]))));
    } else {
        std::string name(rest);
        for (auto [ours, gdk] : kGdkKeyNames) {
            if (rest == ours) name = gdk;
        }
        if (rest == "PrintScreen") name = "Print";
        k = gdk_keyval_from_name(name.c_str());
    }
    if (k == 0 || k == GDK_KEY_VoidSymbol) return false;
    *key = k;
    *mods = static_cast<GdkModifierType>(m);
    return true;
}

WindowMenus::WindowMenus(GtkWindow* window, GtkBox* box, WebKitWebView* view)
    : window_(window), box_(box), view_(view) {}

WindowMenus::~WindowMenus() {
    clear(popup_);
    // The bar's group was added to the window and must come off it before release. The popup's
    // group belongs to its menu alone.
    if (bar_.accels) gtk_window_remove_accel_group(window_, bar_.accels);
    clear(bar_);
}

void WindowMenus::clear(Shown& shown) {
    // Clicks already queued find an empty handler.
    if (shown.activate) *shown.activate = nullptr;
    if (shown.shell) {
        // Destroying takes the shell out of its parent; the reference from ref_sink is then
        // dropped.
        gtk_widget_destroy(shown.shell);
        g_object_unref(shown.shell);
    }
    if (shown.accels) g_object_unref(shown.accels);
    shown = Shown{};
}

void WindowMenus::fill(Shown& shown, const MenuRendering& menu) {
    // Only the children go; the shell, its place in the box and its accelerator group stay.
    gtk_container_foreach(
        GTK_CONTAINER(shown.shell), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
        nullptr);
    // Clicks on the former form still go ahead: the model drops those on items it no longer has.
    shown.activate = std::make_shared<std::function<void(std::uint64_t)>>(menu.activate);
    shown.key = menu.menu.key;
    add_items(GTK_MENU_SHELL(shown.shell), menu.menu.items, shown.accels, shown.activate);
}

Result<void> WindowMenus::set_menu_bar(std::optional<MenuRendering> menu) {
    if (!menu) {
        if (bar_.accels) gtk_window_remove_accel_group(window_, bar_.accels);
        clear(bar_);
        return {};
    }
    // The bar is made once and moved ahead of the box's other children. Later calls only refill
    // it.
    if (!bar_.shell) {
        bar_.shell = gtk_menu_bar_new();
        g_object_ref_sink(bar_.shell);
        gtk_box_pack_start(box_, bar_.shell, FALSE, FALSE, 0);
        gtk_box_reorder_child(box_, bar_.shell, 0);
        gtk_widget_show(bar_.shell);
    }
    // A new accelerator group each time, so no binding of the menu's former form survives. The
    // former group goes only after the items that use it.
    GtkAccelGroup* former = std::exchange(bar_.accels, gtk_accel_group_new());
    gtk_window_add_accel_group(window_, bar_.accels);
    fill(bar_, *menu);
    if (former) {
        gtk_window_remove_accel_group(window_, former);
        g_object_unref(former);
    }
    return {};
}

Result<void> WindowMenus::popup(MenuRendering menu, std::optional<MenuAnchor> at) {
    // Each popup is built afresh, ending any earlier one and its handler.
    clear(popup_);
    popup_.shell = gtk_menu_new();
    g_object_ref_sink(popup_.shell);
    popup_.accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(popup_.shell), popup_.accels);
    gtk_menu_attach_to_widget(GTK_MENU(popup_.shell), GTK_WIDGET(window_), nullptr);
    fill(popup_, menu);
    GdkWindow* anchor = gtk_widget_get_window(GTK_WIDGET(view_));
    // The menu is already filled here, so a failure clears it again and no popup is left behind.
    if (!anchor || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        clear(popup_);
        return fail("the window is not shown");
    }
    // Without a triggering event GTK cannot place a menu "at the pointer"; the pointer's place in
    // the web view stands in for one.
    GdkRectangle rect{0, 0, 1, 1};
    // An explicit anchor is truncated to whole pixels in the web view's window. Without one, the
    // pointer's position there is read. With no seat, the rectangle stays at 0,0.
    if (at) {
        rect.x = static_cast<int>(at->x);
        rect.y = static_cast<int>(at->y);
    } else if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(anchor))) {
        gdk_window_get_device_position(anchor, gdk_seat_get_pointer(seat), &rect.x, &rect.y,
                                       nullptr);
    }
    // North-west gravity on both sides puts the menu's top-left corner on the point.
    gtk_menu_popup_at_rect(GTK_MENU(popup_.shell), anchor, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

void WindowMenus::refresh(const MenuRendering& menu) {
    // A rendering for another menu, or one that arrives with no popup shown, is ignored.
    if (popup_.shell && popup_.key == menu.menu.key) fill(popup_, menu);
}

void WindowMenus::drop(std::uint64_t menu_key) {
    if (popup_.shell && popup_.key == menu_key) clear(popup_);
}

Result<void> WindowMenus::run_action(const std::string& action, const AboutInfo& about) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 6> kEditing{{
        {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO},
    }};
    // Editing actions go to the web view and return before the window's state is read.
    for (auto [name, command] : kEditing) {
        if (action == name) {
            webkit_web_view_execute_editing_command(view_, command);
            return {};
        }
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // With no GDK window yet, the state counts as not fullscreen, so "fullscreen" asks for
    // fullscreen.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (action == "minimize") {
        gtk_window_iconify(window_);
    } else if (action == "maximize") {
        // Maximize and fullscreen toggle: a second call undoes the first.
        if (gtk_window_is_maximized(window_)) {
            gtk_window_unmaximize(window_);
        } else {
            gtk_window_maximize(window_);
        }
    } else if (action == "fullscreen") {
        if (state & GDK_WINDOW_STATE_FULLSCREEN) {
            gtk_window_unfullscreen(window_);
        } else {
            gtk_window_fullscreen(window_);
        }
    } else if (action == "about") {
        gtk_show_about_dialog(window_, "program-name", about.name.c_str(), "version",
                              about.version.c_str(), nullptr);
    } else {
        return fail("unknown menu action " + action);
    }
    return {};
}

}  // namespace fw::detail::gtk
