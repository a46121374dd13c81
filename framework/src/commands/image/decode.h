#pragma once

// Decoding of image files into RGBA pixels: PNG, and ICO with PNG or 32-bit bitmap entries.
// Bounded: no image beyond kMaxImageSide pixels a side or kMaxImageBytes of pixels is made.

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/context.h"
#include "framework/error.h"

namespace fw::detail {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::size_t kMaxImageBytes = std::size_t{256} << 20;

// Fails when the size is empty or beyond the bounds.
Result<void> check_image_size(std::uint32_t width, std::uint32_t height);

Result<OwnedImage> decode_png(std::span<const std::uint8_t> bytes);
// The largest entry that decodes.
Result<OwnedImage> decode_ico(std::span<const std::uint8_t> bytes);
// PNG or ICO, told apart by their first bytes.
Result<OwnedImage> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace fw::detail
