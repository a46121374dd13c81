#include "framework/plugins/notification.h"

namespace fw::plugins::notification {

namespace {
class NotificationPlugin : public Plugin {
public:
    std::string name() const override { return "notification"; }
    Result<void> setup(App&, const nlohmann::json& config) override {
        if (!config.is_null() && !config.is_object()) return fail("invalid type: expected a map");
        return {};
    }
};
}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<NotificationPlugin>(); }

}  // namespace fw::plugins::notification
