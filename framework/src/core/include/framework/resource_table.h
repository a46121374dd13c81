#pragma once

// Values that outlive one page command (images, menus, tray icons), held per application under
// integer ids that the page passes back. A resource made for a page goes when that page goes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/error.h"

namespace fw {

class Resource {
  public:
    virtual ~Resource() = default;
    // "image", "menu", "tray", ...: named in errors about a wrong kind.
    virtual std::string_view kind() const = 0;
    // The bulk data it holds (an image's pixels), counted against its page's budget; fixed for the
    // resource's life.
    virtual std::size_t held_bytes() const { return 0; }
    // Runs once, on any thread, when the resource leaves the table (closed, its page gone, or the
    // application ending). Platform objects are released from here.
    virtual void on_close() {}
};

using ResourceId = std::uint32_t;

// Adds the resource; with an owner page id it is closed when that page goes, and it is refused
// when it would take that page past its limits of resources or of their bytes.
Result<ResourceId> add_resource(const AppHandle& app, std::shared_ptr<Resource> resource,
                                std::string owner_page_id = {});

// The resource under the id, or an error naming the id ("resource 7 does not exist").
Result<std::shared_ptr<Resource>> find_resource(const AppHandle& app, ResourceId id);

namespace detail {
// "a menu", "an image".
inline std::string with_article(std::string_view kind) {
    bool vowel =
        !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(kind);
}
}  // namespace detail

// The resource under the id if it is of kind T (T::kKind), else an error naming what it is.
template <class T>
Result<std::shared_ptr<T>> get_resource(const AppHandle& app, ResourceId id) {
    auto found = find_resource(app, id);
    if (!found) return std::unexpected(found.error());
    if ((*found)->kind() != T::kKind) {
        return fail("resource " + std::to_string(id) + " is " +
                    detail::with_article((*found)->kind()) + ", not " +
                    detail::with_article(T::kKind));
    }
    return std::static_pointer_cast<T>(*found);
}

// Takes the resource out of the table and closes it.
Result<void> close_resource(const AppHandle& app, ResourceId id);

}  // namespace fw
