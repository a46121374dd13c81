#pragma once

#include <memory>

#include "framework/plugin.h"

// The update plug-in.
namespace fw::plugins::updater {

class Builder {
  public:
    std::unique_ptr<Plugin> build() const;
};

}  // namespace fw::plugins::updater
