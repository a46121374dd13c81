#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/error.h"

namespace fw {

// A plug-in of the application. The framework sets the registered plug-ins up in registration
// order while building, each with its entry of the configuration's plug-in settings.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Decodes the entry (null when the configuration has none) and sets up the plug-in's state.
    // An error stops the program with a message naming "plugins.<name>".
    virtual Result<void> setup(App& app, const nlohmann::json& config) = 0;
    // Sees every run event before the application's own handler.
    virtual void on_run_event(const AppHandle& /*app*/, const RunEvent& /*event*/) {}
    // The plug-in's page commands, keyed "plugin:<name>|<command>".
    virtual std::vector<CommandSpec> commands() const { return {}; }
};

}  // namespace fw
