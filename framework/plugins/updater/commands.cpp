/*
 * Registers the updater's four page commands and carries an update from check through download to
 * install. check asks the configured endpoints. When a newer release exists, it stores the release
 * as a PendingUpdate resource added with the calling page's id and returns its rid. download and
 * download_and_install fetch and verify the file into that resource and stream progress on the
 * page's channel. install and download_and_install then start the installer and end the
 * application. install only uses a file that an earlier download on the same rid verified.
 */
#include "commands.h"

#include "check.h"
#include "download.h"
#include "framework/config_readers.h"
#include "framework/log.h"
#include "framework/plugin_settings.h"
#include "framework/value_readers.h"
#include "install.h"
#include "update_resource.h"

namespace fw::plugins::updater {

namespace {

constexpr std::string_view kUpdaterLogTarget = "fw::updater";
constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
// Fills "{{arch}}" and forms the default manifest key, for example "linux-x86_64".
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "no update target name for this architecture"
#endif
// Installers beyond this size are refused while they download.
constexpr std::uint64_t kMaxUpdateBytes = 1ull << 30;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every member must be a string; the first one that is not fails the whole argument, and the error
// names that header.
Result<Headers> as_headers(const nlohmann::json& v) {
    if (!v.is_object()) return readers::expected("an object of header names and values", v);
    Headers out;
    for (const auto& [name, value] : v.items()) {
        if (!value.is_string())
            return fail("header \"" + name + "\": expected a string, found " + value.type_name());
        out.emplace_back(name, value.get<std::string>());
    }
    return out;
}

struct CheckArgs {
    std::optional<Headers> headers;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> target;
};

struct DownloadArgs {
    ResourceId rid = 0;
    Channel on_event;
    std::optional<Headers> headers;
    std::optional<std::uint64_t> timeout;
};

struct InstallArgs {
    ResourceId rid = 0;
};

// The function-local static gives a valid reference even when no Settings state is registered for
// the app.
const Settings& settings_of(const CommandContext& context) {
    static const Settings kNone;
    auto* settings = try_get_state<Settings>(context.app);
    return settings ? *settings : kNone;
}

// Only headers and timeout come from the page; whether insecure transport is allowed always comes
// from the settings.
HttpFetchOptions fetch_options(const Settings& settings, const std::optional<Headers>& headers,
                               const std::optional<std::uint64_t>& timeout) {
    HttpFetchOptions options;
    if (headers) options.headers = *headers;
    if (timeout) options.timeout = std::chrono::milliseconds(*timeout);
    options.allow_insecure_transport = settings.dangerous_insecure_transport_protocol;
    return options;
}

nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

Task<CommandResult> check(CommandContext context, CheckArgs args) {
    const auto& settings = settings_of(context);
    auto client = build_http_client({});
    if (!client) co_return command_failed(client.error());
    CheckRequest request;
    request.endpoints = settings.endpoints;
    // Without a target, the URL gets "linux" and the manifest key is "linux-" plus the
    // architecture, e.g. "linux-aarch64". A given target fills both as it is.
    request.target = args.target.value_or(std::string(kOs));
    request.arch = std::string(kArch);
    request.platform_key = args.target ? *args.target : std::string(kOs) + "-" + std::string(kArch);
    request.current = app_context(context.app).product_info.version;
    request.http = fetch_options(settings, args.headers, args.timeout);
    // The options are copied before the request is moved away, so the pending update can reuse
    // them when it downloads.
    auto http = request.http;
    auto found = co_await check_for_release(*client, std::move(request));
    if (!found) co_return command_failed(found.error());
    // A null answer means there is no newer release, including the case where an endpoint answered
    // 204.
    if (!*found) co_return nlohmann::json(nullptr);
    auto& release = **found;
    nlohmann::json answer = {
        {"version", release.version},
        {"currentVersion", to_string(app_context(context.app).product_info.version)},
        {"date", optional_json(release.pub_date)},
        {"body", optional_json(release.notes)},
        {"rawJson", release.raw},
    };
    auto update = std::make_shared<PendingUpdate>(std::move(release), std::move(http));
    auto rid = add_resource(context.app, std::move(update), context.page_id);
    if (!rid) co_return command_failed(rid.error());
    // This rid is what download, install and download_and_install take to find the stored release.
    answer["rid"] = *rid;
    co_return answer;
}

// Downloads and verifies into the pending update; the page hears the progress on its channel.
Task<Result<VerifiedFile>> fetch_update(const CommandContext& context, const DownloadArgs& args) {
    auto update = get_resource<PendingUpdate>(context.app, args.rid);
    if (!update) co_return std::unexpected(update.error());
    const auto& settings = settings_of(context);
    auto client = build_http_client({});
    if (!client) co_return std::unexpected(client.error());
    // end_download below is reached on both the failure path and the success path, so the download
    // begun here is always ended.
    if (!(*update)->begin_download()) co_return fail("this update is already being downloaded");

    DownloadRequest request;
    request.url = (*update)->release().url;
    request.signature = (*update)->release().signature;
    request.pubkey = settings.pubkey.value_or("");
    request.http = (*update)->http();
    // Headers and timeout given to the download replace those kept from check; insecure transport
    // is read again from the settings.
    if (args.headers) request.http.headers = *args.headers;
    if (args.timeout) request.http.timeout = std::chrono::milliseconds(*args.timeout);
    request.http.allow_insecure_transport = settings.dangerous_insecure_transport_protocol;
    request.max_bytes = kMaxUpdateBytes;

    DownloadEvents events;
    auto channel = args.on_event;
    // Each handler captures its own copy of the channel, so none of them refers to this
    // coroutine's frame while the transfer runs.
    events.started = [channel](std::optional<std::uint64_t> length) {
        // When the length is unknown, this sends
        // {"event":"Started","data":{"contentLength":null}}.
        nlohmann::json data = {{"contentLength", length ? nlohmann::json(*length) : nullptr}};
        channel.send({{"event", "Started"}, {"data", data}});
    };
    events.progress = [channel](std::uint64_t bytes) {
        channel.send({{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}});
    };
    events.finished = [channel] { channel.send({{"event", "Finished"}}); };

    auto file = co_await download_verified(*client, std::move(request), std::move(events));
    if (!file) {
        (*update)->end_download(std::nullopt);
        log_warn(kUpdaterLogTarget, "update download refused: {}", file.error().text());
        co_return std::unexpected(file.error());
    }
    (*update)->end_download(*file);
    co_return std::move(*file);
}

// Starts the installer and ends the application through its normal exit, so that everything
// the exit handlers stop (child processes, servers) is stopped.
CommandResult install_and_exit(const CommandContext& context, const VerifiedFile& file) {
    auto folder = application_folder();
    if (!folder) return command_failed(folder.error());
    if (auto started = start_installer(file, *folder); !started)
        return command_failed(started.error());
    log_info(kUpdaterLogTarget, "installer started; the application exits");
    exit_app(context.app, 0);
    return nlohmann::json(nullptr);
}

Task<CommandResult> download(CommandContext context, DownloadArgs args) {
    auto file = co_await fetch_update(context, args);
    // Its work has ended either way: nothing more comes on the channel.
    args.on_event.close();
    if (!file) co_return command_failed(file.error());
    co_return nlohmann::json(nullptr);
}

Task<CommandResult> install(CommandContext context, InstallArgs args) {
    auto update = get_resource<PendingUpdate>(context.app, args.rid);
    if (!update) co_return command_failed(update.error());
    auto file = (*update)->verified_file();
    // install never downloads; it only runs a file that download or download_and_install verified
    // earlier on this rid.
    if (!file) co_return command_failed("this update has not been downloaded and verified");
    co_return install_and_exit(context, *file);
}

Task<CommandResult> download_and_install(CommandContext context, DownloadArgs args) {
    auto file = co_await fetch_update(context, args);
    // The channel is closed before the result is checked, so it is closed on both the failure path
    // and the success path.
    args.on_event.close();
    if (!file) co_return command_failed(file.error());
    co_return install_and_exit(context, *file);
}

// download and download_and_install take the same arguments, so they share these rows.
std::vector<detail::ArgRow<DownloadArgs>> download_rows() {
    return {arg("rid", &DownloadArgs::rid, readers::as_u32),
            arg("onEvent", &DownloadArgs::on_event, as_channel),
            optional_arg("headers", &DownloadArgs::headers, as_headers),
            optional_arg("timeout", &DownloadArgs::timeout, readers::as_u64)};
}

}  // namespace

// Every command runs on RunOn::Runtime; check has only optional arguments, while the other three
// require a rid read as u32.
std::vector<CommandSpec> updater_commands() {
    return {
        command<CheckArgs>("check", RunOn::Runtime,
                           {optional_arg("headers", &CheckArgs::headers, as_headers),
                            optional_arg("timeout", &CheckArgs::timeout, readers::as_u64),
                            optional_arg("target", &CheckArgs::target, readers::as_text)},
                           check),
        command<DownloadArgs>("download", RunOn::Runtime, download_rows(), download),
        command<InstallArgs>("install", RunOn::Runtime,
                             {arg("rid", &InstallArgs::rid, readers::as_u32)}, install),
        command<DownloadArgs>("download_and_install", RunOn::Runtime, download_rows(),
                              download_and_install),
    };
}

}  // namespace fw::plugins::updater
