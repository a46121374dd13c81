#pragma once

// A page-made menu as the platform layer shows it: a snapshot of the menu's items, taken again
// after every change, so a platform never holds the live model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.h"

namespace fw {

// What an item shows. The menu model's live items are these too, with their links besides.
struct MenuItemView {
    // A menu is never an item of another: a snapshot's items are never of kind Menu.
    enum class Kind { Item, Check, Icon, Separator, Predefined, Submenu, Menu };
    Kind kind = Kind::Item;
    // The item's number within the application; a click names the item by it.
    std::uint64_t key = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    // Canonical form, as "Ctrl+Shift+S"; empty for none.
    std::string accelerator;
    std::optional<OwnedImage> icon;
    // For predefined items: "copy", "quit", ...
    std::string predefined;
    // A submenu's items.
    std::vector<MenuItemView> items;
};

struct MenuView {
    std::uint64_t key = 0;
    std::string id;
    std::vector<MenuItemView> items;
};

}  // namespace fw
