/*
 * Shows a tray icon in the X system tray through GtkStatusIcon while no tray host shows the item.
 * The constructor builds the icon hidden, with its image, tooltip, title and optional menu;
 * set_visible shows or hides it. Button presses and releases on the icon become TrayIconEvents
 * passed straight to tray_event, while menu item activations are deferred through run_when_idle. A
 * press that pops up the menu is remembered in held_, so that its release, which the menu's grab
 * receives, can be routed back to the icon by on_menu_release. Callbacks are shared with the menu
 * items' bindings and are emptied in the destructor.
 */
#include "tray_status_icon.h"

#include <gtk/gtk.h>

#include "tray_idle.h"

// GtkStatusIcon is deprecated but still the only way into an XEmbed system tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace fw::detail::gtk {

namespace {

// One binding per menu item, deleted by the signal's destroy notify; it carries the item id and
// the shared callbacks, not the icon object.
struct MenuBinding {
    std::string id;
    std::shared_ptr<StatusIconFallback::Callbacks> callbacks;
};

// Null for a zero size or for a buffer shorter than width * height * 4; a 16 by 16 image, for
// example, needs at least 1024 bytes. The pixbuf is RGBA with alpha, 8 bits per sample, with rows
// of width * 4 bytes.
GdkPixbuf* pixbuf_of(const OwnedImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < std::size_t{image.width} * image.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                  int(image.height), int(image.width) * 4);
    // The pixbuf holds its own reference to the bytes, so this one can be dropped.
    g_bytes_unref(bytes);
    return pixbuf;
}

// The GDK button numbers, matched against a release's button in on_menu_release.
int button_number(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return 1;
        case MouseButton::Middle:
            return 2;
        case MouseButton::Right:
            return 3;
    }
    return 0;
}

}  // namespace

std::unique_ptr<StatusIconFallback> StatusIconFallback::create(const TraySpec& spec,
                                                               Callbacks callbacks) {
    // Without a default display, GTK cannot create the icon, so nothing is built.
    if (!gdk_display_get_default()) return nullptr;
    return std::unique_ptr<StatusIconFallback>(new StatusIconFallback(spec, std::move(callbacks)));
}

StatusIconFallback::StatusIconFallback(const TraySpec& spec, Callbacks callbacks)
    : spec_(spec), callbacks_(std::make_shared<Callbacks>(std::move(callbacks))) {
    icon_ = gtk_status_icon_new();
    if (spec_.image) {
        if (GdkPixbuf* pixbuf = pixbuf_of(*spec_.image)) {
            gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
            // The status icon keeps its own reference to the pixbuf.
            g_object_unref(pixbuf);
        }
    }
    if (spec_.tooltip) gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip->c_str());
    if (spec_.title) gtk_status_icon_set_title(icon_, spec_.title->c_str());
    if (spec_.menu) build_menu(*spec_.menu);

    // The unary plus turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    // Returning TRUE stops further handling of the button event.
    auto on_event = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
        static_cast<StatusIconFallback*>(data)->on_button(
            int(event->button), int(event->type), event->time, event->x_root, event->y_root, event);
        return TRUE;
    };
    // One handler serves both press and release; the event type tells them apart in on_button.
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_event), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_event), this);
    // The icon starts hidden; the owner shows it through set_visible.
    gtk_status_icon_set_visible(icon_, FALSE);
}

