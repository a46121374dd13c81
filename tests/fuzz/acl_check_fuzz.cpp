// Feeds arbitrary bytes to the command-key parser, the page classification, the glob patterns and
// the command check over the program's own grants. Any crash, sanitizer report or broken
// invariant below is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "acl/command_key.h"
#include "base/utf8.h"
#include "framework/access.h"
#include "framework/access_sources.h"

namespace {

nlohmann::json read_json(const char* relative) {
    std::ifstream in(std::string(ORVANTINE_SOURCE_DIR) + "/" + relative);
    if (!in) std::abort();
    return nlohmann::json::parse(in);
}

const fw::AccessAuthority& authority() {
    static const fw::AccessAuthority built = [] {
        auto sources = fw::parse_catalogue_sources(read_json("config/acl/catalogues.json"));
        auto catalogue = fw::build_permission_catalog(sources.value());
        auto groups = fw::parse_grant_groups(read_json("config/acl/grants.json"));
        auto grants = fw::resolve_command_grants(catalogue.value(), groups.value());
        return std::move(fw::build_access_authority(
                             std::move(*catalogue), std::move(grants->granted),
                             std::move(grants->refused), std::move(grants->scopes), {}, false)
                             .value());
    }();
    return built;
}

void require(bool ok) {
    if (!ok) std::abort();
}

// A refusal goes back to the page as text: it must be valid UTF-8 and bounded.
void check_outcome(const fw::CheckResult& outcome, const fw::CommandCall& call) {
    if (outcome) {
        // Anything that passes must be a granted key, the channel command, or an unchecked one.
        require(!outcome->grants.empty() || call.key == fw::kChannelDataCommand ||
                !outcome->checked);
        return;
    }
    const auto& text = outcome.error().text();
    require(fw::detail::is_valid_utf8(text));
    require(text.size() < 2 * fw::detail::kMaxCommandKeyBytes);
}

std::vector<std::string_view> fields(std::string_view data, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto nl = data.find('\n');
        if (nl == std::string_view::npos) break;
        out.push_back(data.substr(0, nl));
        data.remove_prefix(nl + 1);
    }
    out.push_back(data);
    out.resize(count);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    if (auto key = fw::detail::parse_command_key(data)) {
        require(data.starts_with("plugin:") && !key->group.empty() && !key->command.empty());
        require(key->group.find('|') == std::string_view::npos);
        require(key->command.find('|') == std::string_view::npos);
    }

    const auto f = fields(data, 5);
    fw::CommandCall call;
    call.key = f[0];
    call.window_label = f[1];
    call.webview_label = f[2];
    call.page = fw::classify_page(f[3], std::string("http://localhost:3579/"));
    check_outcome(authority().check(call), call);

    // The whole input as a key from the main window's own page.
    fw::CommandCall whole;
    whole.key = data;
    whole.window_label = "main";
    whole.webview_label = "main";
    whole.page = fw::classify_page("http://localhost:3579/", std::string("http://localhost:3579/"));
    const auto outcome = authority().check(whole);
    check_outcome(outcome, whole);
    if (authority().granted_commands().contains(data)) require(outcome.has_value());

    if (auto pattern = fw::GlobPattern::compile(f[4])) {
        (void)pattern->matches(f[1]);
        (void)pattern->matches(f[3]);
        // A pattern always matches its own text once its wildcards are escaped away.
        if (pattern->text().find_first_of("*?[\\") == std::string::npos) {
            require(pattern->matches(pattern->text()));
        }
    }
    return 0;
}
