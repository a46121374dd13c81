#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.h"

// Readers of single JSON values, shared by the configuration readers and the page commands. Each
// names what it expected and what it found.
namespace fw::readers {

std::unexpected<Error> expected(std::string_view what, const nlohmann::json& found);

Result<double> as_number(const nlohmann::json& v);
Result<bool> as_flag(const nlohmann::json& v);
Result<std::string> as_text(const nlohmann::json& v);
Result<std::uint8_t> as_byte(const nlohmann::json& v);
Result<std::uint32_t> as_u32(const nlohmann::json& v);
Result<std::uint64_t> as_u64(const nlohmann::json& v);
Result<std::int64_t> as_i64(const nlohmann::json& v);
Result<std::vector<std::string>> as_text_list(const nlohmann::json& v);
Result<std::vector<std::uint8_t>> as_byte_list(const nlohmann::json& v);
// Any value, taken as it is.
Result<nlohmann::json> as_any(const nlohmann::json& v);
// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or an array of 3 or 4 bytes; alpha defaults to 255.
Result<std::array<std::uint8_t, 4>> as_colour(const nlohmann::json& v);

}  // namespace fw::readers
