#include "framework/plugins/updater.h"

namespace fw::plugins::updater {

namespace {
class UpdaterPlugin : public Plugin {
public:
    std::string name() const override { return "updater"; }
    Result<void> setup(App&, const nlohmann::json& config) override {
        if (!config.is_null() && !config.is_object()) return fail("invalid type: expected a map");
        return {};
    }
};
}  // namespace

std::unique_ptr<Plugin> Builder::build() const { return std::make_unique<UpdaterPlugin>(); }

}  // namespace fw::plugins::updater
