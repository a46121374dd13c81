/*
 * Polls the health URL until a 2xx answer comes from a port owned by the sidecar's process group.
 * It gives up after max_attempts tries. Each request has a two-second timeout, and the check waits
 * poll_interval_ms between attempts.
 */
#include <chrono>

#include "framework/http.h"
#include "framework/log.h"
#include "framework/runtime.h"
#include "server/server.h"

namespace orvantine {

fw::Task<bool> wait_for_server(std::uint64_t poll_interval_ms, std::uint32_t max_attempts,
                               pid_t sidecar_group) {
    // A client that cannot be built counts as a server that never became ready.
    auto client = fw::build_http_client({.timeout = std::chrono::seconds(2)});
    if (!client) {
        fw::log_error(kServerLogTarget, "Failed to build HTTP client: {}", client.error().text());
        co_return false;
    }
    for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
        auto response = co_await fw::http_get(*client, std::string(HEALTH_URL));
        // Only 200 to 299 count; other statuses and transport errors lead to another attempt.
        bool ok = response && response->status >= 200 && response->status <= 299;
        if (ok) {
            // Anyone may listen on the port; only an answer from our own sidecar counts.
            if (auto owner = check_port_owner(sidecar_group); owner) {
                fw::log_info(kServerLogTarget, "Server ready after {} attempt(s)", attempt);
                co_return true;
            } else {
                fw::log_warn(kServerLogTarget, "Health check attempt {}: {}", attempt,
                             owner.error().text());
            }
        } else if (response) {
            fw::log_debug(kServerLogTarget, "Health check attempt {}: HTTP {}", attempt,
                          fw::status_display(response->status));
        } else {
            fw::log_debug(kServerLogTarget, "Health check attempt {}: {}", attempt,
                          response.error().text());
        }
        // Also runs after the last failed attempt, so giving up comes one interval later.
        co_await fw::await_delay(std::chrono::milliseconds(poll_interval_ms));
    }
    fw::log_error(kServerLogTarget, "Server did not become ready after {} attempts", max_attempts);
    co_return false;
}

}  // namespace orvantine
