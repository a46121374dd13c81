/*
 * Supports page-made menus: a table of predefined items, depth-first lookups in a MenuNode tree by
 * key, id or identity, and conversion of a tree into view structs. Pages refer to nodes through
 * resources: handle_for reuses the resource id stored on a node while it still resolves to that
 * node, and otherwise registers a new resource owned by the calling page and records its id on the
 * node. Closing a menu resource closes the menu on the main thread, and closing an item resource
 * only clears the node's stored id.
 */
#include "core/page_menu.h"

#include <array>
#include <atomic>

#include "app_inner.h"

namespace fw::detail {

namespace {

// Shared across threads, so concurrent callers of next_menu_key get distinct keys; the first key
// handed out is 1.
std::atomic<std::uint64_t> g_next_key{1};

// find_predefined searches this table in order, and predefined_names lists it in the same order.
constexpr std::array<PredefinedSpec, 14> kPredefined{{
    {"separator", "", ""},
    {"copy", "Copy", "Ctrl+C"},
    {"cut", "Cut", "Ctrl+X"},
    {"paste", "Paste", "Ctrl+V"},
    {"select_all", "Select All", "Ctrl+A"},
    {"undo", "Undo", "Ctrl+Z"},
    {"redo", "Redo", "Ctrl+Shift+Z"},
    {"minimize", "Minimize", ""},
    {"maximize", "Maximize", ""},
    {"fullscreen", "Toggle Full Screen", "F11"},
    {"hide", "Hide", ""},
    {"close_window", "Close Window", "Ctrl+W"},
    {"quit", "Quit", "Ctrl+Q"},
    {"about", "About", ""},
}};

// The node is copied into the view, then a Menu kind is shown as Submenu, since a menu nested
// under another item appears as a submenu. Children are converted recursively in their stored
// order.
MenuItemView item_view(const MenuNode& node) {
    MenuItemView v = node;
    if (node.kind == MenuNode::Kind::Menu) v.kind = MenuItemView::Kind::Submenu;
    for (const auto& child : node.items) v.items.push_back(item_view(*child));
    return v;
}

}  // namespace

// Item, and any value not listed, yield "item".
std::string_view kind_name(MenuNode::Kind kind) {
    switch (kind) {
        case MenuNode::Kind::Menu:
            return "menu";
        case MenuNode::Kind::Submenu:
            return "submenu";
        case MenuNode::Kind::Check:
            return "check";
        case MenuNode::Kind::Icon:
            return "icon";
        case MenuNode::Kind::Separator:
            return "separator";
        case MenuNode::Kind::Predefined:
            return "predefined";
        case MenuNode::Kind::Item:
            break;
    }
    return "item";
}

// Returns a pointer into the static table, valid for the life of the program, or nullptr for an
// unknown name.
const PredefinedSpec* find_predefined(std::string_view name) {
    for (const auto& p : kPredefined) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// Names are joined with ", ", e.g. "separator, copy, cut, ...".
std::string predefined_names() {
    std::string out;
    for (const auto& p : kPredefined) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

// Post-increment, so the caller gets the value before the increase.
std::uint64_t next_menu_key() { return g_next_key++; }

// Depth-first and pre-order; the root itself is not compared, and with duplicate keys the first
// one met in child order wins.
std::shared_ptr<MenuNode> find_by_key(const MenuNode& root, std::uint64_t key) {
    for (const auto& child : root.items) {
        if (child->key == key) return child;
        if (auto found = find_by_key(*child, key)) return found;
    }
    return nullptr;
}

// A separator with a matching id is skipped but its children are still searched, and the first
// non-separator match in depth-first order is returned.
std::shared_ptr<MenuNode> find_by_id(const MenuNode& root, std::string_view id) {
    for (const auto& child : root.items) {
        if (child->id == id && child->kind != MenuNode::Kind::Separator) return child;
        if (auto found = find_by_id(*child, id)) return found;
    }
    return nullptr;
}

// Compares by address, so a copy with equal fields does not count; the root itself is not counted
// as contained.
bool contains(const MenuNode& root, const MenuNode& node) {
    for (const auto& child : root.items) {
        if (child.get() == &node || contains(*child, node)) return true;
    }
    return false;
}

MenuView view_of(const MenuNode& menu) {
    MenuView v;
    v.key = menu.key;
    v.id = menu.id;
    for (const auto& child : menu.items) v.items.push_back(item_view(*child));
    return v;
}

// Does nothing once the application is gone. close_menu runs on the main thread, posted there when
// this is called from elsewhere; the lambda holds the app and the node so both stay alive until it
// runs.
void MenuResource::on_close() {
    auto app = app_.lock();
    if (!app) return;
    auto close = [app, node = node_] { app->menus.close_menu(*app, node); };
    if (app->backend->on_main_thread()) {
        close();
    } else {
        app->backend->post(std::move(close));
    }
}

// With the id cleared, the next handle_for for this node registers a fresh resource.
void MenuItemResource::on_close() { node_->rid = 0; }

// Kinds are checked before each static_cast, so a resource of any other kind is reported by name
// instead of being cast.
Result<std::shared_ptr<MenuNode>> find_menu_node(const AppHandle& app, ResourceId rid) {
    auto found = find_resource(app, rid);
    if (!found) return std::unexpected(found.error());
    const auto& r = *found;
    if (r->kind() == MenuResource::kKind) return static_cast<MenuResource&>(*r).node();
    if (r->kind() == MenuItemResource::kKind) return static_cast<MenuItemResource&>(*r).node();
    return fail("resource " + std::to_string(rid) + " is a " + std::string(r->kind()) +
                ", not a menu or a menu item");
}

Result<ResourceId> handle_for(const CommandContext& context,
                              const std::shared_ptr<MenuNode>& node) {
    // A stored id that was closed, or now names another node, fails this check and a new resource
    // is made below.
    if (node->rid != 0) {
        if (auto found = find_menu_node(context.app, node->rid); found && *found == node)
            return node->rid;
    }
    std::shared_ptr<Resource> resource;
    // Only a Menu node gets a MenuResource, which needs the application to close the menu later;
    // every other kind gets an item resource.
    if (node->kind == MenuNode::Kind::Menu) {
        resource = std::make_shared<MenuResource>(node, context.app.inner());
    } else {
        resource = std::make_shared<MenuItemResource>(node);
    }
    // The resource is owned by the calling page and counts against its budget; on refusal
    // node->rid stays as it was.
    auto rid = add_resource(context.app, std::move(resource), context.page_id);
    if (!rid) return rid;
    node->rid = *rid;
    return node->rid;
}

}  // namespace fw::detail
