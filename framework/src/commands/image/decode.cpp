/*
 * Turns PNG or ICO bytes into an OwnedImage of RGBA pixels, four bytes per pixel, rows top to
 * bottom. decode_image picks the decoder from the leading bytes. decode_png uses libpng's
 * simplified API. decode_ico reads the icon directory, orders the entries largest first and
 * returns the first one that decodes, either as an embedded PNG or through decode_bitmap. Every
 * path calls check_image_size before it allocates pixels, so no decoded image goes past
 * kMaxImageSide a side or kMaxImageBytes of pixels.
 */
#include "decode.h"

#include <png.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace fw::detail {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const std::uint8_t> bytes) {
    // Input shorter than the 8-byte signature is never PNG.
    return bytes.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, bytes.begin());
}

// The checks are for the reserved word 0 and the type word 1. At least 6 bytes are required
// because decode_ico reads the entry count at bytes 4 and 5.
bool is_ico(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0;
}

// Does no bounds check, so every caller must first make sure that at + 1 is in range.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// Two little-endian halves; the high half is shifted by 16.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// A BITMAPINFOHEADER with 32-bit pixels, bottom row first, followed by the 1-bit AND mask; the
// header's height counts both.
Result<OwnedImage> decode_bitmap(std::span<const std::uint8_t> b) {
    // The header's own length sits at offset 0 and must be at least 40. A longer header is
    // allowed, and the pixels start right after it.
    if (b.size() < 40 || le32(b, 0) < 40) return fail("an ICO entry's bitmap header is cut short");
    auto header = le32(b, 0);
    auto width = static_cast<std::int32_t>(le32(b, 4));
    // The stored height covers both the colour rows and the AND mask, so it is halved. A 32x32
    // icon stores 64.
    auto height = static_cast<std::int32_t>(le32(b, 8)) / 2;
    auto bits = le16(b, 14);
    auto compression = le32(b, 16);
    if (bits != 32 || compression != 0) {
        return fail("ICO entries of " + std::to_string(bits) +
                    "-bit bitmaps are not supported; only PNG and 32-bit entries are");
    }
    // A stored height of 1 halves to 0, and a negative stored height stays at or below 0 after
    // halving; both are rejected here.
    if (width <= 0 || height <= 0) return fail("an ICO entry has an invalid size");
    auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    if (auto r = check_image_size(w, h); !r) return std::unexpected(r.error());
    const std::size_t pixels_at = header;
    const std::size_t row = std::size_t{w} * 4;
    // Each mask row is padded to a multiple of 32 bits. Width 20 gives (20+31)/32*4 = 4 bytes, and
    // width 33 gives 8.
    const std::size_t mask_row = (std::size_t{w} + 31) / 32 * 4;
    // Only the colour rows must be present; the mask is optional and is checked later.
    if (b.size() < pixels_at + row * h) return fail("an ICO entry's pixels are cut short");
    OwnedImage image{w, h, std::vector<std::uint8_t>(row * h)};
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Rows are stored bottom first, so output row y comes from stored row h-1-y.
        const std::uint8_t* src = b.data() + pixels_at + row * (h - 1 - y);
        std::uint8_t* dst = image.rgba.data() + row * y;
        for (std::uint32_t x = 0; x < w; ++x) {
            // Stored pixels are in B, G, R, A order; red and blue swap places here.
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = src[x * 4 + 3];
            any_alpha = any_alpha || src[x * 4 + 3] != 0;
        }
    }
    // Old icons leave the alpha bytes at zero and mark transparency in the AND mask alone.
    const std::size_t mask_at = pixels_at + row * h;
    if (!any_alpha) {
        // If the mask is missing too, every pixel becomes opaque.
        bool has_mask = b.size() >= mask_at + mask_row * h;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                bool transparent = false;
                if (has_mask) {
                    // Bits run from the most significant bit first. For x=9, the code reads byte 1
                    // of the row and shifts by 7-1=6.
                    std::uint8_t m = b[mask_at + mask_row * (h - 1 - y) + x / 8];
                    transparent = (m >> (7 - x % 8)) & 1;
                }
                image.rgba[row * y + x * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return image;
}

}  // namespace

