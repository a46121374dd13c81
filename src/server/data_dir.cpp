/*
 * Picks the database file under the roaming app data directory, creating the folder if needed.
 */
#include "framework/log.h"
#include "framework/platform.h"
#include "server/server.h"

namespace orvantine {

std::filesystem::path resolve_db_path() {
    // When no roaming directory is known, the current directory is used as the base.
    std::filesystem::path base = fw::roaming_app_data_dir().value_or(std::filesystem::path("."));
    auto data_dir = fw::join_path(base, "Orvantine");
    // A failure here is only logged; the path is returned anyway.
    if (auto r = fw::create_folder_tree(data_dir); !r) {
        fw::log_warn(kServerLogTarget, "Failed to create Orvantine data dir: {}", r.error().text());
    }
    return fw::join_path(data_dir, "orvantine.db");
}

}  // namespace orvantine
