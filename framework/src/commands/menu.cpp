// The "menu" group: page-made menus and their items, held in the resource table, shown as a
// window's menu bar, every window's bar, or a popup.

#include <algorithm>
#include <cmath>

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/value_readers.h"
#include "menu_items.h"

namespace fw::detail {

namespace {

using json = nlohmann::json;
using Node = MenuNode;

// Every field is optional, and ItemDescription is built from these fields, so one command can make
// a menu or any kind of item.
struct NewArgs {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<std::string> accelerator;
    std::optional<IconSource> icon;
    std::optional<std::string> item;
    std::optional<std::vector<ItemDescription>> items;
    // When given, the handler is passed to build_node; add_items passes the container's handler to
    // the items it builds.
    Channel handler;
};

struct RidArgs {
    ResourceId rid = 0;
};

// position is read only by "insert". append passes nullopt, and prepend passes 0.
struct ItemsArgs {
    ResourceId rid = 0;
    std::vector<ItemDescription> items;
    std::uint32_t position = 0;
};

// item is the resource id of a child node, not its position; remove_at takes a position.
struct RemoveArgs {
    ResourceId rid = 0;
    ResourceId item = 0;
};

struct PositionArgs {
    ResourceId rid = 0;
    std::uint32_t position = 0;
};

// id is the page's own item id (a string), not a resource id.
struct GetArgs {
    ResourceId rid = 0;
    std::string id;
};

struct TextArgs {
    ResourceId rid = 0;
    std::string text;
};

struct FlagArgs {
    ResourceId rid = 0;
    bool value = false;
};

// Without an accelerator (or with null) the item's is taken off; likewise the icon.
struct AcceleratorArgs {
    ResourceId rid = 0;
    std::optional<std::string> accelerator;
};

struct IconArgs {
    ResourceId rid = 0;
    std::optional<IconSource> icon;
};

// When window is absent, the calling page's window is used. When at is absent, no anchor is passed
// to popup.
struct PopupArgs {
    ResourceId rid = 0;
    std::optional<std::string> window;
    std::optional<MenuAnchor> at;
};

struct WindowMenuArgs {
    ResourceId rid = 0;
    std::optional<std::string> window;
};

struct DefaultArgs {
    Channel handler;
};

// Read only so that the two nsapp commands accept their argument; it is never used.
struct NsAppArgs {
    std::optional<ResourceId> rid;
};

// The object must have exactly the keys "x" and "y", so {"x":1,"y":2,"z":3} is rejected. NaN and
// infinity are rejected as well.
Result<MenuAnchor> read_anchor(const json& v) {
    if (!v.is_object() || v.size() != 2 || !v.contains("x") || !v.contains("y"))
        return readers::expected("a position {\"x\", \"y\"}", v);
    auto x = readers::as_number(v["x"]);
    auto y = readers::as_number(v["y"]);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
        return fail("the position's \"x\" and \"y\" must be finite numbers");
    return MenuAnchor{*x, *y};
}

// The menu or submenu under the id.
Result<std::shared_ptr<Node>> container(CommandContext& c, ResourceId rid) {
    // A lookup failure, such as an unknown or wrong-kind id, is passed through unchanged.
    auto node = find_menu_node(c.app, rid);
    if (!node) return node;
    if (!(*node)->holds_items()) {
        return fail("resource " + std::to_string(rid) + " is a menu item of kind \"" +
                    std::string(kind_name((*node)->kind)) + "\", not a menu or submenu");
    }
    return node;
}

// Only a top-level Menu is accepted, not a Submenu, because the result is used as a window's or
// the app's menu bar.
Result<std::shared_ptr<Node>> top_menu(CommandContext& c, ResourceId rid) {
    auto node = find_menu_node(c.app, rid);
    if (!node) return node;
    if ((*node)->kind != Node::Kind::Menu) {
        return fail("resource " + std::to_string(rid) + " is a menu item of kind \"" +
                    std::string(kind_name((*node)->kind)) + "\", not a menu");
    }
    return node;
}

// The item under the id, if its kind has the property.
Result<std::shared_ptr<Node>> item_with(CommandContext& c, ResourceId rid, std::string_view what,
                                        std::initializer_list<Node::Kind> kinds) {
    auto node = find_menu_node(c.app, rid);
    if (!node) return node;
    // The message says what the node is instead, so a menu is named "a menu" and not given as an
    // item kind.
    if (std::ranges::find(kinds, (*node)->kind) == kinds.end()) {
        std::string what_it_is =
            (*node)->kind == Node::Kind::Menu
                ? "a menu"
                : "a menu item of kind \"" + std::string(kind_name((*node)->kind)) + "\"";
        return fail("resource " + std::to_string(rid) + " is " + what_it_is + ", which has no " +
                    std::string(what));
    }
    return node;
}

// The kinds that carry text and an enabled state; text, set_text, is_enabled and set_enabled all
// use this list.
constexpr std::initializer_list<Node::Kind> kTexted{Node::Kind::Submenu, Node::Kind::Item,
                                                    Node::Kind::Check, Node::Kind::Icon,
                                                    Node::Kind::Predefined};
// The kinds that may carry an accelerator; it is the same as kTexted without Submenu.
constexpr std::initializer_list<Node::Kind> kKeyed{Node::Kind::Item, Node::Kind::Check,
                                                   Node::Kind::Icon, Node::Kind::Predefined};

// Every command that changes a menu tree returns through here, so the menu registry is told about
// each change. The result defaults to JSON null.
CommandResult done(CommandContext& c, json value = nullptr) {
    menus(c.app).changed(*c.app.inner());
    return value;
}

// The node as the page sees it, with its handle; fails when the page may hold no more handles.
CommandResult described(CommandContext& c, const std::shared_ptr<Node>& node) {
    auto d = describe(c, node);
    if (!d) return command_failed(d.error());
    return std::move(*d);
}

// A description's mistakes are the page's: they come back as bad arguments.
std::unexpected<CommandError> bad_description(const Error& e) { return bad_arguments(e.text()); }

CommandResult new_menu(CommandContext& c, NewArgs a) {
    // Resolved here, so that a bad id is named as the argument it came in.
    auto icon = resolve_icon(c.app, a.icon);
    if (!icon) return bad_arguments(icon.error().text());
    // The resolved icon replaces the page's value before build_node reads it.
    if (*icon) a.icon = IconSource{std::move(**icon)};
    ItemDescription d{a.kind,        a.id,   a.text, a.enabled, a.checked,
                      a.accelerator, a.icon, a.item, a.items,   std::nullopt};
    // A build failure comes from the page's description, so it is reported as bad arguments.
    auto node = build_node(c, d, a.handler, "menu", "");
    if (!node) return bad_description(node.error());
    return described(c, *node);
}

// A position equal to the item count appends. With 3 items, position 3 is accepted and position 4
// fails.
CommandResult add_items(CommandContext& c, ResourceId rid, const std::vector<ItemDescription>& d,
                        std::optional<std::uint32_t> position) {
    auto into = container(c, rid);
    if (!into) return command_failed(into.error());
    auto& items = (*into)->items;
    std::size_t at = position.value_or(static_cast<std::uint32_t>(items.size()));
    if (at > items.size()) {
        return command_failed("position " + std::to_string(at) + " is past the end of menu " +
                              std::to_string(rid) + ", which has " + std::to_string(items.size()) +
                              " items");
    }
    // Everything is built before anything is inserted, so a bad description leaves the menu
    // unchanged.
    auto built = build_items(c, **into, d, (*into)->handler);
    if (!built) return bad_description(built.error());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), built->begin(), built->end());
    return done(c);
}

