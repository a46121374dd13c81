/*
 * Buffers JSON values that native code sends to a page over a numbered channel, and hands them
 * over when the page fetches. ChannelHub maps (page id, channel id) pairs to shared ChannelState
 * objects. bind creates or reuses a state, fetch drains or drops one, and page_gone and clear
 * detach a page's states or all of them. A state notifies its page at most once per batch: send or
 * close sets notified_ and posts a notice through the window, and drain clears it so the next
 * value posts again. Channel is the handle callers hold; one with no state reports id 0, refuses
 * every send and is never open.
 */
#include "bridge/channels.h"

#include "core/app_inner.h"
#include "framework/log.h"

namespace fw {

namespace detail {

namespace {
constexpr std::string_view kTarget = "fw::bridge";
// A page that leaves this much unfetched has stopped reading.
constexpr std::size_t kMaxPendingBytes = 64u << 20;
// Either limit, bytes or number of values, closes the channel when crossed.
constexpr std::size_t kMaxPendingValues = 100000;
}  // namespace

// The notice carries only the id, e.g. {"channel":7}; the values themselves travel back through
// fetch.
std::string channel_notice(std::uint64_t id) { return nlohmann::json{{"channel", id}}.dump(); }

bool ChannelState::send(nlohmann::json value) {
    {
        std::lock_guard lk(m_);
        if (closed_ || detached_) return false;
        // Size is measured by serialising the value compactly. error_handler_t::replace keeps
        // invalid UTF-8 from throwing during the measurement.
        std::size_t bytes =
            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
        // Crossing a limit closes the channel and discards everything pending, earlier values
        // included, not just the new one. The page learns of the close on its next fetch.
        if (pending_bytes_ + bytes > kMaxPendingBytes || pending_.size() >= kMaxPendingValues) {
            log_warn(kTarget, "channel {} of page {}: the page does not fetch its values; dropped",
                     id_, page_id_);
            closed_ = true;
            pending_.clear();
            pending_bytes_ = 0;
        } else {
            pending_.push_back(std::move(value));
            pending_bytes_ += bytes;
        }
        // A notice is already outstanding and the page's fetch will collect this value too, so no
        // second notice is sent.
        if (notified_) return !closed_;
        notified_ = true;
    }
    // The notice goes out without holding m_, so window_op cannot stall a concurrent send or
    // drain. The lock is taken again because another thread may have closed the channel meanwhile.
    notify_page();
    std::lock_guard lk(m_);
    return !closed_;
}

void ChannelState::close() {
    {
        std::lock_guard lk(m_);
        if (closed_ || detached_) return;
        closed_ = true;
        // The close also rides on notified_: the fetch that answers an outstanding notice will
        // report closed as true.
        if (notified_) return;
        notified_ = true;
    }
    notify_page();
}

bool ChannelState::is_open() {
    std::lock_guard lk(m_);
    return !closed_ && !detached_;
}

// Moves every pending value into one JSON array and resets the byte count and notified_. It
// reports whether the channel is closed, so the last batch and the close arrive together.
std::pair<nlohmann::json, bool> ChannelState::drain() {
    std::lock_guard lk(m_);
    nlohmann::json values = nlohmann::json::array();
    for (auto& v : pending_) values.push_back(std::move(v));
    pending_.clear();
    pending_bytes_ = 0;
    notified_ = false;
    return {std::move(values), closed_};
}

// Once detached, send and close do nothing and is_open is false. Unlike close, no notice is posted
// and any pending values are dropped.
void ChannelState::detach() {
    std::lock_guard lk(m_);
    detached_ = true;
    pending_.clear();
    pending_bytes_ = 0;
}

void ChannelState::notify_page() {
    // The app is held weakly; once it is gone, notices are skipped. The window_op result is
    // discarded, so a failure to reach the window produces no error here.
    auto app = app_.lock();
    if (!app) return;
    auto message = channel_notice(id_);
    auto page = page_id_;
    (void)app->window_op(window_label_, [page, message](NativeWindow& window) -> Result<void> {
        window.send_to_page(page, message);
        return {};
    });
}

std::shared_ptr<ChannelState> ChannelHub::bind(const std::shared_ptr<AppInner>& app,
                                               const std::string& window_label,
                                               const std::string& page_id, std::uint64_t id) {
    std::lock_guard lk(m_);
    // operator[] inserts an empty slot on first use, so binding the same id twice on one page
    // returns the same state.
    auto& slot = channels_[{page_id, id}];
    if (!slot) slot = std::make_shared<ChannelState>(app, window_label, page_id, id);
    return slot;
}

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
        // The entry leaves the map under the hub lock, but detach runs after it is released, since
        // detach takes the state's own lock.
        if (drop) channels_.erase(it);
    }
    if (drop) {
        state->detach();
        return nlohmann::json{{"values", nlohmann::json::array()}, {"closed", true}};
    }
    auto [values, closed] = state->drain();
    // A closed channel is erased after its final drain, so a later fetch hits the not-found branch
    // and gets closed true with no values.
    if (closed) {
        std::lock_guard lk(m_);
        channels_.erase({page_id, id});
    }
    return nlohmann::json{{"values", std::move(values)}, {"closed", closed}};
}

void ChannelHub::page_gone(const std::string& page_id) {
    std::vector<std::shared_ptr<ChannelState>> gone;
    {
        std::lock_guard lk(m_);
        for (auto it = channels_.begin(); it != channels_.end();) {
            if (it->first.first == page_id) {
                gone.push_back(std::move(it->second));
                it = channels_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Detaching after releasing m_ keeps the hub lock and each state's lock from being held
    // together.
    for (auto& s : gone) s->detach();
}

void ChannelHub::clear() {
    std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<ChannelState>> gone;
    {
        std::lock_guard lk(m_);
        // Swapping empties the map in constant time under the lock; the detaching is done
        // afterwards without it.
        gone.swap(channels_);
    }
    for (auto& [_, s] : gone) s->detach();
}

}  // namespace detail

std::uint64_t Channel::id() const { return state_ ? state_->id() : 0; }
// A handle without state returns false, the same answer as a closed channel.
bool Channel::send(nlohmann::json value) const { return state_ && state_->send(std::move(value)); }
void Channel::close() const {
    if (state_) state_->close();
}
bool Channel::is_open() const { return state_ && state_->is_open(); }

namespace detail {

Result<Channel> bind_channel(const CommandContext& context, const nlohmann::json& value) {
    // A channel arrives as an object with exactly the one member "__channel__" holding an unsigned
    // number, e.g. {"__channel__":3}. Negative numbers or extra members fail.
    const auto* id = value.is_object() && value.size() == 1 && value.contains("__channel__")
                         ? &value["__channel__"]
                         : nullptr;
    if (!id || !id->is_number_unsigned()) {
        return fail(std::string("expected a channel, found ") + value.type_name());
    }
    // The state is bound to the calling window and page, so its notices go back to the page that
    // passed the channel.
    auto app = context.app.inner();
    return Channel(
        app->channels.bind(app, context.window_label, context.page_id, id->get<std::uint64_t>()));
}

}  // namespace detail

}  // namespace fw
