/*
 * Builds the application's runtime context from fixed values: product settings, one main window,
 * the front-end locations, three plug-in entries, product details, a default window icon and an
 * asset provider over the given catalogue. load_app_context runs that build on a thread of its own
 * and waits for it. If the build throws, it reports the fault and ends the process with the fatal
 * exit code.
 */
#include <array>
#include <cstdint>
#include <thread>

#include "framework/fatal.h"
#include "orvantine/app_context.h"

namespace orvantine {

namespace {

// A plain 16 by 16 icon until the icon assets are converted at build time.
const std::array<std::uint8_t, 16 * 16 * 4>& window_icon_pixels() {
    // Filled once, on the first call, and kept for the life of the program; all 256 pixels get the
    // same four bytes, so the array holds 16 × 16 × 4 = 1024 bytes.
    static const auto pixels = [] {
        std::array<std::uint8_t, 16 * 16 * 4> p{};
        for (std::size_t i = 0; i < 16 * 16; ++i) {
            p[i * 4 + 0] = 0x3b;
            p[i * 4 + 1] = 0x82;
            p[i * 4 + 2] = 0xf6;
            p[i * 4 + 3] = 0xff;
        }
        return p;
    }();
    return pixels;
}

}  // namespace

fw::AppContext build_app_context(fw::AssetCatalog catalog) {
    fw::AppContext ctx;
    ctx.settings.product_name = "Orvantine";
    ctx.settings.version = "0.5.0";
    ctx.settings.identifier = "com.orvantine.desk";
    fw::WindowSettings main;
    main.label = "main";
    main.title = "Orvantine";
    main.width = 1280.0;
    main.height = 800.0;
    main.min_width = 900.0;
    main.min_height = 600.0;
    main.center = true;
    main.visible = false;
    main.drag_drop_enabled = false;
    ctx.settings.app.windows.push_back(main);
    ctx.settings.frontend.frontend_location = "http://localhost:3579/";
    ctx.settings.frontend.dev_server_location = "http://localhost:3579/";
    ctx.settings.plugins["notification"] = nlohmann::json::object();
    ctx.settings.plugins["shell"] = {{"open", false}};
    ctx.settings.plugins["updater"] = {{"active", false},
                                       {"endpoints", nlohmann::json::array()},
                                       {"pubkey", ""}};
    ctx.product_info.display_name = "Orvantine";
    ctx.product_info.version = fw::SemVer{0, 5, 0, "", ""};
    ctx.product_info.package_name = "orvantine";
    const auto& px = window_icon_pixels();
    // The span points into the function-local static array, so it does not dangle once this
    // function returns.
    ctx.default_window_icon = fw::RgbaIcon{16, 16, std::span<const std::uint8_t>(px)};
    ctx.assets = fw::AssetProvider(std::move(catalog));
    return ctx;
}

fw::AppContext load_app_context(fw::AssetCatalog catalog) {
    fw::AppContext result;
    bool failed = false;
    std::thread builder([&] {
        try {
            result = build_app_context(std::move(catalog));
        } catch (const std::exception& e) {
            fw::report_fatal(e.what());
            failed = true;
        }
    });
    // Joining before reading `failed` and `result` makes the worker's writes visible here; both
    // live in this stack frame and are captured by reference.
    builder.join();
    if (failed) {
        fw::report_fatal("creating the application context failed");
        fw::end_process(fw::kFatalExitCode);
    }
    return result;
}

}  // namespace orvantine
