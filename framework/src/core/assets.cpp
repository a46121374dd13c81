/*
 * Looks paths up in the asset catalog: get points into the catalog or returns null, and
 * content_hashes copies a page's hashes or returns an empty list.
 */
#include "framework/context.h"

namespace fw {

const std::vector<std::uint8_t>* AssetProvider::get(std::string_view path) const {
    auto it = catalog_->assets.find(std::string(path));
    return it == catalog_->assets.end() ? nullptr : &it->second;
}

std::vector<std::string> AssetProvider::content_hashes(std::string_view path) const {
    auto it = catalog_->page_hashes.find(std::string(path));
    return it == catalog_->page_hashes.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace fw
