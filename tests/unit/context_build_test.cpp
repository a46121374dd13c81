/*
 * Checks the app context that build_app_context makes from its compiled-in tables. Two builds must
 * agree, and the images, identity, settings sections and main window must hold the configured
 * values. The asset provider must reflect the catalogue passed in. In a child process, the
 * framework must open the configured window and tray from that context.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/page_address.h"
#include "framework/app.h"
#include "framework/config_readers.h"
#include "framework/headless.h"
#include "orvantine/app_context.h"

namespace {

// The build must be deterministic in every member, including both images byte for byte and the
// asset catalogue.
TEST(ContextBuild, TwoBuildsAreEqual) {
    auto a = orvantine::build_app_context({});
    auto b = orvantine::build_app_context({});
    EXPECT_EQ(a.settings, b.settings);
    EXPECT_EQ(a.settings.plugins, b.settings.plugins);
    EXPECT_EQ(a.product_info, b.product_info);
    // Asserted first so the dereferences below never touch an absent image.
    ASSERT_TRUE(a.default_window_icon && b.default_window_icon && a.tray_image && b.tray_image);
    EXPECT_EQ(*a.default_window_icon, *b.default_window_icon);
    EXPECT_EQ(*a.tray_image, *b.tray_image);
    EXPECT_EQ(a.assets.catalog(), b.assets.catalog());
}

TEST(ContextBuild, ImagesAndAbsentMembers) {
    auto ctx = orvantine::build_app_context({});
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    ASSERT_TRUE(ctx.tray_image.has_value());
    // Each entry gives the image, its side in pixels and its RGBA byte count: 16 × 16 × 4 = 1024
    // and 22 × 22 × 4 = 1936.
    const std::tuple<const fw::RgbaIcon*, std::uint32_t, std::size_t> images[] = {
        {&*ctx.default_window_icon, 16, 1024},
        {&*ctx.tray_image, 22, 1936},
    };
    for (const auto& [image, side, bytes] : images) {
        EXPECT_EQ(image->width, side);
        EXPECT_EQ(image->height, side);
        EXPECT_EQ(image->rgba.size(), bytes);
        // Converted art, not a blank: some pixels are opaque and some transparent or partly so.
        auto alpha_at = [&](std::size_t i) { return image->rgba[i * 4 + 3]; };
        bool opaque = false, clear = false;
        for (std::size_t i = 0; i < side * side; ++i) {
            opaque = opaque || alpha_at(i) == 255;
            clear = clear || alpha_at(i) < 255;
        }
        EXPECT_TRUE(opaque && clear) << side;
    }
    // Neither an app icon nor global API scripts are built into this context.
    EXPECT_FALSE(ctx.app_icon.has_value());
    EXPECT_FALSE(ctx.global_api_scripts.has_value());
}

TEST(ContextBuild, IdentityAndProductInfo) {
    auto ctx = orvantine::build_app_context({});
    const auto& s = ctx.settings;
    EXPECT_EQ(s.product_name, "Orvantine");
    EXPECT_EQ(s.version, "0.5.0");
    EXPECT_FALSE(s.identifier.empty());
    EXPECT_EQ(ctx.product_info.display_name, "Orvantine");
    // The version text parses to 0.5.0 with both text fields empty, and prints back unchanged.
    EXPECT_EQ(ctx.product_info.version, (fw::SemVer{0, 5, 0, "", ""}));
    EXPECT_EQ(fw::to_string(ctx.product_info.version), "0.5.0");
    EXPECT_EQ(ctx.product_info.package_name, "orvantine");
    EXPECT_FALSE(ctx.product_info.authors.empty());
    EXPECT_NE(ctx.product_info.description.find("Orvantine Desktop"), std::string_view::npos);
}

TEST(ContextBuild, ApplicationSectionFrontendPackagingAndPlugins) {
    auto ctx = orvantine::build_app_context({});
    const auto& s = ctx.settings;
    const std::string csp =
        "default-src 'self' http://localhost:3579 ws://localhost:3579; style-src 'self' "
        "'unsafe-inline'; "
        "script-src 'self' 'unsafe-eval'";
    // The length is pinned alongside the text, so an edit to the literal above must also change
    // this count.
    EXPECT_EQ(csp.size(), 127u);
    EXPECT_EQ(s.app.security.content_security_policy, csp);
    fw::TrayIconSettings tray{
        "icons/tray-icon.png", std::nullopt, std::nullopt, "Orvantine", true, false, true};
    EXPECT_EQ(s.app.tray_entry, tray);
    EXPECT_FALSE(s.app.with_global_api || s.app.mac_os_private_api || s.app.freeze_prototype);
    EXPECT_EQ(s.frontend.frontend_location, "http://localhost:3579/");
    EXPECT_EQ(s.frontend.dev_server_location, "http://localhost:3579/");
    EXPECT_EQ(
        s.packaging.icon_files,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));
    // The sidecar listed here is the same "binaries/bun-server" that the shell spawn scope allows.
    EXPECT_EQ(s.packaging.external_bin, std::vector<std::string>{"binaries/bun-server"});
    ASSERT_EQ(s.plugins.size(), 3u);
    EXPECT_EQ(s.plugins.at("notification"), nlohmann::json::object());
    EXPECT_EQ(s.plugins.at("shell"), (nlohmann::json{{"open", false}}));
    const auto& up = s.plugins.at("updater");
    // Exactly three keys: active, pubkey and endpoints.
    EXPECT_EQ(up.size(), 3u);
    EXPECT_EQ(up.at("active"), false);
    EXPECT_EQ(up.at("pubkey"), "");
    ASSERT_EQ(up.at("endpoints").size(), 1u);
    auto endpoint = up.at("endpoints")[0].get<std::string>();
    // Only the endpoint's shape is pinned: https, ending in the three placeholders.
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/updates/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
}

// Each of the eight keys is shown to differ from a default WindowSettings. Equality with a default
// object carrying only those eight values then proves no other key differs.
TEST(ContextBuild, MainWindowDiffersFromTheDefaultsInEightKeys) {
    auto ctx = orvantine::build_app_context({});
    ASSERT_EQ(ctx.settings.app.windows.size(), 1u);
    const auto& main = ctx.settings.app.windows[0];
    const fw::WindowSettings defaults;
    EXPECT_NE(main.title, defaults.title);
    EXPECT_NE(main.width, defaults.width);
    EXPECT_NE(main.height, defaults.height);
    EXPECT_NE(main.min_width, defaults.min_width);
    EXPECT_NE(main.min_height, defaults.min_height);
    EXPECT_NE(main.center, defaults.center);
    EXPECT_NE(main.visible, defaults.visible);
    EXPECT_NE(main.drag_drop_enabled, defaults.drag_drop_enabled);
    fw::WindowSettings expected;
    expected.title = "Orvantine";
    expected.width = 1280.0;
    expected.height = 800.0;
    expected.min_width = 900.0;
    expected.min_height = 600.0;
    expected.center = true;
    expected.visible = false;
    expected.drag_drop_enabled = false;
    EXPECT_EQ(main, expected);
    // main.url is therefore the default, and it resolves to the front-end location itself.
    EXPECT_EQ(fw::detail::resolve_page_address(main.url, ctx.settings.frontend.frontend_location),
              "http://localhost:3579/");
}

// The literals carry what the configuration file says: the written window, read by the
// framework's reader, equals the compiled-in one.
TEST(ContextBuild, CompiledWindowMatchesTheConfigurationFile) {
    // Reads the configuration file itself, through the framework's own window reader, and compares
    // that with the compiled-in window.
    std::ifstream in(std::string(ORVANTINE_SOURCE_DIR) + "/config/app.json");
    ASSERT_TRUE(in);
    auto file = nlohmann::json::parse(in);
    auto read = fw::read_window_settings(file.at("windows").at(0));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(orvantine::build_app_context({}).settings.app.windows.at(0), *read);
}

// Built with an empty catalogue, so every lookup misses, including the empty path and a leading
// slash, and iteration yields nothing.
TEST(ContextBuild, EveryAssetLookupMisses) {
    auto ctx = orvantine::build_app_context({});
    for (const char* path : {"index.html", "/index.html", "", "assets/app.js"}) {
        EXPECT_EQ(ctx.assets.get(path), nullptr) << path;
        EXPECT_TRUE(ctx.assets.content_hashes(path).empty()) << path;
    }
    EXPECT_TRUE(ctx.assets.iterate().empty());
    EXPECT_EQ(ctx.assets.catalog(), fw::AssetCatalog{});
}

// The catalogue given to build_app_context becomes the asset provider, serving both bytes and page
// hashes by path.
TEST(ContextBuild, GivenCatalogueBecomesTheProvider) {
    fw::AssetCatalog catalog;
    catalog.assets["index.html"] = {'h', 'i'};
    catalog.page_hashes["index.html"] = {"sha256-x"};
    auto ctx = orvantine::build_app_context(catalog);
    ASSERT_NE(ctx.assets.get("index.html"), nullptr);
    EXPECT_EQ(*ctx.assets.get("index.html"), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(ctx.assets.content_hashes("index.html"), std::vector<std::string>{"sha256-x"});
}

// The framework creates the configured window from the context: hidden, titled, opening the
// front-end location itself, with its web data under the identifier.
TEST(ContextBuildDeathTest, FrameworkOpensMainOnTheFrontendLocation) {
    // The threadsafe style re-runs the test binary for the child instead of only forking this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports by exit code: 2 when the app cannot be built, 3 when a check on the window
    // or tray fails, 0 when all checks hold.
    auto run = [] {
        auto context = orvantine::build_app_context({});
        // Copied before the context is moved into build_app.
        auto identifier = context.settings.identifier;
        auto app = fw::build_app(fw::new_app_builder(), std::move(context));
        // std::_Exit ends the child at once, without running exit handlers.
        if (!app) std::_Exit(2);
        fw::AppHandle handle = *app;
        // The check runs once the loop is ready, with the handle and identifier captured by value.
        fw::headless::on_loop_ready([handle, identifier] {
            auto w = fw::headless::window("main");
            // The window must open the front-end location hidden, titled and sized as configured,
            // with an icon. Its web data must live in a directory ending in the identifier.
            bool ok = w && w->url == "http://localhost:3579/" && !w->visible &&
                      w->settings.title == "Orvantine" && w->settings.width == 1280.0 &&
                      w->has_icon && w->data_directory.ends_with("/" + identifier);
            auto trays = fw::headless::trays();
            ok = ok && trays.size() == 1 && trays[0].spec.id == "main" &&
                 trays[0].spec.tooltip == "Orvantine";
            fw::exit_app(handle, ok ? 0 : 3);
        });
        fw::run_app(std::move(*app), [](const fw::AppHandle&, fw::RunEvent) {});
    };
    // Only exit code 0 passes; the empty pattern accepts any output.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
