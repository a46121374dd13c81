#pragma once

#include "framework/context.h"

namespace orvantine {

// Builds the application context on a thread of its own and returns it; a failure there ends the
// process.
fw::AppContext load_app_context(fw::AssetCatalog catalog);

// The assembly itself, one straight run over the compiled-in data.
fw::AppContext build_app_context(fw::AssetCatalog catalog);

}  // namespace orvantine
