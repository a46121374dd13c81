#include "backend/gtk/tray_dbusmenu.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "backend/gtk/tray_idle.h"

namespace fw::detail::gtk {

namespace {

using ClickHandler = std::shared_ptr<std::function<void(const std::string&)>>;

struct ItemBinding {
    std::string id;
    ClickHandler on_click;
};

void on_item_activated(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer data) {
    // The server passes on any click a host sends, a disabled item's too.
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
    auto* binding = static_cast<ItemBinding*>(data);
    // The bus call that carried the click is answered when this signal handler has returned.
    run_when_idle([id = binding->id, on_click = binding->on_click] {
        if (*on_click) (*on_click)(id);
    });
}

}  // namespace

DbusMenuExport::DbusMenuExport(const std::string& object_path, const Menu& menu,
                               std::function<void(const std::string&)> on_click)
    : object_path_(object_path),
      on_click_(std::make_shared<std::function<void(const std::string&)>>(std::move(on_click))) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    int next_id = 1;
    for (const auto& entry : menu.entries()) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id++);
        if (entry.kind == MenuEntry::Kind::Separator) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                                entry.enabled);
            g_signal_connect_data(
                item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                new ItemBinding{entry.id, on_click_},
                [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
                GConnectFlags(0));
        }
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    server_ = dbusmenu_server_new(object_path_.c_str());
    dbusmenu_server_set_root(server_, root);
    g_object_unref(root);
}

DbusMenuExport::~DbusMenuExport() {
    // Clicks already queued find an empty handler.
    *on_click_ = nullptr;
    g_object_unref(server_);
}

}  // namespace fw::detail::gtk
