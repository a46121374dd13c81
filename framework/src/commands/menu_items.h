#pragma once

// Item descriptions as a page writes them, and the menu nodes built from them:
//   {"text": "Save", "id": "save", "enabled": true, "accelerator": "CmdOrCtrl+S"}
//   {"kind": "check", "text": "Wrap", "checked": true}
//   {"kind": "icon", "text": "Open", "icon": {"width": 16, "height": 16, "rgba": [...]}}
//   {"kind": "icon", "text": "Open", "icon": 4}: the icon from an "image" resource
//   {"kind": "separator"}
//   {"kind": "predefined", "item": "copy"}
//   {"kind": "submenu", "text": "File", "items": [...]}
//   {"rid": 7}: an item the page made before

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/page_menu.h"
#include "framework/command.h"

namespace fw::detail {

// An icon as the page gives it: the id of an "image" resource, or the pixels themselves. The
// resource is read when the command runs, so the page may close it afterwards.
using IconSource = std::variant<ResourceId, OwnedImage>;

struct ItemDescription {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<std::string> accelerator;  // canonical
    std::optional<IconSource> icon;
    std::optional<std::string> item;  // a predefined item's name
    std::optional<std::vector<ItemDescription>> items;
    std::optional<ResourceId> rid;
};

// An "image" resource id, or {"width", "height", "rgba": [bytes]}.
Result<IconSource> read_icon(const nlohmann::json& v);
// The pixels the icon stands for.
Result<OwnedImage> resolve_icon(const AppHandle& app, const IconSource& icon);
// Resolves an optional icon argument in place of the page's form.
Result<std::optional<OwnedImage>> resolve_icon(const AppHandle& app,
                                               const std::optional<IconSource>& icon);
// A canonical accelerator from the page's text.
Result<std::string> read_accelerator(const nlohmann::json& v);
// One description, or a list of them; errors name the item by its place ("items[2].items[0]").
Result<std::vector<ItemDescription>> read_item_list(const nlohmann::json& v);

// The node a description asks for: a new one (its items too, all telling `handler` of their
// clicks), or the page's existing item. `top_kind` is the kind when none is given.
Result<std::shared_ptr<MenuNode>> build_node(const CommandContext& context,
                                             const ItemDescription& description,
                                             const Channel& handler, std::string_view top_kind,
                                             const std::string& where);

// Checks that the items may go into the menu or submenu, and builds them.
Result<std::vector<std::shared_ptr<MenuNode>>> build_items(
    const CommandContext& context, const MenuNode& into,
    const std::vector<ItemDescription>& descriptions, const Channel& handler);

// What the page reads back about a node: {"rid", "kind", "id", "text", ...}.
Result<nlohmann::json> describe(const CommandContext& context,
                                const std::shared_ptr<MenuNode>& node);

}  // namespace fw::detail
