#pragma once

// A client of the desktop's notification service (org.freedesktop.Notifications) on the session
// bus. It owns its bus connection and a thread of its own that runs the connection's callbacks, so
// the service's signals arrive whatever loop (or none) the application's main thread runs. The
// connection is made on first use and made again after it was lost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/error.h"

namespace fw::plugins::notification {

// Every call to the bus gives up after this; a missing or stuck service never holds a caller.
inline constexpr std::chrono::milliseconds kBusTimeout{5000};

struct NotifyRequest {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    // (action key, label) pairs, shown as buttons.
    std::vector<std::pair<std::string, std::string>> actions;
};

// What the service says of notifications, on the bus thread. Signals name notifications of every
// client of the service: the receiver keeps to its own.
struct BusSignals {
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
    std::function<void(std::uint32_t id, const std::string& action_key)> action_invoked;
};

class NotificationBus {
  public:
    explicit NotificationBus(BusSignals signals);
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // Each `done` runs once, on the bus thread, within about kBusTimeout.

    // Shows the notification; the service's id for it.
    void notify(NotifyRequest request, std::function<void(Result<std::uint32_t>)> done);
    // Closes a notification this client showed.
    void close(std::uint32_t id, std::function<void(Result<void>)> done);
    // Whether a notification service is on the bus: running, or started by the bus on demand.
    void service_present(std::function<void(Result<bool>)> done);

    struct Inner;

  private:
    std::unique_ptr<Inner> inner_;
};

}  // namespace fw::plugins::notification
