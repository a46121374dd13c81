#pragma once

// An image in the resource table, made by the "image" commands and read by those that take an
// image (tray and menu icons).

#include <string_view>

#include "framework/context.h"
#include "framework/resource_table.h"

namespace fw::detail {

class ImageResource : public Resource {
  public:
    static constexpr std::string_view kKind = "image";
    explicit ImageResource(OwnedImage image) : image(std::move(image)) {}
    std::string_view kind() const override { return kKind; }
    std::size_t held_bytes() const override { return image.rgba.size(); }
    const OwnedImage image;
};

}  // namespace fw::detail
