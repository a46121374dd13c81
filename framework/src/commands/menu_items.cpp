/*
 * Reads the JSON item descriptions a page sends into ItemDescription trees, builds MenuNode trees
 * from them, and turns nodes back into JSON. Reading with read_item_list and read_description
 * checks only shape and member names, using read_icon and read_accelerator for those two members.
 * The rules of each kind are checked later, when build_node looks the kind up in kKindMembers,
 * fills in a predefined item's defaults, lays the given members over them and recurses into
 * children through add_children. build_items is the entry point for adding to an existing menu,
 * and it also refuses an item that is, or holds, that menu. Errors name the failing item by its
 * place, such as "items[2].items[0]".
 */
#include "menu_items.h"

#include <algorithm>
#include <array>

#include "core/app_state.h"
#include "core/menu_accelerator.h"
#include "framework/resource_table.h"
#include "framework/value_readers.h"
#include "image/image_resource.h"

namespace fw::detail {

namespace {

using json = nlohmann::json;

// Bounds both sides of an inline icon in read_icon, so the largest accepted "rgba" list is 1024 *
// 1024 * 4 = 4194304 bytes.
constexpr std::uint32_t kMaxIconSide = 1024;

// What each kind of item is built as, whether it needs "text", and the members it takes besides
// "kind". A predefined item becomes a predefined node or a separator, by its name.
struct KindMembers {
    // The text of "kind" that find_kind matches.
    std::string_view kind;
    MenuNode::Kind node_kind;
    // When true, build_node fails if the description has no "text"; true for submenu, item, check
    // and icon.
    bool needs_text;
    // The members checked by foreign_member; "rid" appears in no row because build_node handles a
    // described "rid" before any kind is looked at.
    std::array<std::string_view, 6> members;
};
// "menu" is accepted only when build_node is called with top_kind "menu"; checked_kind enforces
// this.
constexpr std::array<KindMembers, 7> kKindMembers{{
    {"menu", MenuNode::Kind::Menu, false, {"id", "items"}},
    {"submenu", MenuNode::Kind::Submenu, true, {"id", "text", "enabled", "items"}},
    {"item", MenuNode::Kind::Item, true, {"id", "text", "enabled", "accelerator"}},
    {"check", MenuNode::Kind::Check, true, {"id", "text", "enabled", "accelerator", "checked"}},
    {"icon", MenuNode::Kind::Icon, true, {"id", "text", "enabled", "accelerator", "icon"}},
    {"separator", MenuNode::Kind::Separator, false, {"id"}},
    {"predefined", MenuNode::Kind::Predefined, false, {"item", "text", "enabled", "accelerator"}},
}};

// Linear search; an unknown kind gives nullptr, which checked_kind reports.
const KindMembers* find_kind(std::string_view kind) {
    for (const auto& k : kKindMembers) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

// A lone top-level item has an empty place, so its errors carry no prefix.
std::string at(const std::string& where, const std::string& message) {
    return where.empty() ? message : where + ": " + message;
}

// The place of a list's i-th item, as errors name it: "items[2].items[0]".
std::string item_place(const std::string& where, std::size_t i) {
    // With where "" and i 2 this gives "items[2]"; with where "items[2]" and i 0 it gives
    // "items[2].items[0]".
    return where + (where.empty() ? "" : ".") + "items[" + std::to_string(i) + "]";
}

// Fails on the first problem found and leaves kind rules to build_node, so a separator with "text"
// passes here.
Result<ItemDescription> read_description(const json& v, const std::string& where) {
    if (!v.is_object())
        return fail(at(where, std::string("expected an item, found ") + v.type_name()));
    ItemDescription d;
    // An absent member and one set to null are treated alike: the field stays unset. A reader's
    // error is wrapped with the member's name and the item's place.
    auto member = [&](const char* name, auto reader, auto& field) -> Result<void> {
        auto it = v.find(name);
        if (it == v.end() || it->is_null()) return {};
        auto r = reader(*it);
        if (!r)
            return fail(
                at(where, "invalid member \"" + std::string(name) + "\": " + r.error().text()));
        field = std::move(*r);
        return {};
    };
    // Unknown names are checked before any value is read, so a misspelt member is reported even
    // when other members are also invalid.
    for (const auto& [name, _] : v.items()) {
        static constexpr std::array<std::string_view, 10> kKnown{
            "kind",        "id",   "text", "enabled", "checked",
            "accelerator", "icon", "item", "items",   "rid"};
        if (std::ranges::find(kKnown, name) == kKnown.end())
            return fail(at(where, "unknown member \"" + name + "\""));
    }
    Result<void> r;
    // The || chain stops at the first member that fails, and r holds its error; this order decides
    // which error the page sees when several members are bad.
    if (!(r = member("kind", readers::as_text, d.kind)) ||
        !(r = member("id", readers::as_text, d.id)) ||
        !(r = member("text", readers::as_text, d.text)) ||
        !(r = member("enabled", readers::as_flag, d.enabled)) ||
        !(r = member("checked", readers::as_flag, d.checked)) ||
        !(r = member("accelerator", read_accelerator, d.accelerator)) ||
        !(r = member("icon", read_icon, d.icon)) ||
        !(r = member("item", readers::as_text, d.item)) ||
        !(r = member("rid", readers::as_u32, d.rid)))
        return std::unexpected(r.error());
    // "items" is read apart from the other members because each child is read recursively with its
    // own place; null counts as absent.
    if (auto it = v.find("items"); it != v.end() && !it->is_null()) {
        if (!it->is_array())
            return fail(at(where, std::string("invalid member \"items\": expected a list, found ") +
                                      it->type_name()));
        std::vector<ItemDescription> items;
        for (std::size_t i = 0; i < it->size(); ++i) {
            auto child = read_description(
                (*it)[i], where + (where.empty() ? "" : ".") + "items[" + std::to_string(i) + "]");
            if (!child) return std::unexpected(child.error());
            items.push_back(std::move(*child));
        }
        d.items = std::move(items);
    }
    // v.size() counts every key, null ones included, so {"rid": 7, "text": null} is refused even
    // though "text" is left unset.
    if (d.rid && v.size() != 1)
        return fail(at(where, "an item given by \"rid\" takes no other member"));
    return d;
}

// The members given that the kind does not take, as the first one found.
std::optional<std::string> foreign_member(const ItemDescription& d, const KindMembers& k) {
    // Members of the kind's row other than the given ones are never asked about, so the row's
    // unused slots play no part.
    auto takes = [&](std::string_view m) {
        return std::ranges::find(k.members, m) != k.members.end();
    };
    // "kind" and "rid" are not listed. The order here decides which member is named when several
    // do not apply; for a separator with both "text" and "enabled", the error names "text".
    std::array<std::pair<std::string_view, bool>, 8> given{{
        {"id", d.id.has_value()},
        {"text", d.text.has_value()},
        {"enabled", d.enabled.has_value()},
        {"checked", d.checked.has_value()},
        {"accelerator", d.accelerator.has_value()},
        {"icon", d.icon.has_value()},
        {"item", d.item.has_value()},
        {"items", d.items.has_value()},
    }};
    for (auto [name, present] : given) {
        if (present && !takes(name)) return std::string(name);
    }
    return std::nullopt;
}

// Used for every kind but predefined. A menu whose key is 12 gets "menu-12", and every other kind
// gets "item-12".
std::string generated_id(std::string_view kind, std::uint64_t key) {
    return std::string(kind == "menu" ? "menu-" : "item-") + std::to_string(key);
}

}  // namespace

// A number becomes a resource id that is checked only later, by resolve_icon. An object must be an
// inline image with exactly the members "width", "height" and "rgba", and it is fully validated
// here.
Result<IconSource> read_icon(const json& v) {
    if (v.is_number()) {
        auto rid = readers::as_u32(v);
        if (!rid) return std::unexpected(rid.error());
        return IconSource{ResourceId{*rid}};
    }
    if (!v.is_object())
        return readers::expected(
            "an image resource id or an image {\"width\", \"height\", \"rgba\"}", v);
    for (const auto& [name, _] : v.items()) {
        if (name != "width" && name != "height" && name != "rgba")
            return fail("unknown member \"" + name + "\" of the image");
    }
    OwnedImage image;
    // Each pair holds a member name and a pointer to the field it fills, so width and height go
    // through the same checks.
    for (auto [name, field] : {std::pair{"width", &image.width}, {"height", &image.height}}) {
        auto it = v.find(name);
        if (it == v.end()) return fail(std::string("the image has no \"") + name + "\"");
        auto n = readers::as_u32(*it);
        // A value that is not an unsigned number, zero, or larger than kMaxIconSide all give the
        // same range message.
        if (!n || *n == 0 || *n > kMaxIconSide)
            return fail(std::string("the image's \"") + name + "\" must be from 1 to " +
                        std::to_string(kMaxIconSide));
        *field = *n;
    }
    auto it = v.find("rgba");
    if (it == v.end()) return fail("the image has no \"rgba\"");
    auto bytes = readers::as_byte_list(*it);
    if (!bytes) return fail("the image's \"rgba\": " + bytes.error().text());
    // Four bytes per pixel, counted in std::size_t; a 16x16 image needs 1024 bytes. A longer list
    // is refused just like a shorter one.
    if (bytes->size() != std::size_t{image.width} * image.height * 4) {
        return fail("the image's \"rgba\" holds " + std::to_string(bytes->size()) + " bytes; a " +
                    std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " image needs " + std::to_string(std::size_t{image.width} * image.height * 4));
    }
    image.rgba = std::move(*bytes);
    return IconSource{std::move(image)};
}

// An inline image is returned as it is. A resource id is looked up in the app's resource table at
// the time of the call, and the call fails if the id is unknown or its resource is of another
// kind.
Result<OwnedImage> resolve_icon(const AppHandle& app, const IconSource& icon) {
    if (const auto* image = std::get_if<OwnedImage>(&icon)) return *image;
    ResourceId rid = std::get<ResourceId>(icon);
    auto found = find_resource(app, rid);
    if (!found) return std::unexpected(found.error());
    // This kind check is what allows the static_cast below.
    if ((*found)->kind() != ImageResource::kKind) {
        return fail("resource " + std::to_string(rid) + " is a " + std::string((*found)->kind()) +
                    ", not an image");
    }
    return static_cast<const ImageResource&>(**found).image;
}

Result<std::optional<OwnedImage>> resolve_icon(const AppHandle& app,
                                               const std::optional<IconSource>& icon) {
    // A missing icon is a success with an empty optional. Errors are prefixed as an argument error
    // because the callers are commands such as the tray group's.
    if (!icon) return std::optional<OwnedImage>{};
    auto image = resolve_icon(app, *icon);
    if (!image) return fail("invalid argument \"icon\": " + image.error().text());
    return std::optional<OwnedImage>{std::move(*image)};
}

Result<std::string> read_accelerator(const json& v) {
    auto text = readers::as_text(v);
    if (!text) return std::unexpected(text.error());
    // The page's text is parsed and then written back by canonical_text, so nodes store a single
    // spelling of each accelerator. Parse errors pass through without a place; read_description
    // adds the member name and the place.
    auto parsed = parse_accelerator(*text);
    if (!parsed) return std::unexpected(parsed.error());
    return canonical_text(*parsed);
}

Result<std::vector<ItemDescription>> read_item_list(const json& v) {
    std::vector<ItemDescription> out;
    // A single object becomes a one-element list with an empty place, so its errors are
    // unprefixed.
    if (v.is_object()) {
        auto d = read_description(v, "");
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
        return out;
    }
    // Only an array is read item by item; any other JSON type is refused.
    if (!v.is_array()) return readers::expected("an item or a list of items", v);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Places at the top level start as "items[i]".
        auto d = read_description(v[i], "items[" + std::to_string(i) + "]");
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
    }
    return out;
}

namespace {

// The page's own item, named by its resource id; a menu cannot be one.
Result<std::shared_ptr<MenuNode>> existing_item(const CommandContext& context, ResourceId rid,
                                                const std::string& where) {
    // The existing node is shared, not copied. A menu is refused because menus exist only at the
    // top level.
    auto found = find_menu_node(context.app, rid);
    if (!found) return fail(at(where, found.error().text()));
    if ((*found)->kind == MenuNode::Kind::Menu)
        return fail(at(where, "resource " + std::to_string(rid) +
                                  " is a menu, which cannot be an item of another"));
    return *found;
}

// The kind's rules, once the kind is known and the description gives only what it takes.
Result<const KindMembers*> checked_kind(const ItemDescription& d, std::string_view top_kind,
                                        const std::string& where) {
    // With no "kind", the caller's top_kind is used. add_children and build_items pass "item", so
    // {"text": "Save"} becomes a plain item, and a nested {"kind": "menu"} gets the unknown-kind
    // error.
    std::string kind = d.kind.value_or(std::string(top_kind));
    const KindMembers* members = find_kind(kind);
    if (!members || (kind == "menu" && top_kind != "menu")) {
        return fail(at(where, "unknown item kind \"" + kind +
                                  "\" (expected submenu, item, check, icon, separator or "
                                  "predefined)"));
    }
    if (auto m = foreign_member(d, *members))
        return fail(at(where, "\"" + *m + "\" does not apply to an item of kind \"" + kind + "\""));
    return members;
}

// A predefined item takes the named item's text and accelerator; "about" names the product.
Result<const PredefinedSpec*> apply_predefined(const CommandContext& context,
                                               const ItemDescription& d, MenuNode& node,
                                               const std::string& where) {
    // find_predefined matches the "item" name. A spec named "separator" turns the node into a
    // Separator; every other name gives a Predefined node. Its text and accelerator are only
    // defaults, because build_node calls apply_members afterwards.
    if (!d.item) return fail(at(where, "a predefined item needs \"item\""));
    const PredefinedSpec* predefined = find_predefined(*d.item);
    if (!predefined) {
        return fail(at(where, "unknown predefined item \"" + *d.item + "\" (expected one of " +
                                  predefined_names() + ")"));
    }
    node.kind =
        predefined->name == "separator" ? MenuNode::Kind::Separator : MenuNode::Kind::Predefined;
    node.predefined = predefined->name;
    node.text = predefined->text;
    node.accelerator = predefined->accelerator;
    if (predefined->name == "about") {
        // The About text changes only when the settings hold a product name; otherwise the spec's
        // text stays.
        if (auto name = app_context(context.app).settings.product_name)
            node.text = "About " + *name;
    }
    return predefined;
}

// The members the description gives, over what the kind set.
Result<void> apply_members(const CommandContext& context, const ItemDescription& d, MenuNode& node,
                           const std::string& where) {
    // Only members the description gives overwrite the node, so a predefined item keeps its spec's
    // text unless "text" is given.
    if (d.text) node.text = *d.text;
    if (d.enabled) node.enabled = *d.enabled;
    if (d.checked) node.checked = *d.checked;
    if (d.accelerator) node.accelerator = *d.accelerator;
    if (d.icon) {
        // A resource-id icon is read now, at build time, so the node keeps the pixels.
        auto icon = resolve_icon(context.app, *d.icon);
        if (!icon) return fail(at(where, "invalid member \"icon\": " + icon.error().text()));
        node.icon = std::move(*icon);
    }
    return {};
}

Result<void> add_children(const CommandContext& context, const ItemDescription& d,
                          const Channel& handler, MenuNode& node, const std::string& where) {
    // No "items" leaves node.items as the caller made it.
    if (!d.items) return {};
    for (std::size_t i = 0; i < d.items->size(); ++i) {
        // Children default to kind "item", report clicks to the same handler, and take their place
        // from item_place.
        auto child = build_node(context, (*d.items)[i], handler, "item", item_place(where, i));
        if (!child) return std::unexpected(child.error());
        // A child given by "rid" can be an existing submenu; if it already holds this node, adding
        // it would make a cycle, so it is refused.
        if ((*child)->kind == MenuNode::Kind::Submenu && contains(**child, node))
            return fail(at(where, "a submenu cannot hold itself"));
        node.items.push_back(std::move(*child));
    }
    return {};
}

}  // namespace

// build_node works in this order: a "rid" returns the existing node (read_description allowed no
// other member alongside it), then the kind is checked, then a new node gets its key and handler,
// then predefined defaults are set, then "text" is required, then the id is chosen, then members
// are applied and children added.
Result<std::shared_ptr<MenuNode>> build_node(const CommandContext& context,
                                             const ItemDescription& d, const Channel& handler,
                                             std::string_view top_kind, const std::string& where) {
    if (d.rid) return existing_item(context, *d.rid, where);
    auto kind = checked_kind(d, top_kind, where);
    if (!kind) return std::unexpected(kind.error());

    auto node = std::make_shared<MenuNode>();
    // The key feeds the generated id below.
    node->key = next_menu_key();
    node->handler = handler;
    node->kind = (*kind)->node_kind;
    const PredefinedSpec* predefined = nullptr;
    if (node->kind == MenuNode::Kind::Predefined) {
        auto spec = apply_predefined(context, d, *node, where);
        if (!spec) return std::unexpected(spec.error());
        predefined = *spec;
    }
    // This check runs after apply_predefined, but predefined needs no text, so the order does not
    // matter for it.
    if ((*kind)->needs_text && !d.text)
        return fail(
            at(where, "an item of kind \"" + std::string((*kind)->kind) + "\" needs \"text\""));
    // A given "id" wins. Otherwise a predefined "copy" with key 12 becomes "copy-12", a predefined
    // separator becomes "separator-12", and the other kinds use generated_id.
    node->id = d.id         ? *d.id
               : predefined ? std::string(predefined->name) + "-" + std::to_string(node->key)
                            : generated_id((*kind)->kind, node->key);
    if (auto r = apply_members(context, d, *node, where); !r) return std::unexpected(r.error());
    if (auto r = add_children(context, d, handler, *node, where); !r)
        return std::unexpected(r.error());
    return node;
}

// Stops at the first failure and returns only its error, so either every description is added or
// none is.
Result<std::vector<std::shared_ptr<MenuNode>>> build_items(
    const CommandContext& context, const MenuNode& into,
    const std::vector<ItemDescription>& descriptions, const Channel& handler) {
    std::vector<std::shared_ptr<MenuNode>> out;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        // With a single description the place is empty and its errors are unprefixed; with
        // several, each is named "items[i]".
        std::string where = descriptions.size() == 1 ? "" : "items[" + std::to_string(i) + "]";
        auto node = build_node(context, descriptions[i], handler, "item", where);
        if (!node) return std::unexpected(node.error());
        // Refuses an existing item given by "rid" when it is the target itself or holds the
        // target, for example a submenu added into one of its own descendants.
        if (node->get() == &into || contains(**node, into))
            return fail(at(where, "a submenu cannot hold itself"));
        out.push_back(std::move(*node));
    }
    return out;
}

// handle_for supplies the page's resource id for the node. Menus and separators report only rid,
// kind and id, which includes a predefined separator because its kind is Separator.
Result<json> describe(const CommandContext& context, const std::shared_ptr<MenuNode>& node) {
    auto rid = handle_for(context, node);
    if (!rid) return std::unexpected(rid.error());
    json out{{"rid", *rid}, {"kind", kind_name(node->kind)}, {"id", node->id}};
    if (node->kind == MenuNode::Kind::Menu || node->kind == MenuNode::Kind::Separator) return out;
    out["text"] = node->text;
    out["enabled"] = node->enabled;
    if (node->kind == MenuNode::Kind::Check) out["checked"] = node->checked;
    // An empty accelerator is left out rather than reported as "".
    if (!node->accelerator.empty()) out["accelerator"] = node->accelerator;
    // Only Predefined nodes report "item"; a predefined separator does not reach this line.
    if (node->kind == MenuNode::Kind::Predefined) out["item"] = node->predefined;
    return out;
}

}  // namespace fw::detail
