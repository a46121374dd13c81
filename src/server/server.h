#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "framework/error.h"
#include "framework/task.h"

namespace orvantine {

inline constexpr std::string_view kServerLogTarget = "orvantine::server";
inline constexpr std::string_view HEALTH_URL = "http://localhost:3579/api/health";
inline constexpr std::uint16_t kServerPort = 3579;

// The sidecar's database path inside the data folder, which it creates.
std::filesystem::path resolve_db_path();

// Polls the health address until it answers 2xx from a server of the sidecar's process group;
// false after the last attempt's pause.
fw::Task<bool> wait_for_server(std::uint64_t poll_interval_ms, std::uint32_t max_attempts,
                               pid_t sidecar_group);

// Success when a socket of the sidecar's process group listens on the server's port at an address
// that "localhost" reaches and every other such socket is held by that group too; otherwise the
// error names what holds the port.
fw::Result<void> check_port_owner(pid_t sidecar_group);

}  // namespace orvantine
