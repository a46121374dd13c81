#include "page_budget.h"

namespace fw::detail {

namespace {

// What the allocator adds to each block it hands out.
constexpr std::size_t kBlockOverhead = 16;
// A node of the map that holds an object's members, besides its key and value.
constexpr std::size_t kMemberOverhead = 32;

std::size_t text_bytes(const std::string& s) {
    // Short texts live inside the string object itself.
    return sizeof(std::string) + (s.capacity() > 15 ? s.capacity() + 1 + kBlockOverhead : 0);
}

}  // namespace

std::string page_limit_reached(std::size_t limit, std::string_view what) {
    return "the page has reached its limit of " + std::to_string(limit) + " " + std::string(what);
}

std::size_t held_bytes(const nlohmann::json& value) {
    using json = nlohmann::json;
    std::size_t n = sizeof(json);
    switch (value.type()) {
        case json::value_t::string:
            n += kBlockOverhead + text_bytes(value.get_ref<const json::string_t&>());
            break;
        case json::value_t::binary:
            n += kBlockOverhead + sizeof(json::binary_t) + value.get_binary().capacity();
            break;
        case json::value_t::array: {
            const auto& items = value.get_ref<const json::array_t&>();
            n += kBlockOverhead + sizeof(json::array_t) + kBlockOverhead +
                 (items.capacity() - items.size()) * sizeof(json);
            for (const auto& item : items) n += held_bytes(item);
            break;
        }
        case json::value_t::object:
            n += kBlockOverhead + sizeof(json::object_t);
            for (const auto& [key, item] : value.get_ref<const json::object_t&>())
                n += kMemberOverhead + kBlockOverhead + text_bytes(key) + held_bytes(item);
            break;
        default:
            break;
    }
    return n;
}

}  // namespace fw::detail
