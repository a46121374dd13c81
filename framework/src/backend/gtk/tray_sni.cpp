/*
 * Exports one tray icon as a StatusNotifierItem object at kItemPath and answers the host's calls
 * on it. The constructor picks one of two cached interface descriptions, with or without a Menu
 * property, and registers the object on the given connection. Property reads are served from the
 * TraySpec copied at construction. Activate, ContextMenu and SecondaryActivate calls are answered
 * at once and then turned into TrayIconEvents handed to on_event through run_when_idle. The shared
 * on_event_ is emptied in the destructor, so events still queued at that point reach no one.
 */
#include "tray_sni.h"

#include "tray_idle.h"
#include "tray_pixmap.h"

namespace fw::detail::gtk {

namespace {

// The same name is used to pick the interface out of the parsed description.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The menu marker below is swapped for the Menu property or for nothing before this text is
// parsed.
constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <!--menu-->
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// The marker occurs exactly once in kItemIntrospection, so the find below never returns npos.
constexpr std::string_view kMenuMarker = "<!--menu-->";

// An icon without a menu has no Menu property at all: hosts would ask a path with nothing there.
GDBusInterfaceInfo* item_interface_info(bool with_menu) {
    // Index 0 holds the description without a menu and index 1 the one with it, so each variant is
    // parsed once. A failed parse leaves null, and parsing is tried again on the next call.
    static GDBusNodeInfo* nodes[2] = {};
    auto& node = nodes[with_menu];
    if (!node) {
        std::string xml = kItemIntrospection;
        xml.replace(xml.find(kMenuMarker), kMenuMarker.size(),
                    with_menu ? R"(<property name="Menu" type="o" access="read"/>)" : "");
        node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    }
    return node ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// A fresh empty a(iiay) for each pixmap property that has no image; each property read returns a
// new value.
GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The connection is referenced for the item's lifetime, and the spec is copied, so later reads
// show the values given here.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, const TraySpec& spec,
                                       Options options)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      spec_(spec),
      options_(std::move(options)),
      on_event_(std::make_shared<std::function<void(const TrayIconEvent&)>>(options_.on_event)) {
    // With no set_property handler, every property is read-only, as the introspection declares.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    GError* err = nullptr;
    // A non-empty menu_path selects the description that carries the Menu property.
    if (auto* info = item_interface_info(!options_.menu_path.empty())) {
        registration_id_ = g_dbus_connection_register_object(connection_, kItemPath, info, &vtable,
                                                             this, nullptr, &err);
    }
    // A zero id comes either from a failed registration, which sets err, or from a description
    // that failed to parse, which does not; hence the fixed message.
    if (registration_id_ == 0) {
        error_ = err ? err->message : "the item's interface description is invalid";
        g_clear_error(&err);
    }
}

StatusNotifierItem::~StatusNotifierItem() {
    *on_event_ = nullptr;
    if (registration_id_) g_dbus_connection_unregister_object(connection_, registration_id_);
    g_object_unref(connection_);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* params,
                                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    std::string name = method;
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::Click;
    event.id = self->spec_.id;
    bool deliver = true;
    if (name == "Activate") {
        event.button = MouseButton::Left;
        event.state = ButtonState::Released;
    } else if (name == "ContextMenu") {
        // The host opens the exported menu itself on this press.
        event.button = MouseButton::Right;
        event.state = ButtonState::Pressed;
    } else if (name == "SecondaryActivate") {
        event.button = MouseButton::Middle;
        event.state = ButtonState::Released;
    } else {
        // Scroll and any other method is still answered below, but produces no event.
        deliver = false;
    }
    if (deliver) {
        gint32 x = 0, y = 0;
        // The introspection gives all three delivered methods the arguments (ii): the host's x and
        // y.
        g_variant_get(params, "(ii)", &x, &y);
        event.x = x;
        event.y = y;
    }
    // The empty reply goes out before any handler runs, so a slow handler cannot stall the host's
    // call.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!deliver) return;
    // The lambda holds the shared handler and a copy of the event rather than self, so the item
    // may be destroyed before the idle callback runs.
    run_when_idle([on_event = self->on_event_, event] {
        if (*on_event) (*on_event)(event);
    });
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError** error,
                                              gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const auto& spec = self->spec_;
    std::string name = property;
    // Category and Status are constant: the item always reports itself as an active application
    // status icon.
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(spec.id.c_str());
    // An absent title is reported as an empty string, not as an error.
    if (name == "Title") return g_variant_new_string(spec.title.value_or("").c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // No named icons are used; the image is carried only through IconPixmap.
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "IconPixmap") return self->pixmap();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmap();
    if (name == "ToolTip") {
        // The tooltip tuple is icon name, pixmap, title and description; the spec's tooltip text
        // fills the title slot and the rest stay empty.
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), spec.tooltip.value_or("").c_str(),
                             "");
    }
    // Hosts open the menu themselves on a left click of an item that is a menu, and never call
    // Activate then: the left click is kept for Activate, the right one opens the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Menu is answered only when a menu path was given; otherwise it falls through to the
    // unknown-property error.
    if (name == "Menu" && !self->options_.menu_path.empty())
        return g_variant_new_object_path(self->options_.menu_path.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// A one-entry array holding the image at its own size. A missing image, or one with zero width or
// height, gives an empty array. A 2 by 1 image, for example, yields the entry (2, 1, 8 bytes).
GVariant* StatusNotifierItem::pixmap() const {
    if (!spec_.image || spec_.image->width == 0 || spec_.image->height == 0) return empty_pixmap();
    auto argb = rgba_to_argb32(*spec_.image);
    // The element size is 1 for bytes; the data is copied into the variant, so the local vector
    // may go away afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* entry =
        g_variant_new("(ii@ay)", gint32(spec_.image->width), gint32(spec_.image->height), bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
}

}  // namespace fw::detail::gtk
