#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "core/backend.h"
#include "framework/tray.h"

namespace fw::detail::gtk {

// A menu exported under the object path through the dbusmenu protocol, on the connection given.
// The connection is the one its tray item lives on, since hosts ask the item's bus name for the
// menu. A click on an enabled item is answered on the bus first; the item's id is handed to
// on_click afterwards, from the main context.
class DbusMenuExport {
  public:
    DbusMenuExport(GDBusConnection* connection, std::string object_path, const Menu& menu,
                   std::function<void(const std::string& item_id)> on_click);
    // A page-made menu, with its submenus and check items; a click hands the item's key to the
    // rendering's activate().
    DbusMenuExport(GDBusConnection* connection, std::string object_path, const MenuRendering& menu);
    ~DbusMenuExport();
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

    // False when the object could not be exported; error() then says why.
    bool exported() const { return registration_id_ != 0; }
    const std::string& error() const { return error_; }
    const std::string& object_path() const { return object_path_; }

  private:
    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* params,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error,
                                     gpointer self);

    // The dbusmenu methods, one each, with the call's parameters.
    void get_layout(GVariant* params, GDBusMethodInvocation* invocation);
    void get_group_properties(GVariant* params, GDBusMethodInvocation* invocation);
    void get_property(GVariant* params, GDBusMethodInvocation* invocation);
    void event_call(GVariant* params, GDBusMethodInvocation* invocation);
    void event_group(GVariant* params, GDBusMethodInvocation* invocation);
    void about_to_show(GVariant* params, GDBusMethodInvocation* invocation);
    void about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation);

    // The layout node of the item with the given dbusmenu id (0 is the root).
    GVariant* node(int id, int depth, const char* const* names) const;
    GVariant* properties(int id, const char* const* names) const;
    struct Node {
        MenuEntry entry;
        std::uint64_t key = 0;  // a page-made item's
        bool submenu = false;
        std::optional<bool> checked;  // check items
        std::vector<int> children;
    };
    const Node* entry(int id) const;
    bool known(int id) const { return id == 0 || entry(id) != nullptr; }
    void add_page_items(int parent, const std::vector<MenuItemView>& items);
    void register_object();
    // Hands a click on the item to on_click once the call is answered; false for an unknown id.
    bool event(int id, const std::string& kind);

    GDBusConnection* connection_;
    std::string object_path_;
    std::vector<Node> nodes_;  // dbusmenu id n is nodes_[n]; 0 is the root
    guint registration_id_ = 0;
    std::string error_;
    // Shared with clicks still queued in the main context.
    std::shared_ptr<std::function<void(const std::string&)>> on_click_;
    std::shared_ptr<std::function<void(std::uint64_t)>> on_activate_;
};

}  // namespace fw::detail::gtk
