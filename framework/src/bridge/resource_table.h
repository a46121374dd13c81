/*
 * Declares the table that maps ResourceIds to shared resources and the page id owning each,
 * guarded by one mutex.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/resources.h"

namespace fw::detail {

class ResourceTable {
  public:
    ResourceId add(std::shared_ptr<Resource> resource, std::string owner_page_id);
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
    };
    std::mutex m_;
    // Next id to hand out; 0 is never issued.
    ResourceId next_ = 1;
    std::map<ResourceId, Entry> entries_;
};

}  // namespace fw::detail
