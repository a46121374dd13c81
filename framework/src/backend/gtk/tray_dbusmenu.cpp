/*
 * Exports a fixed menu on a D-Bus connection through the dbusmenu interface that tray hosts read.
 * Either constructor flattens the menu into nodes_, where index 0 is the root and every node lists
 * its children's indices, then registers the object with two static callbacks. on_method_call
 * dispatches by method name to member handlers, which read nodes_ to build layouts and property
 * maps. Clicks on enabled items are handed to run_when_idle and reach either a key-based activate
 * handler or an id-based click handler, both held in shared_ptrs that the destructor empties so
 * that clicks still queued do nothing.
 */
#include "tray_dbusmenu.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "tray_idle.h"

namespace fw::detail::gtk {

namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The menu never changes once exported, so its layout has one revision.
constexpr guint32 kRevision = 1;

// The description GDBus checks incoming calls against; menu_interface_info parses it once.
constexpr const char* kMenuIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* menu_interface_info() {
    // The static is initialized once, thread-safely, and kept for the process's life; if the XML
    // fails to parse, each call returns null and registration is skipped.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuIntrospection, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, kMenuInterface) : nullptr;
}

// An empty list of names asks for every property.
bool wanted(const char* const* names, const char* name) {
    // names is a null-terminated list as produced by ^a&s; a null pointer and an empty list both
    // select every property.
    if (!names || !*names) return true;
    for (auto* n = names; *n; ++n) {
        if (std::strcmp(*n, name) == 0) return true;
    }
    return false;
}

void add(GVariantBuilder* props, const char* const* names, const char* name, GVariant* value) {
    if (wanted(names, name)) {
        g_variant_builder_add(props, "{sv}", name, value);
    } else {
        // An unwanted value is still the floating reference fresh from g_variant_new, so ref_sink
        // followed by unref frees it; a wanted one is consumed by the builder.
        g_variant_unref(g_variant_ref_sink(value));
    }
}

GVariant* id_list(const std::vector<gint32>& ids) {
    // Floating, so the enclosing g_variant_new's @ai takes ownership of it.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32));
}

void return_unknown_item(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
}

}  // namespace

DbusMenuExport::DbusMenuExport(GDBusConnection* connection, std::string object_path,
                               const Menu& menu, std::function<void(const std::string&)> on_click)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      object_path_(std::move(object_path)),
      on_click_(std::make_shared<std::function<void(const std::string&)>>(std::move(on_click))),
      on_activate_(std::make_shared<std::function<void(std::uint64_t)>>()) {
    // Slot 0 is the root; for three entries the ids become 1, 2 and 3, and the root's children {1,
    // 2, 3}.
    nodes_.emplace_back();
    for (const auto& e : menu.entries()) {
        nodes_[0].children.push_back(int(nodes_.size()));
        // Key 0, no submenu and no check state, so clicks on these items reach on_click with the
        // entry's id.
        nodes_.push_back(Node{e, 0, false, std::nullopt, {}});
    }
    register_object();
}

// The click handler stays empty here, so only items with a nonzero key lead anywhere when clicked.
DbusMenuExport::DbusMenuExport(GDBusConnection* connection, std::string object_path,
                               const MenuRendering& menu)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      object_path_(std::move(object_path)),
      on_click_(std::make_shared<std::function<void(const std::string&)>>()),
      on_activate_(std::make_shared<std::function<void(std::uint64_t)>>(menu.activate)) {
    nodes_.emplace_back();
    add_page_items(0, menu.menu.items);
    register_object();
}

// Depth-first: an item's id is taken before its submenu is added. For items [A, Sub[B, C], D]
// under the root, A=1, Sub=2, B=3, C=4, D=5, the root's children are {1, 2, 5} and Sub's are {3,
// 4}.
void DbusMenuExport::add_page_items(int parent, const std::vector<MenuItemView>& items) {
    for (const auto& v : items) {
        int id = int(nodes_.size());
        nodes_[std::size_t(parent)].children.push_back(id);
        Node n;
        n.entry.kind = v.kind == MenuItemView::Kind::Separator ? MenuEntry::Kind::Separator
                                                               : MenuEntry::Kind::Item;
        n.entry.id = v.id;
        n.entry.text = v.text;
        n.entry.enabled = v.enabled;
        n.key = v.key;
        n.submenu = v.kind == MenuItemView::Kind::Submenu;
        // Only check items get a value, and its presence is what makes properties report a toggle.
        if (v.kind == MenuItemView::Kind::Check) n.checked = v.checked;
        nodes_.push_back(std::move(n));
        if (v.kind == MenuItemView::Kind::Submenu) add_page_items(id, v.items);
    }
}