// Only direct children are searched, by node identity, so an item inside a nested submenu gives
// "not in menu".
CommandResult remove(CommandContext& c, RemoveArgs args) {
    auto from = container(c, args.rid);
    if (!from) return command_failed(from.error());
    auto item = find_menu_node(c.app, args.item);
    if (!item) return command_failed(item.error());
    auto& items = (*from)->items;
    auto it = std::ranges::find(items, *item);
    if (it == items.end()) {
        return command_failed("menu item " + std::to_string(args.item) + " is not in menu " +
                              std::to_string(args.rid));
    }
    items.erase(it);
    return done(c);
}

// The removed node's description is made before erasing, so the page receives the removed item's
// handle. If no handle can be given, nothing is removed.
CommandResult remove_at(CommandContext& c, PositionArgs args) {
    auto from = container(c, args.rid);
    if (!from) return command_failed(from.error());
    auto& items = (*from)->items;
    if (args.position >= items.size()) {
        return command_failed("position " + std::to_string(args.position) +
                              " is past the end of menu " + std::to_string(args.rid) +
                              ", which has " + std::to_string(items.size()) + " items");
    }
    auto removed = described(c, items[args.position]);
    if (!removed) return removed;
    items.erase(items.begin() + args.position);
    return done(c, std::move(*removed));
}

