/*
 * Small helpers over the platform: the user's data folder, joining paths, creating folder trees,
 * and UTF-8 checks on paths and environment variables. Failures are returned as Result errors or
 * empty optionals rather than thrown.
 */
#include "framework/platform.h"

#include <cstdlib>
#include <system_error>

#include "base/page_address.h"
#include "base/utf8.h"

namespace fw {

// Empty when user_data_home yields nothing.
std::optional<std::filesystem::path> roaming_app_data_dir() {
    auto home = detail::user_data_home();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home);
}

// By std::filesystem's operator/, an absolute component replaces base rather than being appended
// to it.
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view component) {
    return base / std::filesystem::path(std::string(component));
}

// create_directories reports no error when the path already exists, so is_directory catches an
// existing file there and reports it as file_exists. The message carries the OS error number.
Result<void> create_folder_tree(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec)) {
        ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return {};
}

bool is_valid_utf8(std::string_view s) { return detail::is_valid_utf8(s); }

// Returns the native bytes unchanged when they are valid UTF-8; no conversion is done.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

// A missing variable and one that is not valid UTF-8 give different messages; an empty value is
// returned as is.
Result<std::string> read_env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return fail("environment variable not found");
    std::string s(v);
    if (!is_valid_utf8(s)) return fail("environment variable was not valid unicode");
    return s;
}

}  // namespace fw