// Both limits are needed: 16384x16384 would be 1 GiB of pixels. 8192x8192x4 is exactly 256 MiB and
// passes, because the test is strictly greater than.
Result<void> check_image_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return fail("an image needs a width and a height above 0");
    if (width > kMaxImageSide || height > kMaxImageSide ||
        std::size_t{width} * height * 4 > kMaxImageBytes) {
        return fail("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels is too large (at most " + std::to_string(kMaxImageSide) +
                    " pixels a side and " + std::to_string(kMaxImageBytes >> 20) + " MiB)");
    }
    return {};
}

Result<OwnedImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // This reads only the header. Width and height are known afterwards, so the size check can run
    // before any pixel memory is allocated.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return fail(std::string("not a readable PNG: ") + png.message);
    }
    if (auto r = check_image_size(png.width, png.height); !r) {
        png_image_free(&png);
        return std::unexpected(r.error());
    }
    // Asking for RGBA makes libpng convert every colour type to 4 bytes per pixel, which is what
    // PNG_IMAGE_SIZE then measures.
    png.format = PNG_FORMAT_RGBA;
    OwnedImage image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    // A row stride of 0 asks libpng for the default stride, which is tightly packed rows. No
    // colormap buffer is needed for RGBA.
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return fail(std::string("PNG decoding failed: ") + png.message);
    }
    return image;
}

Result<OwnedImage> decode_ico(std::span<const std::uint8_t> bytes) {
    if (!is_ico(bytes)) return fail("not an ICO file");
    // The 6-byte header is followed by count directory entries of 16 bytes each. For example, 3
    // entries need 54 bytes.
    const std::size_t count = le16(bytes, 4);
    if (count == 0) return fail("the ICO file holds no image");
    if (bytes.size() < 6 + count * 16) return fail("the ICO file's directory is cut short");
    struct Entry {
        std::uint64_t area;
        std::uint32_t bits;
        std::span<const std::uint8_t> data;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + i * 16;
        // A width or height byte of 0 stands for 256. These sizes are used only to order the
        // entries; the decoded size comes from each entry's own data.
        std::uint64_t w = bytes[at] ? bytes[at] : 256, h = bytes[at + 1] ? bytes[at + 1] : 256;
        std::size_t size = le32(bytes, at + 8), offset = le32(bytes, at + 12);
        // Written as size > bytes.size() - offset so that offset + size can't overflow.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return fail("an ICO entry lies outside the file");
        }
        entries.push_back({w * h, le16(bytes, at + 6), bytes.subspan(offset, size)});
    }
    // Largest area first, and at equal area the higher bit count first. The sort is stable, so
    // exact ties keep their file order.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        return a.area != b.area ? a.area > b.area : a.bits > b.bits;
    });
    // Holds the error of the highest-ranked entry that failed. count > 0 guarantees at least one
    // attempt, so the value is set whenever the loop ends without a success.
    std::optional<Error> first_error;
    for (const auto& e : entries) {
        // Each entry is told apart by its own first bytes: a PNG signature means PNG, and anything
        // else is parsed as a bitmap.
        auto image = is_png(e.data) ? decode_png(e.data) : decode_bitmap(e.data);
        if (image) return image;
        if (!first_error) first_error = image.error();
    }
    return std::unexpected(*first_error);
}

Result<OwnedImage> decode_image(std::span<const std::uint8_t> bytes) {
    if (is_png(bytes)) return decode_png(bytes);
    if (is_ico(bytes)) return decode_ico(bytes);
    return fail("unknown image format: only PNG and ICO are read");
}

}  // namespace fw::detail
