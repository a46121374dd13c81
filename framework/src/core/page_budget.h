#pragma once

// What one page document may hold in the application at once. An honest page stays far below
// these limits; they keep a page that floods the bridge (values it never fetches, channels,
// listeners or resources it never ends) from growing the application without bound. Each page has
// a budget of its own, so a page at its limits costs no other page anything.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace fw::detail {

// Values queued for the page and not yet fetched, across all its channels, as the memory they
// hold. The channel whose value would go over is closed.
inline constexpr std::size_t kMaxPageQueuedBytes = std::size_t{256} << 20;
// The same for one channel, so that one unread channel cannot take the whole page's share.
inline constexpr std::size_t kMaxChannelQueuedBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxChannelQueuedValues = 100000;
// Channels bound by the page's calls and not yet ended and fetched.
inline constexpr std::size_t kMaxPageChannels = 10000;
// Event listeners of the page (a page may listen more than once on one channel).
inline constexpr std::size_t kMaxPageListeners = 10000;
// Resources the page owns: images, menus and menu items, tray icons, pending updates; and the
// bulk data they hold (an image's pixels).
inline constexpr std::size_t kMaxPageResources = 50000;
inline constexpr std::size_t kMaxPageResourceBytes = std::size_t{256} << 20;

// The refusal of a call that would take the page past one of its count limits: "the page has
// reached its limit of 10000 open channels".
std::string page_limit_reached(std::size_t limit, std::string_view what);

// About the memory a JSON value holds: its nodes and what they point to.
std::size_t held_bytes(const nlohmann::json& value);

}  // namespace fw::detail
