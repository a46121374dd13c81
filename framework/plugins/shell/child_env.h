#pragma once

// Which environment variables a page may set for a program it starts.

#include <optional>
#include <string>
#include <string_view>

namespace fw::plugins::shell {

// Why a page may not set the variable `name` for a program it starts, or none when it may. The
// name is compared case-sensitively, as the kernel and the programs reading it do.
std::optional<std::string> refused_page_variable(std::string_view name);

}  // namespace fw::plugins::shell