// The first description failure aborts the whole list; a partial array is never returned.
CommandResult items(CommandContext& c, RidArgs args) {
    auto from = container(c, args.rid);
    if (!from) return command_failed(from.error());
    json out = json::array();
    for (const auto& item : (*from)->items) {
        auto d = described(c, item);
        if (!d) return d;
        out.push_back(std::move(*d));
    }
    return out;
}

// A missing id gives null rather than a failure.
CommandResult get(CommandContext& c, GetArgs args) {
    auto from = container(c, args.rid);
    if (!from) return command_failed(from.error());
    auto found = find_by_id(**from, args.id);
    if (!found) return nullptr;
    return described(c, found);
}

CommandResult text(CommandContext& c, RidArgs args) {
    auto node = item_with(c, args.rid, "text", kTexted);
    if (!node) return command_failed(node.error());
    return (*node)->text;
}

CommandResult set_text(CommandContext& c, TextArgs args) {
    auto node = item_with(c, args.rid, "text", kTexted);
    if (!node) return command_failed(node.error());
    (*node)->text = std::move(args.text);
    return done(c);
}

CommandResult is_enabled(CommandContext& c, RidArgs args) {
    auto node = item_with(c, args.rid, "enabled state", kTexted);
    if (!node) return command_failed(node.error());
    return (*node)->enabled;
}

CommandResult set_enabled(CommandContext& c, FlagArgs args) {
    auto node = item_with(c, args.rid, "enabled state", kTexted);
    if (!node) return command_failed(node.error());
    (*node)->enabled = args.value;
    return done(c);
}

// Check state exists only on Check items, even though other kinds have an enabled state.
CommandResult is_checked(CommandContext& c, RidArgs args) {
    auto node = item_with(c, args.rid, "check state", {Node::Kind::Check});
    if (!node) return command_failed(node.error());
    return (*node)->checked;
}

CommandResult set_checked(CommandContext& c, FlagArgs args) {
    auto node = item_with(c, args.rid, "check state", {Node::Kind::Check});
    if (!node) return command_failed(node.error());
    (*node)->checked = args.value;
    return done(c);
}

CommandResult set_accelerator(CommandContext& c, AcceleratorArgs args) {
    auto node = item_with(c, args.rid, "accelerator", kKeyed);
    if (!node) return command_failed(node.error());
    (*node)->accelerator = args.accelerator.value_or("");
    return done(c);
}

// The node's kind is checked before the icon is resolved, so a wrong node is reported as a command
// failure and a bad icon as bad arguments.
CommandResult set_icon(CommandContext& c, IconArgs args) {
    auto node = item_with(c, args.rid, "icon", {Node::Kind::Icon});
    if (!node) return command_failed(node.error());
    auto icon = resolve_icon(c.app, args.icon);
    if (!icon) return bad_arguments(icon.error().text());
    (*node)->icon = std::move(*icon);
    return done(c);
}

// Any container can be popped up, submenus included. The result is null on success.
CommandResult popup(CommandContext& c, PopupArgs args) {
    auto menu = container(c, args.rid);
    if (!menu) return command_failed(menu.error());
    auto& app = *c.app.inner();
    if (auto r = menus(c.app).popup(app, args.window.value_or(c.window_label), *menu, args.at); !r)
        return command_failed(r.error());
    return nullptr;
}

