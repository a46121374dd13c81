#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvantine::gen {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, row after row
};

// Decodes a PNG file into 8-bit RGBA. Throws std::runtime_error naming the file.
Image read_png(const std::filesystem::path& path);

// The image at width × height: unchanged when it already has that size, else reduced by a whole
// factor, each target pixel the alpha-weighted mean of its block. Throws when the source is not a
// whole multiple of the target.
Image reduce_to(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace orvantine::gen
