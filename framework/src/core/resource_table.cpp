/*
 * ResourceTable maps increasing ids to resources, each with an optional owner page, and keeps
 * per-page counts and byte totals against kMaxPageResources and kMaxPageResourceBytes. Entries
 * leave through take, page_gone or clear, and all removal goes through erase so the per-page
 * totals stay in step. on_close is always called after the entry is gone and outside the lock. The
 * free functions at the end apply these operations to an application's table.
 */
#include "resource_table.h"

#include <vector>

#include "app_inner.h"
#include "page_budget.h"

namespace fw {

namespace detail {

Result<ResourceId> ResourceTable::add(std::shared_ptr<Resource> resource,
                                      std::string owner_page_id) {
    // Measured before the lock is taken, so held_bytes never runs with m_ held.
    std::size_t bytes = resource->held_bytes();
    std::lock_guard lk(m_);
    // A resource with no owner is stored uncounted and is never closed by page_gone.
    if (!owner_page_id.empty()) {
        auto& owned = owned_[owner_page_id];
        if (owned.count >= kMaxPageResources)
            return fail(page_limit_reached(kMaxPageResources, "resources"));
        // Written as a subtraction because owned.bytes never exceeds the limit, so nothing can
        // overflow. Example: a page holding 200 MiB that adds 60 MiB has 56 MiB left and is
        // refused.
        if (bytes > kMaxPageResourceBytes - owned.bytes) {
            // Removes the entry operator[] just created, so a refused first resource leaves no
            // empty record.
            if (owned.count == 0) owned_.erase(owner_page_id);
            return fail("the page's resources would hold more than its limit of " +
                        std::to_string(kMaxPageResourceBytes >> 20) + " MiB");
        }
        ++owned.count;
        owned.bytes += bytes;
    }
    // Ids start at 1 and are never reused.
    ResourceId id = next_++;
    entries_.emplace(id, Entry{std::move(resource), std::move(owner_page_id), bytes});
    return id;
}

// Call with m_ held. The owner's count and bytes fall by this entry's share, and the owner's
// record is dropped when its count reaches zero.
ResourceTable::Map::iterator ResourceTable::erase(Map::iterator it) {
    if (!it->second.owner.empty()) {
        auto owned = owned_.find(it->second.owner);
        if (owned != owned_.end()) {
            owned->second.bytes -= it->second.bytes;
            if (--owned->second.count == 0) owned_.erase(owned);
        }
    }
    return entries_.erase(it);
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) {
    std::lock_guard lk(m_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.resource;
}

// Removes without closing; the caller must call on_close, as close_resource does.
std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
    std::lock_guard lk(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto resource = std::move(it->second.resource);
    erase(it);
    return resource;
}

void ResourceTable::page_gone(const std::string& page_id) {
    std::vector<std::shared_ptr<Resource>> closing;
    {
        std::lock_guard lk(m_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // Each matching resource is moved out before erase, so it stays alive until it has
            // been closed below.
            if (!it->second.owner.empty() && it->second.owner == page_id) {
                closing.push_back(std::move(it->second.resource));
                it = erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a resource's close may look other resources up.
    for (auto& r : closing) r->on_close();
}

// Swapping the whole map keeps the lock short; resources are then closed in id order.
void ResourceTable::clear() {
    std::map<ResourceId, Entry> closing;
    {
        std::lock_guard lk(m_);
        closing.swap(entries_);
        owned_.clear();
    }
    for (auto& [_, e] : closing) e.resource->on_close();
}

}  // namespace detail

Result<ResourceId> add_resource(const AppHandle& app, std::shared_ptr<Resource> resource,
                                std::string owner_page_id) {
    return app.inner()->resources.add(std::move(resource), std::move(owner_page_id));
}

Result<std::shared_ptr<Resource>> find_resource(const AppHandle& app, ResourceId id) {
    auto found = app.inner()->resources.find(id);
    if (!found) return fail("resource " + std::to_string(id) + " does not exist");
    return found;
}

// The entry is gone before on_close runs, so a second close of the same id fails as unknown.
Result<void> close_resource(const AppHandle& app, ResourceId id) {
    auto taken = app.inner()->resources.take(id);
    if (!taken) return fail("resource " + std::to_string(id) + " does not exist");
    taken->on_close();
    return {};
}

}  // namespace fw
