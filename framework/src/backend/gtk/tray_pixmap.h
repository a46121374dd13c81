#pragma once

#include <cstdint>
#include <vector>

#include "framework/context.h"

namespace fw::detail::gtk {

// The image's pixels as the tray protocol carries them: ARGB32 in network byte order, row by row.
// A buffer shorter than width * height * 4 leaves the missing pixels transparent.
std::vector<std::uint8_t> rgba_to_argb32(const OwnedImage& image);

}  // namespace fw::detail::gtk
