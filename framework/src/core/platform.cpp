#include "framework/platform.h"

#include <cstdlib>
#include <system_error>

#include "core/page_address.h"

namespace fw {

std::optional<std::filesystem::path> roaming_app_data_dir() {
    auto home = detail::user_data_home();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home);
}

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view component) {
    return base / std::filesystem::path(std::string(component));
}

Result<void> create_folder_tree(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec)) {
        ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return {};
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

Result<std::string> read_env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return fail("environment variable not found");
    std::string s(v);
    if (!is_valid_utf8(s)) return fail("environment variable was not valid unicode");
    return s;
}

}  // namespace fw
