#pragma once

// Keyboard accelerators of page-made menu items, as the page writes them ("CmdOrCtrl+Shift+S"):
// modifiers and one key joined by "+", case-insensitive.

#include <string>
#include <string_view>

#include "framework/error.h"

namespace fw::detail {

struct Accelerator {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    // "A" to "Z", "0" to "9", "F1" to "F24", or a name such as "Delete", "PageUp", "Plus".
    std::string key;
};

Result<Accelerator> parse_accelerator(std::string_view text);

// "Ctrl+Alt+Shift+Super+<key>", modifiers in that order.
std::string canonical_text(const Accelerator& accelerator);

}  // namespace fw::detail
