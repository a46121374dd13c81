#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/access.h"
#include "framework/semver.h"
#include "framework/window_settings.h"

namespace fw {

class App;

// A raw image: width × height pixels, row after row, 4 bytes (R, G, B, A) each. The pixels are
// borrowed from constant data.
struct RgbaIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;

    bool operator==(const RgbaIcon& o) const {
        return width == o.width && height == o.height &&
               std::equal(rgba.begin(), rgba.end(), o.rgba.begin(), o.rgba.end());
    }
};

// An owned copy of an image, for icons the framework keeps.
struct OwnedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    static OwnedImage copy_of(const RgbaIcon& icon) {
        return {icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
    }
    bool operator==(const OwnedImage&) const = default;
};

struct TrayIconSettings {
    std::string icon_path;
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    bool icon_as_template = false;
    bool menu_on_left_click = true;
    bool show_menu_on_left_click = true;
    bool operator==(const TrayIconSettings&) const = default;
};

struct SecurityPolicy {
    std::optional<std::string> content_security_policy;
    bool operator==(const SecurityPolicy&) const = default;
};

struct AppSection {
    std::vector<WindowSettings> windows;
    SecurityPolicy security;
    std::optional<TrayIconSettings> tray_entry;
    bool with_global_api = false;
    bool mac_os_private_api = false;
    bool freeze_prototype = false;
    bool operator==(const AppSection&) const = default;
};

struct FrontendSettings {
    // A parsed URL, kept as its normalised text.
    std::optional<std::string> frontend_location;
    std::optional<std::string> dev_server_location;
    bool operator==(const FrontendSettings&) const = default;
};

struct PackagingSettings {
    std::vector<std::string> icon_files;
    std::vector<std::string> external_bin;
    bool operator==(const PackagingSettings&) const = default;
};

// Plug-in name → its settings as JSON.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

struct AppSettings {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    AppSection app;
    FrontendSettings frontend;
    PackagingSettings packaging;
    PluginSettings plugins;
    bool operator==(const AppSettings&) const = default;
};

struct ProductInfo {
    std::string display_name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
    bool operator==(const ProductInfo&) const = default;
};

// The embedded web assets: path → content, content hashes, path → hashes.
struct AssetCatalog {
    std::map<std::string, std::vector<std::uint8_t>> assets;
    std::vector<std::string> content_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    bool operator==(const AssetCatalog&) const = default;
};

class AssetProvider {
  public:
    explicit AssetProvider(AssetCatalog catalog)
        : catalog_(std::make_unique<AssetCatalog>(std::move(catalog))) {}
    const std::vector<std::uint8_t>* get(std::string_view path) const;
    const std::map<std::string, std::vector<std::uint8_t>>& iterate() const {
        return catalog_->assets;
    }
    std::vector<std::string> content_hashes(std::string_view path) const;
    // Called once by the build step; embedded assets need nothing prepared.
    void setup(App& /*app*/) const {}
    const AssetCatalog& catalog() const { return *catalog_; }

  private:
    std::unique_ptr<AssetCatalog> catalog_;
};

// Everything the framework's build step takes from the application.
struct AppContext {
    AppSettings settings;
    ProductInfo product_info;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<RgbaIcon> default_window_icon;
    std::optional<RgbaIcon> tray_image;
    AccessAuthority access_authority;
    AssetProvider assets{AssetCatalog{}};
    std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace fw
