#pragma once

// The platform-free model of page-made menus: a menu holds items, a submenu is an item that holds
// items, and an item may sit in more than one menu. Everything here is touched on the main
// thread only; the platform layer sees snapshots (MenuView).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"
#include "framework/menu_view.h"
#include "framework/resource_table.h"

namespace fw::detail {

class AppInner;

// A live item: what it shows, plus the links that only the model holds.
struct MenuNode : MenuItemView {
    // The live items, which other menus may share; they stand in for the snapshot's own list,
    // which stays empty here.
    std::vector<std::shared_ptr<MenuNode>> items;
    // Where a click on the item is told, besides the application's menu listeners.
    Channel handler;
    // The page's handle on the node once it has one; 0 for none.
    ResourceId rid = 0;
    // A menu whose resource has gone: it shows nowhere and its clicks are dropped.
    bool closed = false;

    bool holds_items() const { return kind == Kind::Menu || kind == Kind::Submenu; }
};

// "menu", "submenu", "item", "check", "icon", "separator", "predefined": the kind as the page
// names it.
std::string_view kind_name(MenuNode::Kind kind);

// The predefined items a page may ask for, with their default text and accelerator.
struct PredefinedSpec {
    std::string_view name;
    std::string_view text;
    std::string_view accelerator;
};
const PredefinedSpec* find_predefined(std::string_view name);
// The names, comma separated, for errors.
std::string predefined_names();

std::uint64_t next_menu_key();

// Depth first, submenus included.
std::shared_ptr<MenuNode> find_by_key(const MenuNode& root, std::uint64_t key);
std::shared_ptr<MenuNode> find_by_id(const MenuNode& root, std::string_view id);
bool contains(const MenuNode& root, const MenuNode& node);

MenuView view_of(const MenuNode& menu);

// The page's handle on a menu. Closing it (or the page going) takes the menu off every window,
// popup and tray icon that shows it.
class MenuResource : public Resource {
  public:
    static constexpr std::string_view kKind = "menu";
    MenuResource(std::shared_ptr<MenuNode> node, std::weak_ptr<AppInner> app)
        : node_(std::move(node)), app_(std::move(app)) {}
    std::string_view kind() const override { return kKind; }
    void on_close() override;
    const std::shared_ptr<MenuNode>& node() const { return node_; }

  private:
    std::shared_ptr<MenuNode> node_;
    std::weak_ptr<AppInner> app_;
};

// The page's handle on an item or a submenu. Closing it leaves the item where it is.
class MenuItemResource : public Resource {
  public:
    static constexpr std::string_view kKind = "menuitem";
    explicit MenuItemResource(std::shared_ptr<MenuNode> node) : node_(std::move(node)) {}
    std::string_view kind() const override { return kKind; }
    void on_close() override;
    const std::shared_ptr<MenuNode>& node() const { return node_; }

  private:
    std::shared_ptr<MenuNode> node_;
};

// The node behind a "menu" or "menuitem" resource, or an error naming what the id is.
Result<std::shared_ptr<MenuNode>> find_menu_node(const AppHandle& app, ResourceId rid);

// The page's handle on the node: its existing one, or a new one owned by the page.
Result<ResourceId> handle_for(const CommandContext& context, const std::shared_ptr<MenuNode>& node);

}  // namespace fw::detail