void DbusMenuExport::register_object() {
    // Static because GDBus keeps the vtable pointer while the object is registered; this export is
    // the user data, and the destructor ends the registration.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    GError* err = nullptr;
    if (auto* info = menu_interface_info()) {
        registration_id_ = g_dbus_connection_register_object(connection_, object_path_.c_str(),
                                                             info, &vtable, this, nullptr, &err);
    }
    // Zero covers both a failed registration and an interface description that did not parse;
    // error_ keeps the reason.
    if (registration_id_ == 0) {
        error_ = err ? err->message : "the menu's interface description is invalid";
        g_clear_error(&err);
    }
}

// Emptied rather than released: closures queued by event share these handlers and test them when
// they run.
DbusMenuExport::~DbusMenuExport() {
    // Clicks already queued find an empty handler.
    *on_click_ = nullptr;
    *on_activate_ = nullptr;
    if (registration_id_) g_dbus_connection_unregister_object(connection_, registration_id_);
    g_object_unref(connection_);
}

const DbusMenuExport::Node* DbusMenuExport::entry(int id) const {
    // The root and any id outside nodes_ give null.
    if (id < 1 || std::size_t(id) >= nodes_.size()) return nullptr;
    return &nodes_[std::size_t(id)];
}

GVariant* DbusMenuExport::properties(int id, const char* const* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The root only reports that its children are shown as a submenu.
    if (id == 0) {
        add(&props, names, "children-display", g_variant_new_string("submenu"));
    } else if (const Node* n = entry(id)) {
        const MenuEntry* e = &n->entry;
        if (e->kind == MenuEntry::Kind::Separator) {
            add(&props, names, "type", g_variant_new_string("separator"));
        } else {
            add(&props, names, "label", g_variant_new_string(e->text.c_str()));
            add(&props, names, "enabled", g_variant_new_boolean(e->enabled));
        }
        if (n->submenu) add(&props, names, "children-display", g_variant_new_string("submenu"));
        // toggle-state is 1 when checked and 0 when unchecked.
        if (n->checked) {
            add(&props, names, "toggle-type", g_variant_new_string("checkmark"));
            add(&props, names, "toggle-state", g_variant_new_int32(*n->checked ? 1 : 0));
        }
        add(&props, names, "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

GVariant* DbusMenuExport::node(int id, int depth, const char* const* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // A depth of 0 asks for no children, a negative one for all.
    if (depth != 0) {
        for (int child : nodes_[std::size_t(id)].children) {
            g_variant_builder_add(&children, "v", node(child, depth - 1, names));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

// false only for an unknown id; an unsupported event kind, a separator, a submenu or a disabled
// item is accepted and ignored.
bool DbusMenuExport::event(int id, const std::string& kind) {
    if (!known(id)) return false;
    const Node* n = entry(id);
    // Hosts pass on any click, a disabled item's too.
    if (kind != "clicked" || !n || n->submenu || n->entry.kind != MenuEntry::Kind::Item ||
        !n->entry.enabled)
        return true;
    // A nonzero key goes to the activate handler, otherwise the entry's string id goes to the
    // click handler; each closure captures the shared handler, not this, so it runs safely after
    // the export is gone.
    if (n->key != 0) {
        run_when_idle([key = n->key, on_activate = on_activate_] {
            if (*on_activate) (*on_activate)(key);
        });
        return true;
    }
    run_when_idle([id = n->entry.id, on_click = on_click_] {
        if (*on_click) (*on_click)(id);
    });
    return true;
}

void DbusMenuExport::get_layout(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 parent = 0, depth = -1;
    const gchar** names = nullptr;
    // parent 0 and depth -1 ask for the whole tree; ^a&s allocates an array of strings borrowed
    // from params, so only the array itself is freed below.
    g_variant_get(params, "(ii^a&s)", &parent, &depth, &names);
    if (known(parent)) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", kRevision, node(parent, depth, names)));
    } else {
        return_unknown_item(invocation, parent);
    }
    g_free(names);
}

void DbusMenuExport::get_group_properties(GVariant* params, GDBusMethodInvocation* invocation) {
    GVariant* ids = nullptr;
    const gchar** names = nullptr;
    g_variant_get(params, "(@ai^a&s)", &ids, &names);
    gsize count = 0;
    auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (gsize i = 0; i < count; ++i) {
        // Unknown ids are left out of the reply instead of failing the call.
        if (known(list[i]))
            g_variant_builder_add(&out, "(i@a{sv})", list[i], properties(list[i], names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    g_variant_unref(ids);
    g_free(names);
}

void DbusMenuExport::get_property(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(params, "(i&s)", &id, &prop);
    // A one-name list makes properties build only the property asked for, so the lookup finds it
    // or nothing.
    const char* names[] = {prop, nullptr};
    GVariant* props = known(id) ? properties(id, names) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, prop, nullptr) : nullptr;
    // An unknown id and a property the item lacks, such as label on a separator, both answer
    // InvalidArgs.
    if (value) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu item %d has no property %s", id, prop);
    }
    // The builder's result is floating, so ref_sink then unref frees it.
    if (props) g_variant_unref(g_variant_ref_sink(props));
}

void DbusMenuExport::event_call(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* kind = nullptr;
    // Null targets make g_variant_get skip the data and timestamp.
    g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
    // Answered before the click is handed on: the handler may end the process.
    if (known(id)) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        event(id, kind);
    } else {
        return_unknown_item(invocation, id);
    }
}

void DbusMenuExport::event_group(GVariant* params, GDBusMethodInvocation* invocation) {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    std::vector<gint32> errors;
    std::vector<std::pair<gint32, std::string>> accepted;
    gint32 id = 0;
    const gchar* kind = nullptr;
    // g_variant_iter_loop frees the previous round's values, so each kind is copied into a
    // std::string before the next round.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &kind, nullptr, nullptr)) {
        if (known(id)) {
            accepted.emplace_back(id, kind);
        } else {
            errors.push_back(id);
        }
    }
    g_variant_iter_free(events);
    // Known events are handed on only after the reply is sent, for the same reason as in
    // event_call.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", id_list(errors)));
    for (const auto& [accepted_id, accepted_kind] : accepted) event(accepted_id, accepted_kind);
}

void DbusMenuExport::about_to_show(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (known(id)) {
        // The layout never changes, so no update is ever needed.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {
        return_unknown_item(invocation, id);
    }
}

void DbusMenuExport::about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation) {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    gsize count = 0;
    auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    std::vector<gint32> errors;
    for (gsize i = 0; i < count; ++i) {
        if (!known(list[i])) errors.push_back(list[i]);
    }
    g_variant_unref(ids);
    // updatesNeeded is always empty for the same reason; only unknown ids are reported.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai@ai)", id_list({}), id_list(errors)));
}

void DbusMenuExport::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* method, GVariant* params,
                                    GDBusMethodInvocation* invocation, gpointer data) {
    using Handler = void (DbusMenuExport::*)(GVariant*, GDBusMethodInvocation*);
    static constexpr std::pair<std::string_view, Handler> kMethods[] = {
        {"GetLayout", &DbusMenuExport::get_layout},
        {"GetGroupProperties", &DbusMenuExport::get_group_properties},
        {"GetProperty", &DbusMenuExport::get_property},
        {"Event", &DbusMenuExport::event_call},
        {"EventGroup", &DbusMenuExport::event_group},
        {"AboutToShow", &DbusMenuExport::about_to_show},
        {"AboutToShowGroup", &DbusMenuExport::about_to_show_group},
    };
    auto* self = static_cast<DbusMenuExport*>(data);
    // GDBus has already matched the arguments against the introspection signatures, so the
    // handlers read params without checking their types.
    for (const auto& [name, handle] : kMethods) {
        if (name == method) return (self->*handle)(params, invocation);
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
}

GVariant* DbusMenuExport::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* property, GError** error,
                                          gpointer) {
    std::string name = property;
    // Fixed answers: protocol version 3, left-to-right text, normal status and no icon theme
    // paths.
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace fw::detail::gtk