StatusIconFallback::~StatusIconFallback() {
    // Queued menu clicks hold these shared callbacks, so clearing them first makes those clicks do
    // nothing after the icon is gone.
    callbacks_->menu_event = nullptr;
    callbacks_->tray_event = nullptr;
    // Disconnecting stops any further signal from calling into this object during teardown.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    if (menu_) {
        g_signal_handlers_disconnect_by_data(menu_, this);
        // The reference taken in build_menu is ours to drop once GTK has let go of the menu.
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

void StatusIconFallback::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void StatusIconFallback::build_menu(const Menu& menu) {
    menu_ = gtk_menu_new();
    // Sinks the floating menu so this object owns a reference, which the destructor drops.
    g_object_ref_sink(menu_);
    // A TRUE return from on_menu_release consumes the release, so the menu does not treat it as
    // picking an item.
    g_signal_connect(menu_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         return static_cast<StatusIconFallback*>(data)->on_menu_release(
                             int(event->button), event->x_root, event->y_root);
                     }),
                     this);
    // Once the menu closes, any press still held no longer has a release to wait for.
    g_signal_connect(menu_, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                         static_cast<StatusIconFallback*>(data)->held_.reset();
                     }),
                     this);
    for (const auto& entry : menu.entries()) {
        GtkWidget* item = nullptr;
        if (entry.kind == MenuEntry::Kind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The destroy notify frees the binding when the item's handler is released.
            g_signal_connect_data(
                item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* binding = static_cast<MenuBinding*>(data);
                    // Only the id and the shared callbacks are captured, so a click still queued
                    // after the icon is destroyed finds empty callbacks.
                    run_when_idle([id = binding->id, callbacks = binding->callbacks] {
                        if (callbacks->menu_event) callbacks->menu_event(id);
                    });
                }),
                new MenuBinding{entry.id, callbacks_},
                [](gpointer data, GClosure*) { delete static_cast<MenuBinding*>(data); },
                GConnectFlags(0));
        }
        // Each item must be shown on its own to appear in the menu.
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
}

void StatusIconFallback::on_button(int button, int type, unsigned /*time*/, double x, double y,
                                   void* raw_event) {
    TrayIconEvent event;
    event.id = spec_.id;
    event.x = x;
    event.y = y;
    switch (button) {
        case 1:
            event.button = MouseButton::Left;
            break;
        case 2:
            event.button = MouseButton::Middle;
            break;
        case 3:
            event.button = MouseButton::Right;
            break;
        // Buttons other than 1 to 3 are ignored entirely.
        default:
            return;
    }
    // A double click gives DoubleClick with no state set; GDK still delivers the single press
    // events around it, which arrive here as separate clicks.
    if (type == GDK_2BUTTON_PRESS) {
        event.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
        event.kind = TrayIconEvent::Kind::Click;
        event.state = type == GDK_BUTTON_PRESS ? ButtonState::Pressed : ButtonState::Released;
    } else {
        return;
    }
    // If the geometry is unavailable, the rect fields keep their default values, and
    // on_menu_release treats a zero width or height as unknown.
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) {
        event.rect_x = area.x;
        event.rect_y = area.y;
        event.rect_w = area.width;
        event.rect_h = area.height;
    }
    // A right press, or a left press when show_menu_on_left_click is set, opens the menu; releases
    // and double clicks never do.
    bool opens_menu = event.kind == TrayIconEvent::Kind::Click &&
                      event.state == ButtonState::Pressed &&
                      (event.button == MouseButton::Right ||
                       (event.button == MouseButton::Left && spec_.show_menu_on_left_click));
    if (opens_menu && menu_) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu_), static_cast<GdkEvent*>(raw_event));
        // The menu's grab takes the release from the icon; it still belongs to this click.
        held_ = event;
    }
    // The press is reported even when it opened the menu, and it is reported after the popup.
    if (callbacks_->tray_event) callbacks_->tray_event(event);
}

bool StatusIconFallback::on_menu_release(int button, double x, double y) {
    // The held press is used once: it is cleared before the checks, so a release of another button
    // passes to the menu and is forgotten.
    if (!held_) return false;
    TrayIconEvent event = *held_;
    held_.reset();
    if (button != button_number(event.button)) return false;
    // Over the icon, the release is the icon's; elsewhere it is the menu's and may pick an item.
    bool known = event.rect_w > 0 && event.rect_h > 0;
    bool inside = x >= event.rect_x && x < event.rect_x + event.rect_w && y >= event.rect_y &&
                  y < event.rect_y + event.rect_h;
    if (known && !inside) return false;
    // The release keeps the press's kind, button and rect, but takes the release's own position.
    event.state = ButtonState::Released;
    event.x = x;
    event.y = y;
    if (callbacks_->tray_event) callbacks_->tray_event(event);
    return true;
}

}  // namespace fw::detail::gtk

// Ends the deprecation suppression opened before the namespace.
G_GNUC_END_IGNORE_DEPRECATIONS
