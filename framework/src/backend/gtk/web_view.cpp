/*
 * Builds a window's web view on a web context shared by every window with the same data folder and
 * protocol. The first window with a given pair creates the context with its own data manager,
 * proxy settings that skip loopback, the page bridge's module folder when it exists, and a handler
 * for the app protocol. Later windows get the same context back.
 */
#include "web_view.h"

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "framework/log.h"
#include "web_proxy.h"

namespace fw::detail::gtk {

namespace {

// Nothing is embedded, so every request on the framework's protocol is answered "not found".
void answer_app_protocol(WebKitURISchemeRequest* request, gpointer) {
    // sizeof kBody - 1 leaves out the terminating NUL, so the body and its declared length are the
    // 9 bytes of the text.
    static constexpr char kBody[] = "not found";
    GInputStream* body = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof kBody - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

// The page bridge's web-process module sits in a folder of its own beside the executable.
std::string web_extensions_folder() {
    std::error_code ec;
    // The executable's path is read from /proc. On failure the folder is empty, is_directory is
    // false for it, and the warning below is logged.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / FW_WEB_EXTENSIONS_FOLDER).string();
}

WebKitWebContext* web_context_for(const WindowCreateSpec& spec) {
    // Keyed by folder and protocol; contexts live as long as the process.
    static std::map<std::pair<std::string, std::string>, WebKitWebContext*> contexts;
    auto key = std::make_pair(spec.data_directory, spec.app_protocol);
    if (auto it = contexts.find(key); it != contexts.end()) return it->second;

    auto cache = (std::filesystem::path(spec.data_directory) / "cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", spec.data_directory.c_str(),
                                        "base-cache-directory", cache.c_str(), nullptr);
    bypass_proxy_for_loopback(data);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    std::error_code ec;
    if (auto folder = web_extensions_folder(); std::filesystem::is_directory(folder, ec)) {
        webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    } else {
        log_warn("fw::bridge", "no page bridge module in {}: pages cannot call commands", folder);
    }
    if (!spec.app_protocol.empty()) {
        webkit_web_context_register_uri_scheme(context, spec.app_protocol.c_str(),
                                               answer_app_protocol, nullptr, nullptr);
    }
    // The context is never released: the map keeps it so later windows with this pair share one
    // data manager.
    contexts.emplace(std::move(key), context);
    return context;
}

}  // namespace

WebKitWebView* create_web_view(const WindowCreateSpec& spec) {
    WebKitWebContext* context = web_context_for(spec);
    return WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
}

}  // namespace fw::detail::gtk
