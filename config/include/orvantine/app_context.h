#pragma once

#include <functional>

#include "framework/context.h"

namespace orvantine {

// Builds the application context on a thread of its own ("app-context", 8 MiB of stack) and
// returns it. A failure there writes a line to standard error and ends the process with exit
// code 101.
fw::AppContext load_app_context(fw::AssetCatalog catalog);

using ContextBuilder = std::function<fw::AppContext(fw::AssetCatalog)>;

// The same with another builder in place of build_app_context.
fw::AppContext load_app_context(fw::AssetCatalog catalog, const ContextBuilder& build);

// The assembly itself, one straight run over the compiled-in data.
fw::AppContext build_app_context(fw::AssetCatalog catalog);

}  // namespace orvantine
