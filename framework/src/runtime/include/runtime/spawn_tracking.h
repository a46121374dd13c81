#pragma once

#include <vector>

#include "framework/runtime.h"

namespace fw::detail {

// While a tracker is set on a thread, every task spawned from that thread is recorded in it. The
// exit sequence uses it to give the tasks started by the exit handlers time to finish.
void track_spawns(std::vector<JoinHandle>* tracker);

}  // namespace fw::detail
