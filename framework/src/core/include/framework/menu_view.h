#pragma once

// A page-made menu as the platform layer shows it: a snapshot of the menu's items, taken again
// after every change, so a platform never holds the live model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.h"

namespace fw {

struct MenuItemView {
    enum class Kind { Item, Check, Icon, Separator, Predefined, Submenu };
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
