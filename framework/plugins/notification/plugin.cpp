/*
 * Registers the notification plug-in: setup checks the configuration entry, then stores one shared
 * Notifier, named with the product's display name, as application state, and the command list
 * comes from notification_commands.
 */
#include "commands.h"
#include "framework/plugin_settings.h"
#include "framework/plugins/notification.h"
#include "notifier.h"

namespace fw::plugins::notification {

namespace {
class NotificationPlugin : public Plugin {
  public:
    std::string name() const override { return "notification"; }
    Result<void> setup(App& app, const nlohmann::json& config) override {
        // The decoded Settings is not kept; the call only refuses a malformed entry before any
        // state is stored.
        if (auto settings = decode_settings(config); !settings)
            return std::unexpected(settings.error());
        // The bus is reached only when a page first needs it.
        manage_state(
            app,
            NotifierState{std::make_shared<Notifier>(app_context(app).product_info.display_name)});
        return {};
    }
    std::vector<CommandSpec> commands() const override { return notification_commands(); }
};
}  // namespace

// A missing entry (null) and any object are accepted without reading members; another type is
// refused naming it, e.g. a number gives "invalid type: number, expected a map".
Result<Settings> decode_settings(const nlohmann::json& entry) {
    if (!entry.is_null() && !entry.is_object()) {
        return fail(std::string("invalid type: ") + entry.type_name() + ", expected a map");
    }
    return Settings{};
}

std::unique_ptr<Plugin> init() { return std::make_unique<NotificationPlugin>(); }

}  // namespace fw::plugins::notification
