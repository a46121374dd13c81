/*
 * One function, init, hands out the plug-in as an owned Plugin.
 */
#pragma once

#include <memory>

#include "framework/plugin.h"

// The desktop-notification plug-in.
namespace fw::plugins::notification {
std::unique_ptr<Plugin> init();
}
