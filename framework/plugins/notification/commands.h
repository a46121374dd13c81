#pragma once

#include <memory>
#include <vector>

#include "framework/command.h"

namespace fw::plugins::notification {

class Notifier;

// The plug-in's managed state.
struct NotifierState {
    std::shared_ptr<Notifier> notifier;
};

// The plug-in's page commands, keyed "plugin:notification|<name>".
std::vector<CommandSpec> notification_commands();

}  // namespace fw::plugins::notification
