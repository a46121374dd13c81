#pragma once

#include <memory>
#include <optional>

#include "framework/async_mutex.h"
#include "framework/plugins/shell.h"

namespace orvantine {

// The sidecar's child handle, from its start until the shut-down task takes it out.
struct SidecarState {
    std::shared_ptr<fw::AsyncMutex<std::optional<fw::plugins::shell::Child>>> child;
};

}  // namespace orvantine
