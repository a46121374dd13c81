#pragma once

// The notification plug-in's state: the bus client (made on first use), the registered action
// types, the notifications on screen as the service's own signals report them, the scheduled
// ones, and the pages' listeners. Any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/task.h"
#include "notification_bus.h"
#include "options.h"

namespace fw::plugins::notification {

enum class ListenerEvent { ActionPerformed, Closed };

// More waiting at once is refused.
inline constexpr std::size_t kMaxPending = 1000;

class Notifier : public std::enable_shared_from_this<Notifier> {
  public:
    explicit Notifier(std::string app_name) : app_name_(std::move(app_name)) {}
    ~Notifier();

    // Shows it now, or keeps it until its time; the notification's id.
    Task<Result<std::uint32_t>> show(NotificationOptions options);
    // Closes those of the ids that are on screen; the others are left alone.
    Task<Result<void>> remove_active(std::vector<std::uint32_t> ids);
    // Drops those of the ids that wait to be shown.
    void cancel(const std::vector<std::uint32_t>& ids);
    nlohmann::json active();
    nlohmann::json pending();
    // Adds the types; a type of a known id replaces it.
    void register_action_types(std::vector<ActionType> types);
    void add_listener(ListenerEvent event, Channel channel);
    // Whether a notification service is on the bus; false also when there is no bus.
    Task<bool> service_present();

  private:
    struct Shown {
        std::uint32_t service_id = 0;
        NotificationOptions options;
    };
    struct Waiting {
        NotificationOptions options;
        std::uint64_t token = 0;
    };
    struct Listener {
        ListenerEvent event;
        Channel channel;
    };

    NotificationBus& bus();
    Task<Result<std::uint32_t>> show_now(NotificationOptions options);
    Task<void> show_when_due(std::uint32_t id, std::uint64_t token);
    std::uint32_t take_id(std::optional<std::uint32_t> wanted);
    void on_closed(std::uint32_t service_id, std::uint32_t reason);
    void on_action(std::uint32_t service_id, const std::string& key);
    void emit(ListenerEvent event, const nlohmann::json& value);
    // Under the lock: the page id of the notification the service knows by that id.
    std::optional<std::uint32_t> by_service_id(std::uint32_t service_id) const;

    std::string app_name_;
    std::mutex m_;
    std::unique_ptr<NotificationBus> bus_;
    std::map<std::string, std::vector<Action>> action_types_;
    std::map<std::uint32_t, Shown> shown_;
    std::map<std::uint32_t, Waiting> waiting_;
    std::vector<Listener> listeners_;
    std::uint32_t next_id_ = 1;
    std::uint64_t next_token_ = 1;
};

}  // namespace fw::plugins::notification
