/*
 * Reorders each pixel from RGBA to ARGB bytes into a zero-filled buffer sized from width and
 * height, reading only whole pixels that the input holds.
 */
#include "tray_pixmap.h"

#include <algorithm>

namespace fw::detail::gtk {

std::vector<std::uint8_t> rgba_to_argb32(const OwnedImage& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    std::vector<std::uint8_t> out(pixels * 4, 0);
    const std::size_t available = std::min(pixels, image.rgba.size() / 4);
    for (std::size_t i = 0; i < available; ++i) {
        const std::uint8_t* in = &image.rgba[i * 4];
        std::uint8_t* o = &out[i * 4];
        // Alpha goes first: the input bytes r, g, b, a come out as a, r, g, b.
        o[0] = in[3];
        o[1] = in[0];
        o[2] = in[1];
        o[3] = in[2];
    }
    return out;
}

}  // namespace fw::detail::gtk
