/*
 * Carries values from native commands to a page over channels. Each ChannelState queues values up
 * to a per-channel limit and a byte budget shared by the page's channels, and it sends the page
 * one notice until the page fetches. ChannelHub maps (page, id) pairs to states and counts each
 * page's open channels. It removes an entry when the channel is dropped, when it ends and is
 * drained, or when its page goes. bind_channel turns a {"__channel__": id} argument into a Channel
 * and records new ones on the call, so that a failed call can close them.
 */
#include "core/channels.h"

#include "app_inner.h"
#include "framework/log.h"
#include "page_budget.h"

namespace fw {

namespace detail {

namespace {
constexpr std::string_view kChannelsLogTarget = "fw::bridge";

// Takes `bytes` of the page's budget for queued values; false when that would go over it.
bool reserve(PageQueue& queue, std::size_t bytes) {
    auto held = queue.load(std::memory_order_relaxed);
    do {
        if (held + bytes > kMaxPageQueuedBytes) return false;
    } while (!queue.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}
}  // namespace

// The notice names only the channel, and the values arrive with the page's next fetch.
std::string channel_notice(std::uint64_t id) { return nlohmann::json{{"channel", id}}.dump(); }

// Queues the value, or closes the channel if a limit would be exceeded, discarding the queued
// values and returning their budget. Only the first change since the page's last drain sends a
// notice. That notice goes out without the lock held, and the open state is read again afterwards
// because a close may have come in between.
bool ChannelState::send(nlohmann::json value) {
    {
        std::lock_guard lk(m_);
        if (closed_ || detached_) return false;
        std::size_t bytes = held_bytes(value);
        // A page that leaves this much unfetched has stopped reading.
        std::string over;
        // The channel's own limit is checked first, so a channel over it takes nothing from the
        // page's budget.
        if (pending_bytes_ + bytes > kMaxChannelQueuedBytes ||
            pending_.size() >= kMaxChannelQueuedValues) {
            over = "the channel's limit of " + std::to_string(kMaxChannelQueuedBytes >> 20) +
                   " MiB or " + std::to_string(kMaxChannelQueuedValues) + " values";
        } else if (!reserve(*page_queue_, bytes)) {
            over = "the page's limit of " + std::to_string(kMaxPageQueuedBytes >> 20) +
                   " MiB across its channels";
        }
        if (!over.empty()) {
            log_warn(kChannelsLogTarget,
                     "channel {} of page {} closed: its unfetched values reached {}", id_, page_id_,
                     over);
            closed_ = true;
            // This gives back the bytes of the values already queued; the rejected value's bytes
            // were never reserved.
            release_queue();
        } else {
            pending_.push_back(std::move(value));
            pending_bytes_ += bytes;
        }
        // A notice is already outstanding, so the page sees this value, or the closing, when it
        // fetches.
        if (notified_) return !closed_;
        notified_ = true;
    }
    notify_page();
    std::lock_guard lk(m_);
    return !closed_;
}

// Called with m_ held; afterwards the channel holds no part of the page's budget.
void ChannelState::release_queue() {
    page_queue_->fetch_sub(pending_bytes_, std::memory_order_relaxed);
    pending_.clear();
    pending_bytes_ = 0;
}

// Closing keeps the queued values, so the page still receives them, with closed set, on its next
// fetch.
void ChannelState::close() {
    {
        std::lock_guard lk(m_);
        if (closed_ || detached_) return;
        closed_ = true;
        if (notified_) return;
        notified_ = true;
    }
    notify_page();
}

bool ChannelState::is_open() {
    std::lock_guard lk(m_);
    return !closed_ && !detached_;
}

// Clearing notified_ lets the next send or close notify the page again.
std::pair<nlohmann::json, bool> ChannelState::drain() {
    std::lock_guard lk(m_);
    nlohmann::json values = nlohmann::json::array();
    for (auto& v : pending_) values.push_back(std::move(v));
    release_queue();
    notified_ = false;
    return {std::move(values), closed_};
}

// After detaching, sends and closes do nothing, and the queued values' budget is returned.
void ChannelState::detach() {
    std::lock_guard lk(m_);
    detached_ = true;
    release_queue();
}

// Only a weak reference is held, so a channel that outlives the application sends nothing.
// window_op runs the send on the main thread, and its error is ignored.
void ChannelState::notify_page() {
    auto app = app_.lock();
    if (!app) return;
    auto message = channel_notice(id_);
    auto page = page_id_;
    (void)app->window_op(window_label_, [page, message](NativeWindow& window) -> Result<void> {
        window.send_to_page(page, message);
        return {};
    });
}

// Binding an id the page already holds returns the existing state with created false. A new entry
// is inserted first and erased again if the page is at kMaxPageChannels, so a refused bind leaves
// no entry behind.
Result<BoundChannel> ChannelHub::bind(const std::shared_ptr<AppInner>& app,
                                      const std::string& window_label, const std::string& page_id,
                                      std::uint64_t id) {
    std::lock_guard lk(m_);
    auto [it, added] = channels_.try_emplace({page_id, id});
    if (!added) return BoundChannel{it->second, false};
    auto& page = pages_[page_id];
    if (page.open >= kMaxPageChannels) {
        channels_.erase(it);
        return fail(page_limit_reached(kMaxPageChannels, "open channels"));
    }
    ++page.open;
    // Every channel of a page is given the same page.queue, which reserve charges.
    it->second = std::make_shared<ChannelState>(app, window_label, page_id, id, page.queue);
    return BoundChannel{it->second, true};
}

// A page's record is removed when its last channel goes, so its next bind starts a fresh record.
ChannelHub::Map::iterator ChannelHub::erase(Map::iterator it) {
    auto page = pages_.find(it->first.first);
    if (page != pages_.end() && --page->second.open == 0) pages_.erase(page);
    return channels_.erase(it);
}

// With drop, the channel is forgotten and its values are not handed over. Otherwise its values are
// drained, and a closed channel is removed once its last values are delivered. Detaching and
// draining happen after the hub's lock is released.
Result<nlohmann::json> ChannelHub::fetch(const std::string& page_id, std::uint64_t id, bool drop) {
    std::shared_ptr<ChannelState> state;
    {
        std::lock_guard lk(m_);
        auto it = channels_.find({page_id, id});
        if (it == channels_.end()) {
            // Never bound, or already ended and fetched: nothing waits.
            return nlohmann::json{{"values", nlohmann::json::array()}, {"closed", true}};
        }
        state = it->second;
        if (drop) erase(it);
    }
    if (drop) {
        state->detach();
        return nlohmann::json{{"values", nlohmann::json::array()}, {"closed", true}};
    }
    auto [values, closed] = state->drain();
    if (closed) {
        std::lock_guard lk(m_);
        // Only if it is still this state: the page may have bound the id anew meanwhile.
        if (auto it = channels_.find({page_id, id}); it != channels_.end() && it->second == state)
            erase(it);
    }
    return nlohmann::json{{"values", std::move(values)}, {"closed", closed}};
}

// States are collected under the hub's lock and detached only after it is released.
void ChannelHub::page_gone(const std::string& page_id) {
    std::vector<std::shared_ptr<ChannelState>> gone;
    {
        std::lock_guard lk(m_);
        for (auto it = channels_.begin(); it != channels_.end();) {
            if (it->first.first == page_id) {
                gone.push_back(std::move(it->second));
                it = erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : gone) s->detach();
}

// Swapping the map out empties the hub in one step, and the old states are detached without the
// lock held.
void ChannelHub::clear() {
    std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<ChannelState>> gone;
    {
        std::lock_guard lk(m_);
        gone.swap(channels_);
        pages_.clear();
    }
    for (auto& [_, s] : gone) s->detach();
}

}  // namespace detail

// A Channel without state reports id 0, refuses sends and is never open.
std::uint64_t Channel::id() const { return state_ ? state_->id() : 0; }
bool Channel::send(nlohmann::json value) const { return state_ && state_->send(std::move(value)); }
void Channel::close() const {
    if (state_) state_->close();
}
bool Channel::is_open() const { return state_ && state_->is_open(); }

namespace detail {

// Accepts only an object whose single member is "__channel__" holding an unsigned integer. For
// example, {"__channel__": 7} binds id 7 for this page, while -1 or an extra member is refused.
Result<Channel> bind_channel(const CommandContext& context, const nlohmann::json& value) {
    const auto* id = value.is_object() && value.size() == 1 && value.contains("__channel__")
                         ? &value["__channel__"]
                         : nullptr;
    if (!id || !id->is_number_unsigned()) {
        return fail(std::string("expected a channel, found ") + value.type_name());
    }
    auto app = context.app.inner();
    auto bound =
        app->channels.bind(app, context.window_label, context.page_id, id->get<std::uint64_t>());
    if (!bound) {
        // A limit of the page, not a mistake in the arguments: the call fails with it.
        if (context.call) context.call->refusal = bound.error().text();
        return std::unexpected(bound.error());
    }
    // Only channels this call created are recorded, so a failure never closes a channel that an
    // earlier call bound.
    if (bound->created && context.call) context.call->bound.push_back(bound->state);
    return Channel(std::move(bound->state));
}

}  // namespace detail

}  // namespace fw
