#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/error.h"
#include "framework/resource_table.h"

namespace fw::detail {

class ResourceTable {
  public:
    // Refused when the owner page already holds as many as it may.
    Result<ResourceId> add(std::shared_ptr<Resource> resource, std::string owner_page_id);
    std::shared_ptr<Resource> find(ResourceId id);
    std::shared_ptr<Resource> take(ResourceId id);
    // Closes every resource the page owned.
    void page_gone(const std::string& page_id);
    // Closes everything, at exit.
    void clear();

  private:
    struct Entry {
        std::shared_ptr<Resource> resource;
        std::string owner;
        std::size_t bytes = 0;
    };
    using Map = std::map<ResourceId, Entry>;
    // With m_ held.
    Map::iterator erase(Map::iterator it);

    std::mutex m_;
    ResourceId next_ = 1;
    Map entries_;
    struct Owned {
        std::size_t count = 0;
        std::size_t bytes = 0;
    };
    std::map<std::string, Owned, std::less<>> owned_;
};

}  // namespace fw::detail
