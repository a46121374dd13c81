#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/command.h"
#include "framework/error.h"

namespace fw::detail {

class AppInner;

// The memory of queued values that all channels of one page hold together.
using PageQueue = std::atomic<std::size_t>;

// What a channel has queued for its page. The page is told once that values wait and fetches
// them all, in order, with the channel-data command; a page that stops fetching loses its channel
// rather than growing the queue (its own, or its page's) past the page's budget.
class ChannelState {
  public:
    ChannelState(std::weak_ptr<AppInner> app, std::string window_label, std::string page_id,
                 std::uint64_t id, std::shared_ptr<PageQueue> page_queue)
        : app_(std::move(app)),
          window_label_(std::move(window_label)),
          page_id_(std::move(page_id)),
          id_(id),
          page_queue_(std::move(page_queue)) {}

    std::uint64_t id() const { return id_; }
    const std::string& page_id() const { return page_id_; }
    bool send(nlohmann::json value);
    void close();
    bool is_open();
    // Everything queued, and whether the channel has ended.
    std::pair<nlohmann::json, bool> drain();
    // The page is gone: nothing more is queued or told.
    void detach();

  private:
    void notify_page();
    // Gives the queued values' share of the page's budget back; with m_ held.
    void release_queue();

    std::weak_ptr<AppInner> app_;
    std::string window_label_;
    std::string page_id_;
    std::uint64_t id_;
    std::shared_ptr<PageQueue> page_queue_;
    std::mutex m_;
    std::deque<nlohmann::json> pending_;
    std::size_t pending_bytes_ = 0;
    bool notified_ = false;
    bool closed_ = false;
    bool detached_ = false;
};

struct BoundChannel {
    std::shared_ptr<ChannelState> state;
    bool created = false;  // by this binding, rather than by an earlier call
};

class ChannelHub {
  public:
    // The one state of the page's channel with that id; refused when a new one would take the page
    // past its limit of open channels.
    Result<BoundChannel> bind(const std::shared_ptr<AppInner>& app, const std::string& window_label,
                              const std::string& page_id, std::uint64_t id);
    // The page's fetch: queued values in order, and whether the channel has ended; `drop` ends
    // it from the page's side.
    Result<nlohmann::json> fetch(const std::string& page_id, std::uint64_t id, bool drop);
    void page_gone(const std::string& page_id);
    void clear();

  private:
    struct PageChannels {
        std::size_t open = 0;
        std::shared_ptr<PageQueue> queue = std::make_shared<PageQueue>(0);
    };
    using Key = std::pair<std::string, std::uint64_t>;
    using Map = std::map<Key, std::shared_ptr<ChannelState>>;
    // With m_ held.
    Map::iterator erase(Map::iterator it);

    std::mutex m_;
    Map channels_;
    std::map<std::string, PageChannels, std::less<>> pages_;
};

// The message that tells a page that a channel has values waiting.
std::string channel_notice(std::uint64_t id);

}  // namespace fw::detail
