/*
 * Decodes PNG files into 8-bit RGBA through libpng's simplified API and shrinks images by a whole
 * factor with alpha-weighted block averaging. The generator passes each icon through read_png and
 * then reduce_to to fit its requested size.
 */
#include "png_image.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace orvantine::gen {

Image read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        throw std::runtime_error(path.string() + ": not a readable PNG: " + png.message);
    }
    // Setting the format after begin_read makes libpng convert whatever the file holds to
    // four-channel RGBA, and PNG_IMAGE_SIZE then sizes the buffer for that format.
    png.format = PNG_FORMAT_RGBA;
    Image image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    // A row stride of 0 lets libpng use the packed stride, so rows lie back to back as Image
    // expects.
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        throw std::runtime_error(path.string() + ": PNG decoding failed: " + png.message);
    }
    return image;
}

Image reduce_to(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    // The factor must be whole and equal on both axes: 64x64 to 16x16 gives k=4, while 64x48 to
    // 16x16 is refused because 4 differs from 3.
    if (width == 0 || height == 0 || image.width % width != 0 || image.height % height != 0 ||
        image.width / width != image.height / height) {
        throw std::runtime_error("a " + std::to_string(image.width) + "x" +
                                 std::to_string(image.height) + " image cannot be reduced to " +
                                 std::to_string(width) + "x" + std::to_string(height));
    }
    const std::uint32_t k = image.width / width;
    Image out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint64_t sum[3] = {0, 0, 0};
            std::uint64_t alpha = 0;
            for (std::uint32_t dy = 0; dy < k; ++dy) {
                for (std::uint32_t dx = 0; dx < k; ++dx) {
                    const auto* p =
                        &image.rgba[((std::size_t{y} * k + dy) * image.width + x * k + dx) * 4];
                    // Weighting colour by alpha means fully transparent pixels add nothing to the
                    // mean.
                    for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * p[3];
                    alpha += p[3];
                }
            }
            auto* q = &out.rgba[(std::size_t{y} * width + x) * 4];
            for (int c = 0; c < 3; ++c)
                q[c] = alpha ? static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha) : 0;
            // Alpha is the plain rounded mean over the k*k pixels: k=2 with alphas 255, 255, 0, 0
            // gives (510+2)/4 = 128.
            q[3] = static_cast<std::uint8_t>((alpha + k * k / 2) / (k * k));
        }
    }
    return out;
}

}  // namespace orvantine::gen
