/*
 * Keeps native resources that pages refer to by numeric id, each tagged with the page that owns
 * it, all under one mutex. add hands out ids from a rising counter, find shares a resource without
 * removing it, and take removes it. page_gone and clear remove a page's entries or all entries,
 * then call on_close on each outside the lock. The free functions reach the table through the
 * app's inner state and turn a missing id into an error.
 */
#include "bridge/resource_table.h"

#include <vector>

#include "core/app_inner.h"

namespace fw {

namespace detail {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource, std::string owner_page_id) {
    std::lock_guard lk(m_);
    // Ids start at 1 and are never handed out again, so a closed id stays unknown to find and
    // take.
    ResourceId id = next_++;
    entries_.emplace(id, Entry{std::move(resource), std::move(owner_page_id)});
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) {
    std::lock_guard lk(m_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.resource;
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
    std::lock_guard lk(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto resource = std::move(it->second.resource);
    entries_.erase(it);
    return resource;
}

void ResourceTable::page_gone(const std::string& page_id) {
    std::vector<std::shared_ptr<Resource>> closing;
    {
        std::lock_guard lk(m_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // Entries with an empty owner belong to no page and survive page_gone; only clear
            // closes them.
            if (!it->second.owner.empty() && it->second.owner == page_id) {
                closing.push_back(std::move(it->second.resource));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a resource's close may look other resources up.
    for (auto& r : closing) r->on_close();
}

void ResourceTable::clear() {
    std::map<ResourceId, Entry> closing;
    {
        std::lock_guard lk(m_);
        closing.swap(entries_);
    }
    // As in page_gone, on_close runs after the lock is released, on the entries swapped out of the
    // table.
    for (auto& [_, e] : closing) e.resource->on_close();
}

}  // namespace detail

ResourceId add_resource(const AppHandle& app, std::shared_ptr<Resource> resource,
                        std::string owner_page_id) {
    return app.inner()->resources.add(std::move(resource), std::move(owner_page_id));
}

Result<std::shared_ptr<Resource>> find_resource(const AppHandle& app, ResourceId id) {
    auto found = app.inner()->resources.find(id);
    // E.g. id 5 unknown gives "resource 5 does not exist".
    if (!found) return fail("resource " + std::to_string(id) + " does not exist");
    return found;
}

Result<void> close_resource(const AppHandle& app, ResourceId id) {
    // The entry is removed before on_close runs, so two racing closes of one id close it once; the
    // second gets "does not exist".
    auto taken = app.inner()->resources.take(id);
    if (!taken) return fail("resource " + std::to_string(id) + " does not exist");
    taken->on_close();
    return {};
}

}  // namespace fw