// A null result means there was no previous menu, it is already closed, or it never got a handle
// (rid 0).
json previous_handle(const std::shared_ptr<Node>& previous) {
    // The handle the page had on it, while that is still open.
    if (!previous || previous->closed || previous->rid == 0) return nullptr;
    return previous->rid;
}

// Answers with the handle of the menu that the window showed before this one, or null as
// previous_handle decides.
CommandResult set_as_window_menu(CommandContext& c, WindowMenuArgs args) {
    auto menu = top_menu(c, args.rid);
    if (!menu) return command_failed(menu.error());
    auto& app = *c.app.inner();
    auto previous = menus(c.app).set_window_menu(app, args.window.value_or(c.window_label), *menu);
    if (!previous) return command_failed(previous.error());
    return previous_handle(*previous);
}

// Like set_as_window_menu, but it sets the bar for every window through set_app_menu.
CommandResult set_as_app_menu(CommandContext& c, RidArgs args) {
    auto menu = top_menu(c, args.rid);
    if (!menu) return command_failed(menu.error());
    auto& app = *c.app.inner();
    auto previous = menus(c.app).set_app_menu(app, *menu);
    if (!previous) return command_failed(previous.error());
    return previous_handle(*previous);
}

// These two helpers build descriptions only for create_default.
ItemDescription predefined(std::string name) {
    ItemDescription d;
    d.kind = "predefined";
    d.item = std::move(name);
    return d;
}

ItemDescription submenu(std::string text, std::vector<ItemDescription> items) {
    ItemDescription d;
    d.kind = "submenu";
    d.text = std::move(text);
    d.items = std::move(items);
    return d;
}

// Builds a standard File, Edit, View, Window and Help bar from predefined items. A build error
// here is a command failure, not bad arguments, because the description is not the page's.
CommandResult create_default(CommandContext& c, DefaultArgs args) {
    ItemDescription d;
    d.items = std::vector<ItemDescription>{
        submenu("File", {predefined("close_window"), predefined("quit")}),
        submenu("Edit",
                {predefined("undo"), predefined("redo"), predefined("separator"), predefined("cut"),
                 predefined("copy"), predefined("paste"), predefined("select_all")}),
        submenu("View", {predefined("fullscreen")}),
        submenu("Window", {predefined("minimize"), predefined("maximize"), predefined("separator"),
                           predefined("close_window")}),
        submenu("Help", {predefined("about")}),
    };
    auto node = build_node(c, d, args.handler, "menu", "");
    if (!node) return command_failed(node.error());
    return described(c, *node);
}

// Both nsapp commands answer not_supported_here whatever rid they are given.
CommandResult not_on_linux(CommandContext&, NsAppArgs) { return not_supported_here(); }

}  // namespace

