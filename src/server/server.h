#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "framework/task.h"

namespace orvantine {

inline constexpr std::string_view kServerLogTarget = "orvantine::server";
inline constexpr std::string_view HEALTH_URL = "http://localhost:3579/api/health";

// The sidecar's database path inside the data folder, which it creates.
std::filesystem::path resolve_db_path();

// Polls the health address until it answers 2xx; false after the last attempt's pause.
fw::Task<bool> wait_for_server(std::uint64_t poll_interval_ms, std::uint32_t max_attempts);

}  // namespace orvantine
