// The "image" group: images that a page makes from pixels, from PNG or ICO bytes, or from a file,
// held in the resource table (kind "image") for later commands, such as a tray icon's, to use.

#include <fstream>
#include <iterator>

#include "commands/groups.h"
#include "framework/resource_table.h"
#include "framework/value_readers.h"
#include "image/decode.h"
#include "image/image_resource.h"

namespace fw::detail {

namespace {

// PNG and ICO files are compressed; a file larger than the largest image allowed is no image.
constexpr std::size_t kMaxFileBytes = kMaxImageBytes;

// Stores the image as an ImageResource under the calling page (c.page_id), and answers with the
// new resource id. If add_resource fails, its error becomes the command's failure and nothing is
// returned to the page.
CommandResult add_image(CommandContext& c, OwnedImage image) {
    auto rid = add_resource(c.app, std::make_shared<ImageResource>(std::move(image)), c.page_id);
    if (!rid) return command_failed(rid.error());
    return *rid;
}

// Pixels are given row by row, 4 bytes (R, G, B, A) each, so rgba must hold exactly width * height
// * 4 bytes.
struct NewImageArgs {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct BytesArgs {
    std::vector<std::uint8_t> bytes;
};

struct ImagePathArgs {
    std::string path;
};

// The rid of an image made by one of the commands above; it is read as a u32.
struct ImageRidArgs {
    ResourceId rid = 0;
};

// The size is checked before the byte count, so an empty or oversized width or height is reported
// as that rather than as a length mismatch.
CommandResult new_image(CommandContext& c, NewImageArgs a) {
    if (auto r = check_image_size(a.width, a.height); !r) return bad_arguments(r.error().text());
    // Widened to size_t before multiplying so the product can't wrap in 32 bits. For example, 2x3
    // needs 24 bytes, and check_image_size has already capped the total at kMaxImageBytes.
    const std::size_t wanted = std::size_t{a.width} * a.height * 4;
    if (a.rgba.size() != wanted) {
        return bad_arguments("invalid argument \"rgba\": a " + std::to_string(a.width) + "x" +
                             std::to_string(a.height) + " image needs " + std::to_string(wanted) +
                             " bytes of RGBA, found " + std::to_string(a.rgba.size()));
    }
    return add_image(c, {a.width, a.height, std::move(a.rgba)});
}

// The format comes from the leading bytes. A decode error is returned as a command failure, not as
// bad arguments.
CommandResult from_bytes(CommandContext& c, BytesArgs a) {
    auto image = decode_image(a.bytes);
    if (!image) return command_failed(image.error());
    return add_image(c, std::move(*image));
}

// The file is read in 64 KiB chunks, and reading stops as soon as the total passes kMaxFileBytes,
// so an oversized file is never loaded whole.
CommandResult from_path(CommandContext& c, ImagePathArgs a) {
    std::ifstream file(a.path, std::ios::binary);
    if (!file) return command_failed("the image " + a.path + " cannot be read");
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    // The last chunk is usually short: read() then fails, but gcount() still holds the bytes it
    // got, so they are appended. For example, a 100000-byte file gives 65536 bytes, then 34464,
    // then a read with gcount 0 that ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        // The check runs after the append, so up to one chunk past the limit is held before the
        // command fails.
        if (bytes.size() > kMaxFileBytes)
            return command_failed("the image " + a.path + " is too large");
    }
    // A short final read leaves eof and fail set, which is expected; only bad() means a real read
    // error.
    if (file.bad()) return command_failed("the image " + a.path + " cannot be read");
    auto image = decode_image(bytes);
    // The path goes in front of the decoder's message so the page can see which file failed.
    if (!image) return command_failed(a.path + ": " + image.error().text());
    return add_image(c, std::move(*image));
}

// Returns the stored pixels as a JSON array of byte values, in the same layout that "new" takes.
// If get_resource gives an error, that error is the command's failure.
CommandResult rgba(CommandContext& c, ImageRidArgs a) {
    auto image = get_resource<ImageResource>(c.app, a.rid);
    if (!image) return command_failed(image.error());
    return nlohmann::json((*image)->image.rgba);
}

CommandResult size(CommandContext& c, ImageRidArgs a) {
    auto image = get_resource<ImageResource>(c.app, a.rid);
    if (!image) return command_failed(image.error());
    return nlohmann::json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
}

}  // namespace

// Every command in the group runs on RunOn::Runtime. Each arg binds a JSON argument name to a
// field of the args struct through its reader, and the two lookup commands read the rid with
// as_u32.
CommandGroup image_commands() {
    return {"image",
            {
                command<BytesArgs>("from_bytes", RunOn::Runtime,
                                   {arg("bytes", &BytesArgs::bytes, readers::as_byte_list)},
                                   from_bytes),
                command<ImagePathArgs>("from_path", RunOn::Runtime,
                                       {arg("path", &ImagePathArgs::path, readers::as_text)},
                                       from_path),
                command<NewImageArgs>("new", RunOn::Runtime,
                                      {arg("rgba", &NewImageArgs::rgba, readers::as_byte_list),
                                       arg("width", &NewImageArgs::width, readers::as_u32),
                                       arg("height", &NewImageArgs::height, readers::as_u32)},
                                      new_image),
                command<ImageRidArgs>("rgba", RunOn::Runtime,
                                      {arg("rid", &ImageRidArgs::rid, readers::as_u32)}, rgba),
                command<ImageRidArgs>("size", RunOn::Runtime,
                                      {arg("rid", &ImageRidArgs::rid, readers::as_u32)}, size),
            }};
}

}  // namespace fw::detail
