#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/error.h"

namespace fw {

// The current user's roaming application-data folder; on Linux the XDG data home
// ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share). None when unknown.
std::optional<std::filesystem::path> roaming_app_data_dir();

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view component);

// Creates the folder and every missing parent; an existing folder is no error.
Result<void> create_folder_tree(const std::filesystem::path& path);

// The path as UTF-8 text; none when it is not valid UTF-8.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// The variable as text; an error when it is absent or not valid UTF-8.
Result<std::string> read_env_var(const std::string& name);

bool is_valid_utf8(std::string_view text);

}  // namespace fw