// Every menu command runs on RunOn::MainThread.
CommandGroup menu_commands() {
    using namespace readers;
    constexpr auto main_thread = RunOn::MainThread;
    auto u32 = as_u32;
    return {
        "menu",
        {
            command<NewArgs>("new", main_thread,
                             {optional_arg("kind", &NewArgs::kind, as_text),
                              optional_arg("id", &NewArgs::id, as_text),
                              optional_arg("text", &NewArgs::text, as_text),
                              optional_arg("enabled", &NewArgs::enabled, as_flag),
                              optional_arg("checked", &NewArgs::checked, as_flag),
                              optional_arg("accelerator", &NewArgs::accelerator, read_accelerator),
                              optional_arg("icon", &NewArgs::icon, read_icon),
                              optional_arg("item", &NewArgs::item, as_text),
                              optional_arg("items", &NewArgs::items, read_item_list),
                              optional_arg("handler", &NewArgs::handler, as_channel)},
                             new_menu),
            command<ItemsArgs>(
                "append", main_thread,
                {arg("rid", &ItemsArgs::rid, u32), arg("items", &ItemsArgs::items, read_item_list)},
                [](CommandContext& c, ItemsArgs a) {
                    // nullopt makes add_items use the current item count, so the items go at the
                    // end.
                    return add_items(c, a.rid, a.items, std::nullopt);
                }),
            command<ItemsArgs>(
                "prepend", main_thread,
                {arg("rid", &ItemsArgs::rid, u32), arg("items", &ItemsArgs::items, read_item_list)},
                [](CommandContext& c, ItemsArgs a) { return add_items(c, a.rid, a.items, 0); }),
            command<ItemsArgs>(
                "insert", main_thread,
                {arg("rid", &ItemsArgs::rid, u32), arg("items", &ItemsArgs::items, read_item_list),
                 arg("position", &ItemsArgs::position, u32)},
                [](CommandContext& c, ItemsArgs a) {
                    // The position is checked against the container's item count inside add_items.
                    return add_items(c, a.rid, a.items, a.position);
                }),
            command<RemoveArgs>(
                "remove", main_thread,
                {arg("rid", &RemoveArgs::rid, u32), arg("item", &RemoveArgs::item, u32)}, remove),
            command<PositionArgs>("remove_at", main_thread,
                                  {arg("rid", &PositionArgs::rid, u32),
                                   arg("position", &PositionArgs::position, u32)},
                                  remove_at),
            command<RidArgs>("items", main_thread, {arg("rid", &RidArgs::rid, u32)}, items),
            command<GetArgs>("get", main_thread,
                             {arg("rid", &GetArgs::rid, u32), arg("id", &GetArgs::id, as_text)},
                             get),
            command<RidArgs>("text", main_thread, {arg("rid", &RidArgs::rid, u32)}, text),
            command<TextArgs>(
                "set_text", main_thread,
                {arg("rid", &TextArgs::rid, u32), arg("text", &TextArgs::text, as_text)}, set_text),
            command<RidArgs>("is_enabled", main_thread, {arg("rid", &RidArgs::rid, u32)},
                             is_enabled),
            command<FlagArgs>(
                "set_enabled", main_thread,
                {arg("rid", &FlagArgs::rid, u32), arg("enabled", &FlagArgs::value, as_flag)},
                set_enabled),
            command<RidArgs>("is_checked", main_thread, {arg("rid", &RidArgs::rid, u32)},
                             is_checked),
            command<FlagArgs>(
                "set_checked", main_thread,
                {arg("rid", &FlagArgs::rid, u32), arg("checked", &FlagArgs::value, as_flag)},
                set_checked),
            command<AcceleratorArgs>(
                "set_accelerator", main_thread,
                {arg("rid", &AcceleratorArgs::rid, u32),
                 optional_arg("accelerator", &AcceleratorArgs::accelerator, read_accelerator)},
                set_accelerator),
            command<IconArgs>(
                "set_icon", main_thread,
                {arg("rid", &IconArgs::rid, u32), optional_arg("icon", &IconArgs::icon, read_icon)},
                set_icon),
            command<PopupArgs>("popup", main_thread,
                               {arg("rid", &PopupArgs::rid, u32),
                                optional_arg("window", &PopupArgs::window, as_text),
                                optional_arg("at", &PopupArgs::at, read_anchor)},
                               popup),
            command<WindowMenuArgs>("set_as_window_menu", main_thread,
                                    {arg("rid", &WindowMenuArgs::rid, u32),
                                     optional_arg("window", &WindowMenuArgs::window, as_text)},
                                    set_as_window_menu),
            command<RidArgs>("set_as_app_menu", main_thread, {arg("rid", &RidArgs::rid, u32)},
                             set_as_app_menu),
            command<DefaultArgs>("create_default", main_thread,
                                 {optional_arg("handler", &DefaultArgs::handler, as_channel)},
                                 create_default),
            command<NsAppArgs>("set_as_help_menu_for_nsapp", main_thread,
                               {optional_arg("rid", &NsAppArgs::rid, u32)}, not_on_linux),
            command<NsAppArgs>("set_as_windows_menu_for_nsapp", main_thread,
                               {optional_arg("rid", &NsAppArgs::rid, u32)}, not_on_linux),
        }};
}

}  // namespace fw::detail
