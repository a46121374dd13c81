/*
 * Assembles the application context from the generated literals of config_data: settings, product
 * information, the access authority and the asset provider all go into one AppContext. Every value
 * that needs parsing (the two locations, the version, the command grants) passes through
 * expect_parsed, so a failure becomes a fatal stop instead of an error value.
 */
#include "config_data.h"
#include "framework/config_readers.h"
#include "framework/fatal.h"
#include "orvantine/app_context.h"

namespace orvantine {

namespace {

// The literals are checked when they are generated; a parse failing here is a fault of the build.
template <class T>
T expect_parsed(fw::Result<T> result, std::string_view what) {
    // A failed Result has no recovery path here; its error text goes into the fatal stop message.
    if (!result)
        fw::fatal_stop("unexpected error value while parsing " + std::string(what) + ": " +
                       result.error().text());
    return std::move(*result);
}

// Copies the view so the settings hold their own text.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> location(std::optional<std::string_view> text, std::string_view what) {
    // An absent location stays absent; only present text is parsed as a URL.
    if (!text) return std::nullopt;
    return expect_parsed(fw::parse_url(*text), what);
}

}  // namespace

fw::AppContext build_app_context(fw::AssetCatalog catalog) {
    namespace data = config_data;

    fw::AppSettings settings;
    settings.product_name = owned(data::product_name());
    settings.version = std::string(data::version());
    settings.identifier = std::string(data::identifier());
    settings.app.windows = data::windows();
    settings.app.security = data::security();
    settings.app.tray_entry = data::tray_entry();
    settings.app.with_global_api = data::with_global_api();
    settings.app.mac_os_private_api = data::mac_os_private_api();
    settings.app.freeze_prototype = data::freeze_prototype();
    settings.frontend.frontend_location =
        location(data::frontend_location(), "the front-end location");
    settings.frontend.dev_server_location =
        location(data::dev_server_location(), "the development server location");
    settings.packaging = data::packaging();
    for (auto& [name, value] : data::plugin_entries())
        settings.plugins.emplace(name, std::move(value));

    fw::AssetProvider assets(std::move(catalog));

    fw::ProductInfo product_info;
    // When there is no product name, the package name is what is displayed.
    product_info.display_name = std::string(data::product_name().value_or(data::package_name()));
    // The version is kept twice: as plain text in the settings and as a parsed semantic version
    // here.
    product_info.version = expect_parsed(fw::parse_semver(data::version()), "the version");
    product_info.authors = data::authors();
    product_info.description = data::description();
    product_info.package_name = data::package_name();

    // The catalogue, grants and scope are held in locals and moved into build_access_authority,
    // while the refusals go straight from their call.
    auto catalogue = data::permission_catalog();
    auto granted_commands = data::command_grants();
    auto command_scope = data::command_scope();
    auto access_authority = expect_parsed(
        fw::build_access_authority(std::move(catalogue), std::move(granted_commands),
                                   data::command_refusals(), std::move(command_scope), {}, false),
        "the command grants");

    // The context carries no app icon and no global API scripts; both icons come from constant
    // pixel data.
    return fw::AppContext{
        .settings = std::move(settings),
        .product_info = std::move(product_info),
        .app_icon = std::nullopt,
        .default_window_icon = data::default_window_icon(),
        .tray_image = data::tray_image(),
        .access_authority = std::move(access_authority),
        .assets = std::move(assets),
        .global_api_scripts = std::nullopt,
    };
}

}  // namespace orvantine
