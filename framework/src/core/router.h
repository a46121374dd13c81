#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"
#include "framework/error.h"

namespace fw::detail {

// Command key → its row, built once while the application is built.
class CommandRouter {
  public:
    // Fails when a key is already taken.
    Result<void> add_group(CommandGroup group);
    const CommandSpec* find(std::string_view key) const;
    std::vector<std::string> keys() const;

  private:
    std::map<std::string, CommandSpec, std::less<>> table_;
};

}  // namespace fw::detail
